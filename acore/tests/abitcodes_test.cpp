// Byte varints, the LSB-first bit buffer and the bit-level integer codes.
#include "acore/abitbuffer.h"
#include "acore/abitcodes.h"
#include "acore/avarint.h"
#include "acore/tests/apack_testutil.h"

#include <gtest/gtest.h>

#include <random>

using namespace codectest;

namespace {

// The bits from position `from` to the buffer's position, in stream order, as '0'/'1'.
std::string bitsOf(const ABitBuffer &buffer, int64_t from = 0)
{
    std::string out;
    // Bit k of the stream is bit k % 8 of byte k / 8, counted from the lowest, so a value appended
    // in one piece shows its low bit first: 4 in three bits gives "001".
    for (int64_t k = from; k < buffer.position(); ++k)
        out += char('0' + ((buffer.bytes()[k / 8] >> (k % 8)) & 1));
    return out;
}

std::string withoutBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

} // namespace

// Each byte carries seven value bits, low group first, with the high bit set while more bytes
// follow. The rest is reduced by one before each further byte, so no value has two forms: 517
// gives 5 with the flag (85), then 517 / 128 - 1 = 3, and reading back gives 5 + (3 + 1) * 128.
TEST(Varint, FormsOfTheFormat)
{
    const struct {
        uint32_t value;
        const char *form;
    } cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "80 00"},
        {517, "85 03"},
        {16511, "FF 7F"},
        {16512, "80 80 00"},
        {0xFFFFFFFFu, "FF FE FE FE 0E"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        AData out;
        EXPECT_EQ(writeVarint(c.value, 7, out), int(hex(c.form).size()));
        EXPECT_EQ(bytesOf(out), hex(c.form));
        EXPECT_EQ(varintLength(c.value, 7), int(hex(c.form).size()));
        // Starts at 1 so that a reader that stores nothing cannot pass the case of value 0.
        uint32_t back = 1;
        const Bytes form = hex(c.form);
        EXPECT_EQ(readVarint(&back, form.data(), int(form.size())), int(form.size()));
        EXPECT_EQ(back, c.value);
    }
}

TEST(Varint, ReaderLimits)
{
    uint32_t v = 0;
    const Bytes ends = hex("85 03");
    EXPECT_EQ(readVarint(&v, ends.data(), 2), 2);  // ends exactly at the end of the data
    EXPECT_EQ(readVarint(&v, ends.data(), 1), -1); // the last byte still flagged
    EXPECT_EQ(readVarint(&v, ends.data(), 0), -1);
    // Five bytes are enough for any 32-bit value, so a flag on the fifth is an error even though
    // data follows. The 64-bit reader accepts the same bytes; its own limit is ten.
    const Bytes six = hex("80 80 80 80 80 00");
    EXPECT_EQ(readVarint(&v, six.data(), 6), -1); // five flagged bytes in a row
    uint64_t w = 0;
    EXPECT_EQ(readVarint64(&w, six.data(), 6), 6);

    Bytes ten(9, 0xFF);
    ten.push_back(0x00);
    AData longest;
    EXPECT_EQ(writeVarint64(UINT64_MAX, 7, longest), 10);
    const Bytes form = bytesOf(longest);
    EXPECT_EQ(readVarint64(&w, form.data(), int(form.size())), 10);
    EXPECT_EQ(w, UINT64_MAX);
    Bytes flagged(10, 0x80);
    flagged.push_back(0);
    EXPECT_EQ(readVarint64(&w, flagged.data(), int(flagged.size())), -1);
}

