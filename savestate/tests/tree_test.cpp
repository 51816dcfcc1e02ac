// Chunks and device-state trees: the chunk head bytes, the "DEV "/"REC " encoding in full and
// delta form, reading it back, checksums, and applying a tree to a running machine.
#include "acore/adigest.h"
#include "savestate/detail/record_crc.h"
#include "savestate/savestation.h"
#include "savestate/tests/state_machine.h"
#include "testsupport/state_conformance.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>

using namespace stateTest;

namespace {

std::string text(const AString &s)
{
    // Built from pointer and length, so a zero byte inside the string stays in the result and
    // takes part in the comparison.
    return std::string(s.constData(), size_t(s.length()));
}

// A station on a fresh file, its head written, ready for chunks at the end.
struct stationFixture {
    // Member order matters: name is built from dir and station from name, and destruction runs
    // backwards, so the station goes away before the scratch directory does.
    scratchDir dir;
    std::string name = dir.file("tree.states");
    saveStation station{AString(name.c_str()), AString("SMS")};

    stationFixture()
    {
        station.openInternal();
        EXPECT_TRUE(station.isOpen());
    }
    int64_t size() { return station.file.size(); }
    // The entry of the chunk that starts at position.
    chunkEntry entryAt(int64_t position)
    {
        // This moves the position of the station's own file. The tests save again after calling
        // entryAt and still expect the new chunk at the end of the file.
        station.file.seek(position);
        // Zeroed first, so a read that comes up short leaves zeros in the head instead of stray
        // stack bytes.
        uint8_t bytes[16] = {};
        station.file.read(bytes, 16);
        chunkEntry entry;
        entry.head = saveStateChunk::fromBytes(bytes);
        entry.position = position;
        return entry;
    }
};

saveDevState leaf(const char *name, uint16_t version)
{
    saveDevState tree;
    tree.name = name;
    tree.version = version;
    return tree;
}

// Compares two trees recursively by name, version, records and children. Records and children are
// matched by position, so the same children in another order count as different.
bool sameTree(const saveDevState &a, const saveDevState &b)
{
    // The counts are compared first because the loops below index b with positions taken from a.
    if (!(a.name == b.name) || a.version != b.version || a.records.count() != b.records.count() ||
        a.children.count() != b.children.count())
        return false;
    for (int i = 0; i < a.records.count(); ++i) {
        if (!(a.records.keyAt(i) == b.records.keyAt(i)) || a.records.valueAt(i) != b.records.valueAt(i))
            return false;
    }
    for (int i = 0; i < a.children.count(); ++i)
        if (!sameTree(a.children[i], b.children[i])) return false;
    return true;
}

TEST(saveStateChunk, HeadBytesAreLittleEndianWithTheTagInReadingOrder)
{
    saveStateChunk head;
    head.tag = chunkTag("ROOT");
    // Four different bytes, so a wrong byte order cannot pass: 0x01020304 has to come out as 4, 3,
    // 2, 1. The total length below also has its top bit set, which catches a sign slip on the way
    // back.
    head.value = 0x01020304;
    head.headerLength = 5;
    head.totalLength = 0xA0B0C0D0;
    uint8_t bytes[16];
    head.toBytes(bytes);
    const uint8_t expected[16] = {'R', 'O', 'O', 'T', 4, 3, 2, 1, 5, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
    const saveStateChunk back = saveStateChunk::fromBytes(bytes);
    EXPECT_EQ(back.tag, head.tag);
    EXPECT_EQ(back.value, head.value);
    EXPECT_EQ(back.headerLength, head.headerLength);
    EXPECT_EQ(back.totalLength, head.totalLength);
}

TEST(saveDevState, DevicesConformToTheStateContract)
{
    testMachine machine;
    machine.step(5);
    expectStateConformance(machine);
}

TEST(saveDevState, BuildTreeMirrorsTheDeviceTree)
{
    testMachine machine;
    machine.step(9);
    // An empty path selects the machine itself, so the root of the tree carries the machine's
    // name.
    const saveDevState tree = saveStation::buildTree(&machine, AString());
    EXPECT_EQ(text(tree.name), "SMS");
    // An assertion that ends the test, since the lines below index the children up to position 3.
    ASSERT_EQ(tree.children.count(), 4);
    EXPECT_EQ(text(tree.children[0].name), "CPU");
    EXPECT_EQ(tree.children[0].version, 3);
    EXPECT_EQ(text(tree.children[1].children[0].name), "Palette");
    EXPECT_EQ(tree.children[1].records.valueAt(0).size(), 16384);
    // The record is expected to hold the two bytes of pc exactly as they lie in the machine's
    // memory, with no conversion of byte order.
    EXPECT_EQ(tree.children[0].records.valueAt(0), AData(&machine.cpu->pc, 2));
    // A device may have a record without data. Later tests lean on this one, which is named
    // "Nothing", for the step from empty to filled.
    EXPECT_TRUE(tree.children[3].records.valueAt(0).isEmpty());
    // A path picks a subtree.
    const saveDevState palette = saveStation::buildTree(&machine, "VDP/Palette");
    EXPECT_EQ(text(palette.name), "Palette");
    EXPECT_EQ(palette.records.valueAt(0), AData(machine.vdp->palette->cram, 32));
}

TEST(saveDevState, TreeCrcIsTheXorOfRecordCrcsInAnyOrder)
{
    saveDevState a = leaf("A", 0);
    a.records.insert("x", AData("abc", 3));
    a.records.insert("y", AData());
    saveDevState b = leaf("A", 0);
    b.records.insert("y", AData());
    b.records.insert("x", AData("abc", 3));
    EXPECT_EQ(saveStation::treeCrc(a), saveStation::treeCrc(b));
    // The empty record "y" is not neutral: it contributes 0xFFFFFFFF, the checksum's start value,
    // as no final inversion is applied. Record names do not enter the sum, or this equation would
    // not hold.
    EXPECT_EQ(saveStation::treeCrc(a), dataCrc32("abc", 3) ^ 0xFFFFFFFFu);
    saveDevState parent = leaf("P", 0);
    parent.children.append(a);
    // The parent has no records, so it adds nothing of its own, and neither its name nor the extra
    // level changes the result.
    EXPECT_EQ(saveStation::treeCrc(parent), saveStation::treeCrc(a));
}

// The folded checksum against the plain one at every length around the 16- and 64-byte
// blocks it folds, from unaligned starts, and over megabytes.
TEST(saveDevState, RecordCrcMatchesThePlainCrc)
{
    // The longest length tested is the size less 3. Read from the largest offset, 3, it ends
    // exactly at the last byte of the buffer.
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 61);
    uint32_t seed = 5;
    for (uint8_t &b : bytes) b = uint8_t(seed = mix(seed));
    std::vector<int> lengths;
    for (int n = 0; n <= 300; ++n) lengths.push_back(n);
    for (int n : {1023, 1024, 1025, 65536 + 7, int(bytes.size()) - 3}) lengths.push_back(n);
    for (int offset = 0; offset < 4; ++offset)
        for (int n : lengths)
            ASSERT_EQ(recordCrc32(bytes.data() + offset, n), dataCrc32(bytes.data() + offset, n))
                << offset << " " << n;
    // No data gives back the start value, and the null pointer must not be read.
    EXPECT_EQ(recordCrc32(nullptr, 0), 0xFFFFFFFFu);
    // Summed in pieces, split anywhere: the same as at once.
    const int whole = 200000;
    // The checksum of the first part is passed on as the start value of the second, which works
    // because the running value is never inverted at the end. The splits 0 and 200000 make one of
    // the two parts empty, and the odd ones make the second part start unaligned.
    for (int split : {0, 1, 63, 64, 65, 4096 + 5, 150000, whole})
        ASSERT_EQ(recordCrc32(bytes.data() + split, whole - split, recordCrc32(bytes.data(), split)),
                  dataCrc32(bytes.data(), whole))
            << split;
}

TEST(saveDevState, EmptyDeviceAndEmptyRecordChunkSizes)
{
    stationFixture f;
    const int64_t start = f.size();
    saveDevState empty = leaf("Dev", 7);
    ASSERT_TRUE(f.station.saveState(&empty, nullptr));
    // A device without records or children is just its 16-byte head and its name, here the three
    // letters of "Dev".
    EXPECT_EQ(f.size() - start, 16 + 3);
    const chunkEntry dev = f.entryAt(start);
    EXPECT_EQ(dev.head.tag, chunkTag("DEV "));
    // The layout version sits in the upper 16 bits of the value, so version 7 reads as 0x00070000.
    EXPECT_EQ(dev.head.value, 7u << 16);
    EXPECT_EQ(dev.head.totalLength, 19u);

    saveDevState withPc = leaf("Cpu", 0);
    withPc.records.insert("PC", AData());
    const int64_t second = f.size();
    ASSERT_TRUE(f.station.saveState(&withPc, nullptr));
    // The bytes are fetched through the file's name and not through the station, so this also
    // needs saveState to have handed its output to the file before it returns.
    const std::vector<uint8_t> bytes = readBytes(f.name);
    const uint8_t expected[18] = {'R', 'E', 'C', ' ', 0, 0, 0, 0, 2, 0, 0, 0, 18, 0, 0, 0, 'P', 'C'};
    // The device head with the name "Cpu" takes 16 + 3 = 19 bytes, and the record follows at once
    // with 16 + 2 = 18.
    ASSERT_EQ(int64_t(bytes.size()), second + 19 + 18);
    EXPECT_EQ(0, std::memcmp(bytes.data() + second + 19, expected, 18));

    // The same empty record in a delta has value 1.
    const int64_t third = f.size();
    // Passing an older tree is what asks for a delta; with nullptr the tree is written in full.
    ASSERT_TRUE(f.station.saveState(&withPc, &withPc));
    const chunkEntry rec = f.entryAt(third + 19);
    EXPECT_EQ(rec.head.tag, chunkTag("REC "));
    EXPECT_EQ(rec.head.value, 1u);
    EXPECT_EQ(rec.head.totalLength, 18u);
}

TEST(saveDevState, FullAndDeltaChunksReadBackIntoTheTree)
{
    stationFixture f;
    testMachine machine;
    machine.step(1, 8000);
    const saveDevState older = saveStation::buildTree(&machine, AString());
    machine.step(2, 30);
    const saveDevState newer = saveStation::buildTree(&machine, AString());

    const int64_t fullAt = f.size();
    ASSERT_TRUE(f.station.saveState(&older, nullptr));
    const int64_t deltaAt = f.size();
    ASSERT_TRUE(f.station.saveState(&newer, &older));
    // The delta of a few changed bytes is much smaller than the full tree.
    EXPECT_LT(f.size() - deltaAt, (deltaAt - fullAt) / 4);

    // Starts out empty because a full chunk is read only into an empty tree.
    saveDevState tree;
    ASSERT_TRUE(f.station.readDevState(f.entryAt(fullAt), tree));
    EXPECT_TRUE(sameTree(tree, older));
    // The delta turns the older tree into the newer and back.
    ASSERT_TRUE(f.station.readDevState(f.entryAt(deltaAt), tree));
    EXPECT_TRUE(sameTree(tree, newer));
    // Applying the same delta a second time undoes it. A caller that walks along a chain of deltas
    // must therefore apply each one exactly once per direction.
    ASSERT_TRUE(f.station.readDevState(f.entryAt(deltaAt), tree));
    EXPECT_TRUE(sameTree(tree, older));

    // A full chunk needs an empty tree; a delta needs the tree's name and version.
    EXPECT_FALSE(f.station.readDevState(f.entryAt(fullAt), tree));
    // After the two delta reads the tree equals older again, so copies of older would accept the
    // delta. Changing only the version, and then only the name, shows that each is checked by
    // itself.
    saveDevState other = older;
    other.version = 9;
    EXPECT_FALSE(f.station.readDevState(f.entryAt(deltaAt), other));
    saveDevState renamed = older;
    renamed.name = "GG";
    EXPECT_FALSE(f.station.readDevState(f.entryAt(deltaAt), renamed));
}

// Many records that each pack to a little under the size written on its own: the tree goes
// to the file in several pieces, and its head lengths still describe what is there.
TEST(saveDevState, ATreeLargerThanOneWriteReadsBack)
{
    stationFixture f;
    saveDevState tree = leaf("Big", 2);
    saveDevState child = leaf("Part", 1);
    uint32_t seed = 9;
    for (int i = 0; i < 40; ++i) {
        // The sizes run from 50000 to 50000 + 397 * 39 = 65483 bytes, just below 65536, and add up
        // to about 2.3 MB. The mixed bytes leave little to compress, so the packed records stay
        // close to these sizes.
        std::vector<uint8_t> bytes(size_t(50000 + 397 * i));
        for (uint8_t &b : bytes) b = uint8_t(seed = mix(seed));
        (i % 2 ? tree : child)
            .records.insert(AString::format("R%d", i), AData(bytes.data(), int32_t(bytes.size())));
    }
    tree.children.append(child);
    const int64_t at = f.size();
    ASSERT_TRUE(f.station.saveState(&tree, nullptr));
    const chunkEntry dev = f.entryAt(at);
    // The total length in the device head has to cover its records and the nested child, ending
    // exactly where the file ends.
    EXPECT_EQ(at + int64_t(dev.head.totalLength), f.size());
    saveDevState back;
    ASSERT_TRUE(f.station.readDevState(dev, back));
    EXPECT_TRUE(sameTree(back, tree));
}

TEST(saveDevState, DeltaOfIdenticalTreesChangesNothing)
{
    stationFixture f;
    testMachine machine;
    machine.step(4);
    const saveDevState tree = saveStation::buildTree(&machine, AString());
    const int64_t at = f.size();
    ASSERT_TRUE(f.station.saveState(&tree, &tree));
    // One "REC " per record, all of them deltas.
    const ATArray<chunkEntry> top = f.station.readChunkList(f.entryAt(at));
    int records = 0;
    for (const chunkEntry &entry : top) {
        if (entry.head.tag != chunkTag("REC ")) continue;
        ++records;
        EXPECT_EQ(entry.head.value, 1u);
    }
    EXPECT_EQ(records, tree.records.count());
    saveDevState patched = tree;
    ASSERT_TRUE(f.station.readDevState(f.entryAt(at), patched));
    EXPECT_TRUE(sameTree(patched, tree));
}

// Each case changes one thing in a copy of the base tree, chosen so that the checks made before
// the expected one still pass. The message then tells which check refused the delta.
TEST(saveDevState, IncompatibleDeltasFailWithTheirDiagnostics)
{
    testMachine machine;
    const saveDevState base = saveStation::buildTree(&machine, AString());
    struct Case {
        const char *what;
        saveDevState changed;
        const char *diagnostic;
    };
    saveDevState resized = base;
    // Inserting under an existing name replaces the record, so the count stays the same and the
    // size check is the one that answers.
    resized.children[0].records.insert("PC", AData("abc", 3));
    saveDevState fewerChildren = base;
    fewerChildren.children.removeAt(3);
    saveDevState renamedChild = base;
    renamedChild.children[2].name = "FM";
    saveDevState extraRecord = base;
    extraRecord.children[0].records.insert("IFF", AData("\1", 1));
    saveDevState missingRecord = base;
    missingRecord.children[0].records.remove("PC");
    // A record is put in for the one taken out. The count stays at 3, and the comparison gets as
    // far as looking up names.
    missingRecord.children[0].records.insert("SP", AData("ab", 2));
    saveDevState filledEmpty = base;
    filledEmpty.children[3].records.insert("Nothing", AData("x", 1));
    saveDevState newerLayout = base;
    newerLayout.children[0].version = 4;
    saveDevState emptied = base;
    // The opposite of filledEmpty: the old record has two bytes and the new one none, which has a
    // message of its own.
    emptied.children[0].records.insert("PC", AData());
    const Case cases[] = {
        {"record size", resized, "saveState fail >>> old size = 2 new size = 3"},
        {"child count", fewerChildren, "saveState fail >>> incompatible child lists"},
        {"child name", renamedChild, "saveState fail >>> incompatible child lists"},
        {"record count", extraRecord, "saveState fail >>> incompatible cnt_old = 3 cnt new = 4"},
        {"record name", missingRecord, "saveState fail >>> old data not contain"},
        // The old record was empty, the new one is not: sizes differ.
        {"empty to filled", filledEmpty, "saveState fail >>> old size = 0 new size = 1"},
        {"filled to empty", emptied, "saveState fail >>> old data not empty"},
        // A delta is read only into a device of the same layout version.
        {"layout version", newerLayout, "saveState fail >>> incompatible version old = 3 new = 4"},
    };
    for (const Case &c : cases) {
        // A new file for each case, so nothing a failed save may have left behind reaches the next
        // one. It is opened before the capture starts, which keeps its output out of the log that
        // is searched.
        stationFixture f;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(f.station.saveState(&c.changed, &base)) << c.what;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.diagnostic), std::string::npos) << c.what << ": " << log;
    }
}

