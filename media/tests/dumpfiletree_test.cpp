// The file tree and extraction of a medium: host-safe names and their decoding, the tree of a
// synthetic disc, extraction compared with the volume it came from, and hostile media (names
// that would climb out of the folder, control bytes, duplicates, loops, symbolic links).
#include "media/dumpadapter_3do_cd.h"
#include "media/dumpfiletree.h"

#include "testsupport/scratch_dir.h"
#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/resource.h>

using namespace synth;
namespace fs = std::filesystem;

namespace {

// Each argument becomes one path component, so pathOf({"System", "Kernel"}) names Kernel inside
// System.
dumpPath pathOf(std::initializer_list<const char *> names)
{
    dumpPath path;
    for (const char *name : names) path.append(AString(name));
    return path;
}

// The folder contents are chosen for their sizes: one empty file, one within a 2048-byte block
// (300) and two that run into a third block (4100 and 5000). Tests below repeat these names, sizes
// and countingBytes arguments in their expectations, so a change here has to be made there too.
OperaVolume sampleVolume()
{
    OperaVolume v;
    v.root.files.push_back({"BannerScreen", countingBytes(300)});
    v.root.files.push_back({"empty", {}});
    OperaDir sys{"System", {}, {}};
    OperaDir audio{"Audio", {}, {}};
    audio.files.push_back({"song.aiff", countingBytes(5000, 7)});
    // push_back stores a copy, so audio must have its file before this line, and sys must be
    // complete before it goes into the root.
    sys.dirs.push_back(audio);
    sys.files.push_back({"Kernel", countingBytes(4100, 3)});
    v.root.dirs.push_back(sys);
    return v;
}

// The caller owns the returned adapter; the tests here hold it in a unique_ptr.
dumpAdapter3DOcd *discOf(const Bytes &volume)
{
    return new dumpAdapter3DOcd(new MemoryFile(plainImage(volume)));
}

// Every regular file below root as relative path -> content; folders as path -> "<dir>".
std::map<std::string, std::string> hostTree(const std::string &root)
{
    std::map<std::string, std::string> out;
    // The iterator does not descend into symbolic links to directories by default, so a link in
    // the tree cannot lead the listing elsewhere.
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory())
            out[rel] = "<dir>";
        else {
            std::ifstream in(e.path(), std::ios::binary);
            // Reading through istreambuf_iterator in binary mode keeps each byte, including white
            // space and zeros, so the contents can be compared exactly.
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

Bytes asBytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

std::string text(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// An escape is "!" and four characters holding the character value in hexadecimal, so ":" (0x3A)
// becomes !003A. Bytes from 0x80 up count as negative: 0xD0 is -0x30 and gives !-030, 0xFF is -1
// and gives !-001. For a reserved device name, escaping the first letter is enough to make it
// harmless to the host, as in AUX to !0041UX.
TEST(HostFileName, KeepsSafeCharactersAndEscapesTheRest)
{
    const struct {
        const char *name;
        const char *host;
    } cases[] = {
        {"TRACK_01.STR", "TRACK_01.STR"},
        {"a name with spaces", "a name with spaces"},
        {"a:b", "a!003Ab"},
        {"AUX", "!0041UX"},
        {"CON", "!0043ON"},
        {"com1", "!0063om1"},
        {"con.txt", "con.txt"}, // only the whole name is reserved
        {"\xD0\x9F", "!-030!-061"},
        {"\x80\xFF", "!-080!-001"},
        {"../etc", "..!002Fetc"},
        {"/abs", "!002Fabs"},
        {"tab\there", "tab!0009here"},
        // The folder itself, its parent and the empty name must never reach the host as such.
        {".", "!002E"},
        {"..", "!002E."},
        {"", "!0000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(hostFileName(AString(c.name)).constData()), c.host) << c.name;
}

// An empty component is written as !0000, so it keeps its place between the slashes when joined.
// Parsing drops the empty pieces that leading and doubled slashes leave, which is why
// "/x!0041y//z" gives two parts, not four.
TEST(HostFileName, PathsJoinAndParseBack)
{
    ATArray<AString> parts;
    parts.append(AString("a")).append(AString("")).append(AString("b"));
    EXPECT_STREQ(hostFilePath(parts).constData(), "a/!0000/b");

    const ATArray<AString> parsed = parseHostPath(AString("/x!0041y//z"));
    ASSERT_EQ(parsed.count(), 2);
    EXPECT_STREQ(parsed[0].constData(), "xAy");
    EXPECT_STREQ(parsed[1].constData(), "z");

    // ASCII escapes come back as the byte, negative ones as U+FFFD, escaped "!" terminates.
    const struct {
        // The way back is not exact for bytes above 7F: !-030 yields the three UTF-8 bytes of
        // U+FFFD, not 0xD0. A plus sign is accepted before the digits, so !+041 reads as 0x41, the
        // letter A.
        const char *text;
        const char *component;
    } cases[] = {{"a!003Ab", "a:b"}, {"!-030", "\xEF\xBF\xBD"}, {"q!+041", "qA"}};
    for (const auto &c : cases) {
        const ATArray<AString> one = parseHostPath(AString(c.text));
        ASSERT_EQ(one.count(), 1) << c.text;
        EXPECT_STREQ(one[0].constData(), c.component) << c.text;
    }
}

TEST(FileTree, DescribesTheWholeDisc)
{
    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(buildOperaVolume(sampleVolume())));
    ASSERT_TRUE(disc->isValid());
    const AXObject tree = makeFileTree(*disc, dumpPath());
    EXPECT_STREQ(tree.name.constData(), "root");
    // indexOf gives a negative result for an absent key; the root stands for the whole medium and
    // so carries no name.
    EXPECT_LT(tree.attributes.indexOf(AString("name")), 0);
    // The three children are BannerScreen, the empty file and System; Kernel and Audio belong one
    // level further down.
    ASSERT_EQ(tree.children.count(), 3);
    for (const AXObject *child : tree.children) {
        ASSERT_GT(child->attributeOrder.count(), 0);
        EXPECT_STREQ(child->attributeOrder[0].constData(), "name");
        // The kind of an entry is told by the element's own name, dir or file, and must not be
        // repeated as an attribute.
        EXPECT_LT(child->attributes.indexOf(AString("type")), 0);
    }
    const AXObject *system = tree.find(AString("dir<name=\"System\">"));
    ASSERT_NE(system, nullptr);
    // The search runs relative to System: dir matches Audio and file its only file. Kernel lies
    // directly in System, so this path does not reach it.
    const AXObject *song = system->find(AString("dir/file"));
    ASSERT_NE(song, nullptr);
    EXPECT_STREQ(song->attributes.valueAt(song->attributes.indexOf(AString("name"))).toString().constData(),
                 "song.aiff");
    EXPECT_STREQ(song->attributes.valueAt(song->attributes.indexOf(AString("size"))).toString().constData(),
                 "5000");

    // A file path gives a one-element tree; a medium without a file system a bare root.
    const AXObject kernel = makeFileTree(*disc, pathOf({"System", "Kernel"}));
    EXPECT_STREQ(kernel.name.constData(), "file");
    EXPECT_STREQ(kernel.attributeOrder[0].constData(), "name");
    EXPECT_EQ(kernel.children.count(), 0);
    // The base adapter knows no file system, so the tree must come back as a lone root without
    // attributes, not as an error.
    dumpAdapter plain(new MemoryFile(Bytes(4096)));
    const AXObject bare = makeFileTree(plain, dumpPath());
    EXPECT_STREQ(bare.name.constData(), "root");
    EXPECT_EQ(bare.children.count(), 0);
    EXPECT_EQ(bare.attributes.count(), 0);
}

// From the fixture, file() gives a full host path for the standard library and path() the same for
// calls that take an AString. put() and get() take names relative to the scratch folder, and
// entries() lists its top level.
class Extraction : public ScratchDir {};

TEST_F(Extraction, CopiesTheTreeAsItIs)
{
    const OperaVolume volume = sampleVolume();
    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(buildOperaVolume(volume)));
    // The disc's root maps onto the target folder itself, so its entries land there directly
    // without a folder for the root.
    ASSERT_TRUE(extractAll(*disc, AString(dir.c_str()), dumpPath()));
    const std::map<std::string, std::string> expected = {
        {"BannerScreen", text(countingBytes(300))},
        {"empty", ""},
        {"System", "<dir>"},
        {"System/Kernel", text(countingBytes(4100, 3))},
        {"System/Audio", "<dir>"},
        {"System/Audio/song.aiff", text(countingBytes(5000, 7))},
    };
    // The whole maps are compared, so a surplus file fails as surely as a missing one. This has to
    // run before the folder "one" is created, which would otherwise show up in the listing.
    EXPECT_EQ(hostTree(dir), expected);

    // A single file goes into the folder under its own name.
    fs::create_directory(file("one"));
    ASSERT_TRUE(extractAll(*disc, path("one"), pathOf({"System", "Kernel"})));
    EXPECT_EQ(get("one/Kernel"), text(countingBytes(4100, 3)));
    // Both extractions must have closed the handles they opened on the disc; a leaked one would
    // keep this count above zero.
    EXPECT_EQ(disc->openFileCount(), 0);
}

// Three separate reasons to refuse are tried: a target folder that does not exist, a source path
// that is not on the disc, and an image without a volume. The target is not created on demand, so
// callers have to make it first.
TEST_F(Extraction, RefusesBeforeWritingAnything)
{
    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(buildOperaVolume(sampleVolume())));
    EXPECT_FALSE(extractAll(*disc, path("missing"), dumpPath()));
    EXPECT_FALSE(fs::exists(file("missing")));
    EXPECT_FALSE(extractAll(*disc, AString(dir.c_str()), pathOf({"nothing"})));
    dumpAdapter3DOcd broken(new MemoryFile(Bytes(8192)));
    EXPECT_FALSE(extractAll(broken, AString(dir.c_str()), dumpPath()));
    // Checked once after the three attempts, since none of them may leave even an empty file or
    // folder behind.
    EXPECT_TRUE(entries().empty());
}

// Escaping takes place per name, before names are joined into a host path. So "/etc/passwd" ends
// as one file with escaped slashes and no folders, and ".." as a folder called !002E. in the
// target.
TEST_F(Extraction, HostileNamesStayInsideTheFolder)
{
    OperaVolume v;
    OperaDir up{"..", {}, {}};
    up.files.push_back({"escaped", asBytesOf("up")});
    v.root.dirs.push_back(up);
    OperaDir dot{".", {}, {}};
    dot.files.push_back({"here", asBytesOf("dot")});
    v.root.dirs.push_back(dot);
    v.root.files.push_back({"/etc/passwd", asBytesOf("slash")});
    v.root.files.push_back({"", asBytesOf("empty name")});
    v.root.files.push_back({"bell\x07", asBytesOf("control")});
    v.root.files.push_back({"same", asBytesOf("first")});
    // Two entries of one folder may share a name on the disc. The first keeps it and the second
    // gets the suffix _2, so neither overwrites the other.
    v.root.files.push_back({"same", asBytesOf("second")});
    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(buildOperaVolume(v)));
    fs::create_directory(file("out"));
    ASSERT_TRUE(extractAll(*disc, path("out"), dumpPath()));

    const std::map<std::string, std::string> expected = {
        {"!002E.", "<dir>"},
        {"!002E./escaped", "up"},
        {"!002E", "<dir>"},
        {"!002E/here", "dot"},
        {"!002Fetc!002Fpasswd", "slash"},
        {"!0000", "empty name"},
        {"bell!0007", "control"},
        {"same", "first"},
        {"same_2", "second"},
    };
    EXPECT_EQ(hostTree(file("out")), expected);
    // The target is a subfolder for this check: a name that climbed one level up would land beside
    // "out" and appear in this listing.
    EXPECT_EQ(entries(), std::set<std::string>{"out"});
}

// Links are planted in the target before extracting, once where the disc has a file and once where
// it has a folder. Both runs must report failure, and what the link points to must stay as it was.
TEST_F(Extraction, SymbolicLinksAreNeverFollowed)
{
    OperaVolume v;
    v.root.files.push_back({"victim", asBytesOf("from the disc")});
    OperaDir sub{"sub", {}, {}};
    sub.files.push_back({"inner", asBytesOf("inner")});
    v.root.dirs.push_back(sub);
    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(buildOperaVolume(v)));

