// Binding scripts, the input page and the capture dialog with its host source menu, driven as
// a person would: real key events with native virtual keys, gamepad signals from a stand-in
// raw-input hub, context-menu requests and menu choices, and scripted answers to questions.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include "acore/axobject.h"
#include "frontend/prompt.h"
#include "frontend/qfrawinput.h"
#include "settings/input_bindings.h"
#include "settings/qf_config_input.h"
#include "settings/qf_config_input_dialog.h"
#include "settings_fixture.h"

namespace {

// X11 key symbols, the native virtual keys of the key events under X11.
constexpr quint32 xkA = 0x61, xkB = 0x62, xkC = 0x63, xkSpace = 0x20, xkUp = 0xff52, xkEscape = 0xff1b,
                  xkReturn = 0xff0d, xkKpEnter = 0xff8d;

class fakeHub : public QObject {
    Q_OBJECT
signals:
    void rawJoyPressEvent(uint32_t joy, int button);
    void rawJoyMoveEvent(uint32_t joy, int axis, double val);
};

void pressKey(QWidget *target, int qtKey, quint32 nativeKey, bool autoRepeat = false)
{
    QKeyEvent event(QEvent::KeyPress, qtKey, Qt::NoModifier, 0, nativeKey, 0, QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
}

platformInputDevice makeDevice(const char *id, std::initializer_list<int> kinds)
{
    platformInputDevice device;
    device.id = id;
    device.title = id;
    device.cost = 1;
    int n = 0;
    for (int kind : kinds) {
        platformInputControl control;
        control.kind = kind;
        control.id = AString("E") + AString::number(n);
        control.title = AString("T") + AString::number(n++);
        device.controls.append(control);
    }
    return device;
}

QList<inputRow> joyRows(int n)
{
    QList<inputRow> rows;
    for (int i = 0; i < n; ++i) rows.append({"Joy", QString("vk%1").arg(i)});
    return rows;
}

// ---- compilation ----

TEST(BindingScripts, CompileTable)
{
    const platformDesc threeDO = desc3DO();
    struct Case {
        const char *name;
        QList<inputRow> rows;
        QMultiHash<QString, QString> table;
        QList<int> kinds; // input list: controller kind of each entry
    };
    const Case cases[] = {
        {"empty list", {}, {}, {}},
        // Duplicates count once; a third element binds the C button.
        {"duplicates",
         {{"Joy", "vk65|vk65|vk66,,,,,,vk67"}},
         {{"vk65", "0@0@0"}, {"vk66", "0@0@0"}, {"vk67", "0@6@0"}},
         {0}},
        // The axis as a button: the suffix is carried into the value.
        {"suffix", {{"Joy", ",,,j1a0@0@-1"}}, {{"j1a0", "0@3@0@0@-1"}}, {0}},
        // Elements past the eleventh control are ignored.
        {"extra elements", {{"Joy", ",,,,,,,,,,vk11,vk12"}}, {{"vk11", "0@10@0"}}, {0}},
        // A blank is part of the id.
        {"blank", {{"Joy", "vk65 "}}, {{"vk65 ", "0@0@0"}}, {0}},
        // An unknown controller between two pads compiles to nothing: the second pad is row 1.
        {"unknown row",
         {{"Joy", "vk1"}, {"Gun", "vk2"}, {"Joy", "vk3"}},
         {{"vk1", "0@0@0"}, {"vk3", "1@0@0"}},
         {0, 0}},
        // The mouse's motion is a deflection element, the stick's axes are axis elements.
        {"kinds",
         {{"Mouse", ",,,m0d0,m0d1"}, {"Flightstick", ",,,,,,,,,,,,j0a0,,j0a2"}},
         {{"m0d0", "0@3@3"}, {"m0d1", "0@4@3"}, {"j0a0", "1@12@1"}, {"j0a2", "1@14@1"}},
         {1, 4}},
        // A question element never reaches the table.
        {"question",
         {{"Lightgun", "c0b0,,c0p0,c0p1,,,,,1"}},
         {{"c0b0", "0@0@0"}, {"c0p0", "0@2@2"}, {"c0p1", "0@3@2"}},
         {2}},
    };
    for (const Case &c : cases) {
        QMultiHash<QString, QString> table;
        table.insert("stale", "9@9@9");
        ATArray<feInputData> inputs;
        inputs.appendNew();
        compileBindings(c.rows, threeDO.devices, threeDO.inputCapacity, table, inputs);
        QStringList got, want;
        // Empty elements are entered under the empty id, which no host input produces.
        for (auto it = table.begin(); it != table.end(); ++it)
            if (!it.key().isEmpty()) got.append(it.key() + "=" + it.value());
        for (auto it = c.table.begin(); it != c.table.end(); ++it) want.append(it.key() + "=" + it.value());
        got.sort();
        want.sort();
        EXPECT_EQ(got, want) << c.name;
        ASSERT_EQ(inputs.count(), c.kinds.size()) << c.name;
        for (int i = 0; i < inputs.count(); ++i) EXPECT_EQ(inputs[i].kind, c.kinds[i]) << c.name;
    }
}

TEST(BindingScripts, SameSourceTwiceGivesTwoValuesNewestFirst)
{
    const platformDesc threeDO = desc3DO();
    QMultiHash<QString, QString> table;
    ATArray<feInputData> inputs;
    compileBindings({{"Joy", "vk65,vk65"}, {"Joy", "vk65"}}, threeDO.devices, threeDO.inputCapacity, table,
                    inputs);
    EXPECT_EQ(table.values("vk65"), QList<QString>({"1@0@0", "0@1@0", "0@0@0"}));
    compileBindings({{"Joy", "vk1,,vk2|"}}, threeDO.devices, threeDO.inputCapacity, table, inputs);
    QStringList empty = table.values("");
    empty.sort();
    EXPECT_EQ(empty, QStringList({"0@1@0", "0@2@0"}));
}

TEST(BindingScripts, QuestionElementsGiveFixedValues)
{
    const platformDesc threeDO = desc3DO();
    for (const auto &[text, value] : std::initializer_list<std::pair<const char *, int>>{
             {"1", 1}, {"0", 0}, {"", 0}, {"yes", 0}, {"1|1", 0}, {" 1", 0}}) {
        QHash<QString, QString> table;
        ATArray<feInputData> inputs;
        compileBindings({{"Lightgun", QString(",,,,,,,,") + text}}, threeDO.devices, 240, table, inputs);
        ASSERT_EQ(inputs.count(), 1);
        ASSERT_TRUE(inputs[0].controls.contains(8)) << text;
        EXPECT_EQ(inputs[0].controls.valueAt(inputs[0].controls.indexOf(8)).value, value) << text;
        EXPECT_EQ(inputs[0].controls.valueAt(inputs[0].controls.indexOf(8)).resetOnRead, 0);
        EXPECT_EQ(inputs[0].controls.count(), 1);
        for (const QString &value : table.values()) EXPECT_FALSE(value.startsWith("0@8@")) << text;
    }
}

TEST(BindingScripts, CapacityOn3DOAndColecoVision)
{
    const platformDesc threeDO = desc3DO(), cv = descCV();
    ASSERT_EQ(threeDO.inputCapacity, 240);
    ASSERT_EQ(cv.inputCapacity, 2);
    QHash<QString, QString> table;
    ATArray<feInputData> inputs;
    // Sixteen pads take part on the 3DO (the sixteenth starts at 240), the seventeenth not.
    compileBindings(joyRows(17), threeDO.devices, threeDO.inputCapacity, table, inputs);
    EXPECT_EQ(inputs.count(), 16);
    EXPECT_TRUE(table.contains("vk15"));
    EXPECT_FALSE(table.contains("vk16"));
    // Three on the ColecoVision; bindings carry rows 0 to 2 only.
    compileBindings(joyRows(4), cv.devices, cv.inputCapacity, table, inputs);
    EXPECT_EQ(inputs.count(), 3);
    EXPECT_EQ(table.value("vk2"), "2@0@0");
    EXPECT_FALSE(table.contains("vk3"));

    EXPECT_EQ(rowsOverCapacity(joyRows(4), cv.devices, cv.inputCapacity),
              QList<bool>({false, false, false, true}));
    QList<inputRow> rows = joyRows(14);
    rows.prepend({"Flightstick", ""});
    rows.insert(5, {"Gun", ""}); // unknown: never marked, costs nothing
    const QList<bool> marks = rowsOverCapacity(rows, threeDO.devices, threeDO.inputCapacity);
    // Rows after the stick start at 72 + 16 * k: the twelfth pad at 248.
    for (int i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i], i >= 13) << i;
}

TEST(BindingScripts, ExtendMergesByAlternatives)
{
    struct Case {
        const char *script, *captured;
        bool merged;
        const char *result;
    };
    const Case cases[] = {
        {"vk65,vk66", "vk67,vk66", true, "vk65|vk67,vk66"},
        // A new key that is part of an old one's text is a different key.
        {"vk65", "vk6", true, "vk65|vk6"},
        {"vk65|vk66", "vk66", true, "vk65|vk66"},
        // An empty new element adds nothing.
        {"vk65,vk66", ",vk67", true, "vk65,vk66|vk67"},
        {"vk65,vk66", "vk67", false, ""},
        {"j0a1@0@1", "j0a1@0@-1", true, "j0a1@0@1|j0a1@0@-1"},
    };
    for (const Case &c : cases) {
        QString merged;
        EXPECT_EQ(extendScript(c.script, c.captured, merged), c.merged) << c.script;
        if (c.merged) {
            EXPECT_EQ(merged, c.result) << c.script;
        }
    }
}

// ---- the capture dialog ----

class CaptureDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        settingsApp();
        sources.pads = {{"Pad One", {0, 0, -1}}};
        sources.mice = QStringList{"Optical"};
        dialog = new qfConfigInputDialog(nullptr);
    }
    void TearDown() override { delete dialog; }

    void start(const platformInputDevice &device, const QString &platform = "3DO")
    {
        dialog->setDevice(device, platform);
        dialog->show();
    }

    fakeSources sources;
    ScopedInputSources scopedSources{&sources};
    ScriptedPrompt scripted;
    ScopedPrompt scopedPrompt{&scripted};
    qfConfigInputDialog *dialog = nullptr;
};

