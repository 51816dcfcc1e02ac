// Dumps in the real window: a cartridge and the archive packed from it share one identity, and
// the slot keeps the one the user attached (or, when its file is gone, the one whose file is
// there) through power-off, a state load and a recording's playback; a file a slot cannot use
// is named in a message while the other chosen files are added; a 4 MB Master System image is
// taken with and without its copier header and runs with all of its banks.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "8bit/dumpadapter_sms.h"
#include "8bit/platform_sms.h"
#include "acore/afile.h"
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "media/dumpadapter.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "shell/shelltext.h"
#include "shell/tests/window_fixture.h"
#include "testsupport/synthetic_media.h"

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString kMaster = QStringLiteral(Z80_CART_DIR "/sms_master.sms");
const QString kColeco = QStringLiteral(Z80_CART_DIR "/cv_cart.bin");

class DumpsSessionTest : public WindowFixture {
protected:
    void runFrames(int n)
    {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(mainLoopIteration(*window));
    }

    QString qpath(const std::string &name) const { return QString::fromStdString(file(name)); }

    QString write(const std::string &name, const QByteArray &bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
        put(name, bytes.toStdString());
        return qpath(name);
    }

    static QByteArray bytesOf(const QString &name)
    {
        QFile in(name);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // The index of the current platform's media slot with that id.
    int slotIndex(const char *id)
    {
        const ATArray<platformMediaSlot> &slotList = window->library->platformSlots();
        for (int i = 0; i < slotList.count(); ++i)
            if (slotList[i].id == AString(id)) return i;
        return -1;
    }

    // Picks the files in the dialog of the slot's own "add" action and waits for the jobs that
    // identify them.
    void pick(int slot, const QStringList &files)
    {
        QAction *action = nullptr;
        for (QAction *candidate : std::as_const(window->mediaActions))
            if (candidate->data().toInt() == slot &&
                candidate->text().startsWith(QString::fromUtf8("Добавить")))
                action = candidate;
        ASSERT_NE(action, nullptr) << slot;
        answers.nameLists.push_back(files);
        bool started = false;
        const QMetaObject::Connection watch =
            QObject::connect(window->library, &dumpLibrary::gen_task, [&] { started = true; });
        action->trigger();
        QElapsedTimer timer;
        timer.start();
        do QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        while (timer.elapsed() < 20000 && (started ? window->tasksDock->isVisible() : timer.elapsed() < 300));
        QObject::disconnect(watch);
        settle(50);
    }

    // The first child of the given kind under the top-level group of groupKind.
    QTreeWidgetItem *firstChild(int groupKind, int kind)
    {
        for (int i = 0; i < window->library->topLevelItemCount(); ++i) {
            QTreeWidgetItem *group = window->library->topLevelItem(i);
            if (dumpLibrary::itemKindOf(group) != groupKind) continue;
            group->setExpanded(true);
            for (int j = 0; j < group->childCount(); ++j)
                if (dumpLibrary::itemKindOf(group->child(j)) == kind) return group->child(j);
        }
        return nullptr;
    }

    // As a person's double click arrives on the item.
    void doubleClick(QTreeWidgetItem *item)
    {
        ASSERT_NE(item, nullptr);
        dumpLibrary *tree = window->library;
        if (item->parent()) item->parent()->setExpanded(true);
        tree->doItemsLayout();
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }

    QString attached(int slot = 0)
    {
        return toQString(window->library->slotElement(slot)->attribute("attach").toString());
    }

    // The texts of the messages asked since the given count.
    QStringList messagesSince(int from)
    {
        QStringList texts;
        for (int i = from; i < answers.asked.count(); ++i)
            if (answers.asked[i].kind == QLatin1String("message")) texts << answers.asked[i].text;
        return texts;
    }
};

// A cartridge and the archive packed from it share one identity. Where the slot ends after a
// session (the power-off's automatic save re-points the slots that took part), a state load and
// a recording's playback, each of which finds its dump by identity.
TEST_F(DumpsSessionTest, TheSlotKeepsTheAttachedDumpOfAnIdentity)
{
    enum Dump { Image, Archive };
    struct Case {
        const char *name;
        bool imageFirst;   // the image's Dump element comes before the archive's
        Dump attach;       // what the user attaches
        bool moveBefore;   // the image is moved away before the session
        bool moveAfter;    // ... after the session, before the state load
        Dump afterSession; // the slot after the power-off's automatic save
        Dump afterLoad;    // after a state load, and after that machine's power-off
        Dump afterPlay;    // after a recording's playback, and after that machine's power-off
    };
    const Case cases[] = {
        {"archive attached, image there", true, Archive, false, false, Archive, Archive, Archive},
        {"archive attached, image moved away", true, Archive, true, false, Archive, Archive, Archive},
        {"image attached, archive there", false, Image, false, false, Image, Image, Image},
        {"image attached and moved away after the session", true, Image, false, true, Image, Archive,
         Archive},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (window) closeWindow();
        std::filesystem::remove_all(file("SMS"));
        const std::string folder = "case" + std::to_string(&c - cases);
        const QString cart = write(folder + "/cart.sms", bytesOf(kMaster));
        const QString packed = qpath(folder + "/packed.binar");
        {
            auto *source = new AFile(fromQString(cart));
            source->open(AFileProto::Read);
            dumpAdapterSMSrom adapter(source);
            ASSERT_EQ(packBinAr(&adapter, fromQString(packed), "SMS", "CARTRIDGE"), binArPackResult::Done);
        }
        const auto pathOf = [&](Dump d) { return d == Image ? cart : packed; };
        const auto stackOf = [&](Dump d) {
            return QStringLiteral("SMS/Machine-Save-States/") + (d == Image ? "cart" : "packed") + ".states";
        };

        openWindow("<root Platform=\"SMS\"/>");
        MainWindow &w = *window;
        // The image's element is written when its identifying job reports; the archive's at
        // once, from its header. Picked one after the other, the first picked comes first.
        pick(0, {pathOf(c.imageFirst ? Image : Archive)});
        pick(0, {pathOf(c.imageFirst ? Archive : Image)});
        if (HasFatalFailure()) return;
        ASSERT_NE(dumpItem(cart), nullptr);
        ASSERT_NE(dumpItem(packed), nullptr);
        const ATArray<AXObject *> dumps = w.library->slotElement(0)->childList("Dump");
        ASSERT_EQ(dumps.count(), 2);
        ASSERT_EQ(toQString(dumps[0]->attribute("path").toString()), pathOf(c.imageFirst ? Image : Archive));
        ASSERT_EQ(toQString(dumps[0]->attribute("sh1").toString()),
                  toQString(dumps[1]->attribute("sh1").toString()));

        if (c.moveBefore) {
            ASSERT_TRUE(QFile::rename(cart, cart + ".away"));
        }
        doubleClick(dumpItem(pathOf(c.attach)));
        ASSERT_EQ(attached(), pathOf(c.attach));

        // A recorded session; the power-off saves its automatic state into the game's stack.
        w.actTestMode->trigger();
        w.actRecord->trigger();
        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr);
        runFrames(30);
        w.actPower->trigger();
        w.actRecord->trigger();
        EXPECT_EQ(attached(), pathOf(c.afterSession));
        EXPECT_TRUE(QFile::exists(stackOf(c.afterSession)));
        // The next start runs on the same slot.
        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr);
        runFrames(2);
        w.actPower->trigger();
        EXPECT_EQ(attached(), pathOf(c.afterSession));

