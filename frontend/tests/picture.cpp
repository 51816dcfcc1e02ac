// The picture of the frontend in a real GL window (Xvfb with Mesa): placement with aspect,
// zoom and borders read back from the window and from the GL state, filters and a user
// shader, clipped uploads, the profiling report driven by injected clocks with the light-gun
// crosses, the idle screen with a game card, the GL set-up with its log files, and the 8-bit
// test cartridges and the 3DO boot program shown through the frontend: the grabbed window
// equals the machine's own frame, and a filtered, enlarged screenshot of each is kept for a
// person to look at.
// The GL 2 entry points (glGetUniformfv) are declared only on request.
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <GL/gl.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "3do/platform/platform_3do.h"
#include "8bit/platform_cv.h"
#include "8bit/platform_sms.h"
#include "acore/adigest.h"
#include "acore/alog.h"
#include "acore/apack.h"
#include "acore/aqt.h"
#include "frontend/qfrontend.h"
#include "frontend/tests/gl_window_host.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/synthetic_media.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- test clocks and machines ----

int32_t gWallClock = 0;
uint64_t gStamp = 0;
int gSoundLevel = 40;
int32_t testWallClock()
{
    return gWallClock;
}
uint64_t testStamp()
{
    return gStamp;
}
int testSoundLevel()
{
    return gSoundLevel;
}

// A machine that shows one still picture: every present hands it to the frontend again.
struct StillMachine : Platform {
    std::vector<uint8_t> picture;
    StillMachine() : Platform("Still") {}
    void presentFrame(bool) override
    {
        if (gFrontend) gFrontend->xPresentFrame(0, picture.empty() ? nullptr : picture.data());
    }
    AString infoText() override { return AString("machine statistics"); }
};

Bytes readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

// A picture of w x h pixels in RGB bytes whose colour tells where a pixel came from.
std::vector<uint8_t> patternRgb(int w, int h)
{
    std::vector<uint8_t> picture(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &picture[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = uint8_t(x * 255 / std::max(w - 1, 1));
            p[1] = uint8_t(y * 255 / std::max(h - 1, 1));
            p[2] = 0x80;
        }
    return picture;
}

QRgb rgbAt(const std::vector<uint8_t> &picture, int w, int x, int y)
{
    const uint8_t *p = &picture[(size_t(y) * size_t(w) + size_t(x)) * 3];
    return qRgb(p[0], p[1], p[2]);
}

class Picture : public GlWindowTest {
protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(appDir.isValid());
        gWallClock = 0;
        gStamp = 0;
    }

    // A shown frontend of that size with the GL set up.
    std::unique_ptr<TestFrontend> open(int w, int h)
    {
        auto fe = std::make_unique<TestFrontend>(appDir.path());
        fe->setupDate = setupDate;
        EXPECT_TRUE(showWindow(*fe, w, h)) << w << " x " << h;
        return fe;
    }

public:
    static void setSize(QFrontend &fe, int w, int h) { EXPECT_TRUE(showWindow(fe, w, h)) << w << " x " << h; }

    static QImage window(QFrontend &fe) { return grabWindow(fe); }

    // A 0x888 screen of w x h showing the pattern.
    static std::vector<uint8_t> showPattern(QFrontend &fe, int w, int h, int border = 0)
    {
        const feScreenFormat format{w, h, 0x888, border};
        fe.xSetScreenFormat(0, &format);
        std::vector<uint8_t> picture = patternRgb(w, h);
        fe.xPresentFrame(0, picture.data());
        return picture;
    }

protected:
    QTemporaryDir appDir;
    QDate setupDate;
};

// ---------------------------------------------------------------- presentation

TEST_F(Picture, NothingIsShownBeforeAScreenExists)
{
    auto fe = open(64, 48);
    const std::vector<uint8_t> picture = patternRgb(64, 48);
    fe->xUploadLines(0, 0, 48, picture.data());
    fe->xPresentFrame(0, picture.data());
    EXPECT_EQ(fe->uploadCount, 0);
    EXPECT_TRUE(fe->grabScreen(false).isNull());
    EXPECT_TRUE(fe->grabScreen(true).isNull());
    // A size the GL cannot hold makes no screen either.
    const feScreenFormat wild{1 << 20, 4, 0x888, 0};
    fe->xSetScreenFormat(0, &wild);
    EXPECT_TRUE(fe->screenTexture.isEmpty());
    fe->xPresentFrame(0, picture.data());
    EXPECT_TRUE(fe->grabScreen(false).isNull());
}

