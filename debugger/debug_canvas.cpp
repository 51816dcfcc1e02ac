/*
 * Draws a model's rows as runs of character cells and turns mouse, wheel and key input into caret,
 * selection and scroll changes. layoutLine gives each run its columns, and painting, hit testing,
 * double-click selection and copying all work from it, so what is seen, hit and copied agrees. The
 * input handlers change the caret, anchor and end fields and ask for a repaint. paintEvent then
 * reads the scroll bars back into topRow and leftColumn, which the mouse mapping uses until the
 * next paint. It also records the widest line painted, which serves as the document width when the
 * model gives none.
 */
#include "debugger/debug_canvas.h"

#include "debugger/detail/navigation_keys.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

#include "acore/aqt.h"

namespace {

// Ignored runs take no columns and leave the layout of their neighbours unchanged.
enum class RunKind { Ignored, Gap, Text, Picture };

// Covers the columns from start up to, but not including, start + width. The run at index i
// belongs to line->items[i], and callers rely on that pairing.
struct Run {
    RunKind kind;
    int64_t start;
    int64_t width;
};

// Columns and pixels are kept far inside 64 bits whatever a model hands out.
constexpr int64_t columnLimit = int64_t(1) << 40;

// Two bounded values can be added or subtracted, and one can be negated, without overflow.
// Unbounded, negating INT64_MIN would overflow.
int64_t bounded(int64_t value)
{
    return std::clamp(value, -columnLimit, columnLimit);
}

RunKind runKind(const AVariant &value)
{
    switch (value.type()) {
    case AVariant::Int:
    case AVariant::Real: return RunKind::Gap;
    case AVariant::String: return RunKind::Text;
    case AVariant::Data:
    case AVariant::Pointer: return RunKind::Picture;
    default: return RunKind::Ignored;
    }
}

// Returns false both for a style that is no map and for a missing key. In both cases *out is left
// alone, so a caller's default survives.
bool styleValue(const AVariant &style, const char *key, AVariant *out)
{
    if (style.type() != AVariant::Map) return false;
    const AVariantMap map = style.toMap();
    const int index = map.indexOf(AString(key));
    if (index < 0) return false;
    *out = map.valueAt(index);
    return true;
}

// Widths and copied text both count this string's UTF-16 units, so a character outside the basic
// plane takes two columns.
QString runText(const EditoryItem &item)
{
    return toQString(item.value.toString());
}

// The widths of a line's runs, laid from column 0.
void layoutLine(const EditoryLine *line, std::vector<Run> &runs)
{
    runs.clear();
    // sum is the column where the next run starts, and previous is the width of the last run that
    // was not ignored.
    int64_t sum = 0, previous = 0;
    bool first = true;
    for (const EditoryItem &item : line->items) {
        const RunKind kind = runKind(item.value);
        int64_t width = 0;
        switch (kind) {
        case RunKind::Gap: {
            // Bounded before it is negated below. With sum 12, a real -20 gives width 8, so the
            // next run starts at column 20. After a text 4 wide, an integer -10 gives 6.
            const int64_t n = bounded(item.value.toInt());
            if (n >= 0)
                width = n;
            else {
                // Tabs to an absolute column (a real), or pads the previous run (an integer).
                width = first ? 1 : (item.value.type() == AVariant::Real ? -n - sum : -n - previous);
                // Text that already passed the tab stop still gets one blank column: with sum 25,
                // a real -20 gives -5, which becomes 1.
                if (width <= 0) width = 1;
            }
            break;
        }
        case RunKind::Text: width = runText(item).size(); break;
        case RunKind::Picture: {
            // Without a count the width stays 0, so painting skips the picture and itemAt cannot
            // find it.
            AVariant count;
            if (styleValue(item.style, "count", &count))
                width = std::clamp<int64_t>(count.toInt(), 0, columnLimit);
            break;
        }
        case RunKind::Ignored: break;
        }
        // Ignored runs are stored too, before the skip below, or the indices of runs and
        // line->items would drift apart.
        runs.push_back({kind, sum, width});
        if (kind == RunKind::Ignored) continue;
        sum = bounded(sum + width);
        previous = width;
        first = false;
    }
}

// Red is in the low byte: 0x0000FF is red and 0xFF0000 is blue. Higher bits are dropped, so the
// colour is always opaque.
QColor itemColour(int64_t colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

// A pixel coordinate truncated to a whole pixel, kept where QPainter's integers hold it.
int px(double value)
{
    // The negated comparison also catches NaN, which would otherwise reach the cast to int.
    if (!(value > -(1 << 24))) return -(1 << 24);
    if (value > (1 << 24)) return 1 << 24;
    return int(value);
}

// x1 and y1 are exclusive while QRect's corner points are inclusive, hence the -1. Spans 0 to 10
// and 10 to 20 meet without sharing a pixel, which the inverted selection depends on.
QRect spanRect(double x0, double y0, double x1, double y1)
{
    return QRect(QPoint(px(x0), px(y0)), QPoint(px(x1) - 1, px(y1) - 1));
}

bool isSelectionEmpty(int64_t anchorRow, int64_t anchorCol, int64_t endRow, int64_t endCol)
{
    return anchorRow == endRow && anchorCol == endCol;
}

} // namespace

// The model is held as a plain pointer and not deleted here, so it must live as long as events can
// arrive. With a null model the canvas has no rows and paints only its base colour.
Interactive::Interactive(QWidget *parent, AEditory *model) : DebugCharGrid(parent), model(model) {}

Interactive::~Interactive() = default;

// The count passes through a signed 32-bit value and may come out negative. clampPosition and the
// scroll ranges then settle on row 0.
int64_t Interactive::rowCount() const
{
    return model ? int64_t(int32_t(model->lineCount())) : 0;
}

// A negative column count selects the widest line painted so far. That is 0 before the first paint
// and only grows, so the caret's reach widens as longer lines come into view.
int64_t Interactive::documentWidth() const
{
    const int64_t width = model ? model->columnCount() : -1;
    return width < 0 ? widestLine : bounded(width);
}

// Lays the line out afresh on each call. A run at column 4 with width 3 answers for columns 4, 5
// and 6. Runs of width 0 never match.
EditoryItem Interactive::itemAt(int64_t column, int64_t row)
{
    EditoryLine *line = model ? model->lineItems(row) : nullptr;
    if (!line) return EditoryItem();
    std::vector<Run> runs;
    layoutLine(line, runs);
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].kind == RunKind::Ignored) continue;
        if (runs[i].start <= column && column < runs[i].start + runs[i].width) return line->items[int(i)];
    }
    return EditoryItem();
}

