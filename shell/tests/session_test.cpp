// A person's session in the real window, on the Master System test cartridge: what must hold
// around the end of a playback, attaching another cartridge while one runs, recordings cut
// right after their start, recordings that may only be read, games named after very long
// files, a window that goes with a machine still running, the key frames of a first start and
// recordings that outlive a kill.
#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTreeWidgetItem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "acore/adata.h"
#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "shell/tests/window_fixture.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/ordinary_user.h"
#include "testsupport/read_only_file.h"

namespace fs = std::filesystem;

namespace {

const QString kMaster = QStringLiteral(Z80_CART_DIR "/sms_master.sms");
const QString kGameGear = QStringLiteral(Z80_CART_DIR "/sms_gamegear.gg");
const char kStacks[] = "SMS/Machine-Save-States";

class SessionTest : public WindowFixture {
protected:
    void runFrames(int n)
    {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(mainLoopIteration(*window));
    }

    // Adds the files as cartridges through the media action's dialog and waits for their
    // identifying jobs.
    void addCartridges(const QStringList &files)
    {
        ASSERT_FALSE(window->mediaActions.isEmpty());
        answers.nameLists.push_back(files);
        bool started = false;
        const QMetaObject::Connection watch =
            QObject::connect(window->library, &dumpLibrary::gen_task, [&] { started = true; });
        window->mediaActions[0]->trigger();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && (!started || window->tasksDock->isVisible()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QObject::disconnect(watch);
        for (const QString &file : files) ASSERT_NE(dumpItem(file), nullptr) << file.toStdString();
    }

    QTreeWidgetItem *recordingItem()
    {
        for (int i = 0; i < window->library->topLevelItemCount(); ++i) {
            QTreeWidgetItem *group = window->library->topLevelItem(i);
            if (dumpLibrary::itemKindOf(group) != dumpLibrary::itemRecords) continue;
            group->setExpanded(true);
            for (int j = 0; j < group->childCount(); ++j)
                if (dumpLibrary::itemKindOf(group->child(j)) == dumpLibrary::itemRecord)
                    return group->child(j);
        }
        return nullptr;
    }

    // As a person's double click arrives on the item: press, release, double click, release.
    void doubleClick(QTreeWidgetItem *item)
    {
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

    bool bold(const QString &path)
    {
        QTreeWidgetItem *item = dumpItem(path);
        return item && item->font(0).bold();
    }

    QStringList filesIn(const QString &folder, const QString &pattern)
    {
        return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
    }

    // Records frames of the attached cartridge from power-on to power-off; name is then the one
    // recording in "SMS".
    void recordFromPowerOn(int frames, QString &name)
    {
        window->actRecord->trigger();
        window->actPower->trigger();
        ASSERT_NE(window->platform, nullptr);
        runFrames(frames);
        window->actPower->trigger();
        const QStringList recordings = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
        ASSERT_EQ(recordings.count(), 1);
        name = recordings[0];
    }

    // The window on the Master System with the cartridge added and attached by a double click.
    void openWithCartridge(const QString &cart = kMaster)
    {
        openWindow("<root Platform=\"SMS\"/>");
        addCartridges({cart});
        if (HasFatalFailure()) return;
        doubleClick(dumpItem(cart));
        ASSERT_TRUE(bold(cart));
        window->actTestMode->trigger();
    }
};

TEST_F(SessionTest, TheEndOfAPlaybackKeepsTheAutomaticState)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    w.actRecord->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    runFrames(40);
    // Power-off writes the game's automatic state and closes the recording.
    w.actPower->trigger();
    const std::string stack = std::string(kStacks) + "/sms_master.states";
    ASSERT_TRUE(fs::exists(file(stack)));
    const std::string before = get(stack);

    // The recording, double-clicked in the collection, plays to its end and powers off.
    QTreeWidgetItem *recording = recordingItem();
    ASSERT_NE(recording, nullptr);
    doubleClick(recording);
    ASSERT_TRUE(w.frontend->isPlaying());
    for (int i = 0; i < 400 && w.platform; ++i) mainLoopIteration(w);
    settle(50);
    mainLoopIteration(w);
    EXPECT_EQ(w.platform, nullptr);
    EXPECT_FALSE(w.actPower->isChecked());
    EXPECT_EQ(get(stack), before) << "the end of the playback wrote an automatic state";

    // A power-off by the user after a playback was stopped (F8) is the user's own game again.
    doubleClick(recordingItem());
    ASSERT_TRUE(w.frontend->isPlaying());
    runFrames(5);
    w.actLoad->trigger();
    ASSERT_FALSE(w.frontend->isPlaying());
    runFrames(2);
    w.actPower->trigger();
    EXPECT_NE(get(stack), before);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}

TEST_F(SessionTest, AnotherCartridgeIsNotAttachedWhileOneRuns)
{
    openWindow("<root Platform=\"SMS\"/>");
    addCartridges({kMaster, kGameGear});
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    doubleClick(dumpItem(kMaster));
    ASSERT_TRUE(bold(kMaster));
    w.actTestMode->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    runFrames(3);

    // A double click on the other cartridge: refused with a word, the tree unchanged.
    doubleClick(dumpItem(kGameGear));
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_TRUE(answers.asked.last().text.contains(QString::fromUtf8("после её выключения")));
    EXPECT_TRUE(bold(kMaster));
    EXPECT_FALSE(bold(kGameGear));
    EXPECT_EQ(w.library->gameName(), QStringLiteral("sms_master"));
    screenshot("shell_session_attach_refused.png");
    // A double click on the running cartridge itself changes nothing and asks nothing.
    doubleClick(dumpItem(kMaster));
    EXPECT_EQ(answers.count(QStringLiteral("message")), 1);
    // The context menu's "attach" on the other cartridge and "detach" on the group are refused
    // the same way.
    const std::pair<const char *, QTreeWidgetItem *> entries[] = {{"attach", dumpItem(kGameGear)},
                                                                  {"detach", dumpItem(kMaster)->parent()}};
    for (const auto &[key, item] : entries) {
        w.library->setCurrentItem(item);
        QAction entry(key);
        entry.setData(QString::fromLatin1(key));
        QObject::connect(&entry, &QAction::triggered, w.library, &dumpLibrary::slot_popup);
        entry.trigger();
    }
    ASSERT_EQ(answers.count(QStringLiteral("message")), 3);
    // Each refusal names what was asked.
    EXPECT_EQ(answers.asked[answers.asked.size() - 2].text,
              QString::fromUtf8("Машина работает на подключённых дампах. Подключить "
                                "другой дамп можно после её выключения."));
    EXPECT_EQ(answers.asked.last().text,
              QString::fromUtf8("Машина работает на подключённых дампах. Отключить "
                                "дамп можно после её выключения."));
    EXPECT_TRUE(bold(kMaster));
    EXPECT_FALSE(bold(kGameGear));

    // Saves go on into the running game's stack, and what the tree shows stays in effect.
    w.actQuickSave->trigger();
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(kStacks) + "/sms_master.states"));
    EXPECT_TRUE(bold(kMaster));
    EXPECT_FALSE(bold(kGameGear));
    w.actPower->trigger();
    EXPECT_TRUE(bold(kMaster));

