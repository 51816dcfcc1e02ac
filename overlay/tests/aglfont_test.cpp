#include "overlay/aglfont.h"
#include "overlay/glfontattractor.h"
#include "overlay/tests/overlay_test_support.h"

namespace {

using overlaytest::GLCanvas;

// Glyphs as solid white boxes of known size: 6 x 10 for most codes, the tab 8 wide, code 0x7F
// without a glyph, and codes of page 0x41 twice as wide.
class BoxFont final : public AGLFont {
public:
    explicit BoxFont(int maxPages = 16) : AGLFont("box", maxPages) {}
    ~BoxFont() = default;

    AImage renderGlyph(int code) override
    {
        ++rendered;
        codes.push_back(code);
        if (code == 0x7F || (code == 9 && tabWidth == 0)) return AImage();
        int w = code == 9 ? tabWidth : 6, h = glyphHeight;
        if ((code >> 8) == 0x41) w = 12;
        if (code >= 0x5000 && code < 0x5100) w = h = 100;
        AImage image;
        image.create(w, h);
        // The space is a transparent cell.
        const uint32_t cell = code == ' ' ? 0x00FFFFFF : 0xFFFFFFFF;
        for (int i = 0; i < w * h; ++i) image.cells()[i] = int32_t(cell);
        return image;
    }

    int rendered = 0;
    int tabWidth = 8;
    int glyphHeight = 10;
    std::vector<int> codes;
};

TEST(AGLPageListTest, RecencyOrderAndReuseOfFreedNodes)
{
    AGLPageList list;
    const int a = list.append("f", 1), b = list.append("f", 2), c = list.append("f", 3);
    EXPECT_EQ(list.head, a);
    list.touch(a);
    EXPECT_EQ(list.head, b);
    EXPECT_EQ(list.tail, a);
    list.remove(b);
    EXPECT_EQ(list.head, c);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.append("g", 9), b); // the freed node is reused
    EXPECT_EQ(list.tail, b);
    list.remove(b);
    list.remove(b); // a second removal of a free node changes nothing
    EXPECT_EQ(list.count(), 2);
    list.touch(42);
    EXPECT_EQ(list.tail, a);
}

class AGLFontGL : public GLCanvas {};

TEST_F(AGLFontGL, MeasureBuildsAPageOnceAndFollowsLineRules)
{
    BoxFont font;
    AGLSize size = font.measure("A");
    EXPECT_EQ(font.rendered, 256);
    EXPECT_EQ(size.width, 6);
    EXPECT_EQ(size.height, 10);
    const float at[2] = {0, 0};
    font.measure("A");
    font.drawText("AB", at, 1);
    EXPECT_EQ(font.rendered, 256);

    int lines = 0;
    size = font.measure("AAA\nA", &lines);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(size.width, 18);
    EXPECT_EQ(size.height, 20);
    const AGLSize crlf = font.measure("AAA\r\nA");
    EXPECT_EQ(crlf.width, size.width);
    EXPECT_EQ(crlf.height, size.height);
    lines = 5;
    size = font.measure("", &lines);
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(lines, 5);
    // A code without a glyph advances by the letter spacing alone (0 here).
    EXPECT_EQ(font.measure("A\x7F"
                           "A")
                  .width,
              12);
}

TEST_F(AGLFontGL, TabsMoveToTheNextMultipleOfTheTabAdvance)
{
    BoxFont font;
    font.tabWidth = 12;
    EXPECT_EQ(font.measure("A\t").width, 12);  // pen 6 = half the advance
    EXPECT_EQ(font.measure("AA\t").width, 24); // pen 12 = one advance
    EXPECT_EQ(font.measure("\t").width, 12);

    // A tab without advance leaves the pen where it is instead of dividing by zero.
    BoxFont flat;
    flat.tabWidth = 0;
    const AGLSize size = flat.measure("A\tA");
    EXPECT_EQ(size.width, 12);
    const float at[2] = {10, 10};
    flat.drawText("A\tA", at, 1);
    EXPECT_EQ(pixel(12, 12) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixel(20, 12) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixel(24, 12), 0xFF000000u);
}

TEST_F(AGLFontGL, PagesFollowCodePointsAndInvalidBytesUseTheReplacementPage)
{
    BoxFont font;
    font.measure("\xE2\x82\xAC");
    EXPECT_NE(font.cachedPage(0x20), nullptr);
    EXPECT_EQ(font.cachedPage(0xFF), nullptr);
    font.measure("\xC3(");
    EXPECT_NE(font.cachedPage(0xFF), nullptr);
    EXPECT_NE(font.cachedPage(0), nullptr); // the parenthesis
    // Glyph codes are 16 bits: page 0x1F6 is rendered from codes 0xF600..0xF6FF.
    font.codes.clear();
    font.measure("\xF0\x9F\x98\x80");
    ASSERT_EQ(font.codes.size(), 256u);
    EXPECT_EQ(font.codes[0], 0xF600);

    // Invalid bytes draw replacement glyphs: one per byte.
    const float at[2] = {0, 0};
    font.drawText("\x80\x80", at, 1);
    EXPECT_EQ(pixel(3, 3) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixel(9, 3) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixel(14, 3), 0xFF000000u);
}