TEST_F(CaptureDialog, ThreeKeysCloseTheDialog)
{
    start(makeDevice("Pad", {0, 0, 0, 0}));
    EXPECT_TRUE(dialog->prompt->text().contains("\"T0\""));
    pressKey(dialog, Qt::Key_Tab, 0xff09); // not a focus move: the dialog keeps every key
    EXPECT_TRUE(dialog->prompt->text().contains("кнопку"));
    pressKey(dialog, Qt::Key_Up, xkUp);
    pressKey(dialog, Qt::Key_A, xkA, true); // auto-repeat counts
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->prompt->text().contains("\"T3\""));
    EXPECT_EQ(dialog->script(), "");
    pressKey(dialog, Qt::Key_Escape, xkEscape); // captured, not a cancel
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->script(), "vk65289,vk65362,vk97,vk65307");
    EXPECT_EQ(scripted.asked.size(), 0);
}

TEST_F(CaptureDialog, DirectionQuestionForKeysAndButtonsOnRanges)
{
    start(makeDevice("Stick", {1, 3, 2}));
    scripted.buttons = {QMessageBox::No, QMessageBox::Yes};
    pressKey(dialog, Qt::Key_A, xkA);
    ASSERT_EQ(scripted.count("message"), 1);
    // The question is the box's text and the direction its informative text; no title, no icon.
    EXPECT_EQ(scripted.asked[0].title, "");
    EXPECT_EQ(scripted.asked[0].icon, int(Prompt::NoIcon));
    EXPECT_EQ(scripted.asked[0].text, "КНОПКА на ось");
    EXPECT_EQ(scripted.asked[0].informative, "Выбрать положительное (+) направление?");
    dialog->rawJoyPressEvent(3, 7);
    EXPECT_EQ(scripted.asked[1].text, "КНОПКА на отклонение");
    // A gamepad that has left the kit's list is not taken.
    dialog->rawJoyPressEvent(0xFFFFFFFFu, 1);
    EXPECT_EQ(scripted.count("message"), 2);
    // No question is queued for the third: closing the box answers No.
    pressKey(dialog, Qt::Key_B, xkB);
    EXPECT_EQ(dialog->script(), "vk97-,j3b7+,vk98-");
}

