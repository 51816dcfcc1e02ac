// Worker hand-over latency (start a one-run job and wait until the worker is idle again)
// and ABitReader throughput in bits per second.
#include "acore/abitreader.h"
#include "acore/aworker.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

int emptyJob(void *data)
{
    // The pointer is the one given to workerStart, here a local of the benchmark, so that local
    // must outlive the last run.
    ++*static_cast<int *>(data);
    return -1;
}

void BM_WorkerHandOver(benchmark::State &state)
{
    WorkerThread *worker = nullptr;
    if (!workerCreate(&worker, emptyJob)) {
        state.SkipWithError("no thread");
        return;
    }
    int runs = 0;
    // Waiting once before the loop keeps the thread's start-up out of the first timed hand-over.
    workerWaitIdle(&worker, -1, 0);
    for (auto _ : state) {
        workerStart(&worker, &runs, false);
        workerWaitIdle(&worker, -1, 0);
    }
    workerDestroy(&worker);
    benchmark::DoNotOptimize(runs);
    state.SetItemsProcessed(state.iterations());
}
// The job runs on another thread, so the benchmark thread's CPU time would miss part of the
// latency; wall time covers it.
BENCHMARK(BM_WorkerHandOver)->UseRealTime();

// Emulated memory answering byte fetches, as the CEL engine's does.
class Memory : public ADelegateAllow {
public:
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16);
    // The mask wraps addresses at 64 KiB, so 0x10005 reads byte 5 and the index stays inside the
    // vector.
    uint8_t peek(uint32_t address) { return bytes[address & 0xFFFF]; }
};

void BM_BitReader(benchmark::State &state)
{
    Memory memory;
    for (size_t i = 0; i < memory.bytes.size(); ++i) memory.bytes[i] = uint8_t(i * 37 + 11);
    ABitReader reader;
    reader.source.bind(&memory, &Memory::peek);
    const int bits = int(state.range(0));
    const int reads = 4096;
    uint32_t sum = 0;
    for (auto _ : state) {
        // Rewinding makes each iteration read the same data: 4096 reads of 16 bits span 8192
        // bytes.
        reader.base = 0x1000;
        reader.offset = 0;
        reader.bitPos = 0;
        reader.bitsPerRead = bits;
        for (int i = 0; i < reads; ++i) sum += reader.read();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["bits/s"] =
        benchmark::Counter(double(state.iterations()) * reads * bits, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BitReader)->Arg(1)->Arg(4)->Arg(8)->Arg(16);

} // namespace
