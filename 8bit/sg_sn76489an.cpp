#include "8bit/sg_sn76489an.h"

#include "machine/frontend.h"

sgSN76489AN::sgSN76489AN(const AString &name, Device *parent, int clock, int rate)
    : Device(name, parent), clock(clock), rate(rate), unitsPerSample(rate > 0 ? clock / rate : 0)
{
    if (gFrontend) {
        feAudioFormat format;
        format.isSigned = 1;
        format.sampleRate = rate;
        format.bitsPerSample = 16;
        format.channels = 2;
        gFrontend->xSetAudioFormat(&format);
    }
    // 2 dB per attenuator step, truncated at each step as the table was built on the chip's
    // own data: 8191, 6506, 5167, ... 324, and step 15 is off.
    levels[0] = 0x1FFF;
    for (int i = 1; i < 15; ++i) levels[i] = uint16_t(double(levels[i - 1]) * 0.79432823);
    levels[15] = 0;

    registerItem("Seed", Seed, "16@h");
    registerItem("Count", Count, "C@3 32");
    registerItem("Freq", Freq, "F@3 32");
    registerItem("NoiseCount", NoiseCount, "32");
    registerItem("NoiseControl", NoiseControl, "8h");
    registerItem("Addr", Addr, "8h");
    registerItem("Attenuation", Attenuation, "A@4 8");
    registerItem("Level", Level, "L@4 8");
}

sgSN76489AN::~sgSN76489AN() = default;

void sgSN76489AN::reset()
{
    for (int i = 0; i < 3; ++i) Count[i] = Freq[i] = 0;
    NoiseCount = 0;
    NoiseControl = 0;
    for (int i = 0; i < 4; ++i) {
        Attenuation[i] = 15;
        Level[i] = 0;
    }
    Addr = 7;
    Seed = 0x4000;
}

bool sgSN76489AN::valueChanged(const AString &itemName)
{
    if (itemName == "Seed") {
        Seed &= 0x7FFF;
    } else if (itemName == "Count") {
        for (int32_t count : Count)
            if (count < 0 || count > kMaxToneCount) return false;
    } else if (itemName == "Freq") {
        for (int32_t &period : Freq) period &= 0x3FF;
    } else if (itemName == "NoiseCount") {
        if (NoiseCount < 0 || NoiseCount > kMaxNoiseCount) return false;
    } else if (itemName == "NoiseControl") {
        NoiseControl &= 7;
    } else if (itemName == "Addr") {
        Addr &= 7;
    } else if (itemName == "Attenuation") {
        for (uint8_t &attenuation : Attenuation) attenuation &= 15;
    } else if (itemName == "Level") {
        for (uint8_t &level : Level) level &= 1;
    }
    return true;
}

void sgSN76489AN::write(uint8_t value)
{
    if (value & 0x80) {
        Addr = (value >> 4) & 7;
        const uint8_t data = value & 0x0F;
        switch (Addr) {
        case 0:
        case 2:
        case 4: Freq[Addr / 2] = (Freq[Addr / 2] & 0x3F0) | data; break;
        case 1:
        case 3:
        case 5: Attenuation[Addr / 2] = data; break;
        // Changing the noise control leaves the shift register and its counter running.
        case 6: NoiseControl = value & 7; break;
        default: Attenuation[3] = data; break;
        }
        return;
    }
    if (Addr == 0 || Addr == 2 || Addr == 4)
        Freq[Addr / 2] = ((value << 4) & 0x3F0) | (Freq[Addr / 2] & 0x0F);
}

void sgSN76489AN::stepNoise()
{
    // The output is the bit shifted out. White noise feeds back bits 0 and 1 into bit 14;
    // periodic noise rotates the 15-bit register, giving one 1 every 15 shifts.
    Level[3] = Seed & 1;
    if (NoiseControl & 4)
        Seed = uint16_t((((Seed ^ (Seed >> 1)) & 1) << 14) | (Seed >> 1));
    else
        Seed = uint16_t((Seed >> 1) | ((Seed & 1) << 14));
    if (Seed == 0) Seed = 0x4000;
}

void sgSN76489AN::sample()
{
    const int32_t units = unitsPerSample;
    for (int i = 0; i < 3; ++i) {
        // Periods 0 and 1 are above the audible range: the output stands at 1, and the
        // attenuator alone shapes it (the way sampled speech is played on this chip).
        if (Freq[i] < 2) {
            Level[i] = 1;
            continue;
        }
        Count[i] -= units;
        while (Count[i] <= 0) {
            Level[i] ^= 1;
            Count[i] += 16 * Freq[i];
            // Noise rate 3 shifts once per full period of tone channel 2.
            if (i == 2 && Level[2] && (NoiseControl & 3) == 3) stepNoise();
        }
    }
    if ((NoiseControl & 3) != 3) {
        NoiseCount -= units;
        while (NoiseCount <= 0) {
            NoiseCount += 512 << (NoiseControl & 3);
            stepNoise();
        }
    }
    int32_t mix = 0;
    // Without branches: the output levels flip at audio rates, beyond any prediction.
    for (int k = 0; k < 4; ++k) mix += levels[Attenuation[k] & 15] & -int32_t(Level[k] & 1);
    // The chip has one output; the machines feed it to both sides.
    lastSample = int16_t(mix);
    if (gFrontend) {
        const int16_t frame[2] = {lastSample, lastSample};
        gFrontend->xPushAudio(frame, int(sizeof(frame)));
    }
}
