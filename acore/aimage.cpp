/*
 * Keeps pictures in counted blocks that several handles can share, and computes on their cells.
 * Each block comes from allocBlock, which bounds the sizes so that byte counts fit an int32_t;
 * release frees a block with its last handle. xorWith and scaled fill a fresh block, while blit
 * writes into the existing one without detaching it, so a caller detaches first if other handles
 * must keep their cells. Serialising turns cells into bytes for the apack coder, and deserialising
 * accepts only a stream that exactly fills the stated sizes.
 */
#include "acore/aimage.h"

#include "acore/avarint.h"
#include "acore/detail/apack_core.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int64_t kMaxCellBytes = INT32_MAX;

// Bytes of width x height x planes cells, or -1 when that is past kMaxCellBytes. The sizes
// are below 2^32 each, so the product is checked one factor at a time, never overflowing.
int64_t cellBytes(uint64_t width, uint64_t height, uint64_t planes)
{
    // The limit counts cells, 536870911 of them. A 1024 x 1024 image with 512 planes has 536870912
    // and gives -1; a size of zero gives 0 bytes, which is valid.
    const uint64_t limit = uint64_t(kMaxCellBytes) / 4;
    const uint64_t area = width * height;
    if (width != 0 && area / width != height) return -1;
    if (area > limit || (planes != 0 && area * planes / planes != area) || area * planes > limit) return -1;
    return int64_t(area * planes * 4);
}

} // namespace

AImage::AImage(const AImage &other) : m_block(other.m_block)
{
    if (m_block) ++m_block->refcount;
}

AImage &AImage::operator=(const AImage &other)
{
    // Handles of one block, self-assignment included, stop here: release would otherwise clear
    // m_block, and perhaps free the block, before it is read again.
    if (m_block == other.m_block) return *this;
    release();
    m_block = other.m_block;
    if (m_block) ++m_block->refcount;
    return *this;
}

AImage::Block *AImage::allocBlock(int width, int height, int planes, const int32_t *src)
{
    // Negative sizes must be refused before the casts, which would turn them into huge unsigned
    // values.
    if (width < 0 || height < 0 || planes < 0) return nullptr;
    const int64_t bytes = cellBytes(uint64_t(width), uint64_t(height), uint64_t(planes));
    if (bytes < 0) return nullptr;
    const int64_t cells = bytes / 4;
    // Header and cells share one allocation, so a single free ends both: a 2 x 3 x 1 image takes
    // 16 + 24 bytes. Without cells the header alone remains, and the image is empty but not null.
    void *memory = std::malloc(sizeof(Block) + size_t(cells) * 4);
    // Running out of memory throws, so a null return is left to mean refused sizes.
    if (!memory) throw std::bad_alloc();
    Block *block = static_cast<Block *>(memory);
    block->refcount = 1;
    block->width = width;
    block->height = height;
    block->planes = planes;
    if (cells > 0) {
        if (src)
            std::memmove(block->cells(), src, size_t(cells) * 4);
        else
            std::memset(block->cells(), 0, size_t(cells) * 4);
    }
    return block;
}

void AImage::release()
{
    if (m_block && --m_block->refcount == 0) std::free(m_block);
    m_block = nullptr;
}

void AImage::create(int width, int height, const int32_t *src, int planes)
{
    // The new block is filled before the old one goes, because src may point into the old one. If
    // the allocation throws, the image is unchanged; if the sizes are refused, it becomes null.
    Block *block = allocBlock(width, height, planes, src);
    release();
    m_block = block;
}

void AImage::detach()
{
    if (!m_block || m_block->refcount == 1) return;
    // Only this handle moves to the copy: release takes one from the shared count, and the other
    // handles keep the old block.
    Block *copy = allocBlock(m_block->width, m_block->height, m_block->planes, m_block->cells());
    release();
    m_block = copy;
}

