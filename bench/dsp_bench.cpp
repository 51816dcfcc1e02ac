// Samples per second of the DSP interpreter, as a multiple of the console's 44,100.
// Measured on an 8-core 2.1 GHz x86-64 build machine under load (Release, one thread):
//   BM_FullFrameArithmetic  about 185,000 samples/s = 4.2 x real time
//   BM_EarlySleep           about 2.4-2.7 million samples/s = 54-62 x real time
#include <benchmark/benchmark.h>

#include "testsupport/dsp_test_owner.h"

namespace {

using namespace dspasm;

void runProgram(benchmark::State &state, const std::vector<uint16_t> &code, uint16_t frameLength)
{
    Frontend frontend;
    gFrontend = &frontend;
    {
        DspTestOwner owner;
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
    gFrontend = nullptr;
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

} // namespace
