// QFrontend: the host side of the emulator in one object. It is the Qt OpenGL widget in the
// middle of the main window and the one implementation of Frontend through which every
// emulated device reaches the host: picture, sound, input, media, timing and debugging.
//
// Everything here runs on the GUI thread, which also runs the emulation slice: pushing a
// sound frame blocks that thread while the OpenAL queue is full, so the sound output paces
// the whole emulation.
//
// The class is built by areas, each in its own file: the core (construction, machine
// attachment, power-off clean-up, the media bridge, the sound operations and the debug
// output) in qfrontend.cpp, qfrontend_media.cpp and qfrontend_debug.cpp; the others in the
// sections marked below. Clean-up that needs the GL context is done by member destructors
// (texture and frame-buffer objects are held by owning members) while the destructor body
// has made the context current, and by the release hooks each area defines for power-off.
#pragma once

#include <QDate>
#include <QGLFramebufferObject>
#include <QGLWidget>
#include <QHash>
#include <QImage>
#include <QMultiHash>
#include <QOpenGLShaderProgram>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

#include "acore/axobject.h"
#include "frontend/qfscaler.h"
#include "frontend/qfscaler_setup.h"
#include "machine/frontend.h"
#include "machine/platform.h"
#include "machine/platform_desc.h"
#include "overlay/agltexture.h"
#include "overlay/glfontattractor.h"

class dumpAdapter;

class QFrontend : public QGLWidget, public Frontend {
    Q_OBJECT
public:
    // Creates the widget and opens the sound output at 44100 frames per second; when no
    // output device opens the process ends at once with exit code -161.
    QFrontend(const QString &appDir, QWidget *parent);
    // Stops a running recording, closes the sound output and frees the GL objects under
    // the widget's context.
    ~QFrontend() override;

    // ---- machine attachment and power-off ----
    // The main window has created a machine: black border, the machine stored, the idle
    // screen and the play bar off, the option values applied.
    void attachPlatform(Platform *machine);
    // Power-off clean-up after the machine was deleted: every GL object of the machine,
    // the profiling counters, the debugger address spaces and the debug flags go; the idle
    // screen is shown. Refused (false, nothing changed) while a break-point stop holds the
    // machine inside a device call.
    bool releaseResources();
    // False while a break-point stop is active: the machine is then suspended inside one of
    // its own calls and must be neither run nor deleted until the stop ends.
    bool powerOffAllowed() const { return !breakStopped; }
    // The main-window tick calls this whenever it runs no frame.
    void idleTick() {}

    // The shell's "process pending events, then sleep us microseconds" step, used by the
    // break-point stop loop. Unset: Qt events are processed here and the thread sleeps.
    std::function<void(int us)> processEventsAndSleep;

    // ---- Frontend: sound ----
    void xSetAudioFormat(const feAudioFormat *format) override;
    void xPushAudio(const void *frame, int bytes) override;
    void xFlushAudio() override;

    // ---- Frontend: media ----
    AString xMediaDigest(int media) override;
    int xMediaSeek(int media, int sector) override;
    int xMediaReadSector(int media, void *buffer) override;
    int xMediaSize(int media) override;
    int xMediaRead(int media, void *buffer, int size) override;
    int xMediaWrite(int media, const void *buffer, int size) override;

    // ---- Frontend: debug output and break-point checks ----
    void xPrintfNativeDebug(char c) override;
    void xLog(const AString &line) override;
    void xWriteDebugFile(const AString &name, const void *data, int size, int flag) override;
    void xWriteDebugImage(const AString &name, int width, int height, const void *rgba) override;
    void xCheckAccess(int space, uint32_t address, uint32_t access) override;
    void xCheckAccessRange(int space, uint32_t first, uint32_t end, uint32_t access) override;
    // The running machine's tick counter as eight lower-case hex digits (0 without one).
    QString tickPrefix() const;
    // name, or name inside debugDumpsDir when that is set.
    QString debugPath(const AString &name) const;

