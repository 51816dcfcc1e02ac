// The collection tree on an in-memory "Library": addressing of the subtree, the rebuild with
// its groups, icons, sort, totals, duplicate marks and search line, the current item, and
// recordings registered from their headers (damaged and hostile ones included).
#include "collection/tests/library_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include "3do/platform/platform_3do.h"
#include "8bit/platform_sms.h"
#include "collection/annotation.h"
#include "collection/libraryconfig.h"
#include "testsupport/synthetic_media.h"

namespace {

// Encodes the picture as a PNG held only in memory. The buffer writes straight into the byte
// array, which is then copied into the fixture's own byte type so that it can be used as a chunk
// payload.
Bytes pngBytes(const QImage &picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "png");
    return Bytes(png.begin(), png.end());
}

// Format_RGB32 has no transparency, so the alpha part of the colour plays no role. That is why
// filled(5000, 1, 0) still gives an ordinary black picture.
QImage filled(int width, int height, QRgb color)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    return picture;
}

// A "BannerScreen" file: header, then row pairs of 15-bit pixels, all of one colour.
Bytes bannerScreen(int width, int height, uint16_t pixel)
{
    Bytes bytes = {0x01, 'A', 'P', 'P', 'S', 'C', 'R', 'N'};
    // Two bytes per pixel. An 8 by 6 banner has 96 bytes of pixels, so the size field reads 00 00
    // 00 60, followed by the height 00 06 and the width 00 08.
    const uint32_t data = uint32_t(2 * width * height);
    for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(data >> shift));
    bytes.insert(bytes.end(), {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)});
    // The fields so far take 16 bytes. Padding with zeros up to 24 puts the pixels at a fixed
    // offset, so the 8 by 6 banner is 120 bytes long in all.
    bytes.resize(24, 0);
    // High byte first: 0x7C00 is written as 7C 00. As every pixel has the same value, the order in
    // which a decoder walks the row pairs cannot change the picture.
    for (uint32_t i = 0; i < data / 2; ++i) bytes.insert(bytes.end(), {uint8_t(pixel >> 8), uint8_t(pixel)});
    return bytes;
}

// A small disc volume with one file to start from. With an empty banner no BannerScreen file is
// written at all, which is how the tests get a valid disc that has no picture of its own.
Bytes discImage(const Bytes &banner = {})
{
    synth::OperaVolume volume;
    volume.root.files.push_back({"LaunchMe", synth::countingBytes(3000)});
    if (!banner.empty()) volume.root.files.push_back({"BannerScreen", banner});
    return synth::plainImage(synth::buildOperaVolume(volume));
}

QRgb iconColor(const QIcon &icon)
{
    // Reads one pixel away from the corner of an icon drawn at 8 by 6, the size of the test
    // pictures. The mask drops the alpha byte, so the result compares with plain values such as
    // 0x00FF00.
    return icon.pixmap(QSize(8, 6)).toImage().pixel(2, 2) & 0xFFFFFF;
}

// Writes an annotation document for an identity of the 3DO slot.
void writeAnnotation(const QString &slot, const fakeIdentity &id, const AXObject &document)
{
    // The name is built from md5, sha1 and size in this order, under the folder of the slot. The
    // tree finds the document only if the dump was added with the same three texts.
    const QString file =
        QDir::currentPath() + "/3DO/" + slot + "/" + id.md5 + "." + id.sh1 + "." + id.size + ".anno";
    QDir().mkpath(QFileInfo(file).absolutePath());
    // A fatal assertion in a helper leaves only the helper. The calling test is marked as failed
    // but runs on, so later failures in it may merely follow from a document that was not written.
    ASSERT_EQ(document.save(fromQString(file)), 0);
}

// Adds nothing to the fixture; it only gives the tests of this group their own suite name.
class TreeTest : public LibraryFixture {};

