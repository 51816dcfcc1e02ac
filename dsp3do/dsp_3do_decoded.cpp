#include "dsp3do/dsp_3do.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>

#include "dsp3do/detail/dsp_steps.h"
#include "machine/frontend.h"

using namespace dspsteps;

namespace {

// Words shared between the emulation thread and the DSP worker are read and written whole,
// one 16-bit word at a time, without ordering. On x86 these are plain moves.
inline uint16_t load16(const uint16_t &word)
{
    return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(word)).load(std::memory_order_relaxed);
}
inline void store16(uint16_t &word, uint16_t value)
{
    std::atomic_ref<uint16_t>(word).store(value, std::memory_order_relaxed);
}
inline uint32_t load32(const uint32_t &word)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(word)).load(std::memory_order_relaxed);
}
inline void store32(uint32_t &word, uint32_t value)
{
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
}

// Register pages selected by RMAP (rows) and bits 3-2 of the register number (columns).
constexpr uint16_t kRegisterPages[8][4] = {
    {0x000, 0x100, 0x200, 0x300}, {0x000, 0x100, 0x200, 0x300}, {0x000, 0x100, 0x200, 0x300},
    {0x000, 0x100, 0x200, 0x300}, {0x000, 0x000, 0x300, 0x300}, {0x100, 0x100, 0x200, 0x200},
    {0x000, 0x000, 0x200, 0x300}, {0x000, 0x100, 0x300, 0x300},
};

// Fields of an arithmetic instruction word.
inline int operandCountOf(uint16_t w)
{
    return (w >> 13) & 3;
}
inline bool m2SelectOf(uint16_t w)
{
    return (w >> 12) & 1;
}
inline int aMuxOf(uint16_t w)
{
    return (w >> 10) & 3;
}
inline int bMuxOf(uint16_t w)
{
    return (w >> 8) & 3;
}
inline int aluOpOf(uint16_t w)
{
    return (w >> 4) & 15;
}
inline int shiftFieldOf(uint16_t w)
{
    return w & 15;
}

// The arithmetic unit over the registers it reads: the unshifted result, with its carry and
// overflow.
[[gnu::always_inline]] inline uint32_t aluCompute(uint16_t w, uint32_t carryIn, int32_t Y, int16_t M1,
                                                  int16_t M2, int16_t A1, int16_t A2, uint32_t &c,
                                                  uint32_t &v)
{
    const int op = aluOpOf(w);
    const bool carryForm = (op == 3 || op == 5);

    // Multiplier: M1 times S, doubled, taken modulo 2^32 and cut to the 20-bit result width.
    int32_t s = m2SelectOf(w) ? M2 : int16_t(uint32_t(Y) >> 16);
    if (carryForm && !m2SelectOf(w)) s = carryIn ? -32768 : 0;
    const uint32_t product = uint32_t(int64_t(M1) * s * 2) & kResultMask;

    auto input = [&](int mux) -> uint32_t {
        switch (mux) {
        case 0: return uint32_t(Y);
        case 1: return uint32_t(uint16_t(A1)) << 16;
        case 2: return uint32_t(uint16_t(A2)) << 16;
        default: return product;
        }
    };
    const uint32_t a = input(aMuxOf(w));
    const uint32_t b = carryForm ? carryIn << 16 : input(bMuxOf(w));

    uint32_t r = 0;
    c = 0;
    v = 0;
    switch (op) {
    case 1:
        r = 0u - b;
        c = b == 0;
        v = b == 0x80000000u;
        break;
    case 2:
    case 3:
    case 6: {
        const uint32_t y = op == 6 ? 0x1000u : b;
        r = a + y;
        c = r < a;
        v = (~(a ^ y) & (a ^ r)) >> 31;
        break;
    }
    case 4:
    case 5:
    case 7: {
        const uint32_t y = op == 7 ? 0x1000u : b;
        r = a - y;
        c = a >= y;
        v = ((a ^ y) & (a ^ r)) >> 31;
        break;
    }
    case 9: r = ~a & kResultMask; break;
    case 10: r = a & b; break;
    case 11: r = ~(a & b) & kResultMask; break;
    case 12: r = a | b; break;
    case 13: r = ~(a | b) & kResultMask; break;
    case 14: r = a ^ b; break;
    case 15: r = ~(a ^ b) & kResultMask; break;
    default: r = a; break; // 0 and 8
    }
    return r;
}

// The same updating the flag word.
[[gnu::always_inline]] inline uint32_t aluCore(uint16_t w, uint32_t &AluFlags, int32_t Y, int16_t M1,
                                               int16_t M2, int16_t A1, int16_t A2)
{
    uint32_t c, v;
    const uint32_t r = aluCompute(w, (AluFlags >> 4) & 1, Y, M1, M2, A1, A2, c, v);
    AluFlags = (AluFlags & ~0x1Fu) | uint32_t((r & 0xF000) == 0) | uint32_t((r >> 16) == 0) << 1 | v << 2 |
               (r >> 31) << 3 | c << 4;
    return r;
}

// The arithmetic unit for one operation and choice of inputs (bits 4-12 of the word): the result
// in the low half, the new C and V flags (in their flag word places) in the high half. It reads
// only C (bit 4) of the flags it is given. The other flags follow from the result alone.
using AluFunction = uint64_t (*)(uint32_t flags, int32_t y, const uint16_t *latch);
template <unsigned Fields>
uint64_t aluFixed(uint32_t flags, int32_t y, const uint16_t *latch)
{
    uint32_t c, v;
    const uint32_t r = aluCompute(uint16_t(Fields << 4), (flags >> 4) & 1, y, int16_t(latch[0]),
                                  int16_t(latch[1]), int16_t(latch[2]), int16_t(latch[3]), c, v);
    return r | uint64_t(c << 4 | v << 2) << 32;
}
template <size_t... I>
constexpr std::array<AluFunction, sizeof...(I)> makeAluTable(std::index_sequence<I...>)
{
    return {&aluFixed<unsigned(I)>...};
}
constexpr std::array<AluFunction, 512> kAluTable = makeAluTable(std::make_index_sequence<512>{});

// An arithmetic instruction with direct operands anywhere in the data space and its shift kind
// fixed: every operand is read in order, since reads of the status, random and FIFO words have
// effects, then the unit and the write-back as above.
template <int Shift>
int32_t directStep(int32_t y, int left, int budget, dspArithState &s, const dspDecoded &d)
{
    const int count = d.count;
    const int countDown = s.floor + budget; // the cycle count while this instruction runs
    for (int i = 0; i < count; ++i) {
        const uint32_t op = d.ops[i];
        const uint16_t address = uint16_t(op);
        uint16_t value;
        if (((op >> 27) & 3) == dspDecoded::Immediate)
            value = address;
        else if (uint32_t(address - 0x100) < 0x200)
            value = s.iram[address & 0xFF];
        else if (uint32_t(address - 0xF0) <= 0xC) // an input FIFO
            value = s.dsp->EInFIFOStore(address & 0xF, address & 0x7F);
        else
            value = s.dsp->readOperand(address, (op >> 16) & 0x7FF, countDown);
        s.latch[op >> 29] = value;
    }
    const int op = d.alu & 15;
    const uint32_t carry = (op == 3 || op == 5) ? aluCarryOverflow(s.kind, s.a, s.y, s.result) : 0;
    const uint64_t result = kAluTable[d.alu](carry, y, s.latch);
    const uint32_t r = uint32_t(result);
    const int amount = d.shift & 31;
    if constexpr (Shift == 0) {
        // The shift done in full: clip reads V and N of this result, RRX changes C, so the flags
        // are made here and the run goes on from the flag word.
        s.dsp->AluFlags = resultFlags(s.flags, r, uint32_t(result >> 32));
        y = int32_t(s.dsp->shiftResult(r, (d.assign & 16) ? (s.latch[4] & 0x1F) : d.bs));
        s.flags = s.dsp->AluFlags;
        s.kind = kNoResult;
        s.y = s.flags & 0x14;
    } else {
        s.result = r;
        s.kind = kCarryKnown;
        s.y = uint32_t(result >> 32);
        y = fixedShift(Shift, r, amount);
    }
    if (d.writeBack >= 0) {
        const uint16_t address = d.target;
        if (uint32_t(address - 0x100) < 0x200)
            s.iram[address & 0xFF] = uint16_t(uint32_t(y) >> 16);
        else
            s.dsp->iwriteh(address, uint16_t(uint32_t(y) >> 16));
    }
    s.wait = d.computeWait;
    return chainOn(y, left, budget - d.cycles, s, d);
}
// By shift kind: 0 for the shift done in full, else 1 left, 2 arithmetic right, 3 logical right.
constexpr dspArithStep kDirectSteps[4] = {&directStep<0>, &directStep<1>, &directStep<2>, &directStep<3>};

