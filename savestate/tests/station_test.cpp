// The state file: its head, the form of each new state, temporary states, loading along the
// delta chain, refused files, thumbnails, signatures and checksums, interrupted saves, saves
// that run out of room, quick saves killed midway and files that cannot be written.
#include "acore/adigest.h"
#include "savestate/detail/sibling_file.h"
#include "savestate/savestation.h"
#include "savestate/tests/state_machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <png.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stateTest;

namespace {

// Equal arguments give equal signs, so saves made with the same call count as the same media and
// can form a delta chain. The digest is 16 copies of digestByte: another value, such as 0xCD for
// 0xAB, stands for a different dump of the same size in the same slot.
ATHash<AString, dumpSignature> media(int64_t size, uint8_t digestByte)
{
    dumpSignature sign;
    sign.size = size;
    std::vector<uint8_t> md5(16, digestByte);
    sign.md5 = AData(md5.data(), 16);
    ATHash<AString, dumpSignature> signs;
    signs.insert("cart", sign);
    return signs;
}

// A file of states, the machine's snapshot at each, and the signs used.
struct stackFixture {
    // Must stay the first member: members are initialised in declaration order and name is built
    // from dir. It is also destroyed last, after everything that refers to its folder.
    scratchDir dir;
    std::string name = dir.file("game.states");
    testMachine machine;
    // Holds only what save() stored successfully. Entry i matches state i as long as no temporary
    // state was replaced; after a replacement there are more snapshots than states, and only
    // back() is sure to match the newest one.
    std::vector<std::vector<uint8_t>> snapshots;
    ATHash<AString, dumpSignature> signs = media(32768, 0xAB);

    // Steps the machine before saving, so a failed save still leaves it changed, though without a
    // snapshot. Tests that need a picture, or that expect a failure, call station.Save themselves.
    // Bit 2 of flags asks for a temporary state.
    bool save(saveStation &station, uint32_t frame, int flags = 0, int touched = 16)
    {
        machine.step(frame, touched);
        const bool ok = station.Save(&machine, signs, nullptr, flags);
        if (ok) snapshots.push_back(machine.snapshot());
        return ok;
    }
};

bool quietLoad(saveStation &station, Platform *machine, int index)
{
    // GoogleTest allows one stderr capture at a time, so quietLoad must not be called while a
    // test, or asUnprivilegedUser, already holds one.
    testing::internal::CaptureStderr();
    const bool ok = station.Load(machine, index);
    testing::internal::GetCapturedStderr();
    return ok;
}

// Runs body with the process's file-size limit set to bytes; writes beyond it fail (EFBIG)
// instead of raising SIGXFSZ.
template <class Body>
void withFileSizeLimit(rlim_t bytes, Body body)
{
    // The limit caps the size that any one file may reach, not the bytes written in total. A test
    // therefore passes the present size of the stack plus the room it wants to grant.
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again afterwards without privileges.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    body();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
}

TEST(saveStation, FirstSaveCreatesTheFileWithItsHead)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    // Construction alone leaves the disk untouched when the file doesn't exist; the first save
    // creates it. An existing empty file, tested below, gets its head at once.
    EXPECT_FALSE(station.isOpen());
    EXPECT_FALSE(std::filesystem::exists(f.name));
    EXPECT_EQ(station.stateCount(), 0);
    EXPECT_EQ(std::string(station.fileName().constData()), f.name);

    ASSERT_TRUE(f.save(station, 1));
    const std::vector<uint8_t> bytes = readBytes(f.name);
    // The layout is 8 bytes of sign with its closing zero, the name's length in units as a
    // little-endian 32-bit number (3), the version in the same form (2), then the name in 16-bit
    // units: 8 + 4 + 4 + 3 * 2 = 22 bytes. The first state starts right after it.
    const uint8_t head[22] = {'s', 't', 'a', 't', 'e', '-', 'x', 0,   3, 0,   0,
                              0,   2,   0,   0,   0,   'S', 0,   'M', 0, 'S', 0};
    ASSERT_GT(bytes.size(), 22u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), head, 22));
    EXPECT_EQ(bytes[22], 'R');
    EXPECT_EQ(station.stateCount(), 1);
    EXPECT_EQ(station.stateFlags(0), 0u);
    EXPECT_EQ(station.stateIndex[0].position, 22);
    // A state's totalLength counts its own 16-byte head too, so with one state it is the whole
    // file less the 22 bytes of file head.
    EXPECT_EQ(int64_t(station.stateIndex[0].head.totalLength), int64_t(bytes.size()) - 22);

    // An existing empty file is new as well.
    const std::string empty = f.dir.file("empty.states");
    writeBytes(empty, {});
    saveStation second(empty.c_str(), "SMS");
    EXPECT_TRUE(second.isOpen());
    EXPECT_EQ(readBytes(empty).size(), 22u);
}

