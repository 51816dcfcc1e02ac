/*
 * Moves bit fields in and out of a byte array through getBits and putBits, which take an absolute
 * bit position and check no bounds; readSlow, write and reverseLast do that before calling them. A
 * zero m_size marks bytes the object does not own, so that one field decides whether the array may
 * be written or freed. A refused read or write leaves the position where it was.
 */
#include "acore/abitbuffer.h"

#include <algorithm>
#include <cstring>

ABitBuffer::ABitBuffer(const uint8_t *bytes, int32_t length)
    : m_bytes(const_cast<uint8_t *>(bytes)), m_readLimit(length > 0 ? length : 0)
{
    // m_size stays 0: the bytes belong to the caller and are never written or freed. A
    // null pointer is no view at all.
}

ABitBuffer::ABitBuffer(const ABitBuffer &other)
{
    ABitBuffer &source = const_cast<ABitBuffer &>(other);
    if (source.m_takeOver) {
        m_bytes = source.m_bytes;
        m_size = source.m_size;
        m_bytePos = source.m_bytePos;
        m_bitPos = source.m_bitPos;
        m_width = source.m_width;
        // The source gives up its array, so its destructor sees size 0 and the bytes are freed
        // once.
        source.m_bytes = nullptr;
        source.m_size = 0;
        source.m_bytePos = 0;
        source.m_bitPos = 0;
        return;
    }
    if (source.m_size > 0) {
        m_bytes = new uint8_t[size_t(source.m_size)];
        std::memcpy(m_bytes, source.m_bytes, size_t(source.m_size));
        m_size = source.m_size;
    }
    m_bytePos = source.m_bytePos;
    m_bitPos = source.m_bitPos;
    m_width = source.m_width;
}

ABitBuffer::~ABitBuffer()
{
    if (m_size != 0) delete[] m_bytes;
}

// Gathers the field one byte piece at a time, low bits first. Position 6 with width 5 takes bits 6
// and 7 of byte 0, then bits 0 to 2 of byte 1 as result bits 2 to 4.
uint64_t ABitBuffer::getBits(int64_t bitPosition, int width) const
{
    uint64_t result = 0;
    int gathered = 0;
    int64_t p = bitPosition >> 3;
    int c = int(bitPosition & 7);
    while (gathered < width) {
        const int take = std::min(8 - c, width - gathered);
        const uint64_t part = (uint64_t(m_bytes[p]) >> c) & ((1u << take) - 1);
        if (gathered < 64) result |= part << gathered;
        gathered += take;
        c += take;
        if (c == 8) {
            c = 0;
            ++p;
        }
    }
    return result;
}

void ABitBuffer::putBits(int64_t bitPosition, int width, uint64_t value)
{
    int done = 0;
    int64_t p = bitPosition >> 3;
    int c = int(bitPosition & 7);
    while (done < width) {
        const int take = std::min(8 - c, width - done);
        const unsigned mask = ((1u << take) - 1) << c;
        const unsigned bits = done < 64 ? unsigned((value >> done) << c) & mask : 0;
        m_bytes[p] = uint8_t((m_bytes[p] & ~mask) | bits);
        done += take;
        c += take;
        if (c == 8) {
            c = 0;
            ++p;
        }
    }
}

void ABitBuffer::setPosition(int64_t bits)
{
    if (bits < 0) bits = 0;
    m_bytePos = int32_t(std::min<int64_t>(bits >> 3, INT32_MAX));
    m_bitPos = uint8_t(bits & 7);
}

uint32_t ABitBuffer::readSlow()
{
    if (!m_bytes) return 0;
    // Counts the bytes from the array's start to the field's end: byte 2, bit 6, width 5 gives 2 +
    // 18 / 8 = 4. A field that crosses the limit is refused whole.
    const int64_t touched = int64_t(m_bytePos) + (m_bitPos + m_width + 7) / 8;
    if (touched > readableBytes()) return 0;
    const int64_t start = position();
    const uint64_t value = getBits(start, m_width);
    setPosition(start + m_width);
    return uint32_t(value);
}

