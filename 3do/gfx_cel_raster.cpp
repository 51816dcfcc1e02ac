// The CEL software rasteriser. A CEL is a grid of source pixels laid out by the CCB's
// position, its pixel step H (12.20) and row step V (16.16), with H changing by HDD from one
// row to the next. Three ways to draw it:
// - whole-pixel steps along the axes (most sprites): a plain rectangle copy;
// - exact: every source pixel painted as its own quadrilateral, the way the chip walks it;
// - approximating: the CEL's quadrilateral covered by a grid of at most 7 x 7 cells, two
//   textured triangles each, sampled once per destination pixel.
#include "3do/gfx_cel_engine.h"

#include <algorithm>
#include <cmath>

namespace {

// This bit lies above the fields pixelProcess reads, and the draw loops test it before they write.
constexpr uint32_t transparent = 0x80000000u;
// These two flags admit the two orientations: a negative turn value needs ccbACW, zero or a
// positive one needs ccbACCW.
constexpr uint32_t ccbACW = 1u << 18;
constexpr uint32_t ccbACCW = 1u << 17;
constexpr uint32_t ccbMARIA = 1u << 12;

inline bool isUnitStep(int32_t v, int32_t one)
{
    return v == one || v == -one;
}

// A double brought into [low, high] before it becomes an integer; NaN gives low.
inline int64_t clampToInt(double v, int64_t low, int64_t high)
{
    // Written as a negated comparison because any comparison with NaN is false. Both limits are
    // tested before the cast, since converting an out-of-range double to an integer is undefined.
    if (!(v > double(low))) return low;
    if (v >= double(high)) return high;
    return int64_t(v);
}

// The caller passes a positive range, the height of a non-horizontal edge. Two factors below 2^31
// in magnitude have a product that fits in 64 bits; larger ones take the 128-bit path. For d 1,
// span -5 and range 3 the result is -1.
inline int64_t scaledQuotient(int64_t d, int64_t span, int64_t range)
{
    // d * span / range, truncating toward zero, without overflow for far-off corners.
    if (d > -(int64_t(1) << 31) && d < (int64_t(1) << 31) && span > -(int64_t(1) << 31) &&
        span < (int64_t(1) << 31))
        return d * span / range;
    return int64_t(__int128(d) * span / range);
}

} // namespace

// Column and row count from the CEL's own corner; the origin fields move them to its place inside
// a decoded image that may be larger.
uint32_t gfxCELEngine::sourcePixel(int column, int row) const
{
    const celJob &c = context;
    if (c.image)
        return c.image
            ->pixels[size_t(c.originRow + row) * size_t(c.image->width) + size_t(c.originColumn + column)];
    // A 16-bit frame-buffer-layout CEL is read straight from memory: line pairs, the even row
    // in the upper half of each word.
    const uint64_t lineBytes = uint64_t((c.pre1 >> 16) & 0x3FF) * 4 + 8;
    // Two rows share a word, so a column advances 4 bytes and an odd row adds 2. With a pre1 field
    // of 318 a line pair is 1280 bytes, and column 5 of row 3 lies at 20 + 2 + 1280 from
    // dataStart.
    const uint64_t address =
        uint64_t(c.dataStart) + uint64_t(column) * 4 + uint64_t(row & 1) * 2 + uint64_t(row >> 1) * lineBytes;
    return decodePixel(readHalf(address));
}

// sourcePixel and drawFast index the image without a bounds check and rely on this test having
// passed. The sums are widened to 64 bits so that a large origin cannot overflow them. Without an
// image there is nothing to compare.
bool gfxCELEngine::imageFits() const
{
    const celJob &c = context;
    if (!c.image) return true;
    return c.originColumn >= 0 && c.originRow >= 0 && int64_t(c.originColumn) + c.width <= c.image->width &&
           int64_t(c.originRow) + c.rows <= c.image->rows &&
           c.image->pixels.size() >= size_t(c.image->width) * size_t(c.image->rows);
}