// The control words a run goes through outside a branch shadow: RBASE, REGi and OP_MASK set
// their register (Kind 1-3), the NOP forms (Kind 0) do nothing; all lower the compute wait and
// take a cycle.
template <int Kind>
int32_t controlStep(int32_t y, int left, int budget, dspArithState &s, const dspDecoded &d)
{
    if (s.wait != 0) --s.wait;
    if constexpr (Kind == 1)
        s.dsp->RBASE = uint16_t((d.word & 0x3F) << 2);
    else if constexpr (Kind == 2)
        s.dsp->RMAP = d.word & 7;
    else if constexpr (Kind == 3)
        s.dsp->OperandMask = d.word & 0x1F;
    return chainOn(y, left, budget - 1, s, d);
}
constexpr dspArithStep kControlSteps[4] = {&controlStep<0>, &controlStep<1>, &controlStep<2>,
                                           &controlStep<3>};

} // namespace

inline const dspDecoded *dsp3DO::runAt(uint32_t a, int &length)
{
    // The form must be the one for the word there and the registers now, with a step, and its
    // run already found for the code and decodes as they are.
    const dspDecoded &d = decoded[a];
    if ((d.key & ~dspDecoded::kNativeKey) !=
            (dspDecoded::keyOf(0, OperandMask, RMAP, RBASE) | load16(NMem[a])) ||
        !d.step || std::atomic_ref<uint8_t>(decodeStale[a]).load(std::memory_order_relaxed))
        return nullptr;
    const dspRun &run = runs[a];
    if (run.codeEpoch != codeEpoch.load(std::memory_order_relaxed) || run.decodeEpoch != decodeEpoch)
        return nullptr;
    length = run.length;
    return &d;
}

// A bound instrument inside a run: the run's registers are stored for the routine (which reads and
// writes the device's own, and may call the owner's hooks), the routine runs as the plain steps run
// it, and its results are taken back. The run goes on at the word the routine left PC at when a
// valid run starts there; otherwise it ends (taken 3) and the loop takes PC, the prefetch and the
// shadow from the device.
int32_t dsp3DO::nativeStep(int32_t y, int, int budget, dspArithState &s, const dspDecoded &d)
{
    dsp3DO &dsp = *s.dsp;
    const uint32_t address = uint32_t(&d - dsp.decoded);
    dsp.Y = y;
    dsp.AluFlags = s.kind == kNoResult
                       ? s.flags
                       : resultFlags(s.flags, s.result, aluCarryOverflow(s.kind, s.a, s.y, s.result));
    dsp.M1 = int16_t(s.latch[0]);
    dsp.M2 = int16_t(s.latch[1]);
    dsp.A1 = int16_t(s.latch[2]);
    dsp.A2 = int16_t(s.latch[3]);
    dsp.ComputeWait = s.wait;
    dsp.Prefetch = d.word;
    dsp.JustBrunch = false;
    const int countDown = s.floor + budget;
    dsp.CountDown = int16_t(countDown);
    const int extra = dsp.runNative(address); // the routine counts its own clocks down first
    dsp.CountDown = int16_t(dsp.CountDown - extra);
    budget = int(dsp.CountDown) - s.floor;
    y = dsp.Y;
    s.flags = dsp.AluFlags;
    s.kind = kNoResult;
    s.y = s.flags & 0x14;
    s.latch[0] = uint16_t(dsp.M1);
    s.latch[1] = uint16_t(dsp.M2);
    s.latch[2] = uint16_t(dsp.A1);
    s.latch[3] = uint16_t(dsp.A2);
    s.wait = dsp.ComputeWait;
    // The form of the word the routine left in the prefetch, valid for the registers as it left
    // them and with its run found: the checks of the decoded loop.
    const uint32_t next = uint16_t(dsp.PC - 1);
    if (budget > 0 && dsp.Work && !dsp.JustBrunch && next <= 0x3FF) {
        const dspDecoded &form = dsp.decoded[next];
        const dspRun &run = dsp.runs[next];
        if ((form.key & ~dspDecoded::kNativeKey) ==
                (dspDecoded::keyOf(0, dsp.OperandMask, dsp.RMAP, dsp.RBASE) | dsp.Prefetch) &&
            form.step && !std::atomic_ref<uint8_t>(dsp.decodeStale[next]).load(std::memory_order_relaxed) &&
            run.codeEpoch == dsp.codeEpoch.load(std::memory_order_relaxed) &&
            run.decodeEpoch == dsp.decodeEpoch)
            return form.step(y, run.length, budget, s, form);
    }
    s.taken = 3;
    s.stop = &d;
    s.budget = budget;
    return y;
}

namespace {

// A move: the source (an immediate, or a direct or indirect memory word) to a register or an
// address, either possibly indirect; a move whose source word is no valid source is skipped.
int32_t moveStep(int32_t y, int left, int budget, dspArithState &s, const dspDecoded &d)
{
    int cycles = 2;
    if (d.kind == dspDecoded::Move) {
        dsp3DO &dsp = *s.dsp;
        const int countDown = s.floor + budget; // the cycle count while this instruction runs
        auto read = [&](uint32_t address) -> uint16_t {
            if (uint32_t(address - 0x100) < 0x200) return s.iram[address & 0xFF];
            if (address >= 0x300) return 0;
            return dsp.readOperand(address, d.endPc, countDown);
        };
        const uint32_t op = d.ops[0];
        const uint32_t source = (op >> 27) & 3;
        uint16_t value = uint16_t(op);
        if (source == dspDecoded::Direct)
            value = read(value);
        else if (source == dspDecoded::Indirect)
            value = read(read(value));
        uint16_t destination;
        if (d.assign) {
            destination = dsp.RegAddress(d.target & 15);
            if (d.target & 0x10) destination = read(destination);
        } else {
            destination = d.target & 0x3FF;
            if (d.target & 0x400) destination = read(destination);
        }
        if (uint32_t(destination - 0x100) < 0x200)
            s.iram[destination & 0xFF] = value;
        else
            dsp.iwriteh(destination, value);
        cycles = d.cycles;
    }
    s.wait = s.wait > cycles ? s.wait - cycles : 0;
    return chainOn(y, left, budget - cycles, s, d);
}

// Whether a word in a branch shadow is only fetched past: all but RBASE, REGi, Rts, OP_MASK and
// BranchFrom, which act there.
constexpr bool discardedInShadow(uint16_t w)
{
    if (!(w & 0x8000) || ((w >> 13) & 3)) return true;
    switch ((w >> 10) & 7) {
    case 0: {
        const int sub = (w >> 7) & 7;
        return sub != 2 && sub != 3 && sub != 4 && sub != 5;
    }
    case 3: return false;
    default: return true;
    }
}

// A conditional branch. Not taken, the run goes on with the next word. Taken, the word in its
// shadow is fetched past for a cycle and the run goes on at the target when the target starts a
// run that is valid now; otherwise the run ends there (taken 2) or, when the shadow word acts,
// at the branch itself (taken 1) and the loop goes on from there.
int32_t branchStep(int32_t y, int left, int budget, dspArithState &s, const dspDecoded &d)
{
    budget -= s.wait + 1;
    s.wait = 0;
    const uint32_t flags = s.kind == kNoResult
                               ? s.flags
                               : resultFlags(s.flags, s.result, aluCarryOverflow(s.kind, s.a, s.y, s.result));
    if (!((dsp3DO::brunch_rom[flags & 0x1F] >> ((d.word >> 10) & 31)) & 1))
        return chainOn(y, left, budget, s, d);
    s.stop = &d;
    if (budget <= 0 || !d.assign) {
        s.taken = 1;
        s.budget = budget;
        return y;
    }
    budget -= 1; // the shadow word
    int length;
    const dspDecoded *target = budget > 0 ? s.dsp->runAt(d.target, length) : nullptr;
    if (!target) {
        s.taken = 2;
        s.budget = budget;
        return y;
    }
    return target->step(y, length, budget, s, *target);
}

struct Operand {
    uint16_t value;
    uint16_t address; // effective address of a memory operand
    bool memory;
};

} // namespace

