// CLIO: the register window's edges, the interrupt words and their summary bit, the timers,
// the clocks of the tick, the DMA engines against a small MADAM register bank, the XBUS DMA
// streaming sectors from the CD drive, and the DSP hooks driven by a real DSP program.
#include "3do/dev_clio.h"
#include "machine/frontend.h"
#include "testsupport/dsp_test_owner.h"
#include "testsupport/recording_frontend.h"

#include "testsupport/state_conformance.h"
#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The host: counts audio frames and answers the CD medium (index 0) with `sectors` sectors
// whose every 32-bit host word holds the sector number + 1 (so the disc's byte stream is
// that number in little-endian order).
class ClioHost : public Frontend {
public:
    void xPushAudio(const void *frame, int bytes) override
    {
        ASSERT_EQ(bytes, 4);
        samples.push_back(*static_cast<const uint32_t *>(frame));
    }
    int xRandom() override { return 0x1234567; }
    int xMediaSeek(int media, int sector) override
    {
        if (media != 0 || sector < 0 || sector >= sectors) return 0;
        position = sector;
        return 1;
    }
    int xMediaReadSector(int media, void *buffer) override
    {
        if (media != 0 || position >= sectors) return 0;
        if (!image.empty()) {
            std::memcpy(buffer, image.data() + 2048 * size_t(position++), 2048);
            return 2048;
        }
        auto *words = static_cast<uint32_t *>(buffer);
        for (int i = 0; i < 512; ++i) words[i] = uint32_t(position + 1);
        ++position;
        return 2048;
    }
    int xMediaSize(int media) override { return media == 0 ? sectors : 0; }

    std::vector<uint32_t> samples;
    synth::Bytes image; // when set, the disc's sectors (and sectors = its size / 2048)
    int sectors = 100;
    int position = 0;
};

// The machine around CLIO: MADAM's register bank for the DMA channels, the written-range and
// line-24 reports, and the quota notifications.
class Machine : public Device {
public:
    Machine() : Device("3DO", nullptr) {}
    int notify(Device *, int code, void *) override
    {
        if (code == devNotify::QuotaChanged) ++quotaNotes;
        return 1;
    }
    // Whole-word atomic like MADAM's own accessors: the threaded DSP's hooks use them too.
    uint32_t peek(uint32_t offset)
    {
        return std::atomic_ref<uint32_t>(madam[(offset & 0x7FC) >> 2]).load(std::memory_order_relaxed);
    }
    void poke(uint32_t offset, uint32_t value)
    {
        std::atomic_ref<uint32_t>(madam[(offset & 0x7FC) >> 2]).store(value, std::memory_order_relaxed);
        if (recordPokes) pokes.push_back(offset);
    }
    void written(uint32_t first, uint32_t bytes) { ranges.emplace_back(first, bytes); }
    void line24() { ++line24Calls; }

    uint32_t madam[512] = {};
    std::vector<uint32_t> pokes;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool recordPokes = false;
    int quotaNotes = 0;
    int line24Calls = 0;
};

class Clio : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory.assign(memory3DO::MemoryBytes / 4, 0);
        clio = std::make_unique<devCLIO>("CLIO", &machine, bytes(), 0, true, 7);
        clio->peekMadam.bind(&machine, &Machine::peek);
        clio->pokeMadam.bind(&machine, &Machine::poke);
        clio->memoryWritten.bind(&machine, &Machine::written);
        clio->line24Hook.bind(&machine, &Machine::line24);
        clio->reset();
    }
    void TearDown() override { clio.reset(); }

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(memory.data()); }
    uint16_t half(uint32_t address)
    {
        return reinterpret_cast<uint16_t *>(memory.data())[(address ^ 2) >> 1];
    }
    void setHalf(uint32_t address, uint16_t v)
    {
        reinterpret_cast<uint16_t *>(memory.data())[(address ^ 2) >> 1] = v;
    }
    uint32_t word0() { return clio->read(0x040); }
    uint32_t word1() { return clio->read(0x060); }

    ClioHost host;
    ScopedFrontend installed{&host};
    Machine machine;
    std::vector<uint32_t> memory;
    std::unique_ptr<devCLIO> clio;
};