    put("outside", "precious");
    fs::create_directory(file("out"));
    fs::create_symlink(file("outside"), file("out/victim"));
    EXPECT_FALSE(extractAll(*disc, path("out"), dumpPath()));
    EXPECT_EQ(get("outside"), "precious");

    fs::create_directory(file("out2"));
    fs::create_directory(file("elsewhere"));
    fs::create_symlink(file("elsewhere"), file("out2/sub"));
    EXPECT_FALSE(extractAll(*disc, path("out2"), dumpPath()));
    // Had the link been taken for the folder "sub", the file "inner" would now lie in here.
    EXPECT_TRUE(fs::is_empty(file("elsewhere")));

    // The single-file form refuses a link as well.
    EXPECT_FALSE(extractFile(*disc, path("out/sub"), disc->findEntry(pathOf({"victim"}))));
    EXPECT_TRUE(extractFile(*disc, path("fresh"), disc->findEntry(pathOf({"victim"}))));
    EXPECT_EQ(get("fresh"), "from the disc");
}

TEST_F(Extraction, ADirectoryLoopEndsAndIsReported)
{
    OperaVolume v;
    OperaDir sub{"loop", {}, {}};
    sub.files.push_back({"leaf", asBytesOf("leaf")});
    v.root.dirs.push_back(sub);
    v.root.files.push_back({"top", asBytesOf("top")});
    OperaPlacement where;
    Bytes volume = buildOperaVolume(v, &where);
    // Point the entry of "loop" back at the root directory's block.
    const size_t rootStart = size_t(where.rootAvatar) * 2048;
    const std::string needle = "loop";
    // The search has no end check of its own; it relies on the root directory listing the name
    // "loop".
    size_t at = rootStart;
    while (std::string(volume.begin() + at, volume.begin() + at + needle.size()) != needle) ++at;
    // The name starts 32 bytes into a directory entry, so stepping back 32 gives the entry's
    // start. The word at byte 68 of the entry is the block where the folder's contents begin, and
    // overwriting it makes "loop" refer to the root.
    const size_t entry = at - 32;
    putWord(volume, entry + 68, where.rootAvatar);

    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(volume));
    const AXObject tree = makeFileTree(*disc, dumpPath());
    const AXObject *loop = tree.find(AString("dir"));
    ASSERT_NE(loop, nullptr);
    // The folder is still shown, but its block is the root's, which is already being walked, so
    // its contents are not listed again.
    EXPECT_EQ(loop->children.count(), 0);

    fs::create_directory(file("out"));
    // False means incomplete here, not that nothing was done: "top" is still written, while the
    // folder that loops is left out entirely.
    EXPECT_FALSE(extractAll(*disc, path("out"), dumpPath()));
    EXPECT_EQ(get("out/top"), "top");
    EXPECT_FALSE(fs::exists(file("out/loop")));
}

