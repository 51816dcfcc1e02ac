// The CEL engine's hardware path: when a drawing walk writes into an operating-system bitmap
// that the machine mirrors in a frame-buffer object, every CEL becomes one quadrilateral of a
// batch list that the host draws with the pixel-processor shader programs. Decoded images
// become textures once; sources without a decoded image are sampled from a mirrored bitmap or
// from a texture read out of memory. A CEL whose texture the host cannot make is drawn in
// memory instead, and the object is brought up to date with it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "3do/gfx_cel_engine.h"

namespace {

constexpr uint32_t ccbACW = 1u << 18;
constexpr uint32_t ccbACCW = 1u << 17;
constexpr uint32_t ccbPXOR = 1u << 11;
constexpr uint32_t ccbUSEAV = 1u << 10;
constexpr uint32_t ccbPACKED = 1u << 9;
constexpr uint32_t ccbPLUTPOS = 1u << 6;
constexpr uint32_t ccbBGND = 1u << 5;
constexpr uint32_t transparentBit = 1u << 31;
// Largest side for which makeTexture scales an image up or uses the shared scratch buffer. It is
// no limit on the texture itself: a larger image still gets one, built in a buffer of its own.
constexpr int textureLimit = 2048;

// Rounds up to a power of two, starting at 2: 1 gives 2, 5 gives 8, 8 stays 8. The floor of 2
// leaves a one-pixel image a column and a row for padEdges.
int nextPowerOfTwo(int v)
{
    int p = 2;
    while (p < v) p <<= 1;
    return p;
}

// The texel of a decoded pixel: 5-bit channels widened by 3 bits, alpha from transparency.
uint32_t colourTexel(uint32_t pixel)
{
    // Red goes into the lowest byte and alpha into the highest. Shifting by 3 leaves the low bits
    // zero, so a channel of 31 becomes 248, not 255.
    const uint32_t r = ((pixel >> 10) & 31) << 3, g = ((pixel >> 5) & 31) << 3, b = (pixel & 31) << 3;
    return r | (g << 8) | (b << 16) | ((pixel & transparentBit) ? 0 : 0xFF000000u);
}

// The texel of the per-pixel multipliers and the P bit.
uint32_t modifierTexel(uint32_t pixel)
{
    // The three 3-bit multipliers in bits 24-16 are spread over the colour channels in steps of
    // 32, so 7 becomes 224 and 1 becomes 32.
    const uint32_t r = ((pixel >> 22) & 7) * 32, g = ((pixel >> 19) & 7) * 32, b = ((pixel >> 16) & 7) * 32;
    return r | (g << 8) | (b << 16) | ((pixel & 0x8000) ? 0xFF000000u : 0);
}

// Copies the last column (and row) into the padding once, or twice when there is room.
void padEdges(uint32_t *texels, int width, int rows, int textureWidth, int textureRows)
{
    // Sampling slightly past the image then finds the edge colour instead of the zeros the buffer
    // was cleared to. Width 5 in a texture of 8 fills columns 5 and 6 and leaves column 7; an
    // image as wide as the texture gets no padding. Width and rows must be at least 1.
    for (int r = 0; r < rows; ++r) {
        uint32_t *row = texels + size_t(r) * size_t(textureWidth);
        for (int k = 0; k < 2 && width + k < textureWidth; ++k) row[width + k] = row[width - 1];
    }
    // The row copies include the columns padded above, so the corner beyond the last pixel is
    // filled as well; hence columns come before rows.
    const int filled = std::min(textureWidth, width + 2);
    for (int k = 0; k < 2 && rows + k < textureRows; ++k)
        std::memcpy(texels + size_t(rows + k) * size_t(textureWidth),
                    texels + size_t(rows - 1) * size_t(textureWidth), size_t(filled) * 4);
}

// Orientation sign of c against the line a-b.
int orientation(const feVertex &a, const feVertex &b, const feVertex &c)
{
    // Cross product of a-b and a-c, of which just the sign is kept. Zero means that c lies on the
    // line through a and b, or that a and b coincide.
    const long double cross = (static_cast<long double>(b.x) - a.x) * (static_cast<long double>(c.y) - a.y) -
                              (static_cast<long double>(b.y) - a.y) * (static_cast<long double>(c.x) - a.x);
    return cross > 0 ? 1 : cross < 0 ? -1 : 0;
}

// Accepts either winding, since the three signs need only agree. A point on an edge gives a zero
// and does not count, and a triangle without area contains nothing.
bool strictlyInside(const feVertex &p, const feVertex &a, const feVertex &b, const feVertex &c)
{
    const int s1 = orientation(a, b, p), s2 = orientation(b, c, p), s3 = orientation(c, a, p);
    return s1 != 0 && s1 == s2 && s2 == s3;
}

// The ends of each segment must lie differently against the line of the other. Zero differs from 1
// and -1, so segments that merely touch count as crossing, while two segments on one line do not.
bool segmentsCross(const feVertex &a, const feVertex &b, const feVertex &c, const feVertex &d)
{
    return orientation(a, b, c) != orientation(a, b, d) && orientation(c, d, a) != orientation(c, d, b);
}

// The quad s is taken as the triangles 0-1-2 and 0-2-3. Corners inside one another catch
// containment, and the edge tests catch the rest, including a corner that lies exactly on the
// diagonal, which strictlyInside rejects for both halves.
bool triangleMeetsQuad(const feVertex &a, const feVertex &b, const feVertex &c, const feVertex *s)
{
    for (int i = 0; i < 4; ++i)
        if (strictlyInside(s[i], a, b, c)) return true;
    for (const feVertex *p : {&a, &b, &c})
        if (strictlyInside(*p, s[0], s[1], s[2]) || strictlyInside(*p, s[0], s[2], s[3])) return true;
    const feVertex *triangle[3] = {&a, &b, &c};
    // The outline of the quad plus its diagonal 2-0, which both halves share and which is listed
    // once.
    const int edges[5][2] = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}};
    for (int i = 0; i < 3; ++i) {
        const feVertex &p = *triangle[i], &q = *triangle[(i + 1) % 3];
        for (const auto &e : edges)
            if (segmentsCross(p, q, s[e[0]], s[e[1]])) return true;
    }
    return false;
}

} // namespace

