// The reader of gameplay recordings on arbitrary files: starting a playback, playing it frame
// by frame, seeking through its key frames and indexing it never touch bytes outside what they
// read; a playback that does not start, or whose seek fails, leaves the machine's state and
// options as they were before it began; the input handed to the machine only holds kinds of
// the machine's controllers.
#include "frontend/recplay.h"
#include "fuzz/fuzz_harness.h"
#include "savestate/tests/state_machine.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace recFuzz {

// A small machine with two options that remembers the values it was given.
class optionMachine : public stateTest::testMachine {
public:
    optionMachine() : testMachine(256) {}
    void setOption(int index, int value) override
    {
        if (index >= 0 && index < 2) options[index] = value;
    }
    int options[2] = {-1, -1};
};

// Two controller kinds, one recorded option and one held at 0 while a recording runs.
inline platformDesc description()
{
    platformDesc desc;
    for (const char *id : {"Joy", "Pad"}) {
        platformInputDevice device;
        device.id = id;
        desc.devices.append(device);
    }
    platformOption recorded;
    recorded.id = "Rec";
    recorded.flags = platformOptionFlag::Recorded;
    desc.options.append(recorded);
    platformOption held;
    held.id = "Held";
    held.flags = platformOptionFlag::HeldAtZero;
    desc.options.append(held);
    return desc;
}

struct session : recSession {
    int powerOffs = 0;
    uint32_t dice = 1;
    void powerOff() override { ++powerOffs; }
    int drawRandom() override
    {
        dice = dice * 1103515245u + 12345u;
        return int(dice >> 1);
    }
};

inline ATArray<int> optionValues()
{
    ATArray<int> values;
    values.append(3).append(5);
    return values;
}

// Records frames of the small machine into the file: input, random numbers and a key frame
// every 10 frames (10 sound frames per frame, 100 per second).
inline void recordSeed(const std::string &name, int frames)
{
    optionMachine machine;
    session s;
    ATArray<feInputData> live;
    live.append(feInputData());
    s.platform = &machine;
    s.liveInput = &live;
    s.sampleRate = 100;
    s.setOptions(optionValues(), description());
    s.recStart(QString::fromStdString(name));
    for (int frame = 0; frame < frames; ++frame) {
        s.recKeyFrame();
        machine.step(uint32_t(frame));
        live[0].controls[uint32_t(frame % 3)].value = frame & 1;
        s.xGetInputData();
        if (frame % 4 == 0) s.xRandom();
        for (int k = 0; k < 10; ++k) s.countSample();
    }
    s.recStart(QString());
}

} // namespace recFuzz

int fuzzRecording(const uint8_t *data, size_t size)
{
    if (size > (1 << 20)) return 0;
    const std::string name = "/tmp/stelvar-fuzz-" + std::to_string(::getpid()) + ".recplay";
    if (FILE *file = std::fopen(name.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    recFuzz::optionMachine machine;
    machine.step(1);
    recFuzz::session s;
    ATArray<feInputData> live;
    s.platform = &machine;
    s.liveInput = &live;
    s.sampleRate = 100;
    s.setOptions(recFuzz::optionValues(), recFuzz::description());
    const std::vector<uint8_t> before = machine.snapshot();
    if (!s.playStart(QString::fromStdString(name))) {
        FUZZ_CHECK(!s.playing());
        FUZZ_CHECK(machine.snapshot() == before);
        FUZZ_CHECK(machine.options[0] == 3 && machine.options[1] == 5);
    } else {
        for (int frame = 0; frame < 48 && s.playing(); ++frame) {
            machine.step(uint32_t(frame));
            ATArray<feInputData> *input = s.xGetInputData();
            FUZZ_CHECK(input != nullptr);
            for (const feInputData &entry : *input) FUZZ_CHECK(entry.kind >= 0 && entry.kind < 2);
            if (frame % 4 == 0) s.xRandom();
            for (int k = 0; k < 10; ++k) s.countSample();
            if (frame == 16 && s.playing()) {
                s.barPosition = s.barLength / 2;
                s.seekToBar();
                if (!s.playing()) FUZZ_CHECK(machine.snapshot() == before);
            }
        }
        s.playStop();
    }
    s.recIndex(QString::fromStdString(name));
    FUZZ_CHECK(s.barLength >= 0 && s.barPosition == 0);
    ::unlink(name.c_str());
    return 0;
}

FUZZ_ENTRY(fuzzRecording)
