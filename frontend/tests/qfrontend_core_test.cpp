// The host widget's core in a real X window with Mesa and OpenAL Soft's null device: the
// end of the process without a sound device, attaching a machine and the power-off clean-up,
// the sound push through the widget, the media bridge over real adapters and files, debug
// text, dump files and pictures, and the break-point checks with their stop.
#include "frontend/qfrontend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include "acore/afile.h"
#include "acore/aqt.h"
#include "frontend/qfrontend_audio.h"
#include "media/dumpadapter.h"
#include "media/dumpadapter_3do_rom.h"
#include "testsupport/gl_display.h"
#include "testsupport/qt_test_app.h"
#include "testsupport/synthetic_media.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes its time from the steady clock, so a change of the system time during a test cannot spoil
// the measured waits.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The variable is set after the fork in the sound test below and survives the exec, so the
// restarted program can tell that it is the child.
bool inChild()
{
    return std::getenv("STELVAR_FRONTEND_CHILD") != nullptr;
}

// Diagnostic lines written through Qt's debug output while a capture is alive.
QStringList *gCaptured = nullptr;
// Qt's message handler is a plain function pointer and cannot carry a capture object, so the text
// reaches the live LogCapture through the global pointer.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (gCaptured) gCaptured->append(text);
}

// Only one capture may be alive at a time. A nested one would redirect the global pointer to
// itself and leave it null when it ends, so the outer capture would record nothing more.
struct LogCapture {
    QStringList lines;
    QtMessageHandler previous;
    LogCapture() : previous(qInstallMessageHandler(captureMessage)) { gCaptured = &lines; }
    ~LogCapture()
    {
        // The pointer is cleared before the old handler returns, so a message arriving in between
        // is dropped rather than appended to a list about to be destroyed.
        gCaptured = nullptr;
        qInstallMessageHandler(previous);
    }
};

// All tests of the suite share one widget, so whatever a test changes on it must be put back in
// TearDown. The scratch folder is an ordinary member: gtest builds a new fixture for each test,
// and each test gets an empty folder of its own.
class FrontendCore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (inChild()) return;
        if (!ensureGlDisplay()) return;
        // The last argument 0 keeps a driver choice already present in the environment, while the
        // bus address below is forced with 1. Both are set before the application and the widget
        // exist, so that they are in place when sound and the X platform start.
        setenv("ALSOFT_DRIVERS", "null", 0);
        // No session bus: the X platform would otherwise open one and keep its buffers.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        testApp();
        frontend = new QFrontend(QDir::currentPath(), nullptr);
        frontend->resize(320, 240);
        frontend->show();
        QCoreApplication::processEvents();
    }

    // The destructor stops the recorder, closes the sound output and frees the GL objects.
    static void TearDownTestSuite()
    {
        delete frontend;
        // SetUp and TearDown use the null pointer as the sign that there is no widget, so it must
        // not be left dangling.
        frontend = nullptr;
    }

    void SetUp() override
    {
        if (inChild()) GTEST_SKIP();
        if (!frontend) {
            // Under CI a missing display is a failure, so the suite cannot pass there by skipping
            // everything; on a developer's machine it only skips.
            if (std::getenv("CI")) FAIL() << "no X display with OpenGL";
            GTEST_SKIP() << "no X display with OpenGL";
        }
        ASSERT_TRUE(scratch.isValid());
    }

    void TearDown() override
    {
        // gtest runs TearDown even after SetUp has skipped or failed, so the widget may be missing
        // here.
        if (!frontend) return;
        // A BreakRecorder installs a step that captures the recorder itself. That object died with
        // the test body, so the step must go before anything can call it.
        frontend->processEventsAndSleep = nullptr;
        // Reset before releaseResources() at the end, which refuses to work while the widget is
        // stopped at a break point.
        frontend->breakStopped = false;
        frontend->debugDumpsDir.clear();
        // The map holds plain pointers to adapters that the test body owned and has already
        // destroyed. They are only dropped here, not deleted.
        frontend->mediaMap.clear();
        frontend->testMode = false;
        frontend->muted = false;
        frontend->releaseResources();
    }

    // The debugger's side: a space registered and switched on, as a debugger would do it.
    int enabledSpace(int flags = 0)
    {
        const int space = frontend->xAddAddressSpace(AString("cpu"), AString("~FullSpace"), flags);
        // Asking for the space is what switches its checks on. A space that is only registered
        // stays silent, which the "off" space in the access test relies on.
        frontend->xGetAddressSpaces(space);
        return space;
    }

    feAddressSpace &space(int index) { return frontend->addressSpaces[index]; }

    QString path(const char *name) const { return scratch.filePath(QString::fromLatin1(name)); }

    static QFrontend *frontend;
    QTemporaryDir scratch;
};

