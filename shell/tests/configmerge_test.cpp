// Two copies of the program writing one configuration: this copy's changes since it last read
// or wrote the file, applied onto what another copy wrote meanwhile (three-way cases on trees),
// and the file's side: an unchanged file is replaced by the tree as it stands, a changed one
// gets the changes, a file gone or damaged since never costs this copy its tree, and the save
// holds the lock on the folder while it writes, waiting for it only so long.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "acore/afile.h"
#include "acore/axobject.h"
#include "shell/configfile.h"
#include "shell/configmerge.h"
#include "testsupport/scratch_dir.h"

namespace {

AXObject parsed(const std::string &xml)
{
    AXObject tree;
    EXPECT_TRUE(tree.parseXml(AString(xml.c_str()))) << xml;
    return tree;
}

std::string printed(const AXObject &tree)
{
    return tree.printXml().constData();
}

struct mergeCase {
    const char *what;
    const char *base;    // the file as this copy read it
    const char *adopted; // this copy's tree when it adopted its defaults; null: never
    const char *mine;    // this copy's tree at the save
    const char *file;    // the file as the other copy left it
    const char *expected;
};

const mergeCase kCases[] = {
    {"both add different dumps", "<root><L><cart><Dump path=\"a\"/></cart></L></root>", nullptr,
     "<root><L><cart><Dump path=\"a\"/><Dump path=\"b\" md5=\"1\"/></cart></L></root>",
     "<root><L><cart><Dump path=\"a\"/><Dump path=\"c\"/></cart></L></root>",
     "<root><L><cart><Dump path=\"a\"/><Dump path=\"c\"/><Dump path=\"b\" md5=\"1\"/></cart></L></root>"},
    {"this copy removes what the other edited", "<root><L><Dump path=\"a\" corrupted=\"0\"/></L></root>",
     nullptr, "<root><L/></root>", "<root><L><Dump path=\"a\" corrupted=\"1\"/><Dump path=\"c\"/></L></root>",
     "<root><L><Dump path=\"c\"/></L></root>"},
    {"this copy edits what the other removed", "<root><L><Dump path=\"a\" corrupted=\"0\"/></L></root>",
     nullptr, "<root><L><Dump path=\"a\" corrupted=\"1\"/></L></root>", "<root><L/></root>",
     "<root><L><Dump path=\"a\" corrupted=\"1\"/></L></root>"},
    {"the other removed what this copy left alone", "<root><L><Dump path=\"a\"/><Rec path=\"r\"/></L></root>",
     nullptr, "<root><L><Dump path=\"a\" fast-md5=\"\"/><Rec path=\"r\"/></L></root>", "<root><L/></root>",
     "<root><L/></root>"},
    {"both change one attribute: the later writer stands", "<root><Audio volume=\"100\"/></root>", nullptr,
     "<root><Audio volume=\"50\"/></root>", "<root><Audio volume=\"70\"/></root>",
     "<root><Audio volume=\"50\"/></root>"},
    {"the other's change of a setting this copy did not touch stays",
     "<root><Video keep-aspect=\"false\"/><Audio volume=\"100\"/></root>", nullptr,
     "<root><Video keep-aspect=\"false\"/><Audio volume=\"50\"/></root>",
     "<root><Video keep-aspect=\"true\"/><Audio volume=\"100\"/></root>",
     "<root><Video keep-aspect=\"true\"/><Audio volume=\"50\"/></root>"},
    {"a default read since never undoes the other's choice", "<root/>", nullptr,
     "<root Platform=\"3DO\"><Video keep-aspect=\"false\" borders=\"false\"/></root>",
     "<root Platform=\"SMS\"><Video keep-aspect=\"true\"/></root>",
     "<root Platform=\"SMS\"><Video keep-aspect=\"true\" borders=\"false\"/></root>"},
    {"an adopted default changed afterwards stands", "<root/>", "<root><Video keep-aspect=\"false\"/></root>",
     "<root><Video keep-aspect=\"true\"/></root>", "<root><Video keep-aspect=\"false\"/></root>",
     "<root><Video keep-aspect=\"true\"/></root>"},
    {"adopted elements the file never held are written", "<root><L/></root>",
     "<root><L><cart attach=\"\"/></L><Video keep-aspect=\"false\"/></root>",
     "<root><L><cart attach=\"x\"/></L><Video keep-aspect=\"false\"/></root>", "<root Platform=\"SMS\"/>",
     "<root Platform=\"SMS\"><L><cart attach=\"x\"/></L><Video keep-aspect=\"false\"/></root>"},
    {"adopted defaults fill what the other copy's elements lack", "<root/>",
     "<root><L><P><States expanded=\"false\"/><Records expanded=\"false\"/></P></L></root>",
     "<root><L><P><States expanded=\"false\"/><Records expanded=\"false\"/></P></L></root>",
     "<root><L><P><Records expanded=\"true\"/></P></L></root>",
     "<root><L><P><Records expanded=\"true\"/><States expanded=\"false\"/></P></L></root>"},
    {"options by their key, whatever their order",
     "<root><O><Item index=\"a\" value=\"0\"/><Item index=\"b\" value=\"0\"/></O></root>", nullptr,
     "<root><O><Item index=\"a\" value=\"0\"/><Item index=\"b\" value=\"1\"/></O></root>",
     "<root><O><Item index=\"b\" value=\"0\"/><Item index=\"a\" value=\"1\"/></O></root>",
     "<root><O><Item index=\"b\" value=\"1\"/><Item index=\"a\" value=\"1\"/></O></root>"},
    {"an input list this copy changed replaces the other's whole",
     "<root><Input><Device name=\"x\"/><Device name=\"y\"/></Input></root>", nullptr,
     "<root><Input hide-cursor=\"false\"><Device name=\"y\"/><Device name=\"x\"/></Input></root>",
     "<root><Input hide-cursor=\"true\"><Device name=\"x\"/><Device name=\"y\"/><Device "
     "name=\"z\"/></Input></root>",
     "<root><Input hide-cursor=\"false\"><Device name=\"y\"/><Device name=\"x\"/></Input></root>"},
    {"an input list this copy left alone stays as the other made it",
     "<root><Input><Device name=\"x\"/></Input></root>", nullptr,
     "<root><Input><Device name=\"x\"/></Input></root>", "<root><Input><Device name=\"z\"/></Input></root>",
     "<root><Input><Device name=\"z\"/></Input></root>"},
    {"element texts: a change stands, an unchanged one gives way",
     "<root><Window><MainGeometry>aa</MainGeometry><MainState>aa</MainState></Window></root>", nullptr,
     "<root><Window><MainGeometry>bb</MainGeometry><MainState>aa</MainState></Window></root>",
     "<root><Window><MainGeometry>cc</MainGeometry><MainState>cc</MainState></Window></root>",
     "<root><Window><MainGeometry>bb</MainGeometry><MainState>cc</MainState></Window></root>"},
};

TEST(ConfigMergeTest, ThisCopysChangesGoOntoTheOtherCopysFile)
{
    for (const mergeCase &c : kCases) {
        SCOPED_TRACE(c.what);
        ConfigMerge changes;
        changes.reset(parsed(c.base));
        if (c.adopted) changes.adoptDefaults(parsed(c.adopted));
        AXObject file = parsed(c.file);
        changes.applyTo(parsed(c.mine), file);
        const AXObject expected = parsed(c.expected);
        EXPECT_TRUE(ConfigMerge::sameTree(file, expected)) << printed(file) << "\nexpected\n"
                                                           << printed(expected);
    }
}

// The collection lists dumps in the file's order: the other copy's stay where they were, this
// copy's additions follow them.
TEST(ConfigMergeTest, AdditionsFollowTheOtherCopysElements)
{
    ConfigMerge changes;
    changes.reset(parsed("<root><cart><Dump path=\"a\"/></cart></root>"));
    AXObject file =
        parsed("<root><cart><Dump path=\"c\"/><Dump path=\"a\"/><Dump path=\"d\"/></cart></root>");
    changes.applyTo(
        parsed("<root><cart><Dump path=\"b\"/><Dump path=\"a\"/><Dump path=\"e\"/></cart></root>"), file);
    std::string order;
    const ATArray<AXObject *> dumps = file.find(AString("cart"))->children;
    for (int i = 0; i < dumps.count(); ++i)
        order += dumps[i]->attribute(AString("path")).toString().constData();
    EXPECT_EQ(order, "cadbe");
}

// A settings page reads an option the file did not hold without a default (a value of none)
// and writes it back as false when its dialog closes: that is no change, and another copy's
// choice stands; a box the user ticks is one, and stands over the other's.
TEST(ConfigMergeTest, AValueReadWithoutDefaultAndWrittenBackIsNoChange)
{
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked ? "ticked" : "left as it was");
        AXObject tree = parsed("<root><Options/></root>");
        ConfigMerge changes;
        changes.reset(tree);
        AXObject *item = tree.node(AString("Options/Item<index=\"NotAllSprites\">"));
        EXPECT_TRUE(item->attribute(AString("value")).isNone());
        changes.adoptDefaults(tree);
        item->setAttribute(AString("value"), AVariant(ticked));
        AXObject file =
            parsed("<root><Options><Item index=\"NotAllSprites\" value=\"0\"/><Item index=\"Other\" "
                   "value=\"true\"/></Options></root>");
        changes.applyTo(tree, file);
        EXPECT_EQ(file.find(AString("Options/Item<index=\"NotAllSprites\">"))
                      ->attribute(AString("value"))
                      .toString(),
                  AString(ticked ? "true" : "0"));
        EXPECT_NE(file.find(AString("Options/Item<index=\"Other\">")), nullptr);
    }
}

