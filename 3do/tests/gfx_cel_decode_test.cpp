// CEL source decoding: pixel values by bit depth, packed rows, and the decode cache.
#include "3do/gfx_cel_engine.h"
#include "3do/tests/cel_machine.h"

#include <gtest/gtest.h>

namespace {

using namespace celBits;

// Most significant bit first, as CEL data is read.
struct bitWriter {
    std::vector<uint8_t> bytes;
    int bits = 0;
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void padTo(size_t n)
    {
        while (bytes.size() < n) bytes.push_back(0);
        bits = int(bytes.size()) * 8;
    }
};

TEST(gfxCELDecode, pixelValues)
{
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    for (int i = 0; i < 32; ++i) e.context.plut[i] = uint16_t(0x0100 + i);
    e.context.plut[3] = 0x8000; // bit 15 with colour 0
    struct {
        const char *what;
        uint32_t pre0, flags, raw, expected;
    } cases[] = {
        {"1 bit, PLUTA 3", 0, 3, 1, 0x0107},
        {"1 bit code 1, PLUTA 3", 1, 3, 0, 0x0106},
        {"2 bits, PLUTA 5 uses 8-11", 2, 5, 2, 0x010A},
        {"4 bits, PLUTA 8 uses 16-31", 3, 8, 15, 0x011F},
        {"4 bits, PLUTA 7 uses 0-15", 3, 7, 15, 0x010F},
        {"6 bits, bit 5 sets P-mode", 4, 0, 0x21, 0x8101},
        {"coded 8 bits with multipliers 7", 5, 0, 0xE1, 0x1FF0101},
        {"coded 8 bits, multiplier 1", 5, 0, 0x22, 0x490102},
        {"uncoded 8 bits, 0xFF", 5 | UNCODED, 0, 0xFF, 0x7FFF},
        {"uncoded 8 bits REP8, 0xFF", 5 | UNCODED | REP8, 0, 0xFF, 0x7398},
        {"uncoded 8 bits, P-mode from CCB bit 7", 5 | UNCODED, 0x80, 0x24, 0x8000 | (4 << 10) | (4 << 5)},
        {"coded 16 bits", 6, 0, 0xABC5, 0x8000 | 0x15E0000 | 0x0105},
        {"uncoded 16 bits", 7 | UNCODED, 0, 0x1234, 0x1234},
        {"colour 0 is transparent", 7 | UNCODED, 0, 0x8000, 0x80008000},
        {"PLUT bit 15 alone is transparent", 0, 1, 1, 0x80008000},
        {"BGND keeps colour 0", 7 | UNCODED, BGND, 0x8000, 0x8000},
    };
    for (const auto &row : cases) {
        e.context.pre0 = row.pre0;
        e.context.ccbFlags = row.flags;
        EXPECT_EQ(e.decodePixel(row.raw), row.expected) << row.what;
    }
}

TEST(gfxCELDecode, formatKey)
{
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    for (int i = 0; i < 32; ++i) e.context.plut[i] = uint16_t(i);
    e.context.pixc = 0x1F001F80; // the low half reads the frame buffer
    e.context.pre0 = 3;
    e.context.ccbFlags = 8;
    celFormatKey key = e.formatKey();
    EXPECT_EQ(key.kind, 3);
    EXPECT_EQ(key.count, 16);
    EXPECT_EQ(key.palette[0], 16);
    EXPECT_EQ(key.misc & 1, 0); // not pre-processed
    // Only the entries that matter enter the comparison.
    e.context.plut[0] = 99;
    EXPECT_TRUE(e.formatKey() == key);
    e.context.plut[17] = 99;
    EXPECT_FALSE(e.formatKey() == key);

    e.context.pre0 = 5 | UNCODED | REP8;
    e.context.ccbFlags = 0x80;
    key = e.formatKey();
    EXPECT_EQ(key.kind, 29);
    EXPECT_EQ(key.count, 0);
    EXPECT_EQ(key.flags, 0x80);
    // POVER 3 selects the high half, which does not read the frame buffer: pre-processed.
    e.context.ccbFlags = 3u << 7;
    e.context.outputControl = 0xB0000000;
    key = e.formatKey();
    EXPECT_EQ(key.pixc, 0x1F00);
    EXPECT_EQ(key.output, int32_t(0xB0000000));
    EXPECT_EQ(key.misc & 1, 1);
    EXPECT_EQ(key.flags & 0x180, 0x180);
}

// A 4-bit packed CEL of two rows, with every packet kind:
// row 0: literal (1, 2), transparent x 3, repeat 5 x 2, end;
// row 1: repeat 7 x 1, end.
void putPackedCel(celTestMachine &m, uint32_t source)
{
    bitWriter row0;
    row0.put(1, 8); // next row 12 bytes on
    row0.put(1, 2);
    row0.put(1, 6);
    row0.put(1, 4);
    row0.put(2, 4);
    row0.put(2, 2);
    row0.put(2, 6);
    row0.put(3, 2);
    row0.put(1, 6);
    row0.put(5, 4);
    row0.put(0, 2);
    row0.padTo(12);
    bitWriter row1;
    row1.put(0, 8); // 8 bytes
    row1.put(3, 2);
    row1.put(0, 6);
    row1.put(7, 4);
    row1.padTo(8);
    std::vector<uint8_t> data = row0.bytes;
    data.insert(data.end(), row1.bytes.begin(), row1.bytes.end());
    m.putBytes(source, data);
}

celCcb packedCcb(uint32_t source, int x, int y)
{
    celCcb c;
    c.flags |= PACKED;
    c.source = source;
    c.x = x;
    c.y = y;
    c.pre0 = 3 | (1u << 6); // 4 bits, two rows
    return c;
}

TEST(gfxCELDecode, packedRows)
{
    celTestMachine m;
    m.setupFrame();
    for (int i = 0; i < 16; ++i) m.engine->writeRegister(0x80 + 4 * (i / 2), 0); // entries 0-15
    m.engine->writeRegister(0x80, 0x00000421);                                   // entry 1
    m.engine->writeRegister(0x84, 0x08420000);                                   // entry 2
    m.engine->writeRegister(0x88, 0x00000C63);                                   // entry 5
    m.engine->writeRegister(0x8C, 0x00001084);                                   // entry 7
    putPackedCel(m, 0x1000);
    m.writeCcb(0x100, packedCcb(0x1000, 2, 3));
    const int cost = m.start(0x100);
    const uint16_t row0[] = {0x0420, 0x0842, 0, 0, 0, 0x0C62, 0x0C62};
    const uint16_t row1[] = {0x1084, 0, 0, 0, 0, 0, 0};
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(m.pixel(2 + x, 3), row0[x]) << x;
        EXPECT_EQ(m.pixel(2 + x, 4), row1[x]) << x;
    }
    EXPECT_EQ(m.engine->context.width, 7);
    // 20 source bytes; 7 x 2 pixels covered at 2 each.
    EXPECT_EQ(cost, (20 + 28) / 4);
    EXPECT_EQ(m.regionSizes(), std::vector<uint32_t>{20});
}

