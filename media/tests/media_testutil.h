// Shared by the media tests: images made of chosen bytes, an adapter with sectors over a
// plain file, and a file that records the reads it is asked for.
#pragma once

#include "media/dumpadapter.h"

#include "testsupport/scratch_dir.h"

#include "acore/alog.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out) b = uint8_t(rng());
    return out;
}

// Text-like bytes that the packers shrink a lot.
inline Bytes repetitiveBytes(size_t n)
{
    static const char pattern[] = "The 3DO disc sector holds 2048 bytes of user data. ";
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(pattern[i % (sizeof pattern - 1)] + (i / 4096) % 3);
    return out;
}

inline std::string asString(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline Bytes asBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A medium of fixed-size sectors that are the whole file from byte 0 (or, with a lead, the
// file after that many bytes, while the logical image stays the whole file).
class SectorAdapter : public dumpAdapter {
public:
    SectorAdapter(AFileProto *file, int sectorBytes, int64_t lead = 0)
        : dumpAdapter(file), sectorBytes(sectorBytes), lead(lead)
    {}
    int sectorSize() override { return sectorBytes; }
    bool seekSector(int64_t sector) override
    {
        return sector >= 0 && sector < sectorCount() && seek(lead + sector * sectorBytes);
    }
    bool readSector(void *buffer) override
    {
        if (failFrom >= 0 && currentSector() >= failFrom) return false;
        return read(buffer, sectorBytes) == sectorBytes;
    }
    int64_t sectorCount() override { return (size() - lead) / sectorBytes; }
    int64_t currentSector() override { return (pos() - lead) / sectorBytes; }

    // Sector reads fail from this sector on (-1: never).
    int64_t failFrom = -1;

private:
    int sectorBytes;
    int64_t lead;
};

// A plain medium whose reads fail once they reach a byte position.
class FailingAdapter : public dumpAdapter {
public:
    FailingAdapter(AFileProto *file, int64_t failAt) : dumpAdapter(file), failAt(failAt) {}
    int read(void *buffer, int n) override
    {
        if (pos() + n > failAt) return -1;
        return dumpAdapter::read(buffer, n);
    }

private:
    int64_t failAt;
};

// An AFile that logs the length of every read asked of it.
class LoggingFile : public AFile {
public:
    using AFile::AFile;
    int read(void *buffer, int n) override
    {
        reads.push_back(n);
        return AFile::read(buffer, n);
    }
    std::vector<int> reads;
};

inline AFile *openedFile(const AString &path, int mode = AFileProto::Read)
{
    AFile *file = new AFile(path);
    file->open(mode);
    return file;
}

// All the bytes a file gives from position 0, read in pieces of the given size.
inline Bytes readAll(AFileProto &file, int piece = 4096)
{
    Bytes out;
    if (!file.seek(0)) return out;
    Bytes buffer(static_cast<size_t>(piece));
    for (;;) {
        const int n = file.read(buffer.data(), piece);
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// Collects the lines written to the program's log while it exists.
class DebugCapture {
public:
    DebugCapture() { previous = aSetLogSink(&DebugCapture::collect); }
    ~DebugCapture() { aSetLogSink(previous); }
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> collected;
        return collected;
    }

private:
    aLogSink previous;
    static void collect(const AString &text) { lines().push_back(text.constData()); }
};