    // Off, the other cartridge is attached by a double click and is what the next power-on runs.
    doubleClick(dumpItem(kGameGear));
    EXPECT_EQ(answers.count(QStringLiteral("message")), 3);
    EXPECT_TRUE(bold(kGameGear));
    EXPECT_FALSE(bold(kMaster));
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    runFrames(3);
    w.actQuickSave->trigger();
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(kStacks) + "/sms_gamegear.states"));
    EXPECT_TRUE(bold(kGameGear));
    w.actPower->trigger();
    EXPECT_EQ(answers.count(QStringLiteral("message")), 3);
}

// The offsets of the chunks of a recording file, in order, with their tags.
std::vector<std::pair<size_t, std::string>> chunksOf(const std::string &bytes)
{
    std::vector<std::pair<size_t, std::string>> chunks;
    size_t at = 0;
    while (at + 16 <= bytes.size()) {
        uint32_t total = 0;
        std::memcpy(&total, bytes.data() + at + 12, 4);
        chunks.emplace_back(at, bytes.substr(at, 4));
        if (total < 16) break;
        at += total;
    }
    return chunks;
}

TEST_F(SessionTest, ARecordingCutRightAfterItsStartIsCalledIncomplete)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    QString recording;
    recordFromPowerOn(5, recording);
    if (HasFatalFailure()) return;
    const std::string whole = get("SMS/" + recording.toStdString());
    size_t firstSign = 0, firstSave = 0;
    for (const auto &[offset, tag] : chunksOf(whole)) {
        if (tag == "SIGN" && !firstSign) firstSign = offset;
        if (tag == "SAVE" && !firstSave) firstSave = offset;
    }
    ASSERT_GT(firstSign, 0u);
    ASSERT_GT(firstSave, firstSign);

    // Empty, cut before the cartridge's identity, cut before the first key frame.
    for (const size_t cut : {size_t(0), firstSign, firstSave}) {
        SCOPED_TRACE(cut);
        const std::string name = "cut" + std::to_string(cut) + ".recplay";
        put(name, whole.substr(0, cut));
        answers.asked.clear();
        emit w.library->signal_videoSetup(QString::fromStdString(file(name)));
        EXPECT_EQ(w.platform, nullptr);
        EXPECT_FALSE(w.actPower->isChecked());
        ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
        const QString text = answers.asked.last().text;
        EXPECT_TRUE(text.contains(QString::fromUtf8("не завершена"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString(name)));
        EXPECT_FALSE(text.contains(QString::fromUtf8("Вы должны выбрать")));
    }
    // The whole recording still plays.
    emit w.library->signal_videoSetup(QStringLiteral("SMS/") + recording);
    EXPECT_TRUE(w.frontend->isPlaying());
}

