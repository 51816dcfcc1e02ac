// The DSP as a device and as a sample producer: its saved items, its data address space, the
// owner's register window, frames and slices, cycle mode, whole programs checked against plain
// C++, threaded production and save/load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dsp3do/tests/dsp_test_fixture.h"
#include "testsupport/state_conformance.h"

using namespace dspasm;

namespace {

struct ItemCase {
    const char *name;
    int size;
    const char *type; // null: no attributes
};

const ItemCase kItems[] = {
    {"NMem", 4096, nullptr},
    {"EIRam", 256, nullptr},
    {"IRam", 512, nullptr},
    {"EORam", 512, nullptr},
    {"PC", 2, "16@h"},
    {"LR", 4, "16@h"},
    {"RBASE", 2, "16@h"},
    {"RMAP", 2, "16@h"},
    {"M1", 2, "16"},
    {"M2", 2, "16"},
    {"A1", 2, "16"},
    {"A2", 2, "16"},
    {"PY", 4, "32"},
    {"AluFlags", 4, "32:27@F,X 1@f,Z 1@f,V 1@f,N 1@f,C 1@f"},
    {"OperandMask", 2, "16@h"},
    {"JustBrunch", 1, "8@f"},
    {"Work", 1, "8@f"},
    {"CountDown", 2, "16@s"},
    {"RunControl", 4, "32@h"},
    {"ComputeWait", 4, "32@s"},
    {"Prefetch", 2, "16@h"},
    {"RndSeed", 4, "32@h"},
};

ATHash<AString, AData> saveItems(Device &device)
{
    ATHash<AString, AData> saved;
    const Device::Registry &items = *device.registry();
    for (int i = 0; i < items.count(); ++i) {
        const devItem &item = items.valueAt(i);
        saved.insert(items.keyAt(i), AData(item.data, item.size));
    }
    return saved;
}

// A sawtooth: the phase in internal memory grows by `step` per frame; the left sample is the
// phase, the right one its negation.
std::vector<uint16_t> sawtoothProgram(int step)
{
    return {
        kNop,
        arith(2, 0, 1, 2, 2, 0),
        address(0x100, false, true),
        rightImmediate(step), // phase += step
        movToAddress(0x3FE),
        address(0x100), // left = phase
        arith(2, 0, 0, 1, 1, 0),
        address(0x100),
        address(0x3FF, false, true), // right = -phase
        kSleep,
    };
}

// A mixer of input words 0 and 1 with saturation: left = in0 + in1, right = in0 - in1. The third
// operand is not needed by the instruction, so the result goes back to it.
std::vector<uint16_t> mixerProgram()
{
    return {
        kNop,           arith(3, 0, 1, 2, 2, 7), address(0x000),
        address(0x001), address(0x3FE),          arith(3, 0, 1, 2, 4, 7),
        address(0x000), address(0x001),          address(0x3FF),
        kSleep,
    };
}

int saturate(int v)
{
    return std::clamp(v, -32768, 32767);
}

} // namespace

TEST_F(DspFixture, StateItemsInOrder)
{
    const Device::Registry &items = *dsp().registry();
    ASSERT_EQ(items.count(), int(std::size(kItems)));
    for (int i = 0; i < items.count(); ++i) {
        SCOPED_TRACE(kItems[i].name);
        EXPECT_EQ(items.keyAt(i), AString(kItems[i].name));
        const devItem &item = items.valueAt(i);
        EXPECT_EQ(item.size, kItems[i].size);
        EXPECT_EQ(item.swizzle, 0);
        const int type = item.attributes.indexOf(AString("type"));
        if (kItems[i].type) {
            ASSERT_GE(type, 0);
            EXPECT_EQ(item.attributes.valueAt(type).toString(), AString(kItems[i].type));
        } else {
            EXPECT_EQ(item.attributes.count(), 0);
        }
    }
    EXPECT_EQ(dsp().fullPath(), AString("DSP"));
}

