// Media throughput: signature computation of a plain image against sha1sum + md5sum on the
// same file, packing into a binar archive and reading it back, and the time to open the
// archive of a full CD (330,000 sectors of 2048 bytes).
#include "bench/bench_scratch.h"
#include "media/dumpadapter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A private folder for the images and archives, removed with its contents at exit.
const std::string &scratch()
{
    return benchScratch("stelvar_media_bench");
}

// An image of 2048-byte sectors the packers shrink about as much as game data: runs of
// text, small counters and random bytes, with every fourth sector a repeat.
std::vector<uint8_t> discLikeImage(size_t sectors)
{
    std::vector<uint8_t> image(sectors * 2048);
    std::mt19937 rng(5);
    for (size_t s = 0; s < sectors; ++s) {
        uint8_t *sector = image.data() + s * 2048;
        if (s % 4 == 3 && s > 8) {
            std::copy(sector - 8 * 2048, sector - 7 * 2048, sector);
            continue;
        }
        for (int i = 0; i < 2048; ++i) {
            switch ((i / 256 + s) % 3) {
            case 0: sector[i] = uint8_t("sector data of a game disc "[i % 27]); break;
            case 1: sector[i] = uint8_t(i / 4 + s); break;
            default: sector[i] = uint8_t(rng() & 0x0F); break;
            }
        }
    }
    return image;
}

std::string writeImage(const std::string &name, const std::vector<uint8_t> &bytes)
{
    const std::string path = scratch() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

AFile *readFile(const std::string &path)
{
    AFile *file = new AFile(AString(path.c_str()));
    file->open(AFileProto::Read);
    return file;
}

// Sectors of 2048 bytes that are the whole plain file.
class PlainDisc : public dumpAdapter {
public:
    using dumpAdapter::dumpAdapter;
    int sectorSize() override { return 2048; }
    bool seekSector(int64_t sector) override { return seek(sector * 2048); }
    bool readSector(void *buffer) override { return read(buffer, 2048) == 2048; }
    int64_t sectorCount() override { return size() / 2048; }
    int64_t currentSector() override { return pos() / 2048; }
};

const std::string &signatureImage()
{
    static const std::string path = writeImage("signature.bin", std::vector<uint8_t>(64u << 20, 0x5A));
    return path;
}

void BM_SignatureOfPlainImage(benchmark::State &state)
{
    const std::string &image = signatureImage();
    for (auto _ : state) {
        dumpAdapter adapter(readFile(image));
        benchmark::DoNotOptimize(adapter.calcSignature(true));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (64 << 20));
}

// The same work done by the system tools: one SHA-1 pass and one MD5 pass over the file.
void BM_Sha1sumAndMd5sum(benchmark::State &state)
{
    const std::string command =
        "sha1sum " + signatureImage() + " > /dev/null && md5sum " + signatureImage() + " > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * (64 << 20));
}

const std::vector<uint8_t> &packImage()
{
    static const std::vector<uint8_t> image = discLikeImage(4096); // 8 MiB
    return image;
}

void BM_PackPlainBlocks(benchmark::State &state)
{
    const std::string source = writeImage("pack.bin", packImage());
    const AString target = (scratch() + "/plain.binar").c_str();
    for (auto _ : state) {
        dumpAdapter adapter(readFile(source));
        if (packBinAr(&adapter, target, "SMS", "Cartridge") != binArPackResult::Done)
            state.SkipWithError("pack failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packImage().size()));
}

void BM_PackSectors(benchmark::State &state)
{
    const std::string source = writeImage("pack.bin", packImage());
    const AString target = (scratch() + "/disc.binar").c_str();
    for (auto _ : state) {
        PlainDisc adapter(readFile(source));
        if (packBinAr(&adapter, target, "3DO", "CD-ROM") != binArPackResult::Done)
            state.SkipWithError("pack failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packImage().size()));
}

// Sequential reads of the sector archive in pieces of the given size.
void BM_ReadArchive(benchmark::State &state)
{
    const std::string source = writeImage("pack.bin", packImage());
    const AString target = (scratch() + "/read.binar").c_str();
    {
        PlainDisc adapter(readFile(source));
        packBinAr(&adapter, target, "3DO", "CD-ROM");
    }
    const int piece = int(state.range(0));
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    for (auto _ : state) {
        binArFile reader(target);
        int64_t total = 0;
        for (int n; (n = reader.read(buffer.data(), piece)) > 0;) total += n;
        if (total != int64_t(packImage().size())) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packImage().size()));
}

// A full CD: 330,000 sectors, each stamped with its number so that none repeats, made on the
// fly instead of from a 675 MB file.
class StampedDisc : public dumpAdapter {
public:
    static constexpr int64_t kSectors = 330000;
    StampedDisc() : dumpAdapter(nullptr)
    {
        dumpSignature identity;
        identity.size = size();
        setSignature(identity);
    }
    bool isValid() override { return true; }
    int64_t size() override { return kSectors * 2048; }
    bool seek(int64_t position) override
    {
        at = position;
        return true;
    }
    int64_t pos() override { return at; }
    int read(void *, int) override { return -1; }
    int sectorSize() override { return 2048; }
    bool seekSector(int64_t sector) override { return seek(sector * 2048); }
    bool readSector(void *buffer) override
    {
        uint8_t *bytes = static_cast<uint8_t *>(buffer);
        std::fill(bytes, bytes + 2048, uint8_t(0));
        const int64_t sector = at / 2048;
        for (int i = 0; i < 2048; i += 512) std::memcpy(bytes + i, &sector, sizeof sector);
        at += 2048;
        return true;
    }
    int64_t sectorCount() override { return kSectors; }
    int64_t currentSector() override { return at / 2048; }

private:
    int64_t at = 0;
};

void BM_OpenFullCdArchive(benchmark::State &state)
{
    static const AString target = [] {
        const AString path = (scratch() + "/fullcd.binar").c_str();
        StampedDisc disc;
        packBinAr(&disc, path, "3DO", "CD-ROM");
        return path;
    }();
    for (auto _ : state) {
        binArFile reader(target);
        if (reader.mode == 0 || reader.offsets().count() != StampedDisc::kSectors)
            state.SkipWithError("archive did not open");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * StampedDisc::kSectors);
}

} // namespace

// Hashing reads the image twice (SHA-1 with MD5, then the fast MD5), the tools once each.
BENCHMARK(BM_SignatureOfPlainImage)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Sha1sumAndMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PackPlainBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackSectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadArchive)->Arg(2048)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFullCdArchive)->Unit(benchmark::kMillisecond);
