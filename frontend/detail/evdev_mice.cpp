// The mouse kit: every evdev mouse apart, read without blocking on the polling thread.
#include <unistd.h>

#include <cerrno>

#include "frontend/detail/evdev_device.h"
#include "frontend/rawinput_kits.h"

namespace rawinput {

namespace {

// At most this much is read from one mouse per refill, so a device that floods the kit
// cannot hold the polling thread.
constexpr size_t maxBytesPerRefill = 512 * sizeof(input_event);

} // namespace

// Owns its descriptor. An fd of -1 marks a mouse that has disconnected; its entry stays in the
// list, because the place in the list is the device number that events carry.
struct MouseKit::Mouse {
    std::string name;
    int fd = -1;
    // One for each mouse, so the rest of a cut record is joined to the bytes of the same device.
    detail::EventAssembler assembler;
    EvdevAbsAxis absX, absY;

    ~Mouse()
    {
        if (fd >= 0) ::close(fd);
    }
};

MouseKit::MouseKit(std::shared_ptr<EvdevSource> source)
    : source(source ? std::move(source) : systemEvdevSource())
{}

MouseKit::~MouseKit()
{
    quit();
}

// Starts afresh and returns the number of mice found. The nodes are listed here and not by poll,
// so a mouse plugged in later is seen at the next init.
int MouseKit::init()
{
    quit();
    for (const std::string &id : source->deviceIds()) {
        EvdevDeviceInfo info;
        const int fd = source->open(id, &info);
        if (fd < 0) continue;
        if (!detail::isMouse(info) || !detail::prepareDescriptor(fd)) {
            ::close(fd);
            continue;
        }
        auto mouse = std::make_unique<Mouse>();
        mouse->fd = fd;
        mouse->name = info.name;
        for (const EvdevAbsAxis &axis : info.absoluteAxes) {
            if (axis.code == ABS_X) mouse->absX = axis;
            if (axis.code == ABS_Y) mouse->absY = axis;
        }
        // Skipped nodes use up no number: if the second of three nodes is a keyboard, the mice are
        // 0 and 1.
        mice.push_back(std::move(mouse));
    }
    return int(mice.size());
}

// Destroying the mice closes their descriptors. Undelivered events go as well, since their device
// numbers refer to the list just emptied.
void MouseKit::quit()
{
    mice.clear();
    pending.clear();
    pendingRead = 0;
}

// The pointer belongs to the Mouse and ends with quit or the next init. A disconnected mouse still
// has its name.
const char *MouseKit::deviceName(int index) const
{
    return index >= 0 && index < int(mice.size()) ? mice[size_t(index)]->name.c_str() : nullptr;
}

void MouseKit::readMouse(unsigned index)
{
    Mouse &mouse = *mice[index];
    if (mouse.fd < 0) return;
    // Runs once for each whole record; a return before the push at its end drops that record.
    auto take = [&](const input_event &event) {
        MouseEvent out;
        out.device = index;
        switch (event.type) {
        case EV_REL:
            if (event.code == REL_X || event.code == REL_Y) {
                out.type = MouseEvent::Relative;
                out.item = event.code == REL_X ? 0 : 1;
            } else if (event.code == REL_WHEEL || event.code == REL_HWHEEL) {
                out.type = MouseEvent::Wheel;
                out.item = event.code == REL_WHEEL ? 0 : 1;
            } else {
                return; // high-resolution wheel duplicates and other axes
            }
            out.value = event.value;
            break;
        case EV_ABS: {
            const EvdevAbsAxis *axis = event.code == ABS_X   ? &mouse.absX
                                       : event.code == ABS_Y ? &mouse.absY
                                                             : nullptr;
            if (!axis) return;
            out.type = MouseEvent::Absolute;
            out.item = event.code == ABS_X ? 0 : 1;
            out.value = event.value;
            out.minimum = axis->minimum;
            out.maximum = axis->maximum;
            break;
        }
        case EV_KEY:
            // Mouse buttons in their evdev order (left, right, middle, side, extra ...);
            // 2 is auto-repeat, not a change.
            if (event.code < BTN_MOUSE || event.code >= BTN_JOYSTICK) return;
            if (event.value != 0 && event.value != 1) return;
            out.type = MouseEvent::Button;
            // The left button is BTN_MOUSE itself and becomes 0, the right one becomes 1.
            out.item = unsigned(event.code - BTN_MOUSE);
            out.value = event.value;
            break;
        default: return; // synchronisation, misc and unknown types
        }
        pending.push_back(out);
    };

    uint8_t buffer[64 * sizeof(input_event)];
    size_t total = 0;
    // The limit is tested before each read: eight full reads of 64 records meet it exactly, while
    // short reads can overshoot by less than one buffer. What is left waits for the next refill.
    while (total < maxBytesPerRefill) {
        const ssize_t got = ::read(mouse.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Nothing more is waiting, the usual end of a refill.
        if (got < 0 && errno == EAGAIN) return;
        if (got <= 0) {
            // Unplugged, closed or broken: the mouse reports its disconnection once and
            // keeps its number.
            ::close(mouse.fd);
            mouse.fd = -1;
            // Queued behind the records already decoded, so the last movements are delivered
            // before the disconnection. With fd at -1, later refills skip this mouse.
            MouseEvent gone;
            gone.type = MouseEvent::Disconnect;
            gone.device = index;
            pending.push_back(gone);
            return;
        }
        total += size_t(got);
        mouse.assembler.feed(buffer, size_t(got), take);
    }
}

// Hands out one event per call and reads the devices again only when the last batch is used up.
// Within a batch the events are grouped by mouse number, not merged by time. False means that a
// refill has just brought nothing.
bool MouseKit::poll(MouseEvent *event)
{
    if (pendingRead >= pending.size()) {
        pending.clear();
        pendingRead = 0;
        for (unsigned i = 0; i < mice.size(); ++i) readMouse(i);
        if (pending.empty()) return false;
    }
    *event = pending[pendingRead++];
    return true;
}

} // namespace rawinput