TEST_F(TreeTest, ItemNodesKeepRawPathsBehindEscapedLookups)
{
    tree->rebuildTree("3DO", platform3DO::mediaList());
    // Every character the path syntax gives a meaning to.
    const QStringList paths = {"/g/a,b.iso",    "/g/a=b.iso",  "/g/a>b.iso",
                               "/g/a\"b\".iso", "/g/a#23.iso", "/g/x<1>.iso"};
    // The paths go in raw. Whatever escaping the lookups need must happen inside the tree, because
    // the same raw text is expected back from the element and from the item's key.
    for (const QString &path : paths) addDump("3DO", "CD-ROM", path);
    tree->rebuildTree("3DO", platform3DO::mediaList());
    QTreeWidgetItem *cd = group(0);
    ASSERT_EQ(cd->childCount(), paths.size());
    for (const QString &path : paths) {
        QTreeWidgetItem *item = childByKey(cd, path);
        ASSERT_TRUE(item) << path.toStdString();
        AXObject *element = tree->itemNode(item);
        EXPECT_EQ(element->name, AString("Dump"));
        EXPECT_EQ(toQString(element->attribute("path").toString()), path);
        EXPECT_EQ(tree->findDumpElement(item), element);
    }
    // node() creates what it does not find. Had one of the six lookups been escaped wrongly, it
    // would have left a new empty Dump behind and the count would be above 6.
    EXPECT_EQ(library->node("Platform-3DO/CD-ROM")->childList("Dump").count(), paths.size())
        << "nothing created";

    // Groups map to their elements; the rest share the sink.
    EXPECT_EQ(tree->itemNode(tree->invisibleRootItem()), library);
    EXPECT_EQ(tree->itemNode(group(1)), library->find("Platform-3DO/BIOS"));
    EXPECT_EQ(tree->itemNode(group(5)), library->find("Platform-3DO/Machine-Save-States"));
    // The order matters here: find() creates nothing, so the sink must still be absent at this
    // point. The itemNode() call for the recordings group is what brings it into being, directly
    // below the root.
    EXPECT_EQ(library->find("ErrorAccess"), nullptr);
    AXObject *sink = tree->itemNode(group(6));
    EXPECT_EQ(sink, library->find("ErrorAccess"));
    EXPECT_EQ(sink->parent, library);
}

TEST_F(TreeTest, LastPathExpandStateAndGameNames)
{
    tree->rebuildTree("3DO", platform3DO::mediaList());
    AXObject *bios = library->node("Platform-3DO/BIOS");
    // Without a stored value the answer is the current directory. The attribute list is checked
    // right after it, since a lookup that creates attributes would leave an empty "last-path" in
    // the configuration.
    EXPECT_EQ(tree->lastPath(1), QDir::currentPath());
    EXPECT_LT(bios->attributes.indexOf("last-path"), 0) << "the lookup adds nothing";
    bios->setAttribute("last-path", "/roms");
    library->node("Platform-3DO/Records")->setAttribute("last-path", "/videos");
    EXPECT_EQ(tree->lastPath(1), QString("/roms"));
    // Slot -1 stands for the recordings, whose folder is kept on the Records element instead of on
    // a slot.
    EXPECT_EQ(tree->lastPath(-1), QString("/videos"));

    group(0)->setExpanded(true);
    group(6)->setExpanded(true);
    // The state is written for closed groups as well as open ones, which is why BIOS is checked
    // for false. refresh() then has to restore it from the configuration, so groups are fetched
    // again through group() afterwards.
    tree->saveExpandState();
    EXPECT_TRUE(library->node("Platform-3DO/CD-ROM")->attribute("expanded").toBool());
    EXPECT_FALSE(library->node("Platform-3DO/BIOS")->attribute("expanded").toBool());
    EXPECT_TRUE(library->node("Platform-3DO/Records")->attribute("expanded").toBool());
    tree->refresh();
    EXPECT_TRUE(group(0)->isExpanded());
    EXPECT_FALSE(group(1)->isExpanded());

    // The game name cuts at the first dot; the item texts keep the complete base name.
    addDump("3DO", "CD-ROM", "/g/Final.Fight.iso");
    addDump("3DO", "CD-ROM", "/g/Final.Lap.iso");
    tree->refresh();
    EXPECT_TRUE(childByKey(group(0), "/g/Final.Fight.iso")->text(0) == "Final.Fight");
    EXPECT_TRUE(childByKey(group(0), "/g/Final.Lap.iso")->text(0) == "Final.Lap");
    // Nothing is attached yet, so the name is empty even though two games are listed. The name
    // depends on the "attach" attributes and not on the list.
    EXPECT_EQ(tree->gameName(), QString());
    library->node("Platform-3DO/CD-ROM")->setAttribute("attach", "/g/Final.Fight.iso");
    library->node("Platform-3DO/BIOS")->setAttribute("attach", "/r/bios.v1.bin");
    // Each attached file contributes its base name up to the first dot, joined with "@":
    // Final.Fight.iso gives "Final" and bios.v1.bin gives "bios". Without a disc the separator
    // goes too, leaving "bios".
    EXPECT_EQ(tree->gameName(), QString("Final@bios"));
    library->node("Platform-3DO/CD-ROM")->setAttribute("attach", "/g/Final.Lap.iso");
    EXPECT_EQ(tree->gameName(), QString("Final@bios")) << "both games share one state stack";
    library->node("Platform-3DO/CD-ROM")->setAttribute("attach", "");
    EXPECT_EQ(tree->gameName(), QString("bios"));
}

