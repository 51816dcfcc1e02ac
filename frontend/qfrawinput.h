// qfRawInput: the raw-input hub. Qt delivers the keyboard and the one system pointer; the
// hub adds game controllers and every mouse apart. It polls the two input kits on the GUI
// thread (devices every second, events every 30 ms) and turns what they report into
// signals, which the frontend's input slots and the settings' capture dialog receive.
//
// Numbers in the signals: a gamepad is its position in the gamepad kit's list of attached
// devices when the event is dispatched (all bits set once the device has left the list);
// a mouse is the mouse kit's number for it. A removed gamepad moves the ones after it
// down by one.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

#include "frontend/rawinput_kits.h"

class QTimer;

class qfRawInput : public QObject {
    Q_OBJECT
public:
    // The kits read the system's event nodes.
    explicit qfRawInput(QObject *parent = nullptr);
    // The kits read the devices of source.
    qfRawInput(QObject *parent, std::shared_ptr<rawinput::EvdevSource> source);
    ~qfRawInput() override;

    // Restarts the event timer with the interval, or stops it for 0.
    void setPollInterval(int ms);

    // For the settings: the kits as the capture dialog reads them (gamepad count, device
    // description, axis count and values; mouse count and names).
    rawinput::GamepadKit &gamepads() { return *gamepadKit; }
    rawinput::MouseKit &mice() { return *mouseKit; }

    // The gamepad's position in the kit's list, or 0xFFFFFFFF when it is not listed.
    uint32_t deviceIndex(const rawinput::GamepadDevice *device) const;

    // Emit the gamepad signals with these arguments.
    void joyPress(uint32_t joy, int button) { emit rawJoyPressEvent(joy, button); }
    void joyRelease(uint32_t joy, int button) { emit rawJoyReleaseEvent(joy, button); }
    void joyMove(uint32_t joy, int axis, double val) { emit rawJoyMoveEvent(joy, axis, val); }

signals:
    void rawJoyPressEvent(uint32_t joy, int button);
    void rawJoyReleaseEvent(uint32_t joy, int button);
    void rawJoyMoveEvent(uint32_t joy, int axis, double val);
    void rawMousePressEvent(uint32_t mouse, int button);
    void rawMouseReleaseEvent(uint32_t mouse, int button);
    void rawMouseMoveEvent(uint32_t mouse, int axis, int val);
    void rawMouseWheelEvent(uint32_t mouse, int wheel, int val);

public slots:
    void updateDevices();
    void updateGadgets();

private:
    void start();
    static bool onDeviceAttached(const char *eventId, void *eventData, void *context);
    static bool onDeviceRemoved(const char *eventId, void *eventData, void *context);
    static bool onButtonDown(const char *eventId, void *eventData, void *context);
    static bool onButtonUp(const char *eventId, void *eventData, void *context);
    static bool onAxisMoved(const char *eventId, void *eventData, void *context);

    std::unique_ptr<rawinput::GamepadKit> gamepadKit;
    std::unique_ptr<rawinput::MouseKit> mouseKit;
    QTimer *deviceTimer = nullptr;
    QTimer *eventTimer = nullptr;
};
