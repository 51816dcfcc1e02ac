// Pointer gestures, hover highlight and focus navigation of the paged list.
#include "acore/aclock.h"
#include "overlay/ggpagedlist.h"

#include <cstdlib>

namespace {

// The left edge counts as inside and the other three do not, unlike ggWidget::contains, which
// excludes all four. A widget at x 10, y 5, 20 wide and 10 high takes x 10 to 29 and y 6 to 14.
bool onWidget(const ggWidget *widget, const int point[2])
{
    return widget->x <= point[0] && point[0] < widget->x + widget->width && widget->y < point[1] &&
           point[1] < widget->y + widget->height;
}

int indexIn(const ggListRow &row, const ggWidget *widget)
{
    for (int i = 0; i < row.count(); ++i)
        if (row[i].widget == widget) return i;
    return -1;
}

} // namespace

// A null widget is accepted: focused becomes null while the area is still recorded, which is why
// the navigation code tests both before relying on a focus.
void ggPagedList::setFocus(ggWidget *widget, int area)
{
    if (focused && focused != widget) focused->highlight = false;
    focused = widget;
    focusArea = area;
    if (widget) widget->highlight = true;
}

void ggPagedList::dropFocus()
{
    if (focused) focused->highlight = false;
    focused = nullptr;
    focusArea = -1;
}

void ggPagedList::hover(const int point[2])
{
    // The focused widget is skipped so that it keeps its highlight wherever the pointer is. The
    // pointer handlers therefore call dropFocus before hover.
    auto visit = [&](const ggListRow &row) {
        for (const ggListEntry &entry : row)
            if (entry.widget->selectable && entry.widget != focused)
                entry.widget->highlight = onWidget(entry.widget, point);
    };
    visit(header);
    visit(footer);
    for (const ATArray<ggListRow> &rows : pages)
        for (const ggListRow &row : rows) visit(row);
}

bool ggPagedList::mousePress(const int point[2], int buttons)
{
    dropFocus();
    hover(point);
    // A press while a gesture is still open is handled as its release. In state 4 this restarts
    // the clock of the slide instead of beginning a new drag.
    if (pointerState != 0) return mouseRelease(point, buttons);
    // The widgets are not told of the press yet. They get press and release together from clickRow
    // if the gesture ends as a click, so a drag that starts on a widget does not press it.
    pointerState = 1;
    lastX = point[0];
    lastY = point[1];
    return true;
}

bool ggPagedList::mouseMove(const int point[2], int buttons)
{
    dropFocus();
    hover(point);
    const int px = point[0], py = point[1];
    switch (pointerState) {
    case 1:
        // The distance is measured from the press point, since lastX and lastY stay put in state
        // 1. The vertical test comes first and wins when both pass: with spacing 4, a move of 10
        // across and 6 down changes scroll by -6.
        if (std::abs(py - lastY) > spacing) {
            pointerState = 2;
            scroll += lastY - py;
            lastX = px, lastY = py;
        } else if (std::abs(px - lastX) > spacing) {
            if (pages.count() >= 2) {
                pointerState = 3;
                slide += lastX - px;
                lastX = px, lastY = py;
            } else {
                // With fewer than two pages there is no neighbour to slide to, so the gesture is
                // given up; in state 0 the later release clicks nothing.
                pointerState = 0;
            }
        }
        break;
    case 2:
        scroll += lastY - py;
        lastX = px, lastY = py;
        break;
    case 3:
        slide += lastX - px;
        lastX = px, lastY = py;
        break;
    default: break;
    }
    layoutPage();
    // Indices are checked against the live rows on every step: a widget's handler may change
    // the list.
    for (int i = 0; i < header.count(); ++i)
        if (header[i].widget->shown) header[i].widget->mouseMove(point, buttons);
    for (int i = 0; i < footer.count(); ++i)
        if (footer[i].widget->shown) footer[i].widget->mouseMove(point, buttons);
    for (int r = 0; r < rowCount(currentPage); ++r) {
        for (int i = 0; r < rowCount(currentPage) && i < pages[currentPage][r].count(); ++i) {
            ggWidget *widget = pages[currentPage][r][i].widget;
            if (widget->shown) widget->mouseMove(point, buttons);
        }
    }
    return true;
}