// Paints from back to front: base colour, line bands with their runs, caret, marks, then the
// selection. The selection has to come last because it inverts whatever is already there.
void Interactive::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = event->rect();
    painter.fillRect(area, viewport()->palette().color(QPalette::Base));
    if (!isEnabled() || !model) return;

    // The scroll bars decide. Values that keepCaretInView stored in these fields are replaced by
    // what the bars accepted within their range.
    topRow = verticalScrollBar()->value();
    leftColumn = horizontalScrollBar()->value();
    const int c = charWidth, L = lineHeight;
    const int V = visibleRows(), Vc = visibleColumns();
    const int viewWidth = viewport()->width();
    const bool selectionEmpty = isSelectionEmpty(anchorRow, anchorCol, endRow, endCol);

    std::vector<Run> runs;
    EditoryLine *line = model->lineItems(topRow);
    while (line) {
        const int64_t row = line->row;
        // A band is at least one row high, so the walk always moves on.
        const int64_t rows = std::clamp<int64_t>(line->rows, 1, columnLimit);
        // Negative for a line that begins above the top row, whose band then starts above the
        // viewport.
        const int64_t r = row - topRow;
        const double bandTop = double(r) * L, bandBottom = double(r + rows) * L;
        // Bands outside the dirty area are stepped over without layout, so they do not add to
        // widestLine either.
        if (!(area.top() >= bandBottom || area.bottom() < bandTop)) {
            const QRect band = spanRect(0, bandTop, viewWidth, bandBottom);
            if (const uint32_t background = model->backgroundColor())
                painter.fillRect(band, itemColour(background));
            // A line's own colour wins over the caret row highlight, and the highlight shows only
            // while nothing is selected.
            if (line->colour)
                painter.fillRect(band, itemColour(line->colour));
            else if (caretRow >= row && caretRow < row + rows && selectionEmpty)
                painter.fillRect(band, QColor(160, 208, 208));

            layoutLine(line, runs);
            // Centres the text in a band of several rows. With 3 rows of 20 pixels the baseline
            // moves down by 2 * 20 / 2 = 20, onto the middle row.
            const int baseline = px(bandTop + L - descent + double((rows - 1) * L / 2));
            int64_t total = 0;
            for (size_t i = 0; i < runs.size(); ++i) {
                const Run &run = runs[i];
                const EditoryItem &item = line->items[int(i)];
                // Taken before the visibility test below, so that runs scrolled out sideways still
                // count towards the line's width.
                if (run.kind != RunKind::Ignored) total = run.start + run.width;
                const int64_t x = run.start - leftColumn;
                const double left = double(x) * c, right = double(x + run.width) * c;
                if (run.kind == RunKind::Ignored || run.width == 0 || right <= area.left() ||
                    left > area.right())
                    continue;
                const QRect cells = spanRect(left, bandTop, right, bandBottom);
                // A gap shows the band behind it unless its style is an integer, which is then its
                // fill colour.
                if (run.kind == RunKind::Gap) {
                    if (item.style.type() == AVariant::Int)
                        painter.fillRect(cells, itemColour(item.style.toInt()));
                    continue;
                }
                if (run.kind == RunKind::Picture) {
                    AVariant w, h, bpp, size;
                    if (!styleValue(item.style, "w", &w) || !styleValue(item.style, "h", &h)) continue;
                    const int64_t width = w.toInt(), height = h.toInt();
                    // At 32768 pixels a side the stride is at most 131072, which fits the int
                    // QImage takes. stride * height can reach 2^32 and is therefore computed in 64
                    // bits.
                    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) continue;
                    const bool rgb = styleValue(item.style, "bpp", &bpp) && bpp.toInt() == 24;
                    // Rounds each line up to a multiple of 4 bytes: 5 pixels of RGB888 are 15
                    // bytes and become 16.
                    const int64_t stride = (width * (rgb ? 3 : 4) + 3) & ~int64_t(3);
                    AVariant value = item.value;
                    // Declared outside the branch because QImage only refers to the buffer. The
                    // bytes have to stay alive until drawImage is done.
                    AData bytes;
                    const uchar *data = nullptr;
                    int64_t have = 0;
                    if (value.type() == AVariant::Data) {
                        bytes = value.toData();
                        data = bytes.constData();
                        have = bytes.size();
                    } else if (styleValue(item.style, "size", &size)) {
                        data = static_cast<const uchar *>(value.rawData());
                        have = size.toInt();
                    }
                    if (!data || have < stride * height) continue;
                    const QImage image(data, int(width), int(height), int(stride),
                                       rgb ? QImage::Format_RGB888 : QImage::Format_ARGB32);
                    // Scales the image to the run's cells, so "w" and "h" describe the data and do
                    // not affect the layout.
                    painter.drawImage(cells, image);
                    continue;
                }
                // Text.
                const QString text = runText(item);
                // The model's colour is the default. An integer style or a map's "color" replaces
                // it, and a result of 0 means the palette's text colour.
                uint32_t textColour = model->textColor();
                bool hasFill = false;
                QColor fill;
                AVariant value;
                if (item.style.type() == AVariant::Int) textColour = uint32_t(item.style.toInt());
                if (styleValue(item.style, "color", &value)) textColour = uint32_t(value.toInt());
                if (styleValue(item.style, "fill", &value)) {
                    hasFill = true;
                    fill = itemColour(value.toInt());
                }
                const bool ctrl = modifiers & Qt::ControlModifier, shift = modifiers & Qt::ShiftModifier;
                const bool mouseIn = mouseRow >= row && mouseRow < row + rows && mouseColumn >= run.start &&
                                     mouseColumn < run.start + run.width;
                // Ctrl alone marks the link under the mouse, while Ctrl+Shift marks every visible
                // link. Both depend on modifiers and the mouse cell kept from the last input
                // event.
                const bool link = !item.link.isNone() && ((shift && ctrl) || (ctrl && mouseIn));
                QPen pen(link ? QColor(0, 0, 255)
                              : (textColour ? itemColour(textColour)
                                            : viewport()->palette().color(QPalette::Text)));
                if (hasFill) painter.fillRect(cells, fill);
                painter.setPen(pen);
                painter.drawText(QPoint(px(left), baseline), text);
                if (link) {
                    const int y = baseline + std::max(1, pen.width());
                    painter.drawLine(QPoint(px(left), y), QPoint(px(right), y));
                }
                // Shades each styled text equal to the current item's, ignoring outer spaces, so
                // "eax " matches " eax". The shade is translucent because it goes over text
                // already drawn.
                if (!item.style.isNone() && currentItem.value.type() == AVariant::String &&
                    !currentItem.style.isNone() && runText(currentItem).trimmed() == text.trimmed())
                    painter.fillRect(cells, QColor(0, 0, 0, 64));
            }
            widestLine = int(std::max<int64_t>(widestLine, std::min<int64_t>(total, INT32_MAX)));
        }
        // The walk ends with the first band that reaches below the dirty area, so a small update
        // near the top asks the model for few lines.
        if (double(r + rows) * L > area.bottom()) break;
        EditoryLine *next = model->lineItems(row + rows);
        // A model that hands back a line at or above this one would never end the walk.
        if (next && next->row <= row) break;
        line = next;
    }

    // Set after the walk because widestLine may have grown in it. With 100 rows and 30 visible the
    // last top row is 70.
    verticalScrollBar()->setRange(0, int(std::clamp<int64_t>(rowCount() - V, 0, INT32_MAX)));
    verticalScrollBar()->setPageStep(V);
    horizontalScrollBar()->setRange(0, int(std::clamp<int64_t>(documentWidth() - Vc, 0, INT32_MAX)));
    horizontalScrollBar()->setPageStep(Vc);

    if (caretShown && (hasFocus() || viewport()->hasFocus()) && caretCol >= leftColumn &&
        caretCol <= leftColumn + Vc && caretRow >= topRow && caretRow <= topRow + V)
        painter.fillRect(QRect(int((caretCol - leftColumn) * c), int((caretRow - topRow) * L), 2, L),
                         palette().color(QPalette::WindowText));

    paintMarks(painter, V, viewport()->height());

    if (!selectionEmpty) {
        // With a white source this operation yields the inverse of what is painted. A pixel
        // covered twice would return to its old look, so the rectangles below must not overlap.
        painter.setCompositionMode(QPainter::RasterOp_SourceAndNotDestination);
        int64_t r1 = anchorRow, c1 = anchorCol, r2 = endRow, c2 = endCol;
        // Only local copies are put in order. The fields keep the direction of the selection,
        // whose end follows the caret as it moves.
        if (r1 > r2 || (r1 == r2 && c1 > c2)) {
            std::swap(r1, r2);
            std::swap(c1, c2);
        }
        const double y1 = double(r1 - topRow) * L, y2 = double(r2 - topRow) * L;
        if (r1 == r2) {
            painter.fillRect(spanRect(double(c1 - leftColumn) * c, y1, double(c2 - leftColumn) * c, y1 + L),
                             Qt::white);
        } else {
            // The first row is inverted from its start column to past the right edge, the rows
            // between in full, and the last row from column 0 to its end column.
            const double x1 = c1 < leftColumn ? 0 : double(c1 - leftColumn) * c;
            painter.fillRect(spanRect(x1, y1, x1 + viewWidth, y1 + L), Qt::white);
            if (r2 - r1 > 1) painter.fillRect(spanRect(0, y1 + L, viewWidth, y2), Qt::white);
            painter.fillRect(spanRect(-double(leftColumn) * c, y2, double(c2 - leftColumn) * c, y2 + L),
                             Qt::white);
        }
    }
}

