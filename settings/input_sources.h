// The host input devices the capture dialog and its source menu list: the gamepads of the
// gamepad reader kit (count, description, axes with their current values) and the raw mice
// of the multi-mouse kit (count and names). The dialog reads them directly, not through the
// raw-input hub's signals, so it can show the devices and the resting axis values at once.
//
// inputSources() answers the installed replacement (a test's fake device list) or else the
// frontend's kits.
#pragma once

#include <QString>

class inputSourceList {
public:
    virtual ~inputSourceList() = default;
    // Gamepads now listed by the gamepad kit, by index in its device list.
    virtual int gamepadCount() = 0;
    virtual QString gamepadDescription(int index) = 0;
    virtual int gamepadAxisCount(int index) = 0;
    // Current value of an axis, -1 to 1; 0 for an index that names nothing.
    virtual float gamepadAxis(int index, int axis) = 0;
    // Raw mice found when the raw-input hub started the multi-mouse kit.
    virtual int mouseCount() = 0;
    // The mouse's name (empty when it has none).
    virtual QString mouseName(int index) = 0;
};

inputSourceList &inputSources();

namespace rawinput {
class GamepadKit;
class MouseKit;
} // namespace rawinput

// The frontend's kits as a source list; either may be null (no devices of that kind).
class kitInputSources : public inputSourceList {
public:
    kitInputSources(rawinput::GamepadKit *gamepads, rawinput::MouseKit *mice) : gamepads(gamepads), mice(mice)
    {}
    int gamepadCount() override;
    QString gamepadDescription(int index) override;
    int gamepadAxisCount(int index) override;
    float gamepadAxis(int index, int axis) override;
    int mouseCount() override;
    QString mouseName(int index) override;

private:
    rawinput::GamepadKit *gamepads;
    rawinput::MouseKit *mice;
};

// The list inputSources() answers when no replacement is installed: the raw-input hub's kits
// once the settings have been given the hub. The caller keeps the object alive; null
// returns to an empty list.
void setHostInputSources(inputSourceList *host);
inputSourceList *hostInputSources();

// Installs a replacement for the lifetime of the object and puts the previous one back after.
class ScopedInputSources {
public:
    explicit ScopedInputSources(inputSourceList *replacement);
    ~ScopedInputSources();
    ScopedInputSources(const ScopedInputSources &) = delete;
    ScopedInputSources &operator=(const ScopedInputSources &) = delete;

private:
    inputSourceList *previous;
};
