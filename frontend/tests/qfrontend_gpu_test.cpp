// GPU resources and draw batches of the frontend, run in a real GL context (Xvfb with Mesa):
// frame-buffer sizes and handles, write/read round trips, masked writes, quad subdivision,
// face and logic-operation state, the guards against bad lists, and the built-in shader
// programs against the same rules computed here on the processor.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "frontend/qfrontend.h"
#include "frontend/tests/gl_window_host.h"

namespace {

// One widget for the whole program, created on first use so that listing the tests needs no
// display; the working folder is the widget's folder.
QFrontend *host()
{
    static QTemporaryDir *dir = nullptr;
    static QFrontend *frontend = nullptr;
    if (dir) return frontend;
    if (!glWindowApp()) return nullptr;
    dir = new QTemporaryDir();
    QDir::setCurrent(dir->path());
    auto *shown = new QFrontend(dir->path(), nullptr);
    if (showWindow(*shown, 320, 240)) frontend = shown;
    return frontend;
}

// The widget every check draws with.
QFrontend *fe = nullptr;

std::vector<uint32_t> read(int fbo, int w, int h)
{
    std::vector<uint32_t> out(size_t(w) * h, 0xDEADBEEF);
    fe->xReadFBO(fbo, 0, 0, w, h, out.data(), 0);
    return out;
}

int filledFbo(int w, int h, uint32_t colour)
{
    const int fbo = fe->xCreateFBO(w, h);
    std::vector<uint32_t> fill(size_t(w) * h, colour);
    fe->xWriteFBO(fbo, 0, 0, w, h, fill.data(), 0, 0);
    return fbo;
}

// The checks that need GL run in a few test programs' worth of groups, since every test
// process starts its own X server; each check starts from empty tables and default settings.
class Gpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        fe = host();
        if (!fe) {
            if (std::getenv("CI")) FAIL() << "no X display with GL";
            GTEST_SKIP() << "no X display with GL";
        }
    }
    static void run(const char *name, void (*check)())
    {
        SCOPED_TRACE(name);
        fe->makeCurrent();
        fe->fboScale = 1;
        fe->textureFilter = 0;
        fe->highlightPolygons = false;
        check();
        fe->makeCurrent();
        fe->releaseGpuObjects();
    }
};

std::vector<uint32_t> randomPixels(int count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> pixels(count);
    for (uint32_t &p : pixels) p = random();
    return pixels;
}

// Quad corners: positions, then per unit the texel positions of the same corners.
ATArray<feVertex> rect(double x, double y, double w, double h, int units, double tw = 0, double th = 0)
{
    ATArray<feVertex> quad;
    for (int layer = 0; layer <= units; ++layer) {
        const double x0 = layer ? 0 : x, y0 = layer ? 0 : y, cw = layer ? tw : w, ch = layer ? th : h;
        quad.append({x0, y0, 0})
            .append({x0 + cw, y0, 0})
            .append({x0 + cw, y0 + ch, 0})
            .append({x0, y0 + ch, 0});
    }
    return quad;
}

feDrawList fboList(int fbo)
{
    feDrawList list;
    list.toScreen = 0;
    list.target = uint32_t(fbo);
    return list;
}

feDrawBatch solid(uint32_t colour, int flags, const ATArray<feVertex> &quad)
{
    feDrawBatch batch;
    batch.colour = colour;
    batch.flags = flags;
    batch.addQuad(quad, 0);
    return batch;
}

// ---- frame buffers and textures ----

void FrameBufferSizesFollowTheScaleAndPowersOfTwo()
{
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    struct Case {
        int scale, width, height, textureWidth, textureHeight, storedScale;
    } cases[] = {
        {1, 320, 240, 512, 256, 1},
        {2, 320, 240, 1024, 512, 2},
        {1, 1, 1, 2, 2, 1},
        {0, 320, 240, 512, 256, 1}, // scales below 1 are used as 1
        {-4, 5, 3, 8, 4, 1},
        {9, 320, 240, 2048, 2048, 6},       // and above 6 as 6: 1920 x 1440
        {1, limit + 5, 3, limit, 4, 1},     // never beyond the GL's maximum
        {4, 3, limit / 2 + 1, 4, limit, 1}, // a scale that would not fit is lowered
        {4, limit / 3, 2, limit, 8, 3},
    };
    for (const Case &c : cases) {
        fe->fboScale = c.scale;
        const int handle = fe->xCreateFBO(c.width, c.height);
        ASSERT_GE(handle, 0) << c.width << "x" << c.height;
        EXPECT_EQ(fe->fbos[handle]->width(), c.textureWidth) << c.scale << " " << c.width;
        EXPECT_EQ(fe->fbos[handle]->height(), c.textureHeight) << c.scale << " " << c.height;
        EXPECT_EQ(fe->xGetFBOScale(handle), c.storedScale);
        fe->xDeleteFBO(handle);
    }
    EXPECT_EQ(fe->xCreateFBO(0, 10), -1);
    EXPECT_EQ(fe->xCreateFBO(10, -1), -1);
}

void HandlesReuseTheFirstFreeSlot()
{
    const int a = fe->xCreateFBO(4, 4), b = fe->xCreateFBO(4, 4), c = fe->xCreateFBO(4, 4);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    fe->xDeleteFBO(0);
    fe->xDeleteFBO(0); // already gone
    EXPECT_EQ(fe->xGetFBOScale(0), 1);
    fe->fboScale = 3;
    EXPECT_EQ(fe->xCreateFBO(4, 4), 0);
    EXPECT_EQ(fe->xGetFBOScale(0), 3);
    for (int bad : {-1, 3, 1 << 30}) {
        EXPECT_EQ(fe->xGetFBOScale(bad), 1);
        fe->xDeleteFBO(bad);
        fe->xDeleteTexture(bad);
        fe->xDeleteProgramm(bad);
        EXPECT_EQ(fe->xGetUniformLocation(bad, "xPal"), -1);
        EXPECT_EQ(fe->paddedTextureSize(bad), QSize(0, 0));
    }

    const std::vector<uint32_t> zeros(45, 0);
    const uint32_t *pixels = zeros.data();
    const int t0 = fe->xCreateTexture(3, 2, pixels), t1 = fe->xCreateTexture(5, 9, pixels);
    EXPECT_EQ(fe->paddedTextureSize(t1), QSize(8, 16));
    fe->xDeleteTexture(t0);
    EXPECT_EQ(fe->xCreateTexture(1, 1, pixels), t0);
    EXPECT_EQ(fe->paddedTextureSize(t0), QSize(2, 2));
    EXPECT_EQ(fe->xCreateTexture(0, 1, pixels), -1);
}

