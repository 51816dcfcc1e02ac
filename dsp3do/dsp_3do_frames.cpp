// Frames and samples: a frame runs the program from word 1 until Sleep or its cycle budget; each
// sample the owner asks for runs one slice of it (dsp3DO::runSlice, kept with the decoded
// execution it drives), on the caller's thread or ahead on the DSP's worker thread through the
// output ring; and the cycle-by-cycle step.
#include "dsp3do/detail/dsp_core.h"
#include "machine/frontend.h"

using namespace dspsteps;

void dsp3DO::markFrameStart()
{
    // The ARM side may write the run bit at the same moment: one atomic OR keeps its write.
    std::atomic_ref<uint32_t>(RunControl).fetch_or(4, std::memory_order_relaxed);
}

void dsp3DO::frameStart()
{
    markFrameStart();
    RMAP = 0;
    OperandMask = 0;
    RBASE = 0;
    CountDown = int16_t(load16(EORam[kFrameLength]) - 1);
    JustBrunch = false;
    ComputeWait = 0;
    setWork(true);
    PC = 1;
    Prefetch = load16(NMem[0]);
}

int dsp3DO::nextSample()
{
    Frontend *fe = gFrontend;
    if (!threaded || !fe || thread < 0) return runSlice();
    // The worker is (re)started whenever it is found idle: right after its creation or a pause
    // it may not have reached its idle state at the first look.
    if (fe->isThreadIdle(thread)) fe->runThread(thread, nullptr);
    int read = ringRead.load(std::memory_order_relaxed);
    while (ringWrite.load(std::memory_order_acquire) == read) {
        if (fe->isThreadIdle(thread)) fe->runThread(thread, nullptr);
        fe->sleep(0);
    }
    const int word = int(outputRing[read]);
    ringRead.store((read + 1) % kRingSize, std::memory_order_release);
    return word;
}

int dsp3DO::workerBody(void *)
{
    Frontend *fe = gFrontend;
    for (;;) {
        if (stopWorker) return -1;
        const uint32_t word = uint32_t(runSlice());
        const int write = ringWrite.load(std::memory_order_relaxed);
        const int next = (write + 1) % kRingSize;
        while (next == ringRead.load(std::memory_order_acquire)) {
            if (stopWorker) {
                if (next != ringRead.load(std::memory_order_acquire)) break;
                return -1;
            }
            if (fe) fe->sleep(100);
        }
        outputRing[write] = word;
        ringWrite.store(next, std::memory_order_release);
        if (stopWorker) return -1;
    }
}

int dsp3DO::step()
{
    if (!(load32(RunControl) & 1)) return 1;
    if (CountDown <= 0 && load16(EORam[kFrameLength]) != 0 && load16(EORam[kAudioOutStatus]) == 0)
        frameStart();
    if (!Work) {
        CountDown = int16_t(CountDown - 1);
        return 1;
    }
    const int cycles = executeStep(false);
    CountDown = int16_t(CountDown - cycles);
    return cycles;
}