TEST(saveDevState, ChunkListStopsAtAHeadThatLeavesItsContainer)
{
    stationFixture f;
    const int64_t at = f.size();
    // A container of 16 + 16 + 20 + 16 bytes: the second child claims 40 bytes.
    ASSERT_TRUE(f.station.writeChunk(chunkTag("DEV "), 0, AString(), AData()));
    ASSERT_TRUE(f.station.writeChunk(chunkTag("REC "), 0, AString(), AData()));
    ASSERT_TRUE(f.station.writeChunk(chunkTag("REC "), 0, AString(), AData("0123", 4)));
    ASSERT_TRUE(f.station.writeChunk(chunkTag("REC "), 0, AString(), AData()));
    chunkEntry container = f.entryAt(at);
    // Only the entry in memory is enlarged, to 68 bytes. The head in the file still says 16, so
    // the listing has to go by the entry it is given.
    container.head.totalLength = uint32_t(f.size() - at);
    EXPECT_EQ(f.station.readChunkList(container).count(), 3);

    struct Case {
        const char *what;
        int chunk;             // which nested head to damage (0, 1, 2)
        uint32_t headerLength; // new header length
        uint32_t totalLength;  // new total length
        int listed;
    };
    // A damaged head ends the list, and the children before it stay listed. In the first case the
    // second child starts at 32 and claims 40 bytes, ending at 72 where the container ends at 68.
    // A length of zero would keep the walk on the same spot for ever. In the last case a 32-bit
    // sum, 52 + 0xFFFFFFF0, would wrap to 36 and seem to fit.
    const Case cases[] = {
        {"runs past the container", 1, 0, 40, 1},           {"shorter than a head", 0, 0, 8, 0},
        {"header longer than the chunk", 1, 10, 20, 1},     {"zero length", 2, 0, 0, 2},
        {"past the end of the file", 2, 0, 0xFFFFFFF0u, 2},
    };
    const std::vector<uint8_t> good = readBytes(f.name);
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        // The nested heads start 16, 32 and 52 bytes into the container: after its own head, after
        // the first child of 16 bytes, and after the second of 20.
        const size_t head = size_t(at + 16 + (c.chunk >= 1 ? 16 : 0) + (c.chunk >= 2 ? 20 : 0));
        for (int i = 0; i < 4; ++i) {
            // The header length is at byte 8 of a head and the total length at byte 12, both with
            // the lowest byte first.
            bytes[head + 8 + size_t(i)] = uint8_t(c.headerLength >> (8 * i));
            bytes[head + 12 + size_t(i)] = uint8_t(c.totalLength >> (8 * i));
        }
        writeBytes(f.name, bytes);
        EXPECT_EQ(f.station.readChunkList(container).count(), c.listed) << c.what;
        // Reading a damaged head's parts never reaches outside it.
        chunkEntry damaged = f.entryAt(int64_t(head));
        // Four bytes is the most data an intact child here has. The one that claims 40 bytes would
        // have 24 bytes of data, more than the 20 left in the file behind its head.
        EXPECT_TRUE(f.station.readChunkData(damaged).size() <= 4) << c.what;
    }
    // A container that claims more than the file holds lists only what is there.
    writeBytes(f.name, good);
    container.head.totalLength = 0x7FFFFFFF;
    EXPECT_EQ(f.station.readChunkList(container).count(), 3);
}

