// Interactive: a scrollable canvas for listing-like documents on a fixed character grid.
// Every row, run and margin mark comes from an AEditory model at paint time; the canvas owns
// no document. It keeps a caret, a selection, the cell under the mouse and the current item
// (the run under the caret), follows int64 links on Ctrl+click, zooms with Ctrl+wheel and
// copies the selected text.
//
// Runs by the kind of their value: an integer or real is a gap of that many columns (a
// negative gap lines columns up: a real -n tabs to column n, an integer -n pads the previous
// run to n columns, the first run of a line is 1 wide), a text is its characters, bytes or a
// pointer a picture of style "count" columns ("w" x "h" pixels, "bpp" 24 for RGB888,
// anything else ARGB32, lines padded to 4 bytes). A picture held by pointer also needs its
// byte count in style "size": pictures are drawn only when their data covers them.
#pragma once

#include <cstdint>

#include "debugger/debug_chargrid.h"
#include "debugger/debug_editory.h"

class QPainter;

class Interactive : public DebugCharGrid {
    Q_OBJECT
public:
    Interactive(QWidget *parent, AEditory *model);
    ~Interactive() override;

    // The run covering the cell, or three empty values.
    EditoryItem itemAt(int64_t column, int64_t row);
    // Puts the caret exactly there and collapses the selection on it.
    void setCursorPosition(int64_t column, int64_t row);
    // Moves the caret to the row (keeping its column) and centres it unless already well in view.
    void goToLine(int64_t row);
    void copySelection();

    // Read-only state, for owners and tests.
    int64_t caretColumn() const { return caretCol; }
    int64_t caretRowIndex() const { return caretRow; }
    int64_t anchorRowIndex() const { return anchorRow; }
    int64_t anchorColumn() const { return anchorCol; }
    int64_t selectionEndRow() const { return endRow; }
    int64_t selectionEndColumn() const { return endCol; }
    int64_t topRowIndex() const { return topRow; }
    int64_t leftColumnIndex() const { return leftColumn; }
    const EditoryItem &currentItemValue() const { return currentItem; }
    bool caretVisible() const { return caretShown; }

signals:
    void signalContextMenu(QWidget *w, QPoint p);

public slots:
    void updateCursor() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int64_t rowCount() const;
    int64_t documentWidth() const;
    void clampPosition(int64_t &row, int64_t &column) const;
    void keepCaretInView();
    void mouseCell(const QPointF &position, int64_t &column, int64_t &row) const;
    void pressAt(QMouseEvent *event);
    void paintMarks(QPainter &painter, int rows, int height);

    AEditory *model;
    EditoryItem currentItem;
    int64_t mouseColumn = 0, mouseRow = 0;
    Qt::KeyboardModifiers modifiers;
    int64_t leftColumn = 0, topRow = 0;
    int widestLine = 0;
    int64_t endRow = 0, endCol = 0;
    int64_t anchorRow = 0, anchorCol = 0;
    int64_t caretCol = 0, caretRow = 0;
    bool caretShown = false;
};
