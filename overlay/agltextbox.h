// Text box layout: where each line (or, in justified lines, each word) of a text goes inside
// a box, worked out from the text's measurements alone, so it can be checked without a GL
// context. AGLFont::drawTextBox maps the pieces onto the box's quadrilateral.
//
// Flags, bits 0-1: 0 lines at the top, 1 at the bottom, 2 centred vertically, 3 spread over
// the height, each centred in an equal slot. Bits 2-3: 0 left-aligned, 1 right-aligned,
// 2 centred, 3 long lines wrapped at spaces and justified (the last piece of each source line
// left-aligned). The text is shrunk to fit the box, never enlarged.
#pragma once

#include "acore/astring.h"
#include "overlay/aglfont.h"

#include <functional>
#include <vector>

// One piece to draw: text placed between the fractions a and b of the box width (from the
// q0-q3 edge) and between top and top + height of the box height (from the q0-q1 edge).
struct AGLTextBoxPiece {
    AString text;
    double a;
    double b;
    double top;
    double height;
};

using AGLMeasure = std::function<AGLSize(const AString &text, int *lineCount)>;

// Splits at line feeds, keeping empty lines: a text with k line feeds gives k + 1 lines.
std::vector<AString> splitTextLines(const AString &text);
// Words between spaces; runs of spaces separate like one space.
std::vector<AString> splitTextWords(const AString &text);

// The pieces of a text in a box of boxWidth x boxHeight; empty when nothing is drawn (an
// empty text, a text without width, or a box without area).
std::vector<AGLTextBoxPiece> layoutTextBox(const AString &text, int flags, float scale, double boxWidth,
                                           double boxHeight, const AGLMeasure &measure);
