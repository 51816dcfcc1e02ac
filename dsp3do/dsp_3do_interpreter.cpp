// The plain instruction steps: each instruction decoded from its words as it runs, and the
// arithmetic unit over the registers. The decoded forms are checked against these.
#include "dsp3do/detail/dsp_core.h"

using namespace dspsteps;

namespace {

// The arithmetic unit over the registers, updating the flag word.
[[gnu::always_inline]] inline uint32_t aluCore(uint16_t w, uint32_t &AluFlags, int32_t Y, int16_t M1,
                                               int16_t M2, int16_t A1, int16_t A2)
{
    uint32_t c, v;
    const uint32_t r = aluCompute(w, (AluFlags >> 4) & 1, Y, M1, M2, A1, A2, c, v);
    // The five flag bits are rebuilt from the result and the bits above them stay. Bit 0 is set
    // when bits 12 to 15 are zero, bit 1 when the upper half is zero; v, the sign and c follow.
    // The old bit 4 was the carry input one line up, so it must be read before it is replaced. A
    // result of 0x00001000 sets bit 1 but not bit 0.
    AluFlags = (AluFlags & ~0x1Fu) | uint32_t((r & 0xF000) == 0) | uint32_t((r >> 16) == 0) << 1 | v << 2 |
               (r >> 31) << 3 | c << 4;
    return r;
}

// An operand as the plain steps read it.
struct Operand {
    uint16_t value;
    uint16_t address; // effective address of a memory operand
    bool memory;
};

} // namespace

// Indexed by the low five flag bits; bit k of the row tells whether a branch with condition field
// k is taken. With all flags clear the row is 0xACEE1000, so field 12 branches and field 8 does
// not. executeControl passes on only fields of 8 and up, and the low eight bits of each row are
// zero.
const uint32_t dsp3DO::brunch_rom[32] = {
    0xACEE1000, 0x6CEE1000, 0xA64E3000, 0x664E2100, 0xA3E41200, 0x63E41200, 0xA3443200, 0x63442300,
    0xA3E21400, 0x63E21400, 0xA3423400, 0x63422500, 0xACE01E00, 0x6CE01E00, 0xA6403E00, 0x66402F00,
    0x9C2E5000, 0x5C2E5000, 0xA60EF000, 0x660EE100, 0x93245200, 0x53245200, 0xA304F200, 0x6304E300,
    0x93225400, 0x53225400, 0xA302F400, 0x6302E500, 0x9C205E00, 0x5C205E00, 0xA600FE00, 0x6600EF00,
};

// Works on the instruction in Prefetch and must run before fetchOperands, which relies on these
// marks. A set bit in OperandMask cancels a load, so the register keeps its earlier value.
void dsp3DO::decodeOperandNeeds()
{
    const uint16_t w = Prefetch;
    const int a = aMuxOf(w), b = bMuxOf(w);
    needM1 = (a == 3 || b == 3) && !(OperandMask & 0x10);
    needM2 = (a == 3 || b == 3) && m2SelectOf(w) && !(OperandMask & 0x08);
    needA1 = (a == 1 || b == 1) && !(OperandMask & 0x04);
    needA2 = (a == 2 || b == 2) && !(OperandMask & 0x02);
    needBS = shiftFieldOf(w) == 8 && !(OperandMask & 0x01);
    // This shift holds unless fetchOperands replaces it with an operand. Field 3 with bit 7 set
    // gives 0x13.
    BS = uint16_t(((w >> 7) & 1) << 4 | shiftFieldOf(w));
}

// Reads operand words from PC into a list, then hands them out in the fixed order M1, M2, A1, A2,
// BS. Prefetch still holds the instruction afterwards, for executeArithmetic. The cost is one
// cycle, plus one for each direct or immediate operand and two for each indirect one.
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
    // A count of zero stands for four when A1 or A2 is wanted, and otherwise for none.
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
            // The cast makes bit 12 of the word the sign: 0xDFFF becomes 0xFFF8, then -1.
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
                // If both registers ask for the write-back, the second replaces the first.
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
            // With three operands read and only M1 and M2 wanted, the third gives the address if
            // it is in memory, replacing a choice made by a write-back bit. If the spare operands
            // are all immediates, the earlier choice stands.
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
    // The old Y is an input here, and the flags come from the value before the shift.
    Y = int32_t(shiftResult(aluResult(w), bs));
}

// Runs after fetchOperands, which leaves the registers, BS and the write-back address ready. The
// upper 16 bits of Y are what gets stored.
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
        // The word after the branch goes into Prefetch before PC moves to the target, so it is
        // handled next, in the shadow that JustBrunch marks.
        Prefetch = codeWordAt(PC);
        PC = target;
        JustBrunch = true;
    } else {
        fetchNext();
    }
    return cycles;
}

// The source is described by the word after the instruction. An indirect source raises the cost
// from 2 cycles to 3; an indirect destination adds nothing.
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

// Runs the control word in Prefetch and returns its cycles. In the shadow of a taken branch RBASE,
// REGi, OP_MASK, Rts and BranchFrom still act; the other words are dropped for one cycle.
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
            // Nothing is fetched: step only counts down until frameStart sets PC and Prefetch
            // again.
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
        // PC already points at the word after the call and is saved before transfer overwrites it:
        // a call in word 0x10 saves 0x11.
        LR = PC;
        transfer(w & 0x3FF);
        return 1;
    case 3: // BranchFrom: only acts inside a branch shadow
        lowerWait();
        if (shadow) {
            // JustBrunch stays set, so the word fetched from the earlier branch's target lies in a
            // shadow too.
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
        // A wait of 3 is down to 1 after a 2-cycle move; it stops at zero.
        ComputeWait = ComputeWait > cycles ? ComputeWait - cycles : 0;
        return cycles;
    }
    }
}

// Takes the same steps as discard in executeControl. JustBrunch is not tested, so the caller must
// know that the word lies in a shadow.
int dsp3DO::discardShadowWord()
{
    if (ComputeWait != 0) --ComputeWait;
    fetchNext();
    JustBrunch = false;
    return 1;
}