TEST_F(CaptureDialog, QuestionElementTakesEnterAsYes)
{
    struct Case {
        std::function<void(qfConfigInputDialog *)> act;
        const char *entry;
    };
    const Case cases[] = {
        {[](qfConfigInputDialog *d) { pressKey(d, Qt::Key_Return, xkReturn); }, "1"},
        {[](qfConfigInputDialog *d) { pressKey(d, Qt::Key_Enter, xkKpEnter); }, "1"},
        {[](qfConfigInputDialog *d) { pressKey(d, Qt::Key_Space, xkSpace); }, "0"},
        {[](qfConfigInputDialog *d) { pressKey(d, Qt::Key_C, xkC); }, "0"},
        {[](qfConfigInputDialog *d) { d->rawJoyPressEvent(0, 1); }, "0"},
        {[](qfConfigInputDialog *d) {
             d->rawJoyMoveEvent(0, 0, 0.95);
             d->rawJoyMoveEvent(0, 0, 0.0);
         },
         "0"},
    };
    for (const Case &c : cases) {
        start(makeDevice("Gun", {0, 4}));
        pressKey(dialog, Qt::Key_A, xkA);
        EXPECT_TRUE(dialog->prompt->text().startsWith("T1 Для согласия"));
        c.act(dialog);
        EXPECT_EQ(dialog->script(), QString("vk97,") + c.entry);
    }
    EXPECT_EQ(scripted.asked.size(), 0);
}

