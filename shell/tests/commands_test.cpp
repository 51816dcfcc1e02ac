// The commands of the main window in a real X window with OpenGL and the null sound output,
// driven through their actions: power with the run controls, the break-point deferral, zoom,
// the overlay switches, the settings dialog, full screen, the browser pages, the banner sheet,
// a whole session on a Master System cartridge (added to the collection, powered on,
// played with keys through the input mapping, saved, loaded, recorded, played back, pictured
// and powered off), with the power cycles that must not leak open files, and the 3DO on a
// synthetic BIOS, disc and NVRAM from the collection to the written-back storage.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <QAction>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

#include "3do/platform/platform_3do.h"
#include "3do/vdlp_3do.h"
#include "8bit/platform_sms.h"
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/annotator.h"
#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "frontend/tests/recplay_machine.h"
#include "savestate/savestation.h"
#include "settings/qf_config_audio.h"
#include "settings/qf_settings.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "shell/shelltext.h"
#include "shell/tests/window_fixture.h"
#include "testsupport/ordinary_user.h"
#include "testsupport/synthetic_media.h"

namespace fs = std::filesystem;

namespace {

// X11 key symbol of the Right arrow, as the frontend sees it in nativeVirtualKey.
constexpr quint32 kRightKey = 0xff53;

class CommandsTest : public WindowFixture {
protected:
    // n loop iterations that run a slice each (accelerated test mode).
    void runFrames(int n, const std::function<void()> &afterFrame = {})
    {
        for (int i = 0; i < n;) {
            ASSERT_TRUE(mainLoopIteration(*window));
            ++i;
            if (afterFrame) afterFrame();
        }
    }

    void key(quint32 symbol, bool press)
    {
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, 0,
                        symbol, 0);
        QCoreApplication::sendEvent(window->frontend, &event);
    }

    QStringList filesIn(const QString &folder, const QString &pattern)
    {
        return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
    }

    // The window with the Master System test cartridge added and attached, powered on in the
    // accelerated mode; the test returns when HasFatalFailure() is set after it.
    void powerOnCartridge();

#ifdef BOOT_PROGRAM_DIR
    // The synthetic 3DO media written to media/ (the boot_draw program as the BIOS, a disc and
    // an NVRAM image), added to the collection of the open window and attached; the disc's
    // and the NVRAM's bytes go to the arguments.
    void attachThreeDOMedia(synth::Bytes &disc, synth::Bytes &nvram);
#endif
};

int openFiles()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

QByteArray frameHash(QFrontend *frontend)
{
    const QImage image = frontend->grabScreen(true).convertToFormat(QImage::Format_RGB32);
    return QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char *>(image.constBits()), int(image.sizeInBytes())),
        QCryptographicHash::Sha1);
}

// The SMS platform with its Right key bound on the first controller, nothing in the collection.
std::string smsConfig(const std::string &extraSettings = std::string())
{
    return "<root Platform=\"SMS\"><Settings><Global><Platform-SMS><Input hide-cursor=\"true\">"
           "<Device name=\"Joy\">,,,vk65363,,,</Device></Input></Platform-SMS></Global>" +
           extraSettings + "</Settings></root>";
}

TEST_F(CommandsTest, PowerOnWithoutBiosShowsTheMessageAndStaysOff)
{
    MainWindow &w = openWindow();
    ASSERT_EQ(w.platformName, QStringLiteral("3DO"));
    // Off: nothing to pause or reset, the platform can be switched.
    EXPECT_FALSE(w.actPause->isEnabled());
    EXPECT_FALSE(w.actReset->isEnabled());
    EXPECT_TRUE(w.platformBar->isEnabled());
    w.actPower->trigger();
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_EQ(answers.asked.last().text, QString::fromUtf8("Вы должны выбрать BIOS."));
    EXPECT_FALSE(w.actPower->isChecked());
    EXPECT_EQ(w.platform, nullptr);
    EXPECT_FALSE(w.actPause->isEnabled());
    EXPECT_FALSE(w.actReset->isEnabled());
    EXPECT_TRUE(w.platformBar->isEnabled());
    EXPECT_TRUE(w.frontend->mediaMap.isEmpty());
    for (QAction *eject : w.ejectActions) EXPECT_FALSE(eject->isEnabled());

    // Save, quick save and the screenshots do nothing while off.
    w.actSave->trigger();
    w.actQuickSave->trigger();
    w.actQuickScreen->trigger();
    w.actScreen->trigger();
    EXPECT_EQ(answers.asked.count(), 1);
    EXPECT_TRUE(QDir(QStringLiteral("3DO")).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
}

TEST_F(CommandsTest, ZoomAndOverlaySwitches)
{
    MainWindow &w = openWindow();
    for (int i = 0; i < 80; ++i) w.actZoomIn->trigger();
    EXPECT_EQ(w.frontend->zoom, 75);
    w.actZoomOut->trigger();
    EXPECT_EQ(w.frontend->zoom, 74);
    for (int i = 0; i < 80; ++i) w.actZoomOut->trigger();
    EXPECT_EQ(w.frontend->zoom, 0);
    // Called other than by their actions, the switches change nothing.
    for (const char *slot : {"slot_Zoom", "slot_Mute", "slot_Prof", "slot_ProfExtra", "slot_Highpol"}) {
        w.actMute->setChecked(true);
        w.actProf->setChecked(true);
        w.actProfExtra->setChecked(true);
        w.actHighpol->setChecked(true);
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, slot));
        EXPECT_EQ(w.frontend->zoom, 0) << slot;
        EXPECT_FALSE(w.frontend->muted) << slot;
        EXPECT_FALSE(w.frontend->profVisible) << slot;
        EXPECT_FALSE(w.frontend->profExtra) << slot;
        EXPECT_FALSE(w.frontend->highlightPolygons) << slot;
        w.actMute->setChecked(false);
        w.actProf->setChecked(false);
        w.actProfExtra->setChecked(false);
        w.actHighpol->setChecked(false);
    }
    // By their actions: the frontend and the configuration follow.
    w.actMute->trigger();
    w.actProf->trigger();
    w.actProfExtra->trigger();
    w.actHighpol->trigger();
    w.actTestMode->trigger();
    EXPECT_TRUE(w.frontend->muted);
    EXPECT_TRUE(w.frontend->profVisible);
    EXPECT_TRUE(w.frontend->profExtra);
    EXPECT_TRUE(w.frontend->highlightPolygons);
    EXPECT_TRUE(w.frontend->testMode);
    EXPECT_TRUE(w.config->find(AString("Audio"))->attribute(AString("Mute")).toBool());
    EXPECT_TRUE(w.config->find(AString("Debug"))->attribute(AString("Prof")).toBool());
    EXPECT_TRUE(w.config->find(AString("Debug"))->attribute(AString("ProfExtra")).toBool());
    w.actMute->trigger();
    EXPECT_FALSE(w.frontend->muted);
    EXPECT_FALSE(w.config->find(AString("Audio"))->attribute(AString("Mute")).toBool());
}

