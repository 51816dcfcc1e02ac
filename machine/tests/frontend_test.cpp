/*
 * Pins down how the plain Frontend behaves by itself: fixed answers for video, audio and media
 * calls, and working bookkeeping for input, draw batches, address spaces, mutexes and worker
 * threads. Each test that needs services builds its own Frontend, so handles and indexes start at
 * 0 there. TinyMachine reaches the same services through the global gFrontend, which therefore has
 * to be installed before the machine is constructed. The worker tests also depend on lifetime
 * order, because a worker keeps using the Job and the mutex it was given.
 */
#include "machine/frontend.h"
#include "machine/platform.h"
#include "testsupport/recording_frontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// The length is passed explicitly, so the copy does not rely on a terminating zero.
std::string text(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

TEST(Frontend, EveryOperationAnswersItsDefault)
{
    EXPECT_EQ(gFrontend, nullptr); // until the main window sets it
    Frontend fe;
    feScreenFormat format{320, 240, 0x888, 0};
    uint32_t buffer[4] = {1, 2, 3, 4};
    const uint32_t pixels[4] = {5, 6, 7, 8};
    uint8_t media[16];
    // A non-zero pattern tells an untouched buffer from one that was cleared.
    std::memset(media, 0xCC, sizeof media);

    // Operations without a result do nothing, and leave the caller's buffers alone.
    fe.xSetScreenFormat(0, &format);
    fe.xSetBorderColor(0, 1, 2, 3);
    fe.xUploadLines(0, 0, 1, pixels);
    fe.xPresentFrame(0, pixels);
    fe.xPresentFrame(0, nullptr);
    fe.xDeleteFBO(0);
    // The 2 x 2 area matches the four words of buffer; checking the first and the last catches a
    // write at either end.
    fe.xReadFBO(0, 0, 0, 2, 2, buffer, 0);
    EXPECT_EQ(buffer[0], 1u);
    EXPECT_EQ(buffer[3], 4u);
    fe.xWriteFBO(0, 0, 0, 2, 2, pixels, 1, 0);
    fe.xDeleteTexture(0);
    fe.xDeleteProgramm(0);
    feDrawList list;
    fe.xDrawBatch(&list, 0);
    feAudioFormat audio{1, 44100, 16, 2};
    fe.xSetAudioFormat(&audio);
    fe.xPushAudio(buffer, 4);
    fe.xFlushAudio();
    fe.xPrintfNativeDebug('x');
    fe.xLog(AString("line"));
    fe.xProfileStart(0);
    fe.xProfileStop(0);
    fe.xProfileAdd(0, 5);
    fe.xWriteDebugFile(AString("madam.bin"), media, 16, 1);
    fe.xWriteDebugImage(AString("x.png"), 1, 1, pixels);
    fe.xCheckAccess(0, 0x100, 1);
    fe.xCheckAccessRange(0, 0, 0x100, 2);

    // Results are widened to int64_t so that one comparison serves operations with different
    // integer types.
    struct Answer {
        const char *operation;
        int64_t got;
        int64_t expected;
    };
    // The calls run in row order while the array is built, before the first comparison. A media
    // read answers -1 where seek, size and write answer 0, so a caller can tell a failed read from
    // one of 0 bytes.
    const Answer answers[] = {
        {"xCreateFBO", fe.xCreateFBO(320, 240), -1},
        {"xGetFBOScale", fe.xGetFBOScale(5), 1},
        {"xCreateTexture", fe.xCreateTexture(2, 2, pixels), -1},
        {"xCreateProgramm", fe.xCreateProgramm("vdlp_3do", 1), -1},
        {"xGetUniformLocation", fe.xGetUniformLocation(0, "xPal"), 0},
        {"xGetTextureScale", fe.xGetTextureScale(), 1},
        {"xScaleTexture", fe.xScaleTexture(buffer, pixels, 1, 1, 2), -1},
        {"xProfileRegister", fe.xProfileRegister(AString("Exec"), 0), 0},
        {"xMediaSeek", fe.xMediaSeek(0, 16), 0},
        {"xMediaReadSector", fe.xMediaReadSector(0, media), 0},
        {"xMediaSize", fe.xMediaSize(0), 0},
        {"xMediaRead", fe.xMediaRead(0, media, 16), -1},
        {"xMediaWrite", fe.xMediaWrite(0, media, 16), 0},
        {"xRandom", fe.xRandom(), 0x5A5A5A5A},
        {"xAccessMask", fe.xAccessMask(0, 0), 0},
    };
    for (const Answer &a : answers) EXPECT_EQ(a.got, a.expected) << a.operation;
    EXPECT_EQ(buffer[0], 1u);  // the scaler did not run
    EXPECT_EQ(media[0], 0xCC); // media reads touched nothing
    EXPECT_TRUE(fe.xMediaDigest(0).isEmpty());
    // Pointer equality matters: the caller gets the frontend's own array, so what it changes there
    // is seen by the next reader.
    EXPECT_EQ(fe.xGetInputData(), &fe.inputData);
    EXPECT_TRUE(fe.xGetInputData()->isEmpty());
    EXPECT_EQ(fe.xGetAddressSpaces(0), &fe.addressSpaces);
}

TEST(Frontend, ControlsReadWithResetOnRead)
{
    Frontend fe;
    feInputData pad;
    // The first word decides what a read does to the value: with 0 it stays, so 1 can be read
    // twice; with 1 it is cleared by the read, so 1500 is followed by 0.
    pad.controls[1] = feControlValue{0, 1};    // a held button
    pad.controls[2] = feControlValue{1, 1500}; // relative motion
    fe.inputData.append(pad);

    // Bound by reference because reading changes the record: it clears relative values and adds
    // absent controls. On a copy, those changes would not reach the frontend's array.
    feInputData &first = (*fe.xGetInputData())[0];
    EXPECT_EQ(first.readControl(1), 1);
    EXPECT_EQ(first.readControl(1), 1);
    EXPECT_EQ(first.readControl(2), 1500);
    EXPECT_EQ(first.readControl(2), 0); // consumed once
    EXPECT_EQ(first.readControl(9), 0); // absent: added with both words 0
    // Controls 1 and 2, plus the 9 added by the read above.
    EXPECT_EQ(first.controls.count(), 3);
    EXPECT_EQ(pad.controls.count(), 2); // the caller's copy was not changed
}

// Gives a batch with one element or more in every array, so a copy that misses one shows up. The
// texture is appended before the quad because the vertex count addQuad accepts depends on it: 4
// without textures, 8 with one.
feDrawBatch texturedBatch()
{
    feDrawBatch batch;
    batch.useScreenTexture = 0;
    batch.colour = 0xFF0000FF;
    batch.flags = 0x205;
    batch.program = 3;
    batch.textureKinds.append(1);
    batch.textureHandles.append(7);
    batch.uniformData.append(0.5f).append(0.25f);
    batch.uniforms.append(feUniformArray{4, 0, (2 << 16) | 2});
    ATArray<feVertex> quad;
    // Vertex i gets x = i and y = -i, so a single coordinate identifies it; vertex 7 is recognised
    // by x = 7.0 later.
    for (int i = 0; i < 8; ++i) quad.append(feVertex{double(i), double(-i), 0});
    EXPECT_TRUE(batch.addQuad(quad, 1));
    return batch;
}

TEST(Frontend, DrawBatchCopiesItsElements)
{
    const feDrawBatch source = texturedBatch();
    feDrawBatch copy;
    copy.textureKinds.append(9); // replaced, not added to
    copy = source;

    EXPECT_EQ(copy.useScreenTexture, 0);
    EXPECT_EQ(copy.colour, 0xFF0000FFu);
    EXPECT_EQ(copy.flags, 0x205);
    EXPECT_EQ(copy.program, 3);
    ASSERT_EQ(copy.textureKinds.count(), 1);
    EXPECT_EQ(copy.textureKinds[0], 1);
    EXPECT_EQ(copy.vertices.count(), 8);
    EXPECT_EQ(copy.primitives.count(), 1);
    EXPECT_EQ(copy.uniformData.count(), 2);
    EXPECT_EQ(copy.uniforms[0].shape, (2 << 16) | 2);

    // Equal contents are not enough: each array must have its own block straight after the
    // assignment, before either side is written to.
    EXPECT_FALSE(copy.textureKinds.sharesBlockWith(source.textureKinds));
    EXPECT_FALSE(copy.textureHandles.sharesBlockWith(source.textureHandles));
    EXPECT_FALSE(copy.uniformData.sharesBlockWith(source.uniformData));
    EXPECT_FALSE(copy.uniforms.sharesBlockWith(source.uniforms));
    EXPECT_FALSE(copy.primitives.sharesBlockWith(source.primitives));
    EXPECT_FALSE(copy.vertices.sharesBlockWith(source.vertices));

    // The same through the copy constructor and inside a list that is copied.
    const feDrawBatch constructed(source);
    EXPECT_FALSE(constructed.vertices.sharesBlockWith(source.vertices));
    EXPECT_EQ(constructed.vertices[7].x, 7.0);
    feDrawList list;
    list.batches.append(source);
    EXPECT_FALSE(list.batches[0].vertices.sharesBlockWith(source.vertices));

    // Self-assignment keeps everything.
    feDrawBatch &alias = copy;
    copy = alias;
    EXPECT_EQ(copy.vertices.count(), 8);
}

TEST(Frontend, DrawBatchResetAndQuadChecks)
{
    feDrawBatch batch = texturedBatch();
    ATArray<feVertex> wrong;
    for (int i = 0; i < 4; ++i) wrong.append(feVertex{});
    // A refused quad must leave both arrays as they were; a primitive without its vertices would
    // point at the wrong data.
    EXPECT_FALSE(batch.addQuad(wrong, 0)); // one texture unit needs 8 vertices
    EXPECT_EQ(batch.primitives.count(), 1);
    EXPECT_EQ(batch.vertices.count(), 8);

    ATArray<feVertex> second;
    for (int i = 0; i < 8; ++i) second.append(feVertex{100.0 + i, 0, 0});
    EXPECT_TRUE(batch.addQuad(second, 0));
    // firstVertex is the number of vertices stored before the quad was added, here the 8 of the
    // first one.
    EXPECT_EQ(batch.primitives[1].firstVertex, 8);
    EXPECT_EQ(batch.vertices[8].x, 100.0);

    // Copying the array only adds a reference to its block, so reset meets both cases: vertices is
    // shared and has to be let go, while primitives has a single owner and can be emptied in
    // place.
    const ATArray<feVertex> shared = batch.vertices; // a second reference
    batch.reset();
    EXPECT_EQ(batch.useScreenTexture, 1);
    EXPECT_EQ(batch.program, -1);
    EXPECT_EQ(batch.colour, 0u);
    EXPECT_EQ(batch.flags, 0);
    EXPECT_TRUE(batch.textureKinds.isEmpty());
    EXPECT_TRUE(batch.vertices.isNull()); // a shared block is dropped
    EXPECT_EQ(shared.count(), 16);
    EXPECT_GE(batch.primitives.capacity(), 32); // an unshared one keeps its storage

    // Without textures a quad is four vertices.
    EXPECT_TRUE(batch.addQuad(wrong, 0));
}

TEST(Frontend, AddressSpacesAndAccessMasks)
{
    Frontend fe;
    EXPECT_EQ(fe.xAddAddressSpace(AString(""), AString("~FullSpace"), 0), 0);
    // One argument carries two fields: 0x101 ends as 1 in flags and 1 in traceFlags. The new
    // entry's index is returned, and enabled starts at 0.
    EXPECT_EQ(fe.xAddAddressSpace(AString("MADAM"), AString("~PBUS"), 0x101), 1);
    EXPECT_EQ(fe.xAddAddressSpace(AString("MADAM"), AString("~PBUS"), 1), 2); // same name again: a new entry
    const feAddressSpace &pbus = fe.addressSpaces[1];
    EXPECT_EQ(text(pbus.ownerPath), "MADAM");
    EXPECT_EQ(pbus.flags, 1);
    EXPECT_EQ(pbus.traceFlags, 1);
    EXPECT_EQ(pbus.enabled, 0);

    // Asking for the array with a valid index is what enables that entry, and only that one: entry
    // 1 goes from 0 to 1 while entry 0 stays 0.
    ATArray<feAddressSpace> *spaces = fe.xGetAddressSpaces(1);
    EXPECT_EQ((*spaces)[1].enabled, 1);
    EXPECT_EQ((*spaces)[0].enabled, 0);
    EXPECT_EQ(fe.xGetAddressSpaces(99), &fe.addressSpaces); // out of range: nothing enabled

    // The debugger fills points and ranges through the returned array.
    feAddressSpace &space = (*spaces)[0];
    space.points.insert(0x100, 0x4);
    space.ranges.append(feAccessRange{0x80, 0x1FF, 0x1});
    space.ranges.append(feAccessRange{0x180, 0x2FF, 0x2});
    struct Case {
        uint32_t address;
        uint32_t mask;
    };
    // Around the edges, 0x200 is the first address that only the second range holds, while 0x7F
    // and 0x300 lie one outside the ranges and give 0.
    const Case cases[] = {
        {0x100, 0x4}, // a point wins over the range holding it
        {0x80, 0x1},  // first address of a range
        {0x1FF, 0x1}, // last address matches; the first of two overlapping ranges wins
        {0x200, 0x2}, {0x2FF, 0x2}, {0x300, 0}, {0x7F, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(fe.xAccessMask(0, c.address), c.mask) << std::hex << c.address;
    // Entry 1 exists but has no points or ranges. The next two indexes are out of bounds, 3 being
    // the first past the three entries; all of them answer 0.
    EXPECT_EQ(fe.xAccessMask(1, 0x100), 0u);
    EXPECT_EQ(fe.xAccessMask(-1, 0x100), 0u);
    EXPECT_EQ(fe.xAccessMask(3, 0x100), 0u);

    // Growing the array shares points and ranges with the entries it copies.
    for (int i = 0; i < 40; ++i) fe.xAddAddressSpace(AString("X"), AString("~More"), 0);
    EXPECT_EQ(fe.xAccessMask(0, 0x100), 0x4u);
}

TEST(Frontend, MutexHandlesReuseTheSmallestFreeIndex)
{
    Frontend fe;
    const int a = fe.createMutex();
    const int b = fe.createMutex();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // With 0 freed and 1 still in use, the next two mutexes get 0 and then 2.
    fe.deleteMutex(a);
    EXPECT_EQ(fe.createMutex(), 0);
    EXPECT_EQ(fe.createMutex(), 2);
    fe.lockMutex(b);
    fe.unlockMutex(b);

    // Invalid handles are ignored.
    for (int bad : {-1, 3, 1000}) {
        fe.lockMutex(bad);
        fe.unlockMutex(bad);
        fe.deleteMutex(bad);
    }
    fe.deleteMutex(b);
    // Neither the repeated delete nor the lock may disturb the free slot: the next mutex still
    // gets handle 1.
    fe.deleteMutex(b); // already deleted
    fe.lockMutex(b);
    EXPECT_EQ(fe.createMutex(), 1);
    // The rest is left for the destructor to free.
}

// A worker body that records its runs under a frontend mutex. fe has to be set before the first
// hand-over, since run uses it unchecked.
class Job : public ADelegateAllow {
public:
    // Atomic because the worker counts while the test thread reads without taking the mutex.
    std::atomic<int> runs{0};
    // A plain pointer, so the test reads it only after waitThread.
    void *lastData = nullptr;
    int lock = -1;
    Frontend *fe = nullptr;

    int run(void *data)
    {
        fe->lockMutex(lock);
        lastData = data;
        ++runs;
        fe->unlockMutex(lock);
        return 0;
    }
};

TEST(Frontend, ThreadServices)
{
    Frontend fe;
    Job job;
    job.fe = &fe;
    job.lock = fe.createMutex();
    const int t0 = fe.createThread(ADelegate<int(void *)>(&job, &Job::run));
    // The second form states the delay for an unbound job itself; createThread takes either form.
    const int t1 = fe.createThread(WorkerDelegate(ADelegate<int(void *)>(&job, &Job::run), -1));
    EXPECT_EQ(t0, 0);
    EXPECT_EQ(t1, 1);
    // Creating a worker does not run its job: the later count of 5 comes from the five hand-overs
    // alone.
    EXPECT_TRUE(fe.waitThread(t0));
    EXPECT_TRUE(fe.isThreadIdle(t0));

    int data = 0;
    // A hand-over runs the job exactly once, even though it answers a delay of 0.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(fe.runThread(t0, &data));
    EXPECT_TRUE(fe.waitThread(t0));
    EXPECT_EQ(job.runs, 5);
    EXPECT_EQ(job.lastData, &data);

    fe.deleteThread(t0);
    EXPECT_FALSE(fe.runThread(t0, &data)); // deleted: ignored
    EXPECT_TRUE(fe.isThreadIdle(t0));
    EXPECT_TRUE(fe.waitThread(t0));
    fe.deleteThread(t0);
    // Handle 1 still belongs to t1, so the freed 0 is the smallest.
    EXPECT_EQ(fe.createThread(ADelegate<int(void *)>(&job, &Job::run)), 0); // smallest free handle

    for (int bad : {-1, 2, 77}) {
        EXPECT_FALSE(fe.runThread(bad, nullptr));
        EXPECT_TRUE(fe.isThreadIdle(bad));
        fe.deleteThread(bad);
    }
    EXPECT_EQ(job.runs, 5);

    // An unbound job answers its default delay and does nothing.
    const int unbound = fe.createThread(WorkerDelegate());
    EXPECT_TRUE(fe.runThread(unbound, nullptr));
    EXPECT_TRUE(fe.waitThread(unbound));
    fe.deleteThread(unbound);
    // Workers go before the mutex their job locks. They also have to be gone before the scope
    // ends, because job is declared after fe and so is destroyed first.
    fe.deleteThread(1);
    fe.deleteThread(0);
    fe.deleteMutex(job.lock);
    fe.sleep(0);
    fe.sleep(10);
}

TEST(Frontend, LeftoverWorkersAreStoppedWithTheFrontend)
{
    Job job;
    Frontend *fe = new Frontend;
    job.fe = fe;
    job.lock = fe->createMutex();
    const int t = fe->createThread(ADelegate<int(void *)>(&job, &Job::run));
    // No wait follows, so the deletion may begin before the worker has started; the hand-over must
    // still be carried out. job outlives the frontend here, as the run needs it.
    fe->runThread(t, nullptr);
    delete fe; // waits for the run, joins the thread, frees the mutex
    EXPECT_EQ(job.runs, 1);
}

// A machine driven through the plain frontend: the slice calls the host and gets defaults.
class TinyMachine : public Platform {
public:
    TinyMachine() : Platform(AString("ColecoVision"))
    {
        exec = gFrontend->xProfileRegister(AString("Exec"), 0);
        feAudioFormat format{1, 44100, 16, 2};
        gFrontend->xSetAudioFormat(&format);
        // With the plain frontend this stores -1 and rom keeps its zeros; the machine still runs.
        bios = gFrontend->xMediaRead(0, rom, sizeof rom);
    }
    void runFrame() override
    {
        gFrontend->xProfileStart(exec);
        ATArray<feInputData> *input = gFrontend->xGetInputData();
        pads = input->count();
        const int16_t frame[2] = {0, 0};
        // The 4 is the size of frame in bytes, two samples of 2 bytes.
        gFrontend->xPushAudio(frame, 4);
        gFrontend->xPresentFrame(0, nullptr);
        tickCounter += 59659;
        gFrontend->xFlushAudio();
        gFrontend->xProfileStop(exec);
    }
    int exec = -1;
    // bios and pads start with values other than the expected -1 and 0, so a call that never
    // happened would fail the test.
    int bios = 0;
    int pads = -1;
    uint8_t rom[8192] = {};
};

TEST(Frontend, MachineRunsAgainstThePlainFrontend)
{
    Frontend plain;
    // Has to come before the machine, whose constructor already calls gFrontend. Destruction runs
    // in reverse, so the machine goes while its frontend still exists.
    ScopedFrontend installed(&plain);
    TinyMachine machine;
    EXPECT_EQ(machine.bios, -1);
    machine.runFrame();
    machine.runFrame();
    EXPECT_EQ(machine.pads, 0);
    EXPECT_EQ(machine.tickCounter, 2u * 59659u);
}

} // namespace
