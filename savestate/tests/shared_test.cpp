// One stack shared by several stations, in one process and in several, as two instances of
// the program run from one folder share it: every change is made under the stack's lock after
// reading the stack again, so no station writes over a state another one saved nor into a
// file that a deletion replaced; a deletion chosen on an older list removes exactly the chosen
// states or none; an open while a save replaces the temporary state waits for that save
// instead of settling what it set aside; and two processes that save, quick-save, delete and
// open at once keep every state they were told was saved, each of which loads.
#include "savestate/detail/kept_state.h"
#include "savestate/savestation.h"
#include "savestate/tests/child_process.h"
#include "savestate/tests/state_machine.h"
#include "testsupport/log_count.h"
#include "testsupport/stack_holder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace stateTest;

namespace {

using snapshots = std::vector<std::vector<uint8_t>>;

ATHash<AString, dumpSignature> media(uint8_t disc)
{
    return oneMedium("cart", 4096 + disc);
}

template <class Body>
auto quietly(Body body)
{
    testing::internal::CaptureStderr();
    const auto result = body();
    testing::internal::GetCapturedStderr();
    return result;
}

// A stack, the machine whose moments go into it and the media it runs on.
struct sharedFixture {
    scratchDir dir;
    std::string name = dir.file("game.states");
    std::string kept = keptFileName(AString(name.c_str())).constData();
    testMachine machine{4096};
    uint32_t frame = 0;
    uint8_t disc = 0;

    // Memory full enough that a full state outweighs many deltas: saves after the first are
    // deltas, each against the state before it.
    sharedFixture() { machine.step(0, 3000); }
    // A stack of these forms, 'F' a full state (on other media), 'D' a delta, 'T' a
    // temporary delta; the snapshot of each state.
    snapshots build(const char *forms)
    {
        saveStation builder(name.c_str(), "SMS");
        snapshots built;
        for (int i = 0; forms[i]; ++i)
            built.push_back(
                save(builder, forms[i] == 'T' ? saveStation::TemporaryState : 0, forms[i] == 'F'));
        return built;
    }
    // The machine's next moment through station (on other media when asked, so the state is
    // full); its snapshot.
    std::vector<uint8_t> save(saveStation &station, int flags = 0, bool otherMedia = false)
    {
        if (otherMedia) ++disc;
        machine.step(++frame, 64);
        EXPECT_TRUE(quietly([&] { return station.Save(&machine, media(disc), nullptr, flags); }));
        return machine.snapshot();
    }
    // A fresh open finds exactly these states, each of which loads to its snapshot; nothing
    // but the stack is left in the folder.
    void expectStack(const snapshots &expected, const std::string &what)
    {
        saveStation station(name.c_str(), "SMS");
        ASSERT_EQ(station.stateCount(), int(expected.size())) << what;
        for (int i = 0; i < station.stateCount(); ++i) {
            ASSERT_TRUE(quietly([&] { return station.Load(&machine, i); })) << what << ", state " << i;
            EXPECT_EQ(machine.snapshot(), expected[size_t(i)]) << what << ", state " << i;
        }
        int files = 0;
        for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.path)) ++files;
        EXPECT_EQ(files, 1) << what;
    }
};

void deleteQuietly(saveStation &station, std::initializer_list<int> list)
{
    ATArray<int> indexes;
    for (int i : list) indexes.append(i);
    testing::internal::CaptureStderr();
    station.deleteStates(indexes);
    testing::internal::GetCapturedStderr();
}

