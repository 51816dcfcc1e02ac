// The application shell under a real X server (a private Xvfb when there is no display) with
// the null sound output:
//   start-up: the main window built and shown with a collection of 5,000 dumps (goal: 1 s);
//   loop: one iteration of the main loop around a machine whose slice does nothing, in the
//   accelerated mode, i.e. the loop's own cost per emulated frame (goal: 0.2 ms);
//   power-on: a click on the Power button to the first frame of the Master System test
//   cartridge presented on the screen (goal: 150 ms);
//   save: the F5 key press to the state in its file on disk, 30 saves into a fresh stack
//   (goal: 30 ms);
//   load: the F8 key press to the machine running on the newest state read back, from a
//   stack of 1 and of 30 states (goal: 30 ms).
// Every question the program asks is answered from a script; one that is not scripted ends
// the run with a message instead of waiting for a person.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/bench_scratch.h"
#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "machine/platform.h"
#include "shell/look.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "testsupport/gl_display.h"

namespace {

// Answers from the script; a question without a scripted answer ends the run loudly.
class StrictPrompt : public ScriptedPrompt {
public:
    int message(QWidget *parent, Icon icon, const QString &title, const QString &text, int buttons,
                int defaultButton) override
    {
        return checked(
            [&] { return ScriptedPrompt::message(parent, icon, title, text, buttons, defaultButton); });
    }
    QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                         const QString &filter) override
    {
        return checked([&] { return ScriptedPrompt::openFileName(parent, caption, dir, filter); });
    }
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter) override
    {
        return checked([&] { return ScriptedPrompt::openFileNames(parent, caption, dir, filter); });
    }
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                         QString *selectedFilter) override
    {
        return checked(
            [&] { return ScriptedPrompt::saveFileName(parent, caption, dir, filter, selectedFilter); });
    }
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) override
    {
        return checked([&] { return ScriptedPrompt::existingDirectory(parent, caption, dir); });
    }
    QString text(QWidget *parent, const QString &title, const QString &label, const QString &value,
                 bool *ok) override
    {
        return checked([&] { return ScriptedPrompt::text(parent, title, label, value, ok); });
    }
    QString item(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                 int current, bool *ok) override
    {
        return checked([&] { return ScriptedPrompt::item(parent, title, label, items, current, ok); });
    }
    int exec(QDialog *dialog) override
    {
        return checked([&] { return ScriptedPrompt::exec(dialog); });
    }

private:
    // The scripted answer, after making sure there was one.
    template <class Ask>
    auto checked(Ask ask) -> decltype(ask())
    {
        auto answer = ask();
        if (unanswered == 0) return answer;
        const Question &question = asked.last();
        std::fprintf(stderr, "shell_bench: a question nobody scripted: %s \"%s\" \"%s\"\n",
                     qPrintable(question.kind), qPrintable(question.title), qPrintable(question.text));
        std::abort();
    }
};

StrictPrompt &answers()
{
    static StrictPrompt scripted;
    return scripted;
}

QApplication *application()
{
    static QApplication *app = [] {
        // Installed for the whole run, before any window exists.
        static ScopedPrompt scoped(&answers());
        setenv("ALSOFT_DRIVERS", "null", 0);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-session-bus", 0);
        ensureGlDisplay();
        static int argc = 1;
        static char name[] = "shell_bench";
        static char *argv[] = {name, nullptr};
        auto *made = new QApplication(argc, argv);
        loadStyle(QStringLiteral("/nonexistent-skin"));
        return made;
    }();
    return app;
}

// A configuration whose SMS cartridge group lists that many dumps with their identities.
void writeCollection(const std::string &dir, int dumps)
{
    std::ofstream out(dir + "/stelvar.config.xml");
    out << "<root Platform=\"SMS\"><Library><Platform-SMS><CARTRIDGE expanded=\"true\">\n";
    for (int i = 0; i < dumps; ++i) {
        char digest[33];
        std::snprintf(digest, sizeof digest, "%032x", i + 1);
        out << "<Dump path=\"/games/sms/game" << i << ".sms\" size=\"" << 32768 + i << "\" md5=\"" << digest
            << "\" sh1=\"" << digest << "0000000a\" fast-md5=\"\"/>\n";
    }
    out << "</CARTRIDGE></Platform-SMS></Library></root>\n";
}