// The caller must already have clipped x and y and dropped transparent pixels. Lines are stored in
// pairs: for x 3, y 5 the offset is 2 * wmod + 2 + 12. A preprocessed image holds finished values,
// so the frame buffer is neither read nor blended for it.
void gfxCELEngine::writePixel(int64_t x, int64_t y, uint32_t pixel)
{
    const celJob &c = context;
    const uint64_t line = uint64_t(y >> 1), odd = uint64_t(y & 1) * 2;
    const uint64_t destination = uint64_t(c.writeBase) + line * c.wmod + odd + uint64_t(x) * 4;
    uint32_t value;
    if (c.image && c.image->preProcessed) {
        value = pixel;
    } else {
        const uint64_t source = uint64_t(c.readBase) + line * c.rmod + odd + uint64_t(x) * 4;
        value = pixelProcess(pixel, readHalf(source));
    }
    writeHalf(destination, uint16_t(value));
}

// Picks the drawing method after refusing CELs with no columns left after the skip, no rows, no
// work budget or an image that is too small. The methods rely on these checks, for example for a
// width and row count of at least 1.
void gfxCELEngine::drawCel()
{
    const celJob &c = context;
    const int skipX = int((c.pre0 >> 24) & 15);
    if (skipX >= c.width || c.rows <= 0 || workLeft <= 0 || !imageFits()) return;
    // HDD must be zero, or later rows would stop having the unit step that the first one has.
    const bool unitH =
        c.hddx == 0 && c.hddy == 0 &&
        ((isUnitStep(c.hdx, 0x100000) && c.hdy == 0) || (c.hdx == 0 && isUnitStep(c.hdy, 0x100000)));
    const bool unitV =
        (isUnitStep(c.vdx, 0x10000) && c.vdy == 0) || (c.vdx == 0 && isUnitStep(c.vdy, 0x10000));
    // This is tested first, so axis-aligned unit CELs take the rectangle path even with ccbMARIA
    // set or renderMode 1.
    if (unitH && unitV)
        drawFast();
    else if (renderMode == 1 || (c.ccbFlags & ccbMARIA))
        drawExact();
    else
        drawApproximate();
}

