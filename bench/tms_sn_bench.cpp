// Cost of the 8-bit video and sound chips: one Mode 4 line with eight sprites, one TMS9918A
// Graphics II line, one SN76489 sample, and a whole Master System frame of both (262 lines
// of 342 pixel clocks and 736 samples). The frame goal is under 100 microseconds.
#include <benchmark/benchmark.h>

#include "8bit/sg_sn76489an.h"
#include "8bit/vdlp_tms99xxa.h"

namespace {

// A busy Mode 4 picture: every name entry different, patterns filled, eight sprites per
// line band, colour RAM set.
void fillMode4(vdlpTMS99XXA &vdp)
{
    for (int i = 0; i < 0x3800; ++i) vdp.vram[i] = uint8_t(i * 37 + (i >> 7));
    for (int i = 0; i < 32 * 28; ++i) {
        vdp.vram[0x3800 + 2 * i] = uint8_t(i);
        vdp.vram[0x3801 + 2 * i] = uint8_t((i >> 8) | ((i & 7) << 1) | ((i & 8) << 1));
    }
    for (int i = 0; i < 64; ++i) {
        vdp.vram[0x3F00 + i] = uint8_t((i / 8) * 24);
        vdp.vram[0x3F80 + 2 * i] = uint8_t(i * 29);
        vdp.vram[0x3F81 + 2 * i] = uint8_t(i);
    }
    for (int i = 0; i < 32; ++i) vdp.cram[i] = uint8_t(i * 7);
    vdp.regs[0] = 0x06;
    vdp.regs[1] = 0xC0;
    vdp.regs[2] = 0xFF;
    vdp.regs[5] = 0xFF;
    vdp.regs[6] = 0xFB;
    vdp.regs[vdlpTMS99XXA::XS] = 3;
}

void BM_Mode4Line(benchmark::State &state)
{
    vdlpTMS99XXA vdp("TMS9918A", nullptr, 0, 1);
    fillMode4(vdp);
    int line = 0;
    for (auto _ : state) {
        vdp.renderLine(10, line, 0x3FFF);
        line = (line + 1) % 192;
        vdp.frame[0] ^= 1; // keep the stores from settling
    }
}
BENCHMARK(BM_Mode4Line);

void BM_GraphicsTwoLine(benchmark::State &state)
{
    vdlpTMS99XXA vdp("TMS9918A", nullptr, 0, 0);
    for (int i = 0; i < 0x4000; ++i) vdp.vram[i] = uint8_t(i * 13 + (i >> 9));
    vdp.regs[0] = 0x02;
    vdp.regs[1] = 0xC2;
    vdp.regs[2] = 0x0E;
    vdp.regs[3] = 0xFF;
    vdp.regs[4] = 0x03;
    vdp.regs[5] = 0x36;
    vdp.regs[6] = 0x07;
    int line = 0;
    for (auto _ : state) {
        vdp.renderLine(2, line, 0x3FFF);
        line = (line + 1) % 192;
    }
}
BENCHMARK(BM_GraphicsTwoLine);

void BM_SoundSample(benchmark::State &state)
{
    sgSN76489AN psg("SN76489", nullptr, 3572100, 44100);
    psg.reset();
    for (uint8_t b : {0x8E, 0x0F, 0x90, 0xA3, 0x12, 0xB2, 0xC7, 0x05, 0xD4, 0xE4, 0xF1}) psg.write(b);
    for (auto _ : state) psg.sample();
    benchmark::DoNotOptimize(psg.lastSample);
}
BENCHMARK(BM_SoundSample);

void BM_MasterSystemFrame(benchmark::State &state)
{
    vdlpTMS99XXA vdp("TMS9918A", nullptr, 0, 1);
    fillMode4(vdp);
    sgSN76489AN psg("SN76489", nullptr, 3572100, 44100);
    psg.reset();
    for (uint8_t b : {0x8E, 0x0F, 0x90, 0xA3, 0x12, 0xB2, 0xC7, 0x05, 0xD4, 0xE4, 0xF1}) psg.write(b);
    for (auto _ : state) {
        // Pixel clocks that only count pass in one step, as the machine passes them.
        for (int owed = 262 * 342; owed > 0;) {
            const int quiet = vdp.quietTicks();
            if (quiet > 0) {
                const int pass = quiet < owed ? quiet : owed;
                vdp.skipQuiet(pass);
                owed -= pass;
            } else {
                vdp.tick();
                --owed;
            }
        }
        for (int i = 0; i < 736; ++i) psg.sample();
        vdp.vram[0] ^= 1;
    }
}
BENCHMARK(BM_MasterSystemFrame)->Unit(benchmark::kMicrosecond);

} // namespace
