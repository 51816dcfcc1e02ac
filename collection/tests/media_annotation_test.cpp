// The adapters the collection makes for its dumps (class table, binar archives of the right
// platform and slot only, the stored identity handed over, the default storage file), the
// media table's release, and the annotation document's codecs with damaged and hostile input.
#include "collection/tests/library_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include "3do/platform/platform_3do.h"
#include "8bit/dumpadapter_cv.h"
#include "8bit/dumpadapter_sms.h"
#include "8bit/platform_cv.h"
#include "8bit/platform_sms.h"
#include "acore/apack.h"
#include "acore/atranslate.h"
#include "collection/annotation.h"
#include "collection/libraryconfig.h"
#include "frontend/prompt.h"
#include "media/dumpadapter.h"
#include "media/dumpadapter_3do_cd.h"
#include "media/dumpadapter_3do_nvram.h"
#include "media/dumpadapter_3do_rom.h"
#include "testsupport/synthetic_media.h"

namespace {

// A valid disc without a banner, so items made from it show the plain CD icon unless an annotation
// brings a picture.
Bytes discImage()
{
    synth::OperaVolume volume;
    volume.root.files.push_back({"LaunchMe", synth::countingBytes(5000)});
    return synth::plainImage(synth::buildOperaVolume(volume));
}

Bytes biosImage()
{
    // One MiB with a single volume at offset 0. The volume's name matters: "rom" is accepted by
    // the BIOS slot, while the font slot needs "rom2".
    return synth::romDump(1 << 20, {{0, synth::romVolume("rom")}});
}

// The platform whose slots the test works with, by name.
ATArray<platformMediaSlot> slotsOf(const QString &platform)
{
    // Every other name falls through to the SMS table, so a misspelt platform does not fail here.
    if (platform == "3DO") return platform3DO::mediaList();
    if (platform == "ColecoVision") return platformCV::description().media;
    return platformSMS::description().media;
}

class MediaTest : public LibraryFixture {
protected:
    // The path is taken by value, so a path filled in by createAdapter() does not reach the
    // caller. Tests that check it call createAdapter() directly with a variable of their own. The
    // caller owns the result.
    std::unique_ptr<dumpAdapter> open(const QString &platform, int slot, QString path)
    {
        // Has to come first, because createAdapter() takes the platform and the slot table from
        // the last rebuild.
        tree->rebuildTree(platform, slotsOf(platform));
        return std::unique_ptr<dumpAdapter>(tree->createAdapter(slot, path));
    }
};

TEST_F(MediaTest, AdapterClassFollowsPlatformAndSlot)
{
    const QString disc = writeFile("disc.iso", discImage());
    const QString bios = writeFile("bios.bin", biosImage());
    const QString font = writeFile("font.bin", synth::romDump(1 << 20, {{0, synth::romVolume("rom2")}}));
    Bytes cvBiosBytes(0x2000, 0);
    // The first two bytes tell the ColecoVision probes what they have: 31 B9 here for the system
    // ROM, AA 55 below for the cartridge.
    cvBiosBytes[0] = 0x31;
    cvBiosBytes[1] = 0xB9;
    const QString cvBios = writeFile("coleco.rom", cvBiosBytes);
    Bytes cartBytes(0x4000, 0);
    cartBytes[0] = 0xAA;
    cartBytes[1] = 0x55;
    const QString cvCart = writeFile("game.col", cartBytes);
    const QString smsCart = writeFile("game.sms", Bytes(0x8000, 0x3C));

    // Each adapter is a temporary that is destroyed at the end of its statement, so no file is
    // still held when the next line opens one.
    EXPECT_TRUE(dynamic_cast<dumpAdapter3DOcd *>(open("3DO", 0, disc).get()));
    EXPECT_TRUE(dynamic_cast<dumpAdapter3DOrom *>(open("3DO", 1, bios).get()));
    EXPECT_TRUE(dynamic_cast<dumpAdapter3DOrom *>(open("3DO", 2, font).get()));
    // Slots 1 and 2 use the same class, so the refusal comes from the volume inside the image and
    // not from the choice of class.
    EXPECT_FALSE(open("3DO", 2, bios)) << "a BIOS is no font ROM";
    EXPECT_TRUE(dynamic_cast<dumpAdapterCVrom *>(open("ColecoVision", 0, cvBios).get()));
    EXPECT_TRUE(dynamic_cast<dumpAdapterCVrom *>(open("ColecoVision", 1, cvCart).get()));
    EXPECT_FALSE(open("ColecoVision", 1, cvBios)) << "the cartridge probe refuses a system ROM";
    EXPECT_TRUE(dynamic_cast<dumpAdapterSMSrom *>(open("SMS", 0, smsCart).get()));
    EXPECT_FALSE(open("3DO", 0, smsCart)) << "no 3DO volume label";
    EXPECT_FALSE(open("3DO", 0, dir() + "/missing.iso"));
    EXPECT_FALSE(open("3DO", 0, dir())) << "a folder is no dump";

    // Slots outside the table get the plain adapter.
    ATArray<platformMediaSlot> slotList = platformSMS::description().media;
    // The SMS table is extended by two slots, which take the indexes 1 and 2. "CD-ROM" is also the
    // id of a 3DO slot, but under the platform SMS it must not lead to the 3DO disc adapter.
    platformMediaSlot extra;
    extra.kind = 1;
    extra.id = "EXTRA";
    slotList.append(extra);
    platformMediaSlot disc2;
    disc2.kind = 0;
    disc2.id = "CD-ROM";
    slotList.append(disc2);
    tree->rebuildTree("SMS", slotList);
    QString path = smsCart;
    std::unique_ptr<dumpAdapter> plain(tree->createAdapter(1, path));
    ASSERT_TRUE(plain);
    // Compares the exact type. A dynamic_cast to the base class would succeed for the specialised
    // adapters as well and prove nothing.
    EXPECT_EQ(typeid(*plain), typeid(dumpAdapter));
    path = disc;
    std::unique_ptr<dumpAdapter> plainDisc(tree->createAdapter(2, path));
    ASSERT_TRUE(plainDisc);
    EXPECT_EQ(typeid(*plainDisc), typeid(dumpAdapter));
}

TEST_F(MediaTest, EmptyPathsAndTheDefaultStorageFile)
{
    QString path;
    std::unique_ptr<dumpAdapter> nvram = open("3DO", 4, path);
    tree->rebuildTree("3DO", slotsOf("3DO"));
    // open() worked on a copy, so "path" is still empty here. This call gets the variable itself
    // and writes the name of the default storage file into it. The new adapter is made before the
    // old one is deleted.
    nvram.reset(tree->createAdapter(4, path));
    ASSERT_TRUE(nvram);
    EXPECT_TRUE(dynamic_cast<dumpAdapter3DOnvram *>(nvram.get()));
    EXPECT_EQ(path, dir() + "/3DO/NVRAM.ram");
    EXPECT_TRUE(QFileInfo::exists(path));
    // Storage has to be writable, as the machine saves into it.
    EXPECT_TRUE(nvram->fileProto()->mode & AFileProto::Write);

    QString discPath;
    // Only storage has a default file. A disc slot with an empty path gives no adapter and leaves
    // the path as it was.
    EXPECT_EQ(tree->createAdapter(0, discPath), nullptr);
    EXPECT_TRUE(discPath.isEmpty());
}

TEST_F(MediaTest, ShortDiscsAreOfferedForConversionOutsideTheTreeOnly)
{
    Bytes image = discImage();
    // One block of 2048 bytes is missing at the end, so the volume label is intact but the image
    // is shorter than the volume it describes.
    image.resize(image.size() - 2048);
    const QString disc = writeFile("short.iso", image);
    addDump("3DO", "CD-ROM", disc);
    ScriptedPrompt script;
    ScopedPrompt scope(&script);
    tree->rebuildTree("3DO", slotsOf("3DO"));
    // The short disc is shown as a problem. Rebuilding tries an adapter for each listed file, so a
    // question at this point could come up once per short disc.
    EXPECT_TRUE(sameIcon(group(0)->child(0)->icon(0), gIconProblem));
    EXPECT_TRUE(script.asked.isEmpty()) << "drawing the tree asks nothing";

    QString path = disc;
    // Outside the tree the same file leads to a question for a target file. With no name given
    // there is no copy, and therefore no adapter.
    EXPECT_EQ(tree->createAdapter(0, path), nullptr) << "the copy was declined";
    ASSERT_EQ(script.count("saveFileName"), 1);
    // The caption and the filter as they stand; the dialog's note states how much the copy
    // would write.
    EXPECT_EQ(script.asked[0].title, QString("Сконвертировать образ?"));
    EXPECT_EQ(script.asked[0].filter, QString("Бинарный файл (*.bin)"));
    const QString note = script.asked[0].informative;
    EXPECT_TRUE(note.startsWith(QString("Копия займёт ")) && note.endsWith('.') && !note.contains("%1"))
        << note.toStdString();
    // The fixed beginning is 13 characters long, counted as characters and not as UTF-8 bytes.
    // Together with the final dot that makes 14, so what remains is the size alone, kept for the
    // translated note below.
    const QString size = note.mid(13, note.size() - 14);
    EXPECT_TRUE(size.contains(QRegularExpression("^[0-9]"))) << size.toStdString();

    // The caption and the filter are shown as they stand even where the translation table
    // holds them; the note passes through it.
    const char *texts[3][2] = {{"Сконвертировать образ?", "Convert the image?"},
                               {"Бинарный файл (*.bin)", "Binary file (*.bin)"},
                               {"Копия займёт %1.", "The copy takes %1."}};
    ATHash<AString, AString> english, untranslated;
    // Fills two tables with the same keys: one with English texts and one with empty translations,
    // which later overwrites the first.
    for (const auto &text : texts) {
        english.insert(AString(text[0]), AString(text[1]));
        untranslated.insert(AString(text[0]), AString());
    }
    translationEntry(english);
    path = disc;
    EXPECT_EQ(tree->createAdapter(0, path), nullptr);
    // Stands before the next ASSERT, which would leave the test when it fails. The English texts
    // would then remain in the table for the tests that follow.
    translationEntry(untranslated);
    ASSERT_EQ(script.count("saveFileName"), 2);
    EXPECT_EQ(script.asked[1].title, QString("Сконвертировать образ?"));
    EXPECT_EQ(script.asked[1].filter, QString("Бинарный файл (*.bin)"));
    // Only the note is translated, and the size is put in after the translation: the same value
    // must appear in the English sentence.
    EXPECT_EQ(script.asked[1].informative, QString("The copy takes %1.").arg(size));
}

TEST_F(MediaTest, BinarArchivesOfThePlatformAndSlotOnly)
{
    const QString bios = writeFile("bios.bin", biosImage());
    std::unique_ptr<dumpAdapter> source = open("3DO", 1, bios);
    ASSERT_TRUE(source);
    // Written in upper case on purpose, so that opening it depends on the suffix comparison
    // ignoring case.
    const QString archive = dir() + "/bios.BINAR";
    ASSERT_EQ(packBinAr(source.get(), fromQString(archive), "3DO", "BIOS"), binArPackResult::Done);
    // Lets go of the source adapter before the archive is opened, so the checks below concern the
    // archive alone.
    source.reset();

    std::unique_ptr<dumpAdapter> packed = open("3DO", 1, archive);
    ASSERT_TRUE(packed) << "the suffix is compared in lower case";
    EXPECT_TRUE(packed->isBinAr());
    // An archive does not change the class: the slot still decides, and being packed is a property
    // of the adapter.
    EXPECT_TRUE(dynamic_cast<dumpAdapter3DOrom *>(packed.get()));
    EXPECT_FALSE(open("3DO", 2, archive)) << "packed from another slot";
    EXPECT_FALSE(open("3DO", 0, archive));
    EXPECT_FALSE(open("ColecoVision", 0, archive)) << "packed for another platform";

    // Only the last suffix counts.
    QFile::copy(bios, dir() + "/bios.binar.bin");
    std::unique_ptr<dumpAdapter> plain = open("3DO", 1, dir() + "/bios.binar.bin");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isBinAr());
}

