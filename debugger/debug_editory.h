// The text models behind the debugger's listing views. A model hands its view, line by line,
// a record of runs to draw (text, blank gaps, pictures), plus margin marks; the view asks
// at paint time and keeps nothing. logEditory is a model over a ring of log lines.
//
// Item colours are 0x00BBGGRR (red in the low byte, the top byte ignored); 0 means no colour.
#pragma once

#include <cstdint>

#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/avariant.h"

// One run of a line: what it shows (text, a gap of n columns, a picture), the document row
// a Ctrl+click on it leads to, and its colours and sizes.
struct EditoryItem {
    AVariant value;
    AVariant link;
    AVariant style;
};

// One line of a document, possibly several text rows high.
struct EditoryLine {
    int64_t row = 0;
    int64_t rows = 1;
    uint32_t colour = 0; // background of the whole band
    ATArray<EditoryItem> items;
};

// A margin mark: kind 0 a jump arrow from fromRow to toRow in the margin between leftColumn
// and rightColumn; kinds 1-4 a square, circle, upward or downward triangle in cell
// (fromRow, leftColumn). extra travels with the mark for its owner.
struct EditoryMark {
    int64_t kind = 0;
    int64_t fromRow = 0;
    int64_t toRow = 0;
    int64_t leftColumn = 0;
    int64_t rightColumn = 0;
    AVariant extra;
};

class AEditory {
public:
    AEditory();
    virtual ~AEditory();
    // Document width in columns; below 0 the view uses the widest line it has drawn.
    virtual int64_t columnCount();
    virtual int64_t lineCount();
    virtual uint32_t backgroundColor();
    // Default text colour; 0 is the view's own.
    virtual uint32_t textColor();
    // The line that contains the row, or null. The record stays valid until the next call.
    virtual EditoryLine *lineItems(int64_t line);
    // The marks for rows top .. top + count - 1 (others may be included), or null for none.
    virtual ATArray<EditoryMark> *marks(int64_t top, int64_t count);
};

// A log of at most count lines in a ring; the oldest line goes when a new one arrives in a
// full log. Each line is one text run on a band of its attribute's colour.
class logEditory : public AEditory {
public:
    // At most this many lines, whatever the caller asks for.
    static constexpr unsigned maxLines = 1u << 20;

    explicit logEditory(unsigned count);
    ~logEditory() override;

    int64_t lineCount() override;
    EditoryLine *lineItems(int64_t line) override;

    // Appends a line with its attribute (its band colour); a full log drops its oldest line.
    void appendLine(const AString &text, int attribute = 0);
    void clear();
    int lineCapacity() const { return capacity - 1; }

private:
    struct Slot {
        AString text;
        int attribute = 0;
    };

    Slot *ring;
    int capacity;
    int end = 0;
    int start = 0;
    EditoryLine record;
};
