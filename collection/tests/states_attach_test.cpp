// The collection's state stacks, the attached-dump marks, media attachment for power-on,
// states and recordings, and the tree's own input (context menu, double click, Delete, Copy),
// driven through real events on an offscreen widget. One Master System cartridge goes the
// whole way: attached, run, saved with its picture, listed, attached again by identity and
// loaded back into a new machine that then shows the same frames.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "8bit/platform_sms.h"
#include "acore/adigest.h"
#include "acore/atranslate.h"
#include "collection/libraryconfig.h"
#include "collection/tests/library_fixture.h"
#include "frontend/prompt.h"
#include "machine/platform.h"
#include "media/dumpadapter.h"
#include "testsupport/read_only_file.h"
#include "testsupport/recording_frontend.h"

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The widget with its protected parts in reach of the tests.
class Library : public dumpLibrary {
public:
    using dumpLibrary::currentGame;
    using dumpLibrary::dumpLibrary;
    using dumpLibrary::popupMenu;
    using dumpLibrary::station;
    using dumpLibrary::thumbnails;
};

// A machine of one small memory; a state of it differs from the last by the bytes touched.
class tinyMachine : public Platform {
public:
    tinyMachine() : Platform("Test") { registerMemory("RAM", ram, int32_t(sizeof(ram)), "8@h"); }
    uint8_t ram[4096] = {};
};

// The 3DO's slot layout under a platform name of its own, so that every dump opens with the
// plain adapter: "CD-ROM" (0, 3), "BIOS" (1, 0), "FONT-ROM" (1, 1), "FMV-ROM" (1, 1),
// "NVRAM" (2, 1).
ATArray<platformMediaSlot> testSlots()
{
    ATArray<platformMediaSlot> slotList;
    const struct {
        int kind, flags;
        const char *id;
    } table[] = {{0, 3, "CD-ROM"}, {1, 0, "BIOS"}, {1, 1, "FONT-ROM"}, {1, 1, "FMV-ROM"}, {2, 1, "NVRAM"}};
    for (const auto &row : table) {
        platformMediaSlot slot;
        slot.kind = row.kind;
        slot.flags = row.flags;
        slot.id = row.id;
        slotList.append(slot);
    }
    return slotList;
}

enum { CD = 0, BIOS = 1, FONT = 2, FMV = 3, NVRAM = 4 };

Bytes filled(size_t n, uint8_t seed)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

using Table = QHash<int, dumpAdapter *>;

struct TableGuard {
    Table table;
    ~TableGuard() { qDeleteAll(table); }
};

class StatesFixture : public LibraryFixture {
protected:
    Library *lib = nullptr;
    ScriptedPrompt answers;
    std::unique_ptr<ScopedPrompt> scoped;

    void SetUp() override
    {
        LibraryFixture::SetUp();
        tree.reset(new Library(library));
        lib = static_cast<Library *>(tree.get());
        scoped = std::make_unique<ScopedPrompt>(&answers);
    }

    void TearDown() override
    {
        scoped.reset();
        LibraryFixture::TearDown();
    }

    void rebuild(const QString &platform = "Test", const ATArray<platformMediaSlot> &slotList = testSlots())
    {
        lib->rebuildTree(platform, slotList);
    }

    AXObject *slotNode(const QString &slot) { return library->node(fromQString("Platform-Test/" + slot)); }
    QString attach(const QString &slot) { return toQString(slotNode(slot)->attribute("attach").toString()); }
    void setAttach(const QString &slot, const QString &path)
    {
        slotNode(slot)->setAttribute("attach", fromQString(path));
    }

    // A dump file registered with the identity computed from its bytes.
    QString knownDump(const QString &slot, const QString &name, const Bytes &bytes,
                      const QString &platform = "Test")
    {
        const QString path = writeFile(name, bytes);
        AFile *file = new AFile(fromQString(path));
        EXPECT_TRUE(file->open(AFileProto::Read));
        dumpAdapter adapter(file);
        const dumpSignature sign = adapter.calcSignature(true);
        addDump(platform, slot, path, QString::number(sign.size), toQString(sign.md5.toHex(false, false)),
                toQString(sign.sha1.toHex(false, false)));
        return path;
    }

    QTreeWidgetItem *statesGroup() { return topByKind(dumpLibrary::itemStates); }
    QTreeWidgetItem *topByKind(int kind)
    {
        for (int i = 0; i < lib->topLevelItemCount(); ++i)
            if (dumpLibrary::itemKindOf(lib->topLevelItem(i)) == kind) return lib->topLevelItem(i);
        return nullptr;
    }
    QStringList childTexts(QTreeWidgetItem *parent)
    {
        QStringList out;
        for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->text(0);
        return out;
    }
    QList<QTreeWidgetItem *> childrenOfKind(QTreeWidgetItem *parent, int kind)
    {
        QList<QTreeWidgetItem *> out;
        for (int i = 0; i < parent->childCount(); ++i)
            if (dumpLibrary::itemKindOf(parent->child(i)) == kind) out << parent->child(i);
        return out;
    }
    QString artefactDir() const
    {
        const QByteArray folder = qgetenv("STELVAR_ARTEFACTS");
        return folder.isEmpty() ? previousDir : QString::fromLocal8Bit(folder);
    }
    QString stacks() const { return dir() + "/Test/Machine-Save-States/"; }

    // Power-on with the disc and BIOS attached and one save of the machine.
    bool powerOnAndSave(const QString &disc, const QString &bios, tinyMachine &machine, Table &table)
    {
        setAttach("CD-ROM", disc);
        setAttach("BIOS", bios);
        rebuild();
        return lib->attachMedia(table, true) && save(machine, table, false);
    }
    bool save(tinyMachine &machine, Table &table, bool quick, const QImage &screen = QImage())
    {
        return lib->saveState(&machine, table, screen, quick);
    }