        // The newest state, double-clicked while the machine is off.
        if (c.moveAfter) {
            ASSERT_TRUE(QFile::rename(cart, cart + ".away"));
        }
        doubleClick(firstChild(dumpLibrary::itemStates, dumpLibrary::itemState));
        ASSERT_NE(w.platform, nullptr) << "the state was not loaded";
        EXPECT_EQ(attached(), pathOf(c.afterLoad));
        runFrames(2);
        w.actPower->trigger();
        EXPECT_EQ(attached(), pathOf(c.afterLoad));

        // The session's recording, double-clicked; F8 stops its playback and the machine runs on.
        doubleClick(firstChild(dumpLibrary::itemRecords, dumpLibrary::itemRecord));
        ASSERT_TRUE(w.frontend->isPlaying());
        EXPECT_EQ(attached(), pathOf(c.afterPlay));
        runFrames(3);
        w.actLoad->trigger();
        ASSERT_FALSE(w.frontend->isPlaying());
        w.actPower->trigger();
        EXPECT_EQ(attached(), pathOf(c.afterPlay));
        EXPECT_EQ(w.library->gameName(),
                  c.afterPlay == Image ? QStringLiteral("cart") : QStringLiteral("packed"));
        EXPECT_EQ(messagesSince(0), QStringList());
    }
}

