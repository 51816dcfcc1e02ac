// The Opera file-system reader: listings, lookups and file reads on synthetic volumes, and
// its behaviour on damaged volumes (bad directory headers, cycles, huge counts, truncation
// at every structure boundary), where it must end cleanly with what it could read.
#include "media/dumpadapter_3do_cd.h"
#include "media/opera_fs.h"

#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

using namespace synth;

namespace {

// Small directory trees are built into volume images in memory, read back, and judged by the keys,
// key order and integer fields of the returned maps. The listing and handle tests go through the
// disc adapter, where a handle number alone names an open file. The damage and truncation tests go
// through RawVolume, where the truncation test passes in its own table of open files. Both of
// these first build an intact image together with its placement, because the offsets they
// overwrite or cut at are counted from the root directory's block.
dumpPath pathOf(std::initializer_list<const char *> names)
{
    dumpPath path;
    for (const char *name : names) path.append(AString(name));
    return path;
}

// Keys are read by position, so the result keeps the listing's order and its repeated names; a
// lookup by key would hide the second of two equal names.
std::vector<std::string> namesOf(const AVariantMap &listing)
{
    std::vector<std::string> names;
    for (int i = 0; i < listing.count(); ++i) names.push_back(listing.keyAt(i).constData());
    return names;
}

std::vector<std::string> keysOf(const AVariant &entry)
{
    return namesOf(entry.toMap());
}

// A missing key gives -1, which no expected value here equals, so an absent field fails its check
// just as a wrong one does.
int64_t intOf(const AVariant &entry, const char *key)
{
    const AVariantMap map = entry.toMap();
    const int i = map.indexOf(key);
    return i < 0 ? -1 : map.valueAt(i).toInt();
}

OperaVolume treeVolume()
{
    OperaVolume volume;
    OperaDir system{"System", {}, {{"Kernel", countingBytes(5000, 0x100000)}}};
    system.dirs.push_back({"Audio", {}, {{"dsp", countingBytes(10)}}});
    // Audio has to be in place by now: push_back stores a copy, and later changes to the local
    // object would not reach the volume.
    volume.root.dirs.push_back(system);
    volume.root.dirs.push_back({"Empty", {}, {}});
    volume.root.files.push_back({"LaunchMe", countingBytes(9000, 0x300000), 3});
    volume.root.files.push_back({"BannerScreen", countingBytes(300, 0x400000)});
    volume.root.files.push_back({"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", countingBytes(40)}); // 32 bytes, no NUL
    volume.root.files.push_back({"BannerScreen", countingBytes(20, 0x500000)});           // a second one
    volume.root.files.push_back({"Zero", {}});
    return volume;
}

TEST(OperaFileSystem, ListingsAndRecords)
{
    const Bytes volume = buildOperaVolume(treeVolume());
    dumpAdapter3DOcd cd(new MemoryFile(volume));
    ASSERT_TRUE(cd.isValid());

    const AVariant root = cd.findEntry({});
    EXPECT_EQ(keysOf(root),
              (std::vector<std::string>{"type", "avatar-count", "avatar", "subcount", "subsize"}));
    EXPECT_EQ(intOf(root, "avatar"), 1);
    EXPECT_EQ(intOf(root, "subsize"), 2048);

    const AVariantMap listing = cd.listDirectory({});
    EXPECT_EQ(namesOf(listing),
              (std::vector<std::string>{"System", "Empty", "LaunchMe", "BannerScreen",
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "BannerScreen", "Zero"}));
    const AVariant launch = listing.valueAt(listing.indexOf("LaunchMe"));
    EXPECT_EQ(keysOf(launch), (std::vector<std::string>{"type", "avatar-count", "avatar", "subsize",
                                                        "subcount", "size", "flags", "name"}));
    // Position 0 is known to be "type" from the key order checked just above.
    EXPECT_EQ(launch.toMap().valueAt(0).toString(), "file");
    EXPECT_EQ(intOf(launch, "avatar-count"), 3);
    EXPECT_EQ(intOf(launch, "size"), 9000);
    // 9000 bytes in blocks of 2048: four blocks hold 8192, and the remaining 808 need a fifth.
    EXPECT_EQ(intOf(launch, "subcount"), 5);
    // The first of two equal names is found.
    EXPECT_EQ(intOf(cd.findEntry(pathOf({"BannerScreen"})), "size"), 300);
    EXPECT_EQ(namesOf(cd.listDirectory(pathOf({"System", "Audio"}))), std::vector<std::string>{"dsp"});
    EXPECT_EQ(cd.listDirectory(pathOf({"Empty"})).count(), 0);

    // Paths through files or to absent names.
    EXPECT_EQ(cd.listDirectory(pathOf({"BannerScreen", "x"})).count(), 0);
    // The two calls report a bad path differently: a listing comes back empty, while a lookup
    // gives a none value.
    EXPECT_TRUE(cd.findEntry(pathOf({"BannerScreen", "x"})).isNone());
    EXPECT_TRUE(cd.findEntry(pathOf({"System", "Nothing"})).isNone());
    EXPECT_EQ(cd.listDirectory(pathOf({"LaunchMe"})).count(), 0);
    EXPECT_EQ(cd.openFile(cd.findEntry(pathOf({"System"}))), -1);
    EXPECT_EQ(cd.openFile(AVariant("file")), -1);

    // Resolving ignores letter case and rewrites the path in place with the names stored on the
    // volume, so "KERNEL" becomes "Kernel".
    dumpPath loose = pathOf({"system", "KERNEL"});
    EXPECT_TRUE(cd.resolvePath(loose));
    EXPECT_EQ(loose[1], "Kernel");
}

TEST(OperaFileSystem, FileHandles)
{
    dumpAdapter3DOcd cd(new MemoryFile(buildOperaVolume(treeVolume())));
    const int kernel = cd.openPath(pathOf({"System", "Kernel"}));
    const int zero = cd.openPath(pathOf({"Zero"}));
    ASSERT_GE(kernel, 0);
    ASSERT_GE(zero, 0);
    EXPECT_NE(kernel, zero);
    EXPECT_EQ(cd.sizeFile(kernel), 5000);

    Bytes buffer(6000);
    EXPECT_EQ(cd.readFile(kernel, buffer.data(), 100), 100);
    EXPECT_EQ(cd.posFile(kernel), 100);
    // The read starts at 100, so of the 6000 bytes asked for only the remaining 5000 - 100 = 4900
    // arrive.
    EXPECT_EQ(cd.readFile(kernel, buffer.data() + 100, 6000), 4900);
    buffer.resize(5000);
    EXPECT_EQ(buffer, countingBytes(5000, 0x100000));
    EXPECT_EQ(cd.readFile(kernel, buffer.data(), 10), 0);

    // The end itself is a valid position, where reads give 0; one byte further is refused. A
    // refused seek leaves the position alone, hence the 4 expected after the two failures.
    EXPECT_TRUE(cd.seekFile(kernel, 5000));
    EXPECT_EQ(cd.readFile(kernel, buffer.data(), 10), 0);
    EXPECT_TRUE(cd.seekFile(kernel, 4));
    EXPECT_FALSE(cd.seekFile(kernel, 5001));
    EXPECT_FALSE(cd.seekFile(kernel, -1));
    EXPECT_EQ(cd.posFile(kernel), 4);
    EXPECT_EQ(cd.readFile(zero, buffer.data(), 10), 0);

    // Handles never opened.
    EXPECT_EQ(cd.posFile(77), 0);
    EXPECT_EQ(cd.sizeFile(77), 0);
    EXPECT_EQ(cd.readFile(77, buffer.data(), 1), -1);
    EXPECT_FALSE(cd.seekFile(77, 0));
    cd.closeFile(kernel);
    // A closed handle answers -1 like one never opened, which keeps it distinct from the 0 of a
    // file read to its end.
    EXPECT_EQ(cd.readFile(kernel, buffer.data(), 1), -1);
}

// The reader over a plain adapter of the raw bytes, so damaged and cut volumes reach it
// without the disc adapter's own checks.
struct RawVolume {
    explicit RawVolume(const Bytes &bytes, int64_t blocks = -1) : adapter(new MemoryFile(bytes))
    {
        layout.blockSize = 2048;
        // The default takes the block count from the image's own header word at byte 80. An image
        // cut before the end of that word needs an explicit count.
        layout.blockCount = blocks >= 0 ? blocks : int64_t(getWord(bytes, 80));
    }
    // Each call makes a new reader over the same adapter, so open files must live in a table held
    // by the caller to last from one call to the next.
    operaFileSystem fs() { return operaFileSystem(adapter, layout); }
    std::vector<std::string> list(const dumpPath &path = {}) { return namesOf(fs().listDirectory(path)); }

