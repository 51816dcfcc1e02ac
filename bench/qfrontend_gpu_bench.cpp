// GPU resources and draw batches of the frontend under a real X server (a private Xvfb when
// there is no display) with Mesa: a masked write of a whole 640 x 480 frame buffer, as the
// operating-system tracker does when it puts emulated video memory back on the GPU, and one
// draw list of 1,000 textured sprite quads, as the CEL engine hands over per field.
//
// Figures (Release, Mesa llvmpipe under Xvfb, 8 shared cores under load; median of 5, wall and
// CPU time of the calling thread):
//   masked write 640 x 480 (257 quads)        4.4 ms   1.5 ms CPU
//   of it the mask fill and region walk        0.85 ms
//   draw list of 1,000 primitives             20 ms    7.7 ms CPU
// The rest of the wall time is Mesa rasterising on its own threads.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "frontend/qfrontend.h"
#include "frontend/tests/gl_window_host.h"

namespace {

QFrontend *host()
{
    return sharedGlWindow(640, 480);
}

// A frame of emulated video memory: the mask bit (bit 24) marks rectangles of sprites that
// are not to be written back, over noise that makes every pixel different.
std::vector<uint32_t> maskedFrame(int width, int height, uint32_t m)
{
    std::mt19937 random(1);
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t &p : pixels) p = random() & ~m;
    for (int r = 0; r < 60; ++r) {
        const int x = int(random() % width), y = int(random() % height);
        const int w = 8 + int(random() % 64), h = 8 + int(random() % 48);
        for (int row = y; row < std::min(height, y + h); ++row)
            for (int column = x; column < std::min(width, x + w); ++column)
                pixels[size_t(row) * width + column] |= m;
    }
    return pixels;
}

void BM_MaskedWrite640x480(benchmark::State &state)
{
    QFrontend *fe = host();
    if (!fe) {
        state.SkipWithError("no X display with GL");
        return;
    }
    const int fbo = fe->xCreateFBO(640, 480);
    const std::vector<uint32_t> pixels = maskedFrame(640, 480, 1u << 24);
    for (auto _ : state) {
        fe->xWriteFBO(fbo, 0, 0, 640, 480, pixels.data(), 25, 1);
        glFinish();
    }
    std::vector<QFrontend::maskRect> regions;
    QFrontend::maskedRegions(pixels.data(), 640, 480, 1u << 24, regions);
    state.counters["quads"] = double(regions.size());
    fe->releaseGpuObjects();
}
BENCHMARK(BM_MaskedWrite640x480)->Unit(benchmark::kMillisecond);

// The CPU part alone: the fill of masked pixels and the walk that finds the quads.
void BM_MaskFillAndRegions640x480(benchmark::State &state)
{
    const uint32_t m = 1u << 24;
    const std::vector<uint32_t> pixels = maskedFrame(640, 480, m);
    std::vector<uint32_t> copy;
    std::vector<QFrontend::maskRect> regions;
    for (auto _ : state) {
        copy = pixels;
        QFrontend::maskFill(copy.data(), 640, 480, m);
        QFrontend::maskedRegions(copy.data(), 640, 480, m, regions);
        benchmark::DoNotOptimize(regions.data());
    }
}
BENCHMARK(BM_MaskFillAndRegions640x480)->Unit(benchmark::kMillisecond);

void BM_DrawBatch1000Primitives(benchmark::State &state)
{
    QFrontend *fe = host();
    if (!fe) {
        state.SkipWithError("no X display with GL");
        return;
    }
    const int target = fe->xCreateFBO(320, 240);
    std::vector<uint32_t> sprite(64 * 64);
    std::mt19937 random(2);
    for (uint32_t &p : sprite) p = random() | 0xFF000000;
    const int texture = fe->xCreateTexture(64, 64, sprite.data());

    // Every sprite is its own primitive, as the CEL engine emits them: a quad with one texture,
    // a third of them distorted enough to be subdivided.
    feDrawList list;
    list.toScreen = 0;
    list.target = uint32_t(target);
    for (int i = 0; i < 1000; ++i) {
        feDrawBatch batch;
        batch.useScreenTexture = 0;
        batch.textureKinds.append(0);
        batch.textureHandles.append(texture);
        batch.flags = (i & 1) ? 4 : 0;
        const double x = double(random() % 280), y = double(random() % 200), skew = (i % 3 == 0) ? 24 : 0;
        ATArray<feVertex> quad;
        quad.append({x, y, 0})
            .append({x + 32, y, 0})
            .append({x + 32 + skew, y + 32, 0})
            .append({x, y + 32, 0});
        quad.append({0, 0, 0}).append({64, 0, 0}).append({64, 64, 0}).append({0, 64, 0});
        batch.addQuad(quad, 1);
        list.batches.append(batch);
    }
    for (auto _ : state) {
        fe->xDrawBatch(&list, 0);
        glFinish();
    }
    state.counters["primitives"] = 1000;
    fe->releaseGpuObjects();
}
BENCHMARK(BM_DrawBatch1000Primitives)->Unit(benchmark::kMillisecond);

} // namespace