const uint32_t dsp3DO::brunch_rom[32] = {
    0xACEE1000, 0x6CEE1000, 0xA64E3000, 0x664E2100, 0xA3E41200, 0x63E41200, 0xA3443200, 0x63442300,
    0xA3E21400, 0x63E21400, 0xA3423400, 0x63422500, 0xACE01E00, 0x6CE01E00, 0xA6403E00, 0x66402F00,
    0x9C2E5000, 0x5C2E5000, 0xA60EF000, 0x660EE100, 0x93245200, 0x53245200, 0xA304F200, 0x6304E300,
    0x93225400, 0x53225400, 0xA302F400, 0x6302E500, 0x9C205E00, 0x5C205E00, 0xA600FE00, 0x6600EF00,
};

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

// ---------------------------------------------------------------------------------------------
// Data address space

uint16_t dsp3DO::fastrand()
{
    // The generator is shared by the DSP (address 0xEA) and the ARM-side random register.
    uint32_t seed = load32(RndSeed);
    seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
    store32(RndSeed, seed);
    return uint16_t(seed >> 16);
}

uint16_t dsp3DO::readOutsideInternal(uint32_t address)
{
    address &= 0xFFFF;
    if (address < 0x100) {
        if (address >= 0xD0 && address <= 0xDC) return uint16_t(EInFIFOStat(address & 0xF));
        if (address == 0xDD || address == 0xDE) return 0;
        if (address >= 0xE0 && address <= 0xE3) return uint16_t(EOutFIFOStat(address & 0xF));
        switch (address) {
        case 0xEA: return fastrand();
        case 0xEB: return AudioOutStatus();
        case 0xEC: return Sema4Status();
        case 0xED: return Sema4Data();
        case 0xEE: return PC;
        case 0xEF: return uint16_t(CountDown);
        default: break;
        }
        if (address >= 0xF0 && address <= 0xFC) {
            // The input FIFO's latch holds the sample fetched by the previous read; refill it.
            return EInFIFOStore(address & 0xF, address & 0x7F);
        }
        return load16(EIRam[address & 0x7F]);
    }
    if (address < 0x300) return IRam[address & 0xFF];
    return 0;
}

void dsp3DO::writeOutsideInternal(uint32_t address, uint16_t value)
{
    address &= 0xFFFF;
    if (address < 0x100) return; // input memory is read-only for the DSP
    if (address < 0x300) {
        IRam[address & 0xFF] = value;
        return;
    }
    switch (address) {
    case 0x3EC:
    case 0x3ED: {
        const bool lock = threaded && gFrontend && mutex >= 0;
        if (lock) gFrontend->lockMutex(mutex);
        if (address == 0x3EC) {
            store16(EORam[kSema4Status], load16(EORam[kSema4Status]) | 1);
        } else {
            store16(EORam[kSema4Data], value);
            store16(EORam[kSema4Status], 4);
        }
        if (lock) gFrontend->unlockMutex(mutex);
        return;
    }
    case 0x3EE:
        store16(EORam[kInterruptWord], value);
        GenerateInterrupt();
        return;
    case 0x3F0:
    case 0x3F1:
    case 0x3F2:
    case 0x3F3: EOutFIFO(address & 0xF, value); return;
    case 0x3FD: // flush output FIFO: nothing to do
        return;
    default: store16(EORam[address & 0xFF], value);
    }
}

uint16_t dsp3DO::registerAddress(uint32_t r, uint32_t rmap, uint32_t rbase)
{
    return uint16_t(((r & 7) ^ rbase) | kRegisterPages[rmap & 7][(r >> 2) & 3]);
}

uint16_t dsp3DO::RegAddress(uint32_t r) const
{
    return registerAddress(r, RMAP, RBASE);
}

// ---------------------------------------------------------------------------------------------
// Instruction execution

uint16_t dsp3DO::codeWordAt(uint16_t address) const
{
    // Past the reachable code the fetch sees a Sleep word.
    return address <= 0x3FF ? load16(NMem[address]) : kSleepWord;
}

[[gnu::always_inline]] inline void dsp3DO::fetchNext()
{
    Prefetch = codeWordAt(PC);
    if (PC <= 0x3FF) ++PC;
}

void dsp3DO::decodeOperandNeeds()
{
    const uint16_t w = Prefetch;
    const int a = aMuxOf(w), b = bMuxOf(w);
    needM1 = (a == 3 || b == 3) && !(OperandMask & 0x10);
    needM2 = (a == 3 || b == 3) && m2SelectOf(w) && !(OperandMask & 0x08);
    needA1 = (a == 1 || b == 1) && !(OperandMask & 0x04);
    needA2 = (a == 2 || b == 2) && !(OperandMask & 0x02);
    needBS = shiftFieldOf(w) == 8 && !(OperandMask & 0x01);
    BS = uint16_t(((w >> 7) & 1) << 4 | shiftFieldOf(w));
}

int dsp3DO::fetchOperands()
{
    const uint16_t w = Prefetch;
    writeBackPending = false;
    if (w & 0x0070)
        ComputeWait = 2;
    else if (aMuxOf(w) == 3 || bMuxOf(w) == 3)
        ComputeWait = 3;
    else
        ComputeWait = 1;

    int n = operandCountOf(w);
    if (n == 0) n = (needA1 || needA2) ? 4 : 0;
    if (needBS) ++n;

    // At most n - 1 operands are read before the last word, which delivers up to three.
    Operand list[8];
    int count = 0;
    int cycles = 1;
    auto readRegister = [&](uint32_t reg, bool indirect) {
        uint16_t ea = RegAddress(reg);
        if (indirect) ea = ireadh(ea);
        list[count++] = {ireadh(ea), ea, true};
        cycles += indirect ? 2 : 1;
    };
    while (count < n) {
        const uint16_t op = codeWordAt(PC);
        if (PC <= 0x3FF) ++PC;
        switch (op >> 13) {
        case 7: // left immediate
            list[count++] = {uint16_t(op << 3), 0, false};
            cycles += 1;
            break;
        case 6: { // right immediate, 13 bits sign-extended
            const int16_t v = int16_t(uint16_t(op << 3)) >> 3;
            list[count++] = {uint16_t(v), 0, false};
            cycles += 1;
            break;
        }
        case 4: { // address
            uint16_t ea = op & 0x3FF;
            const bool indirect = op & 0x400;
            if (indirect) ea = ireadh(ea);
            list[count++] = {ireadh(ea), ea, true};
            cycles += indirect ? 2 : 1;
            if (op & 0x800) {
                writeBackPending = true;
                writeBackAddress = ea;
            }
            break;
        }
        case 5: // one or two registers
            if (op & 0x400) {
                readRegister((op >> 5) & 15, op & 0x200);
                if (op & 0x1000) {
                    writeBackPending = true;
                    writeBackAddress = list[count - 1].address;
                }
            }
            readRegister(op & 15, op & 0x10);
            if (op & 0x800) {
                writeBackPending = true;
                writeBackAddress = list[count - 1].address;
            }
            break;
        default: // three registers
            readRegister((op >> 10) & 15, op & 0x4000);
            readRegister((op >> 5) & 15, op & 0x200);
            readRegister(op & 15, op & 0x10);
            break;
        }
    }

    int next = 0;
    if (needM1 && next < count) M1 = int16_t(list[next++].value);
    if (needM2 && next < count) M2 = int16_t(list[next++].value);
    if (needA1 && next < count) A1 = int16_t(list[next++].value);
    if (needA2 && next < count) A2 = int16_t(list[next++].value);
    if (needBS && next < count) BS = list[next++].value & 0x1F;

    if (next < count) {
        // Unassigned operands: the result goes back to the last memory operand read.
        for (int i = count - 1; i >= next; --i) {
            if (list[i].memory) {
                writeBackPending = true;
                writeBackAddress = list[i].address;
                break;
            }
        }
    }
    return cycles;
}

[[gnu::always_inline]] inline uint32_t dsp3DO::aluResult(uint16_t w)
{
    return aluCore(w, AluFlags, Y, M1, M2, A1, A2);
}

inline void dsp3DO::arithmeticUnit(uint16_t w, int bs)
{
    Y = int32_t(shiftResult(aluResult(w), bs));
}

void dsp3DO::executeArithmetic()
{
    arithmeticUnit(Prefetch, BS);
    if (writeBackPending) iwriteh(writeBackAddress, uint16_t(uint32_t(Y) >> 16));
    fetchNext();
}

