/*
 * Maps a platform's name to its static description and to the function that builds its machine.
 * Lookups by name go through findPlatform, a linear scan, so they agree on what counts as unknown.
 * The first entry is also the default, and the main window pairs entries with its actions by
 * position, so the order matters.
 */
#include "shell/platform_table.h"

#include <cstring>

#include "3do/platform/platform_3do.h"
#include "8bit/platform_cv.h"
#include "8bit/platform_sms.h"

namespace {

// Gives each constructor the plain function type that the table's create field needs.
template <class Machine>
Platform *createMachine()
{
    return new Machine();
}

} // namespace

// The SMS entry covers the SG-1000, the Master System and the Game Gear: one machine tells
// them apart by the cartridge.
const platformEntry knownPlatforms[knownPlatformCount] = {
    {"3DO", &platform3DO::description, &createMachine<platform3DO>},
    {"ColecoVision", &platformCV::description, &createMachine<platformCV>},
    {"SMS", &platformSMS::description, &createMachine<platformSMS>},
};

AString defaultPlatformName()
{
    return AString(knownPlatforms[0].name);
}

const platformEntry *findPlatform(const AString &name)
{
    for (const platformEntry &entry : knownPlatforms) {
        // Comparing lengths first rejects a name with an embedded null character, where strcmp
        // would stop early.
        if (size_t(name.length()) == std::strlen(entry.name) &&
            std::strcmp(name.constData(), entry.name) == 0)
            return &entry;
    }
    return nullptr;
}

bool isKnownPlatformName(const AString &name)
{
    return findPlatform(name) != nullptr;
}

bool describePlatform(const AString &name, platformDesc &desc)
{
    const platformEntry *entry = findPlatform(name);
    if (!entry) return false;
    desc = entry->description();
    return true;
}

Platform *createPlatformByName(const AString &name)
{
    const platformEntry *entry = findPlatform(name);
    return entry ? entry->create() : nullptr;
}