QFrontend *FrontendCore::frontend = nullptr;

// Records the break-point signals and ends each stop from inside the stop loop, as a
// debugger's button would.
struct BreakRecorder {
    // The trailing underscore keeps the name apart from Qt's "signals" keyword macro.
    QList<QList<int>> signals_;
    int stops = 0;
    // This flag and the next start with the opposite of what a stop should produce, so a test that
    // reads them fails if the stop step never ran.
    bool releaseRefused = false;
    bool powerOffAllowedDuringStop = true;
    QMetaObject::Connection connection;

    // The connected lambda captures this object and the widget outlives it, so the connection has
    // to be cut here. The injected step is left for the fixture's TearDown to remove.
    ~BreakRecorder() { QObject::disconnect(connection); }
    explicit BreakRecorder(QFrontend *frontend)
    {
        connection =
            QObject::connect(frontend, &QFrontend::signal_BreakPoint, [this](int hand, uint id, int access) {
                // The address is stored as a signed int, so one from 0x80000000 upwards becomes
                // negative. The expected values in the tests go through the same cast.
                signals_.append({hand, int(id), access});
            });
        frontend->processEventsAndSleep = [this, frontend](int us) {
            EXPECT_EQ(us, 1000);
            ++stops;
            // Both power-off questions are asked before breakUnlock(), while the widget still
            // counts as stopped. The unlock comes last and ends the stop after a single step.
            powerOffAllowedDuringStop = frontend->powerOffAllowed();
            releaseRefused = !frontend->releaseResources();
            frontend->breakUnlock();
        };
    }
};

// A file that cannot be opened gives an empty vector, the same as an empty file. Tests that need
// to know a file is absent therefore ask QFile::exists.
std::vector<uint8_t> fileBytes(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    return std::vector<uint8_t>(data.begin(), data.end());
}