int dsp3DO::executeBranch()
{
    const uint16_t w = Prefetch;
    const int k = (w >> 10) & 31;
    const int cycles = ComputeWait + 1;
    ComputeWait = 0;
    if ((brunch_rom[AluFlags & 0x1F] >> k) & 1) {
        const uint16_t target = w & 0x3FF;
        Prefetch = codeWordAt(PC);
        PC = target;
        JustBrunch = true;
    } else {
        fetchNext();
    }
    return cycles;
}

int dsp3DO::executeMove()
{
    const uint16_t w = Prefetch;
    int cycles = 2;
    const uint16_t src = codeWordAt(PC);
    if (PC <= 0x3FF) ++PC;

    uint16_t value;
    switch (src >> 13) {
    case 7: value = uint16_t(src << 3); break;
    case 6: value = uint16_t(int16_t(uint16_t(src << 3)) >> 3); break;
    case 4:
        value = ireadh(src & 0x3FF);
        if (src & 0x400) {
            value = ireadh(value);
            cycles = 3;
        }
        break;
    case 5:
        if (!(src & 0x400)) {
            value = ireadh(RegAddress(src & 15));
            if (src & 0x10) {
                value = ireadh(value);
                cycles = 3;
            }
            break;
        }
        [[fallthrough]];
    default:
        // Two- and three-register words are no valid source: the word is skipped.
        fetchNext();
        return 2;
    }

    uint16_t destination;
    if (((w >> 10) & 7) == 4) {
        destination = RegAddress(w & 15);
        if (w & 0x10) destination = ireadh(destination);
    } else {
        destination = w & 0x3FF;
        if (w & 0x400) destination = ireadh(destination);
    }
    iwriteh(destination, value);
    fetchNext();
    return cycles;
}

int dsp3DO::executeControl()
{
    const uint16_t w = Prefetch;
    const bool shadow = JustBrunch;
    auto lowerWait = [&] {
        if (ComputeWait != 0) --ComputeWait;
    };
    auto transfer = [&](uint16_t target) {
        Prefetch = codeWordAt(PC);
        PC = target;
        JustBrunch = true;
    };
    auto discard = [&] {
        lowerWait();
        fetchNext();
        JustBrunch = false;
        return 1;
    };

    if ((w >> 13) & 3) { // BranchIf
        if (shadow) return discard();
        return executeBranch();
    }
    switch ((w >> 10) & 7) {
    case 0:
        switch ((w >> 7) & 7) {
        case 1: { // BranchAccume
            if (shadow) return discard();
            const int cycles = ComputeWait + 1;
            ComputeWait = 0;
            transfer(uint16_t((uint32_t(Y) >> 16) & 0x3FF));
            return cycles;
        }
        case 2: // RBASE
            lowerWait();
            RBASE = uint16_t((w & 0x3F) << 2);
            JustBrunch = false;
            fetchNext();
            return 1;
        case 3: // REGi
            lowerWait();
            RMAP = w & 7;
            JustBrunch = false;
            fetchNext();
            return 1;
        case 4: // Rts
            lowerWait();
            transfer(uint16_t(LR));
            return 1;
        case 5: // OP_MASK
            lowerWait();
            OperandMask = w & 0x1F;
            JustBrunch = false;
            fetchNext();
            return 1;
        case 7: // Sleep
            if (shadow) return discard();
            lowerWait();
            setWork(false);
            return 1;
        default: // NOP forms
            if (shadow) return discard();
            lowerWait();
            fetchNext();
            return 1;
        }
    case 1: // Jump
        if (shadow) return discard();
        lowerWait();
        transfer(w & 0x3FF);
        return 1;
    case 2: // Call
        if (shadow) return discard();
        lowerWait();
        LR = PC;
        transfer(w & 0x3FF);
        return 1;
    case 3: // BranchFrom: only acts inside a branch shadow
        lowerWait();
        if (shadow) {
            Prefetch = codeWordAt(PC);
            PC = w & 0x3FF;
        } else {
            fetchNext();
        }
        return 1;
    case 5: // NOP
        if (shadow) return discard();
        lowerWait();
        fetchNext();
        return 1;
    default: { // MOV to register (4) or to an address (6, 7)
        if (shadow) return discard();
        const int cycles = executeMove();
        ComputeWait = ComputeWait > cycles ? ComputeWait - cycles : 0;
        return cycles;
    }
    }
}

int dsp3DO::discardShadowWord()
{
    if (ComputeWait != 0) --ComputeWait;
    fetchNext();
    JustBrunch = false;
    return 1;
}

void dsp3DO::invalidateDecoded()
{
    for (auto &stale : decodeStale) std::atomic_ref<uint8_t>(stale).store(1, std::memory_order_relaxed);
    codeEpoch.fetch_add(1, std::memory_order_relaxed);
}

void dsp3DO::decodeAt(uint32_t a, uint16_t w, uint32_t mask, uint32_t rmap, uint32_t rbase, dspDecoded &d)
{
    decodeForm(a, w, mask, rmap, rbase, d);
    // A bound instrument runs as one step of a run, whatever its first word is.
    if (d.native()) d.step = &nativeStep;
}

