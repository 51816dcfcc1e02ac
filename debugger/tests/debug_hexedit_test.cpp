/*
 * Drives a hex editor widget with simulated mouse, keyboard and clipboard input, then compares its
 * cursor, pixels, undo stack and history with a byte buffer behind it. Positions count nibbles: a
 * byte takes two and a row of 16 bytes takes 32, so byte n starts at position 2n. Screen columns
 * follow from d, the number of address digits: hex pairs start at cell d + 2, three cells apart,
 * and characters at d + 52. Tests build the buffer first, open an editor over its view, and aim
 * clicks by cell and row.
 */
#include "debugger/debug_hexedit.h"

#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "debugger/tests/widget_app.h"

namespace {

// Bytes behind an accessor that fails the test on any offset outside the data.
class Memory : public ADelegateAllow {
public:
    explicit Memory(size_t size, int64_t base = 0) : bytes(size, 0), base(base) {}

    // The op code selects the request: 0 size, 1 read, 2 write, 3 colour, 4 base address, 5 close.
    // An offset outside the data records a failure, but then yields 0 or skips the write, so the
    // test carries on without touching memory beyond the vector.
    int64_t access(devItem *, int op, int64_t address, int64_t value)
    {
        const bool inside = address >= 0 && address < int64_t(bytes.size());
        switch (op) {
        case 0: return int64_t(bytes.size());
        case 1:
            if (!inside) ADD_FAILURE() << "read at " << address;
            return inside ? bytes[size_t(address)] : 0;
        case 2:
            if (!inside) ADD_FAILURE() << "write at " << address;
            if (inside) bytes[size_t(address)] = uint8_t(value);
            return 0;
        case 3: {
            if (!inside) ADD_FAILURE() << "colour at " << address;
            const auto colour = colours.find(address);
            return colour == colours.end() ? 0 : colour->second;
        }
        case 4: return base;
        case 5: ++closings; return 0;
        default: return 0;
        }
    }

    // The accessor is bound to this object, so a Memory must outlive the editor that uses its
    // view. Tests therefore declare it before the editor.
    devMemoryView view()
    {
        devMemoryView v;
        v.access = devItemAccess(this, &Memory::access);
        return v;
    }

    std::vector<uint8_t> bytes;
    // Reported through op 4 and not added to offsets: reads and writes still count from zero.
    int64_t base;
    // Sparse, keyed by offset; a byte without an entry reports colour 0.
    std::map<int64_t, int64_t> colours;
    int closings = 0;
};

class HexEditTest : public ::testing::Test {
protected:
    void SetUp() override { widgetApp(); }

    void open(HexEdit &editor)
    {
        // A fixed size keeps the number of visible rows and the click targets stable for a given
        // font.
        editor.resize(760, 300);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        editor.setFocus();
    }

    // Aims at the middle of the cell, so rounding at an edge cannot hit its neighbour. Rows count
    // from the top of the viewport, not from the start of the data.
    QPoint cellPoint(HexEdit &editor, int cell, int row)
    {
        return QPoint(cell * editor.characterWidth() + editor.characterWidth() / 2,
                      row * editor.lineHeightPixels() + editor.lineHeightPixels() / 2);
    }

    void click(HexEdit &editor, int cell, int row)
    {
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(editor, cell, row));
    }

    QImage shot(HexEdit &editor)
    {
        // Rendering into an image of the viewport's size lets pixel coordinates match cell
        // coordinates directly.
        QImage image(editor.viewport()->size(), QImage::Format_ARGB32);
        editor.viewport()->render(&image);
        return image;
    }

    // True when some pixel of the cell has exactly the colour.
    bool cellHas(const QImage &image, HexEdit &editor, int cell, int row, QRgb colour)
    {
        const int c = editor.characterWidth(), L = editor.lineHeightPixels();
        for (int y = row * L; y < (row + 1) * L; ++y)
            for (int x = cell * c; x < (cell + 1) * c; ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == colour) return true;
        return false;
    }
};