class ConfigFileSharingTest : public ScratchDir {
protected:
    QString configPath() const { return QString::fromStdString(file("stelvar.config.xml")); }

    // A copy of the program: its file and its live tree.
    struct copy {
        ConfigFile file;
        AXObject tree;
    };
    void start(copy &c)
    {
        c.file.path = configPath();
        c.file.load(&c.tree);
        c.file.adoptDefaults(c.tree);
    }
    AXObject stored() const { return parsed(get("stelvar.config.xml")); }
};

TEST_F(ConfigFileSharingTest, TwoCopiesKeepEachOthersChangesAtTheirNextStart)
{
    put("stelvar.config.xml",
        "<root Platform=\"SMS\"><Settings><Video keep-aspect=\"false\"/></Settings></root>");
    copy a, b;
    start(a);
    start(b);

    // A adds a cartridge; nobody wrote since it read: the file is A's tree as it stands.
    a.tree.node(AString("Library/Platform-SMS/cart/Dump<path=\"sg_cart.sg\">"))
        ->setAttribute(AString("size"), AVariant(AString("8192")));
    ASSERT_TRUE(a.file.save(a.tree));
    EXPECT_EQ(get("stelvar.config.xml"), printed(a.tree));

    // B ticks a setting and quits: A's cartridge stays.
    b.tree.node(AString("Settings/Video"))->setAttribute(AString("keep-aspect"), AVariant(true));
    ASSERT_TRUE(b.file.save(b.tree));
    // A quits later with a window state of its own: B's setting stays.
    a.tree.node(AString("Window/MainGeometry"))->setText(AVariant(AString("01ab")));
    ASSERT_TRUE(a.file.save(a.tree));
    // And A saves once more: the file it wrote last held the merge, not its tree.
    a.tree.node(AString("Audio"))->setAttribute(AString("Mute"), AVariant(true));
    ASSERT_TRUE(a.file.save(a.tree));

    copy next;
    start(next);
    EXPECT_NE(next.tree.find(AString("Library/Platform-SMS/cart/Dump<path=\"sg_cart.sg\">")), nullptr);
    EXPECT_EQ(next.tree.node(AString("Settings/Video"))->attribute(AString("keep-aspect")).toString(),
              AString("true"));
    EXPECT_EQ(next.tree.node(AString("Window/MainGeometry"))->value.toString(), AString("01ab"));
    EXPECT_EQ(next.tree.node(AString("Audio"))->attribute(AString("Mute")).toString(), AString("true"));
    EXPECT_EQ(entries(), std::set<std::string>{"stelvar.config.xml"});
}