// ---- walk ----

bool gfxCELEngine::findBitmap(uint32_t address, osBitmap *&bitmap, int &x, int &y)
{
    ATArray<devRegion> found;
    findRegions(found, address, devRegionType::OsBitmap, 0);
    if (found.isEmpty()) return false;
    osBitmap *b = static_cast<osBitmap *>(found[0].owner);
    if (!b || b->width <= 0) return false;
    // Sent before hasFBO is read, because the handler may give the bitmap its object in response.
    // On a false return the caller's bitmap, x and y are left as they were.
    notify(this, devNotify::BitmapInUse, b);
    // The machine may have been unable to give the bitmap an object.
    if (!b->hasFBO) return false;
    // Distance in half-words, negative when the address lies before the start of the bitmap. A
    // line pair holds 2 * width half-words.
    const int64_t k = (int64_t(address) - int64_t(b->address)) >> 1;
    const int64_t n2 = 2 * int64_t(b->width);
    // The remainder is made non-negative before it is halved, since a column takes two half-words,
    // one for each line of the pair.
    x = int(((k % n2) + n2) % n2 >> 1);
    // Whole line pairs, rounded down for negative distances too, count two lines; the half-word
    // parity picks the line within the pair. With width 320, a word-aligned bitmap and an address
    // 1286 bytes into it, k is 643, so x is 3 >> 1 = 1 and y is 2 * 1 + 1 = 3.
    y = int(2 * (k >= 0 ? k / n2 : -((-k + n2 - 1) / n2)) + ((address >> 1) & 1) - ((b->address >> 1) & 1));
    bitmap = b;
    return true;
}

// Decides whether the walk is drawn by the host. The target is cleared first, so each early return
// leaves it null, which makes flushHardware and endHardwareWalk do nothing. It reads the write
// base and the clip values from the context, which must be latched before.
void gfxCELEngine::startHardwareWalk()
{
    hardwareTarget = nullptr;
    const uint32_t base = context.writeBase;
    if (renderMode != 2 || !gFrontend || base < 0x100000 || base >= memoryEnd) return;
    if (!programsMade) {
        // Set before the outcome is known, so a failed creation is not tried again on every walk;
        // the negative handle keeps later walks in memory.
        programsMade = true;
        programFull = gFrontend->xCreateProgramm("pproc_3do", 3);
        programLite = gFrontend->xCreateProgramm("pproc_3do_lite", 3);
        locConstants = gFrontend->xGetUniformLocation(programFull, "xConstants");
        locModsFull = gFrontend->xGetUniformLocation(programFull, "xMods");
        locModsLite = gFrontend->xGetUniformLocation(programLite, "xMods");
    }
    // Without the programs the host cannot draw CELs: the walk draws in memory.
    if (programFull < 0 || programLite < 0) return;
    osBitmap *b = nullptr;
    int x = 0, y = 0;
    if (!findBitmap(base, b, x, y)) return;
    hardwareTarget = b;
    hardwareList.toScreen = 0;
    hardwareList.target = uint32_t(b->fbo);
    // The clip window starts where the write base falls inside the bitmap, which may be away from
    // its corner. The clip values name the last column and row, so 319 gives a width of 320.
    hardwareList.clipX = x;
    hardwareList.clipY = y;
    hardwareList.clipWidth = context.clipX + 1;
    hardwareList.clipHeight = context.clipY + 1;
    hardwareList.batches.clear();
    batchedQuads.clear();
    // widenQuads divides by the scale, so it must not drop below 1.
    fboScale = std::max(1, gFrontend->xGetFBOScale(b->fbo));
}