// Two stations of one process on one stack of a full state and two deltas, both open before
// either acts: what one did is there when the other acts, and every state stays loadable.
TEST(saveStationShared, StationsOnOneStackSeeEachOthersChanges)
{
    using step = std::function<void(sharedFixture &, saveStation &, saveStation &, snapshots &)>;
    struct Case {
        const char *what;
        step run;
    };
    const Case cases[] = {
        {"A saves, then B, which read the stack before",
         [](sharedFixture &f, saveStation &a, saveStation &b, snapshots &expected) {
             expected.push_back(f.save(a));
             expected.push_back(f.save(b));
         }},
        {"A deletes a state from the middle (a new file takes the name), then B saves",
         [](sharedFixture &f, saveStation &a, saveStation &b, snapshots &expected) {
             deleteQuietly(a, {1});
             expected.erase(expected.begin() + 1);
             expected.push_back(f.save(b));
         }},
        {"A deletes the newest state (the file is cut), then B saves",
         [](sharedFixture &f, saveStation &a, saveStation &b, snapshots &expected) {
             deleteQuietly(a, {2});
             expected.pop_back();
             expected.push_back(f.save(b));
         }},
        {"A quick-saves, B quick-saves over it, A saves over that",
         [](sharedFixture &f, saveStation &a, saveStation &b, snapshots &expected) {
             f.save(a, saveStation::TemporaryState);
             const std::vector<uint8_t> quick = f.save(b, saveStation::TemporaryState);
             expected.push_back(quick);
             f.expectStack(expected, "after B's quick save");
             expected.back() = f.save(a);
         }},
        {"B saves, A deletes every state, B saves again: a full state",
         [](sharedFixture &f, saveStation &a, saveStation &b, snapshots &expected) {
             f.save(b);
             deleteQuietly(a, {0, 1, 2, 3});
             expected.assign(1, f.save(b));
         }},
        {"B quick-saves, A quick-saves over B's state, B saves: B's cached tree is not A's",
         [](sharedFixture &f, saveStation &a, saveStation &b, snapshots &expected) {
             f.save(b, saveStation::TemporaryState);
             f.save(a, saveStation::TemporaryState);
             expected.push_back(f.save(b));
         }},
        {"A saves, B loads the newest",
         [](sharedFixture &f, saveStation &a, saveStation &b, snapshots &expected) {
             expected.push_back(f.save(a));
             ASSERT_TRUE(quietly([&] { return b.Load(&f.machine, -1); }));
             EXPECT_EQ(f.machine.snapshot(), expected.back());
         }},
    };
    for (const Case &c : cases) {
        sharedFixture f;
        snapshots expected = f.build("FDD");
        saveStation a(f.name.c_str(), "SMS");
        saveStation b(f.name.c_str(), "SMS");
        c.run(f, a, b, expected);
        f.expectStack(expected, c.what);
    }
}

// The marks of a list taken by one station, used after another changed the stack.
TEST(saveStationShared, ADeletionChosenOnAnOlderListRemovesExactlyTheChosenStatesOrNone)
{
    sharedFixture f;
    snapshots expected = f.build("FDDDD");
    saveStation a(f.name.c_str(), "SMS");
    saveStation b(f.name.c_str(), "SMS");
    const auto listOf = [](saveStation &station) {
        saveStation::hold still(station);
        std::vector<stateMark> marks;
        for (int i = 0; i < station.stateCount(); ++i) marks.push_back(station.markOf(i));
        return marks;
    };
    const auto chosen = [](std::initializer_list<stateMark> list) {
        ATArray<stateMark> out;
        for (const stateMark &mark : list) out.append(mark);
        return out;
    };

    // A deletes state 1, so state 2 is written again in full and everything after moves; B's
    // choice of states 3 and 0 finds them at their new places.
    std::vector<stateMark> seen = listOf(b);
    ASSERT_EQ(seen.size(), 5u);
    deleteQuietly(a, {1});
    EXPECT_EQ(quietly([&] { return b.deleteStates(chosen({seen[3], seen[0]})); }), saveStation::Deleted);
    expected = {expected[2], expected[4]};
    f.expectStack(expected, "found again after a deletion");

    // A quick save replaces the temporary state B chose, and A deletes another B chose: a list
    // naming them deletes nothing, not even the states still there.
    expected.push_back(f.save(a, saveStation::TemporaryState));
    seen = listOf(b);
    ASSERT_EQ(seen.size(), 3u);
    expected.back() = f.save(a, saveStation::TemporaryState);
    const std::vector<uint8_t> before = readBytes(f.name);
    EXPECT_EQ(quietly([&] { return b.deleteStates(chosen({seen[0], seen[2]})); }), saveStation::ListOutdated);
    EXPECT_EQ(readBytes(f.name), before);
    deleteQuietly(a, {1});
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(quietly([&] { return b.deleteStates(chosen({seen[0], seen[1]})); }), saveStation::ListOutdated);
    f.expectStack(expected, "nothing deleted on an outdated list");
}

