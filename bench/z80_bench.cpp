// Emulated speed of the Z80 core on the instruction mix of the ZEXDOC exerciser (every
// documented instruction with many operand values), running from RAM through the
// owner's delegates as in a machine. The ColecoVision and the Master System clock their
// Z80 at 3.579545 MHz; "x_real_time" is the emulated speed as a multiple of that.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "8bit/cpu_z80.h"

namespace {

constexpr double kConsoleHz = 3579545.0;

class BenchBus : public Platform {
public:
    BenchBus() : Platform("Z80Bench"), cpu(new cpuZ80("Z80", this, 0))
    {
        cpu->bindBus(this, {.memRead = &BenchBus::readMemory,
                            .memWrite = &BenchBus::writeMemory,
                            .ioRead = &BenchBus::readPort,
                            .ioWrite = &BenchBus::writePort});
    }
    uint8_t readMemory(uint16_t address) { return memory[address]; }
    void writeMemory(uint16_t address, uint8_t value) { memory[address] = value; }
    uint8_t readPort(uint16_t port) { return uint8_t(port); }
    void writePort(uint16_t, uint8_t value) { sink ^= value; }

    uint8_t memory[65536] = {};
    uint8_t sink = 0;
    cpuZ80 *cpu;
};

// Loads the exerciser as a CP/M program; console output is discarded.
bool startExerciser(BenchBus &bus)
{
    std::memset(bus.memory, 0, sizeof bus.memory);
    FILE *file = std::fopen(STELVAR_SHARED_DIR "/oracles/z80/zex/zexdoc.com", "rb");
    if (!file) return false;
    const size_t size = std::fread(bus.memory + 0x100, 1, 0xFE00 - 0x100, file);
    std::fclose(file);
    bus.memory[5] = 0xC3; // JP 0xFE00 (the BDOS; the word is also the top of the stack)
    bus.memory[6] = 0x00;
    bus.memory[7] = 0xFE;
    bus.memory[0xFE00] = 0xC9; // RET
    bus.cpu->reset();
    bus.cpu->PC = 0x100;
    return size > 0;
}

void BM_Z80ExerciserMix(benchmark::State &state)
{
    BenchBus bus;
    if (!startExerciser(bus)) {
        state.SkipWithError("zexdoc.com not found");
        return;
    }
    const int64_t slice = state.range(0);
    int64_t total = 0;
    for (auto _ : state) {
        int64_t cycles = 0;
        while (cycles < slice) {
            if (bus.cpu->PC == 0) startExerciser(bus);
            cycles += bus.cpu->step();
        }
        total += cycles;
    }
    state.counters["emulated_MHz"] = benchmark::Counter(double(total) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(double(total) / kConsoleHz, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(bus.sink);
}

// One frame of the 8-bit machines is 59659 cycles; a slice of 1,000,000 is about 17 frames.
BENCHMARK(BM_Z80ExerciserMix)->Arg(59659)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