void writeBytes(const QString &name, const std::vector<uint8_t> &bytes)
{
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before any adapter opens it.
    std::ofstream(name.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

dumpAdapter *plainAdapter(const QString &name, int mode)
{
    AFile *file = new AFile(fromQString(name));
    file->open(mode);
    return new dumpAdapter(file);
}

} // namespace

// ---- no sound device ----

// Disabled in the normal run: only the test below starts it, in a child process.
TEST(FrontendChild, DISABLED_ConstructWithoutSoundDevice)
{
    testApp();
    QFrontend frontend(QDir::currentPath(), nullptr);
    // Reached only if the constructor returns. The child then ends with gtest's failure code
    // instead of the one the parent expects.
    ADD_FAILURE() << "the frontend was made without a sound output";
}

// The constructor is expected to end the whole process, so it runs in a child. The program forks
// and executes itself again with a filter for the disabled test, and the parent judges the exit
// code and the captured standard error.
TEST(FrontendNoSound, ProcessEndsWithCode161)
{
    if (inChild()) GTEST_SKIP();
    // The display must work first, or the child could end for want of a window instead of a sound
    // device.
    if (!ensureGlDisplay()) {
        if (std::getenv("CI")) FAIL() << "no X display with OpenGL";
        GTEST_SKIP() << "no X display with OpenGL";
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    QTemporaryDir scratch;
    const std::string errors = scratch.filePath("stderr.txt").toStdString();
    const pid_t child = fork();
    if (child == 0) {
        setenv("STELVAR_FRONTEND_CHILD", "1", 1);
        // A driver name OpenAL Soft does not know leaves it no backend to open. The 1 overrides
        // any choice inherited from the parent.
        setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
        if (!std::freopen(errors.c_str(), "w", stderr)) _exit(126);
        // The exec gives the child a fresh process image, with nothing of Qt, GL or OpenAL carried
        // over from the parent. Disabled tests are skipped even when the filter names them, hence
        // the second option.
        execl("/proc/self/exe", "child", "--gtest_filter=FrontendChild.DISABLED_ConstructWithoutSoundDevice",
              "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
        // Reached only when the exec fails. The codes 126 and 127 differ from the expected one, so
        // a broken set-up cannot pass as success, and _exit leaves the parent's copied output
        // buffers unflushed.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status keeps only the low eight bits: -161 & 0xFF is 256 - 161 = 95.
    EXPECT_EQ(WEXITSTATUS(status), (-161) & 0xFF);

    // Before it ends the process says why, in one line on standard error, with the device
    // OpenAL tried.
    QFile file(QString::fromStdString(errors));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Other libraries may write to standard error as well, so only the lines mentioning the sound
    // output are counted.
    const QStringList said = text.split(QLatin1Char('\n')).filter(QStringLiteral("sound output"));
    ASSERT_EQ(said.count(), 1) << text.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^No sound output could be opened: OpenAL could not open its "
                                          "default device (\"[^\"]+\"|\\(none named\\))$"))
            .match(said[0])
            .hasMatch())
        << said[0].toStdString();
}

// ---- machine attachment and power-off ----

TEST_F(FrontendCore, AttachAndReleaseReturnToIdle)
{
    Platform machine(AString("Test"));
    // The border gets colours other than black first, so that the zeros below prove attaching a
    // machine resets them.
    frontend->borderColor[0] = 0.5f;
    frontend->borderColor[2] = 1.0f;
    frontend->attachPlatform(&machine);
    EXPECT_EQ(frontend->platform, &machine);
    EXPECT_FALSE(frontend->idle);
    EXPECT_EQ(frontend->borderColor[0], 0.0f);
    EXPECT_EQ(frontend->borderColor[2], 0.0f);

    enabledSpace();
    frontend->slotSetDebugMode(true, true);
    frontend->screenWidth = 320;
    frontend->screenHeight = 240;
    EXPECT_TRUE(frontend->releaseResources());
    EXPECT_EQ(frontend->platform, nullptr);
    EXPECT_TRUE(frontend->idle);
    EXPECT_EQ(frontend->screenWidth, 0);
    EXPECT_EQ(frontend->screenHeight, 0);
    EXPECT_EQ(frontend->addressSpaces.count(), 0);
    EXPECT_FALSE(frontend->debugEnabled);
    EXPECT_FALSE(frontend->traceEnabled);
    // Without a machine it only empties the tables again.
    EXPECT_TRUE(frontend->releaseResources());
    EXPECT_TRUE(frontend->idle);

    // What the user sees after power-off: the idle screen, repainted.
    QCoreApplication::processEvents();
    const QImage shown = frontend->grabFrameBuffer();
    EXPECT_EQ(shown.size(), frontend->size());
    // Only the size of the picture is checked by code; the image itself is saved for a person to
    // look at, in the working folder when the variable is not set.
    const char *folder = std::getenv("STELVAR_ARTEFACTS");
    shown.save(QDir(folder ? folder : QDir::currentPath()).filePath("qfrontend_core_after_power_off.png"));
}

TEST_F(FrontendCore, AnnotationIsCopiedOrEmptied)
{
    AXObject info;
    info.node(AString("legend"))->setAttribute(AString("name"), AVariant(AString("Game")));
    frontend->slot_InfoUpdated(&info);
    // Emptying the source before looking at the widget's tree shows that the widget holds a copy
    // and not a reference to the caller's object.
    info.clear();
    AXObject *legend = frontend->infoTree.find(AString("legend"));
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->attribute(AString("name")).toString(), AString("Game"));
    frontend->slot_InfoUpdated(nullptr);
    EXPECT_EQ(frontend->infoTree.find(AString("legend")), nullptr);
}