// A load chosen by its mark takes that state wherever another station's deletion moved it, and
// nothing, with the machine untouched, once the state is gone.
TEST(saveStationShared, ALoadByMarkTakesTheChosenStateWhereverItMoved)
{
    sharedFixture f;
    const snapshots expected = f.build("FDDD");
    saveStation a(f.name.c_str(), "SMS");
    saveStation b(f.name.c_str(), "SMS");
    const stateMark third = a.markOf(2);
    const stateMark first = a.markOf(0);
    deleteQuietly(b, {0, 1});
    bool gone = true;
    ASSERT_TRUE(quietly([&] { return a.Load(&f.machine, third, &gone); }));
    EXPECT_FALSE(gone);
    EXPECT_EQ(f.machine.snapshot(), expected[2]);
    f.machine.step(++f.frame, 64);
    const std::vector<uint8_t> running = f.machine.snapshot();
    EXPECT_FALSE(quietly([&] { return a.Load(&f.machine, first, &gone); }));
    EXPECT_TRUE(gone);
    EXPECT_EQ(f.machine.snapshot(), running);
}

// lockWaitMs for one test, put back however the test ends.
struct shortWait {
    explicit shortWait(int ms) { saveStation::lockWaitMs = ms; }
    ~shortWait() { saveStation::lockWaitMs = before; }
    int before = saveStation::lockWaitMs;
};

// Another instance holds the stack's lock and does not let go (stopped in a debugger): a list
// only tries and says the stack is busy; a save, a load and a deletion of one user action wait
// once together, then each says busy; a reader's shared lock keeps nobody from reading. Once
// the holder goes, the stack is as it was and takes the next save.
TEST(saveStationShared, AStackHeldElsewhereCostsAnActionOneWaitAndSaysBusy)
{
    sharedFixture f;
    snapshots expected = f.build("FD");
    saveStation station(f.name.c_str(), "SMS");
    const stateMark newest = station.markOf(1);
    const shortWait patience(300);
    const LogCount waits("stays held by another station; given up");
    {
        const StackHolder reader(f.name, false);
        ASSERT_TRUE(reader.held());
        saveStation listing(f.name.c_str(), "SMS", false);
        EXPECT_EQ(listing.stateCount(), 2);
        EXPECT_EQ(listing.failure(), saveStation::NoFailure);
    }
    StackHolder holder(f.name);
    ASSERT_TRUE(holder.held());
    {
        saveStation listing(f.name.c_str(), "SMS", false);
        EXPECT_TRUE(listing.isOpen());
        EXPECT_EQ(listing.stateCount(), 0);
        EXPECT_EQ(listing.failure(), saveStation::Busy);
        const saveStation::hold still(listing, false);
        EXPECT_FALSE(still.ok());
        EXPECT_EQ(listing.failure(), saveStation::Busy);
    }
    EXPECT_EQ(waits.count(), 0) << "a list never waits";
    {
        const saveStation::actionWait once;
        f.machine.step(++f.frame, 64);
        EXPECT_FALSE(station.Save(&f.machine, media(f.disc), nullptr, 0));
        EXPECT_EQ(station.failure(), saveStation::Busy);
        bool gone = true;
        EXPECT_FALSE(station.Load(&f.machine, newest, &gone));
        EXPECT_FALSE(gone);
        EXPECT_EQ(station.failure(), saveStation::Busy);
        EXPECT_EQ(station.deleteStates(ATArray<stateMark>().append(newest)), saveStation::StackUnavailable);
        EXPECT_EQ(station.failure(), saveStation::Busy);
    }
    EXPECT_EQ(waits.count(), 1) << "one action, one wait";
    holder.release();
    expected.push_back(f.save(station));
    EXPECT_EQ(station.failure(), saveStation::NoFailure);
    f.expectStack(expected, "after the holder");
}

int gPaused[2];
int gGo[2];
int gPauseAt = -1;

