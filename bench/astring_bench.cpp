// AString against std::string: appending and copying (a shared handle versus a deep copy).
#include "astring.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_AStringAppendChar(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        AString s;
        for (int i = 0; i < n; ++i)
            s += char('a' + (i & 15));
        benchmark::DoNotOptimize(s.constData());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdStringAppendChar(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += char('a' + (i & 15));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AStringAppendWord(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        AString s;
        for (int i = 0; i < n; ++i)
            s += "device/item";
        benchmark::DoNotOptimize(s.constData());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdStringAppendWord(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "device/item";
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AStringCopy(benchmark::State &state)
{
    const AString source(std::string(size_t(state.range(0)), 'x').c_str());
    for (auto _ : state) {
        AString copy = source;
        benchmark::DoNotOptimize(copy.constData());
    }
}

void BM_StdStringCopy(benchmark::State &state)
{
    const std::string source(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        std::string copy = source;
        benchmark::DoNotOptimize(copy.data());
    }
}

// Copy, then write one byte: the write pays for the block copy.
void BM_AStringCopyThenWrite(benchmark::State &state)
{
    const AString source(std::string(size_t(state.range(0)), 'x').c_str());
    for (auto _ : state) {
        AString copy = source;
        copy[0] = 'y';
        benchmark::DoNotOptimize(copy.constData());
    }
}

void BM_StdStringCopyThenWrite(benchmark::State &state)
{
    const std::string source(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        std::string copy = source;
        copy[0] = 'y';
        benchmark::DoNotOptimize(copy.data());
    }
}

} // namespace

BENCHMARK(BM_AStringAppendChar)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdStringAppendChar)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_AStringAppendWord)->Arg(16)->Arg(1024);
BENCHMARK(BM_StdStringAppendWord)->Arg(16)->Arg(1024);
BENCHMARK(BM_AStringCopy)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(BM_StdStringCopy)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(BM_AStringCopyThenWrite)->Arg(64)->Arg(4096);
BENCHMARK(BM_StdStringCopyThenWrite)->Arg(64)->Arg(4096);