TEST(gfxCELDecode, packedEdgeRows)
{
    struct {
        const char *what;
        std::vector<uint8_t> data;
        int width;
        uint32_t consumed;
    } cases[] = {
        // A first packet of type 0 ends the row: nothing is drawn and the width is 0.
        {"empty row", {0x00, 0x00, 0, 0, 0, 0, 0, 0}, 0, 8},
        // The row's bytes run out inside a long literal packet: the row ends when the position
        // reaches the next row, even though the packet ran past it.
        {"packet past the row end", {}, 64, 8},
    };
    // 64 literals, 32 bytes, where the row has 8; the packets that follow are not read.
    cases[1].data = {0x00, 0x7F};
    cases[1].data.insert(cases[1].data.end(), 32, 0x11);
    for (int i = 0; i < 16; ++i) cases[1].data.insert(cases[1].data.end(), {0x43, 0x11, 0x11});
    for (const auto &row : cases) {
        celTestMachine m;
        m.setupFrame();
        m.putBytes(0x1000, row.data);
        celCcb c = packedCcb(0x1000, 0, 0);
        c.pre0 = 3; // one row
        m.writeCcb(0x100, c);
        m.start(0x100);
        EXPECT_EQ(m.engine->context.width, row.width) << row.what;
        EXPECT_EQ(m.regionSizes(), std::vector<uint32_t>{row.consumed}) << row.what;
    }
}