void dsp3DO::decodeForm(uint32_t a, uint16_t w, uint32_t mask, uint32_t rmap, uint32_t rbase, dspDecoded &d)
{
    ++decodeEpoch;
    // Cleared before the words are read: a code write racing with this decode marks the entry
    // again after its word is stored, so an entry never outlives a word it was made from.
    std::atomic_ref<uint8_t>(decodeStale[a]).store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);

    d = dspDecoded{};
    d.word = w;
    d.key = dspDecoded::keyOf(w, mask, rmap, rbase) | (bindings[a].routine ? dspDecoded::kNativeKey : 0);
    uint32_t pc = a + 1; // PC while the instruction executes, stuck past the reachable code
    auto nextWord = [&] {
        const uint16_t word = codeWordAt(uint16_t(pc));
        if (pc <= 0x3FF) ++pc;
        return word;
    };
    auto source = [&](uint32_t kind, uint32_t value) { return value | pc << 16 | kind << 27; };

    if (w & 0x8000) {
        // Branches and the control words that go on to the next word can be part of a run.
        d.endPc = uint16_t(pc);
        d.next = &decoded[std::min(pc, uint32_t(0x3FF))];
        if ((w >> 13) & 3) {
            d.kind = dspDecoded::Branch;
            d.target = w & 0x3FF;
            d.step = &branchStep;
            d.assign = discardedInShadow(codeWordAt(uint16_t(pc))); // the shadow word is fetched past
            return;
        }
        const int group = (w >> 10) & 7;
        if (group == 0) {
            switch ((w >> 7) & 7) {
            case 0:
            case 6: d.step = kControlSteps[0]; break;
            case 2: d.step = kControlSteps[1]; break;
            case 3: d.step = kControlSteps[2]; break;
            case 5: d.step = kControlSteps[3]; break;
            default: break; // BranchAccume, Rts and Sleep leave the straight line
            }
        } else if (group == 3 || group == 5) {
            d.step = kControlSteps[0]; // BranchFrom acts only in a shadow
        }
        if (group != 4 && group != 6 && group != 7) return; // the rest runs as it is
        const uint16_t src = nextWord();
        d.endPc = uint16_t(pc);
        d.next = &decoded[std::min(pc, uint32_t(0x3FF))];
        d.step = &moveStep;
        d.kind = dspDecoded::Move;
        d.cycles = 2;
        switch (src >> 13) {
        case 7: d.ops[0] = source(dspDecoded::Immediate, uint16_t(src << 3)); break;
        case 6: d.ops[0] = source(dspDecoded::Immediate, uint16_t(int16_t(uint16_t(src << 3)) >> 3)); break;
        case 4:
            d.ops[0] = source(src & 0x400 ? dspDecoded::Indirect : dspDecoded::Direct, src & 0x3FF);
            if (src & 0x400) d.cycles = 3;
            break;
        case 5:
            if (!(src & 0x400)) {
                d.ops[0] = source(src & 0x10 ? dspDecoded::Indirect : dspDecoded::Direct,
                                  registerAddress(src & 15, rmap, rbase));
                if (src & 0x10) d.cycles = 3;
                break;
            }
            [[fallthrough]];
        default: d.kind = dspDecoded::MoveSkip; break;
        }
        d.assign = group == 4; // register destination
        d.target = group == 4 ? (w & 0x1F) : (w & 0x7FF);
        return;
    }

    d.kind = dspDecoded::Arithmetic;
    d.alu = uint16_t((w >> 4) & 0x1FF);
    const int am = aMuxOf(w), bm = bMuxOf(w);
    const bool needs[5] = {
        (am == 3 || bm == 3) && !(mask & 0x10), (am == 3 || bm == 3) && m2SelectOf(w) && !(mask & 0x08),
        (am == 1 || bm == 1) && !(mask & 0x04), (am == 2 || bm == 2) && !(mask & 0x02),
        shiftFieldOf(w) == 8 && !(mask & 0x01),
    };
    d.bs = uint8_t(((w >> 7) & 1) << 4 | shiftFieldOf(w));
    d.computeWait = (w & 0x0070) ? 2 : (am == 3 || bm == 3) ? 3 : 1;

    int n = operandCountOf(w);
    if (n == 0) n = (needs[2] || needs[3]) ? 4 : 0;
    if (needs[4]) ++n;
    if (n > dspDecoded::kMaxOperands) {
        d.kind = dspDecoded::Reference;
        return;
    }
    uint32_t ops[8];
    bool memory[8] = {};
    int count = 0, cycles = 1;
    auto addRegister = [&](uint32_t reg, bool indirect) {
        memory[count] = true;
        ops[count++] =
            source(indirect ? dspDecoded::Indirect : dspDecoded::Direct, registerAddress(reg, rmap, rbase));
        cycles += indirect ? 2 : 1;
    };
    while (count < n) {
        const uint16_t op = nextWord();
        switch (op >> 13) {
        case 7:
        case 6:
            ops[count++] =
                source(dspDecoded::Immediate,
                       (op >> 13) == 7 ? uint16_t(op << 3) : uint16_t(int16_t(uint16_t(op << 3)) >> 3));
            cycles += 1;
            break;
        case 4: {
            const bool indirect = op & 0x400;
            memory[count] = true;
            ops[count++] = source(indirect ? dspDecoded::Indirect : dspDecoded::Direct, op & 0x3FF);
            cycles += indirect ? 2 : 1;
            if (op & 0x800) d.writeBack = int8_t(count - 1);
            break;
        }
        case 5:
            if (op & 0x400) {
                addRegister((op >> 5) & 15, op & 0x200);
                if (op & 0x1000) d.writeBack = int8_t(count - 1);
            }
            addRegister(op & 15, op & 0x10);
            if (op & 0x800) d.writeBack = int8_t(count - 1);
            break;
        default:
            addRegister((op >> 10) & 15, op & 0x4000);
            addRegister((op >> 5) & 15, op & 0x200);
            addRegister(op & 15, op & 0x10);
            break;
        }
    }
    if (count > dspDecoded::kMaxOperands) {
        const uint64_t key = d.key;
        d = dspDecoded{};
        d.word = w;
        d.key = key;
        d.kind = dspDecoded::Reference;
        return;
    }
    std::copy(ops, ops + count, d.ops);
    d.count = uint8_t(count);
    d.cycles = uint8_t(cycles);
    d.endPc = uint16_t(pc);

    int next = 0;
    for (int i = 0; i < count; ++i) d.ops[i] |= uint32_t(dspDecoded::kNoLatch) << 29;
    for (int k = 0; k < 5; ++k)
        if (needs[k] && next < count) {
            d.assign |= uint8_t(1 << k);
            d.ops[next] = (d.ops[next] & ~(uint32_t(7) << 29)) | uint32_t(k) << 29;
            ++next;
        }
    if (next < count) {
        // Unassigned operands: the result goes back to the last memory operand read.
        for (int i = count - 1; i >= next; --i) {
            if (memory[i]) {
                d.writeBack = int8_t(i);
                break;
            }
        }
    }
    if (!(d.assign & 0x10)) {
        static constexpr uint8_t kLeft[7] = {0, 1, 2, 3, 4, 5, 8};
        static constexpr uint8_t kRight[7] = {16, 8, 5, 4, 3, 2, 1};
        const int code = d.bs & 15;
        if (code <= 6)
            d.shift = uint8_t(1 << 5 | kLeft[code]);
        else if (code >= 9)
            d.shift = uint8_t((d.bs < 16 ? 2 : 3) << 5 | kRight[code - 9]);
    }
    bool internal = d.shift != 0, direct = true;
    for (int i = 0; i < count; ++i) {
        const uint32_t op = d.ops[i];
        const uint32_t source = (op >> 27) & 3;
        if (source == dspDecoded::Indirect) internal = direct = false;
        if (source != dspDecoded::Immediate && uint32_t(uint16_t(op) - 0x100) >= 0x200) internal = false;
    }
    if (internal && (mask & 0x1F) == 0) {
        d.kind = dspDecoded::InternalArithmetic;
        d.step = internalStepFor(d.alu * 3 + (d.shift >> 5) - 1);
        if (d.writeBack >= 0) d.target = uint16_t(d.ops[d.writeBack] & 0xFF);
    } else if (direct) {
        d.kind = dspDecoded::DirectArithmetic;
        d.step = kDirectSteps[d.shift >> 5];
        if (d.writeBack >= 0) d.target = uint16_t(d.ops[d.writeBack]);
    }
    d.next = &decoded[std::min(int(d.endPc), 0x3FF)];
}

uint16_t dsp3DO::readOperand(uint32_t address, uint32_t pc, int countDown)
{
    // Of the registers only PC and the cycle count read in the data space; the input hooks
    // leave the DSP alone.
    // The input FIFOs and their status words first: instruments read them on every pass.
    if (uint32_t(address - 0xF0) <= 0xC) return EInFIFOStore(address & 0xF, address & 0x7F);
    if (uint32_t(address - 0xD0) <= 0xC) return uint16_t(EInFIFOStat(address & 0xF));
    if (address == 0xEE) return uint16_t(pc);
    if (address == 0xEF) return uint16_t(countDown);
    if (address < 0xD0) return load16(EIRam[address & 0x7F]); // below the status and FIFO words
    return ireadh(address);
}

void dsp3DO::findRun(uint32_t a)
{
    // The code generation is read before any word is looked at: a write racing with this search
    // leaves the run found invalid.
    const uint32_t code = codeEpoch.load(std::memory_order_relaxed);
    // The words after RBASE, REGi and OP_MASK are decoded for the registers those set.
    uint32_t rbase = RBASE, rmap = RMAP, mask = OperandMask;
    auto follow = [&](const dspDecoded &m) {
        if (m.kind != dspDecoded::Control || ((m.word >> 10) & 7) != 0) return;
        switch ((m.word >> 7) & 7) {
        case 2: rbase = (m.word & 0x3F) << 2; break;
        case 3: rmap = m.word & 7; break;
        case 5: mask = m.word & 0x1F; break;
        default: break;
        }
    };
    follow(decoded[a]);
    uint32_t length = 1;
    uint32_t at = decoded[a].endPc;
    // A bound instrument ends its run: the run goes on from wherever the routine leaves PC.
    while (!decoded[a].native() && at <= 0x3FF && length < 0xFFFF) {
        dspDecoded &m = decoded[at];
        const uint16_t word = load16(NMem[at]);
        // The native bit follows the bindings, which mark every form stale when they change.
        if ((m.key & ~dspDecoded::kNativeKey) != (dspDecoded::keyOf(0, mask, rmap, rbase) | word) ||
            std::atomic_ref<uint8_t>(decodeStale[at]).load(std::memory_order_relaxed))
            decodeAt(at, word, mask, rmap, rbase, m);
        if (!m.step) break;
        ++length;
        if (m.native()) break;
        follow(m);
        at = m.endPc;
    }
    runs[a] = {code, decodeEpoch, uint16_t(length)};
}

// The effective address of a memory operand, with PC where the operand's word left it.
inline uint16_t dsp3DO::operandAddress(uint32_t op)
{
    if (((op >> 27) & 3) == dspDecoded::Direct) return uint16_t(op);
    PC = (op >> 16) & 0x7FF;
    return readData(uint16_t(op));
}