TEST(saveStation, PlatformNamesAreStoredAsSixteenBitUnits)
{
    struct Case {
        const char *what;
        std::string name;
        bool accepted;
    };
    // The limit counts 16-bit units, not UTF-8 bytes, and 100 itself is still allowed. The
    // Cyrillic name has 9 units in 18 bytes.
    const Case cases[] = {
        {"Cyrillic", "Приставка", true},
        {"100 units", std::string(100, 'x'), true},
        {"101 units", std::string(101, 'x'), false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        stackFixture f;
        {
            // The inner scope ends this station before the file is opened again, so the second one
            // learns of the state from disk alone.
            saveStation station(f.name.c_str(), c.name.c_str());
            EXPECT_EQ(f.save(station, 1), c.accepted) << c.what;
        }
        saveStation reopened(f.name.c_str(), c.name.c_str());
        EXPECT_EQ(reopened.stateCount(), c.accepted ? 1 : 0) << c.what;
        if (c.accepted) {
            EXPECT_TRUE(quietLoad(reopened, &f.machine, 0)) << c.what;
        }
    }
    // A head that claims more than 100 units is refused without a word.
    stackFixture f;
    // The unit count at offset 8 is 101 and the version at offset 12 is right. The file is then
    // stretched to 16 + 202 bytes, room for 101 units, so the refusal can't come from a file that
    // is too short.
    std::vector<uint8_t> head = {'s', 't', 'a', 't', 'e', '-', 'x', 0, 101, 0, 0, 0, 2, 0, 0, 0};
    head.resize(16 + 202, 'x');
    writeBytes(f.name, head);
    testing::internal::CaptureStderr();
    saveStation refused(f.name.c_str(), std::string(101, 'x').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(refused.isOpen());
}

TEST(saveStation, SavesAreDeltasUntilMediaChangeOrTheChainOutweighsTheFullState)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    ASSERT_TRUE(f.save(station, 1));
    ASSERT_TRUE(f.save(station, 2));
    // Bit 1 of a state's flags marks a delta, bit 2 a temporary state; 0 is a normal full state.
    EXPECT_EQ(station.stateFlags(1), 1u) << "same media: delta";
    // Slot and size stay the same and only the digest changes, so this fails if media are compared
    // by slot and size alone.
    f.signs = media(32768, 0xCD);
    ASSERT_TRUE(f.save(station, 3));
    EXPECT_EQ(station.stateFlags(2), 0u) << "other disc: full";
    // The new slot gets the very signature the cart has, so the only difference is that there is
    // one medium more.
    f.signs.insert("bios", f.signs.valueAt(0));
    ASSERT_TRUE(f.save(station, 4));
    EXPECT_EQ(station.stateFlags(3), 0u) << "another medium added: full";

    // From the newest full state on: deltas while they weigh less than it, then a full one.
    const int firstFull = 3;
    int savedFull = -1;
    // The upper bound only ends the loop if a full state never comes; the assertion after it then
    // fails because savedFull is still -1.
    for (uint32_t frame = 5; frame < 400 && savedFull < 0; ++frame) {
        const int64_t base = station.stateIndex[firstFull].head.totalLength;
        // Measured before the save, because the choice between delta and full depends on the
        // deltas already there, not on the new one. In the first round the full state ends the
        // file, so deltas is 0 and the next state has to be a delta.
        const int64_t deltas = station.file.size() - (station.stateIndex[firstFull].position + base);
        // Many changed bytes make heavy deltas, so the limit comes soon.
        ASSERT_TRUE(f.save(station, frame, 0, 2000));
        const int newest = station.stateCount() - 1;
        if (station.stateFlags(newest) == 0) {
            savedFull = newest;
            EXPECT_GE(deltas, base);
        } else {
            EXPECT_LT(deltas, base);
        }
    }
    // Requires at least one delta between the two full states; otherwise the loop would have shown
    // nothing about the weight limit.
    ASSERT_GT(savedFull, firstFull + 1);
    ASSERT_TRUE(f.save(station, 999));
    EXPECT_EQ(station.stateFlags(savedFull + 1), 1u) << "deltas again after the new full state";
    EXPECT_EQ(station.cachedIndex, savedFull + 1);

    // Every state loads to the machine it was saved from, in any order.
    saveStation reopened(f.name.c_str(), "SMS");
    ASSERT_EQ(reopened.stateCount(), int(f.snapshots.size()));
    // The order jumps between chains and goes both ways inside one: 5 then 4 steps back by a
    // delta, while 0 and 2 lie in other chains than their predecessors. At least seven states
    // exist here, so the fixed indexes are in range.
    for (int i : {reopened.stateCount() - 1, 0, 5, 4, reopened.stateCount() - 2, 1, 2, 3}) {
        ASSERT_TRUE(quietLoad(reopened, &f.machine, i)) << i;
        EXPECT_EQ(f.machine.snapshot(), f.snapshots[size_t(i)]) << i;
        EXPECT_EQ(reopened.cachedIndex, i);
    }
    // Index -1 stands for the newest state.
    ASSERT_TRUE(quietLoad(reopened, &f.machine, -1));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots.back());
    EXPECT_FALSE(quietLoad(reopened, &f.machine, reopened.stateCount()));
    // A failed load also empties the cache, so a later load can't start from a tree that doesn't
    // belong to its index.
    EXPECT_EQ(reopened.cachedIndex, -1);
}

TEST(saveStation, LoadWalksTheChainFromTheCache)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    // The first state is made heavy with 8000 touches and the next three stay light with 16, so
    // their sum stays below the weight of the full state and the chain remains one full state with
    // three deltas.
    for (uint32_t frame = 1; frame <= 4; ++frame)
        ASSERT_TRUE(f.save(station, frame, 0, frame == 1 ? 8000 : 16));
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(station.stateFlags(i), 1u);
    // The newest state is in the cache: no read of its tree.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(station.Load(&f.machine, -1));
    std::string log = testing::internal::GetCapturedStderr();
    // The machine would look the same whichever route the load took, so the log is what tells them
    // apart: here it must show no reading, and in the next step patches but no full load.
    EXPECT_EQ(log.find("+++"), std::string::npos) << log;
    // State 0 from state 3: three deltas backwards, no reload.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(station.Load(&f.machine, 0));
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("load+"), std::string::npos) << log;
    EXPECT_NE(log.find("patch+"), std::string::npos) << log;
    EXPECT_EQ(f.machine.snapshot(), f.snapshots[0]);
    // Forwards again to state 2.
    ASSERT_TRUE(quietLoad(station, &f.machine, 2));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots[2]);
}

