// The CEL pixel processor: one decoded CEL pixel (the primary) and the frame-buffer pixel it
// lands on (the secondary) make the 16-bit pixel that is written.
#include "3do/gfx_cel_engine.h"

namespace {

constexpr uint32_t ccbNOBLK = 1u << 4;
constexpr uint32_t ccbUSEAV = 1u << 10;
constexpr uint32_t ccbPXOR = 1u << 11;

// The low bit of a pixel as an LSB mode makes it: cleared, kept, or copied from bit 4 or 5.
inline uint32_t applyLsb(uint32_t v, int mode)
{
    switch (mode & 3) {
    case 0: return v & ~1u;
    case 1: return v;
    case 2: return (v & ~1u) | ((v >> 4) & 1);
    default: return (v & ~1u) | ((v >> 5) & 1);
    }
}

inline int divideShift(uint32_t d)
{
    // Fields 1, 2 and 3 shift by that many bits. Field 0 wraps round in the unsigned subtraction,
    // giving 3 and then 4, so it divides by 16.
    return int(((d - 1) & 3) + 1);
}

// Reads the low five bits as two's complement: 15 stays 15, 16 becomes -16 and 31 becomes -1.
inline int signed5(int v)
{
    v &= 31;
    return (v & 16) ? v - 32 : v;
}

} // namespace

// The two tests mirror pixelProcess: bit 15 picks S as the first operand, and value 2 in bits 6-7
// picks it as the second.
bool gfxCELEngine::readsFrameBuffer(uint16_t half)
{
    return (half & 0x8000) || ((half >> 6) & 3) == 2;
}

// True when S cannot change what pixelProcess returns. Modes 2 and 3 fix one half of pixc; in the
// other modes bit 15 of the pixel picks the half, so both must leave the frame buffer alone.
bool gfxCELEngine::isSourceOnly() const
{
    const uint32_t pover = (context.ccbFlags >> 7) & 3;
    const uint16_t low = uint16_t(context.pixc), high = uint16_t(context.pixc >> 16);
    if (pover == 2) return !readsFrameBuffer(low);
    if (pover == 3) return !readsFrameBuffer(high);
    return !readsFrameBuffer(low) && !readsFrameBuffer(high);
}

