// The DSP's instrument binding and native routines: the bind pass over a full code memory, and a
// program of bound instruments run natively against the same program interpreted.
#include <benchmark/benchmark.h>

#include "testsupport/dsp_test_owner.h"
#include "testsupport/recording_frontend.h"

namespace {

const std::vector<uint16_t> kAdd = {0x6627, 0x8100, 0x8101, 0x8102, 0x8000, 0x8000};

// Code memory full of the built-in instrument, back to back.
std::vector<uint16_t> fullOfInstruments()
{
    std::vector<uint16_t> code;
    while (code.size() + kAdd.size() <= 1024) code.insert(code.end(), kAdd.begin(), kAdd.end());
    code.resize(1024, dspasm::kNop);
    return code;
}

// Code memory that matches nothing: every start is walked and rejected.
std::vector<uint16_t> fullOfOtherCode()
{
    std::vector<uint16_t> code(1024);
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint16_t(i % 3 == 0 ? 0x6627 : 0x9000 + i);
    return code;
}

void bindPass(benchmark::State &state, const std::vector<uint16_t> &code)
{
    Frontend frontend;
    ScopedFrontend installed(&frontend);
    {
        DspTestOwner owner;
        owner.writeCodeWords(0, code);
        for (auto _ : state) {
            owner.dsp.codeChanged = true;
            owner.dsp.bindInstruments();
            benchmark::DoNotOptimize(owner.dsp.bindings[0].routine);
        }
    }
}

void BM_BindFullOfInstruments(benchmark::State &state)
{
    bindPass(state, fullOfInstruments());
}
void BM_BindNothingMatches(benchmark::State &state)
{
    bindPass(state, fullOfOtherCode());
}

// state.range(0) instruments, then Sleep: one frame per sample. The native and the interpreted
// run are registered side by side for each count, so one run of the program pairs them.
void runInstruments(benchmark::State &state, bool native)
{
    Frontend frontend;
    ScopedFrontend installed(&frontend);
    {
        DspTestOwner owner;
        if (!native) owner.dsp.registerInstruments(nullptr, 0);
        std::vector<uint16_t> code = {dspasm::kNop};
        for (int64_t i = 0; i < state.range(0); ++i) code.insert(code.end(), kAdd.begin(), kAdd.end());
        code.push_back(dspasm::kSleep);
        owner.writeCodeWords(0, code);
        owner.dsp.EORam[dsp3DO::kFrameLength] = 568;
        owner.setRun(true);
        for (auto _ : state) benchmark::DoNotOptimize(owner.dsp.nextSample());
        state.counters["samples/s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
}

void BM_InstrumentsNative(benchmark::State &state)
{
    runInstruments(state, true);
}
void BM_InstrumentsInterpreted(benchmark::State &state)
{
    runInstruments(state, false);
}

} // namespace

BENCHMARK(BM_BindFullOfInstruments);
BENCHMARK(BM_BindNothingMatches);
BENCHMARK(BM_InstrumentsNative)->Arg(1)->Arg(80);
BENCHMARK(BM_InstrumentsInterpreted)->Arg(1)->Arg(80);
