// ggPagedList: overlay widgets in rows across the list's full width: a header row at the top,
// a footer row at the bottom and, between them, pages of rows. The current page scrolls
// vertically inside a clipped page area; with several pages the list slides horizontally to a
// neighbour, with a page marker under the header and a scroll bar at the right edge. The list
// owns its widgets. Its rectangle is (0, 0, width, height) of the overlay, y downwards.
//
// Input: a press and release without movement clicks (the widgets do their own hit tests); a
// vertical drag scrolls; with several pages a horizontal drag slides, and on release the slide
// completes to the neighbour (past half the width) or springs back, at width pixels per
// second. Keyboard or gamepad focus moves between the header, the current page's rows and the
// footer; any pointer event drops it.
#pragma once

#include "acore/atarray.h"
#include "overlay/ggwidget.h"

#include <cstdint>

struct ggListEntry {
    ggWidget *widget = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int align = 0; // 0 free, 1 packed left, 2 packed right, 3 stretch
};

using ggListRow = ATArray<ggListEntry>;

class ggPagedList {
public:
    ggPagedList(int width, int height, int rowHeight, int spacing);
    ggPagedList(const ggPagedList &) = delete;
    ggPagedList &operator=(const ggPagedList &) = delete;
    ~ggPagedList();

    void addHeader(ggWidget *widget, int align);
    void addFooter(ggWidget *widget, int align);
    void add(ggWidget *widget, int page, int row, int align);
    void resize(int width, int height);
    void layoutRow(ggListRow &row, int x, int y);
    void layoutPage();
    void scrollToRow(int row);
    void setScale(float scale);
    void draw();
    ggPagedList &clearPages();
    ggPagedList &clear();

    bool mousePress(const int point[2], int buttons);
    bool mouseMove(const int point[2], int buttons);
    bool mouseRelease(const int point[2], int buttons);
    void hover(const int point[2]);
    int navigate(int command, int flags);
    void moveUp();
    void moveDown();
    void moveLeft();
    void moveRight();
    ggWidget *firstSelectable(int *area);
    bool focusHeader();
    bool focusFooter();
    bool focusPageEdge(bool fromBottom);
    void focusRowFrom(int row, bool fromRight);
    int focusedRow();

    int top() const;
    int visible() const;
    int pageCount() const { return pages.count(); }
    // Rows of a page; 0 for a page outside the pages array.
    int rowCount(int page) const;

    ggListRow header;
    ATArray<ATArray<ggListRow>> pages;
    ggListRow footer;
    int rowHeight;
    int spacing;
    int width;
    int height;
    int scroll = 0;
    int slide = 0;
    int currentPage = 0;
    int pointerState = 0;
    int lastX = 0;
    int lastY = 0;
    int64_t animationStart = 0;
    int animationRemainder = 0;
    uint32_t pageColour = 0xbc2b2b2b;
    uint32_t bandColour = 0xbc413f3c;
    uint32_t markerColour = 0xbc575757;
    int focusColumn = 0;
    int focusArea = -1;
    ggWidget *focused = nullptr;

private:
    void clampScroll();
    void layoutRows(int page, int x, int y);
    void drawRows(int page);
    int neighbourPage() const;
    void setFocus(ggWidget *widget, int area);
    void dropFocus();
    bool focusFirstOf(const ggListRow &row, int area);
    bool focusInRow(int row, bool fromRight);
    void moveAlong(int direction);
    void clickRow(int area, int row, const int point[2], int buttons);
};
