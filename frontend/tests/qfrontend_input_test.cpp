// Host input: the binding rules, the window-to-screen mapping, the two evdev kits fed with
// struct input_event streams through pipes, the raw-input hub's signals, and the frontend
// widget's handlers driven by real key and mouse events.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <cstdlib>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "frontend/qfrawinput.h"
#include "frontend/qfrontend.h"
#include "frontend/qfrontend_input.h"
#include "frontend/rawinput_kits.h"
#include "testsupport/gl_display.h"
#include "testsupport/qt_test_app.h"

using namespace rawinput;

namespace {

// ---- binding rules ----

// An input list of `rows` controllers with no controls yet.
ATArray<feInputData> makeInputs(int rows)
{
    // Each controller is appended as its own default entry, so the rows start with no elements and
    // whatever a test finds there later came from a binding or from its own setup.
    ATArray<feInputData> inputs;
    for (int i = 0; i < rows; ++i) inputs.append(feInputData());
    return inputs;
}

// An absent element reads as -7 in both fields, a value the tests expect nowhere. A check for 0
// therefore also proves that the element exists. Only the element is looked up safely: the row has
// to be in the list.
feControlValue control(ATArray<feInputData> &inputs, int row, uint32_t element)
{
    const int at = inputs[row].controls.indexOf(element);
    return at < 0 ? feControlValue{-7, -7} : inputs[row].controls.valueAt(at);
}

// Needed beside control() where a test must show that a binding created nothing at all, rather
// than an element holding 0.
bool hasControl(ATArray<feInputData> &inputs, int row, uint32_t element)
{
    return inputs[row].controls.indexOf(element) >= 0;
}

// Capital W and H are the widget size, small w and h the emulated screen. Swapping the pairs still
// compiles and turns a scale of one half into two.
InputGeometry geometry(int W, int H, int w, int h, bool keepAspect)
{
    InputGeometry g;
    g.widgetWidth = W, g.widgetHeight = H, g.screenWidth = w, g.screenHeight = h, g.keepAspect = keepAspect;
    return g;
}

// A binding maps an input id to "row@element@kind", with optional further parts. "0@3@0" is
// controller 0, element 3, kind 0. Ids carry the device and the item, so joyButton(0, 1, ...)
// looks up "j0b1" and key(65, ...) looks up "vk65".
TEST(InputBinding, ButtonsAndKeys)
{
    QMultiHash<QString, QString> bindings;
    bindings.insert("vk65", "0@3@0");   // key on an existing element
    bindings.insert("vk66", "0@4@0");   // key on an element the controller lacks
    bindings.insert("vk67", "0@3@0@+"); // a suffix disables a key binding
    bindings.insert("vk68", "0@3@1");   // keys drive kind 0 only
    bindings.insert("j0b1", "0@4@0@+"); // buttons take a suffix and create the element
    bindings.insert("j0b2", "2@1@0");   // row beyond the list
    bindings.insert("j0b3", "-1@1@0");  // row below 0
    bindings.insert("j0b4", "0@1");     // too few parts
    bindings.insert("j1b0", "1@5@0");   // two bindings of one id
    bindings.insert("j1b0", "0@6@0");
    bindings.insert("m2b1", "1@2@0");  // raw mouse button
    bindings.insert("c0b2", "zz@7@0"); // no number reads as 0
    ATArray<feInputData> inputs = makeInputs(2);
    // Keys only write to elements that exist, so element 3 is made by hand. Element 4 is left out
    // for the opposite case.
    inputs[0].controls[3] = feControlValue{0, 0};
    // The mapper writes into the caller's list, which is why the checks below read inputs directly
    // after each call.
    InputMapper map(bindings, inputs, geometry(100, 100, 100, 100, false));

    map.key(65, true);
    EXPECT_EQ(control(inputs, 0, 3).value, 1);
    map.key(65, false);
    EXPECT_EQ(control(inputs, 0, 3).value, 0);
    map.key(66, true);
    EXPECT_FALSE(hasControl(inputs, 0, 4));
    map.key(67, true);
    map.key(68, true);
    // Element 3 was left at 0 by the release of key 65. Had the suffixed binding or the kind 1
    // binding acted, it would now be 1 or some other value.
    EXPECT_EQ(control(inputs, 0, 3).value, 0);

    map.joyButton(0, 1, true);
    EXPECT_EQ(control(inputs, 0, 4).value, 1);
    map.joyButton(0, 2, true);
    map.joyButton(0, 3, true);
    map.joyButton(0, 4, true);
    // The three presses name row 2 of a two-row list, row -1, and a binding of two parts. Element
    // 1 is looked for in both rows, so a bad row number that was clamped into the list would show
    // up as well.
    EXPECT_FALSE(hasControl(inputs, 0, 1));
    EXPECT_FALSE(hasControl(inputs, 1, 1));

    // The multi-hash keeps both values stored under "j1b0", and one press has to drive them all:
    // element 5 of row 1 and element 6 of row 0.
    map.joyButton(1, 0, true);
    EXPECT_EQ(control(inputs, 1, 5).value, 1);
    EXPECT_EQ(control(inputs, 0, 6).value, 1);
    map.rawMouseButton(2, 1, true);
    EXPECT_EQ(control(inputs, 1, 2).value, 1);
    map.rawMouseButton(2, 1, false);
    EXPECT_EQ(control(inputs, 1, 2).value, 0);
    map.widgetButton(2, true);
    // The row part "zz" reads as 0, so the press lands in controller 0 instead of being dropped.
    EXPECT_EQ(control(inputs, 0, 7).value, 1);
    map.widgetButton(3, true); // not a button the window mouse reports

    // An absent list has no rows.
    ATArray<feInputData> none;
    // "j1b0" points at rows 1 and 0, both outside an empty list. The count must stay 0: a binding
    // may add an element to a row, but not a row to the list.
    InputMapper(bindings, none, geometry(1, 1, 1, 1, false)).joyButton(1, 0, true);
    EXPECT_EQ(none.count(), 0);
}

// The third part selects how a stick value is stored: kind 1 scales it to 16.16, kind 3 turns it
// into motion, kind 0 treats it as a button. The fifth part of a button binding gives the
// direction that counts as pressed.
TEST(InputBinding, GamepadAxes)
{
    QMultiHash<QString, QString> bindings;
    bindings.insert("j0a0", "0@0@1");      // analogue axis
    bindings.insert("j0a1", "0@1@3");      // relative motion
    bindings.insert("j0a2", "0@2@0@0@-1"); // stick as a button, pressed towards -1
    bindings.insert("j0a2", "0@3@0@0@1");  // the same stick towards +1
    bindings.insert("j0a3", "0@4@0");      // a button without its range does nothing
    bindings.insert("j0a4", "0@5@2");      // positions are not driven by sticks
    ATArray<feInputData> inputs = makeInputs(1);
    InputMapper map(bindings, inputs, geometry(640, 480, 320, 240, false));

    map.joyAxis(0, 0, -0.5);
    // A full deflection of 1.0 is 65536, so -0.5 becomes -32768. The next value, 0.3, gives
    // 19660.8 and is cut to 19660.
    EXPECT_EQ(control(inputs, 0, 0).value, -32768);
    map.joyAxis(0, 0, 0.3);
    EXPECT_EQ(control(inputs, 0, 0).value, int(0.3 * 65536));
    // NaN has no meaningful integer conversion, so the element must keep the 19660 from the
    // previous call.
    map.joyAxis(0, 0, std::nan("")); // ignored
    EXPECT_EQ(control(inputs, 0, 0).value, int(0.3 * 65536));

    map.joyAxis(0, 1, 1.0);
    EXPECT_EQ(control(inputs, 0, 1).value, 40); // an eighth of 320 per read
    // Stick motion is a speed, not a distance: a read must not clear it, so a stick held still
    // keeps delivering the same 40. Mouse motion sets this flag to 1 instead.
    EXPECT_EQ(control(inputs, 0, 1).resetOnRead, 0);
    map.joyAxis(0, 1, -0.5);
    // Half deflection to the other side gives half the step with its sign: -0.5 * 320 / 8 = -20.
    // The width is that of the screen (320), not of the widget (640).
    EXPECT_EQ(control(inputs, 0, 1).value, -20);

    // The steps share one state, so their order matters. 0.49 directly after 0.5 has to read 0,
    // which shows that a button is released at the same threshold that presses it, with 0.5 itself
    // still counting as pressed.
    struct Step {
        double val;
        int towardsMinus, towardsPlus;
    } steps[] = {{-0.5, 1, 0}, {-0.49, 0, 0}, {0.0, 0, 0}, {0.5, 0, 1}, {0.49, 0, 0}, {-1.0, 1, 0}};
    for (const Step &s : steps) {
        // One stick value feeds both bindings of "j0a2", so each call must update the two opposite
        // buttons together. Going straight from 0.49 to -1.0 sets one and leaves the other at 0.
        map.joyAxis(0, 2, s.val);
        EXPECT_EQ(control(inputs, 0, 2).value, s.towardsMinus) << s.val;
        EXPECT_EQ(control(inputs, 0, 3).value, s.towardsPlus) << s.val;
    }
    map.joyAxis(0, 3, 1.0);
    map.joyAxis(0, 4, 1.0);
    // Both elements read 0 and not the -7 of an absent one: they are there, but the full
    // deflection did not reach them.
    EXPECT_EQ(control(inputs, 0, 4).value, 0);
    EXPECT_EQ(control(inputs, 0, 5).value, 0);

    // Without a screen format, stick-driven motion writes 0.
    InputMapper(bindings, inputs, geometry(640, 480, 0, 0, false)).joyAxis(0, 1, 1.0);
    // The element still held -20 from the half deflection above, so 0 proves that a value was
    // written and the old speed did not linger.
    EXPECT_EQ(control(inputs, 0, 1).value, 0);
}

// Device and axis form the id: rawMouseMotion(1, 0, ...) looks up "m1d0". The same counts are
// handled in three ways, by the kind of the binding: summed up, scaled to an axis, or added to a
// pointer position.
TEST(InputBinding, RawMouseMotion)
{
    QMultiHash<QString, QString> bindings;
    bindings.insert("m0d0", "0@0@3"); // relative: accumulates, consumed by a read
    bindings.insert("m0d1", "0@1@1"); // as an axis
    bindings.insert("m1d0", "0@2@2"); // as an absolute pointer, x
    bindings.insert("m1d1", "0@3@2"); // y
    ATArray<feInputData> inputs = makeInputs(1);
    // Widget twice the screen: one widget pixel is half a screen pixel.
    InputMapper map(bindings, inputs, geometry(640, 480, 320, 240, false));

    map.rawMouseMotion(0, 0, 5);
    map.rawMouseMotion(0, 0, -2);
    // 5 and -2 are summed until somebody reads: the first readControl returns 3 and clears the
    // element, so the second returns 0. Without the reset one movement would be delivered on every
    // read.
    EXPECT_EQ(control(inputs, 0, 0).value, 3);
    EXPECT_EQ(control(inputs, 0, 0).resetOnRead, 1);
    EXPECT_EQ(inputs[0].readControl(0), 3);
    EXPECT_EQ(inputs[0].readControl(0), 0);
    // The plain sum of two such moves does not fit an int, and signed overflow is undefined, so
    // the total has to stop at the maximum.
    map.rawMouseMotion(0, 0, std::numeric_limits<int>::max());
    map.rawMouseMotion(0, 0, std::numeric_limits<int>::max());
    EXPECT_EQ(control(inputs, 0, 0).value, std::numeric_limits<int>::max()); // saturates

    map.rawMouseMotion(0, 1, 5); // 5 * 32 / 320 = 0.5
    EXPECT_EQ(control(inputs, 0, 1).value, 32768);
    map.rawMouseMotion(0, 1, -1000);
    // -1000 * 32 / 320 is -100, far beyond the axis range, and is limited to -1.0, which is
    // -65536.
    EXPECT_EQ(control(inputs, 0, 1).value, -65536);

    // Many small moves add up; the pointer stops at 0 and at limit * 65536 - 1.
    for (int i = 0; i < 10; ++i) map.rawMouseMotion(1, 0, 2);
    // Ten moves of 2 widget pixels are 20 widget pixels, or 10 on a screen half as wide. The
    // fraction is kept in 16.16, so small moves are not lost one by one.
    EXPECT_EQ(control(inputs, 0, 2).value, 10 * 65536);
    map.rawMouseMotion(1, 0, -100000);
    EXPECT_EQ(control(inputs, 0, 2).value, 0);
    map.rawMouseMotion(1, 1, 100000);
    // The largest position is one 65536th below 240, so its integer part is still the last line,
    // 239.
    EXPECT_EQ(control(inputs, 0, 3).value, 240 * 65536 - 1);

    // With a size of 0 axis and position motion are ignored.
    for (const InputGeometry &g : {geometry(640, 480, 0, 0, false), geometry(0, 0, 320, 240, true)}) {
        // The first geometry lacks a screen size, the second a widget size. Either would leave the
        // scale undefined, so the element has to stay at the lower limit reached above although
        // the move points away from it.
        InputMapper none(bindings, inputs, g);
        none.rawMouseMotion(1, 1, -10);
        EXPECT_EQ(control(inputs, 0, 3).value, 240 * 65536 - 1);
    }
    InputMapper(bindings, inputs, geometry(640, 480, 0, 0, false)).rawMouseMotion(0, 1, 3);
    // The old -65536 stays. This differs from stick motion, which writes 0 when there is no screen
    // format.
    EXPECT_EQ(control(inputs, 0, 1).value, -65536);
}

// Stretched mapping scales each direction by itself: x = 100 in a 640 wide widget gives 100 * 320
// / 640 = 50. Letterbox mapping uses one scale s for both, takes off the border and limits the
// result to the picture.
TEST(InputBinding, WindowToScreen)
{
    // The field what names the failing row in the output. mapped is the expected return value, and
    // sx and sy only count when it is true.
    struct Case {
        const char *what;
        InputGeometry g;
        int x, y;
        bool mapped;
        int sx, sy;
    } cases[] = {
        {"stretched", geometry(640, 480, 320, 240, false), 100, 50, true, 50, 25},
        {"stretched, left of the widget: no limit", geometry(640, 480, 320, 240, false), -10, 500, true, -5,
         250},
        {"stretched, truncated toward zero", geometry(640, 480, 320, 240, false), -3, 3, true, -1, 1},
        // 800 x 480 widget for a 320 x 240 screen: s = 2, a border of 80 pixels each side.
        {"letterbox left border", geometry(800, 480, 320, 240, true), 10, 100, true, 0, 50},
        {"letterbox right border", geometry(800, 480, 320, 240, true), 790, 100, true, 319, 50},
        {"letterbox picture", geometry(800, 480, 320, 240, true), 80 + 21, 479, true, 10, 239},
        {"no screen format", geometry(640, 480, 0, 0, false), 10, 10, true, 0, 0},
        {"no screen format, letterbox", geometry(640, 480, 0, 0, true), 600, 400, true, 0, 0},
        {"no widget size", geometry(0, 480, 320, 240, true), 10, 10, false, 0, 0},
    };
    for (const Case &c : cases) {
        int sx = 0, sy = 0;
        // For the letterbox rows: x = 790 gives (790 - 80) / 2 = 355, limited to 319, x = 10 gives
        // -35, limited to 0, and x = 101 gives 10.5, cut to 10.
        ASSERT_EQ(c.g.windowToScreen(c.x, c.y, &sx, &sy), c.mapped) << c.what;
        if (!c.mapped) continue;
        EXPECT_EQ(sx, c.sx) << c.what;
        EXPECT_EQ(sy, c.sy) << c.what;
    }
    // Deltas are returned in 16.16, so half pixels survive: 3 * 320 / 640 = 1.5, which is 98304.
    EXPECT_EQ(geometry(640, 480, 320, 240, false).windowDeltaToScreen(3, false), 3 * 32768);
    // The second argument selects the vertical scale: 4 * 240 / 960 = 1 pixel. The horizontal
    // scale of this geometry would give 2.
    EXPECT_EQ(geometry(640, 960, 320, 240, false).windowDeltaToScreen(4, true), 65536);
    EXPECT_EQ(geometry(800, 480, 320, 240, true).windowDeltaToScreen(3, true), 3 * 32768);
    EXPECT_EQ(geometry(0, 0, 320, 240, true).windowDeltaToScreen(3, true), 0);

    // Position bindings take the mapped pixel in 16.16; without a screen format 0.
    QMultiHash<QString, QString> bindings;
    bindings.insert("c0p0", "0@0@2");
    bindings.insert("c0p1", "0@1@2");
    bindings.insert("c0p1", "0@2@0"); // positions drive kind 2 only
    ATArray<feInputData> inputs = makeInputs(1);
    InputMapper(bindings, inputs, geometry(640, 480, 320, 240, false)).widgetPosition(100, 50);
    EXPECT_EQ(control(inputs, 0, 0).value, 50 * 65536);
    EXPECT_EQ(control(inputs, 0, 1).value, 25 * 65536);
    // The same id also has a kind 0 binding, and the vertical position of 25 must not leak into
    // it.
    EXPECT_EQ(control(inputs, 0, 2).value, 0);
    InputMapper(bindings, inputs, geometry(640, 480, 0, 0, false)).widgetPosition(300, 300);
    // Elements 0 and 1 held 50 and 25 pixels, so the zeros are newly written rather than left
    // over.
    EXPECT_EQ(control(inputs, 0, 0).value, 0);
    EXPECT_EQ(control(inputs, 0, 1).value, 0);
}

// ---- the kits over pipes ----

// Devices whose event nodes are pipes: the test writes input_event records to them.
class PipeSource : public EvdevSource {
public:
    // Closes the ends the source itself holds. Descriptors handed out by open() are duplicates and
    // belong to whoever opened them.
    ~PipeSource() override
    {
        for (Node &node : nodes) closeNode(node);
    }

