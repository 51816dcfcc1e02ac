/*
 * Tests the text canvas from outside: hit testing, painting, links, caret and selection, copying,
 * zoom and margin marks. Each test fills an in-memory document, puts a canvas on it, drives the
 * canvas with synthetic mouse, key and wheel events, and then checks its getters, the clipboard or
 * pixels of the rendered viewport. Pixel positions are computed from the canvas's own character
 * width and line height, so they follow the font. The documents are declared before their
 * canvases, and so outlive them.
 */
#include "debugger/debug_canvas.h"

#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

#include "debugger/tests/widget_app.h"

namespace {

EditoryItem run(const AVariant &value, const AVariant &style = AVariant(), const AVariant &link = AVariant())
{
    EditoryItem item;
    item.value = value;
    item.style = style;
    item.link = link;
    return item;
}

EditoryItem text(const char *t, const AVariant &style = AVariant(), const AVariant &link = AVariant())
{
    return run(AVariant(AString(t)), style, link);
}

AVariant styleMap(std::initializer_list<std::pair<const char *, AVariant>> entries)
{
    AVariantMap map;
    for (const auto &entry : entries) map[AString(entry.first)] = entry.second;
    return AVariant(map);
}

// A document held in plain vectors.
class Document : public AEditory {
public:
    int64_t columnCount() override { return columns; }
    int64_t lineCount() override { return int64_t(lines.size()); }
    EditoryLine *lineItems(int64_t line) override
    {
        // Rows outside the document give null. The returned pointer reaches into the vector, so it
        // holds only until the next add, which may move the lines.
        if (line < 0 || line >= int64_t(lines.size())) return nullptr;
        return &lines[size_t(line)];
    }
    ATArray<EditoryMark> *marks(int64_t, int64_t) override
    {
        // The requested range is ignored and the full list returned, so the canvas has to cope
        // with marks outside the rows it asked for. Without marks the answer is null, not an empty
        // list.
        return markList.isEmpty() ? nullptr : &markList;
    }

    void add(std::initializer_list<EditoryItem> items, uint32_t colour = 0)
    {
        EditoryLine line;
        // Taken before the line is appended, so the number equals the line's own index.
        line.row = int64_t(lines.size());
        line.colour = colour;
        for (const EditoryItem &item : items) line.items.append(item);
        lines.push_back(line);
    }

    // Negative unless a test sets it; CaretSelectionAndCopy then expects clicks to be clamped to
    // the widest line drawn.
    int64_t columns = -1;
    std::vector<EditoryLine> lines;
    ATArray<EditoryMark> markList;
};

class CanvasTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built.
    void SetUp() override { widgetApp(); }

    void open(Interactive &canvas, int width = 480, int height = 240)
    {
        canvas.resize(width, height);
        canvas.show();
        // Events and pixels mean something only once the window is on screen with its final size.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        canvas.setFocus();
    }

    QImage shot(Interactive &canvas)
    {
        QImage image(canvas.viewport()->size(), QImage::Format_ARGB32);
        // A new image holds undefined pixels; a colour that no test expects shows up whatever the
        // canvas leaves unpainted.
        image.fill(Qt::magenta);
        canvas.viewport()->render(&image);
        return image;
    }

    // Pixel at the middle of a cell.
    QRgb cell(const QImage &image, Interactive &canvas, int column, int row)
    {
        // With cells of 8 by 16 pixels, column 2 of row 1 is sampled at (20, 24). The mask drops
        // the alpha byte, so results compare with plain RGB numbers. Rows count from the top of
        // the view, not of the document.
        const int c = canvas.characterWidth(), L = canvas.lineHeightPixels();
        return image.pixel(column * c + c / 2, row * L + L / 2) & 0xFFFFFF;
    }

    QPoint cellPoint(Interactive &canvas, int column, int row, bool rightHalf = false)
    {
        // A quarter or three quarters into the cell, clearly on one side of its middle, because
        // the side decides whether the caret lands before or after the character.
        const int c = canvas.characterWidth(), L = canvas.lineHeightPixels();
        return QPoint(column * c + (rightHalf ? c * 3 / 4 : c / 4), row * L + L / 2);
    }
};

