// Deleting states: the states that stay end up back to back, a delta whose predecessor goes
// is written again in full, and every state that stays loads as before.
#include "savestate/savestation.h"
#include "savestate/tests/state_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <sys/resource.h>

using namespace stateTest;

namespace {

// The disc number only shifts the size given to oneMedium, so raising it makes the next save see
// new media and write a full state, while an unchanged number allows a delta.
ATHash<AString, dumpSignature> media(uint8_t disc)
{
    return oneMedium("cd", 1000 + disc);
}

// A stack whose states are described by their forms: 'F' full (new media), 'D' delta.
struct deleteFixture {
    // Members are initialised in declaration order, and the name below is made from this
    // directory, so it has to stay first.
    scratchDir dir;
    std::string name = dir.file("del.states");
    testMachine machine;
    // Entry i is the machine right after the fixture's save i. Deletions do not shrink this list,
    // so its indexes serve as the original numbers of the states.
    std::vector<std::vector<uint8_t>> snapshots;
    uint8_t disc = 0;

    // The forms have to begin with 'F', as the first state of a stack is full. For "FDF" the saves
    // see discs 1, 1 and 2. The station is local, so the tests open the finished file with one of
    // their own.
    explicit deleteFixture(const char *forms)
    {
        saveStation station(name.c_str(), "SMS");
        machine.step(0, 6000);
        for (int i = 0; forms[i]; ++i) {
            if (forms[i] == 'F') ++disc;
            machine.step(uint32_t(i + 1), 40);
            EXPECT_TRUE(station.Save(&machine, media(disc), nullptr, 0));
            snapshots.push_back(machine.snapshot());
            // Bit 0 of the flags marks a delta; the mask leaves other flags out of the comparison.
            EXPECT_EQ(station.stateFlags(i) & 1, forms[i] == 'D' ? 1u : 0u) << i;
        }
    }
    // The bytes of state i of a station's file.
    std::vector<uint8_t> stateBytes(saveStation &station, int i)
    {
        // The file is read anew at each call, so the bytes belong to the station's index only
        // while that index matches the disk. Bytes to compare with later must be fetched before
        // the deletion.
        const std::vector<uint8_t> all = readBytes(name);
        const chunkEntry &entry = station.stateIndex[i];
        return std::vector<uint8_t>(all.begin() + entry.position,
                                    all.begin() + entry.position + entry.head.totalLength);
    }
    // Every state of the file loads to the expected snapshot; the file ends after the last.
    void expectStates(const std::vector<int> &original, const char *what)
    {
        // A fresh station makes this a check of the disk, not of the caller's index in memory. The
        // list must not be empty, since the first and the last state are looked up below.
        saveStation station(name.c_str(), "SMS");
        ASSERT_TRUE(station.isOpen()) << what;
        ASSERT_EQ(station.stateCount(), int(original.size())) << what;
        EXPECT_EQ(station.stateFlags(0) & 1, 0u) << what << ": the first state is full";
        for (int i = 0; i < station.stateCount(); ++i) {
            testing::internal::CaptureStderr();
            // Loading overwrites the fixture's machine, which is left at the newest state when the
            // loop ends. The capture is closed before the assertion, because a failing ASSERT
            // returns at once and would leave it open.
            const bool loaded = station.Load(&machine, i);
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(loaded) << what << " state " << i;
            EXPECT_EQ(machine.snapshot(), snapshots[size_t(original[size_t(i)])]) << what << " state " << i;
        }
        const chunkEntry &last = station.stateIndex[station.stateCount() - 1];
        EXPECT_EQ(int64_t(readBytes(name).size()), last.position + last.head.totalLength) << what;
    }
};

// Only one stderr capture can be open at a time, so callers must not hold one here. Indexes are
// passed on unsorted and unfiltered, with repeats and values out of range.
std::string deleteQuietly(saveStation &station, std::vector<int> indexes)
{
    ATArray<int> list;
    for (int i : indexes) list.append(i);
    testing::internal::CaptureStderr();
    station.deleteStates(list);
    return testing::internal::GetCapturedStderr();
}

TEST(saveStationDelete, CasesOfTheWalk)
{
    struct Case {
        const char *what;
        const char *forms;
        std::vector<int> remove;
        std::vector<int> kept;   // original index of each state that stays
        const char *formsAfter;  // form of each state that stays
        std::vector<int> copied; // states that stay byte for byte (original indexes)
    };
    // In "FDDDD" without 1 and 2, state 3 loses its predecessor and becomes full, while state 4
    // still follows state 3 and keeps its bytes: forms "FFD", copied {0, 4}.
    const std::vector<Case> cases = {
        {"newest only", "FDDD", {3}, {0, 1, 2}, "FDD", {0, 1, 2}},
        {"first, its successor a delta", "FDDD", {0}, {1, 2, 3}, "FDD", {2, 3}},
        {"neighbours before deltas", "FDDDD", {1, 2}, {0, 3, 4}, "FFD", {0, 4}},
        {"successor full: moves only", "FDFDD", {1}, {0, 2, 3, 4}, "FFDD", {0, 2, 3, 4}},
        {"a delta whose successor is full", "FDDFD", {2}, {0, 1, 3, 4}, "FDFD", {0, 1, 3, 4}},
        {"repeated and outside indexes", "FDDD", {2, 2, -1, 9}, {0, 1, 3}, "FDF", {0, 1}},
        {"nothing in range", "FDD", {7, -3}, {0, 1, 2}, "FDD", {0, 1, 2}},
        {"empty list", "FD", {}, {0, 1}, "FD", {0, 1}},
        {"all but the last", "FDDD", {0, 1, 2}, {3}, "F", {}},
        {"every other", "FDDDDD", {0, 2, 4}, {1, 3, 5}, "FFF", {}},
        {"everything", "FDF", {0, 1, 2}, {}, "", {}},
    };
    for (const Case &c : cases) {
        deleteFixture f(c.forms);
        saveStation station(f.name.c_str(), "SMS");
        std::vector<std::vector<uint8_t>> before;
        for (int i = 0; i < station.stateCount(); ++i) before.push_back(f.stateBytes(station, i));
        // Taken before the deletion: the first state that stays has to begin at this same offset,
        // and with no state left the file has to end there.
        const int64_t headEnd = station.stateIndex[0].position;
        deleteQuietly(station, c.remove);
        EXPECT_EQ(station.cachedIndex, -1) << c.what;
        EXPECT_EQ(station.selectedIndex, -1) << c.what;
        ASSERT_EQ(station.stateCount(), int(c.kept.size())) << c.what;
        // Adds up the lengths of the states passed so far, so a gap or an overlap between two
        // neighbours shows as a wrong position.
        int64_t position = headEnd;
        for (int i = 0; i < station.stateCount(); ++i) {
            EXPECT_EQ(station.stateIndex[i].position, position) << c.what << " state " << i;
            position += station.stateIndex[i].head.totalLength;
            EXPECT_EQ(station.stateFlags(i), c.formsAfter[i] == 'D' ? 1u : 0u) << c.what << " state " << i;
            const int original = c.kept[size_t(i)];
            const bool copied = std::find(c.copied.begin(), c.copied.end(), original) != c.copied.end();
            // The comparison works both ways: a state missing from the copied list must differ
            // from its old bytes, as it turned from a delta into a full state.
            EXPECT_EQ(f.stateBytes(station, i) == before[size_t(original)], copied)
                << c.what << " state " << i;
        }
        EXPECT_EQ(int64_t(readBytes(f.name).size()), position) << c.what;
        if (!c.kept.empty()) f.expectStates(c.kept, c.what);
    }
}

TEST(saveStationDelete, DeletingTheNewestOnlyCutsTheFile)
{
    deleteFixture f("FDDD");
    const std::vector<uint8_t> before = readBytes(f.name);
    saveStation station(f.name.c_str(), "SMS");
    // States 2 and 3 are the tail of the stack, so no state that stays has lost its predecessor
    // and the file can end where state 2 began.
    const int64_t cut = station.stateIndex[2].position;
    deleteQuietly(station, {3, 2});
    const std::vector<uint8_t> after = readBytes(f.name);
    // The size has to be settled first: std::equal takes its length from the shorter file and
    // would otherwise accept any prefix.
    ASSERT_EQ(int64_t(after.size()), cut);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
    // Saving goes on from the cut.
    f.machine.step(90);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(station.Save(&f.machine, media(f.disc), nullptr, 0));
    testing::internal::GetCapturedStderr();
    f.snapshots.push_back(f.machine.snapshot());
    // The new snapshot is number 4, because those of the deleted states 2 and 3 are still in the
    // list.
    f.expectStates({0, 1, 4}, "after the cut");
}

// Removing state 2 requires state 3 to be rewritten in full, which its damaged device name
// prevents. Removing state 0 only needs state 1, so one deletion succeeds and the other is refused
// within the same call.
TEST(saveStationDelete, AStateWhoseSuccessorCannotBeRestoredStays)
{
    deleteFixture f("FDDDD");
    {
        // Damage state 3's device chunk name, so no tree of state 3 can be made.
        saveStation station(f.name.c_str(), "SMS");
        const ATArray<chunkEntry> chunks = station.readChunkList(station.stateIndex[3]);
        int64_t devAt = -1;
        for (const chunkEntry &c : chunks)
            if (c.head.tag == chunkTag("DEV ")) devAt = c.position;
        ASSERT_GT(devAt, 0);
        std::vector<uint8_t> bytes = readBytes(f.name);
        // The name starts after the 16 bytes of the chunk head.
        bytes[size_t(devAt + 16)] ^= 0x20; // "SMS" -> "sMS"
        writeBytes(f.name, bytes);
    }
    saveStation station(f.name.c_str(), "SMS");
    const std::string log = deleteQuietly(station, {0, 2});
    EXPECT_NE(log.find("saveStation::: Can't remove state 2"), std::string::npos) << log;
    // State 0 went (state 1 is full now); state 2 stayed.
    ASSERT_EQ(station.stateCount(), 4);
    EXPECT_EQ(station.stateFlags(0), 0u);
    EXPECT_EQ(station.stateFlags(1), 1u);
    saveStation reopened(f.name.c_str(), "SMS");
    ASSERT_EQ(reopened.stateCount(), 4);
    // Old states 1 and 2 are now 0 and 1, hence the i + 1. The two after them are the damaged
    // state and the delta built on it, so they are not loaded.
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(reopened.Load(&f.machine, i));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.machine.snapshot(), f.snapshots[size_t(i + 1)]);
    }
}

