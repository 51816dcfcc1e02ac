/*
 * Draws and measures text with OpenGL from textures that are filled with glyphs on demand. Text is
 * decoded from UTF-8; the upper bits of a code choose a page of 256 glyphs and the low byte the
 * glyph in it. Pages are cached by font spec and page number, and a linked list beside the cache
 * orders them from least to most recently used, so both have to change together. Measuring and
 * both ways of drawing share one layout walk and differ in the callbacks they pass. Since any of
 * them may build pages, they need a current GL context.
 */
#include "overlay/aglfont.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSheetSize = 256;

float glyphWidth(const AGLGlyph &glyph)
{
    // Widths are stored as fractions of the sheet: a glyph 12 pixels wide has du = 12 / 256 and
    // gives 12 here.
    return glyph.du * float(kSheetSize);
}

// The next tab stop after x for stops every `advance` units. A tab glyph without advance has
// no stops: the pen stays where it is.
float tabStop(float x, float advance)
{
    if (!(advance > 0)) return x;
    // Moves on even from a stop: with an advance of 16, x = 20 goes to 32 and x = 32 goes to 48.
    return advance * (std::trunc(x / advance) + 1);
}

// The font's colour is taken as it is: unlike the texture operations, 0 is transparent black.
void setColor(uint32_t rgba)
{
    // Red is in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red.
    glColor4f(float(rgba & 0xFF) / 255.0f, float((rgba >> 8) & 0xFF) / 255.0f,
              float((rgba >> 16) & 0xFF) / 255.0f, float(rgba >> 24) / 255.0f);
}

} // namespace

double vec3Distance(const double a[3], const double b[3])
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool AGLPageList::isLive(int node) const
{
    if (node < 0 || node >= nodes.count()) return false;
    // Removed nodes keep their slot in the array, so an index within range may still be a free
    // one.
    for (int index : free)
        if (index == node) return false;
    return true;
}

// The node must be linked. An unlinked one has -1 on both sides, and head and tail would both be
// set to -1, losing the whole list.
void AGLPageList::unlink(int node)
{
    Node &n = nodes[node];
    if (n.prev >= 0)
        nodes[n.prev].next = n.next;
    else
        head = n.next;
    if (n.next >= 0)
        nodes[n.next].prev = n.prev;
    else
        tail = n.prev;
    n.prev = n.next = -1;
}

void AGLPageList::linkAsTail(int node)
{
    Node &n = nodes[node];
    n.prev = tail;
    n.next = -1;
    if (tail >= 0)
        nodes[tail].next = node;
    else
        head = node;
    tail = node;
}

int AGLPageList::append(const AString &fontSpec, int page)
{
    int node;
    // Reusing a freed slot keeps the other indices unchanged, which matters because each font page
    // stores the index of its node.
    if (!free.isEmpty()) {
        node = free.takeLast();
        nodes[node].fontSpec = fontSpec;
        nodes[node].page = page;
    } else {
        node = nodes.count();
        nodes.append(Node{fontSpec, page, -1, -1});
    }
    linkAsTail(node);
    return node;
}

void AGLPageList::touch(int node)
{
    if (node == tail || !isLive(node)) return;
    unlink(node);
    linkAsTail(node);
}

void AGLPageList::remove(int node)
{
    // Ignoring a second removal keeps a slot from entering the free list twice and then being
    // given to two pages.
    if (!isLive(node)) return;
    unlink(node);
    free.append(node);
}

AGLFont::AGLFont(const AString &fontSpec, int maxPages) : fontSpec(fontSpec), maxPages(maxPages) {}

AGLFont::~AGLFont()
{
    clearPages();
}

const AGLFontPage *AGLFont::cachedPage(int page) const
{
    const int spec = m_pages.indexOf(fontSpec);
    if (spec < 0) return nullptr;
    const ATHash<int, AGLFontPage *> &table = m_pages.valueAt(spec);
    const int index = table.indexOf(page);
    return index < 0 ? nullptr : table.valueAt(index);
}

// The font owns the page. The pointer holds until a later build evicts the page or the cache is
// cleared.
AGLFontPage *AGLFont::ensurePage(int page)
{
    AGLFontPage *found = const_cast<AGLFontPage *>(cachedPage(page));
    if (!found) found = buildPage(page);
    m_recency.touch(found->node);
    return found;
}

