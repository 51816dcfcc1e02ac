// The CEL software rasteriser: small CELs drawn into a 320-wide frame buffer and compared with
// pictures worked out by hand.
#include "3do/gfx_cel_engine.h"
#include "3do/tests/cel_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace celBits;

// An 8 x 4 uncoded 16-bit CEL at 0x1000: pixel (c, r) = 0x1001 + 16r + c.
constexpr uint32_t source = 0x1000;
uint16_t sourceValue(int c, int r)
{
    return uint16_t(0x1001 + 16 * r + c);
}

celCcb makeCel(int width, int rows)
{
    celCcb c;
    c.source = source;
    c.pre0 = 6 | UNCODED | (uint32_t(rows - 1) << 6);
    // Rows of width * 2 bytes, at least 8 apart; colour bit 0 kept.
    const int rowWords = std::max(0, (width * 2 + 3) / 4 - 2);
    c.pre1 = uint32_t(width - 1) | (1u << 12) | (uint32_t(rowWords) << 16);
    return c;
}

struct drawing {
    celTestMachine m;
    explicit drawing(int width = 8, int rows = 4)
    {
        m.setupFrame();
        const uint32_t stride = width * 2 <= 8 ? 8 : uint32_t(width * 2);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < width; ++c)
                m.put16(source + uint32_t(r) * stride + uint32_t(c) * 2, sourceValue(c, r));
    }
    void draw(const celCcb &c)
    {
        m.writeCcb(0x100, c);
        m.start(0x100);
    }
    // Every pixel of the frame checked against expected (0 where nothing is drawn).
    void expectFrame(const std::function<uint16_t(int, int)> &expected, const std::string &what)
    {
        int wrong = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (m.pixel(x, y) != expected(x, y) && ++wrong <= 5)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex
                                  << m.pixel(x, y) << ", expected " << expected(x, y);
        EXPECT_EQ(wrong, 0) << what;
    }
};

// The 8 x 4 picture placed with its source (c, r) at (x0 + c * dx, y0 + r * dy), each source
// pixel covering scale x scale destination pixels.
std::function<uint16_t(int, int)> placed(int x0, int y0, int width = 8, int rows = 4, int scale = 1,
                                         int skip = 0)
{
    return [=](int x, int y) -> uint16_t {
        const int c = (x - x0) / scale + skip, r = (y - y0) / scale;
        if (x < x0 || y < y0 || c >= width || r >= rows) return 0;
        return sourceValue(c, r);
    };
}

TEST(gfxCELRaster, fastPathPlacesPixels)
{
    struct {
        const char *what;
        int x, y, hdx, hdy, vdx, vdy;
        uint32_t orientation;
        int skip;
        std::function<uint16_t(int, int)> expected;
    } cases[] = {
        {"upright", 10, 20, 1 << 20, 0, 0, 1 << 16, ACW, 0, placed(10, 20)},
        {"upright needs ACW", 10, 20, 1 << 20, 0, 0, 1 << 16, ACCW, 0,
         [](int, int) -> uint16_t { return 0; }},
        {"mirrored: column 0 at X0 - 1", 10, 20, -(1 << 20), 0, 0, 1 << 16, ACCW, 0,
         [](int x, int y) -> uint16_t {
             return x >= 2 && x <= 9 && y >= 20 && y < 24 ? sourceValue(9 - x, y - 20) : 0;
         }},
        {"upside down", 10, 20, 1 << 20, 0, 0, -(1 << 16), ACCW, 0,
         [](int x, int y) -> uint16_t {
             return x >= 10 && x < 18 && y >= 16 && y <= 19 ? sourceValue(x - 10, 19 - y) : 0;
         }},
        {"rows along x, pixels along y", 10, 20, 0, 1 << 20, 1 << 16, 0, ACCW, 0,
         [](int x, int y) -> uint16_t {
             return x >= 10 && x < 14 && y >= 20 && y < 28 ? sourceValue(y - 20, x - 10) : 0;
         }},
        {"SKIPX 3 of 8: 5 columns from the position", 10, 20, 1 << 20, 0, 0, 1 << 16, ACW, 3,
         placed(10, 20, 8, 4, 1, 3)},
        {"clipped at the left and top", -3, -2, 1 << 20, 0, 0, 1 << 16, ACW, 0, placed(-3, -2)},
        {"clipped at the right and bottom", 316, 238, 1 << 20, 0, 0, 1 << 16, ACW, 0,
         [](int x, int y) -> uint16_t { return x >= 316 && y >= 238 ? sourceValue(x - 316, y - 238) : 0; }},
    };
    for (const auto &row : cases) {
        drawing d;
        celCcb c = makeCel(8, 4);
        c.flags = (c.flags & ~(ACW | ACCW)) | row.orientation;
        c.x = row.x;
        c.y = row.y;
        c.hdx = row.hdx;
        c.hdy = row.hdy;
        c.vdx = row.vdx;
        c.vdy = row.vdy;
        c.pre0 |= uint32_t(row.skip) << 24;
        for (int mode : {0, 1}) {
            d.m.clearFrame();
            d.m.engine->renderMode = mode;
            d.draw(c);
            d.expectFrame(row.expected, row.what);
        }
    }
}