// ---- sound through the widget ----

TEST_F(FrontendCore, PushConvertsPacesAndDropsInTestMode)
{
    // At 8 bits and one channel a frame is a single byte, so 22050 pushes at 44100 frames a second
    // make half a second of sound.
    const feAudioFormat format{0, 44100, 8, 1};
    frontend->xSetAudioFormat(&format);
    EXPECT_EQ(frontend->audioFormat.bitsPerSample, 8);

    // Muted frames still pace: half a second of them takes at least the part of it that
    // does not fit in the queue.
    const uint8_t loud = 0xFF;
    frontend->muted = true;
    auto start = Clock::now();
    for (int i = 0; i < 22050; ++i) frontend->xPushAudio(&loud, 1);
    frontend->xFlushAudio();
    // The bound leaves room for a queue of up to 0.3 s: 0.5 s pushed less 0.3 s queued is still
    // 0.2 s of waiting.
    EXPECT_GE(secondsSince(start), 0.2);
    frontend->muted = false;

    // After a flush the next frames are staged from the start, in the declared format; a
    // frame of the wrong size is silence.
    frontend->xPushAudio(&loud, 1);
    frontend->xPushAudio(&loud, 2);
    const uint8_t half = 0x80;
    frontend->xPushAudio(&half, 1);
    // Unsigned 8-bit 0xFF lies 0x7F above the middle value 0x80. That becomes 0x7F00 in 16 bits
    // and is repeated for left and right, while 0x80 itself gives zero.
    EXPECT_EQ(soundStagingBuffer()[0], 0x7F007F00u);
    EXPECT_EQ(soundStagingBuffer()[1], 0u);
    EXPECT_EQ(soundStagingBuffer()[2], 0u);

    // Waits are not counted in running time measurements.
    const int counter = frontend->xProfileRegister(AString("cpu"), 0);
    frontend->xProfileStart(counter);
    const uint64_t started = frontend->profileCounters[counter].start;
    for (int i = 0; i < 22050; ++i) frontend->xPushAudio(&loud, 1);
    // The wait for room in the queue moves the counter's start forward, so the time later taken
    // from it leaves the wait out.
    EXPECT_GT(frontend->profileCounters[counter].start, started);

    // The test mode drops what the full queue cannot take, at once.
    frontend->testMode = true;
    start = Clock::now();
    // A whole second of sound is pushed and must be taken in under half a second, which pacing in
    // real time would not allow.
    for (int i = 0; i < 44100; ++i) frontend->xPushAudio(&loud, 1);
    frontend->xFlushAudio();
    EXPECT_LT(secondsSince(start), 0.5);
}

// ---- media ----

TEST_F(FrontendCore, AbsentMediumAnswers)
{
    char buffer[16] = {};
    EXPECT_TRUE(frontend->xMediaDigest(3).isEmpty());
    EXPECT_EQ(frontend->xMediaSeek(3, 0), 0);
    EXPECT_EQ(frontend->xMediaReadSector(3, buffer), 0);
    EXPECT_EQ(frontend->xMediaSize(3), 0);
    // A whole read answers -1 without a medium, while the other numeric calls answer 0, so here a
    // caller can tell a missing medium from an empty read.
    EXPECT_EQ(frontend->xMediaRead(3, buffer, 16), -1);
    EXPECT_EQ(frontend->xMediaWrite(3, buffer, 16), 0);
}