// Asks for one row more than fits, to cover a row cut by the bottom edge. Kinds 1 to 4 are small
// shapes in one cell, kind 0 is an arrow between rows, and other kinds draw nothing.
void Interactive::paintMarks(QPainter &painter, int rows, int height)
{
    ATArray<EditoryMark> *marks = model->marks(topRow, int64_t(rows) + 1);
    if (!marks) return;
    const double c = charWidth, L = lineHeight;
    const int V = rows;
    // Arrows indent by their span over the view's height; a view of one row has no spread.
    const double spread = std::max(1, V - 1);

    auto draw = [&](const EditoryMark &mark, bool active) {
        if (active) {
            painter.setPen(QColor(255, 0, 0));
            painter.setBrush(QColor(255, 0, 0));
        } else {
            painter.setPen(viewport()->palette().color(QPalette::WindowText));
            painter.setBrush(Qt::black);
        }
        const auto triangle = [&](double x0, double y0, double x1, double y1, double x2, double y2) {
            QPolygon polygon;
            polygon << QPoint(px(x0), px(y0)) << QPoint(px(x1), px(y1)) << QPoint(px(x2), px(y2));
            painter.drawPolygon(polygon);
        };
        if (mark.kind >= 1 && mark.kind <= 4) {
            if (mark.fromRow < topRow || mark.leftColumn < leftColumn) return;
            static const QColor colours[4] = {QColor(0, 0, 255), QColor(255, 0, 0), QColor(0, 255, 0),
                                              QColor(255, 127, 0)};
            // Replaces the pen and brush chosen above, so shapes look the same on the caret's row
            // as elsewhere.
            const QColor colour = colours[mark.kind - 1];
            painter.setPen(colour);
            painter.setBrush(colour);
            const double x = double(mark.leftColumn - leftColumn) * c, y = double(mark.fromRow - topRow) * L;
            // A shape is 0.8 of a character wide and centred in the row: with c = 10 and L = 20, s
            // is 8 and t lies 6 below the row's top.
            const double s = 0.8 * c, t = y + (L - s) / 2;
            const QRect square(px(x + 0.1 * c), px(t), px(s), px(s));
            if (mark.kind == 1)
                painter.drawRect(square);
            else if (mark.kind == 2)
                painter.drawEllipse(square);
            else if (mark.kind == 3)
                triangle(x + 0.1 * c, t + s, x + 0.5 * c, t, x + 0.9 * c, t + s);
            else
                triangle(x + 0.1 * c, t, x + 0.5 * c, t + s, x + 0.9 * c, t);
            return;
        }
        if (mark.kind != 0) return;
        const double R = double(bounded(mark.rightColumn) - leftColumn);
        const double w = double(bounded(mark.rightColumn) - bounded(mark.leftColumn));
        const double m = std::max(1.0, w - 1.5);
        const int64_t from = bounded(mark.fromRow), to = bounded(mark.toRow);
        // a is the upper and b the lower row, relative to the top row, whichever way the arrow
        // points.
        const double a = double(std::min(from, to) - topRow), b = double(std::max(from, to) - topRow);
        const int64_t span = to > from ? to - from : from - to;
        const double S = double(std::min<int64_t>(span, V));
        // Indent of the vertical line in columns; longer arrows lie further left, so nested ones
        // stay apart. With columns 0 to 10, m is 8.5. A span of 10 in a view of 31 rows gives 10 *
        // 8.5 / 30 + 0.5, about 3.3.
        const double d = float(S * m / spread + 0.5);
        const double ta = a + 0.5, tb = b + 0.5;
        const double xv = (R - d - 0.3) * c, xr = (R - 0.3) * c;
        const int cc = px(c);
        // Two quarter arcs form the bends at the middle of both rows. Arc angles are in sixteenths
        // of a degree. The vertical line is left out once the span fills the view, leaving only
        // the ends.
        if (span > 0) {
            painter.drawArc(QRect(px(xv), px(ta * L), cc, cc), 90 * 16, 90 * 16);
            painter.drawLine(QPoint(px(xr), px(ta * L)), QPoint(px((R - d + 0.2) * c), px(ta * L)));
            painter.drawArc(QRect(px(xv), px(tb * L - c), cc, cc), 180 * 16, 90 * 16);
            painter.drawLine(QPoint(px(xr), px(tb * L)), QPoint(px((R - d + 0.2) * c), px(tb * L)));
            if (span < V)
                painter.drawLine(QPoint(px(xv), px(ta * L + c / 2)), QPoint(px(xv), px(tb * L - c / 2)));
            // When the target lies outside the view, an extra arrowhead shows the direction: at
            // the view's edge for a short span, or next to the bend at the source for a long one.
            if (to < from && a < 0) {
                const double y0 = span < V ? 0 : tb * L - 1.1 * c, y1 = span < V ? 0.6 * c : tb * L - 0.5 * c;
                triangle(xv, y0, xv - 0.3 * c, y1, xv + 0.3 * c, y1);
            } else if (to > from && tb * L >= height) {
                const double y0 = span < V ? height : ta * L + 1.1 * c;
                const double y1 = span < V ? height - 0.6 * c : ta * L + 0.5 * c;
                triangle(xv, y0, xv - 0.3 * c, y1, xv + 0.3 * c, y1);
            }
        } else {
            // A mark from a row to itself has no vertical part and is drawn as a small loop.
            painter.drawArc(QRect(px(xv), px(ta * L), cc, cc), 90 * 16, 180 * 16);
            painter.drawLine(QPoint(px(xr), px(ta * L + c)), QPoint(px(R * c), px(ta * L + c)));
            painter.drawArc(QRect(px((R - d) * c), px(ta * L), cc, cc), 270 * 16, 90 * 16);
        }
        // The arrowhead points right and touches rightColumn at the middle of the target row.
        const double tipX = R * c, tipY = (double(to - topRow) + 0.5) * L;
        triangle(tipX, tipY, tipX - 0.6 * c, tipY - 0.3 * c, tipX - 0.6 * c, tipY + 0.3 * c);
    };

    // Holds indices of marks that start or end on the caret's row. They are drawn after the others
    // and in reverse, so the earliest one ends up on top.
    std::vector<int> postponed;
    for (int i = 0; i < marks->count(); ++i) {
        const EditoryMark &mark = (*marks)[i];
        if (caretRow == mark.fromRow || caretRow == mark.toRow)
            postponed.push_back(i);
        else
            draw(mark, false);
    }
    // The marks of the caret's row lie on top.
    for (auto i = postponed.rbegin(); i != postponed.rend(); ++i) draw((*marks)[*i], true);
    painter.setBrush(Qt::NoBrush);
}

