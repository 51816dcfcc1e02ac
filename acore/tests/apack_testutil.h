// Small helpers shared by the codec tests.
#pragma once

#include "acore/adata.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace codectest {

using Bytes = std::vector<uint8_t>;

// "04 04 61" -> {0x04, 0x04, 0x61}; blanks are ignored.
inline Bytes hex(const std::string &text)
{
    Bytes out;
    // The first digit of a pair waits here, and -1 means none is waiting. Skipped characters leave
    // it alone, so a blank may even split a pair; a lone last digit is dropped.
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline Bytes bytesOf(const AData &d)
{
    return Bytes(d.constData(), d.constData() + d.size());
}

inline Bytes repeat(const Bytes &unit, int times)
{
    // Zero or negative times give an empty result.
    Bytes out;
    for (int k = 0; k < times; ++k) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Test data of the kinds the codec meets: noise, a small alphabet, long runs, records of
// slowly changing fields, and a machine-state-like mix of zero pages, tables and code.
inline Bytes randomBytes(std::mt19937 &rng, size_t n, int alphabet = 256)
{
    Bytes out(n);
    // The remainder keeps values below alphabet: 16 gives 0 to 15, and 256 the full byte range.
    // Alphabet must not be 0.
    for (auto &b : out) b = uint8_t(rng() % unsigned(alphabet));
    return out;
}

inline Bytes runs(std::mt19937 &rng, size_t n)
{
    Bytes out;
    while (out.size() < n) {
        // About three runs in four are zeros; a second number is drawn just for the others.
        const uint8_t value = uint8_t(rng() % 4 == 0 ? rng() : 0);
        const size_t length = 1 + rng() % 300;
        // The last run is cut so that the result has exactly n bytes.
        out.insert(out.end(), std::min(length, n - out.size()), value);
    }
    return out;
}

inline Bytes records(std::mt19937 &rng, size_t n)
{
    Bytes out;
    uint16_t a = uint16_t(rng()), b = uint16_t(rng());
    uint8_t c = uint8_t(rng());
    while (out.size() < n) {
        // Per record a rises by 3 to 5, b falls by 7 and c rises by 1 about once in eight. Below,
        // a is stored low byte first and b high byte first, so both byte orders occur in the same
        // record.
        a = uint16_t(a + 3 + rng() % 3);
        b = uint16_t(b - 7);
        c = uint8_t(c + (rng() % 8 == 0));
        const uint8_t record[5] = {uint8_t(a), uint8_t(a >> 8), uint8_t(b >> 8), uint8_t(b), c};
        for (uint8_t v : record)
            if (out.size() < n) out.push_back(v);
    }
    return out;
}

inline Bytes stateLike(std::mt19937 &rng, size_t n)
{
    Bytes out;
    while (out.size() < n) {
        const size_t left = n - out.size();
        // Parts have 256 to 8447 bytes, except that the last one may be shorter to end at n.
        const size_t length = std::min(left, size_t(256 + rng() % 8192));
        Bytes part;
        switch (rng() % 4) {
        case 0: part.assign(length, 0); break;
        case 1: part = records(rng, length); break;
        case 2: part = randomBytes(rng, length, 16); break;
        default: part = randomBytes(rng, length); break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace codectest
