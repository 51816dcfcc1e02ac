// Small helpers shared by the media code: little-endian fields of stored formats and reads
// that insist on a whole buffer.
#pragma once

#include <cstdint>

namespace media {

inline uint64_t loadLittleEndian(const uint8_t *bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

inline void storeLittleEndian(uint8_t *bytes, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

// Repeats readSome(buffer, n) until n bytes came or it gives none (end or error); returns
// the bytes read. A plain file's read is one system transfer and may come back short.
template <typename ReadSome>
int readFully(ReadSome &&readSome, uint8_t *buffer, int n)
{
    int total = 0;
    while (total < n) {
        const int got = readSome(buffer + total, n - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

} // namespace media
