/*
 * Tests the widgets' geometry, shared state and arithmetic without reading a framebuffer. It
 * starts with the base widget and the font and texture slots that widgets share under use counts,
 * then covers the play bar's pointer handling, the progress bar's fill and the path label's
 * shortening. The font test expects no widget to be alive when it starts, so a test must not leave
 * one behind.
 */
#include "overlay/ggpathlabel.h"
#include "overlay/ggplaybar.h"
#include "overlay/ggprogressbar.h"
#include "overlay/ggwidget.h"
#include "overlay/tests/overlay_test_support.h"

#include <memory>

namespace {

class Widgets : public ::testing::Test {
protected:
    void SetUp() override { overlaytest::offscreenApp(); }
};

TEST_F(Widgets, SavedSizeIsSetOnceAndBordersAreOutside)
{
    ggWidget widget;
    EXPECT_EQ(widget.savedWidth, -1);
    EXPECT_TRUE(widget.shown);
    EXPECT_FALSE(widget.highlight);
    EXPECT_FALSE(widget.selectable);
    EXPECT_EQ(widget.scale, 1.0f);
    EXPECT_EQ(widget.setGeometry(10, 10, 300, 40), &widget);
    // Only the first size is saved; this later one changes the geometry but not the 300 x 40 kept
    // as the design size.
    widget.setGeometry(0, 0, 500, 60);
    EXPECT_EQ(widget.savedWidth, 300);
    EXPECT_EQ(widget.savedHeight, 40);
    widget.setGeometry(10, 10, 300, 40);
    // Points on the border count as outside: 10 < x < 310 and 10 < y < 50.
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{10, 20, false}, {310, 20, false}, {11, 11, true},
                          {309, 49, true}, {50, 10, false},  {50, 50, false}};
    for (const Case &c : cases) {
        const int point[2] = {c.x, c.y};
        EXPECT_EQ(widget.contains(point), c.inside) << c.x << "," << c.y;
    }
    const int point[2] = {20, 20};
    EXPECT_FALSE(widget.mousePress(point, 1));
}

TEST_F(Widgets, SharedFontLivesWhileAnyWidgetDoes)
{
    EXPECT_EQ(gWidgetFont, nullptr);
    auto first = std::make_unique<ggWidget>();
    auto second = std::make_unique<ggWidget>();
    glFontAttractor *font = gWidgetFont;
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(gWidgetFontUsers, 2);
    first.reset();
    EXPECT_EQ(gWidgetFont, font);
    second.reset();
    EXPECT_EQ(gWidgetFont, nullptr);
    EXPECT_EQ(gWidgetFontUsers, 0);
    // After the count has dropped to 0, the next widget has to create the font again.
    ggWidget third;
    EXPECT_NE(gWidgetFont, nullptr);
}

TEST_F(Widgets, TextureSlotsAreSharedByContentAndReused)
{
    ggWidget widget;
    AImage a, b, c;
    const int32_t cells[4] = {1, 2, 3, 4};
    const int32_t other[4] = {1, 2, 3, 5};
    a.create(2, 2, cells);
    b.create(2, 2, cells);
    c.create(2, 2, other);
    EXPECT_EQ(widget.acquireTexture(AImage()), -1);
    const int slot = widget.acquireTexture(a);
    // b is a separate image with equal cells, so it gets the same slot and raises its count. Two
    // releases are then needed to free it.
    EXPECT_EQ(widget.acquireTexture(b), slot);
    EXPECT_EQ(gWidgetTextureSlots[slot]->refCount, 2);
    const int distinct = widget.acquireTexture(c);
    EXPECT_NE(distinct, slot);
    widget.releaseTexture(slot);
    EXPECT_NE(gWidgetTextureSlots[slot], nullptr);
    widget.releaseTexture(slot);
    // A freed slot becomes null in place and the array is not compacted, so the index held in
    // distinct stays valid.
    EXPECT_EQ(gWidgetTextureSlots[slot], nullptr);
    EXPECT_TRUE(widget.texture(slot).isEmpty());
    EXPECT_EQ(&widget.texture(-1), &gNoTexture);
    EXPECT_EQ(&widget.texture(1000), &gNoTexture);
    // The freed position is taken by the next new image.
    AImage d;
    d.create(1, 1, cells);
    EXPECT_EQ(widget.acquireTexture(d), slot);
    widget.releaseTexture(slot);
    widget.releaseTexture(distinct);
    // Releasing a negative slot or one already freed must do nothing.
    widget.releaseTexture(-5);
    widget.releaseTexture(slot);
}

