/*
 * Keeps two global pointers to a device list, the host's and a temporary replacement, and chooses
 * between them on every inputSources() call, with an empty list as the last resort. The kit-backed
 * list turns the kits' answers into Qt strings and plain numbers, and a null kit reads as no
 * devices. Neither pointer owns its object, so whoever sets one must unset it before the object
 * dies.
 */
#include "settings/input_sources.h"

#include "frontend/rawinput_kits.h"

namespace {

// Before the settings know the raw-input hub no host device is listed.
class noInputSources : public inputSourceList {
public:
    int gamepadCount() override { return 0; }
    QString gamepadDescription(int) override { return QString(); }
    int gamepadAxisCount(int) override { return 0; }
    float gamepadAxis(int, int) override { return 0; }
    int mouseCount() override { return 0; }
    QString mouseName(int) override { return QString(); }
};

inputSourceList *installed = nullptr;
inputSourceList *hostSources = nullptr;

// Gives null for a missing kit or an index outside 0 to numDevices() - 1, which the per-gamepad
// queries turn into an empty text or zero.
rawinput::GamepadDevice *gamepadAt(rawinput::GamepadKit *kit, int index)
{
    if (!kit || index < 0 || unsigned(index) >= kit->numDevices()) return nullptr;
    return kit->deviceAtIndex(unsigned(index));
}

} // namespace

inputSourceList &inputSources()
{
    static noInputSources none;
    if (installed) return *installed;
    return hostSources ? *hostSources : none;
}

void setHostInputSources(inputSourceList *host)
{
    hostSources = host;
}

inputSourceList *hostInputSources()
{
    return hostSources;
}

int kitInputSources::gamepadCount()
{
    return gamepads ? int(gamepads->numDevices()) : 0;
}

QString kitInputSources::gamepadDescription(int index)
{
    rawinput::GamepadDevice *device = gamepadAt(gamepads, index);
    return device ? QString::fromUtf8(device->description()) : QString();
}

int kitInputSources::gamepadAxisCount(int index)
{
    rawinput::GamepadDevice *device = gamepadAt(gamepads, index);
    return device ? device->axisCount() : 0;
}

float kitInputSources::gamepadAxis(int index, int axis)
{
    rawinput::GamepadDevice *device = gamepadAt(gamepads, index);
    return device ? device->axisValue(axis) : 0.0f;
}

int kitInputSources::mouseCount()
{
    return mice ? mice->count() : 0;
}

QString kitInputSources::mouseName(int index)
{
    const char *name = mice ? mice->deviceName(index) : nullptr;
    return name ? QString::fromLocal8Bit(name) : QString();
}

// Replacements nest: each object remembers the one before it, so they must be destroyed in reverse
// order of creation. A null replacement lets the host list through.
ScopedInputSources::ScopedInputSources(inputSourceList *replacement) : previous(installed)
{
    installed = replacement;
}

ScopedInputSources::~ScopedInputSources()
{
    installed = previous;
}