TEST_F(FrontendCore, DigestIsTheFilesMd5InLowerCaseHex)
{
    const std::vector<uint8_t> bytes = synth::countingBytes(5000);
    writeBytes(path("cart.bin"), bytes);
    std::unique_ptr<dumpAdapter> adapter(plainAdapter(path("cart.bin"), AFileProto::Read));
    frontend->mediaMap.insert(1, adapter.get());

    // The expected digest comes from a separate program, so the widget is not compared with its
    // own arithmetic. Its output starts with the 32 hex digits, followed by the file name, which
    // is cut off below.
    const std::string command =
        "md5sum '" + path("cart.bin").toStdString() + "' > '" + path("cart.md5").toStdString() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> sum = fileBytes(path("cart.md5"));
    ASSERT_GE(sum.size(), 32u);
    EXPECT_EQ(frontend->xMediaDigest(1), AString(reinterpret_cast<const char *>(sum.data()), 32));

    // Whole-image reads start at byte 0 however the adapter was left.
    std::vector<uint8_t> read(6000);
    // Leaves the adapter in the middle of the file. The read must still begin at byte 0, and
    // although it asks for 6000 bytes it reports the 5000 that exist.
    adapter->seek(777);
    EXPECT_EQ(frontend->xMediaRead(1, read.data(), 6000), 5000);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read.begin()));
    EXPECT_EQ(frontend->xMediaSeek(1, 0), 0) << "a plain dump has no sectors";
    EXPECT_EQ(frontend->xMediaWrite(1, bytes.data(), 4), 0) << "opened for reading only";
}

TEST_F(FrontendCore, SectorsStreamAndWholeReadsRestart)
{
    const synth::Bytes dump = synth::romDump(1 << 20, {{0, synth::romVolume("rom")}});
    writeBytes(path("bios.bin"), dump);
    AFile *file = new AFile(fromQString(path("bios.bin")));
    ASSERT_TRUE(file->open(AFileProto::Read));
    dumpAdapter3DOrom adapter(file, dumpAdapter3DOrom::Bios);
    frontend->mediaMap.insert(0, &adapter);

    EXPECT_EQ(frontend->xMediaSize(0), int(adapter.sectorCount()));
    ASSERT_GT(frontend->xMediaSize(0), 2);
    std::vector<uint8_t> sector(2048);
    ASSERT_EQ(frontend->xMediaSeek(0, 1), 1);
    ASSERT_EQ(frontend->xMediaReadSector(0, sector.data()), 2048);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), dump.begin() + 2048));

    std::vector<uint8_t> head(100);
    EXPECT_EQ(frontend->xMediaRead(0, head.data(), 100), 100);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), dump.begin()));
    // There is no seek before this read. The whole read restarted at byte 0 and took 100 bytes, so
    // this sector covers bytes 100 to 2147 and not a multiple of 2048.
    ASSERT_EQ(frontend->xMediaReadSector(0, sector.data()), 2048);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), dump.begin() + 100))
        << "continues after the byte read";

    // A negative sector number is widened without its sign: sector 0xFFFFFFFF, far past the
    // end, where nothing can be read.
    EXPECT_EQ(frontend->xMediaSeek(0, -1), 1);
    EXPECT_EQ(frontend->xMediaReadSector(0, sector.data()), 0);
}

TEST_F(FrontendCore, WritesGoToTheStartOfTheMedium)
{
    writeBytes(path("nvram.ram"), std::vector<uint8_t>(32, 0xAA));
    std::unique_ptr<dumpAdapter> adapter(
        plainAdapter(path("nvram.ram"), AFileProto::Read | AFileProto::Write));
    frontend->mediaMap.insert(2, adapter.get());
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    // If the write went to the current position, the data would land at bytes 20 to 27. The
    // expected image has it at 0 to 7, with the 0xAA filling untouched after it.
    adapter->seek(20);
    EXPECT_EQ(frontend->xMediaWrite(2, data.data(), 8), 1);
    EXPECT_EQ(frontend->xMediaWrite(2, data.data(), 0), 1) << "nothing to write is all written";
    // The adapter is destroyed before the file is read back, so that the comparison sees the
    // finished file.
    adapter.reset();
    std::vector<uint8_t> expected(32, 0xAA);
    std::copy(data.begin(), data.end(), expected.begin());
    EXPECT_EQ(fileBytes(path("nvram.ram")), expected);
}

// ---- debug output ----

