// A save or a deletion the stack refuses keeps why: a read-only stack and a full disk are
// told apart from a stack another instance holds, so the user is told the real cause.
#include "savestate/savestation.h"
#include "savestate/tests/child_process.h"
#include "savestate/tests/state_machine.h"
#include "testsupport/read_only_file.h"

#include <gtest/gtest.h>

using namespace stateTest;

namespace {

// A stack of a full state and two deltas of a small machine at name; the marks of its states.
ATArray<stateMark> buildStack(const std::string &name, testMachine &machine)
{
    saveStation station(name.c_str(), "SMS");
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        machine.step(frame, 64);
        station.Save(&machine, oneMedium("cart", 4096), nullptr, 0);
    }
    ATArray<stateMark> marks;
    for (int i = 0; i < station.stateCount(); ++i) marks.append(station.markOf(i));
    return marks;
}

// A save and the deletion of the middle state (which writes the stack anew beside it); what
// each said, as "save=<failure> delete=<outcome>/<failure>".
std::string refusals(const std::string &name, testMachine &machine, const ATArray<stateMark> &marks)
{
    saveStation station(name.c_str(), "SMS");
    // Other media and memory of little order: a full state larger than a block of the disk.
    machine.step(9, 4000);
    const bool saved = station.Save(&machine, oneMedium("cart", 8192), nullptr, 0);
    const int saveFailure = station.failure();
    const int outcome = station.deleteStates(ATArray<stateMark>().append(marks[1]));
    return "save=" + std::string(saved ? "ok" : std::to_string(saveFailure)) +
           " delete=" + std::to_string(outcome) + "/" + std::to_string(station.failure());
}

std::string expectedRefusals(saveStation::Failure why)
{
    return "save=" + std::to_string(why) + " delete=" + std::to_string(saveStation::StackUnavailable) + "/" +
           std::to_string(why);
}

TEST(saveStationFailure, AReadOnlyStackNamesItselfReadOnly)
{
    scratchDir dir;
    const std::string name = dir.file("game.states");
    testMachine machine(4096);
    testing::internal::CaptureStderr();
    const ATArray<stateMark> marks = buildStack(name, machine);
    const std::vector<uint8_t> before = readBytes(name);
    std::string said;
    {
        ReadOnlyFile readOnly(name);
        if (!readOnly.ready()) {
            testing::internal::GetCapturedStderr();
            GTEST_SKIP() << readOnly.problem;
        }
        said = refusals(name, machine, marks);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, expectedRefusals(saveStation::ReadOnly));
    EXPECT_EQ(readBytes(name), before);
}

// A file system of 1 MB filled to the last byte, in a child, whose mount namespace goes with it.
std::string onAFullDisk()
{
    scratchDir outside;
    const std::string disk = outside.path.string();
    std::string report;
    SmallDisk small(disk, 1 << 20);
    if (!small.ready()) return "SKIP " + small.problem;
    const std::string name = disk + "/game.states";
    testMachine machine(4096);
    const ATArray<stateMark> marks = buildStack(name, machine);
    const std::vector<uint8_t> before = readBytes(name);
    SmallDisk::fill(disk + "/filler");
    const std::string said = refusals(name, machine, marks);
    if (said != expectedRefusals(saveStation::NoRoom)) report += "on a full disk: " + said + "\n";
    if (readBytes(name) != before) report += "the stack changed\n";
    return report;
}

TEST(saveStationFailure, AFullDiskNamesItselfFull)
{
    EXPECT_CHILD_REPORTS_NOTHING(inChild(onAFullDisk));
}

} // namespace
