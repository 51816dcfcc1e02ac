/*
 * Turns character codes into glyph images by painting them with Qt. The constructor stores a font
 * description as text in fontSpec; renderGlyph and the two spacing queries rebuild the QFont from
 * that text on each call, so a changed fontSpec takes effect at the next call. makeGlyphTable runs
 * renderGlyph over the 7-bit codes and writes the serialised images out as hex strings.
 */
#include "overlay/glfontattractor.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QTextOption>

#include "acore/aqt.h"

namespace {

QFont describedFont(const AString &spec)
{
    QFont font;
    font.fromString(toQString(spec));
    return font;
}

} // namespace

glFontAttractor::glFontAttractor() : AGLFont("Courier", 16)
{
    QFont font("Courier", 14, -1, false);
    font.setWeight(75);
    fontSpec = fromQString(font.toString());
}

AImage glFontAttractor::renderGlyph(int code)
{
    const QFont font = describedFont(fontSpec);
    const QFontMetrics metrics(font);
    // Only the low 16 bits select the character: 0x1F600 is drawn as 0xF600.
    const QString character(QChar(ushort(code & 0xFFFF)));
    const int w = metrics.horizontalAdvance(character);
    const int h = metrics.height();
    if (w <= 0 || h <= 0) return AImage();

    QPicture picture;
    {
        // The inner block destroys this painter, which ends the recording, before the picture is
        // played back.
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 255));
        painter.drawText(QRectF(0, 0, w, h), character, QTextOption());
    }
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(255, 255, 255, 0));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        picture.play(&painter);
    }
    AImage glyph;
    // Rows of a QImage may be padded; copy them one by one into the tight cell array.
    glyph.create(w, h);
    int32_t *cells = glyph.cells();
    for (int y = 0; y < h; ++y) {
        const int32_t *row = reinterpret_cast<const int32_t *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) cells[x + w * y] = row[x];
    }
    return glyph;
}

float glFontAttractor::letterSpacing()
{
    return float(describedFont(fontSpec).letterSpacing());
}

bool glFontAttractor::absoluteSpacing()
{
    return describedFont(fontSpec).letterSpacingType() == QFont::AbsoluteSpacing;
}

AString glFontAttractor::makeGlyphTable()
{
    static const char digits[] = "0123456789abcdef";
    AString table("const static char *MainGlypths[]={\n");
    for (int code = 0; code < 128; ++code) {
        table += "\t\"";
        const AImage glyph = renderGlyph(code);
        // A code without a glyph still gets an entry, an empty string, so the index in the table
        // stays equal to the code.
        if (!glyph.isNull()) {
            const AData bytes = glyph.serialize(-1);
            const uint8_t *p = bytes.constData();
            for (int k = 0; k < bytes.size(); ++k) {
                // High half first: the byte 0x3A is written as "3a".
                table += digits[p[k] >> 4];
                table += digits[p[k] & 15];
            }
        }
        table += "\",\n";
    }
    table += "};";
    return table;
}
