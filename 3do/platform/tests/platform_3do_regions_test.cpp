// Region watches of the assembled machine: validation, notifications through the memory map
// and the SPORT page path, eviction, and the frame slice's batches, stalls and FIQ entry.
#include <gtest/gtest.h>

#include <memory>

#include "3do/platform/platform_3do.h"
#include "3do/platform/tests/machine_host.h"

namespace {

struct Owner : ADelegateAllow {
    struct Call {
        uint32_t address;
        bool changed;
        int offset, length;
    };
    std::vector<Call> calls;
    bool answer = false;
    Device *unwatchFrom = nullptr; // unwatch inside the change notification

    bool heard(const devRegion *region, bool changed, int offset, int length)
    {
        calls.push_back({region->address, changed, offset, length});
        if (changed && unwatchFrom) unwatchFrom->unwatchRegion(region);
        return answer;
    }
    devRegionCallback callback()
    {
        return devRegionCallback(ADelegate<bool(const devRegion *, bool, int, int)>(this, &Owner::heard),
                                 false);
    }
    int releases() const
    {
        int n = 0;
        for (const Call &c : calls) n += !c.changed;
        return n;
    }
};

class regionTest : public ::testing::Test {
protected:
    RecordingFrontend host;
    std::unique_ptr<platform3DO> machine;
    Owner owner;

    void SetUp() override
    {
        // add r0, r0, #1; b loop  (at 0x03000000)
        host.media[1].bytes = bigEndianBytes({0xE2800001, 0xEAFFFFFD});
        machine = std::make_unique<platform3DO>();
    }
    void TearDown() override { machine.reset(); }