// The upper limits come first: in an empty document the row becomes -1 and then 0. The column may
// equal the width, which puts the caret after the last character.
void Interactive::clampPosition(int64_t &row, int64_t &column) const
{
    const int64_t count = rowCount(), width = documentWidth();
    if (row >= count) row = count - 1;
    if (row < 0) row = 0;
    if (column > width) column = width;
    if (column < 0) column = 0;
}

// Scrolls by the least amount needed: with 30 rows visible from row 0, a caret on row 30 makes row
// 1 the top. The bars limit the values to the range set by the last paint.
void Interactive::keepCaretInView()
{
    const int V = visibleRows(), Vc = visibleColumns();
    if (caretRow < topRow) topRow = caretRow;
    if (caretRow >= topRow + V) topRow = caretRow - V + 1;
    if (caretCol < leftColumn) leftColumn = caretCol;
    if (caretCol >= leftColumn + Vc) leftColumn = caretCol - Vc + 1;
    verticalScrollBar()->setValue(int(std::clamp<int64_t>(topRow, 0, INT32_MAX)));
    horizontalScrollBar()->setValue(int(std::clamp<int64_t>(leftColumn, 0, INT32_MAX)));
}

// Columns round to the nearest cell edge, as a caret sits between characters: at 8 pixels a cell,
// x = 3 gives column 0 and x = 5 gives column 1. Rows truncate. The result may lie outside the
// document, so callers clamp their caret copy.
void Interactive::mouseCell(const QPointF &position, int64_t &column, int64_t &row) const
{
    const QPoint at = position.toPoint();
    column = leftColumn + (at.x() + charWidth / 2) / charWidth;
    row = topRow + at.y() / lineHeight;
}

