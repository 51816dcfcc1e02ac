// The whole 3DO machine running the benchmark's boot program (a walk of one 16 x 16 CEL drawn
// four times enlarged, over and over) in the real frontend under X (a private Xvfb when there
// is no display) with Mesa: frames per second of wall-clock time with the software render
// (render mode 0) and with the hardware path (render mode 2), where the CEL engine draws into a
// frame-buffer object and the display processor shows that object. The program sets up no
// kernel: a synthetic kernel item table lists its frame buffer as the operating system's
// screen.
//
// Figures (Release, Mesa llvmpipe under Xvfb, 8 shared cores under a load average of 10-35,
// frame times in ms of 6 runs): software render 1.5-4.1, hardware path 6.7-10.7 (about 100-150
// frames per second: every walk is a draw list and a frame-buffer object drawn by llvmpipe).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "3do/platform/platform_3do.h"
#include "3do/platform/tests/os_screen_table.h"
#include "frontend/tests/gl_window_host.h"

namespace {

// The window serving the boot program as its BIOS (media 1).
TestFrontend *host()
{
    TestFrontend *frontend = sharedTestWindow(640, 480);
    if (frontend && !frontend->media.count(1)) {
        std::ifstream in(std::string(BOOT_PROGRAM_DIR) + "/boot_busy.bin", std::ios::binary);
        std::vector<uint8_t> bios{std::istreambuf_iterator<char>(in), {}};
        if (!bios.empty()) frontend->attach(1, std::move(bios));
    }
    return frontend;
}

// Argument: the render mode (0 software, 2 hardware).
void BM_platform3DO_busyBootRender(benchmark::State &state)
{
    TestFrontend *fe = host();
    if (!fe || !fe->media.count(1)) {
        state.SkipWithError("no X display with GL, or no boot program");
        return;
    }
    const int mode = int(state.range(0));
    auto machine = std::make_unique<platform3DO>();
    machine->setOption(platform3DO::OptionRender, mode);
    if (mode == 2) addOsScreen(*machine, 0x200000, 320, 240);
    for (int i = 0; i < 8; ++i) machine->runFrame(); // past the frame-buffer fill
    for (auto _ : state) {
        machine->runFrame();
    }
    if (mode == 2 && (machine->trackedBitmaps.isEmpty() || machine->celEngine->softwareFallbacks))
        state.SkipWithError("the walks did not go through the hardware path");
    state.counters["frames_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    machine.reset();
    fe->releaseResources();
}
BENCHMARK(BM_platform3DO_busyBootRender)
    ->ArgName("render")
    ->Arg(0)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