void gfxCELEngine::drawFast()
{
    const celJob &c = context;
    const bool acw = c.ccbFlags & ccbACW, accw = c.ccbFlags & ccbACCW;
    if (!(acw && accw)) {
        // The cross product of V and H, in double because the product of two 32-bit steps may not
        // fit an integer of that size. For H (1, 0) and V (0, 1) it is negative, so an upright CEL
        // needs ccbACW.
        const double t = double(c.vdx) * double(c.hdy) - double(c.hdx) * double(c.vdy);
        if (t < 0 ? !acw : !accw) return;
    }
    const int64_t skipX = (c.pre0 >> 24) & 15;
    const int64_t w = c.width - skipX, rows = c.rows;
    const int64_t hx = c.hdx >> 20, hy = c.hdy >> 20, vx = c.vdx >> 16, vy = c.vdy >> 16;
    // A pixel with a negative step covers the cell before its position: from x 10 with step -1 the
    // first pixel lands in column 9.
    const int64_t baseX = int64_t(c.xpos >> 16) - (hx < 0) - (vx < 0);
    const int64_t baseY = int64_t(c.ypos >> 16) - (hy < 0) - (vy < 0);

    if ((hx && vx) || (hy && vy)) {
        // Both steps along one axis: the rows fall onto one line, each pixel written in turn.
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t k = 0; k < w; ++k) {
                // Different pairs of k and r can hit the same place, so source order decides which
                // pixel remains. That is why this case cannot use the rectangle loop below.
                const int64_t x = baseX + k * hx + r * vx, y = baseY + k * hy + r * vy;
                if (x < 0 || y < 0 || x > c.clipX || y > c.clipY) continue;
                const uint32_t pixel = sourcePixel(int(skipX + k), int(r));
                if (!(pixel & transparent)) writePixel(x, y, pixel);
            }
        workLeft -= w * rows;
        return;
    }

    // Extent of the destination rectangle along x and y: the pixel step runs along one axis,
    // the row step along the other.
    const int64_t alongX = hx ? w : rows, stepX = hx ? hx : vx;
    const int64_t alongY = hx ? rows : w, stepY = hx ? vy : hy;
    // A negative step extends the rectangle back from its base. With base 9 and 16 pixels it
    // covers -6 to 9, which clips to 0 to 9.
    const int64_t xFirst = std::max<int64_t>(stepX > 0 ? baseX : baseX - (alongX - 1), 0);
    const int64_t xLast = std::min<int64_t>(stepX > 0 ? baseX + alongX - 1 : baseX, c.clipX);
    const int64_t yFirst = std::max<int64_t>(stepY > 0 ? baseY : baseY - (alongY - 1), 0);
    const int64_t yLast = std::min<int64_t>(stepY > 0 ? baseY + alongY - 1 : baseY, c.clipY);
    if (xFirst > xLast || yFirst > yLast) return;
    // Charges the clipped area, unlike the one-line case above, which charges its full pixel
    // count.
    workLeft -= (xLast - xFirst + 1) * (yLast - yFirst + 1);

    const bool direct = c.image && c.image->preProcessed;
    // One remembered pair is enough to skip repeated blending. Reuse is valid because pixelProcess
    // depends on its two arguments and on the context, which this loop leaves unchanged.
    bool cached = false;
    uint32_t lastPrimary = 0, lastValue = 0;
    uint16_t lastSecondary = 0;
    for (int64_t y = yFirst; y <= yLast; ++y) {
        // The step is 1 or -1, so multiplying by it equals dividing by it: base 9, step -1 and y 7
        // give index 2.
        const int64_t a = (y - baseY) * stepY; // source row (H along x) or column
        const uint64_t line = uint64_t(y >> 1), odd = uint64_t(y & 1) * 2;
        const uint64_t destinationRow = uint64_t(c.writeBase) + line * c.wmod + odd;
        const uint64_t sourceRow = uint64_t(c.readBase) + line * c.rmod + odd;
        // With H horizontal, a destination row reads one image row in sequence, so a pointer
        // replaces the sourcePixel calls. A vertical H, or a CEL read from memory, takes the other
        // branch.
        if (hx && c.image) {
            const uint32_t *pixels = c.image->pixels.data() +
                                     size_t(c.originRow + a) * size_t(c.image->width) +
                                     size_t(c.originColumn + skipX);
            // Starts at the source column that belongs to the first unclipped x, then moves
            // forwards or backwards with hx.
            int64_t k = (xFirst - baseX) * hx;
            for (int64_t x = xFirst; x <= xLast; ++x, k += hx) {
                const uint32_t pixel = pixels[k];
                if (pixel & transparent) continue;
                const uint64_t destination = destinationRow + uint64_t(x) * 4;
                // Tested before the frame buffer is read, so such a pixel costs neither a read nor
                // a blend.
                if (destination >= memoryEnd) continue;
                if (direct) {
                    writeHalf(destination, uint16_t(pixel));
                    continue;
                }
                // Flat areas of CEL and frame buffer repeat the same pair.
                const uint16_t secondary = readHalf(sourceRow + uint64_t(x) * 4);
                if (!cached || pixel != lastPrimary || secondary != lastSecondary) {
                    lastValue = pixelProcess(pixel, secondary);
                    lastPrimary = pixel;
                    lastSecondary = secondary;
                    cached = true;
                }
                writeHalf(destination, uint16_t(lastValue));
            }
        } else {
            for (int64_t x = xFirst; x <= xLast; ++x) {
                const int64_t b = (x - baseX) * stepX;
                // When H is vertical the roles swap: y selects the source column and x the source
                // row.
                const uint32_t pixel =
                    hx ? sourcePixel(int(skipX + b), int(a)) : sourcePixel(int(skipX + a), int(b));
                if (!(pixel & transparent)) writePixel(x, y, pixel);
            }
        }
    }
}

