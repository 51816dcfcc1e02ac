// The Opera fuzz harness as a regression test of the ordinary build: its seed corpus, then
// synthetic volumes (plain and raw) with every header and directory word set to edge values,
// cut at many lengths and with bytes flipped. The harness aborts on any failed property; the
// sanitizer build catches every out-of-bounds access.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_opera.cpp"

#include "media/tests/volume_fuzz.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace synth;

namespace {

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
    replayCorpus(fuzzOperaVolume, "opera");
}

TEST(OperaFuzz, EdgeValuesInEveryStructureWord)
{
    for (const Bytes &volume : volumes()) {
        const uint32_t root = getWord(volume, 100);
        std::vector<size_t> words;
        for (size_t at = 0; at < 132; at += 4) words.push_back(at);
        for (size_t at = 0; at < 256; at += 4) words.push_back(root * 2048 + at); // header and entries
        runEdgeValues(fuzzOperaVolume, volume, words,
                      {0, 1, 19, 20, 2047, 2048, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu});
    }
}

TEST(OperaFuzz, CutsFlipsAndRawForms)
{
    std::mt19937 rng(17);
    for (const Bytes &volume : volumes()) {
        for (size_t cut = 0; cut < volume.size(); cut += 97)
            runVolume(fuzzOperaVolume, Bytes(volume.begin(), volume.begin() + ptrdiff_t(cut)));
        runFlips(fuzzOperaVolume, volume, rng, 300, 8, 4096);
        const Bytes raw = rawImage(volume, 2352, 4);
        runVolume(fuzzOperaVolume, raw);
        runVolume(fuzzOperaVolume, Bytes(raw.begin(), raw.begin() + ptrdiff_t(raw.size() / 2)));
    }
}

} // namespace
