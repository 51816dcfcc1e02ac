// The collection's context-menu actions driven through menu entries on a collection of
// synthetic 3DO discs, with every question answered by a scripted prompt: the compatibility
// list (parsed back as XML), group cleanups, extraction under hostile names, the rip and pack
// jobs and their refusal of the source as target, integrity checks and annotation editing.
#include "collection/tests/library_fixture.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QXmlStreamReader>
#include <unistd.h>

#include "3do/platform/platform_3do.h"
#include "8bit/platform_sms.h"
#include "collection/annotation.h"
#include "collection/annotator.h"
#include "collection/dltasks.h"
#include "collection/libraryconfig.h"
#include "frontend/prompt.h"
#include "media/dumpadapter.h"
#include "media/dumpfiletree.h"
#include "testsupport/synthetic_media.h"

namespace {

// The slot that group() and createAdapter() take for the CD-ROM dumps while the tree is built for
// 3DO.
enum { CdSlot = 0 };

// A 4 x 2 banner picture of one 15-bit colour, in the disc's banner-file form.
Bytes bannerFile(uint16_t rgb15)
{
    const int w = 4, h = 2;
    Bytes out = {0x01, 'A', 'P', 'P', 'S', 'C', 'R', 'N'};
    synth::putWord(out, 8, uint32_t(2 * w * h));
    out.resize(24, 0);
    out[12] = 0, out[13] = h, out[14] = 0, out[15] = w;
    // Four words of two pixels each make the 16 bytes of 4 x 2 pixels announced at offset 8. With
    // one colour everywhere, the order of the pixels inside a word cannot affect a test.
    for (int x = 0; x < w; ++x) synth::putWord(out, 24 + size_t(x) * 4, uint32_t(rgb15) << 16 | rgb15);
    return out;
}

// What disc() puts on a synthetic disc. A different seed changes the bytes of LaunchMe and with
// them the checksums, which keeps two discs of one test apart. The tests fill this with designated
// initializers, so the fields must stay in the order in which those name them.
struct discOptions {
    bool signatures = true; // a "signatures" file of unverified digests: the platform check passes
    bool banner = false;
    bool hostileNames = false;
    uint8_t seed = 1;
};

Bytes disc(const discOptions &options)
{
    synth::OperaVolume volume;
    volume.root.files.push_back({"LaunchMe", Bytes(3000, options.seed)});
    if (options.signatures) volume.root.files.push_back({"signatures", Bytes(16, 0)});
    if (options.banner) volume.root.files.push_back({"BannerScreen", bannerFile(0x7c00)});
    // Names that would lead astray if used as host paths: a directory ".." climbs out of the
    // target, "a/b" makes two levels out of one, and a file called ".." names a directory. The
    // extraction test expects them as "!002E." and "a!002Fb".
    if (options.hostileNames) {
        synth::OperaDir up;
        up.name = "..";
        up.files.push_back({"inner", Bytes(10, 'i')});
        volume.root.dirs.push_back(up);
        synth::OperaDir slash;
        slash.name = "a/b";
        slash.files.push_back({"..", Bytes(5, 'd')});
        volume.root.dirs.push_back(slash);
    }
    return synth::plainImage(synth::buildOperaVolume(volume));
}

// The text for an unreadable file does not start with the page head parsePage() looks for, so a
// list that was never written fails to parse and shows up as "<missing>" in the failure message.
QString read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<missing>");
}

// Runs the menu actions with scripted answers and catches the jobs they create. Nothing here
// starts a job: tasks only collects what gen_task delivers, so the tests can look at a job's type
// and name without its work being done.
class ActionsTest : public LibraryFixture {
protected:
    ScriptedPrompt answers;
    std::unique_ptr<ScopedPrompt> scope;
    QList<TaskBase *> tasks;

    void SetUp() override
    {
        LibraryFixture::SetUp();
        scope = std::make_unique<ScopedPrompt>(&answers);
        QObject::connect(tree.get(), &dumpLibrary::gen_task, [this](TaskBase *task) { tasks.append(task); });
    }

    // The jobs go first. They are made with the collection widget as their parent, so a widget
    // destroyed before them would delete them too and leave dangling pointers in tasks. Deleting a
    // job that was never started does not wait for anything.
    void TearDown() override
    {
        qDeleteAll(tasks);
        scope.reset();
        LibraryFixture::TearDown();
    }

    // Brings the tree in line with library nodes a test has edited directly. Look items up after
    // this call rather than keeping pointers from before it.
    void rebuild() { tree->rebuildTree("3DO", platform3DO::mediaList()); }

    // Stores the identity the adapter computes for a dump, as adding it does.
    void storeIdentity(AXObject *dump, int slot, const QString &path)
    {
        QString p = path;
        std::unique_ptr<dumpAdapter> adapter(tree->createAdapter(slot, p));
        ASSERT_TRUE(adapter) << path.toStdString();
        const dumpSignature sign = adapter->signature();
        // The verify action compares the file with these stored values, and annotationOf() names
        // the annotation file from the identity on the dump, so they have to be set before either
        // is used.
        dump->setAttribute("size", AString::number(sign.size));
        dump->setAttribute("fast-md5", sign.fastMd5.toHex(false, false));
        dump->setAttribute("md5", sign.md5.toHex(false, false));
        dump->setAttribute("sh1", sign.sha1.toHex(false, false));
    }

    // A disc dump whose identity the collection computed when it was added.
    AXObject *addIdentified(const QString &path)
    {
        // The tree is built for the platform before the adapter is asked for, because a slot has a
        // meaning only within a platform: 0 is the CD-ROM group here and the cartridge group in
        // the SMS test.
        AXObject *dump = addDump("3DO", "CD-ROM", path);
        rebuild();
        storeIdentity(dump, CdSlot, path);
        return dump;
    }