std::string describe(const EditoryItem &item)
{
    // Values of other types, such as a boolean or an unset one, are described as "none", just like
    // a place where there is no item.
    if (item.value.type() == AVariant::String) return "text " + str(item.value.toString());
    if (item.value.type() == AVariant::Int || item.value.type() == AVariant::Real)
        return "gap " + str(item.value.toString());
    if (item.value.type() == AVariant::Data || item.value.type() == AVariant::Pointer) return "picture";
    return "none";
}

TEST_F(CanvasTest, WidthRulesLineColumnsUp)
{
    // The canvas is never shown in this test, so itemAt has to find its answers without a paint
    // having happened. A negative gap reaches up to the column it names: after "ab", -8 covers
    // columns 2 to 7 and "X" starts at 8. After twelve characters, -20 covers 12 to 19, while -5
    // is already passed and takes column 12 alone.
    Document doc;
    doc.add({run(AVariant(int64_t(-8))), text("ab")});            // a first negative gap is 1 wide
    doc.add({text("ab"), run(AVariant(int64_t(-8))), text("X")}); // pads "ab" to 8 columns
    doc.add({text("abcdefghijkl"), run(AVariant(-20.0)), text("T")});
    doc.add({text("abcdefghijkl"), run(AVariant(-5.0)), text("T")}); // a tab already passed: 1 wide
    doc.add({text("ab"), run(AVariant(int64_t(0))), text("cd")});    // 0 columns
    doc.add({text("жук"), text("!")});                               // UTF-16 units, not bytes
    doc.add({run(AVariant(AData("xyz", 3)), styleMap({{"count", 4}})), text("P")});
    doc.add({text("ab"), run(AVariant(true)), run(AVariant(int64_t(-8))), text("X")}); // ignored runs
    doc.add({run(AVariant(AData("xyz", 3))), text("N")}); // a picture without "count" takes nothing
    Interactive canvas(nullptr, &doc);
    struct Case {
        int64_t row, column;
        const char *item;
    } cases[] = {
        {0, 0, "gap -8"},  {0, 1, "text ab"}, {0, 3, "none"},     {1, 1, "text ab"}, {1, 2, "gap -8"},
        {1, 7, "gap -8"},  {1, 8, "text X"},  {2, 19, "gap -20"}, {2, 20, "text T"}, {3, 12, "gap -5"},
        {3, 13, "text T"}, {4, 2, "text cd"}, {5, 2, "text жук"}, {5, 3, "text !"},  {6, 3, "picture"},
        {6, 4, "text P"},  {8, 0, "text N"},  {-1, 0, "none"},    {99, 0, "none"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(canvas.itemAt(c.column, c.row)), c.item) << c.row << ":" << c.column;
    // The boolean run takes no column and does not disturb the gap after it, which still ends at
    // column 8.
    EXPECT_EQ(describe(canvas.itemAt(7, 7)), "gap -8");
    EXPECT_EQ(describe(canvas.itemAt(8, 7)), "text X");
}

TEST_F(CanvasTest, PaintsBandsGapsPicturesAndTheCurrentLine)
{
    // Document colours keep red in the low byte, while the pixels read back keep it in the high
    // one. The band 0x00FF0000 is therefore expected as 0x0000FF, and the fill 0x00FFFF as
    // 0xFFFF00.
    Document doc;
    doc.add({text("ab")}, 0x00FF0000); // 0: blue band
    doc.add({text("ab")}, 0x00010101); // 1: near black
    doc.add({text("ab")});             // 2: caret line
    doc.add({run(AVariant(int64_t(5)), AVariant(0x0000FF)), run(AVariant(int64_t(3)), AVariant(0))}); // 3
    // Two RGB888 lines of two pixels, each line padded to 8 bytes.
    const uint8_t red[16] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};
    // Two pixels of 3 bytes make 6, padded to 8, so the two lines need all 16 bytes of the array.
    doc.add(
        {run(AVariant(AData(red, sizeof red)), styleMap({{"count", 4}, {"w", 2}, {"h", 2}, {"bpp", 24}}))});
    // The same picture with 5 of its 16 bytes must be refused rather than drawn in part.
    doc.add(
        {run(AVariant(AData(red, 5)), styleMap({{"count", 4}, {"w", 2}, {"h", 2}, {"bpp", 24}}))}); // short
    uint32_t green[4] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
    // The size of 16 is 2 by 2 pixels of 4 bytes. Raw memory carries no length of its own, so the
    // second picture, which leaves the size out, must stay blank. The pictures cover columns 0 to
    // 2 and 3 to 5, which is why columns 1 and 4 are sampled.
    doc.add({run(AVariant(static_cast<void *>(green)),
                 styleMap({{"count", 3}, {"w", 2}, {"h", 2}, {"size", 16}})),
             run(AVariant(static_cast<void *>(green)), styleMap({{"count", 3}, {"w", 2}, {"h", 2}}))});
    doc.add({text("ab", styleMap({{"fill", 0x00FFFF}}))}); // 7: yellow behind the text

    Interactive canvas(nullptr, &doc);
    open(canvas);
    // Puts the caret on row 2, so the current-line tint falls on a row that has no colour of its
    // own.
    canvas.setCursorPosition(0, 2);
    const QRgb base = canvas.viewport()->palette().color(QPalette::Base).rgb() & 0xFFFFFF;
    QImage image = shot(canvas);
    // Column 20 lies far behind the two letters, which shows that the band runs on past the text.
    EXPECT_EQ(cell(image, canvas, 20, 0), 0x0000FFu);
    EXPECT_EQ(cell(image, canvas, 20, 1), 0x010101u);
    EXPECT_EQ(cell(image, canvas, 20, 2), qRgb(160, 208, 208) & 0xFFFFFFu);
    EXPECT_EQ(cell(image, canvas, 2, 3), 0xFF0000u);
    EXPECT_EQ(cell(image, canvas, 6, 3), 0x000000u); // a gap of colour 0 is black
    EXPECT_EQ(cell(image, canvas, 9, 3), base);
    EXPECT_EQ(cell(image, canvas, 1, 4), 0xFF0000u);
    EXPECT_EQ(cell(image, canvas, 1, 5), base) << "short picture data draws nothing";
    EXPECT_EQ(cell(image, canvas, 1, 6), 0x00FF00u);
    EXPECT_EQ(cell(image, canvas, 4, 6), base) << "a pointer without its size draws nothing";
    const int c = canvas.characterWidth(), L = canvas.lineHeightPixels();
    // The top right pixel of the cell of "b", where the letter leaves the background free.
    EXPECT_EQ(image.pixel(c + c - 1, 7 * L) & 0xFFFFFF, 0xFFFF00u);

    // A selection inverts its cells and ends the current-line tint.
    canvas.setCursorPosition(2, 2);
    QTest::keyClick(&canvas, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&canvas, Qt::Key_Right, Qt::ShiftModifier);
    image = shot(canvas);
    EXPECT_EQ(cell(image, canvas, 20, 2), base);
    EXPECT_EQ(cell(image, canvas, 3, 2), ~base & 0xFFFFFF);
    EXPECT_EQ(cell(image, canvas, 5, 2), base);

    // A disabled canvas loses its bands. The base colour is read again because the disabled
    // palette may have another one.
    canvas.setEnabled(false);
    image = shot(canvas);
    EXPECT_EQ(cell(image, canvas, 20, 0),
              canvas.viewport()->palette().color(QPalette::Base).rgb() & 0xFFFFFF);
}