// The DSP passes the shared state check in the middle of a program, with its memories,
// registers and flags away from their power-on values.
TEST_F(DspFixture, PassesTheStateConformanceCheck)
{
    load({arith(2, 0, 1, 1, 2, 0), address(0x100), address(0x101), movToAddress(0x3F0), kNop, kSleep});
    dsp().IRam[0x10] = 0x1234;
    dsp().IRam[0x11] = 0x0F0F;
    for (int i = 0; i < 3; ++i) dsp().step();
    dsp().RBASE = 0x24;
    dsp().RndSeed = 0xBEEF;
    expectStateConformance(*owner);
}

TEST_F(DspFixture, ResetGivesThePowerOnState)
{
    dsp().reset();
    EXPECT_EQ(dsp().NMem[0], kSleep);
    EXPECT_EQ(dsp().NMem[2047], kSleep);
    EXPECT_EQ(dsp().EORam[dsp3DO::kFrameLength], 568);
    EXPECT_EQ(dsp().CountDown, 567);
    EXPECT_EQ(dsp().RunControl, 4u);
    EXPECT_EQ(dsp().PC, 1);
    EXPECT_EQ(dsp().Prefetch, kSleep);
    EXPECT_EQ(dsp().RndSeed, uint32_t(frontend.xRandom()));
    // Nothing runs until the ARM side sets the run bit.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dsp().nextSample(), 0);
    EXPECT_EQ(dsp().PC, 1);
    EXPECT_EQ(dsp().readRunControl(), 4u);
}

TEST_F(DspFixture, FirstRunAfterResetStartsWithWordZero)
{
    // Code written after reset without a restart: the reset left its Sleep word in Prefetch and a
    // frame marked running, so the first slice runs that Sleep and the next one starts a frame.
    owner->writeCodeWords(0, {arith(0, 0, 0, 0, 6, 0), kSleep});
    EXPECT_EQ(dsp().nextSample(), 0);
    EXPECT_EQ(dsp().Y, 0);
    owner->setRun(true);
    dsp().nextSample();
    EXPECT_EQ(dsp().Y, 0);
    EXPECT_FALSE(dsp().Work);
    EXPECT_EQ(dsp().readRunControl(), 1u); // the run bit, and no frame running; bit 2 cleared by the write
    dsp().nextSample();
    EXPECT_EQ(dsp().Y, 0x1000);
    EXPECT_EQ(dsp().readRunControl(), 5u); // this slice started a frame
    dsp().nextSample();
    EXPECT_EQ(dsp().Y, 0x2000);
}

TEST_F(DspFixture, RandomGeneratorIsShared)
{
    dsp().RndSeed = 12345;
    uint32_t s = 12345;
    for (int i = 0; i < 4; ++i) {
        s = (s * 1103515245u + 12345u) & 0x7FFFFFFF;
        const uint16_t got = (i & 1) ? dsp().readRandom() : dsp().ireadh(0xEA);
        EXPECT_EQ(got, s >> 16);
    }
}

TEST_F(DspFixture, InputFifoLatches)
{
    owner->inputFifo[3] = {0x1111, 0x2222};
    dsp().EIRam[0x73] = 0x0ABC;
    EXPECT_EQ(dsp().ireadh(0xF3), 0x0ABC); // the old latch; refilled from the FIFO
    EXPECT_EQ(dsp().ireadh(0x73), 0x1111); // the latch without a FIFO read
    EXPECT_EQ(owner->readCalls, 1);
    EXPECT_EQ(dsp().ireadh(0xD3), 2); // one sample still queued
    EXPECT_EQ(dsp().ireadh(0xF3), 0x1111);
    EXPECT_EQ(dsp().ireadh(0xD3), 0);
    EXPECT_EQ(dsp().ireadh(0xE2), 1);
    EXPECT_EQ(dsp().ireadh(0xDD), 0);
}