TEST_F(CommandsTest, SettingsAreAppliedAlsoAfterCancel)
{
    MainWindow &w =
        openWindow("<root><Settings><Video keep-aspect=\"true\" fbo-scale=\"2\" texture-filter=\"1\"/>"
                   "<Others key-frame=\"3\"/></Settings></root>");
    w.frontend->keepAspect = false;
    w.frontend->fboScale = 1;
    w.frontend->keyFrameInterval = 1;
    answers.dialogs.push_back([](QDialog *) { return int(QDialog::Rejected); });
    w.actSettings->trigger();
    EXPECT_EQ(answers.count(QStringLiteral("exec")), 1);
    EXPECT_TRUE(w.frontend->keepAspect);
    EXPECT_EQ(w.frontend->fboScale, 2);
    EXPECT_EQ(w.frontend->textureFilter, 1);
    EXPECT_EQ(w.frontend->keyFrameInterval, 3);
    // Absent keys are stored with their defaults.
    AXObject *audio = w.config->find(AString("Settings/Audio"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->attribute(AString("volume")).toInt(nullptr), 100);
}

TEST_F(CommandsTest, FullScreenHidesTheBarsAndTheCursor)
{
    MainWindow &w = openWindow(smsConfig());
    w.actFullscreen->trigger();
    settle(200);
    EXPECT_TRUE(w.isFullScreen());
    for (QWidget *bar : {static_cast<QWidget *>(w.statusBar()), static_cast<QWidget *>(w.menuBar()),
                         static_cast<QWidget *>(w.libraryDock), static_cast<QWidget *>(w.mainBar),
                         static_cast<QWidget *>(w.platformBar), static_cast<QWidget *>(w.promoBar)})
        EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(w.frontend->cursor().shape(), Qt::BlankCursor);
    {
        // The private X server runs no window manager, so the full-screen request sets the
        // window state but leaves the window its size: the picture shows the bars gone.
        w.frontend->update();
        settle(500);
        const QPixmap shot = w.screen()->grabWindow(0);
        shot.save(QString::fromStdString(artefacts + "/shell_commands_fullscreen.png"));
    }
    // The F11 shortcut works while the bars are hidden.
    w.actFullscreen->trigger();
    settle(200);
    EXPECT_FALSE(w.isFullScreen());
    for (QWidget *bar : {static_cast<QWidget *>(w.statusBar()), static_cast<QWidget *>(w.menuBar()),
                         static_cast<QWidget *>(w.libraryDock), static_cast<QWidget *>(w.mainBar),
                         static_cast<QWidget *>(w.platformBar), static_cast<QWidget *>(w.promoBar)})
        EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(w.frontend->cursor().shape(), Qt::CrossCursor);
    EXPECT_FALSE(w.tasksDock->isVisible());
}

TEST_F(CommandsTest, AboutAndTheBrowserPages)
{
    MainWindow &w = openWindow();
    w.actAbout->trigger();
    ASSERT_EQ(answers.count(QStringLiteral("about")), 1);
    EXPECT_EQ(answers.asked[0].title, shellText("О Проекте"));
    EXPECT_TRUE(answers.asked[0].text.startsWith(
        QString::fromUtf8("<h2>Проект эмуляции - «Стельвар»</h2>\n<p>Версия 2.8\n")));
    for (QAction *action : {w.actSupport, w.actService, w.actSiblingApp1, w.actSiblingApp2, w.actSiblingApp3})
        action->trigger();
    ASSERT_EQ(answers.openedUrls.count(), 5);
    QSet<QString> distinct;
    for (const QUrl &url : answers.openedUrls) {
        EXPECT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        distinct.insert(url.toString());
    }
    EXPECT_EQ(distinct.count(), 5);
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

QByteArray pictureFile(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toBase64();
}

TEST_F(CommandsTest, BannerSheet)
{
    MainWindow &w = openWindow(smsConfig());
    // No annotation: nothing is written.
    w.actGenBanner->trigger();
    EXPECT_FALSE(QFile::exists(QStringLiteral("SMS_banner.png")));

    QDir().mkpath(QStringLiteral("SMS/CARTRIDGE"));
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    const auto anno = [&](const char *name, const QByteArray &banner) {
        put(std::string("SMS/CARTRIDGE/") + name,
            "<anno><banner>" + banner.toStdString() + "</banner></anno>");
    };
    // One PNG banner; a JPEG one of the same colour; a damaged file; an annotation without
    // banner; a banner text that is no picture; a PNG that claims an enormous size.
    anno("a.anno", pictureFile(red, "PNG"));
    anno("B.anno", pictureFile(red, "JPG"));
    put("SMS/CARTRIDGE/c.anno", "<anno><banner>");
    put("SMS/CARTRIDGE/d.anno", "<anno><title>x</title></anno>");
    anno("e.anno", QByteArray("bm90IGEgcGljdHVyZQ=="));
    {
        QByteArray huge = QByteArray::fromBase64(pictureFile(red, "PNG"));
        // IHDR width and height at bytes 16..23: 4000 x 4000 (the data stays 40 x 30, so a
        // decoder that believed the header would draw a mostly black cell).
        const char size[8] = {0, 0, 0x0F, char(0xA0), 0, 0, 0x0F, char(0xA0)};
        huge.replace(16, 8, QByteArray(size, 8));
        // The chunk's CRC over its type and data, so the header itself is valid.
        const quint32 crc = crc32(huge.mid(12, 17));
        for (int i = 0; i < 4; ++i) huge[29 + i] = char(crc >> (24 - 8 * i));
        anno("f.anno", huge.toBase64());
    }

    w.actGenBanner->trigger();
    QImage sheet(QStringLiteral("SMS_banner.png"));
    ASSERT_FALSE(sheet.isNull());
    sheet.save(QString::fromStdString(artefacts + "/shell_commands_banner.png"));
    EXPECT_EQ(sheet.size(), QSize(1447, 148));
    EXPECT_TRUE(sheet.hasAlphaChannel());
    // Cells of every row on both sides: red from a decoded banner, or nothing (the banners
    // that did not decode draw nothing), never anything else.
    int redCells = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = r; c < 10; ++c)
            for (int x : {1 + 65 * c + 32, 1381 - 65 * c + 32}) {
                const QColor p = sheet.pixelColor(x, 1 + 49 * r + 24);
                if (p.alpha() == 0) continue;
                EXPECT_GT(p.red(), 200);
                EXPECT_LT(p.green(), 60);
                ++redCells;
            }
    EXPECT_GT(redCells, 10);
    // The logo in the middle, transparent below the narrowing rows at the outer edges.
    bool logo = false;
    for (int x = 651; x < 795 && !logo; x += 4)
        for (int y = 2; y < 146 && !logo; y += 4) logo = sheet.pixelColor(x, y).alpha() > 0;
    EXPECT_TRUE(logo);
    EXPECT_EQ(sheet.pixelColor(10, 140).alpha(), 0);
    EXPECT_EQ(sheet.pixelColor(1440, 140).alpha(), 0);
}

// Cells of the banner sheet that show something: rows r = 0..2, cells c = r..9 on both sides.
int drawnCells(const QImage &sheet)
{
    int drawn = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = r; c < 10; ++c)
            for (int x : {1 + 65 * c + 32, 1381 - 65 * c + 32})
                drawn += sheet.pixelColor(x, 1 + 49 * r + 24).alpha() > 0;
    return drawn;
}

TEST_F(CommandsTest, BannerSizeIsCheckedBeforeDecoding)
{
    MainWindow &w = openWindow(smsConfig());
    QDir().mkpath(QStringLiteral("SMS/CARTRIDGE"));
    // Whole, valid pictures that the decoder takes (one colour packs a wide picture into a few
    // hundred bytes): one side above 2048 is refused before the pixels are decoded and draws
    // nothing; 2048 is drawn in every cell.
    const struct {
        int width, height, drawn;
    } cases[] = {{2048, 8, 54}, {2049, 8, 0}, {8, 2049, 0}, {2048, 2048, 54}};
    for (const auto &row : cases) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        QImage green(row.width, row.height, QImage::Format_RGB32);
        green.fill(QColor(0, 255, 0));
        const QByteArray banner = pictureFile(green, "PNG");
        ASSERT_LT(banner.size(), 1 << 20);
        put("SMS/CARTRIDGE/only.anno", "<anno><banner>" + banner.toStdString() + "</banner></anno>");
        QFile::remove(QStringLiteral("SMS_banner.png"));
        w.actGenBanner->trigger();
        const QImage sheet(QStringLiteral("SMS_banner.png"));
        ASSERT_FALSE(sheet.isNull());
        EXPECT_EQ(drawnCells(sheet), row.drawn);
        if (row.drawn) {
            EXPECT_EQ(sheet.pixelColor(1 + 32, 1 + 24), QColor(0, 255, 0));
        }
    }
    EXPECT_EQ(answers.asked.count(), 0);
}

// The collection's group of a media slot.
QTreeWidgetItem *slotGroup(MainWindow &w, int slot)
{
    for (int i = 0; i < w.library->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = w.library->topLevelItem(i);
        if (dumpLibrary::itemKindOf(item) == dumpLibrary::itemMediaSlot &&
            item->data(0, dumpLibrary::roleKey).toInt() == slot)
            return item;
    }
    return nullptr;
}

// Adds the cartridge through the media action and selects it in the tree; waits for the
// identifying job.
void addCartridge(MainWindow &w, ScriptedPrompt &answers, const QString &cart)
{
    ASSERT_FALSE(w.mediaActions.isEmpty());
    EXPECT_TRUE(addThroughMediaAction(w, answers, cart));
    EXPECT_FALSE(w.tasksDock->isVisible());
    // A double click on the dump attaches it.
    QTreeWidgetItem *group = w.library->topLevelItem(0);
    ASSERT_NE(group, nullptr);
    QTreeWidgetItem *dump = nullptr;
    for (int i = 0; i < group->childCount() && !dump; ++i)
        if (dumpLibrary::itemKindOf(group->child(i)) == dumpLibrary::itemDump) dump = group->child(i);
    ASSERT_NE(dump, nullptr);
    w.library->setCurrentItem(dump);
    w.library->scrollToItem(dump);
    const QPoint at = w.library->visualItemRect(dump).center();
    QTest::mouseDClick(w.library->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.library->gameName(), QStringLiteral("sms_master"));
}

void CommandsTest::powerOnCartridge()
{
    MainWindow &w = openWindow(smsConfig());
    addCartridge(w, answers, QStringLiteral(Z80_CART_DIR "/sms_master.sms"));
    if (HasFatalFailure()) return;
    w.actTestMode->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
}

