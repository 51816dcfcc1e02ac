// The headless host of the tests and benchmarks.
//
// ScopedFrontend installs any Frontend as gFrontend for a scope and puts the previous one
// back after, so no test or benchmark swaps gFrontend by hand.
//
// WithMediaTable<Base> adds the host's media table to a Frontend (or to the window's
// QFrontend): the media calls resolve against byte images held by media index, the way the
// collection's adapters serve them in the program (whole-medium reads and writes from the
// start, 2048-byte sectors for a disc, a lower-case hexadecimal MD5 digest).
//
// RecordingFrontend is a Frontend with a media table that records what devices hand to the
// host: screen formats, border colours, uploaded rows, presented frames and draw-batch lists
// in call order, the audio frames, the debug files and the log lines. It keeps its own copy
// of every screen's picture, built only from the uploaded and presented pixels, so a test
// sees what the host would show; savePng writes that copy for a person to look at. It
// installs itself as gFrontend for its lifetime.
//
//   RecordingFrontend host;
//   host.attach(1, biosImage);
//   vdlp3DO vdlp("VDLP", nullptr, vram, 0, false);
//   ... run a field ...
//   EXPECT_EQ(host.presents.size(), 1u);
//   host.savePng("field.png", 0);
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "acore/adigest.h"
#include "machine/frontend.h"

// Installs a frontend (or none) as gFrontend until the end of the scope.
class ScopedFrontend {
public:
    explicit ScopedFrontend(Frontend *frontend) : previous(gFrontend) { gFrontend = frontend; }
    ~ScopedFrontend() { gFrontend = previous; }
    ScopedFrontend(const ScopedFrontend &) = delete;
    ScopedFrontend &operator=(const ScopedFrontend &) = delete;

private:
    Frontend *previous;
};

// One medium of the media table.
struct TestMedium {
    std::vector<uint8_t> bytes;
    std::string digest; // what xMediaDigest answers; empty: the MD5 of the bytes
    bool writable = true;
    int writes = 0; // xMediaWrite calls, refused ones included
};

template <class Base>
class WithMediaTable : public Base {
public:
    using Base::Base;

    std::map<int, TestMedium> media;
    int discPosition = 0; // the sector the next xMediaReadSector reads

    void attach(int index, std::vector<uint8_t> bytes) { media[index].bytes = std::move(bytes); }

    AString xMediaDigest(int index) override
    {
        const TestMedium *medium = find(index);
        if (!medium) return AString();
        if (!medium->digest.empty()) return AString(medium->digest.c_str());
        ADigest md5(1);
        md5.update(medium->bytes.data(), int(medium->bytes.size()));
        return md5.result().toHex(false);
    }
    int xMediaRead(int index, void *buffer, int size) override
    {
        const TestMedium *medium = find(index);
        if (!medium) return -1;
        const int n = std::max(0, std::min(size, int(medium->bytes.size())));
        if (n > 0) std::memcpy(buffer, medium->bytes.data(), size_t(n));
        return n;
    }
    int xMediaWrite(int index, const void *buffer, int size) override
    {
        TestMedium *medium = find(index);
        if (!medium) return 0;
        ++medium->writes;
        if (!medium->writable || size < 0) return 0;
        const uint8_t *from = static_cast<const uint8_t *>(buffer);
        medium->bytes.assign(from, from + size);
        return 1;
    }
    int xMediaSeek(int index, int sector) override
    {
        const TestMedium *medium = find(index);
        if (!medium || sector < 0 || size_t(sector) >= medium->bytes.size() / 2048) return 0;
        discPosition = sector;
        return 1;
    }
    int xMediaReadSector(int index, void *buffer) override
    {
        const TestMedium *medium = find(index);
        if (!medium || discPosition < 0 || size_t(discPosition) >= medium->bytes.size() / 2048) return 0;
        std::memcpy(buffer, medium->bytes.data() + 2048 * size_t(discPosition++), 2048);
        return 2048;
    }
    int xMediaSize(int index) override
    {
        const TestMedium *medium = find(index);
        return medium ? int(medium->bytes.size() / 2048) : 0;
    }

private:
    TestMedium *find(int index)
    {
        auto it = media.find(index);
        return it == media.end() ? nullptr : &it->second;
    }
};

// Writes 8-bit RGB (channels 3) or RGBA (channels 4) pixels, rows top first, as a PNG file.
bool writePng(const std::string &path, int width, int height, int channels, const uint8_t *pixels);

class RecordingFrontend : public WithMediaTable<Frontend> {
public:
    struct Upload {
        int screen;
        int firstLine;
        int lineCount;
    };
    struct Border {
        int screen;
        uint8_t red, green, blue;
    };
    struct Screen {
        feScreenFormat format{};
        int bytesPerPixel = 0;
        std::vector<uint8_t> picture; // rows as uploaded; zero until a row arrives
    };

    RecordingFrontend();
    ~RecordingFrontend() override;

    void xSetScreenFormat(int screen, const feScreenFormat *format) override;
    void xSetBorderColor(int screen, uint8_t red, uint8_t green, uint8_t blue) override;
    void xUploadLines(int screen, int firstLine, int lineCount, const void *picture) override;
    void xPresentFrame(int screen, const void *pixels) override;
    int xCreateProgramm(const char *name, int textureUnits) override;
    int xGetUniformLocation(int program, const char *name) override;
    void xDrawBatch(const feDrawList *list, int extra) override;
    void xSetAudioFormat(const feAudioFormat *format) override;
    void xPushAudio(const void *frame, int bytes) override;
    void xFlushAudio() override;
    void xWriteDebugFile(const AString &name, const void *data, int size, int swizzle) override;
    void xLog(const AString &line) override;

    // Bytes per pixel of a screen-format code: the sum of the four 4-bit component sizes, or
    // bits 16-23 for codes above 0xFFFF, rounded up to whole bytes.
    static int bytesPerPixel(int format);

    // The recorded picture of a screen (null before its format was announced).
    const Screen *screenAt(int screen) const;
    // The recorded picture of the screen presented last; empty before the first present.
    const std::vector<uint8_t> &lastPicture() const;
    // 24-bit colour (red in bits 0-7) of a pixel of the recorded picture; 0 outside it.
    uint32_t pixel(int screen, int x, int y) const;
    bool savePng(const std::string &path, int screen) const;
    // Forgets the recorded calls (not the pictures).
    void clearCalls();

    // The calls in order: "format", "border", "upload", "present", "program", "draw".
    std::vector<std::string> calls;
    std::vector<feScreenFormat> formats;
    std::vector<Border> borders;
    std::vector<Upload> uploads;
    std::vector<int> presents;             // screen of each present
    std::vector<feDrawList> drawLists;     // copies of the lists drawn
    std::vector<std::string> programNames; // in creation order; handle = 100 + index
    std::vector<std::string> uniformNames; // location = 1 + index

    feAudioFormat audioFormat{};
    std::vector<int16_t> audio; // 4-byte frames as left, right, left, right, ...
    bool keepAudio = true;      // false: frames pushed are dropped
    int flushes = 0;

    std::map<std::string, std::vector<uint8_t>> debugFiles; // by name, swizzle undone
    std::vector<std::string> logLines;

private:
    std::vector<Screen> screens;
    ScopedFrontend installed{this};
};
