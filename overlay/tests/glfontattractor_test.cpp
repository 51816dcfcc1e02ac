/*
 * Checks the font description, the rendered glyphs and the glyph table of the overlay's font
 * source. Expected sizes come from QFontMetrics built on the same font description, so they follow
 * whatever face the host supplies for it. No OpenGL context is needed.
 */
#include "acore/aqt.h"
#include "overlay/glfontattractor.h"
#include "overlay/tests/overlay_test_support.h"

#include <QFontMetrics>

namespace {

class GlyphSource : public ::testing::Test {
protected:
    // Fonts need a living application object; repeated calls return the same one.
    void SetUp() override { overlaytest::offscreenApp(); }
};

TEST_F(GlyphSource, DefaultDescriptionIsBoldFourteenPointCourier)
{
    glFontAttractor font;
    QFont expected("Courier", 14, -1, false);
    expected.setWeight(75);
    EXPECT_EQ(toQString(font.fontSpec), expected.toString());
    EXPECT_NE(font.fontSpec, "Courier");
    EXPECT_EQ(font.maxPages, 16);
    EXPECT_EQ(font.color, 0xFFFFFFFFu);
    EXPECT_EQ(font.letterSpacing(), 0.0f);
    EXPECT_FALSE(font.absoluteSpacing());
}

TEST_F(GlyphSource, GlyphIsOneAdvanceWideAndOneLineHighWhiteOnClear)
{
    glFontAttractor font;
    QFont described;
    described.fromString(toQString(font.fontSpec));
    const QFontMetrics metrics(described);
    const AImage glyph = font.renderGlyph('A');
    ASSERT_FALSE(glyph.isNull());
    EXPECT_EQ(glyph.width(), metrics.horizontalAdvance(QChar('A')));
    EXPECT_EQ(glyph.height(), metrics.height());
    EXPECT_EQ(glyph.planes(), 1);
    int opaque = 0, clear = 0;
    for (int i = 0; i < glyph.width() * glyph.height(); ++i) {
        const uint32_t cell = uint32_t(glyph.cells()[i]);
        // The colour is white even where a pixel is clear, so only alpha carries the shape.
        EXPECT_EQ(cell & 0xFFFFFF, 0xFFFFFFu);
        if ((cell >> 24) == 0xFF) ++opaque;
        if ((cell >> 24) == 0) ++clear;
    }
    EXPECT_GT(opaque, 5);
    // Partly covered edge pixels count on neither side.
    EXPECT_GT(clear, opaque);
    // A monospaced face: every printable Latin glyph has the same cell.
    EXPECT_EQ(font.renderGlyph('i').width(), glyph.width());
    // A character without advance has no glyph.
    EXPECT_TRUE(font.renderGlyph(0x200B).isNull());
}

TEST_F(GlyphSource, GlyphTableHasAHeaderOneLinePerCodeAndAClosingLine)
{
    glFontAttractor font;
    const AString table = font.makeGlyphTable();
    // 129 newlines separate 130 lines: the header, 128 codes and the closing line, which has no
    // newline after it.
    EXPECT_EQ(table.count('\n') + 1, 130);
    EXPECT_EQ(table.indexOf("const static char *MainGlypths[]={\n"), 0);
    EXPECT_EQ(table.mid(table.length() - 2, 2), "};");
    // Code 65's line holds the hexadecimal serialised glyph.
    const AData serialised = font.renderGlyph('A').serialize(-1);
    // This requires the entry to be present, not to stand at a given position.
    EXPECT_GE(table.indexOf(AString("\t\"") + serialised.toHex() + "\",\n"), 0);
}

} // namespace