// Files a slot cannot use, picked in its own dialog together with a good one: one message for
// each, naming the file with its size, and the good one is added all the same.
TEST_F(DumpsSessionTest, ARefusedFileIsNamedAndTheOthersAreAdded)
{
    // The 3DO BIOS bank holds its ROM volume labelled "rom"; the BIOS, font and FMV banks in
    // one file make a 3 MB dump.
    QByteArray bios(0x100000, '\0');
    const synth::Bytes volume = synth::romVolume("rom");
    std::memcpy(bios.data() + 0x80000, volume.data(), volume.size());
    QByteArray coleco64(0x10000, '\x11');
    coleco64[0] = char(0xAA);
    coleco64[1] = char(0x55);

    struct Case {
        const char *config, *slot;
        QStringList files; // in the dialog's order
        QStringList refused;
        QString good;
    };
    const QString bigSms = write("sms/five.sms", QByteArray(5 << 20, '\x33'));
    const QString emptySms = write("sms/empty.sms", QByteArray());
    const QString cart = write("sms/cart.sms", bytesOf(kMaster));
    const QString banks = write("3do/banks.rom", bios + QByteArray(0x200000, '\x22'));
    const QString goodBios = write("3do/bios.rom", bios);
    const QString bigCv = write("cv/big.col", coleco64);
    const QString cvCart = write("cv/cart.col", bytesOf(kColeco));
    const Case cases[] = {
        {"<root Platform=\"SMS\"/>", "CARTRIDGE", {bigSms, cart, emptySms}, {bigSms, emptySms}, cart},
        {"<root Platform=\"3DO\"/>", "BIOS", {banks, goodBios}, {banks}, goodBios},
        {"<root Platform=\"ColecoVision\"/>", "CARTRIDGE", {bigCv, cvCart}, {bigCv}, cvCart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        if (window) closeWindow();
        openWindow(c.config);
        const int slot = slotIndex(c.slot);
        ASSERT_GE(slot, 0);
        const int before = answers.asked.count();
        pick(slot, c.files);
        if (HasFatalFailure()) return;
        const QStringList messages = messagesSince(before);
        ASSERT_EQ(messages.count(), c.refused.count()) << messages.join('\n').toStdString();
        for (int i = 0; i < c.refused.count(); ++i) {
            const QString &file = c.refused[i];
            EXPECT_EQ(messages[i],
                      QString::fromUtf8("Файл %1 (%2 байт) не добавлен в коллекцию: это не дамп, который "
                                        "может использовать слот %3.")
                          .arg(file, QString::number(QFileInfo(file).size()), c.slot));
            EXPECT_EQ(dumpItem(file), nullptr) << file.toStdString();
        }
        EXPECT_NE(dumpItem(c.good), nullptr) << c.good.toStdString();
    }

    // What a person sees: the program's own message box, grabbed and closed by a timer.
    Prompt real;
    ScopedPrompt shown(&real);
    QString grabbed;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        grabbed = box->text();
        EXPECT_TRUE(box->grab().save(QString::fromStdString(artefact("shell_dumps_refused_file.png"))));
        box->done(QMessageBox::Ok);
    });
    poll.start(100);
    QTimer::singleShot(10000, [] {
        if (QWidget *left = QApplication::activeModalWidget()) left->close();
    });
    EXPECT_TRUE(window->library->addFile(slotIndex("CARTRIDGE"), bigCv));
    poll.stop();
    EXPECT_TRUE(grabbed.startsWith(QString::fromUtf8("Файл ") + bigCv)) << grabbed.toStdString();
}

// A 4 MB cartridge is taken with and without its 512-byte copier header, and the machine sees
// all 256 banks of the image through its mapper, each bank holding its own number.
TEST_F(DumpsSessionTest, FourMegabyteCartridgesWithAndWithoutTheirHeader)
{
    QByteArray image(0x400000, '\0');
    for (int bank = 0; bank < 256; ++bank) std::memset(image.data() + bank * 0x4000, bank, 0x4000);
    const QString plain = write("big/plain.sms", image);
    const QString headed = write("big/headed.sms", QByteArray(512, '\xEE') + image);
    ASSERT_EQ(QFileInfo(headed).size(), 4194816);

    openWindow("<root Platform=\"SMS\"/>");
    MainWindow &w = *window;
    pick(0, {plain, headed});
    if (HasFatalFailure()) return;
    EXPECT_EQ(messagesSince(0), QStringList());
    for (const QString &cart : {plain, headed}) {
        SCOPED_TRACE(cart.toStdString());
        doubleClick(dumpItem(cart));
        ASSERT_EQ(attached(), cart);
        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr);
        platformSMS &machine = *static_cast<platformSMS *>(w.platform);
        EXPECT_EQ(machine.cartridgeSize, 0x400000);
        EXPECT_EQ(machine.bankMask, 255);
        ASSERT_EQ(machine.mapperKind, 1);
        for (int bank = 0; bank < 256; ++bank) {
            machine.cpu.memWrite(0xFFFE, uint8_t(bank));
            ASSERT_EQ(machine.cpu.memRead(0x4000), bank) << "bank " << bank;
            ASSERT_EQ(machine.cpu.memRead(0x7FFF), bank) << "bank " << bank;
        }
        w.actPower->trigger();
        EXPECT_EQ(attached(), cart);
    }
    EXPECT_EQ(messagesSince(0), QStringList());
}

