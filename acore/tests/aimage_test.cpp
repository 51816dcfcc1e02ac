// AImage: sharing, blit, checksum, resampling and the serialised form.
#include "acore/aimage.h"
#include "acore/avarint.h"
#include "acore/detail/apack_core.h"
#include "acore/tests/apack_testutil.h"

#include <gtest/gtest.h>

#include <random>

using namespace codectest;

namespace {

// Cell values count up from 1 in storage order, so they are all distinct and none is 0. The blit
// checks rely on that: a 0 in a target means nothing was copied there.
AImage numbered(int width, int height, int planes = 1)
{
    // The cast comes first so that the whole product is computed in size_t, not in int.
    std::vector<int32_t> cells(size_t(width) * height * planes);
    for (size_t k = 0; k < cells.size(); ++k) cells[k] = int32_t(k + 1);
    AImage image;
    image.create(width, height, cells.data(), planes);
    return image;
}

// Cells lie row by row, plane after plane, and nothing is range-checked here. In a 2 x 2 image of
// 3 planes, (1, 1) of plane 2 is index 1 + 2 * (1 + 2 * 2) = 11.
int32_t cellAt(const AImage &image, int x, int y, int plane = 0)
{
    return image.cells()[x + image.width() * (y + image.height() * plane)];
}

} // namespace

TEST(Image, SerialisedForm)
{
    const int32_t cells[2] = {0x11223344, 0x55667788};
    AImage image;
    image.create(2, 1, cells, 1);
    // A literal run of n bytes has the token 2 * (n - 1), so the 8 cell bytes give 0E.
    const AData data = image.serialize(64);
    // sizes, then a literal run of the 8 cell bytes, lowest byte first
    EXPECT_EQ(bytesOf(data), hex("02 01 01 0E 44 33 22 11 88 77 66 55"));
    const AImage back = AImage::deserialize(data);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.width(), 2);
    EXPECT_EQ(back.height(), 1);
    EXPECT_EQ(back.planes(), 1);
    EXPECT_EQ(back.cells()[0], 0x11223344);
    EXPECT_EQ(back.cells()[1], 0x55667788);

    // A null image and empty data stand for each other, unlike three zero sizes, which read back
    // as an empty but non-null image.
    EXPECT_TRUE(AImage().serialize(64).isEmpty());
    EXPECT_TRUE(AImage::deserialize(AData()).isNull());

    const AImage big = numbered(40, 30, 2);
    // deserialize is not told the window, so the stream has to unpack the same way whichever one
    // packed it.
    for (int window : {-1, 0, 4, 64}) {
        const AImage copy = AImage::deserialize(big.serialize(window));
        ASSERT_FALSE(copy.isNull());
        EXPECT_EQ(copy.checksum(), big.checksum());
        EXPECT_EQ(std::vector<int32_t>(copy.cells(), copy.cells() + 2400),
                  std::vector<int32_t>(big.cells(), big.cells() + 2400));
    }
}

// The alpha-only form: the same sizes, then the LZ stream of each cell's top byte. It keeps no
// colour, so it never reads back as an image.
TEST(Image, AlphaOnlySerialisedForm)
{
    // The casts are needed where the top bit is set: such a literal is unsigned and would be a
    // narrowing error inside the braces.
    const int32_t cells[3] = {int32_t(0xFF223344), 0x00667788, int32_t(0x80ABCDEF)};
    AImage image;
    image.create(3, 1, cells, 1);
    const AData data = image.serialize(64, true);
    EXPECT_EQ(bytesOf(data), hex("03 01 01 04 FF 00 80")); // a literal run of the 3 alpha bytes
    // Three cells need 12 bytes, but this stream unpacks to 3, so it is refused.
    EXPECT_TRUE(AImage::deserialize(data).isNull());
    EXPECT_TRUE(AImage().serialize(64, true).isEmpty());

    // A larger image through the LZ stage with different windows: the stream unpacks to the
    // alpha bytes in cell order.
    std::vector<int32_t> varied(2400);
    // The shift binds tighter than the xor, so k % 7 alters just the top byte, the one this form
    // keeps.
    for (size_t k = 0; k < varied.size(); ++k)
        varied[k] = int32_t(uint32_t(k * 2654435761u) ^ uint32_t(k % 7) << 24);
    AImage big;
    big.create(40, 30, varied.data(), 2);
    for (int window : {0, 4, 64}) {
        const AData packed = big.serialize(window, true);
        // Must be fatal, because the code below steps 3 bytes into the data. Each size is below
        // 128 and so takes one byte, which puts the LZ stream at offset 3.
        ASSERT_GE(packed.size(), 3);
        const Bytes all = bytesOf(packed);
        EXPECT_EQ(Bytes(all.begin(), all.begin() + 3), hex("28 1E 02"));
        apack::Bytes alpha;
        ASSERT_TRUE(apack::lzDecode(packed.constData() + 3, packed.size() - 3, 2400, 2400, alpha));
        ASSERT_EQ(alpha.size(), 2400u);
        for (int k = 0; k < 2400; ++k)
            ASSERT_EQ(alpha[size_t(k)], uint8_t(uint32_t(big.cells()[k]) >> 24)) << k;
    }
}