TEST(Varint, ArrayForm)
{
    std::mt19937 rng(1);
    for (int k = 0; k < 2000; ++k) {
        // Shifting by 0 to 31 bits spreads the random values over all lengths; unshifted, nearly
        // all would need the longest form.
        const uint32_t value = k < 20 ? uint32_t(k * 13) : uint32_t(rng()) >> (rng() % 32);
        ATArray<int> groups;
        const int n = writeArrayVarint(value, 7, groups);
        ASSERT_EQ(n, varintLength(value, 7));
        int back = 0;
        ASSERT_EQ(readArrayVarint(&back, 7, groups), n);
        ASSERT_EQ(uint32_t(back), value);
    }
    int v = 0;
    EXPECT_EQ(readArrayVarint(&v, 7, ATArray<int>()), -1);
    ATArray<int> open;
    open.append(0x80);
    EXPECT_EQ(readArrayVarint(&v, 7, open), -1);
    ATArray<int> tooLong;
    for (int k = 0; k < 5; ++k) tooLong.append(0x80);
    tooLong.append(0);
    EXPECT_EQ(readArrayVarint(&v, 7, tooLong), -1);
}

TEST(BitBuffer, AppendAndRead)
{
    ABitBuffer out;
    out.append(1, 1);
    out.append(5, 3);
    out.append(0x1F, 5);
    // The nine bits are 1 + (5 << 1) + (0x1F << 4) = 0x1FB. Only one bit of the second byte is
    // written, so the tail is masked before that byte is compared whole.
    out.maskTail();
    EXPECT_EQ(out.bytes()[0], 0xFB);
    EXPECT_EQ(out.bytes()[1], 0x01);
    EXPECT_EQ(out.bytePos(), 1);
    EXPECT_EQ(out.bitPos(), 1);

    const uint8_t b4 = 0xB4;
    ABitBuffer in(&b4, 1);
    in.read(2);
    EXPECT_EQ(in.read(3), 5u);
    EXPECT_EQ(in.bitPos(), 5);
}

TEST(BitBuffer, ReadLimits)
{
    const uint8_t ff[2] = {0xFF, 0xFF};
    ABitBuffer view(ff, 2);
    EXPECT_EQ(view.read(16), 0xFFFFu);
    // A read at the limit gives 0, just as zero bits would; only the unchanged position tells the
    // two apart.
    EXPECT_EQ(view.read(1), 0u);
    EXPECT_EQ(view.position(), 16);

    // A view whose limit is 0 has nothing to read.
    ABitBuffer empty(ff, 0);
    EXPECT_EQ(empty.read(8), 0u);
    EXPECT_EQ(empty.read(1), 0u);
    EXPECT_EQ(empty.position(), 0);
    // A view is never written.
    empty.write(0, 8);
    EXPECT_EQ(ff[0], 0xFF);
    ABitBuffer none;
    EXPECT_EQ(none.read(5), 0u);
}

TEST(BitBuffer, GrowthReverseAndCopies)
{
    ABitBuffer out;
    out.append(0, 1);
    const int size = out.size();
    ASSERT_GT(size, 0);
    // Fill up to one bit before the end: the next item would end exactly at the end of the
    // array, which already grows it.
    for (int64_t k = out.position(); k < int64_t(size) * 8 - 8; ++k) out.append(1, 1);
    out.append(0xAB, 8);
    EXPECT_GT(out.size(), size);

    ABitBuffer items;
    items.append(1, 4);
    items.append(2, 4);
    items.append(3, 4);
    // The argument counts appended items, not bits, and each item keeps its own bit order: the 3
    // comes back as 3, not as 12.
    items.reverseLast(3);
    ABitBuffer reader(items.bytes(), items.usedBytes());
    EXPECT_EQ(reader.read(4), 3u);
    EXPECT_EQ(reader.read(4), 2u);
    EXPECT_EQ(reader.read(4), 1u);

    // With this set, copying hands the array and position to the copy and leaves the source
    // without an array. The setting does not travel along: copying moved below allocates an array
    // of its own.
    items.setTakeOver(true);
    const uint8_t *array = items.bytes();
    ABitBuffer moved(items);
    EXPECT_EQ(moved.bytes(), array);
    EXPECT_EQ(items.bytes(), nullptr);
    EXPECT_EQ(moved.position(), 12);
    ABitBuffer copied(moved);
    EXPECT_NE(copied.bytes(), moved.bytes());
    EXPECT_EQ(copied.bytes()[0], moved.bytes()[0]);

    ABitBuffer tail;
    tail.append(0x3FF, 10);
    // Only the one full byte goes; the two bits left of the ten move to the start of the array.
    tail.dropWritten();
    EXPECT_EQ(tail.bytePos(), 0);
    EXPECT_EQ(tail.bitPos(), 2);
    EXPECT_EQ(tail.bytes()[0] & 3, 3);
}