void gfxCELEngine::drawExact()
{
    const celJob &c = context;
    const bool acw = c.ccbFlags & ccbACW, accw = c.ccbFlags & ccbACCW;
    const int64_t skipX = (c.pre0 >> 24) & 15;
    const int64_t w = c.width - skipX, rows = c.rows;
    if (acw != accw) {
        // The orientation is linear in row and column, so when its four corner values agree
        // the whole CEL has one orientation and, with that flag clear, draws nothing.
        const auto turn = [](double hx, double hy, double vx, double vy) { return vx * hy - hx * vy; };
        const double dw = double(w), dr = double(rows);
        // The product of row and column drops out because HDD crossed with itself is zero, which
        // is what makes four corners sufficient. A mixed or zero result rejects nothing here;
        // paintPixelQuad then decides for each span.
        const double t[4] = {
            turn(c.fHdx, c.fHdy, c.fVdx, c.fVdy),
            turn(c.fHdx, c.fHdy, c.fVdx + dw * c.fHddx, c.fVdy + dw * c.fHddy),
            turn(c.fHdx + dr * c.fHddx, c.fHdy + dr * c.fHddy, c.fVdx, c.fVdy),
            turn(c.fHdx + dr * c.fHddx, c.fHdy + dr * c.fHddy, c.fVdx + dw * c.fHddx, c.fVdy + dw * c.fHddy),
        };
        const bool allClockwise = t[0] < 0 && t[1] < 0 && t[2] < 0 && t[3] < 0;
        const bool allCounter = t[0] > 0 && t[1] > 0 && t[2] > 0 && t[3] > 0;
        if ((allClockwise && !acw) || (allCounter && !accw)) return;
    }

    int64_t rowX = c.xpos, rowY = c.ypos;
    for (int64_t r = 0; r < rows && workLeft > 0; ++r) {
        // The shift by 4 turns 12.20 into 16.16. Multiplying by the row first keeps the low bits
        // of HDD: with hddx 8 a single row adds nothing after the shift, but two rows add 1.
        const int64_t stepX = (int64_t(c.hdx) + r * c.hddx) >> 4, stepY = (int64_t(c.hdy) + r * c.hddy) >> 4;
        const int64_t nextStepX = (int64_t(c.hdx) + (r + 1) * c.hddx) >> 4;
        const int64_t nextStepY = (int64_t(c.hdy) + (r + 1) * c.hddy) >> 4;
        const int64_t nextRowX = rowX + c.vdx, nextRowY = rowY + c.vdy;
        // (x, y) walks the upper edge of the row and (bx, by) the lower one. The lower edge uses
        // the next row's start and step, so it is exactly the next row's upper edge and
        // neighbouring quadrilaterals share corners. Column skipX lands on the row's start, so
        // skipped columns leave no gap.
        int64_t x = rowX, y = rowY, bx = nextRowX, by = nextRowY;
        for (int64_t column = skipX; column < c.width; ++column) {
            const uint32_t pixel = sourcePixel(int(column), int(r));
            // Transparent pixels are charged too, so a CEL that paints nothing still uses up its
            // budget.
            --workLeft;
            if (!(pixel & transparent)) {
                const int64_t corners[8] = {x,  y, x + stepX, y + stepY, bx + nextStepX, by + nextStepY,
                                            bx, by};
                // A nonzero result means the rest of the row cannot reach the clip rectangle, so
                // it is abandoned; rowX and rowY still move on to the next row.
                if (paintPixelQuad(pixel, corners, stepX, stepY, nextStepX, nextStepY)) break;
            }
            x += stepX;
            y += stepY;
            bx += nextStepX;
            by += nextStepY;
        }
        rowX = nextRowX;
        rowY = nextRowY;
    }
}