void ABitBuffer::write(uint32_t value)
{
    if (!m_bytes || m_size == 0) return;
    const int64_t touched = int64_t(m_bytePos) + (m_bitPos + m_width + 7) / 8;
    if (touched > m_size) return;
    const int64_t start = position();
    putBits(start, m_width, value);
    setPosition(start + m_width);
}

void ABitBuffer::appendSlow(uint32_t value)
{
    const int64_t need = int64_t(m_bytePos) + (m_bitPos + m_width + 7) / 8;
    // Grows also when the item would end exactly at the array's end, so the position stays inside
    // the array after an append. One bit into an empty buffer needs 1 byte and gets 33.
    if (need >= m_size) {
        const int64_t grown = need + 32;
        if (grown > INT32_MAX) return;
        uint8_t *bytes = new uint8_t[size_t(grown)];
        if (m_size > 0) {
            std::memcpy(bytes, m_bytes, size_t(m_size));
            delete[] m_bytes;
        }
        m_bytes = bytes;
        m_size = int32_t(grown);
    }
    write(value);
}

void ABitBuffer::maskTail()
{
    // putBits keeps the bits above a field, so the last partial byte can hold leftovers there; at
    // m_bitPos 3 the mask is 7.
    if (m_bitPos != 0 && m_size != 0 && m_bytePos < m_size)
        m_bytes[m_bytePos] &= uint8_t((1u << m_bitPos) - 1);
}

void ABitBuffer::resize(int64_t bits)
{
    const int64_t n = std::clamp<int64_t>((bits + 7) / 8, 0, INT32_MAX);
    if (n == m_size) return;
    uint8_t *bytes = n > 0 ? new uint8_t[size_t(n)] : nullptr;
    if (n > 0 && m_size > 0) std::memcpy(bytes, m_bytes, size_t(std::min<int64_t>(n, m_size)));
    if (m_size > 0) delete[] m_bytes;
    m_bytes = bytes;
    m_size = int32_t(n);
}

void ABitBuffer::reserve(int64_t bits)
{
    if (bits < 0) bits = 0;
    const int64_t n = (bits + 7) / 8;
    if (n > m_size && n <= INT32_MAX) {
        // A view becomes an owned array here; its foreign bytes are copied, not freed.
        uint8_t *bytes = new uint8_t[size_t(n)];
        const int64_t keep = m_size > 0 ? m_size : std::min<int64_t>(readableBytes(), n);
        if (keep > 0) std::memcpy(bytes, m_bytes, size_t(keep));
        if (m_size > 0) delete[] m_bytes;
        m_bytes = bytes;
        m_size = int32_t(n);
    }
    // Moves even when nothing grew, and backwards too, which lets writeOmega size the array first
    // and fill it from the back.
    setPosition(bits);
}

void ABitBuffer::dropWritten()
{
    // m_bitPos is kept, so the partial byte must reach the front before m_bytePos is cleared:
    // position 27 becomes 3.
    if (m_bitPos != 0 && m_size != 0 && m_bytePos < m_size) m_bytes[0] = m_bytes[m_bytePos];
    m_bytePos = 0;
}

void ABitBuffer::reverseLast(int count)
{
    if (count < 2 || !m_bytes || m_size == 0) return;
    const int64_t end = position();
    const int64_t available = end / m_width;
    const int64_t n = std::min<int64_t>(count, available);
    if (n < 2 || (end + 7) / 8 > m_size) return;
    const int64_t first = end - n * m_width;
    // Swaps from both ends inwards: with width 4, position 20 and count 3, the items at bits 8 and
    // 16 trade places and the one at 12 stays.
    for (int64_t k = 0; k < n / 2; ++k) {
        const int64_t a = first + k * m_width;
        const int64_t b = end - (k + 1) * m_width;
        const uint64_t va = getBits(a, m_width);
        const uint64_t vb = getBits(b, m_width);
        putBits(a, m_width, vb);
        putBits(b, m_width, va);
    }
}
