// DebugCharGrid: the base of the debugger's character-grid views, the drawing canvas and the
// hex editor. A scroll area whose viewport is a grid of equal cells in a bold Courier font
// (10 points to begin with), measured from the font: a cell is as wide as a 'W' and a row as
// high as the font's line. The caret blinks every half second through updateCursor.
#pragma once

#include <QAbstractScrollArea>
#include <QTimer>

class DebugCharGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit DebugCharGrid(QWidget *parent);

    int characterWidth() const { return charWidth; }
    int lineHeightPixels() const { return lineHeight; }

public slots:
    // Toggles the caret and repaints the cells around it; the blink timer calls it.
    virtual void updateCursor() = 0;

protected:
    // Sets the grid's font on the viewport and measures the cells from it.
    void setGridFont(int points);
    // Whole rows and cells the viewport shows.
    int visibleRows() const;
    int visibleColumns() const;

    int charWidth = 1, lineHeight = 1, descent = 0;
    QTimer blinkTimer;
};
