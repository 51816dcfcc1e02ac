// The file-tree fuzz harness as a regression test of the ordinary build: its seed corpus, then
// volumes that fan out, hold long names and loops, with every directory word set to edge
// values and with bytes flipped. The harness aborts on any failed property; the sanitizer
// build catches every out-of-bounds access.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_filetree.cpp"

#include "media/tests/volume_fuzz.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace synth;

namespace {

std::vector<Bytes> volumes()
{
    OperaVolume tree;
    tree.root.entriesPerBlock = 3;
    tree.root.dirs.push_back({"System", {}, {{"Kernel", countingBytes(3000)}}});
    tree.root.files.push_back({std::string(31, '\xD0') + "a", countingBytes(100)});
    tree.root.files.push_back({std::string(31, '\xD0') + "b", countingBytes(200)});
    tree.root.files.push_back({"..", countingBytes(10)});
    return {buildOperaVolume(tree), fanOutVolume(5, 10, countingBytes(100)), fanOutVolume(4, 20)};
}

TEST(FileTreeFuzz, Corpus)
{
    replayCorpus(fuzzFileTree, "filetree");
}

TEST(FileTreeFuzz, EdgeValuesInDirectoryWords)
{
    for (const Bytes &volume : volumes()) {
        const size_t root = size_t(getWord(volume, 100)) * 2048;
        // The block header, and the words of the first entry that steer a walk: flags, block
        // size, bytes, blocks, copy count and first block.
        std::vector<size_t> words;
        for (size_t at = root; at < root + 20; at += 4) words.push_back(at);
        for (size_t word : {0, 12, 16, 20, 64, 68}) words.push_back(root + 20 + word);
        runEdgeValues(fuzzFileTree, volume, words,
                      {0, 1, 2, 0x7FFFFFFF, 0x80000000u, 0xC0000001u, 0xFFFFFFFFu});
    }
}

TEST(FileTreeFuzz, Flips)
{
    std::mt19937 rng(29);
    for (const Bytes &volume : volumes()) runFlips(fuzzFileTree, volume, rng, 40, 6);
}

} // namespace