inline int dsp3DO::runArithmetic(const dspDecoded &d)
{
    ComputeWait = d.computeWait;
    uint16_t values[dspDecoded::kMaxOperands], addresses[dspDecoded::kMaxOperands];
    for (int i = 0; i < d.count; ++i) {
        const uint32_t op = d.ops[i];
        if (((op >> 27) & 3) == dspDecoded::Immediate) {
            values[i] = uint16_t(op);
            continue;
        }
        const uint16_t ea = operandAddress(op);
        PC = (op >> 16) & 0x7FF;
        addresses[i] = ea;
        values[i] = readData(ea);
    }
    PC = d.endPc;
    int next = 0;
    const uint32_t assign = d.assign;
    if (assign & 1) M1 = int16_t(values[next++]);
    if (assign & 2) M2 = int16_t(values[next++]);
    if (assign & 4) A1 = int16_t(values[next++]);
    if (assign & 8) A2 = int16_t(values[next++]);
    BS = (assign & 16) ? uint16_t(values[next] & 0x1F) : d.bs;
    const uint16_t latch[4] = {uint16_t(M1), uint16_t(M2), uint16_t(A1), uint16_t(A2)};
    const uint64_t result = kAluTable[d.alu](AluFlags, Y, latch);
    const uint32_t r = uint32_t(result);
    AluFlags = resultFlags(AluFlags, r, uint32_t(result >> 32));
    Y = d.shift != 0 ? fixedShift(d.shift >> 5, r, d.shift & 31) : int32_t(shiftResult(r, BS));
    if (d.writeBack >= 0) writeData(addresses[d.writeBack], uint16_t(uint32_t(Y) >> 16));
    fetchNext();
    return d.cycles;
}

int dsp3DO::runMove(const dspDecoded &d)
{
    PC = d.endPc;
    if (d.kind == dspDecoded::MoveSkip) {
        fetchNext();
        return 2;
    }
    const uint32_t op = d.ops[0];
    const uint16_t value =
        ((op >> 27) & 3) == dspDecoded::Immediate ? uint16_t(op) : readData(operandAddress(op));
    uint16_t destination;
    if (d.assign) {
        destination = RegAddress(d.target & 15);
        if (d.target & 0x10) destination = readData(destination);
    } else {
        destination = d.target & 0x3FF;
        if (d.target & 0x400) destination = readData(destination);
    }
    iwriteh(destination, value);
    fetchNext();
    return d.cycles;
}

int dsp3DO::runNative(uint32_t address)
{
    PC = address;
    const dspBinding &b = bindings[address];
    const int cycles = (this->*b.routine)(b.location);
    ComputeWait = 0;
    return cycles;
}

int dsp3DO::runReference()
{
    decodeOperandNeeds();
    const int cycles = fetchOperands();
    executeArithmetic();
    return cycles;
}

// Runs decoded arithmetic, branches, moves and arithmetic shadow words with the registers held
// in locals, while CountDown stays above zero and the slice lasts: the loop of runSlice without
// its checks that cannot fire in between. Native routines bound at an address run in between on
// the stored registers. It stops before the first instruction it does not take (Sleep and the
// other control words it leaves to the plain steps, forms still to be decoded), with the
// registers stored back. Reads of the status and FIFO words call the owner's input hooks with the registers left
// in the locals (the hooks leave the DSP alone); every write outside internal and plain output
// memory stores them first, since it may reach the owner.
bool dsp3DO::runDecoded()
{
    uint32_t pc = PC;
    uint16_t prefetch = Prefetch;
    bool shadow = JustBrunch;
    int32_t wait = ComputeWait;
    int32_t y = Y;
    // The flags are kept as the last arithmetic result and its C and V while `lazy`, and made
    // into the flag word only where a branch, a shift or the world outside reads them.
    uint32_t aluFlags = AluFlags;
    uint32_t lazyResult = 0, lazyCV = 0;
    bool lazy = false;
    auto flagsNow = [&]() __attribute__((always_inline))
    {
        if (lazy) {
            aluFlags = resultFlags(aluFlags, lazyResult, lazyCV);
            lazy = false;
        }
        return aluFlags;
    };
    // M1, M2, A1, A2 and BS as operands load them, by the latch number in bits 29-31 of an
    // operand; 5-7 take operands that load no latch.
    dspArithState arith;
    arith.iram = IRam;
    arith.dsp = this;
    uint16_t *const latch = arith.latch;
    latch[0] = uint16_t(M1);
    latch[1] = uint16_t(M2);
    latch[2] = uint16_t(A1);
    latch[3] = uint16_t(A2);
    int countDown = CountDown;
    const uint16_t start = tmp_clock;
    // The loop runs while countDown stays above `floor`: above zero and within the slice's cycles
    // counted from `start`. Made again wherever countDown is reloaded.
    int floor = 0;
    auto setFloor = [&]() __attribute__((always_inline))
    {
        const int used = uint16_t(start - uint16_t(countDown));
        floor = used > kSliceCycles ? INT_MAX : std::max(0, countDown - (kSliceCycles - used) - 1);
    };
    setFloor();
    // The operand mask and the register window the decoded forms must have been made for.
    uint64_t window = dspDecoded::keyOf(0, OperandMask, RMAP, RBASE);

    auto storeRegisters = [&]() __attribute__((always_inline))
    {
        PC = pc;
        Prefetch = prefetch;
        JustBrunch = shadow;
        ComputeWait = wait;
        Y = y;
        AluFlags = flagsNow();
        M1 = int16_t(latch[0]);
        M2 = int16_t(latch[1]);
        A1 = int16_t(latch[2]);
        A2 = int16_t(latch[3]);
        CountDown = int16_t(countDown);
    };
    auto loadRegisters = [&]() __attribute__((always_inline))
    {
        pc = PC;
        prefetch = Prefetch;
        shadow = JustBrunch;
        wait = ComputeWait;
        y = Y;
        aluFlags = AluFlags;
        lazy = false;
        latch[0] = uint16_t(M1);
        latch[1] = uint16_t(M2);
        latch[2] = uint16_t(A1);
        latch[3] = uint16_t(A2);
        if (CountDown != int16_t(countDown)) {
            countDown = CountDown;
            setFloor();
        }
        window = dspDecoded::keyOf(0, OperandMask, RMAP, RBASE);
    };
    auto read = [&](uint32_t address) __attribute__((always_inline))->uint16_t
    {
        if (uint32_t(address - 0x100) < 0x200) return IRam[address & 0xFF];
        if (address < 0xD0) return load16(EIRam[address & 0x7F]); // below the status and FIFO words
        if (address >= 0x300) return 0;
        return readOperand(address, pc, countDown); // the status, random and FIFO words
    };
    auto write = [&](uint32_t address, uint16_t value) __attribute__((always_inline))
    {
        if (uint32_t(address - 0x100) < 0x200) {
            IRam[address & 0xFF] = value;
            return;
        }
        if (address < 0x100) return; // input memory is read-only for the DSP
        if (address < 0x3E0 || address > 0x3FF) {
            // Plain output memory, below the semaphore, interrupt and FIFO words.
            store16(EORam[address & 0xFF], value);
            return;
        }
        storeRegisters();
        iwriteh(address, value);
        loadRegisters();
    };
    auto fetch = [&]() __attribute__((always_inline))
    {
        if (pc <= 0x3FF) {
            prefetch = load16(NMem[pc]);
            ++pc;
        } else {
            prefetch = kSleepWord;
        }
    };
    auto operandAddress = [&](uint32_t op) __attribute__((always_inline))->uint16_t
    {
        if (((op >> 27) & 3) == dspDecoded::Direct) return uint16_t(op);
        pc = (op >> 16) & 0x7FF;
        return read(uint16_t(op));
    };

    auto lowerWait = [&]() __attribute__((always_inline))
    {
        if (wait != 0) --wait;
    };
    auto transfer = [&](uint32_t target) __attribute__((always_inline))
    {
        prefetch = codeWordAt(uint16_t(pc));
        pc = target;
        shadow = true;
    };
    // A word in a branch shadow is fetched past, not executed, unless it is one of the few
    // control words that act there.
    auto discard = [&]() __attribute__((always_inline))
    {
        lowerWait();
        fetch();
        shadow = false;
        return 1;
    };
    // Control words other than moves and (outside a shadow) branches: their cycles, or -1 for
    // Sleep, which the plain steps run.
    auto control = [&](uint16_t w) __attribute__((always_inline))->int
    {
        const bool inShadow = shadow;
        if ((w >> 13) & 3) return discard(); // a branch here is always in a shadow
        switch ((w >> 10) & 7) {
        case 0:
            switch ((w >> 7) & 7) {
            case 1: { // BranchAccume
                if (inShadow) return discard();
                const int cycles = wait + 1;
                wait = 0;
                transfer((uint32_t(y) >> 16) & 0x3FF);
                return cycles;
            }
            case 2:
                lowerWait();
                RBASE = uint16_t((w & 0x3F) << 2);
                window = dspDecoded::keyOf(0, OperandMask, RMAP, RBASE);
                shadow = false;
                fetch();
                return 1;
            case 3:
                lowerWait();
                RMAP = w & 7;
                window = dspDecoded::keyOf(0, OperandMask, RMAP, RBASE);
                shadow = false;
                fetch();
                return 1;
            case 4: // Rts
                lowerWait();
                transfer(uint16_t(LR));
                return 1;
            case 5:
                lowerWait();
                OperandMask = w & 0x1F;
                window = dspDecoded::keyOf(0, OperandMask, RMAP, RBASE);
                shadow = false;
                fetch();
                return 1;
            case 7: return -1;
            default:
                if (inShadow) return discard();
                lowerWait();
                fetch();
                return 1;
            }
        case 1: // Jump
            if (inShadow) return discard();
            lowerWait();
            transfer(w & 0x3FF);
            return 1;
        case 2: // Call
            if (inShadow) return discard();
            lowerWait();
            LR = pc;
            transfer(w & 0x3FF);
            return 1;
        case 3: // BranchFrom: only acts inside a branch shadow
            lowerWait();
            if (inShadow) {
                prefetch = codeWordAt(uint16_t(pc));
                pc = w & 0x3FF;
            } else {
                fetch();
            }
            return 1;
        default: // NOP, and moves, which only come here in a shadow
            if (inShadow) return discard();
            lowerWait();
            fetch();
            return 1;
        }
    };

    while (countDown > floor) {
        int cycles;
        if (shadow) {
            cycles = (prefetch & 0x8000) ? control(prefetch) : discard();
            if (cycles < 0) break;
            countDown -= cycles;
            continue;
        }
        const uint32_t address = uint16_t(pc - 1);
        if (address > 0x3FF) break;
        const dspDecoded &d = decoded[address];
        if ((d.key & ~dspDecoded::kNativeKey) != (window | prefetch) ||
            std::atomic_ref<uint8_t>(decodeStale[address]).load(std::memory_order_relaxed))
            break;
        // The most common form, tested ahead of the others: a straight run of internal-memory
        // arithmetic runs through its specialised steps without the checks between words.
        if (d.step) {
            const dspRun &run = runs[address];
            if (run.codeEpoch != codeEpoch.load(std::memory_order_relaxed) || run.decodeEpoch != decodeEpoch)
                findRun(address);
            arith.flags = flagsNow();
            arith.kind = kNoResult;
            arith.y = aluFlags & 0x14;
            arith.wait = wait;
            arith.taken = 0;
            arith.floor = floor;
            y = d.step(y, runs[address].length, countDown - floor, arith, d);
            countDown = floor + arith.budget;
            const dspDecoded *m = arith.stop;
            if (arith.kind != kNoResult) {
                lazyResult = arith.result;
                lazyCV = aluCarryOverflow(arith.kind, arith.a, arith.y, arith.result);
                lazy = true;
            }
            aluFlags = arith.flags; // changed by a shift done in full
            wait = arith.wait;
            window = dspDecoded::keyOf(0, OperandMask, RMAP, RBASE);
            if (arith.taken == 3) {
                // A native routine ended the run: it left PC, the prefetch and the shadow.
                pc = PC;
                prefetch = Prefetch;
                shadow = JustBrunch;
                if (!Work) {
                    storeRegisters();
                    return false; // the routine ended the frame
                }
                continue;
            }
            if (m->kind >= dspDecoded::InternalArithmetic) BS = m->bs; // a working value of one word
            if (arith.taken == 1) {
                prefetch = codeWordAt(m->endPc);
                pc = m->target;
                shadow = true;
                continue;
            }
            pc = arith.taken ? m->target : m->endPc;
            fetch();
            continue;
        }
        switch (d.kind) {
        case dspDecoded::Arithmetic: {
            wait = d.computeWait;
            uint16_t addresses[dspDecoded::kMaxOperands];
            const int count = d.count;
            for (int i = 0; i < count; ++i) {
                const uint32_t op = d.ops[i];
                if (((op >> 27) & 3) == dspDecoded::Immediate) {
                    latch[op >> 29] = uint16_t(op);
                    continue;
                }
                const uint16_t ea = operandAddress(op);
                pc = (op >> 16) & 0x7FF;
                addresses[i] = ea;
                latch[op >> 29] = read(ea);
            }
            pc = d.endPc;
            BS = d.bs;
            const uint64_t result = kAluTable[d.alu](lazy ? lazyCV : aluFlags, y, latch);
            const uint32_t r = uint32_t(result);
            lazyResult = r;
            lazyCV = uint32_t(result >> 32);
            lazy = true;
            if (d.shift != 0) {
                y = fixedShift(d.shift >> 5, r, d.shift & 31);
            } else {
                const uint16_t bs = (d.assign & 16) ? uint16_t(latch[4] & 0x1F) : d.bs;
                BS = bs;
                AluFlags = flagsNow(); // clip reads V and N, RRX changes C
                y = int32_t(shiftResult(r, bs));
                aluFlags = AluFlags;
            }
            if (d.writeBack >= 0) write(addresses[d.writeBack], uint16_t(uint32_t(y) >> 16));
            fetch();
            cycles = d.cycles;
            break;
        }
        case dspDecoded::Branch:
            cycles = wait + 1;
            wait = 0;
            if ((brunch_rom[flagsNow() & 0x1F] >> ((d.word >> 10) & 31)) & 1) {
                prefetch = codeWordAt(uint16_t(pc));
                pc = d.target;
                shadow = true;
            } else {
                fetch();
            }
            break;
        case dspDecoded::Control:
            cycles = control(d.word);
            if (cycles < 0) {
                storeRegisters();
                return true;
            }
            break;
        default: storeRegisters(); return true;
        }
        countDown -= cycles;
    }
    storeRegisters();
    return true;
}