void WriteAndReadBackKeepPixelsAndRowOrder()
{
    for (int scale : {1, 2, 3}) {
        fe->fboScale = scale;
        const int w = 37, h = 19;
        const int fbo = fe->xCreateFBO(w, h);
        const std::vector<uint32_t> pixels = randomPixels(w * h, 7 + scale);
        fe->xWriteFBO(fbo, 0, 0, w, h, pixels.data(), 0, 0);
        EXPECT_EQ(read(fbo, w, h), pixels) << "scale " << scale;
        fe->xDeleteFBO(fbo);
    }
    // A write at an offset lands at that nominal position; rows count upwards from GL row 0.
    const int fbo = filledFbo(8, 8, 0xFF000000);
    const uint32_t patch[2] = {0xFF0000FF, 0xFF00FF00};
    fe->xWriteFBO(fbo, 5, 6, 1, 2, patch, 0, 0);
    const std::vector<uint32_t> back = read(fbo, 8, 8);
    EXPECT_EQ(back[6 * 8 + 5], patch[0]);
    EXPECT_EQ(back[7 * 8 + 5], patch[1]);
    EXPECT_EQ(back[5 * 8 + 5], 0xFF000000u);
}

void ReadBackWritesOnlyWhatLiesInsideTheFrameBuffer()
{
    const int fbo = fe->xCreateFBO(8, 8);
    const std::vector<uint32_t> pixels = randomPixels(64, 3);
    fe->xWriteFBO(fbo, 0, 0, 8, 8, pixels.data(), 0, 0);
    // From (4, 4), 8 x 8: only the lower left 4 x 4 of the buffer lies inside.
    std::vector<uint32_t> buffer(64, 0x12345678);
    fe->xReadFBO(fbo, 4, 4, 8, 8, buffer.data(), 0);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            const uint32_t expected = row < 4 && column < 4 ? pixels[(row + 4) * 8 + column + 4] : 0x12345678;
            EXPECT_EQ(buffer[row * 8 + column], expected) << row << "," << column;
        }

    // A frame buffer wider than the GL allows reads back no more than the GL's maximum.
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    const int wide = fe->xCreateFBO(limit + 100, 1);
    ASSERT_GE(wide, 0);
    std::vector<uint32_t> line(size_t(limit) + 100, 0x12345678);
    fe->xReadFBO(wide, 0, 0, limit + 100, 1, line.data(), 0);
    ASSERT_TRUE(fe->readbackFbo);
    EXPECT_LE(fe->readbackFbo->width(), limit);
    for (int i = limit; i < limit + 100; ++i) ASSERT_EQ(line[i], 0x12345678u) << i;
    fe->xReadFBO(fbo, 0, 0, 0, 8, buffer.data(), 0); // nothing to read
    fe->xReadFBO(fbo, 0, 0, 8, 8, nullptr, 0);
}

// ---- masked writes ----

TEST(MaskedWrite, FillTakesTheFirstVisibleNeighbour)
{
    const uint32_t m = 1u << 24;
    struct Case {
        int width, height;
        std::vector<uint32_t> in, out;
    } cases[] = {
        // The middle pixel takes its right neighbour, keeping the mask bit.
        {3, 1, {0x11, m | 0x22, 0x33}, {0x11, m | 0x33, 0x33}},
        // No right neighbour: the left one.
        {2, 1, {0x11, m | 0x22}, {0x11, m | 0x11}},
        // The pixel filled first keeps its bit and does not count as visible for the next.
        {3, 1, {m | 1, m | 2, 0x33}, {m | 1, m | 0x33, 0x33}},
        // Below comes before above; above before left; a filled pixel is not visible.
        {2,
         3,
         {0x01, 0x02, m | 0x03, m | 0x04, 0x05, m | 0x06},
         {0x01, 0x02, m | 0x05, m | 0x02, 0x05, m | 0x05}},
        // Nothing visible: all stay.
        {2, 2, {m | 1, m | 2, m | 3, m | 4}, {m | 1, m | 2, m | 3, m | 4}},
    };
    for (Case &c : cases) {
        QFrontend::maskFill(c.in.data(), c.width, c.height, m);
        EXPECT_EQ(c.in, c.out) << c.width << "x" << c.height;
    }
}

TEST(MaskedWrite, RegionsCoverExactlyTheVisiblePixels)
{
    const uint32_t m = 1u << 24;
    std::vector<QFrontend::maskRect> regions;
    const uint32_t row[3] = {0, m, 0};
    QFrontend::maskedRegions(row, 3, 1, m, regions);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].x, 0);
    EXPECT_EQ(regions[1].x, 2);
    const uint32_t all[4] = {m, m, m, m};
    QFrontend::maskedRegions(all, 2, 2, m, regions);
    EXPECT_TRUE(regions.empty());
    const std::vector<uint32_t> none(640 * 480, 0);
    QFrontend::maskedRegions(none.data(), 640, 480, m, regions);
    EXPECT_EQ(regions.size(), 1u);

    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        const int w = 1 + int(random() % 23), h = 1 + int(random() % 17);
        const int density = int(random() % 4); // from sparse to dense masks, and blobs
        std::vector<uint32_t> pixels(size_t(w) * h);
        for (int i = 0; i < w * h; ++i) {
            const bool blob = density == 3 && ((i % w) / 4 + (i / w) / 3) % 2;
            pixels[i] = (density < 3 ? int(random() % 4) < density : blob) ? m : 0;
        }
        QFrontend::maskedRegions(pixels.data(), w, h, m, regions);
        std::vector<int> covered(size_t(w) * h, 0);
        for (const auto &r : regions)
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) {
                    ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
                    ++covered[y * w + x];
                }
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(covered[i], (pixels[i] & m) ? 0 : 1) << "round " << round << " pixel " << i;
    }
}