void AImage::blit(const AImage &src, int x, int y, int plane)
{
    if (!m_block || !src.m_block) return;
    const Block &from = *src.m_block;
    Block &to = *m_block;
    // Columns: negative targets are skipped, the first one past the right edge ends the row.
    const int64_t firstColumn = std::max<int64_t>(0, -int64_t(x));
    // A source 5 wide put at x = -2 into a target 10 wide copies source columns 2 to 4 to target
    // columns 0 to 2; at x = 8 it copies columns 0 and 1.
    const int64_t lastColumn = std::min<int64_t>(from.width, int64_t(to.width) - x);
    if (firstColumn >= lastColumn) return;
    const size_t rowBytes = size_t(lastColumn - firstColumn) * 4;
    for (int64_t ps = std::max<int64_t>(0, -int64_t(plane)); ps < from.planes; ++ps) {
        const int64_t tp = plane + ps;
        if (tp >= to.planes) break;
        for (int64_t ys = std::max<int64_t>(0, -int64_t(y)); ys < from.height; ++ys) {
            const int64_t ty = y + ys;
            if (ty >= to.height) break;
            const int32_t *source = from.cells() + firstColumn + from.width * (ys + from.height * ps);
            int32_t *target = to.cells() + (x + firstColumn) + to.width * (ty + to.height * tp);
            // Blocks are compared, not handles, so two handles sharing a block count as one image.
            // The order shows when rows overlap: 1 2 3 blitted at x = 1 becomes 1 1 1, where a
            // memmove would give 1 1 2.
            if (&from == &to) {
                // Blitting an image into itself: cell by cell in ascending order.
                for (int64_t k = 0; k < lastColumn - firstColumn; ++k) target[k] = source[k];
            } else {
                std::memcpy(target, source, rowBytes);
            }
        }
    }
}

AImage AImage::xorWith(const AImage &other) const
{
    AImage result;
    if (!m_block || !other.m_block) return result;
    const int w = std::min(width(), other.width());
    const int h = std::min(height(), other.height());
    const int p = std::min(planes(), other.planes());
    result.create(w, h, nullptr, p);
    if (result.isNull()) return result;
    int32_t *out = result.cells();
    for (int plane = 0; plane < p; ++plane)
        for (int row = 0; row < h; ++row)
            for (int column = 0; column < w; ++column) {
                // Each image is indexed with its own width and height, so cells pair up by
                // coordinates even when the sizes differ; the result covers only the common part.
                const int32_t a = cells()[column + int64_t(width()) * (row + int64_t(height()) * plane)];
                const int32_t b =
                    other.cells()[column + int64_t(other.width()) * (row + int64_t(other.height()) * plane)];
                out[column + int64_t(w) * (row + int64_t(h) * plane)] = a ^ b;
            }
    return result;
}

int AImage::countOpaque() const
{
    if (!m_block) return 0;
    const int64_t n = m_block->cellCount();
    const int32_t *c = m_block->cells();
    int count = 0;
    for (int64_t k = 0; k < n; ++k)
        if (uint32_t(c[k]) >> 24) ++count;
    return count;
}

int32_t AImage::checksum() const
{
    if (!m_block) return 0;
    // The sizes take part, so a zeroed 4 x 2 x 1 image gives 7. XOR does not depend on the order
    // of the cells.
    int32_t sum = m_block->planes ^ m_block->height ^ m_block->width;
    const int64_t n = m_block->cellCount();
    const int32_t *c = m_block->cells();
    for (int64_t k = 0; k < n; ++k) sum ^= c[k];
    return sum;
}

double AImage::sampleByte(int plane, int y, int x, int channel) const
{
    if (!m_block) return 0;
    const int64_t w = m_block->width, h = m_block->height;
    // The inner max keeps the clamp range valid when the width is 0; the offset check below then
    // returns 0.
    const int64_t cx = std::clamp<int64_t>(x, 0, std::max<int64_t>(w - 1, 0));
    const int64_t cy = std::clamp<int64_t>(y, 0, std::max<int64_t>(h - 1, 0));
    // With width 4, cell x = 2, y = 1 of plane 0 and channel 3 give offset 27: cell 6, shifted
    // down by 24. Plane and channel are not clamped, only the final offset is checked.
    const int64_t offset = (cx + w * (cy + h * int64_t(plane))) * 4 + channel;
    if (offset < 0 || offset >= m_block->cellCount() * 4) return 0;
    const uint32_t cell = uint32_t(m_block->cells()[offset / 4]);
    return double((cell >> (8 * (offset % 4))) & 0xFF);
}

namespace {

// Four-point cubic through the samples at -1, 0, 1 and 2, evaluated at t in [0, 1).
float cubic(float p0, float p1, float p2, float p3, float t)
{
    const float third = 1.0f / 3.0f;
    const float sixth = 1.0f / 6.0f;
    const float half = 0.5f;
    // Working with differences from p1 returns p1 exactly at t = 0. Samples 0, 10, 20, 30 at t =
    // 0.5 give 15, up to rounding.
    const float d0 = p0 - p1, d2 = p2 - p1, d3 = p3 - p1;
    return p1 + t * (d2 - d0 * third - d3 * sixth) + t * t * (d0 * half + d2 * half) +
           t * t * t * (d3 * sixth - d0 * sixth - d2 * half);
}

} // namespace