TEST_F(CaptureDialog, AxisArmsBeyondAndCapturesInsideTheCentre)
{
    sources.pads = {{"Pad One", {0, 0.02f, -1}}, {"Pad Two", {}}};
    start(makeDevice("Pad", {0, 1, 0, 0}));
    QTreeWidget *tree = dialog->gamepadTree;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Джойстик 0");
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "Pad One");
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(0), "Ось 1");
    EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(1), "0.020");
    EXPECT_EQ(tree->topLevelItem(0)->child(2)->text(1), "-1.000");

    // Button element: swung to 0.9 and back to 0.1; 0.85 and 0.15 themselves do nothing.
    for (double v : {0.5, 0.85, 0.9, 0.99, 0.5, 0.15}) dialog->rawJoyMoveEvent(0, 1, v);
    EXPECT_EQ(dialog->currentElement, 0);
    EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(1), "0.150");
    dialog->rawJoyMoveEvent(0, 1, 0.1);
    EXPECT_EQ(dialog->captured, "j0a1@0@1");
    // Axis element: the same swing gives the whole axis; the axis needs a new swing first.
    dialog->rawJoyMoveEvent(0, 1, 0.0);
    EXPECT_EQ(dialog->currentElement, 1);
    dialog->rawJoyMoveEvent(0, 1, -0.9);
    dialog->rawJoyMoveEvent(0, 1, 0.9); // a jump to the other end also counts as the return
    EXPECT_EQ(dialog->captured, "j0a1@0@1,j0a1");
    // A trigger resting at -1 arms on its first event and is captured past -0.15.
    dialog->rawJoyMoveEvent(0, 2, -1.0);
    dialog->rawJoyMoveEvent(0, 2, -0.5);
    dialog->rawJoyMoveEvent(0, 2, -0.15);
    EXPECT_EQ(dialog->currentElement, 2);
    dialog->rawJoyMoveEvent(0, 2, -0.1);
    EXPECT_EQ(dialog->captured, "j0a1@0@1,j0a1,j0a2@0@-1");
    // Events of an axis or gamepad without a row are ignored, so is a gamepad that is gone.
    dialog->rawJoyMoveEvent(0, 5, 1.0);
    dialog->rawJoyMoveEvent(1, 0, 1.0);
    dialog->rawJoyMoveEvent(2, 0, 1.0);
    dialog->rawJoyMoveEvent(0xFFFFFFFFu, 0, 1.0);
    dialog->rawJoyMoveEvent(0, 1, 0.0);
    EXPECT_EQ(dialog->currentElement, 3);
    // A gamepad attached after the preparation has no row, but its buttons are captured.
    dialog->rawJoyPressEvent(2, 4);
    EXPECT_EQ(dialog->script(), "j0a1@0@1,j0a1,j0a2@0@-1,j2b4");
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CaptureDialog, AutoCaptureOffOnlyShowsValuesAndEveryPreparationSwitchesItOn)
{
    start(makeDevice("Pad", {0}));
    dialog->autoCapture->setChecked(false);
    dialog->rawJoyMoveEvent(0, 0, 1.0);
    dialog->rawJoyMoveEvent(0, 0, 0.0004);
    EXPECT_EQ(dialog->gamepadTree->topLevelItem(0)->child(0)->text(1), "0.000");
    EXPECT_EQ(dialog->currentElement, 0);
    start(makeDevice("Pad", {0}));
    EXPECT_TRUE(dialog->autoCapture->isChecked());
    dialog->rawJoyMoveEvent(0, 0, -0.9);
    dialog->rawJoyMoveEvent(0, 0, -0.1);
    EXPECT_EQ(dialog->script(), "j0a0@0@-1");
}

TEST_F(CaptureDialog, HiddenOrFinishedDialogTakesNothing)
{
    dialog->setDevice(makeDevice("Pad", {0, 0, 0, 0, 0}), "3DO");
    pressKey(dialog, Qt::Key_A, xkA);
    dialog->rawJoyPressEvent(0, 1);
    EXPECT_EQ(dialog->captured, "");
    dialog->show();
    pressKey(dialog, Qt::Key_A, xkA);
    dialog->rawJoyPressEvent(0, 1);
    // Closed early: the capture is abandoned.
    dialog->close();
    EXPECT_EQ(dialog->captured, "vk97,j0b1");
    EXPECT_EQ(dialog->script(), "");

    // A controller without controls: nothing to ask, nothing captured.
    start(makeDevice("Empty", {}));
    EXPECT_TRUE(dialog->prompt->text().isEmpty());
    pressKey(dialog, Qt::Key_A, xkA);
    EXPECT_EQ(dialog->captured, "");
    EXPECT_EQ(dialog->script(), "");
}

// A question answered while host input keeps arriving in its nested event loop.
class busyPrompt : public ScriptedPrompt {
public:
    std::function<void()> meanwhile;
    int message(QWidget *parent, Icon icon, const QString &title, const QString &text, int buttons,
                int defaultButton) override
    {
        if (meanwhile) meanwhile();
        return ScriptedPrompt::message(parent, icon, title, text, buttons, defaultButton);
    }
};