TEST_F(TreeTest, RebuildBuildsGroupsIconsAndOrder)
{
    // The six discs cover one case each: own banner, no banner but marked corrupted, annotated
    // with title and banner, annotated with an empty title, a file that is no disc, and a missing
    // file. They are added in an order that differs from the sorted one.
    const QString withBanner = writeFile("discs/Banner.iso", discImage(bannerScreen(8, 6, 0x7C00)));
    const QString plain = writeFile("discs/plain disc.iso", discImage());
    const QString annotated = writeFile("discs/zz annotated.iso", discImage(bannerScreen(8, 6, 0x7C00)));
    const QString unnamed = writeFile("discs/mm.iso", discImage());
    const QString notADisc = writeFile("discs/junk.iso", Bytes(5000, 0x11));
    const QString gone = dir() + "/discs/gone.iso";
    fakeIdentity a(1), b(2), c(3), d(4), e(5);
    addDump("3DO", "CD-ROM", withBanner, a.size, a.md5, a.sh1);
    addDump("3DO", "CD-ROM", plain, b.size, b.md5, b.sh1)->setAttribute("corrupted", true);
    addDump("3DO", "CD-ROM", annotated, c.size, c.md5, c.sh1);
    addDump("3DO", "CD-ROM", unnamed, d.size, d.md5, d.sh1);
    addDump("3DO", "CD-ROM", notADisc, e.size, e.md5, e.sh1);
    addDump("3DO", "CD-ROM", gone);

    // The annotation's banner (green) and title win; the disc's own banner is red.
    AXObject document;
    document.node("legend")->setAttribute("name", "Zeta Quest");
    setAnnotationBanner(document, filled(8, 6, qRgb(0, 255, 0)));
    writeAnnotation("CD-ROM", c, document);
    AXObject untitled;
    // An annotation with an empty title still counts as an annotation. The item falls back to the
    // file's base name but keeps the leading space, which gives " mm" below.
    untitled.node("legend")->setAttribute("name", "");
    writeAnnotation("CD-ROM", d, untitled);

    const QString bios = writeFile("roms/bios.bin", synth::romDump(1 << 20, {{0, synth::romVolume("rom")}}));
    // 4096 zero bytes hold no ROM volume, so no adapter can be made. The dump still gets an
    // annotation with a blue banner, to show that the failed adapter decides the icon before the
    // banner is considered.
    const QString badRom = writeFile("roms/bad.bin", Bytes(4096, 0));
    fakeIdentity r(6), s(7);
    addDump("3DO", "BIOS", bios, r.size, r.md5, r.sh1);
    addDump("3DO", "BIOS", badRom, s.size, s.md5, s.sh1);
    AXObject romDocument;
    setAnnotationBanner(romDocument, filled(8, 6, qRgb(0, 0, 255)));
    writeAnnotation("BIOS", s, romDocument);
    const QString nvram = writeFile("nvram/saves.ram", synth::nvramImage());
    // Storage dumps are added without an identity. That is the reason their status tips are
    // expected to be empty further down.
    addDump("3DO", "NVRAM", nvram);
    addDump("3DO", "NVRAM", dir() + "/nvram/lost.ram");

    tree->rebuildTree("3DO", platform3DO::mediaList());

    // Groups: one per slot in slot order, then the states and the recordings.
    ASSERT_EQ(tree->topLevelItemCount(), 7);
    const QStringList texts = {"CD-ROM", "BIOS",       "FONT-ROM",         "FMV-ROM",
                               "NVRAM",  "Сохранения", "Видео прохождения"};
    // Indexes 0 to 4 are the media slots, 5 the saved states and 6 the recordings. The other tests
    // address groups by these numbers, so a new slot in the 3DO table would shift them.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(group(i)->text(0), texts[i]);
        EXPECT_FALSE(group(i)->flags() & Qt::ItemIsSelectable);
        EXPECT_EQ(group(i)->data(0, dumpLibrary::roleKind).toInt(), i < 5    ? dumpLibrary::itemMediaSlot
                                                                    : i == 5 ? dumpLibrary::itemStates
                                                                             : dumpLibrary::itemRecords);
    }
    EXPECT_TRUE(sameIcon(group(0)->icon(0), gIconCd));
    EXPECT_TRUE(sameIcon(group(1)->icon(0), gIconRom));
    EXPECT_TRUE(sameIcon(group(4)->icon(0), gIconNvram));
    for (const char *folder :
         {"3DO/CD-ROM", "3DO/BIOS", "3DO/FONT-ROM", "3DO/FMV-ROM", "3DO/Machine-Save-States"})
        EXPECT_TRUE(QDir(dir() + "/" + folder).exists()) << folder;
    // The storage slot gets no folder of its own, unlike the four slots above it.
    EXPECT_FALSE(QDir(dir() + "/3DO/NVRAM").exists());

    // Sorted by text: annotated dumps begin with a space.
    QTreeWidgetItem *cd = group(0);
    QStringList order;
    for (int i = 0; i < cd->childCount(); ++i) order << cd->child(i)->text(0);
    // The comparison is case-sensitive. A space comes before every letter, so annotated dumps
    // lead; among them "Z" (0x5A) comes before "m" (0x6D), and for the same reason "Banner" stands
    // before "gone". Ignoring case would put " mm" first.
    EXPECT_EQ(order, QStringList({" Zeta Quest", " mm", "Banner", "gone", "junk", "plain disc"}));

    // The two problem icons must stay apart: gIconProblem is for a file that exists but yields no
    // adapter, gIconProblemError for a file that is not there. A readable disc without any picture
    // gets the plain CD icon instead.
    EXPECT_EQ(iconColor(childByKey(cd, annotated)->icon(0)), 0x00FF00u);
    EXPECT_EQ(iconColor(childByKey(cd, withBanner)->icon(0)), 0xFF0000u);
    EXPECT_TRUE(sameIcon(childByKey(cd, plain)->icon(0), gIconCdNoIco));
    EXPECT_TRUE(sameIcon(childByKey(cd, unnamed)->icon(0), gIconCdNoIco));
    EXPECT_TRUE(sameIcon(childByKey(cd, notADisc)->icon(0), gIconProblem));
    EXPECT_TRUE(sameIcon(childByKey(cd, gone)->icon(0), gIconProblemError));
    EXPECT_EQ(childByKey(cd, plain)->foreground(0).color(), gColorError);
    EXPECT_EQ(childByKey(cd, annotated)->toolTip(0), annotated);
    EXPECT_EQ(childByKey(cd, plain)->statusTip(0), QString("размер:1000 md5:%1 sha1:%2").arg(b.md5, b.sh1));
    // The total counts every dump in the group, including the missing file and the one that is no
    // disc.
    EXPECT_EQ(cd->statusTip(0), QString("Всего: 6"));
    // Every disc dump now carries "corrupted", empty where never checked.
    AXObject *goneElement = tree->findDumpElement(childByKey(cd, gone));
    EXPECT_GE(goneElement->attributes.indexOf("corrupted"), 0);
    EXPECT_FALSE(goneElement->attribute("corrupted").toBool());

    QTreeWidgetItem *roms = group(1);
    EXPECT_TRUE(sameIcon(childByKey(roms, bios)->icon(0), gIconRomNoIco));
    EXPECT_TRUE(sameIcon(childByKey(roms, badRom)->icon(0), gIconProblem)) << "no adapter hides the banner";

    QTreeWidgetItem *storage = group(4);
    EXPECT_TRUE(sameIcon(childByKey(storage, nvram)->icon(0), gIconNvramNoIco));
    EXPECT_TRUE(sameIcon(childByKey(storage, dir() + "/nvram/lost.ram")->icon(0), gIconProblemError));
    EXPECT_TRUE(childByKey(storage, nvram)->statusTip(0).isEmpty());
    EXPECT_TRUE(storage->statusTip(0).isEmpty()) << "no totals for storage";

    // What a person sees.
    tree->resize(360, 520);
    tree->expandAll();
    tree->show();
    QApplication::processEvents();
    const QString artefacts = qEnvironmentVariableIsEmpty("STELVAR_ARTEFACTS")
                                  ? QDir::tempPath()
                                  : qEnvironmentVariable("STELVAR_ARTEFACTS");
    // Only the saving is checked, no pixels are compared. The picture goes to the folder named by
    // STELVAR_ARTEFACTS, or to the temporary folder when that variable is empty or unset.
    EXPECT_TRUE(tree->grab().save(artefacts + "/collection_tree.png"));
}