TEST_F(DspFixture, DataAddressSpace)
{
    dsp().iwriteh(0x050, 1);
    EXPECT_EQ(dsp().EIRam[0x50], 0);
    dsp().iwriteh(0x250, 0xBEEF);
    EXPECT_EQ(dsp().IRam[0x50], 0xBEEF);
    EXPECT_EQ(dsp().ireadh(0x150), 0xBEEF);
    dsp().iwriteh(0x7EC, 0x0042); // lands in EORam without the semaphore rule
    EXPECT_EQ(dsp().EORam[0xEC], 0x0042);
    EXPECT_EQ(dsp().ireadh(0x350), 0);
    dsp().EORam[0xEB] = 7;
    EXPECT_EQ(dsp().ireadh(0xEB), 7);
    EXPECT_EQ(dsp().ireadh(0xEE), dsp().PC);
    EXPECT_EQ(int16_t(dsp().ireadh(0xEF)), dsp().CountDown);

    // The semaphore seen from both sides.
    dsp().iwriteh(0x3ED, 0x1234);
    EXPECT_EQ(dsp().EORam[0xED], 0x1234);
    EXPECT_EQ(dsp().EORam[0xEC], 4);
    dsp().iwriteh(0x3EC, 0);
    EXPECT_EQ(dsp().EORam[0xEC], 5);
    dsp().writeSemaphore(0x00AB);
    EXPECT_EQ(dsp().readSemaphore(), 0x000800ABu);

    // Interrupt and output FIFO writes reach the owner.
    dsp().iwriteh(0x3EE, 0x55);
    EXPECT_EQ(dsp().EORam[0xEE], 0x55);
    EXPECT_EQ(owner->interrupts, 1);
    dsp().iwriteh(0x3F2, 0x99);
    ASSERT_EQ(owner->outputFifo.size(), 1u);
    EXPECT_EQ(owner->outputFifo[0], std::make_pair(2u, uint16_t(0x99)));
    EXPECT_EQ(dsp().EORam[0xF2], 0);

    // The owner's windows clip their indexes.
    dsp().writeEIRam(0x1FF, 9);
    EXPECT_EQ(dsp().EIRam[0x7F], 0);
    dsp().writeEIRam(0x85, 9);
    EXPECT_EQ(dsp().EIRam[0x05], 9);
    dsp().EORam[0xFE] = 0x4321;
    EXPECT_EQ(dsp().readEORam(0x2FF), 0);
    EXPECT_EQ(dsp().readEORam(0x3FE), 0x4321);
}