TEST_F(Clio, ConstructionAnnouncesTheQuotaAndBuildsTheChildrenInOrder)
{
    EXPECT_EQ(machine.quotaNotes, 1);
    ASSERT_EQ(clio->children.count(), 3);
    EXPECT_EQ(clio->child(0)->name, AString("XBUS"));
    EXPECT_EQ(clio->child(1)->name, AString("DSP"));
    EXPECT_EQ(clio->child(2)->name, AString("VDLP"));
    const Device::Registry &items = *clio->registry();
    const char *names[] = {"REGS", "DSPCalibration", "TimersTickAccum", "AudioTickAccum", "VDLPTickAccum"};
    ASSERT_EQ(items.count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(items.keyAt(i), AString(names[i]));
    EXPECT_EQ(items.valueAt(0).size, 65536);
}

TEST_F(Clio, StateConformance)
{
    expectStateConformance(*clio);
}

TEST_F(Clio, ResetValues)
{
    clio->write(0x1234, 5);
    clio->reset();
    EXPECT_EQ(clio->read(0x1234), 0u);
    EXPECT_EQ(clio->read(0x028), 64u);
    EXPECT_EQ(clio->read(0x03C), 0x1234567u);
    EXPECT_EQ(clio->read(0x400), 0x80u);
    EXPECT_EQ(clio->armQuota(), 33);
}

TEST_F(Clio, LoadingAStateRestartsTheClocksUnlessSaved)
{
    clio->tick(1000);
    ASSERT_NE(clio->VDLPTickAccum, 0u);
    clio->regs[0x10 / 4] = 0x77;
    ATHash<AString, AData> saved;
    saved.insert(AString("REGS"), AData(reinterpret_cast<const char *>(clio->regs), sizeof(clio->regs)));
    clio->regs[0x10 / 4] = 0;
    ASSERT_TRUE(clio->loadState(saved, clio->stateVersion()));
    EXPECT_EQ(clio->read(0x10), 0x77u);
    EXPECT_EQ(clio->AudioTickAccum, 0u);
    EXPECT_EQ(clio->TimersTickAccum, 0u);
    EXPECT_EQ(clio->VDLPTickAccum, 0u);
}

TEST_F(Clio, DspCycleRunCarriesItsBalance)
{
    clio->runDspCycles(10);
    EXPECT_LE(clio->DSPCalibration, 0);
    const int32_t carried = clio->DSPCalibration;
    clio->runDspCycles(0);
    EXPECT_EQ(clio->DSPCalibration, carried) << "a negative balance runs nothing";
}

// Each row: a write (or none), then the word read back at an offset.
struct WindowCase {
    const char *name;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    uint32_t readAt;
    uint32_t expected;
};

TEST_F(Clio, RegisterWindowEdges)
{
    const WindowCase cases[] = {
        {"revision", {{0x000, 0xFFFF}}, 0x000, 0x02022000},
        {"0x414 constant", {{0x414, 7}}, 0x414, 0x4000},
        {"plain store", {{0x010, 0xDEADBEEF}}, 0x010, 0xDEADBEEF},
        {"window repeats every 64 KB", {{0x03410010, 0x55}}, 0x03400010, 0x55},
        {"low address bits ignored", {{0x012, 0x66}}, 0x010, 0x66},
        {"0x03C ignores writes", {{0x03C, 1}}, 0x03C, 0x1234567},
        {"mask 0 reads bit 31", {}, 0x048, 0x80000000},
        {"mask 0 set", {{0x048, 0x12}}, 0x04C, 0x80000012},
        {"mask 0 clear", {{0x048, 0x12}, {0x04C, 0x10}}, 0x048, 0x80000002},
        {"0x050 set/clear", {{0x050, 0xF0}, {0x054, 0x30}}, 0x054, 0xC0},
        {"mask 1 set/clear", {{0x068, 0x7}, {0x06C, 0x2}}, 0x06C, 0x5},
        {"0x084 keeps 4 bits", {{0x084, 0x1234}}, 0x084, 0x4},
        {"timer counter 16 bits", {{0x100, 0x12345678}}, 0x100, 0x5678},
        {"timer reload last", {{0x17C, 0x1234}}, 0x17C, 0x1234},
        {"above the timers", {{0x180, 0x12345678}}, 0x180, 0x12345678},
        {"timer control 0", {{0x200, 0xFF}, {0x204, 0x0F}}, 0x204, 0xF0},
        {"timer control 1", {{0x208, 0x11}, {0x20C, 0x01}}, 0x208, 0x10},
        {"slack 10 bits", {{0x220, 0x7FF}}, 0x220, 0x3FF},
        {"dma enable", {{0x304, 0x30003}, {0x308, 0x10001}}, 0x304, 0x20002},
        {"xbus control keeps bit 7", {{0x400, 0x4001}}, 0x400, 0x81},
        {"xbus dma request drops bit 7", {{0x400, 0x880}}, 0x400, 0x800},
        {"0x404 stored, reads 0x400", {{0x404, 0x200}}, 0x404, 0x80},
        {"0x17E4 stored", {{0x17E4, 9}}, 0x17E4, 9},
        {"code window stored", {{0x2004, 0x12345}}, 0x2004, 0x12345},
        {"top of the window", {{0xFFFC, 3}}, 0xFFFC, 3},
    };
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        clio->reset();
        for (auto [address, value] : c.writes) clio->write(address, value);
        EXPECT_EQ(clio->read(c.readAt), c.expected);
    }
}