// Neither clamps nor scrolls; callers pass a position they want kept as it is.
void Interactive::setCursorPosition(int64_t column, int64_t row)
{
    caretCol = column;
    caretRow = row;
    anchorCol = endCol = column;
    anchorRow = endRow = row;
    currentItem = itemAt(caretCol, caretRow);
    viewport()->update();
}

void Interactive::goToLine(int64_t row)
{
    if (row < 0) return;
    const int V = visibleRows();
    int64_t top = row - V / 2;
    const int64_t highest = std::max<int64_t>(0, rowCount() - V);
    if (top > highest)
        top = highest;
    else if (top < 0)
        top = 0;
    // The bar's range may date from an earlier paint and would cut the new value short, so the
    // maximum is renewed before the value is read or set.
    verticalScrollBar()->setMaximum(int(std::min<int64_t>(highest, INT32_MAX)));
    setCursorPosition(caretCol, row);
    const int64_t v = verticalScrollBar()->value();
    // The first and last visible rows do not count as well in view. With top row 100 and 30 rows,
    // rows 101 to 128 leave the view where it is.
    if (!(v < row && row < v + V - 1)) verticalScrollBar()->setValue(int(std::min<int64_t>(top, INT32_MAX)));
}

// Common start of single and double clicks. The mouse cell stays unclamped while the caret is
// clamped, and the caret is hidden until updateCursor or a navigation key shows it.
void Interactive::pressAt(QMouseEvent *event)
{
    caretShown = false;
    mouseCell(event->localPos(), mouseColumn, mouseRow);
    modifiers = event->modifiers();
    caretRow = mouseRow;
    caretCol = mouseColumn;
    clampPosition(caretRow, caretCol);
    anchorRow = endRow = caretRow;
    anchorCol = endCol = caretCol;
    currentItem = itemAt(caretCol, caretRow);
}

