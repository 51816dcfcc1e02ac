// The caret movements the debugger's text views share: each standard key sequence that moves
// the caret, the one that extends the selection the same way, and the movement's number.
#pragma once

#include <QKeySequence>

struct navigationKey {
    QKeySequence::StandardKey move, select;
    int what; // 0 next char, 1 previous char, 2 end of line, 3 start of line, 4 previous line,
              // 5 next line, 6 next page, 7 previous page, 8 end of document, 9 start of document
};

inline constexpr navigationKey kNavigationKeys[] = {
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, 0},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, 1},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, 2},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, 3},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, 4},
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, 5},
    {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, 6},
    {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, 7},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, 8},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, 9},
};
