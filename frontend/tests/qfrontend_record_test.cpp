// Recording and playback through the frontend widget in a real GL window: a Master System
// game is recorded through the main loop's calls, the play bar appears when paused and a
// click on it rewinds the machine to a key frame, the recording goes on from there, the
// finished file is reported and plays back state for state, ends with power-off, and a new
// recording during the playback asks whether to continue in the played file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "8bit/platform_sms.h"
#include "acore/afile.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "frontend/recplay.h"
#include "frontend/tests/gl_window_host.h"
#include "frontend/tests/recplay_machine.h"
#include "media/dumpadapter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The frontend serving the cartridge as media 0, installed as gFrontend for its lifetime.
class CartFrontend : public TestFrontend {
public:
    explicit CartFrontend(const QString &dir) : TestFrontend(dir)
    {
        attach(0, masterSystemCart());
        media[0].digest = "cafe";
    }
    ~CartFrontend() override
    {
        recStart(QString());
        qDeleteAll(mediaMap);
    }
    const Bytes &cart() const { return media.at(0).bytes; }
};

Bytes fileBytes(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = file.readAll();
    return Bytes(all.begin(), all.end());
}

class RecordWindow : public GlWindowTest {
protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fe = std::make_unique<CartFrontend>(dir.path());
        ASSERT_TRUE(showWindow(*fe, 320, 240));
        // The medium's identity comes from an adapter over the cartridge file.
        const QString cartFile = dir.filePath("game.sms");
        QFile out(cartFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char *>(fe->cart().data()), qint64(fe->cart().size()));
        out.close();
        auto *file = new AFile(AString(cartFile.toUtf8().constData()));
        ASSERT_TRUE(file->open(1));
        fe->mediaMap.insert(0, new dumpAdapter(file));
        fe->setOptions(ATArray<int>().append(0), platformSMS::description());
        powerOn();
    }
    void TearDown() override
    {
        if (fe) powerOff();
        fe.reset();
    }
    // The shell's power-off: the recording stops, the machine goes.
    void powerOff()
    {
        fe->recStart(QString());
        machine.reset();
        fe->platform = nullptr;
    }
    void powerOn()
    {
        powerOff();
        machine = std::make_unique<platformSMS>();
        fe->attachPlatform(machine.get());
    }
    // Main-loop ticks with a scripted pad; the machine's state after each.
    std::vector<Bytes> run(int frames, int first)
    {
        std::vector<Bytes> states;
        for (int f = first; f < first + frames; ++f) {
            starts.push_back(fe->session().sampleCounter);
            while (fe->inputData.count() < 1) fe->inputData.append(feInputData());
            fe->inputData[0].controls[uint32_t((f / 6) % 7)].value = (f / 2) & 1;
            fe->recKeyFrame();
            machine->runFrame();
            states.push_back(machineState(*machine));
        }
        return states;
    }
    QImage window()
    {
        fe->update();
        QCoreApplication::processEvents();
        fe->repaint();
        return grabWindow(*fe);
    }

    QTemporaryDir dir;
    std::unique_ptr<CartFrontend> fe;
    std::unique_ptr<platformSMS> machine;
    std::vector<uint32_t> starts; // the recording clock at the start of each frame run
};

