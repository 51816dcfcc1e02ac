// The exact bytes of a state file. A fixed machine goes through key states, deltas, a
// thumbnail, a temporary state, a media change, a new layout version and a deletion from the
// middle of the stack; after each step the MD5 of the whole file must be the pinned one. The
// writer's speed-ups must never change a stored byte, and this is what shows it. Only the
// save times differ from run to run, so the payload of every "TIME" chunk is blanked before
// the digest.
#include "acore/adigest.h"
#include "savestate/savestation.h"
#include "savestate/tests/state_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace stateTest;

namespace {

uint32_t wordAt(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The file with the payload of each state's "TIME" chunk (its first chunk) set to zeros.
// The walk reads the raw bytes on its own, so a writer that gets the chunk lengths wrong
// shows up here too.
std::vector<uint8_t> withoutTimes(std::vector<uint8_t> bytes)
{
    if (bytes.size() < 16) return {};
    size_t at = 16 + 2 * size_t(wordAt(bytes, 8));
    while (at + 32 <= bytes.size()) {
        const uint32_t rootLength = wordAt(bytes, at + 12);
        EXPECT_EQ(wordAt(bytes, at), chunkTag("ROOT"));
        EXPECT_EQ(wordAt(bytes, at + 16), chunkTag("TIME"));
        if (rootLength < 32 || at + rootLength > bytes.size()) {
            ADD_FAILURE() << "broken state at " << at;
            return {};
        }
        const size_t time = at + 16;
        const size_t payload = time + 16 + wordAt(bytes, time + 8);
        const size_t end = time + wordAt(bytes, time + 12);
        for (size_t k = payload; k < end && k < bytes.size(); ++k) bytes[k] = 0;
        at += rootLength;
    }
    EXPECT_EQ(at, bytes.size());
    return bytes;
}

std::string md5Of(const std::vector<uint8_t> &bytes)
{
    ADigest digest(ADigest::MD5);
    digest.update(bytes.data(), int(bytes.size()));
    const AString hex = digest.result().toHex();
    return std::string(hex.constData(), size_t(hex.length()));
}

ATHash<AString, dumpSignature> media(int64_t size)
{
    return oneMedium("cd", size);
}

// Video memory of runs of zeros, repeated tiles and noise, so records pack to every kind
// of token; large enough that its packed form goes to the file in a write of its own.
void fillMemory(testMachine &machine)
{
    std::vector<uint8_t> &ram = machine.vdp->vram;
    uint32_t seed = 11;
    for (size_t at = 0; at < ram.size();) {
        seed = mix(seed);
        const size_t run = std::min<size_t>(ram.size() - at, 32 + seed % 3000);
        const uint32_t kind = mix(seed + 1) % 3;
        for (size_t k = 0; k < run; ++k)
            ram[at + k] = kind == 0 ? 0 : kind == 1 ? uint8_t(k % 16 * 9) : uint8_t(mix(seed + uint32_t(k)));
        at += run;
    }
}

TEST(saveStationBytes, EveryStepWritesThePinnedBytes)
{
    scratchDir dir;
    const std::string name = dir.file("pinned.states");
    testMachine machine(300000);
    fillMemory(machine);
    saveStation station(name.c_str(), "3DO");
    AImage picture;
    picture.create(6, 4);
    for (int i = 0; i < 24; ++i) picture.cells()[i] = int32_t(0xFF000000u | uint32_t(i * 0x030507));

    const auto save = [&](uint32_t frame, int touched, int64_t disc, const AImage *image, int flags) {
        machine.step(frame, touched);
        return station.Save(&machine, media(disc), image, flags);
    };
    struct step {
        const char *what;
        std::function<bool()> run;
        const char *md5;
    };
    const step steps[] = {
        {"key state with a thumbnail", [&] { return save(1, 5000, 1, &picture, 0); },
         "a1ceb06fc1a0c5da41fbf68ef579d2af"},
        {"delta", [&] { return save(2, 300, 1, nullptr, 0); }, "1beed818b64c8ccc49a04c8bf4f18f12"},
        {"delta of a large change", [&] { return save(3, 40000, 1, nullptr, 0); },
         "95d06a3997186d770d9d9d56bc64df0a"},
        {"temporary delta", [&] { return save(4, 50, 1, nullptr, 2); }, "4448eac581f870723c9e43faa665fd32"},
        {"replaces the temporary state", [&] { return save(5, 50, 1, &picture, 0); },
         "ba78ae80894c56fc5bfe4be796a9da59"},
        {"key state for other media", [&] { return save(6, 100, 2, nullptr, 0); },
         "4b6ee9bb87a1b05fee3b263ef9f33cab"},
        {"delta after it", [&] { return save(7, 100, 2, nullptr, 0); }, "4f0345ce13105d35c3eb1fd5cff87afe"},
        {"key state for a new layout version",
         [&] {
             machine.cpu->version = 4;
             return save(8, 100, 2, nullptr, 0);
         },
         "d6611d39eaa594c169ea800bc51bcf29"},
        {"delta, then a deletion from the middle",
         [&] {
             if (!save(9, 100, 2, nullptr, 0)) return false;
             station.deleteStates(ATArray<int>().append(0).append(5));
             return station.stateCount() == 6;
         },
         "9aca668aea9de5a58f17b788ffd66721"},
    };
    testing::internal::CaptureStderr();
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.run());
        EXPECT_EQ(md5Of(withoutTimes(readBytes(name))), s.md5);
    }
    testing::internal::GetCapturedStderr();
    // Full (F) and delta (D) states left after the deletion: the delta after a deleted state
    // was written again in full.
    std::string kinds;
    for (int i = 0; i < station.stateCount(); ++i) kinds += station.stateFlags(i) & 1 ? 'D' : 'F';
    EXPECT_EQ(kinds, "FDDFFD");
    // The pinned file also loads back, every state of it.
    for (int i = 0; i < station.stateCount(); ++i) {
        station.cachedIndex = -1;
        machine.cpu->version = i < 4 ? 3 : 4;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(station.Load(&machine, i)) << i;
        testing::internal::GetCapturedStderr();
    }
}

} // namespace
