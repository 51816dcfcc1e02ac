// MainWindow: the one top-level window and the owner of everything the user works with: the
// configuration document, the settings dialog, the raw-input hub, the game collection and the
// task list in two docks, the host frontend as the central widget, the running machine, and
// the actions, tool bars and menus.
//
// Construction builds the docks, the frontend, the actions and the tool bars and wires the
// signals between them. The first show selects the stored platform (which builds the menus,
// the main tool bar and the per-medium actions) and applies the stored layout and settings.
// The window's data members are public: the command handlers, the loop and the tests read and
// drive them; the command slots themselves are private and run from the actions.
#pragma once

#include <QAction>
#include <QDockWidget>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QToolBar>
#include <cstdint>

#include "acore/avariant.h"
#include "machine/platform_desc.h"
#include "shell/configfile.h"

class AXObject;
class Platform;
class QFrontend;
class QMenu;
class TaskBase;
class TaskPoolControl;
class dumpLibrary;
class qfRawInput;
class qfSettings;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The emulation step of the main loop: one slice when a machine runs, Pause is off and
    // the sound output has played a buffer (or the accelerated test mode is on). True when a
    // slice ran.
    bool mainWindowTick();

    // ---- platform selection ----
    static bool isKnownPlatform(const QString &name);
    static QString defaultPlatformName();
    void setPlatform(const QString &name);
    // Creates the machine of platformName into platform (nothing for an unknown name).
    void createPlatform();

    // ---- actions, tool bars and menus ----
    void buildActions();
    void rebuildMediaActions(const ATArray<platformMediaSlot> &media);
    void buildMenus();

    // ---- configuration ----
    // The configuration file in appDir.
    QString configPath() const;
    // Writes the configuration atomically, this copy's changes taken into what another copy in
    // the folder wrote since (ConfigFile); a failure is logged and shown, and answered false.
    // A file that existed but could not be read (nor copied aside) is never written over.
    bool saveConfig();
    // A stored number: the default when the attribute is missing, empty or not a number,
    // then kept within [low, high].
    int configInt(const char *path, const char *attribute, int defaultValue, int low = INT32_MIN,
                  int high = INT32_MAX);
    bool configBool(const char *path, const char *attribute, bool defaultValue);
    QString configText(const char *path, const char *attribute, const QString &defaultValue);
    // Applies the stored video, audio and recording settings to the frontend.
    void applySettings();

    QString platformName;
    QDockWidget *libraryDock = nullptr;
    QDockWidget *tasksDock = nullptr;
    QList<QAction *> mediaActions;
    QList<QAction *> ejectActions;
    QAction *actSiblingApp1 = nullptr, *actSiblingApp2 = nullptr, *actSiblingApp3 = nullptr;
    QAction *actExit = nullptr, *actAbout = nullptr, *actService = nullptr, *actPower = nullptr,
            *actPause = nullptr, *actReset = nullptr, *actSettings = nullptr, *actMute = nullptr,
            *actScreen = nullptr, *actQuickScreen = nullptr, *actSave = nullptr, *actQuickSave = nullptr,
            *actLoad = nullptr, *actFullscreen = nullptr, *actZoomIn = nullptr, *actZoomOut = nullptr,
            *actProf = nullptr, *actHighpol = nullptr, *actGenBanner = nullptr, *actProfExtra = nullptr,
            *actDebug = nullptr, *actRecord = nullptr, *actOpenRecord = nullptr, *actAnnotation = nullptr,
            *actTestMode = nullptr, *actSupport = nullptr;
    QToolBar *mainBar = nullptr, *platformBar = nullptr, *promoBar = nullptr;
    AXObject *config = nullptr;
    // The file config was loaded from and is saved to.
    ConfigFile configFile;
    QString appDir;
    QString dataDir;
    qfSettings *settings = nullptr;
    ::platformDesc platformDesc;
    qfRawInput *rawInput = nullptr;
    dumpLibrary *library = nullptr;
    TaskPoolControl *taskPool = nullptr;
    QFrontend *frontend = nullptr;
    Platform *platform = nullptr;
    QAction *actPl3DO = nullptr, *actPlCV = nullptr, *actPlSMS = nullptr;
    int breakHand = -1;
    int pendingStateIndex = -1;
    // Set by the first show, which alone applies the stored platform, layout and settings.
    bool layoutApplied = false;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void slot_Screen();
    void slot_Save();
    void slot_QuickSave();
    void slot_Load();
    void slot_LoadState(int index);
    void slot_playVideo(QString fileName);
    void slot_Prof();
    void slot_ProfExtra();
    void slot_DebugShow();
    void slot_Highpol();
    void slot_GenBanner();
    void slot_Fullscreen();
    void slot_Zoom();
    void slot_About();
    void slot_Service();
    void slot_Power();
    void slot_PowerOff();
    void slot_Pause();
    void slot_Eject();
    void slot_Reset();
    void slot_Settings();
    void slot_Mute();
    void slot_DataLoad();
    void slot_DataChangeStorage();
    void slot_DebugBP(int hand, uint id, int access);
    void slot_TraceStep();
    void make_task(TaskBase *task);
    void tasks_empty();
    void slot_Record();
    void slot_openRecord();
    void slot_Annotation();
    void slot_TestMode();
    void slot_pl3DO();
    void slot_plCV();
    void slot_plSMS();
    void slot_support();
    void slot_siblingApp1();
    void slot_siblingApp2();
    void slot_siblingApp3();

