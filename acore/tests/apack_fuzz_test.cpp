// The fuzz harnesses of the codec run as regression tests in the ordinary build: every seed
// of their corpus, then a few thousand deterministic mutations of the seeds (bit flips, byte
// changes, insertions, deletions, truncations and splices). A harness aborts on any failed
// property; the sanitizer build catches every out-of-bounds access.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_corpus.h"
#include "fuzz/fuzz_delta.cpp"
#include "fuzz/fuzz_image.cpp"
#include "fuzz/fuzz_unfilter.cpp"
#include "fuzz/fuzz_unpack.cpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using Input = std::vector<uint8_t>;

Input mutate(const std::vector<Input> &corpus, std::mt19937 &rng)
{
    Input data = corpus[rng() % corpus.size()];
    const int steps = 1 + int(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        const size_t at = data.empty() ? 0 : rng() % data.size();
        switch (rng() % 7) {
        case 0:
            if (!data.empty()) data[at] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            if (!data.empty()) {
                static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
                data[at] = rng() % 2 ? uint8_t(rng()) : interesting[rng() % 6];
            }
            break;
        case 2: data.insert(data.begin() + std::ptrdiff_t(at), uint8_t(rng())); break;
        case 3:
            if (!data.empty()) data.erase(data.begin() + std::ptrdiff_t(at));
            break;
        case 4: data.resize(at); break;
        case 5: {
            const Input &other = corpus[rng() % corpus.size()];
            if (!other.empty()) {
                const size_t from = rng() % other.size();
                data.resize(at);
                data.insert(data.end(), other.begin() + std::ptrdiff_t(from), other.end());
            }
            break;
        }
        default:
            if (data.size() > 1) {
                const size_t length = 1 + rng() % std::min<size_t>(data.size() - at, 16);
                const Input piece(data.begin() + std::ptrdiff_t(at),
                                  data.begin() + std::ptrdiff_t(at + length));
                data.insert(data.begin() + std::ptrdiff_t(rng() % data.size()), piece.begin(), piece.end());
            }
            break;
        }
    }
    return data;
}

void runHarness(const char *name, int (*harness)(const uint8_t *, size_t), int mutations)
{
    const std::vector<Input> corpus = fuzzCorpus(name);
    ASSERT_FALSE(corpus.empty());
    for (const Input &seed : corpus) harness(seed.data(), seed.size());
    std::mt19937 rng(2026);
    for (int k = 0; k < mutations; ++k) {
        const Input data = mutate(corpus, rng);
        harness(data.data(), data.size());
    }
    harness(nullptr, 0);
}

} // namespace

TEST(FuzzRegression, UnpackData)
{
    // Damaged headers often claim the most symbols or bytes a stream may hold, which makes
    // each run of this harness slower than the others.
    runHarness("unpack", fuzzUnpackData, 1500);
}

TEST(FuzzRegression, ApplyDelta)
{
    runHarness("delta", fuzzApplyDelta, 4000);
}

TEST(FuzzRegression, ImageDeserialisation)
{
    runHarness("image", fuzzImage, 4000);
}

TEST(FuzzRegression, Unfilter)
{
    runHarness("unfilter", fuzzUnfilter, 4000);
}
