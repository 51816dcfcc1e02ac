/*
 * Shows and edits bytes that are fetched through the accessor whenever they are needed; only undo
 * commands hold copies, of the bytes they can put back. Key and mouse handlers change nibble
 * positions; keyboard moves and edits then go through finishMove, which clamps, scrolls and
 * repaints. Scrolling passes through the scroll bars: makeVisible and gotoAddress set them, and
 * paintEvent reads firstRow and firstColumn back. An edit saves the old bytes in a command, pushes
 * it and only then writes, since the command's first redo does nothing.
 */
#include "debugger/debug_hexedit.h"

#include "debugger/detail/navigation_keys.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUndoStack>
#include <algorithm>

namespace {

constexpr int maxHistory = 100;

// Cells of a row past the address column: pairs, separators and characters.
constexpr int rowCells = 69;

} // namespace

HexEditUndoPaste::HexEditUndoPaste(const devMemoryView &access, HexEdit *editor, int64_t address, int count,
                                   const QByteArray &bytes)
    : editor(editor), access(access), address(address), count(count), bytes(bytes)
{}

HexEditUndoPaste::~HexEditUndoPaste() = default;

void HexEditUndoPaste::undo()
{
    exchange();
}

void HexEditUndoPaste::redo()
{
    // QUndoStack::push calls redo at once, before the editor writes. Exchanging here would run
    // gotoAddress and lose the nibble position that type still uses.
    if (first) {
        first = false;
        return;
    }
    exchange();
}

// Swaps the stored bytes with those in the data, so one step serves both undo and redo: after each
// call, bytes holds the version that the data has just lost.
void HexEditUndoPaste::exchange()
{
    QByteArray now;
    // The data may have shrunk since the edit: bytes past its end are neither read nor written.
    const int64_t size = std::max<int64_t>(0, access.size());
    for (int i = 0; i < count; ++i) {
        const int64_t offset = address + i;
        const bool inside = offset >= 0 && offset < size;
        // Positions outside the data still get a 0, so that bytes[i] stays matched to address + i.
        now.append(char(inside ? access.read(offset) : 0));
        if (inside) access.write(offset, uint8_t(i < bytes.size() ? bytes[i] : 0));
    }
    bytes = now;
    if (editor) editor->gotoAddress(address, false);
    first = false;
}

HexEdit::HexEdit(QWidget *parent, const devMemoryView &access)
    : DebugCharGrid(parent), access(access), undoStack(new QUndoStack(this))
{
    undoStack->setUndoLimit(100);
    const uint32_t top = uint32_t(call(devAccess::BaseAddress)) + uint32_t(call(devAccess::Size));
    addressDigits = 1;
    // Hexadecimal digits of the end address, counted from its highest set bit: 0x10000 has 17
    // bits, and (17 + 3) / 4 gives 5. Zero is kept out because __builtin_clz is undefined for it.
    if (access.access.isBound() && top != 0) addressDigits = (32 - __builtin_clz(top) + 3) / 4;
}

HexEdit::~HexEdit()
{
    // The commands hold a pointer to the editor: they go first.
    undoStack->clear();
    call(devAccess::Closing);
}

int64_t HexEdit::call(int op, int64_t address, int64_t value) const
{
    return access.access(access.item, op, address, value);
}

int64_t HexEdit::dataSize() const
{
    return std::max<int64_t>(0, call(devAccess::Size));
}

uint8_t HexEdit::readByte(int64_t offset) const
{
    if (offset < 0 || offset >= dataSize()) return 0;
    return uint8_t(call(devAccess::Read, offset));
}

void HexEdit::writeByte(int64_t offset, uint8_t value)
{
    if (offset < 0 || offset >= dataSize()) return;
    // The byte travels sign-extended: 0xFF is passed as -1.
    call(devAccess::Write, offset, int64_t(int8_t(value)));
}

int64_t HexEdit::rowCount() const
{
    // The extra row gives position 2N a place when the last row is full: 32 bytes make 3 rows, and
    // position 64 lies in row 2.
    return dataSize() / 16 + 1;
}