// A chunk of a recording: where it starts and where the next one does.
struct ChunkSpan {
    size_t start, end;
    std::string tag;
};

std::vector<ChunkSpan> spansOf(const std::string &bytes)
{
    std::vector<ChunkSpan> spans;
    const auto chunks = chunksOf(bytes);
    for (size_t i = 0; i < chunks.size(); ++i)
        spans.push_back(
            {chunks[i].first, i + 1 < chunks.size() ? chunks[i + 1].first : bytes.size(), chunks[i].second});
    return spans;
}

TEST_F(SessionTest, ARecordingThatCannotPlaySaysWhyAndTheGameRunsOn)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    QString recording;
    recordFromPowerOn(70, recording); // past the second key frame
    if (HasFatalFailure()) return;
    const std::string whole = get("SMS/" + recording.toStdString());
    const std::vector<ChunkSpan> spans = spansOf(whole);
    int firstSave = -1, secondSave = -1;
    for (int i = 0; i < int(spans.size()); ++i)
        if (spans[size_t(i)].tag == "SAVE") (firstSave < 0 ? firstSave : secondSave) = i;
    ASSERT_GT(firstSave, 0);
    ASSERT_GT(secondSave, firstSave);

    // A game that runs and records.
    w.actPower->trigger();
    w.actRecord->trigger();
    ASSERT_TRUE(w.frontend->isRecording());
    runFrames(3);
    Platform *const running = w.platform;
    const auto media = w.frontend->mediaMap;
    const QStringList filesBefore = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
    // Each refusal: one message naming the file, the game on as it was, still recording.
    const auto refused = [&](const std::string &name, const std::string &bytes, const char *reason) {
        put(name, bytes);
        answers.asked.clear();
        emit w.library->signal_videoSetup(QString::fromStdString(file(name)));
        EXPECT_EQ(w.platform, running);
        EXPECT_EQ(w.frontend->mediaMap, media);
        EXPECT_TRUE(w.actPower->isChecked());
        EXPECT_TRUE(w.actRecord->isChecked());
        EXPECT_TRUE(w.frontend->isRecording());
        EXPECT_FALSE(w.frontend->isPlaying());
        if (answers.count(QStringLiteral("message")) != 1) return false;
        const QString text = answers.asked.last().text;
        return text.contains(QString::fromUtf8(reason)) && text.contains(QString::fromStdString(name));
    };

    // Cut anywhere before the end of the first key frame: at every chunk's start, inside its
    // head, its header and its payload, and all through the first key frame.
    std::vector<size_t> cuts;
    for (int i = 0; i <= firstSave; ++i) {
        const ChunkSpan &c = spans[size_t(i)];
        for (size_t at : {c.start, c.start + 1, c.start + 15, c.start + 16, (c.start + c.end) / 2, c.end - 1})
            if (at < c.end) cuts.push_back(at);
    }
    for (size_t k = 1; k < 16; ++k)
        cuts.push_back(spans[size_t(firstSave)].start +
                       (spans[size_t(firstSave)].end - spans[size_t(firstSave)].start) * k / 16);
    for (size_t cut : cuts) EXPECT_TRUE(refused("cut.recplay", whole.substr(0, cut), "не завершена")) << cut;

    // Another machine, another format version, another version of a device, a first key
    // frame that does not unpack to the machine's state.
    std::string other = whole;
    const size_t pver = spans[1].start + 16;
    ASSERT_EQ(other.substr(pver, 4), "SMS:");
    other.replace(pver, 3, "3DO");
    EXPECT_TRUE(refused("other.recplay", other, "на другой машине (3DO)"));
    std::string format = whole;
    format.replace(16, 3, "2.9");
    EXPECT_TRUE(refused("format.recplay", format, "другой версии формата (2.9)"));
    std::string device = whole;
    for (const ChunkSpan &c : spans)
        if (c.tag == "DVER") {
            device[c.end - 2] = char(device[c.end - 2] + 1);
            break;
        }
    EXPECT_TRUE(refused("device.recplay", device, "другой версии машины: устройство «"));
    AData small;
    const uint8_t zeros[64] = {};
    small.lzPack(zeros, 64, 4);
    const ChunkSpan &save = spans[size_t(firstSave)];
    std::string head = whole.substr(save.start, 16);
    const uint32_t total = uint32_t(16 + small.size());
    std::memcpy(head.data() + 12, &total, 4);
    const std::string damaged =
        whole.substr(0, save.start) + head +
        std::string(reinterpret_cast<const char *>(small.constData()), size_t(small.size())) +
        whole.substr(save.end);
    EXPECT_TRUE(refused("damaged.recplay", damaged,
                        QString::fromUtf8("повреждена: испорчен блок SAVE (ключевой кадр) по смещению %1.")
                            .arg(save.start)
                            .toUtf8()
                            .constData()));
    EXPECT_TRUE(refused("bogus.recplay", "not a recording", "Файл не является записью игры."));
    EXPECT_TRUE(refused("missing.recplay", std::string(), "не завершена"));
    // A file that is not there, and one the user may not read, say so after the file's name.
    const auto unreadable = [&](const std::string &name, const char *reason) {
        answers.asked.clear();
        {
            OrdinaryUser user;
            EXPECT_EQ(user.problem, "");
            emit w.library->signal_videoSetup(QString::fromStdString(file(name)));
        }
        EXPECT_EQ(w.platform, running);
        EXPECT_TRUE(w.frontend->isRecording());
        ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
        EXPECT_EQ(answers.asked.last().text.toStdString(),
                  QString::fromUtf8("Не удалось открыть запись %1. %2")
                      .arg(QString::fromStdString(file(name)), QString::fromUtf8(reason))
                      .toStdString());
    };
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0); // a private folder would stop the user before any file
    fs::remove(file("missing.recplay"));
    unreadable("missing.recplay", "Такого файла нет.");
    put("locked.recplay", whole);
    fs::permissions(file("locked.recplay"), fs::perms::none);
    unreadable("locked.recplay", "Нет прав на чтение файла.");

    // The game went on all along, and its recording is the only new file.
    const uint32_t tick = w.platform->tickCounter;
    runFrames(3);
    EXPECT_GT(w.platform->tickCounter, tick);
    EXPECT_EQ(filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay")), filesBefore);

    // Cut after the first whole key frame: it plays up to the cut.
    put("later.recplay",
        whole.substr(0, (spans[size_t(secondSave)].start + spans[size_t(secondSave)].end) / 2));
    answers.asked.clear();
    emit w.library->signal_videoSetup(QString::fromStdString(file("later.recplay")));
    EXPECT_TRUE(w.frontend->isPlaying());
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
    w.actPower->trigger();
    ASSERT_EQ(w.platform, nullptr);

    // Off, a device's version can only be checked on the machine that is started for it:
    // it is then said too, and the machine is off again.
    answers.asked.clear();
    emit w.library->signal_videoSetup(QString::fromStdString(file("device.recplay")));
    EXPECT_EQ(w.platform, nullptr);
    EXPECT_FALSE(w.actPower->isChecked());
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_TRUE(answers.asked.last().text.contains(QString::fromUtf8("другой версии машины")));
    // What needs no machine is said before anything is attached.
    put("cut.recplay", whole.substr(0, spans[size_t(firstSave)].end - 1));
    answers.asked.clear();
    emit w.library->signal_videoSetup(QString::fromStdString(file("cut.recplay")));
    EXPECT_EQ(w.platform, nullptr);
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_TRUE(answers.asked.last().text.contains(QString::fromUtf8("не завершена")));
    EXPECT_TRUE(bold(kMaster));
}

