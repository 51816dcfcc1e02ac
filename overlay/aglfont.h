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
// Text is decoded by utf8DecodeAt (acore/astring.h): invalid UTF-8 shows as U+FFFD.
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
    // Where a walk over a text ended: the pen, the widest line, the count of lines and the
    // page of the last character.
    struct GlyphWalk {
        AGLFontPage *page = nullptr;
        float x = 0, y = 0, widest = 0;
        int lines = 1;
    };
    // The one walk over a text's glyphs that measuring and both ways of drawing share. It
    // decodes the characters, keeps the glyph page in step (pageChanged runs before another
    // page is taken into use), skips carriage returns, starts a new line at a line feed and
    // moves the pen to the next tab stop after a tab; every other character (tab included)
    // goes to drawGlyph with its pen position and its width, all multiplied by scale.
    template <typename PageChanged, typename DrawGlyph>
    GlyphWalk walkGlyphs(const AString &text, float scale, PageChanged pageChanged, DrawGlyph drawGlyph);
    // Builds (or takes from the cache) the page of the text's first character.
    AGLFontPage *firstPage(const AString &text);
    // Binds the glyph's sheet when it differs from the one in use, drawing what is batched.
    void bindGlyphSheet(const AGLFontPage &page, const AGLGlyph &glyph, int *currentTexture, int components);
    void appendTexCoords(const AGLGlyph &glyph);
    // Blending on for text; a background other than null or 0 fills the quadrilateral given
    // as a triangle strip of four corners (top left, top right, bottom left, bottom right).
    static void beginBlending(const float strip[12], const uint32_t *background);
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