TEST_F(HexEditTest, LayoutOfRowsAndAddresses)
{
    Memory empty(0);
    HexEdit none(nullptr, empty.view());
    EXPECT_EQ(none.addressDigitCount(), 1);
    // A view without an accessor has to behave like empty data, not crash.
    HexEdit unbound(nullptr, devMemoryView());
    EXPECT_EQ(unbound.addressDigitCount(), 1);
    EXPECT_EQ(unbound.dataSize(), 0);

    Memory memory(0x100);
    // The accessor's colours keep red in the low byte, so 0x0000FF here appears as RGB 0xFF0000 in
    // the pixel checks below.
    memory.colours[0x11] = 0x0000FF;
    {
        HexEdit editor(nullptr, memory.view());
        open(editor);
        // Pixels below are of the test's own font, not of the machine's.
        ASSERT_EQ(QFontInfo(editor.viewport()->font()).family(), QStringLiteral("DejaVu Sans Mono"));
        // The last byte, 0xFF, would fit in two digits; the third is needed for the end address
        // 0x100.
        EXPECT_EQ(editor.addressDigitCount(), 3);
        const QImage image = shot(editor);
        const int V = editor.viewport()->height() / editor.lineHeightPixels();
        // 0x100 bytes fill 16 rows and the end position takes a 17th, so the scroll range is 17
        // less the V rows in view.
        EXPECT_EQ(editor.verticalScrollBar()->maximum(), 17 - V); // the last row holds only the end position
        // Byte 0x11 is drawn in its colour, in both areas.
        const int d = 3;
        // Byte 0x11 is column 1 of row 1, so its pair starts at d + 2 + 3 and its character is at
        // d + 52 + 1. Column 0 beside it must stay uncoloured.
        EXPECT_TRUE(cellHas(image, editor, d + 2 + 3, 1, 0xFF0000));
        EXPECT_TRUE(cellHas(image, editor, d + 52 + 1, 1, 0xFF0000));
        EXPECT_FALSE(cellHas(image, editor, d + 2, 1, 0xFF0000));
    }
    // The inner block destroys the editor, which must close the accessor exactly once.
    EXPECT_EQ(memory.closings, 1);
    Memory based(0x20, 0x12345);
    HexEdit editor(nullptr, based.view());
    // 0x12345 plus 0x20 bytes ends at 0x12365, five digits, though the data alone would need two.
    EXPECT_EQ(editor.addressDigitCount(), 5);
}

TEST_F(HexEditTest, HitTestsAndKeys)
{
    // 0x40 bytes make rows 0 to 3, and row 4 holds the end position.
    Memory memory(0x40);
    HexEdit editor(nullptr, memory.view());
    open(editor);
    const int d = editor.addressDigitCount();
    // An expected position is row * 32 + 2 * column, plus 1 for a low nibble. The pair at column
    // 15 of row 0, hit on its second digit, gives 2 * 15 + 1 = 31.
    struct Case {
        int cell, row;
        int64_t position;
        bool hex;
    } cases[] = {
        {0, 0, 0, true},      // the address column: the row's first position
        {d + 2, 1, 32, true}, // high nibble of byte 0 of row 1
        {d + 3, 1, 33, true}, // its low nibble
        {d + 4, 1, 34, true}, // the blank after a pair: the next byte's high nibble
        {d + 2 + 3 * 15 + 1, 0, 31, true},
        {d + 49, 2, 95, true},            // right of the pairs: the row's last position
        {d + 52 + 3, 0, 6, false},        // character 3
        {d + 68, 1, 63, false},           // right of the characters
        {d + 69, 30, 4 * 32 + 31, false}, // below the last row: clamped to it
    };
    for (const Case &c : cases) {
        click(editor, c.cell, c.row);
        EXPECT_EQ(editor.cursorPosition(), c.position) << c.cell << "," << c.row;
        EXPECT_EQ(editor.inHexArea(), c.hex) << c.cell;
    }

    click(editor, d + 2, 0);
    QTest::keyClick(&editor, Qt::Key_End, Qt::ControlModifier);
    // The end position is 2 * 0x40, one past the last nibble, and Right must not move beyond it.
    EXPECT_EQ(editor.cursorPosition(), 0x80);
    QTest::keyClick(&editor, Qt::Key_Right);
    EXPECT_EQ(editor.cursorPosition(), 0x80);
    QTest::keyClick(&editor, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&editor, Qt::Key_Down);
    QTest::keyClick(&editor, Qt::Key_End);
    // Down from 0 reaches 32, and End goes to the last nibble of that row, 32 + 31.
    EXPECT_EQ(editor.cursorPosition(), 63);
    click(editor, d + 52, 0);
    QTest::keyClick(&editor, Qt::Key_Right);
    EXPECT_EQ(editor.cursorPosition(), 2); // a whole byte in the character area
}

