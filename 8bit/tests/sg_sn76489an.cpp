// The SN76489 as a listener hears it: tone frequencies and levels measured from the pushed
// samples, the two noise feedbacks, the register protocol and the restored-state checks.
#include <gtest/gtest.h>

#include <cmath>

#include "8bit/sg_sn76489an.h"
#include "testsupport/recording_frontend.h"
#include "testsupport/state_conformance.h"

namespace {

// Drives the chip through register writes and one-sample steps, then checks either the frames that
// reach the recording host or the chip's own registers. Most tests build a fresh Chip, which
// starts from reset, write bytes, and let run() or chip.sample() advance time. The two
// noise-sequence tests call stepNoise() directly, so they count shifts without the clock divider.
// The state tests pass captured state from one chip to another and look at what was masked or
// refused.
constexpr int kClock = 3572100;
// 3572100 / 44100 is exactly 81, so each sample covers 81 chip clocks and the integer division in
// the noise rate test loses nothing.
constexpr int kRate = 44100;

// The host must be declared before the chip: it installs itself as gFrontend first and is removed
// only after the chip is destroyed. Several Chips in one scope nest, because they are destroyed in
// reverse order and each host puts back the one before it.
struct Chip {
    RecordingFrontend host;
    sgSN76489AN chip{"SN76489", nullptr, kClock, kRate};
    Chip() { chip.reset(); }
    void write(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) chip.write(b);
    }
    // Runs n samples and returns the left channel.
    std::vector<int> run(int n)
    {
        // Earlier frames are dropped, so the result holds just these n samples; chip state carries
        // over between runs.
        host.audio.clear();
        for (int i = 0; i < n; ++i) chip.sample();
        std::vector<int> left;
        for (size_t i = 0; i < host.audio.size(); i += 2) left.push_back(host.audio[i]);
        return left;
    }
};

// Rising edges per second of a square wave sampled at kRate.
double measuredFrequency(const std::vector<int> &samples)
{
    // Over one second of samples (kRate of them) the count of rises is the frequency itself, good
    // to about 1 Hz. An empty vector would give 0/0, so callers must pass samples.
    int rises = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i] > samples[i - 1]) ++rises;
    return double(rises) * kRate / double(samples.size());
}

TEST(SN76489, AudioFormatAndLevelTable)
{
    RecordingFrontend host;
    sgSN76489AN chip("SN76489", nullptr, kClock, kRate);
    EXPECT_EQ(host.audioFormat.isSigned, 1);
    EXPECT_EQ(host.audioFormat.sampleRate, 44100);
    EXPECT_EQ(host.audioFormat.bitsPerSample, 16);
    EXPECT_EQ(host.audioFormat.channels, 2);
    // 2 dB per step from full scale, each step truncated.
    const uint16_t expected[16] = {8191, 6506, 5167, 4104, 3259, 2588, 2055, 1632,
                                   1296, 1029, 817,  648,  514,  408,  324,  0};
    // Truncation feeds the next step: 8191 x 0.7943 gives 6506, and 6506 x 0.7943 = 5167.8 gives
    // 5167, whereas computing from full scale would give 5168. Full scale is 8191 so that four
    // channels sum to 32764 and still fit in 16 bits.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(chip.levels[i], expected[i]) << "step " << i;
    // Stops at the pair 13 and 14, since step 15 is zero and has no ratio in decibels.
    for (int i = 0; i + 1 < 15; ++i)
        EXPECT_NEAR(20.0 * std::log10(double(chip.levels[i]) / chip.levels[i + 1]), 2.0, 0.02) << i;
}

TEST(SN76489, SilentAfterResetWhileNoiseShifts)
{
    Chip c;
    const uint16_t seed = c.chip.Seed;
    // 200 samples are 16200 clocks, about 31 shifts at the reset noise rate of one per 512.
    // Periodic noise repeats every 15 shifts, so a length that gave exactly 30 would bring the
    // seed back and fail the check below.
    for (int s : c.run(200)) ASSERT_EQ(s, 0);
    EXPECT_NE(c.chip.Seed, seed) << "the noise register runs although nothing is audible";
    EXPECT_EQ(c.host.audio.size(), 400u);
}