TEST_F(CommandsTest, MasterSystemSessionEndToEnd)
{
    // Key frames once a second, as on a first start: the playback below starts at the
    // recording's first frame.
    MainWindow &w = openWindow(smsConfig());
    ASSERT_EQ(w.platformName, QStringLiteral("SMS"));
    const QString cart = QStringLiteral(Z80_CART_DIR "/sms_master.sms");
    addCartridge(w, answers, cart);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(QFile::exists(QStringLiteral("stelvar.config.xml")));
    screenshot("shell_commands_1_added.png");

    // Power on recording from the first frame, accelerated.
    w.actTestMode->trigger();
    w.actRecord->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    EXPECT_TRUE(w.actPower->isChecked());
    EXPECT_TRUE(w.actPause->isEnabled());
    EXPECT_TRUE(w.actReset->isEnabled());
    EXPECT_FALSE(w.platformBar->isEnabled());
    EXPECT_TRUE(w.frontend->isRecording());
    auto *sms = static_cast<platformSMS *>(w.platform);

    // Right held through the input mapping moves the sprite; each frame's picture is kept.
    std::map<uint32_t, QByteArray> recorded;
    const auto keep = [&](std::map<uint32_t, QByteArray> &into) {
        return [&] { into[w.platform->tickCounter] = frameHash(w.frontend); };
    };
    const uint8_t startX = sms->ram[1];
    runFrames(5, keep(recorded));
    key(kRightKey, true);
    runFrames(20, keep(recorded));
    key(kRightKey, false);
    runFrames(10, keep(recorded));
    const uint8_t movedX = sms->ram[1];
    EXPECT_NE(movedX, startX);
    screenshot("shell_commands_2_running.png");

    // Pause stops the slices and swaps the icon.
    w.actPause->trigger();
    EXPECT_EQ(w.actPause->icon().cacheKey(), gIconPlay.cacheKey());
    const uint32_t pausedAt = w.platform->tickCounter;
    runFrames(5);
    EXPECT_EQ(w.platform->tickCounter, pausedAt);
    w.actPause->trigger();
    EXPECT_EQ(w.actPause->icon().cacheKey(), gIconPause.cacheKey());

    // Stop recording: the file is named after the game and the UTC time, in the platform's
    // folder, and registered.
    w.actRecord->trigger();
    EXPECT_FALSE(w.frontend->isRecording());
    const QStringList recordings = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
    ASSERT_EQ(recordings.count(), 1);
    EXPECT_TRUE(recordings[0].startsWith(QStringLiteral("sms_master@"))) << recordings[0].toStdString();
    EXPECT_TRUE(recordings[0].contains(QString::number(QDateTime::currentDateTimeUtc().date().year())));

    // Save, then quick save twice: the quick states replace one another.
    const QString stacks = QStringLiteral("SMS/Machine-Save-States");
    w.actSave->trigger();
    const uint32_t savedAt = w.platform->tickCounter;
    const uint8_t savedX = sms->ram[1];
    ASSERT_EQ(filesIn(stacks, QStringLiteral("*.states")).count(), 1);
    runFrames(3);
    w.actQuickSave->trigger();
    runFrames(3);
    w.actQuickSave->trigger();
    const uint32_t quickAt = w.platform->tickCounter;
    runFrames(10);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);

    // F8 loads the newest state (the last quick one) into a fresh machine on freshly attached
    // media: the running machine is deleted, and with it a marker device it owns (a new machine
    // may well sit at the old one's address).
    struct DeletionMarker : Device {
        bool *deleted;
        DeletionMarker(Device *owner, bool *flag) : Device(AString("DeletionMarker"), owner), deleted(flag) {}
        ~DeletionMarker() override { *deleted = true; }
    };
    bool oldMachineDeleted = false;
    new DeletionMarker(w.platform, &oldMachineDeleted);
    w.actLoad->trigger();
    ASSERT_NE(w.platform, nullptr);
    EXPECT_TRUE(oldMachineDeleted);
    EXPECT_EQ(w.platform->tickCounter, quickAt);
    EXPECT_TRUE(w.actPower->isChecked());
    // State 0 (the Save's) from the collection, as a double click would.
    emit w.library->signal_ForLoadState(0);
    ASSERT_NE(w.platform, nullptr);
    EXPECT_EQ(w.platform->tickCounter, savedAt);
    EXPECT_EQ(static_cast<platformSMS *>(w.platform)->ram[1], savedX);
    // A state that does not exist: the running machine runs on untouched.
    bool runningMachineDeleted = false;
    auto *marker = new DeletionMarker(w.platform, &runningMachineDeleted);
    emit w.library->signal_ForLoadState(99);
    EXPECT_FALSE(runningMachineDeleted);
    if (!runningMachineDeleted) delete marker;
    EXPECT_TRUE(w.actPower->isChecked());
    runFrames(2);

    // Screenshots: quick (JPEG, date-named) and by dialog (a name without suffix takes the
    // chosen format's), and a folder that cannot be made is reported.
    w.actQuickScreen->trigger();
    EXPECT_EQ(filesIn(QStringLiteral("SMS"), QStringLiteral("sms_master@*.jpg")).count(), 1);
    answers.names.push_back(QString::fromStdString(file("shots/picture")));
    w.actScreen->trigger();
    EXPECT_EQ(answers.asked.last().kind, QStringLiteral("saveFileName"));
    // The scripted dialog reports no chosen filter: the JPEG default applies.
    const QImage shot(QString::fromStdString(file("shots/picture.jpg")));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(w.frontend->screenWidth, w.frontend->screenHeight));
    shot.save(QString::fromStdString(artefacts + "/shell_commands_3_screenshot.png"));
    // With the PNG filter chosen, a name without suffix becomes a PNG file.
    answers.chosenFilter = shellText("PNG формат (*.png)");
    answers.names.push_back(QString::fromStdString(file("shots/second")));
    w.actScreen->trigger();
    QFile png(QString::fromStdString(file("shots/second.png")));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    EXPECT_EQ(png.read(4), QByteArray("\x89PNG"));
    answers.chosenFilter.clear();
    put("blocker", "x");
    answers.names.push_back(QString::fromStdString(file("blocker/picture.png")));
    w.actScreen->trigger();
    EXPECT_EQ(answers.count(QStringLiteral("message")), 1);

    // Play the recording back (a double click on it in the collection): the same pictures at
    // the same moments, and no automatic state when it ends.
    const int statesBefore = filesIn(stacks, QStringLiteral("*.states")).count();
    emit w.library->signal_videoSetup(QStringLiteral("SMS/") + recordings[0]);
    ASSERT_NE(w.platform, nullptr);
    EXPECT_TRUE(w.frontend->isPlaying());
    EXPECT_FALSE(w.actRecord->isChecked());
    std::map<uint32_t, QByteArray> played;
    for (int i = 0; i < 60 && w.platform; ++i) {
        ASSERT_TRUE(mainLoopIteration(w));
        if (w.platform) played[w.platform->tickCounter] = frameHash(w.frontend);
        if (i == 30) screenshot("shell_commands_4_playback.png");
    }
    int compared = 0;
    for (const auto &[tick, hash] : played) {
        auto it = recorded.find(tick);
        if (it == recorded.end()) continue;
        EXPECT_EQ(it->second, hash) << "tick " << tick;
        ++compared;
    }
    EXPECT_GE(compared, 30);
    // The end of the recording powers off.
    settle(100);
    for (int i = 0; i < 20; ++i) mainLoopIteration(w);
    EXPECT_EQ(w.platform, nullptr);
    EXPECT_FALSE(w.actPower->isChecked());
    EXPECT_EQ(filesIn(stacks, QStringLiteral("*.states")).count(), statesBefore);
    screenshot("shell_commands_5_off.png");

    // F8 during a playback ends it and the machine runs on from there.
    emit w.library->signal_videoSetup(QStringLiteral("SMS/") + recordings[0]);
    ASSERT_TRUE(w.frontend->isPlaying());
    runFrames(5);
    w.actLoad->trigger();
    EXPECT_FALSE(w.frontend->isPlaying());
    ASSERT_NE(w.platform, nullptr);
    // A damaged recording: the running machine and its media stay as they were.
    put("bogus.recplay", "not a recording");
    Platform *running = w.platform;
    const auto media = w.frontend->mediaMap;
    emit w.library->signal_videoSetup(QString::fromStdString(file("bogus.recplay")));
    EXPECT_EQ(w.platform, running);
    EXPECT_EQ(w.frontend->mediaMap, media);
    EXPECT_TRUE(w.actPower->isChecked());
    ASSERT_EQ(answers.count(QStringLiteral("message")), 2);
    EXPECT_TRUE(answers.asked.last().text.contains(QString::fromUtf8("bogus.recplay")));
    const uint32_t liveAt = w.platform->tickCounter;
    runFrames(60);
    EXPECT_NE(w.platform, nullptr);
    EXPECT_GT(w.platform->tickCounter, liveAt);
    w.actPower->trigger();
    EXPECT_EQ(w.platform, nullptr);

    // Power cycles: an automatic quick state each time unless no-autosave; no open file stays.
    w.actRecord->setChecked(false);
    int filesAfterFirst = -1;
    for (int cycle = 0; cycle < 10; ++cycle) {
        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr) << cycle;
        runFrames(3);
        w.actPower->trigger();
        ASSERT_EQ(w.platform, nullptr) << cycle;
        EXPECT_TRUE(w.frontend->mediaMap.isEmpty());
        EXPECT_FALSE(w.actPause->isEnabled());
        EXPECT_TRUE(w.platformBar->isEnabled());
        if (cycle == 0) filesAfterFirst = openFiles();
    }
    EXPECT_EQ(openFiles(), filesAfterFirst);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 2);
}