// Fills one source pixel's quadrilateral by scanline. It returns -1 when the row can be abandoned
// and 0 otherwise, including when nothing was painted.
int gfxCELEngine::paintPixelQuad(uint32_t pixel, const int64_t *corners, int64_t stepX, int64_t stepY,
                                 int64_t nextStepX, int64_t nextStepY)
{
    const celJob &c = context;
    int64_t px[4], py[4];
    for (int i = 0; i < 4; ++i) {
        // The shift rounds down, also for negative positions: -0.5 becomes -1. Neighbours that
        // share a corner therefore round it alike.
        px[i] = corners[2 * i] >> 16;
        py[i] = corners[2 * i + 1] >> 16;
    }
    // No width means no pixels. A quadrilateral without height needs no test of its own, since its
    // scanline range below is empty.
    if (px[0] == px[1] && px[1] == px[2] && px[2] == px[3]) return 0;

    // A row that has left the clip rectangle and keeps moving away from it is done: every
    // later pixel of the row lies further out.
    const int64_t clipRight = int64_t(c.clipX) + 1, clipBottom = int64_t(c.clipY) + 1;
    const auto all = [](const int64_t *v, auto test) {
        return test(v[0]) && test(v[1]) && test(v[2]) && test(v[3]);
    };
    if ((stepX <= 0 && nextStepX <= 0 && all(px, [](int64_t v) { return v < 0; })) ||
        (stepX >= 0 && nextStepX >= 0 && all(px, [&](int64_t v) { return v >= clipRight; })) ||
        (stepY <= 0 && nextStepY <= 0 && all(py, [](int64_t v) { return v < 0; })) ||
        (stepY >= 0 && nextStepY >= 0 && all(py, [&](int64_t v) { return v >= clipBottom; })))
        return -1;

    const int64_t top = std::max<int64_t>(0, std::min({py[0], py[1], py[2], py[3]}));
    const int64_t bottom = std::min<int64_t>(clipBottom, std::max({py[0], py[1], py[2], py[3]}));
    const bool acw = c.ccbFlags & ccbACW, accw = c.ccbFlags & ccbACCW;
    const bool maria = c.ccbFlags & ccbMARIA;
    const bool direct = c.image && c.image->preProcessed;
    // The source pixel is fixed for the whole call, so the frame-buffer value alone is the key to
    // the remembered result.
    bool cached = false;
    uint16_t lastSecondary = 0;
    uint32_t lastValue = 0;
    workLeft -= bottom > top ? bottom - top : 0;

    for (int64_t i = top; i < bottom; ++i) {
        // Where an edge meets the scanline, and whether the edge runs towards smaller y when the
        // corners are followed in order.
        struct crossing {
            int64_t x;
            bool up;
        } cross[4];
        int n = 0;
        for (int e = 0; e < 4; ++e) {
            // A closed outline crosses a line an even number of times, so an even count after
            // three edges rules out a crossing on the fourth.
            if (e == 3 && !(n & 1)) break;
            const int a = e, b = (e + 1) & 3;
            const int64_t x1 = px[a], y1 = py[a], x2 = px[b], y2 = py[b];
            // The lower end of the interval is included and the upper end is not, so a corner
            // shared by two edges is not counted twice, and a horizontal edge gives no crossing.
            if (y1 <= i && i < y2)
                cross[n++] = {x1 + scaledQuotient(i - y1, x2 - x1, y2 - y1), false};
            else if (y2 <= i && i < y1)
                cross[n++] = {x2 + scaledQuotient(i - y2, x1 - x2, y1 - y2), true};
        }
        if (n != 2 && n != 4) continue;
        for (int j = 1; j < n; ++j)
            for (int k = j; k > 0 && cross[k - 1].x > cross[k].x; --k) std::swap(cross[k - 1], cross[k]);

        const uint64_t line = uint64_t(i >> 1), odd = uint64_t(i & 1) * 2;
        const uint64_t destinationRow = uint64_t(c.writeBase) + line * c.wmod + odd;
        const uint64_t sourceRow = uint64_t(c.readBase) + line * c.rmod + odd;
        // Crossings pair up into spans. With four of them the right-hand span comes first, which
        // decides where a CEL with ccbMARIA writes its single pixel.
        for (int s = n == 4 ? 2 : 0; s >= 0; s -= 2) {
            // The direction of a span's left edge gives its orientation. For corners (0,0), (1,0),
            // (1,1), (0,1) the left edge runs up and needs ccbACW, in agreement with the turn
            // value. A self-crossing shape can have one span of each kind.
            if (!(cross[s].up ? acw : accw)) continue;
            const int64_t from = std::max<int64_t>(cross[s].x, 0);
            // The right crossing is excluded: crossings at 4 and 6 paint columns 4 and 5, and
            // equal crossings paint nothing.
            const int64_t to = std::min<int64_t>(cross[s + 1].x - 1, c.clipX);
            if (from > to) continue;
            workLeft -= to - from + 1;
            for (int64_t x = from; x <= to; ++x) {
                uint32_t value = pixel;
                if (!direct) {
                    const uint16_t secondary = readHalf(sourceRow + uint64_t(x) * 4);
                    if (!cached || secondary != lastSecondary) {
                        lastValue = pixelProcess(pixel, secondary);
                        lastSecondary = secondary;
                        cached = true;
                    }
                    value = lastValue;
                }
                writeHalf(destinationRow + uint64_t(x) * 4, uint16_t(value));
                // Such a CEL writes one destination pixel for each source pixel.
                if (maria) return 0;
            }
        }
    }
    return 0;
}