uint32_t gfxCELEngine::pixelProcess(uint32_t P, uint16_t S) const
{
    const celJob &c = context;
    const uint32_t pover = (c.ccbFlags >> 7) & 3;
    const bool high = pover == 3 || (pover < 2 && (P & 0x8000));
    const uint32_t h = high ? c.pixc >> 16 : c.pixc & 0xFFFF;
    const uint32_t out = c.outputControl;
    const bool substitute = (out & (1u << 24)) && readsFrameBuffer(uint16_t(h));
    const bool useAv = (c.ccbFlags & ccbUSEAV) != 0;

    uint32_t flagBits;
    // 0 and 1 are constants for bit 15 of the result; 2 and 3 both take it from a pixel or from
    // the CEL position.
    const uint32_t source15 = out >> 30;
    if (source15 < 2) {
        flagBits = source15 * 0x8000;
    } else if (substitute) {
        flagBits = S & 0x8000u;
    } else {
        switch (c.bit15Mode & 3) {
        // The position is 16.16, so this tests the half-pixel bit of its fraction. The bit 0
        // switch below uses the other coordinate for the same mode, and mode 3 exchanges bits 15
        // and 0 of P.
        case 0: flagBits = uint32_t(c.ypos) & 0x8000; break;
        case 1: flagBits = P & 0x8000; break;
        case 2: flagBits = uint32_t(c.xpos) & 0x8000; break;
        default: flagBits = (P & 1) << 15; break;
        }
    }
    const uint32_t source0 = (out >> 28) & 3;
    if (source0 == 1) {
        flagBits |= 1;
    } else if (source0 == 3) {
        if (substitute) {
            flagBits |= S & 1u;
        } else {
            switch (c.bit15Mode & 3) {
            case 0: flagBits |= (uint32_t(c.xpos) >> 15) & 1; break;
            case 1: flagBits |= P & 1; break;
            case 2: flagBits |= (uint32_t(c.ypos) >> 15) & 1; break;
            default: flagBits |= (P >> 15) & 1; break;
            }
        }
    }

    const uint32_t s = applyLsb(S, int((out >> 22) & 3));
    const uint32_t p = applyLsb(P, c.primaryLsbMode);
    const uint32_t first = (h & 0x8000) ? s : p;
    int red = int((first >> 10) & 31), green = int((first >> 5) & 31), blue = int(first & 31);

    const int k = divideShift((h >> 8) & 3);
    switch ((h >> 13) & 3) {
    case 0: {
        // The products may pass 31 and are not clamped here: 31 * 8 >> 1 is 124, and the full
        // value goes on into the second stage.
        const int m = int((h >> 10) & 7) + 1;
        red = (red * m) >> k;
        green = (green * m) >> k;
        blue = (blue * m) >> k;
        break;
    }
    case 1:
        // These multipliers sit above the 16-bit pixel, in bits 16-24 of P; applyLsb touches bit 0
        // alone, so they survive it.
        blue = (blue * int(((p >> 16) & 7) + 1)) >> k;
        green = (green * int(((p >> 19) & 7) + 1)) >> k;
        red = (red * int(((p >> 22) & 7) + 1)) >> k;
        break;
    case 2:
        // The pixel scales itself: the top three bits of a channel are its multiplier and the low
        // two its divisor. A blue of 22 (10110) means times 6, shifted right by 2.
        blue = (blue * int(((p >> 2) & 7) + 1)) >> divideShift(p & 3);
        green = (green * int(((p >> 7) & 7) + 1)) >> divideShift((p >> 5) & 3);
        red = (red * int(((p >> 12) & 7) + 1)) >> divideShift((p >> 10) & 3);
        break;
    default:
        blue = (blue * int(((p >> 2) & 7) + 1)) >> k;
        green = (green * int(((p >> 7) & 7) + 1)) >> k;
        red = (red * int(((p >> 12) & 7) + 1)) >> k;
        break;
    }

    const bool halve = (h & 1) != 0;
    const uint32_t second = (h >> 6) & 3;
    int channel[3] = {red, green, blue};
    if (second == 0) {
        for (int &v : channel) {
            if (halve) v >>= 1;
            // An overflow either wraps or saturates: 40 becomes 8 or 31.
            v = (useAv && (h & 8)) ? v & 31 : (v > 31 ? 31 : v);
        }
    } else {
        int t[3];
        if (second == 1) {
            // With useAv set, bits 1-5 also serve as the controls read below, so the constant and
            // those controls cannot be chosen independently.
            t[0] = t[1] = t[2] = int((h >> 1) & 31);
        } else {
            const uint32_t from = second == 2 ? s : p;
            t[0] = int((from >> 10) & 31);
            t[1] = int((from >> 5) & 31);
            t[2] = int(from & 31);
        }
        const bool pxor = (c.ccbFlags & ccbPXOR) != 0;
        if (!useAv) {
            for (int i = 0; i < 3; ++i) {
                // Both operands are non-negative here, so an upper clamp is enough.
                int v = pxor ? channel[i] ^ t[i] : channel[i] + t[i];
                if (halve) v >>= 1;
                channel[i] = v > 31 ? 31 : v;
            }
        } else {
            const uint32_t shift = (h >> 4) & 3;
            if (shift == 3) {
                t[0] >>= int((p >> 10) & 3);
                t[1] >>= int((p >> 5) & 3);
                t[2] >>= int(p & 3);
            } else {
                for (int &v : t) v >>= int(shift);
            }
            if (h & 4)
                for (int &v : t) v = signed5(v);
            for (int i = 0; i < 3; ++i) {
                // Exclusive-or takes precedence over the subtract bit.
                int v = pxor ? channel[i] ^ t[i] : (h & 2) ? channel[i] - t[i] : channel[i] + t[i];
                if (halve) v >>= 1;
                if (h & 8) {
                    v &= 31;
                } else {
                    // A negative value needs subtraction or a sign-extended operand, the two cases
                    // that h & 6 covers.
                    if ((h & 6) && v < 0) v = 0;
                    if (v > 31) v = 31;
                }
                channel[i] = v;
            }
        }
    }

    uint32_t result =
        (uint32_t(channel[0] & 31) << 10) | (uint32_t(channel[1] & 31) << 5) | uint32_t(channel[2] & 31);
    result |= flagBits;
    if (source0 == 0) result &= ~1u;
    // Tested after bit 0 is settled: a result of 0x8000 is written as 0x8400, so its colour bits
    // are no longer all zero.
    if (!(c.ccbFlags & ccbNOBLK) && !(result & 0x7FFF)) result |= 0x400;
    return result;
}