TEST(saveStation, TemporaryStatesAreReplacedByTheNextSave)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    ASSERT_TRUE(f.save(station, 1));
    ASSERT_TRUE(f.save(station, 2, 2));
    EXPECT_TRUE(station.lastIsTemporary());
    // The caller passed 2 for a temporary state; the station added 1 because the media were the
    // same, so both bits are stored.
    EXPECT_EQ(station.stateFlags(1), 3u);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(f.save(station, 3, 2));
    ASSERT_TRUE(f.save(station, 4, 2));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(station.stateCount(), 2) << "two quick saves leave one temporary state";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(f.save(station, 5));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(station.stateCount(), 2) << "a normal save after a quick save adds one state";
    EXPECT_FALSE(station.lastIsTemporary());
    saveStation reopened(f.name.c_str(), "SMS");
    // Five saves leave two states: state 0, and the normal save that took the place of the last
    // quick save. The snapshots still number five, so the comparison below uses back() and not
    // index 1.
    ASSERT_EQ(reopened.stateCount(), 2);
    ASSERT_TRUE(quietLoad(reopened, &f.machine, 1));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots.back());
    // The file must end exactly where the last state ends. A longer file would still carry bytes
    // of a replaced temporary state.
    EXPECT_EQ(readBytes(f.name).size(),
              size_t(reopened.stateIndex[1].position + reopened.stateIndex[1].head.totalLength));
}

TEST(saveStation, AFailedSaveAfterAQuickSaveKeepsTheQuickSave)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    ASSERT_TRUE(f.save(station, 1));
    ASSERT_TRUE(f.save(station, 2, 2));
    const std::vector<uint8_t> before = readBytes(f.name);
    // Steps the machine directly so that snapshots keeps matching the two states in the file. With
    // 3000 touches the new state needs far more than the 40 bytes of room granted below.
    f.machine.step(3, 3000);
    bool saved = true;
    testing::internal::CaptureStderr();
    withFileSizeLimit(rlim_t(before.size() + 40),
                      [&] { saved = station.Save(&f.machine, f.signs, nullptr, 0); });
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved);
    EXPECT_EQ(readBytes(f.name), before);
    ASSERT_EQ(station.stateCount(), 2);
    EXPECT_TRUE(station.lastIsTemporary());
    // Equal bytes on disk are not enough: the station's own index and cache must also still
    // describe the quick save, so the same station is used to load it.
    ASSERT_TRUE(quietLoad(station, &f.machine, 1));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots[1]);
}

TEST(saveStation, CallerFlagsNeverMarkAFullStateAsDelta)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    // The caller asks for the delta bit on the very first state, which has nothing to be a delta
    // of. If the bit were stored, reopening would refuse the file with "delta first"; the reopened
    // station below checks that too.
    ASSERT_TRUE(f.save(station, 1, 1));
    EXPECT_EQ(station.stateFlags(0), 0u);
    saveStation reopened(f.name.c_str(), "SMS");
    EXPECT_EQ(reopened.stateCount(), 1);
}

TEST(saveStation, RefusedFilesReportNoStatesAndRefuseSaves)
{
    stackFixture f;
    {
        saveStation station(f.name.c_str(), "SMS");
        ASSERT_TRUE(f.save(station, 1));
        ASSERT_TRUE(f.save(station, 2));
    }
    const std::vector<uint8_t> good = readBytes(f.name);
    struct Case {
        const char *what;
        const char *platform;
        int offset; // byte to change, -1 none
        uint8_t value;
        const char *diagnostic;
    };
    // Offsets below 22 lie in the file head, the rest in the first state's chunk head: its tag at
    // 22, its flags at 22 + 4 and its length at 22 + 12. Each case changes one field, so each
    // diagnostic has a single cause.
    const Case cases[] = {
        {"other platform", "ColecoVision", -1, 0,
         "saveStation::open: incompatible platform \"ColecoVision\" \"SMS\" 3"},
        {"head sign", "SMS", 6, 'y', "saveStation::open: incompatible head sign"},
        {"version", "SMS", 12, 3, "saveStation::open: incompatible version"},
        {"delta first", "SMS", 22 + 4, 1, "saveStation::open: delta first"},
        {"not ROOT", "SMS", 22, 'X', "saveStation::open: not ROOT 0 22"},
        {"ROOT shorter than its head", "SMS", 22 + 12, 8, "saveStation::open: broken ROOT length"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.offset >= 0) {
            bytes[size_t(c.offset)] = c.value;
            // The length is a little-endian 32-bit number. Setting its low byte to 8 is not
            // enough, as the upper three may hold more; once they are cleared the length is 8,
            // less than the 16-byte head it has to include.
            if (c.offset == 22 + 12) std::fill_n(bytes.begin() + 22 + 13, 3, 0);
        }
        writeBytes(f.name, bytes);
        testing::internal::CaptureStderr();
        saveStation station(f.name.c_str(), c.platform);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.diagnostic), std::string::npos) << c.what << ": " << log;
        EXPECT_FALSE(station.isOpen()) << c.what;
        EXPECT_EQ(station.stateCount(), 0) << c.what;
        // A refused file answers queries with neutral values: an empty time, and all ones for the
        // checksum.
        EXPECT_TRUE(station.stateTime(0).isEmpty());
        EXPECT_EQ(station.stateCrc(0), 0xFFFFFFFFu);
        EXPECT_FALSE(station.Load(&f.machine, 0)) << c.what;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(station.Save(&f.machine, f.signs, nullptr, 0)) << c.what;
        testing::internal::GetCapturedStderr();
        // The failed save must leave the file byte for byte as it was, since it may belong to
        // another platform or version.
        EXPECT_EQ(readBytes(f.name), bytes) << c.what;
    }
}

