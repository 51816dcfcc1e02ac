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
        // User shader and script names can be long; the combos do not grow with them.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(18);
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
    for (int k = 0; k < names.count(); ++k) {
        imageFilter->addItem(tr8("Шейдер: ") + names[k]);
        shaderNames.insert(k + 2, names[k]);
    }
}

void qfConfigVideo::setScalerList(const QStringList &names)
{
    for (int k = 0; k < names.count(); ++k) {
        textureScript->addItem(tr8("Скрипт: ") + names[k]);
        scriptNames.insert(k + 1, names[k]);
    }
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
    video->setAttribute("screen-shader", imageFilter->currentIndex());
    video->setAttribute("fbo-scale", std::clamp(fboScale->value(), minScale, maxScale));
    video->setAttribute("texture-filter", textureFilter->currentIndex());
    video->setAttribute("texture-scale", std::clamp(textureScale->value(), minScale, maxScale));
    video->setAttribute("texture-script", textureScript->currentIndex());
    video->setAttribute("screen-shader-proc", fromQString(shaderNames.value(imageFilter->currentIndex())));
    video->setAttribute("texture-script-proc", fromQString(scriptNames.value(textureScript->currentIndex())));
}

void qfConfigVideo::loadOwn(AXObject *settings)
{
    AXObject *video = settings->node("Video");
    keepAspect->setChecked(video->attribute("keep-aspect").toBool());
    verticalSync->setChecked(video->attribute("vsynk").toBool());
    extendBackground->setChecked(video->attribute("exback").toBool());
    borders->setChecked(video->attribute("borders").toBool());
    selectStored(imageFilter, video->attribute("screen-shader").toInt());
    selectStored(textureFilter, video->attribute("texture-filter").toInt());
    selectStored(textureScript, video->attribute("texture-script").toInt());
    fboScale->setValue(clampedInt(video->attribute("fbo-scale"), minScale, maxScale));
    textureScale->setValue(clampedInt(video->attribute("texture-scale"), minScale, maxScale));
}
