#include "acore/avarint.h"

#include <algorithm>

namespace {

int clampGroupBits(int groupBits, int highest)
{
    return std::clamp(groupBits, 1, highest);
}

// Reads one 7-bit-group form of at most maxBytes bytes; the value is kept modulo 2^64 and
// the caller narrows it.
int readForm(uint64_t *value, const uint8_t *data, int len, int maxBytes)
{
    *value = 0;
    if (!data || len <= 0) return -1;
    uint64_t result = 0;
    uint64_t offset = 0; // S(k): the values taken by the shorter forms
    for (int k = 0; k < maxBytes; ++k) {
        if (k >= len) return -1;
        const uint8_t byte = data[k];
        const int shift = 7 * k;
        if (!(byte & 0x80)) {
            result += uint64_t(byte) << shift;
            *value = result + offset;
            return k + 1;
        }
        result += uint64_t(byte & 0x7F) << shift;
        if (shift + 7 < 64) offset += uint64_t(1) << (shift + 7);
    }
    return -1;
}

} // namespace

int encodeVarint(uint64_t value, int groupBits, uint8_t *out)
{
    const int g = clampGroupBits(groupBits, 7);
    const uint64_t flag = uint64_t(1) << g;
    int n = 0;
    // Each flagged group stands for itself plus one whole step of the next group, which is
    // why the remainder drops by one after the shift.
    while (value >= flag) {
        out[n++] = uint8_t(flag | (value & (flag - 1)));
        value = (value >> g) - 1;
    }
    out[n++] = uint8_t(value);
    return n;
}

int writeVarint(uint32_t value, int groupBits, AData &out)
{
    uint8_t bytes[12];
    const int n = encodeVarint(value, groupBits, bytes);
    out.append(bytes, n);
    return n;
}

int writeVarint64(uint64_t value, int groupBits, AData &out)
{
    uint8_t bytes[12];
    const int n = encodeVarint(value, groupBits, bytes);
    out.append(bytes, n);
    return n;
}

int varintLength(uint32_t value, int groupBits)
{
    uint8_t bytes[12];
    return encodeVarint(value, groupBits, bytes);
}

int readVarint(uint32_t *value, const uint8_t *data, int len)
{
    uint64_t wide = 0;
    const int used = readForm(&wide, data, len, 5);
    *value = uint32_t(wide);
    return used;
}

int readVarint64(uint64_t *value, const uint8_t *data, int len)
{
    return readForm(value, data, len, 10);
}

int writeArrayVarint(uint32_t value, int groupBits, ATArray<int> &groups)
{
    const int g = clampGroupBits(groupBits, 30);
    const uint64_t flag = uint64_t(1) << g;
    uint64_t rest = value;
    int n = 0;
    while (rest >= flag) {
        groups.append(int(flag | (rest & (flag - 1))));
        rest = (rest >> g) - 1;
        ++n;
    }
    groups.append(int(rest));
    return n + 1;
}

int readArrayVarint(int *value, int groupBits, const ATArray<int> &groups)
{
    *value = 0;
    const int g = clampGroupBits(groupBits, 30);
    const uint32_t flag = uint32_t(1) << g;
    const int count = groups.count();
    uint64_t result = 0;
    uint64_t offset = 0;
    for (int k = 0; k < count; ++k) {
        const uint32_t element = uint32_t(groups[k]);
        const int shift = g * k;
        if (!(element & flag)) {
            result += uint64_t(element & (flag - 1)) << shift;
            *value = int(uint32_t(result + offset));
            return k + 1;
        }
        // k + 1 flagged groups of g bits; the form stops being a 32-bit value there.
        if (shift + g >= 32) return -1;
        result += uint64_t(element & (flag - 1)) << shift;
        offset += uint64_t(1) << (shift + g);
    }
    return -1;
}
