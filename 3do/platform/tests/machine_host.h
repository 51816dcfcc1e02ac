// A host for whole-machine tests: records pictures like RecordingFrontend, serves media from
// byte vectors by media index, and keeps the audio samples and debug files the machine hands
// over. Media are synthetic: ROM images assembled by the tests, never a real console's.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "testsupport/recording_frontend.h"

class MachineHost : public RecordingFrontend {
public:
    struct Medium {
        std::vector<uint8_t> bytes;
        std::string digest;
        bool writable = true;
        int writes = 0;
    };
    std::map<int, Medium> media;
    std::vector<uint32_t> samples;
    std::map<std::string, std::vector<uint8_t>> debugFiles;
    std::vector<std::string> logLines;
    feAudioFormat audio{};
    int flushes = 0;

    AString xMediaDigest(int index) override
    {
        auto it = media.find(index);
        return it == media.end() ? AString()
                                 : AString(it->second.digest.empty() ? "0" : it->second.digest.c_str());
    }
    int xMediaRead(int index, void *buffer, int size) override
    {
        auto it = media.find(index);
        if (it == media.end()) return -1;
        const int n = std::min<int>(size, int(it->second.bytes.size()));
        std::memcpy(buffer, it->second.bytes.data(), size_t(n));
        return n;
    }
    int xMediaWrite(int index, const void *buffer, int size) override
    {
        auto it = media.find(index);
        if (it == media.end()) return 0;
        ++it->second.writes;
        if (!it->second.writable) return 0;
        const uint8_t *p = static_cast<const uint8_t *>(buffer);
        it->second.bytes.assign(p, p + size);
        return 1;
    }
    // The disc of media slot 0 in 2048-byte sectors.
    int xMediaSeek(int index, int sector) override
    {
        auto it = media.find(index);
        if (it == media.end() || sector < 0 || size_t(sector) >= it->second.bytes.size() / 2048) return 0;
        discPosition = sector;
        return 1;
    }
    int xMediaReadSector(int index, void *buffer) override
    {
        auto it = media.find(index);
        if (it == media.end() || size_t(discPosition) >= it->second.bytes.size() / 2048) return 0;
        std::memcpy(buffer, it->second.bytes.data() + 2048 * size_t(discPosition++), 2048);
        return 2048;
    }
    int xMediaSize(int index) override
    {
        auto it = media.find(index);
        return it == media.end() ? 0 : int(it->second.bytes.size() / 2048);
    }
    int discPosition = 0;

    void xSetAudioFormat(const feAudioFormat *format) override { audio = *format; }
    void xPushAudio(const void *frame, int bytes) override
    {
        uint32_t sample = 0;
        std::memcpy(&sample, frame, size_t(std::min(bytes, 4)));
        samples.push_back(sample);
    }
    void xFlushAudio() override { ++flushes; }
    void xWriteDebugFile(const AString &name, const void *data, int size, int swizzle) override
    {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) bytes[size_t(i)] = p[swizzle ? (i ^ 3) : i];
        debugFiles[name.constData()] = bytes;
    }
    void xLog(const AString &line) override { logLines.push_back(line.constData()); }
};

// A BIOS image: the program's bytes (big-endian ARM code) at the start of a 1 MB bank.
inline std::vector<uint8_t> biosImage(const std::vector<uint8_t> &program)
{
    std::vector<uint8_t> image(program);
    image.resize(0x100000, 0);
    return image;
}

// Big-endian words as the bytes of a ROM dump.
inline std::vector<uint8_t> bigEndianBytes(const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 3; i >= 0; --i) bytes.push_back(uint8_t(w >> (8 * i)));
    return bytes;
}