void gfxCELEngine::drawApproximate()
{
    const celJob &c = context;
    const int skipX = int((c.pre0 >> 24) & 15);
    const double w = double(c.width - skipX), rows = double(c.rows);
    // Corners half a pixel up and left of the position: pixel centres fall on whole numbers.
    const double x0 = (double(c.xpos) - 32768.0) / 65536.0, y0 = (double(c.ypos) - 32768.0) / 65536.0;
    // Corners 0 and 1 span the first row, 3 and 2 the line below the last row. Corner 2 uses H
    // after all the HDD changes, so the shape need not be a parallelogram.
    const double x1 = x0 + w * c.fHdx, y1 = y0 + w * c.fHdy;
    const double x3 = x0 + rows * c.fVdx, y3 = y0 + rows * c.fVdy;
    const double x2 = x3 + w * (c.fHdx + rows * c.fHddx), y2 = y3 + w * (c.fHdy + rows * c.fHddy);

    // The difference between the lower and upper edge vectors, which is zero for a parallelogram;
    // one cell of two triangles then maps the texture without error.
    const double bendX = (x2 - x3) - (x1 - x0), bendY = (y2 - y3) - (y1 - y0);
    // Cells grow with the square root of the bend: 100 pixels give 10 / 2 + 1 = 6. The clamp keeps
    // extreme corners within int range before the limit of 7 applies.
    int n = int(clampToInt(std::sqrt(std::hypot(bendX, bendY)), 0, 64)) / 2 + 1;
    n = std::min(n, 7);
    // A CEL smaller than the grid both ways needs no more cells than its longer side has source
    // pixels. drawCel has ensured that this is at least 1, so the divisions by n hold.
    if (c.rows < n && c.width < n) n = std::max(c.width, c.rows);

    // Seven cells need eight vertices each way, so raising the limit on n means enlarging this
    // array.
    celVertex grid[8][8];
    for (int j = 0; j <= n; ++j) {
        const double fj = double(j) / n;
        for (int i = 0; i <= n; ++i) {
            const double fi = double(i) / n;
            celVertex &v = grid[j][i];
            // Bilinear interpolation between the four corners: with fi and fj both 1 the terms add
            // up to x2.
            v.x = float(x0 + fj * (x3 - x0) + fi * ((x1 - x0) + fj * bendX));
            v.y = float(y0 + fj * (y3 - y0) + fi * ((y1 - y0) + fj * bendY));
            v.u = float(double(i) * w / n + skipX);
            v.v = float(double(j) * rows / n);
        }
    }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Both triangles run round the cell in the same direction, so the orientation test in
            // drawTriangle gives its sign the same meaning for both.
            drawTriangle(grid[j][i], grid[j][i + 1], grid[j + 1][i + 1]);
            drawTriangle(grid[j][i], grid[j + 1][i + 1], grid[j + 1][i]);
        }
}