TEST_F(CaptureDialog, InputDuringTheDirectionQuestionIsNotTaken)
{
    busyPrompt busy;
    ScopedPrompt scope(&busy);
    start(makeDevice("Stick", {1}));
    busy.buttons = {QMessageBox::Yes};
    busy.meanwhile = [this] {
        dialog->rawJoyPressEvent(0, 2);
        dialog->rawJoyMoveEvent(0, 0, 1.0);
        dialog->rawJoyMoveEvent(0, 0, 0.0);
        pressKey(dialog, Qt::Key_B, xkB);
    };
    pressKey(dialog, Qt::Key_A, xkA);
    EXPECT_EQ(dialog->script(), "vk97+");
    EXPECT_EQ(busy.count("message"), 1);
}

TEST_F(CaptureDialog, Pictures)
{
    const platformDesc threeDO = desc3DO(), cv = descCV(), sms = descSMS();
    for (const platformInputDevice &device : threeDO.devices) {
        dialog->setDevice(device, "3DO");
        const QPixmap picture = dialog->picture->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(picture.isNull()) << device.id.constData();
        EXPECT_EQ(picture.width(), 300);
        saveShot(dialog, QString("capture-3DO-%1").arg(toQString(device.id)));
    }
    dialog->setDevice(cv.devices[0], "ColecoVision");
    EXPECT_FALSE(dialog->picture->pixmap(Qt::ReturnByValue).isNull());
    saveShot(dialog, "capture-ColecoVision-Joy");
    dialog->setDevice(sms.devices[0], "SMS");
    EXPECT_TRUE(dialog->picture->pixmap(Qt::ReturnByValue).isNull());
    dialog->setDevice(threeDO.devices[0], "3do"); // the platform name is compared exactly
    EXPECT_TRUE(dialog->picture->pixmap(Qt::ReturnByValue).isNull());

    // The silhouette: the white ground is transparent, the dark outline opaque black.
    const QImage gun =
        controllerPicture(":/res/3do-gun.png").toImage().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(gun.size(), QSize(300, 200));
    EXPECT_EQ(qAlpha(gun.pixel(0, 0)), 0);
    int opaque = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) opaque += qAlpha(gun.pixel(x, y)) == 255 && qRed(gun.pixel(x, y)) == 0;
    EXPECT_GT(opaque, 500);
}

// ---- the host source menu ----

QStringList menuIds(QMenu *menu)
{
    QStringList ids;
    for (QAction *action : menu->actions()) ids.append(action->data().toString());
    return ids;
}

TEST_F(CaptureDialog, SourceMenuPerElementKind)
{
    sources.pads = {{"Pad One", {0, 0, 0, 0, 0, 0}}};
    sources.mice = QStringList{"Optical"};
    start(makeDevice("All", {0, 2, 3, 4}));
    auto request = [this] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dialog->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(dialog, &event);
        EXPECT_TRUE(event.isAccepted());
        QList<QMenu *> submenus;
        for (QAction *action : dialog->menu->actions())
            if (action->menu()) submenus.append(action->menu());
        return submenus;
    };
    // Button element.
    QList<QMenu *> menus = request();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->title(), "Курсор");
    EXPECT_EQ(menuIds(menus[0]), QStringList({"c0b0", "c0b1", "c0b2", "c0d0@+", "c0d0@-", "c0d1@+", "c0d1@-",
                                              "c0w0@+", "c0w0@-"}));
    EXPECT_EQ(menus[1]->title(), "Мышь 0: Optical");
    EXPECT_EQ(menuIds(menus[1]).first(), "m0b0");
    EXPECT_EQ(menuIds(menus[1]).last(), "m0w0@-");
    EXPECT_EQ(menus[2]->title(), "Джойстик 0: Pad One");
    ASSERT_EQ(menus[2]->actions().size(), 24);
    EXPECT_EQ(menuIds(menus[2]).mid(20), QStringList({"j0a5@0@1", "j0a5@1@0", "j0a5@0@-1", "j0a5@-1@0"}));
    EXPECT_EQ(menus[2]->actions()[21]->text(), "Ось 5 V..0");
    menus[0]->actions()[3]->trigger();
    EXPECT_EQ(dialog->captured, "c0d0@+");

    // Coordinate element: gamepads attached after the preparation show up in the menu.
    sources.pads.append(fakeSources::pad{"Late", {0}});
    menus = request();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menuIds(menus[0]), QStringList({"c0b0@+", "c0b1@-", "c0b2@+", "c0b0@-", "c0b1@+", "c0b2@-",
                                              "c0p0", "c0p1", "c0w0"}));
    EXPECT_EQ(menuIds(menus[1]).mid(6), QStringList({"m0d0", "m0d1", "m0w0"}));
    EXPECT_EQ(menuIds(menus[2]).size(), 6);
    EXPECT_EQ(menuIds(menus[3]), QStringList({"j1a0"}));
    menus[3]->actions()[0]->trigger();

    // Deflection element.
    menus = request();
    EXPECT_EQ(menuIds(menus[0]).mid(6), QStringList({"c0d0", "c0d1", "c0w0"}));
    menus[1]->actions()[1]->trigger();
    EXPECT_EQ(dialog->captured, "c0d0@+,j1a0,m0b1@-");

    // Question element: the other kinds' entries; any choice refuses, and the last closes.
    menus = request();
    EXPECT_EQ(menuIds(menus[0]).mid(6), QStringList({"c0d0", "c0d1", "c0w0"}));
    saveShot(dialog->menu, "capture-menu");
    saveShot(menus[0], "capture-menu-cursor");
    menus[2]->actions()[0]->trigger();
    EXPECT_EQ(dialog->script(), "c0d0@+,j1a0,m0b1@-,0");
    EXPECT_FALSE(dialog->isVisible());
    // A choice after the end and a call not made by an action record nothing.
    menus[0]->actions()[0]->trigger();
    dialog->slot_popup();
    EXPECT_EQ(dialog->script(), "c0d0@+,j1a0,m0b1@-,0");
}

