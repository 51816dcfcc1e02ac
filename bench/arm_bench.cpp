// ARM60 interpreter speed on a flat bus: instructions and clock units per second for a loop
// mixing ALU operations (immediate and register shifts, a conditional), word and byte loads,
// stores, LDM/STM of four registers, BL and a return. The 3DO runs its ARM at 12.5 million
// clock units per second; "realtime" reports the multiple of that.
#include <benchmark/benchmark.h>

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

void armMix(benchmark::State &state)
{
    QuietFlatBus bus(1u << 20);
    for (size_t i = 0; i < std::size(mixLoop); ++i) bus.memory[0x1000 / 4 + i] = mixLoop[i];
    bus.cpu->reset();
    bus.cpu->gpr[4] = 0x8000;
    bus.cpu->gpr[9] = 0x9000;
    bus.cpu->gpr[10] = 0x100;
    bus.cpu->gpr[15] = 0x1000;
    constexpr int stepsPerRound = 100000;
    uint64_t units = 0, instructions = 0;
    for (auto _ : state) {
        cpuARM &cpu = *bus.cpu;
        for (int i = 0; i < stepsPerRound; ++i) units += uint64_t(cpu.step());
        instructions += stepsPerRound;
    }
    benchmark::DoNotOptimize(bus.cpu->gpr[0]);
    state.counters["instructions"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["units"] = benchmark::Counter(double(units), benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(double(units) / 12.5e6, benchmark::Counter::kIsRate);
}
BENCHMARK(armMix);

} // namespace
