// CEL engine speed: projected pixels per second on each drawing path, decode throughput, and a
// walk of 1,000 cached sprites. The goal of the fast path is at least 50 M projected pixels a
// second: a full 320 x 240 screen redrawn three times a field at three times real time.
#include "3do/tests/cel_machine.h"

#include <benchmark/benchmark.h>

namespace {

using namespace celBits;

constexpr uint32_t sheet = 0x10000;

// A 16-bit uncoded CEL of width x rows at sheet, drawn at (x, y) with the given steps.
celCcb bigCel(int width, int rows)
{
    celCcb c;
    c.source = sheet;
    c.pre0 = 6 | UNCODED | (uint32_t(rows - 1) << 6);
    c.pre1 = uint32_t(width - 1) | (1u << 12) | (uint32_t(width / 2 - 2) << 16);
    return c;
}

void fillSheet(celTestMachine &m, int width, int rows)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c)
            m.put16(sheet + uint32_t(r * width + c) * 2, uint16_t(0x0421 + r * 7 + c));
}

void drawPath(benchmark::State &state, int mode, int scale, uint32_t pixc)
{
    celTestMachine m;
    m.setupFrame();
    const int width = 320 / scale, rows = 240 / scale;
    fillSheet(m, width, rows);
    celCcb c = bigCel(width, rows);
    c.hdx = scale << 20;
    c.vdy = scale << 16;
    c.hddx = scale == 1 ? 0 : 1; // leaves the fast path
    c.pixc = pixc;
    m.engine->renderMode = mode;
    m.writeCcb(0x100, c);
    for (auto _ : state) m.start(0x100);
    state.SetItemsProcessed(int64_t(state.iterations()) * 320 * 240);
}

void BM_FastPath(benchmark::State &state)
{
    drawPath(state, 0, 1, plainPixc);
}
void BM_FastPathBlended(benchmark::State &state)
{
    drawPath(state, 0, 1, 0x1F811F81);
}
void BM_ExactPath2x(benchmark::State &state)
{
    drawPath(state, 1, 2, plainPixc);
}
void BM_ApproximatePath2x(benchmark::State &state)
{
    drawPath(state, 0, 2, plainPixc);
}

// Decoding: the CEL's first source byte is stored to before every walk, so each walk decodes
// the whole CEL again.
void decode(benchmark::State &state, uint32_t pre0, uint32_t pre1, int bytes, bool packed)
{
    celTestMachine m;
    m.setupFrame();
    for (int i = 0; i < bytes; ++i) m.put8(sheet + uint32_t(i), uint8_t(i * 37 + (i >> 7)));
    if (packed) {
        // 64 rows, each an offset byte, one 64-pixel literal of 4-bit pixels and a row end.
        for (uint32_t r = 0; r < 64; ++r) {
            const uint32_t row = sheet + r * 40;
            m.put8(row, 8);
            m.put8(row + 1, 0x7F);
            m.put8(row + 34, 0);
        }
    }
    celCcb c;
    c.flags |= packed ? PACKED : 0;
    c.source = sheet;
    c.pre0 = pre0;
    c.pre1 = pre1;
    c.hdx = 0; // nothing drawn: only the decode is measured
    c.vdy = 0;
    m.writeCcb(0x100, c);
    for (auto _ : state) {
        m.store8(sheet + 2, uint8_t(state.iterations()));
        m.start(0x100);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_DecodeUnpacked8(benchmark::State &state)
{
    // 256 x 256 coded 8-bit pixels.
    decode(state, 5 | (255u << 6), 255 | (62u << 16), 256 * 256, false);
}
void BM_DecodeUnpacked16(benchmark::State &state)
{
    decode(state, 6 | UNCODED | (127u << 6), 255 | (126u << 16), 256 * 128 * 2, false);
}
void BM_DecodeUnpacked4(benchmark::State &state)
{
    decode(state, 3 | (255u << 6), 255u | (30u << 24), 256 * 128, false);
}
void BM_DecodePacked4(benchmark::State &state)
{
    decode(state, 3 | (63u << 6), 0, 64 * 40, true);
}

// 1,000 16 x 16 sprites cut from one sheet, spread over the screen: one decode, then hits.
void BM_WalkThousandCachedSprites(benchmark::State &state)
{
    celTestMachine m;
    m.setupFrame();
    fillSheet(m, 128, 128);
    const uint32_t first = 0x80000;
    for (uint32_t i = 0; i < 1000; ++i) {
        celCcb c = bigCel(16, 16);
        c.pre1 = 15 | (1u << 12) | (62u << 16);
        c.source = sheet + (i % 8) * 16 * 2 + (i / 8 % 8) * 16 * 256;
        c.x = int32_t(i * 37 % 300);
        c.y = int32_t(i * 53 % 220);
        if (i < 999) {
            c.flags &= ~LAST;
            c.next = first + (i + 1) * 64;
        }
        m.writeCcb(first + i * 64, c);
    }
    for (auto _ : state) m.start(first);
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000 * 256);
    state.counters["sprites/s"] =
        benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_FastPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastPathBlended)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExactPath2x)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApproximatePath2x)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeUnpacked8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeUnpacked16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeUnpacked4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodePacked4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkThousandCachedSprites)->Unit(benchmark::kMicrosecond);
