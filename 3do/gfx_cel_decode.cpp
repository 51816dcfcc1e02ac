// CEL source data: pixel decoding by bit depth, the packed and unpacked row formats, and the
// cache of decoded images kept in the machine's memory watch.
#include "3do/gfx_cel_engine.h"

#include <algorithm>
#include <cstring>

#include "machine/frontend.h"

namespace {

// Indexed by the low three bits of pre0. Codes 0 and 7 decode like 1 and 6, so every value of the
// field has a size.
constexpr int bitsPerPixel[8] = {1, 1, 2, 4, 6, 8, 16, 16};
// A flag outside the 16 colour bits: code that cuts a pixel to 16 bits has to carry it over
// separately.
constexpr uint32_t transparent = 0x80000000u;
constexpr uint32_t ccbBGND = 1u << 5;
constexpr uint32_t pre0UNCODED = 1u << 4;
constexpr uint32_t pre0REP8 = 1u << 3;
constexpr uint32_t pre1LRFORM = 1u << 11;
// Width of one scratch row in pixels; whatever a packed row holds beyond it is dropped.
constexpr int packedRowLimit = 2048;
// A merge never builds an image of more pixels than this; skipping a merge only costs cache
// efficiency.
constexpr int64_t mergedImageLimit = int64_t(1) << 22;

// Most-significant-bit-first fields of CEL source data. Bytes above the end of memory read 0.
struct celBitSource {
    const uint8_t *memory;
    // Kept in 64 bits so that rows far past the end of memory do not wrap round to its start.
    uint64_t base = 0;
    uint64_t bit = 0;
    uint32_t interleave = 0; // 2: two bytes of every four (the frame-buffer layout)

    uint8_t byteAt(uint64_t offset) const
    {
        // With an interleave of 2, offsets 0, 1, 2, 3 read base + 0, 1, 4, 5.
        const uint64_t address =
            interleave ? base + offset % interleave + (offset / interleave) * 2 * interleave : base + offset;
        // Memory is kept as little-endian host words while the source is big-endian, so XOR 3
        // finds the byte: address 0 is at index 3.
        return address < gfxCELEngine::memoryEnd ? memory[address ^ 3] : 0;
    }
    // Gathers the field a byte at a time and always advances, even beyond memory. With bit = 6 and
    // bits = 4 it takes two bits from the current byte and two from the next.
    uint32_t read(int bits)
    {
        uint32_t value = 0;
        while (bits > 0) {
            const int used = int(bit & 7);
            const int take = std::min(8 - used, bits);
            const uint32_t b = byteAt(bit >> 3);
            value = (value << take) | ((b >> (8 - used - take)) & ((1u << take) - 1));
            bit += uint64_t(take);
            bits -= take;
        }
        return value;
    }
    // Takes no account of interleave, so it holds for packed data only.
    uint64_t bytePosition() const { return base + (bit >> 3); }
};

} // namespace

bool celFormatKey::operator==(const celFormatKey &other) const
{
    if (kind != other.kind || flags != other.flags || pixc != other.pixc || output != other.output ||
        misc != other.misc || count != other.count)
        return false;
    // Entries past count are left out of the comparison, so PLUTs that differ only in colours the
    // format cannot reach still share an image.
    const int n = std::clamp(count, 0, 32);
    return std::memcmp(palette, other.palette, size_t(n) * sizeof(int16_t)) == 0;
}

uint8_t gfxCELEngine::readByte(uint32_t address)
{
    return address < memoryEnd ? memory[address ^ 3] : 0;
}

