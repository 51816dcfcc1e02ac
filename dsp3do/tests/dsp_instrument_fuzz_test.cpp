// The instrument-file fuzz harness as a regression test of the ordinary build: its seed corpus,
// then the synthetic instruments with every 32-bit word set to edge values, cut at every length
// and with bytes flipped. The harness aborts on any failed property; the sanitizer build catches
// every out-of-bounds access.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_corpus.h"
#include "fuzz/fuzz_dsp_instrument.cpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "dsp3do/tests/dsp_test_instruments.h"

namespace {

using Bytes = std::vector<uint8_t>;

void run(const Bytes &input)
{
    fuzzDspInstrument(input.data(), input.size());
}

TEST(DspInstrumentFuzz, Corpus)
{
    int seen = 0;
    for (const Bytes &seed : fuzzCorpus("dsp_instrument")) {
        run(seed);
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(DspInstrumentFuzz, EdgeValuesCutsAndFlips)
{
    const uint32_t values[] = {0,     1,     2,          3,           15,          16,         17,
                               0x3FF, 0x400, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
    std::mt19937 rng(29);
    for (const TestInstrument &t : dsptest::instrumentSet("e2e")) {
        const Bytes file = t.file();
        for (size_t at = 0; at + 4 <= file.size(); at += 2) {
            for (uint32_t value : values) {
                Bytes damaged = file;
                for (int i = 0; i < 4; ++i) damaged[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
                run(damaged);
            }
        }
        for (size_t cut = 0; cut <= file.size(); ++cut) run(Bytes(file.begin(), file.begin() + long(cut)));
        for (int round = 0; round < 500; ++round) {
            Bytes damaged = file;
            for (int flips = 0; flips < 4; ++flips)
                damaged[rng() % damaged.size()] ^= uint8_t(1 << (rng() % 8));
            run(damaged);
        }
    }
}

} // namespace