    devRegion watch(uint32_t address, uint32_t size, int type = devRegionType::CelImage)
    {
        devRegion r;
        r.address = address;
        r.size = size;
        r.type = type;
        r.owner = &owner;
        const devRegionCallback cb = owner.callback();
        machine->watchRegion(&r, &cb);
        return r;
    }
};

TEST_F(regionTest, refusesRegionsOutsideMemory)
{
    struct Case {
        uint32_t address, size;
    };
    const Case refused[] = {
        {0x1000, 0}, {0x300000, 4}, {0x2FFFF0, 0x11}, {0x2FFFF0, 0xFFFFFFF0}, {0xFFFFFFFC, 8}};
    for (const Case &c : refused) {
        const devRegion r = watch(c.address, c.size);
        EXPECT_EQ(r.handle, nullptr) << std::hex << c.address;
    }
    EXPECT_EQ(machine->lru.inUse(), 0);
    const devRegion edge = watch(0x2FFFF0, 0x10);
    EXPECT_NE(edge.handle, nullptr);
    machine->unwatchRegion(&edge);
    EXPECT_EQ(owner.releases(), 1);
    machine->unwatchRegion(&edge); // stale handle: nothing
    EXPECT_EQ(owner.releases(), 1);
}

TEST_F(regionTest, storesReachTheOwnerAndATrueAnswerReleasesAfterTheStore)
{
    const devRegion r = watch(0x1002, 0x20);
    machine->write8(0x1010, 1);
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_TRUE(owner.calls[0].changed);
    EXPECT_EQ(owner.calls[0].offset, 0xE); // 4 * 4 words - the 2 bytes before the region
    EXPECT_EQ(owner.calls[0].length, 4);
    machine->write32(0x1000, 5); // the first word: its length is cut by the misalignment
    EXPECT_EQ(owner.calls[1].offset, 0);
    EXPECT_EQ(owner.calls[1].length, 2);
    owner.answer = true;
    machine->write32(0x1020, 5);
    ASSERT_EQ(owner.calls.size(), 4u);
    EXPECT_TRUE(owner.calls[2].changed);
    EXPECT_FALSE(owner.calls[3].changed);
    machine->write32(0x1020, 5);
    EXPECT_EQ(owner.calls.size(), 4u);
    (void)r;
}

TEST_F(regionTest, unwatchingInsideTheCallbackEqualsAnsweringTrue)
{
    watch(0x2000, 0x10);
    owner.unwatchFrom = machine.get();
    machine->write32(0x2004, 1);
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_FALSE(owner.calls[1].changed);
    EXPECT_EQ(machine->lru.inUse(), 0);
}

TEST_F(regionTest, chipStoresAndVramPages)
{
    const devRegion r = watch(0x200100, 0x1000, devRegionType::OsBitmap);
    EXPECT_EQ(machine->lru.inUse(), 0); // bitmaps are never in the list
    machine->vramPageWritten(0);
    ASSERT_EQ(owner.calls.size(), 0u); // page stores of SPORT never reach bitmaps
    const devRegion t = watch(0x200100, 0x1000, devRegionType::CelTexture);
    machine->vramPageWritten(0);
    machine->vramPageWritten(1);
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_EQ(owner.calls[0].offset, 0);
    EXPECT_EQ(owner.calls[0].length, 2048 - 0x100);
    EXPECT_EQ(owner.calls[1].offset, 2048 - 0x100);
    EXPECT_EQ(owner.calls[1].length, 2048);
    owner.calls.clear();
    // A CEL engine store reaches the texture but not the bitmap; a DMA store reaches both.
    machine->celRangeWritten(0x200200, 4);
    EXPECT_EQ(owner.calls.size(), 1u);
    machine->rangeWritten(0x200200, 4);
    EXPECT_EQ(owner.calls.size(), 3u);
    // A whole aligned page goes through the page map.
    owner.calls.clear();
    machine->rangeWritten(0x200800, 0x800);
    EXPECT_EQ(owner.calls.size(), 2u);
    // Wild ranges from a chip are clipped to memory.
    machine->rangeWritten(0x2FFFF0, 0xFFFFFFFF);
    machine->rangeWritten(0x7FFFFFFF, 16);
    ATArray<devRegion> found;
    machine->findRegions(found, 0x200300, -1, 0);
    EXPECT_EQ(found.count(), 2);
    found = ATArray<devRegion>();
    machine->findRegions(found, 0x200300, devRegionType::OsBitmap, 0);
    EXPECT_EQ(found.count(), 1);
    machine->findRegions(found, 0x400000, -1, 0);
    EXPECT_EQ(found.count(), 1);
    ATArray<devRegion> all;
    machine->collectRegions(all, ATSet<int>(), 0);
    EXPECT_EQ(all.count(), 2);
    (void)r;
    (void)t;
}

TEST_F(regionTest, trimKeeps1024AndTouchingSavesARegion)
{
    machine->celEngine->peakCelCount = 0;
    std::vector<devRegion> regions;
    for (int i = 0; i < 1025; ++i) regions.push_back(watch(0x10000 + 16 * uint32_t(i), 8));
    watch(0x90000, 8, devRegionType::OsBitmap);
    machine->touchRegion(&regions[0]);
    machine->trimRegions();
    EXPECT_EQ(machine->lru.inUse(), 1024);
    ASSERT_EQ(owner.releases(), 1);
    EXPECT_EQ(owner.calls.back().address, 0x10010u); // the oldest after the touch
    machine->celEngine->peakCelCount = 2000;
    regions.push_back(watch(0x80000, 8));
    machine->trimRegions();
    EXPECT_EQ(machine->lru.inUse(), 1025);
    // A reset releases every watch.
    machine->reset();
    EXPECT_EQ(owner.releases(), 1 + 1025 + 1);
    EXPECT_EQ(machine->lru.inUse(), 0);
}

// An owner that watches a new region while its old one is released by a reset: nothing leaks
// and the new watch is released too.
struct Rewatcher : Owner {
    Device *machine = nullptr;
    int rewatches = 0;
    bool rewatch(const devRegion *region, bool changed, int, int)
    {
        if (!changed && rewatches < 3) {
            ++rewatches;
            devRegion again = *region;
            again.handle = nullptr;
            const devRegionCallback cb(
                ADelegate<bool(const devRegion *, bool, int, int)>(this, &Rewatcher::rewatch), false);
            machine->watchRegion(&again, &cb);
        }
        return false;
    }
};

TEST_F(regionTest, watchesAskedForDuringAResetAreReleased)
{
    Rewatcher rewatcher;
    rewatcher.machine = machine.get();
    devRegion r;
    r.address = 0x3000;
    r.size = 64;
    r.type = devRegionType::CelImage;
    const devRegionCallback cb(
        ADelegate<bool(const devRegion *, bool, int, int)>(&rewatcher, &Rewatcher::rewatch), false);
    machine->watchRegion(&r, &cb);
    machine->reset();
    EXPECT_GE(rewatcher.rewatches, 1);
    EXPECT_EQ(machine->lru.inUse(), 0);
    machine->reset();
}

TEST_F(regionTest, idleSkipRunsNoInstruction)
{
    machine->os.IdleTask = 0x03000000;
    const uint32_t before = machine->tickCounter;
    machine->runFrame();
    EXPECT_EQ(machine->arm.gpr[0], 0u);
    EXPECT_GE(machine->tickCounter - before, 0x40000u);
    EXPECT_LE(machine->tickCounter - before, 0x40000u + machine->ARMQuota);
    machine->os.IdleTask = 0xFFFFFFFF;
    machine->runFrame();
    EXPECT_GT(machine->arm.gpr[0], 1000u);
    EXPECT_EQ(host.flushes, 2);
}

TEST_F(regionTest, celStallChargesTheArmInBatches)
{
    machine->write32(0x03400220, 600); // the longest batch: 284 units
    ASSERT_EQ(machine->ARMQuota, 284u);
    machine->runFrame();
    const uint32_t free = machine->arm.gpr[0];
    machine->arm.gpr[0] = 0;
    machine->celEngine->state = gfxCELEngine::stateBusy;
    machine->CEL2ARMClocks = 0x20000; // half the slice
    machine->runFrame();
    EXPECT_EQ(machine->celEngine->state, gfxCELEngine::stateIdle);
    EXPECT_EQ(machine->CEL2ARMClocks, 0u);
    EXPECT_NEAR(double(machine->arm.gpr[0]), free / 2.0, free * 0.02);

    // Busy while the ARM is in its FIQ handler: the engine pauses and the ARM runs on.
    machine->arm.gpr[0] = 0;
    machine->celEngine->state = gfxCELEngine::stateBusy;
    machine->CEL2ARMClocks = 1000;
    machine->arm.switchBanks(cpuARM::modeFIQ);
    machine->arm.cpsr = 0xD1;
    machine->runFrame();
    EXPECT_EQ(machine->celEngine->state, gfxCELEngine::statePause);
    EXPECT_GT(machine->arm.gpr[0], 0u);
}

TEST_F(regionTest, fiqEntry)
{
    machine->write32(0x1C, 0xEAFFFFFE);        // the FIQ vector: b .
    machine->write32(0x03400048, 0x80000000u); // mask bit 31 of word 0 only
    machine->clio.raiseInterrupt(0, 1);        // word 1 pending: bit 31 of word 0 follows
    machine->arm.cpsr = 0x13;
    machine->runFrame();
    EXPECT_NE(machine->arm.gpr[15], 0x1Cu); // bit 31 alone never enters FIQ

    machine->write32(0x03400048, 0x1);
    machine->arm.cpsr = 0xD3; // F set: no entry
    machine->clio.raiseInterrupt(1, 0);
    machine->runFrame();
    EXPECT_EQ(machine->arm.cpsr & 0x1F, 0x13u);

    machine->arm.cpsr = 0x13;
    machine->runFrame();
    EXPECT_EQ(machine->arm.cpsr & 0x1F, 0x11u);
    EXPECT_EQ(machine->arm.cpsr & 0xC0, 0xC0u);
    EXPECT_EQ(machine->arm.gpr[15], 0x1Cu);
    EXPECT_EQ(machine->arm.spsr[cpuARM::bankFIQ], 0x13u);
    const uint32_t lr = machine->arm.gpr[14];
    EXPECT_TRUE(lr == 0x03000004u + 4 || lr == 0x03000008u + 4) << std::hex << lr;
}

TEST_F(regionTest, armScaleScalesClioTime)
{
    machine->runFrame();
    const size_t normal = host.audio.size() / 2;
    EXPECT_NEAR(double(normal), 0x40000 * 9.0 / 2551, 3);
    host.audio.clear();
    machine->setOption(platform3DO::OptionARMScale, 1); // 32: CLIO gets twice the ARM's units
    machine->runFrame();
    EXPECT_NEAR(double(host.audio.size() / 2), 2.0 * normal, 4);
    host.audio.clear();
    machine->setOption(platform3DO::OptionARMScale, 15); // 4: a quarter
    machine->runFrame();
    EXPECT_NEAR(double(host.audio.size() / 2), normal / 4.0, 3);
}

TEST_F(regionTest, kernelWalksThroughTheArmHooks)
{
    // A first switch to USER with R7 != R9 gives up for good.
    machine->arm.gpr[7] = 0x12340;
    machine->arm.gpr[9] = 0x12344;
    machine->arm.setCPSR(0x10);
    EXPECT_EQ(machine->os.KernelBase, 0xFFFFFFFFu);
    machine->reset();
    EXPECT_EQ(machine->os.KernelBase, 0u);
}

} // namespace
