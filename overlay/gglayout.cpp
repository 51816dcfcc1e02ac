/*
 * Keeps a table of widgets with their rectangles in design units and converts those to pixels.
 * add() and arrangeGroup() only write design rectangles and then call resize(), the one place
 * where pixel geometry is set. Each cell holds two rectangles: rect is the one in use and may be
 * rewritten by arrangeGroup(), while designRect keeps what add() was given. Deleting a widget and
 * dropping its entry go together in the removal methods, so the table holds no pointer to a widget
 * they deleted.
 */
#include "overlay/gglayout.h"

#include <algorithm>
#include <cmath>

ggLayout::ggLayout(int width, int height, int designWidth, int designHeight)
    : width(width), height(height), designWidth(designWidth), designHeight(designHeight)
{}

ggLayout::~ggLayout()
{
    clear();
}

// Takes ownership of the widget, so it must not be stored under a second name as well, or clear()
// would delete it twice. A null widget is ignored and leaves an existing entry alone.
void ggLayout::add(const AString &name, ggWidget *widget, const int rect[4], int anchor, int group)
{
    if (!widget) return;
    const int existing = m_children.indexOf(name);
    if (existing >= 0) {
        ggWidget *old = m_children.valueAt(existing).widget;
        // Adding the same widget again under its name only updates its cell; deleting it here
        // would store a dead pointer.
        if (old != widget) delete old;
    }
    // The saved size is the design size against which the widget scales its own content, such as a
    // caption.
    widget->savedWidth = rect[2];
    widget->savedHeight = rect[3];
    ggLayoutCell cell;
    cell.widget = widget;
    std::copy(rect, rect + 4, cell.rect);
    std::copy(rect, rect + 4, cell.designRect);
    cell.anchor = anchor;
    cell.group = group;
    m_children.insert(name, cell);
    resize(width, height);
}

void ggLayout::resize(int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    // A layout without a design size has nothing to scale from.
    if (designWidth <= 0 || designHeight <= 0) return;
    // A design of 800 x 600 in an area of 1600 x 900 gives s = min(2, 1.5) = 1.5, with margins mx
    // = 200 and my = 0. Geometry is derived from the design rectangles each time, so repeated
    // resizing does not add up rounding errors.
    const float s = float(std::min(double(width) / designWidth, double(height) / designHeight));
    const float mx = (float(width) - float(designWidth) * s) / 2;
    const float my = (float(height) - float(designHeight) * s) / 2;
    // With s = 1.5 and mx = 200, a widget at design x 700 and 100 wide has position 1050 and
    // extent 150. Centred it starts at 1250; kept right it starts at 1450 and ends exactly at
    // 1600.
    auto place = [](int bits, float position, float extent, float margin, float &start, float &size) {
        switch (bits & 3) {
        case 3: start = position, size = extent + 2 * margin; break;
        case 1: start = position, size = extent; break;
        case 2: start = position + 2 * margin, size = extent; break;
        default: start = margin + position, size = extent; break;
        }
    };
    for (int i = 0; i < m_children.count(); ++i) {
        const ggLayoutCell &cell = m_children.valueAt(i);
        float left, top, w, h;
        place(cell.anchor, float(cell.rect[0]) * s, float(cell.rect[2]) * s, mx, left, w);
        // The shift brings the vertical bits into the low two, so the same rule serves both axes.
        place(cell.anchor >> 2, float(cell.rect[1]) * s, float(cell.rect[3]) * s, my, top, h);
        cell.widget->setGeometry(int(left), int(top), int(w), int(h));
    }
}

