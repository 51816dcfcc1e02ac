// The gamepad kit: game controllers over evdev, one reader thread per device.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "frontend/detail/evdev_device.h"
#include "frontend/rawinput_kits.h"

namespace rawinput {

const char *const gamepadEventDeviceAttached = "GAMEPAD_EVENT_DEVICE_ATTACHED";
const char *const gamepadEventDeviceRemoved = "GAMEPAD_EVENT_DEVICE_REMOVED";
const char *const gamepadEventButtonDown = "GAMEPAD_EVENT_BUTTON_DOWN";
const char *const gamepadEventButtonUp = "GAMEPAD_EVENT_BUTTON_UP";
const char *const gamepadEventAxisMoved = "GAMEPAD_EVENT_AXIS_MOVED";

namespace {

// Button and axis events beyond this many undispatched ones are dropped, so a device that
// floods the kit cannot grow the queue without end. (The removal of a device is always
// queued.)
constexpr size_t maxQueued = 65536;

} // namespace

// ---- dispatcher ----

void GamepadDispatcher::registerForEvent(const char *eventId, GamepadHandler handler, void *context)
{
    if (!eventId || !handler) return;
    entries.push_back({eventId, handler, context});
}

void GamepadDispatcher::unregisterForEvent(const char *eventId, GamepadHandler handler, void *context)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry &e) {
                                     return e.eventId == eventId && e.handler == handler &&
                                            e.context == context;
                                 }),
                  entries.end());
}

void GamepadDispatcher::dispatch(const char *eventId, void *eventData)
{
    // A handler may register further handlers (the hub does on attach): walk a copy.
    const std::vector<Entry> now = entries;
    for (const Entry &entry : now)
        if (entry.eventId == eventId) entry.handler(eventId, eventData, entry.context);
}

// ---- device ----

float GamepadDevice::axisValue(int axis) const
{
    return axis >= 0 && axis < int(axisValues.size()) ? axisValues[size_t(axis)] : 0.0f;
}

bool GamepadDevice::buttonDown(int button) const
{
    return button >= 0 && button < int(buttonStates.size()) && buttonStates[size_t(button)];
}

// ---- kit ----

struct GamepadKit::Attached {
    std::unique_ptr<GamepadDevice> device;
    int fd = -1;
    int stop[2] = {-1, -1}; // a byte written to stop[1] ends the reader
    std::thread reader;
    detail::EventAssembler assembler; // used by the reader only

    ~Attached()
    {
        halt();
        if (fd >= 0) ::close(fd);
        for (int end : stop)
            if (end >= 0) ::close(end);
    }
    void halt()
    {
        if (!reader.joinable()) return;
        const char byte = 1;
        while (::write(stop[1], &byte, 1) < 0 && errno == EINTR) {}
        reader.join();
    }
};

GamepadKit::GamepadKit(std::shared_ptr<EvdevSource> source)
    : source(source ? std::move(source) : systemEvdevSource())
{}

GamepadKit::~GamepadKit()
{
    shutdown();
}

void GamepadKit::init()
{
    // The controllers present at start are there at once, not only after the first
    // periodic detection.
    running = true;
    detectDevices();
}

GamepadDevice *GamepadKit::deviceAtIndex(unsigned index) const
{
    return index < devices.size() ? devices[index] : nullptr;
}

size_t GamepadKit::queuedEvents()
{
    std::lock_guard<std::mutex> hold(queueLock);
    return queue.size();
}

void GamepadKit::detectDevices()
{
    if (!running) return;
    const std::vector<std::string> present = source->deviceIds();
    auto listed = [&](const std::string &id) {
        return std::find(present.begin(), present.end(), id) != present.end();
    };

    // Nodes that went away: the devices leave the list now.
    for (size_t i = attached.size(); i-- > 0;)
        if (!listed(attached[i]->device->id)) remove(attached[i].get());
    rejected.erase(
        std::remove_if(rejected.begin(), rejected.end(), [&](const std::string &id) { return !listed(id); }),
        rejected.end());

    for (const std::string &id : present) {
        bool known = std::find(rejected.begin(), rejected.end(), id) != rejected.end();
        for (const auto &a : attached) known |= a->device->id == id;
        if (known) continue;
        EvdevDeviceInfo info;
        const int fd = source->open(id, &info);
        if (fd < 0) continue; // perhaps readable later (permissions may change)
        if (!detail::isGamepad(info) || !detail::prepareDescriptor(fd)) {
            ::close(fd);
            rejected.push_back(id);
            continue;
        }
        auto entry = std::make_unique<Attached>();
        entry->fd = fd;
        entry->device = std::make_unique<GamepadDevice>();
        GamepadDevice &device = *entry->device;
        device.id = id;
        device.name = info.name;
        device.axes = detail::usableAxes(info);
        device.buttons = detail::gamepadButtons(info);
        for (const EvdevAbsAxis &axis : device.axes)
            device.axisValues.push_back(detail::normalisedAxis(axis, axis.value));
        device.buttonStates.assign(device.buttons.size(), 0);
        if (pipe2(entry->stop, O_CLOEXEC | O_NONBLOCK) < 0) continue; // entry closes fd

        Attached *raw = entry.get();
        try {
            raw->reader = std::thread([this, raw] { readerLoop(raw); });
        } catch (const std::system_error &) {
            continue; // no thread to be had now: the device is tried again at the next detection
        }
        attached.push_back(std::move(entry));
        devices.push_back(&device);
        // What the reader queues is dispatched by processEvents, so the attachment is
        // announced before any event of the device.
        globalDispatcher.dispatch(gamepadEventDeviceAttached, &device);
    }
}

