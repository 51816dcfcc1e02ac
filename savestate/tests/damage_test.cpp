// Damaged state files: the fuzz harness of the reader run as a regression test over a file
// cut at every offset, with every byte flipped and with chunk heads given edge values. The
// harness aborts on a failed property; the sanitizer build catches every access outside a
// buffer. Cut files also keep every state that ends before the cut.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_corpus.h"
#include "fuzz/fuzz_savestate.cpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace stateTest;

namespace {

struct seedFile {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> snapshots;
    std::vector<int64_t> ends; // end of each state
};

// Four states: full with a thumbnail, a delta, a full one after a media change and a
// temporary delta at the end.
seedFile makeSeed()
{
    scratchDir dir;
    const std::string name = dir.file("seed.states");
    seedFile seed;
    testMachine machine(256);
    saveStation station(name.c_str(), "SMS");
    AImage picture;
    picture.create(4, 3);
    for (int i = 0; i < 12; ++i) picture.cells()[i] = int32_t(0xFF102030u + uint32_t(i));
    dumpSignature sign;
    sign.size = 4096;
    ATHash<AString, dumpSignature> signs;
    signs.insert("cart", sign);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) {
        if (i == 2) signs.insert("bios", sign);
        machine.step(uint32_t(i + 1), i == 0 ? 200 : 8);
        EXPECT_TRUE(station.Save(&machine, signs, i == 0 ? &picture : nullptr, i == 3 ? 2 : 0));
        seed.snapshots.push_back(machine.snapshot());
        const chunkEntry &last = station.stateIndex[station.stateCount() - 1];
        seed.ends.push_back(last.position + last.head.totalLength);
    }
    testing::internal::GetCapturedStderr();
    seed.bytes = readBytes(name);
    const char *out = std::getenv("STELVAR_WRITE_STATE_SEED");
    if (out) writeBytes(out, seed.bytes);
    return seed;
}

void run(const std::vector<uint8_t> &input)
{
    // Diagnostics are many and expected; set STELVAR_SHOW_LOG to see them (and the
    // property that failed).
    const bool quiet = !std::getenv("STELVAR_SHOW_LOG");
    if (quiet) testing::internal::CaptureStderr();
    fuzzStateFile(input.data(), input.size());
    if (quiet) testing::internal::GetCapturedStderr();
}

TEST(saveStationDamage, SeedIsWhole)
{
    const seedFile seed = makeSeed();
    ASSERT_EQ(seed.ends.back(), int64_t(seed.bytes.size()));
    run(seed.bytes);
    run({});
}

// The committed corpus of the fuzz harness, among them files that once broke a property.
TEST(saveStationDamage, CorpusFiles)
{
    int files = 0;
    for (const auto &seed : fuzzCorpus("savestate")) {
        run(seed);
        ++files;
    }
    EXPECT_GE(files, 3);
}

TEST(saveStationDamage, CutAtEveryOffset)
{
    const seedFile seed = makeSeed();
    scratchDir dir;
    const std::string name = dir.file("cut.states");
    testMachine machine(256);
    for (size_t cut = 0; cut < seed.bytes.size(); ++cut) {
        const std::vector<uint8_t> bytes(seed.bytes.begin(), seed.bytes.begin() + int64_t(cut));
        run(bytes);
        if (cut < 22) continue;
        writeBytes(name, bytes);
        testing::internal::CaptureStderr();
        saveStation station(name.c_str(), "SMS");
        int whole = 0;
        while (whole < int(seed.ends.size()) && seed.ends[size_t(whole)] <= int64_t(cut)) ++whole;
        ASSERT_EQ(station.stateCount(), whole) << "cut at " << cut;
        for (int i = 0; i < whole; ++i) {
            ASSERT_TRUE(station.Load(&machine, i)) << "cut at " << cut << " state " << i;
            ASSERT_EQ(machine.snapshot(), seed.snapshots[size_t(i)]) << "cut at " << cut << " state " << i;
        }
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(readBytes(name), bytes);
    }
}

TEST(saveStationDamage, EveryByteFlipped)
{
    const seedFile seed = makeSeed();
    for (size_t at = 0; at < seed.bytes.size(); ++at) {
        // All bits of even bytes, one bit (a different one each time) of odd bytes.
        std::vector<uint8_t> bytes = seed.bytes;
        bytes[at] ^= at % 2 ? uint8_t(1u << (at / 2 % 8)) : uint8_t(0xFF);
        run(bytes);
    }
}

