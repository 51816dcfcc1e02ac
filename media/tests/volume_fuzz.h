// The replay of a volume fuzz harness in the ordinary build: its committed seed corpus, then
// synthetic volumes with chosen big-endian words set to edge values and with random bit
// flips. The harness aborts on any failed property; the sanitizer build catches every
// out-of-bounds access.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "fuzz/fuzz_corpus.h"
#include "testsupport/synthetic_media.h"

using VolumeHarness = int (*)(const uint8_t *data, size_t size);

inline void runVolume(VolumeHarness harness, const synth::Bytes &input)
{
    harness(input.data(), input.size());
}

// Runs every seed of fuzz/corpus/<name>; the corpus must not be empty.
inline void replayCorpus(VolumeHarness harness, const char *name)
{
    int seen = 0;
    for (const synth::Bytes &seed : fuzzCorpus(name)) {
        runVolume(harness, seed);
        ++seen;
    }
    EXPECT_GT(seen, 0) << name;
}

// Runs a copy of the volume for each word at each of the byte offsets set to each value.
inline void runEdgeValues(VolumeHarness harness, const synth::Bytes &volume, const std::vector<size_t> &words,
                          const std::vector<uint32_t> &values)
{
    for (size_t at : words) {
        for (uint32_t value : values) {
            synth::Bytes damaged = volume;
            synth::putWord(damaged, at, value);
            runVolume(harness, damaged);
        }
    }
}

// Runs `rounds` copies of the volume, each with `flips` bits flipped at random among its
// first `span` bytes (0: anywhere).
inline void runFlips(VolumeHarness harness, const synth::Bytes &volume, std::mt19937 &rng, int rounds,
                     int flips, size_t span = 0)
{
    for (int round = 0; round < rounds; ++round) {
        synth::Bytes damaged = volume;
        const size_t within = span ? span : damaged.size();
        for (int flip = 0; flip < flips; ++flip) damaged[rng() % within] ^= uint8_t(1 << (rng() % 8));
        runVolume(harness, damaged);
    }
}
