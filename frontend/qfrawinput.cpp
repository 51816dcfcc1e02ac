/*
 * Feeds gamepad and mouse input into Qt signals by two different routes. Gamepad input is pushed:
 * the kit's dispatcher announces a device, onDeviceAttached hooks the button and axis handlers
 * onto that device's own dispatcher, and those static handlers get the hub back from the context
 * pointer before they emit. Mouse input is pulled: updateGadgets polls the mouse kit until it has
 * no more events or the tick's limit is reached. Both kits are built on one shared event source.
 */
#include "frontend/qfrawinput.h"

#include <QTimer>

using namespace rawinput;

qfRawInput::qfRawInput(QObject *parent) : qfRawInput(parent, nullptr) {}

qfRawInput::qfRawInput(QObject *parent, std::shared_ptr<EvdevSource> source) : QObject(parent)
{
    if (!source) source = systemEvdevSource();
    gamepadKit = std::make_unique<GamepadKit>(source);
    mouseKit = std::make_unique<MouseKit>(source);
    start();
}

void qfRawInput::start()
{
    // The signals name their numbers uint32_t; queued connections and signal spies need
    // the name registered.
    qRegisterMetaType<uint32_t>("uint32_t");
    // Registered before init(), so a device announced during init() already finds its handler.
    gamepadKit->eventDispatcher().registerForEvent(gamepadEventDeviceAttached, onDeviceAttached, this);
    gamepadKit->eventDispatcher().registerForEvent(gamepadEventDeviceRemoved, onDeviceRemoved, this);
    gamepadKit->init();
    mouseKit->init(); // the number of mice found is the kit's to tell

    deviceTimer = new QTimer(this);
    connect(deviceTimer, &QTimer::timeout, this, &qfRawInput::updateDevices);
    deviceTimer->start(1000);
    eventTimer = new QTimer(this);
    connect(eventTimer, &QTimer::timeout, this, &qfRawInput::updateGadgets);
    eventTimer->start(30);
}

qfRawInput::~qfRawInput()
{
    // The timers go first, so no tick can reach a kit that is shut down or destroyed. Deleting
    // them here also takes them off this object's child list, so QObject does not delete them
    // again.
    deviceTimer->stop();
    eventTimer->stop();
    delete deviceTimer;
    delete eventTimer;
    gamepadKit->shutdown(); // the reader threads end here
}

void qfRawInput::setPollInterval(int ms)
{
    // Only event handling stops for 0 or a negative value; the device timer keeps running.
    if (ms > 0)
        eventTimer->start(ms);
    else
        eventTimer->stop();
}

uint32_t qfRawInput::deviceIndex(const GamepadDevice *device) const
{
    // Compares pointers, so the number follows the list: with A, B and C attached, C gives 2, and
    // 1 once B has left.
    for (unsigned i = 0; i < gamepadKit->numDevices(); ++i)
        if (gamepadKit->deviceAtIndex(i) == device) return i;
    return uint32_t(-1);
}

bool qfRawInput::onDeviceAttached(const char *, void *eventData, void *context)
{
    auto *device = static_cast<GamepadDevice *>(eventData);
    device->eventDispatcher().registerForEvent(gamepadEventButtonDown, onButtonDown, context);
    device->eventDispatcher().registerForEvent(gamepadEventButtonUp, onButtonUp, context);
    device->eventDispatcher().registerForEvent(gamepadEventAxisMoved, onAxisMoved, context);
    return true;
}

// Nothing to update here: no gamepad number is stored, since each handler asks deviceIndex afresh.
bool qfRawInput::onDeviceRemoved(const char *, void *, void *)
{
    return true;
}

bool qfRawInput::onButtonDown(const char *, void *eventData, void *context)
{
    auto *hub = static_cast<qfRawInput *>(context);
    const auto *event = static_cast<const GamepadButtonEvent *>(eventData);
    emit hub->rawJoyPressEvent(hub->deviceIndex(event->device), int(event->buttonId));
    return true;
}

bool qfRawInput::onButtonUp(const char *, void *eventData, void *context)
{
    auto *hub = static_cast<qfRawInput *>(context);
    const auto *event = static_cast<const GamepadButtonEvent *>(eventData);
    emit hub->rawJoyReleaseEvent(hub->deviceIndex(event->device), int(event->buttonId));
    return true;
}

bool qfRawInput::onAxisMoved(const char *, void *eventData, void *context)
{
    auto *hub = static_cast<qfRawInput *>(context);
    const auto *event = static_cast<const GamepadAxisEvent *>(eventData);
    emit hub->rawJoyMoveEvent(hub->deviceIndex(event->device), int(event->axisId), double(event->value));
    return true;
}

void qfRawInput::updateDevices()
{
    gamepadKit->detectDevices();
}

void qfRawInput::updateGadgets()
{
    gamepadKit->processEvents();
    // A device that sends faster than it can be handled leaves the rest for the next tick
    // instead of holding the GUI thread.
    constexpr int maxMouseEventsPerTick = 4096;
    MouseEvent event;
    // The count is tested before poll(), so at the limit no event is taken and then lost. At 30 ms
    // a tick, 4096 events allow about 136,000 a second.
    for (int handled = 0; handled < maxMouseEventsPerTick && mouseKit->poll(&event); ++handled) {
        switch (event.type) {
        case MouseEvent::Relative: emit rawMouseMoveEvent(event.device, int(event.item), event.value); break;
        case MouseEvent::Button:
            // Any value other than 0 counts as a press.
            if (event.value != 0)
                emit rawMousePressEvent(event.device, int(event.item));
            else
                emit rawMouseReleaseEvent(event.device, int(event.item));
            break;
        case MouseEvent::Wheel: emit rawMouseWheelEvent(event.device, int(event.item), event.value); break;
        default: break; // absolute motion (tablets) and disconnection carry nothing here
        }
    }
}