    // The widget on screen, so that items have places the mouse can reach.
    void showTree()
    {
        lib->resize(400, 700);
        lib->show();
        QVERIFY(QTest::qWaitForWindowExposed(lib));
    }
    QPoint at(QTreeWidgetItem *item)
    {
        lib->doItemsLayout();
        lib->scrollToItem(item);
        return lib->visualItemRect(item).center();
    }
    // As a person's double click arrives: press, release, double click, release.
    void doubleClick(QTreeWidgetItem *item)
    {
        const QPoint p = at(item);
        QTest::mousePress(lib->viewport(), Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(lib->viewport(), Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseDClick(lib->viewport(), Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(lib->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    }
    // The entries the context menu shows on the item, separators as "-".
    QStringList menuOn(QTreeWidgetItem *item)
    {
        lib->setCurrentItem(item);
        const QPoint local = at(item);
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, lib->viewport()->mapToGlobal(local));
        QApplication::sendEvent(lib->viewport(), &event);
        QStringList out;
        if (!lib->popupMenu->isVisible()) return out;
        for (QAction *action : lib->popupMenu->actions())
            out << (action->isSeparator() ? QStringLiteral("-")
                                          : action->data().toString() + '=' + action->text());
        lib->popupMenu->hide();
        return out;
    }
};

// ---- the state view ----

TEST_F(StatesFixture, StackNamesFollowTheAttachedGame)
{
    rebuild();
    tinyMachine machine;
    TableGuard media;
    // Nothing attached: the BIOS is required, yet a running machine may still be saved.
    ASSERT_TRUE(save(machine, media.table, false));
    EXPECT_TRUE(QFile::exists(stacks() + "default.states"));
    EXPECT_EQ(toQString(lib->station->fileName()), stacks() + "default.states");

    const QString disc = knownDump("CD-ROM", "discs/game.iso", filled(3000, 1));
    const QString bios = knownDump("BIOS", "roms/bios.bin", filled(1024, 2));
    setAttach("CD-ROM", disc);
    setAttach("BIOS", bios);
    rebuild();
    ASSERT_TRUE(lib->attachMedia(media.table, true));
    EXPECT_EQ(toQString(lib->currentGame), QStringLiteral("game@bios"));
    EXPECT_EQ(lib->station, nullptr) << "the game has no stack file yet";
    machine.ram[0] = 1;
    ASSERT_TRUE(save(machine, media.table, false));
    EXPECT_TRUE(QFile::exists(stacks() + "game@bios.states"));

    // The view shows the game's stack; the other stack is listed by its name.
    QTreeWidgetItem *states = statesGroup();
    ASSERT_EQ(childrenOfKind(states, dumpLibrary::itemState).size(), 1);
    const QList<QTreeWidgetItem *> others = childrenOfKind(states, dumpLibrary::itemStack);
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(others[0]->text(0), QStringLiteral("default"));
    EXPECT_EQ(others[0]->data(0, dumpLibrary::roleKey).toString(), QStringLiteral("default.states"));
    EXPECT_EQ(others[0]->toolTip(0), toQString(translate("Стек сохранений")));
    EXPECT_TRUE(sameIcon(others[0]->icon(0), gIconState));

    // Every "*.states" file of the folder is listed, whatever its letter case, sorted by name.
    writeFile("Test/Machine-Save-States/zeta.STATES", {});
    writeFile("Test/Machine-Save-States/Alpha.states", {});
    writeFile("Test/Machine-Save-States/notes.txt", {});
    lib->refreshStates(QString(), true);
    QStringList names;
    for (QTreeWidgetItem *item : childrenOfKind(statesGroup(), dumpLibrary::itemStack))
        names << item->text(0);
    EXPECT_EQ(names, QStringList({"Alpha", "default", "zeta"}));
    // The signatures went with the state: the disc and the BIOS, not the absent NVRAM.
    const ATHash<AString, dumpSignature> signs = lib->station->stateSigns(0);
    EXPECT_EQ(signs.count(), 2);
    EXPECT_GE(signs.indexOf(AString("CD-ROM")), 0);
    EXPECT_GE(signs.indexOf(AString("BIOS")), 0);
    EXPECT_EQ(answers.asked.size(), 0);
}

TEST_F(StatesFixture, StatesNewestFirstWithTemporaryAndDeltaMarks)
{
    rebuild();
    tinyMachine machine;
    TableGuard media;
    QImage screen(64, 48, QImage::Format_RGB32);
    screen.fill(QColor(10, 200, 30));
    for (int i = 0; i < 3; ++i) {
        machine.ram[i] = uint8_t(i + 1);
        ASSERT_TRUE(save(machine, media.table, false, i == 1 ? QImage() : screen));
    }
    machine.ram[10] = 9;
    ASSERT_TRUE(save(machine, media.table, true, screen));
    machine.ram[11] = 9;
    ASSERT_TRUE(save(machine, media.table, true, screen)); // replaces the first quick save

    saveStation *stack = lib->station;
    ASSERT_EQ(stack->stateCount(), 4);
    const QList<QTreeWidgetItem *> items = childrenOfKind(statesGroup(), dumpLibrary::itemState);
    ASSERT_EQ(items.size(), 4);
    bool sawDelta = false;
    for (int row = 0; row < 4; ++row) {
        QTreeWidgetItem *item = items[row];
        const int index = 3 - row;
        EXPECT_EQ(item->data(0, dumpLibrary::roleKey).toInt(), index);
        EXPECT_EQ(item->toolTip(0), QStringLiteral("State"));
        const QString time = toQString(stack->stateTime(index));
        EXPECT_EQ(item->text(0), index == 3 ? "*** " + time + " ***" : time);
        const bool delta = stack->stateFlags(index) & 1;
        sawDelta |= delta;
        EXPECT_EQ(item->font(0).italic(), delta) << index;
        EXPECT_EQ(item->icon(0).isNull(), index == 1) << "state 1 was saved without a picture";
    }
    EXPECT_TRUE(sawDelta) << "small changes are stored as deltas";
    EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                    .match(toQString(stack->stateTime(0)))
                    .hasMatch());
    // The thumbnail shows the picture's colours (red, green, blue bytes in that order).
    const QImage icon = items[0]->icon(0).pixmap(64, 48).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(icon.pixel(icon.width() / 2, icon.height() / 2)), QColor(10, 200, 30));

    // A normal save replaces the temporary state too.
    ASSERT_TRUE(save(machine, media.table, false, screen));
    EXPECT_EQ(lib->station->stateCount(), 4);
    EXPECT_FALSE(lib->station->stateFlags(3) & 2);
}

TEST_F(StatesFixture, BrowsingAnotherStackThenSavingReturnsToTheGame)
{
    rebuild();
    showTree();
    tinyMachine machine;
    TableGuard media;
    // Another game's stack with two states.
    {
        saveStation other(fromQString(stacks() + "other@bios.states"), AString("Test"));
        ASSERT_TRUE(other.Save(&machine, {}, nullptr, 0));
        ASSERT_TRUE(other.Save(&machine, {}, nullptr, 0));
    }
    ASSERT_TRUE(lib->attachMedia(media.table, true) == false); // the BIOS is required
    answers.asked.clear();
    ASSERT_TRUE(save(machine, media.table, false));
    lib->expandAll();

    QTreeWidgetItem *stack = childrenOfKind(statesGroup(), dumpLibrary::itemStack).value(0);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->text(0), QStringLiteral("other@bios"));
    doubleClick(stack);
    EXPECT_EQ(toQString(lib->station->fileName()), stacks() + "other@bios.states");
    EXPECT_EQ(childrenOfKind(statesGroup(), dumpLibrary::itemState).size(), 2);
    QStringList listed;
    for (QTreeWidgetItem *item : childrenOfKind(statesGroup(), dumpLibrary::itemStack))
        listed << item->text(0);
    EXPECT_EQ(listed, QStringList({"default"}));

    // Double-clicking a browsed state asks the main window to load it.
    QSignalSpy load(lib, &dumpLibrary::signal_ForLoadState);
    lib->expandAll();
    doubleClick(childrenOfKind(statesGroup(), dumpLibrary::itemState).last());
    ASSERT_EQ(load.size(), 1);
    EXPECT_EQ(load[0][0].toInt(), 0);