    // What a person does: make the item current, open the tree's context menu on it and
    // choose the entry with the action key.
    void act(QTreeWidgetItem *item, const QString &key)
    {
        // A failed ASSERT leaves this helper and not the test that called it. A null item, as a
        // failed lookup gives, is reported here before anything uses it.
        ASSERT_TRUE(item);
        tree->setCurrentItem(item);
        ASSERT_EQ(tree->currentItem(), item);
        // visualItemRect() is in viewport coordinates, which is why the event goes to the viewport
        // and the global position is mapped from there.
        const QPoint at = tree->visualItemRect(item).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &event);
        // sendEvent() returns after the handler has, so this search works only if the menu is left
        // open without blocking and is a child of the tree.
        QMenu *menu = tree->findChild<QMenu *>();
        ASSERT_TRUE(menu);
        QAction *entry = nullptr;
        // Entries are found by the key in their data and not by their label, so a changed or
        // translated text does not break the tests.
        for (QAction *action : menu->actions())
            if (action->data().toString() == key) entry = action;
        // Hidden before the check, so that a missing entry does not leave an open popup behind for
        // the rest of the test.
        menu->hide();
        ASSERT_TRUE(entry) << "no menu entry " << key.toStdString();
        entry->trigger();
    }

    // Null when the group has no row for the path; the deletion test relies on that to see that a
    // row has gone.
    QTreeWidgetItem *dumpItem(const QString &path) { return childByKey(group(CdSlot), path); }

    // Counts the elements in the library, not the rows of the tree. Tests that check both see
    // whether an action kept the two in step.
    int dumpElements() { return library->node("Platform-3DO/CD-ROM")->childList("Dump").count(); }

    // The name follows from the identity stored on the dump, so a test that reads or writes an
    // annotation gives the dump its identity first.
    QString annotationOf(AXObject *dump)
    {
        return annotationFileName(dir(), "3DO", "CD-ROM", readDumpIdentity(dump));
    }

    void writeAnnotation(AXObject *dump, const AXObject &document)
    {
        QDir().mkpath(dir() + "/3DO/CD-ROM");
        ASSERT_EQ(document.save(fromQString(annotationOf(dump))), 0);
    }

    // The message boxes so far in the order they were shown, each as "title | text"; folder
    // questions and dialogs are left out, so they do not shift the positions the tests index.
    QStringList messageTexts() const
    {
        QStringList out;
        for (const auto &q : answers.asked)
            if (q.kind == "message") out << q.title + " | " + q.text;
        return out;
    }
};

AXObject annotationDoc(const QString &title, int level, const QList<QPair<QString, QString>> &entries = {},
                       const char *ver = nullptr)
{
    // A null type or info leaves its attribute out, while an empty string that is not null would
    // still be written. The pair {"Звук", QString()} thus becomes a problem report with a type and
    // no info.
    AXObject document;
    document.node("legend")->setAttribute("name", fromQString(title));
    document.node("legend")->setAttribute("emulevel", level);
    if (ver) document.setAttribute("ver", ver);
    for (const auto &entry : entries) {
        AXObject *e = document.addChild("entry", "bugreport");
        if (!entry.first.isNull()) e->setAttribute("type", fromQString(entry.first));
        if (!entry.second.isNull()) e->setAttribute("info", fromQString(entry.second));
    }
    return document;
}

// One table row as read back from the page: the plain text of its three cells, the style attribute
// of the second cell and the number of line breaks in the whole row.
struct htmlRow {
    QString title, level, style, notes;
    int breaks = 0;
};

// The page parsed as XML after its fixed head: every inserted text must have been escaped
// for this to parse and to give back exactly the texts that went in.
bool parsePage(const QString &page, QString &header, QList<htmlRow> &rows, QStringList &elements)
{
    // The head is compared as text and cut off because its meta tag is never closed, which an XML
    // parser would refuse.
    const QString head = "<head><meta charset=\"utf-8\"></head>";
    if (!page.startsWith(head)) return false;
    QXmlStreamReader xml(page.mid(head.size()));
    htmlRow row;
    int cell = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            elements << xml.name().toString();
            // The "?" marks that some heading was seen. It stays if none of them starts with the
            // expected word, so a failing comparison tells a wrong heading from a page without
            // headings.
            if (xml.name() == QLatin1String("th") && header.isEmpty()) header = "?";
            if (xml.name() == QLatin1String("th")) {
                // readElementText() also raises an error when the heading contains another
                // element, so markup inside a heading makes the whole page fail to parse.
                const QString text = xml.readElementText();
                if (text.startsWith(QString::fromUtf8("Совместимость"))) header = text;
            } else if (xml.name() == QLatin1String("tr")) {
                row = htmlRow();
                cell = -1;
            } else if (xml.name() == QLatin1String("td")) {
                ++cell;
                if (cell == 1) row.style = xml.attributes().value("style").toString();
                QString text;
                // Collects the text of nested elements as well, joined without a separator: a line
                // break between two pieces is counted in row.breaks but leaves no trace in the
                // text. A parse error also makes atEnd() true, so a malformed page cannot keep
                // this loop running.
                while (!(xml.isEndElement() && xml.name() == QLatin1String("td")) && !xml.atEnd()) {
                    xml.readNext();
                    if (xml.isCharacters()) text += xml.text();
                    if (xml.isStartElement()) {
                        elements << xml.name().toString();
                        if (xml.name() == QLatin1String("br")) row.breaks++;
                    }
                }
                (cell == 0 ? row.title : cell == 1 ? row.level : row.notes) = text;
                // A row is complete with its third cell. Rows made of th cells, or with fewer than
                // three td cells, are not added.
                if (cell == 2) rows << row;
            }
        }
    }
    // Elements left open at the end count as an error too, so a page cut short does not pass.
    return !xml.hasError();
}

struct parsedPage {
    bool ok = false;
    QString header;
    QList<htmlRow> rows;
    QStringList elements;
};

parsedPage parsePageFile(const QString &path)
{
    parsedPage page;
    page.ok = parsePage(read(path), page.header, page.rows, page.elements);
    return page;
}

} // namespace

