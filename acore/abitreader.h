// ABitReader: fixed-width bit fields, most significant bit first, from a byte stream that
// lives in emulated memory. It holds no bytes: every byte is fetched from its owner through
// a delegate with the byte's emulated address (the CEL engine decodes sprite rows this way).
#pragma once

#include <cstdint>

#include "acore/adelegate.h"

class ABitReader {
public:
    uint32_t base = 0;                   // emulated address of byte 0 of the stream; 0 = no stream
    int32_t offset = 0;                  // index of the current byte
    int32_t bitPos = 0;                  // bits of the current byte already consumed, 0..7 (bit 7 first)
    int32_t bitsPerRead = 8;             // width of one field, 1..32
    ADelegate<uint8_t(uint32_t)> source; // the byte at an emulated address
    uint8_t fixedByte = 0;               // what every fetch gives while source is unbound

    // The next bitsPerRead bits of the stream; 0, with nothing moved, when base is 0.
    uint32_t read();
    // Sets bitsPerRead from bits (taken as an unsigned byte; 0 counts as 1, above 32 as
    // 32), then reads.
    uint32_t read(int bits);
    // As read, with byte index o fetched from base + (o mod run) + (o / run) * 2 * run:
    // the frame buffer's layout, where a stream takes run bytes of every 2 * run. Run 0
    // fetches from base + o.
    uint32_t readInterleaved(uint32_t run);

private:
    template <class Address>
    uint32_t readWith(Address address);
    uint8_t fetch(uint32_t address) const { return source.isBound() ? source(address) : fixedByte; }
};