    machine.ram[5] = 5;
    ASSERT_TRUE(save(machine, media.table, false));
    EXPECT_EQ(toQString(lib->station->fileName()), stacks() + "default.states");
    EXPECT_EQ(lib->station->stateCount(), 2);
    EXPECT_EQ(saveStation(fromQString(stacks() + "other@bios.states"), AString("Test")).stateCount(), 2);
}

TEST_F(StatesFixture, SaveIntoAFolderThatCannotBeWrittenChangesNothing)
{
    const QString disc = knownDump("CD-ROM", "game.iso", filled(2048, 3));
    const QString other = knownDump("CD-ROM", "other.iso", filled(2048, 4));
    setAttach("CD-ROM", disc);
    setAttach("BIOS", knownDump("BIOS", "bios.bin", filled(1024, 5)));
    rebuild();
    TableGuard media;
    ASSERT_TRUE(lib->attachMedia(media.table, true));
    ASSERT_TRUE(media.table.contains(CD));
    setAttach("CD-ROM", other);
    // A file in place of the stack folder: nothing can be created below it.
    QDir(stacks()).removeRecursively();
    writeFile("Test/Machine-Save-States", {1});
    tinyMachine machine;
    EXPECT_FALSE(save(machine, media.table, false));
    EXPECT_EQ(attach("CD-ROM"), other) << "a failed save points no slot anywhere";
    EXPECT_EQ(childrenOfKind(statesGroup(), dumpLibrary::itemState).size(), 0);
    EXPECT_EQ(answers.asked.size(), 0);
}

// ---- attached-dump marks ----

TEST_F(StatesFixture, AttachedDumpIsBoldWithCachedContent)
{
    const QString a = knownDump("CD-ROM", "a.iso", filled(2048, 5));
    const QString b = knownDump("CD-ROM", "b.iso", filled(2048, 6));
    // The disc's file tree as a cache beside it: one folder with a file, one file.
    AXObject fstree;
    fstree.addChild("dir", "")->setAttribute("name", AString("DATA"));
    fstree.find("dir")->addChild("file", "")->setAttribute("name", AString("LEVEL1"));
    fstree.addChild("file", "")->setAttribute("name", AString("LaunchMe"));
    fstree.save(fromQString(a + ".fstree"));
    setAttach("CD-ROM", a);
    rebuild();

    QTreeWidgetItem *cd = group(CD);
    QTreeWidgetItem *itemA = childByKey(cd, a);
    QTreeWidgetItem *itemB = childByKey(cd, b);
    EXPECT_TRUE(itemA->font(0).bold());
    EXPECT_FALSE(itemB->font(0).bold());
    EXPECT_EQ(cd->text(0), "CD-ROM ~ " + itemA->text(0));
    EXPECT_EQ(childTexts(itemA), QStringList({"DATA", "LaunchMe"}));
    EXPECT_EQ(childTexts(itemA->child(0)), QStringList({"LEVEL1"}));
    EXPECT_EQ(itemA->child(0)->data(0, dumpLibrary::roleKind).toInt(), int(dumpLibrary::itemContent));

    // A second refresh keeps the items it made.
    QTreeWidgetItem *first = itemA->child(0);
    lib->refreshStates(QString(), false);
    EXPECT_EQ(itemA->child(0), first);

    // Moving the attachment by a double click: the old dump loses its mark and content; the
    // new one has no file system and is still the attached one.
    showTree();
    lib->expandAll();
    doubleClick(itemB);
    EXPECT_EQ(attach("CD-ROM"), b);
    EXPECT_FALSE(itemA->font(0).bold());
    EXPECT_EQ(itemA->childCount(), 0);
    EXPECT_TRUE(itemB->font(0).bold());
    EXPECT_EQ(cd->text(0), "CD-ROM ~ " + itemB->text(0));
    EXPECT_FALSE(QFile::exists(b + ".fstree")) << "an empty file tree is not cached";

    // An "attach" naming no dump of its group is cleared; the caption is the bare slot id.
    setAttach("CD-ROM", dir() + "/gone.iso");
    lib->refreshStates(QString(), false);
    EXPECT_EQ(attach("CD-ROM"), QString());
    EXPECT_EQ(cd->text(0), QStringLiteral("CD-ROM"));
    EXPECT_FALSE(itemB->font(0).bold());
}

TEST_F(StatesFixture, SearchLineIsNeverTheAttachedDump)
{
    for (int i = 0; i < 16; ++i)
        knownDump("BIOS", QString("rom%1.bin").arg(i, 2, 10, QChar('0')), filled(64, i));
    rebuild();
    QTreeWidgetItem *bios = group(BIOS);
    QTreeWidgetItem *search = bios->child(0);
    ASSERT_EQ(dumpLibrary::itemKindOf(search), int(dumpLibrary::itemSearch));
    {
        const QSignalBlocker quiet(lib); // not a filter typed by the user
        search->setData(0, dumpLibrary::roleKey, QStringLiteral("rom"));
    }
    setAttach("BIOS", QStringLiteral("rom"));
    lib->refreshStates(QString(), false);
    EXPECT_EQ(attach("BIOS"), QString());
    EXPECT_FALSE(search->font(0).bold());
}

// ---- media attachment ----

TEST_F(StatesFixture, PowerOnNamesTheMissingBiosAndStartsNothing)
{
    const QString disc = knownDump("CD-ROM", "game.iso", filled(2048, 7));
    setAttach("CD-ROM", disc);
    rebuild();
    TableGuard media;
    EXPECT_FALSE(lib->attachMedia(media.table, true));
    EXPECT_TRUE(media.table.isEmpty());
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(answers.asked[0].text, QStringLiteral("Вы должны выбрать BIOS."));
    // A plain box: no title, no icon, Ok.
    EXPECT_EQ(answers.asked[0].title, QString());
    EXPECT_EQ(answers.asked[0].icon, int(Prompt::NoIcon));
    EXPECT_EQ(toQString(lib->currentGame), QStringLiteral("game"));

    // With a BIOS the optional ROMs are simply absent and the NVRAM is its default file.
    setAttach("BIOS", knownDump("BIOS", "bios.bin", filled(1024, 8)));
    EXPECT_TRUE(lib->attachMedia(media.table, true));
    EXPECT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(QList<int>({CD, BIOS, NVRAM}), [&] {
        QList<int> keys = media.table.keys();
        std::sort(keys.begin(), keys.end());
        return keys;
    }());
    EXPECT_TRUE(QFile::exists(dir() + "/Test/NVRAM.ram"));
    EXPECT_EQ(attach("NVRAM"), QString()) << "power-on changes no attach";
}

