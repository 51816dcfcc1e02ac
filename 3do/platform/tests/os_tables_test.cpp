// The operating-system error decoder and the debugging name tables.
#include <gtest/gtest.h>

#include <string>

#include "3do/platform/os_error.h"
#include "3do/platform/os_names.h"

namespace {

// Packs the fields of an error code from the top bit down: the error bit 31, six bits of type,
// twelve of id, two of severity, two of owner, one of class and eight of number. The type and the
// two halves of the id are character codes as osErrorChar maps them.
int32_t errorCode(int type, int id, int severity, int owner, int errorClass, int number)
{
    // Nothing is masked, so an argument wider than its field would spill into its neighbour, for
    // example a number above 255 into the class bit. The shifts are unsigned because bit 31 makes
    // the result negative.
    return int32_t(0x80000000u | uint32_t(type) << 25 | uint32_t(id) << 13 | uint32_t(severity) << 11 |
                   uint32_t(owner) << 9 | uint32_t(errorClass) << 8 | uint32_t(number));
}

TEST(osErrorText, decodesCodes)
{
    struct Case {
        int32_t code;
        const char *text;
    };
    // The first two rows lack bit 31, so the decoder ignores their other bits. In the third, type
    // 42 is 'F' (FOLIO) and id 3036 = 47 * 64 + 28 gives 'K' and 'r' (Kernel). Ids without a name
    // are spelt out instead: 1365 = 21 * 64 + 21 is "kk".
    const Case cases[] = {
        {0, "No Error"},
        {0x7FFFFFFF, "No Error"},
        {errorCode(42, 3036, 3, 0, 0, 6),
         "FATAL Ow(System) FOLIO Kernel STD: insufficient memory to complete"},
        {errorCode(40, 2536, 1, 0, 1, 21), "WARNING Ow(System) DEVICE CD-ROM UNSTD: MEI_CDROM_disc_out"},
        {errorCode(40, 2536, 1, 0, 1, 0), "WARNING Ow(System) DEVICE CD-ROM UNSTD: MEI_CDROM_no_error"},
        {errorCode(42, 2743, 2, 1, 1, 1), "TROUBLE Ow(Application) FOLIO FileSystem UNSTD: ER_Fs_NoFile"},
        {errorCode(48, 2615, 1, 0, 1, 7), "WARNING Ow(System) LINKLIB DataStreaming UNSTD: UnkCode 7"},
        // a number missing from the object's table: two spaces before UnkCode
        {errorCode(56, 2407, 0, 2, 1, 9), "INFORM Ow(User) TASK Access UNSTD:  UnkCode 9"},
        {errorCode(63, 1365, 0, 2, 0, 99), "INFORM Ow(User) ObjType([) ID(kk) STD:  UnkCode 99"},
        {errorCode(57, 1365, 3, 3, 0, 1),
         "FATAL Ow(Unknown) USER Unknown ID(kk) STD: undefined Item passed in"},
        {errorCode(42, 4004, 0, 0, 0, 25),
         "INFORM Ow(System) FOLIO Unknown ID(Zz) STD: Required HW isn't available"},
        {errorCode(42, 3036, 0, 0, 1, 2), "INFORM Ow(System) FOLIO Kernel UNSTD:  UnkCode 2"},
        {errorCode(42, 2780, 0, 0, 1, 19), "INFORM Ow(System) FOLIO Graphics UNSTD:  UnkCode 19"},
        {errorCode(42, 2780, 0, 0, 1, 43), "INFORM Ow(System) FOLIO Graphics UNSTD: GRAFERR_MIXEDDISPLAYS"},
        {errorCode(48, 3167, 0, 0, 1, 17), "INFORM Ow(System) LINKLIB Music UNSTD: inappropriate marker "
                                           "(e.g. not a \"to\" marker) (soundplayer)"},
        // type 0 writes no character; an id of 0 writes none either
        {errorCode(0, 0, 0, 0, 1, 5), "INFORM Ow(System) ObjType() ID() UNSTD: UnkCode 5"},
        {errorCode(40, 3633, 0, 0, 0, 0), "INFORM Ow(System) DEVICE Timer STD:  UnkCode 0"},
    };
    for (const Case &c : cases) EXPECT_EQ(std::string(osErrorText(c.code)), c.text) << std::hex << c.code;
}

TEST(osErrorText, characters)
{
    // Code 0 is the NUL character, which is why an empty type or id prints nothing. Digits take 1
    // to 10, lower case 11 to 36 and upper case 37 to 62; 63 gives '[', the ASCII character after
    // 'Z'.
    EXPECT_EQ(osErrorChar(0), 0);
    EXPECT_EQ(osErrorChar(1), '0');
    EXPECT_EQ(osErrorChar(10), '9');
    EXPECT_EQ(osErrorChar(11), 'a');
    EXPECT_EQ(osErrorChar(36), 'z');
    EXPECT_EQ(osErrorChar(40), 'D');
    EXPECT_EQ(osErrorChar(62), 'Z');
    EXPECT_EQ(osErrorChar(63), '[');
}

TEST(clioInterruptNames, spellsBits)
{
    // Names run from bit 0 upwards, first word before second, joined by '|': 0x803 has bits 0, 1
    // and 11. In the second word, bit 8 reads BADBITS and the unnamed bits above it are numbered
    // from there in decimal, so bit 9 is UNK1 and bit 31 is UNK23.
    EXPECT_EQ(std::string(clioInterruptNames(0, 0).constData()), "");
    EXPECT_EQ(std::string(clioInterruptNames(1, 0).constData()), "VINT0");
    EXPECT_EQ(std::string(clioInterruptNames(0x803, 1).constData()), "VINT0|VINT1|DSPPINT|PLYINT");
    EXPECT_EQ(std::string(clioInterruptNames(0, 0x80000000u).constData()), "UNK23");
    EXPECT_EQ(std::string(clioInterruptNames(0x80000000u, 0x300).constData()), "SCNDPINT|BADBITS|UNK1");
}

TEST(osCallPrototype, tableAndPlaceholders)
{
    struct Case {
        int32_t call;
        const char *text;
    };
    // The bits above the low sixteen choose the group named in a placeholder, such as 2 for Grath.
    // The placeholder prints the whole call number in upper-case hexadecimal, with a minus sign
    // for -1. NULLProc rows are real table entries, not placeholders.
    const Case cases[] = {
        {0x10018, "Err SendIO(Item ior, const IOInfo *ioiP)"},
        {0x10025, "Err DoIO(Item ior, const IOInfo *ioiP)"},
        {0x11, "void TerminateTask()"},
        {0x101, "void Debug(void)"},
        {0x1000B, "void NULLProc1000b()"},
        {0x20004, "void NULLProc()"},
        {0x30003, "void NULLProc()"},
        {0x20027, "Err DrawCels (Item bitmapItem, CCB *ccb)"},
        {0x40006, "Err Recall SetAudioItemInfo(Item AnyItem, TagArg *tp)"},
        {0x4001B, "Err SetAudioItemInfo(Item AnyItem, TagArg *tp)"},
        {0x50012, "void MulManyVec3Mat33DivZ_F16(mmv3m33d *s)"},
        {0x1001D, "? UnkKernelVector1001D(?)"},
        {0x20000, "? UnkGrathVector20000(?)"},
        {0, "? UnkSystemVector0(?)"},
        {0x60000, "? UnkUnkVector60000(?)"},
        {-1, "? UnkUnkVector-1(?)"},
        {0x40023, "? UnkAudioVector40023(?)"},
    };
    for (const Case &c : cases) EXPECT_EQ(std::string(osCallPrototype(c.call).constData()), c.text) << c.call;
}

} // namespace