// Seven annotated dumps go in out of title order, and the page is read back as XML to check texts,
// order, colours and the mean. The dump files themselves are never written: the list needs only
// identities and annotations.
TEST_F(ActionsTest, CompatibilityListIsEscapedSortedColouredAndOpened)
{
    // The levels sit on both sides of the colour limits: 95 and 94, 80 and 79, 50 and 49 must
    // differ in colour, while 94 and 80, like 79 and 50, share one.
    struct Doc {
        const char *file;
        QString title;
        int level;
        const char *colour;
    } docs[] = {
        {"g1.iso", "beta", 100, "00ff00"}, {"g2.iso", "Alpha", 95, "bbff00"},
        {"g3.iso", "alpha", 94, "ffdd00"}, {"g4.iso", "<script>alert('x')</script> & \"q\"", 80, "ffdd00"},
        {"g5.iso", "Zed", 79, "ff8c00"},   {"g6.iso", "Mid", 50, "ff8c00"},
        {"g7.iso", "Low", 49, "ff0000"},
    };
    int seed = 1;
    for (const Doc &d : docs) {
        // The seeds follow the order of docs, so "beta" has seed 1 and its size and digests can be
        // made again below for comparison with its row.
        const fakeIdentity id(seed++);
        AXObject *dump = addDump("3DO", "CD-ROM", dir() + "/" + d.file, id.size, id.md5, id.sh1);
        const bool first = d.title == "beta";
        writeAnnotation(dump,
                        annotationDoc(d.title, d.level,
                                      first ? QList<QPair<QString, QString>>{{"Звук", QString()},
                                                                             {"Графика", "<b>x</b> & 'y'"}}
                                            : QList<QPair<QString, QString>>{},
                                      first ? "2.8" : nullptr));
    }
    addDump("3DO", "CD-ROM", dir() + "/noid.iso"); // no identity: no row, no shared file
    rebuild();
    act(group(CdSlot), "complist");

    const QString target = dir() + "/comp.html";
    ASSERT_EQ(answers.openedUrls.size(), 1);
    EXPECT_EQ(answers.openedUrls[0], QUrl::fromLocalFile(target)) << "opened by its absolute local path";
    const parsedPage page = parsePageFile(target);
    ASSERT_TRUE(page.ok) << read(target).toStdString();
    const QString &header = page.header;
    const QList<htmlRow> &rows = page.rows;
    const QStringList &elements = page.elements;
    EXPECT_EQ(header, QString::fromUtf8("Совместимость (78%)")) << "547 / 7 = 78.1";
    // An unescaped title or note would show up here as an element of its own: "script" from the
    // title of g4.iso, or "b" from the info text of "beta".
    for (const QString &name : elements)
        EXPECT_TRUE(QStringList({"table", "tr", "th", "td", "br", "span"}).contains(name))
            << name.toStdString();

    ASSERT_EQ(rows.size(), 7);
    QStringList titles;
    // The title beginning with "<" comes first since that character sorts before the letters. An
    // order that respected case would put "Low", "Mid" and "Zed" before "alpha".
    for (const htmlRow &r : rows) titles << r.title;
    // Lower-cased keys; "Alpha" and "alpha" compare equal and keep the group's order.
    EXPECT_EQ(titles, (QStringList{docs[3].title, "Alpha", "alpha", "beta", "Low", "Mid", "Zed"}));
    for (const htmlRow &r : rows)
        for (const Doc &d : docs)
            if (d.title == r.title) {
                // The comparison of titles above is case-sensitive, so "Alpha" is checked against
                // level 95 and "alpha" against 94, which have different colours.
                EXPECT_EQ(r.style, QString("background:#%1;").arg(d.colour)) << d.file;
                EXPECT_TRUE(r.level.startsWith(QString::number(d.level) + '%')) << d.file;
            }
    const htmlRow &beta = rows[3];
    EXPECT_EQ(beta.level, "100% (2.8)");
    const fakeIdentity first(1);
    // The report without info leaves no text of its own, so the notes begin with the second one.
    // The break before the second report is still written, which gives 1 + 2 + 1 = 4 below.
    EXPECT_EQ(beta.notes, QString::fromUtf8("Графика: <b>x</b> & 'y'Размер: %1, MD5: %2, SH1: %3")
                              .arg(first.size, first.md5, first.sh1));
    EXPECT_EQ(beta.breaks, 4) << "one before the second entry, two after the entries, one in the digests";
    EXPECT_EQ(rows[0].breaks, 1) << "no problem report: only the digest line";
}

// The ends of the listing: no dump with an identity gives no page, identities without annotations
// give an empty table, and a failed write gives a warning in place of an opened page.
TEST_F(ActionsTest, CompatibilityListWithoutDocumentsAndWhenTheWriteFails)
{
    // Only dumps without identity: nothing to list, no file.
    addDump("3DO", "CD-ROM", dir() + "/a.iso");
    rebuild();
    act(group(CdSlot), "complist");
    EXPECT_FALSE(QFile::exists(dir() + "/comp.html"));

    // Identities without annotations: the header with a mean of 0 and no rows.
    const fakeIdentity id(5);
    addDump("3DO", "CD-ROM", dir() + "/b.iso", id.size, id.md5, id.sh1);
    rebuild();
    act(group(CdSlot), "complist");
    const parsedPage page = parsePageFile(dir() + "/comp.html");
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.header, QString::fromUtf8("Совместимость (0%)"));
    EXPECT_TRUE(page.rows.isEmpty());
    EXPECT_EQ(answers.openedUrls.size(), 1);

    // A page that cannot be written is reported and not opened.
    ASSERT_TRUE(QFile::remove(dir() + "/comp.html"));
    // A directory of the same name makes the write fail whatever rights the test runs with, which
    // a read-only file would not do for a privileged user.
    ASSERT_TRUE(QDir(dir()).mkdir("comp.html"));
    act(group(CdSlot), "complist");
    // Still the one page opened by the listing before; the count is never reset in this test.
    EXPECT_EQ(answers.openedUrls.size(), 1);
    ASSERT_EQ(answers.count("message"), 1);
    EXPECT_EQ(answers.asked.last().icon, int(Prompt::Warning));
}