// The decode table: the byte index must name, for every offset of the window, the row that
// lists it (found here by walking the rows), and every register with its own behaviour must
// have a row, or it would silently become plain storage.
TEST_F(Clio, RegisterMapDecodesEveryOffset)
{
    for (uint32_t offset = 0; offset < 0x10000; offset += 4) {
        const devCLIO::registerRow *listed = nullptr;
        for (int r = 0; r < devCLIO::registerRows; ++r) {
            const devCLIO::registerRow &row = devCLIO::registerMap[r];
            if (row.first <= offset && offset <= row.last) listed = &row;
        }
        ASSERT_EQ(devCLIO::rowAt(offset), listed) << std::hex << offset;
        ASSERT_EQ(devCLIO::rowAt(offset + 0x10000 + 3), listed) << "the window repeats, low bits ignored";
    }
    const uint32_t withRows[] = {
        clioReg::Revision,        clioReg::HorizontalCount,
        clioReg::LineRandom,      clioReg::Interrupt0,
        clioReg::Interrupt0Clear, clioReg::Mask0,
        clioReg::Mask0Clear,      clioReg::Word50,
        clioReg::Word50Clear,     clioReg::Interrupt1,
        clioReg::Interrupt1Clear, clioReg::Mask1,
        clioReg::Mask1Clear,      clioReg::BankSelect,
        clioReg::Timers,          clioReg::TimersEnd - 4,
        clioReg::TimerControl0,   clioReg::TimerControl0Clear,
        clioReg::TimerControl1,   clioReg::TimerControl1Clear,
        clioReg::TimerSlack,      clioReg::StopDma,
        clioReg::DmaEnable,       clioReg::DmaEnableClear,
        clioReg::XbusControl,     clioReg::XbusGate,
        clioReg::Constant414,     clioReg::XbusSelect,
        clioReg::XbusPoll,        clioReg::XbusStatus,
        clioReg::XbusData,        clioReg::XbusWindowEnd - 4,
        clioReg::DspSemaphore,    clioReg::DspRestartFrame,
        clioReg::DspRestart,      clioReg::DspRandom,
        clioReg::DspPC,           clioReg::DspPrefetch,
        clioReg::DspRunControl,   clioReg::DspCodePairs,
        clioReg::DspCode,         clioReg::DspInputPairs,
        clioReg::DspInputs,       clioReg::DspOutputPairs,
        clioReg::DspOutputs,      clioReg::DspEnd - 4,
    };
    for (uint32_t offset : withRows) EXPECT_NE(devCLIO::rowAt(offset), nullptr) << std::hex << offset;
    for (uint32_t offset : {clioReg::Vint0Line, clioReg::Vint1Line, clioReg::Preset, clioReg::VerticalCount,
                            clioReg::TimersEnd, clioReg::DspEnd})
        EXPECT_EQ(devCLIO::rowAt(offset), nullptr) << std::hex << offset;
}

// Every offset outside the rows is plain storage: written all at once, each reads back its own
// value from its own word of the register file.
TEST_F(Clio, OffsetsOutsideTheMapAreStorage)
{
    auto pattern = [](uint32_t offset) { return offset * 0x9E3779B1u ^ 0xA5A5A5A5u; };
    for (uint32_t offset = 0; offset < 0x10000; offset += 4)
        if (!devCLIO::rowAt(offset)) clio->write(offset, pattern(offset));
    for (uint32_t offset = 0; offset < 0x10000; offset += 4) {
        if (devCLIO::rowAt(offset)) continue;
        ASSERT_EQ(clio->read(offset), pattern(offset)) << std::hex << offset;
        ASSERT_EQ(clio->regs[offset / 4], pattern(offset)) << std::hex << offset;
    }
}

TEST_F(Clio, SlackSetsTheQuotaAndNotifies)
{
    const int before = machine.quotaNotes;
    clio->write(0x220, 0x7FF);
    EXPECT_EQ(clio->armQuota(), 284);
    EXPECT_EQ(clio->timerPeriod(), 0x3FFu + 64);
    clio->write(0x220, 0);
    EXPECT_EQ(clio->armQuota(), 33);
    EXPECT_EQ(machine.quotaNotes, before + 2);
    // A restored register file may hold any slack: it is used as 10 bits.
    clio->regs[0x220 / 4] = 0xFFFFFFFF;
    EXPECT_EQ(clio->armQuota(), 284);
    EXPECT_EQ(clio->timerPeriod(), 0x3FFu + 64);
    clio->tick(1000); // finishes: the loop counts with the masked period
}

