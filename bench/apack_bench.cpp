// Packed-data codec against zlib: pack and unpack speed and ratio of packDataFast and
// packData on a 3 MB machine-state-like buffer and on a 64 KB picture, with zlib levels 1
// and 6 beside them, and the XOR delta of a 3 MB record with 1 % of its bytes changed.
// The "ratio" counter is packed size / original size.
// BM_UnpackFast/0 (the 3 MB state buffer), one run each on a heavily loaded shared build
// machine: 184 MB/s with the growing decoder and its library copy per token, 424 MB/s decoding
// straight into the result with wide copies (zlib level 1 unpack in a run beside: 287 MB/s).
// Pinned to one core, medians of 3 in three alternating rounds, load average 10-16 on 8 cores:
// 417-464 MB/s for the direct decoder with a room check and a memory read per near match;
// 744-787 MB/s with one room check per token against a margin, the last 8 output bytes kept in
// a register for matches up to 8 bytes back and single 8-byte stores for short tokens (zlib
// level 1 unpack in the same rounds: 206-223 MB/s). Of 15 short repetitions in three rounds
// the best were 0.80-0.96 GB/s against 0.44-0.62 GB/s before.
// Literal runs up to 8 bytes and matches up to 16 bytes from up to 8 back taken by two byte
// shuffles of the last output and the next input, with no branch between the two kinds; in 4
// alternating pinned rounds of 3 runs: 824 -> 1013 MB/s median, 882 -> 1081 MB/s best (zlib
// level 1 unpack 211 MB/s median in the same rounds); BM_UnpackFast/1 1531 -> 1494 MB/s median.
#include "acore/adelta.h"
#include "acore/apack.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 2 MB of main memory (code-like byte patterns with repeated routines, tables of 32-bit
// values, zero-filled areas) and 1 MB of video memory (16-bit pixels of a smooth picture).
const Bytes &stateBuffer()
{
    static const Bytes buffer = [] {
        std::mt19937 rng(1);
        Bytes out;
        out.reserve(3 << 20);
        while (out.size() < (2u << 20)) {
            const size_t length = std::min<size_t>(4096 + rng() % 28672, (2u << 20) - out.size());
            switch (rng() % 4) {
            case 0: out.insert(out.end(), length, 0); break;
            case 1: // code: words from a small vocabulary, with earlier runs copied again
                for (size_t k = 0; k < length;) {
                    if (out.size() > 4096 && rng() % 8 == 0) {
                        const size_t from = out.size() - 1 - rng() % 4000;
                        const size_t n = std::min<size_t>(16 + rng() % 48, length - k);
                        for (size_t j = 0; j < n; ++j) out.push_back(out[from + j]);
                        k += n;
                    } else {
                        const uint32_t word =
                            0xE0000000u | (rng() % 64) << 20 | (rng() % 16) << 12 | (rng() % 256);
                        for (int b = 0; b < 4 && k < length; ++b, ++k)
                            out.push_back(uint8_t(word >> (8 * b)));
                    }
                }
                break;
            case 2: { // table of slowly growing 32-bit values
                uint32_t v = rng();
                for (size_t k = 0; k < length; ++k) {
                    if (k % 4 == 0) v += 1 + rng() % 40;
                    out.push_back(uint8_t(v >> (8 * (k % 4))));
                }
                break;
            }
            default: // sparse data
                for (size_t k = 0; k < length; ++k) out.push_back(rng() % 16 == 0 ? uint8_t(rng()) : 0);
                break;
            }
        }
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) {
                const int r = int(15.5 + 15.5 * std::sin(x / 90.0 + y / 70.0));
                const int g = (x * 31 / 1024 + (rng() % 3 == 0)) & 31;
                const int b = (y / 16) & 31;
                const uint16_t pixel = uint16_t(r << 10 | g << 5 | b);
                out.push_back(uint8_t(pixel));
                out.push_back(uint8_t(pixel >> 8));
            }
        return out;
    }();
    return buffer;
}

// A 128 x 128 ARGB picture: a gradient sky, flat shapes and a noisy ground.
const Bytes &pictureBuffer()
{
    static const Bytes buffer = [] {
        std::mt19937 rng(2);
        Bytes out;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                uint32_t argb;
                if ((x - 40) * (x - 40) + (y - 40) * (y - 40) < 400)
                    argb = 0xFFFFD020;
                else if (y > 90)
                    argb = 0xFF204010 + uint32_t(rng() % 24) * 0x010100;
                else
                    argb = 0xFF000000 | uint32_t(40 + y) << 16 | uint32_t(80 + y) << 8 | 0xE0;
                for (int b = 0; b < 4; ++b) out.push_back(uint8_t(argb >> (8 * b)));
            }
        return out;
    }();
    return buffer;
}

