// Replacing the temporary newest state. A process killed at any step of such a save leaves,
// once the stack is opened again, either the old stack with its temporary state byte for byte
// or the new one; a file under the kept file's name is settled or left alone as it deserves; a
// stack that cannot be written keeps its kept file until it can; and the save needs room for
// one state, not for the stack (on a real file system of 8 MB).
#include "savestate/detail/kept_state.h"
#include "savestate/detail/record_crc.h"
#include "savestate/savestation.h"
#include "savestate/tests/child_process.h"
#include "savestate/tests/state_machine.h"
#include "testsupport/read_only_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace stateTest;

namespace {

ATHash<AString, dumpSignature> media(uint8_t disc)
{
    return oneMedium("cart", 32768 + disc);
}

// A stack built from forms: 'F' a full state (other media), 'D' a delta, 'T' a temporary state
// (a quick save: a delta unless it is the first state). Keeps the file's bytes as built and
// the machine's snapshot at every state.
struct replaceFixture {
    scratchDir dir;
    std::string name;
    testMachine machine;
    std::vector<std::vector<uint8_t>> snapshots;
    std::vector<uint8_t> bytes;
    uint8_t disc = 0;
    // Where the temporary state begins.
    int64_t cut = 0;

    replaceFixture(const std::string &game, const char *forms) : name(dir.file(game + ".states"))
    {
        saveStation station(name.c_str(), "SMS");
        machine.step(0, 3000);
        for (int i = 0; forms[i]; ++i) {
            if (forms[i] == 'F') ++disc;
            machine.step(uint32_t(i + 1), 300);
            EXPECT_TRUE(station.Save(&machine, media(disc), nullptr,
                                     forms[i] == 'T' ? saveStation::TemporaryState : 0));
            snapshots.push_back(machine.snapshot());
        }
        EXPECT_TRUE(station.lastIsTemporary());
        cut = station.stateIndex[station.stateCount() - 1].position;
        bytes = readBytes(name);
    }
    std::string kept() const { return keptFileName(AString(name.c_str())).constData(); }
    // The names in the stack's folder.
    std::vector<std::string> folder() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Every state of the stack loads (its checksum holds) to the snapshot expected of it.
    void expectLoads(saveStation &station, const std::vector<std::vector<uint8_t>> &expected,
                     const std::string &what)
    {
        ASSERT_EQ(station.stateCount(), int(expected.size())) << what;
        for (int i = 0; i < station.stateCount(); ++i) {
            testing::internal::CaptureStderr();
            const bool loaded = station.Load(&machine, i);
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(loaded) << what << " state " << i;
            EXPECT_EQ(machine.snapshot(), expected[size_t(i)]) << what << " state " << i;
        }
    }
};

saveStation *openQuietly(const std::string &name)
{
    testing::internal::CaptureStderr();
    saveStation *station = new saveStation(name.c_str(), "SMS");
    testing::internal::GetCapturedStderr();
    return station;
}

int gKillAt = -1;

void killAtStep(int step)
{
    if (step == gKillAt) ::raise(SIGKILL);
}

// Runs body in a child process whose replacing saves are killed at step; true when the child
// died there.
bool killedAt(int step, const std::function<void()> &body)
{
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        gKillAt = step;
        saveStation::replaceStepHook = killAtStep;
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(saveStationReplace, AKillAtAnyStepLeavesTheOldStackOrTheNewOne)
{
    struct Step {
        int step;
        bool replaced; // the next open finds the new state, else the old temporary one
    };
    const Step steps[] = {
        {saveStation::KeptPartlyWritten, false},  {saveStation::KeptWritten, false},
        {saveStation::StackCut, false},           {saveStation::NewStatePartly, false},
        {saveStation::NewStateUnfinished, false}, {saveStation::NewStateWritten, true},
    };
    struct Shape {
        const char *what;
        std::string game;
        const char *forms;
    };
    // A stack name as long as the host allows leaves no room for ".kept": its name is fitted.
    const Shape shapes[] = {{"a delta after full states and deltas", "game", "FDDFDT"},
                            {"the only state, under the longest name", std::string(248, 'g'), "T"}};
    for (const Shape &shape : shapes) {
        for (const Step &step : steps) {
            for (int flags : {0, int(saveStation::TemporaryState)}) {
                const std::string what = std::string(shape.what) + ", step " + std::to_string(step.step) +
                                         ", flags " + std::to_string(flags);
                replaceFixture f(shape.game, shape.forms);
                ASSERT_TRUE(killedAt(step.step, [&] {
                    saveStation station(f.name.c_str(), "SMS");
                    f.machine.step(100, 300);
                    station.Save(&f.machine, media(f.disc), nullptr, flags);
                })) << what;
                f.machine.step(100, 300);
                const std::vector<uint8_t> saved = f.machine.snapshot();
                if (step.step == saveStation::StackCut) {
                    ASSERT_TRUE(std::filesystem::exists(f.kept())) << what;
                    // No sweep of the program's temporaries takes it.
                    const AData lead(f.bytes.data(), 16);
                    for (const char *suffix : {"tmp", "rip", "part", "kept"})
                        AFile::removeStaleTemporaries(AString(f.name.c_str()), suffix, lead);
                    EXPECT_TRUE(std::filesystem::exists(f.kept())) << what;
                }

                std::unique_ptr<saveStation> station(openQuietly(f.name));
                std::vector<std::vector<uint8_t>> expected = f.snapshots;
                if (step.replaced) {
                    expected.back() = saved;
                    const std::vector<uint8_t> now = readBytes(f.name);
                    ASSERT_GE(now.size(), size_t(f.cut)) << what;
                    EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.begin() + f.cut, now.begin())) << what;
                    EXPECT_EQ(station->lastIsTemporary(), flags != 0) << what;
                } else {
                    EXPECT_EQ(readBytes(f.name), f.bytes) << what << ": the old stack, byte for byte";
                    EXPECT_TRUE(station->lastIsTemporary()) << what;
                }
                EXPECT_EQ(f.folder(), std::vector<std::string>{f.name.substr(f.dir.path.string().size() + 1)})
                    << what << ": nothing is left beside the stack";
                f.expectLoads(*station, expected, what);
                // The station goes on saving as before.
                if (station->lastIsTemporary()) expected.pop_back();
                testing::internal::CaptureStderr();
                f.machine.step(200, 300);
                EXPECT_TRUE(station->Save(&f.machine, media(f.disc), nullptr, 0)) << what;
                testing::internal::GetCapturedStderr();
                expected.push_back(f.machine.snapshot());
                std::unique_ptr<saveStation> reopened(openQuietly(f.name));
                f.expectLoads(*reopened, expected, what + ", saved after");
            }
        }
    }
}

