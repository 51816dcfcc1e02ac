// AGLFont: draws UTF-8 text into the OpenGL picture from glyph sheets. A subclass renders one
// glyph at a time as an image (white, coverage in the alpha byte); the font packs the glyphs
// of each block of 256 code points into 256 x 256 RGBA sheets, uploads them as textures and
// keeps a bounded, least-recently-used cache of these pages per font description.
//
// Metrics are deliberately simple: no baseline and no bearings. Every glyph is a cell as wide
// as its advance, drawn from the top of its line, and a line is as high as its page's tallest
// glyph. Text is drawn at a point (drawText), stretched onto any quadrilateral (drawLine) or
// fitted into a box with alignment, wrapping and justification (drawTextBox).
//
// Invalid UTF-8 (a stray continuation byte, 0xFE/0xFF, a truncated sequence, a bad following
// byte) decodes to U+FFFD one byte at a time, so decoding always resumes at the next byte.
// Glyph codes are 16 bits: a page above 0xFF is filled from its codes modulo 65536.
//
// GUI thread only, with the OpenGL context current (building a page uploads textures).
#pragma once

#include "acore/aimage.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "overlay/agltexture.h"

#include <cstdint>
#include <vector>

// Bytes of the character at pos (0 past the end) and its code point.
int utf8DecodeAt(const AString &text, int pos, uint32_t *codePoint);

struct AGLSize {
    float width;
    float height;
};

struct AGLGlyph {
    float u, v, du, dv; // place in the sheet, divided by 256
    int texture;        // index into the page's sheets
};

struct AGLFontPage {
    ATArray<AGLGlyph> glyphs; // 256 entries
    ATArray<AGLTexture *> textures;
    float lineHeight = 1;
    float letterSpacing = 0;
    bool absoluteSpacing = false;
    int node = -1;
};

// Recency list of the cached pages kept in arrays: head is the least recently used node.
class AGLPageList {
public:
    struct Node {
        AString fontSpec;
        int page;
        int prev;
        int next;
    };

    int append(const AString &fontSpec, int page);
    void touch(int node);
    void remove(int node);
    int count() const { return nodes.count() - free.count(); }

    ATArray<Node> nodes;
    ATArray<int> free;
    int head = -1;
    int tail = -1;

private:
    bool isLive(int node) const;
    void unlink(int node);
    void linkAsTail(int node);
};

class AGLFont {
public:
    AGLFont(const AString &fontSpec, int maxPages);
    AGLFont(const AGLFont &) = delete;
    AGLFont &operator=(const AGLFont &) = delete;

    virtual AImage renderGlyph(int code) = 0;
    virtual float letterSpacing() { return 0.0f; }
    virtual bool absoluteSpacing() { return false; }
    virtual void beginPage() {}
    virtual void endPage() {}

    AGLSize measure(const AString &text, int *lineCount = nullptr);
    void drawText(const AString &text, const float position[2], float scale);
    void drawLine(const AString &text, const float p0[3], const float p1[3], const float p2[3],
                  const float p3[3], const uint32_t *background);
    void drawTextBox(const AString &text, const double box[12], const uint32_t *background, int flags,
                     float scale);
    void setColorFromGL();

    // The cached page of the current font description, or null.
    const AGLFontPage *cachedPage(int page) const;
    int cachedPageCount() const { return m_recency.count(); }
    const AGLPageList &recency() const { return m_recency; }

    uint32_t color = 0xFFFFFFFF;
    AString fontSpec;
    int maxPages;

protected:
    ~AGLFont();

    void clearPages();

private:
    AGLFontPage *ensurePage(int page);
    AGLFontPage *buildPage(int page);
    void evictPages();
    void flushBatch(int components);

    ATHash<AString, ATHash<int, AGLFontPage *>> m_pages;
    AGLPageList m_recency;
    std::vector<float> m_vertices;
    std::vector<float> m_texCoords;
};

double vec3Distance(const double a[3], const double b[3]);