// Delete removes what is selected in the collection on its own key only: Ctrl+D, which the X11
// key scheme also counts as Delete, removes neither a state nor a dump.
TEST_F(CommandsTest, OnlyTheDeleteKeyDeletesInTheCollection)
{
    powerOnCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    for (int i = 0; i < 3; ++i) {
        runFrames(2);
        w.actSave->trigger();
    }
    w.actPower->trigger();
    const auto items = [&](int groupKind, int kind) {
        QList<QTreeWidgetItem *> found;
        for (int i = 0; i < w.library->topLevelItemCount(); ++i) {
            QTreeWidgetItem *group = w.library->topLevelItem(i);
            if (dumpLibrary::itemKindOf(group) != groupKind) continue;
            for (int j = 0; j < group->childCount(); ++j)
                if (dumpLibrary::itemKindOf(group->child(j)) == kind) found << group->child(j);
        }
        return found;
    };
    const auto pick = [&](QTreeWidgetItem *item) {
        w.library->clearSelection();
        w.library->setCurrentItem(item);
        item->setSelected(true);
        w.library->setFocus();
    };
    const QString stack = QStringLiteral("SMS/Machine-Save-States/sms_master.states");
    const auto stateCount = [&] { return saveStation(fromQString(stack), "SMS").stateCount(); };
    ASSERT_EQ(stateCount(), 4); // three saves and the automatic state at power-off
    ASSERT_EQ(items(dumpLibrary::itemStates, dumpLibrary::itemState).size(), 4);

    pick(items(dumpLibrary::itemStates, dumpLibrary::itemState)[1]);
    QTest::keyClick(w.library, Qt::Key_D, Qt::ControlModifier);
    settle();
    EXPECT_EQ(stateCount(), 4);
    EXPECT_EQ(items(dumpLibrary::itemStates, dumpLibrary::itemState).size(), 4);
    pick(items(dumpLibrary::itemMediaSlot, dumpLibrary::itemDump).value(0));
    QTest::keyClick(w.library, Qt::Key_D, Qt::ControlModifier);
    settle();
    EXPECT_EQ(items(dumpLibrary::itemMediaSlot, dumpLibrary::itemDump).size(), 1);

    pick(items(dumpLibrary::itemStates, dumpLibrary::itemState)[1]);
    QTest::keyClick(w.library, Qt::Key_Delete);
    settle();
    EXPECT_EQ(stateCount(), 3);
    EXPECT_EQ(items(dumpLibrary::itemStates, dumpLibrary::itemState).size(), 3);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}

TEST_F(CommandsTest, SavesThatCannotBeWrittenAreReported)
{
    MainWindow &w = openWindow(smsConfig());
    addCartridge(w, answers, QStringLiteral(Z80_CART_DIR "/sms_master.sms"));
    if (HasFatalFailure()) return;
    // A file where the folder of the state stacks belongs.
    fs::remove_all(file("SMS/Machine-Save-States"));
    put("SMS/Machine-Save-States", "x");
    ASSERT_TRUE(fs::is_regular_file(file("SMS/Machine-Save-States")));
    w.actTestMode->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    runFrames(2);
    w.actSave->trigger();
    EXPECT_EQ(answers.count(QStringLiteral("message")), 1);
    // The automatic state at power-off fails as well; the machine goes off all the same.
    w.actPower->trigger();
    EXPECT_EQ(answers.count(QStringLiteral("message")), 2);
    EXPECT_EQ(w.platform, nullptr);
    EXPECT_TRUE(w.frontend->mediaMap.isEmpty());
}

TEST_F(CommandsTest, CloseDuringAFrontendStopWaitsForItsEnd)
{
    powerOnCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    runFrames(2);
    // The machine is held inside a device call: neither the close nor a state load may
    // delete it.
    w.frontend->breakStopped = true;
    Platform *held = w.platform;
    emit w.library->signal_ForLoadState(-1);
    EXPECT_EQ(w.platform, held);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.platform, held);
    EXPECT_EQ(pendingDeferredAction(), w.actExit);
    w.frontend->breakStopped = false;
    EXPECT_FALSE(mainLoopIteration(w));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.platform, nullptr);
}

TEST_F(CommandsTest, AutosaveRulesAndBreakPointDeferral)
{
    MainWindow &w = openWindow(smsConfig("<Others no-autosave=\"true\"/>"));
    addCartridge(w, answers, QStringLiteral(Z80_CART_DIR "/sms_master.sms"));
    if (HasFatalFailure()) return;
    w.actTestMode->trigger();
    const QString stacks = QStringLiteral("SMS/Machine-Save-States");

    // no-autosave: power off saves nothing.
    w.actPower->trigger();
    runFrames(3);
    w.actPower->trigger();
    EXPECT_TRUE(filesIn(stacks, QStringLiteral("*.states")).isEmpty());

    // At a break point the power toggle is undone and deferred until the stop ends.
    w.config->find(AString("Settings/Others"))->setAttribute(AString("no-autosave"), AVariant(false));
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    runFrames(3);
    QMetaObject::invokeMethod(&w, "slot_DebugBP", Q_ARG(int, 0), Q_ARG(uint, 0x1234), Q_ARG(int, 2));
    EXPECT_EQ(w.breakHand, 0);
    EXPECT_TRUE(w.actPause->isChecked());
    EXPECT_FALSE(w.actSettings->isEnabled());
    EXPECT_TRUE(w.actSave->isEnabled());
    w.actPower->trigger();
    EXPECT_TRUE(w.actPower->isChecked());
    EXPECT_NE(w.platform, nullptr);
    EXPECT_EQ(pendingDeferredAction(), w.actPower);
    EXPECT_FALSE(w.actPause->isChecked());
    // A recording double-clicked at a break point is ignored.
    emit w.library->signal_videoSetup(QStringLiteral("nothing.recplay"));
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
    EXPECT_TRUE(w.actPower->isChecked());
    // A frontend stop alone also holds the machine.
    w.frontend->breakStopped = true;
    QMetaObject::invokeMethod(&w, "slot_DebugBP", Q_ARG(int, -1), Q_ARG(uint, 0), Q_ARG(int, 0));
    EXPECT_EQ(w.breakHand, -1);
    EXPECT_TRUE(w.actSettings->isEnabled());
    fireDeferredAction();
    EXPECT_NE(w.platform, nullptr);
    EXPECT_EQ(pendingDeferredAction(), w.actPower);
    w.frontend->breakStopped = false;
    // The loop has control again: the power-off runs, with an automatic state.
    ASSERT_TRUE(mainLoopIteration(w));
    EXPECT_EQ(w.platform, nullptr);
    EXPECT_FALSE(w.actPower->isChecked());
    EXPECT_EQ(filesIn(stacks, QStringLiteral("*.states")).count(), 1);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}

// The gain of the sound output's one OpenAL source.
float outputGain()
{
    float gain = -1;
    int sources = 0;
    for (ALuint id = 1; id < 1024; ++id)
        if (alIsSource(id)) {
            ++sources;
            alGetSourcef(id, AL_GAIN, &gain);
        }
    EXPECT_EQ(sources, 1);
    return gain;
}

TEST_F(CommandsTest, VolumeFromTheSettingsDialogSetsTheOutputGain)
{
    MainWindow &w = openWindow(smsConfig());
    EXPECT_FLOAT_EQ(outputGain(), 1.0f);
    // The audio page chosen in the page list, the volume slider moved down by five pages, and
    // the dialog closed with its window button.
    answerSettingsOnPage([](qfSettings *settings) { return settings->audioPage; },
                         [](qfSettings *settings) {
                             QSlider *volume = settings->audioPage->volume;
                             EXPECT_EQ(volume->value(), 100);
                             for (int i = 0; i < 5; ++i) QTest::keyClick(volume, Qt::Key_PageDown);
                             EXPECT_EQ(volume->value(), 50);
                             settle(50);
                             settings->grab().save(
                                 QString::fromStdString(artefact("shell_commands_settings_volume.png")));
                         });
    w.actSettings->trigger();
    EXPECT_EQ(answers.count(QStringLiteral("exec")), 1);
    EXPECT_EQ(answers.unanswered, 0);
    EXPECT_EQ(w.config->find(AString("Settings/Audio"))->attribute(AString("volume")).toInt(nullptr), 50);
    EXPECT_FLOAT_EQ(outputGain(), 0.5f);
}

// The settings dialog run modally as the Settings action runs it: the volume moved down, the
// dialog minimised and restored, then closed with its window button. Minimising neither
// closes nor cancels it, the main window stays as it was, and the edit made before is there
// after the restore and is what the close stores.
TEST_F(CommandsTest, MinimisingTheSettingsDialogKeepsItsEdits)
{
    MainWindow &w = openWindow(smsConfig());
    answers.dialogs.push_back([&](QDialog *dialog) {
        auto *settings = qobject_cast<qfSettings *>(dialog);
        if (!settings) {
            ADD_FAILURE() << "not the settings dialog";
            return int(QDialog::Rejected);
        }
        QTimer::singleShot(0, dialog, [&w, settings] {
            settle(100);
            settings->container->setCurrentRow(settings->container->stack->indexOf(settings->audioPage));
            QSlider *volume = settings->audioPage->volume;
            for (int i = 0; i < 5; ++i) QTest::keyClick(volume, Qt::Key_PageDown);
            EXPECT_EQ(volume->value(), 50);
            settings->showMinimized();
            settle(100);
            EXPECT_TRUE(settings->isMinimized());
            EXPECT_TRUE(settings->isVisible()) << "minimising closed the dialog";
            EXPECT_FALSE(w.isMinimized());
            settings->showNormal();
            settle(100);
            EXPECT_FALSE(w.isMinimized());
            EXPECT_TRUE(settings->audioPage->isVisible());
            EXPECT_EQ(volume->value(), 50) << "the edit was dropped by the restore";
            settings->grab().save(QString::fromStdString(artefact("shell_commands_settings_restored.png")));
            settings->close();
        });
        return dialog->exec();
    });
    w.actSettings->trigger();
    EXPECT_EQ(answers.unanswered, 0);
    EXPECT_FALSE(w.isMinimized());
    EXPECT_EQ(w.config->find(AString("Settings/Audio"))->attribute(AString("volume")).toInt(nullptr), 50);
    EXPECT_FLOAT_EQ(outputGain(), 0.5f);
}