TEST_F(TreeTest, CartridgeOfAGameMediumSlot)
{
    // A cartridge of uniform bytes and no annotation, so the dump shows the cartridge icon that
    // stands for "no picture" while its group shows the ordinary one.
    const QString cart = writeFile("sms/game.sms", Bytes(0x8000, 0x3C));
    fakeIdentity id(9);
    addDump("SMS", "CARTRIDGE", cart, id.size, id.md5, id.sh1);
    tree->rebuildTree("SMS", platformSMS::description().media);
    EXPECT_TRUE(sameIcon(group(0)->icon(0), gIconCart));
    EXPECT_TRUE(sameIcon(group(0)->child(0)->icon(0), gIconCartNoIco));
}

TEST_F(TreeTest, SearchLineFiltersDumpsAndStaysOutOfTotals)
{
    // Width 2 with a zero as filler gives game00 to game14, so sorting by text is also sorting by
    // number.
    for (int i = 0; i < 15; ++i) addDump("3DO", "CD-ROM", QString("/g/game%1.iso").arg(i, 2, 10, QChar('0')));
    tree->rebuildTree("3DO", platform3DO::mediaList());
    EXPECT_EQ(dumpLibrary::itemKindOf(group(0)->child(0)), dumpLibrary::itemDump)
        << "15 dumps: no search line";

    // These two bring the group to 17 dumps, enough for the search line. Their names carry "abc"
    // in different case and at different places, and no other name contains it.
    addDump("3DO", "CD-ROM", "/g/xAbcy.iso");
    addDump("3DO", "CD-ROM", "/g/ABC.iso");
    tree->rebuildTree("3DO", platform3DO::mediaList());
    QTreeWidgetItem *cd = group(0);
    QTreeWidgetItem *search = cd->child(0);
    ASSERT_EQ(dumpLibrary::itemKindOf(search), dumpLibrary::itemSearch);
    EXPECT_TRUE(search->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(search->flags() & Qt::ItemIsSelectable);
    EXPECT_TRUE(sameIcon(search->icon(0), gIconSearch));
    EXPECT_EQ(cd->child(1)->text(0), QString("ABC")) << "sorted behind the search line";
    EXPECT_EQ(cd->statusTip(0), QString("Всего: 17"));
    // The group now has 18 children for 17 dumps. markDuplicates() writes the total anew, so it
    // has to leave the search line out on its own account.
    tree->markDuplicates(cd);
    EXPECT_EQ(cd->statusTip(0), QString("Всего: 17")) << "the search line is not counted";

    // Starts at index 1 to pass over the search line, and collects the visible texts in tree
    // order. It holds on to the group item, so it must not be used after a rebuild.
    auto shown = [&] {
        QStringList names;
        for (int i = 1; i < cd->childCount(); ++i)
            if (!cd->child(i)->isHidden()) names << cd->child(i)->text(0);
        return names;
    };
    // No filter function is called: changing the item's text is enough to run it. The match
    // ignores case and may lie inside the name, so both "ABC" and "xAbcy" remain.
    search->setText(0, "abc");
    EXPECT_EQ(shown(), QStringList({"ABC", "xAbcy"}));
    EXPECT_FALSE(search->isHidden());
    EXPECT_EQ(search->data(0, dumpLibrary::roleKey).toString(), QString("abc"));
    // Editing a dump's text filters nothing.
    cd->child(1)->setText(0, "renamed");
    // "renamed" no longer contains "abc" but stays visible, because only a change of the search
    // line runs the filter.
    EXPECT_EQ(shown(), QStringList({"renamed", "xAbcy"}));
    // An empty search text brings back all 17 dumps rather than hiding them.
    search->setText(0, "");
    EXPECT_EQ(shown().size(), 17);
}

TEST_F(TreeTest, LargeGroupsKeepEveryTitle)
{
    // Enough dumps for the annotation files to be read by several threads.
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        // Each dump needs an identity of its own, since the annotation's file name is made from
        // it. Shared identities would let one title appear on several dumps.
        fakeIdentity id(i + 1);
        const QString path =
            writeFile(QString("many/%1.bin").arg(i, 3, 10, QChar('0')), Bytes(16, uint8_t(i)));
        addDump("3DO", "CD-ROM", path, id.size, id.md5, id.sh1);
        // Dumps 0, 3, 6 and so on get an annotation, 100 of the 300. Titled and untitled dumps
        // thus alternate closely, and a title that lands on a neighbour is noticed.
        if (i % 3) continue;
        AXObject document;
        document.node("legend")->setAttribute("name",
                                              fromQString(QString("title %1").arg(i, 3, 10, QChar('0'))));
        writeAnnotation("CD-ROM", id, document);
    }
    tree->rebuildTree("3DO", platform3DO::mediaList());
    QTreeWidgetItem *cd = group(0);
    // One more than the dumps, for the search line.
    ASSERT_EQ(cd->childCount(), count + 1);
    for (int i = 0; i < count; ++i) {
        const QString path = dir() + QString("/many/%1.bin").arg(i, 3, 10, QChar('0'));
        QTreeWidgetItem *item = childByKey(cd, path);
        ASSERT_TRUE(item) << i;
        // Dump 4 shows its base name "004", dump 3 shows " title 003" with the leading space of
        // annotated dumps.
        EXPECT_EQ(item->text(0), i % 3 ? QString("%1").arg(i, 3, 10, QChar('0'))
                                       : QString(" title %1").arg(i, 3, 10, QChar('0')));
    }
}