// Returns the colour in the low 16 bits, extra bits 16-24 for coded 8-bit and 16-bit pixels, and
// the transparent flag. Every context field used here must also be reflected in formatKey;
// otherwise a cached image would be reused after that field changed.
uint32_t gfxCELEngine::decodePixel(uint32_t raw) const
{
    const celJob &c = context;
    const uint32_t pluta = c.ccbFlags & 15;
    const bool uncoded = (c.pre0 & pre0UNCODED) != 0;
    uint32_t out;
    switch (c.pre0 & 7) {
    case 0:
    case 1: out = c.plut[2 * pluta + (raw & 1)]; break;
    // The low bit of pluta is dropped so that groups of four start at a multiple of four: pluta 5
    // selects entries 8 to 11.
    case 2: out = c.plut[2 * (pluta & 0xE) + (raw & 3)]; break;
    case 3: out = c.plut[(raw & 15) + 16 * ((pluta >> 3) & 1)]; break;
    case 4: out = (c.plut[raw & 31] & 0x7FFFu) + ((raw >> 5) & 1) * 0x8000u; break;
    case 5:
        if (!uncoded) {
            // The factor has bits 16, 19 and 22 set, so the three upper pixel bits are repeated
            // three times in bits 16-24: 5 gives 0x16D0000.
            out = c.plut[raw & 31] + ((raw >> 5) & 7) * 0x490000u;
        } else {
            // 3-3-2 colour widened to 5-5-5 by repeating the top bits, unless REP8 asks for
            // zero fill.
            const uint32_t r = (raw >> 5) & 7, g = (raw >> 2) & 7, b = raw & 3;
            uint32_t red = r << 2, green = g << 2, blue = b << 3;
            // Red 5 (101) becomes 22 (10110) and blue 2 (10) becomes 21 (10101).
            if (!(c.pre0 & pre0REP8)) {
                red |= r >> 1;
                green |= g >> 1;
                blue |= (b << 1) | (b >> 1);
            }
            out = (red << 10) | (green << 5) | blue | ((c.ccbFlags & 0x80) ? 0x8000u : 0);
        }
        break;
    default:
        // In a coded pixel bits 0-4 pick the colour, bits 5-13 move to 16-24, bit 15 passes
        // through and bit 14 is ignored.
        out = uncoded ? raw & 0xFFFF
                      : (raw & 0x8000) | ((raw << 11) & 0x1FF0000) | (c.plut[raw & 31] & 0x7FFFu);
        break;
    }
    // Zero in the 15 colour bits means transparent unless the BGND flag is set; bit 15 has no say
    // in this.
    if (!(c.ccbFlags & ccbBGND) && !(out & 0x7FFF)) out |= transparent;
    return out;
}

// Collects what the decoded pixels depend on and leaves out the rest, so that CELs differing only
// in irrelevant settings share one image.
celFormatKey gfxCELEngine::formatKey() const
{
    const celJob &c = context;
    celFormatKey key;
    const int code = int(c.pre0 & 7);
    const bool uncoded = (c.pre0 & pre0UNCODED) != 0;
    key.kind = code;
    key.flags = int32_t(c.ccbFlags & ccbBGND);
    // The same code names a coded and an uncoded format, so the uncoded ones get kinds outside
    // 0-7: code 6 becomes 22.
    if (uncoded && code == 5) {
        key.kind = (c.pre0 & pre0REP8) ? 29 : 21;
        key.flags |= int32_t(c.ccbFlags & 0x80);
    } else if (uncoded && code >= 6) {
        key.kind = 16 + code;
    }
    key.misc = int32_t(c.pre1 & pre1LRFORM);

    const uint32_t pluta = c.ccbFlags & 15;
    // The slice taken for each code must cover exactly the entries decodePixel can read for it.
    int first = 0;
    switch (code) {
    case 0:
    case 1:
        first = int(2 * pluta);
        key.count = 2;
        break;
    case 2:
        first = int(2 * (pluta & 0xE));
        key.count = 4;
        break;
    case 3:
        first = int(16 * ((pluta >> 3) & 1));
        key.count = 16;
        break;
    case 4: key.count = 32; break;
    default: key.count = uncoded ? 0 : 32; break;
    }
    for (int i = 0; i < key.count; ++i) key.palette[i] = int16_t(c.plut[first + i]);

    // Such images are stored already run through pixelProcess, so its settings shape the pixels
    // and have to join the key.
    if (isSourceOnly()) {
        const uint32_t pover = (c.ccbFlags >> 7) & 3;
        key.flags |= int32_t(c.ccbFlags & 0xC10);
        if (pover & 2) key.flags |= int32_t(c.ccbFlags & 0x180);
        // With pover 2 or 3 just one half of pixc enters the key, so a change in the other half
        // does not force a new decode.
        key.pixc = int32_t(pover == 2 ? c.pixc & 0xFFFF : pover == 3 ? c.pixc >> 16 : c.pixc);
        key.output = int32_t(c.outputControl & 0xF0000000u);
        key.misc |= 1 | (c.primaryLsbMode << 3);
        if (c.outputControl & 0x80000000u) {
            key.misc |= c.bit15Mode << 1;
            if (c.bit15Mode == 0) key.misc |= c.ypos & 0x8000;
            if (c.bit15Mode == 2) key.misc |= c.xpos & 0x8000;
        }
        if (((c.outputControl >> 28) & 3) == 3) {
            key.misc |= (c.bit15Mode << 1) | (c.primaryLsbMode << 3);
            if (c.bit15Mode == 0) key.misc |= (c.xpos & 0x8000) << 1;
            if (c.bit15Mode == 2) key.misc |= (c.ypos & 0x8000) << 1;
        }
    }
    return key;
}