int64_t HexEdit::cursorCell() const
{
    // Position 37 is the low nibble of byte 18, the third byte of its row: with d = 5 its cell is
    // 5 + 2 + 6 + 1 = 14 among the pairs and 5 + 52 + 2 = 59 among the characters.
    const int64_t byte = (cursor >> 1) & 15;
    return hexArea ? addressDigits + 2 + 3 * byte + (cursor & 1) : addressDigits + 52 + byte;
}

void HexEdit::fillCells(QPainter &painter, int64_t row, int64_t cell, int64_t cells, const QColor &colour)
{
    // A range that ends exactly at the start of a row arrives here as 3 * 0 - 1 = -1 or 0 cells,
    // and nothing is drawn.
    if (cells <= 0) return;
    const int64_t x = (cell - firstColumn) * charWidth, y = (row - firstRow) * lineHeight;
    if (y > viewport()->height() || y + cells * lineHeight < 0) return;
    painter.fillRect(QRect(int(std::clamp<int64_t>(x, -charWidth, INT32_MAX / 2)),
                           int(std::clamp<int64_t>(y, -lineHeight, INT32_MAX / 2)), int(cells * charWidth),
                           lineHeight),
                     colour);
}

void HexEdit::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, palette().brush(QPalette::Base));
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) return;

    // The scroll bars hold the origin: the user's scrolling reaches firstRow and firstColumn here,
    // and hitTest and makeVisible then work from these values.
    firstRow = verticalScrollBar()->value();
    firstColumn = horizontalScrollBar()->value();
    const int64_t d = addressDigits, N = dataSize(), rows = rowCount();
    const int V = visibleRows(), Vc = visibleColumns();

    // Highlights of the applied edits, under the text.
    const QColor grey(0xBB, 0xBB, 0xBB);
    // Commands below index are applied and those from index on are undone, so only the bytes of
    // edits in force turn grey.
    for (int i = 0; i < undoStack->index() && i < undoStack->count(); ++i) {
        const auto *edit = dynamic_cast<const HexEditUndoPaste *>(undoStack->command(i));
        if (!edit || edit->count <= 0) continue;
        // end is exclusive. An edit of 4 bytes at 0x1E has I = 14 in row 1 and F = 2 in row 2: the
        // first row gets 47 - 42 = 5 cells, two pairs and the blank between them, and the last row
        // 3 * 2 - 1 = 5.
        const int64_t first = edit->address, end = edit->address + edit->count;
        const int64_t I = first & 15, F = end & 15, firstLine = first >> 4, lastLine = end >> 4;
        if (firstLine == lastLine) {
            fillCells(painter, firstLine, d + 2 + 3 * I, (F - I) * 3 - 1, grey);
            fillCells(painter, firstLine, d + 52 + I, F - I, grey);
            continue;
        }
        fillCells(painter, firstLine, d + 2 + 3 * I, 47 - 3 * I, grey);
        fillCells(painter, firstLine, d + 52 + I, 16 - I, grey);
        for (int64_t line = firstLine + 1; line < lastLine; ++line) {
            if (line < firstRow) continue;
            if (line >= firstRow + V + 1) break;
            fillCells(painter, line, d + 2, 47, grey);
            fillCells(painter, line, d + 52, 16, grey);
        }
        fillCells(painter, lastLine, d + 2, 3 * F - 1, grey);
        fillCells(painter, lastLine, d + 52, F, grey);
    }

    const int64_t base = call(devAccess::BaseAddress);
    const QColor text = palette().color(QPalette::Text);
    for (int i = 0; i < V && firstRow + i < rows; ++i) {
        const int top = i * lineHeight;
        // A caret blink repaints a small rectangle, so rows outside it cost no accessor calls.
        if (top > area.bottom() || top + lineHeight <= area.top()) continue;
        const int baseline = (i + 1) * lineHeight - descent;
        auto at = [&](int64_t cell) { return int((cell - firstColumn) * charWidth); };
        const int64_t row = firstRow + i;
        painter.setPen(text);
        painter.drawText(at(0), baseline,
                         QStringLiteral("%1: ").arg(qulonglong(uint64_t(base) + uint64_t(row) * 16), int(d),
                                                    16, QLatin1Char('0')));
        painter.drawText(at(d + 25), baseline, QStringLiteral("|"));
        painter.drawText(at(d + 50), baseline, QStringLiteral("|"));
        for (int j = 0; j < 16; ++j) {
            const int64_t offset = row * 16 + j;
            // The last row may hold fewer than 16 bytes, or none when N is a multiple of 16.
            if (offset >= N) break;
            const int64_t colour = call(devAccess::Colour, offset);
            painter.setPen(
                colour ? QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF))
                       : text);
            const uint8_t byte = uint8_t(call(devAccess::Read, offset));
            painter.drawText(at(d + 2 + 3 * j), baseline,
                             QStringLiteral("%1").arg(uint(byte), 2, 16, QLatin1Char('0')));
            const char character = char(byte);
            painter.drawText(at(d + 52 + j), baseline,
                             byte > 31 ? QString::fromLocal8Bit(&character, 1) : QStringLiteral("."));
        }
    }

    const int64_t cursorRow = cursor >> 5, cell = cursorCell();
    if (cursorShown && (hasFocus() || viewport()->hasFocus()) && cell >= firstColumn &&
        cell <= firstColumn + Vc && cursorRow >= firstRow && cursorRow <= firstRow + V)
        painter.fillRect(QRect(int((cell - firstColumn) * charWidth),
                               int((cursorRow - firstRow + 1) * lineHeight - descent + 1), charWidth, 2),
                         palette().brush(QPalette::WindowText));

    if (selectionAnchor != selectionEnd) {
        // White ANDed with the inverted destination leaves the inverse of what is there, so the
        // selection has to be painted after the text and the highlights.
        painter.setCompositionMode(QPainter::RasterOp_SourceAndNotDestination);
        const int64_t lo = std::min(selectionAnchor, selectionEnd),
                      hi = std::max(selectionAnchor, selectionEnd);
        // Nibble positions are widened to whole bytes: 3 to 5 gives K = 1 and E = (5 + 1) >> 1 =
        // 3, which covers bytes 1 and 2.
        const int64_t K = (lo >> 1) & 15, firstLine = lo >> 5;
        const int64_t E = ((hi & 31) + (hi & 1)) >> 1, lastLine = hi >> 5;
        if (firstLine == lastLine) {
            fillCells(painter, firstLine, d + 2 + 3 * K, (E - K) * 3 - 1, Qt::white);
            fillCells(painter, firstLine, d + 52 + K, E - K, Qt::white);
        } else {
            fillCells(painter, firstLine, d + 2 + 3 * K, 47 - 3 * K, Qt::white);
            fillCells(painter, firstLine, d + 52 + K, 16 - K, Qt::white);
            for (int64_t line = std::max(firstLine + 1, firstRow); line < lastLine && line <= firstRow + V;
                 ++line) {
                fillCells(painter, line, d + 2, 47, Qt::white);
                fillCells(painter, line, d + 52, 16, Qt::white);
            }
            fillCells(painter, lastLine, d + 2, 3 * E - 1, Qt::white);
            fillCells(painter, lastLine, d + 52, E, Qt::white);
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // The ranges follow the data size and the window here; setValue calls elsewhere are held to
    // the range that was set last.
    verticalScrollBar()->setRange(0, int(std::clamp<int64_t>(rows - V, 0, INT32_MAX)));
    horizontalScrollBar()->setRange(0, int(std::max<int64_t>(0, d + rowCells - Vc)));
}

void HexEdit::updateCursor()
{
    cursorShown = !cursorShown;
    // Covers the cell before the caret as well as its own, and two rows, because the underline
    // reaches below its row when descent is under 3 pixels.
    viewport()->update(QRect(int((cursorCell() - firstColumn - 1) * charWidth),
                             int(((cursor >> 5) - firstRow) * lineHeight), 2 * charWidth, 2 * lineHeight));
}

// Turns a pixel position into a nibble position. The row is held inside the document, but in the
// last row the result may still lie past 2N; finishMove clamps it on the next move, and type and
// paste check it themselves.
int64_t HexEdit::hitTest(const QPointF &position, bool hex, int64_t *cellOut, int64_t *rowOut) const
{
    const QPoint at = position.toPoint();
    const int64_t d = addressDigits;
    const int64_t cell = std::clamp<int64_t>(at.x() / charWidth + firstColumn, 0, d + rowCells);
    const int64_t row = std::clamp<int64_t>(at.y() / lineHeight + firstRow, 0, rowCount() - 1);
    if (cellOut) *cellOut = cell;
    if (rowOut) *rowOut = row;
    const int64_t b = row * 32;
    if (hex) {
        if (cell < d + 2) return b;
        if (cell >= d + 49) return b + 31;
        // k = 4 is the low digit of byte 1 and gives 2 + 1 = 3; k = 5, the blank after it, gives 2
        // + 2 = 4.
        const int64_t k = cell - d - 2;
        // The blank after a pair belongs to the next byte's high nibble.
        return b + (k / 3) * 2 + k % 3;
    }
    if (cell <= d + 52) return b;
    const int64_t t = cell - d - 52;
    // Characters give even positions, one per byte. Beyond the sixteenth the result is 31, so a
    // drag to the right edge takes in the last byte, which an end at 30 leaves out.
    return t <= 15 ? b + 2 * t : b + 31;
}

void HexEdit::makeVisible(int64_t row, int64_t cell)
{
    const int V = visibleRows(), Vc = visibleColumns();
    // Moves the origin by the least that brings the cell into view: with 20 rows shown from row 0,
    // row 25 makes firstRow 25 - 20 + 1 = 6.
    if (row < firstRow) firstRow = row;
    if (row >= firstRow + V) firstRow = row - V + 1;
    if (cell < firstColumn) firstColumn = cell;
    if (cell >= firstColumn + Vc) firstColumn = cell - Vc + 1;
    verticalScrollBar()->setValue(int(std::clamp<int64_t>(firstRow, 0, INT32_MAX)));
    horizontalScrollBar()->setValue(int(std::clamp<int64_t>(firstColumn, 0, INT32_MAX)));
}

void HexEdit::mousePressEvent(QMouseEvent *event)
{
    int64_t cell = 0;
    const QPoint at = event->localPos().toPoint();
    cell = std::clamp<int64_t>(at.x() / charWidth + firstColumn, 0, addressDigits + rowCells);
    // The press picks the area before hitTest needs it, and a drag keeps it, so a selection begun
    // among the pairs stays measured in pairs.
    hexArea = cell < addressDigits + 51;
    cursor = selectionAnchor = selectionEnd = hitTest(event->localPos(), hexArea, nullptr, nullptr);
    cursorShown = false;
    // The next edit starts a new run and so records its place in the history.
    typingRun = false;
    viewport()->update();
}

void HexEdit::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) return;
    int64_t cell = 0, row = 0;
    selectionEnd = hitTest(event->localPos(), hexArea, &cell, &row);
    cursorShown = false;
    // A drag beyond an edge yields a row or cell outside the view, and making it visible scrolls
    // the grid.
    makeVisible(row, cell);
    viewport()->update();
}

