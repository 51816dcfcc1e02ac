/*
 * Asks evdev nodes to describe themselves over ioctl and decides from the description whether a
 * device is a game controller or a mouse. A source lists the node paths and opens one at a time,
 * filling an EvdevDeviceInfo; the functions in detail judge that description alone, so they work
 * the same for a source other than the system's. The mouse test asks the gamepad test first, and
 * the gamepad test relies on the filtered axes, so a change to the axis filter can move a device
 * from one kit to the other.
 */
#include "frontend/detail/evdev_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rawinput {

namespace {

bool hasCode(const std::vector<int> &codes, int code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool hasAbsolute(const EvdevDeviceInfo &info, int code)
{
    for (const EvdevAbsAxis &axis : info.absoluteAxes)
        if (axis.code == code) return true;
    return false;
}

// The kernel fills its masks as arrays of unsigned long, so the word size decides where a bit
// lies: with 64-bit words, bit 272 is bit 16 of word 4. The caller keeps bit within the array.
bool testBit(const unsigned long *bits, int bit)
{
    constexpr int perWord = int(sizeof(unsigned long) * 8);
    return (bits[bit / perWord] >> (bit % perWord)) & 1;
}

// The event nodes of this machine. A node that cannot be opened (no permission, gone) is
// simply not there for the kits.
class SystemSource : public EvdevSource {
public:
    std::vector<std::string> deviceIds() override
    {
        std::vector<std::pair<long, std::string>> found;
        if (DIR *dir = opendir("/dev/input")) {
            while (dirent *entry = readdir(dir)) {
                const char *name = entry->d_name;
                if (std::strncmp(name, "event", 5) != 0) continue;
                char *end = nullptr;
                const long number = std::strtol(name + 5, &end, 10);
                // Skips a name without digits after "event" or with anything behind them:
                // "event12" passes, "event" and "event3x" do not.
                if (end == name + 5 || *end) continue;
                found.emplace_back(number, std::string("/dev/input/") + name);
            }
            closedir(dir);
        }
        // Sorts by the number rather than the text, so event2 comes before event10.
        std::sort(found.begin(), found.end());
        std::vector<std::string> ids;
        for (auto &entry : found) ids.push_back(entry.second);
        return ids;
    }

    // Gives a descriptor that the caller must close, or -1. A failed query for the name, keys or
    // axes only leaves that part empty; the query for the event types has to succeed.
    int open(const std::string &id, EvdevDeviceInfo *info) override
    {
        const int fd = ::open(id.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -1;
        *info = EvdevDeviceInfo();
        // The ioctl gets one byte less than the zeroed array, so a name that fills it still ends
        // in a null.
        char name[256] = {};
        if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0) info->name = name;

        constexpr int perWord = int(sizeof(unsigned long) * 8);
        // The size is rounded up so that the highest bit has a word too: for KEY_MAX 767 and
        // 64-bit words, (767 + 64) / 64 gives 12 words, which is 768 bits.
        unsigned long types[(EV_MAX + perWord) / perWord] = {};
        if (ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0) {
            ::close(fd);
            return -1;
        }
        if (testBit(types, EV_KEY)) {
            unsigned long keys[(KEY_MAX + perWord) / perWord] = {};
            if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0)
                for (int code = 0; code <= KEY_MAX; ++code)
                    if (testBit(keys, code)) info->keys.push_back(code);
        }
        if (testBit(types, EV_REL)) {
            unsigned long rel[(REL_MAX + perWord) / perWord] = {};
            if (ioctl(fd, EVIOCGBIT(EV_REL, sizeof rel), rel) >= 0)
                for (int code = 0; code <= REL_MAX; ++code)
                    if (testBit(rel, code)) info->relativeAxes.push_back(code);
        }
        if (testBit(types, EV_ABS)) {
            unsigned long abs[(ABS_MAX + perWord) / perWord] = {};
            if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) >= 0)
                for (int code = 0; code <= ABS_MAX; ++code) {
                    input_absinfo range = {};
                    // An axis whose range cannot be read is left out. The value read with the
                    // range is the position at this moment, from which the gamepad kit starts the
                    // axis.
                    if (!testBit(abs, code) || ioctl(fd, EVIOCGABS(code), &range) < 0) continue;
                    info->absoluteAxes.push_back({code, range.minimum, range.maximum, range.value});
                }
        }
        return fd;
    }
};

} // namespace

