// CLIO and MADAM together: the tick of the system chips (CD drive, XBUS DMA, audio samples of a
// running DSP program, timers, video lines with the display list processor and the control-port
// transfer at line 24) in batches of the processor's typical length. The counters give emulated
// seconds per second of host time and the share of a real-time frame that the two chips cost;
// the goal is a share under 5 %.
#include "3do/dev_clio.h"
#include "3do/dev_madam.h"
#include "machine/frontend.h"
#include "testsupport/dsp_test_owner.h"
#include "testsupport/recording_frontend.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr double kClockUnitsPerSecond = 12500000.0;

class BenchMachine : public Device {
public:
    BenchMachine()
        : Device("3DO", nullptr), memory(memory3DO::MemoryBytes / 4, 0), madam("MADAM", this, bytes(), 0),
          clio("CLIO", this, bytes(), 0, false, 0)
    {
        clio.peekMadam.bind(&madam, &devMADAM::peekReg);
        clio.pokeMadam.bind(&madam, &devMADAM::pokeReg);
        clio.line24Hook.bind(&madam, &devMADAM::pbusTransfer);
        madam.raiseInterrupt.bind(&clio, &devCLIO::raiseInterrupt);
        reset();

        // A DSP program that moves input channel 0 to output channel 0 every sample.
        using namespace dspasm;
        const uint16_t program[] = {
            kNop, movToAddress(0x3F0), address(0x0F0), movToAddress(0x3EE), rightImmediate(1), kSleep};
        for (uint32_t i = 0; i < 6; ++i) clio.write(0x2000 + 4 * i, program[i]);
        clio.write(0x17E4, 0);
        clio.write(0x17FC, 1);
        madam.write(0x400, 0x10000);
        madam.write(0x404, 0x7FFFC);
        madam.write(0x500, 0x100000);
        madam.write(0x504, 0x7FFFC);
        clio.write(0x304, 1u | 1u << 16);
        // All timers counting, the odd ones cascaded.
        clio.write(0x200, 0x73737373);
        clio.write(0x208, 0x73737373);
        // The control port armed every field is the software's job; arm it once here.
        madam.write(0x570, 0x1000);
        madam.write(0x574, 64);
        madam.write(0x008, 0x8000);
    }

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(memory.data()); }

    std::vector<uint32_t> memory;
    devMADAM madam;
    devCLIO clio;
};

void clioTick(benchmark::State &state)
{
    Frontend host;
    ScopedFrontend installed(&host);
    {
        auto machine = std::make_unique<BenchMachine>();
        const uint32_t batch = uint32_t(state.range(0));
        uint64_t units = 0;
        for (auto _ : state) {
            for (int i = 0; i < 1000; ++i) machine->clio.tick(batch);
            units += 1000ull * batch;
            // Keep the DMA streams running.
            machine->madam.pokeReg(0x400, 0x10000);
            machine->madam.pokeReg(0x404, 0x7FFFC);
            machine->madam.pokeReg(0x500, 0x100000);
            machine->madam.pokeReg(0x504, 0x7FFFC);
            machine->clio.write(0x304, 1u | 1u << 16);
        }
        const double emulated = double(units) / kClockUnitsPerSecond;
        state.counters["emulated_s_per_s"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
        // Host time per emulated second, as a share of real time.
        state.counters["realtime_share"] =
            benchmark::Counter(emulated, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}
BENCHMARK(clioTick)->Arg(33)->Arg(150)->Arg(284)->Unit(benchmark::kMicrosecond);

// The register windows as the ARM reaches them: a polling loop's mix of plain registers, set /
// clear pairs, the interrupt words, timers and the MADAM channel and matrix registers.
void registerWindows(benchmark::State &state)
{
    // No host: the chips run without one.
    auto machine = std::make_unique<BenchMachine>();
    devCLIO &clio = machine->clio;
    devMADAM &madam = machine->madam;
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 1000; ++i) {
            sum += clio.read(0x034);                    // vertical count (plain)
            sum += clio.read(0x040) & clio.read(0x048); // interrupt word 0 and its mask
            clio.write(0x044, sum & 0x300);             // clear interrupt bits
            clio.write(0x110 + 8 * (i & 7), i);         // a timer counter
            sum += clio.read(0x108);
            clio.write(0x010, sum);                 // plain
            sum += madam.read(0x404);               // a channel count
            madam.write(0x600 + 4 * (i & 15), sum); // a matrix element (plain)
            sum += madam.read(0x660);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000 * 10);
}
BENCHMARK(registerWindows)->Unit(benchmark::kMicrosecond);

} // namespace