TEST_F(FrontendCore, PrintedTextAndLogLinesCarryTheTickCounter)
{
    Platform machine(AString("Test"));
    machine.tickCounter = 0x1F;
    frontend->attachPlatform(&machine);
    // The capture starts only after the machine is attached, so anything attaching might print
    // does not upset the line counts.
    LogCapture log;
    for (char c : std::string("abc\n")) frontend->xPrintfNativeDebug(c);
    frontend->xLog(AString("device line"));
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[0], "\"0000001f: abc\"");
    EXPECT_EQ(log.lines[1], "\"0000001f: device line\"");

    // Text that never ends a line is written in 4 KiB pieces.
    machine.tickCounter = 0xBCDEF012u;
    // The first 4096 characters leave as one line without a newline. The other 5000 - 4096 = 904
    // stay buffered until the newline below releases them.
    for (int i = 0; i < 5000; ++i) frontend->xPrintfNativeDebug('x');
    ASSERT_EQ(log.lines.size(), 3);
    EXPECT_EQ(log.lines[2], "\"bcdef012: " + QString(4096, 'x') + "\"");
    frontend->xPrintfNativeDebug('\n');
    ASSERT_EQ(log.lines.size(), 4);
    EXPECT_EQ(log.lines[3], "\"bcdef012: " + QString(904, 'x') + "\"");

    // With no machine attached there is no tick counter to read, and the next line carries zeros.
    frontend->releaseResources();
    frontend->xLog(AString("after"));
    EXPECT_EQ(log.lines.last(), "\"00000000: after\"");
}

TEST_F(FrontendCore, DumpFilesReverseWordsWhenAsked)
{
    // Ten bytes are two whole 32-bit words and two left over. With reversal the leftover 9 and 10
    // are not written; without it all ten are, in their own order.
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    frontend->slot_setCurrentDebugDumpsDir(scratch.path());
    frontend->xWriteDebugFile(AString("madam.bin"), bytes, 8, 1);
    EXPECT_EQ(fileBytes(path("madam.bin")), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
    frontend->xWriteDebugFile(AString("odd.bin"), bytes, 10, 1);
    EXPECT_EQ(fileBytes(path("odd.bin")), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}))
        << "whole words only";
    frontend->xWriteDebugFile(AString("nvram.bin"), bytes, 10, 0);
    EXPECT_EQ(fileBytes(path("nvram.bin")), std::vector<uint8_t>(bytes, bytes + 10));
    // A shorter dump replaces a longer one.
    frontend->xWriteDebugFile(AString("nvram.bin"), bytes, 2, 0);
    EXPECT_EQ(fileBytes(path("nvram.bin")), (std::vector<uint8_t>{1, 2}));
    // Bad requests write nothing and do not crash.
    frontend->xWriteDebugFile(AString("negative.bin"), bytes, -4, 1);
    frontend->xWriteDebugFile(AString("null.bin"), nullptr, 8, 0);
    frontend->xWriteDebugFile(AString("missing/dir.bin"), bytes, 8, 0);
    EXPECT_FALSE(QFile::exists(path("negative.bin")));
    EXPECT_FALSE(QFile::exists(path("null.bin")));
}