TEST(saveStation, ChecksumMismatchLeavesTheMachineAlone)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    ASSERT_TRUE(f.save(station, 1));
    ASSERT_TRUE(f.save(station, 2));
    // Change the stored checksum of state 1.
    std::vector<uint8_t> bytes = readBytes(f.name);
    // The chunk list of the station that wrote the file gives the position of the checksum, so the
    // test doesn't depend on the sizes of the chunks before it.
    ATArray<chunkEntry> chunks = station.readChunkList(station.stateIndex[1]);
    int64_t crcAt = -1;
    for (const chunkEntry &c : chunks)
        if (c.head.tag == chunkTag("CRC ")) crcAt = c.position + 16;
    ASSERT_GT(crcAt, 0);
    // Flipping one bit changes the value whatever it was, which writing a fixed byte would not
    // ensure.
    bytes[size_t(crcAt)] ^= 0x40;
    writeBytes(f.name, bytes);

    saveStation reopened(f.name.c_str(), "SMS");
    // Moves the machine to a point that is in neither saved state. If the refused load changed
    // anything, the snapshot taken here would no longer match.
    f.machine.step(77);
    const std::vector<uint8_t> before = f.machine.snapshot();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reopened.Load(&f.machine, 1));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Fatal::> SaveStation - CRC error"), std::string::npos) << log;
    EXPECT_EQ(f.machine.snapshot(), before);
    EXPECT_EQ(reopened.cachedIndex, -1);
    // State 0 still loads.
    ASSERT_TRUE(quietLoad(reopened, &f.machine, 0));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots[0]);

    // A state without a "CRC " chunk reads as all ones and can't be loaded.
    EXPECT_EQ(reopened.stateCrc(7), 0xFFFFFFFFu);
}

TEST(saveStation, ANewLayoutVersionStartsAFullState)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    ASSERT_TRUE(f.save(station, 1));
    // Only the version number differs; items and media stay the same. A delta can't join two
    // layouts, so the save reports this and writes a full state instead of failing.
    f.machine.cpu->version = 4;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(f.save(station, 2));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("can't save delta"), std::string::npos) << log;
    EXPECT_EQ(station.stateFlags(1), 0u);
    saveStation reopened(f.name.c_str(), "SMS");
    ASSERT_TRUE(quietLoad(reopened, &f.machine, 1));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots[1]);
    // The older layout no longer loads into this machine, and leaves it alone.
    EXPECT_FALSE(quietLoad(reopened, &f.machine, 0));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots[1]);
}

// Two controller ports of the same name, each with its own state.
class twinMachine : public Platform {
public:
    class pad : public Device {
    public:
        explicit pad(Device *parent) : Device("Pad", parent) { registerItem("Latch", latch, "32@h"); }
        uint32_t latch = 0;
    };
    // Both pads are called "Pad", so a store that looked devices up by name alone would mix their
    // latches.
    twinMachine() : Platform("SMS"), first(new pad(this)), second(new pad(this)) {}
    pad *first;
    pad *second;
};

TEST(saveStation, DevicesSharingANameKeepTheirOwnStates)
{
    scratchDir dir;
    const std::string name = dir.file("twins.states");
    twinMachine machine;
    saveStation station(name.c_str(), "SMS");
    machine.first->latch = 1, machine.second->latch = 2;
    // The empty media are the same in both saves, so the second state is a delta; this tests the
    // twins both in a full state and in a patched one.
    ASSERT_TRUE(station.Save(&machine, {}, nullptr, 0));
    machine.first->latch = 10, machine.second->latch = 20;
    ASSERT_TRUE(station.Save(&machine, {}, nullptr, 0));
    ASSERT_EQ(station.stateFlags(1), 1u);
    saveStation reopened(name.c_str(), "SMS");
    for (int i : {0, 1, 0}) {
        // 99 occurs in neither state, so a latch that the load skipped shows up.
        machine.first->latch = machine.second->latch = 99;
        ASSERT_TRUE(quietLoad(reopened, &machine, i));
        EXPECT_EQ(machine.first->latch, i ? 10u : 1u);
        EXPECT_EQ(machine.second->latch, i ? 20u : 2u);
        reopened.cachedIndex = -1; // read the chain from the file each time
    }
}

// A machine whose root refuses a load once its children are loaded.
class refusingMachine : public testMachine {
public:
    // Answering false makes the load fail. The switch is off at first, so the same machine can be
    // saved, refuse one load and then accept the next.
    bool valueChanged(const AString &) override { return !refuse; }
    bool refuse = false;
};

