// HexEdit: a hex editor over a block of bytes it reaches only through a byte accessor, so it
// serves a device's state item, a memory image or any other byte source alike. A row shows
// the address, 16 bytes as hexadecimal pairs and the same bytes as characters:
//
//   cells 0 .. d-1   address (base + row * 16), d = addressDigits
//   d, d+1           ": "
//   d+2+3j, d+3+3j   byte j in hexadecimal; "|" at d+25 and d+50
//   d+52+j           byte j as a character
//
// Positions count nibbles: position p is byte p >> 1, high nibble when p is even. With N
// bytes, 2N (just past the last byte) is a valid cursor position. Edits overwrite bytes in
// place; each is an undoable HexEditUndoPaste on the editor's undo stack, and the bytes of
// the applied edits are shown on grey.
//
// Accessor operations are the devAccess codes (machine/device.h): Size, Read, Write, Colour of a
// byte (0x00BBGGRR, 0 default), BaseAddress shown for offset 0, Closing when the editor goes. The editor never hands the accessor
// an offset outside 0 .. N - 1: pastes are cut short at the end and typing there is refused.
#pragma once

#include <QByteArray>
#include <QUndoCommand>
#include <cstdint>

#include "acore/atarray.h"
#include "debugger/debug_chargrid.h"
#include "machine/device.h"

class QUndoStack;
class HexEdit;

class HexEditUndoPaste : public QUndoCommand {
public:
    HexEditUndoPaste(const devMemoryView &access, HexEdit *editor, int64_t address, int count,
                     const QByteArray &bytes);
    ~HexEditUndoPaste() override;
    void undo() override;
    // The editor has written the data when it pushes the command: the first call does nothing.
    void redo() override;

    HexEdit *editor;
    devMemoryView access;
    int64_t address;
    int count;
    QByteArray bytes; // the version of the range that the data does not hold now
    bool first = true;

private:
    void exchange();
};

class HexEdit : public DebugCharGrid {
    Q_OBJECT
public:
    HexEdit(QWidget *parent, const devMemoryView &access);
    ~HexEdit() override;

    // Moves the cursor to the byte; with record, the old and the new place go into the history.
    void gotoAddress(int64_t offset, bool record);
    void pushHistory(int64_t offset);
    void historyBack();
    void historyForward();
    bool canNavigate(bool back) const;

    // The data size, and bytes read and written only inside it.
    int64_t dataSize() const;
    uint8_t readByte(int64_t offset) const;
    void writeByte(int64_t offset, uint8_t value);

    // Read-only state, for owners and tests.
    int64_t cursorPosition() const { return cursor; }
    int64_t selectionAnchorPosition() const { return selectionAnchor; }
    int64_t selectionEndPosition() const { return selectionEnd; }
    bool inHexArea() const { return hexArea; }
    int addressDigitCount() const { return addressDigits; }
    int64_t firstRowIndex() const { return firstRow; }
    QUndoStack *undoCommands() const { return undoStack; }
    const ATArray<int64_t> &historyEntries() const { return history; }
    int historyPosition() const { return historyIndex; }

signals:
    void signalNaviChanged();

public slots:
    void updateCursor() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    int64_t call(int op, int64_t address = 0, int64_t value = 0) const;
    int64_t rowCount() const;
    int64_t cursorCell() const;
    int64_t hitTest(const QPointF &position, bool hex, int64_t *cell, int64_t *row) const;
    void makeVisible(int64_t row, int64_t cell);
    void finishMove(bool select, bool edit);
    void copySelection();
    void paste();
    void type(const QString &text);
    void fillCells(QPainter &painter, int64_t row, int64_t cell, int64_t cells, const QColor &colour);

    devMemoryView access;
    int addressDigits = 1;
    int64_t firstColumn = 0, firstRow = 0;
    int64_t cursor = 0, selectionAnchor = 0, selectionEnd = 0;
    bool cursorShown = false;
    bool hexArea = true;
    QUndoStack *undoStack;
    ATArray<int64_t> history;
    int historyIndex = 0;
    bool typingRun = false;
};
