// AData: growth and sharing, byte edits with their edge cases, hexadecimal text, the
// signature record's digests, and a randomized comparison against std::vector.
#include "acore/adata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies the contents out so that they can be compared with a vector; a size of 0 gives an empty
// range and so an empty vector.
std::vector<uint8_t> bytesOf(const AData &data)
{
    return std::vector<uint8_t>(data.constData(), data.constData() + data.size());
}

// Appending byte by byte gives the first byte a block of capacity 32, so short results are left
// with spare room. The tests of edits in place below rely on that room.
AData makeData(std::initializer_list<uint8_t> bytes)
{
    AData data;
    for (uint8_t b : bytes) data.append(b);
    return data;
}

// Takes the length from the string rather than from a terminator, so a NUL inside the text would
// show up as a difference.
std::string text(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

TEST(ADataTest, BlockLayoutAndGrowth)
{
    // A handle is one pointer wide: size and capacity are kept in the block's header, which is
    // fixed at 12 bytes by the next check.
    static_assert(sizeof(AData) == sizeof(void *));
    static_assert(sizeof(AData::Block) == 12);
    // The expected capacities follow n + n/2 + 1, with a floor of 32: 21 gives 21 + 10 + 1 = 32,
    // 22 gives 22 + 11 + 1 = 34, and 100 gives 151.
    const struct {
        int n, capacity;
    } cases[] = {{0, 32}, {20, 32}, {21, 32}, {22, 34}, {32, 49}, {33, 50}, {100, 151}};
    for (const auto &c : cases) EXPECT_EQ(AData::growCapacity(c.n), c.capacity) << c.n;

    AData data;
    // A default handle stands on the common empty block with capacity 0, so the very first append
    // has to allocate.
    EXPECT_TRUE(data.isSharedEmpty());
    EXPECT_EQ(data.size(), 0);
    EXPECT_EQ(data.capacity(), 0);
    std::vector<int> capacities;
    for (int i = 0; i < 120; ++i) {
        const int before = data.capacity();
        data.append(uint8_t(i));
        if (data.capacity() != before) capacities.push_back(data.capacity());
    }
    // Each growth is computed from the size needed, not from the old capacity: byte 33 asks for 33
    // + 16 + 1 = 50, byte 51 for 51 + 25 + 1 = 77, byte 78 for 118 and byte 119 for 179.
    EXPECT_EQ(capacities, (std::vector<int>{32, 50, 77, 118, 179}));
    for (int i = 0; i < 120; ++i) ASSERT_EQ(data[i], i);
    // The empty block is common to the empty handles, so an append that wrote its size there would
    // corrupt them all.
    EXPECT_TRUE(AData::empty.head.size == 0 && AData::empty.head.capacity == 0);
}

TEST(ADataTest, ToHex)
{
    // The bytes cover a leading zero that must not be dropped, two letter digits, and a mix of
    // digit and letter.
    const AData bytes = makeData({0x00, 0xAB, 0x7F});
    const struct {
        bool upper, spaced;
        const char *expected;
    } cases[] = {
        {false, false, "00ab7f"},
        {true, false, "00AB7F"},
        {false, true, "00 ab 7f"},
        {true, true, "00 AB 7F"},
    };
    for (const auto &c : cases) EXPECT_EQ(text(bytes.toHex(c.upper, c.spaced)), c.expected);
    // The space goes between bytes only, so a single byte has none before or after it, and no
    // bytes give an empty text.
    EXPECT_EQ(text(makeData({0x0A}).toHex(true, true)), "0A");
    EXPECT_EQ(text(AData().toHex(true, true)), "");

    // Against the C library's formatting for every byte value.
    AData all;
    std::string reference;
    for (int b = 0; b < 256; ++b) {
        all.append(uint8_t(b));
        // Two digits and the terminating NUL.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        reference += pair;
    }
    EXPECT_EQ(text(all.toHex(true, false)), reference);
}

TEST(ADataTest, FromHex)
{
    // A length of -1 means up to the terminator. The five-character text is odd, so '1' alone
    // gives 01, then '2' and the NUL give 20, and "34" gives 34. Its literal is split because
    // "\034" would be read as a single octal escape.
    const struct {
        const char *text;
        int length;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"0aFf", -1, {0x0A, 0xFF}},
        {"1234", -1, {0x12, 0x34}},
        {"123", -1, {0x01, 0x23}}, // odd: the first digit alone fills the first byte
        {"zz", -1, {0x00}},        // not hex digits: 0
        {"g1", -1, {0x01}},
        {"", -1, {}},
        {"123456", 4, {0x12, 0x34}}, // only the given length counts
        {"123456", 0, {}},
        {"12\0"
         "34",
         5,
         {0x01, 0x20, 0x34}}, // an explicit length reads past a NUL
        {nullptr, -1, {}},
        {nullptr, 6, {}}, // a null text holds nothing, whatever the length
    };
    for (const auto &c : cases)
        EXPECT_EQ(bytesOf(AData::fromHex(c.text, c.length)), c.expected) << (c.text ? c.text : "null");
    EXPECT_EQ(bytesOf(AData::fromHex(AString("c0FFee"))), (std::vector<uint8_t>{0xC0, 0xFF, 0xEE}));

    // The fixed seed makes a failure repeatable. Lengths run from 0 to 39, and the rounds
    // alternate between upper and lower case, since reading must undo both.
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        AData data;
        const int n = int(random() % 40);
        for (int i = 0; i < n; ++i) data.append(uint8_t(random()));
        EXPECT_EQ(AData::fromHex(data.toHex(round % 2 == 0, false)), data);
    }
}