TEST_F(TreeTest, DuplicateMarksFollowKnownIdentitiesOnly)
{
    fakeIdentity same(1), other(2);
    addDump("3DO", "CD-ROM", "/g/a.iso", same.size, same.md5, same.sh1);
    addDump("3DO", "CD-ROM", "/g/b.iso", same.size, same.md5, same.sh1);
    addDump("3DO", "CD-ROM", "/g/c.iso", other.size, other.md5, other.sh1);
    // Dumps without identity, or with one that is not a number, share their texts but are no
    // duplicates.
    addDump("3DO", "CD-ROM", "/g/d.iso");
    addDump("3DO", "CD-ROM", "/g/e.iso");
    addDump("3DO", "CD-ROM", "/g/f.iso", "12abc", same.md5, same.sh1);
    addDump("3DO", "CD-ROM", "/g/g.iso", "12abc", same.md5, same.sh1);
    addDump("3DO", "NVRAM", "/n/one.ram");
    addDump("3DO", "NVRAM", "/n/two.ram");
    tree->rebuildTree("3DO", platform3DO::mediaList());

    QTreeWidgetItem *cd = group(0);
    // Looks the item up on each call, so it stays usable after a sibling is deleted. The brush
    // style is checked as well as the colour, because a brush that paints nothing still has a
    // colour.
    auto marked = [&](const char *path) {
        return childByKey(cd, path)->background(0).color() == gColorDublicate &&
               childByKey(cd, path)->background(0).style() == Qt::SolidPattern;
    };
    EXPECT_TRUE(marked("/g/a.iso"));
    EXPECT_TRUE(marked("/g/b.iso"));
    for (const char *path : {"/g/c.iso", "/g/d.iso", "/g/e.iso", "/g/f.iso", "/g/g.iso"})
        EXPECT_FALSE(marked(path)) << path;
    for (int i = 0; i < group(4)->childCount(); ++i)
        EXPECT_EQ(group(4)->child(i)->background(0).style(), Qt::NoBrush);
    // An explicit call on the storage group has to change nothing either: no marks and no total.
    tree->markDuplicates(group(4));
    EXPECT_EQ(group(4)->child(0)->background(0).style(), Qt::NoBrush);
    EXPECT_TRUE(group(4)->statusTip(0).isEmpty());

    // One of the pair goes: the other loses its mark.
    delete childByKey(cd, "/g/b.iso");
    tree->markDuplicates(cd);
    EXPECT_FALSE(marked("/g/a.iso"));
    EXPECT_EQ(childByKey(cd, "/g/a.iso")->background(0).style(), Qt::NoBrush);
    // Seven discs were added and one was deleted.
    EXPECT_EQ(cd->statusTip(0), QString("Всего: 6"));
}

