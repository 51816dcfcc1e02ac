// The 3DO ROM adapter: the label search by kind across banks, the bank chosen as logical
// origin, the volume's blocks as sectors and its file system without "avatar-count".
#include "media/dumpadapter_3do_rom.h"

#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

using namespace synth;

namespace {

constexpr size_t MiB = 1 << 20;

dumpPath pathOf(std::initializer_list<const char *> names)
{
    dumpPath path;
    for (const char *name : names) path.append(AString(name));
    return path;
}

TEST(RomAdapter, KindsBanksAndSizes)
{
    const Bytes rom = romVolume("rom");
    const Bytes rom2 = romVolume("rom2");
    const Bytes fmv = romVolume("FMVROM"); // names are compared in lower case
    // kind selects the label name to look for: 0 is rom, 1 is rom2 and 2 is fmvrom. bank is an
    // offset in the file, label an offset inside that bank, so rom2 at MiB + 0x1000 gives bank MiB
    // and label 0x1000.
    struct Case {
        const char *name;
        Bytes image;
        int kind;
        bool valid;
        int32_t bank;
        int32_t label;
    };
    // Only whole banks are scanned, except that a dump shorter than 1 MiB still counts as one. 3
    // MiB - 1 holds two whole banks, so a label at 2 MiB is missed and one at MiB + 64 is found.
    // One byte more and the dump is refused, even with a good label at 0.
    const Case cases[] = {
        {"BIOS at 0 of a 1 MiB dump", romDump(MiB, {{0, rom}}), 0, true, 0, 0},
        {"capital label", romDump(MiB, {{0, fmv}}), 2, true, 0, 0},
        {"font ROM behind a BIOS", romDump(2 * MiB, {{0, rom}, {MiB, rom2}}), 1, true, int32_t(MiB), 0},
        {"BIOS in a BIOS + font dump", romDump(2 * MiB, {{0, rom}, {MiB, rom2}}), 0, true, 0, 0},
        {"label inside its bank", romDump(2 * MiB, {{MiB + 0x1000, rom2}}), 1, true, int32_t(MiB), 0x1000},
        {"short dump: one bank scanned", romDump(1000000, {{400000, rom}}), 0, true, 0, 400000},
        {"3 MiB - 1: the third bank is not scanned", romDump(3 * MiB - 1, {{2 * MiB, rom}}), 0, false, 0, 0},
        {"3 MiB - 1: the second bank is", romDump(3 * MiB - 1, {{MiB + 64, rom}}), 0, true, int32_t(MiB), 64},
        {"3 MiB is refused unscanned", romDump(3 * MiB, {{0, rom}}), 0, false, 0, 0},
        {"no label of the kind", romDump(MiB, {{0, rom}}), 1, false, 0, 0},
        {"unknown kind", romDump(MiB, {{0, rom}}), 3, false, 0, 0},
        {"label cut by the end of the file", Bytes(rom.begin(), rom.begin() + 100), 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dumpAdapter3DOrom adapter(new MemoryFile(c.image), c.kind);
        EXPECT_EQ(adapter.isValid(), c.valid);
        // An adapter without a label must answer with zeros and empty listings; bankStart and
        // volumeStart are not looked at in that case.
        if (!c.valid) {
            EXPECT_EQ(adapter.size(), 0);
            EXPECT_EQ(adapter.sectorSize(), 0);
            EXPECT_EQ(adapter.listDirectory({}).count(), 0);
            continue;
        }
        EXPECT_EQ(adapter.bankStart(), c.bank);
        EXPECT_EQ(adapter.volumeStart(), c.label);
        // The size counts from the chosen bank to the end of the file: a 2 MiB dump with bank MiB
        // leaves 1048576 bytes.
        EXPECT_EQ(adapter.size(), int64_t(c.image.size()) - c.bank);
        // The machine reads the ROM from the start of its bank.
        Bytes first(16);
        ASSERT_TRUE(adapter.seek(0));
        ASSERT_EQ(adapter.read(first.data(), 16), 16);
        // Logical offset 0 is the start of the bank, not of the label, so this also holds for the
        // rows whose label lies further in.
        EXPECT_TRUE(std::equal(first.begin(), first.end(), c.image.begin() + c.bank));
        // Sector 0 is the volume header.
        Bytes sector(2048);
        // Sectors count from the label instead: with the label at 0x1000, sector 0 starts 0x1000
        // bytes into the bank.
        ASSERT_TRUE(adapter.seekSector(0));
        ASSERT_TRUE(adapter.readSector(sector.data()));
        EXPECT_EQ(sector[0], 0x01);
        // The word at offset 80 of the header is the block count, which the adapter reports as its
        // sector count.
        EXPECT_EQ(getWord(sector, 80), adapter.sectorCount());
        // Reading a sector moves on to the next one, so sector 0 leaves the adapter at 1.
        EXPECT_EQ(adapter.currentSector(), 1);
    }
}

TEST(RomAdapter, FileSystemWithRomRecords)
{
    // Kind 1 has to pass over the BIOS in the first bank. The label sits 0x800 into the second, so
    // file offsets taken from the bank start instead of the label would read the wrong bytes.
    dumpAdapter3DOrom adapter(
        new MemoryFile(romDump(2 * MiB, {{0, romVolume("rom")}, {MiB + 0x800, romVolume("rom2")}})), 1);
    ASSERT_TRUE(adapter.isValid());
    const AVariantMap root = adapter.findEntry({}).toMap();
    // The count and the key positions are both checked, so adding, dropping or reordering a root
    // key fails here.
    ASSERT_EQ(root.count(), 4);
    EXPECT_EQ(root.keyAt(0), "type");
    EXPECT_EQ(root.keyAt(1), "avatar");
    EXPECT_EQ(root.keyAt(2), "subsize");
    EXPECT_EQ(root.keyAt(3), "subcount");

    const AVariantMap listing = adapter.listDirectory({});
    ASSERT_EQ(listing.count(), 2);
    const AVariantMap boot = listing.valueAt(listing.indexOf("boot")).toMap();
    EXPECT_EQ(boot.indexOf("avatar-count"), -1);
    EXPECT_EQ(boot.count(), 7);

    const int handle = adapter.openPath(pathOf({"fonts", "Kanji"}));
    ASSERT_GE(handle, 0);
    Bytes data(200);
    const int64_t before = adapter.pos();
    // The request is larger than the 100-byte file: the read stops at its end and returns what it
    // got. The buffer is then cut to 100 so that the comparison covers just those bytes.
    EXPECT_EQ(adapter.readFile(handle, data.data(), 200), 100);
    data.resize(100);
    EXPECT_EQ(data, countingBytes(100, 0x800000));
    // File reads share the ROM with the byte layer, so they must put its position back.
    EXPECT_EQ(adapter.pos(), before);

    // seek beyond the end is accepted; a read there gives nothing.
    EXPECT_TRUE(adapter.seek(adapter.size() + 10));
    EXPECT_EQ(adapter.read(data.data(), 10), 0);
}

TEST(RomAdapter, DamagedBlockSizeGivesNoSectorsAndNoFileSystem)
{
    // Zero could not be divided by, 1048580 is four bytes more than the whole dump, and 0xFFFFFFFF
    // would be -1 in a signed 32-bit value.
    for (uint32_t blockSize : {0u, (1u << 20) + 4, 0xFFFFFFFFu}) {
        SCOPED_TRACE(blockSize);
        Bytes volume = romVolume("rom");
        // Offset 76 of the volume header holds the block size. The label name is untouched, so the
        // search still finds the volume.
        putWord(volume, 76, blockSize);
        dumpAdapter3DOrom adapter(new MemoryFile(romDump(MiB, {{0, volume}})), 0);
        EXPECT_TRUE(adapter.isValid()); // the ROM bytes are still served
        EXPECT_EQ(adapter.sectorSize(), 0);
        EXPECT_EQ(adapter.sectorCount(), 0);
        EXPECT_EQ(adapter.currentSector(), 0);
        EXPECT_FALSE(adapter.seekSector(1));
        EXPECT_EQ(adapter.listDirectory({}).count(), 0);
        EXPECT_TRUE(adapter.findEntry({}).isNone());
        EXPECT_EQ(adapter.openPath(pathOf({"boot"})), -1);
        EXPECT_EQ(adapter.size(), int64_t(MiB));
    }
}

} // namespace