int dsp3DO::executeStep(bool allowNative)
{
    if (!JustBrunch) {
        const uint32_t address = uint16_t(PC - 1);
        if (address <= 0x3FF && !referenceDecode) {
            dspDecoded &d = decoded[address];
            if ((d.key & ~dspDecoded::kNativeKey) != dspDecoded::keyOf(Prefetch, OperandMask, RMAP, RBASE) ||
                std::atomic_ref<uint8_t>(decodeStale[address]).load(std::memory_order_relaxed))
                decodeAt(address, Prefetch, OperandMask, RMAP, RBASE, d);
            if (allowNative && d.native()) return runNative(address);
            switch (d.kind) {
            case dspDecoded::Arithmetic:
            case dspDecoded::InternalArithmetic:
            case dspDecoded::DirectArithmetic: return runArithmetic(d);
            case dspDecoded::Branch: {
                const int cycles = ComputeWait + 1;
                ComputeWait = 0;
                if ((brunch_rom[AluFlags & 0x1F] >> ((d.word >> 10) & 31)) & 1) {
                    Prefetch = codeWordAt(PC);
                    PC = d.target;
                    JustBrunch = true;
                } else {
                    fetchNext();
                }
                return cycles;
            }
            case dspDecoded::Move:
            case dspDecoded::MoveSkip: {
                const int cycles = runMove(d);
                ComputeWait = ComputeWait > cycles ? ComputeWait - cycles : 0;
                return cycles;
            }
            case dspDecoded::Reference: return runReference();
            default: return executeControl();
            }
        }
        if (allowNative && address < kCodeWords && bindings[address].routine) return runNative(address);
    }
    if (Prefetch & 0x8000) return executeControl();
    if (JustBrunch) return discardShadowWord();
    decodeOperandNeeds();
    const int cycles = fetchOperands();
    executeArithmetic();
    return cycles;
}

// ---------------------------------------------------------------------------------------------
// Frames and samples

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

int dsp3DO::outputWord() const
{
    return int(uint32_t(load16(EORam[kLeftSample])) << 16 | load16(EORam[kRightSample]));
}

