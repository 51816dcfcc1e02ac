// The CEL engine's registers, the CCB list walk, its cost and the engine's control states.
#include "3do/gfx_cel_engine.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "machine/frontend.h"

namespace {

// CCB flag bits.
constexpr uint32_t ccbSKIP = 1u << 31;
constexpr uint32_t ccbLAST = 1u << 30;
constexpr uint32_t ccbNPABS = 1u << 29;
constexpr uint32_t ccbSPABS = 1u << 28;
constexpr uint32_t ccbPPABS = 1u << 27;
constexpr uint32_t ccbLDSIZE = 1u << 26;
constexpr uint32_t ccbLDPRS = 1u << 25;
constexpr uint32_t ccbLDPIXC = 1u << 24;
constexpr uint32_t ccbLDPLUT = 1u << 23;
constexpr uint32_t ccbCCBPRE = 1u << 22;
constexpr uint32_t ccbYOXY = 1u << 21;
constexpr uint32_t ccbACSC = 1u << 20;
constexpr uint32_t ccbALSC = 1u << 19;
constexpr uint32_t ccbACW = 1u << 18;
constexpr uint32_t ccbACCW = 1u << 17;
constexpr uint32_t ccbPACKED = 1u << 9;
constexpr uint32_t ccbPLUTPOS = 1u << 6;

// Line-pair distance of one byte of the modulo register, in bytes.
uint32_t moduloOf(uint32_t b)
{
    // In each nibble the lowest listed set bit wins and bit 0x40 adds nothing, so 0x12 gives (512
    // + 64) * 4 = 2304 bytes. A zero byte gives 0.
    const uint32_t first = (b & 1) ? 32 : (b & 2) ? 512 : (b & 4) ? 256 : (b & 8) ? 1024 : 0;
    const uint32_t second = (b & 0x10) ? 64 : (b & 0x20) ? 128 : (b & 0x80) ? 1024 : 0;
    return (first + second) * 4;
}

// Processors this process may run on: the affinity mask, bounded by what the system reports.
int usableProcessors()
{
    // The library may report 0 when it can't tell; the affinity mask then decides alone.
    const int reported = int(std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return reported;
    const int allowed = CPU_COUNT(&set);
    return reported > 0 ? std::min(allowed, reported) : allowed;
}

// A short pause inside a busy wait, for the other hardware thread of the core.
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

uint64_t saturatingAdd(uint64_t a, int64_t b)
{
    // A zero or negative cost leaves the total as it is, so the sum can only grow.
    if (b <= 0) return a;
    const uint64_t sum = a + uint64_t(b);
    // An unsigned sum smaller than one of its operands has wrapped, and is pinned at the maximum
    // instead.
    return sum < a ? UINT64_MAX : sum;
}

} // namespace

// The three pointers are views of one buffer in bytes, words and halfwords. The destructor doesn't
// free it, so its owner must keep it alive as long as the engine.
gfxCELEngine::gfxCELEngine(const AString &name, Device *parent, uint8_t *memoryBuffer)
    : Device(name, parent), memory(memoryBuffer), words(reinterpret_cast<uint32_t *>(memoryBuffer)),
      halves(reinterpret_cast<uint16_t *>(memoryBuffer))
{
    registerItem("State", state, "32:32@h=0 Idle|16 Busy|48 Pause");
    // The register file and the DMA words are plain words without a layout.
    registerItem("REGS", regs);
    registerItem("DMA-WORDS", dmaWords);
    registerItem("CCBFLAGS", ccbFlags,
                 "32:SKIP 1@F,LAST 1@F,NPABS 1@F,SPABS 1@F,PPABS 1@F,LDSIZE 1@F,LDPRS 1@F,LDPIXC 1@F,"
                 "LDPLUT 1@F,CCBPRE 1@F,YOXY 1@F,ACSC 1@F,ALSC 1@F,ACW 1@F,ACCW 1@F,TWD 1@F,LCE 1@F,"
                 "ACE 1@F,1@F,MARIA 1@F,PXOR 1@F,USEAV 1@F,PACKED 1@F,POVER 2@b,PLUTPOS 1@F,BGND 1@F,"
                 "NOBLK 1@F,PLUTA 4@h");
    registerItem("PRE0", pre0, "32:4@F,SKIPX 4,8@F,VCNT 10,1@F,UNCODED 1@F,REP8 1@F,BPP 3");
    registerItem("PRE1", pre1, "32:WOFF 8@h,WOFFX 10@h,1@F,NOSWAP 1@F,UNCLSB 2@b,LRFORM 1@F,TLHPCNT 11");
    registerItem("RMOD", rmod, "32@u");
    registerItem("WMOD", wmod, "32@u");
    if (gFrontend) {
        timingCounter = gFrontend->xProfileRegister("CEL", 0);
        amountCounter = gFrontend->xProfileRegister("CEL", 1);
        // Without a thread the engine draws every walk itself.
        worker =
            gFrontend->createThread(WorkerDelegate(ADelegate<int(void *)>(this, &gfxCELEngine::runJobs), -1));
    }
    // With one processor the worker could only take turns with the emulation thread.
    if (usableProcessors() <= 1) workerMinWork = INT64_MAX;
}

// The order matters: the last walk is finished first, then the value 3 makes a watching worker
// return from runJobs, and only then is its thread deleted. The context is released last because
// the worker draws through it.
gfxCELEngine::~gfxCELEngine()
{
    waitWorker();
    // A worker that watches for the next walk stops watching.
    handoff.store(3, std::memory_order_release);
    if (worker >= 0 && gFrontend) gFrontend->deleteThread(worker);
    worker = -1;
    releaseUnwatched();
}

void gfxCELEngine::reset()
{
    std::fill(std::begin(regs), std::end(regs), 0u);
    std::fill(std::begin(dmaWords), std::end(dmaWords), 0u);
    state = stateIdle;
    ccbFlags = pre0 = pre1 = rmod = wmod = 0;
    Device::reset();
}

// Only the three state codes the engine uses pass for State; other items take whatever they are
// given.
bool gfxCELEngine::valueChanged(const AString &itemName)
{
    if (itemName == AString("State")) return state == stateIdle || state == stateBusy || state == statePause;
    return true;
}

// Drawing handed to the worker is completed before the base class acts on the event.
void gfxCELEngine::event(int code)
{
    if (code == devEvent::FinishWork) waitWorker();
    Device::event(code);
}

// This is the point where the emulation thread catches up with the worker. Everything put off
// during drawing then runs in a fixed order: the written-range hook, deletion of the images the
// jobs still pointed at, and the deferred region releases. Those steps also run when no worker was
// active.
void gfxCELEngine::waitWorker()
{
    // The worker publishes the count of walks it has drawn after their last pixel. The wait
    // spins a little first (the worker is busy drawing, and a yield on a loaded host can cost a
    // whole time slice), then yields, in case the worker shares this thread's processor.
    if (workerRunning) {
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(workerSpinMicros);
        // The acquire load pairs with the release increment in runJobs, so once the counts match
        // the worker's pixels are visible to this thread.
        for (int spins = 0; drawnRuns.load(std::memory_order_acquire) != handedRuns; ++spins) {
            // The clock is read only on every 256th turn. Past the deadline those turns yield,
            // while the 255 between them still spin.
            if ((spins & 255) != 255 || std::chrono::steady_clock::now() < spinUntil)
                spinPause();
            else if (gFrontend)
                gFrontend->sleep(0);
            else
                std::this_thread::yield();
        }
        workerRunning = false;
    }
    // The pixels are in memory now: their owners hear of them before any release runs, so
    // that images decoded from the frame buffer are dropped as well.
    if (writtenPending) {
        // The flag is cleared before the call, so a hook that leads back here doesn't report the
        // same range twice.
        writtenPending = false;
        pixelsWrittenHook(writtenFirst, writtenLength);
    }
    for (celImage *image : jobOwned) delete image;
    jobOwned.clear();
    // Releases put off while the worker might still read an image are carried out in order.
    while (!deferredRelease.isEmpty()) {
        // The entry is copied and removed before it is released, so a change to the list during
        // the release can't disturb this loop.
        const devRegion region = deferredRelease[0];
        deferredRelease.removeAt(0);
        unwatchRegion(&region);
    }
}

void gfxCELEngine::drawPosted()
{
    // Each job is copied back into the per-CEL context and drawn as the walk would have.
    const ATArray<celJob> &list = jobs;
    for (int i = 0; i < list.count(); ++i) {
        context = list[i];
        drawCel();
    }
}

// The handoff value carries the protocol: 0 means nobody is watching, 1 the worker is watching, 2
// a walk has been handed over, 3 the engine is shutting down. Returning ends this run of the
// thread, and a later walk then has to go through runThread.
int gfxCELEngine::runJobs(void *)
{
    for (;;) {
        drawPosted();
        drawnRuns.fetch_add(1, std::memory_order_release);
        // Watch for the next walk a while: handing it over then needs no wake-up.
        uint32_t expected = 0;
        // This exchange fails when the destructor has already stored 3, and the worker leaves
        // without watching.
        if (!handoff.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(workerSpinMicros);
        for (int spins = 0;; ++spins) {
            const uint32_t now = handoff.load(std::memory_order_acquire);
            if (now != 1) break;
            if ((spins & 63) == 63 && std::chrono::steady_clock::now() >= until) {
                expected = 1;
                // The worker withdraws by changing 1 to 0. If that fails, kickWorker or the
                // destructor changed the value after the last load, so the loop is left to deal
                // with it and a walk handed over at the deadline isn't lost.
                if (handoff.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return -1;
                break;
            }
            spinPause();
        }
        // A walk was handed over (2), or the engine is going away (3).
        expected = 2;
        // Taking the 2 back to 0 lets the next round start watching again. With 3 the exchange
        // fails and the worker ends.
        if (!handoff.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return -1;
    }
}

// Draws the queued jobs on the calling thread. drawPosted overwrites the context, which walkList
// still needs for the written range, so it is saved and put back.
void gfxCELEngine::flushJobs()
{
    if (jobs.isEmpty()) return;
    const celJob saved = context;
    drawPosted();
    jobs.clear();
    context = saved;
}

void gfxCELEngine::postJob()
{
    const int skipX = int((context.pre0 >> 24) & 15);
    // When the skipped columns reach the width nothing is left to draw. The image, if there is
    // one, stays in the context for releaseUnwatched to handle.
    if (skipX >= context.width) return;
    jobs.append(context);
    // An image the watch did not take is kept until the worker has drawn it.
    if (context.image && !currentRegion.handle) {
        // The queued copy keeps its pointer while ownership moves to jobOwned. Clearing the
        // context's pointer stops releaseUnwatched from deleting an image that is still to be
        // drawn; waitWorker deletes it later.
        jobOwned.push_back(context.image);
        context.image = nullptr;
    }
}

void gfxCELEngine::kickWorker()
{
    if (jobs.isEmpty()) return;
    // The count goes up before the hand-over because waitWorker compares it with the worker's own.
    // If the thread can't be started the count is taken back, or the wait would never end, and the
    // jobs are drawn here.
    ++handedRuns;
    workerRunning = true;
    // A worker still watching after its last walk takes this one without a wake-up.
    uint32_t watching = 1;
    if (handoff.compare_exchange_strong(watching, 2, std::memory_order_acq_rel)) return;
    if (gFrontend && gFrontend->runThread(worker, nullptr)) return;
    --handedRuns;
    workerRunning = false;
    flushJobs();
}

// Only a write that starts a walk returns a cost; the others return 0. Offsets are rounded down to
// a word, and those from 0xC0 up are ignored.
int gfxCELEngine::writeRegister(uint32_t offset, uint32_t value)
{
    if (offset > 0xFF) return 0;
    offset &= ~3u;
    if (offset >= 0xC0) return 0;
    if (offset >= 0x80) {
        // One word carries two palette entries, high half first: a write to 0x84 gives k = 1 and
        // sets entries 2 and 3.
        const int k = int(offset - 0x80) >> 2;
        regs[regPlut + 2 * k] = value >> 16;
        regs[regPlut + 2 * k + 1] = value & 0xFFFF;
        return 0;
    }
    switch (offset) {
    case 0x00: {
        // A start is ignored unless the engine is idle, so a busy or paused engine doesn't walk
        // the list twice.
        if (state != stateIdle) return 0;
        state = stateBusy;
        if (gFrontend) gFrontend->xProfileStart(timingCounter);
        // With postCCB on and multiTask off, this walk only measures the cost. The drawing follows
        // in deferredWalk when the engine goes idle or one of the two settings changes.
        const uint32_t cost = walkList(postCCB && !multiTask);
        if (gFrontend) gFrontend->xProfileStop(timingCounter);
        return int(cost);
    }
    case 0x04:
        waitWorker();
        // The put-off walk must run before the state becomes idle, since a non-idle state is what
        // marks it as pending.
        if (postCCB && state != stateIdle && !multiTask) deferredWalk();
        state = stateIdle;
        return 0;
    case 0x08:
        if (state == statePause) state = stateBusy;
        return 0;
    case 0x0C:
        if (state == stateBusy) state = statePause;
        return 0;
    case 0x30:
        // The raw value is kept for reading back, while the low byte sets the read distance and
        // the next byte the write distance.
        regs[regModulo] = value;
        rmod = moduloOf(value & 0xFF);
        wmod = moduloOf((value >> 8) & 0xFF);
        return 0;
    default: regs[offset >> 2] = value; return 0;
    }
}

uint32_t gfxCELEngine::readRegister(uint32_t offset)
{
    // The largest accepted offset, 0xFF, selects word 63, the last of the 64 registers.
    return offset > 0xFF ? 0 : regs[offset >> 2];
}

// Draws the walk that was only measured at the start. The dry run put the registers back, so this
// begins at the same CCB; the cost is dropped because the start already returned it.
void gfxCELEngine::deferredWalk()
{
    if (gFrontend) gFrontend->xProfileStart(timingCounter);
    walkList(false);
    if (gFrontend) gFrontend->xProfileStop(timingCounter);
}

void gfxCELEngine::setState(int newState)
{
    // Going idle from outside has the same effect as a write to register 0x04: wait, draw what is
    // pending, then change the state.
    if (newState == stateIdle) {
        waitWorker();
        if (!multiTask && postCCB && state != stateIdle) deferredWalk();
    }
    state = newState;
}

void gfxCELEngine::setMultiTask(bool on)
{
    waitWorker();
    // A pending walk is drawn before the switch. Once multiTask is on, the checks for a put-off
    // walk no longer match and it would be lost.
    if (postCCB && !multiTask && on && state != stateIdle) deferredWalk();
    multiTask = on;
}

void gfxCELEngine::setPostCCB(bool on)
{
    // Turning postCCB off while a walk is pending draws it now, for later stops would no longer
    // look for it.
    if (postCCB && !on && state != stateIdle) {
        waitWorker();
        if (!multiTask) deferredWalk();
    }
    postCCB = on;
}

// Returns the rectangle as RGBA bytes, or an empty result for a side that is not positive or is
// above 4096. That bound also keeps w * h * 4 within an int.
AData gfxCELEngine::readFrameBuffer(uint32_t base, int width, int x, int y, int w, int h)
{
    AData out;
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return out;
    out.resize(w * h * 4);
    uint8_t *rgba = out.data();
    for (int i = 0; i < h; ++i) {
        // Two lines share each word, the even line in the first halfword and the odd one in the
        // second. With base 0, width 320, x 1 and y 3 the address is 4 + 1 * 1280 + 2 = 1286. A
        // negative address reads as pixel 0.
        const int64_t line = int64_t(y) + i;
        for (int j = 0; j < w; ++j) {
            const int64_t address =
                int64_t(base) + (int64_t(x) + j) * 4 + (line >> 1) * int64_t(width) * 4 + (line & 1) * 2;
            const uint16_t pixel = address >= 0 ? readHalf(uint64_t(address)) : 0;
            uint8_t *cell = rgba + (int64_t(i) * w + j) * 4;
            // Five-bit channels are multiplied by 8, so full intensity is 248 and not 255. Bit 15
            // becomes the alpha.
            cell[0] = uint8_t(((pixel >> 10) & 31) * 8);
            cell[1] = uint8_t(((pixel >> 5) & 31) * 8);
            cell[2] = uint8_t((pixel & 31) * 8);
            cell[3] = (pixel & 0x8000) ? 0xFF : 0;
        }
    }
    return out;
}

// Reads through the fetch pointer in dmaWords[0] and moves it on by 4, so the order of calls
// decides which CCB field is read.
uint32_t gfxCELEngine::nextWord()
{
    const uint32_t value = readWord(dmaWords[0]);
    dmaWords[0] += 4;
    return value;
}

void gfxCELEngine::latchFrameBuffer()
{
    // The clip values are the last column and row that may be drawn, not sizes; the cost code adds
    // 1 to each.
    context.clipX = int32_t(regs[regClip] & 0x3FF);
    context.clipY = int32_t((regs[regClip] >> 16) & 0x3FF);
    context.writeBase = regs[regWriteBase];
    context.readBase = regs[regReadBase];
    context.wmod = wmod;
    context.rmod = rmod;
}

// Takes a snapshot of the registers for one CEL, so a queued job stays valid while the walk loads
// the next CCB. The clip, bases and modulos are left alone, as latchFrameBuffer sets them once per
// drawing walk.
void gfxCELEngine::loadContext()
{
    celJob &c = context;
    c.ccbFlags = ccbFlags;
    c.pre0 = pre0;
    c.pre1 = pre1;
    c.hddx = int32_t(regs[regHddx]);
    c.hddy = int32_t(regs[regHddy]);
    c.hdx = int32_t(regs[regHdx]);
    c.hdy = int32_t(regs[regHdy]);
    // The horizontal steps have 20 fraction bits and the vertical ones 16. The shift brings them
    // to a common scale: 0x100000, or 1.0, becomes 0x10000.
    c.hddx16 = c.hddx >> 4;
    c.hddy16 = c.hddy >> 4;
    c.hdx16 = c.hdx >> 4;
    c.hdy16 = c.hdy >> 4;
    c.vdx = int32_t(regs[regVdx]);
    c.vdy = int32_t(regs[regVdy]);
    c.xpos = int32_t(regs[regXpos]);
    c.ypos = int32_t(regs[regYpos]);
    constexpr double unit20 = 1.0 / 1048576.0;
    constexpr double unit16 = 1.0 / 65536.0;
    c.fHddx = c.hddx * unit20;
    c.fHddy = c.hddy * unit20;
    c.fHdx = c.hdx * unit20;
    c.fHdy = c.hdy * unit20;
    c.fVdx = c.vdx * unit16;
    c.fVdy = c.vdy * unit16;
    c.fXpos = c.xpos * unit16;
    c.fYpos = c.ypos * unit16;
    for (int i = 0; i < 32; ++i) c.plut[i] = uint16_t(regs[regPlut + i]);
    c.pixc = regs[regPixc];
    c.outputControl = regs[regOutput];
    const bool packed = (ccbFlags & ccbPACKED) != 0;
    // A packed CEL loads no second preamble word, so pre1 may be left from an earlier CCB and the
    // mode comes from the output control.
    c.primaryLsbMode = int32_t(packed ? (c.outputControl >> 20) & 3 : (pre1 >> 12) & 3);
    c.bit15Mode = int32_t((ccbFlags & ccbPLUTPOS) ? 1 : 0);
    // Bit 0 comes from PLUTPOS and bit 1 from the output control, giving 0 to 3. For unpacked
    // CELs, bit 14 of pre1 keeps bit 1 off.
    if ((c.outputControl & (1u << 27)) && (packed || !(pre1 & (1u << 14)))) c.bit15Mode += 2;
    // walkList has already moved this pointer past a preamble stored with the source data.
    c.dataStart = dmaWords[3];
    c.image = nullptr;
    c.originColumn = c.originRow = 0;
}

void gfxCELEngine::releaseUnwatched()
{
    // An image the machine did not take into its watch belongs to the walk alone.
    if (context.image && !currentRegion.handle) delete context.image;
    context.image = nullptr;
}

// Follows the CCB list from dmaWords[1], loading registers and then drawing, queueing or only
// measuring each CEL. A dry run puts back the registers, DMA words, flags, preambles and modulos,
// but leaves the new walkCost and CEL counters. The returned value is the scaled cost.
uint32_t gfxCELEngine::walkList(bool dryRun)
{
    trimRegions();

    uint32_t savedRegs[64], savedDma[8], savedCcb = 0, savedPre0 = 0, savedPre1 = 0, savedRmod = 0,
                                         savedWmod = 0;
    if (dryRun) {
        std::copy(std::begin(regs), std::end(regs), savedRegs);
        std::copy(std::begin(dmaWords), std::end(dmaWords), savedDma);
        savedCcb = ccbFlags;
        savedPre0 = pre0;
        savedPre1 = pre1;
        savedRmod = rmod;
        savedWmod = wmod;
    }
    // Only a drawing walk latches the frame-buffer context: a dry walk measures with the clip
    // and bases of the drawing walk before it.
    if (!dryRun) {
        latchFrameBuffer();
        walkStartHook();
        startHardwareWalk();
    }
    // The worker draws in memory only: a walk into a mirrored bitmap is drawn by the host.
    const bool posting = !dryRun && jobsPending() && !hardwareTarget;
    jobs.clear();
    postedWork = 0;

    uint64_t cost = 0;
    celCount = 0;
    celProcessed = false;
    workLeft = walkWorkBudget;
    int32_t lastRows = 0;

    uint32_t address = dmaWords[1];
    if (address) {
        address &= 0xFFFFFC;
        dmaWords[0] = address;
        if (address >= memoryEnd) {
            dmaWords[1] = 0;
            address = 0;
        }
    }
    for (int visited = 0; address; ++visited) {
        // The visit limit ends a list that links back to itself; the work budget is a second stop
        // for a walk of costly CELs.
        if (visited >= maxCcbsPerWalk || workLeft <= 0) {
            dmaWords[1] = 0;
            break;
        }
        const uint32_t ccbAddress = address;
        dmaWords[0] = ccbAddress;
        ccbFlags = nextWord();
        const uint32_t flags = ccbFlags;
        uint32_t next = nextWord() & ~3u;
        // A relative link counts from the word after the link field. For a CCB at 0x1000, an
        // offset of 0x40 leads to 0x1048 and 0xFFFFF8 wraps back to 0x1000.
        if (!(flags & ccbNPABS)) next = (next + ccbAddress + 8) & 0xFFFFFF;
        if (next >= memoryEnd) next = 0;
        uint32_t source = nextWord() & ~3u;
        if (!(flags & ccbSPABS)) source = (source + ccbAddress + 12) & 0xFFFFFF;
        // A source beyond memory becomes address 0 and the CCB is still processed, whereas a link
        // beyond memory ends the list.
        if (source >= memoryEnd) source = 0;
        dmaWords[3] = source;
        if (flags & ccbLDPLUT) {
            // The palette pointer is read by address rather than through nextWord, and its
            // relative form counts from offset 16.
            uint32_t plut = readWord(uint64_t(ccbAddress) + 12) & ~3u;
            if (!(flags & ccbPPABS)) plut = (plut + ccbAddress + 16) & 0xFFFFFF;
            dmaWords[2] = plut;
        }
        // Without YOXY the position continues from where the previous drawn CEL left it. A skipped
        // CCB doesn't disturb it.
        if ((flags & ccbYOXY) && !(flags & ccbSKIP)) {
            regs[regXpos] = readWord(uint64_t(ccbAddress) + 16);
            regs[regYpos] = readWord(uint64_t(ccbAddress) + 20);
        }
        // The optional words start after the six fixed ones, whether or not the palette and
        // position were used.
        dmaWords[0] = ccbAddress + 24;
        if (flags & ccbLAST) next = 0;
        dmaWords[1] = next;

        // The optional groups are packed without gaps, so they must be read in this order. With
        // LDPRS and LDPIXC but no LDSIZE, the HDDX word is at offset 24 and the PIXC word at 32. A
        // group that is absent leaves its registers as the earlier CCBs set them.
        if (flags & ccbLDSIZE) {
            regs[regHdx] = nextWord();
            regs[regHdy] = nextWord();
            regs[regVdx] = nextWord();
            regs[regVdy] = nextWord();
        }
        if (flags & ccbLDPRS) {
            regs[regHddx] = nextWord();
            regs[regHddy] = nextWord();
        }
        if (flags & ccbLDPIXC) regs[regPixc] = nextWord();

        const bool packed = (flags & ccbPACKED) != 0;
        if (flags & ccbCCBPRE) {
            pre0 = nextWord();
            if (!packed) pre1 = nextWord();
        } else {
            // Without CCBPRE the preamble heads the source data, so the pixel data starts 4 bytes
            // later for a packed CEL and 8 for an unpacked one.
            pre0 = readWord(source);
            if (!packed) pre1 = readWord(uint64_t(source) + 4);
            dmaWords[3] = source + (packed ? 4 : 8);
        }

        if (flags & ccbLDPLUT) {
            // The palette can only be loaded once pre0 is known, as its low three bits set the
            // number of entries. Code 3 loads 16, and entries 16 to 31 keep their old values.
            const int code = int(pre0 & 7);
            const int entries = code <= 2 ? 8 : code == 3 ? 16 : 32;
            for (int i = 0; i < entries; ++i)
                regs[regPlut + i] = readHalf(uint64_t(dmaWords[2]) + 2 * uint64_t(i));
        }

        // A skipped CCB, or one with both ACW and ACCW clear, draws nothing, yet the register
        // loads above have already taken effect for the CCBs after it.
        if (!(flags & ccbSKIP) && (flags & (ccbACW | ccbACCW))) {
            loadContext();
            ++celCount;
            // The region is cleared first, so a handle from the previous CEL can't make this CEL's
            // image pass for a watched one.
            currentRegion = devRegion();
            const int code = int(pre0 & 7);
            if (packed) {
                cost = saturatingAdd(cost, preparePacked());
            } else if ((pre1 & (1u << 11)) && code >= 6) {
                // Here the counts give the size directly and rows come in pairs: fields of 319 and
                // 119 mean 320 by 240, at a cost of 320 * 240 * 2 = 153600.
                context.width = int32_t(pre1 & 0x7FF) + 1;
                context.rows = 2 * (int32_t((pre0 >> 6) & 0x3FF) + 1);
                cost = saturatingAdd(cost, int64_t(context.width) * context.rows * 2);
            } else {
                cost = saturatingAdd(cost, prepareUnpacked(dryRun));
            }
            if (hardwareTarget) {
                if (!drawCelHardware(hardwareTarget, hardwareList.clipX, hardwareList.clipY))
                    drawCelInMemory();
            } else if (posting) {
                postJob();
            } else if (!dryRun) {
                drawCel();
            }
            const int64_t areaCost = celAreaCost();
            cost = saturatingAdd(cost, areaCost);
            if (posting)
                postedWork =
                    int64_t(std::min<uint64_t>(saturatingAdd(uint64_t(postedWork), areaCost), INT64_MAX));
            celProcessed = true;
            lastRows = context.rows;
            releaseUnwatched();
            // The row starts walk down the CEL as it is drawn; the register keeps where the
            // next row would have started. A CCB that is not processed draws no rows.
            regs[regXpos] += uint32_t(context.vdx) * uint32_t(lastRows);
            // Unsigned arithmetic lets negative steps wrap as intended: a step of -0x10000 over 10
            // rows moves the position back by 10.0.
            regs[regYpos] += uint32_t(context.vdy) * uint32_t(lastRows);
        }

        if (!next) break;
        address = next & 0xFFFFFC;
        dmaWords[0] = address;
        if (address >= memoryEnd) {
            dmaWords[1] = 0;
            break;
        }
    }

    walkCost = cost > UINT32_MAX ? UINT32_MAX : uint32_t(cost);

    // The deferred walk relies on this restore, above all on dmaWords[1], which the loop has moved
    // along the list.
    if (dryRun) {
        std::copy(savedRegs, savedRegs + 64, regs);
        std::copy(savedDma, savedDma + 8, dmaWords);
        ccbFlags = savedCcb;
        pre0 = savedPre0;
        pre1 = savedPre1;
        rmod = savedRmod;
        wmod = savedWmod;
    } else {
        if (gFrontend) gFrontend->xProfileAdd(amountCounter, int(std::min<uint32_t>(walkCost, INT32_MAX)));
        endHardwareWalk();
        // A walk too small to be worth the hand-over is drawn here, in the order of its jobs.
        const bool handOver = posting && !jobs.isEmpty() && postedWork >= workerMinWork;
        if (posting && !handOver) flushJobs();
        // The range is taken before the worker starts: from then on the worker owns the context.
        if (celProcessed && pixelsWrittenHook.isBound()) {
            const uint64_t base = context.writeBase;
            // The range covers the whole clip window, not just the pixels touched. For clipX 319,
            // clipY 239 and wmod 1280 it is 119 * 1280 + 2 + 1276 + 4 = 153602 bytes, cut at the
            // end of memory.
            const uint64_t length = uint64_t(context.clipY >> 1) * context.wmod +
                                    uint64_t(context.clipY & 1) * 2 + uint64_t(context.clipX) * 4 + 4;
            if (base < memoryEnd) {
                writtenFirst = uint32_t(base);
                writtenLength = uint32_t(std::min(length, memoryEnd - base));
                // While the worker draws, memory does not yet hold the pixels: the owners of
                // regions over them hear of the change when the worker has been waited for.
                if (handOver)
                    writtenPending = true;
                else
                    pixelsWrittenHook(writtenFirst, writtenLength);
            }
        }
        // The hand-over comes last, when this thread has no further use for the context or the job
        // list.
        if (handOver) kickWorker();
    }
    peakCelCount = std::max(peakCelCount, celCount);
    // A divisor of zero or less makes walks free of charge and also avoids a division by zero.
    if (rateDivisor <= 0) return 0;
    return (walkCost / 4) / uint32_t(rateDivisor);
}

// ---- cost ----

int64_t gfxCELEngine::polygonArea(const celPoint *points, int n)
{
    __int128 sum = 0;
    for (int i = 0; i < n; ++i) {
        const celPoint &p = points[i];
        const celPoint &q = points[(i + 1) % n];
        sum += __int128(p.x + q.x) * (p.y - q.y);
    }
    sum /= 2;
    constexpr __int128 limit = int64_t(1) << 58;
    return int64_t(sum > limit ? limit : sum < -limit ? -limit : sum);
}

// Cuts the triangle at one window side after another and adds the areas of the pieces. The bits in
// done mark sides already handled, which bounds the recursion. Example: (0,0), (8,0), (0,8) with W
// = 4 and a tall window splits into pieces of 16 and 8, so 24 of its 32 remain.
int64_t gfxCELEngine::clippedTriangleArea(celPoint a, celPoint b, celPoint c, int done)
{
    const int64_t W = int64_t(context.clipX) + 1;
    const int64_t H = int64_t(context.clipY) + 1;
    if ((a.x <= 0 && b.x <= 0 && c.x <= 0) || (a.y <= 0 && b.y <= 0 && c.y <= 0) ||
        (a.y >= H && b.y >= H && c.y >= H) || (a.x >= W && b.x >= W && c.x >= W))
        return 0;

    // Crossing of the edge p1-p2 with the line where the clipped coordinate equals L, from the
    // end that comes first in the sort order.
    const auto crossY = [](const celPoint &p1, const celPoint &p2, int64_t L) {
        // The crossing is found in steps of 1/256 of the edge. The divisor can't be zero, because
        // callers pass an edge with its ends on different sides of the line, or with just one end
        // on it.
        const int64_t k = ((L - p1.y) * 256) / (p2.y - p1.y);
        return celPoint{p1.x + ((k * (p2.x - p1.x)) >> 8), L};
    };
    const auto crossX = [](const celPoint &p1, const celPoint &p2, int64_t L) {
        const int64_t k = ((L - p1.x) * 256) / (p2.x - p1.x);
        return celPoint{L, p1.y + ((k * (p2.y - p1.y)) >> 8)};
    };
    const auto sortBy = [&](auto key) {
        if (key(a) > key(b)) std::swap(a, b);
        if (key(b) > key(c)) std::swap(b, c);
        if (key(a) > key(b)) std::swap(a, b);
    };

    sortBy([](const celPoint &p) { return p.y; });
    if (!(done & 1)) {
        done |= 1;
        if (a.y < 0) {
            if (b.y < 0) return clippedTriangleArea(crossY(a, c, 0), crossY(b, c, 0), c, done);
            const celPoint p = crossY(a, b, 0), q = crossY(a, c, 0);
            return clippedTriangleArea(p, b, c, done) + clippedTriangleArea(p, q, c, done);
        }
    }
    if (!(done & 2)) {
        done |= 2;
        if (c.y > H) {
            if (b.y > H) return clippedTriangleArea(a, crossY(a, b, H), crossY(a, c, H), done);
            const celPoint r = crossY(b, c, H), q = crossY(a, c, H);
            return clippedTriangleArea(a, b, r, done) + clippedTriangleArea(a, r, q, done);
        }
    }
    // The left and right cuts need the corners ordered by x; the order by y served only the top
    // and bottom.
    sortBy([](const celPoint &p) { return p.x; });
    if (!(done & 4)) {
        done |= 4;
        if (a.x < 0) {
            if (b.x < 0) return clippedTriangleArea(crossX(a, c, 0), crossX(b, c, 0), c, done);
            const celPoint p = crossX(a, b, 0), q = crossX(a, c, 0);
            return clippedTriangleArea(p, b, c, done) + clippedTriangleArea(p, q, c, done);
        }
    }
    if (!(done & 8)) {
        done |= 8;
        if (c.x > W) {
            if (b.x > W) return clippedTriangleArea(a, crossX(a, b, W), crossX(a, c, W), done);
            const celPoint r = crossX(b, c, W), q = crossX(a, c, W);
            return clippedTriangleArea(a, b, r, done) + clippedTriangleArea(a, r, q, done);
        }
    }
    const celPoint corners[3] = {a, b, c};
    const int64_t area = polygonArea(corners, 3);
    // Sorting may have reversed the winding, so only the magnitude is used.
    return area < 0 ? -area : area;
}

int64_t gfxCELEngine::celAreaCost()
{
    const celJob &c = context;
    const int64_t w = int64_t(c.width) - int64_t((c.pre0 >> 24) & 15);
    if (w <= 0) return 0;
    const int64_t rows = c.rows;
    // This drops the fraction toward zero, where a shift would round down: -0.5 becomes 0, not -1.
    const int64_t x0 = int64_t(std::trunc(double(c.xpos) / 65536.0));
    const int64_t y0 = int64_t(std::trunc(double(c.ypos) / 65536.0));
    const int64_t hx = c.hdx16, hy = c.hdy16, hdx = c.hddx16, hdy = c.hddy16;
    const celPoint p0{x0, y0};
    // The corners are the start, the end of the first row, and the matching two after all rows; p2
    // uses a row step that has grown by hdx and hdy per row. The diagonal p0-p2 then splits the
    // shape into two triangles.
    const celPoint p1{x0 + ((hx * w) >> 16), y0 + ((hy * w) >> 16)};
    const celPoint p3{x0 + ((int64_t(c.vdx) * rows) >> 16), y0 + ((int64_t(c.vdy) * rows) >> 16)};
    const celPoint p2{p3.x + (((hdx * rows + hx) * w) >> 16), p3.y + (((hdy * rows + hy) * w) >> 16)};

    const int64_t inside = clippedTriangleArea(p0, p1, p2, 0) + clippedTriangleArea(p0, p3, p2, 0);
    int64_t offFrameShare = 0;
    const bool superClipped = (c.outputControl & (1u << 26)) && (c.ccbFlags & (ccbACSC | ccbALSC));
    if (offFrame == 1 && !superClipped) {
        const celPoint lower[3] = {p0, p3, p2};
        const celPoint upper[3] = {p0, p1, p2};
        const int64_t a = polygonArea(lower, 3), b = polygonArea(upper, 3);
        const int64_t whole = (a < 0 ? -a : a) + (b < 0 ? -b : b);
        // The part outside the window costs 2 per pixel. Rounding in the cuts can make inside
        // exceed whole, hence the floor of 0.
        offFrameShare = std::max<int64_t>(0, 2 * (whole - inside));
    }
    // One half of the pixc word that reads the frame buffer is enough to double the inside rate. A
    // 320 by 240 CEL wholly inside costs 153600, or 307200 with reads.
    const bool readsFrame = readsFrameBuffer(uint16_t(c.pixc)) || readsFrameBuffer(uint16_t(c.pixc >> 16));
    return offFrameShare + (readsFrame ? 4 : 2) * inside;
}
