// The adapter base: its "not supported" answers, the byte layer over plain files, the open
// file table with handle reuse, path resolution and dumpFile, on a small in-memory file
// system built over the base's slots.
#include "media/tests/media_testutil.h"

#include <gtest/gtest.h>

namespace {

// Gives the base adapter tests scratch files, since they run the byte layer over files on disk.
class BaseAdapter : public ScratchDir {};

TEST_F(BaseAdapter, NotSupportedAnswers)
{
    put("rom.bin", "0123456789");
    dumpAdapter adapter(openedFile(path("rom.bin")));
    uint8_t buffer[16] = {};
    EXPECT_TRUE(adapter.isValid());
    EXPECT_EQ(adapter.sectorSize(), 0);
    EXPECT_EQ(adapter.sectorCount(), 0);
    EXPECT_EQ(adapter.currentSector(), 0);
    EXPECT_FALSE(adapter.seekSector(0));
    EXPECT_FALSE(adapter.readSector(buffer));
    EXPECT_FALSE(adapter.writeSector(0, buffer));
    EXPECT_EQ(adapter.listDirectory({}).count(), 0);
    EXPECT_TRUE(adapter.findEntry({}).isNone());
    EXPECT_EQ(adapter.openFile(AVariant("x")), -1);
    EXPECT_EQ(adapter.openPath({}), -1);
    EXPECT_EQ(adapter.createFile({}), -1);
    EXPECT_EQ(adapter.readFile(0, buffer, 1), -1);
    EXPECT_EQ(adapter.writeFile(0, buffer, 1), -1);
    EXPECT_FALSE(adapter.seekFile(0, 0));
    EXPECT_EQ(adapter.posFile(0), -1);
    EXPECT_EQ(adapter.sizeFile(0), -1);
    EXPECT_TRUE(adapter.banner().isNull());
    // With no signature to compare, the base answers true: a format without such a check counts as
    // passed.
    EXPECT_TRUE(adapter.CheckPlatformSign());
    EXPECT_FALSE(adapter.isBinAr());
    // From here on the local path hides the path() helper used above to build file names.
    dumpPath path{};
    path.append("anything");
    EXPECT_FALSE(adapter.resolvePath(path));
    dumpPath root;
    // An empty path has no name left to match, so it resolves even though the base lists nothing.
    EXPECT_TRUE(adapter.resolvePath(root));

    // The byte layer is the file.
    EXPECT_EQ(adapter.size(), 10);
    EXPECT_TRUE(adapter.seek(4));
    // Only six bytes remain after offset 4, so a request for 16 returns 6 and leaves the position
    // at the end, 10.
    EXPECT_EQ(adapter.read(buffer, 16), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 6), "456789");
    EXPECT_EQ(adapter.pos(), 10);
    // Read only: write refuses without touching the file.
    EXPECT_TRUE(adapter.seek(0));
    EXPECT_EQ(adapter.write("zz", 2), -1);
    EXPECT_EQ(get("rom.bin"), "0123456789");
}

TEST_F(BaseAdapter, WritableImagesAndTruncate)
{
    put("nvram.bin", "0123456789");
    dumpAdapter adapter(openedFile(path("nvram.bin"), AFileProto::Read | AFileProto::Write));
    ASSERT_TRUE(adapter.seek(2));
    // Writing at 2 turns the text into 01ab456789; cutting it to 6 bytes then leaves 01ab45.
    EXPECT_EQ(adapter.write("ab", 2), 2);
    EXPECT_TRUE(adapter.truncate(6));
    EXPECT_EQ(adapter.size(), 6);
    EXPECT_EQ(get("nvram.bin"), "01ab45");

    // Not a plain file: nothing to cut.
    put("image.bin", "abc");
    dumpAdapter source(openedFile(path("image.bin")));
    // The archive is made from a valid source and must be finished first, so the refusals below
    // come from the archive type and not from a failed pack.
    ASSERT_EQ(packBinAr(&source, path("image.binar"), "3DO", "NVRAM"), binArPackResult::Done);
    dumpAdapter archive(new binArFile(path("image.binar")));
    EXPECT_TRUE(archive.isBinAr());
    EXPECT_FALSE(archive.truncate(1));
    EXPECT_EQ(archive.write("x", 1), -1);
}