TEST_F(HexEditTest, SelectionCopy)
{
    Memory memory(0x20);
    // Byte i holds 0x41 + i, so the row reads "ABCD", then the zero that replaces "E".
    for (size_t i = 0; i < memory.bytes.size(); ++i) memory.bytes[i] = uint8_t(0x41 + i);
    memory.bytes[4] = 0;
    HexEdit editor(nullptr, memory.view());
    open(editor);
    QClipboard *clipboard = QGuiApplication::clipboard();
    const int d = editor.addressDigitCount();

    click(editor, d + 2 + 3 + 1, 0); // position 3: low nibble of byte 1
    QTest::keyClick(&editor, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&editor, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(editor.selectionAnchorPosition(), 3);
    EXPECT_EQ(editor.selectionEndPosition(), 5);
    QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
    // The end is exclusive but partly covered bytes are copied whole: nibbles 3 and 4 touch bytes
    // 1 and 2, giving 42 and 43. With the end moved back to 4, just byte 1 is left.
    EXPECT_EQ(str(clipboard->text()), "4243");
    QTest::keyClick(&editor, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(str(clipboard->text()), "42");

    // Characters stop at a zero byte; an empty selection leaves the clipboard alone.
    click(editor, d + 52, 0);
    QTest::keyClick(&editor, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(str(clipboard->text()), "ABCD");
    // The click drops the selection, so the following copy has nothing to put on the clipboard.
    click(editor, d + 52, 0);
    QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(str(clipboard->text()), "ABCD");

    // A selection the mouse drags past the end copies only the bytes there are.
    QTest::keyClick(&editor, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor.selectionEndPosition(), 0x40);
    click(editor, d + 2 + 3 * 14, 1);
    QTest::mousePress(editor.viewport(), Qt::LeftButton, Qt::NoModifier,
                      cellPoint(editor, d + 2 + 3 * 14, 1));
    // The event is built by hand to carry the left button as held. The drag began among the pairs,
    // so a point over the characters still counts as right of the pairs and gives the row's last
    // position, 95, rather than character 8 at 80.
    QMouseEvent drag(QEvent::MouseMove, cellPoint(editor, d + 60, 2), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &drag);
    EXPECT_EQ(editor.selectionEndPosition(), 2 * 32 + 31);
    QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
    // Column 14 of row 1 is byte 0x1E, holding 0x41 + 0x1E = 0x5F; byte 0x1F after it is the last
    // one.
    EXPECT_EQ(str(clipboard->text()), "5f60");
}

TEST_F(HexEditTest, TypingUndoRedoAndHighlights)
{
    Memory memory(0x20);
    HexEdit editor(nullptr, memory.view());
    open(editor);
    const int d = editor.addressDigitCount();
    click(editor, d + 2, 0);
    QTest::keyClick(&editor, Qt::Key_4);
    EXPECT_EQ(memory.bytes[0], 0x40);
    QTest::keyClick(&editor, Qt::Key_1);
    EXPECT_EQ(memory.bytes[0], 0x41);
    // Each digit is its own undo step, while both edits to the byte share one history entry.
    EXPECT_EQ(editor.undoCommands()->count(), 2);
    EXPECT_EQ(editor.historyEntries().count(), 1);
    EXPECT_EQ(editor.cursorPosition(), 2);
    // G is no hex digit, so it must neither write nor add an undo step.
    QTest::keyClick(&editor, Qt::Key_G);
    EXPECT_EQ(editor.undoCommands()->count(), 2);
    EXPECT_EQ(memory.bytes[1], 0);

    EXPECT_TRUE(cellHas(shot(editor), editor, d + 2, 0, 0xBBBBBB));
    editor.undoCommands()->undo();
    EXPECT_EQ(memory.bytes[0], 0x40);
    // Undoing the low nibble puts the cursor at the start of the byte, not on the nibble.
    EXPECT_EQ(editor.cursorPosition(), 0);
    editor.undoCommands()->redo();
    EXPECT_EQ(memory.bytes[0], 0x41);
    editor.undoCommands()->undo();
    editor.undoCommands()->undo();
    EXPECT_EQ(memory.bytes[0], 0x00);
    // Once both steps are undone the byte is back to its first value and loses the changed mark.
    EXPECT_FALSE(cellHas(shot(editor), editor, d + 2, 0, 0xBBBBBB));

    // Characters, a carriage return among them.
    click(editor, d + 52 + 4, 0);
    QTest::keyClicks(&editor, QStringLiteral("Z"));
    // Z moved the cursor on by one byte, so Return lands in byte 5.
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(memory.bytes[4], 'Z');
    EXPECT_EQ(memory.bytes[5], '\r');

    // At the end position nothing is typed, whatever the accessor would allow.
    QTest::keyClick(&editor, Qt::Key_End, Qt::ControlModifier);
    const int before = editor.undoCommands()->count();
    QTest::keyClick(&editor, Qt::Key_A);
    EXPECT_EQ(editor.undoCommands()->count(), before);
    // Nor where the mouse put the cursor past it.
    click(editor, d + 2 + 3 * 8, 2);
    EXPECT_GT(editor.cursorPosition(), 0x40);
    QTest::keyClick(&editor, Qt::Key_A);
    EXPECT_EQ(editor.undoCommands()->count(), before);
}

TEST_F(HexEditTest, PasteWritesWhatFits)
{
    // 0x12 bytes leave two in row 1, which the short paste below relies on.
    Memory memory(0x12);
    HexEdit editor(nullptr, memory.view());
    open(editor);
    QClipboard *clipboard = QGuiApplication::clipboard();
    const int d = editor.addressDigitCount();

    click(editor, d + 2, 0);
    clipboard->setText(QStringLiteral("0a0B"));
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memory.bytes[0], 0x0A);
    EXPECT_EQ(memory.bytes[1], 0x0B);
    EXPECT_EQ(editor.cursorPosition(), 4);

    // Text that is not hex is refused in the hex area. The undo count stays at 1, which also shows
    // that the two-byte paste before it was a single step.
    clipboard->setText(QStringLiteral("xyz!"));
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memory.bytes[2], 0);
    EXPECT_EQ(editor.undoCommands()->count(), 1);

    click(editor, d + 52 + 4, 0);
    // In the character area the same letters are stored as their codes, 0x41 and 0x42, not read as
    // the hex byte 0xAB.
    clipboard->setText(QStringLiteral("AB"));
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memory.bytes[4], 0x41);
    EXPECT_EQ(memory.bytes[5], 0x42);

    // Near the end a paste is cut short; undo restores exactly the bytes written.
    click(editor, d + 2, 1); // byte 0x10: two bytes remain
    clipboard->setText(QStringLiteral("11 22 33 44"));
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memory.bytes[0x10], 0x11);
    EXPECT_EQ(memory.bytes[0x11], 0x22);
    // Spaces between pairs are skipped, and the cursor stops at the end position, 2 * 0x12.
    EXPECT_EQ(editor.cursorPosition(), 0x24);
    editor.undoCommands()->undo();
    EXPECT_EQ(memory.bytes[0x10], 0);
    EXPECT_EQ(memory.bytes[0x11], 0);
    editor.undoCommands()->redo();
    EXPECT_EQ(memory.bytes[0x11], 0x22);
}

