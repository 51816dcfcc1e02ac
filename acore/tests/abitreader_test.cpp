/*
 * Checks a bit reader that takes fields high bit first from bytes it fetches one at a time through
 * a delegate. Memory plays the address space: it fills a map with the stream, binds its peek to a
 * reader and logs every address asked for, so tests can check which bytes were touched as well as
 * the values. The reader's state is public, and tests set offset and bitPos directly to start a
 * read anywhere. A base of 0 means that there is no stream.
 */
#include "acore/abitreader.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Emulated memory that answers byte fetches and remembers the addresses asked for.
class Memory : public ADelegateAllow {
public:
    std::map<uint32_t, uint8_t> bytes;
    std::vector<uint32_t> fetched;

    uint8_t peek(uint32_t address)
    {
        fetched.push_back(address);
        auto it = bytes.find(address);
        return it == bytes.end() ? 0 : it->second;
    }

    ABitReader reader(uint32_t base, std::vector<uint8_t> stream)
    {
        for (size_t i = 0; i < stream.size(); ++i) bytes[base + uint32_t(i)] = stream[i];
        ABitReader r;
        r.base = base;
        // The reader calls back into this object, so the Memory must outlive every reader it hands
        // out.
        r.source.bind(this, &Memory::peek);
        return r;
    }
};

TEST(ABitReader, ThreeBitFieldsCrossAByteBoundary)
{
    Memory memory;
    ABitReader r = memory.reader(0x1000, {0xB5, 0x0F});
    r.bitsPerRead = 3;
    // The bits are 101 101 01|0 000 111|1, with | at the byte ends: the third field takes two bits
    // from 0xB5 and one from 0x0F. Four reads use 12 bits, hence offset 1, bit 4.
    const uint32_t expected[] = {5, 5, 2, 0, 7};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.read(), expected[i]) << "read " << i;
        if (i == 3) {
            EXPECT_EQ(r.offset, 1);
            EXPECT_EQ(r.bitPos, 4);
        }
    }
}

TEST(ABitReader, WholeBytesAndWideFields)
{
    Memory memory;
    ABitReader r = memory.reader(0x20, {0x12, 0x34, 0x56, 0x78, 0x9A});
    r.bitsPerRead = 8;
    EXPECT_EQ(r.read(), 0x12u);
    EXPECT_EQ(r.read(), 0x34u);
    EXPECT_EQ(r.offset, 2);
    EXPECT_EQ(r.bitPos, 0);

    // 16 bits starting in the middle of a byte.
    r.offset = 0;
    r.bitPos = 4;
    EXPECT_EQ(r.read(16), 0x2345u);
    EXPECT_EQ(r.offset, 2);
    EXPECT_EQ(r.bitPos, 4);

    // 32 bits are four bytes big-endian.
    r.offset = 0;
    r.bitPos = 0;
    EXPECT_EQ(r.read(32), 0x12345678u);
    EXPECT_EQ(r.offset, 4);
    EXPECT_EQ(r.bitPos, 0);

    // 32 bits from bit 4 use five bytes.
    r.offset = 0;
    r.bitPos = 4;
    EXPECT_EQ(r.read(32), 0x23456789u);
    EXPECT_EQ(r.offset, 4);
    EXPECT_EQ(r.bitPos, 4);
}

TEST(ABitReader, FieldEndingExactlyOnAByteBoundaryMovesToTheNextByte)
{
    Memory memory;
    ABitReader r = memory.reader(0x20, {0xA5, 0xFF});
    r.bitPos = 5;
    EXPECT_EQ(r.read(3), 5u);
    EXPECT_EQ(r.offset, 1);
    EXPECT_EQ(r.bitPos, 0);
}

TEST(ABitReader, ReadWidthArgumentIsClampedAsAnUnsignedByte)
{
    struct Case {
        int bits;
        int32_t expectedWidth;
    };
    const Case cases[] = {
        {0, 1},   {1, 1}, {32, 32}, {33, 32}, {255, 32}, {256, 1}, // only the low byte counts: 0, taken as 1
        {-1, 32},                                                  // 0xFF
    };
    Memory memory;
    for (const Case &c : cases) {
        ABitReader r = memory.reader(0x40, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        r.read(c.bits);
        EXPECT_EQ(r.bitsPerRead, c.expectedWidth) << c.bits;
    }
}

TEST(ABitReader, UnboundSourceGivesTheFixedByte)
{
    ABitReader r;
    // The base must not be 0 here, or the reads would give 0 instead of the fixed byte.
    r.base = 0x100;
    r.fixedByte = 0xFF;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.read(5), 31u);
    r.fixedByte = 0x5A;
    r.offset = 0;
    r.bitPos = 0;
    EXPECT_EQ(r.read(16), 0x5A5Au);
}

TEST(ABitReader, InterleavedLayoutTakesTwoBytesOfEveryFour)
{
    Memory memory;
    ABitReader r = memory.reader(0x200, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA});
    r.bitsPerRead = 8;
    std::vector<uint32_t> values;
    for (int i = 0; i < 6; ++i) values.push_back(r.readInterleaved(2));
    EXPECT_EQ(values, (std::vector<uint32_t>{0x11, 0x22, 0x55, 0x66, 0x99, 0xAA}));
    // offset counts stream bytes without the gaps: with a run of 2, offset 2 is address 0x204 and
    // offset 4 is 0x208. An aligned byte costs exactly one fetch, and the gap bytes are not
    // fetched.
    EXPECT_EQ(memory.fetched, (std::vector<uint32_t>{0x200, 0x201, 0x204, 0x205, 0x208, 0x209}));

    // A 16-bit field crossing the gap, and run 0 meaning the plain layout.
    r.offset = 1;
    r.bitPos = 4;
    // Low half of stream byte 1 (0x22), then high half of stream byte 2, which is 0x55 beyond the
    // gap.
    EXPECT_EQ(r.readInterleaved(2), 0x25u);
    r.offset = 0;
    r.bitPos = 0;
    EXPECT_EQ(r.readInterleaved(2), 0x11u);
    r.offset = 1;
    r.bitPos = 0;
    EXPECT_EQ(r.readInterleaved(0), 0x22u);
    r.offset = 1;
    r.bitPos = 4;
    r.bitsPerRead = 16;
    EXPECT_EQ(r.readInterleaved(2), 0x2556u);
}

TEST(ABitReader, NoStreamReadsZeroAndMovesNothing)
{
    Memory memory;
    ABitReader r = memory.reader(0, {0xFF});
    r.offset = 3;
    r.bitPos = 2;
    EXPECT_EQ(r.read(7), 0u);
    EXPECT_EQ(r.readInterleaved(2), 0u);
    EXPECT_EQ(r.offset, 3);
    EXPECT_EQ(r.bitPos, 2);
    // Address 3 is not in the map and would read as 0 anyway, so it is the empty log that proves
    // nothing was fetched.
    EXPECT_TRUE(memory.fetched.empty());
}

TEST(ABitReader, OutOfRangeFieldsWrittenByTheOwnerStaySafe)
{
    Memory memory;
    ABitReader r = memory.reader(0x10, {0xF0, 0x0F, 0xAA});
    r.bitsPerRead = 40; // taken as 32
    // The fourth byte was not stored, so peek supplies its 00.
    EXPECT_EQ(r.read(), 0xF00FAA00u);
    r.offset = 0;
    r.bitPos = 9; // taken as bit 1
    r.bitsPerRead = 3;
    EXPECT_EQ(r.read(), 0x7u);
}

} // namespace