namespace {

// The node passed in counts as well, so a tree with nothing in it gives 1. Expected values below
// allow for the root this way.
size_t nodeCount(const AXObject &node)
{
    size_t count = 1;
    for (const AXObject *child : node.children) count += nodeCount(*child);
    return count;
}

// Folders, files and bytes below root on the host.
struct HostCount {
    size_t folders = 0, files = 0;
    uintmax_t bytes = 0;
};

// Unlike nodeCount, this leaves out the root, because the iterator yields just what lies below it.
HostCount countHost(const std::string &root)
{
    HostCount count;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory())
            ++count.folders;
        else {
            ++count.files;
            count.bytes += e.file_size();
        }
    }
    return count;
}

// A medium whose every folder lists ten more folders and two files of claimed bytes each,
// without block numbers: only the budgets of the image's size can end a walk of it.
class EndlessMedium : public dumpAdapter {
public:
    // The image really holds imageSize bytes, which sets the budgets, whereas fileBytes is just
    // what each file claims. The two are independent, so a test can let the files claim more than
    // the image has.
    EndlessMedium(int64_t imageSize, int64_t fileBytes)
        : dumpAdapter(new MemoryFile(Bytes(size_t(imageSize)))), fileBytes(fileBytes)
    {}
    // The path is ignored, so each folder at whatever depth has the same twelve entries and the
    // tree has no bottom. The entries carry a type but no block, which leaves a walk nothing by
    // which to recognise a folder it has seen.
    AVariantMap listDirectory(const dumpPath &) override
    {
        AVariantMap listing;
        for (int i = 0; i < 2; ++i) listing.insert(AString(("f" + std::to_string(i)).c_str()), file());
        for (int i = 0; i < 10; ++i) {
            AVariantMap dir;
            dir.insert("type", AVariant("dir"));
            listing.insert(AString(("d" + std::to_string(i)).c_str()), AVariant(dir));
        }
        return listing;
    }
    AVariant findEntry(const dumpPath &path) override
    {
        // The kind follows from the first letter of the last component, matching the names
        // listDirectory hands out. The empty path is the root and has no last component, so it
        // must be tested first.
        if (!path.isEmpty() && path[path.count() - 1].mid(0, 1) == "f") return file();
        AVariantMap dir;
        dir.insert("type", AVariant("dir"));
        return AVariant(dir);
    }
    int openFile(const AVariant &entry) override
    {
        const int handle = availableHandle();
        openFiles.insert(handle, entry);
        return handle;
    }
    // Each read is filled completely and there is no end of file, so a copy has to stop at the
    // length given by sizeFile.
    int readFile(int, void *buffer, int n) override
    {
        std::memset(buffer, 'x', size_t(n));
        return n;
    }
    int64_t sizeFile(int) override { return fileBytes; }

private:
    int64_t fileBytes;
    AVariant file() const
    {
        AVariantMap map;
        map.insert("type", AVariant("file"));
        return AVariant(map);
    }
};

} // namespace