// Every 16-bit data address read and then written once, against the address map: the value a
// read gives, what it costs the owner's FIFOs and the random generator, and which word a write
// changes. Addresses above 16 bits alias the map.
TEST_F(DspFixture, EveryDataAddressFollowsTheAddressMap)
{
    struct Memories {
        uint16_t in[dsp3DO::kInputWords], internal[dsp3DO::kInternalWords], out[dsp3DO::kOutputWords];
    };
    auto snapshot = [&] {
        Memories m;
        std::memcpy(m.in, dsp().EIRam, sizeof m.in);
        std::memcpy(m.internal, dsp().IRam, sizeof m.internal);
        std::memcpy(m.out, dsp().EORam, sizeof m.out);
        return m;
    };
    auto same = [](const Memories &a, const Memories &b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int i = 0; i < dsp3DO::kInputWords; ++i) dsp().EIRam[i] = uint16_t(0x1000 + i);
    for (int i = 0; i < dsp3DO::kInternalWords; ++i) dsp().IRam[i] = uint16_t(0x2000 + i);
    for (int i = 0; i < dsp3DO::kOutputWords; ++i) dsp().EORam[i] = uint16_t(0x3000 + i);
    owner->streamingChannels = 0x1FFF; // every input FIFO has data
    dsp().PC = 0x123;
    dsp().CountDown = -345;
    dsp().RndSeed = 777;

    for (uint32_t wide = 0; wide < 0x10000 + 0x400; ++wide) {
        const uint32_t address = wide < 0x10000 ? wide : 0x5A0000 | (wide & 0x3FF);
        const uint32_t a = address & 0xFFFF;
        SCOPED_TRACE(address);
        Memories expect = snapshot();
        const int statusCalls = owner->statusCalls, readCalls = owner->readCalls;
        const uint32_t seed = (dsp().RndSeed * 1103515245u + 12345u) & 0x7FFFFFFFu;
        uint16_t value = 0;
        int statusCall = 0, readCall = 0;
        bool random = false;
        if (a >= 0xD0 && a <= 0xDC) {
            value = 2, statusCall = 1;
        } else if (a >= 0xE0 && a <= 0xE3) {
            value = 1; // the output FIFO status of the stand-in
        } else if (a == 0xDD || a == 0xDE) {
            value = 0;
        } else if (a == 0xEA) {
            value = uint16_t(seed >> 16), random = true;
        } else if (a >= 0xEB && a <= 0xED) {
            value = expect.out[a]; // AudioOutStatus and the semaphore
        } else if (a == 0xEE) {
            value = 0x123;
        } else if (a == 0xEF) {
            value = uint16_t(-345);
        } else if (a >= 0xF0 && a <= 0xFC) {
            // The latch as it was, refilled with the stand-in's next sample of the channel.
            value = expect.in[a & 0x7F];
            expect.in[a & 0x7F] = uint16_t((a & 0xF) * 0x1111 + 0x3C5 * (readCalls + 1));
            readCall = 1;
        } else if (a < 0x100) {
            value = expect.in[a & 0x7F];
        } else if (a < 0x300) {
            value = expect.internal[a & 0xFF];
        }
        ASSERT_EQ(dsp().ireadh(address), value);
        ASSERT_TRUE(same(snapshot(), expect));
        ASSERT_EQ(owner->statusCalls, statusCalls + statusCall);
        ASSERT_EQ(owner->readCalls, readCalls + readCall);
        ASSERT_EQ(dsp().RndSeed, random ? seed : 777u);
        dsp().RndSeed = 777;

        const uint16_t written = uint16_t(a * 0x9E37 + 1);
        const int interrupts = owner->interrupts;
        const size_t outputs = owner->outputFifo.size();
        bool interrupt = false, output = false;
        if (a < 0x100) {
            // input memory is read-only for the DSP
        } else if (a < 0x300) {
            expect.internal[a & 0xFF] = written;
        } else if (a == 0x3EC) {
            expect.out[0xEC] |= 1;
        } else if (a == 0x3ED) {
            expect.out[0xED] = written, expect.out[0xEC] = 4;
        } else if (a == 0x3EE) {
            expect.out[0xEE] = written, interrupt = true;
        } else if (a >= 0x3F0 && a <= 0x3F3) {
            output = true;
        } else if (a != 0x3FD) {
            expect.out[a & 0xFF] = written;
        }
        dsp().iwriteh(address, written);
        ASSERT_TRUE(same(snapshot(), expect));
        ASSERT_EQ(owner->interrupts, interrupts + interrupt);
        ASSERT_EQ(owner->outputFifo.size(), outputs + output);
        if (output) {
            ASSERT_EQ(owner->outputFifo.back(), std::make_pair(a & 0xF, written));
        }
    }
}

TEST_F(DspFixture, RegisterAddresses)
{
    dsp().RBASE = 8;
    dsp().RMAP = 7;
    EXPECT_EQ(dsp().RegAddress(13), 0x30D);
    dsp().RMAP = 5;
    EXPECT_EQ(dsp().RegAddress(13), 0x20D);
    // The page of every register group under every map; RBASE 0x54 flips bits of the low part.
    const uint16_t pages[8][4] = {
        {0x000, 0x100, 0x200, 0x300}, {0x000, 0x100, 0x200, 0x300}, {0x000, 0x100, 0x200, 0x300},
        {0x000, 0x100, 0x200, 0x300}, {0x000, 0x000, 0x300, 0x300}, {0x100, 0x100, 0x200, 0x200},
        {0x000, 0x000, 0x200, 0x300}, {0x000, 0x100, 0x300, 0x300},
    };
    dsp().RBASE = 0x54;
    for (uint16_t map = 0; map < 8; ++map) {
        dsp().RMAP = map;
        for (uint32_t r = 0; r < 16; ++r)
            EXPECT_EQ(dsp().RegAddress(r), ((r & 7) ^ 0x54) | pages[map][r >> 2])
                << "map " << map << " register " << r;
    }
}

