/*
 * Checks a button made of images and a caption without drawing it: defaults, presses, hover
 * reports, the image grid, the split into bands and the shortening of captions. The Composite
 * fixture sets up the offscreen application before each test. The tests then set public fields and
 * a geometry and call the computing methods directly, passing image sizes as width and height
 * pairs and a simple measuring function in place of a font, so the expected numbers can be worked
 * out by hand.
 */
#include "overlay/ggcomplex.h"
#include "overlay/tests/overlay_test_support.h"

namespace {

// Receiver for the press callback: it keeps the arguments of the latest call and counts the calls.
class PressLog : public ADelegateAllow {
public:
    void pressed(ggComplex *button, int id)
    {
        last = button;
        lastId = id;
        ++count;
    }
    ggComplex *last = nullptr;
    int lastId = 0;
    int count = 0;
};

class Composite : public ::testing::Test {
protected:
    void SetUp() override { overlaytest::offscreenApp(); }
};

TEST_F(Composite, ConstructionDefaults)
{
    const uint32_t colour = 0x80112233;
    ggComplex button(&colour, 4, ggComplexPress());
    EXPECT_EQ(button.savedWidth, 60);
    EXPECT_EQ(button.savedHeight, 20);
    EXPECT_EQ(button.colour, colour);
    EXPECT_EQ(button.hoverColour, colour);
    EXPECT_EQ(button.callbackId, -1);
    EXPECT_EQ(button.iconSlot, -1);
    EXPECT_EQ(button.margin, 4);
    EXPECT_EQ(button.hoverScale, 1.0f);
}

TEST_F(Composite, PressCallsTheDelegateOnlyInside)
{
    PressLog log;
    const uint32_t colour = 0;
    ggComplex button(&colour, 2, ggComplexPress(&log, &PressLog::pressed));
    button.setGeometry(10, 10, 100, 40);
    button.callbackId = 7;
    // The border point has x = 10, exactly the left edge of the button, which counts as outside.
    const int border[2] = {10, 20}, inside[2] = {50, 30};
    EXPECT_FALSE(button.mousePress(border, 1));
    EXPECT_FALSE(button.hovered);
    EXPECT_EQ(log.count, 0);
    EXPECT_TRUE(button.mousePress(inside, 0)); // the buttons are not examined
    EXPECT_EQ(log.count, 1);
    EXPECT_EQ(log.last, &button);
    EXPECT_EQ(log.lastId, 7);
    EXPECT_TRUE(button.mouseRelease(border, 1));
    EXPECT_FALSE(button.hovered);

    ggComplex unbound(&colour, 2, ggComplexPress());
    unbound.setGeometry(10, 10, 100, 40);
    // The result tells that the press hit the button, not that a delegate ran.
    EXPECT_TRUE(unbound.mousePress(inside, 1));
    unbound.setGeometry(10, 10, 0, 40);
    EXPECT_FALSE(unbound.mousePress(inside, 1));
    EXPECT_FALSE(unbound.mouseRelease(inside, 1));
    EXPECT_FALSE(unbound.mouseMove(inside, 1));
}

TEST_F(Composite, MoveReportsHoverChanges)
{
    const uint32_t colour = 0;
    ggComplex button(&colour, 2, ggComplexPress());
    button.setGeometry(0, 0, 100, 40);
    const int outside[2] = {200, 10}, inside[2] = {50, 20}, alsoInside[2] = {60, 20};
    const struct {
        const int *point;
        bool changed;
    } steps[] = {{outside, false}, {inside, true}, {alsoInside, false}, {outside, true}, {outside, false}};
    // The steps share one button, so each expected value depends on the hover state left by the
    // step before and the order matters.
    for (const auto &step : steps) EXPECT_EQ(button.mouseMove(step.point, 0), step.changed);
}

TEST_F(Composite, GridOfElevenEqualImagesInASquare)
{
    std::vector<int> sizes;
    for (int i = 0; i < 11; ++i) sizes.push_back(32), sizes.push_back(32);
    const ggComplexGrid grid = ggComplex::grid(sizes, 0, 120, 120);
    EXPECT_EQ(grid.rows, 4);
    EXPECT_EQ(grid.columns, 3);
    // Four rows of 32 must fit in 120, which scales each image to 30 x 30.
    EXPECT_DOUBLE_EQ(grid.scale, 120.0 / (4 * 32));
    // The centres are x and y pairs in image order: index 18 is the x of image 9, the first in the
    // last row, and index 21 is the y of image 10, 3 x 30 + 15 = 105.
    ASSERT_EQ(grid.centres.size(), 22u);
    // Rows of 3, 3, 3 and 2 images; cells 30 x 30, vertical gap 0.
    EXPECT_FLOAT_EQ(grid.centres[1], 15);
    EXPECT_FLOAT_EQ(grid.centres[21], 105);
    EXPECT_FLOAT_EQ(grid.centres[0], 7.5f + 15); // gx = (120 - 90) / 4
    EXPECT_FLOAT_EQ(grid.centres[18], 20 + 15);  // last row: gx = (120 - 60) / 3
    // A row count of 2 is kept, and 11 images then need 6 columns; 0 leaves the choice to grid.
    const ggComplexGrid fixed = ggComplex::grid(sizes, 2, 120, 120);
    EXPECT_EQ(fixed.rows, 2);
    EXPECT_EQ(fixed.columns, 6);
    // Images without size, or no area, make no grid.
    EXPECT_TRUE(ggComplex::grid({0, 0}, 0, 100, 100).centres.empty());
    EXPECT_TRUE(ggComplex::grid(sizes, 0, 0, 100).centres.empty());
}

TEST_F(Composite, Bands)
{
    const uint32_t colour = 0;
    ggComplex button(&colour, 4, ggComplexPress());
    button.setGeometry(0, 0, 120, 40); // saved 60 x 20
    button.caption = "Play";
    button.captionSize = 5;
    ggComplexBands b = button.bands({16, 16});
    EXPECT_DOUBLE_EQ(b.captionHeight, 10); // 5 x 40 / 20
    EXPECT_DOUBLE_EQ(b.dy, 10);
    EXPECT_DOUBLE_EQ(b.areaHeight, 30);
    EXPECT_DOUBLE_EQ(b.captionWidth, 120);
    b = button.bands({});
    EXPECT_DOUBLE_EQ(b.captionHeight, 40); // without images the caption takes the design size

    button.layout = 1;
    button.captionSize = 30;
    b = button.bands({16, 32}); // one image: band = 16 x 40 / 32 = 20
    // 30 x 40 / 20 would be 60, so the height of the button limits it to 40.
    EXPECT_DOUBLE_EQ(b.captionHeight, 40);
    EXPECT_DOUBLE_EQ(b.dx, 60 - 20);
    EXPECT_DOUBLE_EQ(b.captionWidth, 60 - 20 - 4);
    // Without a usable size the band is as wide as the button is high, 40.
    b = button.bands({0, 0}); // a missing texture counts like several images
    EXPECT_DOUBLE_EQ(b.dx, 60 - 40);
    button.caption = AString();
    b = button.bands({16, 32});
    EXPECT_DOUBLE_EQ(b.dx, 0);
    EXPECT_DOUBLE_EQ(b.areaWidth, 120);
}

// Counts 10 per byte, line breaks included, and stays 20 high for several lines, so only the line
// count reveals them.
AGLSize fixedMeasure(const AString &text, int *lines)
{
    if (lines) *lines = 1 + text.count('\n');
    return {float(10 * text.length()), 20.0f};
}

TEST_F(Composite, ElisionCutsWholeCharacters)
{
    const uint32_t colour = 0;
    ggComplex button(&colour, 0, ggComplexPress());
    button.setGeometry(0, 0, 60, 20);
    button.elide = true;
    // 40 bytes, 400 wide in a 200 x 40 box: keep = 20, 18 bytes plus "...".
    button.caption = "abcdefghijabcdefghijabcdefghijabcdefghij";
    AString shown = button.shownCaption(200, 40, fixedMeasure);
    EXPECT_EQ(shown, "abcdefghijabcdefgh...");
    // A two-byte character across the cut is left out whole.
    button.caption = "abcdefghijabcdefg\xD0\x96zzzzzzzzzzzzzzzzzzzzz";
    // The cut after 18 bytes would fall between the two bytes of the character, so it moves back
    // to 17.
    shown = button.shownCaption(200, 40, fixedMeasure);
    EXPECT_EQ(shown, "abcdefghijabcdefg...");
    // Texts that fit, several lines or elision switched off stay whole.
    button.caption = "short";
    EXPECT_EQ(button.shownCaption(200, 40, fixedMeasure), "short");
    button.caption = "abcdefghijabcdefghijabcdefghij\nabcdefghij";
    // The 41 bytes measure 410, wider than the box; it is the line break that keeps the caption
    // whole.
    EXPECT_EQ(button.shownCaption(200, 40, fixedMeasure), button.caption);
    button.elide = false;
    button.caption = "abcdefghijabcdefghijabcdefghijabcdefghij";
    EXPECT_EQ(button.shownCaption(200, 40, fixedMeasure), button.caption);
    // At least three bytes are kept.
    button.elide = true;
    // In proportion keep would be 40 x 20 / 400 = 2, so the minimum applies, even though the
    // result is 60 wide in a box of 20.
    EXPECT_EQ(button.shownCaption(20, 40, fixedMeasure), "abc...");
}

} // namespace
