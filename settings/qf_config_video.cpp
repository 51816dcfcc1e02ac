#include "settings/qf_config_video.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <algorithm>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"

namespace {

int clampedInt(AVariant &value, int low, int high)
{
    return int(std::clamp<int64_t>(value.toInt(), low, high));
}

// A stored selection the combo does not hold (a shader or script no longer there) leaves the
// combo's selection as it is.
void selectStored(QComboBox *combo, int64_t index)
{
    if (index >= 0 && index < combo->count()) combo->setCurrentIndex(int(index));
}

// The item that stands for a stored user shader or script the frontend did not load this time:
// its data holds the stored index and name, which are saved again as they were while it is the
// current item.
constexpr int storedIndexRole = Qt::UserRole;
constexpr int storedNameRole = Qt::UserRole + 1;

int missingItem(const QComboBox *combo)
{
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i, storedNameRole).isValid()) return i;
    return -1;
}

} // namespace

qfConfigVideo::qfConfigVideo(QWidget *parent) : qfOptionPage(platformOptionPage::Video, 9, parent)
{
    keepAspect = new QCheckBox(tr8("Сохранять пропорции экрана"), this);
    verticalSync = new QCheckBox(tr8("Вертикальная синхронизация"), this);
    verticalSync->setEnabled(false);
    extendBackground = new QCheckBox(tr8("Расширить фон"), this);
    borders = new QCheckBox(tr8("Разрешить бордюры"), this);
    imageFilter = new QComboBox(this);
    imageFilter->addItems({tr8("Отключить"), tr8("Линейный")});
    textureFilter = new QComboBox(this);
    textureFilter->addItems({tr8("Авто"), tr8("Принудительно"), tr8("Отключено")});
    textureScript = new QComboBox(this);
    for (QComboBox *combo : {imageFilter, textureScript}) {
        // User shader and script names can be long; the combos do not grow with them, and an
        // item that does not fit shows whole when pointed at.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(18);
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo, [combo](int index) {
            combo->setToolTip(combo->itemData(index, Qt::ToolTipRole).toString());
        });
    }
    textureScript->addItem(tr8("Нет"));
    fboScale = new QSlider(Qt::Horizontal, this);
    fboScale->setRange(minScale, maxScale);
    fboScale->setValue(minScale);
    textureScale = new QSlider(Qt::Horizontal, this);
    textureScale->setRange(minScale, maxScale);
    textureScale->setValue(minScale);
    fboScaleCaption = new QLabel(tr8("Масштаб FBO x1"), this);
    textureScaleCaption = new QLabel(tr8("Масштабирование текстур x1"), this);
    imageFilterCaption = new QLabel(tr8("Фильтр изображения"), this);
    textureFilterCaption = new QLabel(tr8("Фильтрация текстур"), this);

    grid->addWidget(keepAspect, 0, 0, 1, 2);
    grid->addWidget(verticalSync, 1, 0, 1, 2);
    grid->addWidget(extendBackground, 2, 0, 1, 2);
    grid->addWidget(borders, 3, 0, 1, 2);
    grid->addWidget(imageFilterCaption, 4, 0);
    grid->addWidget(imageFilter, 4, 1);
    grid->addWidget(fboScaleCaption, 5, 0);
    grid->addWidget(fboScale, 5, 1);
    grid->addWidget(textureFilterCaption, 6, 0);
    grid->addWidget(textureFilter, 6, 1);
    grid->addWidget(textureScaleCaption, 7, 0);
    grid->addWidget(textureScript, 7, 1);
    grid->addWidget(textureScale, 8, 1);
    grid->setRowStretch(100, 1);

    connect(fboScale, SIGNAL(valueChanged(int)), this, SLOT(slotFrameSlider(int)));
    connect(textureScale, SIGNAL(valueChanged(int)), this, SLOT(slotFrameSlider(int)));
}