TEST_F(RecordWindow, RecordRewindByThePlayBarAndPlayBack)
{
    const QString name = dir.filePath("game.recplay");
    QSignalSpy finished(fe.get(), &QFrontend::finishRecord);
    QSignalSpy powerOff(fe.get(), &QFrontend::powerOff);
    fe->keyFrameInterval = 1;
    fe->recStart(name);
    ASSERT_TRUE(fe->isRecording());
    std::vector<Bytes> first = run(150, 0);
    const std::vector<uint32_t> keyFrameCounters = [&] {
        std::vector<uint32_t> out;
        fe->showPlayBar(true);
        for (const recKeyFrameEntry &entry : fe->session().keyFrameIndex)
            out.push_back(entry.head.headerLength);
        return out;
    }();
    ASSERT_EQ(keyFrameCounters.size(), 3u) << "the first state and two key frames a second apart";
    EXPECT_EQ(fe->session().barLength, 2);

    // Pause shows the bar over the picture; a click in its middle jumps to second 1.
    const QImage shown = window();
    shown.save(artefactDir() + "/recording_play_bar.png");
    fe->showPlayBar(false);
    const QImage hidden = window();
    fe->showPlayBar(true);
    int differing = 0;
    for (int y = 10; y < 50; ++y)
        for (int x = 10; x < 310; ++x) differing += shown.pixel(x, y) != hidden.pixel(x, y);
    EXPECT_GT(differing, 1000) << "the bar is drawn over the picture";
    const size_t before = fileBytes(name).size();
    QTest::mouseClick(fe.get(), Qt::LeftButton, {}, QPoint(160, 30));
    EXPECT_EQ(fe->session().barPosition, 1);
    EXPECT_EQ(fe->session().sampleCounter, keyFrameCounters[1]);
    // The state is the one before the frame that began with that key frame.
    const int resume = int(std::find(starts.begin(), starts.end(), keyFrameCounters[1]) - starts.begin());
    ASSERT_GT(resume, 0);
    ASSERT_LT(resume, 150);
    EXPECT_EQ(machineState(*machine), first[size_t(resume - 1)]);
    fe->showPlayBar(false);
    EXPECT_LT(fileBytes(name).size(), before) << "going on from the key frame cuts the file there";
    std::vector<Bytes> second = run(40, 500);
    fe->recStart(QString());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toString(), name);

    // The file: its thumbnail is the machine's screen, its medium the cartridge.
    const Bytes bytes = fileBytes(name);
    size_t at = 0;
    bool sawImage = false, sawSign = false;
    while (at + 16 <= bytes.size()) {
        const saveStateChunk head = saveStateChunk::fromBytes(bytes.data() + at);
        if (head.totalLength < 16) break;
        if (head.tag == recSession::TagIMAG) {
            const QImage thumb = QImage::fromData(bytes.data() + at + 16, int(head.totalLength - 16), "PNG");
            EXPECT_EQ(thumb.size(), QSize(256, 192));
            sawImage = true;
        }
        if (head.tag == recSession::TagSIGN) {
            dumpSignature sign;
            const int n = int(head.totalLength - 16 - head.headerLength);
            EXPECT_TRUE(sign.fromData(AData(bytes.data() + at + 16 + head.headerLength, n)));
            EXPECT_EQ(sign, fe->mediaMap.value(0)->signature());
            sawSign = true;
        }
        at += head.totalLength;
    }
    EXPECT_TRUE(sawImage);
    EXPECT_TRUE(sawSign);

    // Playback of the whole, with no pad: the first run up to the key frame, then the second.
    std::vector<Bytes> expected(first.begin(), first.begin() + resume);
    expected.insert(expected.end(), second.begin(), second.end());
    powerOn();
    ASSERT_TRUE(fe->playStart(name));
    fe->inputData.clear();
    for (size_t f = 0; f < expected.size(); ++f) {
        fe->recKeyFrame();
        machine->runFrame();
        ASSERT_EQ(machineState(*machine), expected[f]) << "frame " << f;
    }
    EXPECT_EQ(powerOff.count(), 0);
    fe->recKeyFrame();
    machine->runFrame();
    EXPECT_EQ(powerOff.count(), 1) << "the end of the recording powers off";
    EXPECT_FALSE(fe->isPlaying());
}

TEST_F(RecordWindow, RecordingDuringPlaybackAsksToContinue)
{
    const QString name = dir.filePath("played.recplay");
    QSignalSpy finished(fe.get(), &QFrontend::finishRecord);
    fe->recStart(name);
    run(130, 0);
    fe->recStart(QString());
    const size_t recorded = fileBytes(name).size();

    for (const int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
        powerOn();
        ASSERT_TRUE(fe->playStart(name));
        run(70, 0);
        ScriptedPrompt answers;
        answers.buttons.push_back(answer);
        ScopedPrompt scope(&answers);
        const QString other = dir.filePath(answer == QMessageBox::Yes ? "yes.recplay" : "no.recplay");
        fe->recStart(other);
        ASSERT_EQ(answers.asked.size(), 1);
        // The action is the text and the question its informative text, in a box with no
        // title and no icon.
        EXPECT_EQ(answers.asked[0].title, QString());
        EXPECT_EQ(answers.asked[0].icon, int(Prompt::NoIcon));
        EXPECT_EQ(answers.asked[0].text, QString::fromUtf8("Начать запись"));
        EXPECT_EQ(answers.asked[0].informative,
                  QString::fromUtf8("Вы хотите продолжить запись c текущей позиции в проигрываемый файл?"));
        EXPECT_TRUE(fe->isRecording());
        EXPECT_FALSE(fe->isPlaying());
        run(10, 300);
        fe->recStart(QString());
        if (answer == QMessageBox::No) {
            EXPECT_EQ(finished.last()[0].toString(), other) << "a new file";
            EXPECT_EQ(fileBytes(name).size(), recorded);
        } else {
            EXPECT_EQ(finished.last()[0].toString(), name) << "the played file goes on";
            EXPECT_FALSE(QFile::exists(other));
            EXPECT_NE(fileBytes(name).size(), recorded);
        }
    }
}

} // namespace