// With s = 0 the value is cut into groups of g bits, low group first, the rest reduced by one
// before each further group. A b-bit count says how many groups follow the next one; a count of
// all ones announces that many groups and then another count. For b 2, g 3 the value 1000 has
// groups 0, 4, 6, 0: count 3, the first three groups, count 0, the last group.
TEST(GroupCode, StreamsOfTheFormat)
{
    const struct {
        // A negative s puts a field of -s bits in front: with -2, values 0 to 2 fit in it, and 3
        // means that the plain code of value - 3 follows. In the rows with b 1, g 3, s 1, a set
        // flag makes the group's top bit a second mark: clear, the code ends there and covers 8 to
        // 11; set, value - 12 continues with two bits here. So 16 leaves 4, giving "1 001" and
        // then "0 100" for the remaining 1.
        int b, g, s;
        uint32_t value;
        const char *bits;
    } cases[] = {
        {1, 3, 0, 0, "0000"},
        {1, 3, 0, 5, "0101"},
        {1, 3, 0, 7, "0111"},
        {1, 3, 0, 8, "1000 0000"},
        {1, 3, 0, 9, "1100 0000"},
        {1, 3, 0, 63, "1111 0011"},
        {1, 3, 0, 64, "1000 0111"},
        {1, 3, 0, 72, "1000 1000 0000"},
        {1, 3, 0, 1000, "1000 1001 1011 0000"},
        {1, 7, 0, 0, "00000000"},
        {1, 7, 0, 127, "01111111"},
        {1, 7, 0, 128, "1 0000000 0 0000000"},
        {2, 3, 0, 0, "00 000"},
        {2, 3, 0, 8, "10 000 000"},
        {2, 3, 0, 72, "01 000 000 000"},
        {2, 3, 0, 1000, "11 000 001 011 00 000"},
        {1, 3, -2, 0, "00"},
        {1, 3, -2, 1, "10"},
        {1, 3, -2, 2, "01"},
        {1, 3, -2, 3, "11 0000"},
        {1, 3, -2, 15, "11 1001 0000"},
        {1, 3, 1, 9, "1100"},
        {1, 3, 1, 15, "1111 0000"},
        {1, 3, 1, 16, "1001 0100"},
        {1, 3, 1, 63, "1 111 1 001 0 000"},
        {2, 4, 1, 17, "10 1000"},
        {2, 4, 1, 30, "10 0111 0000"},
        {2, 4, 1, 200, "01 0000 0110"},
        {2, 4, 1, 1000, "01 0001 0101 1010"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "b " << c.b << " g " << c.g << " s " << c.s << " value " << c.value);
        ABitBuffer out;
        writeGroupCode(c.value, out, c.b, c.g, c.s);
        EXPECT_EQ(bitsOf(out), withoutBlanks(c.bits));
        EXPECT_EQ(groupCodeLength(c.value, c.b, c.g, c.s), int(withoutBlanks(c.bits).size()));
        ABitBuffer in(out.bytes(), out.usedBytes());
        EXPECT_EQ(readGroupCode(in, c.b, c.g, c.s), c.value);
    }
}

