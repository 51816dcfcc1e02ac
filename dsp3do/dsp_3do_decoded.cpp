// Decoded execution: every code word decoded once, with its operand words, into the form the
// execution loop runs; straight runs of forms chained step to step; the loop that runs them with
// the registers held in locals; the step of one instruction that picks a decoded form, a bound
// native routine or the plain steps; the loop of a sample's slice that alternates the two; and the
// shifter.
#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "dsp3do/detail/dsp_core.h"
#include "dsp3do/detail/dsp_steps.h"

using namespace dspsteps;

namespace {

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
        else if (dspAddress::isInternal(address))
            value = s.iram[address & 0xFF];
        else if (dspAddress::within(address, dspAddress::EInFIFOStore, dspAddress::InputFifos))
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
        if (dspAddress::isInternal(address))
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
            if (dspAddress::isInternal(address)) return s.iram[address & 0xFF];
            if (address >= dspAddress::OutputMemory) return 0;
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
        if (dspAddress::isInternal(destination))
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

} // namespace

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
        if (source != dspDecoded::Immediate && !dspAddress::isInternal(uint16_t(op))) internal = false;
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
    if (dspAddress::within(address, dspAddress::EInFIFOStore, dspAddress::InputFifos))
        return EInFIFOStore(address & 0xF, address & 0x7F);
    if (dspAddress::within(address, dspAddress::EInFIFOStat, dspAddress::InputFifos))
        return uint16_t(EInFIFOStat(address & 0xF));
    if (address == dspAddress::PC) return uint16_t(pc);
    if (address == dspAddress::CountDown) return uint16_t(countDown);
    if (address < dspAddress::ReadRegisters) return load16(EIRam[address & 0x7F]);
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
        if (dspAddress::isInternal(address)) return IRam[address & 0xFF];
        if (address < dspAddress::ReadRegisters) return load16(EIRam[address & 0x7F]);
        if (address >= dspAddress::OutputMemory) return 0;
        return readOperand(address, pc, countDown); // the status, random and FIFO words
    };
    auto write = [&](uint32_t address, uint16_t value) __attribute__((always_inline))
    {
        if (dspAddress::isInternal(address)) {
            IRam[address & 0xFF] = value;
            return;
        }
        if (address < dspAddress::InternalMemory) return; // input memory is read-only for the DSP
        if (address < dspAddress::WriteRegisters || address > 0x3FF) {
            // Plain output memory, outside the registers.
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

// The shifter, here beside the decoded steps that call it for every shift done in full.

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

// The slice of a frame one sample runs. It sits beside the step and the decoded loop it calls on
// every pass.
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