void qfConfigVideo::slotFrameSlider(int value)
{
    if (sender() == textureScale) textureScaleCaption->setText(tr8("Масштабирование текстур x%1").arg(value));
    const int fbo = fboScale->value();
    const int texture = textureScale->value();
    fboScaleCaption->setText((fbo < texture ? tr8("!!! Масштаб FBO x%1") : tr8("Масштаб FBO x%1")).arg(fbo));
}

void qfConfigVideo::setShaderList(const QStringList &names)
{
    appendNames(imageFilter, shaderNames, fixedFilters, tr8("Шейдер: "), names);
}

void qfConfigVideo::setScalerList(const QStringList &names)
{
    appendNames(textureScript, scriptNames, fixedScripts, tr8("Скрипт: "), names);
}

void qfConfigVideo::setScalerStates(const QStringList &compiling, const QStringList &refusedFiles)
{
    compilingScripts = compiling;
    refusedScripts = refusedFiles;
    const int missing = missingItem(textureScript);
    if (missing < 0) return;
    const QString name = textureScript->itemData(missing, storedNameRole).toString();
    const QString text = tr8("Скрипт: ") + name + unlistedNote(textureScript, name);
    textureScript->setItemText(missing, text);
    // The combo is narrower than a refusal's note: the whole text shows when pointed at.
    textureScript->setItemData(missing, text, Qt::ToolTipRole);
    if (textureScript->currentIndex() == missing) textureScript->setToolTip(text);
}

// Why a stored script is not among the listed ones: still compiling, refused (its log says
// why), or its file is not there. Shaders are all in once the window shows.
QString qfConfigVideo::unlistedNote(const QComboBox *combo, const QString &name) const
{
    if (combo == textureScript) {
        if (compilingScripts.contains(name)) return tr8(" (компилируется)");
        for (const QString &file : refusedScripts)
            if (file.section('.', 0, 0) == name) return tr8(" (отклонён, см. scalers/%1.log)").arg(file);
    }
    return tr8(" (не найден)");
}

void qfConfigVideo::appendNames(QComboBox *combo, QHash<int, QString> &map, int fixedItems,
                                const QString &prefix, const QStringList &names)
{
    // A stored choice that was missing may be among the new names: the placeholder gives way
    // so that every name's item stands at its map key, and the choice is looked up again.
    const int missing = missingItem(combo);
    const bool wasCurrent = missing >= 0 && missing == combo->currentIndex();
    const QVariant storedIndex = missing >= 0 ? combo->itemData(missing, storedIndexRole) : QVariant();
    const QString storedName = missing >= 0 ? combo->itemData(missing, storedNameRole).toString() : QString();
    if (missing >= 0) combo->removeItem(missing);
    // The names shown stay in their order; a name that is new joins at its place in the list
    // (the current item stays current as others are inserted before it).
    QStringList shown;
    for (int i = fixedItems; i < combo->count(); ++i) shown << map.value(i);
    int at = 0;
    for (const QString &name : names) {
        if (at < shown.count() && shown[at] == name) {
            ++at;
            continue;
        }
        combo->insertItem(fixedItems + at, prefix + name);
        shown.insert(at++, name);
    }
    for (int i = 0; i < shown.count(); ++i) map.insert(fixedItems + i, shown[i]);
    if (wasCurrent) restoreChoice(combo, map, fixedItems, prefix, storedIndex.toLongLong(), storedName);
}