TEST(SN76489, RegisterProtocol)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int freq0, freq2, noiseControl, attenuation0, attenuation3;
    };
    // A byte with bit 7 set selects a register and carries its low four bits; a byte with bit 7
    // clear supplies the high six bits of a tone period. So 0xC3, 0x01 gives 3 | 0x01 << 4 = 0x013
    // on channel 2. Fields a case does not write keep their reset values: 0 for periods and noise
    // control, 15 for attenuation.
    const Case cases[] = {
        {{0x80, 0x10}, 0x100, 0, 0, 15, 15},
        {{0x80, 0x10, 0x05}, 0x050, 0, 0, 15, 15}, // the data byte replaces the high six bits
        {{0x8F, 0x3F}, 0x3FF, 0, 0, 15, 15},
        {{0xC3, 0x01}, 0, 0x013, 0, 15, 15},
        {{0xE4, 0x10}, 0, 0, 4, 15, 15}, // a data byte after the noise control is ignored
        {{0xEF}, 0, 0, 7, 15, 15},       // only three noise control bits exist
        {{0x90, 0xF5}, 0, 0, 0, 0, 5},
        {{0x90, 0x12}, 0, 0, 0, 0, 15}, // data byte after an attenuator: ignored
    };
    for (const Case &k : cases) {
        Chip c;
        for (uint8_t b : k.bytes) c.chip.write(b);
        EXPECT_EQ(c.chip.Freq[0], k.freq0);
        EXPECT_EQ(c.chip.Freq[2], k.freq2);
        EXPECT_EQ(c.chip.NoiseControl, k.noiseControl);
        EXPECT_EQ(c.chip.Attenuation[0], k.attenuation0);
        EXPECT_EQ(c.chip.Attenuation[3], k.attenuation3);
    }
}

TEST(SN76489, SteadyLevelsFromPeriodZero)
{
    Chip c;
    // Mutes all four channels, then opens channel 0. Its period is still 0 from reset, which holds
    // the output high instead of toggling, so the level can be read from any sample.
    c.write({0x9F, 0xBF, 0xDF, 0xFF, 0x90});
    for (size_t i = 0; i < 20; ++i) c.chip.sample();
    for (size_t i = 0; i < c.host.audio.size(); ++i) ASSERT_EQ(c.host.audio[i], 8191);
    // All three tones at period 0 and full volume, noise silent: 3 x 8191.
    c.write({0xB0, 0xD0});
    EXPECT_EQ(c.run(1)[0], 3 * 8191);
    // Every attenuator step of channel 0 alone.
    c.write({0xBF, 0xDF});
    for (int a = 0; a < 16; ++a) {
        c.chip.write(uint8_t(0x90 | a));
        EXPECT_EQ(c.run(1)[0], c.chip.levels[a]) << a;
    }
}

TEST(SN76489, ToneFrequencies)
{
    for (int period : {254, 100, 40, 1000, 0x3FF}) {
        Chip c;
        // Period 254 (0xFE) becomes 0x8E, 0x0F, and 0x90 then opens channel 0. The casts are
        // required because a brace list does not accept narrowing from a run-time int.
        c.write({uint8_t(0x80 | (period & 15)), uint8_t(period >> 4), 0x90});
        const std::vector<int> samples = c.run(kRate);
        // Period 254 gives 3572100 / 8128, about 439.5 Hz. Even period 40, about 2791 Hz, leaves
        // some 16 samples per cycle, so sampling misses no edge.
        const double expected = double(kClock) / (32.0 * period);
        EXPECT_NEAR(measuredFrequency(samples), expected, expected * 0.01 + 1.0) << "period " << period;
        int high = 0;
        for (int s : samples) high += s == 8191;
        EXPECT_NEAR(double(high) / kRate, 0.5, 0.02) << "a square wave is high half the time";
    }
}

TEST(SN76489, PeriodicNoiseGivesOneBitIn15)
{
    Chip c;
    c.chip.NoiseControl = 0;
    // One set bit in a 15-bit register that just circulates: it reaches the output once in 15
    // steps, hence 20 ones in 300 steps and the starting seed at the end.
    c.chip.Seed = 0x4000;
    int ones = 0;
    for (int i = 0; i < 15 * 20; ++i) {
        c.chip.stepNoise();
        ones += c.chip.Level[3];
    }
    EXPECT_EQ(ones, 20);
    EXPECT_EQ(c.chip.Seed, 0x4000);
}

TEST(SN76489, WhiteNoiseIsMaximalLength)
{
    // Feedback from bits 0 and 1 is the polynomial x^15 + x^14 + 1: 32767 states, never 0,
    // 16384 ones per period.
    Chip c;
    c.chip.NoiseControl = 4;
    c.chip.Seed = 0x4000;
    int ones = 0;
    for (int i = 0; i < 32767; ++i) {
        c.chip.stepNoise();
        ones += c.chip.Level[3];
        ASSERT_NE(c.chip.Seed, 0);
        // The last step is left out because there the seed must come back to 0x4000, as checked
        // after the loop.
        if (i < 32766) {
            ASSERT_NE(c.chip.Seed, 0x4000) << "period ended early at " << i;
        }
    }
    EXPECT_EQ(c.chip.Seed, 0x4000);
    EXPECT_EQ(ones, 16384);
    // Zero feeds back only zero, so without the reload the noise would stay silent for good.
    c.chip.Seed = 0;
    c.chip.stepNoise();
    EXPECT_EQ(c.chip.Seed, 0x4000) << "a stuck register restarts";
}

