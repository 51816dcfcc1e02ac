// The ARM code analyser over a generated 10,000-instruction function: blocks of ten
// instructions, each with a compare, a conditional forward branch, arithmetic, a stack load and
// a store. Goal: a whole analysis (evaluation, loop marking, input discovery) under one second.
#include "analyser/armdecoder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<uint8_t> generateProgram(int blocks)
{
    std::vector<uint32_t> words;
    for (int i = 0; i < blocks; ++i) {
        words.push_back(0xE3500000u | (0u << 16) | uint32_t(i & 0xFF)); // cmp r0, #i
        words.push_back(0x0A000001u);                                   // beq over two
        words.push_back(0xE0811002u);                                   // add r1, r1, r2
        words.push_back(0xE2422001u);                                   // sub r2, r2, #1
        words.push_back(0xE59D4008u);                                   // ldr r4, [sp, #8]
        words.push_back(0xE5804004u);                                   // str r4, [r0, #4]
        words.push_back(0xE0833004u);                                   // add r3, r3, r4
        words.push_back(0xE3A05007u);                                   // mov r5, #7
        words.push_back(0xE0856003u);                                   // add r6, r5, r3
        words.push_back(0xE2400001u);                                   // sub r0, r0, #1
    }
    words.push_back(0xE1A0F00Eu); // mov pc, lr
    std::vector<uint8_t> bytes;
    for (const uint32_t w : words) {
        bytes.push_back(uint8_t(w >> 24));
        bytes.push_back(uint8_t(w >> 16));
        bytes.push_back(uint8_t(w >> 8));
        bytes.push_back(uint8_t(w));
    }
    return bytes;
}

void BM_AnalyseTenThousandInstructions(benchmark::State &state)
{
    const std::vector<uint8_t> code = generateProgram(1000);
    armDecoder decoder(code.data(), int(code.size()), 0);
    for (auto _ : state) {
        irFunction function(armDecoder::target(), 0, decoder.record());
        function.analyse();
        benchmark::DoNotOptimize(function.steps.count());
    }
}
BENCHMARK(BM_AnalyseTenThousandInstructions)->Unit(benchmark::kMillisecond);

// The later passes over the analysed tables: simplification, then the structure tree.
void BM_SimplifyAndStructure(benchmark::State &state)
{
    const std::vector<uint8_t> code = generateProgram(1000);
    armDecoder decoder(code.data(), int(code.size()), 0);
    irFunction analysed(armDecoder::target(), 0, decoder.record());
    analysed.analyse();
    for (auto _ : state) {
        irFunction function(armDecoder::target(), 0, decoder.record());
        function.steps = analysed.steps;
        function.edges = analysed.edges;
        function.simplify();
        function.structure();
        benchmark::DoNotOptimize(function.root.children.count());
    }
}
BENCHMARK(BM_SimplifyAndStructure)->Unit(benchmark::kMillisecond);

} // namespace