TEST_F(StatesFixture, StateMediaAttachByExactIdentity)
{
    const Bytes discBytes = filled(4096, 9);
    const QString disc = knownDump("CD-ROM", "game.iso", discBytes);
    const QString copy = knownDump("CD-ROM", "zz-copy.iso", discBytes); // same identity, later element
    const QString bios = knownDump("BIOS", "bios.bin", filled(1024, 10));
    const QString font = knownDump("FONT-ROM", "font.bin", filled(512, 11));
    const QString otherBios = knownDump("BIOS", "other.bin", filled(1024, 12));
    TableGuard media;
    tinyMachine machine;
    ASSERT_TRUE(powerOnAndSave(disc, bios, machine, media.table));

    // The user attaches other media (the copy of the disc among them); loading the state
    // brings the state's media back, and of the disc's identity the copy the user attached.
    setAttach("CD-ROM", copy);
    setAttach("BIOS", otherBios);
    setAttach("FONT-ROM", font);
    lib->refreshStates(QString(), false);
    lib->releaseMedia(media.table);
    ASSERT_TRUE(lib->attachMediaForState(media.table, -1));
    EXPECT_EQ(attach("CD-ROM"), copy) << "the attached Dump element of the identity";
    EXPECT_EQ(attach("BIOS"), bios);
    EXPECT_EQ(attach("FONT-ROM"), QString()) << "slots the state does not name are cleared";
    ASSERT_TRUE(media.table.contains(CD) && media.table.contains(BIOS) && media.table.contains(NVRAM));
    EXPECT_FALSE(media.table.contains(FONT));
    const ATHash<AString, dumpSignature> signs = lib->station->stateSigns(0);
    EXPECT_FALSE(media.table[CD]->signature() != signs.valueAt(signs.indexOf(AString("CD-ROM"))));
    EXPECT_EQ(toQString(lib->currentGame), QStringLiteral("zz-copy@bios"));
    EXPECT_TRUE(childByKey(group(CD), copy)->font(0).bold());
    EXPECT_EQ(answers.asked.size(), 0);

    // A negative index of an empty stack, an index past the end, no stack at all: false.
    EXPECT_FALSE(lib->attachMediaForState(media.table, 5));
    delete lib->station;
    lib->station = new saveStation(fromQString(stacks() + "empty.states"), AString("Test"));
    EXPECT_FALSE(lib->attachMediaForState(media.table, -1));
    delete lib->station;
    lib->station = nullptr;
    EXPECT_FALSE(lib->attachMediaForState(media.table, 0));
    EXPECT_TRUE(media.table.isEmpty());
}

TEST_F(StatesFixture, FailedStateLoadKeepsTheAttachments)
{
    const QString disc = knownDump("CD-ROM", "game.iso", filled(4096, 13));
    const QString bios = knownDump("BIOS", "bios.bin", filled(1024, 14));
    TableGuard media;
    tinyMachine machine;
    ASSERT_TRUE(powerOnAndSave(disc, bios, machine, media.table));

    // The disc leaves the collection; the user has another BIOS attached meanwhile.
    const QString otherBios = knownDump("BIOS", "other.bin", filled(1024, 15));
    library->removeAll(fromQString(dumpElementPath("Test", "CD-ROM", disc)));
    setAttach("BIOS", otherBios);
    EXPECT_FALSE(lib->attachMediaForState(media.table, -1));
    EXPECT_TRUE(media.table.isEmpty());
    EXPECT_EQ(attach("BIOS"), otherBios);
    EXPECT_EQ(attach("CD-ROM"), disc);
    // The user learns that the game is not in the collection and how to add it.
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(
        answers.asked[0].text,
        QStringLiteral("Игры этого сохранения нет в коллекции: в группе CD-ROM нет дампа (4096 байт), "
                       "с которым оно сделано. Добавьте его командой «Добавить CD-ROM образ в коллекцию» "
                       "и загрузите сохранение снова."));
    answers.asked.clear();

    // A state made without a BIOS cannot start the machine: the required slot is named.
    rebuild();
    setAttach("BIOS", QString());
    setAttach("CD-ROM", QString());
    delete lib->station;
    lib->station = new saveStation(fromQString(stacks() + "nobios.states"), AString("Test"));
    ASSERT_TRUE(lib->station->Save(&machine, {}, nullptr, 0));
    setAttach("BIOS", otherBios);
    EXPECT_FALSE(lib->attachMediaForState(media.table, 0));
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(answers.asked[0].text, QStringLiteral("Вы должны выбрать BIOS."));
    EXPECT_EQ(attach("BIOS"), otherBios);
    EXPECT_TRUE(media.table.isEmpty());
}

class RecordingAttach : public StatesFixture {
protected:
    QString disc, bios, otherDisc;
    dumpSignature discSign, biosSign, otherSign;

    void SetUp() override
    {
        StatesFixture::SetUp();
        disc = knownDump("CD-ROM", "game.iso", filled(4096, 20));
        otherDisc = knownDump("CD-ROM", "other.iso", filled(4096, 21));
        bios = knownDump("BIOS", "bios.bin", filled(1024, 22));
        discSign = signOf(disc);
        otherSign = signOf(otherDisc);
        biosSign = signOf(bios);
        setAttach("CD-ROM", otherDisc);
        setAttach("BIOS", bios);
        rebuild();
    }

    static dumpSignature signOf(const QString &path)
    {
        AFile *file = new AFile(fromQString(path));
        file->open(AFileProto::Read);
        dumpAdapter adapter(file);
        return adapter.calcSignature(true);
    }
    static Bytes sign(const char *slot, const dumpSignature &identity)
    {
        const AData data = identity.toData();
        return chunkBytes("SIGN", 0, slot, Bytes(data.constData(), data.constData() + data.size()));
    }
    static Bytes head() { return chunkBytes("RECR", 0, "", {}) + chunkBytes("PVER", 0, "Test:1:2.8", {}); }
};

TEST_F(RecordingAttach, SignsBeforeTheFirstKeyFrameAttachTheLaterWinning)
{
    const QString rec =
        writeFile("play.recplay", head() + sign("CD-ROM", otherSign) + sign("BIOS", biosSign) +
                                      sign("CD-ROM", discSign) + chunkBytes("SAVE", 0, "", {1, 2}) +
                                      sign("CD-ROM", otherSign));
    // A stack of the recording's game exists already.
    tinyMachine machine;
    ASSERT_TRUE(saveStation(fromQString(stacks() + "game@bios.states"), AString("Test"))
                    .Save(&machine, {}, nullptr, 0));
    TableGuard media;
    ASSERT_TRUE(lib->attachMediaForRecord(media.table, rec));
    EXPECT_EQ(attach("CD-ROM"), disc);
    EXPECT_EQ(attach("BIOS"), bios);
    EXPECT_FALSE(media.table.value(CD)->signature() != discSign);
    EXPECT_EQ(toQString(lib->currentGame), QStringLiteral("game@bios"));
    EXPECT_EQ(toQString(lib->station->fileName()), stacks() + "game@bios.states");
    EXPECT_EQ(lib->station->stateCount(), 1);
}