TEST(gfxCELRaster, exactAndApproximatePaths)
{
    // Near-identity and 2x scaled CELs that leave the fast path, placed a quarter and three
    // quarters of a pixel right and down: the approximating path samples pixel centres, away
    // from the edges of source pixels, so both paths agree.
    struct {
        const char *what;
        int hdx, vdy, hddx;
        int scale;
    } cases[] = {
        {"near identity", 1 << 20, 1 << 16, 1, 1},
        {"2x", 2 << 20, 2 << 16, 0, 2},
    };
    for (const auto &row : cases)
        for (int mode : {0, 1})
            for (uint32_t fraction : {0x4000u, 0xC000u}) {
                drawing d;
                celCcb c = makeCel(8, 4);
                c.hdx = row.hdx;
                c.vdy = row.vdy;
                c.hddx = row.hddx;
                c.x = 40;
                c.y = 30;
                d.m.engine->renderMode = mode;
                d.m.writeCcb(0x100, c);
                d.m.put32(0x100 + 16, (40u << 16) | fraction);
                d.m.put32(0x100 + 20, (30u << 16) | fraction);
                d.m.start(0x100);
                d.expectFrame(placed(40, 30, 8, 4, row.scale), std::string(row.what) +
                                                                   (mode ? " exact" : " approximating") +
                                                                   " +" + std::to_string(fraction));
            }
}

TEST(gfxCELRaster, mariaWritesOnePixelPerSourcePixel)
{
    drawing d;
    celCcb c = makeCel(8, 4);
    c.flags |= MARIA;
    c.hdx = 2 << 20;
    c.vdy = 2 << 16;
    c.x = 40;
    c.y = 30;
    d.draw(c);
    d.expectFrame(
        [](int x, int y) -> uint16_t {
            if (x < 40 || y < 30 || x >= 56 || y >= 38 || (x - 40) % 2 || (y - 30) % 2) return 0;
            return sourceValue((x - 40) / 2, (y - 30) / 2);
        },
        "MARIA 2x");
}

TEST(gfxCELRaster, exactPathOrientation)
{
    // A 2x CEL mirrored in x is counter-clockwise: drawn with ACCW only, not with ACW only.
    for (uint32_t orientation : {ACW, ACCW}) {
        drawing d;
        celCcb c = makeCel(8, 4);
        c.flags = (c.flags & ~(ACW | ACCW)) | orientation;
        c.hdx = -(2 << 20);
        c.vdy = 2 << 16;
        c.x = 100;
        c.y = 30;
        d.m.engine->renderMode = 1;
        d.draw(c);
        const bool drawn = d.m.pixel(99, 30) != 0;
        EXPECT_EQ(drawn, orientation == ACCW);
        if (drawn) {
            EXPECT_EQ(d.m.pixel(99, 30), sourceValue(0, 0));
            EXPECT_EQ(d.m.pixel(84, 37), sourceValue(7, 3));
            EXPECT_EQ(d.m.pixel(83, 37), 0);
        }
    }
}