TEST_F(Clio, SecondWordSummaryBit)
{
    clio->write(0x060, 0x1);
    EXPECT_EQ(word0(), 0x80000000u);
    clio->write(0x044, 0x7FFFFFFF);
    EXPECT_EQ(word0(), 0x80000000u);
    clio->write(0x044, 0xFFFFFFFF); // bit 31 named explicitly: cleared although word 1 is set
    EXPECT_EQ(word0(), 0u);
    clio->write(0x040, 0);
    EXPECT_EQ(word0(), 0x80000000u);
    clio->write(0x064, 0x1);
    EXPECT_EQ(word1(), 0u);
    EXPECT_EQ(word0(), 0u);
    clio->write(0x040, 0x4);
    EXPECT_EQ(word0(), 0x4u);
    clio->raiseInterrupt(0, 2);
    EXPECT_EQ(word0(), 0x80000004u);
    clio->write(0x064, 0x2);
    EXPECT_EQ(word0(), 0x4u);
}

TEST_F(Clio, FiqFollowsTheMasks)
{
    EXPECT_FALSE(clio->fiqRequested());
    clio->raiseInterrupt(0, 1);
    EXPECT_FALSE(clio->fiqRequested()) << "bit 31 alone never requests FIQ";
    clio->write(0x048, 0x80000000u);
    EXPECT_FALSE(clio->fiqRequested());
    clio->write(0x068, 1);
    EXPECT_TRUE(clio->fiqRequested());
    EXPECT_EQ(clio->maskedPending(true), 1u);
    clio->write(0x064, 1);
    EXPECT_FALSE(clio->fiqRequested());
    clio->raiseInterrupt(0x800, 0);
    clio->write(0x048, 0x800);
    EXPECT_TRUE(clio->fiqRequested());
    EXPECT_EQ(clio->maskedPending(false), 0x800u);
}

TEST_F(Clio, TimersCountUnderflowAndStop)
{
    for (uint32_t i = 0; i < 16; ++i) clio->write(0x100 + 8 * i, i);
    clio->write(0x200, 0x11111111);
    clio->write(0x208, 0x11111111);
    clio->stepTimers();
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(clio->read(0x100 + 8 * i), i == 0 ? 0xFFFFu : i - 1) << i;
    EXPECT_EQ(clio->read(0x200), 0x11111110u); // timer 0 stopped
    EXPECT_EQ(word0(), 0u);                    // an even timer raises nothing
    clio->stepTimers();
    EXPECT_EQ(clio->read(0x108), 0xFFFFu);
    EXPECT_EQ(word0(), 1u << 10); // TIMINT1
    for (int k = 0; k < 14; ++k) clio->stepTimers();
    EXPECT_EQ(clio->read(0x200), 0u);
    EXPECT_EQ(clio->read(0x208), 0u);
    EXPECT_EQ(word0(), 0x7F8u); // the eight odd timers
}

TEST_F(Clio, TimerReloadAndCascade)
{
    // Timer 0 reloads 2: it underflows every third step; timer 1 is cascaded on it with reload.
    clio->write(0x100, 0);
    clio->write(0x104, 2);
    clio->write(0x108, 1);
    clio->write(0x10C, 1);
    clio->write(0x200, 0x73); // timer 0 enable+reload, timer 1 enable+reload+cascade
    std::vector<uint32_t> timer1;
    for (int k = 0; k < 9; ++k) {
        clio->stepTimers();
        timer1.push_back(clio->read(0x108));
    }
    EXPECT_EQ(timer1, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(word0(), 1u << 10);

    // Timer 0 with the cascade bit counts every step; a disabled timer breaks the chain.
    clio->reset();
    clio->write(0x100, 5);
    clio->write(0x110, 0);
    clio->write(0x118, 9);
    clio->write(0x200, 0x5005); // timer 0 cascade+enable, timer 1 off, timer 2 none, timer 3 cascade
    clio->stepTimers();
    EXPECT_EQ(clio->read(0x100), 4u);
    clio->write(0x108, 0);
    clio->write(0x200, 0x0400); // timer 2 cascaded behind disabled timer 1
    for (int k = 0; k < 5; ++k) clio->stepTimers();
    EXPECT_EQ(clio->read(0x110), 0u);
}

TEST_F(Clio, AudioCadence)
{
    clio->tick(2551);
    EXPECT_EQ(host.samples.size(), 9u);
    EXPECT_EQ(clio->AudioTickAccum, 0u);
    host.samples.clear();
    clio->tick(283);
    EXPECT_EQ(host.samples.size(), 0u);
    EXPECT_EQ(clio->AudioTickAccum, 2547u);
    clio->tick(1);
    EXPECT_EQ(host.samples.size(), 1u);
    host.samples.clear();
    for (int i = 0; i < 2551; ++i) clio->tick(1);
    EXPECT_EQ(host.samples.size(), 9u);
}

TEST_F(Clio, TimerPrescaler)
{
    clio->write(0x100, 1000);
    clio->write(0x200, 1);
    clio->tick(32 * 10);
    EXPECT_EQ(clio->read(0x100), 990u);
    clio->write(0x220, 0x3FF);
    clio->tick(1087); // two prescaler periods of 543.5 units
    EXPECT_EQ(clio->read(0x100), 988u);
}

TEST_F(Clio, PalFieldAndVerticalInterrupts)
{
    clio->write(0x008, 0x800 + 5);
    clio->write(0x00C, 300);
    std::vector<uint32_t> counts;
    int vint0 = 0, vint1 = 0;
    for (int line = 0; line < 2 * 313; ++line) {
        clio->tick(799); // 5593 units: at most one line per tick
        if (clio->VDLPTickAccum > 5591) clio->tick(1);
        counts.push_back(clio->read(0x034));
        if (word0() & 1) ++vint0;
        if (word0() & 2) ++vint1;
        clio->write(0x044, 3);
    }
    ASSERT_EQ(counts.size(), 626u);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[311], 312u);
    EXPECT_EQ(counts[312], 0x800u);
    EXPECT_EQ(counts[624], 0x800u + 312);
    EXPECT_EQ(counts[625], 0u);
    EXPECT_EQ(vint0, 2);
    EXPECT_EQ(vint1, 2);
    EXPECT_EQ(machine.line24Calls, 2);
}

