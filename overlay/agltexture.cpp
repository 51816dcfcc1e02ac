/*
 * Keeps OpenGL textures in reference-counted blocks that copied handles share, and draws them as
 * rectangles, parts and stretched frames. Creating a texture pads its size to powers of two, so
 * the drawing methods scale their coordinates by used size over padded size. They set the colour,
 * build vertices and end in drawArrays, which picks the blending from the stored format. An empty
 * handle draws nothing. A GL context must be current wherever a texture is created, updated, drawn
 * or released for the last time.
 */
#include "overlay/agltexture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

AGLTexture gNoTexture;

namespace {

struct PixelLayout {
    GLint internalFormat;
    GLenum format;
    GLenum type;
};

// Formats come in two spellings: short codes with one hex digit of bits per channel, and long
// codes with the bits per pixel above bit 16. For an unknown code layout stays unset, so callers
// must test the result before using it.
bool layoutOf(unsigned code, PixelLayout &layout)
{
    switch (code) {
    case 0x565:
    case 0x100000: layout = {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}; return true;
    case 0x888:
    case 0x180000: layout = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE}; return true;
    case 0x4444: layout = {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4}; return true;
    case 0x8000:
    case 0x80000: layout = {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE}; return true;
    case 0x8888:
    case 0x200000: layout = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}; return true;
    default: return false;
    }
}

// Rows are passed tightly packed; GL's default unpack alignment of 4 would misread rows of
// one- and three-byte pixels whose length is not a multiple of four.
void tightRows()
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
}

} // namespace

// Sums the channel digits of a short code, or reads the depth from a long one, and rounds up to
// bytes: 0x565 gives 5 + 6 + 5 = 16 bits, so 2; 0x180000 gives 24 bits, so 3.
int glBytesPerPixel(unsigned format)
{
    unsigned bits;
    if (format >= 0x10000)
        bits = (format >> 16) & 0xFF;
    else
        bits = (format & 15) + ((format >> 4) & 15) + ((format >> 8) & 15) + ((format >> 12) & 15);
    return int((bits + 7) / 8);
}

// The top digit of a short code is its alpha depth, so 0x4444 has alpha and 0x565 has none. Among
// long codes only 32 bits counts. drawArrays blends according to this answer.
bool glFormatHasAlpha(unsigned format)
{
    if (format >= 0x10000) return ((format >> 16) & 0xFF) == 32;
    return ((format >> 12) & 15) != 0;
}

// Doubles from 2 until size fits: 1 gives 2, 100 gives 128, 256 stays 256. The bound of 1 << 30
// keeps the shift from overflowing an int.
int glPaddedSize(int size)
{
    int padded = 2;
    while (padded < size && padded < (1 << 30)) padded <<= 1;
    return padded;
}

// Red is the lowest byte and alpha the highest, so 0xFF0000FF is opaque red. Zero means opaque
// white rather than transparent black; callers without a colour rely on that.
void glColorPacked(uint32_t rgba)
{
    if (rgba == 0) {
        glColor4f(1, 1, 1, 1);
        return;
    }
    glColor4f(float(rgba & 0xFF) / 255.0f, float((rgba >> 8) & 0xFF) / 255.0f,
              float((rgba >> 16) & 0xFF) / 255.0f, float(rgba >> 24) / 255.0f);
}

// Both rectangles are given as x, y, width, height. They become two triangles with the same
// winding, and mirroring swaps only the texture ends, so the winding doesn't change.
void AGLQuad::set(const float dst[4], const float tex[4], bool mirrorX, bool mirrorY)
{
    const float x0 = dst[0], y0 = dst[1], x1 = dst[0] + dst[2], y1 = dst[1] + dst[3];
    float u0 = tex[0], v0 = tex[1], u1 = tex[0] + tex[2], v1 = tex[1] + tex[3];
    if (mirrorX) std::swap(u0, u1);
    if (mirrorY) std::swap(v0, v1);
    const float xs[6] = {x0, x1, x0, x1, x1, x0};
    const float ys[6] = {y0, y0, y1, y0, y1, y1};
    const float us[6] = {u0, u1, u0, u1, u1, u0};
    const float vs[6] = {v0, v0, v1, v0, v1, v1};
    for (int i = 0; i < 6; ++i) {
        xyz[i * 3] = xs[i];
        xyz[i * 3 + 1] = ys[i];
        xyz[i * 3 + 2] = 0;
        uv[i * 2] = us[i];
        uv[i * 2 + 1] = vs[i];
    }
}