// Packed images are cached with stride 0 and unpacked ones with at least 8, so the stride test
// also keeps the two layouts apart.
bool gfxCELEngine::keepImage(const devRegion &region, const celFormatKey &key, int32_t stride)
{
    const celImage *image = static_cast<const celImage *>(region.owner);
    return image && image->stride == stride && image->key == key;
}

// Puts the image under the memory watch, with decodeRegionChanged as the callback that later
// deletes it. When the source lies outside memory, is empty or gets no handle, the image is still
// returned but *watched stays empty, which tells the caller that it is not cached.
celImage *gfxCELEngine::watchImage(celImage *image, uint32_t address, uint64_t size, devRegion *watched)
{
    *watched = devRegion();
    if (address >= memoryEnd || size == 0) return image;
    devRegion region;
    region.address = address;
    region.size = uint32_t(std::min<uint64_t>(size, memoryEnd - address));
    region.owner = image;
    region.type = regionDecodedImage;
    const devRegionCallback callback(
        ADelegate<bool(const devRegion *, bool, int, int)>(this, &gfxCELEngine::decodeRegionChanged), false);
    watchRegion(&region, &callback);
    if (region.handle) *watched = region;
    return image;
}

// Decodes without looking in the cache; that is the caller's task. After a merge the rectangle can
// be larger than the CEL being drawn.
celImage *gfxCELEngine::decodeUnpacked(uint32_t address, int width, int rows, int stride,
                                       const celFormatKey &key)
{
    celImage *image = new celImage;
    image->key = key;
    image->stride = stride;
    image->width = width;
    image->rows = rows;
    image->preProcessed = isSourceOnly();
    image->pixels.resize(size_t(width) * size_t(rows));
    workLeft -= int64_t(width) * rows;

    const int bits = bitsPerPixel[context.pre0 & 7];
    const bool lrform = (context.pre1 & pre1LRFORM) != 0;
    // Up to 8 bits a pixel the whole decode, pre-processing included, is one table.
    uint32_t table[256];
    const bool useTable = bits <= 8;
    if (useTable) {
        for (uint32_t raw = 0; raw < (1u << bits); ++raw) {
            uint32_t pixel = decodePixel(raw);
            // The processed result is cut to 16 bits, so the transparent flag is taken from the
            // pixel as it was before.
            if (image->preProcessed) pixel = (pixelProcess(pixel, 0) & 0xFFFF) | (pixel & transparent);
            table[raw] = pixel;
        }
    }
    celBitSource source{memory};
    source.interleave = lrform ? 2 : 0;
    uint64_t rowAddress = address;
    uint32_t *out = image->pixels.data();
    for (int row = 0; row < rows; ++row) {
        source.base = rowAddress;
        source.bit = 0;
        if (useTable) {
            for (int i = 0; i < width; ++i) *out++ = table[source.read(bits)];
        } else {
            for (int i = 0; i < width; ++i) {
                uint32_t pixel = decodePixel(source.read(16));
                if (image->preProcessed) pixel = (pixelProcess(pixel, 0) & 0xFFFF) | (pixel & transparent);
                *out++ = pixel;
            }
        }
        // Two rows share each stride in this layout: with a stride of 16 the rows start at 0, 2,
        // 16 and 18.
        if (lrform)
            rowAddress += (row & 1) ? uint64_t(stride) - 2 : 2;
        else
            rowAddress += uint64_t(stride);
    }
    return image;
}