TEST_F(BaseAdapter, InvalidAdapters)
{
    // A file that was never opened and a null pointer must behave alike. The casts give both list
    // elements one type, which the loop's initializer list needs.
    for (AFileProto *file :
         {static_cast<AFileProto *>(new AFile(path("missing.bin"))), static_cast<AFileProto *>(nullptr)}) {
        dumpAdapter adapter(file);
        uint8_t byte;
        EXPECT_FALSE(adapter.isValid());
        EXPECT_EQ(adapter.size(), 0);
        // The answer is -1 and not 0, because 0 is what a read at the end of a valid file returns.
        EXPECT_EQ(adapter.read(&byte, 1), -1);
        EXPECT_FALSE(adapter.seek(0));
        EXPECT_EQ(adapter.pos(), -1);
        EXPECT_EQ(adapter.write(&byte, 1), -1);
        EXPECT_TRUE(adapter.fastMd5().isEmpty());
        EXPECT_EQ(adapter.signature().size, 0);
    }
    // A damaged archive makes an invalid adapter too.
    put("bad.binar", "BINAR-Y");
    dumpAdapter archive(new binArFile(path("bad.binar")));
    EXPECT_FALSE(archive.isValid());
    // isBinAr tells the type of the file, not its state, so it stays true for a damaged archive.
    EXPECT_TRUE(archive.isBinAr());
}

// A two-level file system over the base slots: the root holds "BannerScreen" and the
// directory "System" with "Audio" inside; file contents are the entry names repeated.
class TreeAdapter : public dumpAdapter {
public:
    // The base gets a file that was never opened; contents are made from entry names, so the byte
    // layer is not needed.
    TreeAdapter() : dumpAdapter(new AFile()) {}

    // Names are compared exactly here; ignoring letter case is left to resolvePath. A path that is
    // neither the root nor System, Audio included, gives an empty listing.
    AVariantMap listDirectory(const dumpPath &path) override
    {
        AVariantMap listing;
        if (path.count() == 0) {
            listing.insert("BannerScreen", entry("file", "BannerScreen", 12));
            listing.insert("System", entry("dir", "System", 0));
        } else if (path.count() == 1 && path[0] == "System") {
            listing.insert("Audio", entry("dir", "Audio", 0));
            listing.insert("signatures", entry("file", "signatures", 10));
        }
        return listing;
    }
    // Looks the last name up in the listing of its parent: for System, Audio it lists System and
    // searches for Audio. The root has no parent, so it gets an entry made on the spot. A missing
    // name gives an empty variant, which openFile turns into -1.
    AVariant findEntry(const dumpPath &path) override
    {
        if (path.count() == 0) return entry("dir", "", 0);
        dumpPath parent;
        for (int i = 0; i + 1 < path.count(); ++i) parent.append(path[i]);
        const AVariantMap listing = listDirectory(parent);
        const int i = listing.indexOf(path[path.count() - 1]);
        return i < 0 ? AVariant() : listing.valueAt(i);
    }
    int openFile(const AVariant &file) override
    {
        AVariantMap state = file.toMap();
        if (state.count() == 0 || state["type"].toString() != AString("file")) return -1;
        // availableHandle does not reserve the number, so the insert below must follow before
        // another handle is asked for.
        const int handle = availableHandle();
        // The entry's map doubles as the state of the handle: adding pos to this handle's own map
        // lets two handles on one file move separately.
        state.insert("pos", AVariant(0));
        openFiles.insert(handle, AVariant(state));
        return handle;
    }
    int readFile(int handle, void *buffer, int n) override
    {
        const int i = openFiles.indexOf(handle);
        if (i < 0 || n < 0) return -1;
        AVariantMap state = openFiles.valueAt(i).toMap();
        const AString name = state["name"].toString();
        const int64_t size = state["size"].toInt(), at = state["pos"].toInt();
        // seekFile keeps the position within the file, so this is not negative for a valid handle;
        // at the end it is 0. With size 10, position 0 and n 16 it gives 10.
        const int count = int(std::min<int64_t>(n, size - at));
        for (int k = 0; k < count; ++k)
            static_cast<char *>(buffer)[k] = name.constData()[(at + k) % name.length()];
        state.insert("pos", AVariant(at + count));
        // state is a local map, so the moved position counts only once it is stored under the
        // handle again.
        openFiles.insert(handle, AVariant(state));
        return count;
    }
    bool seekFile(int handle, int64_t position) override
    {
        const int i = openFiles.indexOf(handle);
        // A position equal to the size is allowed and makes the next read return 0; one past it is
        // refused.
        if (i < 0 || position < 0 || position > sizeFile(handle)) return false;
        AVariantMap state = openFiles.valueAt(i).toMap();
        state.insert("pos", AVariant(position));
        openFiles.insert(handle, AVariant(state));
        return true;
    }
    int64_t posFile(int handle) override
    {
        const int i = openFiles.indexOf(handle);
        return i < 0 ? -1 : openFiles.valueAt(i).toMap()["pos"].toInt();
    }
    int64_t sizeFile(int handle) override
    {
        const int i = openFiles.indexOf(handle);
        return i < 0 ? -1 : openFiles.valueAt(i).toMap()["size"].toInt();
    }

private:
    // openFile depends on the type key, readFile on name and size, so the three keys must keep
    // these spellings.
    static AVariant entry(const char *type, const char *name, int64_t size)
    {
        AVariantMap map;
        map.insert("type", AVariant(type));
        map.insert("name", AVariant(name));
        map.insert("size", AVariant(size));
        return AVariant(map);
    }
};

