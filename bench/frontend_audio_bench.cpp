// The sound push path as the frontend runs it in the accelerated test mode: every frame is
// converted from the machine's format and offered to the output, a partial buffer is flushed
// at the end of every emulated frame (735 frames at 60 fields per second), and frames the
// output cannot take are dropped. One iteration is one second of emulated sound, 44100
// stereo frames; the goal is at most 1 ms of host time per second of sound. The output is
// OpenAL Soft's null device (real time, no sound card needed). The whole path through the
// host widget's Frontend call needs an X display with OpenGL: run under xvfb-run -a.
#include "frontend/qfrontend_audio.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>

#include "frontend/qfrontend.h"

namespace {

constexpr int framesPerSecond = 44100;
constexpr int framesPerField = 735;

void noWait(void *) {}

bool openOutput()
{
    static const bool opened = [] {
        setenv("ALSOFT_DRIVERS", "null", 0);
        if (!soundOpen(framesPerSecond)) return false;
        std::atexit(soundClose);
        return true;
    }();
    return opened;
}

void runSecond(const feAudioFormat &format, const uint8_t *frames, int frameBytes, int64_t &taken)
{
    for (int i = 0; i < framesPerSecond; ++i) {
        const uint32_t word = soundConvertFrame(format, false, frames + (i & 255) * frameBytes, frameBytes);
        taken += soundPushWaiting(word, true, noWait, nullptr);
        if (i % framesPerField == framesPerField - 1) soundFlushWaiting(true, noWait, nullptr);
    }
}

void pushSecond(benchmark::State &state, feAudioFormat format)
{
    if (!openOutput()) {
        state.SkipWithError("no OpenAL output");
        return;
    }
    const int frameBytes = format.channels * format.bitsPerSample / 8;
    uint8_t frames[256 * 8];
    for (int i = 0; i < int(sizeof frames); ++i) frames[i] = uint8_t(i * 37 + 11);
    int64_t taken = 0;
    for (auto _ : state) runSecond(format, frames, frameBytes, taken);
    state.counters["taken/s"] = benchmark::Counter(double(taken), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * framesPerSecond);
}

void BM_PushSigned16Stereo(benchmark::State &state)
{
    pushSecond(state, feAudioFormat{1, 44100, 16, 2});
}
BENCHMARK(BM_PushSigned16Stereo)->Unit(benchmark::kMicrosecond);

void BM_PushUnsigned8Mono(benchmark::State &state)
{
    pushSecond(state, feAudioFormat{0, 44100, 8, 1});
}
BENCHMARK(BM_PushUnsigned8Mono)->Unit(benchmark::kMicrosecond);

// The host widget, which opens the output itself; kept for the whole process.
QFrontend *frontend()
{
    static QFrontend *made = []() -> QFrontend * {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) return nullptr;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
        static int argc = 1;
        static char name[] = "frontend_audio_bench";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return new QFrontend(QDir::currentPath(), nullptr);
    }();
    return made;
}

void BM_FrontendPushSigned16Stereo(benchmark::State &state)
{
    QFrontend *host = frontend();
    if (!host) {
        state.SkipWithError("no X display");
        return;
    }
    const feAudioFormat format{1, 44100, 16, 2};
    host->xSetAudioFormat(&format);
    host->testMode = true;
    uint32_t frames[256];
    for (int i = 0; i < 256; ++i) frames[i] = uint32_t(i) * 0x9E3779B9u;
    for (auto _ : state) {
        for (int i = 0; i < framesPerSecond; ++i) {
            host->xPushAudio(&frames[i & 255], 4);
            if (i % framesPerField == framesPerField - 1) host->xFlushAudio();
        }
    }
    state.SetItemsProcessed(state.iterations() * framesPerSecond);
}
BENCHMARK(BM_FrontendPushSigned16Stereo)->Unit(benchmark::kMicrosecond);

} // namespace