// Hands the batches collected so far to the host and keeps the target, so the walk can go on
// collecting. An empty list makes it a no-op, which lets callers use it freely to force the
// drawing order.
void gfxCELEngine::flushHardware()
{
    if (!hardwareTarget || hardwareList.batches.isEmpty()) return;
    hardwareTarget->changed = true;
    if (gFrontend) gFrontend->xDrawBatch(&hardwareList, 0);
    hardwareList.batches.clear();
    // Emptied together with the batch list, so that overlapsBatched compares new quads with those
    // of the new list alone.
    batchedQuads.clear();
}

void gfxCELEngine::endHardwareWalk()
{
    if (!hardwareTarget) return;
    flushHardware();
    // Sent after the last batches are drawn and before the target is forgotten, and skipped when
    // the walk processed no CEL.
    if (celProcessed) notify(this, devNotify::FboNewer, hardwareTarget);
    hardwareTarget = nullptr;
}

void gfxCELEngine::drawCelInMemory()
{
    // What is batched is drawn first, memory is brought up to date, the CEL is drawn there and
    // the whole bitmap is handed back to the object as memory written by the processor.
    osBitmap *b = hardwareTarget;
    // The order matters. Earlier CELs must be in the object before memory is fetched from it, or
    // this CEL would be blended over an outdated background and the later upload would wipe them
    // out. FboNewer comes before MemoryNeeded so that the object is known to be the newer copy
    // when memory is asked for.
    flushHardware();
    notify(this, devNotify::FboNewer, b);
    notify(this, devNotify::MemoryNeeded, b);
    drawCel();
    ++softwareFallbacks;
    // The area that drawCel touched is not known here, so the whole bitmap is marked dirty and
    // every cpuWritten entry is set. The last notification goes out after these marks are in
    // place, because they are what it has to act on.
    b->dirtyX = b->dirtyY = 0;
    b->dirtyWidth = b->width;
    b->dirtyHeight = b->height;
    b->uploadPending = true;
    if (b->cpuWritten.count()) std::memset(&b->cpuWritten[0], 255, size_t(b->cpuWritten.count()));
    notify(this, devNotify::BitmapInUse, b);
}

// ---- geometry ----

void gfxCELEngine::quadVertices(feVertex *out, double ox, double oy, int64_t w) const
{
    const celJob &c = context;
    const int64_t R = c.rows;
    // Everything is computed with 20 fraction bits. Positions and vertical steps are 16.16 and get
    // multiplied by 16, while the horizontal steps are 12.20 already. A position of 10.0 is
    // 0xA0000 and becomes 10 << 20; with hdx = 1 << 20 and w = 16, x1 is 26 << 20.
    const int64_t x0 = (int64_t(c.xpos) + int64_t(ox * 65536.0)) * 16,
                  y0 = (int64_t(c.ypos) + int64_t(oy * 65536.0)) * 16;
    const int64_t x1 = x0 + w * c.hdx, y1 = y0 + w * c.hdy;
    const int64_t x3 = x0 + R * 16 * int64_t(c.vdx), y3 = y0 + R * 16 * int64_t(c.vdy);
    // The horizontal step grows by hddx and hddy per row, so after R rows the lower edge runs with
    // hdx + R * hddx. This makes the lower edge longer, shorter or turned against the upper one.
    // Corners go round the outline: start, end of the first row, end of the lower edge, start of
    // the lower edge.
    const int64_t x2 = x3 + w * (int64_t(c.hdx) + R * c.hddx), y2 = y3 + w * (int64_t(c.hdy) + R * c.hddy);
    const bool axisH = c.hdx == 0 || c.hdy == 0, axisV = c.vdx == 0 || c.vdy == 0;
    // Corners are snapped to whole pixels only for CELs whose edges run along the axes and whose
    // row step is constant. A sheared or rotated outline would be distorted by it.
    const bool snap = c.hddx == 0 && c.hddy == 0 && axisH && axisV;
    const int64_t xs[4] = {x0, x1, x2, x3}, ys[4] = {y0, y1, y2, y3};
    for (int i = 0; i < 4; ++i) {
        if (snap) {
            // The shift rounds down, also below zero: 10.75 becomes 10 and -0.25 becomes -1.
            out[i] = {double(xs[i] >> 20), double(ys[i] >> 20), 0};
        } else {
            out[i] = {std::ldexp(double(xs[i]), -20), std::ldexp(double(ys[i]), -20), 0};
        }
    }
}

