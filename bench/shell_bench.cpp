// The application shell under a real X server (a private Xvfb when there is no display) with
// the null sound output:
//   start-up: the main window built and shown with a collection of 5,000 dumps (goal: 1 s);
//   loop: one iteration of the main loop around a machine whose slice does nothing, in the
//   accelerated mode, i.e. the loop's own cost per emulated frame (goal: 0.2 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_scratch.h"
#include "collection/dumplibrary.h"
#include "frontend/qfrontend.h"
#include "machine/platform.h"
#include "shell/look.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "testsupport/gl_display.h"

namespace {

QApplication *application()
{
    static QApplication *app = [] {
        setenv("ALSOFT_DRIVERS", "null", 0);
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

} // namespace
