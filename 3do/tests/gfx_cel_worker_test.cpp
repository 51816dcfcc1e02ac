// The CEL engine's worker: a walk posts its CELs as jobs that a second thread draws, the
// emulation thread waits for it before the engine turns idle, and region releases reported
// meanwhile are put off until then. Multitasked output must equal single-threaded output.
#include "3do/gfx_cel_engine.h"
#include "3do/tests/cel_machine.h"
#include "fuzz/fuzz_corpus.h"
#include "machine/frontend.h"
#include "testsupport/recording_frontend.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <random>

namespace {

using namespace celBits;

struct WorkerTest : ::testing::Test {
    Frontend host;
    ScopedFrontend installed{&host};
};

// Three CELs, the last one drawn over the first with an averaging PIXC so that the order of
// drawing shows.
uint32_t writeThreeCels(celTestMachine &m)
{
    m.put4x4(0x1000);
    m.put4x4(0x1100, 0x2000);
    celCcb a = cel4x4(0x1000, 10, 10, 0x400), b = cel4x4(0x1100, 20, 12, 0x500),
           c = cel4x4(0x1100, 11, 11, 0);
    c.pixc = 0x1F811F81; // primary plus frame buffer, halved
    m.writeCcb(0x300, a);
    m.writeCcb(0x400, b);
    m.writeCcb(0x500, c);
    return 0x300;
}

TEST_F(WorkerTest, threeCelsPostThreeJobsDrawnInOrderBeforeIdle)
{
    celTestMachine single, multi;
    for (celTestMachine *m : {&single, &multi}) {
        m->setupFrame();
        writeThreeCels(*m);
    }
    ASSERT_TRUE(multi.engine->workerAvailable());
    multi.engine->setMultiTask(true);
    multi.engine->workerMinWork = 0; // every walk on the worker
    single.start(0x300);

    multi.engine->dmaWords[1] = 0x300;
    multi.engine->writeRegister(0x00, 0);
    EXPECT_EQ(multi.engine->postedJobs().count(), 3);
    // The written range is only reported once the worker has been waited for.
    EXPECT_EQ(multi.writtenLength, 0u);
    multi.engine->setState(gfxCELEngine::stateIdle);
    EXPECT_EQ(multi.writtenFirst, single.writtenFirst);
    EXPECT_EQ(multi.writtenLength, single.writtenLength);
    EXPECT_EQ(multi.ram, single.ram);
    EXPECT_EQ(multi.pixel(11, 10), uint16_t(0x1002));
    EXPECT_NE(multi.pixel(12, 12), 0);

    // The stop command waits as well.
    multi.clearFrame();
    multi.engine->dmaWords[1] = 0x300;
    multi.engine->writeRegister(0x00, 0);
    multi.engine->writeRegister(0x04, 0);
    EXPECT_EQ(multi.ram, single.ram);
}

TEST_F(WorkerTest, skippedWidthPostsNoJob)
{
    celTestMachine m;
    m.setupFrame();
    m.put4x4(0x1000);
    celCcb c = cel4x4(0x1000, 5, 5, 0);
    c.pre0 |= 4u << 24; // SKIPX 4 of 4 pixels
    m.writeCcb(0x300, c);
    m.engine->setMultiTask(true);
    m.engine->workerMinWork = 0; // every walk on the worker
    m.engine->dmaWords[1] = 0x300;
    m.engine->writeRegister(0x00, 0);
    EXPECT_EQ(m.engine->celCount, 1);
    EXPECT_EQ(m.engine->postedJobs().count(), 0);
    m.engine->setState(gfxCELEngine::stateIdle);
}

TEST_F(WorkerTest, sourceStoreWhileBusyKeepsImageUntilIdle)
{
    celTestMachine m;
    m.setupFrame();
    writeThreeCels(m);
    m.engine->setMultiTask(true);
    m.engine->workerMinWork = 0; // every walk on the worker
    m.engine->dmaWords[1] = 0x300;
    m.engine->writeRegister(0x00, 0);
    const int images = int(m.watches.size());
    ASSERT_GE(images, 1);
    const int releasesBefore = m.releases;
    m.store8(0x1000, 0x7F); // into the first CEL's source bytes
    EXPECT_EQ(m.releases, releasesBefore);
    EXPECT_EQ(int(m.watches.size()), images);
    m.engine->setState(gfxCELEngine::stateIdle);
    EXPECT_GT(m.releases, releasesBefore);
    // The jobs drew the image as it was decoded.
    EXPECT_EQ(m.pixel(10, 10), uint16_t(0x1001));
    // Single-threaded, the store releases at once.
    celTestMachine s;
    s.setupFrame();
    writeThreeCels(s);
    s.engine->dmaWords[1] = 0x300;
    s.engine->writeRegister(0x00, 0);
    const int before = s.releases;
    s.store8(0x1000, 0x7F);
    EXPECT_GT(s.releases, before);
    s.engine->setState(gfxCELEngine::stateIdle);
}

TEST_F(WorkerTest, multitaskOnWithPendingPostCcbDrawsAtOnce)
{
    celTestMachine m;
    m.setupFrame();
    writeThreeCels(m);
    m.engine->setPostCCB(true);
    m.engine->dmaWords[1] = 0x300;
    m.engine->writeRegister(0x00, 0);
    EXPECT_EQ(m.pixel(10, 10), 0); // measured only
    m.engine->setMultiTask(true);
    m.engine->workerMinWork = 0; // every walk on the worker
    EXPECT_EQ(m.pixel(10, 10), uint16_t(0x1001));
    EXPECT_EQ(m.engine->postedJobs().count(), 0);
    m.engine->setState(gfxCELEngine::stateIdle);
}

TEST_F(WorkerTest, finishWorkEventWaits)
{
    celTestMachine m;
    m.setupFrame();
    writeThreeCels(m);
    m.engine->setMultiTask(true);
    m.engine->workerMinWork = 0; // every walk on the worker
    m.engine->dmaWords[1] = 0x300;
    m.engine->writeRegister(0x00, 0);
    m.engine->event(devEvent::FinishWork);
    EXPECT_EQ(m.pixel(10, 10), uint16_t(0x1001));
    EXPECT_GT(m.writtenLength, 0u);
    // A walk left running is finished by the event the machine sends down its tree before it
    // tears its regions down.
    m.clearFrame();
    m.engine->setState(gfxCELEngine::stateIdle);
    m.engine->dmaWords[1] = 0x300;
    m.engine->writeRegister(0x00, 0);
    m.event(devEvent::FinishWork);
    EXPECT_EQ(m.pixel(10, 10), uint16_t(0x1001));
}

// A walk that covers less than the engine's limit is drawn at its end on the emulation thread:
// its pixels and its written range are there before the engine turns idle, and they are the
// worker's pixels. A walk at the limit goes to the worker.
TEST_F(WorkerTest, smallWalksDrawnAtTheirEndLargeOnesOnTheWorker)
{
    celTestMachine single, multi;
    for (celTestMachine *m : {&single, &multi}) {
        m->setupFrame();
        writeThreeCels(*m);
    }
    single.start(0x300);
    multi.engine->setMultiTask(true);
    // Three 4 x 4 CELs: 48 pixels, 2 each and 4 for the one that reads the frame buffer.
    multi.engine->workerMinWork = 16 * 2 * 2 + 16 * 4 + 1;
    multi.engine->dmaWords[1] = 0x300;
    multi.engine->writeRegister(0x00, 0);
    EXPECT_EQ(multi.engine->postedJobs().count(), 0); // drawn and emptied
    EXPECT_EQ(multi.writtenLength, single.writtenLength);
    EXPECT_EQ(multi.ram, single.ram);
    multi.engine->setState(gfxCELEngine::stateIdle);

    multi.clearFrame();
    multi.writtenLength = 0;
    multi.engine->workerMinWork -= 1;
    multi.engine->dmaWords[1] = 0x300;
    multi.engine->writeRegister(0x00, 0);
    EXPECT_EQ(multi.engine->postedJobs().count(), 3);
    EXPECT_EQ(multi.writtenLength, 0u);
    multi.engine->setState(gfxCELEngine::stateIdle);
    EXPECT_EQ(multi.ram, single.ram);
}

// Walks in quick succession are taken by the worker while it still watches after the previous
// one, without a wake-up; each is complete when the engine turns idle.
TEST_F(WorkerTest, watchingWorkerTakesTheNextWalk)
{
    celTestMachine single, multi;
    for (celTestMachine *m : {&single, &multi}) {
        m->setupFrame();
        writeThreeCels(*m);
    }
    multi.engine->setMultiTask(true);
    multi.engine->workerMinWork = 0;
    multi.engine->workerSpinMicros = 200000;
    for (int walk = 0; walk < 20; ++walk) {
        for (celTestMachine *m : {&single, &multi}) {
            m->clearFrame(uint16_t(walk));
            m->start(0x300);
        }
        ASSERT_EQ(multi.ram, single.ram) << "walk " << walk;
    }
}

// A process bound to one processor never hands a walk to the worker: it could only take turns
// with the emulation thread.
TEST_F(WorkerTest, oneProcessorDrawsEveryWalkInline)
{
    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    {
        celTestMachine m;
        EXPECT_EQ(m.engine->workerMinWork, INT64_MAX);
        m.setupFrame();
        writeThreeCels(m);
        m.engine->setMultiTask(true);
        m.engine->dmaWords[1] = 0x300;
        m.engine->writeRegister(0x00, 0);
        EXPECT_EQ(m.pixel(10, 10), uint16_t(0x1001));
        m.engine->setState(gfxCELEngine::stateIdle);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    if (CPU_COUNT(&saved) > 1) {
        celTestMachine m;
        EXPECT_LT(m.engine->workerMinWork, INT64_MAX);
    }
}

// The fuzz harness's set-up, walked once single-threaded and once multitasked.
using Input = std::vector<uint8_t>;

struct WalkResult {
    std::vector<uint32_t> ram;
    std::vector<uint32_t> written;
};

// minWork: the engine's limit below which a multitasked walk is drawn at its end.
WalkResult walkInput(const Input &input, bool multiTask, int64_t minWork = 0)
{
    WalkResult result;
    celTestMachine m;
    const celInputWalk walk(m, input.data(), input.size(), 2, false);
    m.engine->setMultiTask(multiTask);
    m.engine->workerMinWork = minWork;
    for (int i = 0; i < 2; ++i) {
        walk.walk(m);
        result.written.push_back(m.writtenFirst);
        result.written.push_back(m.writtenLength);
        walk.storeIntoInput(m);
    }
    result.ram = m.ram;
    return result;
}

// Where a list reads the pixels it draws (its CEL sources lie in the frame buffer it writes),
// the worker decodes before drawing and may differ; every other list must match bit for bit.
// Lists are made so that sources and CCBs lie in DRAM and the frame buffer in VRAM.
TEST_F(WorkerTest, multitaskedOutputEqualsSingleThreaded)
{
    std::vector<Input> inputs = fuzzCorpus("cel");
    ASSERT_GE(inputs.size(), 3u);
    std::mt19937 rng(0xCE1);
    for (int i = 0; i < 60; ++i) {
        Input data(64 + 256 + rng() % 2048);
        for (uint8_t &b : data) b = uint8_t(rng());
        inputs.push_back(std::move(data));
    }
    int drawn = 0;
    for (Input data : inputs) {
        if (data.size() < 64) continue;
        // Frame buffers in VRAM, the list from the DRAM copy.
        data[3] = uint8_t((data[3] | 0x80) & ~0x03);
        data[2] &= ~0x03;
        const WalkResult a = walkInput(data, false), b = walkInput(data, true);
        EXPECT_EQ(a.written, b.written);
        EXPECT_TRUE(a.ram == b.ram) << "input of " << data.size() << " bytes";
        // Small walks drawn at their end on the emulation thread give the worker's pixels.
        const WalkResult c = walkInput(data, true, INT64_MAX);
        EXPECT_EQ(c.written, b.written);
        EXPECT_TRUE(c.ram == b.ram) << "input of " << data.size() << " bytes, drawn inline";
        drawn += a.written[1] != 0;
    }
    EXPECT_GT(drawn, 10);
}

// A walk that merges sprite-sheet pieces frees images that earlier jobs draw from: those jobs
// are drawn on the spot first.
TEST_F(WorkerTest, mergeFlushesPostedJobs)
{
    celTestMachine single, multi;
    for (celTestMachine *m : {&single, &multi}) {
        m->setupFrame();
        // An 8 x 4 sheet with rows of 16 bytes: two 4 x 4 pieces side by side.
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 8; ++c)
                m->put16(0x2000 + r * 16 + c * 2, uint16_t(0x0400 + 16 * r + c + 1));
        celCcb left = cel4x4(0x2000, 30, 30, 0x400), right = cel4x4(0x2008, 40, 30, 0x500),
               whole = cel4x4(0x2004, 50, 30, 0);
        for (celCcb *c : {&left, &right, &whole}) c->pre1 = 3 | (2u << 16) | (1u << 12); // 16 bytes a row
        m->writeCcb(0x300, left);
        m->writeCcb(0x400, right);
        m->writeCcb(0x500, whole);
    }
    multi.engine->setMultiTask(true);
    multi.engine->workerMinWork = 0; // every walk on the worker
    single.start(0x300);
    multi.start(0x300);
    EXPECT_EQ(multi.ram, single.ram);
    EXPECT_EQ(multi.pixel(30, 30), uint16_t(0x0401));
    EXPECT_EQ(multi.pixel(40, 30), uint16_t(0x0405));
    EXPECT_EQ(multi.pixel(50, 30), uint16_t(0x0403));
}

} // namespace