AGLTexture::AGLTexture(const AGLTexture &other) : m_block(other.m_block)
{
    if (m_block) ++m_block->refCount;
}

AGLTexture &AGLTexture::operator=(const AGLTexture &other)
{
    // Also covers self-assignment: release would drop this handle's block and null the pointer
    // before it could be read back from other.
    if (m_block == other.m_block) return *this;
    release();
    m_block = other.m_block;
    if (m_block) ++m_block->refCount;
    return *this;
}

// Overwrites m_block without releasing it, so callers release first. The new texture stays bound,
// which texImage and setParameters depend on.
void AGLTexture::allocate(int width, int height, unsigned format)
{
    m_block = new Block{1, 0, width, height, glPaddedSize(width), glPaddedSize(height), format};
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &m_block->name);
    glBindTexture(GL_TEXTURE_2D, m_block->name);
}

// Applies to the bound texture. Only level 0 is ever uploaded, and GL's default minifying filter
// expects mipmaps, so without GL_LINEAR the texture would be incomplete. Clamping keeps filtering
// from blending in the opposite edge.
void AGLTexture::setParameters()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The old texture is given up first, so a width or height below 1 leaves the handle empty. Pixels
// are read as tightly packed rows; null reserves storage with undefined contents.
void AGLTexture::create(const void *pixels, int width, int height, unsigned format)
{
    release();
    if (width < 1 || height < 1) return;
    allocate(width, height, format);
    const int pw = m_block->paddedWidth, ph = m_block->paddedHeight;
    const int bpp = glBytesPerPixel(format);
    // An exact fit needs no copy. Otherwise a 100 x 60 picture of 3 bytes per pixel, for instance,
    // is copied from rows of 300 bytes into rows of 384, as 128 x 64.
    if (!pixels || bpp == 0 || (pw == width && ph == height)) {
        texImage(pixels, pw, ph, format);
    } else {
        // The padding repeats the last column and the last row, so linear filtering at the
        // used area's edge never blends in undefined texels.
        const size_t rowBytes = size_t(width) * bpp, paddedRow = size_t(pw) * bpp;
        std::vector<uint8_t> padded(paddedRow * ph);
        const uint8_t *source = static_cast<const uint8_t *>(pixels);
        for (int row = 0; row < height; ++row) {
            uint8_t *line = padded.data() + paddedRow * row;
            std::memcpy(line, source + rowBytes * row, rowBytes);
            for (int x = width; x < pw; ++x) std::memcpy(line + size_t(x) * bpp, line + rowBytes - bpp, bpp);
        }
        // Runs after the columns are padded, so copying the whole last row fills the corner as
        // well.
        for (int row = height; row < ph; ++row)
            std::memcpy(padded.data() + paddedRow * row, padded.data() + paddedRow * (height - 1), paddedRow);
        texImage(padded.data(), pw, ph, format);
    }
    setParameters();
}

// Uploads zeros, so unlike create with null pixels every texel starts out defined.
void AGLTexture::createEmpty(int width, int height, unsigned format)
{
    release();
    if (width < 1 || height < 1) return;
    allocate(width, height, format);
    std::vector<uint8_t> zeros(size_t(m_block->paddedWidth) * m_block->paddedHeight *
                               glBytesPerPixel(format));
    texImage(zeros.data(), m_block->paddedWidth, m_block->paddedHeight, format);
    setParameters();
}