private:
    // Loads the configuration file; one that exists but does not load is copied aside first
    // and the user is told where, or, when it cannot be copied, that it is not written over.
    void loadConfig();
    // The platform slots: select, store the name, repaint.
    void choosePlatform(const QString &name);
    // An action with its translated text and status tip, connected to a slot of this window.
    template <class Slot>
    QAction *makeAction(const char *text, const QIcon &icon, const char *statusTip, Slot slot,
                        bool checkable = false);
    void restoreLayout();
    // The stored value of an attribute; an absent or empty one is stored with the default
    // first (the settings pages create the keys they read without a value).
    AVariant &configValue(const char *path, const char *attribute, const AVariant &defaultValue);
    // Empties the main tool bar and deletes the menus and the separators made for them.
    void clearMenus();

    // ---- power, states and recordings ----
    // True while the machine is held inside a device call (a debugger break point): it must
    // be neither deleted nor replaced until the stop ends.
    bool stoppedAtBreak() const;
    // True when the running slot was invoked by a QAction's signal.
    bool sentByAction() const;
    // Creates the machine of the current platform on the attached media and hands it to the
    // frontend with its option values; false (nothing created) for an unknown platform.
    bool startMachine();
    // The enabled and checked states of the run controls for a running or stopped machine.
    void showMachineRunning(bool running);
    // The power-off path: automatic state, recording closed, machine deleted (its storage
    // written back through the media), then the media and the frontend's GPU objects.
    void powerOff();
    // Replaces the running machine (or starts one) on media attached into a fresh table by
    // attach; the running machine and its media stay untouched when attach fails. Then apply
    // (a state load or a playback start) runs on the new machine; its failure powers off.
    // Answers 0 when the media could not be had, 1 when the start or apply failed (the machine
    // is then off), 2 when the new machine runs.
    template <class Attach, class Apply>
    int restartWith(Attach attach, Apply apply);
    // appDir/platform/<game>@<UTC time><suffix>, its folder created.
    QString timeStampedName(const char *suffix);
    // Reports a file operation that failed.
    void reportFailure(const QString &text);
    // A recording that cannot play: logged and shown with the recording messages' look.
    void reportRecording(const QString &text);
    // Reads a stored flag without storing anything: absent reads as false.
    bool storedFlag(const char *path, const char *attribute);
    // Set when a playback ended and asked for the power-off: the machine then holds the
    // recording's end, not the user's game, so that power-off writes no automatic state (as
    // none is written while a recording plays). Cleared by every power-off and power-on.
    bool playbackEnded = false;

    QList<QMenu *> menus;
};