    // ---- core state ----
    QHash<int, dumpAdapter *> mediaMap; // by media slot index; filled by the collection, not owned
    bool muted = false;                 // frames play as silence
    bool keepAspect = false;            // "keep-aspect"
    AXObject infoTree;                  // deep copy of the current game's annotation
    bool testMode = false;              // frames the output cannot take are dropped, not waited for
    bool debugEnabled = false;          // break-point checks on
    bool traceEnabled = false;          // trace mode: every access with bit 1 to a traced space stops
    bool breakStopped = false;          // a break-point stop is active
    glFontAttractor overlayFont;        // the glyph source of the overlay text
    QString fontSpec;                   // Courier, 12 point, bold (weight 75), as QFont's string form
    QString appDir;                     // the application directory
    QString debugDumpsDir;              // directory of debug files and images; empty: current directory
    feAudioFormat audioFormat;          // as last declared by the machine
    Platform *platform = nullptr;       // the running machine, not owned
    QString platformName; // the selected platform ("3DO", "ColecoVision", "SMS"), set by the shell
    float borderColor[3] = {0.0f, 0.0f, 0.0f};
    bool idle = true;        // no machine attached: the idle screen is shown
    int32_t screenWidth = 0; // the emulated screen format; 0 x 0 while none is set
    int32_t screenHeight = 0;

    // ---- input mapping ----
    // Compiled bindings, filled by the settings: source id ("vk65", "c0b0", "j0a1", "m0d0" ...)
    // -> "row@element@kind", optionally followed by a suffix that starts with "@".
    QMultiHash<QString, QString> bindings;
    // A widget pixel position as an emulated-screen pixel; (0, 0) while no screen format is
    // set. False, with nothing written, while the widget has no size.
    bool windowToScreen(int x, int y, int *sx, int *sy) const;
    // A distance in widget pixels as a 16.16 distance in emulated-screen pixels (0 while
    // the widget or the screen format has no size).
    int windowDeltaToScreen(int delta, bool vertical) const;

public slots:
    void joyPressEvent(uint32_t joy, int button);
    void joyReleaseEvent(uint32_t joy, int button);
    void joyMoveEvent(uint32_t joy, int axis, double val);
    void rawMousePressEvent(uint32_t mouse, int button);
    void rawMouseReleaseEvent(uint32_t mouse, int button);
    void rawMouseMoveEvent(uint32_t mouse, int axis, int val);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // The play bar's share of a widget mouse event (kind 0 press, 1 release, 2 move).
    void mouseToPlayBar(QMouseEvent *event, int kind);

public:
    // ---- scaler scripts ----
    ScalerHost scaler;        // compiles, selects and runs the texture-scaling scripts
    int32_t textureScale = 1; // the factor xGetTextureScale reports; 1: no scaling
    int xGetTextureScale() override;
    // A script that runs out of its time budget is reported and scaling is switched off.
    int xScaleTexture(uint32_t *dst, const uint32_t *src, int width, int height, int factor) override;

    // ---- picture: screen, presentation, overlay, idle screen, shader set-up ----
    // Defined by the picture area. resetProfiling empties the profiling counters and the
    // report (construction and power-off); releaseScreenObjects deletes the screen texture
    // under the current context (power-off); excludeFromTimings adds ticks of the host's
    // time-stamp counter to the start stamp of every running time measurement (kind 0), so
    // that the sound output's waits are not counted.
    void resetProfiling();
    void releaseScreenObjects();
    void excludeFromTimings(uint64_t ticks);

    // Frontend: the emulated screen. Uploaded rows are clipped to the screen texture.
    void xSetScreenFormat(int screen, const feScreenFormat *format) override;
    void xSetBorderColor(int screen, uint8_t red, uint8_t green, uint8_t blue) override;
    void xUploadLines(int screen, int firstLine, int lineCount, const void *picture) override;
    void xPresentFrame(int screen, const void *picture) override;
    // Frontend: profiling counters; a handle outside the list is ignored.
    void xProfileStart(int counter) override;
    void xProfileStop(int counter) override;
    void xProfileAdd(int counter, int amount) override;
    int xProfileRegister(const AString &name, int kind) override;