void GamepadKit::readerLoop(Attached *device)
{
    uint8_t buffer[64 * sizeof(input_event)];
    for (;;) {
        pollfd waits[2] = {{device->fd, POLLIN, 0}, {device->stop[0], POLLIN, 0}};
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents) return; // stopped by the kit
        if (!waits[0].revents) continue;
        const ssize_t got = ::read(device->fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) break; // unplugged (ENODEV), closed, or broken
        device->assembler.feed(buffer, size_t(got), [&](const input_event &event) { decode(device, event); });
    }
    std::lock_guard<std::mutex> hold(queueLock);
    queue.push_back({Queued::Removed, device, 0, false, 0.0f});
}

void GamepadKit::decode(Attached *device, const input_event &event)
{
    const GamepadDevice &pad = *device->device;
    if (event.type == EV_KEY) {
        // 0 release, 1 press; 2 (auto-repeat) and other values are not button changes.
        if (event.value != 0 && event.value != 1) return;
        const auto found = std::find(pad.buttons.begin(), pad.buttons.end(), int(event.code));
        if (found == pad.buttons.end()) return;
        std::lock_guard<std::mutex> hold(queueLock);
        if (queue.size() >= maxQueued) return;
        queue.push_back(
            {Queued::Button, device, unsigned(found - pad.buttons.begin()), event.value == 1, 0.0f});
    } else if (event.type == EV_ABS) {
        for (size_t i = 0; i < pad.axes.size(); ++i) {
            if (pad.axes[i].code != event.code) continue;
            const float value = detail::normalisedAxis(pad.axes[i], event.value);
            std::lock_guard<std::mutex> hold(queueLock);
            if (queue.size() >= maxQueued) return;
            queue.push_back({Queued::Axis, device, unsigned(i), false, value});
            return;
        }
    }
    // Other event types (synchronisation, misc, force feedback status ...) carry nothing here.
}

void GamepadKit::remove(Attached *device)
{
    const auto at =
        std::find_if(attached.begin(), attached.end(), [&](const auto &a) { return a.get() == device; });
    if (at == attached.end()) return;
    std::unique_ptr<Attached> entry = std::move(*at);
    devices.erase(devices.begin() + (at - attached.begin()));
    attached.erase(at);
    entry->halt();
    ::close(entry->fd);
    entry->fd = -1;
    GamepadDevice *pad = entry->device.get();
    removed.push_back(std::move(entry));
    globalDispatcher.dispatch(gamepadEventDeviceRemoved, pad);
}

void GamepadKit::processEvents()
{
    std::deque<Queued> now;
    {
        std::lock_guard<std::mutex> hold(queueLock);
        now.swap(queue);
    }
    for (const Queued &event : now) {
        GamepadDevice *pad = event.from->device.get();
        switch (event.kind) {
        case Queued::Removed: remove(event.from); break;
        case Queued::Button: {
            pad->buttonStates[event.index] = event.down;
            GamepadButtonEvent data{pad, event.index, event.down};
            pad->dispatcher.dispatch(event.down ? gamepadEventButtonDown : gamepadEventButtonUp, &data);
            break;
        }
        case Queued::Axis: {
            GamepadAxisEvent data{pad, event.index, event.value, pad->axisValues[event.index]};
            pad->axisValues[event.index] = event.value;
            pad->dispatcher.dispatch(gamepadEventAxisMoved, &data);
            break;
        }
        }
    }
    // Every event that named a removed device has been dispatched now: what the readers
    // queued meanwhile comes from devices still listed.
    removed.clear();
}

void GamepadKit::shutdown()
{
    running = false;
    for (auto &entry : attached) entry->halt();
    attached.clear();
    devices.clear();
    {
        std::lock_guard<std::mutex> hold(queueLock);
        queue.clear();
    }
    removed.clear();
    rejected.clear();
}

} // namespace rawinput
