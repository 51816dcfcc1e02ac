// The CEL engine's fuzz harness as a regression test: every seed of its corpus, deterministic
// mutations of the seeds (bit flips, byte changes, insertions, deletions, splices) and random
// inputs. The harness aborts on a failed property; the sanitizer build catches every access
// outside memory, and a walk that does not end fails the test by its time limit.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_cel.cpp"
#include "fuzz/fuzz_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

using Input = std::vector<uint8_t>;

Input mutate(const std::vector<Input> &corpus, std::mt19937 &rng)
{
    Input data = corpus[rng() % corpus.size()];
    const int steps = 1 + int(rng() % 6);
    for (int s = 0; s < steps; ++s) {
        const size_t at = rng() % data.size();
        switch (rng() % 5) {
        case 0: data[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: data[at] = uint8_t(rng()); break;
        case 2: data.insert(data.begin() + std::ptrdiff_t(at), uint8_t(rng())); break;
        case 3:
            if (data.size() > 65) data.erase(data.begin() + std::ptrdiff_t(at));
            break;
        default: {
            const Input &other = corpus[rng() % corpus.size()];
            const size_t from = rng() % other.size();
            const size_t length = std::min<size_t>(other.size() - from, 1 + rng() % 32);
            std::copy_n(other.begin() + std::ptrdiff_t(from), std::min(length, data.size() - at),
                        data.begin() + std::ptrdiff_t(at));
            break;
        }
        }
    }
    return data;
}

TEST(gfxCELFuzz, seedsAndMutations)
{
    const std::vector<Input> corpus = fuzzCorpus("cel");
    ASSERT_GE(corpus.size(), 3u);
    for (const Input &seed : corpus) fuzzCelWalk(seed.data(), seed.size());
    std::mt19937 rng(2026);
    for (int k = 0; k < 500; ++k) {
        const Input data = mutate(corpus, rng);
        fuzzCelWalk(data.data(), data.size());
    }
}

TEST(gfxCELFuzz, randomInputs)
{
    std::mt19937 rng(18);
    for (int k = 0; k < 200; ++k) {
        Input data(64 + rng() % 2048);
        // Mostly small words, so pointers land inside the input and flags vary.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 4 < 2 && rng() % 4 ? 0 : rng());
        fuzzCelWalk(data.data(), data.size());
    }
}

} // namespace