TEST_F(RecordingAttach, DamagedOrUnknownRecordingsChangeNothing)
{
    TableGuard media;
    ASSERT_TRUE(lib->attachMedia(media.table, true));
    dumpAdapter *running = media.table.value(CD);
    const dumpSignature unknown = [&] {
        dumpSignature s = discSign;
        s.size += 1;
        return s;
    }();
    const Bytes good = head() + sign("CD-ROM", discSign) + sign("BIOS", biosSign);
    const Bytes keyFrame = chunkBytes("SAVE", 0, "", {1, 2});
    const struct {
        const char *name;
        Bytes bytes;
        bool tableKept; // damaged files end before anything is released
    } cases[] = {
        {"short head", good + Bytes{1, 2, 3}, true},
        {"length below the head", good + chunkBytes("JUNK", 0, "", {}, 8), true},
        {"length past the end", good + chunkBytes("JUNK", 0, "", {0, 0}, 400), true},
        {"header past the chunk", good + chunkBytes("SIGN", 0, "BIOS", {}, 18), true},
        {"identity not in the collection",
         head() + sign("CD-ROM", unknown) + sign("BIOS", biosSign) + keyFrame, false},
        {"slot of another platform", head() + sign("CARTRIDGE", discSign) + sign("BIOS", biosSign) + keyFrame,
         false},
        {"storage slot named", good + sign("NVRAM", discSign) + keyFrame, false},
        {"no identities: the BIOS is required", head() + keyFrame, false},
        // Whole chunks but no key frame: cut right after it began; said so, nothing released.
        {"no key frame: incomplete", good, true},
        {"empty: incomplete", Bytes{}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (media.table.isEmpty()) {
            ASSERT_TRUE(lib->attachMedia(media.table, true));
        }
        running = media.table.value(CD);
        answers.asked.clear();
        const QString rec = writeFile("bad.recplay", c.bytes);
        EXPECT_FALSE(lib->attachMediaForRecord(media.table, rec));
        EXPECT_EQ(attach("CD-ROM"), otherDisc);
        EXPECT_EQ(attach("BIOS"), bios);
        if (c.tableKept)
            EXPECT_EQ(media.table.value(CD), running);
        else
            EXPECT_TRUE(media.table.isEmpty());
        const bool incomplete = QString(c.name).endsWith("incomplete");
        EXPECT_EQ(answers.asked.size(), QString(c.name).startsWith("no identities") || incomplete ? 1 : 0);
        // The message names the recording, which "you must choose" never does.
        if (incomplete && !answers.asked.isEmpty()) {
            EXPECT_TRUE(answers.asked[0].text.contains(rec));
        }
    }
    EXPECT_FALSE(lib->attachMediaForRecord(media.table, dir() + "/missing.recplay"));
}

// ---- the context menu and input ----

TEST_F(StatesFixture, MenusPerItemKind)
{
    const QString font = knownDump("FONT-ROM", "font.bin", filled(64, 30));
    const QString nvram = writeFile("saves/card.ram", filled(64, 31));
    addDump("Test", "NVRAM", nvram);
    const QString disc = knownDump("CD-ROM", "game.iso", filled(64, 32));
    AXObject fstree;
    fstree.addChild("file", "")->setAttribute("name", AString("LaunchMe"));
    fstree.save(fromQString(disc + ".fstree"));
    setAttach("CD-ROM", disc);
    const QString rec = writeFile("play.recplay", chunkBytes("RECR", 0, "", {}));
    library->node(fromQString(recordElementPath("Test", rec)))->setAttribute("path", fromQString(rec));
    rebuild();
    tinyMachine machine;
    TableGuard media;
    lib->currentGame = "game"; // as the power-on sets it
    ASSERT_TRUE(save(machine, media.table, false));
    writeFile("Test/Machine-Save-States/other.states", {});
    lib->refreshStates(QString(), false);
    showTree();
    lib->expandAll();

    const QStringList fullDump = {"attach=Подключить",
                                  "delete=Удалить",
                                  "remove=Удалить навсегда",
                                  "-",
                                  "parce=Разобрать",
                                  "-",
                                  "rip=Клонировать",
                                  "pack=Сжать",
                                  "verify=Проверить целостность",
                                  "-",
                                  "anno=Редактировать аннотацию",
                                  "anno-del=Удалить аннотацию"};
    const QStringList fullGroup = {"detach=Отключить",
                                   "verify=Проверить оригинальные сигнатуры",
                                   "-",
                                   "complist=Создать список совместимости",
                                   "-",
                                   "rem-doubles=Удалить дубликаты",
                                   "rem-doubles-files=Удалить дубликаты насовсем",
                                   "-",
                                   "unexist-del=Убрать ненайденные дампы"};
    // Slot position 2 ("FONT-ROM") and storage slots get the short menus.
    EXPECT_EQ(menuOn(childByKey(group(FONT), font)), fullDump.mid(0, 5));
    EXPECT_EQ(menuOn(group(FONT)), QStringList({"detach=Отключить"}));
    EXPECT_EQ(menuOn(childByKey(group(NVRAM), nvram)), fullDump.mid(0, 5));
    EXPECT_EQ(menuOn(group(NVRAM)), QStringList({"detach=Отключить"}));
    QTreeWidgetItem *content = childByKey(group(CD), disc)->child(0);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(menuOn(content), QStringList({"export=Экспортировать"}));
    QTreeWidgetItem *records = topByKind(dumpLibrary::itemRecords);
    EXPECT_EQ(menuOn(records->child(0)), QStringList({"delete=Удалить", "remove=Удалить навсегда"}));
    QTreeWidgetItem *states = statesGroup();
    for (QTreeWidgetItem *item : {states, childrenOfKind(states, dumpLibrary::itemState).value(0),
                                  childrenOfKind(states, dumpLibrary::itemStack).value(0), records}) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(menuOn(item), QStringList()) << item->text(0).toStdString();
    }

    // The chosen entry runs the action on the current item: "attach" on the font dump.
    lib->setCurrentItem(childByKey(group(FONT), font));
    const QPoint local = at(lib->currentItem());
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, lib->viewport()->mapToGlobal(local));
    QApplication::sendEvent(lib->viewport(), &event);
    lib->popupMenu->actions().value(0)->trigger();
    lib->popupMenu->hide();
    EXPECT_EQ(attach("FONT-ROM"), font);
    EXPECT_TRUE(childByKey(group(FONT), font)->font(0).bold());
}

// The maintenance entries by slot: withheld at slot position 2 and from storage slots,
// offered on every other disc and ROM slot.
TEST_F(StatesFixture, MaintenanceEntriesBySlot)
{
    const struct {
        int slot;
        const char *id;
        bool full;
    } cases[] = {{CD, "CD-ROM", true},
                 {BIOS, "BIOS", true},
                 {FONT, "FONT-ROM", false},
                 {FMV, "FMV-ROM", true},
                 {NVRAM, "NVRAM", false}};
    QString dumps[5];
    for (const auto &c : cases) {
        dumps[c.slot] = writeFile(QString("media/%1.bin").arg(c.slot), filled(64, uint8_t(50 + c.slot)));
        addDump("Test", c.id, dumps[c.slot]);
    }
    rebuild();
    showTree();
    lib->expandAll();
    const QStringList shortDump = {"attach=Подключить", "delete=Удалить", "remove=Удалить навсегда", "-",
                                   "parce=Разобрать"};
    for (const auto &c : cases) {
        const QStringList dumpMenu = menuOn(childByKey(group(c.slot), dumps[c.slot]));
        const QStringList groupMenu = menuOn(group(c.slot));
        EXPECT_EQ(dumpMenu.mid(0, 5), shortDump) << c.id;
        EXPECT_EQ(dumpMenu.size(), c.full ? 12 : 5) << c.id;
        EXPECT_EQ(dumpMenu.contains("pack=Сжать"), c.full) << c.id;
        EXPECT_EQ(dumpMenu.contains("anno=Редактировать аннотацию"), c.full) << c.id;
        EXPECT_EQ(groupMenu.value(0), "detach=Отключить") << c.id;
        EXPECT_EQ(groupMenu.size(), c.full ? 9 : 1) << c.id;
        EXPECT_EQ(groupMenu.contains("complist=Создать список совместимости"), c.full) << c.id;
    }
}

