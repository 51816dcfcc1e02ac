#include "overlay/ggpagedlist.h"
#include "overlay/tests/overlay_test_support.h"

#include <vector>

namespace {

// A widget of a given design size that counts its clicks (press then release at its own hit
// test).
class Cell : public ggWidget {
public:
    Cell(int w, int h, bool canFocus = true)
    {
        setGeometry(0, 0, w, h);
        selectable = canFocus;
    }
    bool mousePress(const int point[2], int) override
    {
        pressedInside = contains(point);
        ++presses;
        return pressedInside;
    }
    bool mouseRelease(const int point[2], int) override
    {
        if (pressedInside && contains(point)) ++clicks;
        pressedInside = false;
        return false;
    }
    bool mouseMove(const int *, int) override
    {
        ++moves;
        return false;
    }
    bool pressedInside = false;
    int presses = 0, clicks = 0, moves = 0;
};

class PagedList : public ::testing::Test {
protected:
    void SetUp() override { overlaytest::offscreenApp(); }
};

TEST_F(PagedList, RowLayoutSharesTheFreeWidth)
{
    struct Case {
        int align0, align1;
        int x0, x1, w0, w1;
    };
    // Width 400, rowHeight 40, spacing 10; two 60 x 30 widgets: h = 30, nat = 60, total 150.
    const Case cases[] = {
        {0, 0, 93, 246, 60, 60},  // three gaps of 83.3
        {1, 1, 10, 80, 60, 60},   // packed left, one gap after the run
        {2, 2, 260, 330, 60, 60}, // packed right
        {1, 0, 10, 205, 60, 60},  // two gaps of 125
        {3, 0, 10, 330, 310, 60}, // the stretching one takes the whole free width
    };
    for (const Case &c : cases) {
        ggPagedList list(400, 300, 40, 10);
        Cell *a = new Cell(60, 30), *b = new Cell(60, 30);
        list.add(a, 0, 0, c.align0);
        list.add(b, 0, 0, c.align1);
        EXPECT_EQ(a->x, c.x0) << c.align0 << c.align1;
        EXPECT_EQ(b->x, c.x1) << c.align0 << c.align1;
        EXPECT_EQ(a->width, c.w0) << c.align0 << c.align1;
        EXPECT_EQ(b->width, c.w1) << c.align0 << c.align1;
        EXPECT_EQ(a->height, 30);
        EXPECT_EQ(a->y, 45); // top = rowHeight with one page, plus half the spacing
    }
}

TEST_F(PagedList, NormalisationRewritesFreeEntriesNextToPackedOnes)
{
    ggPagedList list(1000, 300, 40, 10);
    const int aligns[] = {0, 1, 2, 0, 0};
    for (int align : aligns) list.add(new Cell(30, 30), 0, 0, align);
    const ggListRow &row = list.pages[0][0];
    const int expected[] = {1, 1, 2, 2, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row[i].align, expected[i]) << i;
}

TEST_F(PagedList, WideRowShrinksInProportion)
{
    ggPagedList list(400, 300, 40, 10);
    Cell *a = new Cell(200, 30), *b = new Cell(270, 30);
    list.add(a, 0, 0, 0);
    list.add(b, 0, 0, 0);
    // total = 30 + 200 + 270 = 500: each shrinks by nat * 100 / 470.
    EXPECT_EQ(a->width, int(200 - 200 * 100.0 / 470));
    EXPECT_EQ(b->width, int(270 - 270 * 100.0 / 470));
    EXPECT_EQ(b->x, 10 + a->width + 10);
}

TEST_F(PagedList, ZeroDesignHeightGetsNoWidthInsteadOfDividing)
{
    ggPagedList list(400, 300, 40, 10);
    Cell *flat = new Cell(60, 0), *normal = new Cell(60, 30);
    list.add(flat, 0, 0, 3);
    list.add(normal, 0, 0, 0);
    EXPECT_EQ(flat->width, 0);
    EXPECT_EQ(normal->width, 60);
    ggPagedList onlyFlat(400, 300, 40, 10);
    Cell *zero = new Cell(0, 30);
    onlyFlat.add(zero, 0, 0, 3);
    EXPECT_EQ(zero->width, 0);
}

TEST_F(PagedList, GeometryScrollAndPages)
{
    ggPagedList list(400, 300, 40, 10);
    EXPECT_EQ(list.top(), 40);
    EXPECT_EQ(list.visible(), 220);
    for (int row = 0; row < 10; ++row) list.add(new Cell(60, 30), 0, row, 0);
    list.scroll = 1000;
    list.layoutPage();
    EXPECT_EQ(list.scroll, 400 - 220); // clamped to the content
    list.scrollToRow(5);
    EXPECT_EQ(list.scroll, 220 - 110); // (5.5 x 40) - (300 - 80) / 2
    list.add(new Cell(60, 30), 2, 0, 0);
    EXPECT_EQ(list.pageCount(), 3);
    EXPECT_EQ(list.rowCount(1), 0);
    EXPECT_EQ(list.top(), 50);
    list.scrollToRow(5);
    EXPECT_EQ(list.scroll, 220 - 105);
    list.setScale(2);
    EXPECT_EQ(list.pages[2][0][0].widget->scale, 2.0f);
    list.clearPages();
    EXPECT_EQ(list.pageCount(), 0);
    list.layoutPage();
    EXPECT_EQ(list.scroll, 0);
}

TEST_F(PagedList, SmallHorizontalMoveOnOnePageAbandonsThePress)
{
    ggPagedList list(400, 300, 40, 10);
    Cell *cell = new Cell(60, 30);
    list.add(cell, 0, 0, 1);
    const int press[2] = {40, 60}, moved[2] = {28, 68};
    list.mousePress(press, 1);
    EXPECT_EQ(list.pointerState, 1);
    list.mouseMove(moved, 1);
    EXPECT_EQ(list.pointerState, 0);
    list.mouseRelease(moved, 1);
    EXPECT_EQ(cell->clicks, 0);

    // With three pages the same gesture starts a horizontal drag.
    list.add(new Cell(60, 30), 2, 0, 0);
    list.mousePress(press, 1);
    list.mouseMove(moved, 1);
    EXPECT_EQ(list.pointerState, 3);
    EXPECT_EQ(list.slide, 12);
    list.mouseRelease(moved, 1);
    EXPECT_EQ(list.pointerState, 4);
    EXPECT_EQ(list.animationRemainder, 0);
}

TEST_F(PagedList, VerticalDragScrollsAndClicksReachTheWidgets)
{
    ggPagedList list(400, 300, 40, 10);
    Cell *head = new Cell(60, 30), *foot = new Cell(60, 30);
    list.addHeader(head, 1);
    list.addFooter(foot, 1);
    std::vector<Cell *> rows;
    for (int row = 0; row < 10; ++row) {
        rows.push_back(new Cell(60, 30));
        list.add(rows.back(), 0, row, 1);
    }
    const int start[2] = {30, 200}, up[2] = {30, 150};
    list.mousePress(start, 1);
    list.mouseMove(up, 1);
    EXPECT_EQ(list.pointerState, 2);
    EXPECT_EQ(list.scroll, 50);
    EXPECT_GT(rows[0]->moves, 0);
    list.mouseRelease(up, 1);
    EXPECT_EQ(list.pointerState, 0);

    // A click in the header band reaches only header and footer widgets.
    const int inHeader[2] = {30, 20};
    list.mousePress(inHeader, 1);
    list.mouseRelease(inHeader, 1);
    EXPECT_EQ(head->clicks, 1);
    EXPECT_EQ(rows[0]->presses, 0);
    // A click in the page area reaches the pages too; the widget under it clicks.
    const int onRow[2] = {rows[3]->x + 5, rows[3]->y + 5};
    list.mousePress(onRow, 1);
    list.mouseRelease(onRow, 1);
    EXPECT_EQ(rows[3]->clicks, 1);
    EXPECT_EQ(rows[0]->presses, 1);
    EXPECT_EQ(head->presses, 2);
}

TEST_F(PagedList, HoverHighlightsSelectableWidgetsUnderThePointer)
{
    ggPagedList list(400, 300, 40, 10);
    Cell *a = new Cell(60, 30), *b = new Cell(60, 30, false);
    list.add(a, 0, 0, 1);
    list.add(b, 0, 0, 1);
    const int onA[2] = {a->x, a->y + 1}, onB[2] = {b->x + 1, b->y + 1}, onTopEdge[2] = {a->x + 1, a->y};
    list.hover(onA);
    EXPECT_TRUE(a->highlight);
    list.hover(onB);
    EXPECT_FALSE(a->highlight);
    EXPECT_FALSE(b->highlight);
    list.hover(onTopEdge);
    EXPECT_FALSE(a->highlight);
    list.hover(onA);
    list.navigate(1, 0); // flags without bit 0: only clears hover highlights
    EXPECT_FALSE(a->highlight);
    EXPECT_EQ(list.focused, nullptr);
}

// Header: one selectable; page rows 0..2 each with a selectable; footer as given.
struct FocusFixture {
    explicit FocusFixture(bool footerSelectable, bool headerSelectable = true, int pages = 1)
        : list(400, 400, 40, 10)
    {
        head = new Cell(60, 30, headerSelectable);
        foot = new Cell(60, 30, footerSelectable);
        list.addHeader(head, 1);
        list.addFooter(foot, 1);
        for (int page = 0; page < pages; ++page) {
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    Cell *cell = new Cell(60, 30, column != 1 || row == 1);
                    cells.push_back(cell);
                    list.add(cell, page, row, 1);
                }
            }
        }
    }
    Cell *cell(int page, int row, int column) { return cells[size_t(page * 9 + row * 3 + column)]; }

    ggPagedList list;
    Cell *head, *foot;
    std::vector<Cell *> cells;
};