void HexEdit::mouseDoubleClickEvent(QMouseEvent *)
{
    typingRun = false;
    viewport()->update();
}

void HexEdit::keyReleaseEvent(QKeyEvent *)
{
    viewport()->update();
}

void HexEdit::finishMove(bool select, bool edit)
{
    // Callers add and subtract without checking bounds, so clamping comes first: the selection,
    // the scrolling and the caret below all use the clamped value. 2N stays allowed.
    cursor = std::clamp<int64_t>(cursor, 0, 2 * dataSize());
    selectionEnd = cursor;
    if (!select) selectionAnchor = cursor;
    // An edit keeps the run going and a plain move ends it, which decides whether the next edit
    // adds a history entry.
    typingRun = edit;
    makeVisible(cursor >> 5, cursorCell());
    cursorShown = true;
    viewport()->update();
}

void HexEdit::keyPressEvent(QKeyEvent *event)
{
    // One row less than the view, so a page step keeps a row in common: 20 visible rows move 19 *
    // 32 = 608 nibbles.
    const int64_t page = int64_t(visibleRows() - 1) * 32;
    for (const navigationKey &step : kNavigationKeys) {
        const bool select = event->matches(step.select);
        if (!select && !event->matches(step.move)) continue;
        switch (step.what) {
        case 0: cursor += hexArea ? 1 : 2; break;
        case 1: cursor -= hexArea ? 1 : 2; break;
        // A row spans 32 nibbles: from 40, setting the low five bits gives 63, its last nibble,
        // and clearing them in the next case gives 32, its first.
        case 2: cursor |= 31; break;
        case 3: cursor &= ~int64_t(31); break;
        case 4: cursor -= 32; break;
        case 5: cursor += 32; break;
        case 6: cursor += page; break;
        case 7: cursor -= page; break;
        case 8: cursor = 2 * dataSize(); break;
        default: cursor = 0; break;
        }
        finishMove(select, false);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        // Only the selection changes. An edit after this still goes to the cursor, since type and
        // paste overwrite there without looking at the selection.
        selectionAnchor = 0;
        selectionEnd = 2 * dataSize();
        viewport()->update();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        viewport()->update();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        paste();
        return;
    }
    type(event->text());
}

