// The configuration file on disk: a file this user cannot read is never written over (tried
// as an unprivileged user in a child process), a FIFO, a device, a socket or a folder in its
// place is refused before it is opened and never replaced, and what a killed save left beside
// it goes at the next start.
//
// A program of its own: the unprivileged runs fork, which wants no other threads about.
#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acore/afile.h"
#include "acore/axobject.h"
#include "shell/configfile.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
const char kConfig[] = "stelvar.config.xml";
const std::string kStored = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<root Platform=\"SMS\">\n"
                            "    <Library><Item name=\"one of 51 dumps\" /></Library>\n</root>\n";

class ConfigFileTest : public ScratchDir {
protected:
    QString configPath() const { return QString::fromStdString(file(kConfig)); }

    // What the program does with the file from start to quit: load, change a setting, save.
    struct Run {
        int outcome = -1;
        bool saved = false;
        std::string warning;
    };
    Run startAndQuit() const
    {
        ConfigFile config(configPath());
        AXObject tree;
        Run run;
        run.outcome = config.load(&tree);
        tree.setAttribute(AString("Platform"), AVariant(AString("3DO")));
        run.saved = config.save(tree);
        run.warning = config.warning.toStdString();
        return run;
    }

    // startAndQuit as user and group nobody in a child process, which is killed when it has
    // not ended within the deadline (then the outcome is -1).
    Run startAndQuitAsNobody() const
    {
        int channel[2];
        EXPECT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
            const Run run = startAndQuit();
            const std::string report =
                std::to_string(run.outcome) + " " + (run.saved ? "1 " : "0 ") + run.warning;
            if (write(channel[1], report.data(), report.size()) != ssize_t(report.size())) _exit(91);
            _exit(0);
        }
        close(channel[1]);
        Run run;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the start as nobody did not end";
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                close(channel[0]);
                return run;
            }
            usleep(10000);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::string report;
        char buffer[4096];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, size_t(got));
        close(channel[0]);
        if (report.size() < 4) return run;
        run.outcome = std::stoi(report);
        const size_t space = report.find(' ');
        run.saved = report[space + 1] == '1';
        run.warning = report.substr(space + 3);
        return run;
    }
};

// Mode 200 (the owner may write but not read) and another user's mode-600 file: the child
// cannot read the file nor copy it, so it runs with the defaults, and the quit leaves the file
// as it was. Before, the defaults replaced it (the folder lets the child write there).
TEST_F(ConfigFileTest, UnreadableFileIsNeverWrittenOver)
{
    struct Case {
        const char *what;
        uid_t owner;
        mode_t mode;
    };
    for (const Case &k :
         {Case{"own file, mode 200", kNobody, 0200}, Case{"root's file, mode 600", 0, 0600}}) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        put(kConfig, kStored);
        ASSERT_EQ(chown(file(kConfig).c_str(), k.owner, k.owner), 0) << "the tests run as root";
        ASSERT_EQ(chmod(file(kConfig).c_str(), k.mode), 0);

        const Run run = startAndQuitAsNobody();
        EXPECT_EQ(run.outcome, ConfigFile::Kept);
        EXPECT_FALSE(run.saved);
        // The warning names the file and says that it is not written over.
        EXPECT_NE(run.warning.find(file(kConfig)), std::string::npos) << run.warning;
        EXPECT_NE(run.warning.find("не будет записывать их поверх"), std::string::npos) << run.warning;

        EXPECT_EQ(get(kConfig), kStored);
        struct stat info;
        ASSERT_EQ(stat(file(kConfig).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, k.owner);
        EXPECT_EQ(info.st_mode & 07777, k.mode);
        EXPECT_EQ(entries(), std::set<std::string>{kConfig}); // no copy, no temporary
    }
}

// The same user may read a damaged file: it is copied aside, and the save replaces it.
TEST_F(ConfigFileTest, DamagedReadableFileIsCopiedAsideAndReplaced)
{
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string damaged = "<root Platform=\"SMS\"><Library>";
    put(kConfig, damaged);
    ASSERT_EQ(chown(file(kConfig).c_str(), kNobody, kNobody), 0);
    const Run run = startAndQuitAsNobody();
    EXPECT_EQ(run.outcome, ConfigFile::BackedUp);
    EXPECT_TRUE(run.saved);
    std::string backup;
    for (const std::string &name : entries())
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0) backup = name;
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(get(backup), damaged);
    EXPECT_NE(run.warning.find(file(backup)), std::string::npos) << run.warning;
    EXPECT_NE(get(kConfig).find("Platform=\"3DO\""), std::string::npos);
    EXPECT_EQ(entries().size(), 2u);
}

