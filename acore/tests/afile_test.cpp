#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acore/afile.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using AFileTest = ScratchDir;

std::set<std::string> toSet(const ATArray<AString> &names)
{
    std::set<std::string> result;
    for (const AString &name : names) result.insert(name.constData());
    return result;
}

TEST_F(AFileTest, OpenRefusesModeZeroAndEmptyName)
{
    AFile unnamed;
    EXPECT_FALSE(unnamed.open(AFile::Read | AFile::Write));
    EXPECT_EQ(unnamed.mode, 0);
    AFile file(path("x"));
    EXPECT_FALSE(file.open(0));
    EXPECT_EQ(file.mode, 0);
    EXPECT_FALSE(AFile::exists(path("x")));
}

TEST_F(AFileTest, OpenModes)
{
    // Reading a missing file fails and creates nothing.
    AFile reader(path("missing"));
    EXPECT_FALSE(reader.open(AFile::Read));
    EXPECT_FALSE(AFile::exists(path("missing")));

    // Writing creates the file with 0666 less the creation mask.
    mode_t oldMask = umask(022);
    AFile writer(path("new"));
    ASSERT_TRUE(writer.open(AFile::Write));
    umask(oldMask);
    EXPECT_EQ(writer.mode, AFile::Write);
    struct stat info;
    ASSERT_EQ(stat(path("new").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(writer.write("abc", 3), 3);
    writer.close();

    AFile both(path("both"));
    EXPECT_TRUE(both.open(AFile::Read | AFile::Write));
    EXPECT_TRUE(AFile::exists(path("both")));
}

TEST_F(AFileTest, OpenForWritingKeepsContentUnlessTruncateIsSet)
{
    put("keep", "0123456789");
    {
        AFile file(path("keep"));
        ASSERT_TRUE(file.open(AFile::Write));
        EXPECT_EQ(file.size(), 10);
        EXPECT_EQ(file.write("ab", 2), 2);
    }
    EXPECT_EQ(get("keep"), "ab23456789");
    {
        AFile file(path("keep"));
        ASSERT_TRUE(file.open(AFile::Read | AFile::Write));
        EXPECT_EQ(file.size(), 10);
    }
    {
        AFile file(path("keep"));
        ASSERT_TRUE(file.open(AFile::Write | AFile::Truncate));
        EXPECT_EQ(file.size(), 0);
    }
    EXPECT_EQ(get("keep"), "");
}

TEST_F(AFileTest, AppendAloneOpensReadOnlyWithAppend)
{
    put("log", "xyz");
    AFile file(path("log"));
    ASSERT_TRUE(file.open(AFile::Append));
    char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 3), 3);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(file.write("q", 1), -1);

    AFile appender(path("log"));
    ASSERT_TRUE(appender.open(AFile::Write | AFile::Append));
    ASSERT_TRUE(appender.seek(0));
    EXPECT_EQ(appender.write("!", 1), 1);
    appender.close();
    EXPECT_EQ(get("log"), "xyz!");
}

TEST_F(AFileTest, ClosedFileAndBaseDefaults)
{
    AFile closed(path("c"));
    EXPECT_FALSE(closed.atEnd()); // pos -1, size 0
    EXPECT_EQ(closed.pos(), -1);
    EXPECT_EQ(closed.size(), 0);
    char byte = 0;
    EXPECT_EQ(closed.read(&byte, 1), -1);
    EXPECT_EQ(closed.write(&byte, 1), -1);
    EXPECT_FALSE(closed.seek(0));
    EXPECT_FALSE(closed.truncate(0));
    EXPECT_FALSE(closed.sync());

    AFileProto base;
    EXPECT_TRUE(base.atEnd());
    EXPECT_EQ(base.read(&byte, 1), 0);
    EXPECT_EQ(base.write(&byte, 1), 0);
    EXPECT_FALSE(base.seek(0));
    EXPECT_EQ(base.reserved(), 0);
    EXPECT_TRUE(base.open(3));
    EXPECT_EQ(base.mode, 3);
    base.close();
    EXPECT_EQ(base.mode, 0);

    put("empty", "");
    AFile empty(path("empty"));
    ASSERT_TRUE(empty.open(AFile::Read));
    EXPECT_TRUE(empty.atEnd());
    EXPECT_EQ(empty.read(&byte, 0), 0);
    EXPECT_EQ(empty.read(&byte, 1), 0);
}