// Enough annotations that several threads read them: the rows still come in title order,
// equal titles in the group's order, and every document counts once in the mean.
TEST_F(ActionsTest, CompatibilityListOfALargeGroup)
{
    // With 200 dumps, 50 are called "same" and have the levels 0 to 49, and 150 have their own
    // title and level 100. The sum is 1225 + 15000 = 16225, so the mean is 81.125 and the heading
    // shows 81.
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        const fakeIdentity id(1000 + i);
        AXObject *dump = addDump("3DO", "CD-ROM", dir() + QString("/g%1.iso").arg(i, 3, 10, QChar('0')),
                                 id.size, id.md5, id.sh1);
        // Every fourth one has the same title; its level tells its position in the group.
        writeAnnotation(dump, annotationDoc(i % 4 ? QString("t%1").arg(n - i, 3, 10, QChar('0')) : "same",
                                            i % 4 ? 100 : i / 4));
    }
    rebuild();
    act(group(CdSlot), "complist");
    const parsedPage page = parsePageFile(dir() + "/comp.html");
    ASSERT_TRUE(page.ok);
    const QList<htmlRow> &rows = page.rows;
    ASSERT_EQ(rows.size(), n);
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += i % 4 ? 100 : i / 4;
    EXPECT_EQ(page.header, QString::fromUtf8("Совместимость (%1%)").arg(qRound(double(sum) / n)));
    // "same" sorts before "t...", so those rows come first. Row r must show level r, since dump 4
    // * r was given that level; equal titles that changed places would show here.
    for (int r = 0; r < n / 4; ++r) {
        EXPECT_EQ(rows[r].title, "same");
        EXPECT_TRUE(rows[r].level.startsWith(QString::number(r) + '%')) << r;
    }
    // Starts at the second "t" row, so both sides of each comparison have a title of their own and
    // the strict order holds.
    for (int r = n / 4 + 1; r < n; ++r) EXPECT_LT(rows[r - 1].title, rows[r].title);
}

// Four entries share one identity: a.iso, its copy c.iso, and d.iso and f.iso, which reach the
// file of a.iso through a hard and a symbolic link. The first entry is kept and the other three
// leave the library, but only c.iso may be deleted from the disk.
TEST_F(ActionsTest, DuplicatesGoButNeverTheFileOfAKeptDump)
{
    const fakeIdentity same(7), other(8);
    const QString a = writeFile("a.iso", Bytes(100, 1));
    const QString b = writeFile("b.iso", Bytes(100, 2));
    const QString c = writeFile("c.iso", Bytes(100, 1));
    const QString d = dir() + "/d.iso"; // a hard link of a.iso
    ASSERT_EQ(::link(a.toUtf8().constData(), d.toUtf8().constData()), 0);
    const QString e = writeFile("e.iso", Bytes(100, 3));
    const QString f = dir() + "/f.iso"; // a symbolic link to a.iso
    ASSERT_TRUE(QFile::link(a, f));
    const QString g = writeFile("g.iso", Bytes(100, 4));
    addDump("3DO", "CD-ROM", a, same.size, same.md5, same.sh1);
    addDump("3DO", "CD-ROM", b);                                // no identity
    addDump("3DO", "CD-ROM", c, same.size, same.md5, same.sh1); // a real second copy
    addDump("3DO", "CD-ROM", d, same.size, same.md5, same.sh1); // the kept file itself
    addDump("3DO", "CD-ROM", e);                                // no identity
    addDump("3DO", "CD-ROM", f, same.size, same.md5, same.sh1); // the kept file through a link
    addDump("3DO", "CD-ROM", g, other.size, other.md5, other.sh1);
    rebuild();

    // Asked first; No changes nothing.
    answers.buttons.push_back(QMessageBox::No);
    act(group(CdSlot), "rem-doubles-files");
    EXPECT_EQ(dumpElements(), 7);

    answers.buttons.push_back(QMessageBox::Yes);
    act(group(CdSlot), "rem-doubles-files");
    // One question for each of the two requests; the deletion itself reports nothing more.
    EXPECT_EQ(answers.count("message"), 2);
    QStringList left;
    for (AXObject *dump : library->node("Platform-3DO/CD-ROM")->childList("Dump"))
        left << QFileInfo(toQString(dump->attribute("path").toString())).fileName();
    left.sort();
    // Dumps without an identity stay, although b.iso and e.iso are alike in having none: a missing
    // identity does not count as an equal one.
    EXPECT_EQ(left, (QStringList{"a.iso", "b.iso", "e.iso", "g.iso"}));
    EXPECT_FALSE(QFile::exists(c)) << "the real second copy is deleted";
    for (const QString &kept : {a, b, d, e, g}) EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
    // Asked of the link itself, because QFile::exists() follows a symbolic link and would answer
    // for a.iso.
    EXPECT_TRUE(QFileInfo(f).isSymLink());
    EXPECT_EQ(group(CdSlot)->childCount(), 4) << "the tree was rebuilt";

    // Without files: the element goes, the file stays, nothing is asked.
    const QString h = writeFile("h.iso", Bytes(100, 5));
    // The new entry repeats the identity of g.iso, which stands earlier in the group and is kept,
    // so the count goes from 4 to 5 and back to 4.
    addDump("3DO", "CD-ROM", h, other.size, other.md5, other.sh1);
    rebuild();
    act(group(CdSlot), "rem-doubles");
    EXPECT_EQ(dumpElements(), 4);
    EXPECT_TRUE(QFile::exists(h));
    EXPECT_EQ(answers.count("message"), 2);
}

