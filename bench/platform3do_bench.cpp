// The whole 3DO machine running a boot program that keeps the ARM and the CEL engine busy, with
// the DSP producing every sample inline and the display list processor presenting each field:
// emulated seconds per second (goal: at least 3) and frames per second of wall-clock time, with
// the CEL engine's worker thread off and on. Run it on one and on two processors
// (taskset -c 0 / taskset -c 0,1): the worker must not make a frame slower on one and must make
// it faster on two.
//
// Figures (Release, 8 shared cores under a load average of 20-35, medians of 7 runs taken in
// pairs, frame times in ms, worker off / on):
//   one processor   boot program   3.94 / 4.44   large CELs   6.26 / 6.01   (the worker is not
//                                                              used: the differences are noise)
//   two processors  boot program   3.97 / 4.05   large CELs   6.81 / 2.82
// On a quieter host (load average about 10): boot program 1.3-1.5 ms either way, large CELs
// about 2.0 ms either way. The boot program's walk (4096 pixels) stays below the worker's limit
// and is drawn at the end of the walk; what the worker can win on two processors is bounded by
// the time the slice spends on the ARM's stall for the walk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "3do/platform/platform_3do.h"
#include "machine/frontend.h"
#include "testsupport/recording_frontend.h"

namespace {

// A host that serves the BIOS and takes the pictures and samples without looking at them.
class BenchHost : public WithMediaTable<Frontend> {
    ScopedFrontend installed{this};
};

// 0x40000 ARM clock units at 12.5 MHz.
constexpr double sliceSeconds = 0x40000 / 12.5e6;

void report(benchmark::State &state, platform3DO &machine)
{
    state.counters["emulated_seconds_per_second"] =
        benchmark::Counter(double(state.iterations()) * sliceSeconds, benchmark::Counter::kIsRate);
    state.counters["frames_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cels"] = double(machine.celEngine->celCount);
}

// Replaces the program's one CCB by a list of count copies of its 16 x 16 CEL, each enlarged
// scale times and placed on a grid over the 320 x 240 frame buffer. The program starts every
// walk at the same address, so from the next walk on it draws the list.
void largeCels(platform3DO &machine, int count, int scale)
{
    uint32_t *memory = machine.memory;
    const uint32_t first = 0x11000, stride = 0x40;
    const int across = std::max(1, 320 / (16 * scale));
    for (int i = 0; i < count; ++i) {
        const uint32_t at = (first + uint32_t(i) * stride) >> 2;
        const bool last = i + 1 == count;
        const uint32_t words[] = {
            last ? 0x7F660000u : 0x3F660000u, // absolute, CCB preamble, size, PIXC, PRS; LAST on the last
            last ? 0u : first + uint32_t(i + 1) * stride,
            0x10000u,
            0u,
            uint32_t((i % across) * 16 * scale) << 16,
            uint32_t(((i / across) * 16 * scale) % 224) << 16,
            uint32_t(scale) << 20,
            0u,
            0u,
            uint32_t(scale) << 16,
            0u,
            0u,
            0x1F001F00u,
            6u | 0x10u | (15u << 6),
            15u | (1u << 12) | (6u << 16)};
        std::copy(std::begin(words), std::end(words), memory + at);
    }
}

// Argument 1: the CEL engine draws on its worker thread ("Multy Task CEL"). The program's walk
// is one small CEL.
void BM_platform3DO_busyBoot(benchmark::State &state)
{
    BenchHost host;
    std::ifstream in(std::string(BOOT_PROGRAM_DIR) + "/boot_busy.bin", std::ios::binary);
    host.attach(1, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    platform3DO machine;
    machine.setOption(platform3DO::OptionMultiTaskCEL, int(state.range(0)));
    for (int i = 0; i < 8; ++i) machine.runFrame(); // past the frame-buffer fill
    for (auto _ : state) {
        machine.runFrame();
    }
    report(state, machine);
}
BENCHMARK(BM_platform3DO_busyBoot)
    ->ArgName("multitask")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same program drawing 12 CELs of 64 x 64 pixels per walk: work the worker can take over
// while the ARM is stalled for the walk.
void BM_platform3DO_busyBootLargeCels(benchmark::State &state)
{
    BenchHost host;
    std::ifstream in(std::string(BOOT_PROGRAM_DIR) + "/boot_busy.bin", std::ios::binary);
    host.attach(1, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    platform3DO machine;
    machine.setOption(platform3DO::OptionMultiTaskCEL, int(state.range(0)));
    // The program fills the frame buffer and copies its CCB first.
    for (int i = 0; i < 8; ++i) machine.runFrame();
    largeCels(machine, 12, 4);
    machine.runFrame();
    for (auto _ : state) {
        machine.runFrame();
    }
    report(state, machine);
}
BENCHMARK(BM_platform3DO_busyBootLargeCels)
    ->ArgName("multitask")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