// The paths of the collection's recordings.
QStringList recordingItems(MainWindow &w)
{
    QStringList paths;
    for (int i = 0; i < w.library->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = w.library->topLevelItem(i);
        if (dumpLibrary::itemKindOf(group) != dumpLibrary::itemRecords) continue;
        for (int j = 0; j < group->childCount(); ++j)
            if (dumpLibrary::itemKindOf(group->child(j)) == dumpLibrary::itemRecord)
                paths << group->child(j)->data(0, dumpLibrary::roleKey).toString();
    }
    return paths;
}

// Marks every top-level item of the collection, so a rebuilt tree shows by having none.
void markTree(MainWindow &w)
{
    for (int i = 0; i < w.library->topLevelItemCount(); ++i)
        w.library->topLevelItem(i)->setData(0, Qt::UserRole + 40, true);
}

bool treeMarked(MainWindow &w)
{
    for (int i = 0; i < w.library->topLevelItemCount(); ++i)
        if (w.library->topLevelItem(i)->data(0, Qt::UserRole + 40).toBool()) return true;
    return false;
}

TEST_F(CommandsTest, RecordingsAcrossAStateLoadAndFromFiles)
{
    powerOnCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    runFrames(3);
    w.actSave->trigger();
    w.actRecord->trigger();
    ASSERT_TRUE(w.frontend->isRecording());
    runFrames(10);
    const QStringList first = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
    ASSERT_EQ(first.count(), 1);
    EXPECT_TRUE(recordingItems(w).isEmpty());

    // Loading a state closes the running file, which the collection lists, and starts a
    // second one with a later time stamp.
    settle(5);
    w.actLoad->trigger();
    settle(100);
    ASSERT_NE(w.platform, nullptr);
    EXPECT_TRUE(w.frontend->isRecording());
    const QStringList both = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
    ASSERT_EQ(both.count(), 2);
    QStringList listed = recordingItems(w);
    ASSERT_EQ(listed.count(), 1);
    EXPECT_EQ(QFileInfo(listed[0]).fileName(), first[0]);
    runFrames(10);
    w.actRecord->trigger();
    settle(100);
    listed = recordingItems(w);
    EXPECT_EQ(listed.count(), 2);
    for (const QString &name : both)
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const QString &path) {
            return QFileInfo(path).fileName() == name;
        })) << name.toStdString();
    w.actPower->trigger();
    w.library->expandAll();
    screenshot("shell_commands_recordings.png");

    // Opening recordings: a cancelled dialog writes no configuration but rebuilds the tree.
    fs::remove(file("stelvar.config.xml"));
    markTree(w);
    w.actOpenRecord->trigger();
    ASSERT_EQ(answers.asked.last().kind, QStringLiteral("openFileNames"));
    EXPECT_EQ(answers.asked.last().title, shellText("Открыть видеозапись"));
    EXPECT_EQ(answers.asked.last().text, w.library->lastPath(-1));
    EXPECT_EQ(answers.unanswered, 1);
    EXPECT_FALSE(fs::exists(file("stelvar.config.xml")));
    EXPECT_FALSE(treeMarked(w));
    EXPECT_EQ(recordingItems(w).count(), 2);

    // A copy kept elsewhere is added among files that are not, each of which is named with
    // its reason in one message, and a recording of another machine, which goes to that
    // machine's list and is named too; the configuration file is written. Chosen by an
    // ordinary user, whom the file without read rights stops.
    fs::create_directories(file("elsewhere"));
    const std::string recorded = get("SMS/" + first[0].toStdString());
    put("elsewhere/kept.recplay", recorded);
    put("elsewhere/locked.recplay", recorded);
    fs::permissions(file("elsewhere/locked.recplay"), fs::perms::none);
    std::string foreign = recorded;
    const size_t pver = foreign.find("SMS:");
    ASSERT_NE(pver, std::string::npos);
    foreign.replace(pver, 3, "3DO");
    put("elsewhere/foreign.recplay", foreign);
    // A machine's name that would address other parts of the collection.
    std::string slashed = recorded;
    slashed.replace(pver, 3, "S/S");
    put("elsewhere/slashed.recplay", slashed);
    put("elsewhere/bogus.recplay", "not a recording");
    // The machine's chunk claims a header longer than itself, right after the format version.
    std::string damaged = recorded.substr(0, pver);
    damaged[pver - 8] = char(0x7f);
    put("elsewhere/damaged.recplay", damaged + "SMS:1:2.8");
    const auto chosen = [&](const char *name) {
        return QString::fromStdString(file(std::string("elsewhere/") + name));
    };
    answers.nameLists.push_back({chosen("bogus.recplay"), chosen("kept.recplay"), chosen("missing.recplay"),
                                 chosen("locked.recplay"), chosen("foreign.recplay"),
                                 chosen("damaged.recplay"), chosen("slashed.recplay")});
    ASSERT_EQ(chown(dir.c_str(), OrdinaryUser::user(), OrdinaryUser::group()), 0);
    {
        OrdinaryUser user;
        ASSERT_EQ(user.problem, "");
        w.actOpenRecord->trigger();
    }
    listed = recordingItems(w);
    EXPECT_EQ(listed.count(), 3);
    EXPECT_TRUE(listed.contains(chosen("kept.recplay")));
    EXPECT_FALSE(listed.contains(chosen("bogus.recplay")));
    ASSERT_TRUE(fs::exists(file("stelvar.config.xml")));
    EXPECT_NE(get("stelvar.config.xml").find("kept.recplay"), std::string::npos);
    EXPECT_NE(get("stelvar.config.xml").find("foreign.recplay"), std::string::npos);
    EXPECT_EQ(get("stelvar.config.xml").find("locked.recplay"), std::string::npos);
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    const QString expected =
        QString::fromUtf8("Не добавлены в коллекцию:\n"
                          "%1: Файл не является записью игры.\n"
                          "%2: Такого файла нет.\n"
                          "%3: Нет прав на чтение файла.\n"
                          "%4: Запись повреждена: испорчен блок PVER (машина) по смещению %5.\n"
                          "%6: В записи неверное имя машины (S/S).\n\n"
                          "Добавлены в коллекции других машин:\n"
                          "%7: запись сделана на машине 3DO.")
            .arg(chosen("bogus.recplay"), chosen("missing.recplay"), chosen("locked.recplay"),
                 chosen("damaged.recplay"), QString::number(pver - 16), chosen("slashed.recplay"),
                 chosen("foreign.recplay"));
    EXPECT_EQ(answers.asked.last().text.toStdString(), expected.toStdString());
    // The message as a person sees it.
    answerRealMessage(
        [&] { prompt().message(&w, Prompt::Information, QString(), expected, QMessageBox::Ok); },
        QMessageBox::Ok, artefact("shell_commands_recordings_not_added.png"));
    w.library->expandAll();
    screenshot("shell_commands_recordings_opened.png");
}

TEST_F(CommandsTest, NewStorageFileJoinsTheCollection)
{
    MainWindow &w = openWindow("<root Platform=\"3DO\"/>");
    const int slot = platform3DO::mediaIndex(AString("NVRAM"));
    QAction *storage = nullptr;
    for (QAction *action : std::as_const(w.mediaActions))
        if (action->data().toInt() == slot) storage = action;
    ASSERT_NE(storage, nullptr);
    const auto dumps = [&] {
        QStringList paths;
        QTreeWidgetItem *group = slotGroup(w, slot);
        for (int i = 0; group && i < group->childCount(); ++i)
            if (dumpLibrary::itemKindOf(group->child(i)) == dumpLibrary::itemDump)
                paths << group->child(i)->data(0, dumpLibrary::roleKey).toString();
        return paths;
    };
    ASSERT_NE(slotGroup(w, slot), nullptr);
    EXPECT_TRUE(dumps().isEmpty());
    fs::remove(file("stelvar.config.xml"));

    // Cancelled: nothing is added, the tree is rebuilt.
    markTree(w);
    storage->trigger();
    ASSERT_EQ(answers.asked.count(), 1);
    EXPECT_EQ(answers.asked[0].kind, QStringLiteral("saveFileName"));
    EXPECT_EQ(answers.asked[0].title, shellText("Создать хранилище энергонезависимой памяти"));
    EXPECT_EQ(answers.asked[0].text, w.library->lastPath(slot));
    EXPECT_TRUE(dumps().isEmpty());
    EXPECT_FALSE(treeMarked(w));
    EXPECT_FALSE(fs::exists(file("stelvar.config.xml")));

    // A name that does not exist yet is registered, and the configuration file is written at
    // once with it, as after an added disc or ROM.
    fs::create_directories(file("saves"));
    const QString chosen = QString::fromStdString(file("saves/new.ram"));
    answers.names.push_back(chosen);
    storage->trigger();
    EXPECT_EQ(dumps(), QStringList({chosen}));
    ASSERT_TRUE(fs::exists(file("stelvar.config.xml")));
    EXPECT_NE(get("stelvar.config.xml").find("new.ram"), std::string::npos);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
    slotGroup(w, slot)->setExpanded(true);
    screenshot("shell_commands_new_storage.png");
}

// Drives the annotation editor: records what it was offered, then clicks OK.
struct AnnotationRun {
    bool opened = false;
    QImage offered;
    bool bannerInDocument = false;
};