// Opening the stack after a kill puts the temporary state back; a kill in the middle of that
// leaves it for the open after.
TEST(saveStationReplace, AKillWhileTheTemporaryStateGoesBackLeavesItForTheNextOpen)
{
    replaceFixture f("game", "FDDT");
    const auto save = [&] {
        saveStation station(f.name.c_str(), "SMS");
        f.machine.step(100, 300);
        station.Save(&f.machine, media(f.disc), nullptr, 0);
    };
    ASSERT_TRUE(killedAt(saveStation::StackCut, save));
    ASSERT_TRUE(killedAt(saveStation::PutBackPartly, [&] { saveStation station(f.name.c_str(), "SMS"); }));
    EXPECT_GT(readBytes(f.name).size(), size_t(f.cut)) << "part of the state went back";
    EXPECT_TRUE(std::filesystem::exists(f.kept()));
    std::unique_ptr<saveStation> station(openQuietly(f.name));
    EXPECT_EQ(readBytes(f.name), f.bytes);
    EXPECT_FALSE(std::filesystem::exists(f.kept()));
    f.expectLoads(*station, f.snapshots, "put back");
}

// A kept file with a changed head field, its checksum made to fit again: a whole kept file, as
// a save of another stack would have left it.
void resealed(std::vector<uint8_t> &kept, size_t at)
{
    kept[at] ^= 1;
    std::vector<uint8_t> folded(kept.begin() + 16, kept.begin() + keptState::HeadBytes);
    const uint32_t state =
        recordCrc32(kept.data() + keptState::HeadBytes, int64_t(kept.size()) - keptState::HeadBytes);
    for (int i = 0; i < 4; ++i) folded.push_back(uint8_t(state >> (8 * i)));
    const uint32_t crc = recordCrc32(folded.data(), int64_t(folded.size()));
    for (int i = 0; i < 4; ++i) kept[size_t(12 + i)] = uint8_t(crc >> (8 * i));
}