void gfxCELEngine::widenQuads(feVertex *quad, int count)
{
    const double step = 0.5 / fboScale;
    for (int q = 0; q < count; ++q) {
        feVertex *v = quad + 4 * q;
        const double cx = (v[0].x + v[1].x + v[2].x + v[3].x) / 4,
                     cy = (v[0].y + v[1].y + v[2].y + v[3].y) / 4;
        for (int i = 0; i < 4; ++i) {
            const double dx = v[i].x - cx, dy = v[i].y - cy, length = std::hypot(dx, dy);
            // A corner on the centre has no direction, and dividing by the length would give no
            // number.
            if (length <= 0) continue;
            v[i].x += dx / length * step;
            v[i].y += dy / length * step;
        }
    }
}

// Tells whether q meets a quad batched since the last background refresh, and records q in either
// case. Because of that side effect it must be called exactly once for each quad, in drawing
// order.
bool gfxCELEngine::overlapsBatched(const feVertex *q)
{
    bool overlap = false;
    const auto box = [](const feVertex *v, double &x0, double &y0, double &x1, double &y1) {
        x0 = x1 = v[0].x;
        y0 = y1 = v[0].y;
        for (int i = 1; i < 4; ++i) {
            x0 = std::min(x0, v[i].x);
            x1 = std::max(x1, v[i].x);
            y0 = std::min(y0, v[i].y);
            y1 = std::max(y1, v[i].y);
        }
    };
    double qx0, qy0, qx1, qy1;
    box(q, qx0, qy0, qx1, qy1);
    for (size_t k = 0; k + 4 <= batchedQuads.size() && !overlap; k += 4) {
        const feVertex *s = batchedQuads.data() + k;
        double sx0, sy0, sx1, sy1;
        box(s, sx0, sy0, sx1, sy1);
        // Boxes that merely touch go on to the exact test, and there adjoining quads count as
        // overlapping: a quad from x 0 to 16 and its neighbour from 16 to 32 share corners, which
        // segmentsCross accepts. The price is an extra refresh, not a wrong pixel.
        if (sx1 < qx0 || qx1 < sx0 || sy1 < qy0 || qy1 < sy0) continue;
        // Compares corners in whole pixels. Shift 0 finds the same quad drawn again and shift 2
        // the same quad turned by half a revolution; both also catch quads without area, for which
        // the orientation tests give zeros.
        const auto same = [&](int shift) {
            for (int i = 0; i < 4; ++i) {
                const feVertex &a = q[i], &b = s[(i + shift) % 4];
                if (int64_t(a.x) != int64_t(b.x) || int64_t(a.y) != int64_t(b.y)) return false;
            }
            return true;
        };
        if (same(0) || same(2)) {
            overlap = true;
            break;
        }
        overlap = triangleMeetsQuad(q[0], q[1], q[2], s) || triangleMeetsQuad(q[0], q[2], q[3], s);
    }
    // The caller refreshes the background before drawing q, so the older quads no longer matter
    // and q starts a new list.
    if (overlap) batchedQuads.clear();
    batchedQuads.insert(batchedQuads.end(), q, q + 4);
    return overlap;
}

// ---- textures ----

void gfxCELEngine::bleedTransparent(int width, int rows, uint32_t *pixels)
{
    static const int around[8][2] = {{1, 0}, {1, 1}, {0, 1}, {1, -1}, {0, -1}, {-1, 0}, {-1, -1}, {-1, 1}};
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            // A transparent pixel takes over the value of its first opaque neighbour, so that
            // filtering along the outline mixes in a matching colour. It works in place: without
            // scaling, the cached image itself is changed.
            uint32_t &p = pixels[size_t(y) * size_t(width) + size_t(x)];
            if (!(p & transparentBit)) continue;
            for (const auto &d : around) {
                const int nx = x + d[0], ny = y + d[1];
                if (nx < 0 || ny < 0 || nx >= width || ny >= rows) continue;
                const uint32_t n = pixels[size_t(ny) * size_t(width) + size_t(nx)];
                // Pixels filled earlier in the pass still carry the transparent bit and are passed
                // over here, so colour spreads by one pixel and does not run on across the image.
                if (n & transparentBit) continue;
                p = n | transparentBit;
                break;
            }
        }
}