TEST(ADataTest, HexDigit)
{
    // 9 and 10 are the border between digits and letters; the case flag matters only from 10 on.
    EXPECT_EQ(hexDigit(0, true), '0');
    EXPECT_EQ(hexDigit(9, false), '9');
    EXPECT_EQ(hexDigit(10, true), 'A');
    EXPECT_EQ(hexDigit(15, false), 'f');
}

TEST(ADataTest, Remove)
{
    // A count that reaches past the end is cut to the bytes that remain. In the last case pos +
    // count would overflow an int, so the count has to be measured against size - pos, here 5 - 4
    // = 1.
    const struct {
        int pos, count;
        std::vector<uint8_t> expected;
    } cases[] = {
        {2, 100, {0, 1}},         {1, 2, {0, 3, 4}},        {0, 5, {}},
        {5, 1, {0, 1, 2, 3, 4}},  // at the end
        {-1, 2, {0, 1, 2, 3, 4}}, // negative position
        {1, 0, {0, 1, 2, 3, 4}},  {1, -4, {0, 1, 2, 3, 4}}, {4, INT32_MAX, {0, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        AData data = makeData({0, 1, 2, 3, 4});
        // A second handle on the same block: remove must take a private copy before it moves
        // bytes, or this one would change too.
        const AData other = data;
        data.remove(c.pos, c.count);
        EXPECT_EQ(bytesOf(data), c.expected) << c.pos << "," << c.count;
        EXPECT_EQ(bytesOf(other), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
    }
}

TEST(ADataTest, PrependMovesBytesUpInPlace)
{
    AData data = makeData({1, 2, 3});
    const uint8_t *block = data.constData();
    data.prepend(uint8_t(9));
    // Four bytes fit in the capacity of 32, so the block must stay where it is and only its
    // contents move up.
    EXPECT_EQ(data.constData(), block);
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{9, 1, 2, 3}));

    // With a second handle on the block, room alone is not enough: the next prepend has to leave
    // this block as it is.
    const AData shared = data;
    data.prepend("ab", 2);
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{'a', 'b', 9, 1, 2, 3}));
    EXPECT_EQ(bytesOf(shared), (std::vector<uint8_t>{9, 1, 2, 3}));

    // The buffer's own bytes as the source, with room in place.
    data.prepend(data.constData() + 2, 3);
    // The source moves while the gap is opened. The bytes a b 9 1 2 3 become a b 9 a b 9 1 2 3
    // after the shift by 3, so reading offset 2 afterwards would give 9 a b instead of 9 1 2. The
    // source has to be followed to its new place or saved first.
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{9, 1, 2, 'a', 'b', 9, 1, 2, 3}));
    data.append(data.constData(), 4);
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{9, 1, 2, 'a', 'b', 9, 1, 2, 3, 9, 1, 2, 'a'}));

    // A null source or a count of zero or less changes nothing, so the size stays at the 13 bytes
    // reached above.
    data.prepend(nullptr, 4);
    data.prepend("x", 0);
    data.prepend("x", -1);
    data.append(nullptr, 3);
    data.append("x", -7);
    EXPECT_EQ(data.size(), 13);
}

