// The static description of a platform that the user interface reads before any machine
// exists: its media slots, its controllers and their controls, and its options. The
// position of a slot is the media number the machine passes to the frontend's media calls;
// the position of an option is its index for Platform::setOption; the position of a control
// is its control number in feInputData.
#pragma once

#include <cstdint>

#include "acore/astring.h"
#include "acore/atarray.h"

struct platformMediaSlot {
    int32_t kind = 0;  // 0 disc image, 1 dump, 2 storage
    int32_t flags = 0; // bit 0 optional at power-on, bit 1 game medium
    AString id;        // "CD-ROM", "BIOS", "CARTRIDGE", ...
};

struct platformInputControl {
    int32_t kind = 0; // element kind; 0 = button
    AString id;
    AString title;
};

struct platformInputDevice {
    AString id;       // "Joy", ...
    AString title;    // already translated
    int32_t cost = 1; // the share of inputCapacity one controller of this kind takes
    ATArray<platformInputControl> controls;
};

struct platformOption {
    int32_t page = 0;   // settings page: 1 video, 2 audio, 3 others
    int32_t kind = 0;   // 1 check box (value 0 or 1), 2 choice (value = choice index)
    int32_t third = 0;  // the 3DO marks its "Low Accuracy" option with 1
    int32_t fourth = 0; // the 3DO marks its "Multy Task CEL" option with 1
    AString id;
    ATArray<AString> titles; // the title, then the choice texts
    // 0x10000: written into a recording and required on playback; 0x20000: held at 0
    // while a recording or a playback runs.
    // bit 0: set for the 3DO's "Render" option.
    uint32_t flags = 0;
    ATArray<int32_t> values; // one number per choice, where the option has them
};

struct platformDesc {
    ATArray<platformMediaSlot> media;
    int32_t inputCapacity = 0;
    ATArray<platformInputDevice> devices;
    ATArray<platformOption> options;
};
