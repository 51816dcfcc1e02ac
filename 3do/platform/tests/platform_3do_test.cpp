// The assembled 3DO machine: memory map, NVRAM, options, state, services, region watches and
// the frame slice, on a synthetic BIOS.
#include <gtest/gtest.h>

#include <memory>

#include "3do/platform/platform_3do.h"
#include "3do/platform/tests/machine_host.h"
#include "acore/alog.h"
#include "testsupport/state_conformance.h"

namespace {

// The branch offset is -2 words, which cancels the ARM's pipeline lead of 8 bytes. A frame on this
// BIOS therefore spins on its first instruction and does not run on into the data words after it.
constexpr uint32_t branchToSelf = 0xEAFFFFFE; // b .

// host is declared before machine so that it is destroyed after it: the machine's destructor
// writes the NVRAM back into host.media, which must still exist then.
class machineTest : public ::testing::Test {
protected:
    RecordingFrontend host;
    std::unique_ptr<platform3DO> machine;

    void SetUp() override
    {
        // 0x40000 words are 1 MB, which fills the BIOS window from 0x06000000 up to 0x06100000.
        // Words 1 and 4 are markers that the memory map test reads back.
        std::vector<uint32_t> bios(0x40000, 0);
        bios[0] = branchToSelf;
        bios[1] = 0xB1050001;
        bios[4] = 0x62696F73; // "bios"
        host.media[1].bytes = bigEndianBytes(bios);
        std::vector<uint32_t> font = {0xF0F00001, 0xF0F00002};
        // Medium 2 supplies the second ROM bank; two words are enough to tell it from the BIOS.
        host.media[2].bytes = bigEndianBytes(font);
    }
    // Kept out of SetUp because the constructor reads the media: a test that needs another digest
    // or NVRAM image must change host.media before it calls this.
    platform3DO &build()
    {
        machine = std::make_unique<platform3DO>();
        return *machine;
    }
};

TEST_F(machineTest, startsInTheRomWithTheChipsInTheirPlace)
{
    platform3DO &m = build();
    EXPECT_EQ(m.arm.gpr[15], 0x03000000u);
    EXPECT_EQ(m.arm.cpsr, 0xD3u);
    // Zero means that no kernel has been learnt yet, unlike 0xFFFFFFFF, which marks a search given
    // up. IdleTask uses 0xFFFFFFFF for "none".
    EXPECT_EQ(m.os.KernelBase, 0u);
    EXPECT_EQ(m.os.IdleTask, 0xFFFFFFFFu);
    EXPECT_EQ(m.CEL2ARMClocks, 0u);
    EXPECT_EQ(m.ARMQuota, uint32_t(m.clio.armQuota()));
    EXPECT_EQ(std::string(m.name.constData()), "3DO");
    const char *const children[] = {"ARM", "MADAM", "CLIO", "SPORT"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(m.child(i)->name.constData()), children[i]);
    EXPECT_EQ(m.findChild("MADAM/CELEngine"), m.celEngine);
    EXPECT_EQ(m.findChild("CLIO/VDLP"), m.vdlp);
    EXPECT_EQ(host.audioFormat.sampleRate, 44100);
    EXPECT_EQ(host.audioFormat.channels, 2);
    EXPECT_EQ(m.stateVersion(), 1);
    EXPECT_EQ(m.platformVersion(), 2);
    EXPECT_EQ(m.madam.pictureWidth, 320);
    EXPECT_EQ(m.madam.pictureHeight, 240);
    EXPECT_FALSE(m.pal);
}

TEST_F(machineTest, palFromTheBiosDigest)
{
    // This has to precede build(), since the picture size is already settled when the constructor
    // returns.
    host.media[1].digest = platform3DO::palBiosDigest;
    platform3DO &m = build();
    EXPECT_TRUE(m.pal);
    EXPECT_EQ(m.madam.pictureWidth, 384);
    EXPECT_EQ(m.madam.pictureHeight, 288);
}

// Each window of the map against each kind of access.
TEST_F(machineTest, memoryMapTable)
{
    platform3DO &m = build();
    m.write32(0x1000, 0x11223344);
    m.write32(0x200100, 0x55667788);
    m.nvram[5] = 0xAB;
    // The columns are the results of fetch32, read32 and read8. An unmapped address gives
    // 0xBADACCE5 for both word accesses but 0 for a byte. The NVRAM, MADAM and CLIO rows show that
    // instruction fetches do not reach those windows although word reads do.
    struct Case {
        uint32_t address;
        uint32_t fetch, read, byte;
    };
    // NVRAM index = (address - 0x03140000) / 4, so 0x03140014 gives 0x14 / 4 = 5. The copy at
    // 0x03160014 lies 0x20000 higher, which is 0x8000 bytes of NVRAM, and so wraps to the same
    // byte. Cutting 0x43000000 to 26 bits would give 0x03000000 and wrongly hit the ROM.
    const Case cases[] = {
        {0x00001000, 0x11223344, 0x11223344, 0x11},
        {0x00001003, 0x11223344, 0x11223344, 0x44}, // the low bits pick the byte, never the word
        {0x00200100, 0x55667788, 0x55667788, 0x55},
        {0x00300000, 0xBADACCE5, 0xBADACCE5, 0},
        {0x02FFFFFC, 0xBADACCE5, 0xBADACCE5, 0},
        {0x03000000, branchToSelf, branchToSelf, 0xEA},
        {0x03000010, 0x62696F73, 0x62696F73, 0x62},
        {0x03140014, 0xBADACCE5, 0xAB, 0xAB}, // NVRAM byte 5, one byte per word
        {0x03140017, 0xBADACCE5, 0xAB, 0xAB},
        {0x03160014, 0xBADACCE5, 0xAB, 0xAB},    // the second copy
        {0x03180000, 0xBADACCE5, 0xBADACCE5, 0}, // the wrong quarter
        {0x03100000, 0xBADACCE5, 0xBADACCE5, 0},
        {0x03202000, 0xBADACCE5, 0xBADACCE5, 0}, // SPORT beyond its latch window
        {0x03300004, 0xBADACCE5, 0x29, 0},       // MADAM
        {0x03400000, 0xBADACCE5, 0x02022000, 0}, // CLIO's revision
        {0x03500000, 0xBADACCE5, 0xBADACCE5, 0},
        {0x06000004, 0xB1050001, 0xB1050001, 0xB1}, // the BIOS window
        {0x06100000, 0xBADACCE5, 0xBADACCE5, 0},
        {0x43000000, 0xBADACCE5, 0xBADACCE5, 0}, // no wrap to 26 bits
        {0xFFFFFFFC, 0xBADACCE5, 0xBADACCE5, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(m.fetch32(c.address), c.fetch) << std::hex << c.address;
        EXPECT_EQ(m.read32(c.address), c.read) << std::hex << c.address;
        EXPECT_EQ(m.read8(c.address), c.byte) << std::hex << c.address;
    }
    // Stores that go nowhere.
    const uint32_t ignored[] = {0x03000000, 0x06000000, 0x00300000, 0x03180000, 0x05000000, 0xFFFFFFF0};
    // Only the two ROM views are read back below; for the other addresses the test is that the
    // store returns at all.
    for (uint32_t a : ignored) {
        m.write32(a, 0xDEADBEEF);
        m.write8(a, 0xEE);
    }
    EXPECT_EQ(m.read32(0x03000000), branchToSelf);
    EXPECT_EQ(m.read32(0x06000000), branchToSelf);
    // Byte writes to the chip windows are ignored.
    m.write8(0x03300004, 1);
    EXPECT_EQ(m.read32(0x03300004), 0x29u);
}

TEST_F(machineTest, byteLanesAndNvram)
{
    platform3DO &m = build();
    // Memory is big-endian to the program: byte address 0 is the top byte of the word and address
    // 3 the lowest.
    m.write32(0, 0x12345678);
    EXPECT_EQ(m.read8(0), 0x12);
    EXPECT_EQ(m.read8(3), 0x78);
    // Address 0x201 is lane 1, bits 16 to 23, hence 0x00AA0000; address 2 is bits 8 to 15, which
    // turns 0x12345678 into 0x12349A78. The other lanes must keep their contents.
    m.write8(0x201, 0xAA);
    m.write8(2, 0x9A);
    EXPECT_EQ(m.read32(0), 0x12349A78u);
    EXPECT_EQ(m.read32(0x200), 0x00AA0000u);

    m.write32(0x03140014, 0x12345678); // a word write stores its low byte
    EXPECT_EQ(m.nvram[5], 0x78);
    m.write8(0x03160016, 0x42); // all four byte addresses of a word are the same byte
    EXPECT_EQ(m.nvram[5], 0x42);
    // The last word of the first copy: 0x1FFFC / 4 = 0x7FFF, the last NVRAM byte.
    m.write32(0x0315FFFC, 0x99);
    EXPECT_EQ(m.nvram[0x7FFF], 0x99);
}

TEST_F(machineTest, romBankFollowsClioRegister084)
{
    platform3DO &m = build();
    // The value 4 puts the second bank behind 0x03000000 for fetches, words and bytes alike, while
    // the window at 0x06000000 stays on the BIOS.
    m.write32(0x03400084, 4);
    EXPECT_EQ(m.read32(0x03000000), 0xF0F00001u);
    EXPECT_EQ(m.fetch32(0x03000004), 0xF0F00002u);
    EXPECT_EQ(m.read8(0x03000000), 0xF0);
    EXPECT_EQ(m.read32(0x06000000), branchToSelf);
    // readString follows the bank as well: the bytes are F0 F0 00 01, and the zero ends the string
    // after two.
    EXPECT_EQ(std::string(m.os.readString(0x03000000).constData()), "\xF0\xF0");
    m.write32(0x03400084, 0);
    EXPECT_EQ(m.read32(0x03000000), branchToSelf);
}

TEST_F(machineTest, blockTransfers)
{
    platform3DO &m = build();
    // A block whose end, 0x1FFFF8 + 8 = 0x200000, touches the boundary is already refused, so
    // callers must be ready for nullptr inside valid memory. The block 8 bytes lower is accepted,
    // at word 0x1FFFF0 / 4 = 0x7FFFC.
    EXPECT_EQ(m.readBlock(0x001FFFF8, 8), nullptr); // ends on a megabyte boundary
    EXPECT_EQ(m.readBlock(0x001FFFF0, 8), m.memory + 0x7FFFC);
    EXPECT_EQ(m.readBlock(0x03000000, 16), m.rom);
    EXPECT_EQ(m.readBlock(0x06000008, 8), m.rom + 2);
    EXPECT_EQ(m.readBlock(0x03400000, 8), nullptr);
    // Address plus length wraps to 8 in 32 bits; the range check must not take that for a low
    // address.
    EXPECT_EQ(m.readBlock(0xFFFFFFF8, 16), nullptr);
    EXPECT_EQ(m.writeBlock(0x002FFFF8, 8), nullptr);
    EXPECT_EQ(m.writeBlock(0x002FFFF0, 8), m.memory + 0xBFFFC);
    // The ROM can be the source of a block but not its target.
    EXPECT_EQ(m.writeBlock(0x03000000, 8), nullptr);
    EXPECT_EQ(m.writeBlock(0xFFFFFFF0, 0x20), nullptr);
}

TEST_F(machineTest, nvramDefaultImageAndMedium)
{
    platform3DO &m = build();
    for (int i = 0; i < platform3DO::nvramImageBytes; ++i)
        ASSERT_EQ(m.nvram[i], platform3DO::nvramImage[size_t(i)]);
    // Whatever the built-in image does not cover must be zero, not left uninitialised.
    for (uint32_t i = platform3DO::nvramImageBytes; i < 0x8000; ++i) ASSERT_EQ(m.nvram[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.nvram + 40)), "NVRAM");
    EXPECT_EQ(m.read8(0x03140000), 0x01);
    EXPECT_EQ(m.read8(0x03140000 + 4 * 132), 0x85);
    EXPECT_EQ(m.read8(0x03140000 + 4 * 171), 0x14);
    // This destroys the machine through the unique_ptr, so m dangles from here on; it is not the
    // machine's own reset().
    machine.reset();

    // A short medium overlays only its length; the whole NVRAM goes back at power off.
    host.media[4].bytes = {9, 8, 7};
    platform3DO &n = build();
    EXPECT_EQ(n.nvram[0], 9);
    // Byte 3 lies past the three-byte medium and still shows the built-in image.
    EXPECT_EQ(n.nvram[3], 0x5A);
    n.write32(0x03140000 + 4 * 100, 0x77);
    machine.reset();
    ASSERT_EQ(host.media[4].bytes.size(), 0x8000u);
    EXPECT_EQ(host.media[4].bytes[100], 0x77);
}

// At namespace scope because the log sink is a free function with no argument through which to
// pass a container.
std::vector<std::string> logged;
void collectLog(const AString &line)
{
    logged.push_back(line.constData());
}

TEST_F(machineTest, failedNvramWriteBackIsLogged)
{
    host.media[4].bytes = {1};
    host.media[4].writable = false;
    build();
    // Cleared only after build(), so that lines logged during construction are not counted.
    logged.clear();
    const aLogSink before = aSetLogSink(collectLog);
    machine.reset();
    // The old sink goes back before the checks, because a failing ASSERT leaves the test at once
    // and would leave collectLog installed.
    aSetLogSink(before);
    // The medium counts the attempt even though it refuses the data, so the write was tried once
    // and not repeated.
    EXPECT_EQ(host.media[4].writes, 1);
    ASSERT_EQ(logged.size(), 1u);
    // No NVRAM medium: nothing to write to and nothing to say.
    host.media.erase(4);
    build();
    logged.clear();
    aSetLogSink(collectLog);
    machine.reset();
    aSetLogSink(before);
    EXPECT_TRUE(logged.empty());
}

TEST_F(machineTest, mediaIndices)
{
    // Names match exactly, case included, and anything else gives -1. The result is the same
    // number that keys host.media.
    EXPECT_EQ(platform3DO::mediaIndex("CD-ROM"), 0);
    EXPECT_EQ(platform3DO::mediaIndex("NVRAM"), 4);
    EXPECT_EQ(platform3DO::mediaIndex("cd-rom"), -1);
    EXPECT_EQ(platform3DO::mediaIndex(""), -1);
    const ATArray<platformMediaSlot> slots = platform3DO::mediaList();
    ASSERT_EQ(slots.count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(platform3DO::mediaIndex(slots[i].id), i);
    EXPECT_EQ(slots[0].flags, 3);
    EXPECT_EQ(slots[1].flags, 0);
    EXPECT_EQ(slots[4].kind, 2);
}

TEST_F(machineTest, descriptionTables)
{
    const platformDesc desc = platform3DO::description();
    EXPECT_EQ(desc.inputCapacity, 240);
    ASSERT_EQ(desc.devices.count(), 5);
    const int costs[] = {16, 32, 40, 24, 72};
    const int controls[] = {11, 5, 9, 5, 15};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(desc.devices[i].cost, costs[i]);
        EXPECT_EQ(desc.devices[i].controls.count(), controls[i]);
    }
    EXPECT_EQ(std::string(desc.devices[0].title.constData()), "Геймпад");
    EXPECT_EQ(std::string(desc.devices[0].controls[4].title.constData()), "A");
    EXPECT_EQ(desc.devices[2].controls[8].kind, 4);
    EXPECT_EQ(desc.devices[4].controls[14].kind, 1);
    // The option list in index order, as the settings, the configuration and recordings see it;
    // each named index of the machine holds its own option.
    struct OptionRow {
        int index;
        const char *id;
        int page, kind;
        uint32_t flags;
        int texts;
    };
    const OptionRow rows[] = {
        {platform3DO::OptionRender, "Render", 1, 2, 1, 4},
        {platform3DO::OptionVideoMode, "Video Mode", 1, 2, 0, 3},
        {platform3DO::OptionLowAccuracy, "Low Accuracy", 1, 1, 0, 1},
        {platform3DO::OptionARMScale, "ARM Scale", 3, 2, 0x10000, 17},
        {platform3DO::OptionMultiTaskDSP, "Multy Task DSP", 3, 1, 0x20000, 1},
        {platform3DO::OptionMultiTaskCEL, "Multy Task CEL", 3, 1, 0, 1},
        {platform3DO::OptionCDROMSpeed, "CD-ROM Speed", 3, 2, 0x10000, 10},
        {platform3DO::OptionCELRate, "CEL Rate", 3, 2, 0x10000, 7},
        {platform3DO::OptionPostCCB, "Post CCB", 1, 1, 0, 1},
    };
    ASSERT_EQ(platform3DO::OptionCount, 9);
    ASSERT_EQ(desc.options.count(), 9);
    for (int i = 0; i < 9; ++i) {
        const OptionRow &row = rows[i];
        const platformOption &option = desc.options[i];
        EXPECT_EQ(row.index, i) << row.id;
        EXPECT_EQ(std::string(option.id.constData()), row.id);
        EXPECT_EQ(option.page, row.page) << row.id;
        EXPECT_EQ(option.kind, row.kind) << row.id;
        EXPECT_EQ(option.flags, row.flags) << row.id;
        EXPECT_EQ(option.texts.count(), row.texts) << row.id;
        // Only "Low Accuracy" and "Multy Task CEL" follow the renderer's change.
        EXPECT_EQ(option.extraA, i == 2 ? 1 : 0) << row.id;
        EXPECT_EQ(option.extraB, i == 5 ? 1 : 0) << row.id;
        EXPECT_EQ(option.choiceExtras.count(), i == 0 ? 3 : 0) << row.id;
    }
    EXPECT_EQ(desc.options[0].choiceExtras[0], 0);
    EXPECT_EQ(desc.options[0].choiceExtras[1], 0);
    EXPECT_EQ(desc.options[0].choiceExtras[2], 1);
    EXPECT_EQ(std::string(desc.options[3].texts[8].constData()), "1.3");
}

TEST_F(machineTest, optionMappings)
{
    platform3DO &m = build();
    struct ScaleCase {
        int value, scale;
    };
    // A scale of 16 is the neutral one: CLIO's time grows as scale / 16, so choice 1 (32) doubles
    // it and choice 15 (4) quarters it. Values outside the table, here 16 and -1, fall back to 16.
    const ScaleCase scales[] = {{0, 16}, {16, 16}, {-1, 16}, {1, 32}, {6, 14}, {11, 8}, {15, 4}};
    for (const ScaleCase &c : scales) {
        m.setOption(platform3DO::OptionARMScale, c.value);
        EXPECT_EQ(m.armScale, c.scale) << c.value;
    }
    struct SpeedCase {
        int value, period;
    };
    // The period is the inverse of the speed: choice 1 doubles 83333, choice 3 halves it and
    // choice 7 is 83333 / 32 = 2604. Choice 8 gives a period of 0, and an unknown value returns to
    // the default.
    const SpeedCase speeds[] = {{0, 83333}, {2, 83333}, {1, 166666}, {3, 41666},
                                {7, 2604},  {8, 0},     {99, 83333}};
    for (const SpeedCase &c : speeds) {
        m.setOption(platform3DO::OptionCDROMSpeed, c.value);
        EXPECT_EQ(m.clio.xbus.cdDrive.period(), c.period) << c.value;
    }
    struct RateCase {
        int value, offFrame, divisor;
    };
    // Each choice sets both fields, so going from 1 to 2 must clear offFrame again. Unlike the two
    // options above, an unknown value ends up with the last choice's divisor 0, not with the
    // default's 1.
    const RateCase rates[] = {{0, 0, 1}, {1, 1, 1}, {2, 0, 2}, {4, 0, 8}, {5, 0, 0}, {77, 0, 0}};
    for (const RateCase &c : rates) {
        m.setOption(platform3DO::OptionCELRate, c.value);
        EXPECT_EQ(m.celEngine->offFrame, c.offFrame) << c.value;
        EXPECT_EQ(m.celEngine->rateDivisor, c.divisor) << c.value;
    }
    m.setOption(platform3DO::OptionLowAccuracy, 0);
    EXPECT_FALSE(m.lowAccuracy);
    m.setOption(platform3DO::OptionRender, 1);
    EXPECT_EQ(m.renderMode, 1);
    EXPECT_EQ(m.celEngine->renderMode, 1);
    m.setOption(platform3DO::OptionPostCCB, 1);
    EXPECT_TRUE(m.celEngine->postCCB);
    m.setOption(platform3DO::OptionMultiTaskDSP, 1);
    EXPECT_TRUE(m.clio.isThreaded());
    EXPECT_TRUE(m.clio.dsp.threaded);
    m.setOption(platform3DO::OptionMultiTaskDSP, 0);
    EXPECT_FALSE(m.clio.dsp.threaded);
    // The pointer screen follows the interpolated picture at once.
    m.setOption(platform3DO::OptionVideoMode, 1);
    EXPECT_EQ(m.madam.pictureWidth, 640);
    EXPECT_EQ(m.madam.pictureHeight, 480);
    // Unknown indices, negative ones included, must be ignored; the test passes if the calls
    // return.
    m.setOption(42, 1);
    m.setOption(-3, 1);
}

TEST_F(machineTest, stateConformanceOfTheWholeMachine)
{
    platform3DO &m = build();
    // A few frames first, so that the state checked is that of a machine which has run, not the
    // power-on one.
    for (int i = 0; i < 3; ++i) m.runFrame();
    expectStateConformance(m);
}

TEST_F(machineTest, loadStateChecksBeforeItResets)
{
    platform3DO &m = build();
    // A marker: a reset puts KernelBase back to 0, so finding 0x1234 after a refused load proves
    // that no reset took place.
    m.os.KernelBase = 0x1234;
    m.write32(0x100, 0xCAFE);
    ATHash<AString, AData> saved = captureState(m);
    // A bad state: nothing changes, not even the learnt kernel.
    ATHash<AString, AData> bad = saved;
    bad.insert(AString("Memory"), AData("short", 5));
    EXPECT_FALSE(m.loadState(bad, 1));
    EXPECT_EQ(m.os.KernelBase, 0x1234u);
    EXPECT_FALSE(m.loadState(saved, 2));
    EXPECT_EQ(m.os.KernelBase, 0x1234u);

    // Overwritten so that 0xCAFE can only come back from the saved state.
    m.write32(0x100, 0);
    ASSERT_TRUE(m.loadState(saved, 1));
    EXPECT_EQ(m.read32(0x100), 0xCAFEu);
    EXPECT_EQ(m.os.KernelBase, 0x1234u); // restored from the state

    // ARMQuota follows CLIO's restored slack, whatever the state said.
    m.write32(0x03400220, 200);
    ATHash<AString, AData> slackState = captureState(m);
    uint32_t wrongQuota = 99;
    slackState.insert(AString("ARMQuota"), AData(reinterpret_cast<const char *>(&wrongQuota), 4));
    ASSERT_TRUE(m.loadState(slackState, 1));
    // 200 gives 264 / 2 + 1 = 133, so the 99 planted in the state must have been recomputed away.
    EXPECT_EQ(m.ARMQuota, uint32_t((200 + 64) / 2 + 1));

    // Version 0 reads as 1; the idle task survives only when the state holds it.
    m.os.IdleTask = 0x5000;
    ATHash<AString, AData> noIdle = captureState(m);
    noIdle.remove(AString("IdleTask"));
    ASSERT_TRUE(m.loadState(noIdle, 0));
    EXPECT_EQ(m.os.IdleTask, 0xFFFFFFFFu);
    m.os.IdleTask = 0x5000;
    ATHash<AString, AData> withIdle = captureState(m);
    // A third value, so that 0x5000 below can only come from the state and not from what the
    // machine held before the load.
    m.os.IdleTask = 0x6000;
    ASSERT_TRUE(m.loadState(withIdle, 0));
    EXPECT_EQ(m.os.IdleTask, 0x5000u);
}

TEST_F(machineTest, loadStateDecidesTheVideoStandardAgain)
{
    platform3DO &m = build();
    const ATHash<AString, AData> saved = captureState(m);
    // The digests change after the capture, so the standard must come from the media present at
    // load time and not from the state.
    host.media[1].digest = platform3DO::palBiosDigest;
    host.media[0].digest = "5df7f21286290b2b4e9bd939f747f985";
    ASSERT_TRUE(m.loadState(saved, 1));
    EXPECT_TRUE(m.pal);
    EXPECT_TRUE(m.compatFlag);
    EXPECT_EQ(m.vdlp->visibleLines(), 288);
    EXPECT_EQ(m.vdlp->width(), 384);
    EXPECT_EQ(m.vdlp->firstVisible(), 17);
    // The frontend must be told of the new picture size too, or it would go on showing 240 lines.
    ASSERT_FALSE(host.formats.empty());
    EXPECT_EQ(host.formats.back().height, 288);
    host.media[1].digest.clear();
    ASSERT_TRUE(m.loadState(saved, 1));
    EXPECT_EQ(m.vdlp->visibleLines(), 240);
    EXPECT_FALSE(m.pal);
}

TEST_F(machineTest, debugDumpAndInfoText)
{
    platform3DO &m = build();
    m.event(devEvent::DebugDump);
    EXPECT_EQ(host.debugFiles["madam.bin"].size(), 2048u);
    EXPECT_EQ(host.debugFiles["clio.bin"].size(), 65536u);
    EXPECT_EQ(host.debugFiles["memory_0.bin"].size(), 0x300000u);
    EXPECT_EQ(host.debugFiles["nvram.bin"][0], 0x01);
    EXPECT_EQ(host.debugFiles["madam.bin"][1], 0x02); // machine byte order: 0x01020000
    // The dump's file name carries KernelBase as a signed decimal: 0 gave memory_0.bin, and
    // 0xFFFFFFFF gives memory_-1.bin.
    m.os.KernelBase = 0xFFFFFFFF;
    m.event(devEvent::DebugDump);
    EXPECT_EQ(host.debugFiles.count("memory_-1.bin"), 1u);
    const std::string info = m.infoText().constData();
    // rfind with position 0 tests for a prefix, so the instrument list that follows the heading is
    // left open.
    EXPECT_EQ(info.rfind("Texture cash size: 0\nFBO Count = 0\nDSP Instruments:\n", 0), 0u) << info;
}

} // namespace