TEST_F(TreeTest, CurrentItemSendsTheAnnotationOfKnownDumpsOnly)
{
    fakeIdentity id(3);
    addDump("3DO", "CD-ROM", "/g/a.iso", id.size, id.md5, id.sh1);
    addDump("3DO", "CD-ROM", "/g/b.iso"); // no identity
    tree->rebuildTree("3DO", platform3DO::mediaList());
    AXObject document;
    document.node("legend")->setAttribute("name", "First");
    // Written after the rebuild, so the tree cannot have seen this document while it was built. It
    // has to be read when the item is selected.
    writeAnnotation("CD-ROM", id, document);
    // A file that dumps without identity would all share.
    QFile shared(dir() + "/3DO/CD-ROM/...anno");
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("<root><legend name=\"shared\"/></root>");
    shared.close();

    QStringList received;
    QObject::connect(tree.get(), &dumpLibrary::signal_InfoUpdated, [&](AXObject *info) {
        // The title is turned into text inside the handler, so nothing refers to the sent document
        // once the signal has returned.
        received << (info ? toQString(info->node("legend")->attribute("name").toString()) : QString("null"));
    });
    QTreeWidgetItem *cd = group(0);
    tree->setCurrentItem(childByKey(cd, "/g/a.iso"));
    tree->setCurrentItem(childByKey(cd, "/g/b.iso"));
    document.node("legend")->setAttribute("name", "Second");
    writeAnnotation("CD-ROM", id, document);
    // Selecting the same dump again must send the new title, which shows that the document is read
    // afresh each time and not kept from the first selection.
    tree->setCurrentItem(childByKey(cd, "/g/a.iso"));
    tree->setCurrentItem(cd);
    tree->setCurrentItem(group(6));
    const int before = received.size();
    tree->setCurrentItem(nullptr);
    EXPECT_EQ(received.size(), before) << "clearing the selection sends nothing";
    // In order: a.iso, b.iso without identity, a.iso again, then the disc group and the recordings
    // group. Items without an annotation send a null pointer, so a listener can clear its view.
    EXPECT_EQ(received, QStringList({"First", "null", "Second", "null", "null"}));
}

TEST_F(TreeTest, AttachedDumpItemOfTheGameMediumSlots)
{
    ATArray<platformMediaSlot> slotList;
    for (const char *id : {"BIOS", "DISC-A", "DISC-B"}) {
        platformMediaSlot slot;
        slot.kind = 1;
        // Flag value 2 sets the two disc slots apart from the BIOS slot. attachedDumpItem() has to
        // pass over the attached BIOS and over DISC-A, which has nothing attached, to arrive at
        // DISC-B.
        slot.flags = QByteArray(id) == "BIOS" ? 0 : 2;
        slot.id = id;
        slotList.append(slot);
    }
    addDump("Test", "BIOS", "/r/bios.bin");
    addDump("Test", "DISC-A", "/g/a.bin");
    addDump("Test", "DISC-B", "/g/b.bin");
    library->node("Platform-Test/BIOS")->setAttribute("attach", "/r/bios.bin");
    library->node("Platform-Test/DISC-B")->setAttribute("attach", "/g/b.bin");
    tree->rebuildTree("Test", slotList);
    ASSERT_TRUE(tree->attachedDumpItem());
    EXPECT_EQ(tree->attachedDumpItem()->data(0, dumpLibrary::roleKey).toString(), QString("/g/b.bin"));
    // A path is attached, but no dump in the group has it. The result is null and not some other
    // dump of the slot.
    library->node("Platform-Test/DISC-B")->setAttribute("attach", "/g/unlisted.bin");
    EXPECT_EQ(tree->attachedDumpItem(), nullptr);
    EXPECT_FALSE(tree->loadState(nullptr, -1)) << "no stack is open";
}

