// AString against std::string: appending and copying (a shared handle versus a deep copy).
// Each of these runs once per string type; toLower reports MB/s of its input.
#include "acore/astring.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char *text(const AString &s)
{
    return s.constData();
}
const char *text(const std::string &s)
{
    return s.data();
}

template <typename S>
S filled(int64_t n)
{
    return S(std::string(size_t(n), 'x').c_str());
}

template <typename S>
void appendChar(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        S s;
        for (int i = 0; i < n; ++i) s += char('a' + (i & 15));
        benchmark::DoNotOptimize(text(s));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <typename S>
void appendWord(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        S s;
        for (int i = 0; i < n; ++i) s += "device/item";
        benchmark::DoNotOptimize(text(s));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <typename S>
void copy(benchmark::State &state)
{
    const S source = filled<S>(state.range(0));
    for (auto _ : state) {
        S copied = source;
        benchmark::DoNotOptimize(text(copied));
    }
}

// Copy, then write one byte: for AString the write pays for the block copy.
template <typename S>
void copyThenWrite(benchmark::State &state)
{
    const S source = filled<S>(state.range(0));
    for (auto _ : state) {
        S copied = source;
        copied[0] = 'y';
        benchmark::DoNotOptimize(text(copied));
    }
}

// Lower-casing mixed Latin and Cyrillic text through the letter-case table.
void toLower(benchmark::State &state)
{
    AString source;
    while (source.length() < state.range(0)) source += "Game Title \xD0\x98\xD0\x93\xD0\xA0\xD0\x90 ";
    for (auto _ : state) {
        const AString lowered = source.toLower();
        benchmark::DoNotOptimize(lowered.constData());
    }
    state.SetBytesProcessed(state.iterations() * source.length());
}

} // namespace

BENCHMARK(toLower)->Arg(4096);
BENCHMARK_TEMPLATE(appendChar, AString)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK_TEMPLATE(appendChar, std::string)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK_TEMPLATE(appendWord, AString)->Arg(16)->Arg(1024);
BENCHMARK_TEMPLATE(appendWord, std::string)->Arg(16)->Arg(1024);
BENCHMARK_TEMPLATE(copy, AString)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK_TEMPLATE(copy, std::string)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK_TEMPLATE(copyThenWrite, AString)->Arg(64)->Arg(4096);
BENCHMARK_TEMPLATE(copyThenWrite, std::string)->Arg(64)->Arg(4096);