void MaskedWriteLeavesMaskedPixelsAndTheCallersWords()
{
    const uint32_t background = 0xFF102030, m = 1u << 24;
    const int fbo = filledFbo(6, 4, background);
    std::vector<uint32_t> pixels = randomPixels(24, 5);
    for (uint32_t &p : pixels) p |= 0xFF000000; // opaque, so blending could not hide a mistake
    for (int i : {1, 2, 7, 8, 9, 20, 23}) pixels[i] &= ~m;
    const std::vector<uint32_t> given = pixels;
    fe->xWriteFBO(fbo, 0, 0, 6, 4, pixels.data(), 25, 0);
    EXPECT_EQ(pixels, given);
    const std::vector<uint32_t> back = read(fbo, 6, 4);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(back[i], (given[i] & m) ? background : given[i]) << i;

    // A mask bit beyond the word names none: a plain write.
    fe->xWriteFBO(fbo, 0, 0, 6, 4, pixels.data(), 40, 0);
    EXPECT_EQ(read(fbo, 6, 4), given);

    // A negative mask bit blends by the pixels' alpha.
    const uint32_t half = 0x800000FF; // red at alpha 128
    const int blended = filledFbo(2, 2, 0xFF00FF00);
    const uint32_t quad[4] = {half, half, half, half};
    fe->xWriteFBO(blended, 0, 0, 2, 2, quad, -1, 0);
    const uint32_t p = read(blended, 2, 2)[0];
    EXPECT_NEAR(int(p & 0xFF), 128, 2);
    EXPECT_NEAR(int((p >> 8) & 0xFF), 127, 2);
}

// ---- draw batches ----

TEST(Subdivision, GridFollowsTheDistortion)
{
    struct Case {
        double bottomExtra, sx;
        bool subdivide, textured;
        int grid;
    } cases[] = {
        {0, 1, true, true, 1},   // a parallelogram stays one quad
        {16, 1, true, true, 3},  // sqrt 16 = 4: 4 / 2 + 1
        {16, 1, false, true, 1}, // no subdivision asked for
        {16, 1, true, false, 1}, // nothing to keep straight without a texture
        {3.9, 1, true, true, 1}, // below 4 (d below 2)
        {8, 2, true, true, 3},   // distortion counts in target pixels
        {255, 1, true, true, 8}, // sqrt 255 = 15.97
        {256, 1, true, true, 9}, {1e9, 1, true, true, 9}, {NAN, 1, true, true, 1},
    };
    for (const Case &c : cases) {
        const feVertex corners[4] = {{10, 0, 0}, {30, 0, 0}, {30 + c.bottomExtra, 20, 0}, {10, 20, 0}};
        EXPECT_EQ(QFrontend::quadGridSize(corners, c.sx, c.sx, c.subdivide, c.textured), c.grid)
            << c.bottomExtra;
    }
}

// A trapezoid whose texture is red on the left half and green on the right: the boundary runs
// straight between the midpoints of the top and bottom edges only when the quad follows the
// bilinear map.
void SubdividedQuadFollowsTheBilinearMap()
{
    const uint32_t halves[2] = {0xFF0000FF, 0xFF00FF00};
    const int texture = fe->xCreateTexture(2, 1, halves);
    auto boundaryAtMiddleRow = [&](int primitiveFlags) {
        const int fbo = filledFbo(64, 32, 0);
        feDrawList list = fboList(fbo);
        feDrawBatch batch;
        batch.useScreenTexture = 0;
        batch.flags = 4; // nearest
        batch.textureKinds.append(0);
        batch.textureHandles.append(texture);
        ATArray<feVertex> quad;
        quad.append({0, 0, 0}).append({16, 0, 0}).append({48, 32, 0}).append({0, 32, 0});
        quad.append({0, 0, 0}).append({2, 0, 0}).append({2, 1, 0}).append({0, 1, 0});
        batch.addQuad(quad, primitiveFlags);
        list.batches.append(batch);
        fe->xDrawBatch(&list, 0);
        const std::vector<uint32_t> back = read(fbo, 64, 32);
        for (int x = 0; x < 64; ++x)
            if (back[16 * 64 + x] == halves[1]) return x;
        return -1;
    };
    // Row 16 is the middle: the bilinear boundary is at 8 + 16 / 2 = 16.
    EXPECT_NEAR(boundaryAtMiddleRow(1), 16, 1);
    // As two affine triangles it bends away (to 24 or 8, by the diagonal the GL splits along).
    EXPECT_GE(std::abs(boundaryAtMiddleRow(0) - 16), 6);
}

void FaceCullingAndLogicOperations()
{
    const uint32_t base = 0xFF0000F0;
    const ATArray<feVertex> ccw = rect(0, 0, 4, 4, 0); // counter-clockwise with y upward
    struct Case {
        int flags;
        bool toScreen, culled;
        GLenum front;
        uint32_t expected;
    } cases[] = {
        {0x3, false, false, GL_CCW, 0xFF00000F}, // front face CCW: the quad is drawn
        {0x1, false, true, GL_CW, base},         // front face CW: it is a back face
        {0x201, false, true, GL_CW, base},
        {0x200, false, false, 0, 0xFF0000FF}, // OR
        {0x100, false, false, 0, 0xFF000000}, // AND
        {0x300, false, false, 0, 0x000000FF}, // XOR
        {0x400, false, false, 0, 0xFF00000F}, // no such operation: a plain draw
        {0x3, true, false, GL_CW, 0},         // the widget counts the other way round
    };
    for (const Case &c : cases) {
        // The call leaves the state its last primitive set: looked at before anything else
        // draws.
        auto checkState = [&] {
            GLint front = 0, op = 0;
            glGetIntegerv(GL_FRONT_FACE, &front);
            glGetIntegerv(GL_LOGIC_OP_MODE, &op);
            if (c.flags & 1) {
                EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << std::hex << c.flags;
                EXPECT_EQ(GLenum(front), c.front) << std::hex << c.flags;
            }
            const int logic = (c.flags >> 8) & 0xFF;
            EXPECT_EQ(bool(glIsEnabled(GL_COLOR_LOGIC_OP)), logic >= 1 && logic <= 3) << std::hex << c.flags;
            if (logic == 2) {
                EXPECT_EQ(op, GL_OR);
            }
        };
        if (c.toScreen) {
            fe->screenWidth = 4;
            fe->screenHeight = 4;
            feDrawList list;
            list.batches.append(solid(0xFF00000F, c.flags, ccw));
            fe->xDrawBatch(&list, 0);
            checkState();
        } else {
            const int fbo = filledFbo(4, 4, base);
            feDrawList list = fboList(fbo);
            list.batches.append(solid(0xFF00000F, c.flags, ccw));
            fe->xDrawBatch(&list, 0);
            checkState();
            EXPECT_EQ(read(fbo, 4, 4)[5], c.expected) << std::hex << c.flags;
            fe->xDeleteFBO(fbo);
        }
    }
    fe->screenWidth = fe->screenHeight = 0;
}