    // Adds a device; returns the writing end of its pipe.
    int add(const std::string &id, const EvdevDeviceInfo &info)
    {
        Node node{id, info, -1, -1};
        int ends[2];
        // If no pipe can be made, the device is not added and -1 is returned, on which a later
        // write fails.
        if (pipe(ends) != 0) return -1;
        node.readFd = ends[0], node.writeFd = ends[1];
        nodes.push_back(node);
        // The source keeps ownership of this descriptor. A test may write to it but ends the
        // stream through hangUp(), not by closing it itself.
        return node.writeFd;
    }
    // The node vanishes from the list (its pipe stays open).
    void hide(const std::string &id)
    {
        for (Node &node : nodes)
            if (node.id == id) node.hidden = true;
    }
    // The device is unplugged: its stream ends.
    void hangUp(const std::string &id)
    {
        for (Node &node : nodes)
            if (node.id == id && node.writeFd >= 0) {
                ::close(node.writeFd);
                // Marks the end as closed, so that the destructor does not close the number a
                // second time, when it may belong to something else. As no other copy of the
                // writing end is made here, readers see the end of the stream once the remaining
                // bytes are read.
                node.writeFd = -1;
            }
    }

    std::vector<std::string> deviceIds() override
    {
        // Ids come in the order of add(). The tests rely on it when they expect the first mouse or
        // pad to be number 0.
        std::vector<std::string> ids;
        for (const Node &node : nodes)
            if (!node.hidden) ids.push_back(node.id);
        return ids;
    }
    int open(const std::string &id, EvdevDeviceInfo *info) override
    {
        for (const Node &node : nodes)
            if (node.id == id && !node.hidden) {
                *info = node.info;
                // The copy lets the opener close its descriptor while the source keeps its own, so
                // a write after that still has a reading end and raises no SIGPIPE. All copies
                // share one pipe: a byte read through one is gone for the others.
                return ::dup(node.readFd);
            }
        return -1;
    }

private:
    struct Node {
        std::string id;
        EvdevDeviceInfo info;
        int readFd, writeFd;
        bool hidden = false;
    };
    static void closeNode(Node &node)
    {
        for (int fd : {node.readFd, node.writeFd})
            if (fd >= 0) ::close(fd);
    }
    std::vector<Node> nodes;
};

// The whole structure is zeroed first because send() writes it out byte for byte. The time stamp
// is therefore 0 in every record.
input_event record(uint16_t type, uint16_t code, int32_t value)
{
    input_event event;
    std::memset(&event, 0, sizeof event);
    event.type = type, event.code = code, event.value = value;
    return event;
}

void send(int fd, std::initializer_list<input_event> events)
{
    std::vector<input_event> all(events);
    // All records go out in one write, which for these few hundred bytes a pipe takes as a whole.
    // A failed ASSERT leaves only this helper, so the calling test carries on.
    ASSERT_EQ(::write(fd, all.data(), all.size() * sizeof(input_event)),
              ssize_t(all.size() * sizeof(input_event)));
}

// ABS_Y is deliberately listed before ABS_X: axis numbers must follow the event codes, not this
// order. The numbers after the code are minimum, maximum and current value. BTN_SOUTH, BTN_EAST
// and BTN_START become buttons 0, 1 and 2.
EvdevDeviceInfo padInfo(const char *name)
{
    EvdevDeviceInfo info;
    info.name = name;
    info.keys = {KEY_A, BTN_SOUTH, BTN_EAST, BTN_START};
    info.absoluteAxes = {{ABS_Y, 0, 255, 128},
                         {ABS_X, -32768, 32767, 0},
                         {ABS_Z, 5, 5, 5},      // empty range: left out
                         {ABS_RX, 10, -10, 0}}; // reversed range: left out
    return info;
}

EvdevDeviceInfo mouseInfo(const char *name)
{
    EvdevDeviceInfo info;
    info.name = name;
    info.keys = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
    info.relativeAxes = {REL_X, REL_Y, REL_WHEEL};
    return info;
}

// It has neither pad buttons nor axes, so the gamepad kit has to pass it over.
EvdevDeviceInfo keyboardInfo()
{
    EvdevDeviceInfo info;
    info.name = "keyboard";
    info.keys = {KEY_A, KEY_B};
    return info;
}

// Waits (up to two seconds) until the readers have queued n events.
bool waitForQueued(GamepadKit &kit, size_t n)
{
    // The kit's readers run beside the test, so a write is not visible in the queue at once. The
    // queue is only watched here: the events stay in it until processEvents() or updateGadgets()
    // delivers them.
    for (int i = 0; i < 2000; ++i) {
        if (kit.queuedEvents() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// One handler serves all events. The test registers it for attach and remove only, and it adds
// itself to each device as that device is attached.
struct Recorder {
    std::vector<std::string> log;
    static bool handler(const char *id, void *data, void *context)
    {
        auto *self = static_cast<Recorder *>(context);
        std::string line = id;
        // The event id decides what data points to, so it must be compared before the cast.
        // Everything outside the three input events is taken for a device, which holds for attach
        // and remove.
        if (!std::strcmp(id, gamepadEventButtonDown) || !std::strcmp(id, gamepadEventButtonUp))
            line += " " + std::to_string(static_cast<GamepadButtonEvent *>(data)->buttonId);
        else if (!std::strcmp(id, gamepadEventAxisMoved))
            line += " " + std::to_string(static_cast<GamepadAxisEvent *>(data)->axisId) + " " +
                    std::to_string(static_cast<GamepadAxisEvent *>(data)->value);
        else
            line += std::string(" ") + static_cast<GamepadDevice *>(data)->description();
        self->log.push_back(line);
        // The line is logged before the registration, so the attach entry precedes the events of
        // that device. The same context is passed on, and all pads write into one log.
        if (!std::strcmp(id, gamepadEventDeviceAttached)) {
            GamepadDispatcher &d = static_cast<GamepadDevice *>(data)->eventDispatcher();
            for (const char *event : {gamepadEventButtonDown, gamepadEventButtonUp, gamepadEventAxisMoved})
                d.registerForEvent(event, handler, context);
        }
        return true;
    }
};

TEST(GamepadKit, DecodesStreamsAndIgnoresGarbage)
{
    auto source = std::make_shared<PipeSource>();
    const int pad = source->add("pad", padInfo("Pad One"));
    source->add("kbd", keyboardInfo());
    source->add("mouse", mouseInfo("Mouse"));
    GamepadKit kit(source);
    Recorder recorder;
    // Registered before detectDevices(), since a handler added later could miss the attachment and
    // with it the registration for the pad's own events.
    kit.eventDispatcher().registerForEvent(gamepadEventDeviceAttached, Recorder::handler, &recorder);
    kit.eventDispatcher().registerForEvent(gamepadEventDeviceRemoved, Recorder::handler, &recorder);
    kit.init();
    kit.detectDevices();
    ASSERT_EQ(kit.numDevices(), 1u);
    GamepadDevice *device = kit.deviceAtIndex(0);
    EXPECT_STREQ(device->description(), "Pad One");
    EXPECT_EQ(device->axisCount(), 2);   // ABS_X and ABS_Y; the empty and reversed ranges are left out
    EXPECT_EQ(device->buttonCount(), 3); // buttons from BTN_MISC on; KEY_A is not a button
    // The range has an even number of steps around no exact middle, so a raw 0 gives about
    // 0.000015. The tolerance of 1e-6 is tight enough to tell that from a plain 0.
    EXPECT_NEAR(device->axisValue(0), 32768.0 / 65535 * 2 - 1, 1e-6); // ABS_X at 0
    EXPECT_NEAR(device->axisValue(1), 128.0 / 255 * 2 - 1, 1e-6);
    EXPECT_EQ(kit.deviceAtIndex(1), nullptr);

    // A record cut in two by the writer, garbage around the real events.
    const input_event first = record(EV_KEY, BTN_EAST, 1);
    ASSERT_EQ(::write(pad, &first, 10), 10);
    // Gives the reader time to meet the 10 bytes alone. It has to keep them and join them to the
    // rest: dropping them would shift every later record.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::write(pad, reinterpret_cast<const char *>(&first) + 10, sizeof first - 10),
              ssize_t(sizeof first - 10));
    send(pad, {record(0x1F, 3, 3),          // unknown type
               record(EV_KEY, KEY_A, 1),    // not a button of the pad
               record(EV_KEY, BTN_EAST, 2), // auto-repeat
               record(EV_ABS, ABS_Z, 99),   // left-out axis
               record(EV_ABS, ABS_MT_SLOT, 1), record(EV_SYN, SYN_REPORT, 0), record(EV_ABS, ABS_Y, 255),
               record(EV_ABS, ABS_X, -40000), // clamped to the range
               record(EV_KEY, BTN_EAST, 0), record(EV_KEY, BTN_SOUTH, 1)});
    // Five events count: the split BTN_EAST press, ABS_Y, ABS_X, the BTN_EAST release and the
    // BTN_SOUTH press. The other six records must leave no trace.
    ASSERT_TRUE(waitForQueued(kit, 5));
    kit.processEvents();
    // ABS_Y at 255 is 255 / 255 * 2 - 1 = 1. ABS_X at -40000 is first limited to -32768, which
    // gives exactly -1.
    const std::vector<std::string> expected = {
        "GAMEPAD_EVENT_DEVICE_ATTACHED Pad One",
        "GAMEPAD_EVENT_BUTTON_DOWN 1",
        "GAMEPAD_EVENT_AXIS_MOVED 1 1.000000",
        "GAMEPAD_EVENT_AXIS_MOVED 0 -1.000000",
        "GAMEPAD_EVENT_BUTTON_UP 1",
        "GAMEPAD_EVENT_BUTTON_DOWN 0",
    };
    EXPECT_EQ(recorder.log, expected);
    EXPECT_FLOAT_EQ(device->axisValue(1), 1.0f);
    EXPECT_TRUE(device->buttonDown(0));
    EXPECT_FALSE(device->buttonDown(1));

    // The end of the stream removes the device.
    source->hangUp("pad");
    // The pipe carries no further records, so the awaited event is the end of the stream itself.
    // The device is gone from the list after processEvents().
    ASSERT_TRUE(waitForQueued(kit, 1));
    kit.processEvents();
    EXPECT_EQ(kit.numDevices(), 0u);
    EXPECT_EQ(recorder.log.back(), "GAMEPAD_EVENT_DEVICE_REMOVED Pad One");
}

TEST(GamepadKit, NoDevicesIsNoError)
{
    GamepadKit kit(std::make_shared<PipeSource>());
    kit.init();
    kit.detectDevices();
    kit.processEvents();
    EXPECT_EQ(kit.numDevices(), 0u);
    MouseKit mice(std::make_shared<PipeSource>());
    EXPECT_EQ(mice.init(), 0);
    MouseEvent event;
    EXPECT_FALSE(mice.poll(&event));
    // A number without a mouse gives a null name, so callers have to check before they use it.
    EXPECT_EQ(mice.deviceName(0), nullptr);
}

TEST(MouseKit, ReportsEachMouseApart)
{
    auto source = std::make_shared<PipeSource>();
    source->add("pad", padInfo("Pad"));
    const int first = source->add("m0", mouseInfo("First mouse"));
    const int second = source->add("m1", mouseInfo("Second mouse"));
    MouseKit kit(source);
    // init() returns the number of mice found. The pad comes first in the source yet takes no
    // number, so the first mouse is 0.
    ASSERT_EQ(kit.init(), 2);
    EXPECT_STREQ(kit.deviceName(0), "First mouse");
    EXPECT_STREQ(kit.deviceName(1), "Second mouse");

    // The second mouse is written to first, yet its events are expected last: poll() goes through
    // the mice by number, not by time of arrival.
    send(second, {record(EV_REL, REL_X, -3), record(EV_SYN, 0, 0), record(EV_KEY, BTN_MIDDLE, 1)});
    send(first, {record(EV_REL, REL_WHEEL, -1), record(EV_REL, REL_DIAL, 4), record(EV_KEY, BTN_LEFT, 2),
                 record(EV_KEY, BTN_RIGHT, 0), record(0x1F, 1, 1)});
    const input_event half = record(EV_REL, REL_Y, 9);
    // The broken record must neither be reported early nor hold up the second mouse, and its 7
    // bytes must still be there when the rest arrives.
    ASSERT_EQ(::write(first, &half, 7), 7); // the rest comes later
    // item is the axis or button number within the mouse, so BTN_RIGHT is 1 and BTN_MIDDLE 2. The
    // release of BTN_RIGHT is expected although no press came before it.
    struct Expected {
        int type;
        unsigned device, item;
        int value;
    } expected[] = {{MouseEvent::Wheel, 0, 0, -1},
                    {MouseEvent::Button, 0, 1, 0},
                    {MouseEvent::Relative, 1, 0, -3},
                    {MouseEvent::Button, 1, 2, 1}};
    MouseEvent event;
    for (const Expected &e : expected) {
        ASSERT_TRUE(kit.poll(&event));
        EXPECT_EQ(event.type, e.type);
        EXPECT_EQ(event.device, e.device);
        EXPECT_EQ(event.item, e.item);
        EXPECT_EQ(event.value, e.value);
    }
    EXPECT_FALSE(kit.poll(&event));
    ASSERT_EQ(::write(first, reinterpret_cast<const char *>(&half) + 7, sizeof half - 7),
              ssize_t(sizeof half - 7));
    ASSERT_TRUE(kit.poll(&event));
    EXPECT_EQ(event.type, MouseEvent::Relative);
    EXPECT_EQ(event.item, 1u);
    EXPECT_EQ(event.value, 9);

    // Unplugged: one disconnection, then silence.
    source->hangUp("m0");
    // Only the first mouse has ended. The event names it by number, and the next poll must not
    // report the same end again.
    ASSERT_TRUE(kit.poll(&event));
    EXPECT_EQ(event.type, MouseEvent::Disconnect);
    EXPECT_EQ(event.device, 0u);
    EXPECT_FALSE(kit.poll(&event));
}

// ---- the hub ----

// The program's one application (other tests of the program may have made it already), on
// an X display when one can be had: the widget tests below need OpenGL.
QApplication *application()
{
    // Comes before the application is made, because Qt chooses its display at that moment. The
    // result is ignored: the hub tests need no OpenGL, and the widget tests ask again themselves.
    ensureGlDisplay();
    return testApp();
}

// Calls updateGadgets once the readers have queued n events.
void tick(qfRawInput &hub, size_t n)
{
    // On a timeout the ASSERT returns before updateGadgets(), and the caller's own checks then
    // fail as well.
    ASSERT_TRUE(waitForQueued(hub.gamepads(), n));
    hub.updateGadgets();
}

TEST(RawInputHub, GamepadSignals)
{
    application();
    auto source = std::make_shared<PipeSource>();
    const int padA = source->add("a", padInfo("A"));
    const int padB = source->add("b", padInfo("B"));
    qfRawInput hub(nullptr, source);
    hub.setPollInterval(0); // the test ticks by hand
    // The spies record from here on, so they have to exist before any device is read. In spy[i][j]
    // below, i is the emission and j the signal's argument: pad, then button or axis, then the
    // value.
    QSignalSpy press(&hub, &qfRawInput::rawJoyPressEvent), release(&hub, &qfRawInput::rawJoyReleaseEvent),
        move(&hub, &qfRawInput::rawJoyMoveEvent);
    hub.updateDevices();
    ASSERT_EQ(hub.gamepads().numDevices(), 2u);

    // Two button events between two ticks come in order within one tick.
    send(padB, {record(EV_KEY, BTN_START, 1), record(EV_KEY, BTN_START, 0)});
    send(padA, {record(EV_ABS, ABS_Y, 0)});
    tick(hub, 3);
    ASSERT_EQ(press.count(), 1);
    ASSERT_EQ(release.count(), 1);
    EXPECT_EQ(press[0][0].value<uint32_t>(), 1u);
    // BTN_START is the third button of the pad, hence 2, and pad B was added second, hence pad 1.
    EXPECT_EQ(press[0][1].toInt(), 2);
    EXPECT_EQ(release[0][0].value<uint32_t>(), 1u);
    ASSERT_EQ(move.count(), 1);
    EXPECT_EQ(move[0][0].value<uint32_t>(), 0u);
    EXPECT_EQ(move[0][1].toInt(), 1);
    EXPECT_DOUBLE_EQ(move[0][2].toDouble(), -1.0);

    // Pad A's node vanishes with an event still queued: the event carries all bits set, and
    // pad B moves down to number 0.
    send(padA, {record(EV_KEY, BTN_SOUTH, 1)});
    // The press has to be in the queue before the pad is taken away. Otherwise its reader might be
    // stopped before it has read the record.
    ASSERT_TRUE(waitForQueued(hub.gamepads(), 1));
    source->hide("a");
    hub.updateDevices();
    send(padB, {record(EV_KEY, BTN_SOUTH, 1)});
    tick(hub, 2);
    // One press from the first tick and two from this one. Pad numbers are worked out when the
    // event is delivered: A is no longer in the list, and B is number 0 by then.
    ASSERT_EQ(press.count(), 3);
    EXPECT_EQ(press[1][0].value<uint32_t>(), 0xFFFFFFFFu);
    EXPECT_EQ(press[2][0].value<uint32_t>(), 0u);
    EXPECT_EQ(hub.gamepads().numDevices(), 1u);
    EXPECT_STREQ(hub.gamepads().deviceAtIndex(0)->description(), "B");
}

TEST(RawInputHub, MouseSignals)
{
    application();
    auto source = std::make_shared<PipeSource>();
    const int mouse = source->add("m", mouseInfo("M"));
    // A pen tablet reports absolute positions only, yet it is counted among the mice below.
    EvdevDeviceInfo tablet;
    tablet.name = "tablet";
    tablet.keys = {BTN_TOOL_PEN, BTN_TOUCH};
    tablet.absoluteAxes = {{ABS_X, 0, 1000, 0}, {ABS_Y, 0, 1000, 0}};
    const int pen = source->add("t", tablet);
    qfRawInput hub(nullptr, source);
    hub.setPollInterval(0);
    EXPECT_EQ(hub.mice().count(), 2);
    QSignalSpy press(&hub, &qfRawInput::rawMousePressEvent), release(&hub, &qfRawInput::rawMouseReleaseEvent),
        move(&hub, &qfRawInput::rawMouseMoveEvent), wheel(&hub, &qfRawInput::rawMouseWheelEvent);

    send(mouse, {record(EV_KEY, BTN_RIGHT, 1), record(EV_KEY, BTN_RIGHT, 0), record(EV_REL, REL_Y, 7),
                 record(EV_REL, REL_WHEEL, 1)});
    send(pen, {record(EV_ABS, ABS_X, 500), record(EV_ABS, ABS_Y, 20)}); // absolute: no signal
    // Called directly instead of through tick(), which waits for gamepad events only. Mouse
    // records are read from the pipes during the update itself.
    hub.updateGadgets();
    ASSERT_EQ(press.count(), 1);
    EXPECT_EQ(press[0][1].toInt(), 1);
    ASSERT_EQ(release.count(), 1);
    // One move from REL_Y. The two absolute records of the pen would make it three.
    ASSERT_EQ(move.count(), 1);
    EXPECT_EQ(move[0][0].value<uint32_t>(), 0u);
    EXPECT_EQ(move[0][1].toInt(), 1);
    EXPECT_EQ(move[0][2].toInt(), 7);
    ASSERT_EQ(wheel.count(), 1);
    EXPECT_EQ(wheel[0][2].toInt(), 1);
}

// ---- the frontend widget ----

class FrontendWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A widget can only be created once the application exists.
        application();
        if (!ensureGlDisplay()) {
            // On a build server a missing display is an error, so that these tests cannot drop out
            // unnoticed. Elsewhere they are skipped. Either way SetUp returns before the widget is
            // made.
            if (std::getenv("CI")) FAIL() << "no X display for the GL widget";
            GTEST_SKIP() << "no X display for the GL widget";
        }
        frontend = new QFrontend(QDir::currentPath(), nullptr);
        frontend->resize(640, 480);
        // Half the widget size in both directions, so the expected positions below are the window
        // positions divided by 2.
        frontend->screenWidth = 320;
        frontend->screenHeight = 240;
        frontend->inputData = makeInputs(1);
    }
    // Also runs after a skipped or failed SetUp. The pointer is then still null, and deleting null
    // does nothing.
    void TearDown() override { delete frontend; }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, at, button, held, Qt::NoModifier);
        // sendEvent() runs the handler before it returns and does not take the event over, so the
        // event can live on the stack and the result can be checked at once.
        QApplication::sendEvent(frontend, &event);
    }

    QFrontend *frontend = nullptr;
};