TEST_F(StatesFixture, DoubleClickSemantics)
{
    knownDump("BIOS", "bios.bin", filled(64, 40));
    const QString rec = writeFile("play.recplay", chunkBytes("RECR", 0, "", {}));
    library->node(fromQString(recordElementPath("Test", rec)))->setAttribute("path", fromQString(rec));
    rebuild();
    showTree();
    QTreeWidgetItem *bios = group(BIOS);
    QTreeWidgetItem *records = topByKind(dumpLibrary::itemRecords);
    QTreeWidgetItem *states = statesGroup();
    for (QTreeWidgetItem *item : {bios, states}) {
        const bool before = item->isExpanded();
        doubleClick(item);
        EXPECT_NE(item->isExpanded(), before);
        doubleClick(item);
        EXPECT_EQ(item->isExpanded(), before);
    }
    const bool before = records->isExpanded();
    doubleClick(records);
    EXPECT_EQ(records->isExpanded(), before);
    records->setExpanded(true);
    QSignalSpy video(lib, &dumpLibrary::signal_videoSetup);
    doubleClick(records->child(0));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0][0].toString(), rec);
}

TEST_F(StatesFixture, DeleteRemovesDumpRecordingAndStatesAtOnce)
{
    const QString disc = knownDump("CD-ROM", "game.iso", filled(64, 50));
    const QString keep = knownDump("CD-ROM", "keep.iso", filled(64, 51));
    const QString rec = writeFile("play.recplay", chunkBytes("RECR", 0, "", {}));
    library->node(fromQString(recordElementPath("Test", rec)))->setAttribute("path", fromQString(rec));
    rebuild();
    tinyMachine machine;
    TableGuard media;
    for (int i = 0; i < 4; ++i) {
        machine.ram[0] = uint8_t(i);
        ASSERT_TRUE(save(machine, media.table, false));
    }
    const AString first = lib->station->stateTime(0), last = lib->station->stateTime(3);
    showTree();
    lib->expandAll();
    QList<QTreeWidgetItem *> stateItems = childrenOfKind(statesGroup(), dumpLibrary::itemState);
    lib->clearSelection();
    childByKey(group(CD), disc)->setSelected(true);
    topByKind(dumpLibrary::itemRecords)->child(0)->setSelected(true);
    stateItems[1]->setSelected(true); // index 2
    stateItems[2]->setSelected(true); // index 1
    QTest::keyClick(lib, Qt::Key_Delete);

    EXPECT_EQ(library->find(fromQString(dumpElementPath("Test", "CD-ROM", disc))), nullptr);
    EXPECT_NE(library->find(fromQString(dumpElementPath("Test", "CD-ROM", keep))), nullptr);
    EXPECT_EQ(library->find(fromQString(recordElementPath("Test", rec))), nullptr);
    EXPECT_TRUE(QFile::exists(disc) && QFile::exists(rec)) << "the files stay on disk";
    EXPECT_EQ(childByKey(group(CD), disc), nullptr);
    EXPECT_EQ(topByKind(dumpLibrary::itemRecords)->childCount(), 0);
    ASSERT_EQ(lib->station->stateCount(), 2);
    EXPECT_EQ(lib->station->stateTime(0), first);
    EXPECT_EQ(lib->station->stateTime(1), last);
    EXPECT_EQ(childrenOfKind(statesGroup(), dumpLibrary::itemState).size(), 2);
    EXPECT_EQ(answers.asked.size(), 0);

    // Nothing selected: nothing goes, the view is rebuilt all the same.
    lib->clearSelection();
    QTest::keyClick(lib, Qt::Key_Delete);
    EXPECT_EQ(lib->station->stateCount(), 2);
    EXPECT_NE(childByKey(group(CD), keep), nullptr);
}

TEST_F(StatesFixture, CopyPutsPathsAndIdentityLines)
{
    const QString a = knownDump("CD-ROM", "a.iso", filled(100, 60));
    const QString b = knownDump("CD-ROM", "b.iso", filled(200, 61));
    rebuild();
    showTree();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    lib->clearSelection();
    QTest::keyClick(lib, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));

    QTreeWidgetItem *itemB = childByKey(group(CD), b), *itemA = childByKey(group(CD), a);
    itemB->setSelected(true);
    itemA->setSelected(true);
    QTest::keyClick(lib, Qt::Key_C, Qt::ControlModifier);
    const QString expected =
        b + " ~~~ " + itemB->statusTip(0) + "\n" + a + " ~~~ " + itemA->statusTip(0) + "\n";
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_TRUE(itemA->statusTip(0).contains(QStringLiteral("размер:100")));
}

// ---- a real machine the whole way ----

