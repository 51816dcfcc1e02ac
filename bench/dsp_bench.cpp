// Samples per second of the DSP interpreter, as a multiple of the console's 44,100.
// One run each, Release, one pinned vCPU of a shared 8-vCPU build machine under heavy load from
// other jobs (the same program varies up to 2x from run to run; compare within one line):
//                            plain steps          decoded form
//   BM_FullFrameArithmetic   59,400/s =  1.35x    106,900/s =  2.42x
//   BM_EarlySleep            925,000/s = 21.0x    1,516,000/s = 34.4x
//   BM_InstrumentMix         335,000/s =  7.6x    654,000/s = 14.8x
// In a quieter moment of the same machine the full frame took 16.9 us per sample with the plain
// steps and 4.0 us with the decoded form (4.3x); the mix 2.9 us and 1.2 us.
// With register operands resolved when decoding, the arithmetic unit specialised per operation,
// the flags kept as the last result until read and operands loading their latches directly
// (same session, pinned, median of 3 CPU time per sample, decoded form before and after):
//   BM_FullFrameArithmetic   9.2-9.4 us =  2.4x   ->  5.0-5.1 us =  4.4-4.5x
//   BM_EarlySleep            0.70 us    = 32.5x   ->  0.48-0.50 us = 46-47x
//   BM_InstrumentMix         1.75-1.92 us = 12-13x -> 1.21-1.25 us = 18-19x
// Host instructions per sample (callgrind): full frame 68,700 -> 45,100 (about 130 -> 87 per DSP
// instruction), mix 12,600 -> 8,860, early sleep 4,650 -> 3,640.
// With arithmetic on direct internal-memory operands and a fixed shift run without the access
// checks and tested ahead of the other forms, and one bound per instruction for the budget and
// the slice (same session, host instructions per sample through nextSample, callgrind): full
// frame 41,400 -> 32,900, mix 8,340 -> 7,530, early sleep 3,330 -> 3,340 (its operands are
// input-memory words). Pinned CPU time per sample, median of 3, three alternating rounds: full
// frame 3.2-4.6 us -> 3.1-5.0 us (4.9-7.0x -> 4.5-7.4x), mix 0.61-1.0 us -> 0.65-1.19 us: the
// load from other jobs moved every figure more than the change did.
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
