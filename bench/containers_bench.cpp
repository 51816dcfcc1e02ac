// The framework's containers against the standard library: copying (a shared handle versus a
// deep copy, and the first write that makes the copy private), appending, and hash insert and
// lookup with path-like keys.
#include "acore/adata.h"
#include "acore/athash.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Builds n distinct keys that share a long prefix, so comparing two of them runs through 32 equal
// characters before the index. For i = 2 the tail is 15838 % 1000 = 838, giving
// "Library/Platform-3DO/Dump<index=2>/Signature/838". Tails repeat every 1000 keys; the index
// keeps the keys unique. The product must fit an int, which holds up to i = 271181.
std::vector<std::string> pathKeys(int n)
{
    std::vector<std::string> keys;
    keys.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        keys.push_back("Library/Platform-3DO/Dump<index=" + std::to_string(i) + ">/Signature/" +
                       std::to_string(i * 7919 % 1000));
    return keys;
}

// Goes through c_str(), so the text must hold no zero byte; the keys from pathKeys have none.
// Callers convert before their timed loop, which keeps this cost out of the figures.
std::vector<AString> toAStrings(const std::vector<std::string> &keys)
{
    std::vector<AString> result;
    result.reserve(keys.size());
    for (const std::string &k : keys) result.emplace_back(k.c_str());
    return result;
}

// ---- copying ----

void copyATArray(benchmark::State &state)
{
    ATArray<int> source;
    for (int i = 0; i < state.range(0); ++i) source.append(i);
    // Only the loop body is timed, so filling the source above costs nothing in the result. The
    // copy's destruction at the end of each pass is included.
    for (auto _ : state) {
        ATArray<int> copy = source;
        benchmark::DoNotOptimize(copy.constData());
    }
}

void copyStdVector(benchmark::State &state)
{
    std::vector<int> source;
    for (int i = 0; i < state.range(0); ++i) source.push_back(i);
    for (auto _ : state) {
        std::vector<int> copy = source;
        benchmark::DoNotOptimize(copy.data());
    }
}

// A copy followed by one write: the shared handle pays for its private copy here.
void copyAndWriteATArray(benchmark::State &state)
{
    ATArray<int> source;
    for (int i = 0; i < state.range(0); ++i) source.append(i);
    for (auto _ : state) {
        ATArray<int> copy = source;
        // The source outlives every copy, so each pass starts from a shared handle and pays for
        // the private copy again. Index 0 needs a non-empty array; the smallest registered size is
        // 16.
        copy[0] = 1;
        benchmark::DoNotOptimize(copy.constData());
    }
}

void copyAData(benchmark::State &state)
{
    const std::vector<uint8_t> bytes(size_t(state.range(0)), 0x5A);
    // The length is passed as int32_t, so sizes must stay below 2 GiB.
    const AData source(bytes.data(), int32_t(bytes.size()));
    for (auto _ : state) {
        AData copy = source;
        benchmark::DoNotOptimize(copy.constData());
    }
}

void copyStdBytes(benchmark::State &state)
{
    const std::vector<uint8_t> source(size_t(state.range(0)), 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> copy = source;
        benchmark::DoNotOptimize(copy.data());
    }
}

void copyATHash(benchmark::State &state)
{
    const std::vector<AString> keys = toAStrings(pathKeys(int(state.range(0))));
    ATHash<AString, int> source;
    for (size_t i = 0; i < keys.size(); ++i) source.insert(keys[i], int(i));
    for (auto _ : state) {
        ATHash<AString, int> copy = source;
        benchmark::DoNotOptimize(copy.count());
    }
}

void copyStdUnorderedMap(benchmark::State &state)
{
    const std::vector<std::string> keys = pathKeys(int(state.range(0)));
    std::unordered_map<std::string, int> source;
    for (size_t i = 0; i < keys.size(); ++i) source.emplace(keys[i], int(i));
    for (auto _ : state) {
        // Allocates a node for each entry and copies its string. The shortest key has 46
        // characters, too long for the usual small-string buffers, so the key text is allocated as
        // well.
        std::unordered_map<std::string, int> copy = source;
        benchmark::DoNotOptimize(copy.size());
    }
}

// ---- appending ----

void appendATArray(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        // Starts empty with no reserve on purpose: growing the storage is part of what is timed,
        // as in appendStdVector.
        ATArray<int> array;
        for (int i = 0; i < n; ++i) array.append(i);
        benchmark::DoNotOptimize(array.constData());
    }
    // Turns the time into elements per second: 50 iterations of n = 1000 count as 50,000 items.
    // The iteration count is complete only after the loop.
    state.SetItemsProcessed(state.iterations() * n);
}

void appendStdVector(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        std::vector<int> array;
        for (int i = 0; i < n; ++i) array.push_back(i);
        benchmark::DoNotOptimize(array.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// ---- hash insert and lookup ----

void insertATHash(benchmark::State &state)
{
    const std::vector<AString> keys = toAStrings(pathKeys(int(state.range(0))));
    for (auto _ : state) {
        // A fresh table each pass makes every insert a new entry, and includes growth and teardown
        // in the time.
        ATHash<AString, int> hash;
        for (size_t i = 0; i < keys.size(); ++i) hash.insert(keys[i], int(i));
        benchmark::DoNotOptimize(hash.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void insertStdUnorderedMap(benchmark::State &state)
{
    const std::vector<std::string> keys = pathKeys(int(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, int> map;
        // operator[] first creates a zero value, then assigns over it. A repeated key would be
        // overwritten here, but kept by the emplace used elsewhere; with unique keys both give the
        // same map.
        for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = int(i);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void lookupATHash(benchmark::State &state)
{
    const std::vector<AString> keys = toAStrings(pathKeys(int(state.range(0))));
    ATHash<AString, int> hash;
    for (size_t i = 0; i < keys.size(); ++i) hash.insert(keys[i], int(i));
    for (auto _ : state) {
        int64_t sum = 0;
        // Summing the results makes every lookup count, so the compiler cannot drop any.
        for (const AString &k : keys) sum += hash.indexOf(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void lookupStdUnorderedMap(benchmark::State &state)
{
    const std::vector<std::string> keys = pathKeys(int(state.range(0)));
    std::unordered_map<std::string, int> map;
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], int(i));
    for (auto _ : state) {
        int64_t sum = 0;
        // Dereferencing find() without checking for end() is valid only because the map was filled
        // from these same keys. The 64-bit sum leaves headroom: 65,536 keys add up to
        // 2,147,450,880, just under the limit of a 32-bit int.
        for (const std::string &k : keys) sum += map.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// Keep the sizes of each pair equal, or their rows no longer compare.
BENCHMARK(copyATArray)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(copyStdVector)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(copyAndWriteATArray)->Arg(16)->Arg(4096)->Arg(1 << 20);
// These sizes are bytes, while the array benchmarks above count ints, so equal arguments do not
// mean equal memory.
BENCHMARK(copyAData)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(copyStdBytes)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(copyATHash)->Arg(16)->Arg(4096);
BENCHMARK(copyStdUnorderedMap)->Arg(16)->Arg(4096);
BENCHMARK(appendATArray)->Arg(1000)->Arg(100000);
BENCHMARK(appendStdVector)->Arg(1000)->Arg(100000);
BENCHMARK(insertATHash)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(insertStdUnorderedMap)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(lookupATHash)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(lookupStdUnorderedMap)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