TEST_F(Clio, NtscLinesAndHorizontalCount)
{
    devCLIO ntsc("CLIO", &machine, bytes(), 0, false, 0);
    ntsc.reset();
    ntsc.tick(799); // 5593: one line, 49 left
    EXPECT_EQ(ntsc.read(0x034), 1u);
    EXPECT_EQ(ntsc.VDLPTickAccum, 5593u - 5544);
    EXPECT_EQ(ntsc.read(0x030), 49u * 1555 / 5544);

    clio->tick(100);
    EXPECT_EQ(clio->read(0x030), 700u * 1568 / 5591);
    clio->write(0x030, 0);
    EXPECT_EQ(clio->VDLPTickAccum, 0u);
    clio->write(0x030, 2000); // clamped to a whole line
    EXPECT_EQ(clio->VDLPTickAccum, 5591u);
    clio->tick(1);
    EXPECT_EQ(clio->read(0x034), 1u);
}

TEST_F(Clio, InputChannelSequence)
{
    for (uint32_t i = 0; i < 4; ++i) setHalf(0x1000 + 2 * i, uint16_t(0x100 + i));
    machine.madam[0x430 / 4] = 0x1000; // channel 3
    machine.madam[0x434 / 4] = 0;
    clio->write(0x304, 1u << 3);
    EXPECT_EQ(clio->dspInFifoStatus(3), 2u);
    EXPECT_EQ(clio->dspInFifoRead(3), 0x100);
    EXPECT_EQ(machine.madam[0x434 / 4], 2u);
    EXPECT_EQ(word0() & (1u << 19), 0u);
    EXPECT_EQ(clio->dspInFifoRead(3), 0x101);
    EXPECT_EQ(word0() & (1u << 19), 1u << 19); // DRDINT3
    EXPECT_EQ(machine.madam[0x430 / 4], 0u);   // reloaded from next address 0
    EXPECT_EQ(clio->read(0x304), 0u);
    EXPECT_EQ(clio->dspInFifoRead(3), 0);
    EXPECT_EQ(clio->dspInFifoStatus(3), 0u);

    // The count walk of eight bytes: six halfwords.
    machine.madam[0x400 / 4] = 0x1000;
    machine.madam[0x404 / 4] = 8;
    machine.madam[0x408 / 4] = 0x1000;
    machine.madam[0x40C / 4] = 0;
    clio->write(0x304, 1);
    std::vector<int32_t> walk;
    for (int i = 0; i < 6; ++i) {
        clio->dspInFifoRead(0);
        walk.push_back(int32_t(machine.madam[0x404 / 4]));
    }
    EXPECT_EQ(walk, (std::vector<int32_t>{10, 4, 6, 0, 2, 0})); // the sixth ends and reloads count 0
    EXPECT_EQ(clio->read(0x304), 1u) << "a next address keeps the channel enabled";
    // Channels beyond 12 do not exist.
    EXPECT_EQ(clio->dspInFifoRead(13), 0);
}

TEST_F(Clio, OutputChannelRanges)
{
    machine.madam[0x510 / 4] = 0x1000; // channel 1
    machine.madam[0x514 / 4] = 40;
    clio->write(0x304, 1u << 17);
    EXPECT_EQ(clio->dspOutFifoStatus(1), 1u);
    clio->dspOutFifoWrite(1, 0xAAAA);
    clio->dspOutFifoWrite(1, 0xBBBB);
    clio->dspOutFifoWrite(1, 0xCCCC);
    EXPECT_EQ(half(0x1000), 0xAAAA);
    EXPECT_EQ(half(0x1004), 0xCCCC);
    machine.madam[0x510 / 4] = 0x1000;
    clio->dspOutFifoWrite(1, 0xDDDD); // inside the recorded range: nothing new
    machine.madam[0x510 / 4] = 0x2000;
    clio->dspOutFifoWrite(1, 0xEEEE);
    clio->deliverWrittenRanges();
    EXPECT_EQ(machine.ranges,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x2000, 2}, {0x1000, 6}})); // newest first

    // The end of a transfer raises DDRINT1 and disables the channel with no next address.
    machine.ranges.clear();
    machine.madam[0x514 / 4] = uint32_t(-4);
    clio->dspOutFifoWrite(1, 1);
    EXPECT_EQ(word0() & (1u << 13), 1u << 13);
    EXPECT_EQ(clio->read(0x304), 0u);
}