void UntexturedPrimitivesAreOpaqueAndClipped()
{
    const int fbo = filledFbo(8, 8, 0xFF00FF00);
    feDrawList list = fboList(fbo);
    list.batches.append(solid(0x400000FF, 0, rect(0, 0, 4, 8, 0))); // alpha 64, drawn opaque
    fe->xDrawBatch(&list, 0);
    std::vector<uint32_t> back = read(fbo, 8, 8);
    EXPECT_EQ(back[0], 0x400000FFu);
    EXPECT_EQ(back[7], 0xFF00FF00u);

    // The clip rectangle is in nominal pixels; an empty one clips everything away.
    feDrawList clipped = fboList(fbo);
    clipped.clipX = 6;
    clipped.clipY = 0;
    clipped.clipWidth = 2;
    clipped.clipHeight = 8;
    clipped.batches.append(solid(0xFFFF0000, 0, rect(0, 0, 8, 8, 0)));
    fe->xDrawBatch(&clipped, 0);
    back = read(fbo, 8, 8);
    EXPECT_EQ(back[5], 0xFF00FF00u);
    EXPECT_EQ(back[6], 0xFFFF0000u);
    clipped.clipX = 0;
    clipped.clipWidth = 0;
    clipped.batches[0].colour = 0xFF00FFFF;
    fe->xDrawBatch(&clipped, 0);
    EXPECT_EQ(read(fbo, 8, 8), back);
}

// With the highlight on, the outlines of every quad of the list are drawn after each
// primitive, with texturing on. The quads here are flat (all corners on one line), so their
// fills paint nothing and only the outlines show.
void HighlightOutlinesEveryQuadAfterEachPrimitive()
{
    const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const uint32_t green[4] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
    const int whiteTexture = fe->xCreateTexture(2, 2, white);
    const int greenTexture = fe->xCreateTexture(2, 2, green);
    auto flat = [](double y, int units) {
        ATArray<feVertex> quad;
        quad.append({4, y, 0}).append({20, y, 0}).append({20, y, 0}).append({4, y, 0});
        for (int unit = 0; unit < units; ++unit)
            quad.append({0, 0, 0}).append({2, 0, 0}).append({2, 2, 0}).append({0, 2, 0});
        return quad;
    };
    auto texturedLine = [&](int texture) {
        feDrawBatch batch;
        batch.useScreenTexture = 0;
        batch.textureKinds.append(0);
        batch.textureHandles.append(texture);
        batch.addQuad(flat(8, 1), 0);
        return batch;
    };
    const feDrawBatch untexturedLine = solid(0xFFFF0000, 0, flat(16, 0));
    // The strongest red and green in the rows about each line: {red 8, green 8, red 16}.
    auto lines = [&](bool highlight, std::initializer_list<feDrawBatch> batches) {
        fe->highlightPolygons = highlight;
        const int fbo = filledFbo(24, 24, 0xFF000000);
        feDrawList list = fboList(fbo);
        for (const feDrawBatch &batch : batches) list.batches.append(batch);
        fe->xDrawBatch(&list, 0);
        const std::vector<uint32_t> back = read(fbo, 24, 24);
        fe->xDeleteFBO(fbo);
        std::array<int, 3> strongest{};
        for (int row = 0; row < 24; ++row)
            for (int column = 0; column < 24; ++column) {
                const uint32_t p = back[size_t(row) * 24 + column];
                if (row >= 6 && row <= 10) {
                    strongest[0] = std::max(strongest[0], int(p & 0xFF));
                    strongest[1] = std::max(strongest[1], int((p >> 8) & 0xFF));
                } else if (row >= 14 && row <= 18) {
                    strongest[2] = std::max(strongest[2], int(p & 0xFF));
                }
            }
        return strongest;
    };
    EXPECT_EQ(lines(false, {texturedLine(whiteTexture), untexturedLine}), (std::array<int, 3>{0, 0, 0}));

    // One primitive: its outline once. Two: every outline twice, brighter where it was
    // drawn over itself, and the later quad's outline is there too.
    const std::array<int, 3> once = lines(true, {texturedLine(whiteTexture)});
    const std::array<int, 3> twice = lines(true, {texturedLine(whiteTexture), untexturedLine});
    EXPECT_GT(once[0], 60);
    EXPECT_EQ(once[2], 0);
    EXPECT_GT(twice[0], once[0] + 20);
    EXPECT_GT(twice[2], 60);

    // Texturing stays on for the outlines: after a primitive with a green texture they are
    // tinted by it, the red of the outline colour gone.
    const std::array<int, 3> tinted = lines(true, {texturedLine(greenTexture), untexturedLine});
    EXPECT_LT(tinted[0], 10);
    EXPECT_GT(tinted[1], 60);
    EXPECT_LT(tinted[2], 10);
}

