/*
 * Measures a text, gives each line or justified word a place in fractions of a box, and draws
 * these pieces onto a quadrilateral. drawTextBox derives the box size from the corners and hands
 * layoutTextBox the font's own measure as a callback. layoutTextBox measures the whole text, wraps
 * it if the flags ask for it and the width is the limit, measures again and then places the lines.
 * In the pieces it returns, 1 stands for the full width or height of the box.
 */
#include "overlay/agltextbox.h"

#include <algorithm>

std::vector<AString> splitTextLines(const AString &text)
{
    std::vector<AString> lines;
    int start = 0;
    for (;;) {
        const int end = text.indexOf('\n', start);
        if (end < 0) {
            lines.push_back(text.mid(start, text.length() - start));
            return lines;
        }
        lines.push_back(text.mid(start, end - start));
        start = end + 1;
    }
}

std::vector<AString> splitTextWords(const AString &text)
{
    std::vector<AString> words;
    const int length = text.length();
    int pos = 0;
    while (pos < length) {
        while (pos < length && text[pos] == ' ') ++pos;
        const int start = pos;
        while (pos < length && text[pos] != ' ') ++pos;
        // Trailing spaces leave start and pos both at the end of the text; without the test they
        // would add an empty word.
        if (pos > start) words.push_back(text.mid(start, pos - start));
    }
    return words;
}

namespace {

struct Line {
    AString text;
    // Set on a wrapped line when more words of its source line follow; only such lines are spread
    // to the full width.
    bool marked;
};

AString joinLines(const std::vector<Line> &lines)
{
    AString joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += "\n";
        joined += lines[i].text;
    }
    return joined;
}

} // namespace

std::vector<AGLTextBoxPiece> layoutTextBox(const AString &text, int flags, float scale, double boxWidth,
                                           double boxHeight, const AGLMeasure &measure)
{
    std::vector<AGLTextBoxPiece> pieces;
    if (text.isEmpty()) return pieces;
    auto width = [&](const AString &piece) { return double(measure(piece, nullptr).width); };

    int n = 1;
    AGLSize natural = measure(text, &n);
    double textW = scale * double(natural.width), textH = scale * double(natural.height);
    std::vector<Line> lines;
    for (const AString &line : splitTextLines(text)) lines.push_back({line, false});

    const int vertical = flags & 3, horizontal = (flags >> 2) & 3;
    // Wraps only when the width is the tighter limit: a text of 300 x 20 in a box of 100 x 50 has
    // ratio 15 against 2. A text relatively taller than the box is just shrunk.
    if (horizontal == 3 && textW > boxWidth && textH > 0 && boxHeight > 0 &&
        textW / textH > boxWidth / boxHeight) {
        std::vector<Line> wrapped;
        const double space = scale * width(" ");
        for (const Line &line : lines) {
            if (scale * width(line.text) <= boxWidth) {
                wrapped.push_back({line.text, false});
                continue;
            }
            const std::vector<AString> words = splitTextWords(line.text);
            AString current;
            double running = 0;
            for (size_t k = 0; k < words.size(); ++k) {
                if (!current.isEmpty()) current += " ";
                current += words[k];
                running += scale * width(words[k]) + space;
                // The word that passes the width stays on the line, so a wrapped line can be wider
                // than the box and is shrunk below. Each word counts with one space: for a box of
                // 100, words of 40 and a space of 10, running goes 50, 100, 150 and the third word
                // closes the line.
                if (running > boxWidth) {
                    wrapped.push_back({current, k + 1 < words.size()});
                    current = AString();
                    running = 0;
                }
            }
            // A too wide line made only of spaces has no words and adds nothing, so lines can end
            // up empty.
            if (!current.isEmpty()) wrapped.push_back({current, false});
        }
        lines = wrapped;
        n = 1;
        natural = measure(joinLines(lines), &n);
        textW = scale * double(natural.width);
        textH = scale * double(natural.height);
        n = std::max(n, int(lines.size()));
    }
    // Nothing to place: a text of only line feeds, or a box without area.
    if (!(textW > 0) || !(textH > 0) || !(boxWidth > 0) || !(boxHeight > 0) || lines.empty()) return pieces;

    // P is the share of the box height the text takes: a textH of 100 in a height of 50, with
    // width to spare, gives fit 0.5 and P 1. m turns widths relative to the widest line into box
    // fractions: a textW of 100 in a box of 200 gives 0.5, so a line of 50 gets w = 0.25.
    const double fit = std::min({1.0, boxHeight / textH, boxWidth / textW});
    const double m = boxWidth > textW ? textW / boxWidth : 1.0;
    const double P = fit * textH / boxHeight;
    const double count = double(lines.size());
    double step = P / count, height = P / count, start = 0;
    switch (vertical) {
    case 1: start = 1 - P; break;
    case 2: start = (1 - P) / 2; break;
    case 3:
        // Two lines with P = 0.5 get slots of 0.5 and heights of 0.25; start = 0.125 centres each
        // in its slot.
        step = 1 / count;
        start = (1 / count - P / count) / 2;
        break;
    default: break;
    }

    for (size_t i = 0; i < lines.size(); ++i) {
        const double top = start + double(i) * step;
        const Line &line = lines[i];
        // An empty line yields no piece, but top counts it through i, so blank lines keep their
        // room.
        if (line.text.isEmpty()) continue;
        const double w = m * scale * width(line.text) / textW;
        if (horizontal == 3 && line.marked) {
            const std::vector<AString> words = splitTextWords(line.text);
            const double gaps = double(words.size()) - 1;
            const double space = scale * width(" ");
            // Adding the natural spaces back leaves in slack what the words alone don't fill. Each
            // gap takes an equal share: 0.3 over three gaps gives 0.1, then 0.2 / 2, then 0.1 / 1.
            // A single word has no gap, and the division by remaining isn't reached.
            double slack = 1 - w + gaps * m * space / textW;
            double pos = 0;
            for (size_t j = 0; j < words.size(); ++j) {
                const double f = m * scale * width(words[j]) / textW;
                pieces.push_back({words[j], pos, pos + f, top, height});
                if (j + 1 < words.size()) {
                    const double remaining = gaps - double(j);
                    pos += f + slack / remaining;
                    slack -= slack / remaining;
                }
            }
            continue;
        }
        double a = 0, b = w;
        if (horizontal == 1)
            a = 1 - w, b = 1;
        else if (horizontal == 2)
            a = (1 - w) / 2, b = (1 - w) / 2 + w;
        pieces.push_back({line.text, a, b, top, height});
    }
    return pieces;
}