// The log lines written while it lives.
class LogLines {
public:
    LogLines() : previous(aSetLogSink([](const AString &line) { lines().append(toQString(line)); }))
    {
        lines().clear();
    }
    ~LogLines() { aSetLogSink(previous); }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }

private:
    aLogSink previous;
};

TEST_F(SessionTest, ARecordingDamagedAfterItsFirstKeyFrameStopsWithAWord)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    QString recording;
    recordFromPowerOn(70, recording); // past the second key frame, a second in
    if (HasFatalFailure()) return;
    const std::string stack = std::string(kStacks) + "/sms_master.states";
    const std::string states = get(stack);
    const std::string path = "SMS/" + recording.toStdString();
    const std::string whole = get(path);
    const std::vector<ChunkSpan> spans = spansOf(whole);
    std::vector<size_t> saves;
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].tag == "SAVE") saves.push_back(i);
    ASSERT_EQ(saves.size(), 2u);
    const ChunkSpan &second = spans[saves[1]];
    ASSERT_GT(second.end - second.start, 16u + 64u);
    QTreeWidgetItem *listed = recordingItem();
    ASSERT_NE(listed, nullptr);
    const QString listedName = listed->data(0, dumpLibrary::roleKey).toString();
    ASSERT_EQ(QFileInfo(listedName).fileName(), recording);

    // Played to its end by a double click, as the recording and as it is after each change.
    const auto play = [&](const std::string &bytes) {
        put(path, bytes);
        answers.asked.clear();
        LogLines log;
        doubleClick(recordingItem());
        EXPECT_TRUE(w.frontend->isPlaying());
        for (int i = 0; i < 400 && w.platform; ++i) mainLoopIteration(w);
        settle(50);
        mainLoopIteration(w);
        // Every end is a normal end: the machine off, no automatic state written.
        EXPECT_EQ(w.platform, nullptr);
        EXPECT_FALSE(w.actPower->isChecked());
        EXPECT_FALSE(w.frontend->isPlaying());
        EXPECT_FALSE(w.actPause->isEnabled());
        EXPECT_EQ(get(stack), states);
        return log.lines();
    };

    // 64 bytes flipped in the second key frame: the playback stops a second in and says where.
    std::string damaged = whole;
    for (size_t at = second.start + 16; at < second.start + 16 + 64; ++at) damaged[at] = char(~damaged[at]);
    const QStringList logged = play(damaged);
    const QString expected =
        QString::fromUtf8("Запись %1 повреждена: воспроизведение остановлено на 00:00:01.").arg(listedName);
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_EQ(answers.asked.last().text.toStdString(), expected.toStdString());
    EXPECT_EQ(answers.asked.last().icon, int(Prompt::Information));
    EXPECT_TRUE(logged.contains(expected)) << logged.join('\n').toStdString();
    screenshot("shell_session_damaged_playback_stopped.png");

    // The plain end, and the cut a killed recorder leaves inside that key frame, say nothing.
    play(whole);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
    play(whole.substr(0, (second.start + second.end) / 2));
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}

