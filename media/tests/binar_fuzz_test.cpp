// The archive fuzz harness as a regression test of the ordinary build: every seed of its
// corpus, then deterministic damage aimed at the archive's structure - every header field
// set to edge values, tables replaced by coded offset lists of chosen shapes - and plain
// byte flips and cuts. The harness aborts on any failed property; the sanitizer build
// catches every out-of-bounds access.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_binar.cpp"
#include "fuzz/fuzz_corpus.h"

#include "acore/apack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using Input = std::vector<uint8_t>;

// The harness silences the log for good, as suits a fuzzer's process of its own; here the log
// is silent for each run only, and the tests after these in the process log as before.
void run(const Input &input)
{
    const aLogSink previous = aSetLogSink(dropMessage);
    fuzzBinArchive(input.data(), input.size());
    aSetLogSink(previous);
}

// Header fields: offset and width.
const std::pair<int, int> kFields[] = {{0, 8},   {8, 4},  {12, 4}, {16, 2}, {18, 2}, {20, 20}, {40, 16},
                                       {56, 16}, {72, 8}, {80, 8}, {88, 4}, {92, 4}, {96, 4},  {100, 4}};

TEST(BinArFuzzRegression, SeedsAndHeaderFieldsAtEdgeValues)
{
    const std::vector<Input> corpus = fuzzCorpus("binar");
    ASSERT_GE(corpus.size(), 5u);
    for (const Input &seed : corpus) {
        run(seed);
        for (const auto &[offset, width] : kFields) {
            for (uint64_t value :
                 {uint64_t(0), uint64_t(1), uint64_t(2047), uint64_t(2048), uint64_t(0x7FFFFFFF),
                  uint64_t(0x80000000), ~uint64_t(0), uint64_t(seed.size()), uint64_t(seed.size() - 1),
                  uint64_t(1) << 20, uint64_t(binArFile::MaxBlocks)}) {
                Input damaged = seed;
                for (int i = 0; i < width && offset + i < int(damaged.size()); ++i)
                    damaged[size_t(offset + i)] = i < 8 ? uint8_t(value >> (8 * i)) : 0;
                run(damaged);
            }
        }
    }
}

TEST(BinArFuzzRegression, ForgedTables)
{
    const std::vector<Input> corpus = fuzzCorpus("binar");
    std::mt19937_64 rng(11);
    for (const Input &seed : corpus) {
        uint64_t tableOffset = 0;
        for (int i = 7; i >= 0; --i) tableOffset = tableOffset << 8 | seed[size_t(80 + i)];
        const uint32_t blocks = uint32_t(seed[88] | seed[89] << 8) + (seed[96] | seed[97] ? 1 : 0);
        for (int round = 0; round < 60; ++round) {
            // Offsets near the real ones: repeats, steps back, the table itself, the header.
            ATArray<int64_t> offsets;
            const uint32_t count = blocks + uint32_t(rng() % 3) - 1;
            for (uint32_t i = 0; i < count && i < 10000; ++i) {
                switch (rng() % 5) {
                case 0: offsets.append(int64_t(rng() % (tableOffset + 2))); break;
                case 1:
                    offsets.append(offsets.count() ? offsets[int(rng() % uint64_t(offsets.count()))] : 0);
                    break;
                case 2: offsets.append(int64_t(tableOffset) - int64_t(rng() % 4)); break;
                case 3: offsets.append(int64_t(rng())); break;
                default: offsets.append(int64_t(126 + i * 40)); break;
                }
            }
            const AData stream = encodeBlockTable(offsets);
            const AData packed = packData(stream.constData(), stream.size());
            Input forged(seed.begin(), seed.begin() + int64_t(std::min<uint64_t>(tableOffset, seed.size())));
            forged.insert(forged.end(), packed.constData(), packed.constData() + packed.size());
            run(forged);
        }
    }
}

TEST(BinArFuzzRegression, ByteFlipsAndCuts)
{
    const std::vector<Input> corpus = fuzzCorpus("binar");
    std::mt19937 rng(2026);
    for (int k = 0; k < 1500; ++k) {
        Input data = corpus[rng() % corpus.size()];
        for (int steps = 1 + int(rng() % 3); steps > 0 && !data.empty(); --steps) {
            const size_t at = rng() % data.size();
            switch (rng() % 3) {
            case 0: data[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: data[at] = uint8_t(rng()); break;
            default: data.resize(at); break;
            }
        }
        run(data);
    }
    run({});
}

} // namespace