TEST(gfxCELDecode, packedRowLongerThanScratchIsCut)
{
    celTestMachine m;
    m.setupFrame();
    // 8-bit coded, 16-bit offset field: 40 repeat packets of 64 pixels = 2560, cut to 2048.
    bitWriter row;
    row.put(200, 16);
    for (int i = 0; i < 40; ++i) {
        row.put(3, 2);
        row.put(63, 6);
        row.put(1, 8);
    }
    row.put(0, 8);
    m.putBytes(0x1000, row.bytes);
    celCcb c = packedCcb(0x1000, 0, 0);
    c.pre0 = 5;
    m.writeCcb(0x100, c);
    m.start(0x100);
    EXPECT_EQ(m.engine->context.width, 2048);
}

TEST(gfxCELDecode, packedCacheHitAndInvalidation)
{
    celTestMachine m;
    m.setupFrame();
    m.engine->writeRegister(0x80, 0x00000421);
    putPackedCel(m, 0x1000);
    m.writeCcb(0x100, packedCcb(0x1000, 2, 3));
    m.start(0x100);
    ASSERT_EQ(m.watches.size(), 1u);
    celTestMachine::Watch *first = m.watches[0];
    m.start(0x100);
    EXPECT_EQ(m.watches.size(), 1u);
    EXPECT_EQ(m.watches[0], first); // decoded once
    EXPECT_EQ(m.releases, 0);
    // A store into the source drops the image; the next walk decodes the changed bytes.
    m.store8(0x1002, 0x32); // row 0, first literal now (3, 2)
    EXPECT_EQ(m.releases, 1);
    EXPECT_TRUE(m.watches.empty());
    m.engine->writeRegister(0x84, 0x08421234); // entry 3 = 0x1234
    m.start(0x100);
    EXPECT_EQ(m.watches.size(), 1u);
    EXPECT_EQ(m.pixel(2, 3), 0x1234);
    // A different palette is a different image of the same bytes.
    m.engine->writeRegister(0x84, 0x0C631234);
    m.start(0x100);
    EXPECT_EQ(m.watches.size(), 2u);
    EXPECT_EQ(m.pixel(3, 3), 0x0C62);
}

// A 64 x 32 uncoded 16-bit sheet at 0x10000 (128 bytes a row); pixel (c, r) = 0x0400 + 32r + c.
void putSheet(celTestMachine &m)
{
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t c = 0; c < 64; ++c) m.put16(0x10000 + r * 128 + c * 2, uint16_t(0x0400 + 32 * r + c));
}

// A 16 x 16 piece of the sheet at column, row.
celCcb piece(int column, int row, int x, int y)
{
    celCcb c;
    c.source = 0x10000 + uint32_t(row) * 128 + uint32_t(column) * 2;
    c.x = x;
    c.y = y;
    c.pre0 = 7 | UNCODED | (15u << 6);
    c.pre1 = 15 | (30u << 16) | (1u << 12); // 16 pixels a row, (30 + 2) x 4 = 128 bytes
    return c;
}

TEST(gfxCELDecode, sheetPiecesShareOneImage)
{
    celTestMachine m;
    m.setupFrame();
    putSheet(m);
    // Piece A at column 0, row 0, piece B at column 8, row 4: they overlap in columns 8-15.
    celCcb a = piece(0, 0, 0, 0), b = piece(8, 4, 100, 100);
    a.flags &= ~LAST;
    a.next = 0x200;
    m.writeCcb(0x100, a);
    m.writeCcb(0x200, b);
    m.start(0x100);
    ASSERT_EQ(m.watches.size(), 1u);
    EXPECT_EQ(m.releases, 2);
    const celImage *sheet = static_cast<const celImage *>(m.watches[0]->region.owner);
    EXPECT_EQ(sheet->width, 24);
    EXPECT_EQ(sheet->rows, 20);
    EXPECT_EQ(m.watches[0]->region.size, 19u * 128 + 48);
    // Both pieces were drawn from the right pixels.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            ASSERT_EQ(m.pixel(c, r), 0x0400 + 32 * r + c);
            ASSERT_EQ(m.pixel(100 + c, 100 + r), 0x0400 + 32 * (r + 4) + c + 8);
        }
    // A third piece inside the merged rectangle is a hit at an offset.
    m.writeCcb(0x300, piece(4, 2, 200, 200));
    m.start(0x300);
    EXPECT_EQ(m.watches.size(), 1u);
    EXPECT_EQ(m.engine->context.originColumn, 4);
    EXPECT_EQ(m.engine->context.originRow, 2);
    EXPECT_EQ(m.pixel(203, 201), 0x0400 + 32 * 3 + 7);
    // Pieces that do not overlap in columns stay apart.
    m.writeCcb(0x400, piece(40, 0, 0, 120));
    m.start(0x400);
    EXPECT_EQ(m.watches.size(), 2u);
}