// A FIFO listed as a recording (its file replaced after it was listed), a folder and a device
// named like one: each cannot be opened, which is said, and the game runs on, still recording.
TEST_F(SessionTest, ARecordingThatIsNoRegularFileCannotBeOpened)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    QString recording;
    recordFromPowerOn(5, recording);
    if (HasFatalFailure()) return;
    const std::string fifo = file("SMS/" + recording.toStdString());
    ASSERT_TRUE(fs::remove(fifo));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoWatchdog watchdog({fifo}, std::chrono::seconds(10));
    // The collection lists it anew, with its picture where it can read one.
    w.library->rebuildTree(w.library->platform(), w.library->platformSlots());
    QTreeWidgetItem *listed = recordingItem();
    ASSERT_NE(listed, nullptr);
    const QString listedName = listed->data(0, dumpLibrary::roleKey).toString();
    ASSERT_EQ(QFileInfo(listedName).fileName(), recording);

    w.actRecord->trigger();
    w.actPower->trigger();
    ASSERT_NE(w.platform, nullptr);
    ASSERT_TRUE(w.frontend->isRecording());
    runFrames(3);
    Platform *const running = w.platform;
    const auto media = w.frontend->mediaMap;
    ASSERT_TRUE(fs::create_directory(file("folder.recplay")));
    const auto refused = [&](const std::function<void()> &open, const QString &name, const QString &reason) {
        answers.asked.clear();
        open();
        EXPECT_EQ(w.platform, running);
        EXPECT_EQ(w.frontend->mediaMap, media);
        EXPECT_TRUE(w.actPower->isChecked());
        EXPECT_TRUE(w.frontend->isRecording());
        EXPECT_FALSE(w.frontend->isPlaying());
        ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
        EXPECT_EQ(answers.asked.last().text.toStdString(),
                  QString::fromUtf8("Не удалось открыть запись %1. %2").arg(name, reason).toStdString());
    };
    const QString special = QString::fromUtf8("Это не обычный файл, а устройство, канал или сокет.");
    refused([&] { doubleClick(recordingItem()); }, listedName, special);
    screenshot("shell_session_fifo_refused.png");
    refused([&] { emit w.library->signal_videoSetup(QString::fromStdString(file("folder.recplay"))); },
            QString::fromStdString(file("folder.recplay")), QString::fromUtf8("Это папка, а не файл."));
    refused([&] { emit w.library->signal_videoSetup(QStringLiteral("/dev/zero")); },
            QStringLiteral("/dev/zero"), special);

    // The game went on; the FIFO and the folder are as they were.
    const uint32_t tick = w.platform->tickCounter;
    runFrames(3);
    EXPECT_GT(w.platform->tickCounter, tick);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(file("folder.recplay")));
    EXPECT_TRUE(fs::is_empty(file("folder.recplay")));
    w.actPower->trigger();
    EXPECT_EQ(w.platform, nullptr);
}