// What stands under the kept file's name when the stack was cut: a kept file whose state is
// damaged or that names another stack goes, and the stack stays as it is; a file of the
// user's that only shares the name stays, and so does the stack.
TEST(saveStationReplace, WhatStandsUnderTheKeptNameIsSettledOrLeftAlone)
{
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> change;
        bool staysBeside;
        const char *log;
    };
    const Case cases[] = {
        {"a byte of the kept state damaged",
         [](std::vector<uint8_t> &k) { k[keptState::HeadBytes + 40] ^= 0x10; }, false, "damaged"},
        {"another stack's state before it", [](std::vector<uint8_t> &k) { resealed(k, 32 + 12); }, false,
         "another stack"},
        {"other bytes before it", [](std::vector<uint8_t> &k) { resealed(k, 48 + 15); }, false,
         "another stack"},
        {"a user's file",
         [](std::vector<uint8_t> &k) {
             k.assign({'n', 'o', 't', 'e', 's'});
         },
         true, nullptr},
    };
    for (const Case &c : cases) {
        replaceFixture f("game", "FDDT");
        ASSERT_TRUE(killedAt(saveStation::StackCut, [&] {
            saveStation station(f.name.c_str(), "SMS");
            f.machine.step(100, 300);
            station.Save(&f.machine, media(f.disc), nullptr, 0);
        })) << c.what;
        std::vector<uint8_t> kept = readBytes(f.kept());
        c.change(kept);
        writeBytes(f.kept(), kept);
        testing::internal::CaptureStderr();
        saveStation station(f.name.c_str(), "SMS");
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
        }
        EXPECT_EQ(readBytes(f.name), std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + f.cut))
            << c.what;
        EXPECT_EQ(std::filesystem::exists(f.kept()), c.staysBeside) << c.what;
        if (c.staysBeside) {
            EXPECT_EQ(readBytes(f.kept()), kept) << c.what;
        }
        std::vector<std::vector<uint8_t>> before(f.snapshots.begin(), f.snapshots.end() - 1);
        f.expectLoads(station, before, c.what);
    }

    // A user's file there keeps a save from setting the temporary state aside: the save fails
    // and changes nothing.
    replaceFixture f("game", "FDT");
    writeBytes(f.kept(), {'n', 'o', 't', 'e', 's'});
    saveStation station(f.name.c_str(), "SMS");
    f.machine.step(100, 300);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(station.Save(&f.machine, media(f.disc), nullptr, 0));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("can't save"), std::string::npos) << log;
    EXPECT_EQ(readBytes(f.name), f.bytes);
    EXPECT_EQ(readBytes(f.kept()), std::vector<uint8_t>({'n', 'o', 't', 'e', 's'}));
    EXPECT_TRUE(station.lastIsTemporary());
}