void qfConfigVideo::restoreChoice(QComboBox *combo, const QHash<int, QString> &map, int fixedItems,
                                  const QString &prefix, int64_t index, const QString &name)
{
    const int missing = missingItem(combo);
    if (missing >= 0) combo->removeItem(missing);
    // The program applies a user shader or script by its name, so the name decides which item
    // is shown; the position only serves the fixed items and choices stored without a name.
    if (name.isEmpty()) {
        selectStored(combo, index);
        return;
    }
    for (int i = fixedItems; i < combo->count(); ++i) {
        if (map.value(i) == name) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    // Not loaded this time (removed, refused or skipped at start): the stored choice stays as it
    // is until the user picks another item.
    combo->addItem(prefix + name + unlistedNote(combo, name));
    const int placeholder = combo->count() - 1;
    combo->setItemData(placeholder, combo->itemText(placeholder), Qt::ToolTipRole);
    combo->setItemData(placeholder, QVariant::fromValue<qlonglong>(index), storedIndexRole);
    combo->setItemData(placeholder, name, storedNameRole);
    combo->setCurrentIndex(placeholder);
}

void qfConfigVideo::enableHardwareControls(bool hardware)
{
    for (QWidget *widget :
         std::initializer_list<QWidget *>{fboScaleCaption, fboScale, textureFilterCaption, textureFilter,
                                          textureScript, textureScaleCaption, textureScale})
        widget->setEnabled(hardware);
    imageFilterCaption->setEnabled(!hardware);
    imageFilter->setEnabled(!hardware);
}

void qfConfigVideo::resetOwnControls()
{
    enableHardwareControls(false);
}

void qfConfigVideo::applyOwnAffect(int flag, int state)
{
    if (flag & platformOptionFlag::RenderChange) enableHardwareControls((state & 1) != 0);
}

void qfConfigVideo::saveOwn(AXObject *settings)
{
    AXObject *video = settings->node("Video");
    video->setAttribute("keep-aspect", keepAspect->isChecked());
    video->setAttribute("vsynk", verticalSync->isChecked());
    video->setAttribute("exback", extendBackground->isChecked());
    video->setAttribute("borders", borders->isChecked());
    const auto [shaderIndex, shaderName] = storedChoice(imageFilter, shaderNames);
    const auto [scriptIndex, scriptName] = storedChoice(textureScript, scriptNames);
    video->setAttribute("screen-shader", shaderIndex);
    video->setAttribute("fbo-scale", std::clamp(fboScale->value(), minScale, maxScale));
    video->setAttribute("texture-filter", textureFilter->currentIndex());
    video->setAttribute("texture-scale", std::clamp(textureScale->value(), minScale, maxScale));
    video->setAttribute("texture-script", scriptIndex);
    video->setAttribute("screen-shader-proc", fromQString(shaderName));
    video->setAttribute("texture-script-proc", fromQString(scriptName));
}

std::pair<int64_t, QString> qfConfigVideo::storedChoice(const QComboBox *combo,
                                                        const QHash<int, QString> &map)
{
    const int current = combo->currentIndex();
    if (current >= 0 && combo->itemData(current, storedNameRole).isValid())
        return {combo->itemData(current, storedIndexRole).toLongLong(),
                combo->itemData(current, storedNameRole).toString()};
    return {current, map.value(current)};
}

void qfConfigVideo::loadOwn(AXObject *settings)
{
    AXObject *video = settings->node("Video");
    keepAspect->setChecked(video->attribute("keep-aspect").toBool());
    verticalSync->setChecked(video->attribute("vsynk").toBool());
    extendBackground->setChecked(video->attribute("exback").toBool());
    borders->setChecked(video->attribute("borders").toBool());
    restoreChoice(imageFilter, shaderNames, fixedFilters, tr8("Шейдер: "),
                  video->attribute("screen-shader").toInt(),
                  toQString(video->attribute("screen-shader-proc").toString()));
    selectStored(textureFilter, video->attribute("texture-filter").toInt());
    restoreChoice(textureScript, scriptNames, fixedScripts, tr8("Скрипт: "),
                  video->attribute("texture-script").toInt(),
                  toQString(video->attribute("texture-script-proc").toString()));
    fboScale->setValue(clampedInt(video->attribute("fbo-scale"), minScale, maxScale));
    textureScale->setValue(clampedInt(video->attribute("texture-scale"), minScale, maxScale));
}