TEST_F(Extraction, AFolderFanOutIsWalkedOnce)
{
    // Every entry of a folder names the same next folder: followed naively, 10^5 folders.
    const struct {
        int levels, width;
    } cases[] = {{5, 10}, {4, 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        // With 5 levels of 10 entries a naive walk meets 10^5 folders, with 4 levels of 20 it
        // meets 160000, yet the volume fits in eight blocks of 2048 bytes.
        const Bytes volume = fanOutVolume(c.levels, c.width, asBytesOf("deep"));
        EXPECT_LE(volume.size(), 16384u);
        std::unique_ptr<dumpAdapter3DOcd> disc(discOf(volume));
        ASSERT_TRUE(disc->isValid());
        // Each folder is shown with its entries; only the first reference is followed.
        const AXObject tree = makeFileTree(*disc, dumpPath());
        // The root, levels times width folder entries and the one leaf: 5 * 10 + 2 is 52, and 4 *
        // 20 + 2 is 82.
        EXPECT_EQ(nodeCount(tree), size_t(c.levels * c.width + 2));
        const AXObject *deepest = &tree;
        for (int level = 0; level < c.levels; ++level) {
            ASSERT_EQ(deepest->children.count(), c.width);
            // Child 1 refers to the same folder as child 0, which was followed first, so it is
            // listed without children.
            EXPECT_EQ(deepest->children[1]->children.count(), 0);
            deepest = deepest->children[0];
        }
        ASSERT_EQ(deepest->children.count(), 1);
        EXPECT_STREQ(deepest->children[0]->name.constData(), "file");

        // The extraction takes each folder once, skips the others, reports that it did.
        const std::string out = file("fan" + std::to_string(c.width));
        fs::create_directory(out);
        EXPECT_FALSE(extractAll(*disc, AString(out.c_str()), dumpPath()));
        const HostCount count = countHost(out);
        // Skipped references do not even leave an empty folder, so the host has one folder per
        // level, 5 or 4, where the tree shows 50 or 80.
        EXPECT_EQ(count.folders, size_t(c.levels));
        EXPECT_EQ(count.files, 1u);
        std::string leaf = out;
        for (int level = 0; level < c.levels; ++level) leaf += "/n0";
        // get() takes a name relative to the scratch folder, so the full path of the leaf is cut
        // back first.
        EXPECT_EQ(get(fs::relative(leaf + "/leaf", dir).string()), "deep");
    }
}

TEST_F(Extraction, EntriesAndBytesAreBoundedByTheImage)
{
    // No block numbers to tell folders apart: the entry budget (image bytes over the least
    // an entry takes) ends the walk.
    EndlessMedium endless(4096, 10);
    const AXObject tree = makeFileTree(endless, dumpPath());
    // The root is not charged to the budget, hence the 1 on top. On the host the root is the
    // target folder, which countHost leaves out, so the count there is the bare quotient.
    EXPECT_EQ(nodeCount(tree), size_t(1 + 4096 / MinEntryBytes));
    fs::create_directory(file("endless"));
    EXPECT_FALSE(extractAll(endless, path("endless"), dumpPath()));
    const HostCount endlessCount = countHost(file("endless"));
    EXPECT_EQ(endlessCount.folders + endlessCount.files, size_t(4096 / MinEntryBytes));

    // Files that claim more bytes than the image holds: the extraction stops once they would
    // pass the image's size.
    EndlessMedium greedy(4096, 1500);
    fs::create_directory(file("greedy"));
    EXPECT_FALSE(extractAll(greedy, path("greedy"), dumpPath()));
    const HostCount greedyCount = countHost(file("greedy"));
    EXPECT_LE(greedyCount.bytes, 4096u);
    // Two files make 3000 bytes and a third would make 4500, beyond the 4096 of the image. The
    // third must not be left behind as an empty or partial file.
    EXPECT_EQ(greedyCount.files, 2u);
    EXPECT_EQ(greedyCount.bytes, 3000u);
}

// The 31 wide bytes alone need 31 * 2 * 5 = 310 characters, above the host's limit of 255. The
// differing last letters a, b and c fall in the part that is cut, so the shortened names would be
// equal without a suffix.
TEST_F(Extraction, LongNamesAreShortenedAndKeptApart)
{
    // Each byte above 7F becomes two UTF-8 bytes and each of those a five-byte escape.
    const std::string wide(31, '\xD0');
    OperaVolume v;
    v.root.files.push_back({wide + "a", asBytesOf("first")});
    v.root.files.push_back({wide + "b", asBytesOf("second")});
    OperaDir sub{wide + "c", {}, {}};
    sub.files.push_back({"inner", asBytesOf("inner")});
    v.root.dirs.push_back(sub);
    v.root.files.push_back({"after", asBytesOf("after")});
    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(buildOperaVolume(v)));
    fs::create_directory(file("out"));
    ASSERT_TRUE(extractAll(*disc, path("out"), dumpPath()));

    std::map<std::string, std::string> contents;
    for (const auto &[name, content] : hostTree(file("out"))) {
        // The limit applies to one component, not to the whole relative path, so just the last
        // part is measured.
        EXPECT_LE(fs::path(name).filename().string().size(), 255u) << name;
        contents[name] = content;
    }
    // Two files, the folder, its inner file and "after". This comes before the lookup of "after",
    // because operator[] would add a missing key and change the size.
    EXPECT_EQ(contents.size(), 5u);
    EXPECT_EQ(contents["after"], "after");
    std::set<std::string> values;
    for (const auto &[name, content] : contents) values.insert(content);
    // Which file received which shortened name is left open; comparing contents proves that none
    // was lost or overwritten.
    EXPECT_EQ(values, (std::set<std::string>{"first", "second", "<dir>", "inner", "after"}));
    // The shortened names hold whole escapes only, as long as the host allows.
    for (const auto &[name, content] : contents) {
        if (name == "after" || name.find('/') != std::string::npos) continue;
        std::string stem = name;
        // The escapes contain no underscore, so the last one starts the suffix that keeps names
        // apart, and it is removed before the escapes are checked.
        const size_t suffix = stem.rfind('_');
        if (suffix != std::string::npos) stem.resize(suffix);
        // At most 51 escapes (255 characters) fit. A suffix such as _2 leaves room for 50, and 245
        // stands for 49, so the check allows for a suffix but not for needless cutting.
        EXPECT_GE(stem.size(), 245u) << name;
        EXPECT_EQ(stem.size() % 5, 0u) << name;
        for (size_t at = 0; at < stem.size(); at += 5) EXPECT_EQ(stem[at], '!') << name;
    }
}