dumpPath pathOf(std::initializer_list<const char *> names)
{
    dumpPath path;
    for (const char *name : names) path.append(name);
    return path;
}

TEST(OpenFileTable, HandlesAreReusedAndNeverShared)
{
    TreeAdapter adapter;
    const dumpPath banner = pathOf({"BannerScreen"});
    // Asking does not take the handle: the first open below still gets 0.
    EXPECT_EQ(adapter.availableHandle(), 0);
    EXPECT_EQ(adapter.openPath(banner), 0);
    EXPECT_EQ(adapter.openPath(banner), 1);
    adapter.closeFile(0);
    // The lowest free number is given out: closing 0 makes it free again, and the open after that
    // skips 1, which is still in use, and gets 2.
    EXPECT_EQ(adapter.openPath(banner), 0);
    EXPECT_EQ(adapter.openPath(banner), 2);
    adapter.closeFile(1);
    EXPECT_EQ(adapter.openPath(banner), 1);
    EXPECT_EQ(adapter.openPath(banner), 3);
    EXPECT_EQ(adapter.openFileCount(), 4);

    // Each handle keeps its own position after the swap-with-last removals.
    adapter.closeFile(0);
    // Three entries are left, with handles 1, 2 and 3. Handle 3 is therefore a key to look up and
    // cannot be used as an index.
    ASSERT_TRUE(adapter.seekFile(3, 5));
    char c;
    EXPECT_EQ(adapter.readFile(3, &c, 1), 1);
    EXPECT_EQ(c, 'r'); // "BannerScreen"[5]
    // Handle 1 is open on the same file, yet the seek and read through handle 3 did not move it.
    EXPECT_EQ(adapter.posFile(1), 0);

    // Closing -1, a handle never opened, or one twice changes nothing.
    adapter.closeFile(-1);
    adapter.closeFile(17);
    adapter.closeFile(0);
    EXPECT_EQ(adapter.openFileCount(), 3);

    // Directories and missing names give no handle.
    EXPECT_EQ(adapter.openPath(pathOf({"System"})), -1);
    EXPECT_EQ(adapter.openPath(pathOf({"nothing"})), -1);
    EXPECT_EQ(adapter.openFileCount(), 3);
}

TEST(OpenFileTable, ResolvePathMatchesWithoutLetterCase)
{
    TreeAdapter adapter;
    // resolvePath rewrites the names in place with the stored spelling, so the path cannot be
    // const.
    dumpPath banner = pathOf({"bannerSCREEN"});
    EXPECT_TRUE(adapter.resolvePath(banner));
    EXPECT_EQ(banner[0], AString("BannerScreen"));

    // Names are resolved from the root down. The first two are found and corrected; Audio lists
    // nothing, so the third fails and keeps its spelling, while the corrections before it stay.
    dumpPath deep = pathOf({"SYSTEM", "audio", "missing"});
    EXPECT_FALSE(adapter.resolvePath(deep));
    EXPECT_EQ(deep[0], AString("System"));
    EXPECT_EQ(deep[1], AString("Audio"));
    EXPECT_EQ(deep[2], AString("missing"));
}

TEST(DumpFileOverAdapter, ReadsThroughTheHandle)
{
    TreeAdapter adapter;
    {
        // The constructor opens the path through the adapter, which is why the first free handle,
        // 0, is already taken here.
        dumpFile file(&adapter, pathOf({"System", "signatures"}));
        EXPECT_EQ(file.mode, AFileProto::Read);
        EXPECT_EQ(file.handle, 0);
        EXPECT_EQ(file.size(), 10);
        // The zeroed buffer is longer than the 10 bytes read, so the text ends in a zero for the
        // string comparison.
        char text[16] = {};
        EXPECT_EQ(file.read(text, 16), 10);
        EXPECT_STREQ(text, "signatures");
        EXPECT_TRUE(file.atEnd());
        EXPECT_TRUE(file.seek(3));
        EXPECT_EQ(file.pos(), 3);
        EXPECT_EQ(file.write("x", 1), -1);
        // close clears the mode only; the handle stays open.
        file.close();
        EXPECT_EQ(file.mode, 0);
        // Code that calls close and keeps the object alive therefore still occupies an entry in
        // the adapter's table.
        EXPECT_EQ(adapter.openFileCount(), 1);
    }
    EXPECT_EQ(adapter.openFileCount(), 0) << "destruction closes the handle";

    // The mode is Read even when nothing was opened, so only the handle, -1, shows the failure.
    // The adapter is declared first and so outlives this object, whose destruction still calls on
    // it.
    dumpFile missing(&adapter, pathOf({"nothing"}));
    EXPECT_EQ(missing.mode, AFileProto::Read);
    EXPECT_EQ(missing.handle, -1);
    char c;
    EXPECT_EQ(missing.read(&c, 1), -1);
    EXPECT_EQ(missing.size(), -1);
    EXPECT_FALSE(missing.seek(0));
}

} // namespace