TEST_F(MediaTest, StoredIdentityIsHandedOverWhenWellFormed)
{
    const QString bios = writeFile("bios.bin", biosImage());
    tree->rebuildTree("3DO", slotsOf("3DO"));
    QString path = bios;
    std::unique_ptr<dumpAdapter> reference(tree->createAdapter(1, path));
    // The identity computed from the image itself, against which all the refused stored values are
    // compared below.
    const dumpSignature real = reference->calcSignature(true);
    ASSERT_FALSE(real.isEmpty());
    reference.reset();

    // A stored identity the image does not have shows that nothing was read.
    fakeIdentity stored(77, 4242);
    AXObject *dump = addDump("3DO", "BIOS", bios, stored.size, stored.md5, stored.sh1);
    path = bios;
    std::unique_ptr<dumpAdapter> adapter(tree->createAdapter(1, path));
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->signature().size, 4242);
    EXPECT_EQ(toQString(adapter->signature().md5.toHex(false, false)), stored.md5);

    // No size, size 0, a size that is no number or a damaged digest: the identity is unknown
    // and is computed from the image, never taken as 0 bytes.
    for (const char *size : {"", "0", "12abc", "-5", "99999999999999999999"}) {
        dump->setAttribute("size", size);
        path = bios;
        adapter.reset(tree->createAdapter(1, path));
        ASSERT_TRUE(adapter) << size;
        EXPECT_EQ(adapter->signature(), real) << size;
    }
    dump->setAttribute("size", fromQString(stored.size));
    // The size is made valid again first, so that only the digest is wrong. The text has exactly
    // 32 characters: its length passes and the characters themselves have to be checked.
    dump->setAttribute("md5", "not hex at all, but 32 chars....");
    adapter.reset(tree->createAdapter(1, path));
    EXPECT_EQ(adapter->signature(), real);
}