TEST_F(TreeTest, DiscContentFoldersBeforeFilesAndExplicitIcons)
{
    const QString disc = writeFile("disc.iso", discImage());
    addDump("3DO", "CD-ROM", disc);
    tree->rebuildTree("3DO", platform3DO::mediaList());
    QTreeWidgetItem *item = group(0)->child(0);

    AXObject files;
    // The file comes before both folders in the document, and "System" before "Empty". The
    // expected order therefore shows that folders are moved to the front while keeping their own
    // order, without sorting by name.
    files.addChild("file")->setAttribute("name", "LaunchMe");
    AXObject *system = files.addChild("dir");
    system->setAttribute("name", "System");
    system->addChild("file")->setAttribute("name", "Kernel");
    files.addChild("dir")->setAttribute("name", "Empty");
    AXObject nothing;
    // A document without entries returns false and adds no children, so the caller can tell that
    // there is nothing to open.
    EXPECT_FALSE(tree->addContentItems(&nothing, item));
    EXPECT_EQ(item->childCount(), 0);
    ASSERT_TRUE(tree->addContentItems(&files, item));
    ASSERT_EQ(item->childCount(), 3);
    const QStringList expected = {"System", "Empty", "LaunchMe"};
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem *child = item->child(i);
        EXPECT_EQ(child->text(0), expected[i]);
        EXPECT_EQ(dumpLibrary::itemKindOf(child), dumpLibrary::itemContent);
        EXPECT_EQ(child->data(0, dumpLibrary::roleKey).toString(), QString(i < 2 ? "dir" : "file"));
        EXPECT_TRUE(sameIcon(child->icon(0), i < 2 ? gIconDir : gIconFile));
        EXPECT_FALSE(child->flags() & Qt::ItemIsSelectable);
    }
    // Folders are filled recursively, and an empty folder stays in the tree without children.
    ASSERT_EQ(item->child(0)->childCount(), 1);
    EXPECT_EQ(item->child(0)->child(0)->text(0), QString("Kernel"));
    EXPECT_EQ(item->child(1)->childCount(), 0);

    // An icon set on a dump replaces the one the tree would make for it.
    item->setIcon(0, gIconState);
    EXPECT_TRUE(sameIcon(item->icon(0), gIconState));
}

// ---- recordings ----

Bytes recording(const std::string &version, const Bytes &more = {})
{
    // The smallest head a recording needs: a RECR chunk, then PVER, whose version text names the
    // platform before its first colon. Further chunks follow in "more".
    return chunkBytes("RECR", 0, "2.1", {}) + chunkBytes("PVER", 0, version, {}) + more;
}

TEST_F(TreeTest, RecordingsAreRegisteredFromTheirHeaders)
{
    tree->rebuildTree("3DO", platform3DO::mediaList());
    const Bytes thumbnail = pngBytes(filled(8, 6, qRgb(255, 128, 0)));
    // The file name holds the characters that the configuration's path syntax uses, so both the
    // registration and the later lookup depend on the escaping done by recordElementPath().
    const QString good =
        writeFile("rec/a,b=c#d.recplay", recording("3DO:1:2.8", chunkBytes("TIME", 0, "", Bytes(20, '1')) +
                                                                    chunkBytes("IMAG", 0, "", thumbnail)));
    // The part between the two colons may be empty. "3DO" without any colon, two lines further
    // down, is refused.
    const QString plain = writeFile("rec/plain.recplay", recording("3DO::2.8"));
    const QString foreign = writeFile("cv/cv game.recplay", recording("ColecoVision:1:2.8"));
    const QString noVersion = writeFile("rec/nover.recplay", recording("3DO"));
    const QString notPver = writeFile("rec/other.recplay", chunkBytes("RECR", 0, "2.1", {}) +
                                                               chunkBytes("TIME", 0, "3DO:1:2.8", {}));

    // The first file is given twice to check for double registration. The last one is damaged and
    // lies in "rec", after one from "cv", so "last-path" can only end as "rec" if damaged files
    // set it too.
    for (const QString &file : {good, good, plain, foreign, noVersion, notPver}) tree->addRecord(file);
    AXObject *records = library->node("Platform-3DO/Records");
    ASSERT_EQ(records->childList("Rec").count(), 2) << "the same file once; damaged ones never";
    EXPECT_TRUE(library->find(fromQString(recordElementPath("3DO", good))));
    EXPECT_EQ(
        toQString(library->find(fromQString(recordElementPath("3DO", good)))->attribute("path").toString()),
        good);
    EXPECT_TRUE(library->find(fromQString(recordElementPath("ColecoVision", foreign))));
    EXPECT_EQ(toQString(records->attribute("last-path").toString()), dir() + "/rec") << "set in every case";

    QTreeWidgetItem *videos = group(6);
    ASSERT_EQ(videos->childCount(), 2) << "the other platform's recording is not shown";
    QTreeWidgetItem *goodItem = childByKey(videos, good);
    ASSERT_TRUE(goodItem);
    EXPECT_EQ(goodItem->text(0), QString("a,b=c#d"));
    EXPECT_EQ(dumpLibrary::itemKindOf(goodItem), dumpLibrary::itemRecord);
    // The icon comes from the IMAG chunk: qRgb(255, 128, 0) is 0xFF8000. A recording without that
    // chunk keeps a null icon.
    EXPECT_EQ(iconColor(goodItem->icon(0)), 0xFF8000u);
    EXPECT_TRUE(childByKey(videos, plain)->icon(0).isNull());
    // itemNode() gives recordings the shared sink and not their Rec element, so nothing may be
    // stored through it for a recording.
    EXPECT_EQ(tree->itemNode(goodItem)->name, AString("ErrorAccess"));

    // A recording deleted outside the program leaves the collection at the next rebuild.
    QFile::remove(plain);
    tree->refresh();
    // The element itself is gone and not just its item, so the count in the configuration falls
    // from 2 to 1.
    EXPECT_EQ(records->childList("Rec").count(), 1);
    EXPECT_EQ(group(6)->childCount(), 1);
}