void HexEdit::copySelection()
{
    if (selectionAnchor == selectionEnd) return;
    const int64_t lo = std::min(selectionAnchor, selectionEnd), hi = std::max(selectionAnchor, selectionEnd);
    const int64_t from = std::max<int64_t>(0, lo >> 1);
    const int64_t to = std::min((hi + (hi & 1)) >> 1, dataSize()); // never past the data
    QByteArray bytes;
    for (int64_t offset = from; offset < to && bytes.size() < (1 << 26); ++offset) {
        const uint8_t byte = readByte(offset);
        // A character copy ends at the first zero byte, while a hexadecimal copy carries zeros
        // through.
        if (!hexArea && byte == 0) break;
        bytes.append(char(byte));
    }
    if (bytes.isEmpty()) return; // nothing to copy: the clipboard keeps its text
    QGuiApplication::clipboard()->setText(
        hexArea ? QString::fromLatin1(bytes.toHex()) : QString::fromLocal8Bit(bytes), QClipboard::Clipboard);
}

void HexEdit::paste()
{
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    // fromHex skips characters that are not hexadecimal digits, so pairs separated by blanks or
    // line breaks paste as well.
    QByteArray bytes = hexArea ? QByteArray::fromHex(text.toLocal8Bit()) : text.toLocal8Bit();
    const int64_t B = cursor >> 1;
    // Only the bytes that fit before the end of the data are written.
    const int64_t room = dataSize() - B;
    // room is 0 or negative when the cursor is at or past the end; the paste then becomes empty
    // and only repaints.
    if (room < int64_t(bytes.size())) bytes.truncate(int(std::max<int64_t>(0, room)));
    if (bytes.isEmpty() || B < 0) {
        viewport()->update();
        return;
    }
    const int n = int(bytes.size());
    QByteArray old;
    // The old bytes have to be read before the write loop below, because undo puts them back.
    for (int i = 0; i < n; ++i) old.append(char(readByte(B + i)));
    undoStack->push(new HexEditUndoPaste(access, this, B, n, old));
    if (!typingRun) pushHistory(B);
    for (int i = 0; i < n; ++i) writeByte(B + i, uint8_t(bytes[i]));
    cursor = 2 * (B + n);
    finishMove(false, true);
}