bool gfxCELEngine::makeTexture(celImage &image)
{
    // Each image is tried once. After a failure textured stays set with texture at -1, so later
    // CELs with this image are turned away at once.
    if (image.textured) return image.texture >= 0;
    image.textured = true;
    image.texture = image.secondTexture = -1;
    image.scale = 1;
    if (!gFrontend || image.width <= 0 || image.rows <= 0 ||
        image.pixels.size() < size_t(image.width) * size_t(image.rows))
        return false;
    int width = image.width, rows = image.rows;
    std::vector<uint32_t> scaled;
    uint32_t *pixels = image.pixels.data();
    const int s = gFrontend->xGetTextureScale();
    // Scaling is skipped as a whole if either side would pass the limit: at scale 4 a width of 512
    // still fits and 513 does not. The scale used is stored in the image because the source
    // coordinates must be multiplied by it.
    if (s > 1 && int64_t(s) * width <= textureLimit && int64_t(s) * rows <= textureLimit) {
        scaled.assign(size_t(s) * size_t(width) * size_t(s) * size_t(rows), transparentBit);
        gFrontend->xScaleTexture(scaled.data(), pixels, width, rows, s);
        pixels = scaled.data();
        width *= s;
        rows *= s;
        image.scale = s;
    }
    bleedTransparent(width, rows, pixels);

    const int textureWidth = nextPowerOfTwo(width), textureRows = nextPowerOfTwo(rows);
    std::vector<uint32_t> own;
    uint32_t *texels;
    const size_t cells = size_t(textureWidth) * size_t(textureRows);
    // The scratch buffer is kept between calls and so stays at 2048 x 2048 texels or less; an
    // oversized image uses a buffer that goes away on return. Both are zeroed, as the scratch
    // still holds the previous image.
    if (textureWidth <= textureLimit && textureRows <= textureLimit) {
        textureScratch.assign(cells, 0);
        texels = textureScratch.data();
    } else {
        own.assign(cells, 0);
        texels = own.data();
    }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x)
            texels[size_t(y) * size_t(textureWidth) + size_t(x)] =
                colourTexel(pixels[size_t(y) * size_t(width) + size_t(x)]);
    padEdges(texels, width, rows, textureWidth, textureRows);
    image.texture = gFrontend->xCreateTexture(textureWidth, textureRows, texels);
    if (image.texture < 0) return false;

    // The multipliers and the P bit get their own texture where they vary.
    const int kind = image.key.kind;
    // Kinds 5 to 7 get the second texture without a look at the pixels. For the others it is
    // needed only if bit 15 varies; a uniform bit is read from the first pixel by the functions
    // that set the shader parameters.
    bool second = kind >= 5 && kind <= 7;
    if (!second) {
        const uint32_t first = pixels[0] & 0x8000;
        for (size_t i = 0; i < size_t(width) * size_t(rows) && !second; ++i)
            second = (pixels[i] & 0x8000) != first;
    }
    if (second) {
        // The buffer still holds the colours, and without clearing they would remain in the cells
        // that padEdges does not reach.
        std::fill(texels, texels + cells, 0u);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                texels[size_t(y) * size_t(textureWidth) + size_t(x)] =
                    modifierTexel(pixels[size_t(y) * size_t(width) + size_t(x)]);
        padEdges(texels, width, rows, textureWidth, textureRows);
        image.secondTexture = gFrontend->xCreateTexture(textureWidth, textureRows, texels);
        // Without the second texture the shader parameters would describe the image wrongly, so
        // the colour texture is given up too: an image has all the textures it needs or none.
        if (image.secondTexture < 0) {
            gFrontend->xDeleteTexture(image.texture);
            image.texture = -1;
            return false;
        }
    }
    return true;
}

// Unlike makeTexture, this creates a texture of exactly w x h texels, with no rounding to a power
// of two and no padding. A result of -1 means that there is no host or that nothing could be read.
int gfxCELEngine::frameBufferTexture(uint32_t base, int width, int x, int y, int w, int h)
{
    if (!gFrontend) return -1;
    const AData pixels = readFrameBuffer(base, width, x, y, w, h);
    if (pixels.isEmpty()) return -1;
    return gFrontend->xCreateTexture(w, h, pixels.data());
}

int gfxCELEngine::sourceTexture(uint32_t address, int lineWidth, int width, int rows)
{
    // Part of the match below: the same source under the other BGND setting gets a record and a
    // texture of its own.
    const bool bgnd = (context.ccbFlags & ccbBGND) != 0;
    ATArray<devRegion> found;
    findRegions(found, address, regionCelTexture, 0);
    for (const devRegion &region : found) {
        const auto *r = static_cast<const sourceTextureRecord *>(region.owner);
        if (r && r->address == address && r->lineWidth == lineWidth && r->width == width && r->rows == rows &&
            r->bgnd == bgnd) {
            touchRegion(&region);
            return r->texture;
        }
    }
    const int texture = frameBufferTexture(address, lineWidth, 0, 0, width, rows);
    if (texture < 0) return -1;
    // The watched region owns the record and its texture from here on; fboRegionChanged frees both
    // when the region is released.
    auto *record = new sourceTextureRecord{address, lineWidth, width, rows, bgnd, texture};
    // A line pair takes 4 * lineWidth bytes, so a row counts for half of that: 320 words and 240
    // rows give 153600 bytes. The range is cut at the end of memory.
    uint64_t size = 2 * uint64_t(lineWidth) * uint64_t(rows);
    if (address + size > memoryEnd) size = memoryEnd - address;
    devRegion region;
    region.address = address;
    region.size = uint32_t(size);
    region.owner = record;
    region.type = regionCelTexture;
    const devRegionCallback callback(
        ADelegate<bool(const devRegion *, bool, int, int)>(this, &gfxCELEngine::fboRegionChanged), false);
    watchRegion(&region, &callback);
    // Without a watch the texture could go stale unnoticed: the CEL is drawn in memory.
    if (!region.handle) {
        gFrontend->xDeleteTexture(texture);
        delete record;
        return -1;
    }
    return texture;
}

