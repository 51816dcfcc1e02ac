// Gameplay recording on the Master System test cartridge, headless: the host time of one
// frame of the main loop (the key-frame tick, then the frame) without and with a recording
// that writes a key frame every second (goal: at most 5% more), and the time of a seek to the
// middle of a 10-minute recording, rebuilt from its full key frame and the deltas after it
// (goal: at most 50 ms).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "8bit/platform_sms.h"
#include "bench/bench_scratch.h"
#include "frontend/recplay.h"
#include "frontend/tests/recplay_machine.h"
#include "machine/frontend.h"
#include "testsupport/recording_frontend.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The machine's host: the cartridge, one pad, and the session that serves input and counts
// the sound frames, as the window does.
struct RecordHost : Frontend {
    Bytes cart = masterSystemCart();
    recSession session;
    std::unique_ptr<platformSMS> machine;
    ScopedFrontend installed{this};
    int frame = 0;

    RecordHost()
    {
        machine = std::make_unique<platformSMS>();
        inputData.append(feInputData());
        session.platform = machine.get();
        session.liveInput = &inputData;
        session.sampleRate = 44100;
        session.keyFrameInterval = 1;
        session.setOptions(ATArray<int>().append(0), platformSMS::description());
    }
    ~RecordHost() override
    {
        session.recStart(QString());
        machine.reset();
    }
    int xMediaRead(int index, void *buffer, int size) override { return readCart(cart, index, buffer, size); }
    AString xMediaDigest(int) override { return AString(); }
    ATArray<feInputData> *xGetInputData() override { return session.xGetInputData(); }
    int xRandom() override { return session.xRandom(); }
    void xPushAudio(const void *, int) override { session.countSample(); }
    // One tick of the main loop with a pad that changes now and then.
    void tick()
    {
        inputData[0].controls[uint32_t((frame / 8) % 7)].value = (frame / 3) & 1;
        session.recKeyFrame();
        machine->runFrame();
        ++frame;
    }
};

void BM_MasterSystemFrame(benchmark::State &state)
{
    RecordHost host;
    if (host.cart.empty()) {
        state.SkipWithError("test cartridge not built");
        return;
    }
    for (int i = 0; i < 40; ++i) host.tick();
    const bool recording = state.range(0) != 0;
    if (recording) host.session.recStart(QString::fromStdString(benchScratch("recplay") + "/frames.recplay"));
    for (auto _ : state) host.tick();
    state.counters["frames_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(recording ? "recording, a key frame every second" : "not recording");
}
BENCHMARK(BM_MasterSystemFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// The recording's own work for one second of play, without the frames: 60 input records and
// one key frame, with 1 KB of the machine's memory changed in between as a game changes it.
// Divided by 60 it is the host time recording adds to a frame; the machine load of this
// host makes that steadier to see than the difference of two frame loops.
void BM_RecordingWorkPerSecond(benchmark::State &state)
{
    RecordHost host;
    if (host.cart.empty()) {
        state.SkipWithError("test cartridge not built");
        return;
    }
    for (int i = 0; i < 40; ++i) host.tick();
    host.session.recStart(QString::fromStdString(benchScratch("recplay") + "/work.recplay"));
    uint32_t seed = 1;
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            host.inputData[0].controls[uint32_t(frame % 7)].value = frame & 1;
            host.session.xGetInputData();
            for (int k = 0; k < 735; ++k) host.session.countSample();
        }
        for (int k = 0; k < 1024; ++k) {
            seed = seed * 1664525u + 1013904223u;
            host.machine->ram[(seed >> 8) % sizeof(host.machine->ram)] = uint8_t(seed >> 24);
        }
        host.machine->tickCounter += 60 * 59659;
        host.session.recKeyFrame();
    }
    // Seconds of host time per frame of play.
    state.counters["per_frame"] =
        benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordingWorkPerSecond)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A 10-minute recording (36000 frames), made once.
const std::string &tenMinutes()
{
    static const std::string name = [] {
        const std::string path = benchScratch("recplay") + "/ten-minutes.recplay";
        RecordHost host;
        if (host.cart.empty()) return std::string();
        host.session.recStart(QString::fromStdString(path));
        for (int i = 0; i < 36000; ++i) host.tick();
        host.session.recStart(QString());
        return path;
    }();
    return name;
}

// Seeks to a second of the recording: 300 is the middle; 309 is the key frame with the most
// deltas after its full one (full key frames come every 31 seconds).
void BM_SeekTenMinuteRecording(benchmark::State &state)
{
    const std::string &name = tenMinutes();
    RecordHost host;
    if (name.empty() || !host.session.playStart(QString::fromStdString(name))) {
        state.SkipWithError("no recording");
        return;
    }
    for (auto _ : state) {
        host.session.barPosition = int32_t(state.range(0));
        if (!host.session.recMoveToFrame(host.session.playStreamer)) {
            state.SkipWithError("seek failed");
            break;
        }
    }
    state.counters["deltas"] = double(host.session.deltaCount);
    state.counters["image_bytes"] = double(host.session.stateImage[0].size());
    host.session.playStop();
}
BENCHMARK(BM_SeekTenMinuteRecording)->Arg(300)->Arg(309)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