// gone.iso is listed but never written. Its element and its row must go, while the entry whose
// file exists stays in both places.
TEST_F(ActionsTest, MissingDumpsLeaveTheGroup)
{
    const QString here = writeFile("here.iso", disc({}));
    addDump("3DO", "CD-ROM", here);
    addDump("3DO", "CD-ROM", dir() + "/gone.iso");
    rebuild();
    act(group(CdSlot), "unexist-del");
    EXPECT_EQ(dumpElements(), 1);
    EXPECT_EQ(group(CdSlot)->childCount(), 1);
    EXPECT_TRUE(dumpItem(here));
}

// Both sources of names are bad here: the annotation title becomes part of the folder name, and
// the disc has entries called ".." and "a/b". Whole-disc extraction and the export of single
// entries must turn them into plain names below the chosen folder.
TEST_F(ActionsTest, ExtractionStaysInsideTheChosenFolderWhateverTheNames)
{
    const QString path = writeFile("game.iso", disc({.hostileNames = true}));
    AXObject *dump = addIdentified(path);
    // The item's text comes from the annotation title.
    writeAnnotation(dump, annotationDoc("../../escape/x", 100));
    rebuild();
    QTreeWidgetItem *item = dumpItem(path);
    ASSERT_EQ(item->text(0), " ../../escape/x");

    // Two levels deep, so that "../../escape" taken from here would end up in the test directory,
    // where the checks below look for it.
    const QString out = dir() + "/out/inner";
    QDir().mkpath(out);
    answers.names.push_back(out);
    act(item, "parce");
    // The two spaces are right: one ends "Root of " and the other starts the text of an item with
    // an annotation. Slashes are replaced, while dots inside a longer name stay as they are.
    const QString root = out + "/Root of  ..!002F..!002Fescape!002Fx";
    EXPECT_TRUE(QFileInfo(root + "/LaunchMe").isFile());
    EXPECT_TRUE(QFileInfo(root + "/!002E./inner").isFile());
    EXPECT_TRUE(QFileInfo(root + "/a!002Fb/!002E.").isFile());
    EXPECT_FALSE(QFileInfo::exists(dir() + "/escape"));
    EXPECT_FALSE(QFileInfo::exists(dir() + "/out/escape"));

    // The disc's content under the dump, as the attached dump shows it.
    QString p = path;
    std::unique_ptr<dumpAdapter> adapter(tree->createAdapter(CdSlot, p));
    ASSERT_TRUE(adapter);
    AXObject files = makeFileTree(*adapter, dumpPath());
    ASSERT_TRUE(tree->addContentItems(&files, item));
    // Finds a direct child by its text. When there is none, the null pointer is reported by the
    // first check in act().
    auto content = [&](QTreeWidgetItem *parent, const QString &text) -> QTreeWidgetItem * {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == text) return parent->child(i);
        return nullptr;
    };
    const QString exportDir = dir() + "/export";
    QDir().mkpath(exportDir);
    answers.names.push_back(exportDir);
    act(content(item, ".."), "export");
    EXPECT_TRUE(QFileInfo(exportDir + "/!002E./inner").isFile());
    const QString fileDir = dir() + "/export/files";
    QDir().mkpath(fileDir);
    answers.names.push_back(fileDir);
    act(content(content(item, "a/b"), ".."), "export");
    EXPECT_TRUE(QFileInfo(fileDir + "/!002E.").isFile()) << "a file goes into the chosen folder itself";
    answers.names.push_back(exportDir);
    act(content(item, "LaunchMe"), "export");
    EXPECT_EQ(QFileInfo(exportDir + "/LaunchMe").size(), 3000);
    // Four entries are expected: the annotation folder, the export and extraction folders and the
    // disc image. Anything written outside the chosen folders but inside the test directory would
    // be a fifth.
    EXPECT_EQ(QDir(dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
              QStringList({"3DO", "export", "game.iso", "out"}).size());

    // A folder that cannot be made stops the extraction with a message.
    const QString blocked = dir() + "/blocked";
    QDir().mkpath(blocked);
    // A plain file already has the name the extraction wants for its folder, so the folder cannot
    // be made.
    writeFile("blocked/Root of  ..!002F..!002Fescape!002Fx", Bytes(1, 0));
    answers.names.push_back(blocked);
    answers.buttons.push_back(QMessageBox::Ok);
    act(item, "parce");
    EXPECT_EQ(answers.count("message"), 1);
    // The file that was in the way is still the sole entry, so nothing was written beside it.
    EXPECT_EQ(QDir(blocked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_EQ(answers.unanswered, 0);
}

// Dumps whose names take up to the host's 255 bytes (one-, two- and three-byte characters):
// the extraction's folder and the proposed archive are named within the host's limit, and
// the extraction writes the disc's files there.
TEST_F(ActionsTest, LongDumpNamesExtractAndProposeNamesThatFit)
{
    // The three characters take one, two and three bytes in UTF-8. The stems grow to 251, 250 and
    // 249 bytes, so with ".iso" the names are 255, 254 and 253 bytes long. Counting characters
    // instead of bytes would go wrong for the last two.
    for (const QString &piece : {QStringLiteral("a"), QString(QChar(0x416)), QString(QChar(0x3042))}) {
        QString stem;
        while ((stem + piece + QStringLiteral(".iso")).toUtf8().size() <= 255) stem += piece;
        SCOPED_TRACE(stem.toUtf8().size());
        const QString path = writeFile(stem + QStringLiteral(".iso"), disc({}));
        addIdentified(path);
        rebuild();
        QTreeWidgetItem *item = dumpItem(path);
        ASSERT_NE(item, nullptr);
        // Makes sure the round tests something: "Root of " adds 8 bytes, so the folder name would
        // need 259, 258 or 257 bytes if it were not shortened.
        ASSERT_GT((QStringLiteral("Root of ") + item->text(0)).toUtf8().size(), 255);

        // Named after the byte size of the character, so each round extracts into a folder of its
        // own and the count of one entry below holds.
        const QString out = dir() + QStringLiteral("/out") + QString::number(piece.toUtf8().size());
        QDir().mkpath(out);
        answers.names.push_back(out);
        act(item, "parce");
        const QStringList made = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        ASSERT_EQ(made.size(), 1);
        EXPECT_LE(made[0].toUtf8().size(), 255);
        EXPECT_TRUE(made[0].startsWith(QStringLiteral("Root of ")));
        EXPECT_TRUE(QFileInfo(out + '/' + made[0] + QStringLiteral("/LaunchMe")).isFile());

        act(item, "pack"); // declined: only the proposal is looked at
        const QString proposed = answers.asked.last().text;
        EXPECT_EQ(QFileInfo(proposed).absolutePath(), QFileInfo(path).absolutePath());
        // ".binar" is two bytes longer than ".iso", so the stems of 251 and 250 bytes would give
        // names of 257 and 256 bytes, while the one of 249 just fits with 255.
        EXPECT_LE(QFileInfo(proposed).fileName().toUtf8().size(), 255);
        EXPECT_TRUE(proposed.endsWith(QStringLiteral(".binar")));
        EXPECT_TRUE(tasks.isEmpty());
    }
    EXPECT_EQ(answers.count("message"), 0);
}

TEST_F(ActionsTest, RipAndPackStartJobsButNeverOverTheirSource)
{
    const QString path = writeFile("games/Game.eu.iso", disc({}));
    addIdentified(path);
    const QString link = dir() + "/games/link.iso";
    ASSERT_EQ(::link(path.toUtf8().constData(), link.toUtf8().constData()), 0);
    rebuild();
    QTreeWidgetItem *item = dumpItem(path);

    // Three ways to name the source: its own path, a hard link to it and a path that takes a
    // detour through "..". Comparing the paths as text would catch the first one only.
    for (const QString &target : {path, link, dir() + "/games/../games/Game.eu.iso"}) {
        answers.names.push_back(target);
        act(item, "rip");
        answers.names.push_back(target);
        act(item, "pack");
    }
    EXPECT_TRUE(tasks.isEmpty());
    EXPECT_EQ(answers.count("message"), 6) << "each refusal is told";
    // Opening the source for writing could have emptied it before the refusal, so its size is
    // checked as well as the absence of jobs.
    EXPECT_EQ(QFileInfo(path).size(), qint64(disc({}).size()));

    answers.names.push_back(dir() + "/copy.bin");
    act(item, "rip");
    answers.names.push_back(dir() + "/games/Game.eu.binar");
    act(item, "pack");
    ASSERT_EQ(tasks.size(), 2);
    // The job's name ends at the first dot of the target ("Game" from Game.eu.binar), whereas the
    // proposed archive keeps "Game.eu".
    EXPECT_EQ(tasks[0]->name(), "RIP - copy");
    EXPECT_EQ(tasks[1]->name(), "PACK - Game");
    EXPECT_TRUE(qobject_cast<dlTaskMkBinar *>(tasks[1]));
    // The archive is proposed beside the dump under its complete base name.
    EXPECT_EQ(answers.asked.last().text, dir() + "/games/Game.eu.binar");

    // Cancelled dialogs start nothing.
    act(item, "rip");
    act(item, "pack");
    EXPECT_EQ(tasks.size(), 2);
}

// Checks one dump at a time, with messages, and then the whole group in silence. The messages add
// up over the test: one for the good disc, one after its change and two for the disc without
// signatures, which makes four.
TEST_F(ActionsTest, IntegrityChecks)
{
    const QString good = writeFile("good.iso", disc({}));
    const QString unsigned_ = writeFile("unsigned.iso", disc({.signatures = false, .seed = 2}));
    addIdentified(good);
    addIdentified(unsigned_);
    rebuild();

    act(dumpItem(good), "verify");
    ASSERT_EQ(messageTexts().size(), 1);
    EXPECT_EQ(messageTexts()[0],
              QString::fromUtf8("Данные на вашем носителе не изменились. | Контрольные суммы совпадают."));
    // Compared as text, so the attribute must have been written as "false"; one that is merely
    // absent would not pass.
    EXPECT_EQ(toQString(tree->itemNode(dumpItem(good))->attribute("corrupted").toString()), "false");

    // The file changed since its identity was stored.
    Bytes changed = disc({});
    // One flipped byte keeps the size the same, so the change can be noticed only through the
    // digests.
    changed[changed.size() - 1] ^= 0xff;
    writeFile("good.iso", changed);
    act(dumpItem(good), "verify");
    EXPECT_EQ(messageTexts().last(),
              QString::fromUtf8(
                  "Целостность данных на вашем носителе нарушена! | Контрольные суммы не совпадают."));

    // A disc whose platform signatures fail: the warning first, then the checksum result.
    act(dumpItem(unsigned_), "verify");
    const QStringList texts = messageTexts();
    ASSERT_EQ(texts.size(), 4);
    EXPECT_TRUE(texts[2].startsWith(QString::fromUtf8("Целостность оригинальных данных нарушена!")));
    EXPECT_TRUE(texts[3].endsWith(QString::fromUtf8("Контрольные суммы совпадают.")));
    EXPECT_EQ(dumpItem(unsigned_)->foreground(0).color(), gColorError);
    EXPECT_TRUE(tree->itemNode(dumpItem(unsigned_))->attribute("corrupted").toBool());

    // The group check paints and marks without a word.
    rebuild();
    // The earlier check left the mark at true. It is cleared and the tree built again, so the
    // colour and the mark seen below must come from the group check.
    tree->itemNode(dumpItem(unsigned_))->setAttribute("corrupted", false);
    rebuild();
    act(group(CdSlot), "verify");
    EXPECT_EQ(messageTexts().size(), 4);
    EXPECT_EQ(dumpItem(unsigned_)->foreground(0).color(), gColorError);
    EXPECT_TRUE(tree->itemNode(dumpItem(unsigned_))->attribute("corrupted").toBool());
    // good.iso still differs from its stored checksums, yet it is not marked: the group check goes
    // by the disc's platform signatures and not by the stored digests.
    EXPECT_FALSE(tree->itemNode(dumpItem(good))->attribute("corrupted").toBool());
}

// "delete" takes a dump out of the library without asking and leaves its file, while "remove"
// deletes the file too and therefore asks first. The same holds for removing a recording.
TEST_F(ActionsTest, DeleteNeverAsksRemoveAsksFirst)
{
    const QString one = writeFile("one.iso", disc({}));
    const QString two = writeFile("two.iso", disc({.seed = 3}));
    const QString rec = writeFile("r.recplay", Bytes(32, 0));
    addDump("3DO", "CD-ROM", one);
    addDump("3DO", "CD-ROM", two);
    library->node("Platform-3DO/Records")->addChild("Rec")->setAttribute("path", fromQString(rec));
    rebuild();
    // The recordings are expected as the last top-level group, after the groups of the media.
    QTreeWidgetItem *records = tree->topLevelItem(tree->topLevelItemCount() - 1);
    ASSERT_EQ(records->childCount(), 1);

    act(dumpItem(one), "delete");
    EXPECT_EQ(answers.count("message"), 0);
    EXPECT_EQ(dumpElements(), 1);
    EXPECT_TRUE(QFile::exists(one));
    EXPECT_FALSE(dumpItem(one));

    answers.buttons.push_back(QMessageBox::No);
    act(dumpItem(two), "remove");
    EXPECT_EQ(dumpElements(), 1);
    EXPECT_TRUE(QFile::exists(two));
    answers.buttons.push_back(QMessageBox::Yes);
    act(dumpItem(two), "remove");
    EXPECT_EQ(answers.asked.last().text, QString::fromUtf8("Удаление: ") + two);
    EXPECT_EQ(dumpElements(), 0);
    EXPECT_FALSE(QFile::exists(two));

    answers.buttons.push_back(QMessageBox::Yes);
    act(records->child(0), "remove");
    EXPECT_FALSE(QFile::exists(rec));
    EXPECT_EQ(records->childCount(), 0);
    EXPECT_EQ(library->node("Platform-3DO/Records")->childList("Rec").count(), 0);
    EXPECT_EQ(answers.unanswered, 0);
}

// Every confirmation is a box with the question as its text, the warning as its informative
// text, no title and no icon; No (the default) leaves everything as it was.
TEST_F(ActionsTest, ConfirmationsAskWithTextAndInformativeText)
{
    const QString one = writeFile("one.iso", disc({}));
    const QString rec = writeFile("r.recplay", Bytes(32, 0));
    addDump("3DO", "CD-ROM", one);
    library->node("Platform-3DO/Records")->addChild("Rec")->setAttribute("path", fromQString(rec));
    rebuild();
    QTreeWidgetItem *records = tree->topLevelItem(tree->topLevelItemCount() - 1);
    const QString fileQuestion = QString::fromUtf8("Вы действительно хотите удалить файл с компьютера?");
    // The item pointers are taken once for all four rounds. That works because no question is
    // answered with Yes, so no round removes or rebuilds the items of the next.
    const struct {
        QTreeWidgetItem *item;
        const char *key;
        QString text, informative;
    } cases[] = {
        {group(CdSlot), "rem-doubles-files", QString::fromUtf8("Удаление дубликатов"), fileQuestion},
        {dumpItem(one), "anno-del", QString::fromUtf8("Удаление"),
         QString::fromUtf8("Вы действительно хотите удалить аннотацию?")},
        {dumpItem(one), "remove", QString::fromUtf8("Удаление: ") + one, fileQuestion},
        {records->child(0), "remove", QString::fromUtf8("Удаление: ") + rec, fileQuestion},
    };
    for (const auto &c : cases) {
        // Cleared in each round so that exactly one question must come from each action. The count
        // of unanswered questions is separate and adds up to 4.
        answers.asked.clear();
        act(c.item, c.key);
        ASSERT_EQ(answers.asked.size(), 1) << c.key;
        const ScriptedPrompt::Question &q = answers.asked[0];
        EXPECT_EQ(q.kind, "message") << c.key;
        EXPECT_EQ(q.icon, int(Prompt::NoIcon)) << c.key;
        EXPECT_EQ(q.title, QString()) << c.key;
        EXPECT_EQ(q.text, c.text) << c.key;
        EXPECT_EQ(q.informative, c.informative) << c.key;
    }
    // Unanswered boxes close with No: nothing went.
    EXPECT_EQ(answers.unanswered, 4);
    EXPECT_EQ(dumpElements(), 1);
    EXPECT_TRUE(QFile::exists(one));
    EXPECT_TRUE(QFile::exists(rec));
    EXPECT_EQ(records->childCount(), 1);
}

// Attaching stores the dump's path in the "attach" attribute of its medium, not on the dump.
// Detaching works from the group and leaves an empty value.
TEST_F(ActionsTest, AttachAndDetach)
{
    const QString one = writeFile("one.iso", disc({}));
    addDump("3DO", "CD-ROM", one);
    rebuild();
    act(dumpItem(one), "attach");
    EXPECT_EQ(toQString(library->node("Platform-3DO/CD-ROM")->attribute("attach").toString()), one);
    act(group(CdSlot), "detach");
    EXPECT_EQ(toQString(library->node("Platform-3DO/CD-ROM")->attribute("attach").toString()), "");
}

// Takes the editor through a new document, a cancelled one, a failed save and a deletion. The
// dialog never waits for a person: each queued function gets the open dialog, acts on it, and its
// return value serves as the dialog's result.
TEST_F(ActionsTest, AnnotationEditing)
{
    const QString banner = writeFile("banner.iso", disc({.banner = true}));
    const QString plain = writeFile("plain.iso", disc({.seed = 4}));
    AXObject *bannerDump = addIdentified(banner);
    AXObject *plainDump = addIdentified(plain);
    rebuild();

    // A new document: the shown text as title, the disc's banner offered over the screen.
    QImage screen(640, 480, QImage::Format_RGB32);
    // Green, so that it cannot be mistaken for the disc's red banner when the offered picture is
    // checked.
    screen.fill(qRgb(0, 200, 0));
    QString shownTitle;
    QImage shownBanner;
    answers.dialogs.push_back([&](QDialog *dialog) {
        auto *editor = static_cast<Annotator *>(dialog);
        // Title and picture are read before anything is typed, so they show what the editor was
        // opened with.
        shownTitle = editor->nameEdit->text();
        shownBanner = annotationBanner(editor->document);
        editor->show();
        editor->nameEdit->setText("Title <1> & \"2\"");
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    });
    // editAnnotation() takes no item and works on the attached dump, so the path is set here
    // first; editItemAnnotation() is given its item directly.
    library->node("Platform-3DO/CD-ROM")->setAttribute("attach", fromQString(banner));
    tree->editAnnotation(screen);
    EXPECT_EQ(shownTitle, "banner");
    ASSERT_EQ(shownBanner.size(), QSize(320, 160)) << "the disc's 4 x 2 banner, fitted";
    // The banner's colour 0x7c00 has just its five red bits set, which become 255, 0, 0. The size
    // follows from the shape: 4 x 2 enlarged 80 times is 320 x 160.
    EXPECT_EQ(shownBanner.pixel(0, 0), qRgb(255, 0, 0));
    AXObject saved;
    ASSERT_TRUE(saved.load(fromQString(annotationOf(bannerDump))));
    EXPECT_EQ(toQString(saved.find("legend")->attribute("name").toString()), "Title <1> & \"2\"");
    EXPECT_EQ(toQString(saved.attribute("ver").toString()), "2.8");
    EXPECT_EQ(dumpItem(banner)->text(0), " Title <1> & \"2\"");
    EXPECT_FALSE(dumpItem(banner)->icon(0).isNull());

    // Without a disc banner the screen picture is offered; Cancel stores nothing.
    answers.dialogs.push_back([&](QDialog *dialog) {
        shownBanner = annotationBanner(static_cast<Annotator *>(dialog)->document);
        return 0;
    });
    tree->editItemAnnotation(dumpItem(plain), screen);
    // The 640 x 480 screen is halved. The disc has no banner file, so there is nothing to take the
    // screen's place.
    EXPECT_EQ(shownBanner.size(), QSize(320, 240));
    EXPECT_FALSE(QFile::exists(annotationOf(plainDump)));
    // No leading space: the title still comes from the file name and not from an annotation.
    EXPECT_EQ(dumpItem(plain)->text(0), "plain");

    // A save that fails is told, and the item keeps its title.
    ASSERT_TRUE(QDir().mkpath(annotationOf(plainDump)));
    answers.buttons.push_back(QMessageBox::Ok);
    answers.dialogs.push_back([&](QDialog *dialog) {
        auto *editor = static_cast<Annotator *>(dialog);
        editor->show();
        editor->nameEdit->setText("Never shown");
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    });
    act(dumpItem(plain), "anno");
    EXPECT_EQ(dumpItem(plain)->text(0), "plain");
    ASSERT_EQ(answers.count("message"), 1);
    EXPECT_EQ(answers.asked.last().icon, int(Prompt::Warning));

    // Deleting the annotation asks, then removes the file.
    answers.buttons.push_back(QMessageBox::Yes);
    act(dumpItem(banner), "anno-del");
    EXPECT_FALSE(QFile::exists(annotationOf(bannerDump)));

    // No attached dump: nothing opens.
    library->node("Platform-3DO/CD-ROM")->setAttribute("attach", "");
    tree->editAnnotation(screen);
    // One for each of the three queued functions; the last call, with nothing attached, added
    // none.
    EXPECT_EQ(answers.count("exec"), 3);
    EXPECT_EQ(answers.unanswered, 0);
}

// An 8-bit cartridge: plain bytes, no platform signatures to fail, no banner of its own.
TEST_F(ActionsTest, CartridgeVerifyAndAnnotate)
{
    // Fills 32768 bytes with a pattern that repeats after 256, since 7 has no common factor with
    // 256 and i * 7 is cut to its low byte.
    Bytes rom(0x8000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7);
    const QString path = writeFile("sms/Hero.sms", rom);
    AXObject *dump = addDump("SMS", "CARTRIDGE", path);
    // Built once so that slot 0 is the cartridge when the identity is computed, and again
    // afterwards so that the rows are made from the dump with its identity.
    tree->rebuildTree("SMS", platformSMS::description().media);
    storeIdentity(dump, 0, path);
    tree->rebuildTree("SMS", platformSMS::description().media);
    QTreeWidgetItem *item = childByKey(group(0), path);
    act(item, "verify");
    // The whole list is compared, so a warning about platform signatures before the checksum
    // result would fail the test.
    EXPECT_EQ(messageTexts(), QStringList{QString::fromUtf8(
                                  "Данные на вашем носителе не изменились. | Контрольные суммы совпадают.")});

    QImage screen(256, 192, QImage::Format_RGB32);
    screen.fill(qRgb(10, 20, 30));
    QImage offered;
    answers.dialogs.push_back([&](QDialog *dialog) {
        auto *editor = static_cast<Annotator *>(dialog);
        offered = annotationBanner(editor->document);
        editor->show();
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    });
    // 256 x 192 is enlarged by 1.25 to 320 x 240, so the picture is fitted upwards as well as
    // downwards.
    tree->editItemAnnotation(item, screen);
    EXPECT_EQ(offered.size(), QSize(320, 240)) << "the screen, fitted, since the cartridge has no banner";
    AXObject saved;
    ASSERT_TRUE(
        saved.load(fromQString(annotationFileName(dir(), "SMS", "CARTRIDGE", readDumpIdentity(dump)))));
    EXPECT_EQ(toQString(saved.find("legend")->attribute("name").toString()), "Hero");
    // Read from the saved file, so the picture has been through scaling, storing and loading. With
    // a single colour, scaling leaves the pixel values as they were.
    EXPECT_EQ(annotationBanner(saved).pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(item->text(0), " Hero");
}