// Serves the machine's media from the collection's table, as the frontend's media bridge does.
class tableFrontend : public RecordingFrontend {
public:
    Table *media = nullptr;
    dumpAdapter *at(int index) const { return media ? media->value(index, nullptr) : nullptr; }
    AString xMediaDigest(int index) override
    {
        return at(index) ? at(index)->fastMd5().toHex(false, false) : AString();
    }
    int xMediaSize(int index) override { return at(index) ? int(at(index)->sectorCount()) : 0; }
    int xMediaRead(int index, void *buffer, int size) override
    {
        if (!at(index)) return -1;
        at(index)->seek(0);
        return at(index)->read(buffer, size);
    }
    uint64_t frameHash() const
    {
        const Screen *screen = presents.empty() ? nullptr : screenAt(presents.back());
        uint64_t hash = 1469598103934665603ull;
        if (screen)
            for (uint8_t byte : screen->picture) hash = (hash ^ byte) * 1099511628211ull;
        return hash;
    }
    // The video chip's frame: 16-bit pixels, red in the top 5 bits.
    QImage picture() const
    {
        const Screen *screen = screenAt(presents.back());
        return QImage(screen->picture.data(), screen->format.width, screen->format.height,
                      screen->format.width * 2, QImage::Format_RGB16)
            .convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(StatesFixture, MasterSystemSavedListedAndLoadedBack)
{
    QFile cart(Z80_CART_DIR "/sms_master.sms");
    ASSERT_TRUE(cart.open(QIODevice::ReadOnly));
    const QByteArray image = cart.readAll();
    const QString path =
        knownDump("CARTRIDGE", "carts/master.sms", Bytes(image.begin(), image.end()), QStringLiteral("SMS"));
    platformMediaSlot slot;
    slot.kind = 1;
    slot.flags = 2;
    slot.id = "CARTRIDGE";
    ATArray<platformMediaSlot> slotList;
    slotList.append(slot);
    library->node("Platform-SMS/CARTRIDGE")->setAttribute("attach", fromQString(path));
    rebuild("SMS", slotList);

    tableFrontend host;
    TableGuard media;
    host.media = &media.table;
    ASSERT_TRUE(lib->attachMedia(media.table, true));
    ASSERT_TRUE(media.table.contains(0));
    auto machine = std::make_unique<platformSMS>();
    for (int frame = 0; frame < 40; ++frame) machine->runFrame();
    const QImage screen = host.picture();
    screen.save(artefactDir() + "/sms_saved_frame.png");
    ASSERT_TRUE(lib->saveState(machine.get(), media.table, screen, false));
    EXPECT_TRUE(QFile::exists(dir() + "/SMS/Machine-Save-States/master.states"));

    // Listed with its picture, as the dock shows it.
    showTree();
    lib->expandAll();
    lib->grab().save(artefactDir() + "/collection_states.png");
    QTreeWidgetItem *state = childrenOfKind(statesGroup(), dumpLibrary::itemState).value(0);
    ASSERT_NE(state, nullptr);
    const QImage thumb = state->icon(0).pixmap(screen.size()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(thumb.size(), screen.size());
    EXPECT_EQ(thumb, screen.convertToFormat(QImage::Format_RGB32));

    for (int frame = 0; frame < 20; ++frame) machine->runFrame();
    const uint64_t expected = host.frameHash();

    // A new machine on the media the state names, loaded with the state.
    machine.reset();
    library->node("Platform-SMS/CARTRIDGE")->setAttribute("attach", AString());
    ASSERT_TRUE(lib->attachMediaForState(media.table, -1));
    EXPECT_EQ(toQString(library->node("Platform-SMS/CARTRIDGE")->attribute("attach").toString()), path);
    machine = std::make_unique<platformSMS>();
    ASSERT_TRUE(lib->loadState(machine.get(), -1));
    for (int frame = 0; frame < 20; ++frame) machine->runFrame();
    EXPECT_EQ(host.frameHash(), expected);
    EXPECT_EQ(answers.asked.size(), 0);
}

} // namespace

namespace {

// ---- the thumbnail cache ----

TEST_F(StatesFixture, ThumbnailCacheHoldsOnlyTheListedStates)
{
    rebuild();
    tinyMachine machine;
    TableGuard media;
    QImage screen(256, 192, QImage::Format_RGB32);
    screen.fill(QColor(40, 80, 120));
    ASSERT_TRUE(save(machine, media.table, false, screen));
    const QIcon kept = childrenOfKind(statesGroup(), dumpLibrary::itemState).value(0)->icon(0);
    // Every quick save replaces the one before; each has a picture of its own.
    for (int i = 0; i < 200; ++i) {
        machine.ram[0] = uint8_t(i);
        machine.ram[1] = uint8_t(i >> 8);
        ASSERT_TRUE(save(machine, media.table, true, screen)) << i;
        ASSERT_EQ(lib->station->stateCount(), 2) << i;
        ASSERT_LE(lib->thumbnails.size(), 2) << i;
    }
    // The picture of the state that stayed is still taken from the cache, not decoded again.
    const QList<QTreeWidgetItem *> states = childrenOfKind(statesGroup(), dumpLibrary::itemState);
    ASSERT_EQ(states.size(), 2);
    EXPECT_TRUE(sameIcon(states[1]->icon(0), kept));
    // Deleted states and a stack no longer shown leave nothing behind.
    lib->station->deleteStates(ATArray<int>().append(1));
    lib->refreshStates(QString(), false);
    EXPECT_EQ(lib->thumbnails.size(), 1);
    writeFile("Test/Machine-Save-States/other.states", {});
    lib->refreshStates(QStringLiteral("other.states"), true);
    EXPECT_EQ(lib->thumbnails.size(), 0);
}

// A game whose name (disc and BIOS names joined) is longer than a file name may be: its
// stack file is named within the host's limit, found again at the next power-on and kept
// apart from another game whose name begins the same.
TEST_F(StatesFixture, GamesWithLongNamesKeepStacksOfTheirOwn)
{
    const QString longName(120, QChar(0x416)); // Ж, two bytes each in a file name
    const QString bios = knownDump("BIOS", QString(100, 'b') + ".bin", filled(1024, 7));
    const QString first = knownDump("CD-ROM", longName + "1.iso", filled(2048, 8));
    const QString second = knownDump("CD-ROM", longName + "2.iso", filled(2048, 9));
    tinyMachine machine;
    QStringList stackFiles;
    for (const QString &disc : {first, second}) {
        TableGuard media;
        ASSERT_TRUE(powerOnAndSave(disc, bios, machine, media.table));
        const QString name = QFileInfo(toQString(lib->station->fileName())).fileName();
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_TRUE(name.endsWith(".states"));
        EXPECT_TRUE(QFile::exists(stacks() + name));
        stackFiles << name;
        // Found again at the next power-on.
        TableGuard again;
        ASSERT_TRUE(lib->attachMedia(again.table, true));
        ASSERT_NE(lib->station, nullptr);
        EXPECT_EQ(lib->station->stateCount(), 1);
    }
    EXPECT_NE(stackFiles[0], stackFiles[1]);
    EXPECT_EQ(answers.asked.size(), 0);
}

// Two games whose names (250 bytes, alike up to byte 240) share their CRC-32 keep a stack
// each: one game's states never show in the other's list.
TEST_F(StatesFixture, GamesWhoseNamesShareACrcKeepTwoStacks)
{
    const QString bios = knownDump("BIOS", QStringLiteral("b.bin"), filled(1024, 7));
    const std::string stem(240, 'g');
    std::unordered_map<uint32_t, uint64_t> seen;
    // Eight letters drawn from i, varying in every letter so that the CRCs spread over all
    // 32 bits and two meet after some tens of thousands of names.
    auto discName = [&](uint64_t i) {
        std::string name = stem;
        uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
        for (int k = 0; k < 8; ++k) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            name += char('a' + (x >> 33) % 26);
        }
        return name;
    };
    std::string names[2];
    for (uint64_t i = 0; names[1].empty(); ++i) {
        const std::string game = discName(i) + "@b";
        auto [at, fresh] = seen.emplace(dataCrc32(game.data(), int(game.size())), i);
        if (!fresh) {
            names[0] = discName(at->second);
            names[1] = discName(i);
        }
    }
    tinyMachine machine;
    QStringList stackFiles;
    for (int k = 0; k < 2; ++k) {
        const QString disc =
            knownDump("CD-ROM", QString::fromStdString(names[k]) + ".iso", filled(2048, uint8_t(8 + k)));
        TableGuard media;
        ASSERT_TRUE(powerOnAndSave(disc, bios, machine, media.table));
        ASSERT_EQ(lib->currentGame.length(), 250);
        EXPECT_EQ(lib->station->stateCount(), 1) << "the other game's state is not in this stack";
        stackFiles << QFileInfo(toQString(lib->station->fileName())).fileName();
    }
    EXPECT_NE(stackFiles[0], stackFiles[1]);
    for (const QString &name : stackFiles) {
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_TRUE(QFile::exists(stacks() + name));
    }
}

// The file-tree cache of a disc whose name leaves no room for ".fstree" is kept under the
// name fitted to the host, and read from there.
TEST_F(StatesFixture, LongDiscNamesKeepTheirFileTreeCache)
{
    const QString disc = knownDump("CD-ROM", QString(125, QChar(0x416)) + ".iso", filled(2048, 5));
    const QString cache = fittedSibling(disc, QStringLiteral(".fstree"));
    EXPECT_LE(QFileInfo(cache).fileName().toUtf8().size(), 255);
    EXPECT_EQ(QFileInfo(cache).absolutePath(), QFileInfo(disc).absolutePath());
    EXPECT_EQ(fittedSibling(dir() + "/a.iso", QStringLiteral(".fstree")), dir() + "/a.iso.fstree");
    AXObject fstree;
    fstree.addChild("file", "")->setAttribute("name", AString("LaunchMe"));
    ASSERT_EQ(fstree.save(fromQString(cache)), 0);
    setAttach("CD-ROM", disc);
    rebuild();
    EXPECT_EQ(childTexts(childByKey(group(CD), disc)), QStringList({"LaunchMe"}));
}

// ---- following the stack ----

// Another instance of the program on the same stack: the list follows its saves and deletions
// without an action here, also when the stack did not exist as the list was made, and the
// chosen state stays chosen in whatever row it moves to, or nothing is chosen once it is gone.
TEST_F(StatesFixture, TheListFollowsAnotherInstanceAndKeepsItsChoice)
{
    rebuild();
    showTree();
    lib->expandAll();
    tinyMachine machine;
    const QString stack = stacks() + "default.states";
    ASSERT_FALSE(QFile::exists(stack));
    const auto otherSaves = [&](uint8_t seed) {
        saveStation other(fromQString(stack), AString("Test"));
        machine.ram[0] = seed;
        return other.Save(&machine, {}, nullptr, 0);
    };
    const auto listedStates = [&] { return childrenOfKind(statesGroup(), dumpLibrary::itemState); };

    ASSERT_TRUE(otherSaves(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedStates().size() == 1; }, 5000));
    QTreeWidgetItem *first = listedStates()[0];
    lib->setCurrentItem(first);
    const QString chosen = first->text(0);
    ASSERT_TRUE(otherSaves(2));
    ASSERT_TRUE(otherSaves(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedStates().size() == 3; }, 5000));
    QTreeWidgetItem *current = lib->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(0), chosen);
    EXPECT_EQ(current->data(0, dumpLibrary::roleKey).toInt(), 0);
    EXPECT_EQ(listedStates().indexOf(current), 2);
    EXPECT_EQ(lib->selectedItems(), QList<QTreeWidgetItem *>{current});

    // The chosen state goes: its row now shows another state, which is not chosen.
    {
        saveStation other(fromQString(stack), AString("Test"));
        testing::internal::CaptureStderr();
        other.deleteStates(ATArray<int>().append(0));
        testing::internal::GetCapturedStderr();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedStates().size() == 2; }, 5000));
    EXPECT_TRUE(lib->selectedItems().isEmpty());
    EXPECT_EQ(dumpLibrary::itemKindOf(lib->currentItem()), 0);
    EXPECT_EQ(answers.asked.size(), 0);
}

