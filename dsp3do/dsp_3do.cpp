// The DSP as a device: construction, the saved state, reset, the worker pause, and the
// operations its owner calls for the register window.
#include "dsp3do/dsp_3do.h"

#include <algorithm>
#include <cstring>

#include "dsp3do/detail/dsp_core.h"
#include "machine/frontend.h"

using namespace dspsteps;

dsp3DO::dsp3DO(const AString &name, Device *parent) : Device(name, parent)
{
    OperandMask = 0;
    EInFIFOStore.latches = EIRam;
    for (auto &w : NMem) w = 0;
    for (auto &w : EIRam) w = 0;
    for (auto &w : IRam) w = 0;
    for (auto &w : EORam) w = 0;
    for (auto &w : outputRing) w = 0;
    invalidateDecoded();

    // The saved state, in the order save states and the debugger list it. The four memories are
    // plain bytes without a layout.
    registerItem("NMem", NMem);
    registerItem("EIRam", EIRam);
    registerItem("IRam", IRam);
    registerItem("EORam", EORam);
    registerItem("PC", PC, "16@h");
    registerItem("LR", LR, "16@h");
    registerItem("RBASE", RBASE, "16@h");
    registerItem("RMAP", RMAP, "16@h");
    registerItem("M1", M1, "16");
    registerItem("M2", M2, "16");
    registerItem("A1", A1, "16");
    registerItem("A2", A2, "16");
    registerItem("PY", Y, "32");
    registerItem("AluFlags", AluFlags, "32:27@F,X 1@f,Z 1@f,V 1@f,N 1@f,C 1@f");
    registerItem("OperandMask", OperandMask, "16@h");
    registerItem("JustBrunch", JustBrunch, "8@f");
    registerItem("Work", Work, "8@f");
    registerItem("CountDown", CountDown, "16@s");
    registerItem("RunControl", RunControl, "32@h");
    registerItem("ComputeWait", ComputeWait, "32@s");
    registerItem("Prefetch", Prefetch, "16@h");
    registerItem("RndSeed", RndSeed, "32@h");

    registerInstruments();
    codeChanged = true;
    threaded = false;
    stopWorker = false;
    if (Frontend *fe = gFrontend) {
        mutex = fe->createMutex();
        thread = fe->createThread(WorkerDelegate(ADelegate<int(void *)>(this, &dsp3DO::workerBody), -1));
    }
}

dsp3DO::~dsp3DO()
{
    // A running worker only returns when asked to stop; without this the join would wait forever.
    stopWorker = true;
    if (Frontend *fe = gFrontend) {
        if (thread >= 0) fe->deleteThread(thread);
        if (mutex >= 0) fe->deleteMutex(mutex);
    }
    thread = -1;
    mutex = -1;
    delete patternTree;
}

void dsp3DO::pauseWorker()
{
    Frontend *fe = gFrontend;
    if (!threaded || !fe || thread < 0) return;
    stopWorker = true;
    while (!fe->isThreadIdle(thread)) fe->sleep(0);
    stopWorker = false;
}

void dsp3DO::reset()
{
    pauseWorker();
    RndSeed = gFrontend ? uint32_t(gFrontend->xRandom()) : 0x5A5A5A5Au;
    for (auto &w : EIRam) store16(w, 0);
    for (auto &w : IRam) w = 0;
    for (auto &w : EORam) store16(w, 0);
    store16(EORam[kFrameLength], 568);
    for (auto &w : NMem) store16(w, kSleepWord);
    CountDown = 567;
    RBASE = 0;
    OperandMask = 0;
    RMAP = 0;
    JustBrunch = false;
    ComputeWait = 0;
    store32(RunControl, 4);
    setWork(true);
    PC = 1;
    Prefetch = load16(NMem[0]);
    codeChanged = true;
    invalidateDecoded();
    ringRead = 0;
    ringWrite = 0;
    Device::reset();
}

