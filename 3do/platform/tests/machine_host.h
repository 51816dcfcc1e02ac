// Whole-machine tests run on the recording host (testsupport/recording_frontend.h): it
// records pictures, serves media from byte vectors by media index, and keeps the audio
// frames and debug files the machine hands over. Media are synthetic: ROM images assembled by
// the tests, never a real console's.
#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/recording_frontend.h"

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
