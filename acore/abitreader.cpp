/*
 * Extracts bit fields in readWith, which turns each byte index into an address through the mapping
 * its caller passes, so linear and interleaved reads share one position and one extraction path.
 */
#include "acore/abitreader.h"

namespace {

inline uint32_t lowMask(int n)
{
    return (1u << n) - 1; // n = 0..8
}

} // namespace

template <class Address>
uint32_t ABitReader::readWith(Address address)
{
    if (base == 0) return 0;
    // The owner writes these fields directly; values outside their ranges are taken to
    // the nearest meaningful one instead of shifting by nonsense amounts.
    const int n = bitsPerRead < 1 ? 1 : (bitsPerRead > 32 ? 32 : bitsPerRead);
    const int c = bitPos & 7;
    uint32_t o = uint32_t(offset);

    // Strictly less: a field that ends on the byte's last bit takes the path below, which advances
    // offset.
    if (n < 8 - c) {
        bitPos = c + n;
        return (uint32_t(fetch(address(o))) >> (8 - c - n)) & lowMask(n);
    }
    uint32_t value = 0;
    int remaining = n;
    // With c = 6 and n = 12 this takes 2 bits here, 8 from the next byte and the top 2 of the
    // third, leaving offset on that third byte with bitPos 2.
    if (c > 0) {
        value = fetch(address(o)) & lowMask(8 - c);
        ++o;
        remaining = n - (8 - c);
    }
    while (remaining > 7) {
        value = (value << 8) | fetch(address(o));
        ++o;
        remaining -= 8;
    }
    if (remaining > 0) value = (value << remaining) | (uint32_t(fetch(address(o))) >> (8 - remaining));
    offset = int32_t(o);
    bitPos = remaining;
    return value;
}

uint32_t ABitReader::read()
{
    return readWith([this](uint32_t o) { return base + o; });
}

uint32_t ABitReader::read(int bits)
{
    const uint8_t count = uint8_t(bits);
    bitsPerRead = count == 0 ? 1 : (count > 32 ? 32 : count);
    return read();
}

uint32_t ABitReader::readInterleaved(uint32_t run)
{
    if (run == 0) return read();
    // With run 4, index 3 maps to base + 3 and index 4 to base + 8.
    return readWith([this, run](uint32_t o) { return base + o % run + (o / run) * 2 * run; });
}
