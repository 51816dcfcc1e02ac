// Adaptive order-0 arithmetic coder with 16-bit registers and underflow (pending) bits,
// written bit by bit, least significant bit first, through ABitBuffer.
#include "acore/aarith.h"

#include "acore/abitcodes.h"
#include "acore/detail/apack_core.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kHalvingTotal = 16382; // counts are halved when the total passes this

} // namespace

bool ArithModel::init(int mode)
{
    m_mode = mode;
    if (mode != 0) return false;
    uint16_t c[257];
    for (int s = 0; s <= 256; ++s) c[s] = uint16_t(s);
    setCounts(c);
    return true;
}

void ArithModel::setCounts(const uint16_t *c)
{
    std::fill(std::begin(m_base), std::end(m_base), 0);
    std::fill(std::begin(m_inner), std::end(m_inner), 0);
    for (int b = 0; b < 16; ++b) {
        m_base[b] = c[16 * b];
        for (int t = 0; t < 16; ++t) m_inner[16 * b + t] = uint16_t(c[16 * b + t] - c[16 * b]);
    }
    m_base[16] = c[256];
}

void ArithModel::update(int symbol)
{
    if (m_mode != 0 || symbol < 0 || symbol > 255) return;
    // cum[symbol + 1] .. cum[256] grow by 1: the inner sums above the symbol in its block and
    // the block sums above its block. Fixed-length loops over aligned entries.
    const int block = symbol >> 4;
    uint16_t *inner = m_inner + 16 * block;
    const int above = symbol & 15;
    for (int t = 0; t < 16; ++t) inner[t] = uint16_t(inner[t] + (t > above ? 1 : 0));
    for (int b = 0; b < 32; ++b) m_base[b] = uint16_t(m_base[b] + (b > block ? 1 : 0));
    if (m_base[16] > kHalvingTotal) {
        // Halve every count, never below 1: cum[j] becomes cum[j] >> 1, or cum[j - 1] + 1
        // of the already halved cum[j - 1] when that is not smaller.
        uint16_t c[257];
        for (int k = 0; k <= 256; ++k) c[k] = uint16_t(cum(k));
        for (int k = 1; k <= 256; ++k) {
            const uint32_t halved = c[k] >> 1;
            c[k] = uint16_t(halved > c[k - 1] ? halved : c[k - 1] + 1u);
        }
        setCounts(c);
    }
}

namespace {

// How many of the 16 rising sums at v are at most count (at least 1: v[0] is at most every
// count the callers pass). Compared all at once where the processor has 16-bit vector
// compares; the sums stay below 16384, so a count clamped to 32767 compares the same.
inline int countAtMost(const uint16_t *v, uint32_t count)
{
#if defined(__SSE2__)
    const __m128i c = _mm_set1_epi16(int16_t(std::min<uint32_t>(count, 0x7FFF)));
    const __m128i above0 = _mm_cmpgt_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(v)), c);
    const __m128i above1 = _mm_cmpgt_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(v + 8)), c);
    // The sums rise, so the ones above count are the last ones: count the others from the
    // bottom.
    const unsigned above = unsigned(_mm_movemask_epi8(_mm_packs_epi16(above0, above1)));
    return std::countr_zero(above | 0x10000u);
#else
    int n = 0;
    for (int k = 0; k < 16; ++k) n += v[k] <= count ? 1 : 0;
    return n;
#endif
}

} // namespace

int ArithModel::findSymbol(uint32_t count) const
{
    if (m_mode != 0) return 0;
    // The counts rise strictly (every symbol keeps a count of at least 1), so the symbol is
    // the last s with cum[s] <= count: 255 for anything at or above cum[255]. First the block
    // (m_base[0] is 0), then the symbol inside it (its first inner sum is 0).
    const int block = countAtMost(m_base, count) - 1;
    return 16 * block + countAtMost(m_inner + 16 * block, count - m_base[block]) - 1;
}

void ArithModel::encodeStart(ABitBuffer &out, int count)
{
    m_low = 0;
    m_high = 0xFFFF;
    m_pending = 0;
    init(m_mode);
    writeGroupCode(uint32_t(m_mode) & 0xFF, out, 1, 3, 0);
    if (count >= 1) writeGroupCode(uint32_t(count - 1), out, 1, 7, 0);
}