TEST_F(CaptureDialog, MenuWithoutDevicesHoldsTheCursorOnly)
{
    sources.pads.clear();
    sources.mice.clear();
    start(makeDevice("Pad", {0}));
    for (int request = 0; request < 3; ++request) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(dialog, &event);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Each request replaces the submenus of the one before.
    EXPECT_EQ(dialog->menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    ASSERT_EQ(dialog->menu->actions().size(), 1);
    EXPECT_EQ(dialog->menu->actions()[0]->menu()->actions().size(), 9);
    dialog->menu->hide();
}

// ---- the input page ----

class InputPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        settingsApp();
        page = new qfConfigInput(&hub, nullptr);
        page->resize(640, 360);
    }
    void TearDown() override { delete page; }

    void select(const platformDesc &desc, const QString &platform)
    {
        page->setDevices(inputOf(desc), platform);
    }
    QListWidgetItem *row(int i) { return page->rowList->item(i); }
    bool marked(int i) { return !row(i)->icon().isNull(); }
    void clickAction(const char *caption) { page->findChild<QPushButton *>(caption)->click(); }
    // The next capture is made of these keys and gamepad events, sent while the dialog runs.
    void queueCapture(std::function<void(qfConfigInputDialog *)> act)
    {
        scripted.dialogs.push_back([act](QDialog *dialog) {
            dialog->show();
            act(static_cast<qfConfigInputDialog *>(dialog));
            dialog->hide();
            return int(QDialog::Rejected);
        });
    }

    fakeHub hub;
    fakeSources sources;
    ScopedInputSources scopedSources{&sources};
    ScriptedPrompt scripted;
    ScopedPrompt scopedPrompt{&scripted};
    qfConfigInput *page = nullptr;
};

TEST_F(InputPage, CreateExtendRedefineEditDelete)
{
    const platformDesc cv = descCV();
    select(cv, "ColecoVision");
    ASSERT_EQ(page->kindBox->count(), 1);
    EXPECT_EQ(page->kindBox->currentText(), "Геймпад");
    const int controls = cv.devices[0].controls.count();

    // Create: the hub's gamepad signals reach the dialog through the page's connections.
    queueCapture([controls](qfConfigInputDialog *d) {
        for (int i = 0; i < controls; ++i) pressKey(d, Qt::Key_A, 100 + i);
    });
    clickAction("Создать");
    ASSERT_EQ(page->rowList->count(), 1);
    QStringList keys;
    for (int i = 0; i < controls; ++i) keys.append(QString("vk%1").arg(100 + i));
    EXPECT_EQ(row(0)->text(), "Joy=" + keys.join(','));
    EXPECT_EQ(row(0)->toolTip(), "Up,Down,Left,Right,R,L,0,1,2,3,4,5,6,7,8,9,star,pound");

    // Extend: with gamepad buttons from the hub; the first element gets a second source.
    page->rowList->setCurrentRow(0);
    queueCapture([this, controls](qfConfigInputDialog *) {
        for (int i = 0; i < controls; ++i) emit hub.rawJoyPressEvent(0, i == 0 ? 9 : 100 + i);
    });
    clickAction("Дополнить");
    QStringList merged = keys;
    for (int i = 0; i < controls; ++i) merged[i] += QString("|j0b%1").arg(i == 0 ? 9 : 100 + i);
    EXPECT_EQ(row(0)->data(qfConfigInput::roleScript).toString(), merged.join(','));

    // An abandoned capture changes nothing.
    queueCapture([](qfConfigInputDialog *d) { pressKey(d, Qt::Key_A, 1); });
    clickAction("Дополнить");
    queueCapture([](qfConfigInputDialog *d) { pressKey(d, Qt::Key_A, 1); });
    clickAction("Переопределить");
    EXPECT_EQ(row(0)->data(qfConfigInput::roleScript).toString(), merged.join(','));

    // Redefine replaces the script.
    queueCapture([controls](qfConfigInputDialog *d) {
        for (int i = 0; i < controls; ++i) pressKey(d, Qt::Key_A, 200 + i);
    });
    clickAction("Переопределить");
    EXPECT_TRUE(row(0)->text().startsWith("Joy=vk200,vk201,"));

    // Edit: the raw text through the text question; cancelling or an empty text keep it.
    scripted.names = {"vk1,vk2"};
    clickAction("Редактировать");
    EXPECT_EQ(row(0)->text(), "Joy=vk1,vk2");
    ASSERT_EQ(scripted.count("text"), 1);
    EXPECT_EQ(scripted.asked.last().title, "Редактировать Joy");
    clickAction("Редактировать"); // unanswered: cancelled
    scripted.names = {""};
    clickAction("Редактировать");
    EXPECT_EQ(row(0)->text(), "Joy=vk1,vk2");

    clickAction("Удалить");
    EXPECT_EQ(page->rowList->count(), 0);
    clickAction("Удалить");
    EXPECT_EQ(scripted.unanswered, 1);
}