void HexEdit::type(const QString &text)
{
    const QByteArray local = text.toLocal8Bit();
    const int64_t B = cursor >> 1;
    // Typing at the end position (or where the mouse put the cursor past it) is refused.
    if (local.isEmpty() || local[0] == 0 || B < 0 || B >= dataSize()) {
        viewport()->update();
        return;
    }
    const char key = local[0];
    if (hexArea) {
        int digit = -1;
        if (key >= '0' && key <= '9') digit = key - '0';
        if (key >= 'a' && key <= 'f') digit = key - 'a' + 10;
        if (key >= 'A' && key <= 'F') digit = key - 'A' + 10;
        if (digit < 0) {
            viewport()->update();
            return;
        }
        // The command saves the whole byte although one nibble changes, and each digit is its own
        // undo step.
        undoStack->push(new HexEditUndoPaste(access, this, B, 1, QByteArray(1, char(readByte(B)))));
        if (!typingRun) pushHistory(B);
        const uint8_t old = readByte(B);
        // For an old byte of 0x3A and digit 7, an even cursor gives 0x7A and an odd one 0x37.
        writeByte(B, (cursor & 1) ? uint8_t((old & 0xF0) | digit) : uint8_t((digit << 4) | (old & 0x0F)));
        cursor += 1;
    } else {
        undoStack->push(new HexEditUndoPaste(access, this, B, 1, QByteArray(1, char(readByte(B)))));
        if (!typingRun) pushHistory(B);
        writeByte(B, uint8_t(key));
        cursor += 2;
    }
    finishMove(false, true);
}

