/*
 * Edits an ordered list of controller rows, each holding a controller id and a binding script in
 * its item data. The slots obtain a script from the capture dialog or a text prompt and write it
 * back through setRow(), while rows() reads the list again for the capacity marks and for
 * compiling the bindings. Row order matters to both, so actions that add, remove or drag rows are
 * followed by a new marking. setDevices() has to run before loadConfig(), because it empties the
 * rows and supplies the controllers that ids are looked up in.
 */
#include "settings/qf_config_input.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "frontend/prompt.h"
#include "frontend/qfrawinput.h"
#include "settings/qf_config_input_dialog.h"
#include "settings/qf_look.h"

namespace {} // namespace

qfConfigInput::qfConfigInput(QObject *rawInput, QWidget *parent) : QWidget(parent)
{
    kindBox = new QComboBox;
    rowList = new QListWidget;
    rowList->setSelectionMode(QAbstractItemView::SingleSelection);
    rowList->setDragDropMode(QAbstractItemView::InternalMove);
    // Dragging reorders rows without going through any slot, so the filter watches the list's own
    // events to refresh the marks.
    rowList->installEventFilter(this);
    hideCursor = new QCheckBox(tr8("Скрывать курсор в полноэкранном режиме"));

    QVBoxLayout *page = new QVBoxLayout(this);
    QFrame *listFrame = new QFrame;
    QHBoxLayout *listLayout = new QHBoxLayout(listFrame);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(rowList, 1);
    QFrame *actionFrame = new QFrame;
    QVBoxLayout *actions = new QVBoxLayout(actionFrame);
    actions->addWidget(kindBox, 0, Qt::AlignTop);
    const struct {
        const char *caption;
        const char *slot;
    } buttons[] = {{"Создать", SLOT(slot_Create())},
                   {"Дополнить", SLOT(slot_Extending())},
                   {"Переопределить", SLOT(slot_Redefine())},
                   {"Редактировать", SLOT(slot_Edit())},
                   {"Удалить", SLOT(slot_Delete())}};
    for (const auto &button : buttons) {
        QPushButton *push = new QPushButton(tr8(button.caption));
        // The object name is the caption before tr8(), so finding a button by name does not depend
        // on the interface language.
        push->setObjectName(button.caption);
        connect(push, SIGNAL(clicked()), this, button.slot);
        actions->addWidget(push);
    }
    actions->addStretch(1);
    listLayout->addWidget(actionFrame);
    page->addWidget(listFrame);
    page->addWidget(hideCursor);

    captureDialog = new qfConfigInputDialog(this);
    // The hub's gamepad signals drive the capture; its kits are the devices the dialog lists.
    const QMetaObject *hub = rawInput ? rawInput->metaObject() : nullptr;
    // indexOfSignal() needs the normalized signature, without spaces after the commas. Testing
    // first lets any QObject, or null, be passed as the hub: a signal it lacks is simply not
    // connected.
    if (hub && hub->indexOfSignal("rawJoyMoveEvent(uint32_t,int,double)") >= 0)
        connect(rawInput, SIGNAL(rawJoyMoveEvent(uint32_t, int, double)), captureDialog,
                SLOT(rawJoyMoveEvent(uint32_t, int, double)));
    if (hub && hub->indexOfSignal("rawJoyPressEvent(uint32_t,int)") >= 0)
        connect(rawInput, SIGNAL(rawJoyPressEvent(uint32_t, int)), captureDialog,
                SLOT(rawJoyPressEvent(uint32_t, int)));
    // The cast yields null for a null hub or one of another class, and the global host list is
    // then left as it was.
    if (qfRawInput *kits = qobject_cast<qfRawInput *>(rawInput)) {
        hostSources = std::make_unique<kitInputSources>(&kits->gamepads(), &kits->mice());
        setHostInputSources(hostSources.get());
    }
}

qfConfigInput::~qfConfigInput()
{
    // Runs before the member hostSources is destroyed, so the global pointer never outlives this
    // page's list. The comparison keeps a list that someone else has registered since.
    if (hostSources && hostInputSources() == hostSources.get()) setHostInputSources(nullptr);
}

void qfConfigInput::setDevices(const platformInputDescription &input, const QString &platformName)
{
    // kindBox and controllers are filled in the same order, so a combo box index is also an index
    // into controllers.
    kindBox->clear();
    rowList->clear();
    capacity = input.inputCapacity;
    controllers = input.devices;
    platform = platformName;
    for (const platformInputDevice &device : controllers) kindBox->addItem(toQString(device.title));
    if (kindBox->count() > 0) kindBox->setCurrentIndex(0);
}

int qfConfigInput::indexOfDevice(const QString &id) const
{
    return indexOfController(controllers, id);
}

QString qfConfigInput::elementList(int device) const
{
    // Callers may pass the negative result of indexOfDevice() straight in; the tooltip is then
    // empty.
    if (device < 0 || device >= controllers.count()) return QString();
    QStringList ids;
    for (const platformInputControl &control : controllers[device].controls)
        ids.append(toQString(control.id));
    return ids.join(',');
}

QList<inputRow> qfConfigInput::rows() const
{
    QList<inputRow> list;
    for (int i = 0; i < rowList->count(); ++i) {
        const QListWidgetItem *item = rowList->item(i);
        list.append({item->data(roleId).toString(), item->data(roleScript).toString()});
    }
    return list;
}

void qfConfigInput::updateMarks()
{
    // There is one mark per row, in row order, so i serves both lists. Rows whose controller the
    // platform does not offer keep their icon untouched.
    const QList<bool> marks = rowsOverCapacity(rows(), controllers, capacity);
    for (int i = 0; i < marks.count(); ++i) {
        QListWidgetItem *item = rowList->item(i);
        if (indexOfDevice(item->data(roleId).toString()) < 0) continue;
        item->setIcon(marks[i] ? gIconProblem : QIcon());
    }
}