    // Selects the screen filter: 0 nearest, 1 bilinear, 2 and above the user shader name.
    void zSetScreenShader(int mode, const QString &name);
    // Selects the texture-scaling script; the factor is held to 1..6, and a script the host
    // cannot select leaves 1.
    void zSetScalingMode(int mode, const QString &name);
    // The shown picture, drawn once more into the back buffer and read from there (cropped
    // to the picture with keepAspect); nativeSize scales it to the emulated screen's size.
    // Null without a screen.
    QImage grabScreen(bool nativeSize);
    // Truncates the file and writes the text's bytes; nothing when it cannot be opened or is
    // not a regular file (a FIFO, a device, also behind a link), which is never opened.
    static void writeTextFile(const QString &path, const AString &text);
    // Seconds * 1000000 + microseconds of the wall clock, modulo 2^32.
    static int32_t wallClockMicros();

    // Drawing steps shared by the presentation paths (the screen quad and the draw batches).
    // viewSetup: viewport, scissor and an orthographic projection in pixels, y downwards
    // for the window, upwards for a frame buffer.
    void viewSetup(int width, int height, bool framebuffer);
    // Where a w x h picture lands in the widget: margins ox, oy and the uniform scale (with
    // keepAspect), or no margins and the picture stretched.
    void picturePlacement(float w, float h, float *ox, float *oy, float *scale = nullptr) const;
    // Frame start in the widget: view set-up, background clear, zoom and positive-border
    // scaling about the centre, negative-border crop by the scissor.
    void beginScreenFrame(float ox, float oy);
    // Frame end: whole-widget scissor, identity model-view, overlay and play bar, swap unless
    // painting, clear colour back to black.
    void endScreenFrame();
    // The per-frame overlay: statistics, the one-second report and the light-gun crosses.
    void drawOverlay();
    // The profile display's two switches: the report box and the machine's own text after
    // it. A change shows at once, whether or not the machine presents a new frame.
    void setProfileDisplay(bool visible, bool extra);
    // Repaints the widget for the overlay alone: that pass is not counted as a frame.
    void refreshOverlay();
    // The idle screen: logo, holiday picture and the selected game's card.
    void drawIdleScreen();

    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

    // Presentation state.
    uint32_t screenPixelFormat = 0;
    int32_t screenBorder = 0;                              // signed 16.16 share of the picture that is border
    AGLTexture screenTexture;                              // empty: no screen
    int screenFilter = 0;                                  // 0 nearest, 1 bilinear, 2+ user shader
    QOpenGLShaderProgram *screenProgram = nullptr;         // not owned: one of screenPrograms
    QHash<QString, QOpenGLShaderProgram *> screenPrograms; // Qt children of the widget
    bool allowBorders = true;                              // "borders": apply screenBorder
    bool extendBackground = true;                          // "exback": background in the border colour
    int zoom = 0;                                          // 0..75 percent more about the widget centre
    bool painting = false;                                 // paintGL is re-presenting: no swap
    bool shadersSupported = false;
    bool multiTexture = false;
    AGLTexture logoTexture;
    AGLTexture holidayTexture;
    // The banner of the selected game, decoded once per banner text.
    AGLTexture bannerTexture;
    QByteArray bannerSource;
    // The date the holiday picture is chosen by (tests set it before the GL set-up).
    QDate setupDate;
    // How long the window's start waits for the scaling scripts, whatever they hold; the
    // scripts not in by then arrive while the window runs (tests set it before the set-up).
    int scalerSetUpMs = 2000;
    // The processor time one script's compile may take (tests shorten it).
    int scalerCpuLimitMs = ScalerSetUp::defaultCpuLimitMs;
    // The scripts still compiling after the start, taken in from the event loop by
    // scalerPollTimer; none once every script has arrived or been refused.
    std::unique_ptr<ScalerSetUp> scalerSetUp;
    class QTimer *scalerPollTimer = nullptr;
    static constexpr int scalerPollMs = 20;
    bool scalersArrived = false;
    bool sentScalers = false;
    QStringList sentScalerNames;
    // Takes in the scripts that have arrived: the lists go to the settings again and the
    // requested script is selected the moment it is in.
    void takeInScalers();
    void emitScalerLists();
    // The scaling mode the shell asked for; a request before the set-up is applied by it. The
    // set-up compiles requestedScript first (the shell names it before the window first shows).
    bool scalersReady = false;
    bool scalingRequested = false;
    int requestedScale = 1;
    QString requestedScript;

