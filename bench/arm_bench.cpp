// ARM60 interpreter speed on a flat bus: instructions and clock units per second for a loop
// mixing ALU operations (immediate and register shifts, a conditional), word and byte loads,
// stores, LDM/STM of four registers, BL and a return. The 3DO runs its ARM at 12.5 million
// clock units per second; "realtime" reports the multiple of that.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "3do/cpu_arm.h"
#include "testsupport/arm_flat_bus.h"

namespace {

const uint32_t mixLoop[] = {
    0xE0800001, // loop: add r0, r0, r1
    0xE0222180, //   eor r2, r2, r0, lsl #3
    0xE5943004, //   ldr r3, [r4, #4]
    0xE5842008, //   str r2, [r4, #8]
    0xE89401E0, //   ldmia r4, {r5-r8}
    0xE1530000, //   cmp r3, r0
    0xC28BB001, //   addgt r11, r11, #1
    0xE1B0C132, //   movs r12, r2, lsr r1
    0xE3811003, //   orr r1, r1, #3
    0xE88901E0, //   stmia r9, {r5-r8}
    0xE5D4C003, //   ldrb r12, [r4, #3]
    0xEB000002, //   bl leaf
    0xE25AA001, //   subs r10, r10, #1
    0x03A0AC01, //   moveq r10, #0x100
    0xEAFFFFF0, //   b loop
    0xE00CC000, // leaf: and r12, r12, r0
    0xE1A0F00E, //   mov pc, lr
};

constexpr int stepsPerRound = 100000;

// Steps the processor stepsPerRound instructions per round and reports instructions, clock
// units and the multiple of real time per second, and the clock units of an instruction.
void runTimed(benchmark::State &state, cpuARM &cpu)
{
    uint64_t units = 0, instructions = 0;
    for (auto _ : state) {
        for (int i = 0; i < stepsPerRound; ++i) units += uint64_t(cpu.step());
        instructions += stepsPerRound;
    }
    state.counters["instructions"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["units"] = benchmark::Counter(double(units), benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(double(units) / 12.5e6, benchmark::Counter::kIsRate);
    state.counters["units/instr"] = instructions ? double(units) / double(instructions) : 0.0;
}

void armMix(benchmark::State &state)
{
    QuietFlatBus bus(1u << 20);
    for (size_t i = 0; i < std::size(mixLoop); ++i) bus.memory[0x1000 / 4 + i] = mixLoop[i];
    bus.cpu->reset();
    bus.cpu->gpr[4] = 0x8000;
    bus.cpu->gpr[9] = 0x9000;
    bus.cpu->gpr[10] = 0x100;
    bus.cpu->gpr[15] = 0x1000;
    runTimed(state, *bus.cpu);
    benchmark::DoNotOptimize(bus.cpu->gpr[0]);
}
BENCHMARK(armMix);

// The varied program (arm_varied.s): LCG fill with MLA, insertion sort, conditional checksum,
// LDM/STM copy, shift-and-subtract division, jump table and calls that stack registers. After
// the timed rounds the processor runs on to the end of a pass, where the table must be sorted
// and its copy equal to it.
void armVaried(benchmark::State &state)
{
    QuietFlatBus bus(1u << 16);
    std::FILE *file = std::fopen(ARM_VARIED_PROGRAM, "rb");
    if (!file) {
        state.SkipWithError("arm_varied.bin missing");
        return;
    }
    uint8_t bytes[4];
    for (uint32_t address = 0; std::fread(bytes, 1, 4, file) == 4; address += 4)
        bus.setWord(address,
                    uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
    std::fclose(file);
    bus.cpu->reset();
    runTimed(state, *bus.cpu);
    constexpr uint32_t table = 0x8000, copy = 0x9000, passes = 0xA000, count = 32;
    const uint32_t passesBefore = bus.word(passes);
    for (int i = 0; i < 1'000'000 && bus.word(passes) == passesBefore; ++i) bus.cpu->step();
    bool sorted = passesBefore > 0 && bus.word(passes) == passesBefore + 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && int32_t(bus.word(table + 4 * i)) < int32_t(bus.word(table + 4 * i - 4))) sorted = false;
        if (bus.word(copy + 4 * i) != bus.word(table + 4 * i)) sorted = false;
    }
    if (!sorted) state.SkipWithError("the varied program did not finish its pass with a sorted copy");
}
BENCHMARK(armVaried);

} // namespace