// While the user reads the word about a state's missing medium, the stack is not held: another
// instance's save goes ahead at once.
TEST_F(StatesFixture, NoStackIsHeldWhileTheUserReadsAMessage)
{
    const QString disc = knownDump("CD-ROM", "game.iso", filled(4096, 21));
    const QString bios = knownDump("BIOS", "bios.bin", filled(1024, 22));
    TableGuard media;
    tinyMachine machine;
    ASSERT_TRUE(powerOnAndSave(disc, bios, machine, media.table));
    library->removeAll(fromQString(dumpElementPath("Test", "CD-ROM", disc)));
    const AString stack = lib->station->fileName();

    struct SavingPrompt : ScriptedPrompt {
        std::function<bool()> meanwhile;
        QList<bool> saved;
        int message(QWidget *parent, Icon icon, const QString &title, const QString &text, int buttons,
                    int defaultButton) override
        {
            saved << meanwhile();
            return ScriptedPrompt::message(parent, icon, title, text, buttons, defaultButton);
        }
    } reader;
    reader.meanwhile = [&] {
        const int patience = saveStation::lockWaitMs;
        saveStation::lockWaitMs = 0; // one try: a held stack refuses at once
        saveStation other(stack, AString("Test"));
        machine.ram[1] = 7;
        const bool saved = other.Save(&machine, {}, nullptr, 0);
        saveStation::lockWaitMs = patience;
        return saved;
    };
    const ScopedPrompt scope(&reader);
    EXPECT_FALSE(lib->attachMediaForState(media.table, 0));
    EXPECT_EQ(reader.saved, QList<bool>{true});
}

// A save into a read-only stack and a deletion on a full disk say what stopped them; nothing
// changes in the stack.
TEST_F(StatesFixture, ARefusedSaveOrDeletionNamesItsCause)
{
    rebuild();
    tinyMachine machine;
    TableGuard media;
    const std::string stack = (stacks() + "default.states").toStdString();
    const auto deleteMiddle = [&] {
        showTree();
        lib->expandAll();
        lib->clearSelection();
        childrenOfKind(statesGroup(), dumpLibrary::itemState)[1]->setSelected(true);
        QTest::keyClick(lib, Qt::Key_Delete);
    };
    const auto bytes = [](const std::string &name) {
        QFile file(QString::fromStdString(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (int i = 0; i < 3; ++i) {
        machine.ram[0] = uint8_t(i);
        ASSERT_TRUE(save(machine, media.table, false));
    }
    QByteArray before = bytes(stack);
    {
        ReadOnlyFile readOnly(stack);
        if (!readOnly.ready()) GTEST_SKIP() << readOnly.problem;
        // Opened again, as at the next start: for reading only.
        lib->refreshStates(QString(), true);
        machine.ram[0] = 9;
        EXPECT_FALSE(save(machine, media.table, false));
        EXPECT_EQ(lib->stackProblem(), QStringLiteral("стек сохранений доступен только для чтения"));
        deleteMiddle();
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_EQ(answers.asked[0].text,
                  QStringLiteral("Не удалось удалить состояния: стек сохранений доступен "
                                 "только для чтения. Ничего не удалено."));
    }
    EXPECT_EQ(bytes(stack), before);

    // The stack on a disk of 256 KB, then the disk full: the deletion, which writes the stack
    // anew beside it, has no room.
    SmallDisk small(stacks().toStdString(), 256 * 1024);
    if (!small.ready()) GTEST_SKIP() << small.problem;
    rebuild();
    for (int i = 0; i < 3; ++i) {
        machine.ram[0] = uint8_t(i);
        ASSERT_TRUE(save(machine, media.table, false));
    }
    before = bytes(stack);
    SmallDisk::fill(stacks().toStdString() + "filler");
    answers.asked.clear();
    deleteMiddle();
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(answers.asked[0].text,
              QStringLiteral("Не удалось удалить состояния: на диске нет места. Ничего не удалено."));
    EXPECT_EQ(bytes(stack), before);
}

} // namespace
