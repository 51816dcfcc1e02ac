// The whole 3DO machine running a boot program that keeps the ARM and the CEL engine busy, with
// the DSP producing every sample inline and the display list processor presenting each field:
// emulated seconds per second of one core (goal: at least 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "3do/platform/platform_3do.h"
#include "machine/frontend.h"

namespace {

// A host that serves the BIOS and takes the pictures and samples without looking at them.
class BenchHost : public Frontend {
public:
    std::vector<uint8_t> bios;
    Frontend *previous = gFrontend;
    BenchHost() { gFrontend = this; }
    ~BenchHost() override { gFrontend = previous; }
    int xMediaRead(int media, void *buffer, int size) override
    {
        if (media != 1) return -1;
        const int n = std::min<int>(size, int(bios.size()));
        std::memcpy(buffer, bios.data(), size_t(n));
        return n;
    }
};

// 0x40000 ARM clock units at 12.5 MHz.
constexpr double sliceSeconds = 0x40000 / 12.5e6;

// Argument 1: the CEL engine draws on its worker thread ("Multy Task CEL").
void BM_platform3DO_busyBoot(benchmark::State &state)
{
    BenchHost host;
    std::ifstream in(std::string(BOOT_PROGRAM_DIR) + "/boot_busy.bin", std::ios::binary);
    host.bios.assign(std::istreambuf_iterator<char>(in), {});
    platform3DO machine;
    machine.setOption(platform3DO::OptionMultiTaskCEL, int(state.range(0)));
    for (auto _ : state) {
        machine.runFrame();
    }
    state.counters["emulated_seconds_per_second"] =
        benchmark::Counter(double(state.iterations()) * sliceSeconds, benchmark::Counter::kIsRate);
    state.counters["frames_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cels"] = double(machine.celEngine->celCount);
}
BENCHMARK(BM_platform3DO_busyBoot)->ArgName("multitask")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