// Gives this handle a new block; copies made earlier keep showing the old picture.
void AGLTexture::reload(const void *pixels, int width, int height, unsigned format)
{
    release();
    create(pixels, width, height, format);
}

// Writes into the shared block, so the change shows in all copies of the handle. Position and size
// are in texels, and GL rejects a rectangle that reaches outside the padded size.
void AGLTexture::update(int x, int y, const void *pixels, int width, int height, unsigned format)
{
    PixelLayout layout;
    if (!m_block || !layoutOf(format, layout)) return;
    glBindTexture(GL_TEXTURE_2D, m_block->name);
    tightRows();
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, layout.format, layout.type, pixels);
}

// Drops this handle's share, and the last one deletes the GL texture. The pointer is cleared, so a
// second call does nothing.
void AGLTexture::release()
{
    if (!m_block) return;
    if (--m_block->refCount <= 0) {
        glDeleteTextures(1, &m_block->name);
        delete m_block;
    }
    m_block = nullptr;
}

void AGLTexture::texImage(const void *pixels, int width, int height, unsigned format)
{
    PixelLayout layout;
    if (!layoutOf(format, layout)) return;
    tightRows();
    glTexImage2D(GL_TEXTURE_2D, 0, layout.internalFormat, width, height, 0, layout.format, layout.type,
                 pixels);
}

// Expects three position and two texture floats per vertex. The caller sets the colour beforehand;
// the texturing, blending and alpha test states stay changed afterwards.
void AGLTexture::drawArrays(const float *xyz, const float *uv, int count, bool strip) const
{
    if (!m_block) return;
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    if (glFormatHasAlpha(m_block->format)) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    glBindTexture(GL_TEXTURE_2D, m_block->name);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, xyz);
    glTexCoordPointer(2, GL_FLOAT, 0, uv);
    glDrawArrays(strip ? GL_TRIANGLE_STRIP : GL_TRIANGLES, 0, count);
    // The pointers may refer to a caller's local arrays; left enabled, a later draw could read
    // them after they are gone.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void AGLTexture::drawRect(float x, float y, float width, float height) const
{
    if (!m_block) return;
    // Only the used part is shown: a width of 100 padded to 128 gives tw = 0.78125.
    const float tw = float(m_block->width) / float(m_block->paddedWidth);
    const float th = float(m_block->height) / float(m_block->paddedHeight);
    const float xyz[12] = {x, y, 0, x + width, y, 0, x, y + height, 0, x + width, y + height, 0};
    const float uv[8] = {0, 0, tw, 0, 0, th, tw, th};
    glColor4f(1, 1, 1, 1);
    drawArrays(xyz, uv, 4, true);
}

void AGLTexture::drawCentered(float x, float y, float z, float scale, const uint32_t *rgba) const
{
    if (!m_block) return;
    const float hw = scale * float(m_block->width) / 2, hh = scale * float(m_block->height) / 2;
    const float tw = float(m_block->width) / float(m_block->paddedWidth);
    const float th = float(m_block->height) / float(m_block->paddedHeight);
    const float xyz[12] = {x - hw, y - hh, z, x + hw, y - hh, z, x - hw, y + hh, z, x + hw, y + hh, z};
    const float uv[8] = {0, 0, tw, 0, 0, th, tw, th};
    // No colour is passed on as 0, which glColorPacked turns into white, so the picture keeps its
    // own colours.
    glColorPacked(rgba ? *rgba : 0);
    drawArrays(xyz, uv, 4, true);
}

void AGLTexture::drawCover(float areaWidth, float areaHeight) const
{
    if (!m_block) return;
    // The larger ratio fills the area, and the surplus overhangs equally on both sides: a 100 x
    // 100 picture in 400 x 300 gets scale 4 and my = -50, so it runs from -50 to 350. The divisors
    // are at least 1, as create and createEmpty refuse smaller sizes.
    const float scale = std::max(areaHeight / float(m_block->height), areaWidth / float(m_block->width));
    const float mx = (areaWidth - float(m_block->width) * scale) / 2;
    const float my = (areaHeight - float(m_block->height) * scale) / 2;
    const float tw = float(m_block->width) / float(m_block->paddedWidth);
    const float th = float(m_block->height) / float(m_block->paddedHeight);
    const float xyz[12] = {
        mx, my, 0, areaWidth - mx, my, 0, mx, areaHeight - my, 0, areaWidth - mx, areaHeight - my, 0};
    const float uv[8] = {0, 0, tw, 0, 0, th, tw, th};
    glColor4f(1, 1, 1, 1);
    drawArrays(xyz, uv, 4, true);
}