TEST_F(InputPage, NoControllerKindsAndUnknownRows)
{
    platformDesc none;
    select(none, "GB");
    EXPECT_EQ(page->kindBox->count(), 0);
    clickAction("Создать");
    EXPECT_EQ(page->rowList->count(), 0);
    EXPECT_EQ(scripted.count("exec"), 0);

    // A controller without controls is never captured.
    platformDesc odd;
    odd.inputCapacity = 1;
    odd.devices.append(makeDevice("Empty", {}));
    select(odd, "Odd");
    clickAction("Создать");
    EXPECT_EQ(page->rowList->count(), 0);
    EXPECT_EQ(scripted.count("exec"), 0);

    // An unknown controller's row is kept and shown, but extend, redefine and edit skip it.
    select(descSMS(), "SMS");
    AXObject node("Input");
    node.addChild("Device")->setAttribute("name", AString("Gun"))->setText(AString("vk1"));
    page->loadConfig(&node);
    page->rowList->setCurrentRow(0);
    clickAction("Дополнить");
    clickAction("Переопределить");
    clickAction("Редактировать");
    EXPECT_EQ(scripted.asked.size(), 0);
    EXPECT_EQ(row(0)->text(), "Gun=vk1");
    EXPECT_EQ(row(0)->toolTip(), "");
}

TEST_F(InputPage, MarksFollowCreateDeleteAndDragging)
{
    select(descCV(), "ColecoVision");
    AXObject node("Input");
    for (int i = 0; i < 4; ++i)
        node.addChild("Device")
            ->setAttribute("name", AString("Joy"))
            ->setText(AString("vk") + AString::number(i));
    page->loadConfig(&node);
    EXPECT_FALSE(marked(0) || marked(1) || marked(2));
    EXPECT_TRUE(marked(3));
    page->rowList->setCurrentRow(0);
    clickAction("Удалить");
    EXPECT_FALSE(marked(2));

    select(desc3DO(), "3DO");
    node.clear();
    for (int i = 0; i < 14; ++i) node.addChild("Device")->setAttribute("name", AString("Joy"));
    node.addChild("Device")->setAttribute("name", AString("Flightstick"));
    page->loadConfig(&node);
    for (int i = 0; i < 15; ++i) EXPECT_FALSE(marked(i)) << i;
    // Dragging the stick to the top: the drag object comes and goes as a child of the list.
    page->rowList->insertItem(0, page->rowList->takeItem(14));
    QObject *drag = new QObject(page->rowList);
    delete drag;
    for (int i = 0; i < 15; ++i) EXPECT_EQ(marked(i), i >= 12) << i;
    page->show();
    saveShot(page, "page-input");
    page->rowList->insertItem(14, page->rowList->takeItem(0));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(page->rowList, &enter);
    EXPECT_FALSE(marked(12));

    QHash<QString, QString> table;
    ATArray<feInputData> inputs;
    page->buildBindings(table, inputs);
    EXPECT_EQ(inputs.count(), 15);
}