// A file gone since is written whole from this copy's tree; one that no longer loads is copied
// aside first, with a word, and replaced; one this user can no longer read is left alone.
TEST_F(ConfigFileSharingTest, AFileGoneOrDamagedSinceNeverCostsThisCopysTree)
{
    put("stelvar.config.xml",
        "<root Platform=\"SMS\"><Library><cart><Dump path=\"a\"/></cart></Library></root>");
    copy a;
    start(a);
    a.tree.node(AString("Audio"))->setAttribute(AString("Mute"), AVariant(true));

    std::filesystem::remove(file("stelvar.config.xml"));
    ASSERT_TRUE(a.file.save(a.tree));
    EXPECT_TRUE(ConfigMerge::sameTree(stored(), a.tree));
    EXPECT_TRUE(a.file.notice.isEmpty());

    const std::string damaged = "<root><Library><cart><Dump path=\"b\"";
    put("stelvar.config.xml", damaged);
    ASSERT_TRUE(a.file.save(a.tree));
    EXPECT_TRUE(ConfigMerge::sameTree(stored(), a.tree));
    ASSERT_FALSE(a.file.backupPath.isEmpty());
    EXPECT_EQ(get(std::filesystem::path(a.file.backupPath.toStdString()).filename().string()), damaged);
    EXPECT_TRUE(a.file.notice.contains(a.file.backupPath));
    // Damaged again, within the same second as like as not: a second copy beside the first.
    const QString firstBackup = a.file.backupPath;
    put("stelvar.config.xml", damaged + " size=");
    ASSERT_TRUE(a.file.save(a.tree));
    ASSERT_NE(a.file.backupPath, firstBackup);
    EXPECT_EQ(get(std::filesystem::path(a.file.backupPath.toStdString()).filename().string()),
              damaged + " size=");
    EXPECT_EQ(get(std::filesystem::path(firstBackup.toStdString()).filename().string()), damaged);

    // Not readable by this user (checked only where permissions bind: not as root).
    put("stelvar.config.xml", "<root Platform=\"3DO\"/>");
    std::filesystem::permissions(file("stelvar.config.xml"), std::filesystem::perms::none);
    if (access(file("stelvar.config.xml").c_str(), R_OK) != 0) {
        EXPECT_FALSE(a.file.save(a.tree));
        std::filesystem::permissions(file("stelvar.config.xml"), std::filesystem::perms::owner_read);
        EXPECT_EQ(get("stelvar.config.xml"), "<root Platform=\"3DO\"/>");
    }
}