// Here area is 0 for the header, 2 for the footer and 3 plus the page index for a page, unlike
// focusArea, where 1 means the current page. The row is looked up again after each handler call,
// because a handler may change the list and leave an earlier row pointer dangling.
void ggPagedList::clickRow(int area, int row, const int point[2], int buttons)
{
    auto rowOf = [&]() -> const ggListRow * {
        if (area == 0) return &header;
        if (area == 2) return &footer;
        if (area >= 0 && area - 3 < pages.count() && row < pages[area - 3].count())
            return &pages[area - 3][row];
        return nullptr;
    };
    for (int i = 0;; ++i) {
        const ggListRow *entries = rowOf();
        if (!entries || i >= entries->count()) return;
        ggWidget *widget = (*entries)[i].widget;
        if (widget->shown) widget->mousePress(point, buttons);
        entries = rowOf();
        // Only the pointer value is compared, so a widget deleted by its own press handler is not
        // dereferenced. On a mismatch the release is skipped.
        if (!entries || i >= entries->count() || (*entries)[i].widget != widget) continue;
        if (widget->shown) widget->mouseRelease(point, buttons);
    }
}

bool ggPagedList::mouseRelease(const int point[2], int buttons)
{
    dropFocus();
    const int away[2] = {-10, -10};
    hover(away);
    switch (pointerState) {
    case 1: {
        const int px = point[0], py = point[1];
        clickRow(0, 0, point, buttons);
        clickRow(2, 0, point, buttons);
        // Page rows take clicks strictly between the two bands: with height 480 and rowHeight 40,
        // y 41 to 439. A row scrolled under a band thus cannot take a click meant for the band.
        if (0 <= px && px < width && rowHeight < py && py < height - rowHeight) {
            for (int p = 0; p < pages.count(); ++p)
                for (int r = 0; p < pages.count() && r < pages[p].count(); ++r)
                    clickRow(3 + p, r, point, buttons);
        }
        pointerState = 0;
        break;
    }
    case 2: pointerState = 0; break;
    case 3:
    case 4:
        // State 4 is the slide settling after the drag. Its clock starts now, and slide keeps the
        // value the drag reached.
        pointerState = 4;
        animationStart = int64_t(currentTimeUs());
        animationRemainder = 0;
        break;
    default: break;
    }
    return true;
}

int ggPagedList::navigate(int command, int flags)
{
    const int away[2] = {-10, -10};
    hover(away);
    // Keys are ignored while the page is displaced sideways or when bit 0 of flags is clear. The
    // highlight left by the pointer has been updated by then in either case.
    if (slide != 0 || !(flags & 1)) return 0;
    switch (command) {
    case 1: moveUp(); break;
    case 2: moveDown(); break;
    case 3: moveLeft(); break;
    case 4: moveRight(); break;
    case 5: {
        if (!focused || focusArea < 0) break;
        const int centre[2] = {focused->x + focused->width / 2, focused->y + focused->height / 2};
        if (focused->shown) focused->mousePress(centre, 1);
        // The press handler may have dropped or moved the focus, so focused is read again before
        // the release.
        if (focused && focused->shown) focused->mouseRelease(centre, 1);
        break;
    }
    default: break;
    }
    return 0;
}

bool ggPagedList::focusFirstOf(const ggListRow &row, int area)
{
    for (const ggListEntry &entry : row) {
        if (entry.widget->selectable) {
            setFocus(entry.widget, area);
            return true;
        }
    }
    return false;
}

// When nothing is selectable the result is null with area 1; setFocus then leaves focused null,
// and the next direction key searches again.
ggWidget *ggPagedList::firstSelectable(int *area)
{
    for (const ggListEntry &entry : header)
        if (entry.widget->selectable) return *area = 0, entry.widget;
    for (const ggListEntry &entry : footer)
        if (entry.widget->selectable) return *area = 2, entry.widget;
    *area = 1;
    if (currentPage < 0 || currentPage >= pages.count()) return nullptr;
    for (const ggListRow &row : pages[currentPage])
        for (const ggListEntry &entry : row)
            if (entry.widget->selectable) return entry.widget;
    return nullptr;
}

bool ggPagedList::focusHeader()
{
    return focusFirstOf(header, 0);
}

bool ggPagedList::focusFooter()
{
    return focusFirstOf(footer, 2);
}

// The row must exist on the current page; callers bound it with rowCount. focusColumn counts all
// entries of the row, selectable or not.
bool ggPagedList::focusInRow(int row, bool fromRight)
{
    const ggListRow &entries = pages[currentPage][row];
    const int n = entries.count();
    for (int k = 0; k < n; ++k) {
        const int i = fromRight ? n - 1 - k : k;
        if (entries[i].widget->selectable) {
            setFocus(entries[i].widget, 1);
            focusColumn = i;
            scrollToRow(row);
            return true;
        }
    }
    return false;
}