TEST_F(Widgets, PlayBarPositionFromThePointer)
{
    ggPlayBar bar(10, 0, 300, 40);
    EXPECT_EQ(bar.margin(), 8.0f);
    bar.length = 100;
    // The position is (px - 18) x 100 / 284, rounded to nearest and clamped: 19 gives 0.35 and so
    // 0, 301 gives 99.6 and so 100, and 309 is held at 100.
    struct Case {
        int px;
        int position;
    };
    // The track runs from 18 to 302: m = 8 on each side of a bar starting at x 10.
    const Case cases[] = {{11, 0}, {18, 0}, {19, 0}, {160, 50}, {301, 100}, {302, 100}, {309, 100}};
    for (const Case &c : cases) {
        // No pointer position yields -1, so an expected 0 proves that the press wrote it.
        bar.position = -1;
        const int point[2] = {c.px, 20};
        EXPECT_TRUE(bar.mousePress(point, 1)) << c.px;
        EXPECT_EQ(bar.position, c.position) << c.px;
    }
    bar.length = 0;
    const int inside[2] = {200, 20};
    bar.mousePress(inside, 1);
    EXPECT_EQ(bar.position, 0);
}

TEST_F(Widgets, PlayBarDragState)
{
    ggPlayBar bar(10, 0, 300, 40);
    bar.length = 100;
    const int inside[2] = {160, 20}, outside[2] = {160, 60}, later[2] = {200, 20};
    EXPECT_FALSE(bar.mousePress(inside, 2)); // right button only
    EXPECT_FALSE(bar.pressed);
    EXPECT_FALSE(bar.mouseMove(later, 2));
    EXPECT_TRUE(bar.mousePress(inside, 1));
    EXPECT_FALSE(bar.mouseMove(outside, 1));
    EXPECT_TRUE(bar.pressed); // leaving the bar keeps the drag
    EXPECT_TRUE(bar.mouseMove(later, 1));
    // (200 - 18) x 100 / 284 = 64.1, which rounds to 64.
    EXPECT_EQ(bar.position, 64);
    // A move without the button ends the drag, because a release outside may never reach the bar.
    EXPECT_FALSE(bar.mouseMove(later, 0)); // button released elsewhere
    EXPECT_FALSE(bar.pressed);
    EXPECT_TRUE(bar.mousePress(inside, 1));
    EXPECT_FALSE(bar.mouseRelease(inside, 0));
    EXPECT_FALSE(bar.pressed);

    // With a width of 0 no point lies strictly between the borders, so presses are refused.
    ggPlayBar empty(10, 0, 0, 40);
    EXPECT_FALSE(empty.mousePress(inside, 1));
    EXPECT_FALSE(empty.mouseMove(inside, 1));
}

TEST_F(Widgets, PlayBarTimeTexts)
{
    EXPECT_EQ(ggPlayBar::timeText(3725), "01:02:05");
    // Hours neither wrap at a day nor stop at two digits: 360000 / 3600 = 100.
    EXPECT_EQ(ggPlayBar::timeText(360000), "100:00:00");
    EXPECT_EQ(ggPlayBar::timeText(0), "00:00:00");
}

TEST_F(Widgets, ProgressBarFill)
{
    ggProgressBar bar(0, 0, 200, 40);
    // The fill is 8 + 184 x percent / 100, where 184 is the width less 8 at each end. The
    // percentage is not clamped: 150 gives 284, past the bar's 200, and -10 gives a negative
    // length.
    struct Case {
        int percent;
        int fill;
    };
    const Case cases[] = {{0, 8}, {50, 100}, {100, 192}, {150, 284}, {-10, -10}};
    for (const Case &c : cases) {
        bar.percent = c.percent;
        EXPECT_EQ(bar.fillLength(), c.fill) << c.percent;
    }
}

// Every byte 10 wide and 20 high, as the label's measure.
AGLSize fixedMeasure(const AString &text, int *lines)
{
    if (lines) *lines = 1;
    return {float(10 * text.length()), text.isEmpty() ? 0.0f : 20.0f};
}

TEST_F(Widgets, PathLabelShortensFromTheLeft)
{
    const uint32_t white = 0xFFFFFFFF;
    ggPathLabel label(white);
    EXPECT_EQ(label.savedWidth, 100);
    EXPECT_EQ(label.savedHeight, 20);
    // Only the kept tail is measured, not the ".../" before it: ".../games/disc.iso" would be 180
    // wide, yet it is shown in 150.
    struct Case {
        const char *path;
        int width;
        const char *shown;
    };
    const Case cases[] = {
        {"/home/user/games/disc.iso", 400, "/home/user/games/disc.iso"},
        {"/home/user/games/disc.iso", 150, ".../games/disc.iso"}, // games/disc.iso is 140 wide
        {"/home/user/games/disc.iso", 120, ".../disc.iso"},
        {"C:\\games\\disc.iso", 400, "C:/games/disc.iso"},
        {"/", 400, "/"},
        {"", 400, ""},
        {"disc.iso", 10, "disc.iso"}, // the file name always stays
    };
    for (const Case &c : cases) {
        label.path = c.path;
        label.setGeometry(0, 0, c.width, 20);
        EXPECT_EQ(label.displayText(fixedMeasure), c.shown) << c.path << " in " << c.width;
    }
    label.setGeometry(0, 0, 200, 40);
    EXPECT_EQ(label.textScale(), 2.0f);
    // A saved height of 0 must give a scale of 0 instead of a division by zero.
    label.savedHeight = 0;
    EXPECT_EQ(label.textScale(), 0.0f);
}

} // namespace