    // Profiling.
    struct profileCounter {
        QString name;
        uint64_t start = 0;
        uint64_t total = 0;
        uint64_t traffic = 0;
        int32_t count = 0;
        uint8_t kind = 0;
    };
    QVector<profileCounter> profileCounters;
    bool profVisible = false;
    bool profExtra = false;
    int32_t frameCount = 0;
    int32_t soundLevelSum = 0;
    int32_t uploadCount = 0;
    int32_t lastReportUs = 0;
    uint64_t lastReportStamp = 0;
    // The shown report: reportText, then the machine's text while profExtra is set.
    QString overlayText;
    QString reportText;          // the last report without the machine's text
    bool overlayRefresh = false; // a repaint for the overlay alone is pending
    int reportTimer = 0;         // polls for a report that no presented frame has made
    // A report: the rates since the last one, or, as the first after a reset, the lines
    // with no figures yet.
    void makeReport(int32_t now, uint32_t elapsed);
    void timerEvent(QTimerEvent *event) override;
    // The clocks of the counters and the report (tests replace them).
    uint64_t (*timeStampClock)() = nullptr;
    int32_t (*wallClock)() = nullptr;
    int (*soundLevel)() = nullptr;

    // ---- GPU resources for devices and draw batches ----
    // Defined by the GPU area: deletes every shader program, texture and frame buffer of the
    // machine and the read-back frame buffer, under the current context, and empties the
    // tables (power-off).
    void releaseGpuObjects();

    // Frame buffers, textures and shader programs that devices create and name by handle (an
    // index into the table; a deleted object leaves a null slot that the next creation takes).
    int xCreateFBO(int32_t width, int32_t height) override;
    void xDeleteFBO(int handle) override;
    int xGetFBOScale(int handle) override;
    // Resamples the frame buffer's picture to its nominal size and reads width x height RGBA
    // words from (x, y); rows start at GL row 0. Only the part that lies inside the read-back
    // frame buffer is written into the buffer.
    void xReadFBO(int handle, int x, int y, int width, int height, uint32_t *buffer, int smooth) override;
    // Draws RGBA words at nominal position (x, y). maskBit n in 1..32: pixels with bit n-1
    // set are not drawn, and a copy of the pixels whose masked words take an adjacent
    // visible colour is what gets filtered. maskBit < 0 blends by alpha.
    void xWriteFBO(int handle, int x, int y, int width, int height, const uint32_t *pixels, int maskBit,
                   int smooth) override;
    int xCreateTexture(int width, int height, const void *pixels) override;
    void xDeleteTexture(int handle) override;
    int xCreateProgramm(const char *name, int textureUnits) override;
    void xDeleteProgramm(int handle) override;
    int xGetUniformLocation(int program, const char *name) override;
    void xDrawBatch(const feDrawList *list, int extra) override;
    // The power-of-two size of a texture; 0 x 0 for a handle without one.
    QSize paddedTextureSize(int handle) const;

    // Texture parameters for a caller that does or does not want smoothing, overridden by the
    // "texture-filter" setting.
    void applyFilterRule(bool smooth) const;

    // Pure parts of the masked write and of the quad subdivision, public for the tests.
    struct maskRect {
        int x, y, width, height;
    };
    // Masked pixels (bit m set) take the colour of their first visible neighbour (right,
    // lower right, below, upper right, above, left, upper left, lower left), keeping bit m.
    static void maskFill(uint32_t *pixels, int width, int height, uint32_t m);
    // Rectangles that together cover exactly the pixels whose bit m is clear, in the order a
    // walk that goes right before down emits them.
    static void maskedRegions(const uint32_t *pixels, int width, int height, uint32_t m,
                              std::vector<maskRect> &out);
    // Cells per side of the grid a quad is drawn as (1 .. 9): the distortion of its four
    // corner positions in target pixels decides; without subdivision or textures it is 1.
    static int quadGridSize(const feVertex *corners, double sx, double sy, bool subdivide, bool textured);