bool gfxCELEngine::fboRegionChanged(const devRegion *region, bool changed, int, int)
{
    // The callback has two roles. With changed set it answers whether the region may go now;
    // otherwise the region is going and its texture and record are freed.
    if (changed) {
        // While a multitasked walk is active the release is queued for waitWorker and refused for
        // now. Otherwise the worker is waited for first, and the release may proceed.
        if (state != stateIdle && multiTask && worker >= 0) {
            deferredRelease.append(*region);
            return false;
        }
        waitWorker();
        return true;
    }
    auto *record = static_cast<sourceTextureRecord *>(region->owner);
    if (record) {
        // A texture still named by the batch list is drawn before it goes.
        flushHardware();
        if (gFrontend) gFrontend->xDeleteTexture(record->texture);
        delete record;
    }
    return true;
}

// ---- shader parameters ----

int gfxCELEngine::fullShaderMods(feDrawBatch &batch)
{
    const celJob &c = context;
    const celImage *image = c.image;
    const bool second = image && image->secondTexture >= 0;
    // Nine values for each half of the PIXC, the low half first, then six for the whole CEL. Many
    // of them are codes by which the shader picks a source, so 0, 0.3, 0.6 and 1 are distinct
    // choices there and not amounts.
    float mods[24] = {}, constants[24] = {};
    const uint32_t L = c.pixc & 0xFFFF, H = c.pixc >> 16;
    const uint32_t pover = (c.ccbFlags >> 7) & 3;
    const uint32_t firstPixel = image && !image->pixels.empty() ? image->pixels[0] : 0;
    // One PIXC half serves the whole CEL if the flags force it, if both halves are equal, or if
    // the image has a uniform P bit. Otherwise the shader chooses per pixel. With the flag field
    // at 2 the low half is used, with 3 the high half.
    const bool fixed = (pover & 2) || L == H || (image && !second);
    int half = 0;
    if (L == H)
        half = 0;
    else if (pover & 2)
        half = int(pover & 1);
    else if (image && !second)
        half = (firstPixel & 0x8000) ? 1 : 0;
    mods[18] = fixed ? 0.0f : 1.0f;
    if (half == 1) mods[19] = 1.0f;

    const bool useAv = (c.ccbFlags & ccbUSEAV) != 0;
    for (int k = 0; k < 2; ++k) {
        const uint32_t h = k ? H : L;
        float *m = mods + 9 * k;
        float *v = constants + 12 * k; // four vectors of three
        const auto setConstant = [&](int index, float value) {
            for (int i = 0; i < 3; ++i) v[3 * index + i] = value;
        };
        setConstant(1, 0.125f);
        setConstant(2, 1.0f);
        // Without USEAV the AV bits must have no effect, so m[8] is 1 and the other entries keep
        // their zeros, just as if those bits were clear.
        if (useAv) {
            m[8] = (h & 8) ? 0.0f : 1.0f;
            m[5] = (h & 4) ? 1.0f : 0.0f;
            // Values 0 to 2 become the constants 0, 0.25 and 0.5; 3 is no amount but selects
            // another source through m[0].
            if (((h >> 4) & 3) == 3)
                m[0] = 1.0f;
            else
                setConstant(0, float((h >> 4) & 3) * 0.25f);
        } else {
            m[8] = 1.0f;
        }
        m[3] = (h & 0x8000) ? 1.0f : 0.0f;
        const uint32_t select = (h >> 13) & 3;
        if (select == 2) {
            m[1] = 1.0f;
            m[2] = 1.0f;
        } else {
            // The two-bit field counts 1, 2, 3 as themselves and 0 as 4: 0 - 1 wraps to 3, plus 1
            // is 4. The factors are therefore 1.0 for 0, then 0.25, 0.5 and 0.75.
            const uint32_t d = ((((h >> 8) & 3) - 1) & 3) + 1;
            setConstant(2, float(d) * 0.25f);
            if (select == 3) {
                m[1] = 1.0f;
            } else if (select == 1) {
                // Per-pixel multipliers come from the second texture. Where there is none, the
                // constant is used instead, still at its default of 0.125.
                m[1] = second ? 0.0f : 0.3f;
            } else {
                m[1] = 0.3f;
                // The field stores the multiplier less one, in eighths: 0 gives 0.125 and 7 gives
                // 1.0.
                setConstant(1, float(((h >> 10) & 7) + 1) * 0.125f);
            }
        }
        const uint32_t source2 = (h >> 6) & 3;
        m[4] = source2 == 2 ? 1.0f : source2 == 3 ? 0.3f : 0.0f;
        // Bits 5-1 as a fraction of 32, so 31 gives 0.96875.
        if (source2 == 1) setConstant(3, float((h >> 1) & 31) * 0.03125f);
        if (c.ccbFlags & ccbPXOR)
            m[6] = 0.0f;
        else
            m[6] = (useAv && (h & 2)) ? 0.3f : 1.0f;
        m[7] = (h & 1) ? 1.0f : 0.0f;
    }
    mods[20] = image ? 0.0f : ((c.ccbFlags & ccbBGND) ? 1.0f : 0.3f);

    int base = 8;
    // Output bit 27 exchanges the roles of the two position bits, but for an unpacked CEL it
    // counts only while bit 14 of the second preamble word is clear.
    const bool swap = (c.outputControl & (1u << 27)) && ((c.ccbFlags & ccbPACKED) || !(c.pre1 & (1u << 14)));
    if (c.ccbFlags & ccbPLUTPOS) {
        if (swap) {
            mods[21] = 0.3f;
            base = 12;
        } else if (second) {
            mods[21] = 0.0f;
        } else {
            // In this entry 0.6 stands for a set bit and 1.0 for a clear one, here and in the
            // assignments below.
            mods[21] = (firstPixel & 0x8000) ? 0.6f : 1.0f;
        }
    } else {
        // Bit 15 is the top fraction bit of a 16.16 position: a ypos of 4.5 is 0x48000, which has
        // it set and gives 0.6.
        const uint32_t from = swap ? uint32_t(c.xpos) : uint32_t(c.ypos);
        mods[21] = (from & 0x8000) ? 0.6f : 1.0f;
    }
    // Comes last because it overrides the choices above: with output bit 31 clear, bit 30 supplies
    // the value for the whole CEL. The base chosen before stays in force.
    if (!(c.outputControl & (1u << 31))) mods[21] = (c.outputControl & (1u << 30)) ? 0.6f : 1.0f;
    if (c.outputControl & (1u << 24)) {
        mods[22] = readsFrameBuffer(uint16_t(L)) ? 1.0f : 0.0f;
        mods[23] = readsFrameBuffer(uint16_t(H)) ? 1.0f : 0.0f;
    }

    // The floats are appended to the batch's shared array and addressed by index, constants first;
    // the offset of 24 for the second uniform depends on that order and on the size of the first
    // array.
    const int first = batch.uniformData.count();
    for (float f : constants) batch.uniformData.append(f);
    for (float f : mods) batch.uniformData.append(f);
    batch.uniforms.append({locConstants, first, 0x30018});
    batch.uniforms.append({locModsFull, first + 24, 0x10018});
    batch.program = programFull;
    return second ? 12 : base;
}