TEST(saveDevState, UpdateStateIsAllOrNothing)
{
    testMachine machine;
    machine.step(11);
    const std::vector<uint8_t> wanted = machine.snapshot();
    const saveDevState whole = saveStation::buildTree(&machine, AString());
    machine.step(12, 500);
    const std::vector<uint8_t> other = machine.snapshot();
    // If both snapshots were equal, the checks below would pass whether or not anything had been
    // loaded.
    ASSERT_NE(other, wanted);

    // A saved device that the machine lacks is ignored.
    saveDevState tree = whole;
    saveDevState ghost = leaf("Ghost", 0);
    ghost.records.insert("X", AData("x", 1));
    tree.children.append(ghost);
    EXPECT_TRUE(saveStation::updateState(&machine, AString(), tree));
    EXPECT_EQ(machine.snapshot(), wanted);
    // The machine is back in the wanted state, so the same step as before takes it to other again.
    // The loop below compares against that snapshot.
    machine.step(12, 500);

    // A device or an item of the machine without a saved state (a damaged name reads so) is
    // named, and nothing at all is loaded.
    struct Case {
        const char *what;
        std::function<void(saveDevState &)> damage;
        const char *log;
    } cases[] = {
        {"device missing", [](saveDevState &t) { t.children.removeAt(2); }, "not find node: PSG"},
        {"device renamed", [](saveDevState &t) { t.children[1].name = "VDQ"; }, "not find node: VDP"},
        {"item renamed",
         [](saveDevState &t) {
             const AData pc = t.children[0].records["PC"];
             t.children[0].records.removeAt(t.children[0].records.indexOf("PC"));
             t.children[0].records.insert("PD", pc);
         },
         "no state of CPU@PC"},
    };
    for (const Case &c : cases) {
        // Each case damages its own copy of the intact tree, so the faults do not add up.
        tree = whole;
        c.damage(tree);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(saveStation::updateState(&machine, AString(), tree)) << c.what;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(machine.snapshot(), other) << c.what;
    }

    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveStation::updateState(&machine, "Nowhere", whole));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Fatal::> SaveStation - not find node: Nowhere"),
              std::string::npos);
    // Without a machine there is nothing to load into, and the call reports failure instead of
    // following the pointer.
    EXPECT_FALSE(saveStation::updateState(nullptr, AString(), whole));

    // A record of the wrong size is refused by the device.
    tree = whole;
    // All names match here, so the lookups that guard the other cases succeed and the refusal
    // comes from the size, three bytes for the two of pc. Only the return value is checked.
    tree.children[0].records.insert("PC", AData("abc", 3));
    EXPECT_FALSE(saveStation::updateState(&machine, AString(), tree));
}