TEST(saveStation, FailedLoadPutsTheMachineBack)
{
    scratchDir dir;
    const std::string name = dir.file("refuse.states");
    refusingMachine machine;
    machine.step(1);
    saveStation station(name.c_str(), "SMS");
    ASSERT_TRUE(station.Save(&machine, {}, nullptr, 0));
    // The machine must differ from state 0 here. Otherwise a load that was left half done would
    // look just like one that was undone.
    machine.step(2, 900);
    const std::vector<uint8_t> before = machine.snapshot();
    machine.refuse = true;
    EXPECT_FALSE(quietLoad(station, &machine, 0));
    // By the time the root refuses, the children already hold the values of state 0, so equality
    // means they were put back.
    EXPECT_EQ(machine.snapshot(), before);
    EXPECT_EQ(station.cachedIndex, -1);
    machine.refuse = false;
    EXPECT_TRUE(quietLoad(station, &machine, 0));
}

// A small PNG made with libpng's own writer.
AData pngOf(int width, int height, const std::vector<uint8_t> &rgb)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    // libpng's simplified interface needs the version set, and the rest zeroed, before any call.
    // The caller must supply width * height * 3 bytes of rgb.
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Without a buffer the call only works out the size needed; the second call, with a buffer of
    // that size, writes the picture. A row stride of 0 means tightly packed rows.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr));
    return AData(out.data(), int32_t(size));
}

TEST(saveStation, ThumbnailsSignaturesAndTime)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    AImage picture;
    picture.create(7, 5);
    // Each pixel gets different red, green and blue values, so swapped channels are noticed. The
    // largest, 34 * 0x10203 = 0x224466, stays within 24 bits and leaves the alpha byte at 0xFF.
    for (int i = 0; i < 35; ++i) picture.cells()[i] = int32_t(0xFF000000u | uint32_t(i * 0x10203));
    f.machine.step(1);
    // A slot with an empty signature must come back as an entry of its own, and after "cart",
    // since the order of the slots is checked too.
    f.signs.insert("bios", dumpSignature());
    ASSERT_TRUE(station.Save(&f.machine, f.signs, &picture, 0));
    ASSERT_TRUE(f.save(station, 2));

    const AImage back = station.stateImage(0);
    ASSERT_EQ(back.width(), 7);
    ASSERT_EQ(back.height(), 5);
    EXPECT_EQ(0, std::memcmp(back.cells(), picture.cells(), 35 * 4));
    EXPECT_TRUE(station.stateImage(1).isNull());

    const ATHash<AString, dumpSignature> signs = station.stateSigns(0);
    ASSERT_EQ(signs.count(), 2);
    EXPECT_TRUE(signs.keyAt(0) == "cart");
    EXPECT_TRUE(signs.valueAt(0) == f.signs.valueAt(0));
    EXPECT_TRUE(signs.keyAt(1) == "bios");
    EXPECT_TRUE(signs.valueAt(1).isEmpty());

    const AString time = station.stateTime(1);
    // The moment of saving can't be known in advance, so only the form is checked: date, time and
    // three digits of milliseconds.
    EXPECT_TRUE(std::regex_match(time.constData(), std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3})")))
        << time.constData();
    // The two indexes just outside the valid range of 0 to 1.
    for (int bad : {-1, 2}) {
        EXPECT_TRUE(station.stateTime(bad).isEmpty());
        EXPECT_TRUE(station.stateImage(bad).isNull());
        EXPECT_EQ(station.stateSigns(bad).count(), 0);
        EXPECT_EQ(station.stateFlags(bad), 0u);
    }
    // The "TIME" chunk carries the program version as its header.
    const ATArray<chunkEntry> chunks = station.readChunkList(station.stateIndex[0]);
    ASSERT_GT(chunks.count(), 0);
    EXPECT_EQ(chunks[0].head.tag, chunkTag("TIME"));
    EXPECT_TRUE(station.readChunkHeader(chunks[0]) == "2.8");
}

// A state written by hand with an "IMAG" chunk holding the given picture bytes.
void appendPngState(saveStation &station, testMachine &machine, const AData &png)
{
    // The state goes at the end of the file, past the station's own bookkeeping: its index doesn't
    // learn of it. The caller has to open the file anew to see these states.
    const int64_t start = station.file.size();
    saveStateChunk root;
    root.tag = chunkTag("ROOT");
    uint8_t raw[16];
    root.toBytes(raw);
    station.file.seek(start);
    // Holds the place of the chunk head. The length is known only when the chunks are written, so
    // the head is written again over these 16 bytes at the end.
    station.file.write(raw, 16);
    ASSERT_TRUE(station.writeChunk(chunkTag("IMAG"), 0, AString(), png));
    // Chunks of unknown tags are skipped by readers.
    ASSERT_TRUE(station.writeChunk(chunkTag("XTRA"), 5, "x", AData("junk", 4)));
    const saveDevState tree = saveStation::buildTree(&machine, AString());
    // The checksum must be that of the tree written below, or Load would refuse the state as
    // damaged.
    const uint32_t crc = saveStation::treeCrc(tree);
    ASSERT_TRUE(station.writeChunk(chunkTag("CRC "), 0, AString(), AData(&crc, 4)));
    ASSERT_TRUE(station.saveState(&tree, nullptr));
    root.totalLength = uint32_t(station.file.size() - start);
    root.toBytes(raw);
    station.file.seek(start);
    station.file.write(raw, 16);
}