// For images that already went through the pixel processor: the shader needs to know just whether
// a second texture exists and, if not, the uniform bit 15 of the first pixel.
int gfxCELEngine::liteShaderMods(feDrawBatch &batch)
{
    const celImage *image = context.image;
    const bool second = image && image->secondTexture >= 0;
    const uint32_t firstPixel = image && !image->pixels.empty() ? image->pixels[0] : 0;
    const int first = batch.uniformData.count();
    batch.uniformData.append(second ? 1.0f : 0.0f);
    batch.uniformData.append(second ? 0.0f : ((firstPixel & 0x8000) ? 1.0f : 0.0f));
    batch.uniforms.append({locModsLite, first, 0x10002});
    batch.program = programLite;
    return second ? 12 : 8;
}

// ---- one CEL ----

void gfxCELEngine::hardwareQuad(feDrawBatch &batch, ATArray<feVertex> &v, int bx, int by,
                                const double *source, bool secondSource, int primitive)
{
    const celJob &c = context;
    // The first preamble word can skip up to 15 leading source columns. The quad shrinks by them,
    // and the first remaining column lands on the CEL's position.
    const int64_t skipX = (c.pre0 >> 24) & 15;
    const int64_t w = int64_t(c.width) - skipX;
    feVertex destination[4], background[4];
    // The same outline is placed twice, once relative to the write base and once relative to the
    // read base, so that each drawn pixel samples the background pixel belonging to it.
    quadVertices(destination, hardwareList.clipX, hardwareList.clipY, w);
    quadVertices(background, bx, by, w);
    if (c.hddx || c.hddy) {
        // Both outlines must be widened alike, or the background would be sampled beside the pixel
        // being drawn.
        widenQuads(destination, 1);
        widenQuads(background, 1);
    }
    // The vertex groups follow the order of the batch's textures: destination, source, background
    // and, if wanted, the source again for the third texture. That makes 12 or 16 vertices.
    for (const feVertex &p : destination) v.append(p);
    for (int i = 0; i < 4; ++i) v.append({source[2 * i], source[2 * i + 1], 0});
    for (const feVertex &p : background) v.append(p);
    if (secondSource)
        for (int i = 0; i < 4; ++i) v.append({source[2 * i], source[2 * i + 1], 0});
    // The background may be the very object being drawn into. If an earlier quad lies under this
    // one, the target is bound again first, so that the blend sees that quad's pixels.
    if (overlapsBatched(destination)) batch.rebindTarget = 1;
    batch.addQuad(v, primitive);
}