// The save holds the lock on the folder while it writes, so another copy's save cannot come
// between its read and its rename; a lock another keeps too long is waited for only so long.
TEST_F(ConfigFileSharingTest, TheSaveHoldsTheLockAndWaitsForItOnlySoLong)
{
    copy a;
    start(a);
    a.tree.setAttribute(AString("Platform"), AVariant(AString("SMS")));

    struct probeState {
        std::string folder;
        int tried = 0, refused = 0;
    } state{dir};
    AFile::NamedTemporaryProbe probe;
    probe.context = &state;
    probe.betweenCreateAndLock = [](const AString &, void *context) {
        probeState &s = *static_cast<probeState *>(context);
        const int fd = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY);
        ++s.tried;
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++s.refused;
        if (fd >= 0) ::close(fd);
    };
    AFile::namedTemporaryProbe.store(&probe);
    const bool saved = a.file.save(a.tree);
    AFile::namedTemporaryProbe.store(nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(state.tried, 1);
    EXPECT_EQ(state.refused, 1);

    // Another holder that never lets go: the save goes on after the wait.
    const int holder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const int wait = ConfigFile::lockWaitMs;
    ConfigFile::lockWaitMs = 20;
    a.tree.setAttribute(AString("Platform"), AVariant(AString("3DO")));
    EXPECT_TRUE(a.file.save(a.tree));
    ConfigFile::lockWaitMs = wait;
    ::close(holder);
    EXPECT_EQ(stored().attribute(AString("Platform")).toString(), AString("3DO"));
}

} // namespace