TEST_F(InputPage, SaveAndLoadRoundTrip)
{
    select(desc3DO(), "3DO");
    AXObject root("Settings");
    AXObject *node = root.node("Global/Platform-3DO/Input");
    node->setAttribute("junk", AString("x"));
    node->addChild("Device")->setAttribute("name", AString("Joy"))->setText(AString("vk65|j0a1@0@1, vk66"));
    node->addChild("Device")
        ->setAttribute("name", AString("Lightgun"))
        ->setText(AString("c0b0,,c0p0,c0p1,,,,,1"));
    node->addChild("Device")->setText(AString("vk1")); // no name
    page->loadConfig(node);
    EXPECT_FALSE(page->hideCursor->isChecked());
    ASSERT_EQ(page->rowList->count(), 3);
    EXPECT_EQ(row(2)->data(qfConfigInput::roleId).toString(), "");
    EXPECT_EQ(row(2)->text(), "=vk1");
    page->hideCursor->setChecked(true);
    page->rowList->insertItem(0, page->rowList->takeItem(1));

    page->saveConfig(node);
    // Through the file form and back.
    AXObject reread;
    ASSERT_TRUE(reread.parseXml(root.printXml()));
    AXObject *stored = reread.find("Global/Platform-3DO/Input");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->attribute("hide-cursor").toString(), "true");
    EXPECT_EQ(stored->find("junk"), nullptr);
    EXPECT_EQ(stored->attributes.indexOf("junk"), -1);
    page->loadConfig(stored);
    ASSERT_EQ(page->rowList->count(), 3);
    EXPECT_TRUE(page->hideCursor->isChecked());
    EXPECT_EQ(row(0)->text(), "Lightgun=c0b0,,c0p0,c0p1,,,,,1");
    EXPECT_EQ(row(1)->text(), "Joy=vk65|j0a1@0@1, vk66");
    EXPECT_EQ(row(2)->text(), "=vk1");
    EXPECT_EQ(row(1)->toolTip(), "Up,Down,Left,Right,A,B,C,X,P,L,R");

    QHash<QString, QString> table;
    ATArray<feInputData> inputs;
    page->buildBindings(table, inputs);
    ASSERT_EQ(inputs.count(), 2);
    EXPECT_EQ(inputs[0].kind, 2);
    EXPECT_EQ(table.value("j0a1"), "1@0@0@0@1");
    EXPECT_EQ(table.value(" vk66"), "1@1@0");
}

// One game controller whose event node is a pipe that stays silent.
class onePadSource : public rawinput::EvdevSource {
public:
    onePadSource()
    {
        if (pipe(ends) != 0) ends[0] = ends[1] = -1;
    }
    ~onePadSource() override
    {
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    std::vector<std::string> deviceIds() override { return {"pad"}; }
    int open(const std::string &, rawinput::EvdevDeviceInfo *info) override
    {
        info->name = "Stick Pro";
        info->keys = {BTN_SOUTH, BTN_EAST};
        info->absoluteAxes = {{ABS_X, -100, 100, 100}, {ABS_Y, 0, 255, 0}};
        return ends[0] >= 0 ? ::dup(ends[0]) : -1;
    }

private:
    int ends[2];
};

TEST(InputPageWithHub, TheHubsKitsAndSignalsReachTheCaptureDialog)
{
    settingsApp();
    ScriptedPrompt scripted;
    ScopedPrompt scopedPrompt(&scripted);
    qfRawInput hub(nullptr, std::make_shared<onePadSource>());
    hub.setPollInterval(0);
    hub.updateDevices();
    ASSERT_EQ(hub.gamepads().numDevices(), 1u);
    {
        qfConfigInput page(&hub, nullptr);
        page.setDevices(inputOf(desc3DO()), "3DO");
        page.kindBox->setCurrentIndex(4); // the flight stick
        scripted.dialogs.push_back([&hub](QDialog *dialog) {
            dialog->show();
            QTreeWidget *tree = static_cast<qfConfigInputDialog *>(dialog)->gamepadTree;
            EXPECT_EQ(tree->topLevelItemCount(), 1);
            EXPECT_EQ(tree->topLevelItem(0)->text(1), "Stick Pro");
            EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);
            EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(1), "1.000");
            EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(1), "-1.000");
            for (int button = 0; button < 12; ++button) hub.joyPress(0, button);
            for (int axis = 0; axis < 2; ++axis) {
                hub.joyMove(0, axis, 0.95);
                hub.joyMove(0, axis, 0.0);
            }
            hub.joyMove(0, 0, -0.9);
            hub.joyMove(0, 0, 0.0);
            dialog->hide();
            return int(QDialog::Rejected);
        });
        page.slot_Create();
        ASSERT_EQ(page.rowList->count(), 1);
        EXPECT_EQ(page.rowList->item(0)->data(qfConfigInput::roleScript).toString(),
                  "j0b0,j0b1,j0b2,j0b3,j0b4,j0b5,j0b6,j0b7,j0b8,j0b9,j0b10,j0b11,j0a0,j0a1,j0a0");
        EXPECT_EQ(inputSources().gamepadDescription(0), "Stick Pro");
    }
    // The page took its device list with it.
    EXPECT_EQ(inputSources().gamepadCount(), 0);
}

} // namespace

#include "input_test.moc"