// A FIFO, a device node, a socket or a folder in place of the file (or at the end of a link):
// refused before it is opened, neither copied nor replaced, and the warning says why. A FIFO
// opened for the copy would wait for a writer for ever: should the start not end in time, the
// test plays that writer so that it fails instead of hanging.
TEST_F(ConfigFileTest, SpecialFilesAreRefusedAndKept)
{
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    const dev_t nullDevice = makedev(1, 3);
    ASSERT_EQ(mknod(file("device").c_str(), S_IFCHR | 0600, nullDevice), 0) << "the tests run as root";
    fs::create_directory(dir + "/folder");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(file("socket").size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, file("socket").c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    for (const char *special : {"fifo", "device", "socket", "folder"}) {
        for (bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(special) + (throughLink ? " through a link" : ""));
            fs::remove(file(kConfig));
            if (throughLink)
                fs::create_symlink(file(special), file(kConfig));
            else
                fs::rename(file(special), file(kConfig));
            const std::set<std::string> before = entries();
            struct stat was;
            ASSERT_EQ(lstat(file(kConfig).c_str(), &was), 0);

            auto start = std::async(std::launch::async, [this] { return startAndQuit(); });
            if (start.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << "the start waits on the special file";
                const int writer = open(file(kConfig).c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) close(writer);
            }
            const Run run = start.get();
            EXPECT_EQ(run.outcome, ConfigFile::Kept);
            EXPECT_FALSE(run.saved);
            EXPECT_NE(run.warning.find("не является обычным файлом"), std::string::npos) << run.warning;

            EXPECT_EQ(entries(), before);
            struct stat now;
            ASSERT_EQ(lstat(file(kConfig).c_str(), &now), 0);
            EXPECT_EQ(now.st_mode, was.st_mode);
            EXPECT_EQ(now.st_ino, was.st_ino);
            EXPECT_EQ(now.st_rdev, was.st_rdev);
            if (throughLink)
                fs::remove(file(kConfig));
            else
                fs::rename(file(kConfig), file(special));
        }
    }
    close(listener);
    struct stat device;
    ASSERT_EQ(lstat(file("device").c_str(), &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
    EXPECT_EQ(device.st_rdev, nullDevice);
}

// A configuration that is a link to a file whose name takes 250 bytes (one-, two- and
// three-byte characters) is saved through the link every time, and nothing is left beside it.
TEST_F(ConfigFileTest, LinkToALongNamedFileIsSaved)
{
    for (const std::string piece : {"a", "\xD0\x96", "\xE3\x81\x82"}) {
        std::string name;
        while (name.size() + piece.size() <= 250) name += piece;
        SCOPED_TRACE(name.size());
        put(name, kStored);
        fs::remove(file(kConfig));
        fs::create_symlink(name, file(kConfig));
        ConfigFile config(configPath());
        AXObject tree;
        ASSERT_EQ(config.load(&tree), ConfigFile::Loaded);
        for (int round = 0; round < 3; ++round) {
            tree.setAttribute("round", AVariant(int64_t(round)));
            ASSERT_TRUE(config.save(tree)) << round;
        }
        EXPECT_TRUE(fs::is_symlink(file(kConfig)));
        EXPECT_NE(get(name).find("round=\"2\""), std::string::npos);
        EXPECT_EQ(entries(), (std::set<std::string>{kConfig, name}));
        fs::remove(file(name));
    }
}

// What a save killed before its rename left (a temporary of the configuration that no
// running save holds, holding nothing or the start of a document) is removed at the start,
// before any save. Files beside it that only look like temporaries stay whatever they hold,
// and so does a temporary another running instance is writing.
TEST_F(ConfigFileTest, KilledSaveLeftoversGoAtTheStartAndNothingElse)
{
    put(kConfig, kStored);
    const AString target(file(kConfig).c_str());
    const pid_t killed = fork();
    if (killed == 0) {
        AFile temporary;
        if (temporary.createTemporary(target, "tmp")) temporary.write("<?xml version=\"1.0\"", 19);
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    waitpid(killed, &status, 0);
    std::set<std::string> before = entries();
    ASSERT_EQ(before.size(), 2u);
    put(fs::path(AFile::temporaryName(target, 7, "tmp").constData()).filename(), "");

    // Another instance, its save in progress: the lock on its temporary, not its process
    // number, says it is alive.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t living = fork();
    if (living == 0) {
        AFile temporary;
        const char made = temporary.createTemporary(target, "tmp") ? '1' : '0';
        temporary.write("<?xml", 5);
        (void)!write(ready[1], &made, 1);
        char any;
        (void)!read(release[0], &any, 1);
        _exit(0);
    }
    char made = '0';
    ASSERT_EQ(read(ready[0], &made, 1), 1);
    ASSERT_EQ(made, '1');
    const std::set<std::string> withLiving = entries();

    std::set<std::string> staying = {kConfig, std::string(kConfig) + ".bak"};
    for (const char *tail :
         {".2025-12.tmp", ".2025.12.tmp", ".20251217.1.tmp", ".31000-0.tmp", ".31000.0.tmp"})
        staying.insert(std::string(kConfig) + tail);
    // A temporary's very name, holding what no save writes.
    staying.insert(fs::path(AFile::temporaryName(target, 8, "tmp").constData()).filename());
    for (const std::string &name : staying)
        if (name != kConfig) put(name, "user data");
    for (const std::string &name : withLiving)
        if (!before.count(name) && name.find(".stelvar-0000000000000007.") == std::string::npos)
            staying.insert(name);

    ConfigFile config(configPath());
    AXObject tree;
    EXPECT_EQ(config.load(&tree), ConfigFile::Loaded);
    EXPECT_EQ(entries(), staying);
    for (const std::string &name : staying) {
        if (name != kConfig && name.find(".stelvar-") == std::string::npos) {
            EXPECT_EQ(get(name), "user data");
        }
    }
    EXPECT_EQ(get(kConfig), kStored);
    EXPECT_TRUE(config.warning.isEmpty());

    const char go = 1;
    (void)!write(release[1], &go, 1);
    waitpid(living, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

} // namespace