const Bytes &dataset(int which)
{
    return which == 0 ? stateBuffer() : pictureBuffer();
}

const char *datasetName(int which)
{
    return which == 0 ? "state 3 MB" : "picture 64 KB";
}

using Packer = AData (*)(const uint8_t *, int);

void packBench(benchmark::State &state, Packer pack)
{
    const Bytes &in = dataset(int(state.range(0)));
    state.SetLabel(datasetName(int(state.range(0))));
    int64_t packedSize = 0;
    for (auto _ : state) {
        const AData packed = pack(in.data(), int(in.size()));
        packedSize = packed.size();
        benchmark::DoNotOptimize(packed.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(packedSize) / double(in.size());
}

void unpackBench(benchmark::State &state, Packer pack)
{
    const Bytes &in = dataset(int(state.range(0)));
    state.SetLabel(datasetName(int(state.range(0))));
    const AData packed = pack(in.data(), int(in.size()));
    for (auto _ : state) {
        const AData out = unpackData(packed.constData(), packed.size(), int(in.size()));
        if (out.size() != int(in.size())) state.SkipWithError("unpacked size differs");
        benchmark::DoNotOptimize(out.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(packed.size()) / double(in.size());
}

void zlibPack(benchmark::State &state, int level)
{
    const Bytes &in = dataset(int(state.range(0)));
    state.SetLabel(datasetName(int(state.range(0))));
    Bytes out(compressBound(uLong(in.size())));
    uLongf packedSize = 0;
    for (auto _ : state) {
        packedSize = uLongf(out.size());
        compress2(out.data(), &packedSize, in.data(), uLong(in.size()), level);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(packedSize) / double(in.size());
}

void zlibUnpack(benchmark::State &state, int level)
{
    const Bytes &in = dataset(int(state.range(0)));
    state.SetLabel(datasetName(int(state.range(0))));
    Bytes packed(compressBound(uLong(in.size())));
    uLongf packedSize = uLongf(packed.size());
    compress2(packed.data(), &packedSize, in.data(), uLong(in.size()), level);
    Bytes out(in.size());
    for (auto _ : state) {
        uLongf outSize = uLongf(out.size());
        uncompress(out.data(), &outSize, packed.data(), packedSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(packedSize) / double(in.size());
}

void BM_PackFast(benchmark::State &state)
{
    packBench(state, packDataFast);
}
void BM_PackData(benchmark::State &state)
{
    packBench(state, packData);
}
void BM_PackFiltered(benchmark::State &state)
{
    packBench(state, packDataFiltered);
}
void BM_ZlibPack1(benchmark::State &state)
{
    zlibPack(state, 1);
}
void BM_ZlibPack6(benchmark::State &state)
{
    zlibPack(state, 6);
}
void BM_UnpackFast(benchmark::State &state)
{
    unpackBench(state, packDataFast);
}
void BM_UnpackData(benchmark::State &state)
{
    unpackBench(state, packData);
}
void BM_UnpackFiltered(benchmark::State &state)
{
    unpackBench(state, packDataFiltered);
}
void BM_ZlibUnpack1(benchmark::State &state)
{
    zlibUnpack(state, 1);
}
void BM_ZlibUnpack6(benchmark::State &state)
{
    zlibUnpack(state, 6);
}

BENCHMARK(BM_PackFast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackFiltered)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibPack1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibPack6)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackFast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackFiltered)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUnpack1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUnpack6)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A save-state delta: the 3 MB record with 1 % of its bytes changed in short bursts.
void BM_MakeDelta(benchmark::State &state)
{
    const Bytes &a = stateBuffer();
    Bytes b = a;
    std::mt19937 rng(3);
    size_t changed = 0;
    while (changed < a.size() / 100) {
        const size_t at = rng() % (b.size() - 16);
        const size_t n = 1 + rng() % 16;
        for (size_t k = 0; k < n; ++k) b[at + k] ^= uint8_t(1 + rng() % 255);
        changed += n;
    }
    int64_t deltaSize = 0;
    for (auto _ : state) {
        const AData delta = makeDelta(a.data(), int(a.size()), b.data());
        deltaSize = delta.size();
        benchmark::DoNotOptimize(delta.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
    state.counters["ratio"] = double(deltaSize) / double(a.size());
    const AData delta = makeDelta(a.data(), int(a.size()), b.data());
    Bytes record = a;
    if (!applyDelta(delta.constData(), delta.size(), record.data(), int(record.size())) || record != b)
        state.SkipWithError("delta does not apply");
}
BENCHMARK(BM_MakeDelta)->Unit(benchmark::kMillisecond);

} // namespace
