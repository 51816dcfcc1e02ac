// glFontAttractor: the glyph source of the bitmap font. It lets Qt's painter draw each
// character of the font described by fontSpec (QFont::toString text) white on a transparent
// ground, exactly as wide as the character's advance and as high as the font's line. The
// default face is Courier, 14 points, bold; on hosts without Courier the font database picks
// a metric-compatible face, so cell sizes always come from QFontMetrics.
#pragma once

#include "overlay/aglfont.h"

class glFontAttractor final : public AGLFont {
public:
    glFontAttractor();
    ~glFontAttractor() = default;

    AImage renderGlyph(int code) override;
    float letterSpacing() override;
    bool absoluteSpacing() override;

    // C++ declaration text of the serialised glyphs of codes 0 to 127.
    AString makeGlyphTable();
};