// The file names that Qt's own file dialog lists in the folder under the first (default) filter
// of the filter text; its picture goes to the artefacts.
QStringList listedByDialog(const QString &folder, const QString &filter, const std::string &picture)
{
    QFileDialog dialog(nullptr, QString(), folder, filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.resize(760, 420);
    EXPECT_EQ(dialog.selectedNameFilter(), filter.section(QStringLiteral(";;"), 0, 0));
    dialog.show();
    auto *view = dialog.findChild<QListView *>(QStringLiteral("listView"));
    EXPECT_NE(view, nullptr);
    if (!view) return {};
    // The folder is read on a thread of the dialog's model: the listing settles when it is done.
    QStringList names;
    QElapsedTimer timer;
    timer.start();
    for (int stable = 0; stable < 10 && timer.elapsed() < 10000;) {
        QTest::qWait(20);
        QStringList now;
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            now << view->model()->index(row, 0, root).data().toString();
        stable = !now.isEmpty() && now == names ? stable + 1 : 0;
        names = now;
    }
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(picture)));
    dialog.close();
    return names;
}

// The README's games to try, as a newcomer follows them: each test cartridge is listed by the
// real file dialog of its slot's "Добавить … в коллекцию" under the filter the window offers
// first, lands in the collection when picked there, and runs after a double click and
// "Питание". The ColecoVision's stand-in goes to its BIOS slot.
TEST_F(DumpsSessionTest, TheReadmeCartridgesShowInTheirSlotsDialog)
{
    const QString folder = QStringLiteral(Z80_CART_DIR);
    struct Cart {
        const char *slot, *file;
        int screenWidth; // 0: not run on its own (a BIOS)
    };
    struct Platform {
        const char *name;
        std::vector<Cart> carts;
        QStringList foreign; // test cartridges of the other platform, which its dialog hides
    };
    const Platform platforms[] = {
        {"SMS",
         {{"CARTRIDGE", "sms_master.sms", 256},
          {"CARTRIDGE", "sms_gamegear.gg", 160},
          {"CARTRIDGE", "sg_cart.sg", 256}},
         {"cv_cart.bin", "cv_bios.bin"}},
        {"ColecoVision",
         {{"BIOS", "cv_bios.bin", 0}, {"CARTRIDGE", "cv_cart.bin", 256}},
         {"sms_master.sms", "sms_gamegear.gg", "sg_cart.sg"}},
    };
    for (const Platform &platform : platforms) {
        SCOPED_TRACE(platform.name);
        if (window) closeWindow();
        MainWindow &w = openWindow(std::string("<root Platform=\"") + platform.name + "\"/>");
        ASSERT_EQ(w.platformName, QLatin1String(platform.name));
        EXPECT_EQ(w.actPower->text(), QString::fromUtf8("Питание"));
        for (const Cart &cart : platform.carts) {
            SCOPED_TRACE(cart.file);
            const int slot = slotIndex(cart.slot);
            ASSERT_GE(slot, 0);
            const QString path = folder + "/" + cart.file;
            const int asked = answers.asked.count();
            pick(slot, {path});
            if (HasFatalFailure()) return;
            ASSERT_EQ(answers.asked.count(), asked + 1);
            const ScriptedPrompt::Question &dialog = answers.asked.last();
            EXPECT_EQ(dialog.kind, QStringLiteral("openFileNames"));
            const std::string picture =
                artefact(std::string("shell_dumps_dialog_") + platform.name + "_" + cart.slot + ".png");
            const QStringList listed = listedByDialog(folder, dialog.filter, picture);
            EXPECT_TRUE(listed.contains(QLatin1String(cart.file))) << listed.join(' ').toStdString();
            for (const QString &other : platform.foreign)
                EXPECT_FALSE(listed.contains(other)) << other.toStdString();
            EXPECT_NE(dumpItem(path), nullptr);
        }
        // A BIOS double-clicked first; then each cartridge, double-clicked, runs on "Питание".
        for (const Cart &cart : platform.carts) {
            if (cart.screenWidth) continue;
            doubleClick(dumpItem(folder + "/" + cart.file));
            EXPECT_EQ(attached(slotIndex(cart.slot)), folder + "/" + cart.file);
        }
        for (const Cart &cart : platform.carts) {
            if (!cart.screenWidth) continue;
            SCOPED_TRACE(cart.file);
            const QString path = folder + "/" + cart.file;
            doubleClick(dumpItem(path));
            EXPECT_EQ(attached(slotIndex(cart.slot)), path);
            w.actTestMode->setChecked(true);
            w.frontend->testMode = true;
            w.actPower->trigger();
            ASSERT_NE(w.platform, nullptr);
            runFrames(20);
            EXPECT_EQ(w.frontend->screenWidth, cart.screenWidth);
            w.actPower->trigger();
            EXPECT_EQ(w.platform, nullptr);
        }
        EXPECT_EQ(messagesSince(0), QStringList());
    }
}

} // namespace
