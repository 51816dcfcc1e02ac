/*
 * Lays out and draws pages of widget rows between a fixed header and footer, with vertical
 * scrolling and a sideways slide between pages. The adding methods store each widget with its
 * natural size, and layoutRow() turns such a row into pixel geometry. scroll, slide and
 * currentPage are the shared state: draw() first advances a running slide, then clamps the scroll,
 * places the rows again and paints them, so changes to these fields take effect at the next draw.
 * The list owns its widgets and deletes them when cleared.
 */
#include "overlay/ggpagedlist.h"

#include "acore/aclock.h"

#include <cmath>
#include <cstdlib>

ggPagedList::ggPagedList(int width, int height, int rowHeight, int spacing)
    : rowHeight(rowHeight), spacing(spacing), width(width), height(height)
{}

ggPagedList::~ggPagedList()
{
    clear();
}

// Height of everything above the rows. From two pages on it includes a strip of spacing pixels
// that holds the page marker.
int ggPagedList::top() const
{
    return pages.count() >= 2 ? rowHeight + spacing : rowHeight;
}

// With height 300, rowHeight 40, spacing 10 and two pages this is 300 - 40 - 50 = 210. It goes
// negative when the list is too low for header and footer, so callers must allow for that.
int ggPagedList::visible() const
{
    return height - rowHeight - top();
}

int ggPagedList::rowCount(int page) const
{
    if (page < 0 || page >= pages.count()) return 0;
    return pages[page].count();
}

// A positive slide brings in the next page, otherwise the previous one, wrapping at both ends.
// With a single page that is the page itself; without pages the -1 is ignored by layoutRows() and
// drawRows().
int ggPagedList::neighbourPage() const
{
    const int count = pages.count();
    if (count == 0) return -1;
    if (slide > 0) return currentPage + 1 >= count ? 0 : currentPage + 1;
    return currentPage - 1 < 0 ? count - 1 : currentPage - 1;
}

// The widget's present size becomes its natural size, so it must be set before the widget is
// added; later layouts overwrite the widget's geometry but not these entry values.
static ggListEntry entryFor(ggWidget *widget, int align)
{
    ggListEntry entry;
    entry.widget = widget;
    entry.x = widget->x;
    entry.y = widget->y;
    entry.width = widget->width;
    entry.height = widget->height;
    entry.align = align;
    widget->savedWidth = widget->width;
    widget->savedHeight = widget->height;
    return entry;
}

void ggPagedList::addHeader(ggWidget *widget, int align)
{
    if (!widget) return;
    header.append(entryFor(widget, align));
    // This also resets scroll and slide, which adding a row does not.
    resize(width, height);
}

void ggPagedList::addFooter(ggWidget *widget, int align)
{
    if (!widget) return;
    footer.append(entryFor(widget, align));
    resize(width, height);
}

// Missing pages and rows are created empty and count as rows: adding at row 3 of an empty page
// gives it four rows. With a null widget or a negative index nothing is stored and the caller
// keeps the widget.
void ggPagedList::add(ggWidget *widget, int page, int row, int align)
{
    if (!widget || page < 0 || row < 0) return;
    while (pages.count() <= page) pages.append(ATArray<ggListRow>());
    ATArray<ggListRow> &rows = pages[page];
    while (rows.count() <= row) rows.append(ggListRow());
    rows[row].append(entryFor(widget, align));
    layoutPage();
}

void ggPagedList::resize(int newWidth, int newHeight)
{
    slide = 0;
    width = newWidth;
    scroll = 0;
    height = newHeight;
    layoutRow(header, 0, 0);
    layoutRow(footer, 0, height - rowHeight);
    layoutPage();
}