// In the saving child: tells the test it has reached the step, and waits to be let go on.
void pauseAtStep(int step)
{
    if (step != gPauseAt) return;
    char byte = 'p';
    if (::write(gPaused[1], &byte, 1) != 1 || ::read(gGo[0], &byte, 1) != 1) ::_exit(5);
}

// Another process's save replaces the temporary newest state and stands still at one of its
// steps. An open, or a save, that will not wait changes nothing; an open that waits finds the
// new state in place of the temporary one and every state before it.
TEST(saveStationShared, AnOpenDuringAnyStepOfAReplacingSaveLosesNothing)
{
    const int steps[] = {saveStation::KeptPartlyWritten,  saveStation::KeptWritten,
                         saveStation::StackCut,           saveStation::NewStatePartly,
                         saveStation::NewStateUnfinished, saveStation::NewStateWritten};
    const int patience = saveStation::lockWaitMs;
    for (int step : steps) {
        const std::string what = "step " + std::to_string(step);
        sharedFixture f;
        snapshots expected = f.build("FDDT");
        f.machine.step(++f.frame, 64);
        expected.back() = f.machine.snapshot();

        ASSERT_EQ(::pipe(gPaused), 0);
        ASSERT_EQ(::pipe(gGo), 0);
        gPauseAt = step;
        const childProcess saver = startChild([&]() -> std::string {
            saveStation::replaceStepHook = pauseAtStep;
            saveStation station(f.name.c_str(), "SMS");
            return station.Save(&f.machine, media(f.disc), nullptr, 0) ? "" : "the save failed";
        });
        ::close(gPaused[1]);
        ::close(gGo[0]);
        char byte = 0;
        ASSERT_EQ(::read(gPaused[0], &byte, 1), 1) << what;
        const std::vector<uint8_t> stack = readBytes(f.name);
        const std::vector<uint8_t> kept = readBytes(f.kept);

        saveStation::lockWaitMs = 50;
        testing::internal::CaptureStderr();
        {
            saveStation hurried(f.name.c_str(), "SMS");
            EXPECT_EQ(hurried.stateCount(), 0) << what;
            f.machine.step(++f.frame, 64);
            EXPECT_FALSE(hurried.Save(&f.machine, media(f.disc), nullptr, 0)) << what;
            EXPECT_EQ(hurried.stateTime(0), AString()) << what;
        }
        testing::internal::GetCapturedStderr();
        saveStation::lockWaitMs = patience;
        EXPECT_EQ(readBytes(f.name), stack) << what;
        EXPECT_EQ(readBytes(f.kept), kept) << what;

        std::unique_ptr<saveStation> patient;
        std::thread opener([&] { patient = std::make_unique<saveStation>(f.name.c_str(), "SMS"); });
        EXPECT_EQ(::write(gGo[1], "g", 1), 1);
        EXPECT_EQ(finishChild(saver), "") << what;
        opener.join();
        ::close(gPaused[0]);
        ::close(gGo[1]);
        EXPECT_EQ(patient->stateCount(), 4) << what;
        EXPECT_FALSE(patient->lastIsTemporary()) << what;
        EXPECT_FALSE(std::filesystem::exists(f.kept)) << what;
        f.expectStack(expected, what);
    }
}

// ---- two processes at once ----

