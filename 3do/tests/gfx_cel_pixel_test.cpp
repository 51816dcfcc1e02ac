// The CEL pixel processor, one row per rule, with results worked out by hand.
#include "3do/gfx_cel_engine.h"
#include "3do/tests/cel_machine.h"

#include <gtest/gtest.h>

namespace {

using namespace celBits;

// Components are not masked, so each must be at most 31 or it spills into its neighbour. Bit 15
// stays clear, which is why rows that need it OR in 0x8000.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (r << 10) | (g << 5) | b;
}

// Each row runs one pixel through pixelProcess with its own control words, so a failing row points
// to a single rule.
TEST(gfxCELPixel, processorTable)
{
    struct {
        const char *what;
        uint32_t flags;  // CCB flags: POVER, USEAV, PXOR, NOBLK
        // In each half, bit 15 picks the first source, bits 14-13 where the multiplier comes from,
        // bits 12-10 the multiplier less one, bits 9-8 the divider, bits 7-6 the second source,
        // bits 5-1 a constant, and bit 0 halves the sum. For 0x0F00 that is x 4 / 8, so 20 gives
        // 10. Under USEAV bits 5-1 also act as controls: 0x1F4A subtracts its constant 5 and
        // wraps, so 3 - 5 = -2 becomes 30.
        uint32_t pixc;   // high half << 16 | low half
        // Bits 31-30 choose bit 15 of the result (0 clear, 1 set, 2 taken from the pixels). Bits
        // 29-28 do the same for bit 0, where 2 keeps the computed bit and 3 ORs in the pixel's.
        uint32_t output; // register 0x110
        int lsb, bit15;  // primary-LSB mode, bit-15 mode
        // Wider than 16 bits because per-pixel multipliers sit above the colour, three bits each
        // from bit 16 up. With 7, 3 and 1 there, a colour of 8 in each component gives 8 x 8 / 8,
        // 8 x 4 / 8 and 8 x 2 / 8, that is 8, 4, 2.
        uint32_t primary;
        // Unless output bit 22 is set, the blue bit 0 is cleared before use: rgb(5, 6, 7) counts
        // as (5, 6, 6), so adding 10 gives (15, 16, 16).
        uint16_t secondary;
        uint32_t expected;
    } cases[] = {
        // Output 0x20000000: bit 15 forced 0, bit 0 as computed.
        {"x 8 / 8 keeps the colour", 0, 0x1F001F00, 0x20000000, 1, 0, rgb(20, 21, 22), 0, rgb(20, 21, 22)},
        {"POVER 0, bit 15 set: high half", 0, 0x0F001F00, 0x20000000, 1, 0, 0x8000 | rgb(20, 20, 20), 0,
         rgb(10, 10, 10)},
        {"POVER 2: always the low half", 2u << 7, 0x0F001F00, 0x20000000, 1, 0, 0x8000 | rgb(20, 20, 20), 0,
         rgb(20, 20, 20)},
        {"divider 0 shifts by 4", 0, 0x1C00, 0x20000000, 1, 0, rgb(31, 31, 31), 0, rgb(15, 15, 15)},
        {"multiplier 7, divider 3", 0, 0x1F00, 0x20000000, 1, 0, rgb(31, 31, 31), 0, rgb(31, 31, 31)},
        {"constant 5 added, then clamped", 0, 0x1F4A, 0x20000000, 1, 0, rgb(20, 30, 1), 0, rgb(25, 31, 6)},
        {"secondary added", 0, 0x1F80, 0x20000000, 1, 0, rgb(10, 10, 10), rgb(5, 6, 7), rgb(15, 16, 16)},
        {"secondary added and halved", 0, 0x1F81, 0x20000000, 1, 0, rgb(10, 10, 10), rgb(5, 6, 7),
         rgb(7, 8, 8)},
        {"PXOR", PXOR, 0x1F80, 0x20000000, 1, 0, rgb(12, 12, 12), rgb(5, 5, 5), rgb(9, 9, 8)},
        {"first source the secondary, second the primary", 0, 0x9FC0, 0x20000000, 1, 0, rgb(1, 2, 3),
         rgb(4, 4, 4), rgb(5, 6, 7)},
        {"per-pixel multipliers (select 1)", 0, 0x2300, 0x20000000, 1, 0,
         (7u << 22) | (3u << 19) | (1u << 16) | rgb(8, 8, 8), 0, rgb(8, 4, 2)},
        {"multipliers from the colour (select 3)", 0, 0x6300, 0x20000000, 1, 0, rgb(0x0C, 0x0C, 0x0C), 0,
         rgb(6, 6, 6)},
        {"multiplier and divider from the colour (select 2)", 0, 0x4000, 0x20000000, 1, 0,
         rgb(0x0E, 0x0E, 0x0E), 0, rgb(14, 14, 14)},
        {"USEAV subtract clamps at 0", USEAV | NOBLK, 0x1F42, 0x20000000, 1, 0, rgb(0, 3, 0), 0,
         rgb(0, 2, 0)},
        {"USEAV subtract wraps", USEAV, 0x1F4A, 0x20000000, 1, 0, rgb(3, 3, 3), 0, rgb(30, 30, 30)},
        {"USEAV signed second source", USEAV, 0x1F84, 0x20000000, 1, 0, rgb(20, 20, 20), rgb(20, 20, 20),
         rgb(8, 8, 8)},
        {"USEAV shifts the second source", USEAV, 0x1F90, 0x20000000, 1, 0, rgb(10, 10, 10), rgb(12, 12, 12),
         rgb(16, 16, 16)},
        {"black becomes the smallest red", 0, 0x1F00, 0x20000000, 1, 0, rgb(0, 0, 0) | (1u << 16), 0, 0x0400},
        {"NOBLK keeps black", NOBLK, 0x1F00, 0x20000000, 1, 0, 1u << 16, 0, 0},
        {"bit 15 forced to 1, bit 0 cleared", 0, 0x1F00, 0x40000000, 1, 0, rgb(3, 3, 3), 0,
         0x8000 | rgb(3, 3, 2)},
        {"bits 15 and 0 forced to 0", 0, 0x1F001F00, 0x00000000, 1, 0, 0x8000 | rgb(3, 3, 3), 0,
         rgb(3, 3, 2)},
        {"bit 0 forced to 1", 0, 0x1F00, 0x10000000, 1, 0, rgb(3, 3, 2), 0, rgb(3, 3, 3)},
        {"bit 0 from the pixel is ORed in", 0, 0x0B00, 0x30000000, 1, 1, rgb(8, 8, 8), 0, rgb(3, 3, 3)},
        {"bit 15 from the primary (mode 1)", 0, 0x1F001F00, 0xA0000000, 1, 1, 0x8000 | rgb(3, 3, 3), 0,
         0x8000 | rgb(3, 3, 3)},
        {"bit 15 from the primary's bit 0 (mode 3)", 0, 0x1F00, 0xA0000000, 1, 3, rgb(3, 3, 3), 0,
         0x8000 | rgb(3, 3, 3)},
        {"frame-buffer substitution of bits 15 and 0", 0, 0x1F80, 0xB1000000, 1, 1, rgb(2, 2, 2),
         0x8000 | rgb(1, 1, 1), 0x8000 | rgb(3, 3, 3)},
        {"primary LSB mode 0 clears bit 0", 0, 0x1F00, 0x20000000, 0, 0, rgb(3, 3, 3), 0, rgb(3, 3, 2)},
        {"primary LSB mode 2 copies bit 4", 0, 0x1F00, 0x20000000, 2, 0, rgb(3, 3, 0x10), 0, rgb(3, 3, 0x11)},
        {"secondary LSB mode 0 clears its bit 0", 0, 0x1F80, 0x20000000, 1, 0, rgb(2, 2, 2), rgb(1, 1, 1),
         rgb(3, 3, 2)},
        {"secondary LSB mode 1 keeps it", 0, 0x1F80, 0x20400000, 1, 0, rgb(2, 2, 2), rgb(1, 1, 1),
         rgb(3, 3, 3)},
    };
    // One engine serves the whole table, so every row has to set all five context fields or it
    // would inherit the previous row's.
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    for (const auto &row : cases) {
        e.context.ccbFlags = row.flags;
        e.context.pixc = row.pixc;
        e.context.outputControl = row.output;
        e.context.primaryLsbMode = row.lsb;
        e.context.bit15Mode = row.bit15;
        EXPECT_EQ(e.pixelProcess(row.primary, row.secondary), row.expected) << row.what;
    }
}