// Gives all entries of a row one height and fits their widths to the list in one of three ways:
// stretching the entries with align 3, spreading the spare width as gaps, or shrinking everything
// when the row is too wide.
void ggPagedList::layoutRow(ggListRow &row, int x0, int y0)
{
    const int n = row.count();
    if (n == 0) return;
    const int h = rowHeight - spacing;
    const int top = int(float(y0) + float(spacing) * 0.5f);
    // An entry without a design height has no aspect ratio to keep: it gets no width.
    auto natural = [&](const ggListEntry &entry) {
        // With rowHeight 40 and spacing 10, h is 30, so a 60 x 20 entry becomes 90 wide.
        return entry.height > 0 ? h * entry.width / entry.height : 0;
    };
    int sum = 0, stretch = 0;
    for (const ggListEntry &entry : row) {
        sum += natural(entry);
        if (entry.align == 3) stretch += natural(entry);
    }
    const int total = (n + 1) * spacing + sum;
    float xs = float(spacing);
    auto place = [&](ggListEntry &entry, int w) {
        entry.widget->setGeometry(int(float(x0) + xs), top, w, h);
        xs += float(w + spacing);
    };

    // Spare width goes to the align 3 entries in proportion to their natural widths. In a width of
    // 400 with spacing 10, widths 90 (align 3) and 60 make total 180, so the first grows by 220 to
    // 310 and the row ends one spacing before the edge.
    if (total < width && stretch != 0) {
        for (int i = 0; i < n; ++i) {
            ggListEntry &entry = row[i];
            const int nat = natural(entry);
            place(entry,
                  entry.align == 3 ? int(std::trunc(nat + double(nat) * (width - total) / stretch)) : nat);
        }
        return;
    }
    if (total < width) {
        // Entries with align 0 after a right-aligned one become right-aligned, and those before a
        // left-aligned one become left-aligned, since no centre is left for them there. This is
        // written into the stored entries, so later layouts start from it.
        for (int i = 0; i < n; ++i) {
            if (row[i].align == 2) {
                for (int j = i + 1; j < n && row[j].align == 0; ++j) row[j].align = 2;
            } else if (row[i].align == 1) {
                for (int j = i - 1; j >= 0 && row[j].align == 0; --j) row[j].align = 1;
            }
        }
        int gaps = 0;
        for (int i = 0; i < n; ++i) {
            const int align = row[i].align;
            if (align == 0)
                gaps += i == 0 ? 2 : 1;
            else if (align == 2)
                gaps += i == 0 ? 1 : 0;
            else if (align == 1)
                gaps += (i == n - 1 || row[i + 1].align != 1) ? 1 : 0;
        }
        // Entries aligned 1, 0 and 2, each 60 wide, in width 400 with spacing 10 leave 180 spare
        // for two gaps. With a share of 90 they start at 10, 170 and 330.
        const float share = gaps > 0 ? float(width - total) / float(gaps) : 0.0f;
        for (int i = 0; i < n; ++i) {
            ggListEntry &entry = row[i];
            // Neighbouring right-aligned entries stay together: only the first of them is preceded
            // by a share.
            const bool packedRight = entry.align == 2 && i > 0 && row[i - 1].align == 2;
            if (entry.align != 1 && !packedRight) xs += share;
            place(entry, natural(entry));
        }
        return;
    }
    // The excess is taken in proportion to width while the height stays. Widths 90 and 150 in a
    // list 200 wide with spacing 10 exceed it by 70 and become 63 and 106.
    const int naturalSum = total - (n + 1) * spacing;
    for (int i = 0; i < n; ++i) {
        ggListEntry &entry = row[i];
        const int nat = natural(entry);
        const int w =
            naturalSum > 0 ? int(std::trunc(nat - double(nat) * (total - width) / naturalSum)) : nat;
        place(entry, w);
    }
}

void ggPagedList::clampScroll()
{
    if (pages.isEmpty()) {
        scroll = 0;
        return;
    }
    const int limit = rowCount(currentPage) * rowHeight - visible();
    // The order matters: content shorter than the area gives a negative limit, which the next line
    // raises to 0. Ten rows of 40 in 210 visible pixels allow a scroll of up to 190.
    if (limit < scroll) scroll = limit;
    if (scroll < 0) scroll = 0;
}