void settle(MainWindow &window)
{
    while (!window.isVisible() || !window.frontend->isValid()) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void BM_StartupWithCollection(benchmark::State &state)
{
    application();
    const std::string dir = benchScratch("shell_bench") + "/startup";
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    int listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeCollection(dir, int(state.range(0)));
        state.ResumeTiming();
        auto window = std::make_unique<MainWindow>();
        window->show();
        settle(*window);
        state.PauseTiming();
        const QTreeWidgetItem *group = window->library->topLevelItem(0);
        listed = group ? group->childCount() : 0;
        window->close();
        window.reset();
        state.ResumeTiming();
    }
    // The dumps the collection's cartridge group shows (a search entry may come first).
    state.counters["listed"] = listed;
    std::filesystem::current_path(previous);
}
BENCHMARK(BM_StartupWithCollection)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A machine whose slice is empty: what remains is the loop.
class idlePlatform : public Platform {
public:
    idlePlatform() : Platform(AString("SMS")) {}
    void runFrame() override { ++tickCounter; }
};

void BM_LoopCostPerFrame(benchmark::State &state)
{
    application();
    const std::string dir = benchScratch("shell_bench") + "/loop";
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    auto window = std::make_unique<MainWindow>();
    window->show();
    settle(*window);
    window->platform = new idlePlatform();
    window->actTestMode->setChecked(true);
    for (auto _ : state) benchmark::DoNotOptimize(mainLoopIteration(*window));
    state.counters["frames"] = double(window->platform->tickCounter);
    delete window->platform;
    window->platform = nullptr;
    window->close();
    window.reset();
    std::filesystem::current_path(previous);
}
BENCHMARK(BM_LoopCostPerFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// ---- a Master System session: power, save and load ----

void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (timer.elapsed() < milliseconds);
}

// Frames the frontend has presented (its overlay step runs once per presented frame and reads
// the wall clock through this hook).
int gPresented = 0;
int32_t countingClock()
{
    ++gPresented;
    return QFrontend::wallClockMicros();
}

// A window in its own folder whose collection holds the test cartridge, identified and
// attached as a person does it: the cartridge action's file dialog, the identifying job, a
// double click on the dump. The configuration then lies in the folder, so later windows
// start with the cartridge attached.
std::unique_ptr<MainWindow> sessionWindow(const std::string &dir)
{
    const std::string config = dir + "/stelvar.config.xml";
    const bool prepared = std::filesystem::exists(config);
    if (!prepared) {
        std::filesystem::create_directories(dir);
        // No automatic state at power-off: the power-on runs start from the same stack.
        std::ofstream(config)
            << "<root Platform=\"SMS\"><Settings><Others no-autosave=\"true\"/></Settings></root>";
    }
    std::filesystem::current_path(dir);
    auto window = std::make_unique<MainWindow>();
    window->setGeometry(QRect(0, 0, 1200, 800));
    window->show();
    settle(*window);
    if (prepared) return window;

    answers().nameLists.push_back({QStringLiteral(Z80_CART_DIR "/sms_master.sms")});
    bool started = false;
    QObject::connect(window->library, &dumpLibrary::gen_task, [&] { started = true; });
    window->mediaActions.value(0)->trigger();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && (!started || window->tasksDock->isVisible())) pump(10);
    QTreeWidgetItem *group = window->library->topLevelItem(0);
    QTreeWidgetItem *dump = nullptr;
    for (int i = 0; group && i < group->childCount() && !dump; ++i)
        if (dumpLibrary::itemKindOf(group->child(i)) == dumpLibrary::itemDump) dump = group->child(i);
    if (!dump) {
        std::fprintf(stderr, "shell_bench: the cartridge did not reach the collection\n");
        std::abort();
    }
    group->setExpanded(true);
    window->library->setCurrentItem(dump);
    window->library->scrollToItem(dump);
    QTest::mouseDClick(window->library->viewport(), Qt::LeftButton, Qt::NoModifier,
                       window->library->visualItemRect(dump).center());
    pump(50);
    if (window->library->gameName() != QLatin1String("sms_master")) {
        std::fprintf(stderr, "shell_bench: the cartridge could not be attached\n");
        std::abort();
    }
    window->close();
    pump(50);
    window.reset();
    return sessionWindow(dir);
}

void closeSession(std::unique_ptr<MainWindow> &window, const std::filesystem::path &previous)
{
    if (window->platform) window->actPower->trigger();
    window->close();
    pump(50);
    window.reset();
    std::filesystem::current_path(previous);
}

// Runs the step as the iteration's timed part; its time in milliseconds is kept as well.
template <class Step>
void timed(benchmark::State &state, std::vector<double> &times, Step step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    const double seconds = timer.nsecsElapsed() / 1e9;
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1e3);
}