AGLFontPage *AGLFont::buildPage(int page)
{
    beginPage();
    // Runs before the new page is linked, so that page cannot be its own victim. With maxPages 4
    // and 4 pages cached nothing goes, and the list holds 5 until the next build.
    evictPages();
    AGLFontPage *built = new AGLFontPage;
    built->letterSpacing = letterSpacing();
    built->absoluteSpacing = absoluteSpacing();
    built->lineHeight = 0;
    built->glyphs.resize(256);

    AImage sheet;
    sheet.create(kSheetSize, kSheetSize);
    auto upload = [&] {
        AGLTexture *texture = new AGLTexture;
        texture->create(sheet.cells(), kSheetSize, kSheetSize, 0x8888);
        built->textures.append(texture);
    };
    int x = 1, y = 1;
    float rowHeight = 1;
    for (int i = 0; i < 256; ++i) {
        // The code is cut to 16 bits: page 0x1F6 with i = 0 asks for glyph 0xF600.
        const AImage glyph = renderGlyph(int((uint32_t(page) * 256 + uint32_t(i)) & 0xFFFF));
        const int w = glyph.isNull() ? 0 : glyph.width();
        const int h = glyph.isNull() ? 0 : glyph.height();
        // Starts a new row when the glyph would reach the right edge: x = 250 and w = 10 give 260.
        // With y = 1 and a row 20 high, the next row starts at 22, which leaves a pixel between
        // them.
        if (x + w >= kSheetSize) {
            y = int(float(y) + rowHeight + 1);
            rowHeight = 1;
            x = 1;
        }
        if (y + h >= kSheetSize) {
            built->lineHeight = std::max(built->lineHeight, rowHeight);
            upload();
            sheet.create(kSheetSize, kSheetSize);
            rowHeight = 1;
            y = 1;
            x = 1;
        }
        if (!glyph.isNull()) sheet.blit(glyph, x, y, 0);
        // The sheet being filled is not uploaded yet, so the present count is the index it will
        // get. A missing glyph has an entry of zero size, so lookups need no special case.
        built->glyphs[i] = AGLGlyph{float(x) / kSheetSize, float(y) / kSheetSize, float(w) / kSheetSize,
                                    float(h) / kSheetSize, built->textures.count()};
        if (!glyph.isNull()) {
            rowHeight = std::max(rowHeight, float(h));
            x += w + 1;
        } else {
            x += 1;
        }
        built->lineHeight = std::max(built->lineHeight, rowHeight);
    }
    // The last sheet is uploaded even if it is partly filled, so a page has at least one texture.
    upload();
    built->lineHeight = std::max(built->lineHeight, rowHeight);

    built->node = m_recency.append(fontSpec, page);
    m_pages[fontSpec][page] = built;
    endPage();
    return built;
}

void AGLFont::evictPages()
{
    while (m_recency.count() > maxPages && m_recency.head >= 0) {
        const int node = m_recency.head;
        // The key is copied before the node is freed, as it is still needed to find the page in
        // the cache.
        const AString spec = m_recency.nodes[node].fontSpec;
        const int page = m_recency.nodes[node].page;
        m_recency.remove(node);
        const int specIndex = m_pages.indexOf(spec);
        if (specIndex < 0) continue;
        ATHash<int, AGLFontPage *> &table = m_pages[spec];
        const int index = table.indexOf(page);
        if (index >= 0) {
            AGLFontPage *victim = table.valueAt(index);
            for (AGLTexture *texture : victim->textures) {
                texture->release();
                delete texture;
            }
            delete victim;
            table.remove(page);
        }
        // Drops the table of a spec with its last page, so font specs no longer in use do not pile
        // up.
        if (table.count() == 0) m_pages.remove(spec);
    }
}

