// Every machine's recording plays back: the 3DO (a synthetic boot program as its BIOS), the
// ColecoVision, the SG-1000, the Master System and the Game Gear (the project's own test
// cartridges), each recorded with changing input and random numbers, played on a fresh machine
// to the same machine state, played from a key frame in the middle, continued from there and
// the continued file played again.
#include "3do/platform/platform_3do.h"
#include "8bit/platform_cv.h"
#include "8bit/platform_sms.h"
#include "acore/alog.h"
#include "acore/aqt.h"
#include "frontend/recplay.h"
#include "frontend/tests/recplay_machine.h"
#include "testsupport/recording_frontend.h"
#include "testsupport/synthetic_media.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Two dice rolled through the host's random numbers and the first pad as the game last read
// it, kept as a state item: a game that uses both, on any machine.
class gameDevice : public Device {
public:
    explicit gameDevice(Device *parent) : Device("Game", parent)
    {
        registerItem("Rolls", rolls, "32@h", 0, 3);
    }
    uint32_t rolls[3] = {};
};

template <class Machine>
class withGame : public Machine {
public:
    withGame() : game(new gameDevice(this)) {}
    ~withGame() override { delete game; }
    void runFrame() override
    {
        game->rolls[0] = uint32_t(gFrontend->xRandom());
        game->rolls[1] = uint32_t(gFrontend->xRandom());
        uint32_t pads = 0;
        if (ATArray<feInputData> *input = gFrontend->xGetInputData())
            for (const feInputData &entry : *input)
                for (int k = 0; k < entry.controls.count(); ++k)
                    pads = pads * 31 + uint32_t(entry.controls.valueAt(k).value);
        game->rolls[2] = game->rolls[2] * 7 + pads;
        Machine::runFrame();
    }
    gameDevice *game;
};

struct session : recSession {
    int powerOffs = 0;
    bool continueAnswer = false;
    uint32_t seed = 99;
    bool askContinueRecording() override { return continueAnswer; }
    void powerOff() override { ++powerOffs; }
    int drawRandom() override
    {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 3);
    }
};

struct MachineCase {
    const char *name;
    std::function<Platform *()> create;
    std::function<platformDesc()> description;
    std::vector<std::pair<int, Bytes>> media;
};

uint64_t fnv(const void *data, size_t bytes)
{
    uint64_t hash = 1469598103934665603ull;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// Every state item of a machine, hashed where it lies.
size_t stateHash(Device *device)
{
    size_t hash = 0;
    for (int i = 0; Device *child = device->child(i); ++i) hash = hash * 31 + stateHash(child);
    if (Device::Registry *registry = device->registry())
        for (int i = 0; i < registry->count(); ++i) {
            const devItem &item = registry->valueAt(i);
            hash = hash * 31 ^
                   std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char *>(item.data),
                                                                  size_t(std::max(item.size, 0))));
        }
    return hash;
}

// A sound "second" of 4000 frames: a key frame every five or six 8-bit frames and every four
// or five 3DO slices, so a short run has a dozen of them.
constexpr int kRate = 4000;

// One machine on its host, recording or playing through the session.
struct Host : RecordingFrontend {
    session rec;
    std::unique_ptr<Platform> machine;
    std::vector<uint32_t> frameStart; // the sound-frame count at each frame's start
    std::vector<size_t> states;       // a hash of the machine state after each frame
    std::vector<uint64_t> sounds;     // a hash of each frame's sound alone