void HexEdit::pushHistory(int64_t offset)
{
    if (!history.isEmpty() && history[history.count() - 1] == offset) return;
    // A new place drops the entries ahead of the current one: with 5 entries and index 2, the last
    // two go.
    if (historyIndex + 1 < history.count())
        history.removeRange(historyIndex + 1, history.count() - historyIndex - 1);
    history.append(offset);
    if (history.count() > maxHistory) history.removeRange(0, history.count() - maxHistory);
    historyIndex = history.count() - 1;
    emit signalNaviChanged();
}

void HexEdit::gotoAddress(int64_t offset, bool record)
{
    offset = std::clamp<int64_t>(offset, 0, dataSize());
    if (record) {
        // The old place goes in before the new one, so that historyBack leads from the target to
        // where the jump began.
        pushHistory(cursor >> 1);
        pushHistory(offset);
    }
    cursor = selectionAnchor = selectionEnd = 2 * offset;
    typingRun = false;
    const int64_t row = offset >> 4;
    const int V = visibleRows();
    // A row already in view does not scroll the grid; another is placed mid-view: row 100 with 20
    // visible rows gives firstRow 90.
    if (row < firstRow || row > firstRow + V - 1) firstRow = std::max<int64_t>(0, row - V / 2);
    const int64_t cell = cursorCell(), Vc = visibleColumns();
    if (cell < firstColumn) firstColumn = cell;
    if (cell >= firstColumn + Vc) firstColumn = cell - Vc + 1;
    verticalScrollBar()->setValue(int(std::clamp<int64_t>(firstRow, 0, INT32_MAX)));
    horizontalScrollBar()->setValue(int(std::clamp<int64_t>(firstColumn, 0, INT32_MAX)));
    viewport()->update();
}

void HexEdit::historyBack()
{
    if (history.isEmpty()) return;
    // If the cursor has left the current entry, the first step returns to that entry; only from
    // the entry itself does it go one further back.
    if (history[historyIndex] == (cursor >> 1)) historyIndex = std::max(0, historyIndex - 1);
    gotoAddress(history[historyIndex], false);
}

void HexEdit::historyForward()
{
    if (history.isEmpty()) return;
    historyIndex = std::min(historyIndex + 1, history.count() - 1);
    gotoAddress(history[historyIndex], false);
}

bool HexEdit::canNavigate(bool back) const
{
    if (history.isEmpty()) return false;
    // Back is offered whenever there is an entry, because it can also return to the current one.
    return back || historyIndex + 1 != history.count();
}