// True when some pixel of the column between rows y0 and y1 is mostly blue.
bool blueBetween(const QImage &image, int x, int y0, int y1)
{
    for (int y = std::max(0, y0); y <= y1 && y < image.height(); ++y) {
        const QColor p = image.pixelColor(x, y);
        // The margin of 60 accepts smoothed edges of a blue line but rejects black, white and
        // grey, whose three parts are equal.
        if (p.blue() > p.red() + 60 && p.blue() > p.green() + 60) return true;
    }
    return false;
}

TEST_F(CanvasTest, LinksShowWhileCtrlIsHeldAndLeadToTheirRow)
{
    Document doc;
    // In every row "jump" covers columns 4 to 7 and leads to row 120. The text link added to row 0
    // covers columns 8 to 12.
    for (int i = 0; i < 200; ++i)
        doc.add({text("row"), text(" "), text("jump", AVariant(), AVariant(int64_t(120)))});
    doc.lines[0].items.append(text("named", AVariant(), AVariant(AString("elsewhere"))));
    Interactive canvas(nullptr, &doc);
    open(canvas);
    const int c = canvas.characterWidth(), L = canvas.lineHeightPixels();
    // The underline is looked for from one pixel above the baseline to two below it, in the middle
    // of column 5, which belongs to "jump".
    const int baseline = L - QFontMetrics(canvas.viewport()->font()).descent();
    const int jumpX = 5 * c + c / 2;

    // As from a keyboard: the state before the key, which the event then reports with it.
    QKeyEvent both(QEvent::KeyPress, Qt::Key_Control, Qt::ShiftModifier);
    QApplication::sendEvent(&canvas, &both);
    // With Ctrl and Shift together every visible link is underlined, so rows 0 and 1 are both
    // checked.
    QImage image = shot(canvas);
    EXPECT_TRUE(blueBetween(image, jumpX, baseline - 1, baseline + 2));
    EXPECT_TRUE(blueBetween(image, jumpX, L + baseline - 1, L + baseline + 2));
    // A release event still lists Ctrl among its modifiers, and the underlines must go all the
    // same.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(&canvas, &release);
    image = shot(canvas);
    EXPECT_FALSE(blueBetween(image, jumpX, baseline - 1, baseline + 2));

    // Ctrl alone: only the run under the mouse.
    QTest::mouseMove(canvas.viewport(), cellPoint(canvas, 5, 1));
    // Built by hand because the event has to carry the Ctrl modifier, which the plain move above
    // does not.
    QMouseEvent move(QEvent::MouseMove, cellPoint(canvas, 5, 1), Qt::NoButton, Qt::NoButton,
                     Qt::ControlModifier);
    QApplication::sendEvent(canvas.viewport(), &move);
    image = shot(canvas);
    EXPECT_TRUE(blueBetween(image, jumpX, L + baseline - 1, L + baseline + 2));
    EXPECT_FALSE(blueBetween(image, jumpX, baseline - 1, baseline + 2));

    // Ctrl+click follows the int64 link; the column stays where the click put it.
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, Qt::ControlModifier, cellPoint(canvas, 5, 1));
    EXPECT_EQ(canvas.caretRowIndex(), 120);
    EXPECT_EQ(canvas.caretColumn(), 5);
    const int V = canvas.viewport()->height() / L;
    // The jump places the target row in the middle of the view.
    EXPECT_EQ(canvas.verticalScrollBar()->value(), 120 - V / 2);
    // Already strictly inside the view: no scrolling.
    canvas.goToLine(120 - V / 2 + 2);
    EXPECT_EQ(canvas.verticalScrollBar()->value(), 120 - V / 2);
    // A row before the document is ignored, so the caret stays where the previous call put it.
    canvas.goToLine(-3);
    EXPECT_EQ(canvas.caretRowIndex(), 120 - V / 2 + 2);

    // A text link is not followed.
    canvas.verticalScrollBar()->setValue(0);
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, Qt::ControlModifier, cellPoint(canvas, 9, 0));
    EXPECT_EQ(canvas.caretRowIndex(), 0);
    EXPECT_EQ(canvas.caretColumn(), 9);
}

