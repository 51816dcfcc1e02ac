// The sound output against OpenAL Soft: its null device (which consumes in real time) in
// this process, and its wave writer in child processes of this program (OpenAL reads its
// configuration once per process), with the written file read back through sox.
#include "frontend/qfrontend_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "acore/aworker.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int gWaits = 0;
void countedWait(void *)
{
    ++gWaits;
    sleepMicros(1000);
}

uint32_t stereoWord(int left, int right)
{
    return uint32_t(uint16_t(left)) << 16 | uint16_t(right);
}

// Runs one test of this program in a child process with the environment changed; answers
// the child's exit status (-1 when it did not exit normally).
int runChild(const std::string &test, const std::vector<std::pair<std::string, std::string>> &env)
{
    const pid_t child = fork();
    if (child == 0) {
        for (const auto &[name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        setenv("STELVAR_AUDIO_CHILD", "1", 1);
        const std::string filter = "--gtest_filter=" + test;
        execl("/proc/self/exe", "child", filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool inChild()
{
    return std::getenv("STELVAR_AUDIO_CHILD") != nullptr;
}

std::string scratchDir()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/stelvar-audio-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

// A wave-writer configuration for OpenAL Soft: 16-bit stereo at 44100 Hz into file.
std::string waveConfig(const std::string &file)
{
    const std::string path =
        scratchDir() + "/alsoft-" + std::to_string(std::hash<std::string>()(file)) + ".conf";
    std::ofstream(path) << "[general]\ndrivers = wave\nsample-type = int16\nfrequency = 44100\n"
                           "channels = stereo\ndither = false\n[wave]\nfile = "
                        << file << "\n";
    return path;
}

// The frames of a wave file as (left, right) pairs, decoded by sox.
std::vector<std::pair<int, int>> soxFrames(const std::string &wave)
{
    const std::string raw = wave + ".raw";
    const std::string command = "sox '" + wave + "' -t raw -e signed -b 16 -c 2 '" + raw + "'";
    std::vector<std::pair<int, int>> frames;
    if (std::system(command.c_str()) != 0) return frames;
    std::ifstream in(raw, std::ios::binary);
    int16_t pair[2];
    while (in.read(reinterpret_cast<char *>(pair), 4)) frames.emplace_back(pair[0], pair[1]);
    return frames;
}

// Waits until OpenAL has played every queued buffer.
bool drain()
{
    const auto start = Clock::now();
    while (secondsSince(start) < 10) {
        soundBufferProcessed();
        if (soundBufferLevel() == 0) return true;
        sleepMicros(1000);
    }
    return false;
}

} // namespace

TEST(SoundConversion, EveryFormatGivesLeftHighRightLow)
{
    struct Case {
        const char *what;
        feAudioFormat format;
        std::vector<uint8_t> bytes;
        uint32_t word;
    };
    const std::vector<Case> cases = {
        {"signed 16 stereo passes unchanged", {1, 44100, 16, 2}, {0x34, 0x12, 0x78, 0x56}, 0x56781234},
        {"unsigned 16 stereo", {0, 44100, 16, 2}, {0x00, 0x00, 0xFF, 0xFF}, 0x7FFF8000},
        {"signed 16 mono fills both", {1, 44100, 16, 1}, {0x34, 0x12}, 0x12341234},
        {"signed 16, four channels: the first two", {1, 44100, 16, 4}, {1, 0, 2, 0, 3, 0, 4, 0}, 0x00020001},
        {"signed 32 stereo: upper halves",
         {1, 44100, 32, 2},
         {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A},
         0x9ABC1234},
        {"unsigned 32 mono: top bit inverted", {0, 44100, 32, 1}, {0, 0, 0, 0x80}, 0},
        {"unsigned 8 mono 0x80 is zero", {0, 44100, 8, 1}, {0x80}, 0},
        {"unsigned 8 mono 0xFF", {0, 44100, 8, 1}, {0xFF}, 0x7F007F00},
        {"unsigned 8 stereo 0x00", {0, 44100, 8, 2}, {0x00, 0x81}, 0x01008000},
        {"signed 8 stereo", {1, 44100, 8, 2}, {0x01, 0xFF}, 0xFF000100},
        {"24 bits is silence", {1, 44100, 24, 2}, {1, 2, 3, 4, 5, 6}, 0},
        {"size mismatch is silence", {1, 44100, 16, 2}, {1, 2}, 0},
        {"no channels is silence", {1, 44100, 16, 0}, {}, 0},
        {"negative channels is silence", {1, 44100, 16, -2}, {}, 0},
        {"a channel count past any size is silence", {1, 44100, 16, 0x7FFFFFFF}, {1, 2, 3, 4}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(soundConvertFrame(c.format, false, c.bytes.data(), int(c.bytes.size())), c.word) << c.what;
        EXPECT_EQ(soundConvertFrame(c.format, true, c.bytes.data(), int(c.bytes.size())), 0u)
            << c.what << " muted";
    }
}

// One output through its life on the null device: the level before any query, staging in
// 1048-frame buffers, refusal only at a buffer's end, pacing by the device and the test
// mode's drops.
TEST(SoundOutput, StagesPacesAndDrops)
{
    if (inChild()) GTEST_SKIP();
    setenv("ALSOFT_DRIVERS", "null", 0);
    ASSERT_TRUE(soundOpen(44100));
    EXPECT_EQ(soundBufferLevel(), 99);
    EXPECT_EQ(soundBufferFrames(), 1048);
    EXPECT_TRUE(soundFlush()) << "nothing staged";

    // The eight silent buffers play at once; then 1047 frames are staged and the 1048th
    // completes a buffer.
    ASSERT_TRUE(drain());
    for (int i = 0; i < 1047; ++i) ASSERT_EQ(soundPushSample(stereoWord(i, -i)), 1) << i;
    EXPECT_EQ(soundStagingBuffer()[5], stereoWord(-5, 5)) << "halves exchanged: left first in memory";
    EXPECT_EQ(soundPushSample(1), 2);

    // Pushing without waiting fills the queue; the first refusal comes at a buffer's end.
    int taken = 0;
    while (soundPushSample(stereoWord(1, 1)) != 0 && taken < 100000) ++taken;
    EXPECT_EQ(taken % 1048, 1047);
    EXPECT_LT(taken, 9 * 1048);
    EXPECT_EQ(soundBufferLevel(), 99);

    // One second of frames through the waiting push takes about a second, less the queue's
    // 8 buffers of lead.
    gWaits = 0;
    auto start = Clock::now();
    int dropped = 0;
    for (int i = 0; i < 44100; ++i)
        dropped += !soundPushWaiting(stereoWord(i, i), false, countedWait, nullptr);
    EXPECT_TRUE(soundFlushWaiting(false, countedWait, nullptr));
    EXPECT_EQ(dropped, 0);
    EXPECT_GE(secondsSince(start), 0.6);
    EXPECT_GT(gWaits, 100);

    // The test mode never waits: a second of frames goes at once, most of them dropped.
    gWaits = 0;
    start = Clock::now();
    dropped = 0;
    for (int i = 0; i < 44100; ++i)
        dropped += !soundPushWaiting(stereoWord(i, i), true, countedWait, nullptr);
    soundFlushWaiting(true, countedWait, nullptr);
    EXPECT_LT(secondsSince(start), 0.4);
    EXPECT_EQ(gWaits, 0);
    EXPECT_GT(dropped, 44100 / 2);
    EXPECT_TRUE(soundDeviceConnected());

    // Only the refused frame is dropped: the next one is offered again, and once OpenAL has
    // finished a buffer it is taken.
    int offered = 0;
    while (soundPushWaiting(stereoWord(1, 1), true, countedWait, nullptr) && offered < 100000) ++offered;
    ASSERT_LT(offered, 100000);
    const auto refused = Clock::now();
    while (!soundBufferProcessed() && secondsSince(refused) < 5) sleepMicros(1000);
    EXPECT_TRUE(soundPushWaiting(stereoWord(2, 2), true, countedWait, nullptr));
    EXPECT_EQ(gWaits, 0);

    // A second open replaces the first.
    ASSERT_TRUE(soundOpen(22050));
    EXPECT_EQ(soundBufferLevel(), 99);
    soundClose();
    soundClose();
    EXPECT_FALSE(soundDeviceConnected());
}

// Child: writes a known signal through the wave writer: a ramp with swapping off, flushed
// at every emulated frame's end, then a second ramp with swapping on.
// Disabled in the normal run: only the test above starts it, in a child process.
TEST(SoundWaveChild, DISABLED_WriteRamps)
{
    ASSERT_TRUE(soundOpen(44100));
    soundSetSwapChannels(false);
    for (int i = 1; i <= 3000; ++i) {
        ASSERT_TRUE(soundPushWaiting(stereoWord(i, -i), false, countedWait, nullptr));
        if (i % 735 == 0) {
            ASSERT_TRUE(soundFlushWaiting(false, countedWait, nullptr));
        }
    }
    soundSetSwapChannels(true);
    for (int i = 1; i <= 1000; ++i)
        ASSERT_TRUE(soundPushWaiting(stereoWord(10000 + i, -i), false, countedWait, nullptr));
    ASSERT_TRUE(soundFlushWaiting(false, countedWait, nullptr));
    ASSERT_TRUE(drain());
    soundClose();
}

TEST(SoundOutput, WaveWriterGetsEveryFrameInOrder)
{
    if (inChild()) GTEST_SKIP();
    const std::string wave = scratchDir() + "/ramps.wav";
    ASSERT_EQ(runChild("SoundWaveChild.DISABLED_WriteRamps",
                       {{"ALSOFT_DRIVERS", ""}, {"ALSOFT_CONF", waveConfig(wave)}}),
              0);

    const std::vector<std::pair<int, int>> frames = soxFrames(wave);
    std::vector<std::pair<int, int>> sound;
    for (const auto &frame : frames)
        if (frame != std::make_pair(0, 0)) sound.push_back(frame);
    std::vector<std::pair<int, int>> expected;
    for (int i = 1; i <= 3000; ++i) expected.emplace_back(i, -i);
    for (int i = 1; i <= 1000; ++i) expected.emplace_back(-i, 10000 + i);
    ASSERT_EQ(sound.size(), expected.size());
    EXPECT_TRUE(sound == expected);
    // Flushed buffers follow each other without gaps: no silence inside the ramps.
    size_t first = 0;
    while (first < frames.size() && frames[first] == std::make_pair(0, 0)) ++first;
    ASSERT_LT(first + expected.size(), frames.size() + 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frames.begin() + long(first)));
}

// Child: the wave writer's file is a full disk; the device is lost and the push must not
// wait for buffers that will never finish.
// Disabled in the normal run: only the test below starts it, in a child process.
TEST(SoundWaveChild, DISABLED_LostDevice)
{
    ASSERT_TRUE(soundOpen(44100));
    const auto start = Clock::now();
    while (soundDeviceConnected() && secondsSince(start) < 10)
        soundPushWaiting(0x00010001, false, countedWait, nullptr);
    ASSERT_FALSE(soundDeviceConnected());
    const auto lost = Clock::now();
    for (int i = 0; i < 5 * 44100; ++i) soundPushWaiting(0x00010001, false, countedWait, nullptr);
    soundFlushWaiting(false, countedWait, nullptr);
    EXPECT_LT(secondsSince(lost), 2.0) << "five seconds of frames after the loss";
    soundClose();
}

TEST(SoundOutput, LostDeviceStopsThePacing)
{
    if (inChild()) GTEST_SKIP();
    EXPECT_EQ(runChild("SoundWaveChild.DISABLED_LostDevice",
                       {{"ALSOFT_DRIVERS", ""}, {"ALSOFT_CONF", waveConfig("/dev/full")}}),
              0);
}
