// A Frontend that keeps what the 8-bit chips and machines hand to the host: audio frames,
// presented pictures, screen formats and border colours. Installs itself as gFrontend for
// its lifetime.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/frontend.h"

struct RecordingFrontend : Frontend {
    std::vector<int16_t> audio; // left, right, left, right, ...
    std::vector<feScreenFormat> formats;
    std::vector<uint16_t> lastPicture;
    int presents = 0;
    int flushes = 0;
    uint8_t border[3] = {};
    bool keepAudio = true;
    Frontend *previous;

    RecordingFrontend() : previous(gFrontend) { gFrontend = this; }
    ~RecordingFrontend() override { gFrontend = previous; }

    void xSetScreenFormat(int, const feScreenFormat *format) override { formats.push_back(*format); }
    void xSetBorderColor(int, uint8_t red, uint8_t green, uint8_t blue) override
    {
        border[0] = red;
        border[1] = green;
        border[2] = blue;
    }
    void xPresentFrame(int, const void *pixels) override
    {
        ++presents;
        if (!pixels || formats.empty()) return;
        const feScreenFormat &format = formats.back();
        lastPicture.assign(size_t(format.width) * size_t(format.height), 0);
        std::memcpy(lastPicture.data(), pixels, lastPicture.size() * 2);
    }
    void xPushAudio(const void *frame, int bytes) override
    {
        if (!keepAudio || bytes != 4) return;
        int16_t pair[2];
        std::memcpy(pair, frame, 4);
        audio.push_back(pair[0]);
        audio.push_back(pair[1]);
    }
    void xFlushAudio() override { ++flushes; }
};