TEST_F(CanvasTest, CaretSelectionAndCopy)
{
    // The rows are 10, 10, 12 and 13 columns wide. In row 2 the gap covers columns 2 to 5 and the
    // picture 8 and 9; in row 3 the styled run covers 0 to 5 and the plain one 6 to 12.
    Document doc;
    doc.add({text("0123456789")});
    doc.add({text("abcdefghij")});
    doc.add({text("ab"), run(AVariant(int64_t(4))), text("cd"),
             run(AVariant(AData("rgba", 4)), styleMap({{"count", 2}})), text("ef")});
    doc.add({text("  abc ", AVariant(int64_t(1))), text(" plain ")});
    Interactive canvas(nullptr, &doc);
    open(canvas);
    QClipboard *clipboard = QGuiApplication::clipboard();

    // The right half of a cell puts the caret after it; clicks outside clamp.
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(canvas, 2, 0, true));
    EXPECT_EQ(canvas.caretColumn(), 3);
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(canvas, 2, 0, false));
    EXPECT_EQ(canvas.caretColumn(), 2);
    // Both coordinates lie outside the document: row 9 becomes the last row, 3, and column 30
    // becomes 13.
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(canvas, 30, 9));
    EXPECT_EQ(canvas.caretRowIndex(), 3);
    EXPECT_EQ(canvas.caretColumn(), 13); // the widest line drawn

    // Shift+Left three times from column 7 selects three cells.
    canvas.setCursorPosition(7, 0);
    for (int i = 0; i < 3; ++i) QTest::keyClick(&canvas, Qt::Key_Left, Qt::ShiftModifier);
    // The anchor stays where the selection began and may lie behind its end. The copied text still
    // comes in reading order.
    EXPECT_EQ(canvas.anchorColumn(), 7);
    EXPECT_EQ(canvas.selectionEndColumn(), 4);
    QTest::keyClick(&canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(str(clipboard->text()), "456");

    // Across rows: the rest of the first, a line feed, the start of the last.
    canvas.setCursorPosition(5, 0);
    QTest::keyClick(&canvas, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&canvas, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&canvas, Qt::Key_Left, Qt::ShiftModifier);
    // Down keeps column 5 and two steps left reach 3; the third reaches 2, so the second row
    // contributes "ab".
    EXPECT_EQ(canvas.selectionEndColumn(), 3);
    QTest::keyClick(&canvas, Qt::Key_Left, Qt::ShiftModifier);
    canvas.copySelection();
    EXPECT_EQ(str(clipboard->text()), "56789\nab");

    // A gap copies spaces, a picture nothing.
    canvas.setCursorPosition(0, 2);
    // The selection spans 12 columns but yields 10 characters, because the picture's two columns
    // have no text.
    QTest::keyClick(&canvas, Qt::Key_End, Qt::ShiftModifier);
    canvas.copySelection();
    EXPECT_EQ(str(clipboard->text()), "ab    cdef");

    // An empty selection copies nothing.
    clipboard->setText(QStringLiteral("kept"));
    canvas.setCursorPosition(3, 1);
    canvas.copySelection();
    EXPECT_EQ(str(clipboard->text()), "kept");

    // Double-click on a styled run selects it without its blanks; on a plain one, nothing.
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(canvas, 3, 3));
    // The run starts at column 0 with two blanks, so "abc" is selected from column 2 up to, but
    // not including, 5.
    EXPECT_EQ(canvas.anchorColumn(), 2);
    EXPECT_EQ(canvas.selectionEndColumn(), 5);
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(canvas, 9, 3));
    EXPECT_EQ(canvas.anchorColumn(), canvas.selectionEndColumn());
    // The right half of the picture's first cell still counts as the picture, and all of its
    // columns, 8 and 9, are selected.
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(canvas, 8, 2, true));
    EXPECT_EQ(canvas.anchorColumn(), 8);
    EXPECT_EQ(canvas.selectionEndColumn(), 10);

    // End of document, then select all and copy every row.
    QTest::keyClick(&canvas, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(canvas.caretRowIndex(), 3);
    EXPECT_EQ(canvas.caretColumn(), 13);
    EXPECT_TRUE(canvas.caretVisible());
    QTest::keyClick(&canvas, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(str(clipboard->text()), "0123456789\nabcdefghij\nab    cdef\n  abc  plain ");

    // Dragging below the last row keeps the caret on it.
    QTest::mousePress(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(canvas, 1, 0));
    // Built by hand so that the left button is reported as held, which is what makes the move a
    // drag.
    QMouseEvent drag(QEvent::MouseMove, cellPoint(canvas, 1, 8), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(canvas.viewport(), &drag);
    QTest::mouseRelease(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(canvas, 1, 8));
    EXPECT_EQ(canvas.caretRowIndex(), 3);
    EXPECT_EQ(canvas.anchorRowIndex(), 0);

    // A select-all of an empty document copies nothing.
    Document empty;
    Interactive blank(nullptr, &empty);
    open(blank);
    QTest::keyClick(&blank, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&blank, Qt::Key_C, Qt::ControlModifier);
    // The clipboard still holds the copy made from the first canvas.
    EXPECT_EQ(str(clipboard->text()), "0123456789\nabcdefghij\nab    cdef\n  abc  plain ");
    EXPECT_EQ(blank.caretRowIndex(), 0);
}

TEST_F(CanvasTest, CtrlWheelZoomsWithinLimitsAndTheMenuGoesToTheOwner)
{
    Document doc;
    doc.add({text("zoom")});
    Interactive canvas(nullptr, &doc);
    open(canvas);
    const int startWidth = canvas.characterWidth();
    // A delta of 120 is one notch of an ordinary wheel. Sent with Ctrl, it changes the font size
    // between the limits of 5 and 30 points, and further notches at a limit change nothing.
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(10, 10), canvas.viewport()->mapToGlobal(QPoint(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.viewport(), &event);
    };
    for (int i = 0; i < 30; ++i) wheel(120);
    EXPECT_EQ(canvas.viewport()->font().pointSize(), 30);
    EXPECT_GT(canvas.characterWidth(), startWidth);
    wheel(120);
    EXPECT_EQ(canvas.viewport()->font().pointSize(), 30);
    for (int i = 0; i < 40; ++i) wheel(-120);
    EXPECT_EQ(canvas.viewport()->font().pointSize(), 5);

    QSignalSpy spy(&canvas, &Interactive::signalContextMenu);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 3), QPoint(103, 203));
    QApplication::sendEvent(canvas.viewport(), &menu);
    ASSERT_EQ(spy.count(), 1);
    // The second argument is the global position, not the (3, 3) inside the viewport.
    EXPECT_EQ(spy[0][1].toPoint(), QPoint(103, 203));
}