// A recording made by a session, which the user may read but not write (bound read-only,
// which root cannot bypass), plays on a double click while a game runs and records, as any
// recording does. Recording during the playback and answering to go on in the played file
// says that the file cannot be written: the playback runs on and nothing is recorded; answered
// no, a new file is recorded from there. The played file stays as it was.
TEST_F(SessionTest, ARecordingThatMayOnlyBeReadPlays)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    MainWindow &w = *window;
    QString recording;
    recordFromPowerOn(40, recording);
    if (HasFatalFailure()) return;
    const std::string path = "SMS/" + recording.toStdString();
    const std::string bytes = get(path);
    QTreeWidgetItem *listed = recordingItem();
    ASSERT_NE(listed, nullptr);
    const QString listedName = listed->data(0, dumpLibrary::roleKey).toString();
    ReadOnlyFile locked(file(path));
    if (!locked.ready()) GTEST_SKIP() << locked.problem;
    const int probe = ::open(file(path).c_str(), O_WRONLY | O_APPEND);
    if (probe >= 0) ::close(probe);
    ASSERT_LT(probe, 0) << "root may still write it";

    w.actRecord->trigger();
    w.actPower->trigger();
    ASSERT_TRUE(w.frontend->isRecording());
    runFrames(3);
    answers.asked.clear();
    doubleClick(recordingItem());
    EXPECT_TRUE(w.frontend->isPlaying());
    EXPECT_FALSE(w.frontend->isRecording());
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
    // The game's recording was finished as the playback replaced it.
    const QStringList filesBefore = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
    EXPECT_EQ(filesBefore.count(), 2);
    runFrames(10);

    answers.buttons = {QMessageBox::Yes, QMessageBox::Ok};
    w.actRecord->trigger();
    ASSERT_EQ(answers.asked.count(), 2);
    EXPECT_EQ(answers.asked[1].text.toStdString(),
              QString::fromUtf8("Запись %1 нельзя продолжить: файл недоступен для записи.")
                  .arg(listedName)
                  .toStdString());
    EXPECT_EQ(answers.asked[1].icon, int(Prompt::Information));
    EXPECT_TRUE(w.frontend->isPlaying());
    EXPECT_FALSE(w.frontend->isRecording());
    EXPECT_FALSE(w.actRecord->isChecked());
    screenshot("shell_session_read_only_not_continued.png");
    const uint32_t tick = w.platform->tickCounter;
    runFrames(5);
    EXPECT_GT(w.platform->tickCounter, tick);
    EXPECT_TRUE(w.frontend->isPlaying());
    EXPECT_EQ(filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay")), filesBefore);

    answers.asked.clear();
    answers.buttons = {QMessageBox::No};
    w.actRecord->trigger();
    EXPECT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_FALSE(w.frontend->isPlaying());
    EXPECT_TRUE(w.frontend->isRecording());
    runFrames(3);
    w.actPower->trigger();
    EXPECT_EQ(w.platform, nullptr);
    EXPECT_EQ(filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay")).count(), 3);
    EXPECT_EQ(get(path), bytes);
}

TEST_F(SessionTest, GamesNamedAfterLongFilesRecordAndSave)
{
    std::string cyrillic;
    for (int i = 0; i < 123; ++i) cyrillic += "\xD0\x96"; // Ж, two bytes
    openWindow("<root Platform=\"SMS\"/>");
    MainWindow &w = *window;
    w.actTestMode->trigger();
    for (const std::string &base : {std::string(246, 'a'), cyrillic}) {
        SCOPED_TRACE(base.size());
        // A 250-byte file name.
        const std::string name = base + ".bin";
        ASSERT_EQ(name.size(), 250u);
        fs::copy_file(kMaster.toStdString(), file(name));
        const QString cart = QString::fromStdString(file(name));
        addCartridges({cart});
        if (HasFatalFailure()) return;
        doubleClick(dumpItem(cart));
        ASSERT_TRUE(bold(cart));
        ASSERT_EQ(w.library->gameName().toUtf8().size(), int(base.size()));

        const QStringList recordedBefore = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
        w.actRecord->setChecked(true);
        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr);
        EXPECT_TRUE(w.frontend->isRecording());
        runFrames(5);
        // Quick saves replace one another; the automatic state at power-off replaces the last.
        w.actQuickSave->trigger();
        runFrames(2);
        w.actQuickSave->trigger();
        runFrames(2);
        w.actPower->trigger();
        EXPECT_EQ(answers.count(QStringLiteral("message")), 0);

        // The stack keeps the game's whole name; nothing temporary is left beside it.
        const QString stack = QString::fromUtf8(kStacks) + '/' + QString::fromStdString(base) + ".states";
        EXPECT_TRUE(QFile::exists(stack));
        EXPECT_EQ(filesIn(QString::fromUtf8(kStacks), QStringLiteral("*.tmp")), QStringList());
        // The recording's name fits the host, begins with whole characters of the game's name
        // and ends with the time.
        QStringList recorded = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
        for (const QString &old : recordedBefore) recorded.removeAll(old);
        ASSERT_EQ(recorded.count(), 1);
        const QByteArray bytes = recorded[0].toUtf8();
        EXPECT_LE(bytes.size(), 255);
        EXPECT_TRUE(recorded[0].startsWith(QString::fromStdString(base).left(60)));
        EXPECT_TRUE(recorded[0].contains(QString::number(QDateTime::currentDateTimeUtc().date().year())));
        EXPECT_GT(QFileInfo(QStringLiteral("SMS/") + recorded[0]).size(), 0);
    }
}

