// The two raw-input kits behind the raw-input hub, both over Linux evdev devices
// ("/dev/input/event*"):
//
// - GamepadKit: game controllers (absolute axes plus joystick or gamepad buttons). Devices
//   are detected on request (the hub asks every second); each attached device has a reader
//   thread that only decodes and queues events under the kit's lock; processEvents()
//   dispatches the queue on the calling (GUI) thread through string-named event handlers.
// - MouseKit: relative mice (and absolute pointers), each device numbered apart. Devices are
//   found once, by init(); poll() reads what they sent without ever blocking.
//
// Where devices come from is an EvdevSource: the system source lists and opens the event
// nodes; a test hands in its own (for example pipes that carry struct input_event records).
// Without devices, or without permission to open them, both kits simply report 0 devices.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct input_event;

namespace rawinput {

// ---- where devices come from ----

struct EvdevAbsAxis {
    int code = 0; // ABS_X ...
    int minimum = 0;
    int maximum = 0;
    int value = 0; // current position when opened
};

// What a device offers, as its event node reports it.
struct EvdevDeviceInfo {
    std::string name;              // UTF-8
    std::vector<int> keys;         // key and button codes it can send
    std::vector<int> relativeAxes; // REL_X ...
    std::vector<EvdevAbsAxis> absoluteAxes;
};

class EvdevSource {
public:
    virtual ~EvdevSource() = default;
    // The ids (node paths) of the devices present now.
    virtual std::vector<std::string> deviceIds() = 0;
    // Opens a device for reading and describes it: a file descriptor the caller owns and
    // closes, or -1 (gone, no permission, not an event device).
    virtual int open(const std::string &id, EvdevDeviceInfo *info) = 0;
};

// "/dev/input/event*" of this machine.
std::shared_ptr<EvdevSource> systemEvdevSource();

// ---- the gamepad kit ----

class GamepadDevice;

// Event ids of the kit's dispatchers.
extern const char *const gamepadEventDeviceAttached; // "GAMEPAD_EVENT_DEVICE_ATTACHED"
extern const char *const gamepadEventDeviceRemoved;  // "GAMEPAD_EVENT_DEVICE_REMOVED"
extern const char *const gamepadEventButtonDown;     // "GAMEPAD_EVENT_BUTTON_DOWN"
extern const char *const gamepadEventButtonUp;       // "GAMEPAD_EVENT_BUTTON_UP"
extern const char *const gamepadEventAxisMoved;      // "GAMEPAD_EVENT_AXIS_MOVED"

// The data handed to a handler: a GamepadDevice* for attach and removal, these for the rest.
struct GamepadButtonEvent {
    GamepadDevice *device = nullptr;
    unsigned buttonId = 0; // the button's number on its device, from 0
    bool down = false;
};

struct GamepadAxisEvent {
    GamepadDevice *device = nullptr;
    unsigned axisId = 0; // the axis's number on its device, from 0
    float value = 0;     // -1.0 .. 1.0
    float lastValue = 0;
};

// A handler returns true when it took the event.
using GamepadHandler = bool (*)(const char *eventId, void *eventData, void *context);

class GamepadDispatcher {
public:
    void registerForEvent(const char *eventId, GamepadHandler handler, void *context);
    void unregisterForEvent(const char *eventId, GamepadHandler handler, void *context);
    void dispatch(const char *eventId, void *eventData);

private:
    struct Entry {
        std::string eventId;
        GamepadHandler handler;
        void *context;
    };
    std::vector<Entry> entries;
};

class GamepadDevice {
public:
    const char *description() const { return name.c_str(); } // UTF-8
    int axisCount() const { return int(axisValues.size()); }
    // The axis's current position (-1.0 .. 1.0), as of the last dispatched event; 0 for an
    // axis the device does not have.
    float axisValue(int axis) const;
    int buttonCount() const { return int(buttonStates.size()); }
    bool buttonDown(int button) const;
    GamepadDispatcher &eventDispatcher() { return dispatcher; }

private:
    friend class GamepadKit;
    // The evdev codes behind the numbers: axis i is absolute axis axes[i].code, button i
    // is key buttons[i]. Fixed once the device is attached (its reader reads them).
    std::vector<EvdevAbsAxis> axes;
    std::vector<int> buttons;
    std::string id;
    std::string name;
    std::vector<float> axisValues;
    std::vector<uint8_t> buttonStates;
    GamepadDispatcher dispatcher;
};

class GamepadKit {
public:
    // A null source means the system's event nodes.
    explicit GamepadKit(std::shared_ptr<EvdevSource> source = nullptr);
    ~GamepadKit(); // shuts down
    GamepadKit(const GamepadKit &) = delete;
    GamepadKit &operator=(const GamepadKit &) = delete;