TEST(ADataTest, ResizeDetachesAndZeroesNewBytes)
{
    AData data = makeData({1, 2, 3, 4, 5});
    const AData other = data;
    data.resize(2);
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(bytesOf(other), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // Growing again in place must not bring the old bytes back.
    const uint8_t *block = data.constData();
    data.resize(5);
    EXPECT_EQ(data.constData(), block);
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{1, 2, 0, 0, 0}));
    data.resize(100);
    // 100 + 50 + 1, the same rule as in growCapacity.
    EXPECT_EQ(data.capacity(), 151);
    EXPECT_EQ(data[99], 0);
    // A negative size is ignored rather than treated as 0.
    data.resize(-1);
    EXPECT_EQ(data.size(), 100);

    // A shared block whose capacity came from a longer content: the private copy is sized
    // for the current bytes, so growing past them needs a block sized for the new size.
    data.resize(40);
    // The case needs this starting point: shrinking to 40 must have kept the large block.
    ASSERT_EQ(data.capacity(), 151);
    const AData holder = data;
    // 120 would fit the shared block's 151, but a private copy sized by the growth rule for 40
    // bytes holds only 40 + 20 + 1 = 61. The room must therefore be judged on the copy, not on the
    // block being left.
    data.resize(120);
    EXPECT_EQ(data.size(), 120);
    EXPECT_GE(data.capacity(), 120);
    EXPECT_EQ(data[39], 0);
    EXPECT_EQ(data[119], 0);
    EXPECT_EQ(holder.size(), 40);
    AData empty;
    // Resizing an empty handle to 0 must not allocate a block.
    empty.resize(0);
    EXPECT_TRUE(empty.isSharedEmpty());
}

// For a caller that fills the new bytes itself: the sizes and the sharing are those of resize,
// the bytes kept are kept, and a later plain resize still zeroes what it adds.
TEST(ADataTest, ResizeForOverwriteKeepsTheOldBytesAndDetaches)
{
    AData data = makeData({1, 2, 3});
    const AData other = data;
    data.resizeForOverwrite(6);
    // The loop below writes up to index 5 through a raw pointer, so a wrong size has to stop the
    // test here.
    ASSERT_EQ(data.size(), 6);
    for (int i = 3; i < 6; ++i) data.data()[i] = uint8_t(10 + i);
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{1, 2, 3, 13, 14, 15}));
    EXPECT_EQ(bytesOf(other), (std::vector<uint8_t>{1, 2, 3}));
    data.resizeForOverwrite(2);
    // Bytes 3 and 13 were just cut off, and growing by a plain resize must zero their places.
    data.resize(4);
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{1, 2, 0, 0}));
    data.resizeForOverwrite(-1);
    EXPECT_EQ(data.size(), 4);
}