void BadListsDrawNothingAndBadPartsAreSkipped()
{
    const uint32_t base = 0xFF000000;
    const int fbo = filledFbo(8, 8, base);
    const std::vector<uint32_t> before = read(fbo, 8, 8);
    // Targets the device does not hold.
    for (uint32_t target : {uint32_t(fbo + 1), uint32_t(-1), 0x80000000u}) {
        feDrawList list = fboList(0);
        list.target = target;
        list.batches.append(solid(0xFFFFFFFF, 0, rect(0, 0, 8, 8, 0)));
        fe->xDrawBatch(&list, 0);
    }
    fe->xDrawBatch(nullptr, 0);
    EXPECT_EQ(read(fbo, 8, 8), before);

    // A deleted texture makes the whole list draw nothing.
    const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const int texture = fe->xCreateTexture(2, 2, white);
    fe->xDeleteTexture(texture);
    feDrawList stale = fboList(fbo);
    stale.batches.append(solid(0xFF0000FF, 0, rect(0, 0, 8, 8, 0)));
    feDrawBatch textured;
    textured.useScreenTexture = 0;
    textured.textureKinds.append(0);
    textured.textureHandles.append(texture);
    textured.addQuad(rect(0, 0, 8, 8, 1, 2, 2), 0);
    stale.batches.append(textured);
    fe->xDrawBatch(&stale, 0);
    EXPECT_EQ(read(fbo, 8, 8), before);
    // While paintGL re-presents, the missing texture is only left unbound.
    fe->painting = true;
    fe->xDrawBatch(&stale, 0);
    fe->painting = false;
    EXPECT_EQ(read(fbo, 8, 8)[0], 0xFF0000FFu);
    fe->xWriteFBO(fbo, 0, 0, 8, 8, before.data(), 0, 0);

    // Shapes outside the vertices, shapes of other kinds, uniforms that do not fit and
    // units beyond the GL's are left out; the rest is drawn.
    const int program = fe->xCreateProgramm("pproc_3do_lite", 3);
    ASSERT_GE(program, 0);
    const int live = fe->xCreateTexture(2, 2, white);
    feDrawList list = fboList(fbo);
    feDrawBatch batch = solid(0xFF0000FF, 0, rect(0, 0, 2, 2, 0));
    batch.primitives.append({0, 0, 2});  // needs vertices 2..5 of 4
    batch.primitives.append({0, 0, -4}); // before the first
    batch.primitives.append({1, 0, 0});  // not a quad
    batch.primitives.append({0, 0, 0x7FFFFFFF});
    list.batches.append(batch);
    feDrawBatch shaded;
    shaded.useScreenTexture = 0;
    shaded.program = program;
    shaded.flags = 8; // no blending: the written alpha of 0 shows
    for (int i = 0; i < 40; ++i) {
        shaded.textureKinds.append(0);
        shaded.textureHandles.append(live);
    }
    shaded.uniformData.append(1.0f).append(1.0f);
    const int mods = fe->xGetUniformLocation(program, "xMods");
    shaded.uniforms.append({mods, 0, 0});             // tuple size 0
    shaded.uniforms.append({mods, 1, (1 << 16) | 2}); // one value past the end
    shaded.uniforms.append({mods, -1, (1 << 16) | 1});
    shaded.uniforms.append({mods, 0, (7 << 16) | 7}); // no such tuple size
    shaded.uniforms.append({mods, 0, int32_t(0xFFFF0002u)});
    ATArray<feVertex> corners;
    for (int layer = 0; layer <= 40; ++layer) corners.append(rect(4, 4, 4, 4, 0));
    ASSERT_TRUE(shaded.addQuad(corners, 1));
    list.batches.append(shaded);
    fe->xDrawBatch(&list, 0);
    const std::vector<uint32_t> back = read(fbo, 8, 8);
    EXPECT_EQ(back[0], 0xFF0000FFu);
    EXPECT_EQ(back[3 * 8 + 3], base);
    EXPECT_EQ(back[5 * 8 + 5], 0x00FFFFFFu); // white from the program, xMods left at 0
}

// A list for the widget: the emulated screen's texture, a flat quad and a subdivided
// checkerboard sprite, drawn over the 320 x 240 widget as the 64 x 48 emulated screen. The
// picture is saved for a person to look at.
void ScreenTargetDrawsInEmulatedPixels()
{
    const feScreenFormat format{64, 48, 0x888, 0};
    fe->xSetScreenFormat(0, &format);
    std::vector<uint8_t> picture(64 * 48 * 3);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t *p = &picture[size_t(y * 64 + x) * 3];
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5);
            p[2] = 96;
        }
    fe->xUploadLines(0, 0, 48, picture.data());
    std::vector<uint32_t> checker(8 * 8);
    for (int i = 0; i < 64; ++i) checker[i] = ((i % 8) / 2 + (i / 8) / 2) % 2 ? 0xFFFFFFFF : 0xFF202020;
    const int texture = fe->xCreateTexture(8, 8, checker.data());

    feDrawList list; // to the screen
    feDrawBatch screen;
    screen.textureKinds.append(-1);
    screen.textureHandles.append(0);
    screen.flags = 4;
    screen.addQuad(rect(0, 0, 64, 48, 1, 64, 48), 0);
    list.batches.append(screen);
    list.batches.append(solid(0xFF0000FF, 0, rect(8, 8, 16, 16, 0)));
    feDrawBatch sprite;
    sprite.useScreenTexture = 0;
    sprite.textureKinds.append(0);
    sprite.textureHandles.append(texture);
    ATArray<feVertex> quad;
    quad.append({36, 6, 0}).append({50, 6, 0}).append({62, 40, 0}).append({30, 40, 0});
    quad.append({0, 0, 0}).append({8, 0, 0}).append({8, 8, 0}).append({0, 8, 0});
    sprite.addQuad(quad, 1);
    sprite.flags = 4;
    list.batches.append(sprite);

    fe->painting = true; // no swap: the back buffer holds the frame
    fe->xDrawBatch(&list, 0);
    fe->painting = false;
    glReadBuffer(GL_BACK);
    const QImage shot = fe->grabFrameBuffer(false);
    const char *folder = std::getenv("STELVAR_ARTEFACTS");
    shot.save(QString::fromUtf8(folder && *folder ? folder : ".") + "/gpu_screen_batch.png");

    ASSERT_EQ(shot.width(), 320);
    EXPECT_EQ(shot.pixel(80, 80) & 0xFFFFFF, 0xFF0000u);                // the flat quad, 5x
    EXPECT_EQ(shot.pixel(5 * 4 + 2, 5 * 40 + 2) & 0xFFFFFF, 0x10C860u); // picture (4, 40)
    EXPECT_EQ(shot.pixel(5 * 60 + 2, 5 * 2 + 2) & 0xFFFFFF, 0xF00A60u); // picture (60, 2)
    const QRgb inSprite = shot.pixel(5 * 46, 5 * 23) & 0xFFFFFF;
    EXPECT_TRUE(inSprite == 0xFFFFFF || inSprite == 0x202020) << std::hex << inSprite;
    fe->releaseScreenObjects();
    fe->screenWidth = fe->screenHeight = 0;
}

// ---- built-in shader programs ----

struct rgba {
    double r, g, b, a;
};

rgba unpack(uint32_t p)
{
    return {(p & 0xFF) / 255.0, ((p >> 8) & 0xFF) / 255.0, ((p >> 16) & 0xFF) / 255.0, (p >> 24) / 255.0};
}

double fract(double v)
{
    return v - std::floor(v);
}

