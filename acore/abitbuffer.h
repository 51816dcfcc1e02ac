// ABitBuffer: bit fields of 1 to 32 bits in a byte array, least significant bit first (the
// first bit of a byte is its bit 0, and a value's bit 0 moves first).
//
// One object serves as a growing writer that owns its array and as a read-only view over
// bytes owned by someone else. Reads past the readable bytes give 0 and leave the position
// where it was, which is how a decoder sees zeros after the end of its input. Every access is
// bounded: a view reads at most its limit (nothing when the limit is 0) and is never written,
// and an owned array is never read or written past its size.
#pragma once

#include <cstdint>

class ABitBuffer {
public:
    ABitBuffer() = default;
    // Read-only view over length bytes; a length of 0 or less leaves nothing to read.
    ABitBuffer(const uint8_t *bytes, int32_t length);
    // Copying moves the array when the source has takeOver set, else duplicates it. The read
    // limit and the takeOver flag are not copied.
    ABitBuffer(const ABitBuffer &other);
    ABitBuffer &operator=(const ABitBuffer &) = delete;
    ~ABitBuffer();

    // Reads the next width bits (the forms with bits set the width first).
    uint32_t read()
    {
        if (m_width == 1) {
            if (int64_t(m_bytePos) + 1 > readableBytes()) return 0;
            const uint32_t bit = (m_bytes[m_bytePos] >> m_bitPos) & 1;
            advanceOneBit();
            return bit;
        }
        return readSlow();
    }
    uint32_t read(int bits)
    {
        setWidth(bits);
        return read();
    }

    // Writes the low width bits of value at the position and advances; nothing happens when
    // the item does not fit in an owned array.
    void write(uint32_t value);
    void write(uint32_t value, int bits)
    {
        setWidth(bits);
        write(value);
    }

    // Like write, but grows the array first when the item would reach its end.
    void append(uint32_t value)
    {
        if (m_width == 1 && m_size != 0 && int64_t(m_bytePos) + 1 < m_size) {
            uint8_t &byte = m_bytes[m_bytePos];
            byte = uint8_t((byte & ~(1u << m_bitPos)) | ((value & 1u) << m_bitPos));
            advanceOneBit();
            return;
        }
        appendSlow(value);
    }
    void append(uint32_t value, int bits)
    {
        setWidth(bits);
        append(value);
    }

    // Clears the bits of the current byte above the position.
    void maskTail();
    // Makes the owned array exactly (bits + 7) / 8 bytes; keeps the common bytes and the
    // position.
    void resize(int64_t bits);
    // Grows the array to (bits + 7) / 8 bytes when it is smaller, then moves the position to
    // bit number bits.
    void reserve(int64_t bits);
    // Drops the whole bytes already passed; a partial byte continues at the front.
    void dropWritten();
    // Reverses the order of the last count items (width bits each) before the position.
    void reverseLast(int count);

    // Width rule: the argument is taken as an 8-bit unsigned number; 0 becomes 1 and
    // anything above 64 becomes 64. Widths above 32 move their bits but values carry 32.
    void setWidth(int bits)
    {
        const unsigned w = unsigned(bits) & 0xFF;
        m_width = uint8_t(w == 0 ? 1 : (w > 64 ? 64 : w));
    }
    int width() const { return m_width; }

    const uint8_t *bytes() const { return m_bytes; }
    int32_t bytePos() const { return m_bytePos; }
    int bitPos() const { return m_bitPos; }
    int64_t position() const { return int64_t(m_bytePos) * 8 + m_bitPos; }
    // Bytes written so far, a last partial byte counting as a whole one.
    int32_t usedBytes() const { return m_bytePos + (m_bitPos ? 1 : 0); }
    int32_t size() const { return m_size; }
    int32_t readLimit() const { return m_readLimit; }
    void setReadLimit(int32_t limit) { m_readLimit = limit; }
    bool takeOver() const { return m_takeOver; }
    void setTakeOver(bool on) { m_takeOver = on; }
    bool isView() const { return m_bytes && m_size == 0; }

private:
    uint8_t *m_bytes = nullptr;
    int32_t m_bytePos = 0;
    uint8_t m_bitPos = 0;
    uint8_t m_width = 1;
    int32_t m_readLimit = -1;
    int32_t m_size = 0;
    bool m_takeOver = false;

    int64_t readableBytes() const
    {
        if (!m_bytes) return 0;
        if (m_size == 0) // a view: its limit is all there is
            return m_readLimit > 0 ? m_readLimit : 0;
        return (m_readLimit > 0 && m_readLimit < m_size) ? m_readLimit : m_size;
    }
    void advanceOneBit()
    {
        if (++m_bitPos == 8) {
            m_bitPos = 0;
            ++m_bytePos;
        }
    }
    uint32_t readSlow();
    void appendSlow(uint32_t value);
    // Raw field access at an absolute bit position; the caller has checked the bounds.
    uint64_t getBits(int64_t bitPosition, int width) const;
    void putBits(int64_t bitPosition, int width, uint64_t value);
    void setPosition(int64_t bits);
};