std::function<int(QDialog *)> acceptAnnotation(AnnotationRun &run, const std::string &picture)
{
    return [&run, picture](QDialog *dialog) {
        auto *editor = qobject_cast<Annotator *>(dialog);
        if (!editor) {
            ADD_FAILURE() << "not the annotation editor";
            return 0;
        }
        run.opened = true;
        run.offered = editor->offeredPicture;
        run.bannerInDocument = editor->document.find(AString("banner")) != nullptr;
        dialog->show();
        QElapsedTimer timer;
        for (timer.start(); timer.elapsed() < 100;)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        dialog->grab().save(QString::fromStdString(picture));
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        if (!buttons || !buttons->button(QDialogButtonBox::Ok)) {
            ADD_FAILURE() << "no OK button";
            return 0;
        }
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        return dialog->result();
    };
}

TEST_F(CommandsTest, AnnotationOfTheRunningGameTakesTheScreen)
{
    MainWindow &w = openWindow(smsConfig());
    addCartridge(w, answers, QStringLiteral(Z80_CART_DIR "/sms_master.sms"));
    if (HasFatalFailure()) return;
    const QKeySequence ctrlA(QStringLiteral("Ctrl+A"));
    EXPECT_EQ(w.actAnnotation->shortcut(), ctrlA);

    // Off: the editor of the attached game opens without a picture.
    AnnotationRun off;
    answers.dialogs.push_back(acceptAnnotation(off, artefact("shell_commands_annotation_off.png")));
    QTest::keySequence(&w, ctrlA);
    ASSERT_TRUE(off.opened);
    EXPECT_TRUE(off.offered.isNull());
    EXPECT_FALSE(off.bannerInDocument);

    // Running, the sprite moved: the screen as shown becomes the banner.
    w.actTestMode->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    key(kRightKey, true);
    runFrames(20);
    key(kRightKey, false);
    w.frontend->update();
    settle(100);
    const QImage shown = w.frontend->grabScreen(false);
    AnnotationRun on;
    answers.dialogs.push_back(acceptAnnotation(on, artefact("shell_commands_annotation_on.png")));
    // The editor's window has gone: the main window is made active again, as a click does.
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w, 2000));
    QTest::keySequence(&w, ctrlA);
    ASSERT_TRUE(on.opened);
    EXPECT_EQ(answers.unanswered, 0);
    ASSERT_FALSE(on.offered.isNull());
    EXPECT_TRUE(on.bannerInDocument);
    // The collection fits the picture into 320 x 240.
    const QImage fitted = shown.scaled(320, 240, Qt::KeepAspectRatio, Qt::FastTransformation);
    EXPECT_EQ(on.offered.convertToFormat(QImage::Format_RGB32), fitted.convertToFormat(QImage::Format_RGB32));

    // The accepted annotation holds the picture, which the banner sheet then shows.
    const QStringList notes = filesIn(QStringLiteral("SMS/CARTRIDGE"), QStringLiteral("*.anno"));
    ASSERT_EQ(notes.count(), 1);
    w.actGenBanner->trigger();
    const QImage sheet(QStringLiteral("SMS_banner.png"));
    ASSERT_FALSE(sheet.isNull());
    sheet.save(QString::fromStdString(artefact("shell_commands_banner_of_the_game.png")));
    EXPECT_EQ(drawnCells(sheet), 54);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}

TEST_F(CommandsTest, SingleStepLiftsTheBreakPointPause)
{
    powerOnCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    // Recording, so the play bar has a recording to show.
    w.actRecord->trigger();
    ASSERT_TRUE(w.frontend->isRecording());
    runFrames(30);
    const auto step = [&] { ASSERT_TRUE(QMetaObject::invokeMethod(&w, "slot_TraceStep")); };
    const auto breakAt = [&](int hand, int access) {
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "slot_DebugBP", Q_ARG(int, hand), Q_ARG(uint, 0x38),
                                              Q_ARG(int, access)));
    };

    // A read break point pauses without the play bar; the machine stands still.
    breakAt(0, 0);
    EXPECT_TRUE(w.actPause->isChecked());
    EXPECT_FALSE(w.frontend->playBarShown);
    uint32_t at = w.platform->tickCounter;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mainLoopIteration(w));
    EXPECT_EQ(w.platform->tickCounter, at);
    // The single step lifts the pause: the machine runs on.
    step();
    EXPECT_FALSE(w.actPause->isChecked());
    EXPECT_EQ(w.actPause->icon().cacheKey(), gIconPause.cacheKey());
    runFrames(1);
    EXPECT_NE(w.platform->tickCounter, at);

    // A write break point also shows the play bar, which the step hides again.
    breakAt(0, 1);
    EXPECT_TRUE(w.actPause->isChecked());
    EXPECT_EQ(w.actPause->icon().cacheKey(), gIconPlay.cacheKey());
    EXPECT_TRUE(w.frontend->playBarShown);
    EXPECT_FALSE(w.actSave->isEnabled());
    w.frontend->update();
    screenshot("shell_commands_break_on_write.png");
    step();
    EXPECT_FALSE(w.actPause->isChecked());
    EXPECT_FALSE(w.frontend->playBarShown);
    // Not paused: a step changes nothing.
    step();
    EXPECT_FALSE(w.actPause->isChecked());
    EXPECT_EQ(w.actPause->icon().cacheKey(), gIconPause.cacheKey());
    at = w.platform->tickCounter;
    runFrames(1);
    EXPECT_NE(w.platform->tickCounter, at);
    // The stop ends: everything is enabled again.
    breakAt(-1, 0);
    EXPECT_EQ(w.breakHand, -1);
    EXPECT_TRUE(w.actSave->isEnabled());
    EXPECT_TRUE(w.actSettings->isEnabled());
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}

#ifdef BOOT_PROGRAM_DIR
// Adds a file to a slot through the slot's own action (a file dialog for dumps and discs, a
// save dialog for storage), waits for the identifying job and attaches the dump with a
// double click, as a person would.
void addAndAttach(MainWindow &w, ScriptedPrompt &answers, int slot, const QString &path)
{
    QAction *action = nullptr;
    for (QAction *candidate : std::as_const(w.mediaActions))
        if (candidate->data().toInt() == slot) action = candidate;
    ASSERT_NE(action, nullptr) << slot;
    answers.nameLists.push_back({path});
    answers.names.push_back(path);
    bool started = false;
    const QMetaObject::Connection watch =
        QObject::connect(w.library, &dumpLibrary::gen_task, [&] { started = true; });
    action->trigger();
    QElapsedTimer timer;
    timer.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (timer.elapsed() < 20000 && (started ? w.tasksDock->isVisible() : timer.elapsed() < 300));
    QObject::disconnect(watch);
    for (timer.start(); timer.elapsed() < 100;) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTreeWidgetItem *group = slotGroup(w, slot);
    ASSERT_NE(group, nullptr) << slot;
    QTreeWidgetItem *dump = nullptr;
    for (int i = 0; i < group->childCount() && !dump; ++i)
        if (dumpLibrary::itemKindOf(group->child(i)) == dumpLibrary::itemDump) dump = group->child(i);
    ASSERT_NE(dump, nullptr) << slot;
    group->setExpanded(true);
    w.library->setCurrentItem(dump);
    w.library->scrollToItem(dump);
    QTest::mouseDClick(w.library->viewport(), Qt::LeftButton, Qt::NoModifier,
                       w.library->visualItemRect(dump).center());
    QCoreApplication::processEvents();
    answers.nameLists.clear();
    answers.names.clear();
}