void Interactive::mousePressEvent(QMouseEvent *event)
{
    pressAt(event);
    // pressAt has just set currentItem to the run under the click. The link is read out before
    // goToLine replaces currentItem with the item at the target.
    if ((modifiers & Qt::ControlModifier) && currentItem.link.type() == AVariant::Int)
        goToLine(currentItem.link.toInt());
    viewport()->update();
}

void Interactive::mouseMoveEvent(QMouseEvent *event)
{
    mouseCell(event->localPos(), mouseColumn, mouseRow);
    modifiers = event->modifiers();
    // A drag moves the end with the caret and leaves the anchor where the press put it. Dragging
    // past an edge scrolls through keepCaretInView.
    if (event->buttons() & Qt::LeftButton) {
        caretShown = false;
        caretRow = mouseRow;
        caretCol = mouseColumn;
        clampPosition(caretRow, caretCol);
        endRow = caretRow;
        endCol = caretCol;
        keepCaretInView();
        currentItem = itemAt(caretCol, caretRow);
        viewport()->update();
    } else if (modifiers & Qt::ControlModifier) {
        // The link underline follows the mouse while Ctrl is held, so movement alone needs a
        // repaint.
        viewport()->update();
    }
}

void Interactive::mouseDoubleClickEvent(QMouseEvent *event)
{
    pressAt(event);
    EditoryLine *line = model ? model->lineItems(caretRow) : nullptr;
    if (line) {
        std::vector<Run> runs;
        layoutLine(line, runs);
        for (size_t i = 0; i < runs.size(); ++i) {
            const Run &run = runs[i];
            const EditoryItem &item = line->items[int(i)];
            // The right edge counts as inside because mouseCell can round up to it. Where two runs
            // meet the left one is tried first, and the next gets its turn if that one cannot be
            // selected.
            if (caretCol < run.start || caretCol > run.start + run.width) continue;
            if (run.kind == RunKind::Text && !item.style.isNone()) {
                const QString text = runText(item);
                int leading = 0, trailing = 0;
                while (leading < text.size() && text[leading].isSpace()) ++leading;
                while (trailing < text.size() && text[text.size() - 1 - trailing].isSpace()) ++trailing;
                anchorRow = endRow = caretRow;
                // Outer spaces are left out: "  mov " at column 8 is 6 wide and selects columns 10
                // up to 13.
                anchorCol = run.start + leading;
                endCol = run.start + run.width - trailing;
                // In a text of spaces only, both counts cover the whole run and the ends cross.
                // This collapses the selection to an empty one.
                if (endCol < anchorCol) anchorCol = endCol;
                break;
            }
            if (run.kind == RunKind::Picture) {
                anchorRow = endRow = caretRow;
                anchorCol = run.start;
                endCol = run.start + run.width;
                break;
            }
        }
    }
    viewport()->update();
}