TEST_F(PagedList, UpAndDownCycleThroughHeaderPageAndFooter)
{
    FocusFixture f(true);
    ggPagedList &list = f.list;
    list.navigate(2, 1); // the first move focuses the first selectable widget
    EXPECT_EQ(list.focused, f.head);
    EXPECT_EQ(list.focusArea, 0);
    EXPECT_TRUE(f.head->highlight);
    const std::vector<ggWidget *> down = {f.cell(0, 0, 0), f.cell(0, 1, 0), f.cell(0, 2, 0), f.foot, f.head};
    for (ggWidget *expected : down) {
        list.navigate(2, 1);
        EXPECT_EQ(list.focused, expected);
        EXPECT_TRUE(expected->highlight);
    }
    EXPECT_FALSE(f.foot->highlight);
    const std::vector<ggWidget *> up = {f.foot, f.cell(0, 2, 0), f.cell(0, 1, 0), f.cell(0, 0, 0), f.head};
    for (ggWidget *expected : up) {
        list.navigate(1, 1);
        EXPECT_EQ(list.focused, expected);
    }
    // Any pointer event drops the focus.
    const int point[2] = {-50, -50};
    list.mouseMove(point, 0);
    EXPECT_EQ(list.focused, nullptr);
    EXPECT_EQ(list.focusArea, -1);
    EXPECT_FALSE(f.head->highlight);
}