void AGLFont::clearPages()
{
    for (int s = 0; s < m_pages.count(); ++s) {
        const ATHash<int, AGLFontPage *> &table = m_pages.valueAt(s);
        for (int p = 0; p < table.count(); ++p) {
            AGLFontPage *page = table.valueAt(p);
            for (AGLTexture *texture : page->textures) {
                texture->release();
                delete texture;
            }
            delete page;
        }
    }
    // Both are reset together. Nodes left in the list would name pages that are gone, and page
    // pointers obtained earlier are invalid from here on.
    m_pages = ATHash<AString, ATHash<int, AGLFontPage *>>();
    m_recency = AGLPageList();
}

template <typename PageChanged, typename DrawGlyph>
AGLFont::GlyphWalk AGLFont::walkGlyphs(const AString &text, float scale, PageChanged pageChanged,
                                       DrawGlyph drawGlyph)
{
    GlyphWalk walk;
    // No page has this number, so the first character always loads one and walk.page is set for
    // any text that is not empty.
    int currentPage = -1;
    uint32_t code = 0;
    for (int pos = 0; pos < text.length();) {
        pos += utf8DecodeAt(text, pos, &code);
        const int pageNumber = int(code >> 8);
        if (pageNumber != currentPage) {
            // Called before the page is fetched, because a build may evict the old page and
            // release textures that queued triangles still need.
            pageChanged();
            walk.page = ensurePage(pageNumber);
            currentPage = pageNumber;
        }
        if (code == 13) continue;
        if (code == 10) {
            walk.widest = std::max(walk.widest, walk.x);
            // A line feed has code 10 and so lies on page 0. The step down is that page's line
            // height, whatever page the line's other glyphs came from.
            walk.y += scale * walk.page->lineHeight;
            walk.x = 0;
            ++walk.lines;
            continue;
        }
        const AGLGlyph &glyph = walk.page->glyphs[int(code & 0xFF)];
        const float width = scale * glyphWidth(glyph);
        drawGlyph(*walk.page, glyph, walk.x, walk.y, width);
        // For a width of 7 and a spacing of 2 the pen moves by 9, or by just 2 with absolute
        // spacing.
        const float advance = walk.page->absoluteSpacing ? scale * walk.page->letterSpacing
                                                         : width + scale * walk.page->letterSpacing;
        if (code == 9)
            walk.x = tabStop(walk.x, advance);
        else
            walk.x += advance;
    }
    return walk;
}

AGLFontPage *AGLFont::firstPage(const AString &text)
{
    uint32_t code = 0;
    utf8DecodeAt(text, 0, &code);
    return ensurePage(int(code >> 8));
}

AGLSize AGLFont::measure(const AString &text, int *lineCount)
{
    if (text.isEmpty()) return {0, 0};
    const GlyphWalk walk = walkGlyphs(
        text, 1.0f, [] {}, [](const AGLFontPage &, const AGLGlyph &, float, float, float) {});
    if (lineCount) *lineCount = walk.lines;
    // The last line has no line feed to record its width, so its pen position is compared here.
    // The height adds one line to the last offset: two lines of 16 give 16 + 16 = 32.
    return {std::max(walk.widest, walk.x), walk.y + walk.page->lineHeight};
}

void AGLFont::flushBatch(int components)
{
    if (m_texCoords.empty()) return;
    glVertexPointer(components, GL_FLOAT, 0, m_vertices.data());
    glTexCoordPointer(2, GL_FLOAT, 0, m_texCoords.data());
    // Each vertex has two texture coordinates, so one glyph adds 12 numbers and draws 6 vertices.
    // The components must match what the caller appended per vertex.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(m_texCoords.size() / 2));
    m_vertices.clear();
    m_texCoords.clear();
}

void AGLFont::bindGlyphSheet(const AGLFontPage &page, const AGLGlyph &glyph, int *currentTexture,
                             int components)
{
    if (glyph.texture == *currentTexture) return;
    // Flushes first, since the queued triangles belong to the texture that is still bound.
    flushBatch(components);
    *currentTexture = glyph.texture;
    if (*currentTexture < page.textures.count())
        glBindTexture(GL_TEXTURE_2D, page.textures[*currentTexture]->name());
}