TEST_F(AGLFontGL, LeastRecentlyUsedPageIsEvictedAtTheEighteenthPage)
{
    BoxFont font(16);
    auto use = [&](int page) {
        AString text;
        text.appendUtf8(page * 256 + 0x41);
        font.measure(text);
    };
    for (int page = 1; page <= 17; ++page) use(page);
    EXPECT_EQ(font.cachedPageCount(), 17);
    EXPECT_NE(font.cachedPage(1), nullptr);
    use(1); // page 1 becomes the most recent; page 2 is now the oldest
    font.rendered = 0;
    use(18);
    EXPECT_EQ(font.rendered, 256);
    EXPECT_EQ(font.cachedPageCount(), 17);
    EXPECT_EQ(font.cachedPage(2), nullptr);
    EXPECT_NE(font.cachedPage(1), nullptr);
    font.rendered = 0;
    use(2);
    EXPECT_EQ(font.rendered, 256);
    EXPECT_EQ(font.cachedPage(3), nullptr);

    // Another font description has pages of its own.
    font.fontSpec = "other";
    EXPECT_EQ(font.cachedPage(2), nullptr);
    font.rendered = 0;
    use(2);
    EXPECT_EQ(font.rendered, 256);
}

TEST_F(AGLFontGL, FullSheetStartsTheNextTexture)
{
    // Glyphs of 100 x 100 on page 0x50: two per row, two rows per sheet (the third row would
    // reach y = 203 + 100 >= 256).
    BoxFont font;
    AString text;
    text.appendUtf8(0x5000);
    font.measure(text);
    const AGLFontPage *page = font.cachedPage(0x50);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->glyphs[3].texture, 0);
    EXPECT_EQ(page->glyphs[4].texture, 1);
    EXPECT_FLOAT_EQ(page->glyphs[4].u * 256, 1);
    EXPECT_FLOAT_EQ(page->glyphs[4].v * 256, 1);
    EXPECT_FLOAT_EQ(page->glyphs[2].v * 256, 102);
    EXPECT_EQ(page->textures.count(), 64);
    EXPECT_EQ(page->lineHeight, 100);
}

TEST_F(AGLFontGL, DrawTextAndDrawLinePlaceGlyphs)
{
    BoxFont font;
    font.color = 0xFF0000FF; // red
    const float at[2] = {100, 100};
    font.drawText("AA\nA", at, 2);
    EXPECT_EQ(pixel(105, 105) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(120, 115) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(105, 125) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(120, 125), 0xFF000000u);

    // drawLine stretches the text block over the quadrilateral.
    font.color = 0xFFFFFFFF;
    const float p0[3] = {300, 300, 0}, p1[3] = {360, 300, 0}, p2[3] = {360, 320, 0}, p3[3] = {300, 320, 0};
    const uint32_t background = 0xFF00FF00;
    font.drawLine("A\x7F ", p0, p1, p2, p3, &background);
    EXPECT_EQ(pixel(305, 318) & 0xFFFFFF, 0xFFFFFFu); // the glyph fills the whole height
    EXPECT_EQ(pixel(325, 302) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixel(335, 310) & 0xFFFFFF, 0x00FF00u); // the transparent space shows the background

    // A text without width draws its background and nothing else.
    const float q0[3] = {400, 400, 0}, q1[3] = {420, 400, 0}, q2[3] = {420, 420, 0}, q3[3] = {400, 420, 0};
    font.drawLine("\n\n", q0, q1, q2, q3, &background);
    EXPECT_EQ(pixel(410, 410) & 0xFFFFFF, 0x00FF00u);
    const uint32_t none = 0;
    font.drawLine("", q0, q1, q2, q3, &background);
    font.drawLine("A", q0, q1, q2, q3, &none);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(AGLFontGL, TextBoxCentresAndJustifies)
{
    BoxFont font;
    const double box[12] = {100, 100, 0, 300, 100, 0, 300, 200, 0, 100, 200, 0};
    const uint32_t none = 0;
    font.drawTextBox("AAAA", box, &none, 10, 1);
    // 24 x 10 at natural size in the middle of the box: x 188..212, y 145..155.
    EXPECT_EQ(pixel(190, 150) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixel(185, 150), 0xFF000000u);
    EXPECT_EQ(pixel(215, 150), 0xFF000000u);
    EXPECT_EQ(pixel(200, 142), 0xFF000000u);

    const uint32_t blue = 0xFFFF0000;
    const double second[12] = {400, 100, 0, 500, 100, 0, 500, 150, 0, 400, 150, 0};
    font.drawTextBox("", second, &blue, 10, 1);
    EXPECT_EQ(pixel(450, 120), 0xFF000000u);
    font.drawTextBox("A", second, &blue, 10, 1);
    EXPECT_EQ(pixel(402, 102) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(AGLFontGL, AttractorDrawsLatinCyrillicAndReplacementGlyphs)
{
    glFontAttractor font;
    const AImage a = font.renderGlyph('A');
    ASSERT_FALSE(a.isNull());
    EXPECT_GT(a.countOpaque(), 10);
    const float at[2] = {20, 20};
    font.drawText("Stelvar", at, 1);
    font.drawText("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", at + 0, 1);
    const QImage image = picture();
    EXPECT_GT(litPixels(image, 20, 20, 200, 50), 40);
    EXPECT_NE(font.cachedPage(4), nullptr);
    font.drawText("\xC3(", at, 1);
    EXPECT_NE(font.cachedPage(0xFF), nullptr);
}

TEST_F(AGLFontGL, ColourFromTheCurrentGLColour)
{
    BoxFont font;
    glColor4f(1.0f, 0.5f, 0.0f, 2.0f); // clamped to 255
    font.setColorFromGL();
    EXPECT_EQ(font.color, 0xFF007FFFu); // red in the low byte
}

} // namespace
