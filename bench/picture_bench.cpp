// The frontend's picture path per presented frame under a real X server (a private Xvfb when
// there is no display) with Mesa: a whole 256 x 192 frame in 5-6-5 pixels uploaded and
// presented with the configured default filter (bilinear, no screen shader) and the border of
// the 8-bit video chips, into a 768 x 576 window, profile display off.
//
// Figures (Release, this machine, Mesa llvmpipe on Xvfb):
//   BM_UploadAndPresent256x192   4.14 ms wall, 0.268 ms processor time of the calling thread
//   (the rasteriser's own threads and the swap to the X server make up the rest).
// The host's own share, outside the GL driver, measured with callgrind collecting only inside
// QFrontend::xPresentFrame (--toggle-collect) and subtracting the inclusive cost of every
// call from the program's or Qt's code into Mesa, GLX, the GL dispatch stubs and the X
// libraries: about 4,100 instructions per frame (overlay report formatting included), i.e.
// a few microseconds, far below the 0.1 ms allowed.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "frontend/qfrontend.h"
#include "frontend/tests/gl_window_host.h"

namespace {

QFrontend *host()
{
    return sharedGlWindow(768, 576);
}

// Frames that differ from each other, as a running machine's do.
std::vector<std::vector<uint16_t>> frames()
{
    std::vector<std::vector<uint16_t>> all(4, std::vector<uint16_t>(256 * 192));
    uint32_t seed = 1;
    for (auto &frame : all)
        for (uint16_t &pixel : frame) {
            seed = seed * 1103515245u + 12345u;
            pixel = uint16_t(seed >> 16);
        }
    return all;
}

void BM_UploadAndPresent256x192(benchmark::State &state)
{
    QFrontend *fe = host();
    if (!fe) {
        state.SkipWithError("no X display with GL");
        return;
    }
    const feScreenFormat format{256, 192, 0x565, 3276};
    fe->xSetScreenFormat(0, &format);
    fe->zSetScreenShader(1, QString());
    fe->profVisible = false;
    const std::vector<std::vector<uint16_t>> pictures = frames();
    size_t next = 0;
    for (auto _ : state) {
        fe->xPresentFrame(0, pictures[next].data());
        next = (next + 1) % pictures.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UploadAndPresent256x192)->Unit(benchmark::kMillisecond);

} // namespace