TEST_F(Clio, WildDmaAddressesStayInMemory)
{
    // Odd and out-of-range addresses from the registers never leave the memory block, and the
    // reported ranges are clipped to it.
    machine.madam[0x500 / 4] = 0x2FFFFE;
    machine.madam[0x504 / 4] = 100;
    clio->write(0x304, 1u << 16);
    clio->dspOutFifoWrite(0, 0x1111);
    clio->dspOutFifoWrite(0, 0x2222); // at 0x300000: skipped
    EXPECT_EQ(half(0x2FFFFE), 0x1111);
    clio->deliverWrittenRanges();
    EXPECT_EQ(machine.ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2FFFFE, 2}}));

    machine.madam[0x500 / 4] = 0x1001; // odd: the halfword at 0x1000
    clio->dspOutFifoWrite(0, 0x3333);
    EXPECT_EQ(half(0x1000), 0x3333);
    machine.madam[0x500 / 4] = 0xFFFFFFFE;
    clio->dspOutFifoWrite(0, 0x4444);
    machine.ranges.clear();
    clio->deliverWrittenRanges();
    EXPECT_EQ(machine.ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1001, 2}}));

    machine.madam[0x400 / 4] = 0x7FFFFFF1;
    machine.madam[0x404 / 4] = 100;
    clio->write(0x304, 1);
    EXPECT_EQ(clio->dspInFifoRead(0), 0);
    EXPECT_EQ(machine.madam[0x400 / 4], 0x7FFFFFF3u);
}

TEST_F(Clio, StopChannels)
{
    clio->write(0x304, 0xFFFFFFFF);
    machine.recordPokes = true;
    clio->write(0x300, (1u << 3) | (1u << 18));
    EXPECT_EQ(machine.pokes, (std::vector<uint32_t>{0x430, 0x434, 0x438, 0x43C, 0x520, 0x524, 0x528, 0x52C}));
    EXPECT_EQ(clio->read(0x304), ~((1u << 3) | (1u << 18)));
    EXPECT_EQ(clio->read(0x300), 0u);
}

TEST_F(Clio, XbusWindowAndLatchedSelection)
{
    EXPECT_EQ(clio->read(0x540), uint32_t(clio->xbus.cdDrive.readPoll()));
    clio->write(0x500, 0x0F);
    EXPECT_EQ(clio->xbus.selection, 0x0F);
    clio->write(0x500, 0);
    clio->write(0x400, 0x800); // bit 7 clear: the window no longer reaches the bus
    clio->write(0x520, 0x0F);
    EXPECT_EQ(clio->xbus.selection, 0);
    EXPECT_EQ(clio->read(0x400), 0x840u);
    EXPECT_EQ(clio->read(0x500), 0x0Fu);
    EXPECT_EQ(clio->read(0x520), 0x0Fu);
}

class ClioXbusDma : public Clio {
protected:
    // Starts a read of `sectors` sectors at sector 0 (00:02:00) with a free-running drive.
    void startRead(int sectors)
    {
        clio->xbus.cdDrive.setSectorPeriod(0);
        const uint8_t command[] = {0x10, 0, 2, 0, 0, 0, uint8_t(sectors)};
        for (uint8_t b : command) clio->write(0x580, b);
        while (clio->read(0x540) & 0x10) clio->read(0x580);
    }
};

TEST_F(ClioXbusDma, MovesASectorAndFinishes)
{
    startRead(1);
    clio->tick(1);
    ASSERT_TRUE(clio->xbus.readPoll() & 0x20);
    machine.madam[0x540 / 4] = 0x4000;
    machine.madam[0x544 / 4] = 2044;
    clio->write(0x404, 0x200);
    clio->write(0x304, 1u << 20);
    clio->write(0x400, 0x800);
    clio->tick(1);
    // The stream's first byte lands at the word's most significant end.
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(memory[0x4000 / 4 + i], 0x01000000u);
    EXPECT_EQ(machine.madam[0x540 / 4], 0x4800u);
    EXPECT_EQ(machine.madam[0x544 / 4], uint32_t(-4));
    EXPECT_EQ(word0() & 0x20000000u, 0x20000000u); // DEXTINT
    EXPECT_EQ(clio->read(0x304), 0u);
    EXPECT_EQ(clio->read(0x400), 0x80u);
    ASSERT_FALSE(machine.ranges.empty());
    EXPECT_EQ(machine.ranges.back(), std::make_pair(0x4000u, 2048u));
}