TEST(saveStationDelete, AFailedRewriteDeletesNothing)
{
    deleteFixture f("FDDD");
    const std::vector<uint8_t> before = readBytes(f.name);
    saveStation station(f.name.c_str(), "SMS");
    // No room for the new file beside the old one.
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process; ignored, it
    // lets the write fail with an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered, so the process may raise it again. It holds for every file
    // the process writes and is therefore restored right after the deletion.
    limited.rlim_cur = before.size() / 2;
    setrlimit(RLIMIT_FSIZE, &limited);
    const std::string log = deleteQuietly(station, {0});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(log.find("nothing was deleted"), std::string::npos) << log;
    EXPECT_EQ(readBytes(f.name), before);
    EXPECT_EQ(station.stateCount(), 4);
    // No file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path), {}), 1);
    f.expectStates({0, 1, 2, 3}, "after the failed deletion");
}

TEST(saveStationDelete, ThroughALinkTheFileItNamesIsReplaced)
{
    deleteFixture f("FDD");
    const std::string link = f.dir.file("link.states");
    std::filesystem::create_symlink(f.name, link);
    // Gives the file a known mode, so that the check below can tell whether the replacement took
    // it over.
    std::filesystem::permissions(f.name,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    saveStation station(link.c_str(), "SMS");
    deleteQuietly(station, {0});
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::status(f.name).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The fixture opens the real name, not the link, so this shows that the target itself holds
    // the new stack.
    f.expectStates({1, 2}, "through the link");
}

// Random saves and deletions, the stack checked against the machine after every step.
TEST(saveStationDelete, RandomChainsOfSavesAndDeletions)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 6; ++round) {
        deleteFixture f("F");
        // Entry i is the snapshot number of the station's state i; saves and deletions below have
        // to change it just as they change the stack.
        std::vector<int> live = {0};
        // One station does all the saves and deletions of a round, so its index must stay right
        // through its own rewrites.
        saveStation station(f.name.c_str(), "SMS");
        for (int step = 0; step < 24; ++step) {
            // About two steps in three save. With fewer than two states the step is a save too, so
            // a deletion always has states to choose from.
            if (rng() % 3 != 0 || live.size() < 2) {
                if (rng() % 5 == 0) ++f.disc;
                f.machine.step(uint32_t(100 * round + step), int(rng() % 400));
                testing::internal::CaptureStderr();
                ASSERT_TRUE(station.Save(&f.machine, media(f.disc), nullptr, rng() % 4 == 0 ? 2 : 0));
                testing::internal::GetCapturedStderr();
                // A save replaces a temporary newest state, so the count does not grow. With live
                // {0, 1} and 1 temporary, the count stays 2 and live becomes {0, 2}.
                if (station.stateCount() == int(live.size())) live.pop_back(); // a temporary state went
                f.snapshots.push_back(f.machine.snapshot());
                live.push_back(int(f.snapshots.size()) - 1);
            } else {
                std::vector<int> remove;
                // Draws one to three indexes, possibly the same one twice.
                for (int k = int(rng() % 3); k >= 0; --k) remove.push_back(int(rng() % live.size()));
                deleteQuietly(station, remove);
                std::vector<int> next;
                for (int i = 0; i < int(live.size()); ++i)
                    if (std::find(remove.begin(), remove.end(), i) == remove.end())
                        next.push_back(live[size_t(i)]);
                live = next;
            }
            ASSERT_EQ(station.stateCount(), int(live.size())) << round << "/" << step;
            // A deletion can empty the stack, and expectStates needs at least one state.
            if (!live.empty()) f.expectStates(live, "random chain");
            // A failed ASSERT in expectStates returns only from that helper, so the test has to
            // stop itself here.
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