    GamepadDispatcher &eventDispatcher() { return globalDispatcher; }
    void init();
    // Attaches new game controllers (announced to the attach handlers before any event of
    // theirs) and removes those whose node has gone (announced at once; events of theirs
    // still queued are dispatched afterwards with the device no longer listed).
    void detectDevices();
    // Dispatches the queued events in the order they came, on the calling thread.
    void processEvents();
    // Ends the reader threads and closes every device.
    void shutdown();

    unsigned numDevices() const { return unsigned(devices.size()); }
    GamepadDevice *deviceAtIndex(unsigned index) const;
    // Events the readers have queued and processEvents has not dispatched yet.
    size_t queuedEvents();

private:
    struct Attached;
    struct Queued {
        enum Kind { Button, Axis, Removed } kind;
        Attached *from;
        unsigned index; // button or axis number
        bool down;
        float value;
    };
    void readerLoop(Attached *device);
    void decode(Attached *device, const input_event &event);
    // Takes the device out of the list (its reader ended), announces the removal and keeps
    // the record until the queued events that name it are dispatched.
    void remove(Attached *device);

    std::shared_ptr<EvdevSource> source;
    GamepadDispatcher globalDispatcher;
    std::vector<GamepadDevice *> devices;            // the listed devices, in attach order
    std::vector<std::unique_ptr<Attached>> attached; // parallel to devices
    std::vector<std::unique_ptr<Attached>> removed;  // off the list, still named by queued events
    std::vector<std::string> rejected;               // ids seen that are not game controllers
    std::mutex queueLock;
    std::deque<Queued> queue;
    bool running = false;
};

// ---- the mouse kit ----

struct MouseEvent {
    enum Type { Absolute = 0, Relative = 1, Button = 2, Wheel = 3, Disconnect = 4 };
    int type = Relative;
    unsigned device = 0; // the mouse's number, from 0, in the order init() found them
    unsigned item =
        0; // axis (0 x, 1 y), button (0 left, 1 right, 2 middle, ...) or wheel (0 vertical, 1 horizontal)
    int value = 0;   // motion, 1/0 for a button, wheel steps
    int minimum = 0; // range of an absolute axis
    int maximum = 0;
};

class MouseKit {
public:
    explicit MouseKit(std::shared_ptr<EvdevSource> source = nullptr);
    ~MouseKit();
    MouseKit(const MouseKit &) = delete;
    MouseKit &operator=(const MouseKit &) = delete;

    // Finds the mice (once; a second call finds them again). The number found.
    int init();
    // The next event, false when there is none; never blocks.
    bool poll(MouseEvent *event);
    void quit();

    int count() const { return int(mice.size()); }
    // The mouse's name, or null for a number the kit does not have.
    const char *deviceName(int index) const;

private:
    struct Mouse;
    void readMouse(unsigned index);

    std::shared_ptr<EvdevSource> source;
    std::vector<std::unique_ptr<Mouse>> mice;
    std::vector<MouseEvent> pending;
    size_t pendingRead = 0;
};

} // namespace rawinput