TEST(ADataTest, ConcatenationSharesAnEmptySide)
{
    const AData left = makeData({1, 2});
    const AData right = makeData({3});
    const AData none;
    // With one side empty the result is another handle on the other side's block, with no bytes
    // copied.
    EXPECT_TRUE((left + none).sharesBlockWith(left));
    EXPECT_TRUE((none + right).sharesBlockWith(right));
    const AData both = left + right;
    EXPECT_EQ(bytesOf(both), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(both.sharesBlockWith(left));

    AData self = makeData({7, 8});
    // Source and destination are the same buffer, so the length to copy must be fixed before the
    // size changes: 2 bytes become 4, then 8.
    self += self;
    self += self;
    EXPECT_EQ(bytesOf(self), (std::vector<uint8_t>{7, 8, 7, 8, 7, 8, 7, 8}));
    AData copy = self;
    // Appending nothing must not detach; the append of a real byte after it must, which leaves
    // self at 8 bytes.
    copy += none;
    EXPECT_TRUE(copy.sharesBlockWith(self));
    copy += right;
    EXPECT_EQ(self.size(), 8);
    EXPECT_EQ(copy.size(), 9);
}

TEST(ADataTest, AssignmentCopiesInPlaceOrShares)
{
    AData target = makeData({1, 2, 3});
    const AData source = makeData({9, 9});
    target = source; // unshared with room: the bytes are copied, the blocks stay apart
    EXPECT_FALSE(target.sharesBlockWith(source));
    EXPECT_EQ(target, source);

    AData fresh;
    fresh = source; // the empty block has no room: share
    EXPECT_TRUE(fresh.sharesBlockWith(source));
    // One count each for source and fresh. The write below moves fresh to its own block, which
    // brings the count back to 1.
    EXPECT_EQ(source.refCount(), 2);
    fresh[0] = 1; // writing through a shared handle copies first
    EXPECT_EQ(source[0], 9);
    EXPECT_EQ(fresh[0], 1);
    EXPECT_EQ(source.refCount(), 1);

    target = AData(); // a source of size 0 just empties it
    EXPECT_EQ(target.size(), 0);
    // The target keeps its own block at size 0 instead of going back to the common empty one.
    EXPECT_FALSE(target.isSharedEmpty());
}

TEST(ADataTest, WildIndicesNeverTouchTheBuffer)
{
    AData data = makeData({1, 2});
    EXPECT_EQ(data.at(-1), 0);
    EXPECT_EQ(data.at(2), 0);
    // Reads outside the contents give 0, and writes there are dropped, even at index 2, which lies
    // within the capacity but past the size.
    data[-3] = 7;
    data[2] = 7;
    data[100000] = 7;
    EXPECT_EQ(bytesOf(data), (std::vector<uint8_t>{1, 2}));
    AData empty;
    // Index 0 is outside an empty buffer, so the write must neither allocate nor reach the common
    // empty block.
    empty[0] = 5;
    EXPECT_TRUE(empty.isSharedEmpty());
}

TEST(ADataTest, ClearReleaseAndDetach)
{
    AData data = makeData({1, 2, 3});
    const uint8_t *block = data.constData();
    // An unshared buffer keeps its block for reuse; a shared one, as b below, lets go of it and
    // leaves the other handle's bytes alone.
    data.clear();
    EXPECT_EQ(data.size(), 0);
    EXPECT_EQ(data.constData(), block);

    AData a = makeData({4});
    AData b = a;
    b.clear();
    EXPECT_EQ(a.size(), 1);
    EXPECT_TRUE(b.isSharedEmpty());

    AData c;
    // Detaching from the common empty block gives a private one of the smallest capacity, which
    // release then gives up.
    c.detach();
    EXPECT_FALSE(c.isSharedEmpty());
    EXPECT_EQ(c.capacity(), 32);
    c.release();
    EXPECT_TRUE(c.isSharedEmpty());

    AData d = makeData({1, 2});
    d.reserve(100);
    EXPECT_EQ(d.capacity(), 151);
    EXPECT_EQ(bytesOf(d), (std::vector<uint8_t>{1, 2}));
    const AData e = d;
    d.reserve(1); // shared: a private block that still holds both bytes
    EXPECT_FALSE(d.sharesBlockWith(e));
    EXPECT_EQ(bytesOf(d), (std::vector<uint8_t>{1, 2}));
}

// Several handles, some sharing blocks, driven by random edits (including the buffers' own
// bytes as sources) and compared with std::vector models after every step.
TEST(ADataTest, RandomOperationsMatchVectors)
{
    std::mt19937 random(11);
    constexpr int kHandles = 4;
    AData buffers[kHandles];
    std::vector<uint8_t> models[kHandles];
    for (int step = 0; step < 20000; ++step) {
        const int h = int(random() % kHandles);
        const int other = int(random() % kHandles);
        AData &data = buffers[h];
        std::vector<uint8_t> &model = models[h];
        const int n = int(model.size());
        // Gives -1 to n + 1, so positions just before the start, at the end and past it all occur.
        const int pos = int(random() % (n + 3)) - 1;
        // Gives -2 to 9, which includes counts that must do nothing and stays within the 16 bytes
        // of chunk.
        const int count = int(random() % 12) - 2;
        uint8_t chunk[16];
        for (uint8_t &b : chunk) b = uint8_t(random());
        switch (random() % 10) {
        case 0:
            data.append(chunk[0]);
            model.push_back(chunk[0]);
            break;
        case 1:
            data.append(chunk, count);
            if (count > 0) model.insert(model.end(), chunk, chunk + count);
            break;
        case 2:
            data.prepend(chunk, count);
            if (count > 0) model.insert(model.begin(), chunk, chunk + count);
            break;
        case 3:
            // An empty model has no slice to take, and the remainder by n would divide by zero.
            if (n > 0) { // a slice of its own bytes
                const int from = int(random() % n);
                const int length = std::min(count, n - from);
                // Copied first because inserting a vector's own range into itself is not allowed;
                // a negative length gives an empty slice.
                const std::vector<uint8_t> slice(model.begin() + from,
                                                 model.begin() + from + std::max(0, length));
                if (random() % 2) {
                    data.append(data.constData() + from, length);
                    model.insert(model.end(), slice.begin(), slice.end());
                } else {
                    data.prepend(data.constData() + from, length);
                    model.insert(model.begin(), slice.begin(), slice.end());
                }
            }
            break;
        case 4:
            data.remove(pos, count);
            if (count > 0 && pos >= 0 && pos < n)
                model.erase(model.begin() + pos, model.begin() + std::min(n, pos + count));
            break;
        case 5: {
            // The change runs from -6 to +27 bytes, and the floor of -1 keeps the ignored negative
            // size among the cases.
            const int size = std::max(-1, n + count * 3);
            data.resize(size);
            if (size >= 0) model.resize(size_t(size), 0);
            break;
        }
        case 6:
            // other may equal h, so assignment to itself is covered too.
            data = buffers[other];
            model = models[other];
            break;
        case 7:
            // Appending a buffer to itself doubles it, so without this limit the sizes could run
            // away.
            if (models[other].size() + n < 4000) {
                // A copy, since other may be h and the model would then insert from itself.
                const std::vector<uint8_t> source = models[other];
                data += buffers[other];
                model.insert(model.end(), source.begin(), source.end());
            }
            break;
        case 8:
            data[pos] = chunk[1];
            if (pos >= 0 && pos < n) model[size_t(pos)] = chunk[1];
            break;
        case 9:
            if (random() % 4 == 0) {
                data.clear();
                model.clear();
            }
            break;
        }
        // Checks the untouched handles as well: an edit that failed to detach would show up in a
        // handle sharing the block.
        for (int k = 0; k < kHandles; ++k)
            ASSERT_EQ(bytesOf(buffers[k]), models[k]) << "step " << step << " handle " << k;
    }
}

} // namespace