std::shared_ptr<EvdevSource> systemEvdevSource()
{
    return std::make_shared<SystemSource>();
}

namespace detail {

// Only axes that pass usableAxes count, so a device whose ranges are all empty is no gamepad,
// whatever its buttons.
bool isGamepad(const EvdevDeviceInfo &info)
{
    if (usableAxes(info).empty()) return false;
    for (int code : info.keys)
        if (code >= BTN_JOYSTICK && code < BTN_DIGI) return true; // joystick and gamepad buttons
    return false;
}

bool isMouse(const EvdevDeviceInfo &info)
{
    // Keeps a device out of both kits: a controller with a touch button and ABS_X and ABS_Y could
    // otherwise pass the pointer test below.
    if (isGamepad(info)) return false;
    bool mouseButton = false;
    for (int code : info.keys)
        if (code >= BTN_MOUSE && code < BTN_JOYSTICK) mouseButton = true;
    if (hasCode(info.relativeAxes, REL_X) && hasCode(info.relativeAxes, REL_Y) && mouseButton) return true;
    const bool pointerButton = hasCode(info.keys, BTN_LEFT) || hasCode(info.keys, BTN_TOUCH) ||
                               hasCode(info.keys, BTN_TOOL_PEN) || hasCode(info.keys, BTN_STYLUS);
    return hasAbsolute(info, ABS_X) && hasAbsolute(info, ABS_Y) && pointerButton;
}

std::vector<EvdevAbsAxis> usableAxes(const EvdevDeviceInfo &info)
{
    std::vector<EvdevAbsAxis> axes;
    for (const EvdevAbsAxis &axis : info.absoluteAxes) {
        // Multi-touch slots are not axes of a controller.
        if (axis.code < 0 || axis.code >= ABS_MT_SLOT || axis.maximum <= axis.minimum) continue;
        // The first entry of a code wins, so a repeated code cannot give one axis two indices.
        bool duplicate = false;
        for (const EvdevAbsAxis &seen : axes) duplicate |= seen.code == axis.code;
        if (!duplicate) axes.push_back(axis);
    }
    // The gamepad kit reports an axis by its place in this list, so the order must depend on the
    // codes and not on the source.
    std::sort(axes.begin(), axes.end(),
              [](const EvdevAbsAxis &a, const EvdevAbsAxis &b) { return a.code < b.code; });
    return axes;
}

std::vector<int> gamepadButtons(const EvdevDeviceInfo &info)
{
    std::vector<int> buttons;
    for (int code : info.keys)
        if (code >= BTN_MISC && code <= KEY_MAX && !hasCode(buttons, code)) buttons.push_back(code);
    std::sort(buttons.begin(), buttons.end());
    return buttons;
}

float normalisedAxis(const EvdevAbsAxis &axis, int value)
{
    const double span = double(axis.maximum) - double(axis.minimum);
    // An empty or reversed range ends here, before it could divide by zero or hand std::clamp
    // limits in the wrong order.
    if (span <= 0) return 0;
    const double v = std::clamp(double(value), double(axis.minimum), double(axis.maximum));
    // For a range of 0 to 255, 0 gives -1, 51 gives -0.6 and 255 gives 1.
    return float((v - axis.minimum) / span * 2.0 - 1.0);
}

// The descriptor may come from any source, so the modes are set here even if open already asked
// for them. The status flags are read first so that the others are kept.
bool prepareDescriptor(int fd)
{
    if (fd < 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return true;
}

} // namespace detail
} // namespace rawinput