// Per-iteration times in milliseconds: median and slowest as counters.
void reportTimes(benchmark::State &state, std::vector<double> times)
{
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
}

// Runs the loop until the frontend has presented a frame after the one counted at start.
bool untilPresented(MainWindow &window, int presentedBefore)
{
    QElapsedTimer timer;
    timer.start();
    while (gPresented == presentedBefore && timer.elapsed() < 5000)
        if (!mainLoopIteration(window)) return false;
    return gPresented != presentedBefore;
}

void BM_PowerOnToFirstFrame(benchmark::State &state)
{
    application();
    const auto previous = std::filesystem::current_path();
    auto window = sessionWindow(benchScratch("shell_bench") + "/power");
    window->frontend->wallClock = countingClock;
    QWidget *powerButton = window->mainBar->widgetForAction(window->actPower);
    std::vector<double> times;
    for (auto _ : state) {
        const int before = gPresented;
        bool shown = false;
        timed(state, times, [&] {
            QTest::mouseClick(powerButton, Qt::LeftButton);
            shown = window->platform && untilPresented(*window, before);
        });
        if (!shown) {
            state.SkipWithError("no frame after power-on");
            break;
        }
        QTest::mouseClick(powerButton, Qt::LeftButton);
        if (window->platform) {
            state.SkipWithError("the machine did not power off");
            break;
        }
        pump(5);
    }
    reportTimes(state, times);
    window->frontend->wallClock = nullptr;
    closeSession(window, previous);
}
BENCHMARK(BM_PowerOnToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// The size of the game's stack of states, -1 when there is none.
long long stackSize()
{
    struct stat info {};
    return stat("SMS/Machine-Save-States/sms_master.states", &info) == 0 ? (long long)info.st_size : -1;
}

// Runs the loop for that many emulated frames. The machine presents only the frames whose
// picture changed, so slices are counted here; false when the machine is gone or stalls.
bool runFrames(MainWindow &window, int frames)
{
    QElapsedTimer timer;
    timer.start();
    for (int done = 0; done < frames;) {
        if (!window.platform || timer.elapsed() > 5000) return false;
        const uint32_t before = window.platform->tickCounter;
        if (!mainLoopIteration(window)) return false;
        done += window.platform && window.platform->tickCounter != before;
    }
    return true;
}

// A running machine, some frames in.
bool powerOnAndRun(MainWindow &window, int frames)
{
    window.actPower->trigger();
    return window.platform && runFrames(window, frames);
}

void BM_SaveStateFromKey(benchmark::State &state)
{
    application();
    const auto previous = std::filesystem::current_path();
    auto window = sessionWindow(benchScratch("shell_bench") + "/save");
    if (!powerOnAndRun(*window, 10)) state.SkipWithError("the machine did not start");
    std::vector<double> times;
    for (auto _ : state) {
        const long long before = stackSize();
        timed(state, times, [&] { QTest::keyClick(window.get(), Qt::Key_F5); });
        if (stackSize() <= before) {
            state.SkipWithError("the state did not reach its file");
            break;
        }
        // The machine runs on between saves, as in play.
        state.PauseTiming();
        runFrames(*window, 3);
        state.ResumeTiming();
    }
    reportTimes(state, times);
    state.counters["stack_kb"] = double(stackSize()) / 1024;
    closeSession(window, previous);
}
BENCHMARK(BM_SaveStateFromKey)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// Loads the newest state of a stack that holds the given number of states (each save of a
// running game adds one), with the machine run on a little before each load.
void BM_LoadStateFromKey(benchmark::State &state)
{
    application();
    const auto previous = std::filesystem::current_path();
    auto window = sessionWindow(benchScratch("shell_bench") + "/load" + std::to_string(state.range(0)));
    if (!powerOnAndRun(*window, 10)) state.SkipWithError("the machine did not start");
    for (int i = 0; i < state.range(0); ++i) {
        runFrames(*window, 3);
        QTest::keyClick(window.get(), Qt::Key_F5);
    }
    const uint32_t savedAt = window->platform ? window->platform->tickCounter : 0;
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        runFrames(*window, 3);
        state.ResumeTiming();
        timed(state, times, [&] { QTest::keyClick(window.get(), Qt::Key_F8); });
        if (!window->platform || window->platform->tickCounter != savedAt) {
            state.SkipWithError("the state was not loaded");
            break;
        }
    }
    reportTimes(state, times);
    state.counters["stack_kb"] = double(stackSize()) / 1024;
    closeSession(window, previous);
}
BENCHMARK(BM_LoadStateFromKey)
    ->Arg(1)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

} // namespace