TEST(Image, BadSerialisedData)
{
    const struct {
        const char *name;
        Bytes data;
    } cases[] = {
        {"cells one byte short", hex("02 01 01 0C 44 33 22 11 88 77 66")},
        {"cells one byte long", hex("02 01 01 10 44 33 22 11 88 77 66 55 99")},
        {"sizes cut short", hex("02 01")},
        {"bad varint", hex("80")},
        {"LZ stream malformed", hex("01 01 01 01 05")},
        // 65535 x 65535 x 1 would need 16 GiB of cells: refused before any unpacking
        {"too large",
         [] {
             // The 8 bytes after the sizes are a literal zero and a match of 2^31 bytes at
             // distance 1, so a tiny input claims a huge output.
             AData d;
             writeVarint(65535, 7, d);
             writeVarint(65535, 7, d);
             writeVarint(1, 7, d);
             d.append(hex("00 00 FF FF FF FF 0F 00").data(), 8);
             return bytesOf(d);
         }()},
        // a width that is no 32-bit signed size, times a height of 0
        {"width beyond int", hex("FF FE FE FE 0E 00 01")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(AImage::deserialize(AData(c.data.data(), int(c.data.size()))).isNull());
    }
    const AImage empty = AImage::deserialize(AData(hex("00 00 00").data(), 3));
    ASSERT_FALSE(empty.isNull());
    EXPECT_EQ(empty.width(), 0);
}

TEST(Image, BlitIsClipped)
{
    const AImage source = numbered(4, 4);
    AImage target;
    target.create(8, 8);
    // Only the source's lower right 2 x 2 cells land inside: source (2, 2), value 11, goes to
    // target (0, 0).
    target.blit(source, -2, -2, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(cellAt(target, x, y), x < 2 && y < 2 ? cellAt(source, x + 2, y + 2) : 0)
                << x << "," << y;

    AImage corner;
    corner.create(8, 8);
    corner.blit(source, 6, 6, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(cellAt(corner, x, y), x >= 6 && y >= 6 ? cellAt(source, x - 6, y - 6) : 0)
                << x << "," << y;

    // Planes: a negative target plane is skipped, the first one past the end stops.
    const AImage layered = numbered(2, 2, 3);
    AImage two;
    two.create(2, 2, nullptr, 2);
    // Source plane p goes to target plane p - 1. Plane 0 is dropped, and planes 1 and 2 fill both
    // target planes, so cell (0, 0) of plane 0 becomes 5.
    two.blit(layered, 0, 0, -1);
    EXPECT_EQ(cellAt(two, 0, 0, 0), cellAt(layered, 0, 0, 1));
    EXPECT_EQ(cellAt(two, 1, 1, 1), cellAt(layered, 1, 1, 2));
    // Far-away positions copy nothing and do not overflow.
    two.blit(layered, INT32_MAX, INT32_MIN, INT32_MAX);
    // Still the value from the blit before, which shows that the far-away one left this cell
    // alone.
    EXPECT_EQ(cellAt(two, 0, 0, 0), cellAt(layered, 0, 0, 1));
}

TEST(Image, SharingChecksumXorAndCounts)
{
    AImage a = numbered(3, 2);
    AImage b = a;
    EXPECT_TRUE(b.sharesBlockWith(a));
    EXPECT_EQ(a.refCount(), 2);
    // Detaching gives b its own block and drops its hold on the old one, so the count seen through
    // a returns to 1.
    b.detach();
    EXPECT_FALSE(b.sharesBlockWith(a));
    EXPECT_EQ(a.refCount(), 1);

    AImage one;
    const int32_t zero = 0;
    one.create(1, 1, &zero, 1);
    // One zero cell gives 1 and a null image 0, so the checksum tells these two apart.
    EXPECT_EQ(one.checksum(), 1);
    EXPECT_EQ(AImage().checksum(), 0);

    const AImage x = a.xorWith(a);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(x.cells()[k], 0);
    EXPECT_TRUE(a.xorWith(AImage()).isNull());
    // The result takes the smaller of each dimension separately: 3 x 2 with 2 x 5 gives 2 x 2.
    const AImage smaller = a.xorWith(numbered(2, 5));
    EXPECT_EQ(smaller.width(), 2);
    EXPECT_EQ(smaller.height(), 2);

    const int32_t pixels[4] = {int32_t(0xFF000000), 0x00FFFFFF, 0x01000000, 0};
    AImage alpha;
    alpha.create(2, 2, pixels, 1);
    // A cell counts as soon as its top byte is not 0: 0x01000000 counts, 0x00FFFFFF does not,
    // whatever its colour.
    EXPECT_EQ(alpha.countOpaque(), 2);
    EXPECT_EQ(AImage().countOpaque(), 0);

    AImage bad;
    bad.create(-1, 4);
    EXPECT_TRUE(bad.isNull());
    // 2^16 * 2^16 is 2^32 cells, which would wrap to 0 in 32 bits.
    bad.create(1 << 16, 1 << 16);
    EXPECT_TRUE(bad.isNull());
}

TEST(Image, Scaling)
{
    std::mt19937 rng(12);
    std::vector<int32_t> cells(35);
    for (auto &c : cells) c = int32_t(rng());
    AImage image;
    image.create(7, 5, cells.data(), 1);
    // Scaling to the same size must return every cell bit for bit, with no rounding from the
    // resampling.
    const AImage same = image.scaled(7, 5);
    EXPECT_EQ(std::vector<int32_t>(same.cells(), same.cells() + 35), cells);

    AImage dot;
    const int32_t colour = int32_t(0x80FF4001);
    dot.create(1, 1, &colour, 1);
    const AImage grown = dot.scaled(4, 4);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(grown.cells()[k], colour);
    EXPECT_TRUE(AImage().scaled(4, 4).isNull());
    // Positions outside the image are clamped to its edge, and the row comes before the column:
    // row 100 becomes 4 and column -5 becomes 0, which is cell 4 * 7 + 0 = 28.
    EXPECT_EQ(image.sampleByte(0, 100, -5, 0), double(uint32_t(cells[28]) & 0xFF));
    EXPECT_EQ(image.sampleByte(3, 0, 0, 0), 0.0);
}