TEST_F(CanvasTest, MarginMarks)
{
    Document doc;
    // With 12 blank columns before the text, the area left of column 8 holds nothing but the
    // arrows, so dark pixels found there belong to them.
    doc.columns = 40;
    for (int i = 0; i < 40; ++i) doc.add({run(AVariant(int64_t(12))), text("line")});
    auto mark = [](int64_t kind, int64_t from, int64_t to, int64_t left, int64_t right) {
        EditoryMark m;
        m.kind = kind;
        m.fromRow = from;
        m.toRow = to;
        m.leftColumn = left;
        m.rightColumn = right;
        return m;
    };
    doc.markList.append(mark(1, 0, 0, 14, 0)); // blue square
    doc.markList.append(mark(2, 1, 1, 14, 0)); // red circle
    doc.markList.append(mark(3, 2, 2, 14, 0)); // green triangle
    // The two jumps differ in length, 2 and 8 rows, and both end at column 8; the stroke positions
    // compared below depend on that difference.
    doc.markList.append(mark(0, 1, 3, 0, 8));  // short jump, down
    doc.markList.append(mark(0, 4, 12, 0, 8)); // a longer jump
    doc.markList.append(mark(9, 4, 4, 14, 0)); // unknown kind: nothing
    doc.markList.append(mark(1, 6, 6, -2, 0)); // left of the view
    Interactive canvas(nullptr, &doc);
    open(canvas, 480, 400);
    // Pixels below are of the test's own font, not of the machine's.
    ASSERT_EQ(QFontInfo(canvas.viewport()->font()).family(), QStringLiteral("DejaVu Sans Mono"));
    const int c = canvas.characterWidth(), L = canvas.lineHeightPixels();
    auto tipPixel = [&](const QImage &image, int row) {
        // A quarter of a cell left of column 8, halfway down the row: inside the arrow's head on
        // its target row.
        return image.pixelColor(8 * c - c / 4, row * L + L / 2);
    };

    // Row 20 touches no mark, so the arrows are drawn in their inactive colour.
    canvas.setCursorPosition(0, 20);
    QImage image = shot(canvas);
    EXPECT_EQ(cell(image, canvas, 14, 0), 0x0000FFu);
    EXPECT_EQ(cell(image, canvas, 14, 1), 0xFF0000u);
    // The symbol is 0.8 of a character high and centred in the row. With a 10 by 20 cell it starts
    // 6 pixels down, and another 6 reach its lower part, where the triangle is wide.
    EXPECT_EQ(image.pixel(14 * c + c / 2, 2 * L + (L - int(0.8 * c)) / 2 + int(0.6 * c)) & 0xFFFFFF,
              0x00FF00u);
    EXPECT_LT(tipPixel(image, 3).lightness(), 40) << "an inactive arrow is black";

    // The caret on the source row makes the arrow red.
    canvas.setCursorPosition(0, 1);
    image = shot(canvas);
    EXPECT_GT(tipPixel(image, 3).red(), 200);
    EXPECT_LT(tipPixel(image, 3).green(), 60);
    EXPECT_EQ(cell(image, canvas, 14, 1), 0xFF0000u) << "symbols keep their colours";

    // The long jump's vertical stroke stands further left than the short one's: look for
    // drawn pixels on the row between the ends of each.
    auto leftmostInk = [&](const QImage &img, int row) {
        // Scans from the left edge along the middle of the row and stops at the first dark pixel.
        // The result of -1 for a blank row is caught by the assertions below, before the two
        // positions are compared.
        for (int x = 0; x < 8 * c; ++x) {
            const QColor p = img.pixelColor(x, row * L + L / 2);
            if (p.lightness() < 128) return x;
        }
        return -1;
    };
    canvas.setCursorPosition(0, 20);
    image = shot(canvas);
    // Row 2 lies between rows 1 and 3, and row 7 between 4 and 12, so only the vertical strokes
    // cross there.
    const int shortX = leftmostInk(image, 2), longX = leftmostInk(image, 7);
    ASSERT_GE(shortX, 0);
    ASSERT_GE(longX, 0);
    EXPECT_LT(longX, shortX);

    // A jump to a row above the view shows its direction at the top edge, over the stroke.
    Document up;
    up.columns = 40;
    for (int i = 0; i < 40; ++i) up.add({text("line")});
    up.markList.append(mark(0, 15, 8, 0, 8));
    Interactive scrolled(nullptr, &up);
    open(scrolled, 480, 400);
    scrolled.setCursorPosition(20, 30);
    // Set after the caret, whose move may scroll by itself. With row 10 at the top, the jump from
    // row 15 leads to row 8, two rows above the view.
    scrolled.verticalScrollBar()->setValue(10);
    image = shot(scrolled);
    const int V = 400 / L;
    // Repeats the expected distance of the stroke from column 8, which grows with the jump's 7
    // rows. For a view of 21 rows it is 7 * 6.5 / 20 + 0.5 = 2.775 characters, so with 10-pixel
    // characters the stroke stands at x = 49.
    const double d = float(7 * 6.5 / (V - 1) + 0.5);
    const int xv = int((8 - d - 0.3) * c);
    // Beside the stroke: filled inside the triangle at the top, blank further down.
    const int beside = xv - std::max(2, int(0.22 * c));
    // Just left of the stroke, so a dark pixel near the top can come only from the triangle and
    // not from the line itself.
    EXPECT_LT(image.pixelColor(beside, int(0.55 * c)).lightness(), 128);
    EXPECT_GT(image.pixelColor(beside, int(2 * c)).lightness(), 128);

    // A viewport of one row still draws its arrows.
    Interactive thin(nullptr, &doc);
    // One row makes V - 1 zero, the divisor in the distance above. Nothing is compared afterwards:
    // the test asks only that the drawing completes.
    open(thin, 300, L + 2);
    shot(thin);
}

} // namespace
