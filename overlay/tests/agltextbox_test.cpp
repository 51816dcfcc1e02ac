#include "overlay/agltextbox.h"

#include <gtest/gtest.h>

namespace {

// Every byte 10 wide, every line 20 high.
AGLSize fixedMeasure(const AString &text, int *lineCount)
{
    if (text.isEmpty()) return {0, 0};
    int lines = 1, widest = 0, pen = 0;
    for (int i = 0; i < text.length(); ++i) {
        if (text[i] == '\n') {
            widest = std::max(widest, pen);
            pen = 0;
            ++lines;
        } else {
            pen += 10;
        }
    }
    if (lineCount) *lineCount = lines;
    return {float(std::max(widest, pen)), float(20 * lines)};
}

std::vector<AGLTextBoxPiece> layout(const char *text, int flags, double w, double h, float scale = 1)
{
    return layoutTextBox(text, flags, scale, w, h, fixedMeasure);
}

TEST(TextBoxLayout, SmallLineIsCentredAtNaturalSize)
{
    // 40 x 20 in 200 x 100.
    const auto pieces = layout("abcd", 10, 200, 100);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_DOUBLE_EQ(pieces[0].a, 0.4);
    EXPECT_DOUBLE_EQ(pieces[0].b, 0.6);
    EXPECT_DOUBLE_EQ(pieces[0].top, 0.4);
    EXPECT_DOUBLE_EQ(pieces[0].height, 0.2);
}

TEST(TextBoxLayout, AlignmentsAndVerticalPlacements)
{
    struct Case {
        int flags;
        double a, b, top;
    };
    // "ab\nabcd": 40 x 40 in a box of 100 x 80; line 0 is 20 wide (w = 0.2 of the box).
    const Case cases[] = {
        {0, 0, 0.2, 0},       // top, left
        {1, 0, 0.2, 0.5},     // bottom
        {2, 0, 0.2, 0.25},    // centred
        {6, 0.8, 1.0, 0.25},  // right-aligned against the q1-q2 edge
        {10, 0.4, 0.6, 0.25}, // centred both ways
        {3, 0, 0.2, 0.125},   // spread: middle of the first half
    };
    for (const Case &c : cases) {
        const auto pieces = layout("ab\nabcd", c.flags, 100, 80);
        ASSERT_EQ(pieces.size(), 2u) << c.flags;
        EXPECT_NEAR(pieces[0].a, c.a, 1e-9) << c.flags;
        EXPECT_NEAR(pieces[0].b, c.b, 1e-9) << c.flags;
        EXPECT_NEAR(pieces[0].top, c.top, 1e-9) << c.flags;
        EXPECT_NEAR(pieces[0].height, 0.25, 1e-9) << c.flags;
    }
}

TEST(TextBoxLayout, TallTextIsSqueezedKeepingWidthFractions)
{
    // Four lines 80 high in a box 40 high: fit 0.5, lines share the whole height.
    const auto pieces = layout("a\nab\nabc\nabcd", 2, 100, 40);
    ASSERT_EQ(pieces.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(pieces[i].top, 0.25 * i);
        EXPECT_DOUBLE_EQ(pieces[i].height, 0.25);
        EXPECT_DOUBLE_EQ(pieces[i].a, 0);
        EXPECT_DOUBLE_EQ(pieces[i].b, 0.1 * (i + 1));
    }
}

TEST(TextBoxLayout, SpreadLinesSitInTheMiddleOfTheirThirds)
{
    const auto pieces = layout("ab\nab\nab", 3, 100, 180);
    ASSERT_EQ(pieces.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pieces[i].top + pieces[i].height / 2, (i + 0.5) / 3, 1e-9);
        EXPECT_NEAR(pieces[i].height, 1.0 / 9, 1e-9);
    }
}

TEST(TextBoxLayout, WrappedLinesAreJustifiedAndTheLastLeftAligned)
{
    // 23 bytes, 230 wide, about twice as wide as the 120 x 120 box. Each word adds 30 and a
    // space 10: the running width passes 120 at "ddd", which completes the first line.
    const auto pieces = layout("aaa bbb ccc ddd eee fff", 12, 120, 120);
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].text, "aaa");
    EXPECT_EQ(pieces[3].text, "ddd");
    EXPECT_DOUBLE_EQ(pieces[0].a, 0);
    EXPECT_NEAR(pieces[3].b, 1.0, 1e-9);
    for (int j = 1; j < 3; ++j)
        EXPECT_NEAR(pieces[j + 1].a - pieces[j].b, pieces[1].a - pieces[0].b, 1e-9) << j;
    EXPECT_GT(pieces[1].a - pieces[0].b, 0);
    EXPECT_EQ(pieces[4].text, "eee fff");
    EXPECT_DOUBLE_EQ(pieces[4].a, 0);
    EXPECT_LT(pieces[4].b, 1.0);
    EXPECT_DOUBLE_EQ(pieces[0].top, 0);
    EXPECT_DOUBLE_EQ(pieces[4].top, pieces[4].height);
}

TEST(TextBoxLayout, WrapModeLeavesFittingTextAndKeepsLongWordsWhole)
{
    auto pieces = layout("ab cd\nef", 12, 200, 100);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, "ab cd");
    EXPECT_DOUBLE_EQ(pieces[0].a, 0);

    // A word wider than the box stays one line, marked because more words follow; the text is
    // shrunk to fit.
    pieces = layout("abcdefghijklmnop x", 12, 50, 20);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, "abcdefghijklmnop");
    EXPECT_DOUBLE_EQ(pieces[0].a, 0);
    EXPECT_NEAR(pieces[0].b, 1.0, 1e-9);
    EXPECT_EQ(pieces[1].text, "x");
    // Lines of 160 and 10 by 40 high in 50 x 20: fit = 50 / 160, so the block takes 0.625 of the height.
    EXPECT_DOUBLE_EQ(pieces[0].height * 2, 0.625);
}

TEST(TextBoxLayout, NothingToPlace)
{
    EXPECT_TRUE(layout("", 10, 100, 100).empty());
    EXPECT_TRUE(layout("\n\n", 10, 100, 100).empty());
    EXPECT_TRUE(layout("abc", 10, 0, 100).empty());
    EXPECT_TRUE(layout("abc", 10, 100, 0).empty());
    // An empty line takes its slot and draws nothing.
    const auto pieces = layout("a\n\nb", 0, 100, 100);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_NEAR(pieces[1].top, 2 * pieces[0].height, 1e-9);
}

TEST(TextBoxLayout, SplitHelpers)
{
    EXPECT_EQ(splitTextLines("a\n\nb\n").size(), 4u);
    EXPECT_EQ(splitTextLines("").size(), 1u);
    const auto words = splitTextWords("  one   two three ");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], "two");
}

} // namespace
