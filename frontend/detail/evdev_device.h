// What both raw-input kits share about evdev devices: which devices are game controllers
// and which are mice, and the assembly of struct input_event records from a byte stream
// that may arrive in pieces.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frontend/rawinput_kits.h"

namespace rawinput::detail {

// Game controller: absolute axes and at least one joystick or gamepad button.
bool isGamepad(const EvdevDeviceInfo &info);
// Mouse: relative x and y with a mouse button, or an absolute pointer with a touch, pen or
// left button; never a game controller.
bool isMouse(const EvdevDeviceInfo &info);

// The axes a game controller reports, by code; axes whose range is empty or reversed are
// left out (their positions cannot be placed between -1 and 1).
std::vector<EvdevAbsAxis> usableAxes(const EvdevDeviceInfo &info);
// The buttons of a game controller, by code (the codes from BTN_MISC on).
std::vector<int> gamepadButtons(const EvdevDeviceInfo &info);
// A position within the axis's range as -1.0 .. 1.0 (clamped).
float normalisedAxis(const EvdevAbsAxis &axis, int value);

// Collects bytes into whole input_event records. A record cut by a short read is completed
// by the next read.
class EventAssembler {
public:
    // Calls take(const input_event &) for every record completed by these bytes.
    template <class Take>
    void feed(const uint8_t *bytes, size_t count, Take take)
    {
        while (count > 0) {
            const size_t need = sizeof(input_event) - filled;
            const size_t part = count < need ? count : need;
            for (size_t i = 0; i < part; ++i) partial[filled + i] = bytes[i];
            filled += part;
            bytes += part;
            count -= part;
            if (filled == sizeof(input_event)) {
                input_event event;
                __builtin_memcpy(&event, partial, sizeof event);
                filled = 0;
                take(event);
            }
        }
    }

private:
    uint8_t partial[sizeof(input_event)] = {};
    size_t filled = 0;
};

// Sets O_NONBLOCK and FD_CLOEXEC; false when fd is not usable.
bool prepareDescriptor(int fd);

} // namespace rawinput::detail