// Points the context at an image that covers the CEL, and at the CEL's origin inside it: a cached
// image that contains it, else a new one, merged with its neighbours where possible. The result is
// the CEL's own pixel data in bytes, the same for a hit, a miss and a merge.
int64_t gfxCELEngine::prepareUnpacked(bool dryRun)
{
    celJob &c = context;
    const int bits = bitsPerPixel[c.pre0 & 7];
    const bool lrform = (c.pre1 & pre1LRFORM) != 0;
    // The field holds the row length in words less two: 3 gives 20 bytes. Up to 6 bits a pixel it
    // is the top 8 bits of pre1, above that a 10-bit field.
    const int32_t stride = int32_t(((bits <= 6 ? c.pre1 >> 24 : (c.pre1 >> 16) & 0x3FF) * 4) + 8);
    const int32_t width = int32_t(c.pre1 & 0x7FF) + 1;
    const int32_t rows = (int32_t((c.pre0 >> 6) & 0x3FF) + 1) * (lrform ? 2 : 1);
    // The last row counts only the bytes it uses, rounded up, so padding after it need not be
    // inside a cached region.
    uint64_t span = uint64_t(rows - 1) * uint64_t(stride) + (uint64_t(width) * bits + 7) / 8;
    const uint32_t address = c.dataStart;
    const celFormatKey key = formatKey();
    const int64_t result = int64_t(rows) * width * bits / 8;
    c.width = width;
    c.rows = rows;
    c.originColumn = c.originRow = 0;

    ATArray<devRegion> found;
    findRegions(found, address, regionDecodedImage, 0);
    for (const devRegion &region : found) {
        if (region.address > address || uint64_t(region.address) + region.size < uint64_t(address) + span)
            continue;
        if (!keepImage(region, key, stride)) continue;
        celImage *image = static_cast<celImage *>(region.owner);
        const uint32_t offset = address - region.address;
        // With a stride of 20 and 8 bits a pixel, an offset of 43 is row 2, column 3.
        int64_t row = offset / uint32_t(stride);
        int64_t columnBytes = offset % uint32_t(stride);
        if (lrform) {
            // Bit 1 of the offset picks the row of the pair, and two of every four bytes belong to
            // that row: offset 6 in the first line is row 1, byte 2.
            row = 2 * row + ((offset & 2) ? 1 : 0);
            columnBytes = (columnBytes / 4) * 2 + (columnBytes & 1);
        }
        // A start inside a pixel of the cached image has no column number, so that image cannot
        // serve.
        if ((columnBytes * 8) % bits) continue;
        const int64_t column = columnBytes * 8 / bits;
        // Containing the bytes is not enough: a CEL that runs over the image's right edge would
        // find no pixels there.
        if (image->width < column + width || image->rows < row + rows) continue;
        c.image = image;
        c.originColumn = int32_t(column);
        c.originRow = int32_t(row);
        currentRegion = region;
        touchRegion(&region);
        return result;
    }

    c.image = watchImage(decodeUnpacked(address, width, rows, stride, key), address, span, &currentRegion);
    // The merge arithmetic below assumes one row per stride, which the paired layout does not
    // have.
    if (lrform || !currentRegion.handle) return result;

    // Pieces cut from one sheet share one image: every cached image of the same layout that
    // overlaps this one in bytes and in columns is merged into their bounding rectangle.
    std::vector<devRegion> candidates;
    found.clear();
    findRegions(found, address, regionDecodedImage, 0);
    for (const devRegion &region : found)
        if (region.owner != c.image) candidates.push_back(region);
    const uint64_t S = uint64_t(stride), P = uint64_t(bits), n = uint64_t(width);
    // G, a and b describe the merged rectangle so far: start address, width in pixels and rows.
    // They begin as this CEL alone and grow with each accepted candidate.
    uint64_t G = address, a = uint64_t(width), b = uint64_t(rows);
    std::vector<devRegion> merged;
    for (size_t i = 0; i < candidates.size();) {
        const devRegion X = candidates[i++];
        const celImage *x = static_cast<const celImage *>(X.owner);
        const uint64_t xAddress = X.address, xWidth = uint64_t(x ? x->width : 0);
        if (!(xAddress < G + span && G < xAddress + X.size) || !keepImage(X, key, stride)) continue;
        const uint64_t M0 = std::min(xAddress, G);
        if ((((xAddress - M0) % S) * 8) % P || (((G - M0) % S) * 8) % P) continue;
        const uint64_t cx = ((xAddress - M0) % S) * 8 / P, cg = ((G - M0) % S) * 8 / P;
        uint64_t N = 0;
        // The lower address need not be the leftmost column. With S = 20, P = 8, a candidate at
        // 110 and G = 125 with width 8, G would cover columns 15 to 22, past the stride. N = 5
        // moves the start to 105, which puts the candidate in row 0 at column 5 and G in row 1 at
        // column 0.
        if (((cx + xWidth) * P + 7) / 8 > S) N = S - cx * P / 8;
        if (((cg + n) * P + 7) / 8 > S) N = S - cg * P / 8;
        // The first test keeps the unsigned subtraction from wrapping below address 0.
        if (N > M0 || M0 - N >= memoryEnd) continue;
        const uint64_t M = M0 - N;
        if ((((xAddress - M) % S) * 8) % P || (((G - M) % S) * 8) % P) continue;
        const uint64_t rx = (xAddress - M) / S, cxM = ((xAddress - M) % S) * 8 / P;
        const uint64_t ry = (G - M) / S, cgM = ((G - M) % S) * 8 / P;
        if (((cxM + xWidth) * P + 7) / 8 > S || ((cgM + n) * P + 7) / 8 > S) continue;
        // Pieces that merely lie side by side share no column and stay separate images.
        if (!(cgM < cxM + xWidth && cxM < cgM + a)) continue;
        const uint64_t newA = std::max(cgM + a, cxM + xWidth);
        const uint64_t newB = std::max(ry + b, rx + uint64_t(x->rows));
        if (newA * newB > uint64_t(mergedImageLimit)) continue;
        a = newA;
        b = newB;
        span = (b - 1) * S + (a * P + 7) / 8;
        merged.push_back(X);
        candidates.erase(candidates.begin() + std::ptrdiff_t(i - 1));
        G = M;
        // The larger rectangle may now overlap candidates rejected earlier, so the scan starts
        // again. It ends because each merge removes one candidate.
        i = 0;
    }
    if (merged.empty()) return result;

    // Posted jobs may still draw from the merged images: they are drawn here first.
    if (!dryRun && jobsPending()) flushJobs();
    // The region is copied and the context cleared before unwatching, so that neither keeps
    // referring to an image whose region is given up.
    const devRegion own = currentRegion;
    c.image = nullptr;
    currentRegion = devRegion();
    unwatchRegion(&own);
    for (const devRegion &region : merged) unwatchRegion(&region);
    c.image = watchImage(decodeUnpacked(uint32_t(G), int(a), int(b), stride, key), uint32_t(G), span,
                         &currentRegion);
    // The start address has moved, so the CEL's place in the merged image is worked out from its
    // byte distance: the quotient is the row and the remainder gives the column.
    c.originColumn = int32_t(((address - G) % S) * 8 / P);
    c.originRow = int32_t((address - G) / S);
    return result;
}