TEST_F(ClioXbusDma, SyntheticDiscArrivesInDiscOrder)
{
    synth::OperaVolume volume;
    volume.root.files.push_back({"data", synth::countingBytes(6000, 0x10000)});
    host.image = synth::plainImage(synth::buildOperaVolume(volume));
    host.sectors = int(host.image.size() / 2048);
    clio->xbus.reset();
    ASSERT_GE(host.sectors, 3);
    startRead(2);
    machine.madam[0x540 / 4] = 0x6000;
    machine.madam[0x544 / 4] = 4092;
    clio->write(0x404, 0x200);
    clio->write(0x304, 1u << 20);
    clio->write(0x400, 0x800);
    for (int i = 0; i < 4 && (clio->read(0x304) & (1u << 20)); ++i) clio->tick(1);
    ASSERT_EQ(machine.madam[0x544 / 4], uint32_t(-4));
    // Byte i of the disc at machine address 0x6000 + i, as the processor reads bytes.
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(bytes()[(0x6000 + i) ^ 3], host.image[i]) << i;
}

TEST_F(ClioXbusDma, WaitsForDataAndMovesTheNextSector)
{
    startRead(2);
    clio->tick(1);
    // The transfer of 4096 bytes spans both sectors.
    machine.madam[0x540 / 4] = 0x8000;
    machine.madam[0x544 / 4] = 4092;
    clio->write(0x404, 0x200);
    clio->write(0x304, 1u << 20);
    clio->write(0x400, 0x800);
    for (int i = 0; i < 4 && (clio->read(0x304) & (1u << 20)); ++i) clio->tick(1);
    EXPECT_EQ(memory[0x8000 / 4], 0x01000000u);
    EXPECT_EQ(memory[0x8800 / 4], 0x02000000u);
    EXPECT_EQ(memory[0x8FFC / 4], 0x02000000u);
    EXPECT_EQ(machine.madam[0x544 / 4], uint32_t(-4));
}

TEST_F(ClioXbusDma, DryDriveHoldsTheProgress)
{
    startRead(2);
    clio->tick(1); // sector 0 arrives with the free-running drive; sector 1 will take a period
    clio->xbus.cdDrive.setSectorPeriod(100000);
    machine.madam[0x540 / 4] = 0x8000;
    machine.madam[0x544 / 4] = 4092;
    clio->write(0x404, 0x200);
    clio->write(0x304, 1u << 20);
    clio->write(0x400, 0x800);
    clio->tick(1);
    EXPECT_EQ(machine.madam[0x540 / 4], 0x8800u);
    EXPECT_EQ(machine.madam[0x544 / 4], 2044u);
    EXPECT_EQ(word0() & 0x20000000u, 0u);
    EXPECT_EQ(clio->read(0x400), 0xC00u); // in progress, the window off
    clio->tick(100000);
    EXPECT_EQ(machine.madam[0x544 / 4], uint32_t(-4));
    EXPECT_EQ(memory[0x8FFC / 4], 0x02000000u);
    EXPECT_EQ(word0() & 0x20000000u, 0x20000000u);
}

TEST_F(ClioXbusDma, GateClosedFinishesAtOnce)
{
    startRead(1);
    clio->tick(1);
    machine.madam[0x540 / 4] = 0x4000;
    machine.madam[0x544 / 4] = 2044;
    clio->write(0x304, 1u << 20);
    clio->write(0x400, 0x800);
    clio->tick(1);
    EXPECT_EQ(machine.madam[0x544 / 4], uint32_t(-4));
    EXPECT_EQ(machine.madam[0x540 / 4], 0x4000u);
    EXPECT_EQ(word0() & 0x20000000u, 0x20000000u);
}

TEST_F(ClioXbusDma, DestinationAtTheTopOfMemory)
{
    startRead(1);
    clio->tick(1);
    machine.madam[0x540 / 4] = 0x2FFC00;
    machine.madam[0x544 / 4] = 2044;
    clio->write(0x404, 0x200);
    clio->write(0x304, 1u << 20);
    clio->write(0x400, 0x800);
    clio->tick(1);
    EXPECT_EQ(machine.madam[0x540 / 4], 0x300400u);
    EXPECT_EQ(memory[0x2FFFFC / 4], 0x01000000u);
    EXPECT_EQ(machine.ranges.back(), std::make_pair(0x2FFC00u, 0x400u));
}

// A DSP program that copies input channel 0 into output channel 0 (one sample late, as the
// input latch works) and raises its interrupt once per frame.
std::vector<uint16_t> passThroughProgram()
{
    using namespace dspasm;
    return {kNop, movToAddress(0x3F0), address(0x0F0), movToAddress(0x3EE), rightImmediate(1), kSleep};
}

void loadProgram(devCLIO &c, const std::vector<uint16_t> &code)
{
    for (size_t i = 0; i < code.size(); ++i) c.write(0x2000 + 4 * uint32_t(i), code[i]);
    c.write(0x17E4, 0);
    c.write(0x17FC, 1);
}