void Interactive::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Each event changes the size by one point whatever the wheel distance, between 5 and 30
    // points.
    const int points =
        std::clamp(viewport()->font().pointSize() + (event->angleDelta().y() >= 0 ? 1 : -1), 5, 30);
    setGridFont(points);
    event->accept();
    viewport()->update();
}

void Interactive::keyPressEvent(QKeyEvent *event)
{
    modifiers = event->modifiers();
    const int64_t V = visibleRows();
    const int64_t width = documentWidth(), count = rowCount();
    bool moved = false, selecting = false;
    // Steps move the caret without regard to the document's limits; the clamp after the loop
    // brings it back. The loop does not stop at a match, so each matching entry takes effect.
    for (const navigationKey &step : kNavigationKeys) {
        const bool select = event->matches(step.select);
        if (!select && !event->matches(step.move)) continue;
        moved = true;
        selecting = selecting || select;
        switch (step.what) {
        case 0: ++caretCol; break;
        case 1: --caretCol; break;
        case 2: caretCol = width; break;
        case 3: caretCol = 0; break;
        case 4: --caretRow; break;
        case 5: ++caretRow; break;
        // A page is one row short of the view, so one row of the old page stays visible.
        case 6: caretRow += V - 1; break;
        case 7: caretRow -= V - 1; break;
        case 8:
            // One past the last row; clampPosition turns it into count - 1.
            caretRow = count;
            caretCol = width;
            break;
        default:
            caretRow = 0;
            caretCol = 0;
            break;
        }
    }
    // Selects everything without moving the caret or scrolling. In an empty document endRow
    // becomes -1, which copySelection copes with.
    if (event->matches(QKeySequence::SelectAll)) {
        anchorRow = 0;
        anchorCol = 0;
        endRow = count - 1;
        endCol = width;
    }
    if (moved) {
        clampPosition(caretRow, caretCol);
        endRow = caretRow;
        endCol = caretCol;
        // Without a select key the anchor joins the caret and the selection collapses. With one it
        // stays, and the selection grows from it.
        if (!selecting) {
            anchorRow = caretRow;
            anchorCol = caretCol;
        }
        keepCaretInView();
        currentItem = itemAt(caretCol, caretRow);
        caretShown = true;
    }
    if (event->matches(QKeySequence::Copy)) copySelection();
    viewport()->update();
}