// Unpacks the rows into scratch first, because the image width is known only when the longest row
// has been read, then copies them into an image of that width. Returns the number of source bytes,
// which on a cache hit is the size of the watched region.
int64_t gfxCELEngine::preparePacked()
{
    celJob &c = context;
    const int32_t rows = int32_t((c.pre0 >> 6) & 0x3FF) + 1;
    const uint32_t address = c.dataStart;
    const celFormatKey key = formatKey();
    c.originColumn = c.originRow = 0;
    c.rows = rows;

    ATArray<devRegion> found;
    findRegions(found, address, regionDecodedImage, 0);
    for (const devRegion &region : found) {
        const celImage *image = static_cast<const celImage *>(region.owner);
        // Each row's start is found from the row before, so a packed image can be reused only from
        // its first row and with the same number of rows.
        if (region.address != address || !keepImage(region, key, 0) || image->rows != rows) continue;
        c.image = static_cast<celImage *>(region.owner);
        c.width = image->width;
        currentRegion = region;
        touchRegion(&region);
        return region.size;
    }

    const int bits = bitsPerPixel[c.pre0 & 7];
    const int offsetBits = bits < 8 ? 8 : 16;
    if (scratch.size() < size_t(rows) * packedRowLimit) scratch.resize(size_t(rows) * packedRowLimit);
    std::vector<int32_t> rowLength(size_t(rows), 0);
    celBitSource source{memory};
    uint64_t rowAddress = address;
    int32_t width = 0;
    for (int row = 0; row < rows; ++row) {
        uint32_t *out = scratch.data() + size_t(row) * packedRowLimit;
        source.base = rowAddress;
        source.bit = 0;
        // Each row begins with the distance to the next one in words less two, so a value of 3
        // puts the next row 20 bytes on.
        const uint64_t next = rowAddress + uint64_t(source.read(offsetBits)) * 4 + 8;
        int held = 0;
        for (;;) {
            const uint32_t type = source.read(2);
            // The row ends at the next row's start even when a packet ran past it.
            if (source.bytePosition() >= next) {
                source.read(6);
                break;
            }
            // A header byte of 0xC4 is type 3 with a count of 5: one source pixel drawn five
            // times.
            const int count = int(source.read(6)) + 1;
            // Each packet costs one unit of work. Once the budget is spent, the current row keeps
            // what it has and later rows come out empty, though their addresses are still
            // followed.
            if (type == 0 || --workLeft < 0) break;
            if (type == 1) {
                for (int i = 0; i < count && held < packedRowLimit; ++i)
                    out[held++] = decodePixel(source.read(bits));
            } else if (type == 2) {
                const int fill = std::min(count, packedRowLimit - held);
                std::fill(out + held, out + held + fill, transparent);
                held += fill;
            } else if (held < packedRowLimit) {
                const uint32_t pixel = decodePixel(source.read(bits));
                const int fill = std::min(count, packedRowLimit - held);
                std::fill(out + held, out + held + fill, pixel);
                held += fill;
            }
        }
        rowLength[size_t(row)] = held;
        width = std::max(width, held);
        rowAddress = next;
    }

    celImage *image = new celImage;
    image->key = key;
    image->stride = 0;
    image->width = width;
    image->rows = rows;
    image->preProcessed = isSourceOnly();
    // Rows shorter than the widest one keep this fill as their tail.
    image->pixels.assign(size_t(width) * size_t(rows), transparent);
    workLeft -= int64_t(width) * rows;
    for (int row = 0; row < rows; ++row) {
        const uint32_t *in = scratch.data() + size_t(row) * packedRowLimit;
        uint32_t *out = image->pixels.data() + size_t(row) * size_t(width);
        const int held = rowLength[size_t(row)];
        if (image->preProcessed) {
            for (int i = 0; i < held; ++i) out[i] = (pixelProcess(in[i], 0) & 0xFFFF) | (in[i] & transparent);
        } else {
            std::copy(in, in + held, out);
        }
    }
    c.width = width;

    uint64_t consumed = rowAddress - address;
    // The size is cut at the end of memory. A start beyond it gives 0, and watchImage then leaves
    // the image uncached.
    if (rowAddress - 1 >= memoryEnd) consumed = address < memoryEnd ? memoryEnd - address : 0;
    c.image = watchImage(image, address, consumed, &currentRegion);
    return int64_t(consumed);
}

// Serves two calls: with changed set it only answers whether the region can be dropped now, and
// with changed clear it deletes the image and its textures.
bool gfxCELEngine::decodeRegionChanged(const devRegion *region, bool changed, int offset, int length)
{
    (void)offset;
    (void)length;
    if (changed) {
        // A worker may still be drawing from the image while the engine is not idle, so the region
        // is queued in deferredRelease and the answer is false.
        if (state != stateIdle && multiTask && worker >= 0) {
            deferredRelease.append(*region);
            return false;
        }
        return true;
    }
    celImage *image = static_cast<celImage *>(region->owner);
    if (!image) return true;
    if (image->textured && gFrontend) {
        // The batch list may still name the textures: it is drawn before they go.
        flushHardware();
        if (image->texture >= 0) gFrontend->xDeleteTexture(image->texture);
        if (image->secondTexture >= 0) gFrontend->xDeleteTexture(image->secondTexture);
    }
    // The current job must not keep a pointer to the image deleted next.
    if (context.image == image) context.image = nullptr;
    delete image;
    return true;
}