AImage AImage::scaled(int targetWidth, int targetHeight) const
{
    AImage result;
    if (!m_block) return result;
    result.create(targetWidth, targetHeight, nullptr, planes());
    if (result.isNull()) return result;
    // Source cells per target cell: from width 4 to 8 the step is 0.5, so column 3 samples at 1.5,
    // with ix = 1 and fx = 0.5. Positions are never negative, so the int casts round down.
    const double stepX = double(width()) / targetWidth;
    const double stepY = double(height()) / targetHeight;
    int32_t *out = result.cells();
    for (int plane = 0; plane < planes(); ++plane)
        for (int ty = 0; ty < targetHeight; ++ty) {
            const double sy = ty * stepY;
            const int iy = int(sy);
            const float fy = float(sy - iy);
            for (int tx = 0; tx < targetWidth; ++tx) {
                const double sx = tx * stepX;
                const int ix = int(sx);
                const float fx = float(sx - ix);
                uint32_t cell = 0;
                for (int c = 0; c < 4; ++c) {
                    float rows[4];
                    for (int r = 0; r < 4; ++r) {
                        // Rows and columns outside the image are asked for on purpose: sampleByte
                        // clamps them, which repeats the edge cells. Four rows are interpolated
                        // across first, then the results downwards, for each channel by itself.
                        const int row = iy - 1 + r;
                        rows[r] = cubic(float(sampleByte(plane, row, ix - 1, c)),
                                        float(sampleByte(plane, row, ix, c)),
                                        float(sampleByte(plane, row, ix + 1, c)),
                                        float(sampleByte(plane, row, ix + 2, c)), fx);
                    }
                    const float value = cubic(rows[0], rows[1], rows[2], rows[3], fy);
                    // The cubic can overshoot its samples: 0, 255, 255, 0 at the middle give about
                    // 286.9, which would spill into the next channel's bits without the clamp.
                    const int64_t byte = std::clamp<int64_t>(int64_t(value), 0, 255);
                    cell |= uint32_t(byte) << (8 * c);
                }
                out[tx + int64_t(targetWidth) * (ty + int64_t(targetHeight) * plane)] = int32_t(cell);
            }
        }
    return result;
}

AData AImage::serialize(int window, bool alphaOnly) const
{
    AData out;
    if (!m_block) return out;
    writeVarint(uint32_t(m_block->width), 7, out);
    writeVarint(uint32_t(m_block->height), 7, out);
    writeVarint(uint32_t(m_block->planes), 7, out);
    const int64_t count = m_block->cellCount();
    const int32_t *cells = m_block->cells();
    apack::Bytes bytes;
    if (alphaOnly) {
        bytes.resize(size_t(count));
        for (int64_t k = 0; k < count; ++k) bytes[size_t(k)] = uint8_t(uint32_t(cells[k]) >> 24);
    } else {
        bytes.resize(size_t(count * 4));
        // Shifts fix the byte order whatever the machine's own: 0xFF102030 is stored as 30 20 10
        // FF.
        for (int64_t k = 0; k < count; ++k)
            for (int b = 0; b < 4; ++b) bytes[size_t(k * 4 + b)] = uint8_t(uint32_t(cells[k]) >> (8 * b));
    }
    apack::Bytes stream;
    // The size limit of allocBlock makes the int32_t cast fit. A window of 0 stores only literals,
    // and a negative one searches everything before the position.
    apack::lzEncode(bytes.data(), int32_t(bytes.size()), window, stream);
    out.append(stream.data(), int32_t(stream.size()));
    return out;
}

AImage AImage::deserialize(const AData &data)
{
    AImage image;
    const uint8_t *p = data.constData();
    int left = data.size();
    uint32_t sizes[3];
    for (uint32_t &size : sizes) {
        const int used = readVarint(&size, p, left);
        if (used < 0) return image;
        p += used;
        left -= used;
    }
    // Sizes that an image cannot have never match any cell data.
    for (uint32_t size : sizes)
        if (size > uint32_t(INT32_MAX)) return image;
    // Refused above 2^31 - 1 bytes before anything is unpacked.
    const int64_t expected = cellBytes(sizes[0], sizes[1], sizes[2]);
    // Zero passes: sizes without cells and no stream behind them give an empty image that is not
    // null.
    if (expected < 0) return image;
    apack::Bytes cells;
    // The limit stops a stream that unpacks to too much, and the size comparison catches one that
    // gives too little, such as 4 alpha bytes where 4 cells need 16.
    if (!apack::lzDecode(p, left, expected, expected, cells) || int64_t(cells.size()) != expected)
        return image;
    image.m_block = allocBlock(int(sizes[0]), int(sizes[1]), int(sizes[2]), nullptr);
    if (!image.m_block) return image;
    for (int64_t k = 0; k < expected / 4; ++k) {
        const uint8_t *b = cells.data() + k * 4;
        image.m_block->cells()[k] =
            int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
    return image;
}
