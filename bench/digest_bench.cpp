// Digest throughput in MB/s over a 64 MiB buffer fed in 4 MiB pieces, the way the collection
// hashes a dump. Compare with `md5sum` and `sha1sum` over a file of the same size.
#include "acore/adigest.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

const std::vector<uint8_t> &testData()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(64u << 20);
        std::mt19937 rng(1);
        for (uint8_t &b : bytes) b = uint8_t(rng());
        return bytes;
    }();
    return data;
}

void digestThroughput(benchmark::State &state, int kind)
{
    const std::vector<uint8_t> &data = testData();
    const int piece = 4 << 20;
    for (auto _ : state) {
        ADigest digest(kind);
        for (size_t pos = 0; pos < data.size(); pos += piece) digest.update(data.data() + pos, piece);
        benchmark::DoNotOptimize(digest.result());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_DigestMd5(benchmark::State &state)
{
    digestThroughput(state, ADigest::MD5);
}
void BM_DigestSha1(benchmark::State &state)
{
    digestThroughput(state, ADigest::SHA1);
}
void BM_DigestCrc32(benchmark::State &state)
{
    digestThroughput(state, ADigest::CRC32);
}

void BM_DataCrc32(benchmark::State &state)
{
    const std::vector<uint8_t> &data = testData();
    for (auto _ : state) benchmark::DoNotOptimize(dataCrc32(data.data(), int(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

} // namespace

BENCHMARK(BM_DigestMd5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataCrc32)->Unit(benchmark::kMillisecond);