TEST(saveStation, PngThumbnailsOfOlderFiles)
{
    stackFixture f;
    {
        saveStation station(f.name.c_str(), "SMS");
        ASSERT_TRUE(f.save(station, 1));
        const std::vector<uint8_t> rgb = {255, 0,  0,  0,  255, 0,  0,  0,  255,
                                          10,  20, 30, 40, 50,  60, 70, 80, 90};
        appendPngState(station, f.machine, pngOf(3, 2, rgb));
        AData broken = pngOf(3, 2, rgb);
        // The closing chunk of a PNG is 12 bytes long, so cutting 20 also takes 8 bytes off the
        // chunk before it: the head stays valid but the picture is incomplete.
        broken.resize(broken.size() - 20);
        appendPngState(station, f.machine, broken);
        // A PNG head that claims a picture far larger than its data could hold.
        AData huge = pngOf(3, 2, rgb);
        // In a PNG the first chunk's type is at byte 12, the width at 16, the height at 20 and its
        // checksum at 29, with numbers stored big-endian. 900000 is 0x000DBBA0, so bytes 20 to 23
        // become 00 0D BB A0.
        uint8_t *p = huge.data();
        const uint32_t height = 900000;
        for (int i = 0; i < 4; ++i) p[20 + i] = uint8_t(height >> (24 - 8 * i));
        // The checksum covers the 4 type bytes and 13 data bytes, 17 from byte 12. It is renewed
        // so that the picture is turned down for its claimed size and not for a bad checksum.
        const uint32_t crc = ~dataCrc32(p + 12, 17);
        for (int i = 0; i < 4; ++i) p[29 + i] = uint8_t(crc >> (24 - 8 * i));
        appendPngState(station, f.machine, huge);
    }
    saveStation station(f.name.c_str(), "SMS");
    ASSERT_EQ(station.stateCount(), 4);
    const AImage image = station.stateImage(1);
    ASSERT_EQ(image.width(), 3);
    ASSERT_EQ(image.height(), 2);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(image.cells());
    // The first two pixels, red and green, as bytes in the order red, green, blue, alpha; the PNG
    // has no alpha, so it is filled with 255. The checks below look at the last pixel, number 5,
    // whose blue is 90.
    const uint8_t expected[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 8));
    EXPECT_EQ(bytes[5 * 4 + 2], 90);
    EXPECT_EQ(bytes[5 * 4 + 3], 255);
    EXPECT_EQ(station.stateImage(2).width(), 0);
    EXPECT_EQ(station.stateImage(3).width(), 0);
    // The machine was not stepped after the first save, so the states written by hand hold the
    // same values as snapshot 0.
    ASSERT_TRUE(quietLoad(station, &f.machine, 1));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots[0]);
}

TEST(saveStation, AnInterruptedSaveLeavesTheEarlierStatesUsable)
{
    stackFixture f;
    {
        saveStation station(f.name.c_str(), "SMS");
        for (uint32_t frame = 1; frame <= 3; ++frame) ASSERT_TRUE(f.save(station, frame));
    }
    const std::vector<uint8_t> good = readBytes(f.name);
    // What a save leaves when the process ends before it finishes: the head still with
    // length 0, some chunks; or a head cut short; or a state whose bytes never arrived.
    std::vector<uint8_t> partial(good.begin() + 22, good.begin() + 22 + 60);
    std::fill_n(partial.begin() + 12, 4, 0);
    // Keeps the true length in the head but only 40 bytes of the state, so the head points past
    // the end of the file.
    std::vector<uint8_t> pastEnd(good.begin() + 22, good.begin() + 22 + 40);
    const std::vector<std::vector<uint8_t>> tails = {partial, {'R', 'O', 'O', 'T', 0, 0}, pastEnd};
    for (const std::vector<uint8_t> &tail : tails) {
        std::vector<uint8_t> bytes = good;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        writeBytes(f.name, bytes);
        testing::internal::CaptureStderr();
        saveStation station(f.name.c_str(), "SMS");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("incomplete"), std::string::npos) << log;
        ASSERT_EQ(station.stateCount(), 3);
        EXPECT_EQ(readBytes(f.name), bytes) << "opening changes nothing";
        ASSERT_TRUE(quietLoad(station, &f.machine, 1));
        EXPECT_EQ(f.machine.snapshot(), f.snapshots[1]);
        // The next save cuts the tail off and goes on the chain.
        f.machine.step(50);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(station.Save(&f.machine, f.signs, nullptr, 0));
        testing::internal::GetCapturedStderr();
        const std::vector<uint8_t> expected = f.machine.snapshot();
        saveStation reopened(f.name.c_str(), "SMS");
        // Three earlier states and the new one: the tail was neither counted as a state nor left
        // between them, which would have stopped the reopened station from reaching the fourth.
        ASSERT_EQ(reopened.stateCount(), 4);
        ASSERT_TRUE(quietLoad(reopened, &f.machine, 3));
        EXPECT_EQ(f.machine.snapshot(), expected);
        writeBytes(f.name, good);
    }
}

