// Fields per second of the display list processor's software path: a still picture (nothing
// changes, so nothing is converted or uploaded) and full motion (two frame buffers shown in
// turn, so every pixel of every line changes each field). Goal: at least 2,000 fields a
// second, so that the display path stays below 3 % of a real-time frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "3do/vdlp_3do.h"
#include "machine/frontend.h"
#include "testsupport/recording_frontend.h"

namespace {

constexpr uint32_t vramBase = 0x200000;

struct Picture {
    std::vector<uint32_t> words = std::vector<uint32_t>(0x40000, 0);
    Frontend host;
    ScopedFrontend installed{&host};

    Picture()
    {
        // Two lists, each one entry for the whole field, over two frame buffers of different
        // content, with a CLUT write and a background word.
        list(vramBase, 0x240000);
        list(vramBase + 0x100, 0x280000);
        for (uint32_t i = 0; i < 160 * 320; ++i) {
            words[(0x40000 >> 2) + i] = i * 0x00010003u;
            words[(0x80000 >> 2) + i] = ~(i * 0x00050001u);
        }
    }
    void list(uint32_t address, uint32_t framebuffer)
    {
        uint32_t *at = &words[(address - vramBase) >> 2];
        at[0] = 262 | 2u << 9 | 1u << 16 | 1u << 21;
        at[1] = framebuffer;
        at[2] = framebuffer;
        at[3] = 0;
        at[4] = 0x05102030u;
        at[5] = 0xE0000000u;
    }
    uint8_t *vram() { return reinterpret_cast<uint8_t *>(words.data()); }
};

void runField(vdlp3DO &vdlp)
{
    for (uint32_t line = 0; line < 262; ++line)
        if (vdlp.lineStep(line)) vdlp.endOfField(false);
}

void fields(benchmark::State &state, bool motion, bool interpolate)
{
    Picture picture;
    vdlp3DO vdlp("VDLP", nullptr, picture.vram(), 0, false);
    vdlp.setInterpolation(interpolate);
    vdlp.setHeadVDL(vramBase);
    runField(vdlp);
    bool other = false;
    for (auto _ : state) {
        if (motion) {
            other = !other;
            vdlp.setHeadVDL(other ? vramBase + 0x100 : vramBase);
        }
        runField(vdlp);
        benchmark::DoNotOptimize(vdlp.picture()[0]);
    }
    state.counters["fields/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VdlpStillField(benchmark::State &state)
{
    fields(state, false, false);
}
void BM_VdlpMotionField(benchmark::State &state)
{
    fields(state, true, false);
}
void BM_VdlpMotionFieldInterpolated(benchmark::State &state)
{
    fields(state, true, true);
}

} // namespace

BENCHMARK(BM_VdlpStillField);
BENCHMARK(BM_VdlpMotionField);
BENCHMARK(BM_VdlpMotionFieldInterpolated);