// Works wholly in design units, on a rectangle R given as x, y, width, height. Members are taken
// in table order, share one height and get widths from their own aspect ratios.
void ggLayout::arrangeGroup(int group, const int R[4], int spacing, int perRow)
{
    ATArray<int> members;
    for (int i = 0; i < m_children.count(); ++i)
        if (m_children.valueAt(i).group == group) members.append(i);
    const int n = members.count();
    if (n == 0) return;
    float maxW = 0, maxH = 0;
    for (int i : members) {
        maxW = std::max(maxW, float(m_children.valueAt(i).designRect[2]));
        maxH = std::max(maxH, float(m_children.valueAt(i).designRect[3]));
    }
    // Children without a design size, or a rectangle without area, cannot be arranged.
    if (!(maxW > 0) || !(maxH > 0) || R[2] <= 0 || R[3] <= 0) return;

    int r;
    if (perRow != 0) {
        // The division rounds down, so a row can exceed perRow: seven members with perRow 3 make
        // two rows of 4 and 3. Fewer members than perRow make one row.
        r = n / perRow;
        if (r <= 0) r = 1;
    } else {
        r = 1;
        double best = -1;
        const double target = double(R[2]) / double(R[3]);
        // Tries each row count up to n and keeps the one whose overall aspect is closest to R's.
        // Four 100 x 50 members in 400 x 200 give 8 for one row and 2 for two; the target is 2, so
        // two rows are used.
        for (int k = 1; n / k >= 1; ++k) {
            const int c = (n + k - 1) / k;
            const double aspect = (double(c) * maxW) / (double(k) * maxH);
            const double distance = std::fabs(aspect - target);
            if (best < 0 || distance < best) best = distance, r = k;
        }
    }
    const int c = (n + r - 1) / r;
    // spacing is a total to be shared, not the gap itself: 30 with two columns and two rows gives
    // gaps of 10.
    const float G = float(spacing) / float(std::max(c, r) + 1);
    float Hc = (float(R[3]) - float(r - 1) * G) / float(r);
    const float Wc = (float(R[2]) - float(c - 1) * G) / float(c);
    // Cells too tall for the common shape are lowered to what their width allows. In the 400 x 200
    // example Hc is 95 and Wc is 195, so the height stays 95 and each member becomes 190 wide.
    if (Hc / Wc > maxH / maxW) Hc = Wc * maxH / maxW;

    int next = 0;
    for (int row = 0; row < r; ++row) {
        const int k = n / r + (row < n % r ? 1 : 0);
        int rowWidth = int((k - 1) * G);
        for (int j = 0; j < k; ++j) {
            ggLayoutCell &cell = m_children[m_children.keyAt(members[next + j])];
            // Starting from designRect makes a repeated call independent of the previous
            // arrangement.
            std::copy(cell.designRect, cell.designRect + 4, cell.rect);
            cell.rect[3] = int(Hc);
            cell.rect[2] =
                cell.designRect[3] > 0 ? cell.rect[3] * cell.designRect[2] / cell.designRect[3] : 0;
            rowWidth += cell.rect[2];
        }
        // Centres the row: 190 + 10 + 190 = 390 in a width of 400 starts 5 units in.
        int x = R[0] + (R[2] - rowWidth) / 2;
        for (int j = 0; j < k; ++j) {
            ggLayoutCell &cell = m_children[m_children.keyAt(members[next + j])];
            cell.rect[0] = x;
            cell.rect[1] = int(float(R[1]) + float(row) * (G + Hc) +
                               (float(R[3]) - Hc * float(r) - float(r - 1) * G) * 0.5f);
            x = int(float(x) + (float(cell.rect[2]) + G));
        }
        next += k;
    }
    // The new rectangles reach the widgets only through this call.
    resize(width, height);
}

// Returns null for an unknown name. The widget stays owned by the layout, so the caller must not
// delete it.
ggWidget *ggLayout::widget(const AString &name) const
{
    const int i = m_children.indexOf(name);
    return i < 0 ? nullptr : m_children.valueAt(i).widget;
}

ATArray<ggWidget *> ggLayout::widgetsOfGroup(int group) const
{
    ATArray<ggWidget *> result;
    for (int i = 0; i < m_children.count(); ++i)
        if (m_children.valueAt(i).group == group) result.append(m_children.valueAt(i).widget);
    return result;
}

void ggLayout::remove(const AString &name)
{
    const int i = m_children.indexOf(name);
    if (i < 0) return;
    delete m_children.valueAt(i).widget;
    m_children.removeAt(i);
}

// The search restarts after each removal because removeAt() moves the last entry into the gap; a
// single forward pass would skip that entry.
void ggLayout::removeGroup(int group)
{
    for (;;) {
        int found = -1;
        for (int i = 0; i < m_children.count() && found < 0; ++i)
            if (m_children.valueAt(i).group == group) found = i;
        if (found < 0) return;
        delete m_children.valueAt(found).widget;
        m_children.removeAt(found);
    }
}

ggLayout &ggLayout::clear()
{
    for (int i = 0; i < m_children.count(); ++i) delete m_children.valueAt(i).widget;
    m_children = ATHash<AString, ggLayoutCell>();
    return *this;
}

void ggLayout::draw()
{
    for (int i = 0; i < m_children.count(); ++i) {
        ggWidget *child = m_children.valueAt(i).widget;
        if (child->shown) child->draw();
    }
}

// The event goes to every shown child even after one has handled it, so overlapping widgets can
// all react.
bool ggLayout::mousePress(const int point[2], int buttons)
{
    bool handled = false;
    for (int i = 0; i < m_children.count(); ++i) {
        ggWidget *child = m_children.valueAt(i).widget;
        const int copy[2] = {point[0], point[1]};
        if (child->shown) handled |= child->mousePress(copy, buttons);
    }
    return handled;
}

bool ggLayout::mouseRelease(const int point[2], int buttons)
{
    bool handled = false;
    for (int i = 0; i < m_children.count(); ++i) {
        ggWidget *child = m_children.valueAt(i).widget;
        const int copy[2] = {point[0], point[1]};
        if (child->shown) handled |= child->mouseRelease(copy, buttons);
    }
    return handled;
}

// Reaching all shown children lets the one the pointer left drop its hover in the same call in
// which another gains it.
bool ggLayout::mouseMove(const int point[2], int buttons)
{
    bool handled = false;
    for (int i = 0; i < m_children.count(); ++i) {
        ggWidget *child = m_children.valueAt(i).widget;
        const int copy[2] = {point[0], point[1]};
        if (child->shown) handled |= child->mouseMove(copy, buttons);
    }
    return handled;
}

// Sends each shown child a move to a point above and left of its corner, so its own mouseMove()
// clears the hover. Hidden children keep their state.
void ggLayout::resetHover()
{
    for (int i = 0; i < m_children.count(); ++i) {
        ggWidget *child = m_children.valueAt(i).widget;
        if (!child->shown) continue;
        const int outside[2] = {child->x - 10, child->y - 10};
        child->mouseMove(outside, 0);
    }
}