    explicit Host(const MachineCase &c)
    {
        for (const auto &[index, bytes] : c.media) attach(index, bytes);
        machine.reset(c.create());
        rec.platform = machine.get();
        rec.liveInput = &inputData;
        rec.sampleRate = kRate;
        const platformDesc description = c.description();
        ATArray<int> values;
        for (int i = 0; i < description.options.count(); ++i) values.append(0);
        rec.setOptions(values, description);
    }
    ~Host() override { rec.recStart(QString()); }
    ATArray<feInputData> *xGetInputData() override { return rec.xGetInputData(); }
    int xRandom() override { return rec.xRandom(); }
    void xPushAudio(const void *frame, int bytes) override
    {
        RecordingFrontend::xPushAudio(frame, bytes);
        rec.countSample();
    }
    // A pad of the machine's first kind: one control after another is held for a few frames.
    void setPads(int frame, int salt)
    {
        if (inputData.count() == 0) inputData.append(feInputData());
        for (uint32_t control = 0; control < 8; ++control)
            inputData[0].controls[control].value = ((frame + salt) / 3) % 9 == int(control) ? 1 : 0;
    }
    // Main-loop ticks: the key-frame tick, then the frame; the sound and picture of each.
    std::vector<uint64_t> run(int frames, int first = 0, int salt = -1)
    {
        std::vector<uint64_t> out;
        for (int i = 0; i < frames; ++i) {
            if (salt >= 0) setPads(first + i, salt);
            frameStart.push_back(rec.sampleCounter);
            rec.recKeyFrame();
            audio.clear();
            const size_t presented = presents.size();
            machine->runFrame();
            // The picture of the frames the machine presented: a playback shows the restored
            // picture before its first frame, which the recorded run did not.
            uint64_t hash = fnv(audio.data(), audio.size() * 2);
            sounds.push_back(hash);
            if (presents.size() != presented)
                hash = hash * 3 ^ fnv(lastPicture().data(), lastPicture().size());
            out.push_back(hash);
            states.push_back(stateHash(machine.get()));
        }
        return out;
    }
    Bytes state() { return machineState(*machine); }
};

// The frame of a run that starts at a sound-frame count.
int frameAt(const std::vector<uint32_t> &starts, uint32_t counter)
{
    const auto at = std::find(starts.begin(), starts.end(), counter);
    return at == starts.end() ? -1 : int(at - starts.begin());
}

std::vector<MachineCase> machines()
{
    const std::string carts = Z80_CART_DIR;
    Bytes bios = fileBytes(std::string(BOOT_PROGRAM_DIR) + "/boot_draw.bin");
    if (!bios.empty()) bios.resize(0x100000, 0);
    synth::OperaVolume volume;
    volume.root.files.push_back({"data", synth::countingBytes(6000, 0x10000)});
    Bytes master = fileBytes(carts + "/sms_master.sms"), gear = fileBytes(carts + "/sms_gamegear.gg");
    master.resize(0x20000);
    gear.resize(0x20000);
    return {
        {"3DO",
         [] { return new withGame<platform3DO>(); },
         &platform3DO::description,
         {{platform3DO::mediaIndex(AString("BIOS")), bios},
          {platform3DO::mediaIndex(AString("CD-ROM")), synth::buildOperaVolume(volume)},
          {platform3DO::mediaIndex(AString("NVRAM")), synth::nvramImage()}}},
        {"ColecoVision",
         [] { return new withGame<platformCV>(); },
         &platformCV::description,
         {{0, fileBytes(carts + "/cv_bios.bin")}, {1, fileBytes(carts + "/cv_cart.bin")}}},
        {"SG-1000",
         [] { return new withGame<platformSMS>(); },
         &platformSMS::description,
         {{0, fileBytes(carts + "/sg_cart.sg")}}},
        {"Master System",
         [] { return new withGame<platformSMS>(); },
         &platformSMS::description,
         {{0, master}}},
        {"Game Gear", [] { return new withGame<platformSMS>(); }, &platformSMS::description, {{0, gear}}},
    };
}