void ggPagedList::layoutRows(int page, int x, int y)
{
    if (page < 0 || page >= pages.count()) return;
    ATArray<ggListRow> &rows = pages[page];
    for (int i = 0; i < rows.count(); ++i) layoutRow(rows[i], x, y + i * rowHeight);
}

void ggPagedList::layoutPage()
{
    if (pages.isEmpty()) {
        scroll = 0;
        return;
    }
    clampScroll();
    layoutRows(currentPage, -slide, top() - scroll);
    // At width 400 a slide of 100 puts the current page at -100 and the next at 300; a slide of
    // -100 puts them at 100 and -300. The neighbour is shown unscrolled.
    if (slide != 0) layoutRows(neighbourPage(), slide > 0 ? width - slide : -slide - width, top());
}

// Brings the middle of the row to the middle of the visible area: row 5 at height 300, rowHeight
// 40, spacing 10 and two pages gives 220 - 105 = 115. The result may be out of range until
// clampScroll() runs in the next layout or draw.
void ggPagedList::scrollToRow(int row)
{
    const int s = pages.count() >= 2 ? spacing : 0;
    scroll = int(std::trunc((row + 0.5) * rowHeight - (height - 2 * rowHeight - s) / 2));
}

// Sets the factor only on widgets present now; those added later keep their own.
void ggPagedList::setScale(float scale)
{
    for (const ggListEntry &entry : header) entry.widget->scale = scale;
    for (const ggListEntry &entry : footer) entry.widget->scale = scale;
    for (const ATArray<ggListRow> &rows : pages)
        for (const ggListRow &row : rows)
            for (const ggListEntry &entry : row) entry.widget->scale = scale;
}

void ggPagedList::drawRows(int page)
{
    if (page < 0 || page >= pages.count()) return;
    const ATArray<ggListRow> &rows = pages[page];
    for (const ggListRow &row : rows)
        for (const ggListEntry &entry : row)
            if (entry.widget->shown) entry.widget->draw();
}