void AGLTexture::drawPart(const float dst[4], const float src[4]) const
{
    if (!m_block) return;
    const float pw = float(m_block->paddedWidth), ph = float(m_block->paddedHeight);
    // Both ends are cut to whole texels, not the width: src x 10.6 with width 5.6 covers 10 to 16.
    // Parts that meet at an edge therefore still meet.
    const float u0 = std::trunc(src[0]) / pw, u1 = std::trunc(src[0] + src[2]) / pw;
    const float v0 = std::trunc(src[1]) / ph, v1 = std::trunc(src[1] + src[3]) / ph;
    const float x = dst[0], y = dst[1], w = dst[2], h = dst[3];
    const float xyz[12] = {x, y, 0, x + w, y, 0, x, y + h, 0, x + w, y + h, 0};
    const float uv[8] = {u0, v0, u1, v0, u0, v1, u1, v1};
    glColor4f(1, 1, 1, 1);
    drawArrays(xyz, uv, 4, true);
}

// The texture holds just the top left corner of the frame; the other corners are mirrored copies.
// The edges stretch its last used column or row, and the middle stretches its last used texel.
void AGLTexture::drawFrame(const float rect[4], float radius, const uint32_t *rgba) const
{
    if (!m_block) return;
    const float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    // Leaves the middle pieces at least one unit: with w = 21 and a large radius, r is 10 and the
    // middle is 1 wide.
    const float r = std::min({radius, (w - 1) / 2, (h - 1) / 2});
    glColorPacked(rgba ? *rgba : 0);
    const float tw = float(m_block->width) / float(m_block->paddedWidth);
    const float th = float(m_block->height) / float(m_block->paddedHeight);
    const float px = 1.0f / float(m_block->paddedWidth), py = 1.0f / float(m_block->paddedHeight);
    struct Piece {
        float dst[4];
        float tex[4];
        bool mx, my;
    };
    const Piece pieces[9] = {
        {{x, y, r, r}, {0, 0, tw, th}, false, false},
        {{x + r, y, w - 2 * r, r}, {tw - px, 0, px, th}, false, false},
        {{x + w - r, y, r, r}, {0, 0, tw, th}, true, false},
        {{x, y + r, r, h - 2 * r}, {0, th - py, tw, py}, false, false},
        {{x + r, y + r, w - 2 * r, h - 2 * r}, {tw - px, th - py, px, py}, false, false},
        {{x + w - r, y + r, r, h - 2 * r}, {0, th - py, tw, py}, true, false},
        {{x, y + h - r, r, r}, {0, 0, tw, th}, false, true},
        {{x + r, y + h - r, w - 2 * r, r}, {tw - px, 0, px, th}, false, true},
        {{x + w - r, y + h - r, r, r}, {0, 0, tw, th}, true, true},
    };
    // Nine separate quads can't form one strip, so each takes two triangles: 6 vertices with 18
    // position and 12 texture floats, 54 vertices in a single draw.
    float xyz[9 * 18], uv[9 * 12];
    for (int i = 0; i < 9; ++i) {
        AGLQuad quad;
        quad.set(pieces[i].dst, pieces[i].tex, pieces[i].mx, pieces[i].my);
        std::memcpy(xyz + i * 18, quad.xyz, sizeof quad.xyz);
        std::memcpy(uv + i * 12, quad.uv, sizeof quad.uv);
    }
    drawArrays(xyz, uv, 54, false);
}