// One flipped bit: every state the damaged file still lists either loads exactly as it was
// saved or is refused with the machine untouched; it never loads as success while some chip
// keeps the state it had. Every bit of the device and item names is flipped, one bit of each
// other byte.
TEST(saveStationDamage, EveryBitFlippedLoadsASavedStateOrNothing)
{
    const seedFile seed = makeSeed();
    scratchDir dir;
    const std::string name = dir.file("flip.states");
    testMachine machine(256);
    machine.step(99, 300);
    const std::vector<uint8_t> untouched = machine.snapshot();
    const saveDevState untouchedTree = saveStation::buildTree(&machine, AString());
    // The header texts of "DEV " and "REC " chunks are the names.
    std::vector<bool> isName(seed.bytes.size(), false);
    for (size_t at = 0; at + 16 <= seed.bytes.size(); ++at) {
        if (std::memcmp(&seed.bytes[at], "DEV ", 4) != 0 && std::memcmp(&seed.bytes[at], "REC ", 4) != 0)
            continue;
        const saveStateChunk head = saveStateChunk::fromBytes(&seed.bytes[at]);
        for (size_t k = 0; k < head.headerLength && at + 16 + k < seed.bytes.size(); ++k)
            isName[at + 16 + k] = true;
    }
    int refused = 0;
    testing::internal::CaptureStderr();
    for (size_t at = 0; at < seed.bytes.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            if (!isName[at] && bit != int(at % 8)) continue;
            std::vector<uint8_t> bytes = seed.bytes;
            bytes[at] ^= uint8_t(1u << bit);
            writeBytes(name, bytes);
            saveStation station(name.c_str(), "SMS");
            for (int i = 0; i < station.stateCount(); ++i) {
                if (!station.Load(&machine, i)) {
                    ++refused;
                    ASSERT_EQ(machine.snapshot(), untouched) << "byte " << at << " bit " << bit;
                    continue;
                }
                bool saved = false;
                for (const auto &snapshot : seed.snapshots) saved = saved || machine.snapshot() == snapshot;
                ASSERT_TRUE(saved) << "byte " << at << " bit " << bit << " state " << i;
                ASSERT_TRUE(saveStation::updateState(&machine, AString(), untouchedTree));
            }
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(refused, 0);
}

// Chunk heads anywhere in the file given lengths and flags at the edges.
TEST(saveStationDamage, HeadFieldsAtEdgeValues)
{
    const seedFile seed = makeSeed();
    const uint32_t values[] = {0, 1, 15, 17, 0x7FFFFFFF, 0xFFFFFFFF, uint32_t(seed.bytes.size()), 0x00010001};
    // Every chunk head the file holds: a scan for the tags the writer uses.
    const char *tags[] = {"ROOT", "TIME", "AIMG", "SIGN", "CRC ", "DEV ", "REC "};
    for (size_t at = 0; at + 16 <= seed.bytes.size(); ++at) {
        bool isHead = false;
        for (const char *tag : tags) isHead = isHead || std::memcmp(&seed.bytes[at], tag, 4) == 0;
        if (!isHead) continue;
        for (int field = 1; field < 4; ++field) {
            for (uint32_t value : values) {
                std::vector<uint8_t> bytes = seed.bytes;
                for (int i = 0; i < 4; ++i) bytes[at + size_t(4 * field + i)] = uint8_t(value >> (8 * i));
                run(bytes);
            }
        }
    }
}

TEST(saveStationDamage, RandomDamage)
{
    const seedFile seed = makeSeed();
    std::mt19937 rng(2026);
    for (int k = 0; k < 600; ++k) {
        std::vector<uint8_t> bytes = seed.bytes;
        for (int steps = 1 + int(rng() % 4); steps > 0 && !bytes.empty(); --steps) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: bytes[at] = uint8_t(rng()); break;
            case 2: bytes.erase(bytes.begin() + int64_t(at)); break;
            default: bytes.insert(bytes.begin() + int64_t(at), uint8_t(rng())); break;
            }
        }
        run(bytes);
    }
}

} // namespace