TEST(gfxCELRaster, exactRowEndsWhenLeavingTheClip)
{
    // Moving left with growing steps: a row that has left x < 0 ends there, and the CEL still
    // draws what lies inside.
    drawing d;
    celCcb c = makeCel(8, 4);
    c.hdx = -(3 << 20);
    c.hddx = -(1 << 20);
    c.vdy = 1 << 16;
    c.x = 5;
    c.y = 50;
    d.m.engine->renderMode = 1;
    d.draw(c);
    EXPECT_EQ(d.m.pixel(4, 50), sourceValue(0, 0));
    EXPECT_EQ(d.m.pixel(2, 50), sourceValue(0, 0));
    EXPECT_EQ(d.m.pixel(1, 50), sourceValue(1, 0));
    EXPECT_EQ(d.m.pixel(319, 50), 0);
}

TEST(gfxCELRaster, frameBufferBeyondMemory)
{
    // A frame buffer whose second line pair lies past the end of memory: those pixels are
    // neither read nor written, the others are drawn.
    drawing d;
    d.m.engine->writeRegister(0x3C, 0x300000 - 1280);
    d.m.engine->writeRegister(0x38, 0x300000 - 1280);
    celCcb c = makeCel(8, 4);
    c.pixc = 0x1F801F80; // adds the frame buffer
    d.m.put16(0x300000 - 1280, 0x0002);
    d.draw(c);
    EXPECT_EQ(d.m.get16(0x300000 - 1280), sourceValue(0, 0) + 2);
    EXPECT_EQ(d.m.get16(0x300000 - 1280 + 2), sourceValue(0, 1));
    EXPECT_EQ(d.m.get16(0x300000 - 1280 + 4 * 7 + 2), sourceValue(7, 1));
}

TEST(gfxCELRaster, blendsWithTheFrameBuffer)
{
    // Average of CEL and frame buffer through a read base that differs from the write base.
    drawing d;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            d.m.put16(0x100000 + uint32_t(y >> 1) * 1280 + uint32_t(y & 1) * 2 + uint32_t(x) * 4, 0x0C63);
    d.m.engine->writeRegister(0x38, 0x100000);
    celCcb c = makeCel(8, 4);
    c.pixc = 0x1F811F81; // (CEL + frame) / 2
    d.draw(c);
    d.expectFrame(
        [](int x, int y) -> uint16_t {
            if (x >= 8 || y >= 4) return 0;
            const uint16_t p = sourceValue(x, y);
            const int r = (((p >> 10) & 31) + 3) >> 1, g = (((p >> 5) & 31) + 3) >> 1,
                      b = ((p & 31) + 2) >> 1;
            return uint16_t((r << 10) | (g << 5) | b);
        },
        "average");
}

TEST(gfxCELRaster, bentCelStaysInsideItsQuadrilateral)
{
    // A CEL whose pixel step grows row by row: every drawn pixel lies in the bounding box of its
    // four corners, and both software paths draw a similar number of pixels.
    int counts[2] = {};
    for (int mode : {0, 1}) {
        drawing d;
        celCcb c = makeCel(8, 4);
        c.hdx = 3 << 20;
        c.hddx = 1 << 20;
        c.vdy = 5 << 16;
        c.vdx = 2 << 16;
        c.x = 50;
        c.y = 50;
        d.m.engine->renderMode = mode;
        d.draw(c);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (d.m.pixel(x, y)) {
                    ++counts[mode];
                    EXPECT_TRUE(x >= 49 && x <= 50 + 8 + 56 && y >= 49 && y <= 70) << x << "," << y;
                }
    }
    // Area of the quadrilateral: (24 + 56) / 2 x 20 = 800.
    EXPECT_NEAR(counts[0], 800, 80);
    EXPECT_NEAR(counts[1], 800, 80);
}

} // namespace