// A hard link cannot be told from the file itself by its path, so opening "victim" for writing
// would change "outside" too. The extraction must put a new file in its place instead.
TEST_F(Extraction, AHardLinkInTheTargetIsReplacedNotWrittenThrough)
{
    OperaVolume v;
    v.root.files.push_back({"victim", asBytesOf("from the disc")});
    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(buildOperaVolume(v)));

    put("outside", "precious");
    fs::create_directory(file("out"));
    fs::create_hard_link(file("outside"), file("out/victim"));
    ASSERT_TRUE(extractAll(*disc, path("out"), dumpPath()));
    EXPECT_EQ(get("out/victim"), "from the disc");
    EXPECT_EQ(get("outside"), "precious");
    // A count of 1 shows that the name in "out" now belongs to another file. It must be checked
    // before the next link is made, which raises the count again.
    EXPECT_EQ(fs::hard_link_count(file("outside")), 1u);

    fs::create_hard_link(file("outside"), file("linked"));
    ASSERT_TRUE(extractFile(*disc, path("linked"), disc->findEntry(pathOf({"victim"}))));
    EXPECT_EQ(get("linked"), "from the disc");
    EXPECT_EQ(get("outside"), "precious");
    // Nothing of the work stays behind.
    EXPECT_EQ(entries(), (std::set<std::string>{"outside", "out", "linked"}));
    EXPECT_EQ(hostTree(file("out")).size(), 1u);
}

// The write is made to fail part way, with 20000 bytes against a limit of 4096. Neither a
// truncated "kept" nor a leftover work file may result.
TEST_F(Extraction, AFailedWriteLeavesTheFileThatStoodThere)
{
    OperaVolume v;
    v.root.files.push_back({"big", countingBytes(20000)});
    std::unique_ptr<dumpAdapter3DOcd> disc(discOf(buildOperaVolume(v)));
    put("kept", "what was there");
    // Declared outside the block so that the result outlives the limit, which ends with the block
    // before the checks run.
    bool written;
    {
        FileSizeLimit full(4096);
        written = extractFile(*disc, path("kept"), disc->findEntry(pathOf({"big"})));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(get("kept"), "what was there");
    EXPECT_EQ(entries(), std::set<std::string>{"kept"});
}