// Both calls use the same colour and positions; only the mode changes, so a swap of the two
// position bits shows up in the result.
TEST(gfxCELPixel, positionBits)
{
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    // Multiplies by 8, divides by 8 and adds nothing, so the colour passes through and only bits
    // 15 and 0 can change.
    e.context.pixc = 0x1F00;
    e.context.primaryLsbMode = 1;
    // Positions are 16.16 fixed point, so this is half a pixel. X supplies a 1 and Y a 0, which
    // tells the two sources apart.
    e.context.xpos = 0x8000; // half-pixel bits
    e.context.ypos = 0;
    e.context.outputControl = 0xB0000000; // bits 15 and 0 from the pixels
    e.context.bit15Mode = 0;              // bit 15 from YPOS, bit 0 from XPOS
    // Y's 0 leaves bit 15 clear, and X's 1 is ORed into blue: 2 | 1 = 3.
    EXPECT_EQ(e.pixelProcess(rgb(2, 2, 2), 0), rgb(2, 2, 3));
    e.context.bit15Mode = 2; // bit 15 from XPOS, bit 0 from YPOS
    EXPECT_EQ(e.pixelProcess(rgb(2, 2, 2), 0), 0x8000 | rgb(2, 2, 2));
}

// A half reads the frame buffer if bit 15 is set or bits 7-6 are 2. POVER decides which halves
// count: at 0 bit 15 of each pixel may pick either, so both must do without it.
TEST(gfxCELPixel, sourceOnly)
{
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    struct {
        uint32_t flags, pixc;
        bool sourceOnly;
    } cases[] = {
        {0, 0x1F001F00, true},        {0, 0x1F009F00, false}, // low half's first source is the frame buffer
        {0, 0x1F801F00, false},                               // high half adds the frame buffer
        {2u << 7, 0x1F801F00, true},                          // POVER 2 uses the low half only
        {3u << 7, 0x1F801F00, false},                         // POVER 3 the high
        {0, 0x1FC01F40, true},                                // constant and primary second sources
    };
    for (const auto &row : cases) {
        e.context.ccbFlags = row.flags;
        e.context.pixc = row.pixc;
        EXPECT_EQ(e.isSourceOnly(), row.sourceOnly) << std::hex << row.pixc;
    }
    // The static check takes a single 16-bit half and ignores POVER. 0x7F40 sets every bit from 14
    // to 8, yet its second source is the constant, so it reads nothing.
    EXPECT_TRUE(gfxCELEngine::readsFrameBuffer(0x8000));
    EXPECT_TRUE(gfxCELEngine::readsFrameBuffer(0x0080));
    EXPECT_FALSE(gfxCELEngine::readsFrameBuffer(0x7F40));
}

} // namespace