int dsp3DO::runSlice()
{
    if (!(load32(RunControl) & 1)) return outputWord();
    if (!Work || load16(EORam[kAudioOutStatus]) != 0) frameStart();
    bindInstruments();
    tmp_clock = uint16_t(CountDown);
    for (;;) {
        if (CountDown <= 0 && load16(EORam[kAudioOutStatus]) == 0) {
            setWork(false);
            break;
        }
        const int cycles = executeStep(true);
        CountDown = int16_t(CountDown - cycles);
        if (uint16_t(tmp_clock - uint16_t(CountDown)) > kSliceCycles) break;
        if (!Work) break;
        if (!referenceDecode) {
            if (!runDecoded()) break;
            if (uint16_t(tmp_clock - uint16_t(CountDown)) > kSliceCycles) break;
        }
    }
    return outputWord();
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

// ---------------------------------------------------------------------------------------------
// Native instrument routines

dspPatternNode::~dspPatternNode()
{
    for (int i = 0; i < children.count(); ++i) delete children.valueAt(i);
}

dspPatternNode *dspPatternNode::insert(uint32_t key, int terminal)
{
    dspPatternNode *node = child(key);
    if (!node) {
        node = new dspPatternNode;
        children.insert(key, node);
    }
    if (terminal >= 0) node->terminals.append(terminal);
    return node;
}

dspPatternNode *dspPatternNode::child(uint32_t key) const
{
    const int i = children.indexOf(key);
    return i >= 0 ? children.valueAt(i) : nullptr;
}

void dsp3DO::registerInstruments(const dspInstrumentEntry *table, int count)
{
    delete patternTree;
    patternTree = new dspPatternNode;
    instruments = ATHash<AString, dspRoutine>();
    instruments_entries = ATHash<AString, int>();
    instrumentTable = table;
    instrumentCount = table ? count : 0;

    // One compare mask per position serves every instrument: the AND of their masks there.
    for (auto &m : patternMask) m = 0xFFFF;
    for (int j = 0; j < instrumentCount; ++j)
        for (uint32_t k = 0; k < table[j].size && k < 1024; ++k)
            patternMask[k] &= uint16_t(table[j].pattern[2 * k + 1]);
    for (int j = 0; j < instrumentCount; ++j) {
        dspPatternNode *node = patternTree;
        const uint32_t size = table[j].size;
        for (uint32_t k = 0; k < size && k < 1024; ++k)
            node = node->insert(patternMask[k] & table[j].pattern[2 * k], k == size - 1 ? j : -1);
    }
    for (auto &b : bindings) b = dspBinding{};
    invalidateDecoded();
    for (int j = 0; j < instrumentCount; ++j) {
        // A table row without a routine is still recognised and listed, but nothing is bound.
        if (!table[j].routine) continue;
        const AString name(table[j].name);
        instruments.insert(name, table[j].routine);
        for (int e = 1; e < table[j].entryCount; ++e)
            instruments_entries.insertMulty(name, int(table[j].entries[e]), true);
    }
    codeChanged = true;
}

namespace {

// Whether instrument entry e matches code memory at pc (the words up to pc + size + 1 exist).
bool instrumentMatches(const dspInstrumentEntry &e, const uint16_t *code, uint32_t pc)
{
    const uint32_t *pattern = e.pattern;
    for (uint32_t k = 0; k < e.size; ++k) {
        const uint32_t value = pattern[2 * k] & 0xFFFF;
        const uint32_t control = pattern[2 * k + 1];
        const uint32_t m = control & 0xFFFF, operandBits = ~m & 0xFFFF;
        const uint32_t c = load16(code[pc + k]);
        if ((c & m) != (value & m)) return false;
        const uint32_t o = c & operandBits;
        const uint32_t kind = control >> 16;
        if (kind == 1 && o != (value & operandBits) + pc) return false;
        if (kind == 2) {
            // Every word of the chain carries the head's operand bits. Links point inside the
            // pattern; a table whose chain leaves it or runs longer than the pattern never matches.
            uint32_t link = value & operandBits;
            for (uint32_t steps = 0; link != 0; ++steps) {
                if (link >= e.size || steps >= e.size) return false;
                if ((load16(code[pc + link]) & operandBits) != o) return false;
                link = pattern[2 * link] & operandBits;
            }
        }
    }
    return load16(code[pc + e.size + 1]) == 0x8000;
}

} // namespace

void dsp3DO::bindInstruments()
{
    if (!codeChanged) return;
    codeChanged = false;
    invalidateDecoded(); // the decoded forms carry the bindings
    instrumentLines.clear(false);
    // mayChange is read by code writes on the emulation thread while the worker binds.
    for (auto &b : bindings) {
        b.routine = nullptr;
        b.location = 0;
        store16(b.mayChange, 0);
    }
    if (!patternTree || instrumentCount == 0) {
        publishInstrumentLines();
        return;
    }
    ATArray<int> candidates;
    uint32_t pc = 0;
    while (pc <= 1023) {
        candidates.clear(false);
        const dspPatternNode *node = patternTree;
        for (uint32_t i = pc; i <= 1023; ++i) {
            node = node->child(patternMask[i - pc] & load16(NMem[i]));
            if (!node) break;
            candidates.append(node->terminals);
        }
        const dspInstrumentEntry *match = nullptr;
        for (int c = candidates.count() - 1; c >= 0 && !match; --c) {
            const dspInstrumentEntry &e = instrumentTable[candidates[c]];
            if (e.size > 1024 - pc) continue;
            if (instrumentMatches(e, NMem, pc)) match = &e;
        }
        if (!match) {
            ++pc;
            continue;
        }
        const AString name(match->name);
        instrumentLines.append(name + "\t => 0x" + AString::number(int32_t(pc), 16, true) + " ... 0x" +
                               AString::number(int32_t(pc + match->size + 1), 16, true));
        const int r = instruments.indexOf(name);
        if (r >= 0) {
            const dspRoutine routine = instruments.valueAt(r);
            bindings[pc].routine = routine;
            bindings[pc].location = uint16_t(pc);
            for (int e : instruments_entries.values(name)) {
                if (e < 0 || pc + uint32_t(e) >= uint32_t(kCodeWords)) continue;
                bindings[pc + uint32_t(e)].routine = routine;
                bindings[pc + uint32_t(e)].location = uint16_t(pc);
            }
            for (uint32_t k = 0; k < match->size; ++k)
                store16(bindings[pc + k].mayChange, uint16_t(~match->pattern[2 * k + 1]));
        }
        store16(bindings[pc + match->size].mayChange, 0xFFFF);
        pc += match->size + 2;
    }
    publishInstrumentLines();
}

void dsp3DO::publishInstrumentLines()
{
    std::string text = "DSP Instruments:\n";
    for (const AString &line : instrumentLines) {
        text += '\t';
        text.append(line.constData(), size_t(line.length()));
        text += '\n';
    }
    std::lock_guard<std::mutex> lock(infoLock);
    infoText.swap(text);
}

AString dsp3DO::instrumentsInfo() const
{
    std::lock_guard<std::mutex> lock(infoLock);
    return AString(infoText.c_str(), int32_t(infoText.size()));
}

// ---------------------------------------------------------------------------------------------
// Helpers of the native routines

uint16_t dsp3DO::AudioOutStatus() const
{
    return load16(EORam[kAudioOutStatus]);
}
uint16_t dsp3DO::Sema4Status() const
{
    return load16(EORam[kSema4Status]);
}
uint16_t dsp3DO::Sema4Data() const
{
    return load16(EORam[kSema4Data]);
}

int32_t dsp3DO::dspRRX(int32_t y, uint32_t carry)
{
    const uint32_t r = uint32_t(y);
    flags.C = r >> 31;
    return int32_t(((r << 1) & 0xFFFE0000u) | ((carry & 1) << 16) | (r & 0xF000u));
}

uint32_t dsp3DO::shiftResult(uint32_t r, int code)
{
    uint32_t shifted;
    switch (code & 0x1F) {
    case 0:
    case 16: shifted = r; break;
    case 1:
    case 17: shifted = r << 1; break;
    case 2:
    case 18: shifted = r << 2; break;
    case 3:
    case 19: shifted = r << 3; break;
    case 4:
    case 20: shifted = r << 4; break;
    case 5:
    case 21: shifted = r << 5; break;
    case 6:
    case 22: shifted = r << 8; break;
    case 7:
    case 23: shifted = uint32_t(dspCLIP(int32_t(r), flags.V, flags.N)); break;
    case 8:
    case 24: shifted = uint32_t(dspRRX(int32_t(r), flags.C)); break;
    case 9: shifted = uint32_t(int32_t(r) >> 16); break;
    case 10: shifted = uint32_t(int32_t(r) >> 8); break;
    case 11: shifted = uint32_t(int32_t(r) >> 5); break;
    case 12: shifted = uint32_t(int32_t(r) >> 4); break;
    case 13: shifted = uint32_t(int32_t(r) >> 3); break;
    case 14: shifted = uint32_t(int32_t(r) >> 2); break;
    case 15: shifted = uint32_t(int32_t(r) >> 1); break;
    case 25: shifted = r >> 16; break;
    case 26: shifted = r >> 8; break;
    case 27: shifted = r >> 5; break;
    case 28: shifted = r >> 4; break;
    case 29: shifted = r >> 3; break;
    case 30: shifted = r >> 2; break;
    default: shifted = r >> 1; break;
    }
    return shifted & kResultMask;
}
