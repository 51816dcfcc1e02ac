// The Opera fuzz harness as a regression test of the ordinary build: its seed corpus, then
// synthetic volumes (plain and raw) with every header and directory word set to edge values,
// cut at many lengths and with bytes flipped. The harness aborts on any failed property; the
// sanitizer build catches every out-of-bounds access.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_corpus.h"
#include "fuzz/fuzz_opera.cpp"

#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace synth;

namespace {

void run(const Bytes &input)
{
    fuzzOperaVolume(input.data(), input.size());
}

std::vector<Bytes> volumes()
{
    OperaVolume tree;
    tree.root.entriesPerBlock = 2;
    tree.root.dirs.push_back({"System", {}, {{"Kernel", countingBytes(3000)}}, 2});
    for (const char *name : {"a", "b", "c"}) tree.root.files.push_back({name, countingBytes(100), 2});
    OperaVolume rom = tree;
    rom.label = "rom";
    return {buildOperaVolume(tree), buildOperaVolume(rom)};
}

TEST(OperaFuzz, Corpus)
{
    int seen = 0;
    for (const Bytes &seed : fuzzCorpus("opera")) {
        run(seed);
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(OperaFuzz, EdgeValuesInEveryStructureWord)
{
    const uint32_t values[] = {0, 1, 19, 20, 2047, 2048, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (const Bytes &volume : volumes()) {
        const uint32_t root = getWord(volume, 100);
        std::vector<size_t> words;
        for (size_t at = 0; at < 132; at += 4) words.push_back(at);
        for (size_t at = 0; at < 256; at += 4) words.push_back(root * 2048 + at); // header and entries
        for (size_t at : words) {
            for (uint32_t value : values) {
                Bytes damaged = volume;
                putWord(damaged, at, value);
                run(damaged);
            }
        }
    }
}

TEST(OperaFuzz, CutsFlipsAndRawForms)
{
    std::mt19937 rng(17);
    for (const Bytes &volume : volumes()) {
        for (size_t cut = 0; cut < volume.size(); cut += 97) run(Bytes(volume.begin(), volume.begin() + cut));
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = volume;
            for (int flips = 0; flips < 8; ++flips) damaged[rng() % 4096] ^= uint8_t(1 << (rng() % 8));
            run(damaged);
        }
        Bytes raw = rawImage(volume, 2352, 4);
        run(raw);
        run(Bytes(raw.begin(), raw.begin() + raw.size() / 2));
    }
}

} // namespace