TEST_F(DspFixture, UnboundHooksReadZero)
{
    dsp3DO lone("DSP", nullptr);
    lone.reset();
    EXPECT_EQ(lone.ireadh(0xD0), 0);
    EXPECT_EQ(lone.ireadh(0xF0), 0);
    lone.iwriteh(0x3EE, 1);
    lone.iwriteh(0x3F0, 1);
    EXPECT_EQ(lone.EORam[0xEE], 1);
}

TEST_F(DspFixture, RestartWithFrameLengthZero)
{
    dsp().EORam[dsp3DO::kFrameLength] = 0;
    dsp().restart(true);
    EXPECT_EQ(dsp().CountDown, -1);
    dsp().restart(false);
    EXPECT_EQ(dsp().CountDown, 567);
}

TEST_F(DspFixture, FrameEndsAtSleep)
{
    // Word 1 is Sleep: each slice starts a frame, runs word 0 and the Sleep.
    load({arith(0, 0, 0, 0, 6, 0), kSleep}, 568);
    for (int i = 1; i <= 3; ++i) {
        dsp().nextSample();
        EXPECT_FALSE(dsp().Work);
        EXPECT_EQ(dsp().PC, 2);
        EXPECT_EQ(dsp().Y, i * 0x1000);
    }
}

TEST_F(DspFixture, FrameLengthZeroRunsNothing)
{
    load({arith(0, 0, 0, 0, 6, 0), kSleep}, 0);
    dsp().Work = false;
    dsp().nextSample();
    EXPECT_EQ(dsp().Y, 0);
    EXPECT_FALSE(dsp().Work);
    EXPECT_EQ(dsp().CountDown, -1);
}

TEST_F(DspFixture, BudgetEndsAFrameWithoutSleep)
{
    // An endless loop of one-cycle words with the reset frame length of 568.
    std::vector<uint16_t> code(0x400, kNop);
    code[0x3FF] = jump(1);
    load(code, 568);
    dsp().nextSample();
    EXPECT_FALSE(dsp().Work);
    EXPECT_EQ(dsp().CountDown, 0);
    EXPECT_EQ(dsp().PC, 568); // 567 one-cycle words from word 0
    dsp().PC = 0x200;
    dsp().nextSample(); // a new frame starts at word 1
    EXPECT_FALSE(dsp().Work);
    EXPECT_EQ(dsp().CountDown, 0);
    EXPECT_EQ(dsp().PC, 568);
}

TEST_F(DspFixture, LongFrameContinuesInTheNextSlice)
{
    // An accumulator counting frames' instructions, frame length 2000, no Sleep.
    std::vector<uint16_t> code = {kNop, arith(0, 0, 0, 0, 6, 0), jump(1), kNop};
    load(code, 2000);
    dsp().nextSample();
    EXPECT_TRUE(dsp().Work);
    const int16_t left = dsp().CountDown;
    EXPECT_GT(uint16_t(1999 - left), 568);
    EXPECT_LE(uint16_t(1999 - left), 568 + 3);
    const int32_t y = dsp().Y;
    dsp().nextSample();
    EXPECT_GT(dsp().Y, y); // the same frame went on
    EXPECT_LT(dsp().CountDown, left);
}

TEST_F(DspFixture, AudioOutStatusRestartsEveryFrame)
{
    std::vector<uint16_t> code = {kNop, arith(0, 0, 0, 0, 6, 0), jump(1), kNop};
    load(code, 100);
    dsp().EORam[dsp3DO::kAudioOutStatus] = 1;
    dsp().nextSample();
    EXPECT_TRUE(dsp().Work); // ran past its budget until the slice limit
    EXPECT_LT(dsp().CountDown, 0);
    dsp().Y = 0;
    dsp().nextSample(); // starts again at word 1
    EXPECT_LT(dsp().CountDown, 0);
    EXPECT_GT(dsp().Y, 0);
}