TEST(saveStation, ASaveThatRunsOutOfRoomFailsAndKeepsTheFile)
{
    stackFixture f;
    saveStation station(f.name.c_str(), "SMS");
    AImage picture;
    picture.create(16, 16);
    ASSERT_TRUE(f.save(station, 1));
    ASSERT_TRUE(f.save(station, 2));
    const std::vector<uint8_t> before = readBytes(f.name);
    // A full save of the same machine tells how far the room must reach.
    const int64_t fullSize = int64_t(station.stateIndex[0].head.totalLength) + 4000;
    f.signs = media(1, 1); // other media: the next state is full
    int failures = 0, successes = 0;
    // Stepped once, outside the loop, so each round tries to save the same machine and only the
    // room differs.
    f.machine.step(100, 64);
    // 37 is no multiple of the 16-byte chunk head, so the limit falls at varying places inside
    // heads and data as the room grows.
    for (int64_t room = 0; room < fullSize; room += 37) {
        bool saved = true;
        testing::internal::CaptureStderr();
        withFileSizeLimit(rlim_t(before.size() + size_t(room)),
                          [&] { saved = station.Save(&f.machine, f.signs, &picture, 0); });
        testing::internal::GetCapturedStderr();
        ++(saved ? successes : failures);
        if (saved) {
            // Room enough: the state is there; take it away again for the next round.
            testing::internal::CaptureStderr();
            // Index 2 is the state just added after the two earlier ones. Removing it must bring
            // back the exact old bytes, which the comparison below checks for this branch as well.
            station.deleteStates(ATArray<int>().append(2));
            testing::internal::GetCapturedStderr();
        }
        ASSERT_EQ(readBytes(f.name), before) << "room " << room;
        ASSERT_EQ(station.stateCount(), 2);
    }
    // Both outcomes must occur, or the sweep never crossed the point where the room becomes
    // enough.
    EXPECT_GT(failures, 10);
    EXPECT_GT(successes, 0);
    saveStation reopened(f.name.c_str(), "SMS");
    ASSERT_EQ(reopened.stateCount(), 2);
    ASSERT_TRUE(quietLoad(reopened, &f.machine, 1));
    EXPECT_EQ(f.machine.snapshot(), f.snapshots[1]);
    // With room again the station saves as before.
    ASSERT_TRUE(f.save(station, 500));
    EXPECT_EQ(station.stateCount(), 3);
}

} // namespace