bool ggPagedList::focusPageEdge(bool fromBottom)
{
    const int rows = rowCount(currentPage);
    for (int k = 0; k < rows; ++k)
        if (focusInRow(fromBottom ? rows - 1 - k : k, false)) return true;
    return false;
}

// Rows are tried from the given one upwards, then below it: with 5 rows and row 2 the order is 2,
// 1, 0, 3, 4. An empty page turns row into -1, both loops do nothing and the focus is dropped.
void ggPagedList::focusRowFrom(int row, bool fromRight)
{
    const int rows = rowCount(currentPage);
    if (row >= rows) row = rows - 1;
    for (int r = row; r >= 0; --r)
        if (focusInRow(r, fromRight)) return;
    for (int r = row + 1; r < rows; ++r)
        if (r >= 0 && focusInRow(r, fromRight)) return;
    dropFocus();
}

// Besides finding the row, this refreshes focusColumn, which moveAlong reads straight afterwards.
int ggPagedList::focusedRow()
{
    if (focusArea != 1 || !focused) return -1;
    for (int r = 0; r < rowCount(currentPage); ++r) {
        const int i = indexIn(pages[currentPage][r], focused);
        if (i >= 0) {
            focusColumn = i;
            return r;
        }
    }
    return -1;
}

void ggPagedList::moveUp()
{
    if (focusArea < 0 || !focused) {
        int area = 1;
        ggWidget *first = firstSelectable(&area);
        setFocus(first, area);
        return;
    }
    int area = focusArea;
    if (area == 1) {
        const int r = focusedRow();
        for (int row = r - 1; row >= 0; --row)
            if (focusInRow(row, false)) return;
        if (focusHeader()) return;
        // A header with nothing selectable counts as passed, so the search continues as if from
        // there: the footer, then the page from its last row up.
        area = 0;
    }
    if (area == 0) {
        if (!focusFooter()) focusPageEdge(true);
    } else if (area == 2) {
        if (!focusPageEdge(true)) focusHeader();
    }
}

void ggPagedList::moveDown()
{
    if (focusArea < 0 || !focused) {
        int area = 1;
        ggWidget *first = firstSelectable(&area);
        setFocus(first, area);
        return;
    }
    int area = focusArea;
    if (area == 1) {
        const int r = focusedRow();
        // Without this test a result of -1 would make the loop start at row 0; a focus not found
        // on the page goes on to the footer instead.
        if (r >= 0) {
            for (int row = r + 1; row < rowCount(currentPage); ++row)
                if (focusInRow(row, false)) return;
        }
        if (focusFooter()) return;
        area = 2;
    }
    if (area == 2) {
        if (!focusHeader()) focusPageEdge(false);
    } else if (area == 0) {
        if (!focusPageEdge(false)) focusFooter();
    }
}

// direction -1 left, +1 right.
void ggPagedList::moveAlong(int direction)
{
    if (focusArea < 0 || !focused) {
        int area = 1;
        ggWidget *first = firstSelectable(&area);
        setFocus(first, area);
        return;
    }
    const ggListRow *row = nullptr;
    int r = -1, c = -1;
    if (focusArea == 1) {
        r = focusedRow();
        if (r < 0) return;
        c = focusColumn;
        row = &pages[currentPage][r];
    } else {
        row = focusArea == 0 ? &header : &footer;
        c = indexIn(*row, focused);
        if (c < 0) return;
    }
    const int n = row->count();
    const int pageTotal = pages.count();
    for (int j = c + direction;; j += direction) {
        if (j < 0 || j >= n) {
            if (focusArea == 1 && pageTotal >= 2) {
                if (direction < 0)
                    currentPage = currentPage - 1 < 0 ? pageTotal - 1 : currentPage - 1;
                else
                    currentPage = currentPage + 1 >= pageTotal ? 0 : currentPage + 1;
                // Moving left enters the new page at the right end of a row, moving right at the
                // left end. The row number comes from the old page, and focusRowFrom clamps it if
                // the new page is shorter.
                focusRowFrom(r, direction < 0);
                layoutPage();
                return;
            }
            // The header, the footer and a lone page wrap within the row. Wrapping before the test
            // against c ends the search after one round: from entry 3 of 4 going right, it tries
            // 0, 1 and 2, then stops at 3.
            j = j < 0 ? n - 1 : 0;
        }
        if (j == c) return;
        if ((*row)[j].widget->selectable) {
            setFocus((*row)[j].widget, focusArea);
            if (focusArea == 1) focusColumn = j;
            return;
        }
    }
}

void ggPagedList::moveLeft()
{
    moveAlong(-1);
}

void ggPagedList::moveRight()
{
    moveAlong(1);
}
