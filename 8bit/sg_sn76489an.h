// Texas Instruments SN76489AN programmable sound generator of the ColecoVision and of the
// Sega 8-bit machines: three square-wave tone channels and one noise channel, each behind a
// 4-bit attenuator (2 dB per step, 15 = off).
//
// The chip has no clock of its own here. The machine calls sample() once every 81 Z80
// cycles; each call runs the chip for clock / rate chip clocks, mixes the four channels and
// pushes one stereo frame to the frontend. Because that push waits while the host's audio
// queue is full, the sound chip is what holds the emulation to real time.
//
// Register index (latched by a byte with bit 7 set): 0, 2, 4 tone periods of channels
// 0-2; 1, 3, 5 their attenuators; 6 noise control; 7 noise attenuator. A byte with bit 7
// clear carries the high six bits of a tone period and is ignored for any other register.
#pragma once

#include <cstdint>

#include "machine/device.h"

class sgSN76489AN : public Device {
public:
    sgSN76489AN(const AString &name, Device *parent, int clock, int rate);
    ~sgSN76489AN() override;

    void reset() override;
    // Restored registers are cut to their widths; counters outside what the chip can hold
    // refuse the load.
    bool valueChanged(const AString &itemName) override;

    void write(uint8_t value);
    void sample();
    void stepNoise();

    // The mixed output of the last sample() call, pushed to both sides.
    int16_t lastSample = 0;

    int32_t clock;
    int32_t rate;
    // Chip clocks per output sample: clock / rate, 81 on both machines.
    int32_t unitsPerSample;
    uint16_t levels[16];

    uint16_t Seed = 0x4000;
    int32_t Count[3] = {};
    int32_t Freq[3] = {};
    int32_t NoiseCount = 0;
    uint8_t NoiseControl = 0;
    uint8_t Attenuation[4] = {};
    uint8_t Level[4] = {};
    uint8_t Addr = 7;

    // A tone counter never holds more than one full half-period, 16 x the largest period.
    static constexpr int32_t kMaxToneCount = 16 * 0x3FF;
    static constexpr int32_t kMaxNoiseCount = 2048;
};