TEST(saveDevState, ReadingRefusesTreesNestedTooDeep)
{
    stationFixture f;
    saveDevState deep = leaf("D", 0);
    // Built from the innermost device outwards. Together with the first leaf this gives
    // MaxTreeDepth + 3 levels.
    for (int i = 0; i < saveStation::MaxTreeDepth + 2; ++i) {
        saveDevState parent = leaf("D", 0);
        parent.children.append(deep);
        deep = parent;
    }
    // Captured only to keep the expected message out of the test output; the text is not looked
    // at.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.station.saveState(&deep, nullptr));
    testing::internal::GetCapturedStderr();

    // A forged file nests "DEV " heads deeper than any machine: each holds the next.
    f.station.file.truncate(0);
    f.station.file.seek(0);
    const int levels = saveStation::MaxTreeDepth + 10;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < levels; ++i) {
        saveStateChunk head;
        head.tag = chunkTag("DEV ");
        // Each head covers itself and all those inside it: with three levels the lengths would be
        // 48, 32 and 16. Every chunk thus fits its container, and the length checks give no reason
        // to refuse the file before the depth does.
        head.totalLength = uint32_t(16 * (levels - i));
        uint8_t raw[16];
        head.toBytes(raw);
        bytes.insert(bytes.end(), raw, raw + 16);
    }
    f.station.file.write(bytes.data(), int(bytes.size()));
    // Empty, as a full chunk requires, so the refusal cannot come from what the tree already
    // holds.
    saveDevState tree;
    EXPECT_FALSE(f.station.readDevState(f.entryAt(0), tree));
}

} // namespace