    struct fboEntry {
        int32_t width = 0; // nominal size the device asked for
        int32_t height = 0;
        int32_t scale = 1; // render scale the frame buffer was made with
    };
    // A table of owned objects: whatever is still listed when the table goes is deleted.
    template <class T>
    struct ownedTable : ATArray<T *> {
        ownedTable() = default;
        ownedTable(const ownedTable &) = delete;
        ownedTable &operator=(const ownedTable &) = delete;
        ~ownedTable() { deleteAll(); }
        void deleteAll()
        {
            for (T *object : *this) delete object;
            this->release();
        }
    };
    ownedTable<QGLFramebufferObject> fbos;
    ATArray<fboEntry> fboInfo; // per frame-buffer handle; kept when the frame buffer goes
    ownedTable<AGLTexture> textures;
    ownedTable<QOpenGLShaderProgram> programs; // Qt parent: this widget
    std::unique_ptr<QGLFramebufferObject> readbackFbo;
    int32_t fboScale = 1;           // "fbo-scale": render scale of new frame buffers (used as 1..6)
    int32_t textureFilter = 0;      // "texture-filter": 0 caller decides, 1 bilinear, 2 nearest
    bool highlightPolygons = false; // outline every quad of a draw batch

    // ---- recording and playback ----
    // Defined by the recording area. recStart with an empty name stops recording and
    // playback; applyOptions hands the option values to the running machine; countSample
    // advances the recording clock once per pushed sound frame.
    void recStart(const QString &fileName);
    void applyOptions();
    void countSample();
    bool playBarShown = false;
    // The recorder and player live in a recSession (frontend/recplay.h), made on first use,
    // which also holds the play bar; the members below hand it the machine and the options
    // and carry its results to the widget, the shell and the collection.
    void setOptions(const ATArray<int> &values, const platformDesc &description);
    void recKeyFrame();
    ATArray<feInputData> *xGetInputData() override;
    int xRandom() override;
    bool playStart(const QString &fileName);
    void playStop();
    void playFinished();
    void showPlayBar(bool show);
    bool playBarMouseEvent(const int point[2], int buttons, int kind);
    void createPlayBar();
    void placePlayBar();
    void drawPlayBar();
    void recVerify();
    bool isRecording() const;
    bool isPlaying() const;
    // Why a recording cannot play, as the message that names the file: checkRecording asks
    // before a playback replaces the running machine (and checks against it), playRefusal
    // after playStart has refused the file. Empty when nothing was found.
    QString checkRecording(const QString &fileName);
    QString playRefusal(const QString &fileName);
    // Why a file cannot be listed as a recording, as one sentence without the file's name;
    // empty when it can, and machineName is then the machine it was made on.
    QString identifyRecording(const QString &fileName, QString &machineName);
    // The message of a playback that stopped on damage after its first key frame, naming the
    // file and the recorded time it stopped at; empty when the last playback ended otherwise.
    // Given once: the shell asks when the playback's end reaches it through powerOff.
    QString takePlayDamage();
    int32_t keyFrameInterval = 1; // "Settings/Others" "key-frame", seconds
    ATArray<int> optionValues;    // by option index
    platformDesc platformDescription;
    // Held by a deleter function so that this header needs no recorder definition.
    std::unique_ptr<class qfRecorder, void (*)(qfRecorder *)> recorder{nullptr, nullptr};
    // The recorder's state, brought up to date with the machine and the settings.
    class recSession &session();

signals:
    void signal_BreakPoint(int hand, uint id, int access);
    void signal_debugLog(QString val, uint32_t col);
    void signalShaderList(QStringList shlist);
    void signalScalerList(QStringList fllist);
    // The scripts still compiling (base names) and those refused (file names, each with its
    // reason in "scalers/<file>.log"); sent with every change of the scaler list.
    void signalScalerStates(QStringList compiling, QStringList refused);
    void finishRecord(QString fname);
    void powerOff();

public slots:
    void rawMouseWheelEvent(uint32_t mouse, int wheel, int val);
    void breakUnlock();
    void slot_InfoUpdated(AXObject *info);
    void slot_setCurrentDebugDumpsDir(QString dir);
    void slotSetDebugMode(bool trace_en, bool debug_en);

private:
    // The wait of the sound output: one 1 ms sleep whose duration is taken out of the
    // running time measurements.
    static void audioWait(void *self);
    // Holds the emulation inside the device call until breakUnlock.
    void breakStop(int space, uint32_t address, uint32_t access);
    // The address space of that index, or null for an index no registration returned.
    const feAddressSpace *checkedSpace(int space) const;
};