TEST_F(MediaTest, ReleaseMediaDeletesEveryAdapter)
{
    const QString bios = writeFile("bios.bin", biosImage());
    tree->rebuildTree("3DO", slotsOf("3DO"));
    QHash<int, dumpAdapter *> media;
    QString path = bios;
    media.insert(1, tree->createAdapter(1, path));
    // A slot without an adapter may stand in the table as a null pointer, and releaseMedia() has
    // to cope with it.
    media.insert(2, nullptr);
    // An empty path makes the storage slot use its default file, so the table holds two real
    // adapters of different classes.
    path.clear();
    media.insert(4, tree->createAdapter(4, path));
    ASSERT_TRUE(media.value(1) && media.value(4));
    tree->releaseMedia(media);
    EXPECT_TRUE(media.isEmpty()); // the leak checker sees whether both adapters went
}

// ---- identity texts ----

TEST(LibraryIdentity, WellFormedIdentitiesOnly)
{
    // Hexadecimal letters in lower case at the exact lengths, 32 for md5 and 40 for sha1. Each
    // refused case below departs from this in one field only.
    const QString md5(32, 'a'), sh1(40, 'b');
    struct Case {
        QString size, md5, sh1, fast;
        bool known;
    } cases[] = {
        {"1", md5, sh1, "", true},
        {"123456789012345678", md5, sh1, md5, true},
        {"", md5, sh1, "", false},
        {"0", md5, sh1, "", false},
        {"12abc", md5, sh1, "", false},
        {"+12", md5, sh1, "", false},
        {"1234567890123456789", md5, sh1, "", false}, // does not fit in 18 digits
        {"1", md5.toUpper(), sh1, "", false},         // stored digests are lower case
        {"1", md5.left(31), sh1, "", false},
        {"1", md5, sh1 + "0", "", false},
        {"1", md5, sh1, "abc", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(identityKnown(c.size, c.md5, c.sh1, c.fast), c.known) << c.size.toStdString();

    dumpIdentityText identity{"1000", md5, sh1, "", true};
    // The order is md5, sha1, size; the fourth identity text is not part of the name.
    EXPECT_EQ(annotationFileName("/app", "3DO", "CD-ROM", identity),
              QString("/app/3DO/CD-ROM/%1.%2.1000.anno").arg(md5, sh1));
    identity.known = false;
    // An unknown identity gives no name at all. Otherwise all dumps with empty texts would share
    // the one file "...anno".
    EXPECT_TRUE(annotationFileName("/app", "3DO", "CD-ROM", identity).isEmpty());
}

// ---- the annotation document ----

QImage picture(int width, int height)
{
    // Neighbouring pixels differ, so a shifted or swapped row or column is noticed. qRgb() keeps
    // the low eight bits of each part: pixel (40, 1) has red 280 - 256 = 24, green 5 and blue 41.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 7, y * 5, (x ^ y) & 0xFF));
    return image;
}

TEST(AnnotationDocument, CodecsRoundTripThroughAFile)
{
    // These tests do not use the fixture, so they have to ask for the application object
    // themselves.
    testApp();
    QTemporaryDir folder;
    AXObject document;
    document.setAttribute("ver", annotationVersion);
    // Characters that have a meaning in XML, quotes and Cyrillic letters, all of which must
    // survive saving and loading as an attribute.
    document.node("legend")->setAttribute("name", "Игра <&> \"один\"");
    // An element that none of the codecs knows. Writing the banner, the text and the problems must
    // leave it in place.
    document.node("custom/inner")->setAttribute("keep", "me");
    setAnnotationBanner(document, picture(320, 240));
    const QString text =
        QString::fromUtf8("Первая строка\nsecond line\t<b>not markup</b>\n") + QString(3000, 'x');
    setAnnotationText(document, text);
    setAnnotationProblems(document, {{"Графика", "мерцает"}, {"Звук", "нет"}});

    const QString file = folder.path() + "/a.anno";
    ASSERT_EQ(document.save(fromQString(file)), 0);
    AXObject loaded;
    ASSERT_TRUE(loaded.load(fromQString(file)));
    // The decoder may deliver another pixel format than the picture was made in. The expected
    // picture is converted first, so that only the pixels are compared.
    EXPECT_EQ(annotationBanner(loaded), picture(320, 240).convertToFormat(annotationBanner(loaded).format()));
    EXPECT_EQ(annotationText(loaded), text);
    const QList<annotationProblem> problems = annotationProblems(loaded);
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0].type, QString("Графика"));
    EXPECT_EQ(problems[1].info, QString("нет"));
    EXPECT_TRUE(loaded.find("custom/inner"));
    EXPECT_EQ(toQString(loaded.attribute("ver").toString()), QString("2.8"));

    // The banner's text is plain base64 of a PNG; replacing it keeps one element.
    const QByteArray base64 = elementText(annotationBannerElement(loaded));
    EXPECT_TRUE(QByteArray::fromBase64(base64).startsWith("\x89PNG"));
    EXPECT_FALSE(base64.contains('\n'));
    setAnnotationBanner(loaded, picture(10, 10));
    // Setting a banner again must replace the old element. A second one beside it would leave it
    // open which of them is read.
    EXPECT_EQ(loaded.childList("banner").count(), 1);
    EXPECT_EQ(annotationBanner(loaded).size(), QSize(10, 10));

    // Empty text and list leave no elements; entries without "info" or "type" are skipped.
    setAnnotationText(loaded, "");
    setAnnotationProblems(loaded, {});
    EXPECT_EQ(loaded.find("annotation"), nullptr);
    EXPECT_EQ(loaded.find("bugreport"), nullptr);
    // Three entries are added and just the last has both attributes, so one problem is left.
    loaded.addChild("entry", "bugreport")->setAttribute("type", "only type");
    loaded.addChild("entry", "bugreport")->setAttribute("info", "only info");
    AXObject *whole = loaded.addChild("entry", "bugreport");
    whole->setAttribute("type", "t");
    whole->setAttribute("info", "i");
    ASSERT_EQ(annotationProblems(loaded).size(), 1);
    EXPECT_EQ(annotationProblems(loaded)[0].type, QString("t"));
}