void AGLFont::beginBlending(const float strip[12], const uint32_t *background)
{
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!background || *background == 0) return;
    glColorPacked(*background);
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, strip);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void AGLFont::appendTexCoords(const AGLGlyph &glyph)
{
    const float u0 = glyph.u, v0 = glyph.v, u1 = glyph.u + glyph.du, v1 = glyph.v + glyph.dv;
    // Two triangles, in the same corner order as the vertices appended by both drawing methods. A
    // change of order has to be made in all three places.
    m_texCoords.insert(m_texCoords.end(), {u0, v0, u1, v0, u1, v1, u1, v1, u0, v1, u0, v0});
}

void AGLFont::drawText(const AString &text, const float position[2], float scale)
{
    if (text.isEmpty()) return;
    // The first page is built before the drawing state is set: building uploads textures.
    firstPage(text);
    setColor(color);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    m_vertices.clear();
    m_texCoords.clear();
    int currentTexture = -1;
    const float px = position[0], py = position[1];
    walkGlyphs(
        text, scale,
        [&] {
            flushBatch(2);
            // Sheet numbers start at 0 on each page, so without this reset sheet 0 of the new page
            // would pass for the one already bound.
            currentTexture = -1;
        },
        [&](const AGLFontPage &page, const AGLGlyph &glyph, float x, float y, float width) {
            bindGlyphSheet(page, glyph, &currentTexture, 2);
            const float gh = scale * page.lineHeight;
            const float x0 = px + x, y0 = py + y, x1 = x0 + width, y1 = y0 + gh;
            m_vertices.insert(m_vertices.end(), {x0, y0, x1, y0, x1, y1, x1, y1, x0, y1, x0, y0});
            appendTexCoords(glyph);
        });
    flushBatch(2);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void AGLFont::drawLine(const AString &text, const float p0[3], const float p1[3], const float p2[3],
                       const float p3[3], const uint32_t *background)
{
    if (text.isEmpty()) return;
    const AGLSize size = measure(text);
    firstPage(text);
    // The corners are given round the quad, but a triangle strip needs them in zigzag order, so p3
    // comes before p2.
    const float strip[12] = {p0[0], p0[1], p0[2], p1[0], p1[1], p1[2],
                             p3[0], p3[1], p3[2], p2[0], p2[1], p2[2]};
    beginBlending(strip, background);
    // A text of only line feeds (or glyphs without width) has no area to map onto the quad.
    if (!(size.width > 0) || !(size.height > 0)) return;
    setColor(color);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    m_vertices.clear();
    m_texCoords.clear();
    int currentTexture = -1;
    const float W = size.width, H = size.height;
    // Maps a position in the text onto the quad: f runs down both side edges and s from left to
    // right between them. In a text 40 wide, a glyph at x = 10 starts at s = 0.25, on the top edge
    // a quarter of the way from p0 to p1.
    auto corner = [&](float s, float f) {
        float point[3];
        for (int k = 0; k < 3; ++k) {
            const float left = p0[k] + (p3[k] - p0[k]) * f;
            const float right = p1[k] + (p2[k] - p1[k]) * f;
            point[k] = left + (right - left) * s;
        }
        m_vertices.insert(m_vertices.end(), {point[0], point[1], point[2]});
    };
    walkGlyphs(
        text, 1.0f,
        [&] {
            flushBatch(3);
            currentTexture = -1;
        },
        [&](const AGLFontPage &page, const AGLGlyph &glyph, float x, float y, float width) {
            bindGlyphSheet(page, glyph, &currentTexture, 3);
            const float t = y / H, b = (y + page.lineHeight) / H, l = x / W, r = (x + width) / W;
            corner(l, t), corner(r, t), corner(r, b), corner(r, b), corner(l, b), corner(l, t);
            appendTexCoords(glyph);
        });
    flushBatch(3);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void AGLFont::setColorFromGL()
{
    float current[4] = {1, 1, 1, 1};
    glGetFloatv(GL_CURRENT_COLOR, current);
    uint32_t packed = 0;
    for (int k = 0; k < 4; ++k) {
        // Fractions are cut off, so 0.5 becomes 127. The clamp keeps a value outside 0 to 1 from
        // spilling into the neighbouring bytes, which are laid out as setColor reads them.
        const int value = std::clamp(int(current[k] * 255), 0, 255);
        packed |= uint32_t(value) << (8 * k);
    }
    color = packed;
}