TEST_F(AFileTest, SeekSizeAndTruncateUse64BitOffsets)
{
    AFile file(path("big"));
    ASSERT_TRUE(file.open(AFile::Read | AFile::Write));
    EXPECT_FALSE(file.seek(-1));
    EXPECT_FALSE(file.seek(INT64_MIN));
    const int64_t far = (int64_t(5) << 30) + 7; // past 4 GiB: a sparse file
    ASSERT_TRUE(file.seek(far));
    EXPECT_EQ(file.pos(), far);
    EXPECT_EQ(file.write("z", 1), 1);
    EXPECT_EQ(file.size(), far + 1);
    ASSERT_TRUE(file.seek(3));
    EXPECT_EQ(file.size(), far + 1);
    EXPECT_EQ(file.pos(), 3); // size() puts the position back
    EXPECT_TRUE(file.truncate(10));
    EXPECT_EQ(file.size(), 10);
    EXPECT_FALSE(file.truncate(-1));
    EXPECT_TRUE(file.sync());
}

TEST_F(AFileTest, SetNameOnlyWhileClosed)
{
    put("a", "1");
    AFile file(path("a"));
    ASSERT_TRUE(file.open(AFile::Read));
    EXPECT_FALSE(file.setName(path("b")));
    EXPECT_EQ(std::string(file.fileName().constData()), dir + "/a");
    file.close();
    EXPECT_TRUE(file.setName(path("b")));
}

TEST_F(AFileTest, ReopenReplacesDescriptorOnlyOnSuccess)
{
    put("a", "first");
    AFile file(path("a"));
    ASSERT_TRUE(file.open(AFile::Read));
    // A failing open leaves the open file usable.
    fs::remove(dir + "/a");
    EXPECT_FALSE(file.open(AFile::Read));
    EXPECT_EQ(file.mode, AFile::Read);
    char buffer[6] = {};
    EXPECT_EQ(file.read(buffer, 5), 5);
    EXPECT_STREQ(buffer, "first");
}

TEST_F(AFileTest, RemoveAndExists)
{
    EXPECT_FALSE(AFile::remove(AString()));
    EXPECT_FALSE(AFile::exists(AString()));
    put("gone", "x");
    EXPECT_TRUE(AFile::exists(path("gone")));
    EXPECT_TRUE(AFile::remove(path("gone")));
    EXPECT_FALSE(AFile::exists(path("gone")));
    EXPECT_FALSE(AFile::remove(path("gone")));
}

TEST_F(AFileTest, ListDirectoryFiltersByKindAndExtension)
{
    for (const char *name : {"A.TXT", "b.txt", "README", "c.txt.bak"}) put(name, "");
    fs::create_directory(dir + "/d.txt");
    fs::create_symlink(dir + "/b.txt", dir + "/link.txt");

    ATSet<AString> none;
    EXPECT_EQ(toSet(AFile::listDirectory(AString(dir.c_str()), none, 0)),
              (std::set<std::string>{"A.TXT", "b.txt", "README", "c.txt.bak", "d.txt", "link.txt"}));

    ATSet<AString> txt;
    txt.insert(AString("txt"));
    EXPECT_EQ(toSet(AFile::listDirectory(AString(dir.c_str()), txt, 0)),
              (std::set<std::string>{"A.TXT", "b.txt", "d.txt", "link.txt"}));
    EXPECT_EQ(toSet(AFile::listDirectory(AString(dir.c_str()), txt, 1)),
              (std::set<std::string>{"A.TXT", "b.txt"}));
    EXPECT_EQ(toSet(AFile::listDirectory(AString(dir.c_str()), txt, -1)),
              (std::set<std::string>{"d.txt", "link.txt"}));
    EXPECT_EQ(AFile::listDirectory(path("nowhere"), none, 0).count(), 0);
}

TEST_F(AFileTest, EntryTypeFallsBackToLstat)
{
    put("file", "");
    fs::create_directory(dir + "/sub");
    fs::create_symlink(dir + "/file", dir + "/link");
    const AString here(dir.c_str());
    // Entries whose type the file system left out are asked directly.
    EXPECT_TRUE(AFile::isRegularEntry(here, "file", DT_UNKNOWN));
    EXPECT_FALSE(AFile::isRegularEntry(here, "sub", DT_UNKNOWN));
    EXPECT_FALSE(AFile::isRegularEntry(here, "link", DT_UNKNOWN));
    EXPECT_FALSE(AFile::isRegularEntry(here, "gone", DT_UNKNOWN));
    EXPECT_TRUE(AFile::isRegularEntry(AString((dir + "/").c_str()), "file", DT_UNKNOWN));
    // A reported type is taken as it is.
    EXPECT_TRUE(AFile::isRegularEntry(here, "gone", DT_REG));
    EXPECT_FALSE(AFile::isRegularEntry(here, "file", DT_DIR));
}

TEST_F(AFileTest, SelfTestPicksFreeNameAndCleansUp)
{
    put("test.txt", "keep");
    put("test0.txt", "keep");
    EXPECT_TRUE(AFile::selfTest(AString(dir.c_str())));
    EXPECT_TRUE(AFile::selfTest(AString((dir + "/").c_str())));
    EXPECT_EQ(entries(), (std::set<std::string>{"test.txt", "test0.txt"}));
    EXPECT_EQ(get("test.txt"), "keep");
    EXPECT_FALSE(AFile::selfTest(path("missing")));
}