int ArithModel::encode(const uint8_t *data, int len, ABitBuffer &out)
{
    out.setWidth(1);
    if (m_mode != 0) return len;
    // The registers live in locals, out of reach of the bit buffer's byte stores.
    uint32_t low = m_low, high = m_high;
    int pending = m_pending;
    for (int k = 0; k < len; ++k) {
        const int s = data[k];
        const uint32_t range = high - low + 1;
        const uint32_t total = cum(256);
        high = (low + range * cum(s + 1) / total - 1) & 0xFFFF;
        low = (low + range * cum(s) / total) & 0xFFFF;
        // Renormalise several steps at once, as the decoder does: every leading bit that
        // low and high share goes out, the first followed by the pending underflow bits
        // (its complement)...
        const int same = std::countl_zero(uint16_t(low ^ high));
        if (same > 0) {
            const uint32_t bit = low >> 15;
            out.append(bit);
            for (; pending > 0; --pending) out.append(bit ^ 1);
            for (int b = 14; b > 15 - same; --b) out.append((low >> b) & 1);
            low = (low << same) & 0xFFFF;
            high = ((high << same) | ((1u << same) - 1)) & 0xFFFF;
        }
        // ...then each underflow step (low 01..., high 10...) adds one pending bit.
        const int straddle = std::countl_one(uint16_t((low & ~high) << 1));
        if (straddle > 0) {
            pending += straddle;
            low = (low << straddle) & 0x7FFF;
            high = ((high << straddle) | ((1u << straddle) - 1) | 0x8000) & 0xFFFF;
        }
        update(s);
    }
    m_low = uint16_t(low);
    m_high = uint16_t(high);
    m_pending = pending;
    return len;
}

void ArithModel::encodeFlush(ABitBuffer &out)
{
    const uint32_t bit = (m_low >> 14) & 1;
    out.append(bit, 1);
    for (int k = 0; k <= m_pending; ++k) out.append(bit ^ 1);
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
    for (int k = 0; k < 16; ++k) m_code = uint16_t((m_code << 1) | in.read());
    m_low = 0;
    m_high = 0xFFFF;
    return int(count);
}

int ArithModel::decode(uint8_t *out, int len, ABitBuffer &in)
{
    if (m_done || len <= 0 || m_mode != 0) return 0;
    in.setWidth(1);
    // The registers live in locals: the output bytes could otherwise alias them and force a
    // reload after every store.
    uint32_t low = m_low, high = m_high, code = m_code;
    int produced = 0;
    while (produced < len) {
        const uint32_t range = high - low + 1;
        const uint32_t total = cum(256);
        // Unsigned 32-bit throughout: a corrupt stream may put code below low, which wraps
        // to a count past every symbol and decodes as 255.
        const uint32_t count = ((code - low + 1) * total - 1) / range;
        const int s = findSymbol(count);
        out[produced++] = uint8_t(s);
        if (--m_remaining == 0) {
            m_done = true;
            break;
        }
        high = (low + range * cum(s + 1) / total - 1) & 0xFFFF;
        low = (low + range * cum(s) / total) & 0xFFFF;
        update(s);
        // Renormalise several steps at once. First every leading bit that low and high share
        // is shifted out (high takes 1s from below, code the next stream bits, first bit
        // read highest)...
        const int same = std::countl_zero(uint16_t(low ^ high));
        if (same > 0) {
            low = (low << same) & 0xFFFF;
            high = ((high << same) | ((1u << same) - 1)) & 0xFFFF;
            for (int k = 0; k < same; ++k) code = (code << 1) | in.read();
            code &= 0xFFFF;
        }
        // ...then the underflow steps while low is 01... and high 10...: each clears bit 14 of
        // low, sets it in high, flips it in code and shifts. Low's bits 14 downwards are 1s
        // and high's 0s for exactly that many steps; of the flipped code bits only the last
        // stays inside 16 bits, at the top.
        const int straddle = std::countl_one(uint16_t((low & ~high) << 1));
        if (straddle > 0) {
            low = (low << straddle) & 0x7FFF;
            high = ((high << straddle) | ((1u << straddle) - 1) | 0x8000) & 0xFFFF;
            code = ((code << straddle) ^ 0x8000) & 0xFFFF;
            for (int k = straddle - 1; k >= 0; --k) code |= in.read() << k;
        }
    }
    m_low = uint16_t(low);
    m_high = uint16_t(high);
    m_code = uint16_t(code);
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
    if (!data || len <= 0) return false;
    ABitBuffer in(data, len);
    ArithModel model;
    const int64_t limit = ArithModel::symbolLimit(len);
    model.setCountLimit(countLimit >= 0 ? std::min(limit, countLimit) : limit);
    const int count = model.decodeStart(in);
    if (count <= 0) return false;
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
    if (mode != 1) return AData();
    apack::Bytes decoded;
    if (!apack::arithDecode(data, len, decoded)) return AData();
    return AData(decoded.data(), int32_t(decoded.size()));
}
