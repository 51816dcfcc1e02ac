// CEL engine registers, the CCB list walk with its cost, and the engine's control states.
#include "3do/gfx_cel_engine.h"
#include "3do/tests/cel_machine.h"
#include "testsupport/state_conformance.h"

#include <gtest/gtest.h>

namespace {

using namespace celBits;

// A 4 x 4 uncoded 16-bit CEL at source: row r, column c holds 0x1000 + 16r + c + 1.

TEST(gfxCELEngine, stateConformance)
{
    celTestMachine m;
    m.engine->writeRegister(0x30, 0x1414);
    m.engine->writeRegister(0x80, 0x12345678);
    m.engine->state = gfxCELEngine::statePause;
    expectStateConformance(*m.engine);
}

TEST(gfxCELEngine, itemsInOrder)
{
    celTestMachine m;
    const char *names[] = {"State", "REGS", "DMA-WORDS", "CCBFLAGS", "PRE0", "PRE1", "RMOD", "WMOD"};
    const int sizes[] = {4, 256, 32, 4, 4, 4, 4, 4};
    ASSERT_EQ(m.engine->items.count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(m.engine->items.keyAt(i), AString(names[i]));
        EXPECT_EQ(m.engine->items.valueAt(i).size, sizes[i]);
    }
    EXPECT_EQ(m.engine->items.valueAt(1).attributes.indexOf(AString("type")), -1);
    const auto &pre0Attributes = m.engine->items.valueAt(4).attributes;
    EXPECT_EQ(pre0Attributes.valueAt(pre0Attributes.indexOf(AString("type"))).toString(),
              AString("32:4@F,SKIPX 4,8@F,VCNT 10,1@F,UNCODED 1@F,REP8 1@F,BPP 3"));
    EXPECT_EQ(m.engine->fullPath(), AString("CELEngine"));
}

TEST(gfxCELEngine, stateLoadRefusesUnknownEngineState)
{
    celTestMachine m;
    ATHash<AString, AData> saved = captureState(*m.engine);
    const int32_t bad = 5;
    saved["State"] = AData(&bad, 4);
    EXPECT_FALSE(m.engine->loadState(saved, 0));
    EXPECT_EQ(m.engine->state, gfxCELEngine::stateIdle);
}

TEST(gfxCELEngine, registers)
{
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    // A PLUT pair write fills two entries; each reads back alone.
    e.writeRegister(0x80, 0x12345678);
    EXPECT_EQ(e.readRegister(0x80), 0x1234u);
    EXPECT_EQ(e.readRegister(0x84), 0x5678u);
    e.writeRegister(0xBC, 0xAAAABBBB);
    EXPECT_EQ(e.readRegister(0xF8), 0xAAAAu);
    EXPECT_EQ(e.readRegister(0xFC), 0xBBBBu);
    // The upper PLUT window ignores writes.
    e.writeRegister(0xC0, 0xFFFFFFFF);
    EXPECT_EQ(e.readRegister(0xC0), 0u);
    // Modulo: RMOD from the low byte, WMOD from the next.
    struct {
        uint32_t value, rmod, wmod;
    } modulo[] = {
        {0x1414, 1280, 1280}, {0x0001, 128, 0},  {0x0280, 4096, 2048}, // bit 6 alone has no effect
        {0x4040, 0, 0},       {0x0022, 2560, 0}, {0x0088, 8192, 0},
    };
    for (const auto &row : modulo) {
        e.writeRegister(0x30, row.value);
        EXPECT_EQ(e.rmod, row.rmod) << std::hex << row.value;
        EXPECT_EQ(e.wmod, row.wmod) << std::hex << row.value;
        EXPECT_EQ(e.readRegister(0x30), row.value);
    }
    e.writeRegister(0x40, 0xDEADBEEF);
    EXPECT_EQ(e.readRegister(0x40), 0xDEADBEEFu);
    EXPECT_EQ(e.readRegister(0x100), 0u);
    // Commands are not stored.
    e.writeRegister(0x08, 0x55);
    EXPECT_EQ(e.readRegister(0x08), 0u);
    e.writeRegister(0x40, 1);
    e.reset();
    EXPECT_EQ(e.readRegister(0x40), 0u);
    EXPECT_EQ(e.rmod, 0u);
}

TEST(gfxCELEngine, commandsAndStates)
{
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    // An empty list costs nothing and leaves the engine busy until the machine sets it idle.
    e.dmaWords[1] = 0;
    EXPECT_EQ(e.writeRegister(0x00, 0), 0);
    EXPECT_EQ(e.state, gfxCELEngine::stateBusy);
    e.writeRegister(0x0C, 0);
    EXPECT_EQ(e.state, gfxCELEngine::statePause);
    e.writeRegister(0x0C, 0);
    EXPECT_EQ(e.state, gfxCELEngine::statePause);
    e.writeRegister(0x08, 0);
    EXPECT_EQ(e.state, gfxCELEngine::stateBusy);
    // A start while busy is ignored.
    m.setupFrame();
    m.put4x4(0x1000);
    m.writeCcb(0x100, cel4x4(0x1000, 10, 20));
    e.dmaWords[1] = 0x100;
    EXPECT_EQ(e.writeRegister(0x00, 0), 0);
    EXPECT_EQ(m.pixel(10, 20), 0);
    EXPECT_EQ(e.dmaWords[1], 0x100u);
    e.writeRegister(0x04, 0);
    EXPECT_EQ(e.state, gfxCELEngine::stateIdle);
    e.writeRegister(0x08, 0);
    EXPECT_EQ(e.state, gfxCELEngine::stateIdle);
    EXPECT_GT(e.writeRegister(0x00, 0), 0);
    EXPECT_EQ(m.pixel(10, 20), 0x1001);
    EXPECT_EQ(m.walkStarts, 2);
    // The position register ends where the next row would have started.
    EXPECT_EQ(e.readRegister(0x44), uint32_t(24) << 16);
}

TEST(gfxCELEngine, costOfOneCel)
{
    struct {
        const char *what;
        int x, divisorChoice;
        int offFrame;
        uint32_t pixc;
        int expected;
        uint32_t output = 0x20000000;
        uint32_t flags = 0;
    } cases[] = {
        // 32 source bytes + 2 x 16 covered pixels = 64, / 4.
        {"on screen", 10, 1, 0, plainPixc, 16},
        {"rate divisor 2", 10, 2, 0, plainPixc, 8},
        {"rate divisor 0", 10, 0, 0, plainPixc, 0},
        // Reading the frame buffer costs 4 a pixel: 32 + 64.
        {"reads the frame buffer", 10, 1, 0, 0x1F801F00, 24},
        // Half off the left edge: 8 pixels inside (16), 32 source bytes.
        {"half off, no off-frame share", -2, 1, 0, plainPixc, 12},
        // With the off-frame share: 2 x (16 - 8) more.
        {"half off, off-frame share", -2, 1, 1, plainPixc, 16},
        // A super-clipped CEL is exempt when the output control asks for it.
        {"half off, super-clipped", -2, 1, 1, plainPixc, 12, 0x24000000, ACSC},
        {"half off, super-clip not exempted", -2, 1, 1, plainPixc, 16, 0x20000000, ALSC},
        // Wholly off screen: nothing inside, 2 x 16 off-frame.
        {"off screen", -20, 1, 1, plainPixc, 16},
    };
    for (const auto &row : cases) {
        celTestMachine m;
        m.setupFrame();
        m.put4x4(0x1000);
        m.engine->writeRegister(0x10, row.output);
        celCcb c = cel4x4(0x1000, row.x, 20);
        c.pixc = row.pixc;
        c.flags |= row.flags;
        m.writeCcb(0x100, c);
        m.engine->rateDivisor = row.divisorChoice;
        m.engine->offFrame = row.offFrame;
        EXPECT_EQ(m.start(0x100), row.expected) << row.what;
    }
}

TEST(gfxCELEngine, clippedTriangleArea)
{
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    e.context.clipX = 9; // 10 x 10
    e.context.clipY = 9;
    using P = gfxCELEngine::celPoint;
    struct {
        P a, b, c;
        int64_t area;
    } cases[] = {
        {{0, 0}, {4, 0}, {0, 4}, 8},
        {{-10, -10}, {-1, -10}, {-5, -1}, 0},      // wholly outside
        {{0, 0}, {20, 0}, {0, 20}, 100},           // cut on two sides: the whole window
        {{-4, 0}, {4, 0}, {-4, 8}, 8},             // three quarters left of x = 0
        {{0, 5}, {4, 5}, {0, 15}, 15},             // bottom cut
        {{1000000, 0}, {0, 0}, {0, 1000000}, 100}, // far corners, no overflow
    };
    for (const auto &row : cases) EXPECT_EQ(e.clippedTriangleArea(row.a, row.b, row.c, 0), row.area);
    const P square[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    EXPECT_EQ(gfxCELEngine::polygonArea(square, 4), -16);
}

TEST(gfxCELEngine, walkRules)
{
    // Three CCBs in a chain; the second is skipped, the third has neither orientation flag.
    celTestMachine m;
    m.setupFrame();
    m.put4x4(0x1000);
    celCcb a = cel4x4(0x1000, 0, 0), b = cel4x4(0x1000, 8, 0), c = cel4x4(0x1000, 16, 0);
    a.flags &= ~LAST;
    a.next = 0x200;
    b.flags = (b.flags & ~LAST) | SKIP;
    b.next = 0x300;
    c.flags &= ~(ACW | ACCW);
    c.next = 0x100; // ignored: LAST
    m.writeCcb(0x100, a);
    m.writeCcb(0x200, b);
    m.writeCcb(0x300, c);
    EXPECT_EQ(m.start(0x100), 16);
    EXPECT_EQ(m.engine->celCount, 1);
    EXPECT_EQ(m.pixel(0, 0), 0x1001);
    EXPECT_EQ(m.pixel(8, 0), 0);
    EXPECT_EQ(m.pixel(16, 0), 0);
    EXPECT_EQ(m.engine->dmaWords[1], 0u);
    // The drawn range report covers the clip rectangle of the frame buffer.
    EXPECT_EQ(m.writtenFirst, celTestMachine::frameBuffer);
    EXPECT_EQ(m.writtenLength, 119u * 1280 + 2 + 319 * 4 + 4);
}

TEST(gfxCELEngine, relativePointersAndPreambleInSource)
{
    celTestMachine m;
    m.setupFrame();
    // Relative next from CCB + 8, source from CCB + 12, PLUT from CCB + 16. The preamble words
    // lead the source data.
    const uint32_t ccb = 0x400;
    celCcb c;
    c.flags = ACW | ACCW | LDPLUT; // relative pointers, preamble in the source
    c.next = 0x1000 - 8;           // next at 0x1400: LAST is clear
    c.source = 0x800 - 12;         // source at 0xC00
    c.plut = 0x600 - 16;           // PLUT at 0xA00
    c.x = 5;
    c.y = 6;
    m.writeCcb(ccb, c);
    // 8 x 1 coded 4-bit CEL: PLUT entries 0-15 loaded.
    m.put32(0xC00, 3 | (0u << 6));
    m.put32(0xC04, 7 | (1u << 12));
    m.put32(0xC08, 0x01234567);
    for (int i = 0; i < 16; ++i) m.put16(0xA00 + 2 * i, uint16_t(0x0100 + i * 0x21));
    m.engine->writeRegister(0x80 + 4 * 8, 0xAAAA5555); // entries 16, 17 stay
    celCcb second = cel4x4(0x1800, 0, 0);
    m.put4x4(0x1800);
    m.writeCcb(0x1400, second);
    m.start(ccb);
    EXPECT_EQ(m.engine->celCount, 2);
    EXPECT_EQ(m.engine->readRegister(0x80 + 4 * 16), 0xAAAAu);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.pixel(5 + i, 6), uint16_t(0x0100 + i * 0x21)) << i;
    EXPECT_EQ(m.pixel(0, 0), 0x1001);
}

TEST(gfxCELEngine, packedPreambleReadsOneWord)
{
    celTestMachine m;
    m.setupFrame();
    m.engine->pre1 = 0x7777;
    celCcb c;
    c.flags = ACW | ACCW | ABSOLUTE | LAST | PACKED;
    c.source = 0x800;
    m.writeCcb(0x100, c);
    m.put32(0x800, 6 | UNCODED); // PRE0: one row, 16 bits
    m.put32(0x804, 0);           // offset 0: the next row 8 bytes on; an empty row
    m.start(0x100);
    EXPECT_EQ(m.engine->pre1, 0x7777u);
    EXPECT_EQ(m.engine->context.dataStart, 0x804u);
    EXPECT_EQ(m.engine->walkCost, 8u); // the one row's 8 bytes
}

TEST(gfxCELEngine, postCcbMeasuresFirstAndDrawsOnStop)
{
    celTestMachine m;
    m.setupFrame();
    m.put4x4(0x1000);
    m.writeCcb(0x100, cel4x4(0x1000, 10, 20));
    gfxCELEngine &e = *m.engine;
    e.setPostCCB(true);
    e.dmaWords[1] = 0x100;
    const uint32_t before = e.readRegister(0x44);
    // No drawing walk has latched a clip yet: the CEL lies outside the 1 x 1 pixel the new
    // engine's latch holds, so only its source bytes count.
    EXPECT_EQ(e.writeRegister(0x00, 0), 8);
    EXPECT_EQ(m.pixel(10, 20), 0);
    EXPECT_EQ(e.readRegister(0x44), before);
    EXPECT_EQ(e.dmaWords[1], 0x100u);
    EXPECT_EQ(m.walkStarts, 0);
    e.writeRegister(0x04, 0);
    EXPECT_EQ(e.state, gfxCELEngine::stateIdle);
    EXPECT_EQ(m.pixel(10, 20), 0x1001);
    EXPECT_EQ(m.walkStarts, 1);

    // Switching the option off while a measured list waits draws it as well.
    m.clearFrame();
    e.dmaWords[1] = 0x100;
    e.writeRegister(0x00, 0);
    EXPECT_EQ(m.pixel(10, 20), 0);
    e.setPostCCB(false);
    EXPECT_EQ(m.pixel(10, 20), 0x1001);
    e.setState(gfxCELEngine::stateIdle);
}

// The measuring walk of post-CCB does not latch the frame-buffer context: it keeps the clip of
// the drawing walk before it, so a clip written in between changes the cost only from the
// next drawing walk on.
TEST(gfxCELEngine, postCcbMeasuresWithThePreviousDrawingWalksClip)
{
    const uint32_t smallClip = (9u << 16) | 9u; // the CEL at (10, 20) lies outside it
    auto drawingCost = [](uint32_t clip) {
        celTestMachine m;
        m.setupFrame();
        m.engine->writeRegister(0x34, clip);
        m.put4x4(0x1000);
        m.writeCcb(0x100, cel4x4(0x1000, 10, 20));
        m.engine->dmaWords[1] = 0x100;
        const uint32_t cost = m.engine->writeRegister(0x00, 0);
        m.engine->writeRegister(0x04, 0);
        return cost;
    };
    const uint32_t fullCost = drawingCost((239u << 16) | 319u);
    const uint32_t smallCost = drawingCost(smallClip);
    ASSERT_NE(fullCost, smallCost);

    celTestMachine m;
    m.setupFrame();
    m.put4x4(0x1000);
    m.writeCcb(0x100, cel4x4(0x1000, 10, 20));
    gfxCELEngine &e = *m.engine;
    e.dmaWords[1] = 0x100;
    EXPECT_EQ(e.writeRegister(0x00, 0), fullCost); // drawing walk: latches the full clip
    e.writeRegister(0x04, 0);
    e.writeRegister(0x34, smallClip);
    e.setPostCCB(true);
    e.dmaWords[1] = 0x100;
    EXPECT_EQ(e.writeRegister(0x00, 0), fullCost) << "the dry walk keeps the previous latch";
    e.writeRegister(0x04, 0); // the deferred drawing walk latches the small clip
    e.dmaWords[1] = 0x100;
    EXPECT_EQ(e.writeRegister(0x00, 0), smallCost);
    e.setState(gfxCELEngine::stateIdle);
}

TEST(gfxCELEngine, wildListsStayInsideMemory)
{
    celTestMachine m;
    m.setupFrame();
    m.put4x4(0x1000);
    // A cycle of two processed CELs ends after the walk's CCB limit.
    celCcb a = cel4x4(0x1000, 0, 0), b = cel4x4(0x1000, 4, 0);
    a.flags &= ~LAST;
    b.flags &= ~LAST;
    a.next = 0x200;
    b.next = 0x100;
    m.writeCcb(0x100, a);
    m.writeCcb(0x200, b);
    m.start(0x100);
    EXPECT_EQ(m.engine->celCount, gfxCELEngine::maxCcbsPerWalk);
    EXPECT_EQ(m.engine->dmaWords[1], 0u);
    EXPECT_EQ(m.engine->peakCelCount, gfxCELEngine::maxCcbsPerWalk);

    // The last CCB of memory: its words and its source run off the end and read zeros; its
    // next pointer leaves memory and ends the list.
    celTestMachine n;
    n.setupFrame();
    celCcb c;
    c.flags = ACW | ACCW | ABSOLUTE | CCBPRE;
    c.next = 0x7FFFF0;
    c.source = 0x2FFFFC;
    c.pre1 = 0x7FF; // 2048 one-bit pixels: 256 bytes, 252 of them past the end
    n.writeCcb(0x2FFFC0, c);
    n.start(0x2FFFC0);
    EXPECT_EQ(n.engine->dmaWords[1], 0u);
    EXPECT_EQ(n.regionSizes(), std::vector<uint32_t>{4});
    // A preamble read from the last word of memory: the data starts past the end and reads as
    // zeros, which decode as transparent; nothing is cached for it.
    celTestMachine p;
    p.setupFrame();
    p.put32(0x2FFFFC, 5 | (3u << 6)); // PRE0: 8 bits, 4 rows; PRE1 reads 0: one pixel a row
    celCcb d;
    d.flags = ACW | ACCW | ABSOLUTE | LAST;
    d.source = 0x2FFFFC;
    p.writeCcb(0x100, d);
    p.start(0x100);
    EXPECT_EQ(p.engine->context.dataStart, 0x300004u);
    EXPECT_EQ(p.engine->celCount, 1);
    EXPECT_TRUE(p.watches.empty());
    EXPECT_EQ(p.pixel(0, 0), 0);
    // A first pointer beyond memory ends the walk at once.
    n.engine->dmaWords[1] = 0xFFFFFFFF;
    EXPECT_EQ(n.start(0xFFFFFFFC), 0);
    // A write base at the end of memory: the report is cut at the end.
    n.engine->writeRegister(0x3C, 0x2FFF00);
    n.put4x4(0x1000);
    n.writeCcb(0x100, cel4x4(0x1000, 0, 0));
    n.start(0x100);
    EXPECT_EQ(n.writtenFirst, 0x2FFF00u);
    EXPECT_EQ(n.writtenLength, 0x100u);
}

TEST(gfxCELEngine, readFrameBuffer)
{
    celTestMachine m;
    m.setPixel(1, 1, 0x8000 | (31 << 10) | (1 << 5) | 2);
    const AData rgba = m.engine->readFrameBuffer(celTestMachine::frameBuffer, 320, 1, 1, 2, 1);
    ASSERT_EQ(rgba.size(), 8);
    EXPECT_EQ(rgba[0], 248);
    EXPECT_EQ(rgba[1], 8);
    EXPECT_EQ(rgba[2], 16);
    EXPECT_EQ(rgba[3], 0xFF);
    EXPECT_EQ(rgba[7], 0);
    // Past the end of memory: zeros.
    const AData off = m.engine->readFrameBuffer(0x2FFFFC, 320, 0, 4, 1, 1);
    EXPECT_EQ(off.size(), 4);
    EXPECT_EQ(off[0], 0);
}

} // namespace