bool qfConfigInput::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: it still goes on to the list, as the base class result is
    // returned.
    if (watched == rowList) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Enter || type == QEvent::ChildAdded || type == QEvent::ChildRemoved)
            updateMarks();
    }
    return QWidget::eventFilter(watched, event);
}

// The text is for display only; everything else reads the two data roles. Id "Joy" with script
// "vk65" shows as "Joy=vk65".
void qfConfigInput::setRow(QListWidgetItem *item, const QString &id, const QString &script)
{
    item->setText(id + '=' + script);
    item->setData(roleId, id);
    item->setData(roleScript, script);
}

QString qfConfigInput::capture(int device)
{
    // A controller without controls has nothing to capture.
    if (device < 0 || device >= controllers.count() || controllers[device].controls.isEmpty())
        return QString();
    // setDevice() clears the previous capture, so it must come before the dialog runs. The script
    // is read after exec() returns and is empty unless every control was bound.
    captureDialog->setDevice(controllers[device], platform);
    prompt().exec(captureDialog);
    return captureDialog->script();
}

void qfConfigInput::slot_Create()
{
    // With no controllers the combo box index would be -1, which must not reach
    // controllers[device] below.
    if (kindBox->count() == 0) return;
    const int device = kindBox->currentIndex();
    const QString script = capture(device);
    if (script.isEmpty()) return;
    // Constructing the item with the list as parent appends it, so a new controller starts as the
    // last row.
    QListWidgetItem *item = new QListWidgetItem(rowList);
    setRow(item, toQString(controllers[device].id), script);
    item->setToolTip(elementList(device));
    updateMarks();
}

// id and device are meaningful only when the result is not null; without a current row they are
// not written at all. A row of a controller unknown to the platform also gives null, so it can be
// deleted or dragged but not changed.
QListWidgetItem *qfConfigInput::currentKnownRow(QString &id, int &device) const
{
    QListWidgetItem *item = rowList->currentItem();
    if (!item) return nullptr;
    id = item->data(roleId).toString();
    device = indexOfDevice(id);
    return device < 0 ? nullptr : item;
}

void qfConfigInput::slot_Extending()
{
    QString id;
    int device;
    QListWidgetItem *item = currentKnownRow(id, device);
    if (!item) return;
    const QString added = capture(device);
    if (added.isEmpty()) return;
    const QString script = item->data(roleScript).toString();
    aLog(fromQString("extend " + script + " with " + added));
    QString merged;
    // When the scripts cannot be merged the row keeps its old script.
    if (!extendScript(script, added, merged)) return;
    aLog(fromQString("extended " + merged));
    setRow(item, id, merged);
}

void qfConfigInput::slot_Redefine()
{
    QString id;
    int device;
    QListWidgetItem *item = currentKnownRow(id, device);
    if (!item) return;
    const QString script = capture(device);
    if (script.isEmpty()) return;
    setRow(item, id, script);
}

void qfConfigInput::slot_Edit()
{
    QString id;
    int device;
    QListWidgetItem *item = currentKnownRow(id, device);
    if (!item) return;
    bool ok = false;
    const QString script = prompt().text(this, tr8("Редактировать %1").arg(id), tr8("Скрипт:"),
                                         item->data(roleScript).toString(), &ok);
    // An empty text counts as a cancel, so a row cannot lose its script this way.
    if (!ok || script.isEmpty()) return;
    setRow(item, id, script);
}

void qfConfigInput::slot_Delete()
{
    QListWidgetItem *item = rowList->currentItem();
    if (!item) return;
    // Deleting a QListWidgetItem also takes it out of the list. The rows below move up, and one
    // that was over the capacity may now fit, hence the new marking.
    delete item;
    updateMarks();
}

void qfConfigInput::loadConfig(AXObject *node)
{
    rowList->clear();
    hideCursor->setChecked(node->attribute("hide-cursor").toBool());
    for (AXObject *deviceNode : node->childList("Device")) {
        const QString id = toQString(deviceNode->attribute("name").toString());
        // Only a node without children carries a script as its value; otherwise the row is created
        // with an empty one.
        const QString script =
            deviceNode->children.isEmpty() ? toQString(deviceNode->value.toString()) : QString();
        QListWidgetItem *item = new QListWidgetItem(rowList);
        setRow(item, id, script);
        // A row whose controller is unknown here is still kept, with an empty tooltip, so saving
        // again does not drop it.
        item->setToolTip(elementList(indexOfDevice(id)));
    }
    updateMarks();
}

void qfConfigInput::saveConfig(AXObject *node)
{
    // Old content is cleared first, so that rows deleted since loading do not remain in the
    // configuration.
    node->clear(false);
    node->setAttribute("hide-cursor", hideCursor->isChecked());
    for (int i = 0; i < rowList->count(); ++i) {
        const QListWidgetItem *item = rowList->item(i);
        // The number is the row's position from the top: three rows are written as Device<0>,
        // Device<1> and Device<2>.
        AXObject *deviceNode = node->node(AString("Device<") + AString::number(i) + ">");
        deviceNode->setAttribute("name", fromQString(item->data(roleId).toString()));
        deviceNode->setText(fromQString(item->data(roleScript).toString()));
    }
}

void qfConfigInput::buildBindings(QHash<QString, QString> &bindings, ATArray<feInputData> &inputs)
{
    // Works from the rows on the page, saved or not, with the same controllers and capacity as
    // updateMarks(), so the marks and the compiled result rest on the same input.
    compileBindings(rows(), controllers, capacity, bindings, inputs);
}
