/*
 * Holds the settings dialog: a list of icons that switches a stack of four pages, and the traffic
 * between those pages and the configuration. setPlatform must come first, as it names the platform
 * whose path the loads and saves use and gives the pages their options. Opening the dialog reads
 * the pages from the configuration and closing it writes them back, together with the current page
 * and the window geometry. In between, slotAffect passes an option change announced by one page to
 * all three option pages.
 */
#include "settings/qf_settings.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "acore/adata.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "settings/qf_config_audio.h"
#include "settings/qf_config_other.h"
#include "settings/qf_config_video.h"
#include "settings/qf_look.h"

namespace {

// Geometry is binary, so it is stored as hex text, two characters per byte; showEvent decodes it
// with fromHex.
QString geometryText(const QByteArray &geometry)
{
    return QString::fromLatin1(geometry.toHex());
}

} // namespace

ToolsContaner::ToolsContaner(QWidget *parent) : QWidget(parent)
{
    stack = new QStackedWidget(this);
    iconList = new QListWidget(this);
    iconList->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    QHBoxLayout *layout = new QHBoxLayout(this);
    layout->addWidget(iconList);
    layout->addWidget(stack, 1);
    connect(iconList, SIGNAL(currentItemChanged(QListWidgetItem *, QListWidgetItem *)), this,
            SLOT(currentItemChanged(QListWidgetItem *, QListWidgetItem *)));
}

// The list item keeps the stack index of its page as user data, and page() and currentItemChanged
// go by that instead of by the row. The data has to be set before the first row is selected,
// because the selection reads it at once.
int ToolsContaner::addPage(QWidget *page, const QString &title, const QIcon &icon)
{
    const int index = stack->addWidget(page);
    QListWidgetItem *item = new QListWidgetItem(icon, title, iconList);
    item->setData(Qt::UserRole, index);
    if (stack->count() == 1) iconList->setCurrentRow(0);
    return stack->count() - 1;
}

int ToolsContaner::currentRow() const
{
    return iconList->currentRow();
}

void ToolsContaner::setCurrentRow(int row)
{
    iconList->setCurrentRow(row);
}

QWidget *ToolsContaner::page(int row) const
{
    const QListWidgetItem *item = iconList->item(row);
    return item ? stack->widget(item->data(Qt::UserRole).toInt()) : nullptr;
}

// Emptying the list first reports a null current item, which currentItemChanged ignores. Each
// removal makes another page current until none is left, which ends the loop. Pages that are not
// deleted remain children of the stack.
void ToolsContaner::clearPages(bool deletePages)
{
    iconList->clear();
    while (QWidget *current = stack->currentWidget()) {
        stack->removeWidget(current);
        if (deletePages) delete current;
    }
}

void ToolsContaner::currentItemChanged(QListWidgetItem *current, QListWidgetItem *)
{
    if (!current) return;
    stack->setCurrentIndex(current->data(Qt::UserRole).toInt());
}

qfSettings::qfSettings(AXObject *settingsNode, QObject *rawInput, QWidget *parent)
    : QDialog(parent), settings(settingsNode)
{
    setWindowTitle(tr8("Настройки"));
    container = new ToolsContaner(this);
    inputPage = new qfConfigInput(rawInput, this);
    videoPage = new qfConfigVideo(this);
    audioPage = new qfConfigAudio(this);
    otherPage = new qfConfigOther(this);
    container->addPage(inputPage, tr8("Ввод"), gIconInput);
    container->addPage(videoPage, tr8("Видео"), gIconVideo);
    container->addPage(audioPage, tr8("Аудио"), gIconAudio);
    container->addPage(otherPage, tr8("Прочее"), gIconConfig);
    QVBoxLayout *layout = new QVBoxLayout(this);
    layout->addWidget(container);
    setModal(true);
    for (qfOptionPage *page : std::initializer_list<qfOptionPage *>{videoPage, audioPage, otherPage})
        connect(page, SIGNAL(signalAffect(int, int)), this, SLOT(slotAffect(int, int)));
}

// For the platform 3DO this gives "Global/Platform-3DO"; the pages add "/Options" and the input
// page's node is "/Input" below it.
QString qfSettings::platformPath() const
{
    return "Global/Platform-" + platform;
}

