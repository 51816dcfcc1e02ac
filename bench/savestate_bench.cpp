// Save-state time and size for a machine of 3 MB of state (the size of a 3DO's memories):
// a key state (full), a delta after one frame of changes (on a short and on a long stack),
// and loads of the newest state (in the cache) and of a full state read from the
// file. Goals: a key-state save within one 60 Hz frame (16 ms), a delta save within 2 ms.
//
// A save after a quick save replaces the temporary newest state, on a stack of one state and
// on a stack of hundreds (Master System-sized states, and 3DO-sized key states, as a 3DO game
// played for a long time leaves them). Goal: the large stack costs about what the small one
// does, since only the temporary state is moved, never the stack.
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

// Delta saves after one frame each, into a stack of one state and into one that already
// holds hundreds (mostly deltas, a key state whenever the deltas outweigh the last one). Each
// save takes the stack's lock and reads its index again only when another station changed the
// file. Goal: the long stack costs what the short one does.
void BM_DeltaSave(benchmark::State &state)
{
    stateTest::scratchDir dir;
    stateTest::testMachine machine(kStateBytes);
    fillLikeAGame(machine);
    saveStation station(dir.file("bench.states").c_str(), "3DO");
    uint32_t frame = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        machine.step(++frame, 4096);
        if (!station.Save(&machine, media(0), nullptr, 0)) state.SkipWithError("building the stack failed");
    }
    int64_t bytes = 0;
    int keyStates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // One frame of a game: a few KB of memory change.
        machine.step(++frame, 4096);
        state.ResumeTiming();
        if (!station.Save(&machine, media(0), nullptr, 0)) {
            state.SkipWithError("save failed");
            break;
        }
        bytes = station.stateIndex[station.stateCount() - 1].head.totalLength;
        keyStates += !(station.stateFlags(station.stateCount() - 1) & 1);
    }
    state.counters["state_bytes"] = double(bytes);
    state.counters["key_states"] = keyStates;
}
BENCHMARK(BM_DeltaSave)->ArgName("states")->Arg(1)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(100);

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

// One save after a quick save, as the collection makes it: the station is opened again after
// the quick save (the state view reads the new stack), then the normal save replaces the
// temporary state. The stack goes back to its size (the newest state is cut off) between
// rounds, outside the timing.
void saveAfterQuickSave(benchmark::State &state, int memoryBytes, const char *platform,
                        bool newMediaEachState)
{
    const int states = int(state.range(0));
    stateTest::scratchDir dir;
    const std::string name = dir.file("bench.states");
    stateTest::testMachine machine(memoryBytes, platform);
    fillLikeAGame(machine);
    {
        saveStation station(name.c_str(), platform);
        for (int i = 0; i < states; ++i) {
            machine.step(uint32_t(i), 4096);
            if (!station.Save(&machine, media(newMediaEachState ? i : 0), nullptr, 0)) {
                state.SkipWithError("building the stack failed");
                return;
            }
        }
    }
    const ATHash<AString, dumpSignature> signs = media(newMediaEachState ? states : 0);
    uint32_t frame = uint32_t(states);
    int64_t stackBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            saveStation station(name.c_str(), platform);
            machine.step(++frame, 4096);
            if (!station.Save(&machine, signs, nullptr, saveStation::TemporaryState))
                state.SkipWithError("quick save failed");
        }
        saveStation station(name.c_str(), platform);
        machine.step(++frame, 4096);
        state.ResumeTiming();
        if (!station.Save(&machine, signs, nullptr, 0)) state.SkipWithError("save failed");
        state.PauseTiming();
        if (station.stateCount() != states + 1 || station.lastIsTemporary())
            state.SkipWithError("the save did not replace the temporary state");
        stackBytes = station.stateIndex[states].position;
        station.deleteStates(ATArray<int>().append(states));
        state.ResumeTiming();
    }
    state.counters["stack_bytes"] = double(stackBytes);
}

// Master System: 8 KB of work RAM and 16 KB of video memory.
void BM_SaveAfterQuickSaveMasterSystem(benchmark::State &state)
{
    saveAfterQuickSave(state, 24 * 1024, "SMS", false);
}
BENCHMARK(BM_SaveAfterQuickSaveMasterSystem)
    ->ArgName("states")
    ->Arg(1)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond);

// 3DO-sized key states, one per saved moment (each on other media, so none is a delta).
void BM_SaveAfterQuickSave3DO(benchmark::State &state)
{
    saveAfterQuickSave(state, kStateBytes, "3DO", true);
}
BENCHMARK(BM_SaveAfterQuickSave3DO)->ArgName("states")->Arg(1)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace
