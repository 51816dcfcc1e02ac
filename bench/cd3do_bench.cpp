// 3DO disc images from the page cache: the label scan of an image whose label stands at the
// end of the scanned megabyte, and sequential sector reads of plain and raw (2352-byte)
// images in MB/s. The goal for sector reads is above 500 MB/s; a 2x drive streams 0.3 MB/s.
#include "bench/bench_scratch.h"
#include "media/dumpadapter_3do_cd.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Sectors = 16384; // 32 MiB of user data

const std::string &scratch()
{
    return benchScratch("stelvar_cd3do_bench");
}

void putWord(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

// A volume header with a root directory of one empty block, then counting data.
std::vector<uint8_t> volume()
{
    std::vector<uint8_t> v(size_t(Sectors) * 2048);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 + i / 2048);
    const uint8_t label[8] = {1, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 1, 0};
    std::memcpy(v.data(), label, 8);
    putWord(v, 76, 2048);
    putWord(v, 80, Sectors);
    putWord(v, 88, 1);
    putWord(v, 92, 2048);
    putWord(v, 96, 0);
    putWord(v, 100, 1);
    return v;
}

std::string writeImage(const char *name, size_t leading, int pitch)
{
    const std::vector<uint8_t> v = volume();
    const std::string path = scratch() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> junk(leading, 0x11);
    out.write(junk.data(), std::streamsize(junk.size()));
    static const char sync[12] = {0,          char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                  char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0};
    const std::vector<char> filler(size_t(pitch > 2048 ? pitch - 2064 : 0), 0x55);
    for (int s = 0; s < Sectors; ++s) {
        if (pitch > 2048) {
            out.write(sync, 12);
            const char header[4] = {0, 2, 0, 1};
            out.write(header, 4);
        }
        out.write(reinterpret_cast<const char *>(v.data()) + size_t(s) * 2048, 2048);
        out.write(filler.data(), std::streamsize(filler.size()));
    }
    return path;
}

AFileProto *opened(const std::string &path)
{
    auto *file = new AFile(AString(path.c_str()));
    file->open(AFileProto::Read);
    return file;
}

void BM_LabelScan(benchmark::State &state)
{
    static const std::string path = writeImage("late_label.iso", 999992, 2048);
    for (auto _ : state) {
        dumpAdapter3DOcd cd(opened(path));
        if (!cd.isValid()) state.SkipWithError("label not found");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(BM_LabelScan)->Unit(benchmark::kMicrosecond);

void sectorReads(benchmark::State &state, const std::string &path)
{
    dumpAdapter3DOcd cd(opened(path));
    std::vector<uint8_t> sector(2048);
    for (auto _ : state) {
        cd.seekSector(0);
        for (int s = 0; s < Sectors; ++s)
            if (!cd.readSector(sector.data())) state.SkipWithError("short read");
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Sectors * 2048);
}

void BM_SectorReadsPlain(benchmark::State &state)
{
    static const std::string path = writeImage("plain.iso", 0, 2048);
    sectorReads(state, path);
}
BENCHMARK(BM_SectorReadsPlain)->Unit(benchmark::kMillisecond);

void BM_SectorReadsRaw2352(benchmark::State &state)
{
    static const std::string path = writeImage("raw.bin", 0, 2352);
    sectorReads(state, path);
}
BENCHMARK(BM_SectorReadsRaw2352)->Unit(benchmark::kMillisecond);

} // namespace
