// The static description of a platform that the user interface reads before any machine
// exists: its media slots, its controllers and their controls, and its options. The
// position of a slot is the media number the machine passes to the frontend's media calls;
// the position of an option is its index for Platform::setOption; the position of a control
// is its control number in feInputData.
#pragma once

#include <cstdint>

#include "acore/astring.h"
#include "acore/atarray.h"

// Kinds of media slot (platformMediaSlot::kind): how the collection opens a medium.
namespace platformSlotKind {
constexpr int32_t Disc = 0;    // a disc image, read by sectors
constexpr int32_t Dump = 1;    // a ROM or cartridge dump
constexpr int32_t Storage = 2; // battery-backed storage the machine writes back (NVRAM)
// A disc image or a dump: a read-only medium that the collection and the recorder identify by
// its digests.
constexpr bool isImage(int32_t kind)
{
    return kind == Disc || kind == Dump;
}
} // namespace platformSlotKind

// Bits of platformMediaSlot::flags.
namespace platformSlotFlag {
constexpr int32_t Optional = 1;   // may be absent at power-on
constexpr int32_t GameMedium = 2; // holds the game: the collection lists its entries as games
} // namespace platformSlotFlag

// Settings pages (platformOption::page); an option of any other page is shown on none.
namespace platformOptionPage {
constexpr int32_t Video = 1;
constexpr int32_t Audio = 2;
constexpr int32_t Others = 3;
} // namespace platformOptionPage

// Option widgets (platformOption::kind); an option of any other kind gets no widget.
namespace platformOptionKind {
constexpr int32_t CheckBox = 1; // value 0 or 1
constexpr int32_t Choice = 2;   // a combo box; value = choice index from 0
} // namespace platformOptionKind

// Bits of platformOption::flags.
namespace platformOptionFlag {
// Bits 0-15: the change code the settings announce when the option's value changes (0: none).
// The change value comes from choiceExtras; other options whose extraA (enable) or extraB
// (disable) shares a bit with the code follow that value.
constexpr uint32_t ChangeCode = 0xFFFF;
// The renderer choice's change code: its change value has bit 0 set for the hardware renderer,
// which the video page's own controls and the options marked with it follow.
constexpr uint32_t RenderChange = 1;
// Written into a recording and taken from there on playback.
constexpr uint32_t Recorded = 0x10000;
// Held at 0 while a recording is made or played: set to 0 when either starts.
constexpr uint32_t HeldAtZero = 0x20000;
// Either bit: the settings' value is not applied while a recording is made or played.
constexpr uint32_t Recording = Recorded | HeldAtZero;
} // namespace platformOptionFlag

struct platformMediaSlot {
    int32_t kind = 0;  // platformSlotKind
    int32_t flags = 0; // platformSlotFlag bits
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
    int32_t page = 0;       // platformOptionPage
    int32_t kind = 0;       // platformOptionKind
    int32_t extraA = 0;     // change codes that enable the option's widgets (the 3DO's "Low Accuracy")
    int32_t extraB = 0;     // change codes that disable them (the 3DO's "Multy Task CEL")
    AString id;             // the configuration key and the name written into recordings
    ATArray<AString> texts; // the title, then the choice texts
    uint32_t flags = 0;     // platformOptionFlag bits
    // One change value per choice (a check box: the first when cleared, the last when ticked).
    ATArray<int32_t> choiceExtras;
};

struct platformDesc {
    ATArray<platformMediaSlot> media;
    int32_t inputCapacity = 0;
    ATArray<platformInputDevice> devices;
    ATArray<platformOption> options;
};
