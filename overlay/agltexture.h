// AGLTexture: the handle through which the host side keeps OpenGL textures. Every texture is
// allocated with power-of-two sizes (padded by repeating the last column and row) and remembers
// the used part of that allocation, which is all the drawing operations map. A handle is one
// pointer to a shared, reference-counted block; a null pointer is the empty handle.
//
// Pixel-format codes: below 0x10000 four 4-bit channel widths (alpha 12-15, red 8-11, green
// 4-7, blue 0-3); from 0x10000 the total bits per pixel in bits 16-23. Uploaded are 0x565 /
// 0x100000 (RGB 5-6-5), 0x888 / 0x180000 (RGB bytes), 0x4444 (RGBA nibbles), 0x8000 /
// 0x80000 (alpha byte) and 0x8888 / 0x200000 (RGBA bytes); any other code uploads nothing.
//
// Packed colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31; 0 means untinted
// opaque white.
//
// Everything runs on the GUI thread with the OpenGL context current.
#pragma once

#include <GL/gl.h>

#include <cstdint>

int glBytesPerPixel(unsigned format);
bool glFormatHasAlpha(unsigned format);
// Smallest power of two not below the value; 1 gives 2.
int glPaddedSize(int size);
// glColor4f of a packed colour; 0 gives opaque white.
void glColorPacked(uint32_t rgba);

// One rectangle as two triangles: six vertices (x, y, 0) and their texture coordinates.
struct AGLQuad {
    float xyz[18];
    float uv[12];

    void set(const float dst[4], const float tex[4], bool mirrorX, bool mirrorY);
};

class AGLTexture {
public:
    struct Block {
        int refCount;
        GLuint name;
        int width;
        int height;
        int paddedWidth;
        int paddedHeight;
        unsigned format;
    };

    AGLTexture() = default;
    AGLTexture(const AGLTexture &other);
    AGLTexture &operator=(const AGLTexture &other);
    ~AGLTexture() { release(); }

    // A width or height below 1 leaves the handle empty: there is nothing to allocate.
    void create(const void *pixels, int width, int height, unsigned format);
    void createEmpty(int width, int height, unsigned format);
    void reload(const void *pixels, int width, int height, unsigned format);
    void update(int x, int y, const void *pixels, int width, int height, unsigned format);
    void release();
    static void texImage(const void *pixels, int width, int height, unsigned format);

    void drawArrays(const float *xyz, const float *uv, int count, bool strip) const;
    void drawRect(float x, float y, float width, float height) const;
    void drawCentered(float x, float y, float z, float scale, const uint32_t *rgba) const;
    void drawCover(float areaWidth, float areaHeight) const;
    void drawPart(const float dst[4], const float src[4]) const;
    void drawFrame(const float rect[4], float radius, const uint32_t *rgba) const;

    bool isEmpty() const { return m_block == nullptr; }
    GLuint name() const { return m_block ? m_block->name : 0; }
    int width() const { return m_block ? m_block->width : 0; }
    int height() const { return m_block ? m_block->height : 0; }
    int paddedWidth() const { return m_block ? m_block->paddedWidth : 0; }
    int paddedHeight() const { return m_block ? m_block->paddedHeight : 0; }
    unsigned format() const { return m_block ? m_block->format : 0; }
    int refCount() const { return m_block ? m_block->refCount : 0; }

private:
    void allocate(int width, int height, unsigned format);
    static void setParameters();

    Block *m_block = nullptr;
};

// The empty handle returned for absent widget texture slots.
extern AGLTexture gNoTexture;
