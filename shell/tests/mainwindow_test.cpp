// The main window in a real X window with OpenGL and the null sound output: start-up with and
// without a configuration and a translation, the first-run configuration, a damaged
// configuration, the settings read at the first show, platform switching with its menus and
// tool bars, the deferred action, the close at a break point and the loop running a cartridge.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "8bit/dumpadapter_sms.h"
#include "8bit/platform_sms.h"
#include "acore/afile.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "machine/frontend.h"
#include "shell/loadtranslation.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "shell/shelltext.h"
#include "shell/tests/window_fixture.h"

namespace fs = std::filesystem;

namespace {

class MainWindowTest : public WindowFixture {
protected:
    std::unique_ptr<AXObject> readConfig()
    {
        auto tree = std::make_unique<AXObject>();
        EXPECT_TRUE(tree->load(path("stelvar.config.xml")));
        return tree;
    }

    void writeConfig(const std::string &xml) { put("stelvar.config.xml", xml); }

    QMenu *menu(const char *title)
    {
        for (QAction *action : window->menuBar()->actions())
            if (action->menu() && action->text() == shellText(title)) return action->menu();
        return nullptr;
    }
};

std::string attributeOf(AXObject *tree, const char *path, const char *name)
{
    AXObject *element = path[0] ? tree->find(AString(path)) : tree;
    if (!element || element->attributes.indexOf(AString(name)) < 0) return "<absent>";
    const AString text = element->attribute(AString(name)).toString();
    return std::string(text.constData(), size_t(text.length()));
}

TEST_F(MainWindowTest, FirstRunWritesEveryKeyWithItsDefault)
{
    MainWindow &w = openWindow();
    EXPECT_EQ(gFrontend, static_cast<Frontend *>(w.frontend));
    // The break-point wait of the frontend keeps the window alive through the loop's step.
    EXPECT_TRUE(bool(w.frontend->processEventsAndSleep));
    EXPECT_EQ(w.platformName, QStringLiteral("3DO"));
    EXPECT_EQ(w.frontend->platformName, QStringLiteral("3DO"));
    EXPECT_TRUE(w.actPl3DO->isChecked());
    EXPECT_EQ(w.centralWidget(), w.frontend);
    // The settings pages have made "key-frame" empty before it is read: the interval is the
    // page's 1 second all the same.
    EXPECT_EQ(w.frontend->keyFrameInterval, 1);
    EXPECT_TRUE(w.libraryDock->isVisible());
    EXPECT_FALSE(w.tasksDock->isVisible());
    EXPECT_EQ(w.statusBar()->currentMessage(), shellText("Проект «Стельвар»"));
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Проект эмуляции - «Стельвар» в.2.8"));
    EXPECT_GE(w.width(), 640);
    screenshot("shell_main_window_empty.png");
    closeWindow();
    EXPECT_EQ(gFrontend, nullptr);

    auto tree = readConfig();
    const struct {
        const char *path, *name, *value;
    } keys[] = {
        {"", "Platform", "3DO"},
        {"Audio", "Mute", "false"},
        {"Debug", "Prof", "false"},
        {"Debug", "ProfExtra", "false"},
        {"Settings/Video", "keep-aspect", "false"},
        {"Settings/Video", "exback", "false"},
        {"Settings/Video", "borders", "false"},
        {"Settings/Video", "screen-shader-proc", ""},
        {"Settings/Video", "screen-shader", "1"},
        {"Settings/Video", "texture-script-proc", ""},
        {"Settings/Video", "texture-scale", "1"},
        {"Settings/Video", "fbo-scale", "1"},
        {"Settings/Video", "texture-filter", "0"},
        {"Settings/Others", "key-frame", "1"}, // left empty by the settings pages, read as 1
        {"Settings/Audio", "swap-chennels", "false"},
        {"Settings/Audio", "volume", "100"},
    };
    for (const auto &key : keys)
        EXPECT_EQ(attributeOf(tree.get(), key.path, key.name), key.value) << key.name;
    for (const char *element : {"Window/MainGeometry", "Window/MainState"}) {
        AXObject *node = tree->find(AString(element));
        ASSERT_NE(node, nullptr) << element;
        const QString hex = toQString(node->value.toString());
        EXPECT_FALSE(hex.isEmpty()) << element;
        EXPECT_EQ(hex, hex.toLower()) << element;
        EXPECT_FALSE(QByteArray::fromHex(hex.toLatin1()).isEmpty()) << element;
    }
    EXPECT_EQ(answers.asked.count(), 0);
}

TEST_F(MainWindowTest, StoredSettingsAreReadCheckedAndClamped)
{
    writeConfig("<root Platform=\"SMS\">"
                "<Audio Mute=\"true\"/><Debug Prof=\"true\" ProfExtra=\"false\"/>"
                "<Settings><Video keep-aspect=\"true\" exback=\"true\" borders=\"true\" fbo-scale=\"9\""
                " texture-filter=\"\" texture-scale=\"abc\"/><Others key-frame=\"0\"/>"
                "<Audio volume=\"250\"/></Settings></root>");
    MainWindow &w = openWindow();
    EXPECT_EQ(w.platformName, QStringLiteral("SMS"));
    EXPECT_TRUE(w.actPlSMS->isChecked());
    EXPECT_TRUE(w.frontend->muted);
    EXPECT_TRUE(w.actMute->isChecked());
    EXPECT_TRUE(w.frontend->profVisible);
    EXPECT_TRUE(w.actProf->isChecked());
    EXPECT_FALSE(w.actProfExtra->isChecked());
    EXPECT_TRUE(w.frontend->keepAspect);
    EXPECT_TRUE(w.frontend->extendBackground);
    EXPECT_TRUE(w.frontend->allowBorders);
    EXPECT_EQ(w.frontend->fboScale, 6);
    EXPECT_EQ(w.frontend->textureFilter, 0);
    EXPECT_EQ(w.frontend->keyFrameInterval, 0);
    // Key-frame intervals as stored: missing, empty or no number 1; 0 kept; below 0 taken as 0.
    const struct {
        const char *stored;
        int interval;
    } keyFrames[] = {{nullptr, 1}, {"", 1},   {" ", 1},     {"abc", 1},
                     {"0", 0},     {"-5", 0}, {"120", 120}, {"99999999999", INT32_MAX}};
    for (const auto &row : keyFrames) {
        AXObject *others = w.config->node(AString("Settings/Others"));
        if (row.stored)
            others->setAttribute(AString("key-frame"), AVariant(row.stored));
        else
            others->attributes.remove(AString("key-frame"));
        w.applySettings();
        EXPECT_EQ(w.frontend->keyFrameInterval, row.interval) << (row.stored ? row.stored : "missing");
    }

    // Every numeric setting: empty or not a number gives the default, then the range holds.
    const struct {
        const char *stored;
        int defaultValue, low, high, expected;
    } numbers[] = {
        {"50", 100, 0, 100, 50},
        {"-3", 100, 0, 100, 0},
        {"101", 100, 0, 100, 100},
        {"", 100, 0, 100, 100},
        {"7x", 1, 1, 6, 1},
        {"0", 1, 1, 6, 1},
        {"4", 1, 1, 6, 4},
        {" ", 1, 1, 6, 1},
        {"99999999999", 1, 1, INT32_MAX, INT32_MAX},
        {"+2", 0, INT32_MIN, INT32_MAX, 2},
    };
    for (const auto &row : numbers) {
        w.config->node(AString("Test"))->setAttribute(AString("n"), AVariant(row.stored));
        EXPECT_EQ(w.configInt("Test", "n", row.defaultValue, row.low, row.high), row.expected)
            << "\"" << row.stored << "\"";
    }
}

TEST_F(MainWindowTest, UnknownPlatformNameFallsBackAndStoredChoiceComesBack)
{
    writeConfig("<root Platform=\"sms\"/>");
    {
        MainWindow &w = openWindow();
        EXPECT_EQ(w.platformName, QStringLiteral("3DO"));
        EXPECT_EQ(attributeOf(w.config, "", "Platform"), "3DO");
        w.actPlSMS->trigger();
        EXPECT_EQ(attributeOf(w.config, "", "Platform"), "SMS");
        EXPECT_EQ(w.frontend->platformName, QStringLiteral("SMS"));
        EXPECT_TRUE(w.actPlSMS->isChecked());
        EXPECT_FALSE(w.actPl3DO->isChecked());
        closeWindow();
    }
    MainWindow &again = openWindow();
    EXPECT_EQ(again.platformName, QStringLiteral("SMS"));
    EXPECT_TRUE(again.actPlSMS->isChecked());

    EXPECT_TRUE(MainWindow::isKnownPlatform(QStringLiteral("ColecoVision")));
    EXPECT_FALSE(MainWindow::isKnownPlatform(QStringLiteral("3do")));
    EXPECT_FALSE(MainWindow::isKnownPlatform(QString()));
}

TEST_F(MainWindowTest, DamagedConfigurationIsKeptAsBackup)
{
    const std::string damaged = "<root Platform=\"SMS\"><Library><Platform-SMS>";
    writeConfig(damaged);
    MainWindow &w = openWindow();
    EXPECT_EQ(w.platformName, QStringLiteral("3DO"));
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_EQ(answers.asked[0].icon, int(Prompt::Warning));
    closeWindow();

    std::string backup;
    for (const std::string &name : entries())
        if (name.rfind("stelvar.config.xml.", 0) == 0 && name.size() > 19) backup = name;
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(get(backup), damaged);
    EXPECT_TRUE(answers.asked[0].text.contains(QString::fromStdString(backup)));
    // The new file is a whole document again.
    EXPECT_EQ(attributeOf(readConfig().get(), "", "Platform"), "3DO");
}

TEST_F(MainWindowTest, FailedSaveIsReported)
{
    openWindow();
    // A folder that took the file's place while the program ran cannot be replaced.
    fs::create_directory(file("stelvar.config.xml"));
    const int before = answers.count(QStringLiteral("message"));
    closeWindow();
    ASSERT_EQ(answers.count(QStringLiteral("message")), before + 1);
    EXPECT_EQ(answers.asked.last().icon, int(Prompt::Critical));
    EXPECT_TRUE(fs::is_directory(file("stelvar.config.xml")));
}

// A device node or a folder in place of the file at the start: the window opens with the
// defaults, the warning says the file is not written over, and the quit leaves it as it was
// (before, a device node became a text file and its copy was taken as the backup).
TEST_F(MainWindowTest, SpecialFileInPlaceOfTheConfigurationIsKept)
{
    ASSERT_EQ(mknod(file("stelvar.config.xml").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0)
        << "the tests run as root";
    MainWindow &w = openWindow();
    EXPECT_EQ(w.platformName, QStringLiteral("3DO"));
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_EQ(answers.asked[0].icon, int(Prompt::Warning));
    EXPECT_TRUE(answers.asked[0].text.contains(
        shellText(
            "Файл настроек %1 не является обычным файлом и не был прочитан. Программа начнёт с настроек по "
            "умолчанию и не будет записывать их на его место.")
            .arg(QString::fromStdString(file("stelvar.config.xml")))));
    // A save asked for on the way (an added medium, a recording) does not write either.
    EXPECT_FALSE(w.saveConfig());
    closeWindow();
    EXPECT_EQ(answers.count(QStringLiteral("message")), 1);
    struct stat info;
    ASSERT_EQ(lstat(file("stelvar.config.xml").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_rdev, makedev(1, 3));
    for (const std::string &name : entries())
        EXPECT_NE(name.rfind("stelvar.config.xml.", 0), 0u) << name; // no copy, no temporary
}

// The file menu's per-medium actions of a platform: text, icon and slot index.
struct MediaRow {
    const char *format;
    const char *id;
    const QIcon *icon;
    int slot;
};

TEST_F(MainWindowTest, MenusAndToolBarsFollowThePlatform)
{
    MainWindow &w = openWindow();
    const int actionsAt3DO = w.findChildren<QAction *>().count();
    const int menusAt3DO = w.menuBar()->findChildren<QMenu *>().count();

    const MediaRow rows3DO[] = {
        {"Добавить %1 образ в коллекцию", "CD-ROM", &gIconCd, 0},
        {"Добавить %1 дамп в коллекцию", "BIOS", &gIconRom, 1},
        {"Добавить %1 дамп в коллекцию", "FONT-ROM", &gIconRom, 2},
        {"Добавить %1 дамп в коллекцию", "FMV-ROM", &gIconRom, 3},
        {"Новое %1 хранилище", "NVRAM", &gIconNvram, 4},
    };
    const MediaRow rowsCV[] = {
        {"Добавить %1 дамп в коллекцию", "BIOS", &gIconRom, 0},
        {"Добавить %1 дамп в коллекцию", "CARTRIDGE", &gIconCart, 1},
    };
    const MediaRow rowsSMS[] = {{"Добавить %1 дамп в коллекцию", "CARTRIDGE", &gIconCart, 0}};
    const struct {
        QAction *platformAction;
        const MediaRow *rows;
        int count;
        int ejects;
    } steps[] = {
        {w.actPlCV, rowsCV, 2, 0}, {w.actPlSMS, rowsSMS, 1, 0}, {w.actPl3DO, rows3DO, 5, 1},
        {w.actPlCV, rowsCV, 2, 0}, {w.actPlCV, rowsCV, 2, 0},   {w.actPl3DO, rows3DO, 5, 1},
    };
    for (const auto &step : steps) {
        step.platformAction->trigger();
        SCOPED_TRACE(w.platformName.toStdString());
        EXPECT_TRUE(step.platformAction->isChecked());
        ASSERT_EQ(w.mediaActions.count(), step.count);
        ASSERT_EQ(w.ejectActions.count(), step.ejects);

        QStringList titles;
        for (QAction *action : w.menuBar()->actions()) titles << action->text();
        EXPECT_EQ(titles, QStringList({shellText("Файл"), shellText("Команды"), shellText("Инструменты"),
                                       shellText("Вид"), shellText("Помощь")}));
        const QList<QAction *> file = menu("Файл")->actions();
        for (int i = 0; i < step.count; ++i) {
            const MediaRow &row = step.rows[i];
            EXPECT_EQ(file[i], w.mediaActions[i]);
            EXPECT_EQ(file[i]->text(), shellText(row.format).arg(QLatin1String(row.id)));
            EXPECT_EQ(file[i]->statusTip(), file[i]->text());
            EXPECT_EQ(file[i]->icon().cacheKey(), row.icon->cacheKey()) << row.id;
            EXPECT_EQ(file[i]->data(), QVariant(row.slot));
        }
        EXPECT_TRUE(file[step.count]->isSeparator());
        EXPECT_EQ(file.mid(step.count + 1), QList<QAction *>({w.actScreen, w.actQuickScreen, w.actOpenRecord,
                                                              file[step.count + 4], w.actExit}));

        // Commands and the main tool bar hold the eject actions after Power, Pause and Reset.
        const QList<QAction *> commands = menu("Команды")->actions();
        EXPECT_EQ(commands.mid(0, 3), QList<QAction *>({w.actPower, w.actPause, w.actReset}));
        EXPECT_EQ(commands.mid(3, step.ejects), w.ejectActions);
        EXPECT_EQ(w.mainBar->actions().mid(3, step.ejects), w.ejectActions);
        EXPECT_EQ(w.mainBar->actions().count(), 15 + step.ejects);
        for (QAction *eject : w.ejectActions) {
            EXPECT_EQ(eject->text(), shellText("Изъять %1").arg(QStringLiteral("CD-ROM")));
            EXPECT_EQ(eject->data(), QVariant(0));
            EXPECT_FALSE(eject->isEnabled());
            EXPECT_TRUE(eject->isCheckable());
        }
        EXPECT_FALSE(w.actPause->isEnabled());
        EXPECT_FALSE(w.actReset->isEnabled());
        EXPECT_EQ(attributeOf(w.config, "", "Platform"), w.platformName.toStdString());
        EXPECT_EQ(w.library->platform(), w.platformName);
    }
    // One set of actions and menus: the old ones were deleted, not left behind.
    EXPECT_EQ(w.findChildren<QAction *>().count(), actionsAt3DO);
    EXPECT_EQ(w.menuBar()->findChildren<QMenu *>().count(), menusAt3DO);
    EXPECT_EQ(menu("Вид")->actions().count(), 9);
    EXPECT_EQ(menu("Помощь")->actions().count(), 9);
    EXPECT_EQ(menu("Инструменты")->actions().count(), 10);
    EXPECT_EQ(w.actPlSMS->text(), shellText("SG-1000\nSega Master System\nSega Game Gear"));
    EXPECT_EQ(w.platformBar->actions(), QList<QAction *>({w.actPl3DO, w.actPlCV, w.actPlSMS}));
    EXPECT_EQ(w.platformBar->iconSize(), 2 * QToolBar().iconSize());
    // Actions kept out of every menu and tool bar.
    for (QAction *hidden : {w.actHighpol, w.actGenBanner, w.actDebug})
        EXPECT_TRUE(hidden->associatedWidgets().isEmpty());
}

TEST_F(MainWindowTest, ShortcutsWorkWithBarsHidden)
{
    MainWindow &w = openWindow();
    w.menuBar()->hide();
    for (QToolBar *bar : {w.mainBar, w.platformBar, w.promoBar}) bar->hide();
    w.activateWindow();
    // Without a window manager the window may never be reported active; the shortcuts
    // below show whether the keys reach it.
    (void)QTest::qWaitForWindowActive(&w, 2000);
    const struct {
        QAction *action;
        QKeySequence keys;
    } shortcuts[] = {
        {w.actSave, QKeySequence(Qt::Key_F5)},
        {w.actQuickSave, QKeySequence(Qt::Key_F4)},
        {w.actLoad, QKeySequence(Qt::Key_F8)},
        {w.actQuickScreen, QKeySequence(QStringLiteral("Ctrl+P"))},
        {w.actPause, QKeySequence(Qt::Key_Pause)},
        {w.actFullscreen, QKeySequence(Qt::Key_F11)},
        {w.actZoomIn, QKeySequence(QKeySequence::ZoomIn)[0]},
        {w.actZoomOut, QKeySequence(QKeySequence::ZoomOut)[0]},
    };
    for (const auto &row : shortcuts) {
        // Pause is disabled while no machine runs; the shortcut is there all the same.
        row.action->setEnabled(true);
        QSignalSpy spy(row.action, &QAction::triggered);
        QTest::keySequence(&w, row.keys);
        EXPECT_EQ(spy.count(), 1) << row.action->text().toStdString();
        if (row.action->isCheckable()) row.action->setChecked(false);
    }
    EXPECT_EQ(w.actExit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_TRUE(w.actions().contains(w.actExit));
}

TEST_F(MainWindowTest, TranslationReachesTheWindow)
{
    put("translation.xml", "<t><text><origin>Команды</origin><translation>Commands</translation></text>"
                           "<text><origin>Коллекция</origin><translation>Library</translation></text></t>");
    ASSERT_EQ(loadTranslation(), 2);
    MainWindow &w = openWindow();
    EXPECT_EQ(w.menuBar()->actions().value(1)->text(), QStringLiteral("Commands"));
    EXPECT_EQ(w.libraryDock->windowTitle(), QStringLiteral("Library"));
    // The window title stays as written.
    EXPECT_TRUE(w.windowTitle().startsWith(QString::fromUtf8("Проект эмуляции")));
}

// Qt's own texts are Russian as the program is, whatever the system's language: the buttons of
// a real message box, asked through the real prompt over the window, read as Russian.
TEST_F(MainWindowTest, MessageBoxButtonsAreRussian)
{
    const QString file = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm";
    if (!QFile::exists(file))
        GTEST_SKIP() << "Qt's Russian translation is not installed: " << file.toStdString();
    QTranslator translator;
    ASSERT_TRUE(installQtTranslation(*QCoreApplication::instance(), translator));
    MainWindow &w = openWindow();
    int answer = -1;
    const QMap<int, QString> texts = answerRealMessage(
        [&] {
            answer = prompt().message(&w, Prompt::Question, w.windowTitle(), shellText("Начать запись"),
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        },
        QMessageBox::No, artefact("shell_window_message_buttons.png"));
    EXPECT_EQ(answer, int(QMessageBox::No));
    EXPECT_EQ(texts.value(QMessageBox::Yes), QString::fromUtf8("Да"));
    EXPECT_EQ(texts.value(QMessageBox::No), QString::fromUtf8("Нет"));
    EXPECT_EQ(texts.value(QMessageBox::Cancel), QString::fromUtf8("Отмена"));
}

TEST_F(MainWindowTest, PlatformIsAppliedOnlyAtTheFirstShow)
{
    MainWindow &w = openWindow();
    const QList<QAction *> media = w.mediaActions;
    w.config->setAttribute(AString("Platform"), AVariant("SMS"));
    w.showMinimized();
    settle();
    w.showNormal();
    settle();
    w.hide();
    w.show();
    settle();
    EXPECT_EQ(w.platformName, QStringLiteral("3DO"));
    EXPECT_EQ(w.mediaActions, media);
}

TEST_F(MainWindowTest, CloseAtBreakPointIsDeferred)
{
    MainWindow &w = openWindow();
    w.breakHand = 0;
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(pendingDeferredAction(), w.actExit);
    EXPECT_TRUE(w.actPause->isChecked());
    // The break point is left; the loop's next iteration closes the window.
    w.breakHand = -1;
    EXPECT_FALSE(mainLoopIteration(w));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(pendingDeferredAction(), nullptr);
}

TEST_F(MainWindowTest, DeferredActionIsOneSlotAndNeverLost)
{
    QAction first(nullptr), second(nullptr), third(nullptr);
    QSignalSpy firstSpy(&first, &QAction::triggered), secondSpy(&second, &QAction::triggered),
        thirdSpy(&third, &QAction::triggered);
    postDeferredAction(&first);
    postDeferredAction(&second);
    fireDeferredAction();
    EXPECT_EQ(firstSpy.count(), 0);
    EXPECT_EQ(secondSpy.count(), 1);
    fireDeferredAction();
    EXPECT_EQ(secondSpy.count(), 1);

    // An action that posts another while it runs: the new one waits for the next turn.
    QObject::connect(&first, &QAction::triggered, [&] { postDeferredAction(&third); });
    postDeferredAction(&first);
    fireDeferredAction();
    EXPECT_EQ(firstSpy.count(), 1);
    EXPECT_EQ(thirdSpy.count(), 0);
    EXPECT_EQ(pendingDeferredAction(), &third);
    fireDeferredAction();
    EXPECT_EQ(thirdSpy.count(), 1);

    // An action deleted after it was posted is not triggered.
    auto *gone = new QAction(nullptr);
    postDeferredAction(gone);
    delete gone;
    EXPECT_EQ(pendingDeferredAction(), nullptr);
    fireDeferredAction();
}

// Three cartridges in the collection's SMS group, as the collection stores them.
std::string collectionConfig()
{
    std::string xml = "<root Platform=\"SMS\"><Library><Platform-SMS><CARTRIDGE expanded=\"true\">";
    for (const char *cart : {"sms_master.sms", "sms_gamegear.gg", "sg_cart.sg"})
        xml += std::string("<Dump path=\"") + Z80_CART_DIR + "/" + cart + "\"/>";
    return xml + "</CARTRIDGE></Platform-SMS></Library></root>";
}

TEST_F(MainWindowTest, LoopRunsACartridgePacedBySound)
{
    writeConfig(collectionConfig());
    MainWindow &w = openWindow();
    ASSERT_EQ(w.platformName, QStringLiteral("SMS"));
    EXPECT_GE(w.library->topLevelItemCount(), 1);
    screenshot("shell_main_window_collection.png");

    // Attach the cartridge as power-on does and build the machine through the table.
    auto *file = new AFile(AString(Z80_CART_DIR "/sms_master.sms"));
    ASSERT_TRUE(file->open(1));
    w.frontend->mediaMap.insert(0, new dumpAdapterSMSrom(file));
    w.createPlatform();
    ASSERT_NE(w.platform, nullptr);
    w.frontend->attachPlatform(w.platform);

    // No switch of platform while a machine runs.
    w.actPlCV->trigger();
    EXPECT_EQ(w.platformName, QStringLiteral("SMS"));
    EXPECT_TRUE(w.actPlSMS->isChecked());
    EXPECT_EQ(attributeOf(w.config, "", "Platform"), "SMS");

    // Paused: every iteration idles.
    w.actPause->setChecked(true);
    const uint32_t pausedAt = w.platform->tickCounter;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(mainLoopIteration(w));
    EXPECT_EQ(w.platform->tickCounter, pausedAt);
    w.actPause->setChecked(false);

    // Running: the sound output's clock sets the pace. The first second fills its queue.
    const auto runFor = [&](int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) ASSERT_TRUE(mainLoopIteration(w));
    };
    runFor(1000);
    const uint32_t start = w.platform->tickCounter;
    QElapsedTimer timer;
    timer.start();
    runFor(3000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double framesPerSecond =
        (w.platform->tickCounter - start) / double(platformSMS::kFrameCycles) / seconds;
    RecordProperty("frames_per_second", std::to_string(framesPerSecond));
    EXPECT_NEAR(framesPerSecond, 59.9, 6.0);
    screenshot("shell_main_window_running.png");

    // Accelerated test mode runs slices back to back, well above the sound clock.
    w.actTestMode->setChecked(true);
    w.frontend->testMode = true;
    const uint32_t fastStart = w.platform->tickCounter;
    timer.restart();
    runFor(1000);
    const double fastRate = (w.platform->tickCounter - fastStart) / double(platformSMS::kFrameCycles) /
                            (timer.nsecsElapsed() / 1e9);
    EXPECT_GT(fastRate, framesPerSecond * 1.5);

    // The window goes with the machine still running: the machine is deleted while the
    // frontend exists, then its media (the leak checker sees what is left).
    closeWindow();
    EXPECT_EQ(gFrontend, nullptr);
}

} // namespace