void AGLFont::drawTextBox(const AString &text, const double box[12], const uint32_t *background, int flags,
                          float scale)
{
    if (text.isEmpty()) return;
    const double *q0 = box, *q1 = box + 3, *q2 = box + 6, *q3 = box + 9;
    double mid03[3], mid12[3], mid01[3], mid23[3];
    for (int k = 0; k < 3; ++k) {
        mid03[k] = (q0[k] + q3[k]) / 2;
        mid12[k] = (q1[k] + q2[k]) / 2;
        mid01[k] = (q0[k] + q1[k]) / 2;
        mid23[k] = (q2[k] + q3[k]) / 2;
    }
    // Distances between the midpoints of opposite sides, so a tapering quadrilateral is laid out
    // at its middle size.
    const double boxW = vec3Distance(mid03, mid12), boxH = vec3Distance(mid01, mid23);
    const std::vector<AGLTextBoxPiece> pieces = layoutTextBox(
        text, flags, scale, boxW, boxH, [this](const AString &t, int *n) { return measure(t, n); });

    // The corners of box run round its edge, while a strip needs both bottom corners left to
    // right, hence q3 before q2. The background is filled before the text and even when there are
    // no pieces.
    const float strip[12] = {float(q0[0]), float(q0[1]), float(q0[2]), float(q1[0]),
                             float(q1[1]), float(q1[2]), float(q3[0]), float(q3[1]),
                             float(q3[2]), float(q2[0]), float(q2[1]), float(q2[2])};
    beginBlending(strip, background);
    for (const AGLTextBoxPiece &piece : pieces) {
        double topLeft[3], topRight[3], bottomLeft[3], bottomRight[3];
        for (int k = 0; k < 3; ++k) {
            // Points are found down the left and right sides first and then across between them,
            // so pieces follow a slanted or tapering box.
            topLeft[k] = q0[k] + (q3[k] - q0[k]) * piece.top;
            topRight[k] = q1[k] + (q2[k] - q1[k]) * piece.top;
            bottomLeft[k] = q0[k] + (q3[k] - q0[k]) * (piece.top + piece.height);
            bottomRight[k] = q1[k] + (q2[k] - q1[k]) * (piece.top + piece.height);
        }
        float p0[3], p1[3], p2[3], p3[3];
        for (int k = 0; k < 3; ++k) {
            p0[k] = float(topLeft[k] + (topRight[k] - topLeft[k]) * piece.a);
            p1[k] = float(topLeft[k] + (topRight[k] - topLeft[k]) * piece.b);
            p2[k] = float(bottomLeft[k] + (bottomRight[k] - bottomLeft[k]) * piece.b);
            p3[k] = float(bottomLeft[k] + (bottomRight[k] - bottomLeft[k]) * piece.a);
        }
        drawLine(piece.text, p0, p1, p2, p3, nullptr);
    }
}