// What one process does to the stack for a while, chosen at random: saves (some through a
// station opened again, as the collection opens it after each save), quick saves, lists, the
// deletion of one of its own states from a list taken earlier, and opens that check what they
// find. Its report has a line per event: "S crc" a state saved, "T crc" a temporary state
// saved, "D crc" one of its states deleted, "E what" a check that failed.
std::string sharer(const std::string &name, int id, std::chrono::steady_clock::time_point until)
{
    std::mt19937 random(uint32_t(id) * 7919u + 1u);
    testMachine machine(2048);
    machine.step(uint32_t(id), 1500);
    auto station = std::make_unique<saveStation>(name.c_str(), "SMS");
    std::ostringstream report;
    int failures = 0;
    const auto failed = [&](const std::string &what) {
        if (++failures <= 5) report << "E " << what << "\n";
    };
    std::set<uint32_t> own;
    std::vector<stateMark> listed;
    uint32_t frame = uint32_t(id) << 20;
    uint8_t disc = 0;
    for (int round = 0; round < 40 || std::chrono::steady_clock::now() < until; ++round) {
        const uint32_t action = random() % 10;
        if (action < 6) {
            if (random() % 4 == 0) station = std::make_unique<saveStation>(name.c_str(), "SMS");
            if (random() % 6 == 0) ++disc;
            machine.step(++frame, 32);
            const uint32_t crc = saveStation::treeCrc(saveStation::buildTree(&machine, AString()));
            const bool quick = action >= 4;
            if (!station->Save(&machine, media(disc), nullptr, quick ? saveStation::TemporaryState : 0)) {
                failed("save " + std::to_string(round) + " failed");
            } else {
                report << (quick ? "T " : "S ") << crc << "\n";
                if (!quick) own.insert(crc);
            }
        } else if (action < 8) {
            saveStation::hold still(*station);
            listed.clear();
            for (int i = 0; i < station->stateCount(); ++i) listed.push_back(station->markOf(i));
        } else if (action == 8) {
            std::vector<stateMark> mine;
            for (const stateMark &mark : listed)
                if (own.count(mark.crc)) mine.push_back(mark);
            if (mine.empty()) continue;
            const stateMark mark = mine[random() % mine.size()];
            switch (station->deleteStates(ATArray<stateMark>().append(mark))) {
            case saveStation::Deleted:
                report << "D " << mark.crc << "\n";
                own.erase(mark.crc);
                break;
            case saveStation::ListOutdated: break;
            case saveStation::StackUnavailable: failed("delete " + std::to_string(round) + " failed"); break;
            }
        } else {
            saveStation fresh(name.c_str(), "SMS");
            saveStation::hold still(fresh);
            const int count = fresh.stateCount();
            for (int i = 0; i < count; ++i) {
                const stateMark mark = fresh.markOf(i);
                if (mark.time.isEmpty() || mark.crc == UINT32_MAX)
                    failed("state " + std::to_string(i) + " unreadable");
                if (i + 1 < count && (fresh.stateFlags(i) & saveStation::TemporaryState))
                    failed("a temporary state before the newest");
            }
        }
    }
    return report.str();
}

TEST(saveStationShared, TwoProcessesSavingQuickSavingDeletingAndOpeningKeepEveryState)
{
    scratchDir dir;
    const std::string name = dir.file("shared.states");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<childProcess> children;
    for (int id = 0; id < 2; ++id)
        children.push_back(startChild([&, id] { return sharer(name, id, until); }));
    std::set<uint32_t> saved, temporary, deleted;
    std::string errors;
    for (const childProcess &child : children) {
        std::istringstream lines(finishChild(child));
        for (std::string kind, rest; lines >> kind && std::getline(lines, rest);) {
            if (kind == "E" || kind.size() != 1) {
                errors += kind + rest + "\n";
                continue;
            }
            const uint32_t crc = uint32_t(std::stoul(rest));
            (kind == "S" ? saved : kind == "T" ? temporary : deleted).insert(crc);
        }
    }
    EXPECT_EQ(errors, "");
    EXPECT_GE(saved.size(), 20u);

    testMachine machine(2048);
    saveStation station(name.c_str(), "SMS");
    std::set<uint32_t> found;
    for (int i = 0; i < station.stateCount(); ++i) {
        const uint32_t crc = station.stateCrc(i);
        EXPECT_TRUE(quietly([&] { return station.Load(&machine, i); })) << "state " << i;
        EXPECT_TRUE(saved.count(crc) || temporary.count(crc)) << "state " << i << " was never saved";
        if (station.stateFlags(i) & saveStation::TemporaryState) {
            EXPECT_EQ(i, station.stateCount() - 1) << "a temporary state before the newest";
            EXPECT_TRUE(temporary.count(crc)) << "state " << i;
        }
        found.insert(crc);
    }
    for (uint32_t crc : saved) EXPECT_EQ(found.count(crc), deleted.count(crc) ? 0u : 1u) << crc;
}

} // namespace