TEST_F(SessionTest, AWindowDestroyedWithAMachineRunningClosesItInOrder)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    window->actRecord->trigger();
    window->actPower->trigger();
    ASSERT_NE(window->platform, nullptr);
    runFrames(10);
    ASSERT_TRUE(window->frontend->isRecording());
    // No close handler: the window goes with the machine running and recording.
    window.reset();
    const QStringList recordings = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
    ASSERT_EQ(recordings.count(), 1);
    EXPECT_GT(QFileInfo(QStringLiteral("SMS/") + recordings[0]).size(), 0);
    // The finished recording reached the collection before the configuration was written.
    EXPECT_NE(get("stelvar.config.xml").find(recordings[0].toStdString()), std::string::npos);
}

} // namespace

namespace {

// The times (sample counts) of the key frames of a recording, in file order.
std::vector<uint32_t> keyFrameTimes(const std::string &bytes)
{
    std::vector<uint32_t> times;
    for (const auto &[offset, tag] : chunksOf(bytes)) {
        if (tag != "SAVE") continue;
        uint32_t time = 0;
        std::memcpy(&time, bytes.data() + offset + 8, 4);
        times.push_back(time);
    }
    return times;
}

} // namespace

// On a fresh configuration the settings page shows key frames once a second, and a recording
// takes them so; a 0 written into the file by hand keeps one at every tick.
TEST_F(SessionTest, AFirstStartRecordsAKeyFrameEachSecond)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    // 200 frames of 59659 Z80 cycles, a sound sample every 81: 147,300 samples, 3.3 s.
    QString recording;
    recordFromPowerOn(200, recording);
    if (HasFatalFailure()) return;
    const std::vector<uint32_t> times = keyFrameTimes(get("SMS/" + recording.toStdString()));
    // The first at the start, then one on the first frame a second (44,100 samples) later;
    // a frame holds about 737 samples.
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[0], 0u);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 44100u) << i;
        EXPECT_LT(times[i] - times[i - 1], 44100u + 737u) << i;
    }
    closeWindow();

    AXObject stored;
    ASSERT_TRUE(stored.load(AString("stelvar.config.xml")));
    stored.node(AString("Settings/Others"))->setAttribute(AString("key-frame"), AVariant(0));
    ASSERT_EQ(stored.save(AString("stelvar.config.xml")), 0);
    openWindow();
    window->actTestMode->trigger();
    window->actRecord->trigger();
    window->actPower->trigger();
    ASSERT_NE(window->platform, nullptr);
    runFrames(20);
    window->actPower->trigger();
    QStringList recordings = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
    ASSERT_EQ(recordings.count(), 2);
    recordings.removeAll(recording);
    EXPECT_GE(keyFrameTimes(get("SMS/" + recordings[0].toStdString())).size(), 20u);
}

// A recording finished by power-off is in the configuration file at once: a kill before any
// later save (here: the file put back as it was before the window wrote it on closing) still
// lists it after a restart.
TEST_F(SessionTest, AFinishedRecordingOutlivesAKill)
{
    openWithCartridge();
    if (HasFatalFailure()) return;
    window->actRecord->trigger();
    window->actPower->trigger();
    ASSERT_NE(window->platform, nullptr);
    runFrames(10);
    window->actPower->trigger();
    const QStringList recordings = filesIn(QStringLiteral("SMS"), QStringLiteral("*.recplay"));
    ASSERT_EQ(recordings.count(), 1);
    const std::string onDisk = get("stelvar.config.xml");
    EXPECT_NE(onDisk.find(recordings[0].toStdString()), std::string::npos);
    closeWindow();
    put("stelvar.config.xml", onDisk);

    openWindow();
    QTreeWidgetItem *listed = recordingItem();
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(QFileInfo(listed->data(0, dumpLibrary::roleKey).toString()).fileName(), recordings[0]);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}
