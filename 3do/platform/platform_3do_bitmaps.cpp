// Operating-system screen tracking: the bitmaps the operating system keeps in its item table
// are found at every CEL walk, mirrored lazily in frame-buffer objects of the host and kept
// coherent with emulated memory. Stores by the processor are recorded per word and uploaded
// before the object is next used; after the GPU has drawn, memory is brought up to date before
// anything reads it. SPORT flash fills and page copies on mirrored bitmaps are drawn on the GPU.
//
// The item table is emulated memory: every pointer read from it is checked before it is
// followed, and a bitmap whose size is absurd or that reaches past memory is not tracked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "3do/platform/platform_3do.h"
#include "machine/frontend.h"

namespace {

constexpr uint32_t itemLimit = 0x2FFFDB; // an item's fields up to +44 stay inside memory
// The scan visits at most 32 blocks of 128 entries, 4096 items in all, however the emulated table
// is filled.
constexpr int itemBlocks = 32;
constexpr int itemsPerBlock = 128;

// Red lands in the low byte and each 5-bit channel in the top of its byte, so 0x7FFF becomes
// 0x00F8F8F8. The low three bits of each colour stay 0, which leaves bit 0 free for
// makeBitmapCurrent to use as its "do not draw" mark. Bit 15 becomes an alpha of 0 or 255.
uint32_t rgb555ToRgba(uint16_t c)
{
    const uint32_t r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
    return (r << 3) | (g << 11) | (b << 19) | ((c & 0x8000) ? 0xFF000000u : 0);
}

// Repeats a channel's top three bits below it, so 31 gives 255 where rgb555ToRgba gives 248. The
// masked draws need this: a channel whose five mask bits are all set must cover all eight bits of
// the host's channel.
uint32_t rgb555ToRgbaFull(uint16_t c)
{
    const auto wide = [](uint32_t v) { return (v << 3) | (v >> 2); };
    const uint32_t r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
    return wide(r) | (wide(g) << 8) | (wide(b) << 16) | ((c & 0x8000) ? 0xFF000000u : 0);
}

// Inverse of rgb555ToRgba: it drops the low three bits of each channel and keeps only the top bit
// of alpha, so a pixel that goes to the object and back unchanged keeps its 16-bit value.
uint16_t rgbaToRgb555(uint32_t rgba)
{
    const uint32_t r = (rgba >> 3) & 31, g = (rgba >> 11) & 31, b = (rgba >> 19) & 31;
    return uint16_t((r << 10) | (g << 5) | b | ((rgba >> 31) << 15));
}

// Byte offset of pixel (x, y) in a bitmap of the given width: line pairs share a run of words.
int64_t pixelOffset(int32_t width, int64_t x, int64_t y)
{
    // With width 320, pixel (5, 3) is at 4 * 320 * 1 + 4 * 5 + 2 = 1302. Pixel (5, 2) is at 1300,
    // in the same word: one word holds two vertically adjacent pixels.
    return 4 * int64_t(width) * (y >> 1) + 4 * x + 2 * (y & 1);
}

void fillWritten(osBitmap &b, uint8_t value)
{
    // The count is tested first because an empty array has no element 0 whose address could be
    // taken.
    if (b.cpuWritten.count()) std::memset(&b.cpuWritten[0], value, size_t(b.cpuWritten.count()));
}

// Builds a rectangle from four corners, followed by four texture corners when textureY is given.
// The texture corners reuse the destination's x values and only y differs, so a textured copy
// cannot shift sideways; copyBitmapPage checks for that before it copies.
feDrawBatch quadBatch(int x, int y, int w, int h, const int *textureY)
{
    feDrawBatch batch;
    batch.reset();
    ATArray<feVertex> v;
    const double x0 = x, x1 = double(x) + w, y0 = y, y1 = double(y) + h;
    v.append({x0, y0, 0});
    v.append({x1, y0, 0});
    v.append({x1, y1, 0});
    v.append({x0, y1, 0});
    if (textureY) {
        const double t0 = *textureY, t1 = double(*textureY) + h;
        v.append({x0, t0, 0});
        v.append({x1, t0, 0});
        v.append({x1, t1, 0});
        v.append({x0, t1, 0});
    }
    if (textureY) {
        batch.useScreenTexture = 0;
        batch.textureKinds.append(1);
        batch.textureHandles.append(-1); // filled by the caller
    }
    batch.addQuad(v, 0);
    return batch;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The scan

void platform3DO::scanBitmaps()
{
    if (!os.kernelUsable()) return;
    // A new stamp makes every tracked bitmap count as unseen until trackBitmap stamps it again. In
    // a render mode other than 2 no item is walked, so the loop at the end drops all of them.
    ++bitmapScanStamp;
    if (renderMode == 2) {
        const uint32_t table = os.word(uint64_t(os.KernelBase) + 172);
        const uint8_t *bytes = memoryBytesPointer();
        for (int block = 0; block < itemBlocks; ++block) {
            // The sums are made in 64 bits because the table pointer is emulated data: 0xFFFFFFFC
            // plus 4 must fail the range check and not wrap round to address 0.
            const uint64_t pointer = uint64_t(table) + 4 * uint64_t(block);
            if (pointer > 0x2FFFFC) continue;
            const uint32_t entries = os.word(pointer);
            if (entries < 1 || entries > 0x2FFFFF) continue;
            for (int i = 0; i < itemsPerBlock; ++i) {
                // Entries are 8 bytes apart and only the first word of each, the item's address,
                // is used.
                const uint64_t entry = uint64_t(entries) + 8 * uint64_t(i);
                if (entry > 0x2FFFFC) continue;
                const uint32_t item = os.word(entry);
                if (item < 1 || item > itemLimit) continue;
                // The node's subsystem and type: a graphics-folio bitmap.
                if (bytes[(item + 8) ^ 3] == 2 && bytes[(item + 9) ^ 3] == 3) trackBitmap(item);
            }
        }
    }
    // The index advances only past a bitmap that stays. A dropped one is replaced by the last
    // entry, which then has to be examined at the same index.
    for (int i = 0; i < trackedBitmaps.count();) {
        // This is a copy because the slot is overwritten before unwatchRegion gets the region. The
        // entry leaves the list first, so the search by owner in onBitmapRegion finds nothing and
        // cannot shift the entries under this loop.
        const devRegion region = trackedBitmaps[i];
        osBitmap *b = static_cast<osBitmap *>(region.owner);
        if (b->seen != bitmapScanStamp) {
            trackedBitmaps[i] = trackedBitmaps[trackedBitmaps.count() - 1];
            trackedBitmaps.removeAt(trackedBitmaps.count() - 1);
            unwatchRegion(&region);
            continue;
        }
        if (b->hasFBO) notify(this, devNotify::BitmapInUse, b);
        ++i;
    }
}

void platform3DO::trackBitmap(uint32_t item)
{
    // The item is read as buffer address at +36, width at +40, height at +44 and item number at
    // +24. The number later lets bitmapStillValid look the item up again.
    const uint32_t buffer = os.word(uint64_t(item) + 36);
    const int32_t width = int32_t(os.word(uint64_t(item) + 40));
    const int32_t height = int32_t(os.word(uint64_t(item) + 44));
    const int32_t number = int32_t(os.word(uint64_t(item) + 24));
    // Nothing is made of a bitmap without pixels or one that does not fit in memory.
    if (width <= 0 || height <= 0 || buffer >= memory3DO::MemoryBytes) return;
    // 64 bits hold the product and the additions below even for the largest positive width and
    // height, so the check against the memory size sees the true value.
    int64_t size = int64_t(width) * height * 2;
    // Lines are stored in pairs, so an odd height is rounded up: 320 x 239 gives 152960 + 640 =
    // 153600 bytes, the same as 240 lines. An even height whose buffer starts in the second half
    // of a word gets one more pair: 153600 + 1280 = 154880.
    if (height & 1)
        size += int64_t(width) * 2;
    else if (buffer & 2)
        size += int64_t(width) * 4;
    if (size <= 0 || int64_t(buffer) + size > int64_t(memory3DO::MemoryBytes)) return;

    bitmapScratch.clear();
    findRegions(bitmapScratch, buffer, devRegionType::OsBitmap, 0);
    for (const devRegion &found : bitmapScratch) {
        osBitmap *b = static_cast<osBitmap *>(found.owner);
        // Address, both dimensions and item number must all agree. If the program changes an
        // item's size, a new record is made and the old one, left unstamped, is dropped at the end
        // of the same scan.
        if (b && b->address == buffer && b->width == width && b->height == height && b->item == number) {
            b->seen = bitmapScanStamp;
            return;
        }
    }

    // The record belongs to the watch once that is accepted: onBitmapRegion deletes it on release.
    // Only a refused watch is cleaned up here.
    auto *b = new osBitmap;
    b->address = buffer;
    b->width = width;
    b->height = height;
    b->item = number;
    b->seen = bitmapScanStamp;
    b->changed = true;
    b->size = uint32_t(size);
    // One flag per word: 255 means memory holds the newer pixels, 0 that the object does. The size
    // is a multiple of 4 for odd and even heights alike, so the flags cover every pixel.
    b->cpuWritten.resize(int(size / 4));
    devRegion region;
    region.address = buffer;
    region.size = b->size;
    region.owner = b;
    region.type = devRegionType::OsBitmap;
    region.key = int32_t(os.word(uint64_t(item) + 28));
    const devRegionCallback callback(
        ADelegate<bool(const devRegion *, bool, int, int)>(this, &platform3DO::onBitmapRegion), false);
    watchRegion(&region, &callback);
    // A refused watch leaves nothing behind; the next scan asks again.
    if (!region.handle) {
        delete b;
        return;
    }
    // Appended only after the watch is made, so that the stored copy carries the handle
    // unwatchRegion will be given.
    trackedBitmaps.append(region);
}

// ---------------------------------------------------------------------------------------------
// Stores into a bitmap and its release

bool platform3DO::onBitmapRegion(const devRegion *region, bool changed, int byteOffset, int byteLength)
{
    // Serves two events. With changed false the watch is being released: the object's pixels are
    // saved and the record is deleted, so no pointer to it may be used afterwards. With changed
    // true a store is recorded for the next upload.
    osBitmap *b = static_cast<osBitmap *>(region->owner);
    if (!b) return true;
    if (!changed) {
        if (b->hasFBO) {
            // Pixels that exist only in the object must reach memory before the object is deleted.
            if (!b->synced) {
                b->synced = true;
                downloadBitmap(*b);
            }
            if (gFrontend) gFrontend->xDeleteFBO(b->fbo);
        }
        // The entry is found by its owner. scanBitmaps may have removed it already, and then the
        // search simply finds nothing.
        for (int i = 0; i < trackedBitmaps.count(); ++i)
            if (trackedBitmaps[i].owner == b) {
                trackedBitmaps.removeAt(i);
                break;
            }
        delete b;
        return true;
    }
    // Without an object there is nothing to record: makeBitmapCurrent marks the whole bitmap for
    // upload when it creates one.
    if (!b->hasFBO || byteLength <= 0 || byteOffset < 0) return false;

    const int32_t words = b->cpuWritten.count();
    // Words past the end of the flags are skipped, since a store may run beyond the bitmap.
    for (int64_t o = byteOffset; o < int64_t(byteOffset) + byteLength; o += 4)
        if ((o >> 2) < words) b->cpuWritten[int(o >> 2)] = 255;

    const int64_t W = 2 * int64_t(b->width);
    const bool oddStart = (b->address & 2) != 0;
    int64_t f = ((int64_t(byteOffset) >> 1) / W) * 2;
    if (oddStart && f > 0) --f;
    if (byteLength == 4) {
        const int64_t x = ((int64_t(byteOffset) >> 1) % W) >> 1;
        if (b->uploadPending) {
            // When the left or top edge moves, the size grows by the same amount before the edge
            // is changed, so the opposite edge stays put. From x 10 and width 4, a store at column
            // 7 gives x 7 and width 7, still ending at 14.
            if (x < b->dirtyX) {
                b->dirtyWidth += int32_t(b->dirtyX - x);
                b->dirtyX = int32_t(x);
            }
            if (f < b->dirtyY) {
                b->dirtyHeight += int32_t(b->dirtyY - f);
                b->dirtyY = int32_t(f);
            }
            // The far edges are exclusive. One word covers one column and two lines, hence + 1
            // here and + 2 for the height.
            if (x >= int64_t(b->dirtyX) + b->dirtyWidth) b->dirtyWidth = int32_t(x - b->dirtyX + 1);
            if (f + 1 >= int64_t(b->dirtyY) + b->dirtyHeight) b->dirtyHeight = int32_t(f + 2 - b->dirtyY);
        } else {
            b->dirtyX = int32_t(x);
            b->dirtyY = int32_t(f);
            b->dirtyWidth = 1;
            b->dirtyHeight = 2;
        }
    } else {
        int64_t e = (((int64_t(byteOffset) + byteLength - 4) >> 1) / W) * 2 + 2;
        if (oddStart) --e;
        b->dirtyX = 0;
        b->dirtyWidth = b->width;
        if (b->uploadPending) {
            const int64_t end = std::max<int64_t>(int64_t(b->dirtyY) + b->dirtyHeight, e);
            b->dirtyY = int32_t(std::min<int64_t>(b->dirtyY, f));
            b->dirtyHeight = int32_t(end - b->dirtyY);
        } else {
            b->dirtyY = int32_t(f);
            b->dirtyHeight = int32_t(e - f);
        }
    }
    if (int64_t(b->dirtyY) + b->dirtyHeight > b->height) b->dirtyHeight = b->height - b->dirtyY;
    b->uploadPending = true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Frame-buffer object and memory

void platform3DO::makeBitmapCurrent(osBitmap &b)
{
    // Creates the object on first use, then uploads the dirty rectangle from memory. It leaves
    // cpuWritten as it is after the upload.
    Frontend *fe = gFrontend;
    if (!b.hasFBO) {
        const int fbo = fe ? fe->xCreateFBO(b.width, b.height) : -1;
        // Without an object memory stays the only copy.
        if (fbo < 0) return;
        b.fbo = fbo;
        // A new object has no content yet, so the whole bitmap is made dirty and every word
        // flagged as newer in memory. Setting synced records that there is nothing to download.
        b.hasFBO = b.uploadPending = b.synced = true;
        b.dirtyX = b.dirtyY = 0;
        b.dirtyWidth = b.width;
        b.dirtyHeight = b.height;
        fillWritten(b, 255);
    }
    if (!b.uploadPending) return;
    b.uploadPending = false;
    // The rectangle is kept inside the bitmap whatever the stores made of it.
    const int32_t x = std::clamp(b.dirtyX, 0, b.width), y = std::clamp(b.dirtyY, 0, b.height);
    // The start is clamped first and the size then cut to what remains, with the subtraction in 64
    // bits. An empty result ends the upload, with the pending flag already cleared.
    const int32_t w = int32_t(std::min<int64_t>(std::max(b.dirtyWidth, 0), int64_t(b.width) - x));
    const int32_t h = int32_t(std::min<int64_t>(std::max(b.dirtyHeight, 0), int64_t(b.height) - y));
    if (w <= 0 || h <= 0) return;
    b.changed = true;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    const uint16_t *halves = reinterpret_cast<const uint16_t *>(memory);
    for (int32_t row = 0; row < h; ++row)
        for (int32_t col = 0; col < w; ++col) {
            // The rectangle may also cover words that were never stored to. Those carry flag 0 and
            // get bit 0 set below, so the object keeps what the GPU drew there.
            const int64_t d = pixelOffset(b.width, int64_t(x) + col, int64_t(y) + row);
            uint32_t &out = pixels[size_t(row) * size_t(w) + size_t(col)];
            // Pixels outside the bitmap's memory and those the object holds newer are not drawn.
            if (d + 2 > int64_t(b.size)) {
                out = 1;
                continue;
            }
            const uint64_t address = uint64_t(b.address) + uint64_t(d);
            // The XOR with 1 selects the big-endian halfword inside a host-order word: address
            // 0x100 is halfword 0x80 in emulated order and 0x81 in the array. The atomic load
            // cannot see half of a concurrent store.
            out = rgb555ToRgba(__atomic_load_n(&halves[(address >> 1) ^ 1], __ATOMIC_RELAXED)) & ~1u;
            if (b.cpuWritten[int(d >> 2)] == 0) out |= 1;
        }
    if (fe) fe->xWriteFBO(b.fbo, x, y, w, h, pixels.data(), 1, 0);
}

// Reads the whole object back and stores only the pixels memory does not hold newer. It leaves
// synced alone: callers set it before the call.
void platform3DO::downloadBitmap(osBitmap &b)
{
    Frontend *fe = gFrontend;
    if (!fe || b.width <= 0 || b.height <= 0) return;
    // Zeroed: a frontend that fills less than asked leaves black, never stale host memory.
    std::vector<uint32_t> pixels(size_t(b.width) * size_t(b.height), 0);
    fe->xReadFBO(b.fbo, 0, 0, b.width, b.height, pixels.data(), 0);
    uint16_t *halves = reinterpret_cast<uint16_t *>(memory);
    for (int64_t y = 0; y < b.height; ++y)
        for (int64_t x = 0; x < b.width; ++x) {
            const int64_t d = pixelOffset(b.width, x, y);
            // A nonzero flag marks a processor store the object has not necessarily seen; writing
            // the object's pixel over it would lose that store.
            if (d + 2 > int64_t(b.size) || b.cpuWritten[int(d >> 2)] != 0) continue;
            const uint64_t address = uint64_t(b.address) + uint64_t(d);
            if (address + 2 > memory3DO::MemoryBytes) continue;
            // Written straight into the array and not through the store path, so these pixels are
            // not recorded as processor stores and do not cause an upload.
            halves[(address >> 1) ^ 1] = rgbaToRgb555(pixels[size_t(y) * size_t(b.width) + size_t(x)]);
        }
}

void platform3DO::prepareBitmapAccess(uint32_t address)
{
    forEachWordWatch(address, [&](const watchRange &r) {
        // The type is tested before the casts, because only a region of this type has an osBitmap
        // as its owner.
        if (r.type != devRegionType::OsBitmap) return;
        osBitmap *b = static_cast<osBitmap *>(static_cast<const regionWatch *>(r.owner)->region.owner);
        if (b && b->hasFBO && !b->synced) {
            b->synced = true;
            downloadBitmap(*b);
        }
    });
}

// Brings memory up to date for every mirrored bitmap. With release set it also deletes the objects
// but keeps the records tracked, so makeBitmapCurrent can later build a new object from memory.
void platform3DO::syncBitmaps(bool release)
{
    for (const devRegion &region : trackedBitmaps) {
        osBitmap *b = static_cast<osBitmap *>(region.owner);
        if (!b || !b->hasFBO) continue;
        if (!b->synced) {
            b->synced = true;
            downloadBitmap(*b);
        }
        if (release) {
            if (gFrontend) gFrontend->xDeleteFBO(b->fbo);
            // Dropping a pending upload loses nothing: those stores are already in memory, and a
            // new object starts with a full upload.
            b->hasFBO = b->uploadPending = false;
            b->changed = true;
        }
    }
}

bool platform3DO::bitmapStillValid(const osBitmap &b) const
{
    // The item is looked up again by number because the program may have freed or reused it since
    // the last scan. Its type and buffer address are compared, its dimensions are not.
    const uint32_t item = os.findItem(uint32_t(b.item));
    if (item < 1 || item > itemLimit) return false;
    const uint8_t *bytes = memoryBytesPointer();
    return bytes[(item + 8) ^ 3] == 2 && bytes[(item + 9) ^ 3] == 3 &&
           os.word(uint64_t(item) + 36) == b.address;
}

// ---------------------------------------------------------------------------------------------
// SPORT transfers

osBitmap *platform3DO::bitmapAtPage(uint32_t vramOffset, int skip) const
{
    if (!pageMap) return nullptr;
    // VRAM is divided into 512 pages of 2 KB, so offset 0x1800 is page 3. The mask wraps larger
    // offsets back into that range.
    const int32_t page = int32_t((vramOffset >> 11) & 511);
    const int32_t count = pageMap->rangeCount(page);
    for (int32_t i = 0; i < count; ++i) {
        const watchRange r = pageMap->rangeAt(page, i);
        if (r.type != devRegionType::OsBitmap || !r.covers(page)) continue;
        // Only matching bitmaps are counted, so callers can raise skip from 0 until null comes
        // back to visit every bitmap on the page.
        if (skip-- > 0) continue;
        return static_cast<osBitmap *>(static_cast<const regionWatch *>(r.owner)->region.owner);
    }
    return nullptr;
}

// Cuts a 2 KB page down to the part inside the bitmap and gives its start and exclusive end as a
// column and the first line of a pair.
platform3DO::pageGeometry platform3DO::pageIn(const osBitmap &b, uint32_t vramOffset)
{
    pageGeometry g;
    const int64_t A = int64_t(vramOffset & 0xFF800) + memory3DO::VramStart;
    if (A >= int64_t(b.address)) {
        g.offset = A - b.address;
        g.length = 2048;
    } else {
        // The bitmap begins inside the page. If it starts 0x400 bytes in, its offset is 0 and its
        // length the remaining 1024 bytes.
        g.offset = 0;
        g.length = A + 2048 - b.address;
    }
    if (g.offset + g.length > int64_t(b.size)) g.length = int64_t(b.size) - g.offset;
    if (g.length < 0) g.length = 0;
    const int64_t W = 2 * int64_t(b.width);
    g.y0 = int32_t(((g.offset >> 1) / W) * 2);
    g.x0 = int32_t(((g.offset >> 1) % W) >> 1);
    g.y1 = int32_t((((g.offset + g.length) >> 1) / W) * 2);
    g.x1 = int32_t((((g.offset + g.length) >> 1) % W) >> 1);
    return g;
}

// Goes through every bitmap on the destination page. Those without an object are skipped, as
// memory is their only copy. The value field has two meanings: a colour for a flash, the source
// page's offset for a copy.
void platform3DO::onSportTransfer(const sportTransfer &t)
{
    bool handled = false;
    for (int i = 0;; ++i) {
        osBitmap *b = bitmapAtPage(t.destination, i);
        if (!b) break;
        if (!b->hasFBO) continue;
        // If the item no longer describes this bitmap, nothing is drawn on the GPU; the page is
        // marked to be taken from memory.
        if (!bitmapStillValid(*b))
            markBitmapPage(*b, t);
        else if (t.flash)
            flashBitmapPage(*b, t);
        else
            copyBitmapPage(*b, t);
        handled = true;
    }
    // A copy that no mirrored bitmap took up still reads its source from memory, which may be
    // older than the source's object.
    if (!handled && !t.flash) downloadSourcePage(t);
}

void platform3DO::downloadSourcePage(const sportTransfer &t)
{
    // The copy reads memory: the source page's bitmaps bring it up to date first.
    for (int i = 0;; ++i) {
        osBitmap *s = bitmapAtPage(t.value, i);
        if (!s) break;
        if (s->hasFBO) notify(this, devNotify::MemoryNeeded, s);
    }
}

// The fallback that lets memory win: the page's words are flagged as newer and its lines, at full
// width, join the dirty rectangle.
void platform3DO::markBitmapPage(osBitmap &b, const sportTransfer &t)
{
    const pageGeometry g = pageIn(b, t.destination);
    const int32_t end = g.y1 + (g.x1 > 0 ? 2 : 0);
    b.dirtyX = 0;
    b.dirtyWidth = b.width;
    if (b.uploadPending) {
        // The old end is worked out before dirtyY moves, since it depends on the old value.
        const int32_t oldEnd = std::max(b.dirtyY + b.dirtyHeight, end);
        b.dirtyY = std::min(b.dirtyY, g.y0);
        b.dirtyHeight = oldEnd - b.dirtyY;
    } else {
        b.uploadPending = true;
        b.dirtyY = g.y0;
        b.dirtyHeight = end - g.y0;
    }
    b.dirtyHeight = std::min(b.dirtyHeight, b.height);
    if (g.length > 3) {
        const int64_t first = g.offset >> 2, words = g.length >> 2;
        for (int64_t k = first; k < first + words && k < b.cpuWritten.count(); ++k)
            b.cpuWritten[int(k)] = 255;
    }
    if (!t.flash) downloadSourcePage(t);
}

void platform3DO::flashBitmapPage(osBitmap &b, const sportTransfer &t)
{
    // Pending stores are older than this fill, so they have to go out first; uploaded afterwards
    // they would cover it.
    if (b.uploadPending) notify(this, devNotify::BitmapInUse, &b);
    notify(this, devNotify::FboNewer, &b);
    const pageGeometry g = pageIn(b, t.destination);
    // A page is a run of words, not a rectangle, so it takes up to three fills: the rest of the
    // first pair, the full pairs between, and the start of the last. For width 320 and a page from
    // (192, 2) to (64, 6) these are 128 x 2, 320 x 2 and 64 x 2 pixels.
    if (g.y0 == g.y1) {
        fillBitmapRect(b, t, g.x0, g.y0, g.x1 - g.x0, 2);
        return;
    }
    fillBitmapRect(b, t, g.x0, g.y0, b.width - g.x0, 2);
    if (g.y0 + 2 < g.y1) fillBitmapRect(b, t, 0, g.y0 + 2, b.width, g.y1 - g.y0 - 2);
    if (g.x1 > 0) fillBitmapRect(b, t, 0, g.y1, g.x1, 2);
}

void platform3DO::fillBitmapRect(osBitmap &b, const sportTransfer &t, int x, int y, int w, int h)
{
    // Callers may pass an empty piece, for instance when a page lies within one pair and has no
    // length.
    if (w <= 0 || h <= 0) return;
    feDrawList list;
    list.toScreen = 0;
    list.target = uint32_t(b.fbo);
    list.clipX = -1;
    const uint32_t colour = rgb555ToRgba(uint16_t(t.value));
    if (t.mask == 0xFFFFFFFFu) {
        feDrawBatch batch = quadBatch(x, y, w, h, nullptr);
        batch.colour = colour;
        list.batches.append(batch);
    } else {
        // The kept bits are cleared first, then the fill's other bits are ORed in.
        const uint32_t kept = rgb555ToRgbaFull(uint16_t((t.mask >> 16) & t.mask & 0xFFFF));
        feDrawBatch first = quadBatch(x, y, w, h, nullptr);
        first.colour = kept;
        list.batches.append(first);
        feDrawBatch second = quadBatch(x, y, w, h, nullptr);
        second.colour = colour & ~kept;
        second.flags = 0x200;
        list.batches.append(second);
    }
    if (gFrontend) gFrontend->xDrawBatch(&list, 0);
    b.changed = true;
}

void platform3DO::copyBitmapPage(osBitmap &b, const sportTransfer &t)
{
    // Only the first bitmap on the source page is considered; if it does not qualify, the copy
    // goes through memory.
    osBitmap *s = bitmapAtPage(t.value, 0);
    const pageGeometry g = pageIn(b, t.destination);
    // A copy inside one bitmap would read the object it draws into: it goes through memory.
    if (!s || s == &b || !s->hasFBO || s->width != b.width) {
        markBitmapPage(b, t);
        return;
    }
    const pageGeometry sg = pageIn(*s, t.value);
    // Both pages must split into the same three pieces. With width 320, offsets 0 and 10240 both
    // start at column 0, while 2048 starts at column 192 and 4096 at column 64, so a copy between
    // those two goes through memory.
    if (g.x0 != sg.x0 || g.x1 != sg.x1 || g.y1 - g.y0 != sg.y1 - sg.y0) {
        markBitmapPage(b, t);
        return;
    }
    if (b.uploadPending) notify(this, devNotify::BitmapInUse, &b);
    // The source object is about to be sampled, so stores still waiting in memory must reach it
    // first.
    if (s->uploadPending) notify(this, devNotify::BitmapInUse, s);
    notify(this, devNotify::FboNewer, &b);
    if (g.y0 == g.y1) {
        copyBitmapRect(b, *s, t, g.x0, g.y0, g.x1 - g.x0, 2, sg.y0);
        return;
    }
    // The pieces are those of flashBitmapPage. The source lines advance in step, which the equal
    // line counts checked above guarantee.
    copyBitmapRect(b, *s, t, g.x0, g.y0, b.width - g.x0, 2, sg.y0);
    if (g.y0 + 2 < g.y1) copyBitmapRect(b, *s, t, 0, g.y0 + 2, b.width, g.y1 - g.y0 - 2, sg.y0 + 2);
    if (g.x1 > 0) copyBitmapRect(b, *s, t, 0, g.y1, g.x1, 2, sg.y1);
}

void platform3DO::copyBitmapRect(osBitmap &b, const osBitmap &s, const sportTransfer &t, int x, int y, int w,
                                 int h, int ySource)
{
    if (w <= 0 || h <= 0) return;
    feDrawList list;
    list.toScreen = 0;
    list.target = uint32_t(b.fbo);
    list.clipX = -1;
    feDrawBatch copy = quadBatch(x, y, w, h, &ySource);
    // Replaces the -1 that quadBatch put in; this has to happen before the batch is appended to
    // the list.
    copy.textureHandles[0] = s.fbo;
    if (t.mask == 0xFFFFFFFFu) {
        copy.flags = 8;
        list.batches.append(copy);
    } else {
        // Kept bits by exclusive-or: source ^ destination, the kept bits set, then the source
        // again.
        copy.flags = 0x300;
        list.batches.append(copy);
        feDrawBatch kept = quadBatch(x, y, w, h, nullptr);
        kept.colour = rgb555ToRgbaFull(uint16_t((t.mask >> 16) & t.mask & 0xFFFF));
        list.batches.append(kept);
        list.batches.append(copy);
    }
    if (gFrontend) gFrontend->xDrawBatch(&list, 0);
    b.changed = true;
}

// ---------------------------------------------------------------------------------------------
// I/O requests

void platform3DO::onIORequest(uint32_t requestItem, uint32_t infoAddress)
{
    // Follows request to device to driver, checking each address before it is used. The driver
    // itself is not used further: a broken chain just ends the call before anything is changed.
    if (infoAddress < 1 || infoAddress > 0x2FFFDF) return;
    const uint32_t request = os.findItem(requestItem);
    if (request < 1 || request > 0x2FFF8F) return;
    const uint32_t device = os.word(uint64_t(request) + 44);
    if (device < 1 || device > 0x2FFF8F) return;
    const uint32_t driver = os.word(uint64_t(device) + 36);
    if (driver < 1 || driver > 0x2FFFD3) return;
    if (!compatFlag) return;
    // For the discs flagged for compatibility, a request whose information block carries one
    // of these two words at +12 has that word cleared; nothing else is changed.
    const uint32_t at = (infoAddress + 12) & ~3u;
    // The address was rounded down to a word: an information block at 0x1002 gives 0x100E and so
    // reads the word at 0x100C.
    const uint32_t command = memory[at >> 2];
    if (command != 0xFFFD4008u && command != 0xFFFD400Au) return;
    memory[at >> 2] = 0;
    // The store went straight into the array, so it has to be reported here for watched host
    // copies of that word to follow.
    rangeWritten(at, 4);
}