// Splits a triangle at its middle vertex into an upper and a lower part, each bounded by the long
// edge T-B and one short edge, and passes them to fillSpans.
void gfxCELEngine::drawTriangle(celVertex ta, celVertex tb, celVertex tc)
{
    const celJob &c = context;
    const double right = double(c.clipX) + 1, bottom = double(c.clipY) + 1;
    if ((ta.x < 0 && tb.x < 0 && tc.x < 0) || (ta.y < 0 && tb.y < 0 && tc.y < 0) ||
        (ta.x > right && tb.x > right && tc.x > right) || (ta.y > bottom && tb.y > bottom && tc.y > bottom))
        return;
    const bool acw = c.ccbFlags & ccbACW, accw = c.ccbFlags & ccbACCW;
    if (!(acw && accw)) {
        const double xa = ta.x, ya = ta.y, xb = tb.x, yb = tb.y, xc = tc.x, yc = tc.y;
        // Twice the signed area, with the same sign convention as drawFast: (0,0), (1,0), (1,1)
        // gives -1 and needs ccbACW. It must come before the sort below, which destroys the vertex
        // order that carries the orientation.
        const double s = (xa + xb) * (ya - yb) + (xb + xc) * (yb - yc) + (xa + xc) * (yc - ya);
        if (s < 0 ? !acw : !accw) return;
    }
    // Three compare-and-swap steps order the vertices by y; texture coordinates travel with them.
    if (ta.y > tb.y) std::swap(ta, tb);
    if (tb.y > tc.y) std::swap(tb, tc);
    if (ta.y > tb.y) std::swap(ta, tb);
    const celVertex &T = ta, &M = tb, &B = tc;
    // Rounded rows act as half-open limits: a triangle from y 9.5 to 12.5 covers rows 10, 11 and
    // 12. Triangles that meet at the same y round it alike, so they share no row there.
    const double rowT = std::floor(double(T.y) + 0.5), rowM = std::floor(double(M.y) + 0.5),
                 rowB = std::floor(double(B.y) + 0.5);
    if (rowT == rowB) return;
    const auto clampRow = [&](double row) { return int(clampToInt(row, 0, c.clipY + 1)); };
    // Keeps divisors at least 1e-6 away from zero with their sign preserved, so nearly flat
    // triangles give large but finite slopes.
    const auto nonZero = [](double d) {
        if (std::fabs(d) < 1e-6) return d < 0 ? -1e-6 : 1e-6;
        return d;
    };

    const double xT = T.x, yT = T.y, xM = M.x, yM = M.y, xB = B.x, yB = B.y;
    const double dy = nonZero(yB - yT);
    const double sl = (xB - xT) / dy;
    const float ul = float((B.u - T.u) / dy), vl = float((B.v - T.v) / dy);

    const int upperFirst = clampRow(rowT), upperEnd = clampRow(rowM);
    // Skipped when the part rounds to no rows or lies wholly above or below the clip range.
    if (rowT != rowM && upperFirst != upperEnd) {
        const double ds = nonZero(yM - yT);
        const double ss = (xM - xT) / ds;
        const float us = float((M.u - T.u) / ds), vs = float((M.v - T.v) / ds);
        // The signed distance from M to the long edge along M's row. Dividing the texture
        // difference over that distance gives a per-column change that is constant across the
        // triangle.
        const double g = nonZero(ds * (sl - ss));
        const float dudx = float(ds * (ul - us) / g), dvdx = float(ds * (vl - vs) / g);
        // Both edges start at T, so the one with the smaller slope is on the left.
        const bool shortLeft = sl >= ss;
        // Measured from T to the middle of the first row drawn. If clipping moved that row down,
        // the distance grows and the edges and texture start further along.
        const double yc = upperFirst + 0.5 - yT;
        const double leftSlope = shortLeft ? ss : sl, rightSlope = shortLeft ? sl : ss;
        const float uRow = shortLeft ? us : ul, vRow = shortLeft ? vs : vl;
        fillSpans(upperFirst, upperEnd, xT + leftSlope * yc, xT + rightSlope * yc, leftSlope, rightSlope,
                  float(T.u + yc * uRow), float(T.v + yc * vRow), uRow, vRow, dudx, dvdx);
    }

    const int lowerFirst = clampRow(rowM), lowerEnd = clampRow(rowB);
    if (rowM != rowB && lowerFirst != lowerEnd) {
        const double dm = nonZero(yB - yM);
        const double sm = (xB - xM) / dm;
        const float um = float((B.u - M.u) / dm), vm = float((B.v - M.v) / dm);
        // The same distance as in the upper part, computed from positions because that part and
        // its short-edge slope may have been skipped.
        const double g = nonZero(xT + sl * (yM - yT) - xM);
        const float dudx = float((T.u + ul * (yM - yT) - M.u) / g);
        const float dvdx = float((T.v + vl * (yM - yT) - M.v) / g);
        // Reversed from the upper part: these edges meet at B, so the left one is the one with the
        // larger slope.
        const bool shortLeft = sl <= sm;
        // The short edge now starts at M while the long one still starts at T, so each needs its
        // own distance to the first row.
        const double ycShort = lowerFirst + 0.5 - yM, ycLong = lowerFirst + 0.5 - yT;
        const double shortX = xM + sm * ycShort, longX = xT + sl * ycLong;
        const float u = shortLeft ? float(M.u + ycShort * um) : float(T.u + ycLong * ul);
        const float v = shortLeft ? float(M.v + ycShort * vm) : float(T.v + ycLong * vl);
        fillSpans(lowerFirst, lowerEnd, shortLeft ? shortX : longX, shortLeft ? longX : shortX,
                  shortLeft ? sm : sl, shortLeft ? sl : sm, u, v, shortLeft ? um : ul, shortLeft ? vm : vl,
                  dudx, dvdx);
    }
}