    dumpAdapter adapter;
    operaLayout layout;
};

// Two-block root: word 0 of block 0 names block 1; entries are two a block.
OperaVolume chainedVolume()
{
    OperaVolume volume;
    volume.root.entriesPerBlock = 2;
    // Five names at two a block need three blocks: a and b, c and d, then e alone.
    for (const char *name : {"a", "b", "c", "d", "e"}) volume.root.files.push_back({name, countingBytes(16)});
    return volume;
}

TEST(OperaFileSystem, DirectoryBlockChains)
{
    OperaPlacement where;
    const Bytes volume = buildOperaVolume(chainedVolume(), &where);
    ASSERT_EQ(where.rootBlocks, 3u);
    const size_t root = size_t(where.rootAvatar) * 2048;
    const std::vector<std::string> all{"a", "b", "c", "d", "e"};
    EXPECT_EQ(RawVolume(volume).list(), all);

    struct Case {
        const char *name;
        std::function<void(Bytes &)> damage;
        std::vector<std::string> expected;
    };
    // Bytes 88, 92 and 100 of the volume header hold the root's block count, block size and first
    // location. In a directory block, word 0 is the next block, byte 12 the end of entries and
    // byte 16 the first entry's offset. Entries begin at byte 20 and take 72 bytes here, with the
    // copy count at byte 64. The wrapping count shows why lengths need more than 32 bits: 72 + 4 *
    // 0x3FFFFFEE is 0x100000000, which would wrap to a length of 0 and never advance.
    const Case cases[] = {
        {"subcount 1 ends after the first block", [&](Bytes &v) { putWord(v, 88, 1); }, {"a", "b"}},
        {"end-of-chain marker", [&](Bytes &v) { putWord(v, root, 0xFFFFFFFFu); }, {"a", "b"}},
        {"block 1 points back to block 0",
         [&](Bytes &v) { putWord(v, root + 2048, 0); },
         {"a", "b", "c", "d"}},
        {"block 1 points to itself, huge subcount",
         [&](Bytes &v) {
             // The huge block count rules out the count as what stops the walk, so the repeated
             // block itself has to end it, with c and d listed once.
             putWord(v, 88, 0xFFFFFFFFu);
             putWord(v, root + 2048, 1);
         },
         {"a", "b", "c", "d"}},
        {"next block past the volume", [&](Bytes &v) { putWord(v, root, 0x7FFFFFF0u); }, {"a", "b"}},
        {"negative next block", [&](Bytes &v) { putWord(v, root, 0x80000000u); }, {"a", "b"}},
        {"a block without entries is passed by the chain",
         [&](Bytes &v) { putWord(v, root + 2048 + 12, 0); },
         {"a", "b", "e"}},
        {"a first block without entries ends the listing", [&](Bytes &v) { putWord(v, root + 12, 0); }, {}},
        {"last-of-directory flag in the first block",
         [&](Bytes &v) { v[root + 20 + 72] |= 0x80; },
         {"a", "b"}},
        {"directory block size below the header", [&](Bytes &v) { putWord(v, 92, 19); }, {}},
        {"directory block size beyond bound", [&](Bytes &v) { putWord(v, 92, 0x7FFFFFFFu); }, {}},
        {"huge copy count ends the block",
         [&](Bytes &v) { putWord(v, root + 20 + 72 + 64, 0xFFFFFFFFu); },
         {"a", "c", "d", "e"}},
        {"copy count that wraps in 32 bits",
         [&](Bytes &v) { putWord(v, root + 20 + 64, 0x3FFFFFEEu); },
         {"c", "d", "e"}},
        {"first entry offset near the block end", [&](Bytes &v) { putWord(v, root + 16, 2040); }, {}},
        // An entry that cannot lie there ends its block; the chain goes on.
        {"first entry offset inside the header",
         [&](Bytes &v) { putWord(v, root + 16, 4); },
         {"c", "d", "e"}},
        {"root avatar past the volume", [&](Bytes &v) { putWord(v, 100, 0xFFFFFFF0u); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = volume;
        c.damage(damaged);
        EXPECT_EQ(RawVolume(damaged).list(), c.expected);
    }
}

TEST(OperaFileSystem, EndOfEntriesAtTheFirstEntryStillDecodesIt)
{
    OperaVolume one;
    one.root.files.push_back({"only", countingBytes(8)});
    one.root.files.push_back({"second", countingBytes(8)});
    OperaPlacement where;
    Bytes volume = buildOperaVolume(one, &where);
    const size_t root = size_t(where.rootAvatar) * 2048;
    // An end equal to the first entry's offset leaves no room for entries, yet the first one is
    // still listed. An end of 0, as in the chain cases, lists nothing.
    putWord(volume, root + 12, 20);
    putWord(volume, root + 20, 2); // a file entry without the last-in-block flag
    EXPECT_EQ(RawVolume(volume).list(), (std::vector<std::string>{"only"}));
}

TEST(OperaFileSystem, TruncatedAtEveryStructureBoundary)
{
    OperaPlacement where;
    const Bytes volume = buildOperaVolume(treeVolume(), &where);
    const size_t root = size_t(where.rootAvatar) * 2048;
    // Most cuts come in pairs, one byte short of a boundary and exactly on it: the 132-byte volume
    // header, the 20-byte block header, and the first two 72-byte entries, ending at 92 and 164.
    std::vector<size_t> cuts{0,          7,          8,           131,         132,
                             root,       root + 19,  root + 20,   root + 91,   root + 92,
                             root + 163, root + 164, root + 2047, root + 2048, volume.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        // The full block count is passed, so the layout still promises blocks that the shortened
        // file lacks and the reads themselves must run into the end.
        RawVolume raw(Bytes(volume.begin(), volume.begin() + cut), where.blockCount);
        const AVariantMap listing = raw.fs().listDirectory({});
        // A directory block counts only when it can be read whole: a cut at root + 164 leaves two
        // complete entries, and still nothing is listed.
        if (cut < root + 2048) {
            EXPECT_EQ(listing.count(), 0);
        }
        // Every file listed reads no more than it holds and no more than exists.
        ATHash<int, AVariant> files;
        for (int i = 0; i < listing.count(); ++i) {
            const int handle = raw.fs().openFile(files, listing.valueAt(i));
            // Directories are listed too, and they do not open as files.
            if (handle < 0) continue;
            Bytes buffer(20000);
            const int got = raw.fs().readFile(files, handle, buffer.data(), 20000);
            // This is an upper bound only, so a short or failed read of a cut file passes; the
            // request of 20000 exceeds the largest file, 9000 bytes, so the file's size has to
            // limit it.
            EXPECT_LE(got, intOf(listing.valueAt(i), "size"));
            files.removeAt(files.indexOf(handle));
        }
    }
}

} // namespace