TEST_F(DspFixture, CycleModeStep)
{
    load({kNop, kSleep}, 4);
    EXPECT_EQ(dsp().step(), 1); // word 0
    EXPECT_EQ(dsp().step(), 1); // Sleep
    EXPECT_FALSE(dsp().Work);
    const int16_t before = dsp().CountDown;
    EXPECT_EQ(dsp().step(), 1);
    EXPECT_EQ(dsp().CountDown, before - 1);
    while (dsp().CountDown > 0) dsp().step();
    dsp().step(); // finds the budget spent: a new frame starts and word 0 runs
    EXPECT_TRUE(dsp().Work);
    EXPECT_EQ(dsp().PC, 2);

    owner->setRun(false);
    const uint16_t pc = dsp().PC;
    EXPECT_EQ(dsp().step(), 1);
    EXPECT_EQ(dsp().PC, pc);

    // With frame length 0, or with AudioOutStatus set, a slept frame is never restarted here.
    for (const auto &[length, status] : {std::pair<uint16_t, uint16_t>{0, 0}, {4, 1}}) {
        load({kNop, kSleep}, 4);
        dsp().step();
        dsp().step();
        dsp().EORam[dsp3DO::kFrameLength] = length;
        dsp().EORam[dsp3DO::kAudioOutStatus] = status;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(dsp().step(), 1);
        EXPECT_FALSE(dsp().Work);
        EXPECT_EQ(dsp().CountDown, 3 - 2 - 10);
        EXPECT_EQ(dsp().PC, 2);
    }
}

namespace {

// A DSP with two hand-written native routines, bound by hand.
class RoutineDsp : public dsp3DO {
public:
    RoutineDsp() : dsp3DO("DSP", nullptr) {}
    // Loads the code after a reset and binds nothing, ready for bindings set by hand.
    void loadCode(const std::vector<uint16_t> &code)
    {
        reset();
        for (size_t i = 0; i < code.size(); ++i) writeCode(uint32_t(i), code[i]);
        bindInstruments();
    }
    // One slice of a frame started from the ARM side, frame length 2000.
    void runOneSlice()
    {
        EORam[kFrameLength] = 2000;
        restart(true);
        writeRunControl(1);
        nextSample();
    }
    // Charges 300 cycles plus 7 returned, and leaves as a one-word instrument would.
    int longRoutine(uint32_t location)
    {
        entries.push_back({location, PC, JustBrunch});
        CountDown = int16_t(CountDown - 300);
        ComputeWait = 5;
        Prefetch = NMem[location + 1];
        PC = uint16_t(location + 2);
        return 7;
    }
    struct Entry {
        uint32_t location;
        uint16_t pc;
        bool inShadow;
    };
    std::vector<Entry> entries;
};

} // namespace

TEST_F(DspFixture, NativeRoutineRunsPastTheSliceLimit)
{
    RoutineDsp d;
    // 518 one-cycle words, then the routine's word at 518, then more NOPs.
    d.loadCode(std::vector<uint16_t>(0x300, kNop));
    d.bindings[518] = {static_cast<dspRoutine>(&RoutineDsp::longRoutine), 500, 0};
    d.runOneSlice();
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].location, 500u);
    EXPECT_EQ(d.entries[0].pc, 518);
    EXPECT_EQ(d.ComputeWait, 0);
    // The slice ended right after the routine: 518 + 300 + 7 cycles.
    EXPECT_EQ(d.CountDown, 1999 - 518 - 300 - 7);
    EXPECT_TRUE(d.Work);
    EXPECT_EQ(d.PC, 502);
}