// Steps both edges down row by row and samples the source once per covered column. The texture
// coordinates follow the left edge, so the caller must pass the u, v and row steps of whichever
// edge is on the left.
void gfxCELEngine::fillSpans(int rowFirst, int rowEnd, double leftX, double rightX, double leftSlope,
                             double rightSlope, float u, float v, float uRow, float vRow, float dudx,
                             float dvdx)
{
    const celJob &c = context;
    const int64_t right = int64_t(c.clipX) + 1;
    const int64_t lastColumn = c.width - 1, lastRow = c.rows - 1;
    for (int y = rowFirst; y < rowEnd && workLeft > 0; ++y) {
        // Limits far-off edges to just outside the clip range before rounding. The span excludes
        // its right end: edges at 2.5 and 5.4 paint columns 3 and 4.
        const int64_t xl = clampToInt(std::floor(std::clamp(leftX, -2.0, double(right) + 2) + 0.5), 0, right);
        const int64_t xr =
            clampToInt(std::floor(std::clamp(rightX, -2.0, double(right) + 2) + 0.5), 0, right);
        // Charges at least 1 even for an empty row, so a tall sliver also uses up the budget.
        workLeft -= 1 + (xr > xl ? xr - xl : 0);
        if (xl < xr) {
            // Carries u and v from the edge to the first column drawn, including any columns
            // clipped on the left: an edge at -10 with xl 0 gives 10.5.
            const float distance = float(double(xl) + 0.5 - leftX);
            float uu = u + dudx * distance, vv = v + dvdx * distance;
            for (int64_t x = xl; x < xr; ++x, uu += dudx, vv += dvdx) {
                // Interpolation can reach or pass the end of the CEL, where u equals the width;
                // clamping repeats the border pixel and keeps the index within the CEL.
                const uint32_t pixel =
                    sourcePixel(int(clampToInt(uu, 0, lastColumn)), int(clampToInt(vv, 0, lastRow)));
                if (!(pixel & transparent)) writePixel(x, y, pixel);
            }
        }
        // Runs for empty rows as well, so the texture and both edges stay in step with y.
        u += uRow;
        v += vRow;
        leftX += leftSlope;
        rightX += rightSlope;
    }
}
