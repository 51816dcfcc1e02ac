// The machines the program knows, in one table: the name the configuration, the collection
// and the settings use, the static description the user interface reads before any machine
// exists, and how to build one. Everything that switches by platform reads this table
// instead of comparing names itself. Names are compared case-sensitively.
#pragma once

#include "acore/astring.h"
#include "machine/platform.h"
#include "machine/platform_desc.h"

struct platformEntry {
    const char *name;              // "3DO", "ColecoVision", "SMS"
    platformDesc (*description)(); // media slots, controllers, options
    Platform *(*create)();         // a new machine, reading its media through gFrontend
};

// In the order of the platform tool bar.
inline constexpr int knownPlatformCount = 3;
extern const platformEntry knownPlatforms[knownPlatformCount];

// The platform selected when the configuration names none or an unknown one.
AString defaultPlatformName();

// The entry of that exact name, or null.
const platformEntry *findPlatform(const AString &name);
bool isKnownPlatformName(const AString &name);
// The description of the named platform; false (and desc left as it was) for an unknown name.
bool describePlatform(const AString &name, platformDesc &desc);
// A new machine of the named platform, owned by the caller; null for an unknown name.
Platform *createPlatformByName(const AString &name);
