// AImage: the framework's own picture, a shared reference-counted block of
// width x height x planes 32-bit cells (normally ARGB pixels, alpha in the top byte), with
// blit, XOR, checksum, a bicubic resampled copy and a compact serialised form.
//
// Cell (x, y, plane) is at index x + width * (y + height * plane). The reference count is a
// plain integer: an image is used by one thread at a time; writers detach first.
//
// Serialised form: width, height and planes as byte varints, then the LZ stream of the cells,
// each as 4 bytes lowest first (or only its top byte, the alpha, in the alpha-only form). No
// magic, version or length; a null image is no bytes.
#pragma once

#include "acore/adata.h"

#include <cstdint>

class AImage {
public:
    struct Block {
        int32_t refcount;
        int32_t width;
        int32_t height;
        int32_t planes;

        int32_t *cells() { return reinterpret_cast<int32_t *>(this + 1); }
        const int32_t *cells() const { return reinterpret_cast<const int32_t *>(this + 1); }
        int64_t cellCount() const { return int64_t(width) * height * planes; }
    };

    AImage() = default;
    AImage(const AImage &other);
    ~AImage() { release(); }
    AImage &operator=(const AImage &other);

    // A new block with refcount 1, cells copied from src (which may overlap) or zeroed.
    // Null for negative sizes or more than 2^31 - 1 cell bytes.
    static Block *allocBlock(int width, int height, int planes, const int32_t *src);

    void release();
    void create(int width, int height, const int32_t *src = nullptr, int planes = 1);
    void detach();

    bool isNull() const { return m_block == nullptr; }
    int width() const { return m_block ? m_block->width : 0; }
    int height() const { return m_block ? m_block->height : 0; }
    int planes() const { return m_block ? m_block->planes : 0; }
    int refCount() const { return m_block ? m_block->refcount : 0; }
    const int32_t *cells() const { return m_block ? m_block->cells() : nullptr; }
    // Writable cells of this handle's block; detach first when the block may be shared.
    int32_t *cells() { return m_block ? m_block->cells() : nullptr; }
    bool sharesBlockWith(const AImage &other) const { return m_block == other.m_block; }

    // Copies src into this image at (x, y, plane), clipped to this image.
    void blit(const AImage &src, int x, int y, int plane);
    AImage xorWith(const AImage &other) const;
    // Cells whose top byte is not zero; 0 for a null image.
    int countOpaque() const;
    int32_t checksum() const;
    // Byte channel (0 = lowest) of the cell, x and y clamped into the image; 0 outside it.
    double sampleByte(int plane, int y, int x, int channel) const;
    AImage scaled(int width, int height) const;

    // The LZ stage runs with the given window. The alpha-only form keeps one byte per cell; it
    // has no inverse: deserialize gives an image only for four bytes per cell.
    AData serialize(int window, bool alphaOnly = false) const;
    static AImage deserialize(const AData &data);

private:
    Block *m_block = nullptr;
};