TEST_F(DspFixture, NativeRoutineIsNeverEnteredForAShadowWord)
{
    RoutineDsp d;
    std::vector<uint16_t> code(0x40, kNop);
    code[1] = jump(0x20);
    code[0x3F] = kSleep;
    d.loadCode(code);
    const dspRoutine routine = static_cast<dspRoutine>(&RoutineDsp::longRoutine);
    // Right after the Jump, PC - 1 is 0x1F with the shadow word in Prefetch: no routine there.
    d.bindings[0x1F] = {routine, 0x1F, 0};
    d.bindings[0x20] = {routine, 0x30, 0};
    d.runOneSlice();
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].location, 0x30u);
    EXPECT_EQ(d.entries[0].pc, 0x20);
    EXPECT_FALSE(d.entries[0].inShadow);
}

TEST_F(DspFixture, SawtoothMatchesThePlainModel)
{
    load(sawtoothProgram(0x0123), 568);
    uint16_t phase = 0;
    for (int i = 0; i < 500; ++i) {
        phase = uint16_t(phase + 0x0123);
        const uint32_t expected = uint32_t(phase) << 16 | uint16_t(-phase);
        ASSERT_EQ(uint32_t(dsp().nextSample()), expected) << "sample " << i;
    }
}

TEST_F(DspFixture, MixerSaturatesItsInputs)
{
    load(mixerProgram(), 568);
    const int16_t inputs[][2] = {{0, 0},          {100, 23},       {32767, 1}, {-32768, -1},
                                 {-32768, 32767}, {20000, -20000}, {-5, 7}};
    for (auto &in : inputs) {
        SCOPED_TRACE(in[0]);
        dsp().writeEIRam(0, uint16_t(in[0]));
        dsp().writeEIRam(1, uint16_t(in[1]));
        const uint32_t word = uint32_t(dsp().nextSample());
        EXPECT_EQ(int16_t(word >> 16), saturate(in[0] + in[1]));
        EXPECT_EQ(int16_t(word & 0xFFFF), saturate(in[0] - in[1]));
    }
}

TEST_F(DspFixture, CodeChangeRuleInvalidatesBindings)
{
    load({kNop, kSleep});
    dsp().nextSample();
    EXPECT_FALSE(dsp().codeChanged);
    dsp().bindings[5].mayChange = 0x03FF;
    dsp().NMem[5] = 0x8000;
    owner->writeCodeWords(5, {0x8123}); // only bits the binding allows
    EXPECT_FALSE(dsp().codeChanged);
    EXPECT_EQ(dsp().NMem[5], 0x8123);
    owner->writeCodeWords(5, {0x9123});
    EXPECT_TRUE(dsp().codeChanged);
    owner->writeCodePair(0x10, 0x12345678);
    EXPECT_EQ(dsp().NMem[0x10], 0x1234);
    EXPECT_EQ(dsp().NMem[0x11], 0x5678);
}

TEST_F(DspFixture, ThreadedAndInlineProduceTheSameSamples)
{
    DspTestOwner threadedOwner;
    for (DspTestOwner *o : {owner.get(), &threadedOwner}) {
        o->writeCodeWords(0, sawtoothProgram(0x0321));
        o->setRun(true);
    }
    threadedOwner.setMultiTask(true);
    dsp3DO &worker = threadedOwner.dsp;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(worker.nextSample(), dsp().nextSample()) << i;
        // The ARM side keeps using its register window while the worker runs ahead (no data race
        // under a thread sanitizer); the program reads none of the words written here.
        EXPECT_LT(worker.readPC(), 0x400);
        EXPECT_NE(worker.readPrefetch(), 0);
        EXPECT_EQ(worker.readRunControl() & 1, 1u);
        worker.readEORam(0x3FE);
        worker.writeEIRam(0x10, uint16_t(i));
        worker.writeSemaphore(uint16_t(i));
    }
    // Switching back pauses the worker; inline production goes on from the ring's producer state.
    threadedOwner.setMultiTask(false);
    EXPECT_TRUE(frontend.isThreadIdle(threadedOwner.dsp.thread));
}