TEST_F(Picture, OneToOneShowsThePictureExactly)
{
    auto fe = open(320, 240);
    fe->allowBorders = false;
    const std::vector<uint8_t> picture = showPattern(*fe, 320, 240, -3276);
    const QImage shown = fe->grabScreen(false);
    ASSERT_EQ(shown.size(), QSize(320, 240));
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            wrong += (shown.pixel(x, y) & 0xFFFFFF) != (rgbAt(picture, 320, x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0);

    // A present from the slice reaches the window; one while paintGL re-presents does not
    // swap (Qt swaps after paintGL).
    const std::vector<uint8_t> grey(320 * 240 * 3, 0x40);
    fe->painting = true;
    fe->xPresentFrame(0, grey.data());
    fe->painting = false;
    EXPECT_EQ(window(*fe).pixel(200, 100) & 0xFFFFFF, rgbAt(picture, 320, 200, 100) & 0xFFFFFF);
    fe->xPresentFrame(0, grey.data());
    EXPECT_EQ(window(*fe).pixel(200, 100) & 0xFFFFFF, 0x404040u);
}

TEST_F(Picture, KeepAspectPlacesThePictureInTheMiddle)
{
    // A user shader that shows its "screenSize" uniform keeps it from being optimised away.
    ASSERT_TRUE(QDir(appDir.path()).mkpath("shaders"));
    writeText(appDir.path() + "/shaders/size.frag",
              "uniform sampler2D screenTexture;\nuniform vec2 screenSize;\n"
              "void main() { gl_FragColor = texture2D(screenTexture, gl_TexCoord[0].st) + "
              "vec4(step(100000.0, screenSize.x), 0.0, 0.0, 0.0); }\n");
    auto fe = open(1000, 600);
    ASSERT_TRUE(fe->screenPrograms.contains("size"));
    QOpenGLShaderProgram *program = fe->screenPrograms.value("size");
    auto screenSize = [&] {
        fe->makeCurrent();
        float value[2] = {-1, -1};
        glGetUniformfv(program->programId(), program->uniformLocation("screenSize"), value);
        return QSizeF(value[0], value[1]);
    };

    fe->keepAspect = true;
    fe->xSetBorderColor(0, 0, 0, 255);
    const std::vector<uint8_t> picture = showPattern(*fe, 320, 240);
    EXPECT_EQ(screenSize(), QSizeF(800, 600));
    const QImage shown = window(*fe);
    EXPECT_EQ(shown.pixel(99, 300) & 0xFFFFFF, 0x0000FFu) << "background in the border colour";
    EXPECT_EQ(shown.pixel(900, 300) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(shown.pixel(100, 0) & 0xFFFFFF, rgbAt(picture, 320, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(shown.pixel(899, 599) & 0xFFFFFF, rgbAt(picture, 320, 319, 239) & 0xFFFFFF);
    EXPECT_EQ(shown.pixel(502, 300) & 0xFFFFFF, rgbAt(picture, 320, 160, 120) & 0xFFFFFF);
    // The grab is the picture's rectangle; the native size is the emulated screen's.
    EXPECT_EQ(fe->grabScreen(false).size(), QSize(800, 600));
    EXPECT_EQ(fe->grabScreen(true).size(), QSize(320, 240));

    fe->keepAspect = false;
    const feScreenFormat format{320, 240, 0x888, 0};
    fe->xSetScreenFormat(0, &format);
    EXPECT_EQ(screenSize(), QSizeF(1000, 600));
    // A resize recomputes it while a machine runs.
    StillMachine machine;
    machine.picture = picture;
    fe->platform = &machine;
    fe->keepAspect = true;
    setSize(*fe, 700, 500);
    const QSizeF resized = screenSize();
    EXPECT_NEAR(resized.width(), 320 * 500 / 240.0, 0.001);
    EXPECT_NEAR(resized.height(), 500, 0.001);
    EXPECT_EQ(fe->grabScreen(true).size(), QSize(320, 240)) << "whatever the widget's size";
    fe->platform = nullptr;
}

TEST_F(Picture, BordersAndZoomTransformTheQuad)
{
    auto fe = open(640, 480);
    struct Case {
        int32_t border;
        int zoom;
        bool allow;
        int scissor[4];
        double b;
    };
    const Case cases[] = {
        {-3276, 0, true, {15, 11, 608, 456}, 1.0},
        {-3276, 75, true, {0, 0, 640, 480}, 1.75},
        {3276, 0, true, {0, 0, 640, 480}, 0.95001220703125},
        {3276, 75, true, {0, 0, 640, 480}, 1.70001220703125},
        {-3276, 0, false, {0, 0, 640, 480}, 1.0},
        {3276, 0, false, {0, 0, 640, 480}, 1.0},
    };
    for (const Case &k : cases) {
        fe->screenBorder = k.border;
        fe->zoom = k.zoom;
        fe->allowBorders = k.allow;
        fe->makeCurrent();
        fe->beginScreenFrame(0, 0);
        GLint box[4];
        glGetIntegerv(GL_SCISSOR_BOX, box);
        GLfloat m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(box[i], k.scissor[i]) << k.border << " zoom " << k.zoom << " " << i;
        EXPECT_FLOAT_EQ(m[0], float(k.b)) << k.border << " zoom " << k.zoom;
        EXPECT_FLOAT_EQ(m[12], -(float(k.b) - 1) * 640 / 2);
        fe->endScreenFrame();
    }

    // On the screen: a negative border is cut away, a positive one shows the background.
    fe->zoom = 0;
    fe->allowBorders = true;
    fe->xSetBorderColor(0, 255, 0, 0);
    showPattern(*fe, 640, 480, -3276);
    QImage shown = window(*fe);
    EXPECT_EQ(shown.pixel(14, 240) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(shown.pixel(15, 240) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(shown.pixel(622, 240) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(623, 240) & 0xFFFFFF, 0xFF0000u);
    showPattern(*fe, 640, 480, 3276);
    shown = window(*fe);
    EXPECT_EQ(shown.pixel(10, 240) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(shown.pixel(20, 240) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(320, 5) & 0xFFFFFF, 0xFF0000u);
    // Without the extended background the margin is black.
    fe->extendBackground = false;
    showPattern(*fe, 640, 480, 3276);
    EXPECT_EQ(window(*fe).pixel(10, 240) & 0xFFFFFF, 0u);
}

TEST_F(Picture, FiltersAndTheScreenShader)
{
    ASSERT_TRUE(QDir(appDir.path()).mkpath("shaders"));
    writeText(
        appDir.path() + "/shaders/invert.frag",
        "uniform sampler2D screenTexture;\n"
        "void main() { gl_FragColor = vec4(1.0 - texture2D(screenTexture, gl_TexCoord[0].st).rgb, 1.0); }\n");
    auto fe = open(320, 240);
    fe->allowBorders = false;
    struct Case {
        int mode;
        const char *name;
        GLint filter;
        GLint wrap;
        bool program;
    };
    const Case cases[] = {
        {0, "", GL_NEAREST, GL_REPEAT, false},
        {1, "invert", GL_LINEAR, GL_CLAMP_TO_EDGE, false},
        {3, "never-compiled", GL_LINEAR, GL_CLAMP_TO_EDGE, false},
        {2, "invert", GL_NEAREST, GL_REPEAT, true},
    };
    for (const Case &k : cases) {
        fe->zSetScreenShader(k.mode, k.name);
        EXPECT_EQ(fe->screenFilter, k.mode);
        EXPECT_EQ(fe->screenProgram != nullptr, k.program) << k.mode;
        const std::vector<uint8_t> picture = showPattern(*fe, 320, 240);
        GLint filter = 0, wrap = 0;
        glBindTexture(GL_TEXTURE_2D, fe->screenTexture.name());
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(filter, k.filter) << k.mode;
        EXPECT_EQ(wrap, k.wrap) << k.mode;
        const QRgb expected = rgbAt(picture, 320, 100, 60) & 0xFFFFFF;
        EXPECT_EQ(window(*fe).pixel(100, 60) & 0xFFFFFF, k.program ? (~expected & 0xFFFFFF) : expected)
            << k.mode;
    }
    EXPECT_FALSE(fe->screenPrograms.contains("never-compiled")) << "the lookup adds nothing";
}

TEST_F(Picture, UploadsAreClippedToTheScreen)
{
    auto fe = open(64, 32);
    fe->allowBorders = false;
    const feScreenFormat format{64, 32, 0x888, 0};
    fe->xSetScreenFormat(0, &format);
    // The picture fills its pages exactly, between two pages nobody may touch: a row read
    // outside it stops the test.
    const long page = sysconf(_SC_PAGESIZE);
    const size_t bytes = 64 * 32 * 3;
    const size_t span = (bytes + size_t(page) - 1) / size_t(page) * size_t(page);
    uint8_t *area = static_cast<uint8_t *>(
        mmap(nullptr, span + 2 * size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area, size_t(page), PROT_NONE), 0);
    ASSERT_EQ(mprotect(area + size_t(page) + span, size_t(page), PROT_NONE), 0);
    uint8_t *picture = area + size_t(page) + span - bytes;
    std::memset(picture, 0xC0, bytes);

    fe->xUploadLines(0, 28, 10, picture);   // rows 28..31 of 32
    fe->xUploadLines(0, -3, 5, picture);    // rows 0..1
    fe->xUploadLines(0, -100, 50, picture); // nothing
    fe->xUploadLines(0, 40, 3, picture);    // nothing
    fe->xUploadLines(0, 30, 0x7FFFFFFF, picture);
    EXPECT_EQ(fe->uploadCount, 5);
    fe->xPresentFrame(0, nullptr);
    const QImage shown = window(*fe);
    for (int y : {0, 1, 28, 31}) EXPECT_EQ(shown.pixel(5, y) & 0xFFFFFF, 0xC0C0C0u) << y;
    for (int y : {2, 27}) EXPECT_EQ(shown.pixel(5, y) & 0xFFFFFF, 0u) << y;
    munmap(area, span + 2 * size_t(page));
}

// ---------------------------------------------------------------- profiling and overlay

TEST_F(Picture, ProfilingReport)
{
    auto fe = open(320, 240);
    fe->wallClock = testWallClock;
    fe->timeStampClock = testStamp;
    fe->soundLevel = testSoundLevel;
    fe->resetProfiling();
    StillMachine machine;
    fe->platform = &machine;
    const feScreenFormat format{320, 240, 0x888, 0};
    fe->xSetScreenFormat(0, &format);

    const int exec = fe->xProfileRegister("Exec", 0);
    const int dma = fe->xProfileRegister("DMA", 1);
    // Handles outside the list are ignored.
    for (int bad : {-1, 2, 1000}) {
        fe->xProfileStart(bad);
        fe->xProfileStop(bad);
        fe->xProfileAdd(bad, 5);
    }
    EXPECT_EQ(fe->profileCounters.size(), 2);

    // The first frame after a reset reports at once, with the lines of the report but no
    // figures: nothing has been measured over an interval yet.
    gWallClock = 1100000;
    gStamp = 1000;
    fe->xPresentFrame(0, nullptr);
    const std::string first = "FPS: --, Lineup --\nSndBuff used by --%\n"
                              "Exec\tCPU usage = --%, by -- events\n"
                              "DMA\tTraffic = -- units, by -- events";
    EXPECT_EQ(fe->overlayText.toStdString(), first);

    // 1.5 s: 75 presents, 300 uploads; "Exec" busy 250 of 1000 ticks; 3 adds of 1000.
    fe->xProfileStart(exec);
    gStamp = 1250;
    fe->xProfileStop(exec);
    for (int i = 0; i < 3; ++i) fe->xProfileAdd(dma, 1000);
    const std::vector<uint8_t> row(320 * 3, 0x55);
    for (int i = 0; i < 300; ++i) fe->xUploadLines(0, 7, 1, row.data() - 7 * 320 * 3);
    gWallClock = 1100000 + 500000;
    for (int i = 0; i < 74; ++i) fe->xPresentFrame(0, nullptr);
    EXPECT_EQ(fe->overlayText.toStdString(), first) << "not a second yet";
    gStamp = 2000;
    gWallClock = 1100000 + 1500000;
    fe->xPresentFrame(0, nullptr);
    EXPECT_EQ(fe->overlayText.toStdString(), "FPS: 50, Lineup 200\nSndBuff used by 40%\n"
                                             "Exec\tCPU usage = 25%, by 0 events\n"
                                             "DMA\tTraffic = 2000 units, by 2 events");
    EXPECT_EQ(fe->profileCounters[0].start, 2000u);
    EXPECT_EQ(fe->profileCounters[1].traffic, 0u);

    // With a "VDLP" counter the header starts with its rate; the machine's text follows.
    const int vdlp = fe->xProfileRegister("VDLP", 1);
    for (int i = 0; i < 72; ++i) fe->xProfileAdd(vdlp, 1);
    fe->profExtra = true;
    fe->excludeFromTimings(100);
    EXPECT_EQ(fe->profileCounters[exec].start, 2100u);
    EXPECT_EQ(fe->profileCounters[dma].start, 2000u) << "traffic counters are not moved";
    gWallClock += 500000;
    for (int i = 0; i < 59; ++i) fe->xPresentFrame(0, nullptr);
    gWallClock += 700000;
    fe->xPresentFrame(0, nullptr);
    EXPECT_TRUE(fe->overlayText.startsWith("HW FPS 60, FPS: 50, Lineup 0\n"))
        << fe->overlayText.toStdString();
    EXPECT_TRUE(fe->overlayText.endsWith("\n\nmachine statistics")) << fe->overlayText.toStdString();

    // A wall clock that jumps backwards reports at once.
    gWallClock -= 5000;
    fe->profExtra = false;
    fe->xPresentFrame(0, nullptr);
    EXPECT_TRUE(fe->overlayText.startsWith("HW FPS 0, FPS: 0,")) << fe->overlayText.toStdString();

    // A machine replaced (a loaded state) resets the counters; its first frame, 5 ms later,
    // shows the lines without figures, and what was counted before it is not reported as a
    // rate. The figures come a second after that frame.
    fe->resetProfiling();
    const int again = fe->xProfileRegister("Exec", 0);
    const int vdlpAgain = fe->xProfileRegister("VDLP", 1);
    fe->xProfileStart(again);
    gStamp += 30;
    fe->xProfileStop(again);
    fe->xProfileAdd(vdlpAgain, 1);
    gStamp += 70;
    gWallClock += 5000;
    fe->xPresentFrame(0, nullptr);
    const std::string unmeasured = "HW FPS --, FPS: --, Lineup --\nSndBuff used by --%\n"
                                   "Exec\tCPU usage = --%, by -- events\n"
                                   "VDLP\tTraffic = -- units, by -- events";
    EXPECT_EQ(fe->overlayText.toStdString(), unmeasured);
    gWallClock += 900000;
    fe->xPresentFrame(0, nullptr);
    EXPECT_EQ(fe->overlayText.toStdString(), unmeasured) << "not a second yet";
    fe->xProfileStart(again);
    gStamp += 50;
    fe->xProfileStop(again);
    gStamp += 150;
    gWallClock += 200000;
    fe->xPresentFrame(0, nullptr);
    EXPECT_EQ(fe->overlayText.toStdString(), "HW FPS 0, FPS: 1, Lineup 0\nSndBuff used by 40%\n"
                                             "Exec\tCPU usage = 25%, by 0 events\n"
                                             "VDLP\tTraffic = 0 units, by 0 events");
    fe->platform = nullptr;
}

// A machine whose picture stands still presents nothing: the widget's poll makes the report
// that is due and repaints, and a repaint made for the overlay alone is not counted as a
// frame. The switches show at once; the machine's own text follows its switch at once too.
TEST_F(Picture, ProfilingReportWithoutFrames)
{
    auto fe = open(320, 240);
    fe->wallClock = testWallClock;
    fe->timeStampClock = testStamp;
    fe->soundLevel = testSoundLevel;
    fe->resetProfiling();
    StillMachine machine;
    machine.picture.assign(320 * 240 * 3, 0);
    fe->platform = &machine;
    const feScreenFormat format{320, 240, 0x888, 0};
    fe->xSetScreenFormat(0, &format);
    fe->xProfileRegister("Exec", 0);
    fe->xPresentFrame(0, machine.picture.data());
    const QString first = fe->overlayText;
    ASSERT_TRUE(first.startsWith("FPS: --,")) << first.toStdString();

    // The Qt events of some polls; waitFor ends early when the condition holds.
    const auto waitFor = [](const std::function<bool()> &done, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms) QTest::qWait(20);
    };
    const auto box = [&] { return window(*fe).copy(0, 0, 320, 60); };
    const QImage bare = box();

    // Due when a second has passed; the poll leaves a running machine's next frame a little
    // time to make it.
    gWallClock += 1000000;
    waitFor([] { return false; }, 350);
    EXPECT_EQ(fe->overlayText, first);
    gWallClock += 150000;
    waitFor([&] { return fe->overlayText != first; }, 5000);
    EXPECT_EQ(fe->overlayText.toStdString(), "FPS: 0, Lineup 0\nSndBuff used by 0%\n"
                                             "Exec\tCPU usage = 0%, by 0 events");
    EXPECT_EQ(box(), bare) << "the display is off: nothing is drawn";

    // Switched on: shown at the next event pass, which is no frame of the machine.
    fe->setProfileDisplay(true, false);
    waitFor([&] { return box() != bare; }, 5000);
    const QImage shown = box();
    EXPECT_NE(shown, bare);
    EXPECT_EQ(fe->frameCount, 0);
    for (int i = 0; i < 2; ++i) fe->xPresentFrame(0, machine.picture.data());
    EXPECT_EQ(fe->frameCount, 2) << "a present of the machine is a frame";

    // The poll's report is drawn at once; the frames above are the ones it counts.
    gWallClock += 1250000;
    waitFor([&] { return box() != shown; }, 5000);
    EXPECT_NE(box(), shown);
    EXPECT_TRUE(fe->overlayText.startsWith("FPS: 1, Lineup 1\n")) << fe->overlayText.toStdString();
    EXPECT_EQ(fe->frameCount, 0);
    box().save(artefactDir() + "/picture_overlay_still.png");

    // Inside a break-point stop the machine is asked for nothing.
    const QString report = fe->overlayText;
    fe->breakStopped = true;
    gWallClock += 5000000;
    waitFor([] { return false; }, 350);
    EXPECT_EQ(fe->overlayText, report);
    fe->breakStopped = false;

    // The machine's text follows its switch at once, and goes with it.
    fe->setProfileDisplay(true, true);
    EXPECT_EQ(fe->overlayText, report + "\n\nmachine statistics");
    fe->setProfileDisplay(true, false);
    EXPECT_EQ(fe->overlayText, report);

    // Switched off: the box goes at once.
    fe->setProfileDisplay(false, false);
    waitFor([&] { return box() == bare; }, 5000);
    EXPECT_EQ(box(), bare);
    fe->platform = nullptr;
}

TEST_F(Picture, OverlayTextAndLightGunCrosses)
{
    auto fe = open(640, 480);
    fe->allowBorders = false;
    const feScreenFormat format{320, 240, 0x888, 0};
    fe->xSetScreenFormat(0, &format);
    const std::vector<uint8_t> black(320 * 240 * 3, 0);
    fe->wallClock = testWallClock; // no report in this test: the text stays as set
    fe->resetProfiling();
    fe->overlayText = "FPS";

    fe->xPresentFrame(0, black.data());
    EXPECT_EQ(window(*fe).pixel(12, 12) & 0xFFFFFF, 0u) << "profile display off";
    fe->profVisible = true;
    fe->overlayText = "FPS: 50, Lineup 200\nSndBuff used by 40%\nExec\tCPU usage = 25%, by 60 events";
    fe->screenPoints.append(feScreenPoint{0, 100, 200});
    fe->xPresentFrame(0, black.data());
    const QImage overlay = window(*fe);
    overlay.save(artefactDir() + "/picture_overlay.png");
    EXPECT_NE(overlay.pixel(10, 10) & 0xFFFFFF, 0u) << "the report's grey background";
    fe->profVisible = false;
    fe->screenPoints.clear();

    // A cross at emulated (160, 120): widget (320, 240), arms of 5 emulated pixels.
    fe->screenPoints.append(feScreenPoint{0, 160, 120});
    auto lit = [&](int x, int y) { return qGray(window(*fe).pixel(x, y)) > 40; };
    fe->xPresentFrame(0, black.data());
    EXPECT_TRUE(lit(312, 240));
    EXPECT_TRUE(lit(320, 232));
    EXPECT_FALSE(lit(340, 240));
    EXPECT_FALSE(lit(312, 250));
    // Zoom does not move it; the aspect placement does.
    fe->zoom = 50;
    fe->xPresentFrame(0, black.data());
    EXPECT_TRUE(lit(312, 240));
    fe->zoom = 0;
    fe->keepAspect = true;
    setSize(*fe, 800, 480);
    fe->xPresentFrame(0, black.data());
    EXPECT_TRUE(lit(392, 240));
    EXPECT_FALSE(lit(312, 240));
    fe->screenPoints.clear();
}

// ---------------------------------------------------------------- idle screen

// A PNG of w x h in one colour, Base64.
QByteArray pngBase64(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64();
}

// The bounding box of the pixels that match.
QRect findPixels(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &match)
{
    QRect box;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (match(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

QRect findColour(const QImage &image, QRgb colour, const QRect &area)
{
    return findPixels(image, area, [colour](QRgb p) { return (p & 0xFFFFFF) == (colour & 0xFFFFFF); });
}

bool reddish(QRgb p)
{
    return qRed(p) > 150 && qGreen(p) < 60 && qBlue(p) < 60;
}
bool orange(QRgb p)
{
    return qRed(p) > 150 && qGreen(p) > 60 && qGreen(p) < 160 && qBlue(p) < 40;
}

// Pixels of text: brighter than any part of the logo drawn behind a card at 30 %.
int countBright(const QImage &image, const QRect &area)
{
    int n = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) n += qGray(image.pixel(x, y)) > 120;
    return n;
}

void setCard(QFrontend &fe, const QByteArray &banner, int reports, const char *annotation)
{
    AXObject card;
    AXObject *legend = card.node("legend");
    legend->setAttribute("name", AString("T"));
    legend->setAttribute("dev", AString("Dev"));
    legend->setAttribute("mark", AString("4"));
    if (!banner.isEmpty()) card.node("banner")->setText(AString(banner.constData()));
    for (int i = 0; i < reports; ++i) {
        AXObject *entry = card.addChild("entry", "bugreport");
        entry->setAttribute("type", AString("Crash"));
        entry->setAttribute("info", AString("Level 2"));
    }
    if (annotation) {
        const AData packed =
            packDataFast(reinterpret_cast<const uint8_t *>(annotation), int(std::strlen(annotation)) + 1);
        const QByteArray text =
            QByteArray(reinterpret_cast<const char *>(packed.constData()), packed.size()).toBase64();
        card.node("annotation")->setText(AString(text.constData()));
    }
    fe.slot_InfoUpdated(&card);
}

TEST_F(Picture, IdleScreenLogoAndCard)
{
    auto fe = open(600, 500);
    ASSERT_FALSE(fe->logoTexture.isEmpty());
    EXPECT_EQ(fe->logoTexture.width(), 256);
    EXPECT_TRUE(fe->holidayTexture.isEmpty()) << "no holiday date was set";
    fe->repaint();
    const QImage plain = window(*fe);
    // The emblem's star sits at the top middle; find a logo pixel that is lit.
    const QPoint probe(300, 250);
    const int bright = qGray(plain.pixel(probe));
    ASSERT_GT(bright, 60);

    plain.save(artefactDir() + "/picture_idle.png");
    setCard(*fe, pngBase64(64, 32, qRgb(0, 255, 0)), 2, "A free annotation text of the game.");
    fe->repaint();
    QImage card = window(*fe);
    card.save(artefactDir() + "/picture_idle_card.png");
    // The logo at 30 % instead of 90 %.
    EXPECT_NEAR(qGray(card.pixel(probe)) * 3, bright, 12);
    const QRect banner = findColour(card, qRgb(0, 255, 0), card.rect());
    EXPECT_EQ(banner.left(), 10);
    EXPECT_EQ(banner.size(), QSize(64, 32));
    const int titleBottom = banner.top() - 10;
    // The information box beside the banner, the red bug reports below, then the annotation.
    EXPECT_GT(countBright(card, QRect(340, banner.top(), 250, 200)), 50);
    const QRect reports = findPixels(card, QRect(0, titleBottom + 260, 600, 500), reddish);
    EXPECT_TRUE(reports.isValid());
    EXPECT_GT(countBright(card, QRect(10, reports.bottom() + 2, 580, 500 - reports.bottom() - 12)), 50);

    // The banner is decoded once: repaints keep its texture.
    const GLuint texture = fe->bannerTexture.name();
    fe->repaint();
    EXPECT_EQ(fe->bannerTexture.name(), texture);

    // 500 pixels wide: no information box; 501: the box.
    setSize(*fe, 500, 500);
    fe->repaint();
    EXPECT_EQ(countBright(window(*fe), QRect(340, banner.top(), 150, 200)), 0);
    setSize(*fe, 501, 500);
    fe->repaint();
    EXPECT_GT(countBright(window(*fe), QRect(340, banner.top(), 150, 200)), 50);

    // Too little room below the bug reports: no annotation.
    setSize(*fe, 600, titleBottom + 260 + 120);
    fe->repaint();
    card = window(*fe);
    const QRect fewReports = findPixels(card, QRect(0, titleBottom + 260, 600, 120), reddish);
    EXPECT_TRUE(fewReports.isValid());
    EXPECT_EQ(
        countBright(card, QRect(10, fewReports.bottom() + 2, 580, card.height() - fewReports.bottom() - 3)),
        0);

    // A banner above 4096 pixels a side is not decoded; nor is one that is no picture.
    setSize(*fe, 600, 500);
    for (const QByteArray &bad : {pngBase64(4097, 1, qRgb(0, 255, 0)), QByteArray("bm90IGEgcGljdHVyZQ==")}) {
        setCard(*fe, bad, 0, nullptr);
        fe->repaint();
        EXPECT_TRUE(fe->bannerTexture.isEmpty());
        EXPECT_FALSE(findColour(window(*fe), qRgb(0, 255, 0), QRect(0, 0, 600, 100)).isValid());
    }
    fe->slot_InfoUpdated(nullptr);
    fe->repaint();
    EXPECT_EQ(qGray(window(*fe).pixel(probe)), bright);
}

TEST_F(Picture, HolidayPictureOnItsDays)
{
    struct Case {
        int day;
        bool shown;
    };
    for (const Case &k : {Case{8, true}, Case{10, true}, Case{11, false}, Case{7, false}}) {
        setupDate = QDate(2026, 5, k.day);
        auto fe = open(400, 400);
        EXPECT_EQ(!fe->holidayTexture.isEmpty(), k.shown) << k.day;
        fe->repaint();
        // The picture's orange ribbon runs along the bottom of the lower left corner.
        const QRect ribbon = findPixels(window(*fe), QRect(0, 144, 256, 256), orange);
        EXPECT_EQ(ribbon.isValid(), k.shown) << k.day;
    }
}

// ---------------------------------------------------------------- GL set-up

TEST_F(Picture, SetUpLogsAndUserFiles)
{
    const QString dir = appDir.path();
    ASSERT_TRUE(QDir(dir).mkpath("shaders"));
    ASSERT_TRUE(QDir(dir).mkpath("scalers"));
    const QByteArray good = "uniform sampler2D screenTexture;\n"
                            "void main() { gl_FragColor = texture2D(screenTexture, gl_TexCoord[0].st); }\n";
    writeText(dir + "/shaders/crt.frag", good);
    writeText(dir + "/shaders/crt.old.frag", good);
    writeText(dir + "/shaders/.frag", good);
    writeText(dir + "/shaders/broken.frag", "void main() { gl_FragColor = undefinedThing; }\n");
    writeText(dir + "/shaders/nomain.frag", "uniform float x;\nfloat f() { return x; }\n");
    writeText(dir + "/shaders/notes.txt", "not a shader");
    writeText(dir + "/scalers/smooth.as",
              "void filter(int scale, uint w, uint h) { set(0, 0, src(0, 0)); }\n");
    writeText(dir + "/scalers/wrong.as", "void filter(int scale, uint w, uint h) { this is not code }\n");
    // Includes are found in the scalers folder; a FIFO there is passed over without waiting.
    ASSERT_TRUE(QDir(dir).mkpath("scalers/lib"));
    writeText(dir + "/scalers/lib/pick.inc", "uint pick(uint x) { return x; }\n");
    writeText(dir + "/scalers/picked.as", "#include \"lib/pick.inc\"\nvoid filter(int scale, uint w, uint h) "
                                          "{ set(0, 0, pick(src(0, 0))); }\n");
    ASSERT_EQ(mkfifo(QFile::encodeName(dir + "/scalers/fifo.as").constData(), 0644), 0);
    writeText(dir + "/opengl.log", "an old report that is replaced");
    // The files are found in the application directory, not the current one.
    ASSERT_NE(QDir::currentPath(), dir);

    auto fe = std::make_unique<TestFrontend>(dir);
    QSignalSpy shaders(fe.get(), &QFrontend::signalShaderList);
    QSignalSpy scalers(fe.get(), &QFrontend::signalScalerList);
    fe->resize(100, 100);
    fe->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.get()));
    fe->makeCurrent();

    EXPECT_TRUE(fe->shadersSupported);
    EXPECT_TRUE(fe->multiTexture);
    QFile log(dir + "/opengl.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS))));

    ASSERT_EQ(shaders.count(), 1);
    QStringList names = shaders.at(0).at(0).toStringList();
    names.sort();
    EXPECT_EQ(names, QStringList({"", "crt", "crt"}));
    EXPECT_EQ(fe->screenPrograms.size(), 2);
    for (const char *file : {"crt.frag", "crt.old.frag", ".frag", "broken.frag", "nomain.frag"})
        EXPECT_TRUE(QFile::exists(dir + "/shaders/" + file + ".log")) << file;
    QFile brokenLog(dir + "/shaders/broken.frag.log");
    ASSERT_TRUE(brokenLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(brokenLog.readAll().contains("undefinedThing"));
    QFile nomainLog(dir + "/shaders/nomain.frag.log");
    ASSERT_TRUE(nomainLog.open(QIODevice::ReadOnly));
    EXPECT_FALSE(nomainLog.readAll().isEmpty());

    ASSERT_EQ(scalers.count(), 1);
    QStringList scalerNames = scalers.at(0).at(0).toStringList();
    scalerNames.sort();
    EXPECT_EQ(scalerNames, QStringList({"picked", "smooth"}));
    EXPECT_TRUE(QFile::exists(dir + "/scalers/smooth.as.log"));
    QFile wrongLog(dir + "/scalers/wrong.as.log");
    ASSERT_TRUE(wrongLog.open(QIODevice::ReadOnly));
    EXPECT_FALSE(wrongLog.readAll().isEmpty());

    // The scaling mode: the factor held to 1..6, and 1 when the script cannot be selected.
    struct Case {
        int mode;
        const char *name;
        int scale;
    };
    for (const Case &k : {Case{3, "smooth", 3}, Case{9, "smooth", 6}, Case{0, "smooth", 1},
                          Case{3, "missing", 1}, Case{2, "wrong", 1}}) {
        fe->zSetScalingMode(k.mode, k.name);
        EXPECT_EQ(fe->textureScale, k.scale) << k.mode << " " << k.name;
        EXPECT_EQ(fe->xGetTextureScale(), k.scale);
    }
}

// Each script past one of the host's bounds, alone in "scalers" beside a good one: the set-up
// skips it with one log line naming the file and the bound, and the good one still loads.
QStringList gSetUpLog;

TEST_F(Picture, ScriptsPastTheBoundsAreSkippedAtSetUp)
{
    const QByteArray F = "void filter(int scale, uint w, uint h) {";
    QByteArray functions, initList = "array<int> t = {";
    for (int i = 0; i < 5000; ++i) functions += "int f" + QByteArray::number(i) + "() { return 1; }\n";
    for (int i = 0; i < 70000; ++i) initList += "1,";
    QByteArray manyIncludes;
    for (int i = 0; i < 70; ++i) manyIncludes += "#include \"part" + QByteArray::number(i) + ".inc\"\n";
    const QString tooLarge = "the script and its includes would be larger than " +
                             QString::number(ScalerHost::maxScriptFileBytes) + " bytes";
    struct Case {
        const char *what;
        QByteArray code;
        QString logged; // after "Skipped bad.as: "
    };
    const Case cases[] = {
        {"parentheses", F + "int x = " + QByteArray(4000, '(') + "1" + QByteArray(4000, ')') + "; }",
         "bad: line 1: brackets, blocks and statements are nested deeper than 64 levels"},
        {"if without braces", F + "int x = 0; " + QByteArray("if (x == 0) ").repeated(100000) + "x = 1; }",
         tooLarge},
        {"ifs within the size", F + "int x = 0; " + QByteArray("if (x == 0) ").repeated(20000) + "x = 1; }",
         "bad: line 1: brackets, blocks and statements are nested deeper than 64 levels"},
        {"template arguments",
         QByteArray("array<").repeated(30) + "int" + QByteArray(">").repeated(30) + " g;" + F + "}",
         "bad: line 1: type names are nested deeper than 8 levels"},
        // Each function is a declared name and a return.
        {"functions", functions + F + "}",
         "bad: line " + QString::number(ScalerHost::maxDeclarations / 2 + 1) + ": more than " +
             QString::number(ScalerHost::maxDeclarations) + " declarations, loops, jumps and case labels"},
        {"initializer list", initList + "1};" + F + "}",
         "bad: line 1: more than 65536 initializer list elements"},
        {"huge include", "#include \"huge.inc\"\n" + F + "}", "huge.inc: " + tooLarge},
        {"many includes", manyIncludes + F + "}", "part64.inc: more than 64 files are included"},
    };
    for (const Case &c : cases) {
        QTemporaryDir app;
        ASSERT_TRUE(app.isValid());
        const QString dir = app.path();
        ASSERT_TRUE(QDir(dir).mkpath("scalers"));
        writeText(dir + "/scalers/good.as", F + " set(0, 0, src(0, 0)); }\n");
        writeText(dir + "/scalers/bad.as", c.code);
        for (int i = 0; i < 70; ++i) writeText(dir + "/scalers/part" + QString::number(i) + ".inc", "\n");
        {
            QFile huge(dir + "/scalers/huge.inc");
            ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
            ASSERT_TRUE(huge.resize(qint64(200) << 20)); // sparse: nothing of it is written
        }
        gSetUpLog.clear();
        const aLogSink previous = aSetLogSink([](const AString &line) { gSetUpLog << toQString(line); });
        auto fe = std::make_unique<TestFrontend>(dir);
        QSignalSpy scalers(fe.get(), &QFrontend::signalScalerList);
        fe->resize(100, 100);
        fe->show();
        const bool exposed = QTest::qWaitForWindowExposed(fe.get());
        aSetLogSink(previous);
        ASSERT_TRUE(exposed) << c.what;
        ASSERT_EQ(scalers.count(), 1) << c.what;
        EXPECT_EQ(scalers.at(0).at(0).toStringList(), QStringList({"good"})) << c.what;
        const QString expected = QString("Skipped bad.as: ") + c.logged;
        EXPECT_EQ(gSetUpLog.filter("Skipped ").join("\n"), expected) << c.what << "\n"
                                                                     << gSetUpLog.join("\n").toStdString();
    }
}

// No number of scripts holds the window back: the scripts not in when the set-up's time is
// spent arrive while the window runs, and the list goes to the settings again.
TEST_F(Picture, ScriptsPastTheSetUpTimeArriveLater)
{
    const QString dir = appDir.path();
    ASSERT_TRUE(QDir(dir).mkpath("scalers"));
    for (const char *name : {"one", "two"})
        writeText(dir + "/scalers/" + name + ".as", "void filter(int scale, uint w, uint h) {}\n");
    gSetUpLog.clear();
    const aLogSink previous = aSetLogSink([](const AString &line) { gSetUpLog << toQString(line); });
    auto fe = std::make_unique<TestFrontend>(dir);
    fe->scalerSetUpMs = 0;
    QSignalSpy scalers(fe.get(), &QFrontend::signalScalerList);
    fe->resize(100, 100);
    fe->show();
    const bool exposed = QTest::qWaitForWindowExposed(fe.get());
    ASSERT_TRUE(exposed);
    ASSERT_GE(scalers.count(), 1);
    EXPECT_EQ(scalers.at(0).at(0).toStringList(), QStringList());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fe->scalerSetUp; }, 60000));
    aSetLogSink(previous);
    QStringList listed = scalers.last().at(0).toStringList();
    listed.sort();
    EXPECT_EQ(listed, QStringList({"one", "two"}));
    EXPECT_EQ(gSetUpLog.filter("Skipped "), QStringList());
}

// A core-profile context answers no extension string: the set-up goes on without one.
TEST_F(Picture, CoreProfileWithoutExtensionString)
{
    const QGLFormat previous = QGLFormat::defaultFormat();
    QGLFormat core;
    core.setVersion(3, 3);
    core.setProfile(QGLFormat::CoreProfile);
    QGLFormat::setDefaultFormat(core);
    {
        auto fe = std::make_unique<TestFrontend>(appDir.path());
        fe->resize(100, 100);
        fe->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.get()));
        fe->makeCurrent();
        if (fe->format().profile() != QGLFormat::CoreProfile) {
            QGLFormat::setDefaultFormat(previous);
            GTEST_SKIP() << "no core-profile context here";
        }
        EXPECT_EQ(glGetString(GL_EXTENSIONS), nullptr);
        EXPECT_TRUE(fe->multiTexture);
        // With shader programs and no extension string there is nothing to report.
        EXPECT_EQ(QFile::exists(appDir.path() + "/opengl.log"), !fe->shadersSupported);
    }
    QGLFormat::setDefaultFormat(previous);
}

// FIFOs and devices among the user's files: links to them in the shader folder, and FIFOs in
// place of the log files, are refused before they are opened, so the set-up goes on at once;
// the good shader still loads, and the special files stay as they were.
TEST_F(Picture, SetUpNeverWaitsOnSpecialFiles)
{
    const QString dir = appDir.path();
    const std::string shaders = dir.toStdString() + "/shaders";
    ASSERT_TRUE(QDir(dir).mkpath("shaders"));
    writeText(dir + "/shaders/good.frag",
              "uniform sampler2D screenTexture;\n"
              "void main() { gl_FragColor = texture2D(screenTexture, gl_TexCoord[0].st); }\n");
    ASSERT_EQ(mkfifo((shaders + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod((shaders + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0)
        << "the tests run as root";
    ASSERT_EQ(symlink("fifo", (shaders + "/piped.frag").c_str()), 0);
    ASSERT_EQ(symlink("device", (shaders + "/device.frag").c_str()), 0);
    const std::vector<std::string> fifos = {shaders + "/fifo", shaders + "/good.frag.log",
                                            dir.toStdString() + "/opengl.log"};
    for (size_t k = 1; k < fifos.size(); ++k) ASSERT_EQ(mkfifo(fifos[k].c_str(), 0600), 0);

    QStringList shown;
    {
        FifoWatchdog watchdog(fifos, std::chrono::seconds(20));
        auto fe = std::make_unique<TestFrontend>(dir);
        QSignalSpy shaderList(fe.get(), &QFrontend::signalShaderList);
        fe->resize(100, 100);
        fe->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.get()));
        ASSERT_EQ(shaderList.count(), 1);
        shown = shaderList.at(0).at(0).toStringList();
    }
    EXPECT_EQ(shown, QStringList({"good"}));
    for (const std::string &fifo : fifos) {
        struct stat info;
        ASSERT_EQ(lstat(fifo.c_str(), &info), 0) << fifo;
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << fifo;
    }
    EXPECT_FALSE(QFile::exists(dir + "/shaders/piped.frag.log"));
    EXPECT_FALSE(QFile::exists(dir + "/shaders/device.frag.log"));
}

// ---------------------------------------------------------------- machines in the window

// 24-bit colour of a 5-6-5 pixel as the GL widens it.
QRgb rgbOf565(uint16_t p)
{
    const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    return qRgb((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}

// Runs the machine, then compares the grabbed window at 1:1 with the machine's own frame
// and keeps a filtered 3x screenshot.
void showMachine(TestFrontend &fe, Platform &machine, int frames,
                 const std::function<QRgb(int, int)> &ownPixel, const char *shot)
{
    fe.attachPlatform(&machine);
    for (int i = 0; i < frames; ++i) machine.runFrame();
    const int w = fe.screenWidth, h = fe.screenHeight;
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    fe.keepAspect = false;
    fe.allowBorders = false;
    fe.zSetScreenShader(0, QString());
    Picture::setSize(fe, w, h);
    fe.repaint(); // paintGL asks the machine to present again
    machine.presentFrame(false);
    const QImage shown = fe.grabScreen(false);
    ASSERT_EQ(shown.size(), QSize(w, h));
    int wrong = 0, lit = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb own = ownPixel(x, y) & 0xFFFFFF;
            wrong += (shown.pixel(x, y) & 0xFFFFFF) != own;
            lit += own != (ownPixel(0, 0) & 0xFFFFFF);
        }
    EXPECT_EQ(wrong, 0) << shot;
    EXPECT_GT(lit, w * h / 50) << shot << ": the machine drew something";

    fe.keepAspect = true;
    fe.allowBorders = true;
    fe.zSetScreenShader(1, QString());
    Picture::setSize(fe, w * 3 + 40, h * 3);
    machine.presentFrame(false);
    const QImage big = fe.grabScreen(false);
    EXPECT_EQ(big.size(), QSize(w * 3, h * 3));
    const QString path = artefactDir() + "/" + shot;
    EXPECT_TRUE(big.save(path)) << path.toStdString();
}

std::string cartDir()
{
    return Z80_CART_DIR;
}

TEST_F(Picture, ColecoVisionCartridge)
{
    auto fe = open(256, 192);
    fe->attach(0, readBytes(cartDir() + "/cv_bios.bin"));
    fe->attach(1, readBytes(cartDir() + "/cv_cart.bin"));
    ASSERT_FALSE(fe->media[1].bytes.empty());
    platformCV machine;
    showMachine(
        *fe, machine, 60,
        [&](int x, int y) { return rgbOf565(machine.video.frame[y * fe->screenWidth + x]); },
        "picture_colecovision.png");
    fe->releaseResources();
}

TEST_F(Picture, SegaCartridges)
{
    struct Case {
        const char *cart;
        int frames;
        const char *shot;
    };
    for (const Case &k : {Case{"sms_master.sms", 60, "picture_mastersystem.png"},
                          Case{"sms_gamegear.gg", 38, "picture_gamegear.png"},
                          Case{"sg_cart.sg", 60, "picture_sg1000.png"}}) {
        auto fe = open(256, 192);
        Bytes image = readBytes(cartDir() + "/" + k.cart);
        ASSERT_FALSE(image.empty()) << k.cart;
        if (std::strncmp(k.cart, "sms", 3) == 0) image.resize(0x20000);
        fe->attach(0, image);
        platformSMS machine;
        showMachine(
            *fe, machine, k.frames,
            [&](int x, int y) { return rgbOf565(machine.video.frame[y * fe->screenWidth + x]); }, k.shot);
        fe->releaseResources();
    }
}

TEST_F(Picture, ThreeDOBootProgram)
{
    auto fe = open(320, 240);
    fe->attach(1, readBytes(std::string(BOOT_PROGRAM_DIR) + "/boot_draw.bin"));
    ASSERT_GT(fe->media[1].bytes.size(), 100u);
    fe->media[1].bytes.resize(0x100000, 0);
    synth::OperaVolume volume;
    volume.root.files.push_back({"data", synth::countingBytes(6000, 0x10000)});
    fe->attach(0, synth::buildOperaVolume(volume));
    auto machine = std::make_unique<platform3DO>();
    AImage own;
    showMachine(
        *fe, *machine, 6,
        [&](int x, int y) {
            if (own.isNull()) own = machine->vdlp->snapshot();
            return QRgb(uint32_t(own.cells()[y * own.width() + x]));
        },
        "picture_3do.png");
    machine.reset();
    fe->releaseResources();
}

} // namespace
