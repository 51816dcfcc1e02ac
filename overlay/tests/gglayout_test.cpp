/*
 * Tests ggLayout with probe widgets that count the events and destructions they see. Widgets are
 * added under a name with a design rectangle, an anchor and a group; the layout scales the
 * rectangle into its area, deletes a widget that is replaced or removed, arranges a group in rows
 * and passes events on. The destruction counter lives outside the layout, so ownership can be
 * checked after a widget is gone.
 */
#include "overlay/gglayout.h"
#include "overlay/tests/overlay_test_support.h"

namespace {

// A widget that records the events it sees and its own destruction.
class Probe : public ggWidget {
public:
    explicit Probe(int *destroyed = nullptr, bool handles = false) : destroyed(destroyed), handles(handles) {}
    ~Probe() override
    {
        if (destroyed) ++*destroyed;
    }
    bool mousePress(const int point[2], int) override
    {
        ++presses;
        lastPoint[0] = point[0], lastPoint[1] = point[1];
        return handles;
    }
    bool mouseMove(const int point[2], int buttons) override
    {
        ++moves;
        lastPoint[0] = point[0], lastPoint[1] = point[1];
        lastButtons = buttons;
        return false;
    }
    void draw() override { ++draws; }

    // Points to a counter owned by the test, which must outlive the layout because the probe's
    // destructor writes to it. Null means that nobody counts.
    int *destroyed;
    bool handles;
    // lastButtons starts at -1 so that a move without buttons, recorded as 0, differs from no move
    // at all.
    int presses = 0, moves = 0, draws = 0, lastButtons = -1;
    int lastPoint[2] = {0, 0};
};

class Layout : public ::testing::Test {
protected:
    void SetUp() override { overlaytest::offscreenApp(); }
};

TEST_F(Layout, AnchorsPlaceScaledRectangles)
{
    // Without anchor bits the rectangle stays in the centred design, at y = 125. Bit 4 moves it up
    // by the margin to 0, bit 8 moves it down to 250, and both together stretch it over the two
    // margins: 50 + 2 x 125 = 300. Bits 1 and 2 change nothing here because mx is 0.
    struct Case {
        int anchor;
        int x, y, w, h;
    };
    // Area 500 x 500, design 1000 x 500: s = 0.5, mx = 0, my = 125.
    const Case cases[] = {
        {0, 0, 125, 50, 50}, {8, 0, 250, 50, 50}, {12, 0, 0, 50, 300}, {4, 0, 0, 50, 50}, {3, 0, 125, 50, 50},
    };
    for (const Case &c : cases) {
        ggLayout layout(500, 500, 1000, 500);
        const int rect[4] = {0, 0, 100, 100};
        Probe *probe = new Probe;
        layout.add("w", probe, rect, c.anchor, 0);
        EXPECT_EQ(probe->savedWidth, 100);
        EXPECT_EQ(probe->x, c.x) << c.anchor;
        EXPECT_EQ(probe->y, c.y) << c.anchor;
        EXPECT_EQ(probe->width, c.w) << c.anchor;
        EXPECT_EQ(probe->height, c.h) << c.anchor;
    }
    // Horizontal margins: area 1000 x 250 for the same design gives s = 0.5, mx = 250.
    ggLayout wide(1000, 250, 1000, 500);
    const int rect[4] = {100, 0, 100, 100};
    Probe *right = new Probe;
    wide.add("r", right, rect, 2 | 4, 0);
    // Bit 2 adds both horizontal margins: 100 x 0.5 + 2 x 250 = 550.
    EXPECT_EQ(right->x, 550);
    EXPECT_EQ(right->y, 0);
}

TEST_F(Layout, ReplacingANameDeletesTheOldWidget)
{
    int destroyed = 0;
    {
        // The inner block destroys the layout before the last check, so the final count of 2
        // includes the widget it still held.
        ggLayout layout(100, 100, 100, 100);
        const int rect[4] = {0, 0, 10, 10};
        layout.add("a", new Probe(&destroyed), rect, 0, 0);
        Probe *second = new Probe(&destroyed);
        layout.add("a", second, rect, 0, 0);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(layout.widget("a"), second);
        EXPECT_EQ(layout.children().count(), 1);
        // Deleting the old entry without comparing pointers would destroy the very widget that is
        // being added.
        layout.add("a", second, rect, 0, 0); // the same widget again stays
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(layout.widget("b"), nullptr);
        layout.remove("b");
    }
    EXPECT_EQ(destroyed, 2);
}

TEST_F(Layout, RemoveGroupMovesTheLastEntryIntoTheHole)
{
    int destroyed = 0;
    ggLayout layout(100, 100, 100, 100);
    const int rect[4] = {0, 0, 10, 10};
    const char *names[] = {"one", "two", "three", "four"};
    const int groups[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) layout.add(names[i], new Probe(&destroyed), rect, 0, groups[i]);
    EXPECT_EQ(layout.widgetsOfGroup(1).count(), 2);
    EXPECT_TRUE(layout.widgetsOfGroup(7).isEmpty());
    // Taking out "two" puts "four" at index 1, so a forward pass has to look at the same index
    // again or it would miss the second member of the group.
    layout.removeGroup(1);
    EXPECT_EQ(destroyed, 2);
    ASSERT_EQ(layout.children().count(), 2);
    EXPECT_EQ(layout.children().keyAt(0), "one");
    EXPECT_EQ(layout.children().keyAt(1), "three");

    ggLayout order(100, 100, 100, 100);
    for (int i = 0; i < 4; ++i) order.add(names[i], new Probe, rect, 0, 0);
    order.remove("two");
    EXPECT_EQ(order.children().keyAt(1), "four");
    EXPECT_EQ(order.children().keyAt(2), "three");
}

TEST_F(Layout, ArrangeGroupRowsAndCells)
{
    // Seven children with a perRow of 3 make two rows, the first of four, so perRow is not an
    // upper limit. A perRow of 0 leaves the number of rows to the layout.
    struct Case {
        int count;
        int perRow;
        int rect[4];
        std::vector<int> rowTops; // the distinct tops, one per row
    };
    const Case cases[] = {
        {7, 3, {0, 0, 1000, 500}, {}}, // two rows: 4 and 3
        {7, 8, {0, 0, 1000, 500}, {}}, // one row
        {4, 0, {0, 0, 400, 200}, {}},  // square children in a 2:1 rectangle: two rows of two
    };
    const int expectedRows[] = {2, 1, 2};
    const int firstRow[] = {4, 7, 2};
    for (int k = 0; k < 3; ++k) {
        const Case &c = cases[k];
        ggLayout layout(1000, 1000, 1000, 1000);
        const int square[4] = {0, 0, 100, 100};
        std::vector<Probe *> probes;
        for (int i = 0; i < c.count; ++i) {
            probes.push_back(new Probe);
            layout.add(AString("w") + AString::number(i), probes.back(), square, 0, 3);
        }
        layout.arrangeGroup(3, c.rect, 20, c.perRow);
        std::vector<int> tops;
        for (Probe *p : probes)
            if (std::find(tops.begin(), tops.end(), p->y) == tops.end()) tops.push_back(p->y);
        EXPECT_EQ(int(tops.size()), expectedRows[k]) << k;
        EXPECT_EQ(std::count_if(probes.begin(), probes.end(), [&](Probe *p) { return p->y == probes[0]->y; }),
                  firstRow[k])
            << k;
        // Every child keeps its square aspect and stays inside the rectangle.
        for (Probe *p : probes) {
            EXPECT_EQ(p->width, p->height) << k;
            EXPECT_GE(p->x, c.rect[0]) << k;
            EXPECT_LE(p->x + p->width, c.rect[0] + c.rect[2]) << k;
        }
    }
}

TEST_F(Layout, TallRectangleLimitsCellHeightAndCentresRows)
{
    ggLayout layout(1000, 1000, 1000, 1000);
    const int square[4] = {0, 0, 100, 100};
    Probe *a = new Probe, *b = new Probe;
    layout.add("a", a, square, 0, 1);
    layout.add("b", b, square, 0, 1);
    const int tall[4] = {0, 0, 100, 1000};
    layout.arrangeGroup(1, tall, 30, 1); // two rows of one: G = 10, Wc = 100, Hc limited to 100
    EXPECT_EQ(a->height, 100);
    EXPECT_EQ(a->x, 0);
    // The block of 210 pixels is centred in 1000: rows at 395 and 505.
    EXPECT_EQ(a->y, 395);
    // The first row starts at (1000 - 210) / 2 = 395; its height of 100 and the gap of 10 put the
    // second at 505.
    EXPECT_EQ(b->y, 505);
}

TEST_F(Layout, ZeroSizesAreSkipped)
{
    // A design width of 0 gives no usable scale, so add() keeps the widget but leaves its size at
    // 0.
    ggLayout layout(500, 500, 0, 500);
    const int rect[4] = {10, 10, 100, 100};
    Probe *probe = new Probe;
    layout.add("w", probe, rect, 0, 2);
    EXPECT_EQ(probe->width, 0); // never placed
    layout.designWidth = 500;
    const int flat[4] = {0, 0, 100, 0};
    layout.add("flat", new Probe, flat, 0, 2);
    const int area[4] = {0, 0, 500, 500};
    layout.arrangeGroup(2, area, 10, 0);
    // The flat widget has no usable aspect ratio, but its neighbour in the group must still be
    // placed.
    EXPECT_GT(probe->width, 0);
    const int empty[4] = {0, 0, 0, 0};
    ggLayout none(100, 100, 100, 100);
    none.add("z", new Probe, empty, 0, 5);
    // Here the whole group is without size. There is no value to check; the call only has to
    // return.
    none.arrangeGroup(5, area, 10, 0);
}

TEST_F(Layout, EventsReachEveryShownChild)
{
    ggLayout layout(100, 100, 100, 100);
    const int rect[4] = {10, 10, 20, 20};
    Probe *a = new Probe(nullptr, true), *b = new Probe(nullptr, true), *hidden = new Probe(nullptr, true);
    layout.add("a", a, rect, 0, 0);
    layout.add("b", b, rect, 0, 0);
    layout.add("c", hidden, rect, 0, 0);
    hidden->shown = false;
    const int point[2] = {15, 15};
    // Both shown probes report the press as handled, yet each gets it: the first true must not end
    // the loop.
    EXPECT_TRUE(layout.mousePress(point, 1));
    EXPECT_EQ(a->presses, 1);
    EXPECT_EQ(b->presses, 1);
    EXPECT_EQ(hidden->presses, 0);
    EXPECT_FALSE(layout.mouseMove(point, 1));
    layout.draw();
    EXPECT_EQ(a->draws, 1);
    EXPECT_EQ(hidden->draws, 0);
    // resetHover() reaches the shown children as a move to (0, 0) without buttons, which
    // overwrites the point (15, 15) and the button 1 recorded by the move above.
    layout.resetHover();
    EXPECT_EQ(a->lastPoint[0], 0);
    EXPECT_EQ(a->lastPoint[1], 0);
    EXPECT_EQ(a->lastButtons, 0);
    EXPECT_EQ(hidden->moves, 0);
}

} // namespace
