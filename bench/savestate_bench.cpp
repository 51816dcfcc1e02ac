// Save-state time and size for a machine of 3 MB of state (the size of a 3DO's memories):
// a key state (full), a delta after one frame of changes, and loads of the newest state
// (in the cache) and of a full state read from the file. Goals: a key-state save within one
// 60 Hz frame (16 ms), a delta save within 2 ms.
#include "savestate/savestation.h"
#include "savestate/tests/state_machine.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kStateBytes = 3 * 1024 * 1024;

// Memory that packs about as well as a running game's: runs of zeros, repeated tiles and
// noise.
void fillLikeAGame(stateTest::testMachine &machine)
{
    std::mt19937 rng(3);
    std::vector<uint8_t> &ram = machine.vdp->vram;
    for (size_t at = 0; at < ram.size();) {
        const size_t run = std::min<size_t>(ram.size() - at, 64 + rng() % 4096);
        switch (rng() % 3) {
        case 0: std::fill_n(ram.begin() + int64_t(at), run, 0); break;
        case 1:
            for (size_t k = 0; k < run; ++k) ram[at + k] = uint8_t(k % 32 * 7);
            break;
        default:
            for (size_t k = 0; k < run; ++k) ram[at + k] = uint8_t(rng());
            break;
        }
        at += run;
    }
}

ATHash<AString, dumpSignature> media(int disc)
{
    dumpSignature sign;
    sign.size = 1 << 20 | disc;
    ATHash<AString, dumpSignature> signs;
    signs.insert("cd", sign);
    return signs;
}

void BM_KeyStateSave(benchmark::State &state)
{
    stateTest::scratchDir dir;
    stateTest::testMachine machine(kStateBytes);
    fillLikeAGame(machine);
    saveStation station(dir.file("bench.states").c_str(), "3DO");
    int disc = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        machine.step(uint32_t(disc), 4096);
        // Other media every time: every state is full.
        if (!station.Save(&machine, media(++disc), nullptr, 0)) state.SkipWithError("save failed");
        state.PauseTiming();
        bytes = station.stateIndex[station.stateCount() - 1].head.totalLength;
        station.deleteStates(ATArray<int>().append(station.stateCount() - 1));
        state.ResumeTiming();
    }
    state.counters["state_bytes"] = double(bytes);
}
BENCHMARK(BM_KeyStateSave)->Unit(benchmark::kMillisecond);

void BM_DeltaSave(benchmark::State &state)
{
    stateTest::scratchDir dir;
    stateTest::testMachine machine(kStateBytes);
    fillLikeAGame(machine);
    saveStation station(dir.file("bench.states").c_str(), "3DO");
    station.Save(&machine, media(0), nullptr, 0);
    uint32_t frame = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // One frame of a game: a few KB of memory change.
        machine.step(++frame, 4096);
        state.ResumeTiming();
        if (!station.Save(&machine, media(0), nullptr, 0)) state.SkipWithError("save failed");
        bytes = station.stateIndex[station.stateCount() - 1].head.totalLength;
        if (!(station.stateFlags(station.stateCount() - 1) & 1)) state.SkipWithError("not a delta");
    }
    state.counters["state_bytes"] = double(bytes);
}
BENCHMARK(BM_DeltaSave)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_LoadNewest(benchmark::State &state)
{
    stateTest::scratchDir dir;
    stateTest::testMachine machine(kStateBytes);
    fillLikeAGame(machine);
    saveStation station(dir.file("bench.states").c_str(), "3DO");
    station.Save(&machine, media(0), nullptr, 0);
    for (auto _ : state)
        if (!station.Load(&machine, -1)) state.SkipWithError("load failed");
}
BENCHMARK(BM_LoadNewest)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State &state)
{
    stateTest::scratchDir dir;
    stateTest::testMachine machine(kStateBytes);
    fillLikeAGame(machine);
    saveStation station(dir.file("bench.states").c_str(), "3DO");
    station.Save(&machine, media(0), nullptr, 0);
    for (auto _ : state) {
        station.cachedIndex = -1;
        if (!station.Load(&machine, 0)) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

} // namespace