// Quick saves replace the temporary newest state. A process that ends at any moment of such a
// save leaves a file that still holds a loadable temporary state, the old one or the new one.
TEST(saveStation, AQuickSaveKilledAnywhereLeavesALoadableTemporaryState)
{
    scratchDir dir;
    const std::string name = dir.file("quick.states");
    int lost = 0;
    // The round sets the delay before the kill: 0, 1997, 3994 microseconds and so on up to 19970
    // in round 10, then the remainder starts over at 1967 in round 11, so the second ten fall just
    // beside the first.
    for (int round = 0; round < 20; ++round) {
        std::filesystem::remove(name);
        // The child reports through this pipe that its first save is done. A kill before that
        // could leave no state at all, which would wrongly count as lost.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // A megabyte of video memory makes each save take longer, so the kills are likelier to
            // land inside one.
            testMachine machine(1 << 20);
            saveStation station(name.c_str(), "SMS");
            const ATHash<AString, dumpSignature> signs = media(32768, 0xAB);
            // The child saves until it is killed. It leaves early only through _exit, which skips
            // destructors; otherwise its copy of dir would delete the folder the parent still
            // uses.
            for (uint32_t frame = 1;; ++frame) {
                machine.step(frame, 4096);
                if (!station.Save(&machine, signs, nullptr, saveStation::TemporaryState)) ::_exit(3);
                if (frame == 1 && ::write(ready[1], "1", 1) != 1) ::_exit(4);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own writing end, so if the child dies before reporting, this
        // read returns 0 instead of waiting forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the first quick save failed";
        ::close(ready[0]);
        // Kill points spread over a save and the next one.
        ::usleep(useconds_t(round * 1997 % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // An exit by itself means a save failed (3) or the pipe did (4), and the round would say
        // nothing about kills.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own: " << status;

        testing::internal::CaptureStderr();
        saveStation station(name.c_str(), "SMS");
        // Must have the same memory size as the child's machine, or the saved state would not fit
        // it.
        testMachine machine(1 << 20);
        const bool loaded =
            station.stateCount() >= 1 && station.lastIsTemporary() && station.Load(&machine, -1);
        testing::internal::GetCapturedStderr();
        // Counted instead of asserted, so all rounds run and the final check tells how many lost
        // their state.
        lost += !loaded;
        // No file of a temporary-state save is left beside it.
        int files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path))
            files += entry.is_regular_file();
        // The bound leaves room for the stack itself and one more file.
        EXPECT_LE(files, 2) << "round " << round;
    }
    EXPECT_EQ(lost, 0);
}

namespace {

// Runs body in a child process as an unprivileged user, so file permissions hold even when the
// tests run as root; answers the child's exit code (0 when body returned 0).
int asUnprivilegedUser(const std::function<int()> &body)
{
    // Answers -1 if the fork fails, 100 if the child can't give up its rights and 200 if it didn't
    // exit normally. The body's own results should avoid these and stay within 0 to 255, as an
    // exit code carries no more.
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The group has to go first: once the user is no longer root, the process may not change
        // its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        // The body runs with this capture active, so it must use station.Load and not quietLoad. A
        // body that wants the log itself has to end this capture and start another before it
        // returns.
        testing::internal::CaptureStderr();
        const int result = body();
        testing::internal::GetCapturedStderr();
        ::_exit(result);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

} // namespace

// A state file that cannot be opened for writing is opened for reading: its states list and
// load, a save or a deletion says why it cannot write, and nothing changes on disk.
TEST(saveStation, AReadOnlyFileListsAndLoadsItsStatesAndRefusesChanges)
{
    stackFixture f;
    {
        saveStation station(f.name.c_str(), "SMS");
        // The last state is temporary, so the normal save tried below would have to replace it,
        // which must be refused as well.
        for (uint32_t frame = 1; frame <= 4; ++frame) ASSERT_TRUE(f.save(station, frame, frame == 4 ? 2 : 0));
    }
    const std::vector<uint8_t> before = readBytes(f.name);
    ASSERT_EQ(::chmod(f.name.c_str(), 0444), 0);
    // The other user needs to enter the folder to reach the file in it.
    ASSERT_EQ(::chmod(f.dir.path.c_str(), 0755), 0);
    // The child works on copies of f, and its GoogleTest failures would not reach the parent, so
    // each check has its own exit code: 12 means that state 2 didn't load, 22 that it loaded with
    // wrong values.
    const int result = asUnprivilegedUser([&] {
        saveStation station(f.name.c_str(), "SMS");
        if (!station.isOpen() || !station.isReadOnly()) return 1;
        if (station.stateCount() != 4) return 2;
        for (int i = 0; i < 4; ++i) {
            if (!station.Load(&f.machine, i)) return 10 + i;
            if (f.machine.snapshot() != f.snapshots[size_t(i)]) return 20 + i;
        }
        f.machine.step(77);
        if (station.Save(&f.machine, f.signs, nullptr, 0)) return 3;
        station.deleteStates(ATArray<int>().append(1));
        // The unchanged count is what shows that the deletion was refused.
        if (station.stateCount() != 4) return 4;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readBytes(f.name), before);

    // A folder the user cannot write: a new file cannot be made, and the save says so.
    ASSERT_EQ(::chmod(f.dir.path.c_str(), 0555), 0);
    const std::string fresh = f.dir.file("new.states");
    EXPECT_EQ(asUnprivilegedUser([&] {
                  // Ends the capture started by asUnprivilegedUser and opens one of its own to
                  // read the message. Another is started before returning, because the helper ends
                  // a capture once more.
                  testing::internal::GetCapturedStderr();
                  testing::internal::CaptureStderr();
                  saveStation station(fresh.c_str(), "SMS");
                  const bool saved = station.Save(&f.machine, f.signs, nullptr, 0);
                  const std::string log = testing::internal::GetCapturedStderr();
                  testing::internal::CaptureStderr();
                  return saved ? 1 : (log.find("can't open") == std::string::npos ? 2 : 0);
              }),
              0);
    // Once this is checked the folder is made writable again; without that, scratchDir could not
    // remove its files when run as an ordinary user.
    EXPECT_FALSE(std::filesystem::exists(fresh));
    ::chmod(f.dir.path.c_str(), 0755);
    ::chmod(f.name.c_str(), 0644);
}

namespace {

// Stack files whose names leave no room for a temporary's tail after them (games named after
// long files, in one-, two- and three-byte characters): every save that replaces a temporary
// state still works, its temporary named within the host's limit, and none is left behind.
TEST(saveStation, LongStackNamesStillReplaceTheirTemporaryState)
{
    for (const std::string piece : {"a", "\xD0\x96", "\xE3\x81\x82"}) {
        // The 7 is the length of ".states" and 255 the limit in bytes for the whole name. One- and
        // two-byte pieces give 248 bytes of game name, three-byte ones 246, since 249 + 7 would be
        // 256. Cutting such a name at an arbitrary byte could split a character.
        std::string game;
        while (game.size() + piece.size() + 7 <= 255) game += piece;
        SCOPED_TRACE(game.size());
        stackFixture f;
        const std::string name = f.dir.file(game + ".states");
        saveStation station(name.c_str(), "SMS");
        ASSERT_TRUE(f.save(station, 1, saveStation::TemporaryState));
        testing::internal::CaptureStderr();
        for (uint32_t frame = 2; frame < 5; ++frame)
            EXPECT_TRUE(f.save(station, frame, saveStation::TemporaryState)) << frame;
        // The normal save replaces the temporary state as well, so one state is left and not two.
        EXPECT_TRUE(f.save(station, 5));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("can't save"), std::string::npos) << log;
        EXPECT_EQ(station.stateCount(), 1);
        int files = 0;
        for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(f.dir.path)) ++files;
        EXPECT_EQ(files, 1);
        saveStation reopened(name.c_str(), "SMS");
        EXPECT_EQ(reopened.stateCount(), 1);
    }
}

// A save that replaces the stack removes what a killed one left beside it (a copy of the
// stack's head under a temporary's name), and nothing of the user's that only looks alike.
TEST(saveStation, ReplacingSaveRemovesOnlyKilledSavesLeftovers)
{
    stackFixture f;
    const std::string name = f.dir.file("game.states");
    saveStation station(name.c_str(), "SMS");
    ASSERT_TRUE(f.save(station, 1, saveStation::TemporaryState));
    // The first 16 bytes of the stack: sign, length of the name and version. They make the
    // leftover below look like a real copy of a stack.
    std::string head(16, '\0');
    {
        std::ifstream in(name, std::ios::binary);
        in.read(head.data(), 16);
    }
    const std::string leftover = AFile::temporaryName(AString(name.c_str()), 1, "tmp").constData();
    std::ofstream(leftover, std::ios::binary) << head << "and the rest of a state";
    // The first two names only resemble a temporary's. The third is a genuine temporary name but
    // its content doesn't start with the stack's head, so a cleanup that goes by name alone would
    // delete it.
    const std::set<std::string> users = {name + ".2025-12.tmp", name + ".31000-0.tmp",
                                         AFile::temporaryName(AString(name.c_str()), 2, "tmp").constData()};
    for (const std::string &user : users) std::ofstream(user, std::ios::binary) << "user data";

    ASSERT_TRUE(f.save(station, 2, saveStation::TemporaryState));
    std::set<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(f.dir.path))
        left.insert(entry.path().string());
    // The comparison works both ways: a missing user file fails it, and so does the leftover or a
    // temporary of the save just made.
    std::set<std::string> expected = users;
    expected.insert(name);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(station.stateCount(), 1);
}

} // namespace