// Draws one quad of size w x h through the program, with textures on units 0.. and the
// uniforms given, into a frame buffer of that size, and returns what it holds.
std::vector<uint32_t> runProgram(QFrontend *fe, int program, const std::vector<int> &textureHandles, int w,
                                 int h,
                                 const std::vector<std::pair<const char *, std::vector<float>>> &uniforms,
                                 const std::vector<int> &tuples)
{
    const int fbo = fe->xCreateFBO(w, h);
    feDrawList list = fboList(fbo);
    feDrawBatch batch;
    batch.useScreenTexture = 0;
    batch.program = program;
    batch.flags = 4 | 8; // nearest, no blending
    for (int handle : textureHandles) {
        batch.textureKinds.append(0);
        batch.textureHandles.append(handle);
    }
    for (size_t i = 0; i < uniforms.size(); ++i) {
        const int location = fe->xGetUniformLocation(program, uniforms[i].first);
        EXPECT_GE(location, 0) << uniforms[i].first;
        const int offset = batch.uniformData.count();
        for (float v : uniforms[i].second) batch.uniformData.append(v);
        batch.uniforms.append({location, offset, (tuples[i] << 16) | int(uniforms[i].second.size())});
    }
    batch.addQuad(rect(0, 0, w, h, int(textureHandles.size()), w, h), 0);
    list.batches.append(batch);
    fe->xDrawBatch(&list, 0);
    std::vector<uint32_t> out(size_t(w) * h);
    fe->xReadFBO(fbo, 0, 0, w, h, out.data(), 0);
    fe->xDeleteFBO(fbo);
    return out;
}

// The result matches the rule when it does so for the inputs as given or nudged a little
// either way: at the edges of floor and fract the GPU's single precision may fall on either
// side.
void expectRule(const std::vector<uint32_t> &got, const std::function<rgba(int, double)> &rule,
                const char *what)
{
    int mismatches = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const rgba g = unpack(got[i]);
        bool ok = false;
        for (double nudge : {0.0, 1e-4, -1e-4}) {
            const rgba e = rule(int(i), nudge);
            auto near = [](double a, double b) {
                return std::fabs(std::clamp(b, 0.0, 1.0) - a) <= 2.5 / 255;
            };
            if (near(g.r, e.r) && near(g.g, e.g) && near(g.b, e.b) && near(g.a, e.a)) ok = true;
        }
        if (!ok && ++mismatches <= 5) {
            const rgba e = rule(int(i), 0);
            ADD_FAILURE() << what << " pixel " << i << ": got " << g.r << " " << g.g << " " << g.b << " "
                          << g.a << ", rule " << e.r << " " << e.g << " " << e.b << " " << e.a;
        }
    }
    EXPECT_EQ(mismatches, 0) << what;
}

rgba nudged(uint32_t p, double nudge)
{
    rgba c = unpack(p);
    c.r += nudge;
    c.g += nudge;
    c.b += nudge;
    c.a += nudge;
    return c;
}

void ProgramsLoadByNameOnly()
{
    for (const char *name : {"raster_filter", "vdlp_3do", "pproc_3do", "pproc_3do_lite"})
        EXPECT_GE(fe->xCreateProgramm(name, 1), 0) << name;
    static QStringList messages;
    messages.clear();
    const aLogSink previous = aSetLogSink([](const AString &text) { messages << toQString(text); });
    EXPECT_EQ(fe->xCreateProgramm("no_such_program", 1), -1);
    aSetLogSink(previous);
    EXPECT_TRUE(messages.contains("Vertex shader load error...")) << messages.join("|").toStdString();
    EXPECT_TRUE(messages.contains("Fragment shader load error...")) << messages.join("|").toStdString();
    EXPECT_EQ(fe->xCreateProgramm(nullptr, 1), -1);
    // Without shader support no program is made.
    fe->shadersSupported = false;
    EXPECT_EQ(fe->xCreateProgramm("vdlp_3do", 1), -1);
    fe->shadersSupported = true;
    const int program = fe->xCreateProgramm("vdlp_3do", 1);
    EXPECT_GE(fe->xGetUniformLocation(program, "xPal"), 0);
    EXPECT_EQ(fe->xGetUniformLocation(program, "noSuchUniform"), -1);
}

void RasterFilterShowsTheScreenTexture()
{
    const int w = 8, h = 4;
    const std::vector<uint32_t> pixels = randomPixels(w * h, 21);
    const int texture = fe->xCreateTexture(w, h, pixels.data());
    const int program = fe->xCreateProgramm("raster_filter", 1);
    ASSERT_GE(program, 0);
    const std::vector<uint32_t> got = runProgram(
        fe, program, {texture}, w, h, {{"textureSize", {8, 4}}, {"usedTextureSize", {8, 4}}}, {2, 2});
    expectRule(
        got,
        [&](int i, double) {
            return rgba{unpack(pixels[i]).r, unpack(pixels[i]).g, unpack(pixels[i]).b, 1};
        },
        "raster_filter");
}

void VdlpProgramLooksEachChannelUpInThePalette()
{
    const int w = 16, h = 4;
    std::vector<uint32_t> pixels = randomPixels(w * h, 31);
    pixels[0] = 0x00000000; // all indexes 0: the background
    pixels[1] = 0xFF070707; // index 0 with a fraction
    pixels[2] = 0x80F8F8F8; // the top entries
    std::vector<float> pal(34 * 3);
    std::mt19937 random(5);
    for (float &v : pal) v = float(random() % 256) / 255.0f;
    const std::vector<float> back{0.25f, 0.5f, 0.75f};
    const int texture = fe->xCreateTexture(w, h, pixels.data());
    const int program = fe->xCreateProgramm("vdlp_3do", 1);
    ASSERT_GE(program, 0);
    for (float sel : {0.0f, 1.0f}) {
        const std::vector<uint32_t> got = runProgram(
            fe, program, {texture}, w, h, {{"xPal", pal}, {"xBack", back}, {"xSel", {sel}}}, {3, 3, 1});
        expectRule(
            got,
            [&](int i, double nudge) {
                const rgba p = nudged(pixels[i], nudge);
                const double channel[3] = {p.r, p.g, p.b};
                double result[3], fraction[3];
                bool allZero = true;
                for (int k = 0; k < 3; ++k) {
                    const double t = channel[k] * 32 * 255 / 256;
                    const int index = std::clamp(int(std::floor(t)), 0, 32);
                    fraction[k] = t - std::floor(t);
                    allZero = allZero && index == 0;
                    result[k] =
                        pal[index * 3 + k] + (pal[(index + 1) * 3 + k] - pal[index * 3 + k]) * fraction[k];
                }
                for (int k = 0; k < 3; ++k) {
                    if (allZero) result[k] = back[k] + (result[k] - back[k]) * fraction[k];
                    if (sel > 0.5) result[k] = result[k] + (channel[k] - result[k]) * p.a;
                }
                return rgba{result[0], result[1], result[2], 1};
            },
            sel > 0.5 ? "vdlp_3do with direct colour" : "vdlp_3do");
        // Black gives the background exactly.
        const rgba first = unpack(got[0]);
        EXPECT_NEAR(first.r, 0.25, 1.0 / 255);
        EXPECT_NEAR(first.b, 0.75, 1.0 / 255);
    }
}