TEST(GroupCode, RoundTripsForManyForms)
{
    std::mt19937 rng(2);
    const int forms[][3] = {{1, 3, 0}, {1, 7, 0}, {2, 3, 0}, {3, 5, 0}, {1, 3, -2}, {2, 4, -5}, {1, 3, 1},
                            {1, 3, 2}, {2, 4, 1}, {2, 4, 3}, {3, 6, 2}, {1, 1, 0},  {4, 8, 1},  {2, 8, 7}};
    for (const auto &f : forms) {
        ABitBuffer out;
        std::vector<uint32_t> values;
        for (int k = 0; k < 300; ++k) {
            // Covers 0 to 39, then the five largest values down from 0xFFFFFFFF, where adding back
            // the reductions could overflow, then random values of all lengths.
            const uint32_t v =
                k < 40 ? uint32_t(k)
                       : (k < 45 ? 0xFFFFFFFFu - uint32_t(k - 40) : uint32_t(rng()) >> (rng() % 32));
            values.push_back(v);
            const int64_t before = out.position();
            writeGroupCode(v, out, f[0], f[1], f[2]);
            ASSERT_EQ(out.position() - before, groupCodeLength(v, f[0], f[1], f[2])) << v;
        }
        ABitBuffer in(out.bytes(), out.usedBytes());
        for (uint32_t v : values)
            ASSERT_EQ(readGroupCode(in, f[0], f[1], f[2]), v)
                << "b " << f[0] << " g " << f[1] << " s " << f[2];
    }
}

// The code is for value + 1. Each group gives the bit count, less one, of the next group, and a 0
// bit ends the code; a group is written as its leading 1, then its other bits low first. For 100
// the groups are 2, 6 and 101, and 101 (binary 1100101) appears as 1 101001.
TEST(OmegaCode, StreamsAndLengths)
{
    const struct {
        uint32_t value;
        const char *bits;
    } cases[] = {
        {0, "0"},
        {1, "10 0"},
        {2, "11 0"},
        {3, "10 100 0"},
        {7, "11 1000 0"},
        {100, "10 101 1101001 0"},
        {0xFFFFFFFFu, "10 110 100000 1 00000000000000000000000000000000 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        ABitBuffer out;
        out.append(1, 3); // the code need not start on a byte boundary
        writeOmega(c.value, out);
        EXPECT_EQ(bitsOf(out, 3), withoutBlanks(c.bits));
        EXPECT_EQ(omegaLength(c.value), int(withoutBlanks(c.bits).size()));
        ABitBuffer in(out.bytes(), out.usedBytes());
        in.read(3);
        EXPECT_EQ(readOmega(in), c.value);
    }
    EXPECT_EQ(omegaLength(0xFFFFFFFFu), 45);
    std::mt19937 rng(4);
    ABitBuffer out;
    std::vector<uint32_t> values;
    for (int k = 0; k < 500; ++k) {
        values.push_back(uint32_t(rng()) >> (rng() % 32));
        writeOmega(values.back(), out);
    }
    ABitBuffer in(out.bytes(), out.usedBytes());
    for (uint32_t v : values) ASSERT_EQ(readOmega(in), v);
}

TEST(CodeLengths, GammaDeltaGolomb)
{
    // Gamma follows its formula 2 * floor(log2 v) + 1: 63 for 2^32 - 1.
    EXPECT_EQ(gammaLength(0), 1);
    EXPECT_EQ(gammaLength(1), 1);
    EXPECT_EQ(gammaLength(2), 3);
    EXPECT_EQ(gammaLength(7), 5);
    EXPECT_EQ(gammaLength(8), 7);
    EXPECT_EQ(gammaLength(0xFFFFFFFFu), 63);
    // Delta codes value + 1, unlike gamma above, so 0 is an ordinary input; for 2^32 the length is
    // 32 + 2 * 5 + 1 = 43.
    EXPECT_EQ(deltaLength(0), 1);
    EXPECT_EQ(deltaLength(1), 4);
    EXPECT_EQ(deltaLength(0xFFFFFFFFu), 43);
    // 100 / 7 is 14 remainder 2: 15 unary bits and 3 for the remainder. In 7 / 5 the remainder 2
    // is below 8 - 5 = 3 and takes only 2 bits, after 2 unary ones. A divisor of 0 has no code and
    // gives length 0.
    EXPECT_EQ(golombLength(100, 7), 18);
    EXPECT_EQ(golombLength(5, 4), 4);
    EXPECT_EQ(golombLength(7, 5), 4);
    EXPECT_EQ(golombLength(7, 0), 0);
    EXPECT_EQ(omegaLength(1), 3);
    EXPECT_EQ(omegaLength(2), 3);
    EXPECT_EQ(omegaLength(3), 6);
}