QByteArray fileBytes(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void CommandsTest::attachThreeDOMedia(synth::Bytes &disc, synth::Bytes &nvram)
{
    QFile programFile(QStringLiteral(BOOT_PROGRAM_DIR "/boot_draw.bin"));
    ASSERT_TRUE(programFile.open(QIODevice::ReadOnly));
    const QByteArray program = programFile.readAll();
    ASSERT_GT(program.size(), 100);
    // The BIOS: the program's big-endian ARM code at the start of a 1 MB bank.
    QByteArray bios = program;
    bios.resize(0x100000);
    std::memset(bios.data() + program.size(), 0, size_t(bios.size() - program.size()));
    // The collection knows a BIOS dump by the ROM volume labelled "rom" in its bank; the
    // program never reads that far.
    const synth::Bytes rom = synth::romVolume("rom");
    ASSERT_LT(rom.size(), 0x80000u);
    std::memcpy(bios.data() + 0x80000, rom.data(), rom.size());
    fs::create_directories(file("media"));
    put("media/bios.rom", bios.toStdString());
    synth::OperaVolume volume;
    volume.root.files.push_back({"data", synth::countingBytes(6000, 0x10000)});
    disc = synth::buildOperaVolume(volume);
    put("media/disc.iso", std::string(disc.begin(), disc.end()));
    nvram = synth::nvramImage(0x8000, "nvram");
    put("media/saves.ram", std::string(nvram.begin(), nvram.end()));

    MainWindow &w = *window;
    addAndAttach(w, answers, platform3DO::mediaIndex(AString("CD-ROM")),
                 QString::fromStdString(file("media/disc.iso")));
    if (HasFatalFailure()) return;
    addAndAttach(w, answers, platform3DO::mediaIndex(AString("BIOS")),
                 QString::fromStdString(file("media/bios.rom")));
    if (HasFatalFailure()) return;
    addAndAttach(w, answers, platform3DO::mediaIndex(AString("NVRAM")),
                 QString::fromStdString(file("media/saves.ram")));
}

TEST_F(CommandsTest, ThreeDOSessionEndToEnd)
{
    MainWindow &w = openWindow("<root Platform=\"3DO\"/>");
    ASSERT_EQ(w.platformName, QStringLiteral("3DO"));
    synth::Bytes disc, nvram;
    attachThreeDOMedia(disc, nvram);
    if (HasFatalFailure()) return;
    screenshot("shell_commands_3do_1_added.png");

    w.actTestMode->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
    auto *machine = static_cast<platform3DO *>(w.platform);
    runFrames(6);
    // The disc's first sector, moved by the XBUS DMA, and the kernel the program set up.
    EXPECT_EQ(machine->os.KernelBase, 0x4000u);
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(machine->read8(0x40000 + i), disc[i]) << i;
    // The NVRAM the machine runs with is the file's.
    EXPECT_EQ(std::memcmp(machine->nvram, nvram.data(), 0x8000), 0);

    // The picture in the window is the machine's frame. The window shows it scaled to its own
    // size and the grab scales it back, which blurs the fine pattern the program fills the
    // field with: the two agree cell by cell at a coarse grid and the CEL is red inside.
    w.frontend->update();
    settle(100);
    const AImage own = machine->vdlp->snapshot();
    const QImage shown = w.frontend->grabScreen(true).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(own.width(), own.height()));
    QImage mine(own.width(), own.height(), QImage::Format_RGB32);
    int lit = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            mine.setPixel(x, y, QRgb(uint32_t(own.cells()[y * own.width() + x])));
            lit += (mine.pixel(x, y) & 0xFFFFFF) != (mine.pixel(0, 0) & 0xFFFFFF);
        }
    EXPECT_GT(lit, own.width() * own.height() / 50);
    for (const QImage *image : {&shown, static_cast<const QImage *>(&mine)}) {
        EXPECT_GT(qRed(image->pixel(108, 88)), 0x80);
        EXPECT_LT(qGreen(image->pixel(108, 88)), 0x40);
    }
    const QImage coarseShown = shown.scaled(32, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage coarseMine = mine.scaled(32, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int far = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            const QRgb a = coarseShown.pixel(x, y), b = coarseMine.pixel(x, y);
            far += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b))}) > 16;
        }
    EXPECT_EQ(far, 0) << "cells away from the machine's frame";
    if (far) {
        shown.save(QString::fromStdString(artefacts + "/shell_commands_3do_shown.png"));
        mine.save(QString::fromStdString(artefacts + "/shell_commands_3do_machine.png"));
    }
    screenshot("shell_commands_3do_2_running.png");

    // Save from the action, run on, load: the machine is back where it was saved.
    const QString stacks = QStringLiteral("3DO/Machine-Save-States");
    w.actSave->trigger();
    ASSERT_EQ(filesIn(stacks, QStringLiteral("*.states")).count(), 1);
    const uint32_t savedAt = w.platform->tickCounter;
    const uint32_t savedPc = machine->arm.gpr[15];
    runFrames(4);
    EXPECT_NE(w.platform->tickCounter, savedAt);
    // A byte the machine keeps in its NVRAM during the session.
    machine->nvram[0x7FF0] = 0xA5;
    w.actLoad->trigger();
    ASSERT_NE(w.platform, nullptr);
    machine = static_cast<platform3DO *>(w.platform);
    EXPECT_EQ(w.platform->tickCounter, savedAt);
    EXPECT_EQ(machine->arm.gpr[15], savedPc);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
    // The replaced machine wrote its NVRAM back before the new one read it; the state brings
    // back the NVRAM of the moment it was saved.
    EXPECT_EQ(uint8_t(fileBytes(file("media/saves.ram")).at(0x7FF0)), 0xA5);
    EXPECT_EQ(machine->nvram[0x7FF0], nvram[0x7FF0]);
    runFrames(3);

    // Power off: the NVRAM goes back to its file.
    machine->nvram[0x7FF1] = 0x5A;
    w.actPower->trigger();
    EXPECT_EQ(w.platform, nullptr);
    const QByteArray written = fileBytes(file("media/saves.ram"));
    ASSERT_EQ(written.size(), 0x8000);
    QByteArray expected(reinterpret_cast<const char *>(nvram.data()), 0x8000);
    expected[0x7FF1] = char(0x5A);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);

    // Recorded from power-on, the recording plays on a fresh machine to the same machine
    // state, also from a key frame in the middle chosen on the play bar.
    w.actRecord->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    ASSERT_TRUE(w.frontend->isRecording());
    constexpr int kRecorded = 110; // past two key frames of a second each
    std::vector<uint32_t> ticks;   // the tick counter after each slice
    runFrames(kRecorded, [&] { ticks.push_back(w.platform->tickCounter); });
    const std::vector<uint8_t> recordedEnd = machineState(*w.platform);
    w.actPower->trigger();
    const QStringList recordings = recordingItems(w);
    ASSERT_EQ(recordings.count(), 1);

    emit w.library->signal_videoSetup(recordings[0]);
    ASSERT_NE(w.platform, nullptr);
    ASSERT_TRUE(w.frontend->isPlaying());
    runFrames(kRecorded);
    EXPECT_TRUE(w.frontend->isPlaying()) << "the program reads no pad: the playback goes on";
    EXPECT_EQ(w.platform->tickCounter, ticks.back());
    EXPECT_TRUE(machineState(*w.platform) == recordedEnd);
    screenshot("shell_commands_3do_3_played.png");

    // Paused, a click in the middle of the play bar goes back to the key frame there.
    w.actPause->trigger();
    settle(20);
    const QPoint middle(w.frontend->width() / 2, 30);
    QTest::mouseClick(w.frontend, Qt::LeftButton, Qt::NoModifier, middle);
    settle(20);
    screenshot("shell_commands_3do_4_play_bar.png");
    const auto at = std::find(ticks.begin(), ticks.end(), w.platform->tickCounter);
    ASSERT_NE(at, ticks.end());
    const int from = int(at - ticks.begin());
    EXPECT_GT(from, 0);
    EXPECT_LT(from, kRecorded - 1);
    w.actPause->trigger();
    runFrames(kRecorded - 1 - from);
    EXPECT_EQ(w.platform->tickCounter, ticks.back());
    EXPECT_TRUE(machineState(*w.platform) == recordedEnd);
    w.actPower->trigger();
    EXPECT_EQ(w.platform, nullptr);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}

// On every machine, with its whole state: a quick save gives way to the next save, the
// automatic state of a power-off to the quick save before it, and to the next save after the
// next power-on; no kept copy of a temporary state stays beside the stack, and every state
// loads back to the moment it was taken.
TEST_F(CommandsTest, TemporaryStatesGiveWayOnEveryMachine)
{
    struct Machine {
        const char *platform;
        const char *cartridge; // nullptr: the synthetic 3DO media
        const char *bios;      // a BIOS dump the machine also needs
    };
    const Machine machines[] = {{"3DO", nullptr, nullptr},
                                {"ColecoVision", "cv_cart.bin", "cv_bios.bin"},
                                {"SMS", "sg_cart.sg", nullptr},
                                {"SMS", "sms_master.sms", nullptr},
                                {"SMS", "sms_gamegear.gg", nullptr}};
    for (const Machine &m : machines) {
        SCOPED_TRACE(m.cartridge ? m.cartridge : m.platform);
        MainWindow &w = openWindow(std::string("<root Platform=\"") + m.platform + "\"/>");
        if (!m.cartridge) {
            synth::Bytes disc, nvram;
            attachThreeDOMedia(disc, nvram);
        } else if (m.bios) {
            addAndAttach(w, answers, 0, QStringLiteral(Z80_CART_DIR "/") + m.bios);
            addAndAttach(w, answers, 1, QStringLiteral(Z80_CART_DIR "/") + m.cartridge);
        } else {
            addAndAttach(w, answers, 0, QStringLiteral(Z80_CART_DIR "/") + m.cartridge);
        }
        if (HasFatalFailure()) return;
        w.actTestMode->trigger();
        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr);
        const QString stacks = QString::fromUtf8(m.platform) + QStringLiteral("/Machine-Save-States");
        // The game's stack as its file holds it: one flag word a state.
        const QString stack = stacks + '/' + w.library->gameName() + QStringLiteral(".states");
        const auto stackFlags = [&] {
            std::vector<uint32_t> flags;
            EXPECT_TRUE(QFile::exists(stack)) << stack.toStdString();
            saveStation station(fromQString(stack), fromQString(w.platformName));
            for (int i = 0; i < station.stateCount(); ++i) flags.push_back(station.stateFlags(i));
            EXPECT_TRUE(filesIn(stacks, QStringLiteral("*.kept")).isEmpty());
            return flags;
        };
        const auto temporary = [](uint32_t flags) { return (flags & saveStation::TemporaryState) != 0; };

        runFrames(4);
        w.actQuickSave->trigger();
        runFrames(3);
        const uint32_t firstAt = w.platform->tickCounter;
        w.actSave->trigger();
        std::vector<uint32_t> flags = stackFlags();
        ASSERT_EQ(flags.size(), 1u);
        EXPECT_FALSE(temporary(flags[0]));

        runFrames(3);
        w.actQuickSave->trigger();
        runFrames(3);
        w.actPower->trigger(); // off, with the automatic state in place of the quick one
        ASSERT_EQ(w.platform, nullptr);
        flags = stackFlags();
        ASSERT_EQ(flags.size(), 2u);
        EXPECT_TRUE(temporary(flags[1]));

        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr);
        runFrames(5);
        const uint32_t lastAt = w.platform->tickCounter;
        w.actSave->trigger();
        flags = stackFlags();
        ASSERT_EQ(flags.size(), 2u);
        EXPECT_FALSE(temporary(flags[1]));

        runFrames(3);
        w.actLoad->trigger();
        ASSERT_NE(w.platform, nullptr);
        EXPECT_EQ(w.platform->tickCounter, lastAt);
        emit w.library->signal_ForLoadState(0);
        ASSERT_NE(w.platform, nullptr);
        EXPECT_EQ(w.platform->tickCounter, firstAt);
        EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
        w.actPower->trigger();
        closeWindow();
    }
}
#endif

} // namespace

