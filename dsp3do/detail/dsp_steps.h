// The arithmetic unit in the forms the decoded runs use, and the internal-memory arithmetic steps
// specialised for every operation, choice of inputs and shift kind. Only the DSP's own sources
// include this. The steps are compiled in four parts apart (dsp_internal_steps.cpp), so a build
// spreads them over its jobs.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "dsp3do/detail/dsp_core.h"

namespace dspsteps {

// The flag word after an arithmetic result r with C and V in cv.
inline uint32_t resultFlags(uint32_t flags, uint32_t r, uint32_t cv)
{
    return (flags & ~0x1Fu) | uint32_t((r & 0xF000) == 0) | uint32_t((r >> 16) == 0) << 1 | cv |
           (r >> 31) << 3;
}
// C and V of a result are left to be worked out where they are read: the unit's operations are
// an addition, a subtraction (negation subtracts from 0) or a logical operation, which sets
// neither. kCarryKnown marks C and V given as they are; kNoResult the same at the start of a run,
// before any result.
enum AluKind : uint8_t { kLogical, kAddition, kSubtraction, kCarryKnown, kNoResult };
constexpr AluKind aluKindOf(int op)
{
    if (op == 0 || op == 8 || op == 2 || op == 3 || op == 6) return kAddition; // passing A adds 0
    if (op == 1 || op == 4 || op == 5 || op == 7) return kSubtraction;
    return kLogical;
}
// C and V in their flag places after result r of operands a and y.
inline uint32_t aluCarryOverflow(uint32_t kind, uint32_t a, uint32_t y, uint32_t r)
{
    switch (kind) {
    case kAddition: return uint32_t(r < a) << 4 | ((~(a ^ y) & (a ^ r)) >> 31) << 2;
    case kSubtraction: return uint32_t(a >= y) << 4 | (((a ^ y) & (a ^ r)) >> 31) << 2;
    case kCarryKnown:
    case kNoResult: return y;
    default: return 0;
    }
}
struct AluParts {
    uint32_t r, a, y; // result, and the operands of an addition or subtraction
};
// The arithmetic unit for fields known at compile time (bits 0-3 operation, 4-5 B input, 6-7 A
// input, 8 M2 select), with the carry in given. latch(k) gives M1, M2, A1, A2 for k = 0-3.
template <unsigned F, class Latch>
[[gnu::always_inline]] inline AluParts aluConst(uint32_t carryIn, int32_t Y, Latch &&latch)
{
    constexpr int op = F & 15, bm = (F >> 4) & 3, am = (F >> 6) & 3;
    constexpr bool m2 = (F >> 8) & 1;
    constexpr bool carryForm = op == 3 || op == 5;
    constexpr bool usesA = op != 1;
    constexpr bool usesB = op == 1 || op == 2 || op == 4 || op >= 10;
    auto input = [&](int mux) __attribute__((always_inline))->uint32_t
    {
        if (mux == 0) return uint32_t(Y);
        if (mux == 1) return uint32_t(latch(2)) << 16;
        if (mux == 2) return uint32_t(latch(3)) << 16;
        // Multiplier: M1 times S, doubled, taken modulo 2^32 and cut to the 20-bit result width.
        int32_t s;
        if constexpr (m2)
            s = int16_t(latch(1));
        else if constexpr (carryForm)
            s = carryIn ? -32768 : 0;
        else
            s = int16_t(uint32_t(Y) >> 16);
        return uint32_t(int64_t(int16_t(latch(0))) * s * 2) & kResultMask;
    };
    const uint32_t a = usesA ? input(am) : 0;
    uint32_t b = 0;
    if constexpr (carryForm)
        b = carryIn << 16;
    else if constexpr (usesB)
        b = input(bm);
    if constexpr (op == 1) return {0u - b, 0, b};
    if constexpr (op == 2 || op == 3 || op == 6) {
        const uint32_t y = op == 6 ? 0x1000u : b;
        return {a + y, a, y};
    }
    if constexpr (op == 4 || op == 5 || op == 7) {
        const uint32_t y = op == 7 ? 0x1000u : b;
        return {a - y, a, y};
    }
    if constexpr (op == 9) return {~a & kResultMask, 0, 0};
    if constexpr (op == 10) return {a & b, 0, 0};
    if constexpr (op == 11) return {~(a & b) & kResultMask, 0, 0};
    if constexpr (op == 12) return {a | b, 0, 0};
    if constexpr (op == 13) return {~(a | b) & kResultMask, 0, 0};
    if constexpr (op == 14) return {a ^ b, 0, 0};
    if constexpr (op == 15) return {~(a ^ b) & kResultMask, 0, 0};
    return {a, a, 0}; // 0 and 8
}

// Y after a result r shifted by a shift fixed by the word: kind 1 left, 2 arithmetic right,
// 3 logical right, by amount bits, cut to the 20-bit result width.
[[gnu::always_inline]] inline int32_t fixedShift(int kind, uint32_t r, int amount)
{
    switch (kind) {
    case 1: return int32_t((r << amount) & kResultMask);
    case 2: return int32_t(uint32_t(int32_t(r) >> amount) & kResultMask);
    default: return int32_t((r >> amount) & kResultMask);
    }
}

// The end of a step: the next word's step, unless the run or the cycle budget is used up.
[[gnu::always_inline]] inline int32_t chainOn(int32_t y, int left, int budget, dspArithState &s,
                                              const dspDecoded &d)
{
    if (--left == 0 || budget <= 0) {
        s.stop = &d;
        s.budget = budget;
        return y;
    }
    return d.next->step(y, left, budget, s, *d.next);
}

// One internal-memory arithmetic instruction with its operation and inputs (F) and its shift kind
// (1 left, 2 arithmetic right, 3 logical right) fixed: the operands into their latches, the
// arithmetic unit, the shift and the write-back. Operands are direct internal-memory words or
// immediates, and none has side effects, so they load in any order.
//
// F is the word's bits 4-12; the operand mask is 0 (a word decoded under another mask runs the
// general way). Then the latches the operands load follow from F: M1 when an input is the
// product, M2 with it when the word selects M2, A1 and A2 when an input is one, taking the
// operands in that order; the operands past them load nothing. Internal memory has no read side
// effects, so those are not read at all.
//
// A step runs its run on while steps are `left` and the cycle budget lasts: it hands over to the
// next word's step itself, so a run is one chain of jumps without a loop around it. The last step
// leaves itself and the budget left in the state.
template <unsigned F, int Shift>
int32_t internalStep(int32_t y, int left, int budget, dspArithState &s, const dspDecoded &d)
{
    constexpr int bm = (F >> 4) & 3, am = (F >> 6) & 3;
    constexpr bool product = am == 3 || bm == 3;
    constexpr bool need[4] = {product, product && ((F >> 8) & 1), am == 1 || bm == 1, am == 2 || bm == 2};
    constexpr int rank[4] = {0, need[0], need[0] + need[1], need[0] + need[1] + need[2]};
    const uint16_t *iram = s.iram;
    const int count = d.count;
    uint16_t in[4];
    auto operand = [&](int k) __attribute__((always_inline))
    {
        if (rank[k] < count) {
            const uint32_t op = d.ops[rank[k]];
            in[k] = (op & (uint32_t(3) << 27)) ? iram[op & 0xFF] : uint16_t(op);
            s.latch[k] = in[k];
        } else {
            in[k] = s.latch[k];
        }
    };
    if constexpr (need[0]) operand(0);
    if constexpr (need[1]) operand(1);
    if constexpr (need[2]) operand(2);
    if constexpr (need[3]) operand(3);
    constexpr int op = F & 15;
    constexpr AluKind kind = aluKindOf(op);
    uint32_t carryIn = 0;
    if constexpr (op == 3 || op == 5) carryIn = (aluCarryOverflow(s.kind, s.a, s.y, s.result) >> 4) & 1;
    const AluParts parts = aluConst<F>(
        carryIn, y, [&](int k) __attribute__((always_inline)) { return in[k]; });
    const uint32_t r = parts.r;
    s.result = r;
    s.kind = kind;
    if constexpr (kind != kLogical) {
        s.a = parts.a;
        s.y = parts.y;
    }
    const int amount = d.shift & 31;
    y = fixedShift(Shift, r, amount);
    if (d.writeBack >= 0) s.iram[d.target] = uint16_t(uint32_t(y) >> 16);
    s.wait = d.computeWait;
    return chainOn(y, left, budget - d.cycles, s, d);
}

// The steps by fields * 3 + shift kind - 1, in four parts of kStepPart.
constexpr int kStepPart = 384;
extern const std::array<dspArithStep, kStepPart> kInternalStepsPart0, kInternalStepsPart1,
    kInternalStepsPart2, kInternalStepsPart3;
inline dspArithStep internalStepFor(unsigned index)
{
    static const std::array<dspArithStep, kStepPart> *const parts[4] = {
        &kInternalStepsPart0, &kInternalStepsPart1, &kInternalStepsPart2, &kInternalStepsPart3};
    return (*parts[index / kStepPart])[index % kStepPart];
}

} // namespace dspsteps