void PprocLiteLaysTheSourceOverTheDestination()
{
    const int w = 16, h = 4;
    std::vector<uint32_t> s = randomPixels(w * h, 41), d = randomPixels(w * h, 42),
                          m = randomPixels(w * h, 43);
    s[0] &= 0x00FFFFFF; // source alpha 0: the destination stays, alpha included
    const int ts = fe->xCreateTexture(w, h, s.data()), td = fe->xCreateTexture(w, h, d.data()),
              tm = fe->xCreateTexture(w, h, m.data());
    const int program = fe->xCreateProgramm("pproc_3do_lite", 3);
    ASSERT_GE(program, 0);
    for (const std::vector<float> &mods : {std::vector<float>{0.0f, 0.3f}, std::vector<float>{1.0f, 0.3f}}) {
        const std::vector<uint32_t> got = runProgram(fe, program, {ts, td, tm}, w, h, {{"xMods", mods}}, {1});
        expectRule(
            got,
            [&](int i, double) {
                const rgba src = unpack(s[i]), dst = unpack(d[i]), mod = unpack(m[i]);
                const double written = mods[0] > 0.5 ? mod.a : mods[1];
                auto mix = [&](double a, double b) { return a + (b - a) * src.a; };
                return rgba{mix(dst.r, src.r), mix(dst.g, src.g), mix(dst.b, src.b), mix(dst.a, written)};
            },
            "pproc_3do_lite");
        EXPECT_EQ(got[0], d[0]);
    }
}

// The full pixel processor, one pipeline per call.
std::array<double, 3> pipeline(const double *X, const std::array<double, 3> *C, const rgba &s, const rgba &d,
                               const rgba &m)
{
    const double sc[3] = {s.r, s.g, s.b}, dc[3] = {d.r, d.g, d.b}, mc[3] = {m.r, m.g, m.b};
    std::array<double, 3> r{};
    for (int k = 0; k < 3; ++k) {
        const double e2 = X[0] < 0.5 ? C[0][k] : fract(sc[k] * 8);
        const double g =
            X[1] < 0.25 ? mc[k] + 1.0 / 32 : (X[1] < 0.5 ? C[1][k] : (std::floor(sc[k] * 8) + 1) / 8);
        double e1 = C[2][k];
        if (X[2] > 0.5) {
            e1 = fract(sc[k] * 8);
            if (e1 < 0.125) e1 = 1.0;
        }
        double a1 = X[3] < 0.5 ? sc[k] : dc[k];
        double a2 = X[4] < 0.25 ? C[3][k] : (X[4] < 0.5 ? sc[k] : dc[k]);
        if (X[5] > 0.5) a2 -= 0.5;
        a1 = a1 * 8 * g / std::exp2(4 * e1);
        a2 = a2 / std::exp2(4 * e2);
        double v = X[6] < 0.25 ? std::fabs(a1 - a2) : (X[6] < 0.5 ? a1 - a2 : a1 + a2);
        if (X[7] > 0.5) v *= 0.5;
        if (X[8] < 0.5) v = fract(v);
        r[k] = v;
    }
    return r;
}

rgba pproc(const std::vector<float> &mods, const std::vector<float> &constants, const rgba &s, const rgba &d,
           const rgba &m)
{
    double X[24];
    for (int i = 0; i < 24; ++i) X[i] = mods[i];
    std::array<double, 3> C[8];
    for (int i = 0; i < 8; ++i) C[i] = {constants[i * 3], constants[i * 3 + 1], constants[i * 3 + 2]};
    const std::array<double, 3> r0 = pipeline(X, C, s, d, m), r1 = pipeline(X + 9, C + 4, s, d, m);
    double a = 1;
    if (X[20] < 0.25) {
        a = s.a;
    } else if (X[20] < 0.5) {
        if (s.r * 32 < 1 && s.g * 32 < 1 && s.b * 32 < 1)
            a = (fract(32 * s.r) + fract(32 * s.g) + fract(32 * s.b)) / 3;
    }
    double w = X[21] < 0.25 ? m.a : (X[21] < 0.5 ? fract(16 * s.b) * 2 : 0.0);
    std::array<double, 3> colour;
    if (X[18] < 0.5) {
        if (X[19] < 0.5) {
            colour = r0;
            if (X[22] > 0.5) w = d.a;
        } else {
            colour = r1;
            if (X[23] > 0.5) w = d.a;
        }
    } else {
        for (int k = 0; k < 3; ++k) colour[k] = r1[k] * m.a + r0[k] * (1 - m.a);
        const double w0 = X[22] > 0.5 ? d.a : w, w1 = X[23] > 0.5 ? d.a : w;
        w = w1 * m.a + w0 * (1 - m.a);
    }
    if (X[21] > 0.5) w = X[21] < 0.75 ? 1.0 : 0.0;
    auto mix = [&](double dv, double v) { return dv + (v - dv) * a; };
    return {mix(d.r, colour[0]), mix(d.g, colour[1]), mix(d.b, colour[2]), mix(d.a, w)};
}

void PprocRunsBothPipelinesAndTheSelection()
{
    const int w = 16, h = 8;
    std::vector<uint32_t> s = randomPixels(w * h, 51), d = randomPixels(w * h, 52),
                          m = randomPixels(w * h, 53);
    for (int i = 0; i < 16; ++i) s[i] = (s[i] & 0x00070707) | 0xFF000000; // fine colours for the blend factor
    for (int i = 16; i < 24; ++i) s[i] |= 0xFF000000;                     // opaque sources
    const int ts = fe->xCreateTexture(w, h, s.data()), td = fe->xCreateTexture(w, h, d.data()),
              tm = fe->xCreateTexture(w, h, m.data());
    const int program = fe->xCreateProgramm("pproc_3do", 3);
    ASSERT_GE(program, 0);
    std::vector<float> constants(24);
    std::mt19937 random(9);
    for (float &c : constants) c = float(random() % 64) / 64.0f;
    // Switch sets: every threshold region of every switch is visited by some set.
    const float levels[4] = {0.1f, 0.4f, 0.6f, 0.8f};
    std::vector<std::vector<float>> sets;
    for (int round = 0; round < 12; ++round) {
        std::vector<float> mods(24);
        for (int i = 0; i < 24; ++i) mods[i] = levels[(round + i * (round / 4 + 1)) % 4];
        sets.push_back(mods);
    }
    std::vector<float> alphaOne(24, 0.1f), alphaZero(24, 0.1f);
    alphaOne[20] = alphaZero[20] = 0.0f;
    alphaOne[21] = 0.6f;
    alphaZero[21] = 0.8f;
    sets.push_back(alphaOne);
    sets.push_back(alphaZero);

    for (size_t set = 0; set < sets.size(); ++set) {
        const std::vector<float> &mods = sets[set];
        const std::vector<uint32_t> got =
            runProgram(fe, program, {ts, td, tm}, w, h, {{"xConstants", constants}, {"xMods", mods}}, {3, 1});
        expectRule(
            got,
            [&](int i, double nudge) {
                return pproc(mods, constants, nudged(s[i], nudge), unpack(d[i]), unpack(m[i]));
            },
            ("pproc_3do set " + std::to_string(set)).c_str());
        if (set >= sets.size() - 2) {
            for (int i = 16; i < 24; ++i) {
                EXPECT_EQ(got[i] >> 24, set == sets.size() - 2 ? 255u : 0u) << i;
            }
        }
    }
}

