/*
 * Checks the format helpers, the quad builder and the reference-counted texture handle. The first
 * two tests need no GL context; the others run on the GLCanvas fixture, upload small images and
 * compare either the texels fetched by readBack or single pixels of the canvas. Uploaded colours
 * have red in the low byte while pixel() returns red in bits 16 to 23, so a texel 0xFF0000FF is
 * expected back as 0xFF0000 after masking.
 */
#include "overlay/agltexture.h"
#include "overlay/tests/overlay_test_support.h"

#include <vector>

namespace {

using overlaytest::GLCanvas;

TEST(AGLTextureFormat, BytesPerPixelAndAlpha)
{
    struct Case {
        unsigned code;
        int bytes;
        bool alpha;
    };
    const Case cases[] = {
        {0x565, 2, false}, {0x100000, 2, false}, {0x888, 3, false},   {0x180000, 3, false},
        {0x4444, 2, true}, {0x8000, 1, true},    {0x80000, 1, false}, // wide alpha-only code: only 32 bits is alpha
        {0x8888, 4, true}, {0x200000, 4, true},  {0x1555, 2, true}, // narrow code with an alpha field
    };
    for (const Case &c : cases) {
        EXPECT_EQ(glBytesPerPixel(c.code), c.bytes) << std::hex << c.code;
        EXPECT_EQ(glFormatHasAlpha(c.code), c.alpha) << std::hex << c.code;
    }
    // Sizes go up to the next power of two, 320 to 512, and exact powers stay as they are. The
    // exception is 1, which becomes 2.
    EXPECT_EQ(glPaddedSize(1), 2);
    EXPECT_EQ(glPaddedSize(2), 2);
    EXPECT_EQ(glPaddedSize(320), 512);
    EXPECT_EQ(glPaddedSize(256), 256);
}

TEST(AGLQuadTest, MirrorsExchangeTextureEdges)
{
    AGLQuad quad;
    const float dst[4] = {10, 20, 30, 40}, tex[4] = {0.25f, 0.5f, 0.25f, 0.125f};
    // Both rectangles are x, y, width, height, and only the horizontal mirror is on. The left edge
    // therefore takes the right texture edge, 0.25 + 0.25 = 0.5, and the right edge takes 0.25,
    // while v still runs from 0.5 to 0.625. The six corners form two triangles that share the
    // diagonal from (40, 20) to (10, 60).
    quad.set(dst, tex, true, false);
    const float xy[12] = {10, 20, 40, 20, 10, 60, 40, 20, 40, 60, 10, 60};
    const float uv[12] = {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.625f, 0.25f, 0.5f, 0.25f, 0.625f, 0.5f, 0.625f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(quad.xyz[i * 3], xy[i * 2]);
        EXPECT_EQ(quad.xyz[i * 3 + 1], xy[i * 2 + 1]);
        EXPECT_EQ(quad.xyz[i * 3 + 2], 0);
    }
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(quad.uv[i], uv[i]) << i;
}

class AGLTextureGL : public GLCanvas {
protected:
    // The level-0 image of the texture in the given pixel format, tightly packed.
    std::vector<uint8_t> readBack(const AGLTexture &texture, GLenum format, int bytes)
    {
        // glGetTexImage returns the whole level including the padding and does not know the length
        // of the buffer, so the size comes from the padded dimensions and bytes must match format.
        std::vector<uint8_t> out(size_t(texture.paddedWidth()) * texture.paddedHeight() * bytes);
        glBindTexture(GL_TEXTURE_2D, texture.name());
        // With the default alignment of 4, a row of two RGB texels would take 8 bytes instead of 6
        // and the data would run past the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
};

TEST_F(AGLTextureGL, OnePixelIsRepeatedIntoTheTwoByTwoPadding)
{
    const uint8_t source[4] = {10, 20, 30, 40};
    AGLTexture texture;
    texture.create(source, 1, 1, 0x8888);
    ASSERT_FALSE(texture.isEmpty());
    EXPECT_EQ(texture.paddedWidth(), 2);
    EXPECT_EQ(texture.paddedHeight(), 2);
    const std::vector<uint8_t> image = readBack(texture, GL_RGBA, 4);
    for (int texel = 0; texel < 4; ++texel)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(image[texel * 4 + k], source[k]) << texel;
    texture.release();
}

TEST_F(AGLTextureGL, PaddingRepeatsLastColumnAndRow)
{
    const int w = 320, h = 240;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &pixels[(size_t(y) * w + x) * 3];
            // The bytes depend on x and y, so a texel taken from a neighbouring column or row
            // shows up as a difference. Coordinates are cut to 8 bits: column 319 stores 63 in its
            // first byte.
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
        }
    AGLTexture texture;
    texture.create(pixels.data(), w, h, 0x888);
    ASSERT_EQ(texture.paddedWidth(), 512);
    ASSERT_EQ(texture.paddedHeight(), 256);
    const std::vector<uint8_t> image = readBack(texture, GL_RGB, 3);
    auto at = [&](int x, int y) { return &image[(size_t(y) * 512 + x) * 3]; };
    auto source = [&](int x, int y) { return &pixels[(size_t(y) * w + x) * 3]; };
    // Columns 0 and 319 are the ends of the source; 320 and 511 are the ends of the padding and
    // must both equal column 319.
    for (int y : {0, 100, 239})
        for (int x : {0, 319, 320, 511})
            EXPECT_EQ(0, memcmp(at(x, y), source(std::min(x, 319), y), 3)) << x << "," << y;
    // Row 255 is the last padding row and repeats row 239. At x = 400 both directions are padded,
    // so the expected texel is the source corner (319, 239).
    for (int x : {5, 319, 400}) EXPECT_EQ(0, memcmp(at(x, 255), source(std::min(x, 319), 239), 3)) << x;
    texture.release();
}

// Rows of one- and three-byte pixels whose length is not a multiple of four.
TEST_F(AGLTextureGL, TightRowsOfOddLengthAreReadCorrectly)
{
    const uint8_t rgb[3 * 3 * 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    AGLTexture texture;
    // A source row is 9 bytes long. Read with GL's default unpack alignment of 4, the second row
    // would start at byte 12 instead of 9 and the comparison below would fail.
    texture.create(rgb, 3, 2, 0x888);
    std::vector<uint8_t> image = readBack(texture, GL_RGB, 3);
    ASSERT_EQ(texture.paddedWidth(), 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(0, memcmp(&image[(y * 4 + x) * 3], &rgb[(y * 3 + std::min(x, 2)) * 3], 3))
                << x << "," << y;
    texture.release();

    const uint8_t alpha[3 * 3] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    texture.create(alpha, 3, 3, 0x8000);
    image = readBack(texture, GL_ALPHA, 1);
    ASSERT_EQ(texture.paddedHeight(), 4);
    // Each row of three repeats its last value, and the third row appears again as the fourth.
    const uint8_t expected[16] = {10, 20, 30, 30, 40, 50, 60, 60, 70, 80, 90, 90, 70, 80, 90, 90};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(image[i], expected[i]) << i;
    texture.release();
}

TEST_F(AGLTextureGL, PowerOfTwoAndEmptyTextures)
{
    std::vector<uint8_t> pixels(256 * 256 * 4, 0x5A);
    AGLTexture texture;
    texture.create(pixels.data(), 256, 256, 0x8888);
    EXPECT_EQ(texture.paddedWidth(), 256);
    EXPECT_EQ(readBack(texture, GL_RGBA, 4), pixels);
    texture.release();

    texture.createEmpty(320, 240, 0x888);
    // The zeros must cover the full 512 x 256 level, not just the 320 x 240 that were asked for.
    const std::vector<uint8_t> zeros = readBack(texture, GL_RGB, 3);
    EXPECT_EQ(zeros.size(), size_t(512 * 256 * 3));
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), long(zeros.size()));

    // update replaces a rectangle, in the format given to it.
    const uint8_t white[2 * 3] = {255, 255, 255, 255, 255, 255};
    // The two white pixels start at x = 1, so they occupy bytes 3 to 8 of the first row; bytes 0
    // and 9 are the neighbours that must stay zero.
    texture.update(1, 0, white, 2, 1, 0x888);
    const std::vector<uint8_t> updated = readBack(texture, GL_RGB, 3);
    EXPECT_EQ(updated[0], 0);
    EXPECT_EQ(updated[3], 255);
    EXPECT_EQ(updated[8], 255);
    EXPECT_EQ(updated[9], 0);
    texture.release();

    // The handle is already empty after the release above, and a zero or negative size in either
    // dimension must leave it so.
    for (int size : {0, -1}) {
        texture.create(pixels.data(), size, 4, 0x8888);
        EXPECT_TRUE(texture.isEmpty());
        texture.createEmpty(4, size, 0x888);
        EXPECT_TRUE(texture.isEmpty());
    }
}

TEST_F(AGLTextureGL, EmptyHandleChangesNoState)
{
    // Puts the state into a known setting first, so that a bind or enable made by one of the calls
    // below can be detected. The point (5, 5) lies inside the target of all three draw calls.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    AGLTexture empty;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    empty.update(0, 0, bytes, 1, 1, 0x8888);
    empty.drawRect(0, 0, 10, 10);
    const uint32_t colour = 0xFF00FF00;
    empty.drawCentered(5, 5, 0, 1, &colour);
    const float rect[4] = {0, 0, 10, 10};
    empty.drawFrame(rect, 2, &colour);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(pixel(5, 5), 0xFF000000u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(AGLTextureGL, SharedHandlesDeleteTheTextureWithTheLastRelease)
{
    const uint8_t bytes[4] = {1, 2, 3, 4};
    AGLTexture first;
    first.create(bytes, 1, 1, 0x8888);
    // The name is kept apart because first gives it up on release, and GL still has to be asked
    // about it afterwards.
    const GLuint name = first.name();
    {
        AGLTexture second(first);
        EXPECT_EQ(first.refCount(), 2);
        first.release();
        EXPECT_TRUE(first.isEmpty());
        EXPECT_TRUE(glIsTexture(name));
    }
    // Nothing releases second explicitly: leaving the block destroys it, and dropping that last
    // reference must delete the GL texture.
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(AGLTextureGL, DrawCenteredTintsWithThePackedColour)
{
    const uint32_t white = 0xFFFFFFFF;
    std::vector<uint32_t> pixels(16 * 16, white);
    AGLTexture texture;
    texture.create(pixels.data(), 16, 16, 0x8888);
    // A packed colour of 0 means no tint here, since the white texels arrive unchanged instead of
    // vanishing.
    const uint32_t none = 0;
    texture.drawCentered(50, 50, 0, 2, &none);
    EXPECT_EQ(pixel(50, 50), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(35, 50), 0xFFFFFFFFu); // 2 x 16 wide around 50
    EXPECT_EQ(pixel(10, 50), 0xFF000000u);
    const uint32_t halfBlue = 0x80FF0000;
    texture.drawCentered(150, 50, 0, 1, &halfBlue);
    const uint32_t tinted = pixel(150, 50);
    EXPECT_EQ((tinted >> 16) & 0xFF, 0u);
    EXPECT_EQ((tinted >> 8) & 0xFF, 0u);
    // White texels tinted blue with alpha 0x80 over black give 255 x 128 / 255 = 128; the
    // tolerance of 2 allows for rounding.
    EXPECT_NEAR(int(tinted & 0xFF), 128, 2);
    texture.release();
}

TEST_F(AGLTextureGL, FrameCornerIsLimitedByTheRectangle)
{
    // Top-left corner image: red with a green last column and row (the edges and the centre).
    std::vector<uint32_t> corner(4 * 4, 0xFF0000FF);
    for (int i = 0; i < 4; ++i) corner[3 + 4 * i] = corner[12 + i] = 0xFF00FF00;
    AGLTexture texture;
    texture.create(corner.data(), 4, 4, 0x8888);
    const float rect[4] = {100, 100, 41, 21};
    // The requested radius is far larger than the rectangle, to force the limit. Without a colour
    // the corner image keeps its own red and green.
    texture.drawFrame(rect, 1000, nullptr);
    // The radius becomes min(20, 10) = 10: the centre strip runs from 110 to 131 across.
    EXPECT_EQ(pixel(120, 110) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(pixel(101, 101) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(139, 101) & 0xFFFFFF, 0xFF0000u); // mirrored top-right corner
    // The frame spans x from 100 to 141, so 99 and 142 lie just outside it on either side.
    EXPECT_EQ(pixel(99, 110), 0xFF000000u);
    EXPECT_EQ(pixel(142, 110), 0xFF000000u);
    texture.release();
}

TEST_F(AGLTextureGL, CoverAndPartMapTheUsedArea)
{
    // Left half red, right half green, 4 x 2 (padded 4 x 2).
    const uint32_t r = 0xFF0000FF, g = 0xFF00FF00;
    const uint32_t pixels[8] = {r, r, g, g, r, r, g, g};
    AGLTexture texture;
    texture.create(pixels, 4, 2, 0x8888);
    // Covering 640 x 480: scale 240 (height), 960 wide, 160 cut off on each side.
    texture.drawCover(kWidth, kHeight);
    // The covering picture runs from x = -160 to 800, so its halves meet at 320, between the two
    // sampled points.
    EXPECT_EQ(pixel(100, 240) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(540, 240) & 0xFFFFFF, 0x00FF00u);
    glClear(GL_COLOR_BUFFER_BIT);
    // Only the green texels (2..4, truncated from 2.7 and 4.2) into 100 x 100.
    const float dst[4] = {10, 10, 100, 100}, src[4] = {2.7f, 0, 1.5f, 2};
    texture.drawPart(dst, src);
    EXPECT_EQ(pixel(60, 50) & 0xFFFFFF, 0x00FF00u); // the centre of texel 2, unfiltered
    EXPECT_EQ(pixel(100, 50) & 0xFFFFFF, 0x00FF00u);
    // The destination square ends at x = 110, and the clear above removed the covering picture, so
    // this point is black.
    EXPECT_EQ(pixel(120, 50), 0xFF000000u);
    texture.drawRect(200, 200, 40, 20);
    EXPECT_EQ(pixel(205, 210) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(235, 210) & 0xFFFFFF, 0x00FF00u);
    texture.release();
}

} // namespace
