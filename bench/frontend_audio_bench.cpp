// The sound push path as the frontend runs it in the accelerated test mode: every frame is
// converted from the machine's format and offered to the output, a partial buffer is flushed
// at the end of every emulated frame (735 frames at 60 fields per second), and frames the
// output cannot take are dropped. One iteration is one second of emulated sound, 44100
// stereo frames; the goal is at most 1 ms of host time per second of sound. The output is
// OpenAL Soft's null device (real time, no sound card needed).
#include "frontend/qfrontend_audio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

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

} // namespace