TEST(SN76489, NoiseShiftRates)
{
    // Rate 0-2: one shift per 512, 1024, 2048 chip clocks. Rate 3: one per full period of
    // tone channel 2, and the noise counter stands still.
    for (int rate = 0; rate < 3; ++rate) {
        Chip c;
        // Bit 2 selects white noise, whose nonzero seeds change on every shift. A shift takes at
        // least 512 clocks and a sample 81, so comparing seeds once per sample counts each shift.
        c.chip.write(uint8_t(0xE4 | rate));
        int shifts = 0;
        uint16_t seed = c.chip.Seed;
        for (int i = 0; i < kRate; ++i) {
            c.chip.sample();
            if (c.chip.Seed != seed) ++shifts;
            seed = c.chip.Seed;
        }
        // For rate 0 this is 44100 x 81 / 512, about 6977 shifts in one second; each higher rate
        // halves it.
        const double expected = double(kRate) * (kClock / kRate) / (512 << rate);
        EXPECT_NEAR(shifts, expected, expected * 0.01) << "rate " << rate;
    }
    Chip c;
    // Channel 2 stays muted from reset yet still clocks the noise: 32 x 126 = 4032 clocks per
    // shift, about 886 in a second.
    c.write({0xC0 | 0x0E, 0x07, 0xE7}); // channel 2 period 0x7E, noise follows it
    const int32_t noiseCount = c.chip.NoiseCount;
    int shifts = 0;
    uint16_t seed = c.chip.Seed;
    for (int i = 0; i < kRate; ++i) {
        c.chip.sample();
        if (c.chip.Seed != seed) ++shifts;
        seed = c.chip.Seed;
    }
    EXPECT_EQ(c.chip.NoiseCount, noiseCount);
    const double expected = double(kRate) * (kClock / kRate) / (32.0 * 0x7E);
    EXPECT_NEAR(shifts, expected, expected * 0.01);
}

TEST(SN76489, OneOutputOnBothSides)
{
    Chip c;
    c.write({0x90, 0xB4}); // channel 0 loudest, channel 1 at attenuation 4
    c.host.audio.clear();
    c.chip.sample();
    // Both periods are 0, so both outputs are high and the sum is 8191 + 3259 = 11450.
    EXPECT_EQ(c.chip.lastSample, c.chip.levels[0] + c.chip.levels[4]);
    ASSERT_EQ(c.host.audio.size(), 2u);
    EXPECT_EQ(c.host.audio[0], c.chip.lastSample);
    EXPECT_EQ(c.host.audio[1], c.chip.lastSample);
}

TEST(SN76489, State)
{
    Chip c;
    // Moves the chip off its reset values before the shared check: Freq[0] becomes 0x123,
    // Attenuation[0] 4 and NoiseControl 5, and the ten samples advance the counters.
    c.write({0x83, 0x12, 0x94, 0xE5});
    for (int i = 0; i < 10; ++i) c.chip.sample();
    expectStateConformance(c.chip);
}

TEST(SN76489, RestoredRegistersAreMaskedAndCountersChecked)
{
    Chip source;
    // Each value has bits beyond its register's width. The load must still succeed and keep just
    // the valid bits, for example 0xC001 becomes the 15-bit seed 0x4001 and Addr 0x1C becomes 4.
    source.chip.Freq[1] = 0x7FFFF;
    source.chip.Attenuation[2] = 0xF3;
    source.chip.NoiseControl = 0xFF;
    source.chip.Addr = 0x1C;
    source.chip.Seed = 0xC001;
    source.chip.Level[0] = 7;
    Chip target;
    ASSERT_TRUE(target.chip.loadState(captureState(source.chip), 0));
    EXPECT_EQ(target.chip.Freq[1], 0x3FF);
    EXPECT_EQ(target.chip.Attenuation[2], 3);
    EXPECT_EQ(target.chip.NoiseControl, 7);
    EXPECT_EQ(target.chip.Addr, 4);
    EXPECT_EQ(target.chip.Seed, 0x4001);
    EXPECT_EQ(target.chip.Level[0], 1);

    struct Bad {
        int32_t count, noiseCount;
    };
    // Counters are refused rather than masked. Each case puts just one counter out of range, below
    // or above, so the tone and noise checks are proved separately.
    for (Bad bad : {Bad{-1, 0}, Bad{sgSN76489AN::kMaxToneCount + 1, 0}, Bad{0, -5}, Bad{0, 0x7FFFFFFF}}) {
        Chip wild;
        wild.chip.Count[2] = bad.count;
        wild.chip.NoiseCount = bad.noiseCount;
        Chip fresh;
        // A marker that differs from the 0 held in the captured state, so a load that wrote
        // registers before rejecting the counters would show.
        fresh.chip.Freq[0] = 0x123;
        EXPECT_FALSE(fresh.chip.loadState(captureState(wild.chip), 0));
        EXPECT_EQ(fresh.chip.Freq[0], 0x123) << "a refused state changes nothing";
    }
}

} // namespace
