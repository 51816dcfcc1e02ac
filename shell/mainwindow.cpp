#include "shell/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QDir>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTime>
#include <algorithm>

#include "3do/platform/memory_mapper.h"
#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/atextmap.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/prompt.h"
#include "frontend/qfrawinput.h"
#include "frontend/qfrontend.h"
#include "frontend/qfrontend_audio.h"
#include "settings/qf_settings.h"
#include "shell/configfile.h"
#include "shell/mainloop.h"
#include "shell/shelltext.h"

namespace {

const char kConfigFileName[] = "/stelvar.config.xml";
const char kVersion[] = "2.8";

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// The text of an element used as a hex blob: its own text, the given fallback when it has
// none, nothing when it holds elements instead of text.
QByteArray storedBlob(AXObject *element, const QByteArray &fallback)
{
    if (element->children.count() > 0) return QByteArray();
    const QString text = toQString(element->value.toString());
    if (text.isEmpty()) return fallback;
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent, Qt::WindowFlags())
{
    appDir = QDir::currentPath();

    dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dataDir.isEmpty() || !QDir().mkpath(dataDir)) dataDir = appDir;

    // Qt's own generator, seeded from the seconds since midnight.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(uint(QTime(0, 0).secsTo(QTime::currentTime())));
    QT_WARNING_POP

    const bool textMap = textMapSelfTest();
    aLogf("Text map self test = %s %u", textMap ? "true" : "false", 4294967295u);
    const bool mapper = memoryMapper::selfTest();
    aLogf("Memory mapper self test = %s", mapper ? "true" : "false");

    setWindowTitle(QString::fromUtf8("Проект эмуляции - «Стельвар» в.%1").arg(QLatin1String(kVersion)));
    setWindowIcon(applicationIcon());
    setMinimumSize(640, 480);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + ((area.width() - width()) >> 1), area.y() + ((area.height() - height()) >> 1));
    }
    setWindowState(Qt::WindowMaximized);

    rawInput = new qfRawInput(this);

    QFont statusFont = statusBar()->font();
    statusFont.setFamily(QStringLiteral("Courier"));
    statusBar()->setFont(statusFont);
    statusBar()->showMessage(shellText("Проект «Стельвар»"));

    loadConfig();

    settings = new qfSettings(config->node(AString("Settings")), rawInput, this);

    libraryDock = new QDockWidget(shellText("Коллекция"), this);
    libraryDock->setObjectName(QStringLiteral("file-lib"));
    libraryDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    libraryDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                             QDockWidget::DockWidgetFloatable);
    libraryDock->setMinimumWidth(200);
    library = new dumpLibrary(config->node(AString("Library")), libraryDock);
    libraryDock->setWidget(library);
    addDockWidget(Qt::LeftDockWidgetArea, libraryDock);

    tasksDock = new QDockWidget(shellText("Фоновые задачи"), this);
    tasksDock->setObjectName(QStringLiteral("task-lib"));
    tasksDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    tasksDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                           QDockWidget::DockWidgetFloatable);
    tasksDock->setMinimumWidth(200);
    taskPool = new TaskPoolControl(this);
    tasksDock->setWidget(taskPool);
    addDockWidget(Qt::RightDockWidgetArea, tasksDock);
    tasksDock->hide();

    connect(library, &dumpLibrary::gen_task, this, &MainWindow::make_task);
    connect(taskPool, &TaskPoolControl::signal_empty, this, &MainWindow::tasks_empty);

    frontend = new QFrontend(appDir, this);
    setCentralWidget(frontend);
    // The scaling scripts are brought in when the window first shows, before its settings are
    // applied; the chosen one is named now so that it is compiled first.
    frontend->requestedScript = configText("Settings/Video", "texture-script-proc", QString());
    // Every device reaches the host through this pointer; it is set before any machine exists.
    gFrontend = frontend;
    frontend->setCursor(Qt::CrossCursor);
    // While a device waits at a break point inside a slice, the frontend keeps the window
    // alive through the loop's own event step.
    frontend->processEventsAndSleep = ::processEventsAndSleep;

    connect(rawInput, &qfRawInput::rawJoyMoveEvent, frontend, &QFrontend::joyMoveEvent);
    connect(rawInput, &qfRawInput::rawJoyPressEvent, frontend, &QFrontend::joyPressEvent);
    connect(rawInput, &qfRawInput::rawJoyReleaseEvent, frontend, &QFrontend::joyReleaseEvent);
    connect(rawInput, &qfRawInput::rawMouseMoveEvent, frontend, &QFrontend::rawMouseMoveEvent);
    connect(rawInput, &qfRawInput::rawMousePressEvent, frontend, &QFrontend::rawMousePressEvent);
    connect(rawInput, &qfRawInput::rawMouseReleaseEvent, frontend, &QFrontend::rawMouseReleaseEvent);
    connect(rawInput, &qfRawInput::rawMouseWheelEvent, frontend, &QFrontend::rawMouseWheelEvent);

    platform = nullptr;
    buildActions();

    connect(library, &dumpLibrary::signal_ForLoadState, this, &MainWindow::slot_LoadState);
    connect(library, &dumpLibrary::signal_InfoUpdated, frontend, &QFrontend::slot_InfoUpdated);
    connect(frontend, &QFrontend::signalScalerList, settings, &qfSettings::slotScalerList);
    connect(frontend, &QFrontend::signalScalerStates, settings, &qfSettings::slotScalerStates);
    connect(frontend, &QFrontend::signalShaderList, settings, &qfSettings::slotShaderList);
    connect(frontend, &QFrontend::finishRecord, library, &dumpLibrary::addRecord);
    // A finished recording is listed in the file at once, as an added medium is, so a crash
    // or a kill afterwards does not lose it from the collection.
    connect(frontend, &QFrontend::finishRecord, this, [this] { saveConfig(); });
    connect(frontend, &QFrontend::powerOff, this, &MainWindow::slot_PowerOff, Qt::QueuedConnection);
    connect(library, &dumpLibrary::signal_videoSetup, this, &MainWindow::slot_playVideo);
}