// Releasing Ctrl or Shift changes which links are underlined, so the view is painted again.
void Interactive::keyReleaseEvent(QKeyEvent *event)
{
    modifiers = event->modifiers();
    viewport()->update();
}

void Interactive::contextMenuEvent(QContextMenuEvent *event)
{
    emit signalContextMenu(this, event->globalPos());
    event->accept();
}

// Each call flips the caret and repaints only the cells on both sides of it, two rows high, rather
// than the whole view.
void Interactive::updateCursor()
{
    caretShown = !caretShown;
    const double c = charWidth, L = lineHeight;
    viewport()->update(spanRect(double(caretCol - leftColumn - 1) * c, double(caretRow - topRow) * L,
                                double(caretCol - leftColumn + 1) * c, double(caretRow - topRow + 2) * L));
}

void Interactive::copySelection()
{
    int64_t r1 = anchorRow, c1 = anchorCol, r2 = endRow, c2 = endCol;
    if (r1 > r2 || (r1 == r2 && c1 > c2)) {
        std::swap(r1, r2);
        std::swap(c1, c2);
    }
    if (r1 == r2 && c1 == c2) return; // nothing selected: the clipboard keeps what it has
    // Only rows the document has are copied: a selection of an empty document copies nothing.
    if (r1 < 0) {
        r1 = 0;
        c1 = 0;
    }
    // An end below the document takes the last row to its full length, so the end column no longer
    // applies.
    if (r2 >= rowCount()) {
        r2 = rowCount() - 1;
        c2 = INT64_MAX;
    }
    if (r1 > r2) return;
    QString text;
    std::vector<Run> runs;
    for (int64_t row = r1; row <= r2; ++row) {
        // Added before the line is looked up, so a row without a line still yields an empty line
        // in the copy.
        if (row != r1) text += QLatin1Char('\n');
        EditoryLine *line = model ? model->lineItems(row) : nullptr;
        if (!line) continue;
        int64_t from = 0, to = INT64_MAX;
        if (row == r1) from = c1;
        if (row == r2) to = c2;
        layoutLine(line, runs);
        for (size_t i = 0; i < runs.size(); ++i) {
            const Run &run = runs[i];
            // The part of the run inside the selection: a run over columns 4 to 10 with a
            // selection from 6 to 20 gives 6 to 10, which is mid(2, 4) of its text.
            const int64_t lo = std::max(from, run.start), hi = std::min(to, run.start + run.width);
            if (lo >= hi) continue;
            // Gaps become spaces so that columns stay aligned, limited to 2^20 for each run
            // because a model may hand out enormous widths. Pictures add nothing.
            if (run.kind == RunKind::Text)
                text += runText(line->items[int(i)]).mid(int(lo - run.start), int(hi - lo));
            else if (run.kind == RunKind::Gap)
                text += QString(int(std::min<int64_t>(hi - lo, 1 << 20)), QLatin1Char(' '));
        }
    }
    // A selection holding only pictures produces no text and leaves the clipboard as it was.
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