TEST_F(HexEditTest, NavigationHistory)
{
    Memory memory(0x1000);
    HexEdit editor(nullptr, memory.view());
    open(editor);
    QSignalSpy changed(&editor, &HexEdit::signalNaviChanged);
    EXPECT_FALSE(editor.canNavigate(true));
    editor.pushHistory(0x10);
    // Repeating the current address adds no entry and sends no signal.
    editor.pushHistory(0x10);
    EXPECT_EQ(editor.historyEntries().count(), 1);
    EXPECT_EQ(changed.count(), 1);
    // These pushes run from 0x11 to 0x74. With 0x10 that makes 101 addresses, so the oldest falls
    // out and 0x11 becomes the first.
    for (int i = 1; i <= 100; ++i) editor.pushHistory(0x10 + i);
    EXPECT_EQ(editor.historyEntries().count(), 100);
    EXPECT_EQ(editor.historyEntries()[0], 0x11);

    editor.gotoAddress(0x74, true);
    EXPECT_EQ(editor.cursorPosition(), 0xE8);
    editor.historyBack();
    editor.historyBack();
    EXPECT_EQ(editor.cursorPosition(), 2 * editor.historyEntries()[editor.historyPosition()]);
    // The argument picks the direction: true asks about going back, false about going forward.
    EXPECT_TRUE(editor.canNavigate(false));
    const int64_t here = editor.historyEntries()[editor.historyPosition()];
    // A push from the middle of the history discards the entries ahead, so the new address
    // directly follows the one shown and nothing is left to go forward to.
    editor.pushHistory(0x800);
    EXPECT_EQ(editor.historyEntries()[editor.historyEntries().count() - 2], here);
    EXPECT_FALSE(editor.canNavigate(false));

    // A far address scrolls its row to the middle.
    editor.gotoAddress(0x800, false);
    const int V = editor.viewport()->height() / editor.lineHeightPixels();
    // Address 0x800 is in row 0x80, at 16 bytes a row; half a view of rows is kept above it.
    EXPECT_EQ(editor.firstRowIndex(), 0x80 - V / 2);
}

} // namespace