TEST(AnnotationDocument, DamagedAndHostileValuesDecodeToNothing)
{
    testApp();
    auto bannerOf = [](const QImage &image) {
        AXObject document;
        setAnnotationBanner(document, image);
        return annotationBanner(document);
    };
    // The limit of 4096 is inclusive and holds for width and height separately. The pictures are
    // only 2 pixels thick, so it is the side length that counts here and not the amount of data.
    EXPECT_FALSE(bannerOf(picture(4096, 2)).isNull()) << "at the limit";
    EXPECT_TRUE(bannerOf(picture(4097, 2)).isNull()) << "wider than the limit: not decoded";
    EXPECT_TRUE(bannerOf(picture(2, 4097)).isNull());
    EXPECT_TRUE(decodeAnnotationBanner("this is no picture!").isNull());
    EXPECT_TRUE(decodeAnnotationBanner(QByteArray()).isNull());
    // A banner element with children has no text.
    AXObject nested;
    nested.node("banner/child")->setText("iVBORw0KGgo=");
    EXPECT_TRUE(annotationBanner(nested).isNull());

    auto textOf = [](const QByteArray &base64) {
        AXObject document;
        // The length is passed along, so the text does not depend on a terminating zero.
        document.node("annotation")->setText(AString(base64.constData(), base64.size()));
        return annotationText(document);
    };
    EXPECT_TRUE(textOf("").isEmpty());
    EXPECT_TRUE(textOf("!!!!").isEmpty());
    EXPECT_TRUE(textOf(QByteArray("\x3F\x01\x02garbage").toBase64()).isEmpty()) << "unknown method";
    // A stream that unpacks to more than any free text is refused, not unpacked.
    const std::vector<uint8_t> zeros((size_t(annotationTextLimit) + 4096), 'z');
    const AData bomb = packData(zeros.data(), int(zeros.size()));
    EXPECT_LT(bomb.size(), 1 << 20);
    EXPECT_TRUE(textOf(QByteArray(reinterpret_cast<const char *>(bomb.constData()), bomb.size()).toBase64())
                    .isEmpty());
    // Text stops at the first NUL.
    const QByteArray withNul("abc\0def", 7);
    const AData packed = packData(reinterpret_cast<const uint8_t *>(withNul.constData()), withNul.size());
    EXPECT_EQ(
        textOf(QByteArray(reinterpret_cast<const char *>(packed.constData()), packed.size()).toBase64()),
        QString("abc"));
}