class ClioDsp : public Clio {
protected:
    void arm(devCLIO &c)
    {
        for (uint32_t i = 0; i < 64; ++i) setHalf(0x10000 + 2 * i, uint16_t(0x7000 + i));
        machine.madam[0x400 / 4] = 0x10000;
        machine.madam[0x404 / 4] = 64 * 2 - 4;
        machine.madam[0x500 / 4] = 0x20000;
        machine.madam[0x504 / 4] = 64 * 2 - 4;
        c.write(0x304, 1u | (1u << 16));
        loadProgram(c, passThroughProgram());
    }
};

TEST_F(ClioDsp, ProgramMovesDataThroughTheChannels)
{
    arm(*clio);
    clio->tick(2551 * 8); // 72 samples
    EXPECT_EQ(host.samples.size(), 72u);
    EXPECT_TRUE(word0() & 0x800u);     // DSPPINT
    EXPECT_TRUE(word0() & (1u << 16)); // DRDINT0
    EXPECT_TRUE(word0() & (1u << 12)); // DDRINT0
    EXPECT_EQ(half(0x20000), 0u);      // the latch held nothing yet
    for (uint32_t i = 1; i < 64; ++i) ASSERT_EQ(half(0x20000 + 2 * i), 0x7000 + i - 1) << i;
    // The output stream was reported as one growing range, delivered sample by sample.
    ASSERT_FALSE(machine.ranges.empty());
    for (auto [first, bytes] : machine.ranges) {
        EXPECT_GE(first, 0x20000u);
        EXPECT_LE(first + bytes, 0x20080u);
    }
}

TEST_F(ClioDsp, ThreadedModeGivesTheSameMemory)
{
    // Run inline first, then the same with the worker; compare the output and the interrupts.
    arm(*clio);
    clio->tick(2551 * 8);
    const std::vector<uint32_t> inlineMemory(memory.begin() + 0x20000 / 4, memory.begin() + 0x20080 / 4);
    const std::vector<uint32_t> inlineSamples = host.samples;
    const uint32_t inlineInterrupts = word0();

    clio->reset();
    std::fill(memory.begin(), memory.end(), 0);
    host.samples.clear();
    clio->setThreaded(true);
    arm(*clio);
    clio->tick(2551 * 8);
    clio->event(devEvent::FinishWork);
    clio->setThreaded(false);
    const std::vector<uint32_t> threadedMemory(memory.begin() + 0x20000 / 4, memory.begin() + 0x20080 / 4);
    EXPECT_EQ(threadedMemory, inlineMemory);
    EXPECT_EQ(host.samples.size(), inlineSamples.size());
    EXPECT_EQ(word0() & 0x1F800u, inlineInterrupts & 0x1F800u);
}

TEST_F(ClioDsp, RegisterWindowReachesTheDsp)
{
    clio->write(0x17D0, 0xABCD1234);
    EXPECT_EQ(clio->read(0x17D0), 0x00081234u);
    clio->write(0x1804, 0x11112222); // code words 2 and 3
    EXPECT_EQ(clio->dsp.NMem[2], 0x1111);
    EXPECT_EQ(clio->dsp.NMem[3], 0x2222);
    clio->write(0x1C08, 0x33334444); // repeats 0x1808
    EXPECT_EQ(clio->dsp.NMem[4], 0x3333);
    EXPECT_EQ(clio->dsp.NMem[5], 0x4444);
    clio->write(0x2804, 0x5555); // (0x2804 >> 2) & 0x1FF = 1
    EXPECT_EQ(clio->dsp.NMem[1], 0x5555);
    clio->dsp.codeChanged = false;
    clio->write(0x2804, 0x5555); // unchanged, unbound: still a change
    EXPECT_TRUE(clio->dsp.codeChanged);
    clio->write(0x3008, 0xAAAABBBB); // input words 4 and 5
    EXPECT_EQ(clio->dsp.EIRam[4], 0xAAAA);
    EXPECT_EQ(clio->dsp.EIRam[5], 0xBBBB);
    clio->write(0x3410, 0x12345678); // input word 4
    EXPECT_EQ(clio->dsp.EIRam[4], 0x5678);
    clio->dsp.EORam[0x10] = 0x1111;
    clio->dsp.EORam[0x11] = 0x2222;
    EXPECT_EQ(clio->read(0x3820), 0x11112222u);
    EXPECT_EQ(clio->read(0x3C40), 0x1111u);
    clio->write(0x17FC, 0);
    EXPECT_EQ(clio->read(0x17FC) & 1, clio->dsp.Work ? 0u : 1u);
    clio->dsp.RndSeed = 1;
    const uint32_t expect = ((1u * 1103515245u + 12345u) & 0x7FFFFFFF) >> 16;
    EXPECT_EQ(clio->read(0x17F0), expect);
}

} // namespace