TEST_F(TreeTest, HostileRecordingsEndTheWalk)
{
    tree->rebuildTree("3DO", platform3DO::mediaList());
    const Bytes png = pngBytes(filled(8, 6, qRgb(255, 255, 0)));
    struct Case {
        const char *name;
        Bytes bytes;
        // Damage behind a valid PVER chunk costs only the thumbnail, and the file is still
        // registered. Damage in or before that chunk, or a platform name that cannot be used,
        // refuses the whole file.
        bool registered;
    };
    // The last argument of chunkBytes() replaces the length written in the chunk's head, while the
    // payload stays as it is. This makes heads that contradict their data.
    const std::vector<Case> cases = {
        // A chunk of total length 0 would hold the walk in place; the IMAG behind it is never reached.
        {"zero", recording("3DO:1:2.8", chunkBytes("TIME", 0, "", {}, 0) + chunkBytes("IMAG", 0, "", png)),
         true},
        // A length below 16 would move it backwards.
        {"back", recording("3DO:1:2.8", chunkBytes("TIME", 0, "", {}, 8) + chunkBytes("IMAG", 0, "", png)),
         true},
        // A thumbnail that claims 4 GiB is never read.
        {"huge", recording("3DO:1:2.8", chunkBytes("IMAG", 0, "", png, 0xFFFFFFF0u)), true},
        // A truncated head after the version.
        {"cut", recording("3DO:1:2.8", Bytes(10, 'I')), true},
        // A picture wider than any thumbnail.
        {"wide", recording("3DO:1:2.8", chunkBytes("IMAG", 0, "", pngBytes(filled(5000, 1, 0)))), true},
        // A version header longer than its chunk or than the file.
        {"pver", chunkBytes("RECR", 0, "2.1", {}) + chunkBytes("PVER", 0, "3DO:1:2.8", {}, 20), false},
        {"pver-long", chunkBytes("RECR", 0, "2.1", {}) + chunkBytes("PVER", 0, "3DO:1:2.8", {}, 0x7FFFFFFF),
         false},
        // A head shorter than 16 bytes.
        {"short", Bytes({'R', 'E', 'C', 'R', 0, 0}), false},
        // A platform name that would address other elements of the configuration.
        {"path", recording("3DO/CD-ROM:1:2.8"), false},
        {"pred", recording("3DO<5>:1:2.8"), false},
        {"empty", recording(":1:2.8"), false},
    };
    for (const Case &c : cases) {
        const QString file = writeFile(QString("hostile/%1.recplay").arg(c.name), c.bytes);
        tree->addRecord(file);
        // Each case has its own file name, so its item can be looked up by path without mixing
        // with the recordings registered before it.
        QTreeWidgetItem *item = childByKey(group(6), file);
        EXPECT_EQ(item != nullptr, c.registered) << c.name;
        if (item) {
            EXPECT_TRUE(item->icon(0).isNull()) << c.name;
        }
    }
    // The refused names must leave no trace. "3DO<5>" could have added a second Platform-3DO
    // element, and "3DO/CD-ROM" a Records element inside the disc slot.
    EXPECT_EQ(library->childList("Platform-3DO").count(), 1);
    EXPECT_EQ(library->find("Platform-3DO/CD-ROM/Records"), nullptr);
}

} // namespace