TEST_F(MediaTest, HostileAnnotationFilesShowAsNoAnnotation)
{
    const QString disc = writeFile("Disc.iso", discImage());
    fakeIdentity id(5);
    addDump("3DO", "CD-ROM", disc, id.size, id.md5, id.sh1);
    tree->rebuildTree("3DO", slotsOf("3DO"));
    // Must match the name that annotationFileName() builds for this identity, or the tree would
    // not open the file and every failing case would pass for the wrong reason.
    const QString anno = dir() + "/3DO/CD-ROM/" + id.md5 + "." + id.sh1 + "." + id.size + ".anno";
    struct Case {
        const char *name;
        QByteArray xml;
        QString text;
        bool bannerIcon;
    } cases[] = {
        {"not xml", "<root><legend name=\"x\"", "Disc", false},
        {"binary", QByteArray("\x00\xff\xfe<root/>", 9), "Disc", false},
        {"deep", QByteArray("<a>").repeated(2000), "Disc", false},
        {"banner no picture", "<root><banner>AAAA</banner><legend name=\"Named\"/></root>", " Named", true},
        {"legend markup", "<root><legend name=\"&lt;b&gt;bold&lt;/b&gt;\"/></root>", " <b>bold</b>", false},
    };
    for (const Case &c : cases) {
        QFile file(anno);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.xml);
        file.close();
        // The document is read while the tree is built, so each case needs a rebuild, and the item
        // is fetched again after it.
        tree->rebuildTree("3DO", slotsOf("3DO"));
        QTreeWidgetItem *item = group(0)->child(0);
        EXPECT_EQ(item->text(0), c.text) << c.name;
        if (c.bannerIcon)
            EXPECT_TRUE(item->icon(0).isNull()) << c.name << ": an empty banner still counts";
        else
            EXPECT_TRUE(sameIcon(item->icon(0), gIconCdNoIco)) << c.name;
    }
}

} // namespace