TEST(RecordingMachines, RecordPlaySeekAndContinue)
{
    QTemporaryDir dir;
    aLogSink previous = aSetLogSink([](const AString &line) {
        // A replay that leaves the recorded run says so in the log; none may.
        const QString text = toQString(line);
        EXPECT_FALSE(text.contains(QLatin1String("Desynk")) || text.contains(QLatin1String("not equal")) ||
                     text.contains(QLatin1String("fail!")))
            << text.toStdString();
    });
    constexpr int kFrames = 48;
    for (const MachineCase &c : machines()) {
        SCOPED_TRACE(c.name);
        for (const auto &medium : c.media) ASSERT_FALSE(medium.second.empty()) << medium.first;
        const QString name = dir.filePath(QString::fromUtf8(c.name) + ".recplay");

        // The recorded run, and the same run without its input, which must differ from it.
        std::vector<uint64_t> recorded;
        Bytes recordedEnd;
        std::vector<uint32_t> starts;
        std::vector<size_t> recordedStates;
        std::vector<uint64_t> recordedSounds;
        {
            Host host(c);
            ASSERT_TRUE(host.rec.recStart(name));
            recorded = host.run(kFrames, 0, 0);
            recordedEnd = host.state();
            starts = host.frameStart;
            recordedStates = host.states;
            recordedSounds = host.sounds;
        }
        {
            Host live(c);
            live.run(kFrames);
            EXPECT_NE(live.state(), recordedEnd) << "the input and the dice matter";
        }

        // Played on a fresh machine, with no live input: the same frames, the same end state.
        {
            Host player(c);
            ASSERT_TRUE(player.rec.playStart(name)) << player.rec.playProblem;
            EXPECT_EQ(player.run(kFrames), recorded);
            EXPECT_EQ(player.states, recordedStates);
            EXPECT_EQ(player.state(), recordedEnd);
            EXPECT_EQ(player.rec.powerOffs, 0);
            EXPECT_TRUE(player.rec.playing());
        }

        // From the key frame in the middle of the index to the end.
        int middleFrame = -1;
        {
            Host seeker(c);
            ASSERT_TRUE(seeker.rec.playStart(name));
            const ATArray<recKeyFrameEntry> &index = seeker.rec.keyFrameIndex;
            ASSERT_GE(index.count(), 6);
            seeker.rec.barPosition = int32_t(index[index.count() / 2].time);
            seeker.rec.seekToBar();
            ASSERT_TRUE(seeker.rec.playing());
            middleFrame = frameAt(starts, seeker.rec.sampleCounter);
            ASSERT_GT(middleFrame, 0);
            const std::vector<uint64_t> tail = seeker.run(kFrames - middleFrame);
            // The machine state and the sound after every frame are the recorded ones. A loaded
            // 8-bit machine presents its restored picture with its first frame, where the recorded
            // run had an unchanged picture to show; from the second frame on the pictures agree.
            for (size_t k = 0; k < tail.size(); ++k) {
                EXPECT_EQ(seeker.states[k], recordedStates[size_t(middleFrame) + k]) << "state " << k;
                EXPECT_EQ(seeker.sounds[k], recordedSounds[size_t(middleFrame) + k]) << "sound " << k;
                if (k > 0) {
                    EXPECT_EQ(tail[k], recorded[size_t(middleFrame) + k]) << "output " << k;
                }
            }
            EXPECT_EQ(seeker.state(), recordedEnd);
        }

        // Continued from that key frame with other input, then the continued file played.
        std::vector<uint64_t> continued;
        std::vector<size_t> continuedStates;
        Bytes continuedEnd;
        int resume = -1;
        {
            Host cont(c);
            ASSERT_TRUE(cont.rec.playStart(name));
            cont.run(middleFrame + 2);
            cont.rec.continueAnswer = true;
            ASSERT_TRUE(cont.rec.recStart(dir.filePath("unused.recplay")));
            ASSERT_TRUE(cont.rec.recording());
            resume = frameAt(starts, cont.rec.sampleCounter);
            ASSERT_GE(resume, 0);
            ASSERT_LE(resume, middleFrame + 2);
            continued.assign(recorded.begin(), recorded.begin() + resume);
            continuedStates.assign(recordedStates.begin(), recordedStates.begin() + resume);
            const size_t before = cont.states.size();
            const std::vector<uint64_t> more = cont.run(30, resume, 5);
            continued.insert(continued.end(), more.begin(), more.end());
            continuedStates.insert(continuedStates.end(), cont.states.begin() + long(before),
                                   cont.states.end());
            continuedEnd = cont.state();
        }
        {
            Host player(c);
            ASSERT_TRUE(player.rec.playStart(name));
            std::vector<uint64_t> played = player.run(int(continued.size()));
            EXPECT_EQ(player.states, continuedStates);
            // The continued run's first frame followed a restored key frame (see above).
            played[size_t(resume)] = continued[size_t(resume)];
            EXPECT_EQ(played, continued);
            EXPECT_EQ(player.state(), continuedEnd);
            EXPECT_EQ(player.rec.powerOffs, 0);
        }
    }
    aSetLogSink(previous);
}

} // namespace