void ggPagedList::draw()
{
    // In state 4 the page slides by itself at one list width per second until it rests.
    if (pointerState == 4) {
        const uint64_t now = currentTimeUs();
        // acc counts pixels times a million. At width 400, 16000 microseconds with no remainder
        // give 6400000, which is 6 pixels with 400000 left over.
        const uint64_t acc =
            (now - uint64_t(animationStart)) * uint64_t(int64_t(width)) + uint64_t(animationRemainder);
        const uint64_t steps = acc / 1000000;
        animationRemainder = int(acc % 1000000);
        if (steps != 0) {
            animationStart = int64_t(now);
            const int half = width / 2;
            // The cap keeps the step within int after a very long pause.
            const int step = int(std::min<uint64_t>(steps, uint64_t(1) << 30));
            const int count = pages.count();
            // The incoming page was drawn unscrolled, so setting scroll to 0 makes it current
            // without a jump.
            auto finish = [&](int page) {
                scroll = 0;
                pointerState = 0;
                slide = 0;
                currentPage = page;
            };
            // Beyond half the width the slide runs on to the next page, otherwise it returns: at
            // width 400, 201 goes on and 200 goes back. Negative slides mirror this towards the
            // previous page.
            if (slide >= 0 && slide > half) {
                slide += step;
                if (std::abs(slide) >= width)
                    finish(count > 0 && currentPage + 1 < count ? currentPage + 1 : 0);
            } else if (slide >= 0) {
                slide -= step;
                if (slide <= 0) pointerState = 0, slide = 0;
            } else if (-slide > half) {
                slide -= step;
                if (std::abs(slide) >= width)
                    finish(currentPage - 1 >= 0 ? currentPage - 1 : std::max(count - 1, 0));
            } else {
                slide += step;
                if (slide >= 0) pointerState = 0, slide = 0;
            }
        }
    }
    // The rows below are placed without layoutPage(), so the scroll must be brought into range
    // here, also after a page change.
    clampScroll();

    const int pageTop = top(), area = visible();
    glEnable(GL_SCISSOR_TEST);
    // OpenGL counts the scissor box from the bottom, so starting at rowHeight spares the footer. A
    // negative height would be rejected as an error, hence the 0.
    glScissor(0, rowHeight, width, area > 0 ? area : 0);
    const float pageRect[4] = {0, float(pageTop), float(width), float(area)};
    ggFillRect(pageRect, &pageColour);
    if (!pages.isEmpty()) {
        layoutRows(currentPage, -slide, pageTop - scroll);
        drawRows(currentPage);
        if (slide != 0) {
            const int neighbour = neighbourPage();
            layoutRows(neighbour, slide > 0 ? width - slide : -slide - width, pageTop);
            drawRows(neighbour);
        }
    }
    // Must be off before the header and footer are painted, as both lie outside the clipped area.
    glDisable(GL_SCISSOR_TEST);

    const float headerRect[4] = {0, 0, float(width), float(pageTop)};
    const float footerRect[4] = {0, float(height - rowHeight), float(width), float(rowHeight)};
    ggFillRect(headerRect, &bandColour);
    ggFillRect(footerRect, &bandColour);
    for (const ggListEntry &entry : header)
        if (entry.widget->shown) entry.widget->draw();
    for (const ggListEntry &entry : footer)
        if (entry.widget->shown) entry.widget->draw();

    const int count = pages.count();
    if (count >= 2) {
        const float mh = spacing - 2 < 1 ? 1.0f : float(spacing - 2);
        const float mw = width / count - 2 * spacing < 1 ? 1.0f : float(width / count - 2 * spacing);
        // Centres the marker in the current page's share of the width: 400 wide, four pages and
        // spacing 10 give a marker 80 wide, at x = 110 for page 1.
        const float mx = (float(currentPage) + 0.5f) * float(width) / float(count) - mw / 2;
        const float my = float(rowHeight) + float(spacing) * 0.5f - mh / 2;
        const float marker[4] = {mx, my, mw, mh};
        ggFillRect(marker, &markerColour);
    }
    if (slide != 0) return;
    const int content = rowCount(currentPage) * rowHeight;
    if (count > 0 && area < content) {
        const float bw = spacing - 2 < 1 ? 1.0f : float(spacing - 2);
        // The bar is to the area as the area is to the content: 210 of 400 gives 110.25. At the
        // largest scroll, 190, it starts 99.75 down and so ends exactly at the bottom of the area.
        const float bl = float(area) * float(area) / float(content);
        const float bar[4] = {float(width) - float(spacing) * 0.5f - bw * 0.5f,
                              float(pageTop) + float(scroll) * float(area) / float(content), bw, bl};
        ggFillRect(bar, &markerColour);
    }
}

ggPagedList &ggPagedList::clearPages()
{
    for (const ATArray<ggListRow> &rows : pages)
        for (const ggListRow &row : rows)
            for (const ggListEntry &entry : row) delete entry.widget;
    pages = ATArray<ATArray<ggListRow>>();
    // Focus on a page widget is dropped because that widget has just been deleted; focus elsewhere
    // stays.
    if (focusArea == 1) {
        focused = nullptr;
        focusArea = -1;
    }
    return *this;
}

ggPagedList &ggPagedList::clear()
{
    clearPages();
    for (const ggListEntry &entry : header) delete entry.widget;
    for (const ggListEntry &entry : footer) delete entry.widget;
    header = ggListRow();
    footer = ggListRow();
    // Header and footer widgets are gone too, so focus is dropped wherever it was.
    focused = nullptr;
    focusArea = -1;
    return *this;
}