void qfSettings::loadPages()
{
    inputPage->loadConfig(settings->node(fromQString(platformPath() + "/Input")));
    videoPage->loadConfig(settings, platformPath());
    audioPage->loadConfig(settings, platformPath());
    otherPage->loadConfig(settings, platformPath());
}

void qfSettings::setPlatform(const QString &platformName, const platformInputDescription &input,
                             const ATArray<platformOption> &options)
{
    platform = platformName;
    inputPage->setDevices(input, platformName);
    videoPage->setPlatformOptions(options);
    audioPage->setPlatformOptions(options);
    otherPage->setPlatformOptions(options);
    // Loading announces option values to all three option pages, so it waits until each has its
    // new widgets; otherwise a page could apply them to the previous platform's options.
    loadPages();
}

void qfSettings::inputBindings(QHash<QString, QString> &bindings, ATArray<feInputData> &inputs)
{
    inputPage->buildBindings(bindings, inputs);
}

// Reads the configuration, not the widgets, so edits in an open dialog count only once closeEvent
// has saved them. The result has one value per option in the order given, with 0 for other kinds,
// so positions match the options array.
ATArray<int> qfSettings::readPlatformOptions(const ATArray<platformOption> &options)
{
    ATArray<int> values;
    const AString optionsPath = fromQString(platformPath()) + "/Options/";
    for (const platformOption &option : options) {
        AXObject *item = settings->node(optionsPath + optionItemPath(option.id));
        if (option.kind == platformOptionKind::CheckBox) {
            values.append(item->attribute("value").toBool() ? 1 : 0);
        } else if (option.kind == platformOptionKind::Choice) {
            const int64_t choice = item->attribute("value").toInt();
            // A choice the option does not offer (a hand-edited or older file) reads as 0.
            const int64_t choices = int64_t(option.texts.count()) - 1;
            // The first text is the title: three texts leave two choices, so a stored 1 is kept
            // and a stored 2 becomes 0. With no texts the count is -1 and the value is 0.
            values.append(choice >= 0 && choice < choices ? int(choice) : 0);
        } else {
            values.append(0);
        }
    }
    return values;
}

// The announcing page is among the receivers, since its own options may depend on the change.
// Enabling or disabling an option widget changes no value, so it causes no further announcement.
void qfSettings::slotAffect(int flag, int state)
{
    videoPage->applyAffect(flag, state);
    audioPage->applyAffect(flag, state);
    otherPage->applyAffect(flag, state);
}

void qfSettings::slotShaderList(QStringList names)
{
    videoPage->setShaderList(names);
}

void qfSettings::slotScalerList(QStringList names)
{
    videoPage->setScalerList(names);
}

void qfSettings::slotScalerStates(QStringList compiling, QStringList refused)
{
    videoPage->setScalerStates(compiling, refused);
}

void qfSettings::showEvent(QShowEvent *event)
{
    // A show sent by the window system is the dialog coming back from minimised: the same
    // opening goes on with the edits made so far, where the user left it. Only an opening
    // reads the pages, the page and the place from the configuration.
    if (!event->spontaneous()) {
        loadPages();
        container->setCurrentRow(int(settings->attribute("current", 0).toInt()));
        AXObject *geometry = settings->node("Window/Geometry");
        QString text = geometry->children.isEmpty() ? toQString(geometry->value.toString()) : QString();
        // Without stored geometry the dialog's present one is used, so restoreGeometry gets valid
        // data on a first opening too.
        if (text.isEmpty()) text = geometryText(saveGeometry());
        restoreGeometry(QByteArray::fromHex(text.toLatin1()));
    }
    QDialog::showEvent(event);
}

// The counterpart of showEvent: it writes the same places that an opening reads. Everything is
// saved before the base class handles the event, so the geometry is taken while the dialog is
// still open.
void qfSettings::closeEvent(QCloseEvent *event)
{
    inputPage->saveConfig(settings->node(fromQString(platformPath() + "/Input")));
    videoPage->saveConfig(settings, platformPath());
    audioPage->saveConfig(settings, platformPath());
    otherPage->saveConfig(settings, platformPath());
    settings->setAttribute("current", container->currentRow());
    settings->node("Window/Geometry")->setText(fromQString(geometryText(saveGeometry())));
    QDialog::closeEvent(event);
}