MainWindow::~MainWindow()
{
    // A machine still running now goes while the frontend it calls exists, then its media.
    // A recording is closed while its machine is there, and the frontend lets go of the
    // machine first: its own destructor stops the recorder, which re-applies the options to
    // the machine it holds.
    if (platform) {
        frontend->recStart(QString());
        frontend->attachPlatform(nullptr);
        delete platform;
        platform = nullptr;
        library->releaseMedia(frontend->mediaMap);
    }
    saveConfig();
    // The frontend goes after this window's own members: nothing it signals reaches them.
    disconnect(frontend, nullptr, this, nullptr);
    delete config;
    config = nullptr;
    // The frontend goes with the window's children; no device may reach it afterwards.
    if (gFrontend == frontend) gFrontend = nullptr;
}

QString MainWindow::configPath() const
{
    return appDir + QLatin1String(kConfigFileName);
}

void MainWindow::loadConfig()
{
    config = new AXObject();
    configFile.path = configPath();
    const ConfigFile::Outcome outcome = configFile.load(config);
    if (outcome == ConfigFile::Absent || outcome == ConfigFile::Loaded) return;
    prompt().message(this, Prompt::Warning, shellText("Настройки"), configFile.warning);
}

bool MainWindow::saveConfig()
{
    if (!config) return false;
    const bool written = configFile.save(*config);
    // Another copy left a file that does not load: it was copied aside and replaced.
    if (written && !configFile.notice.isEmpty())
        prompt().message(isVisible() ? this : nullptr, Prompt::Warning, shellText("Настройки"),
                         configFile.notice);
    // A file that could not be read is left alone; the warning at the start said so.
    if (written || !configFile.writable()) return written;
    const QString text = shellText("Не удалось записать файл настроек %1.").arg(configFile.path);
    aLog(fromQString(text));
    prompt().message(isVisible() ? this : nullptr, Prompt::Critical, shellText("Настройки"), text);
    return false;
}

AVariant &MainWindow::configValue(const char *path, const char *attribute, const AVariant &defaultValue)
{
    AXObject *element = path[0] ? config->node(AString(path)) : config;
    AVariant &value = element->attribute(AString(attribute), defaultValue);
    if (value.toString().trimmed().isEmpty()) value = defaultValue;
    return value;
}

int MainWindow::configInt(const char *path, const char *attribute, int defaultValue, int low, int high)
{
    bool ok = false;
    const int64_t number = configValue(path, attribute, AVariant(defaultValue)).toInt(&ok);
    if (!ok) return defaultValue;
    return int(std::clamp<int64_t>(number, low, high));
}

bool MainWindow::configBool(const char *path, const char *attribute, bool defaultValue)
{
    return configValue(path, attribute, AVariant(defaultValue)).toBool();
}