// The display processor's hardware path as it hands its lines over: a bitmap's frame buffer
// (rendered at scale 2) sampled as unit kind 1 through "vdlp_3do", with the palette, background
// and selector uniforms laid out as the chip lays them out.
void DisplayProcessorBatchReadsItsBitmapFrameBuffer()
{
    fe->fboScale = 2;
    const int w = 16, h = 8;
    const int bitmap = fe->xCreateFBO(w, h);
    std::vector<uint32_t> indices(w * h);
    for (int i = 0; i < w * h; ++i) {
        const uint32_t r = uint32_t(i % 32), g = uint32_t((i / 2) % 32), b = uint32_t((i * 7) % 32);
        indices[i] = (r << 3) | (g << 11) | (b << 19);
    }
    fe->xWriteFBO(bitmap, 0, 0, w, h, indices.data(), 0, 0);
    fe->fboScale = 1;
    const int target = filledFbo(w, h, 0);
    const int program = fe->xCreateProgramm("vdlp_3do", 1);
    ASSERT_GE(program, 0);

    feDrawBatch batch;
    batch.useScreenTexture = 0;
    batch.textureKinds.append(1);
    batch.textureHandles.append(bitmap);
    batch.program = program;
    batch.flags = 12;
    std::vector<float> pal;
    for (int j = 0; j < 34; ++j) {
        const int entry = std::min(j, 31);
        pal.push_back(float(entry * 8) / 255.0f);          // red ramp
        pal.push_back(float(255 - entry * 8) / 255.0f);    // green falling
        pal.push_back(float((entry * 37) % 256) / 255.0f); // blue scattered
    }
    for (float v : pal) batch.uniformData.append(v);
    batch.uniformData.append(0.1f).append(0.2f).append(0.3f).append(0.0f);
    batch.uniforms.append({fe->xGetUniformLocation(program, "xPal"), 0, (3 << 16) | 102});
    batch.uniforms.append({fe->xGetUniformLocation(program, "xBack"), 102, (3 << 16) | 3});
    batch.uniforms.append({fe->xGetUniformLocation(program, "xSel"), 105, (1 << 16) | 1});
    batch.addQuad(rect(0, 0, w, h, 1, w, h), 0);
    feDrawList list = fboList(target);
    list.batches.append(batch);
    fe->xDrawBatch(&list, 0);

    const std::vector<uint32_t> got = read(target, w, h);
    for (int i = 1; i < w * h; ++i) {
        const rgba p = unpack(got[i]);
        const int r = int(i % 32), g = (i / 2) % 32, b = (i * 7) % 32;
        if (r == 0 && g == 0 && b == 0) continue; // the background blend
        // Each channel reads its own palette column at its index; the fraction a widened
        // index leaves is 0.
        EXPECT_NEAR(p.r, pal[r * 3 + 0], 1.5 / 255) << i;
        EXPECT_NEAR(p.g, pal[g * 3 + 1], 1.5 / 255) << i;
        EXPECT_NEAR(p.b, pal[b * 3 + 2], 1.5 / 255) << i;
    }
}

TEST_F(Gpu, FrameBuffersAndTextures)
{
    run("FrameBufferSizesFollowTheScaleAndPowersOfTwo", FrameBufferSizesFollowTheScaleAndPowersOfTwo);
    run("HandlesReuseTheFirstFreeSlot", HandlesReuseTheFirstFreeSlot);
    run("WriteAndReadBackKeepPixelsAndRowOrder", WriteAndReadBackKeepPixelsAndRowOrder);
    run("ReadBackWritesOnlyWhatLiesInsideTheFrameBuffer", ReadBackWritesOnlyWhatLiesInsideTheFrameBuffer);
    run("MaskedWriteLeavesMaskedPixelsAndTheCallersWords", MaskedWriteLeavesMaskedPixelsAndTheCallersWords);
}

TEST_F(Gpu, DrawBatches)
{
    run("SubdividedQuadFollowsTheBilinearMap", SubdividedQuadFollowsTheBilinearMap);
    run("FaceCullingAndLogicOperations", FaceCullingAndLogicOperations);
    run("UntexturedPrimitivesAreOpaqueAndClipped", UntexturedPrimitivesAreOpaqueAndClipped);
    run("HighlightOutlinesEveryQuadAfterEachPrimitive", HighlightOutlinesEveryQuadAfterEachPrimitive);
    run("BadListsDrawNothingAndBadPartsAreSkipped", BadListsDrawNothingAndBadPartsAreSkipped);
    run("ScreenTargetDrawsInEmulatedPixels", ScreenTargetDrawsInEmulatedPixels);
}

TEST_F(Gpu, BuiltInPrograms)
{
    run("ProgramsLoadByNameOnly", ProgramsLoadByNameOnly);
    run("RasterFilterShowsTheScreenTexture", RasterFilterShowsTheScreenTexture);
    run("VdlpProgramLooksEachChannelUpInThePalette", VdlpProgramLooksEachChannelUpInThePalette);
    run("PprocLiteLaysTheSourceOverTheDestination", PprocLiteLaysTheSourceOverTheDestination);
    run("PprocRunsBothPipelinesAndTheSelection", PprocRunsBothPipelinesAndTheSelection);
    run("DisplayProcessorBatchReadsItsBitmapFrameBuffer", DisplayProcessorBatchReadsItsBitmapFrameBuffer);
}

} // namespace