TEST_F(DspFixture, ThreadedWithTheRunBitClearRepeatsTheOutputWord)
{
    owner->writeCodeWords(0, sawtoothProgram(0x0321));
    dsp().EORam[dsp3DO::kLeftSample] = 0x1234;
    dsp().EORam[dsp3DO::kRightSample] = 0xABCD;
    owner->setMultiTask(true);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(uint32_t(dsp().nextSample()), 0x1234ABCDu) << i;
    owner->setMultiTask(false);
    EXPECT_EQ(dsp().PC, 1); // nothing ran
}

TEST_F(DspFixture, StateRoundTripContinuesIdentically)
{
    // A frame that spans slices, interrupted mid-frame.
    std::vector<uint16_t> code = {kNop,
                                  arith(2, 0, 1, 2, 2, 0),
                                  address(0x100, false, true),
                                  rightImmediate(3),
                                  movToAddress(0x3FE),
                                  address(0x100),
                                  jump(1),
                                  kNop};
    load(code, 3000);
    for (int i = 0; i < 7; ++i) dsp().nextSample();
    const ATHash<AString, AData> saved = saveItems(dsp());
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(dsp().nextSample());

    DspTestOwner other;
    ASSERT_TRUE(other.dsp.loadState(saved, 0));
    EXPECT_TRUE(other.dsp.codeChanged);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(other.dsp.nextSample(), expected[size_t(i)]) << i;
}

TEST_F(DspFixture, WrongSizedStateIsRefused)
{
    ATHash<AString, AData> saved = saveItems(dsp());
    const uint16_t pc = dsp().PC;
    saved.insert(AString("PC"), AData("\x01\x02\x03", 3));
    saved.insert(AString("RunControl"), AData("\x01\x00\x00\x00", 4));
    EXPECT_FALSE(dsp().loadState(saved, 0));
    EXPECT_EQ(dsp().PC, pc);
}

TEST_F(DspFixture, DamagedStateValuesLoadAsTheirNearestValidValues)
{
    // Flag bytes other than 0 and 1, and a ComputeWait no instruction leaves, from a damaged state.
    load({arith(0, 0, 0, 0, 6, 0), branchIf(12, 0x10), kSleep});
    ATHash<AString, AData> saved = saveItems(dsp());
    saved.insert(AString("JustBrunch"), AData("\x02", 1));
    saved.insert(AString("Work"), AData("\xFF", 1));
    for (const int32_t wait : {INT32_MAX, INT32_MIN, -5, 4}) {
        SCOPED_TRACE(wait);
        saved.insert(AString("ComputeWait"), AData(reinterpret_cast<const char *>(&wait), 4));
        ASSERT_TRUE(dsp().loadState(saved, 0));
        EXPECT_TRUE(dsp().JustBrunch);
        EXPECT_TRUE(dsp().Work);
        EXPECT_GE(dsp().ComputeWait, 0);
        EXPECT_LE(dsp().ComputeWait, 3);
        // The word in the shadow is discarded and the branch after the next word pays a bounded wait.
        EXPECT_EQ(dsp().step(), 1);
        EXPECT_FALSE(dsp().JustBrunch);
        const int branch = dsp().step();
        EXPECT_GE(branch, 1);
        EXPECT_LE(branch, 4);
    }
}

TEST_F(DspFixture, WildStateValuesStayInsideTheMemories)
{
    // Registers restored from a damaged state: every address is masked or checked.
    load({kNop, kSleep});
    dsp().PC = 0xFFFF;
    dsp().RMAP = 0xFFFF;
    dsp().RBASE = 0xFFFF;
    dsp().LR = 0xFFFFFFFF;
    dsp().Prefetch = kRts;
    for (int i = 0; i < 50; ++i) dsp().step();
    EXPECT_FALSE(dsp().Work); // Rts to 0xFFFF, its shadow, then the Sleep seen past the code
    EXPECT_EQ(dsp().PC, 0xFFFF);

    dsp().Work = true;
    dsp().Prefetch = movToRegister(15, true);
    dsp().PC = 0x3FF;
    EXPECT_EQ(dsp().step(), 2);
    EXPECT_EQ(dsp().PC, 0x400);
    EXPECT_EQ(dsp().Prefetch, kSleep);
}