TEST(gfxCELDecode, oversizedMergeIsSkipped)
{
    // Two 2048 x 1024 one-bit pieces of a sheet of 1028-byte rows that overlap in columns: their
    // bounding rectangle, 3072 x 1536 pixels, is more than one image may hold. Both stay
    // cached on their own.
    celTestMachine m;
    m.setupFrame();
    m.engine->writeRegister(0x80, 0x0C630C63);
    for (uint32_t i = 0; i < 1028 * 1536; i += 4) m.put32(0x10000 + i, 0x5A5A5A5A);
    celCcb a;
    a.flags &= ~LAST;
    a.next = 0x200;
    a.source = 0x10000;
    a.pre0 = 0 | (1023u << 6);
    a.pre1 = 2047 | (255u << 24);
    celCcb b = a;
    b.flags |= LAST;
    b.source = 0x10000 + 512 * 1028 + 128;
    m.writeCcb(0x100, a);
    m.writeCcb(0x200, b);
    m.start(0x100);
    EXPECT_EQ(m.watches.size(), 2u);
    EXPECT_EQ(m.releases, 0);
}

TEST(gfxCELDecode, lrformSixteenBitsReadsMemory)
{
    celTestMachine m;
    m.setupFrame();
    // Frame-buffer layout: 2 x 4 pixels, rows 0/1 and 2/3 share words; 16 bytes a line pair.
    celCcb c;
    c.source = 0x3000;
    c.pre0 = 7 | UNCODED | (1u << 6);              // 2 line pairs
    c.pre1 = 1 | LRFORM | (2u << 16) | (1u << 12); // 2 pixels a row, (2 + 2) x 4 bytes
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t x = 0; x < 2; ++x)
            m.put16(0x3000 + (r >> 1) * 16 + (r & 1) * 2 + x * 4, uint16_t(0x2000 + r * 16 + x + 1));
    c.x = 7;
    c.y = 9;
    m.writeCcb(0x100, c);
    const int cost = m.start(0x100);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(m.pixel(7 + x, 9 + r), 0x2000 + r * 16 + x + 1);
    EXPECT_TRUE(m.watches.empty());
    EXPECT_EQ(cost, (16 + 16) / 4);
}

TEST(gfxCELDecode, lrformLowDepthInterleaves)
{
    celTestMachine m;
    m.setupFrame();
    // 8-bit uncoded, LRFORM: each row reads two bytes of every word, rows alternate halves.
    celCcb c;
    c.source = 0x3000;
    c.pre0 = 5 | UNCODED | (0u << 6); // one line pair: two rows
    c.pre1 = 3 | LRFORM | (0u << 24) | (1u << 12);
    const uint8_t bytes[] = {0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20};
    for (int i = 0; i < 8; ++i) m.put8(0x3000 + uint32_t(i), bytes[i]);
    m.writeCcb(0x100, c);
    m.start(0x100);
    // Row 0 reads bytes 0, 1, 4, 5; row 1 bytes 2, 3, 6, 7.
    const int order[2][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}};
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 4; ++x) {
            m.engine->context.pre0 = 5 | UNCODED;
            m.engine->context.ccbFlags = 0;
            EXPECT_EQ(m.pixel(x, r), m.engine->decodePixel(bytes[order[r][x]]) & 0x7FFF) << r << x;
        }
}

} // namespace