// The profiling overlay, stored as on, shows its report after a power-on although the
// cartridge's picture soon stands still and no further frame is presented.
TEST_F(CommandsTest, ProfilingOverlayShowsTextAfterPowerOn)
{
    MainWindow &w = openWindow("<root Platform=\"SMS\"><Debug Prof=\"true\"/></root>");
    ASSERT_TRUE(w.frontend->profVisible);
    ASSERT_TRUE(w.actProf->isChecked());
    addCartridge(w, answers, QStringLiteral(Z80_CART_DIR "/sms_master.sms"));
    if (HasFatalFailure()) return;
    settle(1100); // a person takes longer than the report's second to reach the power button
    w.actTestMode->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    runFrames(60);
    const QString text = w.frontend->overlayText;
    EXPECT_TRUE(text.contains(QStringLiteral("FPS: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nSndBuff used by "))) << text.toStdString();

    // On the screen: white glyphs over the grey box in the picture's top left corner.
    screenshot("shell_commands_profiling_overlay.png");
    const QPoint corner = w.frontend->mapToGlobal(QPoint(0, 0));
    const QImage shown = w.screen()->grabWindow(0, corner.x(), corner.y(), 200, 40).toImage();
    int white = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 200; ++x) white += qGray(shown.pixel(x, y)) > 230;
    EXPECT_GT(white, 40);
}

namespace {

// A wall clock for the profiling report that moves only when the test moves it.
int32_t gPinnedClock = 0;
int32_t pinnedClock()
{
    return gPinnedClock;
}

// White glyph pixels in the overlay's place, the picture's top left corner, as the screen shows it.
int overlayGlyphPixels(MainWindow &w)
{
    const QPoint corner = w.frontend->mapToGlobal(QPoint(0, 0));
    const QImage shown = w.screen()->grabWindow(0, corner.x(), corner.y(), 200, 40).toImage();
    int white = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 200; ++x) white += qGray(shown.pixel(x, y)) > 230;
    return white;
}

} // namespace

// A loaded state replaces the machine, and with it the profiling counters; the overlay, stored
// as on, shows its report on the first frame of the loaded machine, by F8 and by the menu's
// "Загрузить", on the Master System and the 3DO. The report clock stands still meanwhile, as
// it does for a person within the second after a load.
TEST_F(CommandsTest, ProfilingOverlayShowsAtOnceAfterAStateLoad)
{
    std::vector<const char *> platforms = {"SMS"};
#ifdef BOOT_PROGRAM_DIR
    platforms.push_back("3DO");
#endif
    for (const char *name : platforms) {
        SCOPED_TRACE(name);
        const bool threeDO = std::strcmp(name, "3DO") == 0;
        MainWindow &w =
            openWindow(std::string("<root Platform=\"") + name + "\"><Debug Prof=\"true\"/></root>");
        ASSERT_TRUE(w.frontend->profVisible);
#ifdef BOOT_PROGRAM_DIR
        synth::Bytes disc, nvram;
        if (threeDO) attachThreeDOMedia(disc, nvram);
#endif
        if (!threeDO) addCartridge(w, answers, QStringLiteral(Z80_CART_DIR "/sms_master.sms"));
        if (HasFatalFailure()) return;
        // A person takes longer than the report's second to reach the power button.
        w.frontend->wallClock = pinnedClock;
        // The clock wraps like the frontend's own (32 bits of microseconds).
        gPinnedClock = int32_t(uint32_t(w.frontend->lastReportUs) + 2000000u);
        w.actTestMode->trigger();
        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr);
        runFrames(6);
        ASSERT_FALSE(w.frontend->overlayText.isEmpty());
        w.actSave->trigger();

        QAction *menuLoad = nullptr;
        for (QAction *menu : w.menuBar()->actions())
            if (menu->menu() && menu->text() == shellText("Команды"))
                for (QAction *entry : menu->menu()->actions())
                    if (entry->text() == shellText("Загрузить")) menuLoad = entry;
        ASSERT_EQ(menuLoad, w.actLoad);
        for (const bool byKey : {true, false}) {
            SCOPED_TRACE(byKey ? "F8" : "menu");
            runFrames(3);
            const uint32_t tick = w.platform->tickCounter;
            if (byKey) {
                w.activateWindow();
                w.frontend->setFocus();
                settle();
                QTest::keyClick(w.frontend, Qt::Key_F8);
            } else {
                menuLoad->trigger();
            }
            ASSERT_NE(w.platform, nullptr);
            ASSERT_NE(w.platform->tickCounter, tick) << "no state was loaded";
            runFrames(2);
            settle(100);
            const QString text = w.frontend->overlayText;
            EXPECT_TRUE(text.contains(QStringLiteral("FPS: "))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("\nExec"))) << text.toStdString();
            screenshot(threeDO ? (byKey ? "shell_commands_overlay_load_3do_f8.png"
                                        : "shell_commands_overlay_load_3do_menu.png")
                               : (byKey ? "shell_commands_overlay_load_sms_f8.png"
                                        : "shell_commands_overlay_load_sms_menu.png"));
            EXPECT_GT(overlayGlyphPixels(w), 40);
        }
        w.actPower->trigger();
        closeWindow();
    }
}

namespace {

// The overlay's corner of the picture as the screen shows it.
QImage overlayCorner(MainWindow &w)
{
    const QPoint corner = w.frontend->mapToGlobal(QPoint(0, 0));
    return w.screen()
        ->grabWindow(0, corner.x(), corner.y(), 480, 90)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

// The Master System cartridge soon stops changing its picture, and its video chip then presents
// no frame at all. The profiling box follows its switch within a loop pass or two, and its
// figures a second later, without any frame of the game; the first report, before anything
// was measured, shows no rate. The report clock moves only when the test moves it.
TEST_F(CommandsTest, ProfilingBoxFollowsItsSwitchAndReportOnAStillPicture)
{
    MainWindow &w = openWindow("<root Platform=\"SMS\"/>");
    ASSERT_FALSE(w.frontend->profVisible);
    addCartridge(w, answers, QStringLiteral(Z80_CART_DIR "/sms_master.sms"));
    if (HasFatalFailure()) return;
    w.frontend->wallClock = pinnedClock;
    gPinnedClock = int32_t(uint32_t(w.frontend->lastReportUs) + 2000000u);
    w.actTestMode->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    // Until no frame has been presented for a second of the machine's time.
    int still = 0;
    for (int i = 0; i < 3000 && still < 60; ++i) {
        const int32_t frames = w.frontend->frameCount;
        runFrames(1);
        still = w.frontend->frameCount == frames ? still + 1 : 0;
    }
    ASSERT_EQ(still, 60) << "the cartridge's picture never stood still";
    const QImage bare = overlayCorner(w);
    const int32_t frames = w.frontend->frameCount;
    const QString unmeasured = w.frontend->overlayText;
    EXPECT_TRUE(unmeasured.startsWith(QStringLiteral("HW FPS --, FPS: --, Lineup --\nSndBuff used by --%\n")))
        << unmeasured.toStdString();

    // On: the box with the first report, whose lines carry no figures.
    EXPECT_EQ(w.frontend->frameCount, frames);
    w.actProf->trigger();
    runFrames(2);
    const QImage first = overlayCorner(w);
    EXPECT_NE(first, bare);
    EXPECT_GT(overlayGlyphPixels(w), 40);
    EXPECT_EQ(w.frontend->overlayText, unmeasured);
    EXPECT_EQ(w.frontend->frameCount, frames) << "a repaint for the box is no frame of the game";
    screenshot("shell_commands_profiling_first_report.png");

    // Each further second: the report with the rates of that second, shown without a frame.
    // The first counts the frames before the picture stood still (one upload each), the
    // second none.
    QImage shown = first;
    for (const int32_t presented : {frames, 0}) {
        SCOPED_TRACE(presented);
        const QString before = w.frontend->overlayText;
        gPinnedClock += 1200000;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000 && w.frontend->overlayText == before) runFrames(1);
        const QString measured = w.frontend->overlayText;
        const int rate = presented * 10 / 12;
        EXPECT_TRUE(measured.contains(QStringLiteral(", FPS: %1, Lineup %1\nSndBuff used by ").arg(rate)))
            << measured.toStdString();
        EXPECT_TRUE(measured.contains(QStringLiteral("\tCPU usage = "))) << measured.toStdString();
        EXPECT_FALSE(measured.contains(QStringLiteral("--"))) << measured.toStdString();
        runFrames(2);
        EXPECT_NE(overlayCorner(w), shown);
        shown = overlayCorner(w);
        EXPECT_EQ(w.frontend->frameCount, 0) << "the picture stood still";
    }
    screenshot("shell_commands_profiling_report.png");

    // Off: the picture alone again.
    w.actProf->trigger();
    runFrames(2);
    EXPECT_EQ(overlayCorner(w), bare);
    EXPECT_FALSE(w.frontend->profVisible);
    w.actPower->trigger();
}