TEST_F(AFileTest, WriteAtomicReplacesWholeFile)
{
    put("cfg", "old content that is longer");
    chmod((dir + "/cfg").c_str(), 0640);
    ASSERT_TRUE(AFile::writeAtomic(path("cfg"), "new", 3));
    EXPECT_EQ(get("cfg"), "new");
    struct stat info;
    ASSERT_EQ(stat((dir + "/cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u); // a replaced file keeps its permissions
    EXPECT_EQ(entries(), (std::set<std::string>{"cfg"}));

    ASSERT_TRUE(AFile::writeAtomic(path("fresh"), "", 0));
    EXPECT_EQ(get("fresh"), "");
}

TEST_F(AFileTest, WriteAtomicThroughLinkKeepsLink)
{
    fs::create_directory(dir + "/real");
    put("real/cfg", "old");
    fs::create_symlink(dir + "/real/cfg", dir + "/cfg");
    ASSERT_TRUE(AFile::writeAtomic(path("cfg"), "new", 3));
    EXPECT_TRUE(fs::is_symlink(dir + "/cfg"));
    EXPECT_EQ(get("real/cfg"), "new");
    EXPECT_EQ(entries(), (std::set<std::string>{"cfg", "real"}));

    // A relative link counts from its own folder, and a chain of links is followed to its end.
    fs::create_directory(dir + "/links");
    fs::create_symlink("../real/cfg", dir + "/links/relative");
    fs::create_symlink("links/relative", dir + "/chain");
    ASSERT_TRUE(AFile::writeAtomic(path("chain"), "chained", 7));
    EXPECT_TRUE(fs::is_symlink(dir + "/chain"));
    EXPECT_TRUE(fs::is_symlink(dir + "/links/relative"));
    EXPECT_EQ(get("real/cfg"), "chained");
    EXPECT_EQ(entries(), (std::set<std::string>{"cfg", "chain", "links", "real"}));

    // A dangling link whose folder exists gets its file where it points, as a write in place
    // would; one into a folder that is not there (an unmounted disk) is refused, and the link
    // is kept either way.
    fs::create_symlink(dir + "/real/later", dir + "/dangling");
    ASSERT_TRUE(AFile::writeAtomic(path("dangling"), "d", 1));
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling"));
    EXPECT_EQ(get("real/later"), "d");
    fs::create_symlink(dir + "/nowhere/x", dir + "/lost");
    EXPECT_FALSE(AFile::writeAtomic(path("lost"), "d", 1));
    EXPECT_TRUE(fs::is_symlink(dir + "/lost"));
    EXPECT_FALSE(fs::exists(dir + "/nowhere"));
}

// Only a regular file is ever replaced: a device, a FIFO, a socket or a folder, named directly
// or at the end of a link, is refused and left exactly as it was, and no temporary stays.
TEST_F(AFileTest, WriteAtomicRefusesSpecialTargets)
{
    const dev_t nullDevice = makedev(1, 3);
    ASSERT_EQ(mknod(file("device").c_str(), S_IFCHR | 0600, nullDevice), 0) << "the tests run as root";
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir + "/folder");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(file("socket").size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, file("socket").c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    for (const char *name : {"device", "fifo", "folder", "socket"})
        fs::create_symlink(dir + "/" + name, dir + "/link-" + std::string(name));
    fs::create_symlink("loop-b", dir + "/loop-a");
    fs::create_symlink("loop-a", dir + "/loop-b");
    const std::set<std::string> before = entries();

    for (const char *name : {"device", "link-device", "fifo", "link-fifo", "folder", "link-folder", "socket",
                             "link-socket", "loop-a"})
        EXPECT_FALSE(AFile::writeAtomic(path(name), "text", 4)) << name;
    close(listener);

    EXPECT_EQ(entries(), before);
    struct stat info;
    ASSERT_EQ(lstat(file("device").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_rdev, nullDevice);
    ASSERT_EQ(lstat(file("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(lstat(file("socket").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    for (const char *name : {"link-device", "link-fifo", "link-folder", "link-socket", "loop-a"})
        EXPECT_TRUE(fs::is_symlink(dir + "/" + name)) << name;
}

TEST_F(AFileTest, WriteAtomicFailsCleanly)
{
    fs::create_directory(dir + "/folder");
    put("folder/inside", "still here");

    EXPECT_FALSE(AFile::writeAtomic(path("missing/parent/cfg"), "data", 4));
    EXPECT_FALSE(AFile::writeAtomic(path("folder"), "data", 4)); // a directory at the target
    EXPECT_TRUE(fs::is_directory(dir + "/folder"));
    EXPECT_EQ(get("folder/inside"), "still here");
    EXPECT_FALSE(AFile::writeAtomic(AString(), "data", 4));
    EXPECT_FALSE(AFile::writeAtomic(path("cfg"), nullptr, 4));
    EXPECT_EQ(entries(), (std::set<std::string>{"folder"}));
}

// A writer killed between creating its temporary and renaming it: a child process creates
// the temporary of target, writes what a writer of it would begin with, and is killed.
void killedWriter(const AString &target, const char *suffix, const std::string &content)
{
    const pid_t child = fork();
    if (child == 0) {
        AFile file;
        if (file.createTemporary(target, suffix)) file.write(content.data(), int(content.size()));
        ::kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// A writer that goes on living: a child process that has created the temporary of target
// and written to it, and that waits until it is killed.
class LiveWriter {
public:
    LiveWriter(const AString &target, const char *suffix, const std::string &content)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        child = fork();
        if (child == 0) {
            AFile file;
            const bool made = file.createTemporary(target, suffix);
            if (made) file.write(content.data(), int(content.size()));
            const char answer = made ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = '0';
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        created = answer == '1';
    }
    ~LiveWriter() { stop(); }
    void stop()
    {
        if (child <= 0) return;
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
    }
    bool created = false;

private:
    pid_t child = -1;
};

std::string repeat(const std::string &piece, size_t bytes)
{
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

// Names of 250 bytes in one-, two- and three-byte characters.
struct LongName {
    const char *what;
    std::string piece;
};
const LongName kLongNames[] = {{"one-byte characters", "a"},
                               {"two-byte characters", "\xD0\x96"},
                               {"three-byte characters", "\xE3\x81\x82"}};

TEST_F(AFileTest, NamesThatFitStayLongOnesAreCutAndMarked)
{
    EXPECT_STREQ(AFile::fitName(AString("game@bios"), AString(".states")).constData(), "game@bios.states");
    const std::string full(255 - 7, 'g');
    EXPECT_STREQ(AFile::fitName(AString(full.c_str()), AString(".states")).constData(),
                 (full + ".states").c_str());
    EXPECT_STREQ(AFile::temporaryName(AString("/a/cfg.xml"), 0x0123456789abcdefull, "tmp").constData(),
                 "/a/cfg.xml.stelvar-0123456789abcdef.tmp");
    EXPECT_STREQ(AFile::temporaryName(AString("x.bin"), 7, "part").constData(),
                 "x.bin.stelvar-0000000000000007.part");
    for (const LongName &row : kLongNames) {
        SCOPED_TRACE(row.what);
        const std::string base = repeat(row.piece, 250);
        const std::string name = AFile::fitName(AString(base.c_str()), AString(".states")).constData();
        EXPECT_LE(name.size(), 255u);
        EXPECT_GT(name.size(), 255u - row.piece.size()) << "cut no more than needed";
        // Whole characters of the base, then "~" and sixteen hexadecimal digits.
        const size_t mark = name.size() - 7 - 17;
        EXPECT_EQ(name.substr(mark + 17), ".states");
        EXPECT_EQ(name[mark], '~');
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", mark + 1), mark + 17);
        EXPECT_EQ(mark % row.piece.size(), 0u);
        EXPECT_EQ(name.substr(0, mark), base.substr(0, mark));
        const std::string temporary = AFile::temporaryName(AString(base.c_str()), ~0ull, "part").constData();
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_EQ(temporary.substr(temporary.size() - 30), ".stelvar-ffffffffffffffff.part");
    }
}

// writeAtomic and the temporaries of every suffix work for targets whose names leave no
// room for a temporary's tail, and leave nothing else behind.
TEST_F(AFileTest, LongTargetNamesAreWrittenAndTheirTemporariesFit)
{
    for (const LongName &row : kLongNames) {
        SCOPED_TRACE(row.what);
        const std::string name = repeat(row.piece, 250);
        ASSERT_TRUE(AFile::writeAtomic(path(name), "first", 5));
        ASSERT_TRUE(AFile::writeAtomic(path(name), "second", 6));
        EXPECT_EQ(get(name), "second");
        for (const char *suffix : {"tmp", "part", "binar", "rip"}) {
            AFile file;
            ASSERT_TRUE(file.createTemporary(path(name), suffix)) << suffix;
            EXPECT_LE(fs::path(file.fileName().constData()).filename().string().size(), 255u);
            EXPECT_EQ(file.write("x", 1), 1);
            file.close();
            AFile::remove(file.fileName());
        }
        EXPECT_EQ(entries(), (std::set<std::string>{name}));
        AFile::remove(path(name));
    }
}

// A temporary goes only when no writer holds its lock any more: a living writer's stays
// whatever its process number means here, a killed one's goes with the next write.
TEST_F(AFileTest, LiveWritersKeepTheirTemporariesDeadOnesLoseThem)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<root />\n";
    LiveWriter living(path("cfg"), "tmp", xml.substr(0, 20));
    ASSERT_TRUE(living.created);
    killedWriter(path("cfg"), "tmp", xml.substr(0, 10));
    killedWriter(path("cfg"), "tmp", "");
    EXPECT_EQ(entries().size(), 3u);

    ASSERT_TRUE(AFile::writeAtomic(path("cfg"), xml.data(), int64_t(xml.size())));
    std::set<std::string> left = entries();
    EXPECT_EQ(left.size(), 2u); // the file and the living writer's temporary
    EXPECT_EQ(left.count("cfg"), 1u);
    const std::string livingName =
        *std::find_if(left.begin(), left.end(), [](const std::string &name) { return name != "cfg"; });
    EXPECT_EQ(livingName.rfind("cfg.stelvar-", 0), 0u);
    EXPECT_EQ(get(livingName), xml.substr(0, 20));

    living.stop();
    ASSERT_TRUE(AFile::writeAtomic(path("cfg"), xml.data(), int64_t(xml.size())));
    EXPECT_EQ(entries(), (std::set<std::string>{"cfg"}));

    // Twenty kills in a row leave nothing behind.
    for (int k = 0; k < 20; ++k) {
        killedWriter(path("cfg"), "tmp", xml);
        ASSERT_TRUE(AFile::writeAtomic(path("cfg"), xml.data(), int64_t(xml.size())));
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"cfg"}));
    EXPECT_EQ(get("cfg"), xml);
}

// Only what the program can tell it wrote goes: a file of a temporary's exact name, of the
// suffix asked for, of this target, no writer holding it, holding nothing or bytes that begin
// like what the writer writes. Files that merely look like temporaries stay.
TEST_F(AFileTest, SweepRemovesOnlyTheProgramsOwnLeftovers)
{
    const AData lead("BINAR-Z", 8);
    const std::string tag = ".stelvar-0123456789abcdef";
    for (const char *user : {"game.bin.2025-12.part", "game.bin.2025.12.part", "game.bin.20251217.1.part",
                             "game.bin.31000-0.part", "game.bin.31000.0.part"})
        put(user, "user data");
    put("game.bin" + tag + ".part", "user data");      // its name, not its content
    put("game.bin.stelvar-0123456789ABCDEF.part", ""); // upper-case token: not the form
    put("game.bin.stelvar-0123456789abcde.part", "");  // fifteen digits
    put("game.bin" + tag + ".part.keep", "");          // something after the suffix
    put("other.bin" + tag + ".part", "");              // another target
    put("game.bin" + tag + ".tmp", "");                // another suffix
    fs::create_directory(dir + "/game.bin.stelvar-1111111111111111.part");
    ASSERT_EQ(mkfifo(file("game.bin.stelvar-2222222222222222.part").c_str(), 0600), 0);
    const std::set<std::string> kept = entries();

    put("game.bin.stelvar-3333333333333333.part", "");                  // killed at once
    put("game.bin.stelvar-4444444444444444.part", std::string("BINA")); // killed early
    put("game.bin.stelvar-5555555555555555.part", std::string("BINAR-Z\0 and blocks", 19));
    EXPECT_EQ(AFile::removeStaleTemporaries(path("game.bin"), "part", lead), 3);
    EXPECT_EQ(entries(), kept);
    EXPECT_EQ(get("game.bin.2025-12.part"), "user data");
    EXPECT_EQ(get("game.bin" + tag + ".part"), "user data");

    EXPECT_EQ(AFile::removeStaleTemporaries(path("game.bin"), "", lead), 0);
    EXPECT_EQ(AFile::removeStaleTemporaries(AString(), "part", lead), 0);
    // Without a lead only empty leftovers go.
    EXPECT_EQ(AFile::removeStaleTemporaries(path("game.bin"), "tmp", AData()), 1);
}

// The three kinds of lock a process can hold on a whole file. Linux lets the two kinds of
// record lock meet each other, and keeps flock locks apart from both.
enum class LockKind { Flock, ProcessRecord, DescriptionRecord };

const char *kindName(LockKind kind)
{
    switch (kind) {
    case LockKind::Flock: return "flock";
    case LockKind::ProcessRecord: return "process record lock";
    case LockKind::DescriptionRecord: return "open file description record lock";
    }
    return "";
}

constexpr LockKind kLockKinds[] = {LockKind::Flock, LockKind::ProcessRecord, LockKind::DescriptionRecord};

// Takes an exclusive lock of the kind on the whole of fd's file, without waiting.
bool takeLock(int fd, LockKind kind)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    switch (kind) {
    case LockKind::Flock: return flock(fd, LOCK_EX | LOCK_NB) == 0;
    case LockKind::ProcessRecord: return fcntl(fd, F_SETLK, &lock) == 0;
    case LockKind::DescriptionRecord: return fcntl(fd, F_OFD_SETLK, &lock) == 0;
    }
    return false;
}

// Whether another process could take a lock of the kind on the file at path now.
bool anotherProcessCanLock(const std::string &path, LockKind kind)
{
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        _exit(fd < 0 ? 2 : takeLock(fd, kind) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot open " << path;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process holding locks: a child that opens each file it is asked for, locks it with
// the kind asked and holds every lock until it is stopped.
class LockHolder {
public:
    LockHolder()
    {
        EXPECT_EQ(pipe(requests), 0);
        EXPECT_EQ(pipe(answers), 0);
        child = fork();
        if (child == 0) {
            ::close(requests[1]);
            ::close(answers[0]);
            for (;;) {
                char request[4096];
                uint8_t head[3]; // the kind, the length of the path
                if (!readAll(requests[0], head, 3)) _exit(0);
                const size_t size = size_t(head[1]) | size_t(head[2]) << 8;
                if (size >= sizeof request || !readAll(requests[0], request, size)) _exit(1);
                request[size] = 0;
                const int fd = ::open(request, O_RDWR | O_CLOEXEC);
                const char taken = fd >= 0 && takeLock(fd, LockKind(head[0])) ? '1' : '0';
                if (::write(answers[1], &taken, 1) != 1) _exit(1);
            }
        }
        ::close(requests[0]);
        ::close(answers[1]);
    }
    ~LockHolder() { stop(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool hold(const std::string &path, LockKind kind)
    {
        const uint8_t head[3] = {uint8_t(kind), uint8_t(path.size()), uint8_t(path.size() >> 8)};
        char taken = '0';
        return path.size() < 4096 && ::write(requests[1], head, 3) == 3 &&
               ::write(requests[1], path.data(), path.size()) == ssize_t(path.size()) &&
               ::read(answers[0], &taken, 1) == 1 && taken == '1';
    }
    void stop()
    {
        if (child <= 0) return;
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ::close(requests[1]);
        ::close(answers[0]);
        child = -1;
    }

private:
    static bool readAll(int fd, void *into, size_t size)
    {
        for (size_t got = 0; got < size;) {
            const ssize_t n = ::read(fd, static_cast<char *>(into) + got, size - got);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    }
    int requests[2] = {-1, -1};
    int answers[2] = {-1, -1};
    pid_t child = -1;
};

// The temporaries of the program's writers as a writer killed midway leaves them, and the
// sweep that writer runs before it makes its own.
struct WriterForm {
    const char *writer;
    const char *target;
    const char *suffix;
    std::string leftover;
    std::function<void(const AString &target)> sweep;
};

std::vector<WriterForm> writerForms()
{
    // The configuration is swept at the start with the declaration as the program prints it;
    // writeAtomic sweeps with the first 32 bytes of what it writes; an archive begins with its
    // magic; a replaced state stack with the stack's first 16 bytes ("state-x", the length of
    // the platform name, the format version); a rip with the image's first 4 KiB.
    static const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"";
    static const std::string annotation =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<anno title=\"Game\" region=\"EU\" />\n";
    static const std::string magic("BINAR-Z\0", 8);
    static const std::string stackHead("state-x\0\x03\0\0\0\x02\0\0\0", 16);
    std::string image(6000, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7 + (i >> 8));
    const std::string imageLead = image.substr(0, 4096);
    auto sweepWith = [](const char *suffix, const std::string &lead) {
        return [suffix, lead](const AString &target) {
            AFile::removeStaleTemporaries(target, suffix, AData(lead.data(), int32_t(lead.size())));
        };
    };
    return {
        {"configuration", "stelvar.config.xml", "tmp", declaration + " ?>\n<stelvar>\n",
         sweepWith("tmp", declaration)},
        {"writeAtomic", "game.anno", "tmp", annotation.substr(0, 20),
         [](const AString &target) {
             EXPECT_TRUE(AFile::writeAtomic(target, annotation.data(), int64_t(annotation.size())));
         }},
        {"archive", "game.binar", "part", magic + std::string(8, '\0') + "ISO", sweepWith("part", magic)},
        {"state stack", "Game (Europe).states", "tmp", stackHead + std::string("3\0D\0O\0ROOT", 10),
         sweepWith("tmp", stackHead)},
        {"rip", "game.iso", "rip", image, sweepWith("rip", imageLead)},
    };
}

// A file of a temporary's exact form that begins with what its writer writes is alive while
// another process holds any kind of lock on it, and every writer's sweep leaves it alone and
// whole; once the holder is gone the same sweeps remove it.
TEST_F(AFileTest, LeftoversHeldByAnyKindOfLockSurviveEveryWritersSweep)
{
    const std::vector<WriterForm> forms = writerForms();
    uint64_t token = 0x00c0ffee00000000ull;
    for (LockKind kind : kLockKinds) {
        SCOPED_TRACE(kindName(kind));
        LockHolder holder;
        std::vector<std::string> leftovers;
        for (const WriterForm &form : forms) {
            leftovers.push_back(AFile::temporaryName(path(form.target), ++token, form.suffix).constData());
            const std::string name = fs::path(leftovers.back()).filename();
            put(name, form.leftover);
            ASSERT_TRUE(holder.hold(leftovers.back(), kind)) << form.writer;
        }
        for (size_t i = 0; i < forms.size(); ++i) {
            forms[i].sweep(path(forms[i].target));
            EXPECT_EQ(get(fs::path(leftovers[i]).filename()), forms[i].leftover) << forms[i].writer;
        }
        holder.stop();
        for (size_t i = 0; i < forms.size(); ++i) {
            forms[i].sweep(path(forms[i].target));
            EXPECT_FALSE(fs::exists(leftovers[i])) << forms[i].writer;
        }
        EXPECT_EQ(entries(), (std::set<std::string>{"game.anno"}));
    }
}

// Sets the probe that sends temporaries down the named way while it lives.
class NamedTemporaries {
public:
    explicit NamedTemporaries(void (*hook)(const AString &, void *) = nullptr, void *context = nullptr)
    {
        probe.betweenCreateAndLock = hook;
        probe.context = context;
        AFile::namedTemporaryProbe.store(&probe);
    }
    ~NamedTemporaries() { AFile::namedTemporaryProbe.store(nullptr); }

private:
    AFile::NamedTemporaryProbe probe;
};

// A writer's temporary, made unnamed and linked or made by name, is held against a test of
// every kind from another process, so another instance finds it alive whichever it uses.
TEST_F(AFileTest, WritersHoldTheirTemporariesAgainstEveryKindOfLock)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "made by name" : "made unnamed and linked");
        std::optional<NamedTemporaries> probe;
        if (named) probe.emplace();
        AFile temporary;
        ASSERT_TRUE(temporary.createTemporary(path("cfg"), "tmp"));
        EXPECT_EQ(temporary.write("<?xml", 5), 5);
        for (LockKind kind : kLockKinds)
            EXPECT_FALSE(anotherProcessCanLock(temporary.fileName().constData(), kind)) << kindName(kind);
        EXPECT_EQ(AFile::removeStaleTemporaries(path("cfg"), "tmp", AData("<?xml", 5)), 0);
        temporary.close();
        for (LockKind kind : kLockKinds)
            EXPECT_TRUE(anotherProcessCanLock(temporary.fileName().constData(), kind)) << kindName(kind);
        EXPECT_EQ(AFile::removeStaleTemporaries(path("cfg"), "tmp", AData("<?xml", 5)), 1);
    }
}

// Where a temporary is made by name, another process may reach the new file before the
// writer locks it: a holder of any kind of lock, or another instance's sweep that holds it or
// has already removed it. The writer leaves that file to its holder, never removes it, and
// goes on under a new name whose file it holds.
TEST_F(AFileTest, NamedTemporaryLeavesAFileReachedFirstToItsHolder)
{
    // What reaches the new file first: a lock of a kind, or (none) a sweep that ran to its end.
    struct Moment {
        std::optional<LockKind> held;
        AString target;
        LockHolder *holder;
        int calls;
        std::string first;
    };
    auto reachFirst = [](const AString &path, void *context) {
        Moment &moment = *static_cast<Moment *>(context);
        if (moment.calls++ > 0) return;
        moment.first = path.constData();
        if (moment.held)
            EXPECT_TRUE(moment.holder->hold(moment.first, *moment.held));
        else
            EXPECT_EQ(AFile::removeStaleTemporaries(moment.target, "tmp", AData()), 1);
    };
    // A description record lock is what another instance's sweep holds in the middle of its check.
    for (std::optional<LockKind> held :
         {std::optional<LockKind>(LockKind::Flock), std::optional<LockKind>(LockKind::ProcessRecord),
          std::optional<LockKind>(LockKind::DescriptionRecord), std::optional<LockKind>()}) {
        SCOPED_TRACE(held ? kindName(*held) : "a sweep that removed it");
        LockHolder holder;
        Moment moment{held, path("cfg"), &holder, 0, std::string()};
        NamedTemporaries probe(reachFirst, &moment);
        AFile temporary;
        ASSERT_TRUE(temporary.createTemporary(path("cfg"), "tmp"));
        const std::string taken = temporary.fileName().constData();
        EXPECT_EQ(moment.calls, 2);
        EXPECT_NE(taken, moment.first);
        if (moment.held) {
            EXPECT_TRUE(fs::exists(moment.first));
            EXPECT_FALSE(anotherProcessCanLock(moment.first, *moment.held)) << "the holder keeps its lock";
        } else {
            EXPECT_FALSE(fs::exists(moment.first));
        }
        // The new name stands for the file the writer holds.
        EXPECT_EQ(temporary.write("<?xml", 5), 5);
        EXPECT_EQ(get(fs::path(taken).filename()), "<?xml");
        for (LockKind kind : kLockKinds) EXPECT_FALSE(anotherProcessCanLock(taken, kind)) << kindName(kind);
        temporary.close();
        holder.stop();
        for (const auto &entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    }
}

// When every new name is reached first, the writer gives up after a bounded number of names
// with EAGAIN, closed, and every one of those files stays with its holder.
TEST_F(AFileTest, NamedTemporaryGivesUpWhenEveryNameIsTaken)
{
    struct Everyone {
        LockHolder holder;
        int calls = 0;
    } everyone;
    NamedTemporaries probe(
        [](const AString &path, void *context) {
            Everyone &all = *static_cast<Everyone *>(context);
            ++all.calls;
            EXPECT_TRUE(all.holder.hold(path.constData(), LockKind::Flock));
        },
        &everyone);
    AFile temporary;
    errno = 0;
    const bool made = temporary.createTemporary(path("cfg"), "tmp");
    const int error = errno;
    EXPECT_FALSE(made);
    EXPECT_EQ(error, EAGAIN);
    EXPECT_EQ(temporary.mode, 0);
    EXPECT_GT(everyone.calls, 1);
    EXPECT_EQ(entries().size(), size_t(everyone.calls));
}

// Whether the file at path was opened since the watch began (inotify reports every open).
class OpenWatch {
public:
    explicit OpenWatch(const std::string &path) : queue(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(queue, path.c_str(), IN_OPEN), 0) << path;
    }
    ~OpenWatch() { close(queue); }
    bool opened() const
    {
        alignas(inotify_event) char events[4096];
        return read(queue, events, sizeof events) > 0;
    }

private:
    int queue;
};

// A device, a FIFO or a socket is refused before it is opened (opening a device may act on
// it), for reading and for writing, directly and through a link; nor is it ever cut.
TEST_F(AFileTest, RegularOnlyNeverOpensSpecialFiles)
{
    ASSERT_EQ(mknod(file("device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << "the tests run as root";
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    fs::create_symlink(dir + "/device", dir + "/link");
    for (const char *name : {"device", "fifo", "link"}) {
        for (int mode : {int(AFile::Read), AFile::Write | AFile::Truncate, AFile::Read | AFile::Write}) {
            OpenWatch watch(file(name));
            AFile special(path(name));
            EXPECT_FALSE(special.open(mode | AFile::RegularOnly)) << name << " " << mode;
            EXPECT_FALSE(watch.opened()) << name << " " << mode;
            EXPECT_TRUE(AFile::isSpecialFile(path(name))) << name;
        }
    }
    // A regular file is cut only when asked, and a missing one is created.
    put("plain", "bytes");
    AFile plain(path("plain"));
    ASSERT_TRUE(plain.open(AFile::Write | AFile::RegularOnly));
    plain.close();
    EXPECT_EQ(get("plain"), "bytes");
    ASSERT_TRUE(plain.open(AFile::Write | AFile::Truncate | AFile::RegularOnly));
    plain.close();
    EXPECT_EQ(get("plain"), "");
    AFile fresh(path("fresh"));
    ASSERT_TRUE(fresh.open(AFile::Write | AFile::RegularOnly));
    EXPECT_TRUE(fs::is_regular_file(dir + "/fresh"));
    EXPECT_FALSE(AFile::isSpecialFile(path("plain")));
    EXPECT_FALSE(AFile::isSpecialFile(path("missing")));
}

// A FIFO or a device named like a data file is refused at once, never waited on.
TEST_F(AFileTest, RegularOnlyRefusesFifosAndDevices)
{
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir + "/device");
    fs::create_directory(dir + "/folder");
    put("plain", "bytes");
    fs::create_symlink(dir + "/plain", dir + "/link");
    for (const char *name : {"fifo", "device", "folder"}) {
        AFile file(path(name));
        EXPECT_FALSE(file.open(AFile::Read | AFile::RegularOnly)) << name;
        EXPECT_EQ(file.mode, 0) << name;
        EXPECT_FALSE(AFile::isRegularFile(path(name))) << name;
    }
    for (const char *name : {"plain", "link"}) {
        AFile file(path(name));
        ASSERT_TRUE(file.open(AFile::Read | AFile::RegularOnly)) << name;
        char buffer[8];
        EXPECT_EQ(file.read(buffer, 8), 5) << name;
        EXPECT_TRUE(AFile::isRegularFile(path(name))) << name;
    }
    EXPECT_FALSE(AFile::isRegularFile(path("missing")));
}

} // namespace
