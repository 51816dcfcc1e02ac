// Adaptive order-0 arithmetic coder with 16-bit registers and underflow (pending) bits,
// written bit by bit, least significant bit first, through ABitBuffer.
#include "abitcodes.h"
#include "apack.h"
#include "apack_core.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kHalvingTotal = 16382; // counts are halved when the total passes this

} // namespace

bool ArithModel::init(int mode)
{
    m_mode = mode;
    if (mode != 0)
        return false;
    for (int s = 0; s <= 256; ++s)
        m_cum[s] = uint16_t(s);
    return true;
}

void ArithModel::update(int symbol)
{
    if (m_mode != 0 || symbol < 0 || symbol > 255)
        return;
    for (int j = symbol + 1; j <= 256; ++j)
        ++m_cum[j];
    if (m_cum[256] > kHalvingTotal) {
        for (int k = 1; k <= 256; ++k) {
            const uint32_t halved = m_cum[k] >> 1;
            m_cum[k] = uint16_t(halved > m_cum[k - 1] ? halved : m_cum[k - 1] + 1u);
        }
    }
}

int ArithModel::findSymbol(uint32_t count) const
{
    if (m_mode != 0)
        return 0;
    if (count >= m_cum[255])
        return 255;
    int lo = 0, hi = 255;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (count >= m_cum[mid + 1])
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Moves the interval onto the counts of symbol; high first, both from the old low.
void ArithModel::narrow(int symbol)
{
    const uint32_t range = uint32_t(m_high) - m_low + 1;
    const uint32_t total = m_cum[256];
    m_high = uint16_t(m_low + range * m_cum[symbol + 1] / total - 1);
    m_low = uint16_t(m_low + range * m_cum[symbol] / total);
}

void ArithModel::encodeStart(ABitBuffer &out, int count)
{
    m_low = 0;
    m_high = 0xFFFF;
    m_pending = 0;
    init(m_mode);
    writeGroupCode(uint32_t(m_mode) & 0xFF, out, 1, 3, 0);
    if (count >= 1)
        writeGroupCode(uint32_t(count - 1), out, 1, 7, 0);
}

int ArithModel::encode(const uint8_t *data, int len, ABitBuffer &out)
{
    out.setWidth(1);
    if (m_mode != 0)
        return len;
    for (int k = 0; k < len; ++k) {
        const int s = data[k];
        narrow(s);
        for (;;) {
            if ((m_low ^ m_high) & 0x8000) {
                if ((m_low & 0x4000) && !(m_high & 0x4000)) {
                    ++m_pending;
                    m_low &= 0x3FFF;
                    m_high |= 0x4000;
                } else {
                    break;
                }
            } else {
                const uint32_t bit = m_low >> 15;
                out.append(bit);
                for (; m_pending > 0; --m_pending)
                    out.append(bit ^ 1);
            }
            m_low = uint16_t(m_low << 1);
            m_high = uint16_t((m_high << 1) | 1);
        }
        update(s);
    }
    return len;
}

void ArithModel::encodeFlush(ABitBuffer &out)
{
    const uint32_t bit = (m_low >> 14) & 1;
    out.append(bit, 1);
    for (int k = 0; k <= m_pending; ++k)
        out.append(bit ^ 1);
    m_pending = 0;
    out.maskTail();
}

int64_t ArithModel::symbolLimit(int64_t len)
{
    return len <= 0 ? 0 : std::min<int64_t>(len * 512, INT32_MAX);
}

int ArithModel::decodeStart(ABitBuffer &in)
{
    m_done = false;
    const uint32_t mode = readGroupCode(in, 1, 3, 0);
    if (mode > 0xFF || !init(int(mode))) {
        m_done = true;
        return 0;
    }
    const int64_t count = int64_t(readGroupCode(in, 1, 7, 0)) + 1;
    const int64_t limit = m_countLimit >= 0 ? std::min<int64_t>(m_countLimit, INT32_MAX) : INT32_MAX;
    if (count > limit) {
        m_done = true;
        return 0;
    }
    m_remaining = count;
    in.setWidth(1);
    m_code = 0;
    for (int k = 0; k < 16; ++k)
        m_code = uint16_t((m_code << 1) | in.read());
    m_low = 0;
    m_high = 0xFFFF;
    return int(count);
}

int ArithModel::decode(uint8_t *out, int len, ABitBuffer &in)
{
    if (m_done || len <= 0 || m_mode != 0)
        return 0;
    in.setWidth(1);
    int produced = 0;
    while (produced < len) {
        const uint32_t range = uint32_t(m_high) - m_low + 1;
        const uint32_t total = m_cum[256];
        // Unsigned 32-bit throughout: a corrupt stream may put code below low, which wraps
        // to a count past every symbol and decodes as 255.
        const uint32_t count = ((uint32_t(m_code) - m_low + 1) * total - 1) / range;
        const int s = findSymbol(count);
        out[produced++] = uint8_t(s);
        if (--m_remaining == 0) {
            m_done = true;
            return produced;
        }
        narrow(s);
        update(s);
        for (;;) {
            if ((m_low ^ m_high) & 0x8000) {
                if ((m_low & 0x4000) && !(m_high & 0x4000)) {
                    m_code ^= 0x4000;
                    m_low &= 0x3FFF;
                    m_high |= 0x4000;
                } else {
                    break;
                }
            }
            m_low = uint16_t(m_low << 1);
            m_high = uint16_t((m_high << 1) | 1);
            m_code = uint16_t((m_code << 1) | in.read());
        }
    }
    return produced;
}

namespace apack {

Bytes arithEncode(const uint8_t *data, int32_t len)
{
    ArithModel model;
    ABitBuffer bits;
    bits.resize(int64_t(len) * 12);
    model.encodeStart(bits, len);
    model.encode(data, len, bits);
    model.encodeFlush(bits);
    return Bytes(bits.bytes(), bits.bytes() + bits.usedBytes());
}

bool arithDecode(const uint8_t *data, int32_t len, Bytes &out, int64_t countLimit)
{
    out.clear();
    // An empty body would read as all zero bits, which is a header for one symbol 0.
    if (!data || len <= 0)
        return false;
    ABitBuffer in(data, len);
    ArithModel model;
    const int64_t limit = ArithModel::symbolLimit(len);
    model.setCountLimit(countLimit >= 0 ? std::min(limit, countLimit) : limit);
    const int count = model.decodeStart(in);
    if (count <= 0)
        return false;
    out.resize(size_t(count));
    const int produced = model.decode(out.data(), count, in);
    if (!model.done() || produced != count) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace apack

AData decodeArith(const uint8_t *data, int len, int mode)
{
    if (mode != 1)
        return AData();
    apack::Bytes decoded;
    if (!apack::arithDecode(data, len, decoded))
        return AData();
    return AData(decoded.data(), int32_t(decoded.size()));
}