// Adds one CEL to the batch list. True means that the CEL is dealt with, also when it has nothing
// to draw; false means that no texture could be had, nothing was batched, and it has to be drawn
// in memory.
bool gfxCELEngine::drawCelHardware(osBitmap *bitmap, int, int)
{
    celJob &c = context;
    const int skipX = int((c.pre0 >> 24) & 15);
    const int w = c.width - skipX;
    if (w <= 0 || c.rows <= 0 || !bitmap) return true;

    // The background: a mirrored bitmap under the read base, or the destination itself.
    int bgFbo = bitmap->fbo, bx = 0, by = 0;
    if (c.readBase >= 0x100000 && c.readBase < memoryEnd) {
        osBitmap *b = nullptr;
        int x = 0, y = 0;
        if (findBitmap(c.readBase, b, x, y)) {
            bgFbo = b->fbo;
            bx = x;
            by = y;
        }
    }
    // Added to the base: 8 stays 8 with ACW and ACCW both set, becomes 9 with only ACW clear, 11
    // with only ACCW clear and 12 with both clear.
    const auto flagsOf = [&](int base) {
        int flags = base;
        if (!(c.ccbFlags & ccbACCW)) flags += 3;
        if (!(c.ccbFlags & ccbACW)) flags += 1;
        return flags;
    };

    feDrawBatch batch;
    batch.reset();
    batch.useScreenTexture = 0;
    ATArray<feVertex> v;
    if (c.image) {
        celImage &image = *c.image;
        if (!makeTexture(image) || image.texture < 0) return false;
        const bool second = image.secondTexture >= 0;
        batch.textureKinds.append(0);
        batch.textureHandles.append(image.texture);
        batch.textureKinds.append(1);
        batch.textureHandles.append(bgFbo);
        if (second) {
            batch.textureKinds.append(0);
            batch.textureHandles.append(image.secondTexture);
        }
        const int base = image.preProcessed ? liteShaderMods(batch) : fullShaderMods(batch);
        const double s = image.scale;
        // Source corners are in texels of the scaled texture. With 2 skipped columns, origin
        // column 8, 16 columns left and scale 2, u runs from 20 to 52.
        const double u0 = (skipX + c.originColumn) * s, u1 = (skipX + c.originColumn + w) * s;
        const double v0 = c.originRow * s, v1 = (c.originRow + c.rows) * s;
        const double source[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
        batch.flags = flagsOf(second ? 12 : base);
        hardwareQuad(batch, v, bx, by, source, second, image.width == 1 && image.rows == 1 ? 0 : 1);
        hardwareList.batches.append(batch);
        return true;
    }

    // A 16-bit frame-buffer-layout source inside a mirrored bitmap is sampled from its object.
    if (c.dataStart >= 0x200000 && c.dataStart < memoryEnd) {
        osBitmap *b = nullptr;
        int sx = 0, sy = 0;
        if (findBitmap(c.dataStart, b, sx, sy)) {
            // The source is bound as first and third texture because there is no separate modifier
            // texture; the background stays second, as in the other cases.
            for (int i = 0; i < 3; ++i) {
                batch.textureKinds.append(1);
                batch.textureHandles.append(i == 1 ? bgFbo : b->fbo);
            }
            fullShaderMods(batch);
            const double source[8] = {
                double(sx + skipX),     double(sy),          double(sx + skipX + w), double(sy),
                double(sx + skipX + w), double(sy + c.rows), double(sx + skipX),     double(sy + c.rows)};
            batch.flags = flagsOf(8);
            hardwareQuad(batch, v, bx, by, source, true, 1);
            hardwareList.batches.append(batch);
            return true;
        }
    }

    // Otherwise a texture read out of memory, drawn at once.
    const int lineWidth = int((c.pre1 >> 16) & 0x3FF) + 2;
    const int texture = sourceTexture(c.dataStart, lineWidth, c.width, c.rows);
    if (texture < 0) return false;
    for (int i = 0; i < 3; ++i) {
        batch.textureKinds.append(i == 1 ? 1 : 0);
        batch.textureHandles.append(i == 1 ? bgFbo : texture);
    }
    fullShaderMods(batch);
    const double source[8] = {
        double(skipX), 0, double(c.width), 0, double(c.width), double(c.rows), double(skipX), double(c.rows)};
    batch.flags = flagsOf(12);
    hardwareQuad(batch, v, bx, by, source, true, 1);
    hardwareList.batches.append(batch);
    flushHardware();
    return true;
}