QString MainWindow::configText(const char *path, const char *attribute, const QString &defaultValue)
{
    AXObject *element = path[0] ? config->node(AString(path)) : config;
    return toQString(element->attribute(AString(attribute), AVariant(fromQString(defaultValue))).toString());
}

void MainWindow::applySettings()
{
    frontend->keepAspect = configBool("Settings/Video", "keep-aspect", false);
    frontend->extendBackground = configBool("Settings/Video", "exback", false);
    // The picture area keeps "borders" itself: borders shown is borders not hidden.
    frontend->allowBorders = configBool("Settings/Video", "borders", false);

    const QString shaderName = configText("Settings/Video", "screen-shader-proc", QString());
    frontend->zSetScreenShader(configInt("Settings/Video", "screen-shader", 1), shaderName);
    const QString scriptName = configText("Settings/Video", "texture-script-proc", QString());
    frontend->zSetScalingMode(configInt("Settings/Video", "texture-scale", 1, 1, 6), scriptName);

    frontend->fboScale = configInt("Settings/Video", "fbo-scale", 1, 1, 6);
    frontend->textureFilter = configInt("Settings/Video", "texture-filter", 0);
    // The key-frame interval in seconds: 1 when missing, empty (as the settings pages leave it
    // until their dialog is first closed) or no number, so a first start records as the page
    // shows. A 0 stored by hand keeps a key frame at every tick; below 0 is taken as 0.
    frontend->keyFrameInterval = configInt("Settings/Others", "key-frame", 1, 0, INT32_MAX);

    soundSetSwapChannels(configBool("Settings/Audio", "swap-chennels", false));
    soundSetVolume(float(configInt("Settings/Audio", "volume", 100, 0, 100) / 100.0));
}

void MainWindow::showEvent(QShowEvent *)
{
    // A show that restores the window from minimised, or any later show, must not switch the
    // platform again (it would rebuild the collection and the actions under the user's hands,
    // and never may while a machine runs) nor move the window back to its stored place.
    if (layoutApplied) return;
    layoutApplied = true;

    QString name = configText("", "Platform", defaultPlatformName());
    if (!isKnownPlatform(name)) {
        name = defaultPlatformName();
        config->setAttribute(AString("Platform"), AVariant(fromQString(name)));
    }
    if (!platform) setPlatform(name);

    restoreLayout();

    frontend->muted = configBool("Audio", "Mute", false);
    actMute->setChecked(frontend->muted);
    frontend->profVisible = configBool("Debug", "Prof", false);
    actProf->setChecked(frontend->profVisible);
    frontend->profExtra = configBool("Debug", "ProfExtra", false);
    actProfExtra->setChecked(frontend->profExtra);

    applySettings();
    // What the start created with its defaults is no change of this copy's: it never undoes
    // what another copy in the folder chose.
    configFile.adoptDefaults(*config);
}

void MainWindow::restoreLayout()
{
    restoreGeometry(storedBlob(config->node(AString("Window/MainGeometry")), saveGeometry()));
    restoreState(storedBlob(config->node(AString("Window/MainState")), saveState(0)), 0);
    if (isFullScreen()) {
        showNormal();
        showFullScreen();
    }
    if (isMaximized()) {
        showNormal();
        showMaximized();
    }
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    taskPool->stopAll();

    if (stoppedAtBreak()) {
        // A device is suspended inside a slice: the machine must not go from under it. The
        // exit runs again from the loop once the break point has been left.
        postDeferredAction(actExit);
        actPause->trigger();
        event->ignore();
        return;
    }

    if (actFullscreen->isChecked()) {
        showNormal();
        statusBar()->setVisible(true);
        menuBar()->setVisible(true);
        libraryDock->setVisible(true);
        mainBar->setVisible(true);
        setCursor(Qt::ArrowCursor);
    }

    actPower->setChecked(false);
    slot_Power();

    library->saveExpandState();

    config->node(AString("Window/MainGeometry"))->setText(AVariant(fromQString(hexOf(saveGeometry()))));
    config->node(AString("Window/MainState"))->setText(AVariant(fromQString(hexOf(saveState(0)))));
    event->accept();
}

bool MainWindow::mainWindowTick()
{
    if (!platform || actPause->isChecked()) {
        frontend->idleTick();
        return false;
    }
    if (soundBufferProcessed() || actTestMode->isChecked()) {
        frontend->recKeyFrame();
        platform->runFrame();
        return true;
    }
    frontend->idleTick();
    return false;
}