TEST_F(PagedList, DownFromTheLastRowWithoutSelectableBands)
{
    FocusFixture f(false);
    f.list.navigate(2, 1);
    f.list.navigate(2, 1);
    f.list.navigate(2, 1);
    f.list.navigate(2, 1);
    EXPECT_EQ(f.list.focused, f.cell(0, 2, 0));
    f.list.navigate(2, 1);
    EXPECT_EQ(f.list.focused, f.head); // no footer: the header

    FocusFixture g(false, false);
    g.list.navigate(2, 1);
    EXPECT_EQ(g.list.focused, g.cell(0, 0, 0));
    g.list.navigate(2, 1);
    g.list.navigate(2, 1);
    g.list.navigate(2, 1);
    EXPECT_EQ(g.list.focused, g.cell(0, 0, 0)); // no bands: back to the first row that has one
}

TEST_F(PagedList, LeftAndRightWithinARowAndAcrossPages)
{
    FocusFixture f(false, false, 3);
    ggPagedList &list = f.list;
    list.navigate(4, 1);
    EXPECT_EQ(list.focused, f.cell(0, 0, 0));
    list.navigate(4, 1); // column 1 of row 0 is not selectable
    EXPECT_EQ(list.focused, f.cell(0, 0, 2));
    list.navigate(4, 1); // past the right end: the next page, same row from its left end
    EXPECT_EQ(list.currentPage, 1);
    EXPECT_EQ(list.focused, f.cell(1, 0, 0));
    list.navigate(3, 1); // past the left end: back, from the right end
    EXPECT_EQ(list.currentPage, 0);
    EXPECT_EQ(list.focused, f.cell(0, 0, 2));
    list.currentPage = 2;
    list.navigate(1, 1); // the focus is not on this page: keeps nothing sensible, no crash
    list.navigate(4, 1);
    list.currentPage = 2;
    list.focusRowFrom(5, false); // a row past the last means the last row
    EXPECT_EQ(list.focused, f.cell(2, 2, 0));
    list.navigate(3, 1);
    EXPECT_EQ(list.currentPage, 1);
    list.navigate(3, 1);
    list.navigate(3, 1);
    EXPECT_EQ(list.currentPage, 0);
    EXPECT_EQ(list.focused, f.cell(0, 2, 2));
    list.navigate(3, 1);
    EXPECT_EQ(list.focused, f.cell(0, 2, 0));
    list.navigate(3, 1);
    EXPECT_EQ(list.currentPage, 2); // the last page before page 0
    EXPECT_EQ(list.focused, f.cell(2, 2, 2));
}

TEST_F(PagedList, OnePageWrapsWithinTheRowAndALoneWidgetKeepsTheFocus)
{
    FocusFixture f(false, false, 1);
    ggPagedList &list = f.list;
    list.navigate(2, 1);
    list.navigate(3, 1); // left from column 0 wraps to column 2
    EXPECT_EQ(list.focused, f.cell(0, 0, 2));
    ggPagedList lone(400, 400, 40, 10);
    Cell *only = new Cell(60, 30), *other = new Cell(60, 30, false);
    lone.add(only, 0, 0, 1);
    lone.add(other, 0, 0, 1);
    lone.navigate(4, 1);
    lone.navigate(4, 1);
    EXPECT_EQ(lone.focused, only);
    lone.navigate(3, 1);
    EXPECT_EQ(lone.focused, only);
}

TEST_F(PagedList, ActivatePressesTheFocusedWidgetAtItsCentre)
{
    FocusFixture f(true);
    f.list.navigate(2, 1);
    f.list.navigate(2, 1);
    Cell *target = f.cell(0, 0, 0);
    ASSERT_EQ(f.list.focused, target);
    f.list.navigate(5, 1);
    EXPECT_EQ(target->clicks, 1);
    f.list.navigate(9, 1); // unknown commands do nothing
    EXPECT_EQ(target->clicks, 1);
    f.list.clearPages();
    EXPECT_EQ(f.list.focused, nullptr);
    f.list.navigate(5, 1);
}

} // namespace