bool dsp3DO::loadState(const ATHash<AString, AData> &saved, int version)
{
    codeChanged = true;
    const bool loaded = Device::loadState(saved, version);
    invalidateDecoded();
    // A damaged state may hold flag bytes other than 0 and 1, which no bool may hold, and a
    // ComputeWait no instruction leaves (the DSP only sets 1-3 and counts down to 0); a wild one
    // would overflow the branch cost. Both are brought to the nearest valid value.
    for (bool *flag : {&JustBrunch, &Work}) {
        uint8_t byte;
        std::memcpy(&byte, flag, 1);
        byte = byte != 0;
        std::memcpy(flag, &byte, 1);
    }
    ComputeWait = std::clamp(ComputeWait, 0, 3);
    return loaded;
}

void dsp3DO::event(int code)
{
    if (threaded && code == devEvent::FinishWork) pauseWorker();
}

// ---------------------------------------------------------------------------------------------
// Owner side

void dsp3DO::restart(bool useFrameLength)
{
    pauseWorker();
    CountDown = useFrameLength ? int16_t(load16(EORam[kFrameLength]) - 1) : int16_t(567);
    RBASE = 0;
    RMAP = 0;
    OperandMask = 0;
    JustBrunch = false;
    ComputeWait = 0;
    markFrameStart();
    setWork(true);
    PC = 1;
    Prefetch = load16(NMem[0]);
}

void dsp3DO::writeEIRam(uint32_t index, uint16_t value)
{
    if (uint16_t(index) <= 0xFF) store16(EIRam[index & 0x7F], value);
}

uint16_t dsp3DO::readEORam(uint32_t index)
{
    if (uint16_t(index) <= 0x2FF) return 0;
    return load16(EORam[index & 0xFF]);
}

void dsp3DO::writeCode(uint32_t index, uint16_t value)
{
    index &= 0x3FF;
    const uint16_t mayChange = load16(bindings[index].mayChange); // a threaded bind pass writes it
    const uint16_t old = load16(NMem[index]);
    if (mayChange == 0 || ((old ^ value) & ~mayChange) != 0) {
        // The worker reads the flag at every slice: it must be idle before the flag changes.
        pauseWorker();
        codeChanged = true;
    }
    store16(NMem[index], value);
    // The decoded forms whose operand words may include this one are made again before they
    // run. Ordered after the store: see decodeAt.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (uint32_t a = index >= 5 ? index - 5 : 0; a <= index; ++a)
        std::atomic_ref<uint8_t>(decodeStale[a]).store(1, std::memory_order_relaxed);
    codeEpoch.fetch_add(1, std::memory_order_relaxed);
}

void dsp3DO::writeSemaphore(uint16_t value)
{
    const bool lock = threaded && gFrontend && mutex >= 0;
    if (lock) gFrontend->lockMutex(mutex);
    store16(EORam[kSema4Status], 8);
    store16(EORam[kSema4Data], value);
    if (lock) gFrontend->unlockMutex(mutex);
}

uint32_t dsp3DO::readSemaphore()
{
    const bool lock = threaded && gFrontend && mutex >= 0;
    if (lock) gFrontend->lockMutex(mutex);
    const uint32_t v = uint32_t(load16(EORam[kSema4Status])) << 16 | load16(EORam[kSema4Data]);
    if (lock) gFrontend->unlockMutex(mutex);
    return v;
}

uint16_t dsp3DO::readRandom()
{
    return fastrand();
}

uint32_t dsp3DO::readRunControl()
{
    const bool working = std::atomic_ref<bool>(Work).load(std::memory_order_relaxed);
    return load32(RunControl) | (working ? 0u : 1u);
}

void dsp3DO::writeRunControl(uint32_t value)
{
    store32(RunControl, value & 1);
}

uint16_t dsp3DO::readPC() const
{
    return PC;
}
uint16_t dsp3DO::readPrefetch() const
{
    return Prefetch;
}