// A stack the user cannot write, cut by a save that was killed: it opens for reading with the
// states before the temporary one, and the kept file stays until the stack can be written.
TEST(saveStationReplace, AStackThatCannotBeWrittenKeepsItsKeptFileUntilItCan)
{
    replaceFixture f("game", "FDDT");
    ASSERT_TRUE(killedAt(saveStation::StackCut, [&] {
        saveStation station(f.name.c_str(), "SMS");
        f.machine.step(100, 300);
        station.Save(&f.machine, media(f.disc), nullptr, 0);
    }));
    const std::vector<uint8_t> cut = readBytes(f.name);
    const std::vector<uint8_t> kept = readBytes(f.kept());
    ASSERT_EQ(::chmod(f.name.c_str(), 0444), 0);
    const std::string report = inChild([&]() -> std::string {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "can't drop root";
        saveStation station(f.name.c_str(), "SMS");
        if (!station.isReadOnly()) return "not open for reading only";
        if (station.stateCount() != 3) return "states: " + std::to_string(station.stateCount());
        for (int i = 0; i < 3; ++i)
            if (!station.Load(&f.machine, i) || f.machine.snapshot() != f.snapshots[size_t(i)])
                return "state " + std::to_string(i) + " does not load";
        if (station.Save(&f.machine, media(f.disc), nullptr, 0)) return "saved";
        return "";
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(readBytes(f.name), cut);
    EXPECT_EQ(readBytes(f.kept()), kept);
    ASSERT_EQ(::chmod(f.name.c_str(), 0644), 0);
    std::unique_ptr<saveStation> station(openQuietly(f.name));
    EXPECT_EQ(readBytes(f.name), f.bytes);
    EXPECT_FALSE(std::filesystem::exists(f.kept()));
    f.expectLoads(*station, f.snapshots, "writable again");
}

// ---- a small disk ----

int64_t freeBytes(const std::string &folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return -1;
    return int64_t(info.f_bavail) * int64_t(info.f_bsize);
}

// The numbers: a file system of 8 MB, a Master System stack of 2.4 MB ending in a
// temporary state, 1.5 MB free. Saves replace the temporary state with room for one state;
// a save that does not fit, or whose temporary state cannot even be set aside, fails and
// leaves the stack as it was; and when the room the temporary state left is taken while the
// new state is written, so the state cannot go back either, the stack keeps it in the kept
// file for the next open.
std::string saveOnASmallDisk()
{
    scratchDir outside;
    const std::string disk = outside.path.string();
    SmallDisk small(disk, 8 << 20);
    if (!small.ready()) return "SKIP " + small.problem;
    std::string failures;
    const auto check = [&](bool ok, const std::string &what) {
        if (!ok) failures += what + "\n";
        return ok;
    };
    {
        const std::string name = disk + "/game.states";
        const std::string kept = keptFileName(AString(name.c_str())).constData();
        const std::string filler = disk + "/filler";
        testMachine machine(24 * 1024);
        machine.step(0, 24 * 1024);
        uint32_t frame = 0;
        uint8_t disc = 1;
        const auto save = [&](saveStation &station, int flags) {
            machine.step(++frame, 2048);
            return station.Save(&machine, media(disc), nullptr, flags);
        };
        saveStation station(name.c_str(), "SMS");
        while (readBytes(name).size() < 2400 * 1024 && check(save(station, 0), "building the stack")) {}
        check(save(station, saveStation::TemporaryState), "the first quick save");
        SmallDisk::fill(filler, freeBytes(disk) - 1536 * 1024);
        check(std::abs(freeBytes(disk) - 1536 * 1024) < 64 * 1024,
              "1.5 MB free: " + std::to_string(freeBytes(disk)));

        const int count = station.stateCount();
        check(save(station, 0), "F5 after a quick save");
        check(save(station, saveStation::TemporaryState), "a quick save");
        check(save(station, saveStation::TemporaryState), "the save at power-off after a quick save");
        const std::vector<uint8_t> last = machine.snapshot();
        check(station.stateCount() == count + 1, "count " + std::to_string(station.stateCount()));
        {
            saveStation reopened(name.c_str(), "SMS");
            check(reopened.Load(&machine, -1) && machine.snapshot() == last, "the newest state loads");
        }

        // A full state (other media) that does not fit the room left, though the temporary
        // state is set aside and the stack cut; then no room at all, not even for setting the
        // temporary state aside.
        static bool gCut = false;
        saveStation::replaceStepHook = [](int step) { gCut = gCut || step == saveStation::StackCut; };
        const int64_t setAside = station.stateIndex[count].head.totalLength + keptState::HeadBytes;
        for (int64_t room : {setAside + 8192, int64_t(0)}) {
            const std::string what = "with " + std::to_string(room) + " bytes free: ";
            SmallDisk::fill(filler, room > 0 ? freeBytes(disk) - room : -1);
            const std::vector<uint8_t> before = readBytes(name);
            ++disc;
            gCut = false;
            check(!save(station, 0), what + "the save fails");
            check(gCut == (room > 0), what + (room > 0 ? "the stack was cut" : "the stack was never cut"));
            check(readBytes(name) == before, what + "the stack is as it was");
            check(!std::filesystem::exists(kept), what + "no kept file is left");
            check(station.isOpen() && station.lastIsTemporary() && station.stateCount() == count + 1,
                  what + "the station keeps its temporary state");
            saveStation reopened(name.c_str(), "SMS");
            check(reopened.Load(&machine, -1) && machine.snapshot() == last,
                  what + "the temporary state loads");
        }

        saveStation::replaceStepHook = nullptr;

        // A full temporary state, room enough to set it aside, and all the room taken while the
        // new state is written.
        std::filesystem::remove(filler);
        ++disc;
        check(save(station, saveStation::TemporaryState), "a full temporary state");
        const std::vector<uint8_t> temporary = machine.snapshot();
        const std::vector<uint8_t> before = readBytes(name);
        const int64_t length = station.stateIndex[station.stateCount() - 1].head.totalLength;
        check(length > 16384, "a large temporary state: " + std::to_string(length));
        SmallDisk::fill(filler, freeBytes(disk) - length - 4 * 4096);
        static std::string gFillerName;
        gFillerName = filler + "2";
        saveStation::replaceStepHook = [](int step) {
            if (step == saveStation::NewStatePartly) SmallDisk::fill(gFillerName);
        };
        check(!save(station, 0), "the save fails when its room is taken");
        saveStation::replaceStepHook = nullptr;
        check(!station.isOpen(), "the station closes");
        check(std::filesystem::exists(kept), "the kept file stays");
        check(readBytes(name).size() < before.size(), "the stack is cut");
        std::filesystem::remove(gFillerName);
        saveStation reopened(name.c_str(), "SMS");
        check(readBytes(name) == before, "the next open puts the temporary state back");
        check(!std::filesystem::exists(kept), "and removes the kept file");
        check(reopened.lastIsTemporary() && reopened.Load(&machine, -1) && machine.snapshot() == temporary,
              "the temporary state loads");
    }
    return failures;
}

TEST(saveStationReplace, ReplacingNeedsRoomForOneStateNotForTheStack)
{
    EXPECT_CHILD_REPORTS_NOTHING(inChild(saveOnASmallDisk));
}

} // namespace
