// What the DSP's own sources share: whole-word access to the words the DSP worker and the
// emulation thread both reach, the fields of an arithmetic instruction word, the arithmetic unit
// over the registers it reads, and the fetch of the next instruction word. Only the DSP's own
// sources include this.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp3do/dsp_3do.h"

namespace dspsteps {

// The 20 bits of a result and of the accumulator the DSP keeps.
constexpr uint32_t kResultMask = 0xFFFFF000u;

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

} // namespace dspsteps

// The next instruction word into the prefetch; PC stops past the reachable code.
[[gnu::always_inline]] inline void dsp3DO::fetchNext()
{
    Prefetch = codeWordAt(PC);
    if (PC <= 0x3FF) ++PC;
}