TEST_F(FrontendCore, DebugImagesFollowTheExtension)
{
    // Four pixels of different colours, row by row. The last has alpha 40, so it shows that alpha
    // is saved and that the colours are not scaled by it.
    const uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 40};
    frontend->slot_setCurrentDebugDumpsDir(scratch.path());
    frontend->xWriteDebugImage(AString("shot.png"), 2, 2, rgba);
    QImage image(path("shot.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(image.pixel(1, 1), qRgba(10, 20, 30, 40));
    frontend->xWriteDebugImage(AString("empty.png"), 0, 5, rgba);
    // At four bytes a pixel this size would need 2^42 bytes, far beyond 32-bit arithmetic, and the
    // buffer holds only 16. The request has to be refused before a pixel is read.
    frontend->xWriteDebugImage(AString("huge.png"), 1 << 20, 1 << 20, rgba);
    EXPECT_FALSE(QFile::exists(path("empty.png")));
    EXPECT_FALSE(QFile::exists(path("huge.png")));
}

// ---- break points ----

TEST_F(FrontendCore, AccessChecksStopWhereTheRulesSay)
{
    BreakRecorder recorder(frontend);
    const int plain = enabledSpace(0);
    const int traced = enabledSpace(1);
    const int off = frontend->xAddAddressSpace(AString("cpu"), AString("~PBUS"), 0);
    space(plain).points[0x40] = 1;
    space(plain).ranges.append(feAccessRange{0x30, 0x4F, 2});
    // The order of the ranges matters. Address 0x150 lies in this range and the next, and a check
    // with access 2 meets this one first, whose mask 1 does not match, so the next is not tried.
    // Address 0x250 lies only in the next range and stops.
    space(plain).ranges.append(feAccessRange{0x100, 0x1FF, 1});
    space(plain).ranges.append(feAccessRange{0x100, 0x2FF, 2});
    // The rule would match the tested access, so only the missing switch-on can explain why this
    // space does not stop.
    space(off).points[0x40] = 3;

    struct Case {
        const char *what;
        int space;
        uint32_t address;
        uint32_t access;
        bool stops;
    };
    const Case cases[] = {
        {"point with a matching mask", plain, 0x40, 1, true},
        {"point mask misses, the range holding it matches", plain, 0x40, 2, true},
        {"no rule for the address", plain, 0x60, 3, false},
        {"only the first range holding the address counts", plain, 0x150, 2, false},
        {"a later range alone", plain, 0x250, 2, true},
        {"a space no debugger switched on", off, 0x40, 3, false},
        {"an index never returned", 77, 0x40, 3, false},
        {"a negative index", -1, 0x40, 3, false},
        {"trace mode stops a write-class access to a traced space", traced, 0x1234, 2, true},
        {"trace mode passes other accesses", traced, 0x1234, 1, false},
    };
    // The first argument turns trace mode on and the second the break-point checks. The traced
    // space has no points or ranges, so its stop can come only from trace mode.
    frontend->slotSetDebugMode(true, true);
    for (const Case &c : cases) {
        recorder.signals_.clear();
        frontend->xCheckAccess(c.space, c.address, c.access);
        if (c.stops) {
            // Each stop sends two signals: the space, address and access that caused it, and then
            // -1, 0, 0 when it is over.
            ASSERT_EQ(recorder.signals_.size(), 2) << c.what;
            EXPECT_EQ(recorder.signals_[0], (QList<int>{c.space, int(c.address), int(c.access)})) << c.what;
            EXPECT_EQ(recorder.signals_[1], (QList<int>{-1, 0, 0})) << c.what;
        } else {
            EXPECT_TRUE(recorder.signals_.isEmpty()) << c.what;
        }
    }
    frontend->slotSetDebugMode(false, false);
    recorder.signals_.clear();
    // This request and the next are of kinds that stopped while the modes were on, so the silence
    // comes from the switches and not from the rules.
    frontend->xCheckAccess(plain, 0x40, 1);
    frontend->xCheckAccess(traced, 0x40, 2);
    EXPECT_TRUE(recorder.signals_.isEmpty()) << "checking is off";
}

TEST_F(FrontendCore, RangeChecksFindPointsAndOverlaps)
{
    BreakRecorder recorder(frontend);
    const int points = enabledSpace();
    const int ranges = enabledSpace();
    space(points).points[0x50] = 2;
    // Both this address and the span tested around it are negative when read as signed numbers, so
    // the comparison has to be unsigned.
    space(points).points[0xFFFFFFF0u] = 2;
    space(ranges).ranges.append(feAccessRange{0x100, 0x1FF, 1});
    space(ranges).ranges.append(feAccessRange{0x400, 0x4FF, 2});

    struct Case {
        const char *what;
        int space;
        uint32_t first;
        uint32_t end;
        uint32_t access;
        bool stops;
    };
    // Points and ranges treat the end differently. Points use first <= address < end, so 0x40 to
    // 0x50 misses the point at 0x50. Ranges include both ends, so 0x3F0 to 0x400 touches the range
    // starting at 0x400. A span with its end below its first address matches neither.
    const Case cases[] = {
        {"a point inside", points, 0x40, 0x60, 2, true},
        {"a point at the end is outside", points, 0x40, 0x50, 2, false},
        {"first = end checks no points", points, 0x50, 0x50, 2, false},
        {"first = end still checks ranges", ranges, 0x450, 0x450, 2, true},
        {"a point near the top of the address space", points, 0xFFFFFF00u, 0xFFFFFFFFu, 2, true},
        {"the access misses the point's mask", points, 0x40, 0x60, 1, false},
        {"end inside a range", ranges, 0x3F0, 0x400, 2, true},
        {"first inside a range", ranges, 0x4FF, 0x600, 2, true},
        {"a range inside the checked span", ranges, 0x300, 0x600, 2, true},
        {"a range whose mask misses", ranges, 0x100, 0x1FF, 2, false},
        {"beside every range", ranges, 0x200, 0x3FF, 3, false},
        {"a span that ends before it starts", ranges, 0x480, 0x420, 2, false},
        {"a reversed span around a point", points, 0x60, 0x40, 2, false},
    };
    frontend->slotSetDebugMode(false, true);
    for (const Case &c : cases) {
        recorder.signals_.clear();
        frontend->xCheckAccessRange(c.space, c.first, c.end, c.access);
        if (c.stops) {
            ASSERT_EQ(recorder.signals_.size(), 2) << c.what;
            // The signal carries the first address of the checked span, not the address of the
            // rule that matched: the point at 0x50 is reported as 0x40.
            EXPECT_EQ(recorder.signals_[0], (QList<int>{c.space, int(c.first), int(c.access)})) << c.what;
        } else {
            EXPECT_TRUE(recorder.signals_.isEmpty()) << c.what;
        }
    }
}

TEST_F(FrontendCore, PowerOffIsRefusedDuringAStop)
{
    BreakRecorder recorder(frontend);
    Platform machine(AString("Test"));
    frontend->attachPlatform(&machine);
    const int index = enabledSpace();
    space(index).points[0x10] = 4;
    frontend->slotSetDebugMode(false, true);
    // The call returns only after the recorder's step has unlocked the widget, so everything noted
    // during the stop can be checked straight after it.
    frontend->xCheckAccess(index, 0x10, 4);
    EXPECT_EQ(recorder.stops, 1);
    EXPECT_FALSE(recorder.powerOffAllowedDuringStop);
    EXPECT_TRUE(recorder.releaseRefused);
    // The refused power-off changed nothing.
    EXPECT_EQ(frontend->platform, &machine);
    EXPECT_TRUE(frontend->debugEnabled);
    EXPECT_EQ(frontend->addressSpaces.count(), index + 1);
    // After the stop it goes through.
    EXPECT_TRUE(frontend->powerOffAllowed());
    EXPECT_TRUE(frontend->releaseResources());
    EXPECT_EQ(frontend->addressSpaces.count(), 0);
    recorder.signals_.clear();
    // The index was valid before the power-off and is now past the end of the emptied list. A
    // device still holding it must get no stop and no crash.
    frontend->xCheckAccess(index, 0x10, 4);
    EXPECT_TRUE(recorder.signals_.isEmpty()) << "the machine's spaces are gone";
}

// Without an injected step the stop loop keeps Qt's events flowing itself, so a queued
// unlock reaches the widget.
TEST_F(FrontendCore, StopLoopProcessesEventsOnItsOwn)
{
    const int index = enabledSpace();
    space(index).points[0x20] = 1;
    frontend->slotSetDebugMode(false, true);
    // The call is queued before the stop begins and can run only when events are processed, which
    // here happens inside the stop loop. A direct call would unlock too early, before there was a
    // stop to end.
    QMetaObject::invokeMethod(frontend, "breakUnlock", Qt::QueuedConnection);
    const auto start = Clock::now();
    frontend->xCheckAccess(index, 0x20, 1);
    EXPECT_FALSE(frontend->breakStopped);
    EXPECT_LT(secondsSince(start), 5.0);
}