TEST_F(FrontendWidget, KeysCarryTheirNativeVirtualKey)
{
    frontend->bindings.insert("vk38", "0@2@0");
    // As with the mapper itself, a key does not create its element.
    frontend->inputData[0].controls[2] = feControlValue{0, 0};
    // Qt key Up with native virtual key 38: only the native key counts.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, 111, 38, 0);
    QApplication::sendEvent(frontend, &press);
    EXPECT_EQ(control(frontend->inputData, 0, 2).value, 1);
    // The same Qt key with native key 39: the element must stay pressed until the release with 38
    // arrives.
    QKeyEvent other(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier, 111, 39, 0);
    QApplication::sendEvent(frontend, &other);
    EXPECT_EQ(control(frontend->inputData, 0, 2).value, 1);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier, 111, 38, 0);
    QApplication::sendEvent(frontend, &release);
    EXPECT_EQ(control(frontend->inputData, 0, 2).value, 0);
}

TEST_F(FrontendWidget, MouseButtonsAndPositions)
{
    frontend->bindings.insert("c0b0", "0@0@0");
    frontend->bindings.insert("c0p0", "0@1@2");
    frontend->bindings.insert("c0p1", "0@2@2");
    mouse(QEvent::MouseButtonPress, QPointF(200.4, 99.6), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(control(frontend->inputData, 0, 0).value, 1);
    EXPECT_EQ(control(frontend->inputData, 0, 1).value, 100 * 65536);
    EXPECT_EQ(control(frontend->inputData, 0, 2).value, 50 * 65536);
    mouse(QEvent::MouseMove, QPointF(20, 40), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(control(frontend->inputData, 0, 1).value, 10 * 65536);
    mouse(QEvent::MouseButtonRelease, QPointF(22, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(control(frontend->inputData, 0, 0).value, 0);
    // A release carries a position too: 22 / 2 = 11 replaces the 10 of the move before it.
    EXPECT_EQ(control(frontend->inputData, 0, 1).value, 11 * 65536);
    // A button the bindings do not know still moves the position first.
    mouse(QEvent::MouseButtonPress, QPointF(40, 40), Qt::BackButton, Qt::BackButton);
    EXPECT_EQ(control(frontend->inputData, 0, 1).value, 20 * 65536);

    // Without a screen format the position controls become 0.
    frontend->screenWidth = frontend->screenHeight = 0;
    mouse(QEvent::MouseMove, QPointF(300, 300), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(control(frontend->inputData, 0, 1).value, 0);
    EXPECT_EQ(control(frontend->inputData, 0, 2).value, 0);
}

TEST_F(FrontendWidget, HubSignalsReachTheBindings)
{
    auto source = std::make_shared<PipeSource>();
    const int pad = source->add("pad", padInfo("Pad"));
    qfRawInput hub(nullptr, source);
    hub.setPollInterval(0);
    // These three connections carry the whole path under test: pipe, gamepad kit, hub signal,
    // widget handler, binding. The hub and the widget live in one thread, so the handlers run
    // inside updateGadgets().
    QObject::connect(&hub, &qfRawInput::rawJoyPressEvent, frontend, &QFrontend::joyPressEvent);
    QObject::connect(&hub, &qfRawInput::rawJoyReleaseEvent, frontend, &QFrontend::joyReleaseEvent);
    QObject::connect(&hub, &qfRawInput::rawJoyMoveEvent, frontend, &QFrontend::joyMoveEvent);
    frontend->bindings.insert("j0b2", "0@4@0");
    frontend->bindings.insert("j0a0", "0@5@1");
    hub.updateDevices();
    send(pad, {record(EV_KEY, BTN_START, 1), record(EV_ABS, ABS_X, 32767)});
    tick(hub, 2);
    EXPECT_EQ(control(frontend->inputData, 0, 4).value, 1);
    // 32767 is the top of the ABS_X range, so the stick reads 1.0 and the element 65536.
    EXPECT_EQ(control(frontend->inputData, 0, 5).value, 65536);
}

TEST_F(FrontendWidget, ARunawayScalerSwitchesScalingOff)
{
    // The budget has to be set before the filter runs, because its loop has no end of its own.
    frontend->scaler.setTimeBudget(50);
    // Compiling and selecting must succeed. The endless loop only shows when the filter is run.
    ASSERT_EQ(frontend->scaler.compile("spin", "void filter(int s, uint w, uint h) { while (true) {} }"), 0);
    ASSERT_EQ(frontend->scaler.select("spin"), 0);
    frontend->textureScale = 2;
    // One texel scaled by 2 fills 2 x 2 texels, which is the size of the destination.
    const uint32_t source[1] = {0x1234};
    uint32_t destination[4] = {};
    EXPECT_EQ(frontend->xGetTextureScale(), 2);
    EXPECT_EQ(frontend->xScaleTexture(destination, source, 1, 1, 2), ScalerHost::RunAborted);
    // The texture keeps its plain enlargement; later textures are not scaled.
    for (uint32_t texel : destination) EXPECT_EQ(texel, 0x1234u);
    // The aborted run itself sets the factor back from 2 to 1. The next call then returns -1
    // without spending the time budget again for each texture.
    EXPECT_EQ(frontend->xGetTextureScale(), 1);
    EXPECT_EQ(frontend->xScaleTexture(destination, source, 1, 1, 2), -1);
}

} // namespace
