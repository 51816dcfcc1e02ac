// Samples per second of the DSP interpreter, as a multiple of the console's 44,100. Goals: 20x on
// the full frame of arithmetic, 60x on the instrument mix.
//
// The loop runs each code word from a form decoded once (made again only where code memory is
// written), and straight runs of arithmetic with direct operands, control words and branches as
// chains of specialised steps that jump from one to the next, the internal-memory arithmetic
// specialised per operation, inputs and shift kind.
//
// Figures: Release, one pinned vCPU of a shared 8-vCPU machine whose other guests move single runs
// by up to 2x, so before and after ran in alternating rounds of 3 runs each. Before is the
// decoded form with one loop iteration per word (each word's form checked, the arithmetic unit
// called through a table), after the runs of chained steps. Best run of a round, over the rounds
// of a quiet hour:
//   BM_FullFrameArithmetic    2.99-3.10 us =  7.3-7.6x  ->  0.86-0.94 us = 24.0-26.4x
//   BM_InstrumentMix          0.63-0.67 us =  34-36x    ->  0.32-0.36 us =  64-71x
//   BM_EarlySleep             0.28-0.31 us =  73-81x    ->  0.25-0.30 us =  76-91x
// In rounds under heavy load from other guests every figure fell by about a third, before and
// after alike (full frame 4.7-6.3x -> 16-19x, mix 22-26x -> 41-44x).
// Host instructions per sample (callgrind), before -> after: full frame 32,200 -> 12,760, mix
// 7,400 -> 4,190, early sleep 3,260 -> 3,060. The full frame gained most from the chain itself:
// each step finds the next through a pointer in its own form, so the next step's address is one
// load away, not a load, a multiply and an add.
#include <benchmark/benchmark.h>

#include "testsupport/dsp_test_owner.h"
#include "testsupport/recording_frontend.h"

namespace {

using namespace dspasm;

void runProgram(benchmark::State &state, const std::vector<uint16_t> &code, uint16_t frameLength)
{
    Frontend frontend;
    ScopedFrontend installed(&frontend);
    {
        DspTestOwner owner;
        owner.streamingChannels = 0x1FFF;
        owner.writeCodeWords(0, code);
        owner.dsp.EORam[dsp3DO::kFrameLength] = frameLength;
        owner.setRun(true);
        int64_t samples = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(owner.dsp.nextSample());
            ++samples;
        }
        state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
        state.counters["x realtime"] =
            benchmark::Counter(double(samples) / 44100.0, benchmark::Counter::kIsRate);
    }
}

// A whole frame of arithmetic with memory operands and write-back, no Sleep: the budget ends it.
void BM_FullFrameArithmetic(benchmark::State &state)
{
    std::vector<uint16_t> code = {kNop};
    while (code.size() < 0x3F0) {
        code.push_back(arith(2, 0, 1, 2, 2, 0));
        code.push_back(address(0x100 + int(code.size() & 0x7F), false, true));
        code.push_back(rightImmediate(int(code.size())));
        code.push_back(arith(0, 1, 3, 0, 4, 1));
    }
    code.push_back(jump(1));
    runProgram(state, code, 568);
}
BENCHMARK(BM_FullFrameArithmetic);

// A short instrument pass that sleeps early, as most games' programs do.
void BM_EarlySleep(benchmark::State &state)
{
    std::vector<uint16_t> code = {kNop};
    for (int i = 0; i < 12; ++i) {
        code.push_back(arith(2, 0, 1, 2, 2, 7));
        code.push_back(address(0x000 + i));
        code.push_back(address(0x100 + i, false, true));
    }
    code.push_back(movToAddress(0x3FE));
    code.push_back(address(0x100));
    code.push_back(kSleep);
    runProgram(state, code, 568);
}
BENCHMARK(BM_EarlySleep);

// Six voices as instruments leave them in code memory, mixed into one output pair: each has its
// own register bank, reads a sample from its input FIFO into a multiply-accumulate with a
// register written back, filters with three operands from two- and one-register words, tests
// its FIFO status and branches over a gain step, and adds into the mix. Then the mix goes out
// and the pass sleeps.
void BM_InstrumentMix(benchmark::State &state)
{
    std::vector<uint16_t> code = {kNop};
    for (int voice = 0; voice < 6; ++voice) {
        const int channel = voice % 13;
        code.push_back(rbase(2 + voice * 2));
        code.push_back(arith(2, 0, 3, 0, 2, 0)); // Y += sample * Y, kept in r5
        code.push_back(address(0xF0 + channel));
        code.push_back(reg1(5));
        code.push_back(arith(3, 1, 3, 1, 2, 0)); // Y = r4 * r5 + r6
        code.push_back(reg2(4, 5));
        code.push_back(reg1(6));
        code.push_back(arith(1, 0, 0, 0, 0, 1)); // r7 = Y << 1
        code.push_back(reg1(7));
        code.push_back(arith(1, 0, 1, 0, 0, 0)); // FIFO status into A1
        code.push_back(address(0xD0 + channel));
        const int skip = int(code.size()) + 6;
        code.push_back(branchIf(12, skip)); // over the gain step while the status is not zero
        code.push_back(kNop);
        code.push_back(arith(3, 0, 1, 2, 2, 9)); // r6 = (r6 + gain) >> 16 ... written back
        code.push_back(reg1(6));
        code.push_back(rightImmediate(0x0123 * (voice + 1)));
        code.push_back(address(0x180 + voice));
        code.push_back(arith(3, 0, 1, 2, 2, 0)); // mix += r7
        code.push_back(address(0x1F0 + (voice & 1)));
        code.push_back(reg1(7));
        code.push_back(address(0x1F0 + (voice & 1)));
    }
    code.push_back(movToAddress(0x3FE));
    code.push_back(address(0x1F0));
    code.push_back(movToAddress(0x3FF));
    code.push_back(address(0x1F1));
    code.push_back(kSleep);
    runProgram(state, code, 568);
}
BENCHMARK(BM_InstrumentMix);

} // namespace
