// LZ stage of the packed-data codec: a byte-oriented LZ77 whose tokens are byte varints.
//
// Token T: even = a literal run of (T >> 1) + 1 bytes that follow; odd = a match of
// (T >> 1) + 1 bytes copied from distance D + 1 back, D being the varint after the token.
// No header, no end marker: the stream ends where its bytes end.
//
// The stored stream is defined by an exhaustive search (every candidate in the window, the
// longest match, the nearest one on equal length, length-1 matches only in the cases below).
// The encoder here finds the same matches with hash chains; lzEncodeReference keeps the
// plain search for comparison.
#include "acore/adata.h"
#include "acore/avarint.h"
#include "acore/detail/apack_core.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace apack {

void appendVarint(uint64_t value, Bytes &out)
{
    uint8_t bytes[12];
    const int n = encodeVarint(value, 7, bytes);
    out.insert(out.end(), bytes, bytes + n);
}

namespace {

// Number of equal bytes at a and b, at most limit.
inline int64_t matchLength(const uint8_t *a, const uint8_t *b, int64_t limit)
{
    int64_t k = 0;
    while (k + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) {
            const uint64_t diff = x ^ y;
            if constexpr (std::endian::native == std::endian::little)
                return k + std::countr_zero(diff) / 8;
            else
                return k + std::countl_zero(diff) / 8;
        }
        k += 8;
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// Writes tokens into a buffer sized for the worst case, three bytes per input byte (a
// single-byte match with a two-byte distance) plus one literal token, so no write checks room.
class TokenWriter {
public:
    TokenWriter(const uint8_t *src, int64_t len)
        : m_src(src), m_buffer(new uint8_t[size_t(3 * len + 16)]), m_at(m_buffer.get())
    {}

    void literals(int64_t from, int64_t to)
    {
        if (from >= to) return;
        varint(uint64_t(2 * (to - from - 1)));
        std::memcpy(m_at, m_src + from, size_t(to - from));
        m_at += to - from;
    }
    void match(int64_t length, int64_t distance)
    {
        varint(uint64_t(2 * length - 1));
        varint(uint64_t(distance - 1));
    }
    void finish(Bytes &out) { out.insert(out.end(), m_buffer.get(), m_at); }

private:
    const uint8_t *m_src;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint8_t *m_at;

    void varint(uint64_t value)
    {
        if (value < 0x80)
            *m_at++ = uint8_t(value);
        else
            m_at += encodeVarint(value, 7, m_at);
    }
};

// A single-byte match costs two or more bytes; it is worth it only when no literal run is
// open (so none gets split) and the byte value is at least the distance minus one.
inline bool takeMatch(int64_t length, int64_t distance, bool literalsPending, uint8_t byte)
{
    if (length >= 2) return true;
    return length == 1 && !literalsPending && int64_t(byte) >= distance - 1;
}

// Drives the token decisions with a finder that reports, for position i, the longest match
// (nearest on equal length) among the window's candidates and takes note of the positions
// it passes.
template <typename Finder>
void encodeWith(const uint8_t *src, int64_t len, Finder &finder, Bytes &out)
{
    TokenWriter writer(src, len);
    int64_t pending = 0;
    int64_t i = 0;
    while (i < len) {
        int64_t length = 0, distance = 0;
        finder.find(i, length, distance);
        if (takeMatch(length, distance, pending < i, src[i])) {
            writer.literals(pending, i);
            writer.match(length, distance);
            finder.skip(i, length);
            i += length;
            pending = i;
        } else {
            finder.skip(i, 1);
            ++i;
        }
    }
    writer.literals(pending, len);
    writer.finish(out);
}

// Plain search: every candidate of the window in increasing order, the later one winning a
// tie.
struct ReferenceFinder {
    const uint8_t *src;
    int64_t len;
    int64_t window;

    void find(int64_t i, int64_t &length, int64_t &distance) const
    {
        length = 0;
        distance = 0;
        if (window == 0) return;
        const int64_t first = window < 0 ? 0 : std::max<int64_t>(0, i - window);
        for (int64_t c = first; c < i; ++c) {
            int64_t k = 0;
            while (i + k < len && src[c + k] == src[i + k]) ++k;
            if (k > 0 && k >= length) {
                length = k;
                distance = i - c;
            }
        }
    }
    void skip(int64_t, int64_t) {}
};

// Small windows: look at each candidate, nearest first, keeping a strictly longer one.
struct NearFinder {
    const uint8_t *src;
    int64_t len;
    int64_t window;

    void find(int64_t i, int64_t &length, int64_t &distance) const
    {
        length = 0;
        distance = 0;
        if (window <= 8 && i >= 8 && !anyEqual(i)) return;
        const int64_t first = std::max<int64_t>(0, i - window);
        const int64_t most = len - i;
        for (int64_t c = i - 1; c >= first; --c) {
            if (src[c] != src[i]) continue;
            if (length > 0 && (length >= most || src[c + length] != src[i + length])) continue;
            const int64_t k = matchLength(src + c, src + i, most);
            if (k > length) {
                length = k;
                distance = i - c;
                if (k == most) return;
            }
        }
    }
    void skip(int64_t, int64_t) {}

    // Whether any of the window's bytes before i equals src[i]: most positions of data that
    // does not repeat have none, and eight bytes are tested at once.
    bool anyEqual(int64_t i) const
    {
        uint64_t before;
        std::memcpy(&before, src + i - 8, 8);
        uint64_t x = before ^ (uint64_t(src[i]) * 0x0101010101010101ull);
        // Keep only the window's bytes, the nearest ones; the others are made non-zero.
        if (window < 8) {
            const int dropped = int(8 - window) * 8;
            const uint64_t keep = std::endian::native == std::endian::little ? ~uint64_t(0) << dropped
                                                                             : ~uint64_t(0) >> dropped;
            x |= ~keep & 0x0101010101010101ull * 0xFF;
        }
        return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    }
};

// Large and unbounded windows. Matches of 4 or more bytes are found by walking a chain of
// earlier positions with the same 4-byte hash, nearest first. When none reaches 4 bytes, the
// nearest candidate of exactly 3 bytes comes from a 3-byte hash chain, one of 2 bytes from a
// table of the last position of every byte pair, one of 1 byte from the last position of
// every byte value: with no longer match in the window, the nearest of a length is the one
// the exhaustive search keeps.
class ChainFinder {
public:
    ChainFinder(const uint8_t *src, int64_t len, int64_t window) : m_src(src), m_len(len), m_window(window)
    {
        const int hashBits = std::clamp(int(std::bit_width(uint64_t(len))), 10, 17);
        m_hashMask = (uint32_t(1) << hashBits) - 1;
        m_hashShift = 32 - hashBits;
        // Chains only need to reach back over the window: a ring longer than the window is
        // never overwritten inside it.
        int64_t ring = len;
        if (window > 0) ring = std::min<int64_t>(len, int64_t(std::bit_ceil(uint64_t(window) + 1)));
        ring = std::max<int64_t>(ring, 1);
        m_ringMask = std::bit_ceil(uint64_t(ring)) - 1;
        m_head4.assign(size_t(m_hashMask) + 1, -1);
        m_head3.assign(size_t(m_hashMask) + 1, -1);
        m_prev4.reset(new int32_t[m_ringMask + 1]);
        m_prev3.reset(new int32_t[m_ringMask + 1]);
        m_pair.assign(65536, -1);
        std::fill(std::begin(m_byte), std::end(m_byte), -1);
    }

    void find(int64_t i, int64_t &length, int64_t &distance) const
    {
        length = 0;
        distance = 0;
        const int64_t lowest = m_window < 0 ? 0 : std::max<int64_t>(0, i - m_window);
        const int64_t most = m_len - i;
        if (most >= 4) {
            for (int64_t c = m_head4[hash4(i)]; c >= lowest; c = m_prev4[c & m_ringMask]) {
                if (length >= 4 && m_src[c + length] != m_src[i + length]) continue;
                const int64_t k = matchLength(m_src + c, m_src + i, most);
                if (k >= 4 && k > length) {
                    length = k;
                    distance = i - c;
                    if (k == most) return;
                }
            }
            if (length >= 4) return;
        }
        if (most >= 3) {
            for (int64_t c = m_head3[hash3(i)]; c >= lowest; c = m_prev3[c & m_ringMask]) {
                if (m_src[c] == m_src[i] && m_src[c + 1] == m_src[i + 1] && m_src[c + 2] == m_src[i + 2]) {
                    length = 3;
                    distance = i - c;
                    return;
                }
            }
        }
        if (most >= 2) {
            const int64_t c = m_pair[pairKey(i)];
            if (c >= 0 && c >= lowest) {
                length = 2;
                distance = i - c;
                return;
            }
        }
        const int64_t c = m_byte[m_src[i]];
        if (c >= 0 && c >= lowest) {
            length = 1;
            distance = i - c;
        }
    }

    void skip(int64_t from, int64_t count)
    {
        for (int64_t c = from; c < from + count; ++c) insert(c);
    }

private:
    const uint8_t *m_src;
    int64_t m_len;
    int64_t m_window;
    uint32_t m_hashMask = 0;
    int m_hashShift = 0;
    uint64_t m_ringMask = 0;
    std::vector<int32_t> m_head4, m_head3, m_pair;
    std::unique_ptr<int32_t[]> m_prev4, m_prev3;
    int32_t m_byte[256];

    uint32_t hash4(int64_t i) const
    {
        uint32_t v;
        std::memcpy(&v, m_src + i, 4);
        return (v * 2654435761u) >> m_hashShift;
    }
    uint32_t hash3(int64_t i) const
    {
        const uint32_t v = uint32_t(m_src[i]) | uint32_t(m_src[i + 1]) << 8 | uint32_t(m_src[i + 2]) << 16;
        return ((v * 2246822519u) >> m_hashShift) & m_hashMask;
    }
    uint32_t pairKey(int64_t i) const { return uint32_t(m_src[i]) | uint32_t(m_src[i + 1]) << 8; }

    void insert(int64_t c)
    {
        const int32_t position = int32_t(c);
        if (c + 4 <= m_len) {
            const uint32_t h = hash4(c);
            m_prev4[c & m_ringMask] = m_head4[h];
            m_head4[h] = position;
        }
        if (c + 3 <= m_len) {
            const uint32_t h = hash3(c);
            m_prev3[c & m_ringMask] = m_head3[h];
            m_head3[h] = position;
        }
        if (c + 2 <= m_len) m_pair[pairKey(c)] = position;
        m_byte[m_src[c]] = position;
    }
};

} // namespace

void lzEncode(const uint8_t *src, int32_t len, int32_t window, Bytes &out)
{
    if (!src || len <= 0) return;
    if (window == 0) {
        TokenWriter writer(src, len);
        writer.literals(0, len);
        writer.finish(out);
        return;
    }
    if (window > 0 && window <= 32) {
        NearFinder finder{src, len, window};
        encodeWith(src, len, finder, out);
        return;
    }
    ChainFinder finder(src, len, window);
    encodeWith(src, len, finder, out);
}

void lzEncodeReference(const uint8_t *src, int32_t len, int32_t window, Bytes &out)
{
    if (!src || len <= 0) return;
    ReferenceFinder finder{src, len, window};
    encodeWith(src, len, finder, out);
}

namespace {

// Copies a match of n bytes from distance back, the distance within what is written. When they
// overlap every byte repeats the one distance back, so the output is the last distance bytes over
// and over: copied in doubling pieces.
void copyMatch(uint8_t *to, int64_t distance, int64_t n)
{
    const uint8_t *from = to - distance;
    if (distance >= n) {
        std::memcpy(to, from, size_t(n));
        return;
    }
    std::memcpy(to, from, size_t(distance));
    int64_t copied = distance;
    while (copied < n) {
        const int64_t piece = std::min(copied, n - copied);
        std::memcpy(to + copied, to, size_t(piece));
        copied += piece;
    }
}

// Reads one token or distance; the one-byte form, by far the most common, inline.
inline int readToken(uint32_t *value, const uint8_t *at, int64_t left)
{
    if (left > 0 && at[0] < 0x80) {
        *value = at[0];
        return 1;
    }
    return readVarint(value, at, int(std::min<int64_t>(left, 16)));
}

// Output of the decoder: grows by doubling, never past the limit, and is not cleared.
class Output {
public:
    explicit Output(int64_t reserve) { grow(reserve); }

    int64_t size() const { return m_size; }
    // Room for n more bytes; the caller has checked the limit.
    uint8_t *extend(int64_t n)
    {
        if (m_size + n > m_capacity) grow(std::max(m_size + n, 2 * m_capacity));
        uint8_t *at = m_bytes.get() + m_size;
        m_size += n;
        return at;
    }
    void moveTo(Bytes &out) const { out.assign(m_bytes.get(), m_bytes.get() + m_size); }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    int64_t m_size = 0;
    int64_t m_capacity = 0;

    void grow(int64_t capacity)
    {
        if (capacity <= m_capacity) return;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(capacity)]);
        if (m_size > 0) std::memcpy(bytes.get(), m_bytes.get(), size_t(m_size));
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }
};

} // namespace

bool lzDecode(const uint8_t *src, int64_t len, int64_t reserve, int64_t limit, Bytes &out)
{
    out.clear();
    if (!src || len <= 0) return true;
    // The reservation is only a hint; a stream too short to fill it does not get it.
    Output output(std::clamp<int64_t>(std::min({reserve, limit, len * 256 + 4096}), 64, INT32_MAX));
    int64_t p = 0;
    while (p < len) {
        uint32_t token = 0;
        const int used = readToken(&token, src + p, len - p);
        if (used < 0) return false;
        p += used;
        const int64_t n = int64_t(token >> 1) + 1;
        const int64_t have = output.size();
        if (n > limit - have) return false;
        if (!(token & 1)) {
            if (n > len - p) return false;
            std::memcpy(output.extend(n), src + p, size_t(n));
            p += n;
            continue;
        }
        uint32_t d = 0;
        const int distanceBytes = readToken(&d, src + p, len - p);
        if (distanceBytes < 0) return false;
        p += distanceBytes;
        const int64_t distance = int64_t(d) + 1;
        if (distance > have) return false;
        uint8_t *to = output.extend(n);
        copyMatch(to, distance, n);
    }
    output.moveTo(out);
    return true;
}

namespace {

inline void copy8(uint8_t *to, const uint8_t *from)
{
    std::memcpy(to, from, 8);
}

inline void copy16(uint8_t *to, const uint8_t *from)
{
    std::memcpy(to, from, 16);
}

// Copies n bytes in 16-byte pieces, writing up to 15 bytes past the end; from lies at least
// 16 bytes before to or does not overlap it, so every piece reads bytes already final.
inline void copyPieces(uint8_t *to, const uint8_t *from, int64_t n)
{
    for (int64_t k = 0; k < n; k += 16) copy16(to + k, from + k);
}

// Spreads a period of distance bytes (1 to 8, in the low bytes) to every multiple of the
// distance: byte i of the product is byte i % distance of the period.
constexpr uint64_t kSpread[9] = {0,
                                 0x0101010101010101u,
                                 0x0001000100010001u,
                                 0x0001000001000001u,
                                 0x0000000100000001u,
                                 0x0000010000000001u,
                                 0x0001000000000001u,
                                 0x0100000000000001u,
                                 1};

// A whole number of periods that fits in 8 bytes, for each distance up to 8.
constexpr int64_t kPeriodStep[9] = {8, 8, 8, 6, 8, 5, 6, 7, 8};

// (n - 8) % distance for distances up to 8 and lengths 9 to 64: where in its period the last
// 8 bytes of a match begin.
constexpr auto kTailPhase = [] {
    std::array<std::array<uint8_t, 65>, 9> phase{};
    for (int d = 1; d <= 8; ++d)
        for (int n = 8; n <= 64; ++n) phase[size_t(d)][size_t(n)] = uint8_t((n - 8) % d);
    return phase;
}();

// The 8 bytes that follow the window after n more bytes (1 to 8) of x, byte by byte: bytes
// enter at the top and the oldest leave at the bottom.
inline uint64_t shiftIn(uint64_t window, uint64_t x, int64_t n)
{
    const unsigned bits = unsigned(8 * n);
    return (window >> 1 >> (bits - 1)) | (x << ((64 - bits) & 63));
}

// The pattern v (byte i = period byte i % distance) started q bytes into its period.
inline uint64_t patternFrom(uint64_t v, int64_t q, int64_t distance)
{
    return (v >> (8 * q)) | ((v << (8 * (distance - q) - 8) << 8) & ~(~uint64_t(0) >> (8 * q)));
}

// A match 9 to 15 bytes back, in 8-byte pieces that each read bytes already final, writing
// up to 7 bytes past its end.
inline void copyNearMatch(uint8_t *to, int64_t distance, int64_t n)
{
    const uint8_t *from = to - distance;
    for (int64_t k = 0; k < n; k += 8) copy8(to + k, from + k);
}

// A match up to 8 bytes back with the repeated pattern v, writing up to 7 bytes past its end.
inline void fillPattern(uint8_t *to, uint64_t v, int64_t step, int64_t n)
{
    for (int64_t k = 0; k < n; k += step) std::memcpy(to + k, &v, 8);
}

inline int64_t roundUp16(int64_t n)
{
    return (n + 15) & ~int64_t(15);
}

// Reads a token or distance of two or more bytes at at, with left > 0 bytes available: the
// value in the low 32 bits and the bytes used above them, or -1. Kept out of line so that the
// main loop holds its values in registers.
[[gnu::noinline]] int64_t readLongToken(const uint8_t *at, int64_t left)
{
    uint32_t value = 0;
    const int used = readVarint(&value, at, int(std::min<int64_t>(left, 16)));
    if (used < 0) return -1;
    return int64_t(used) << 32 | value;
}

// The checked decoder for the last tokens, where the wide copies of the main loop could run
// past either buffer: every length is checked against the bytes left and copies are exact.
int64_t decodeTail(const uint8_t *src, int64_t len, int64_t p, uint8_t *out, int64_t capacity, int64_t have)
{
    while (p < len) {
        uint32_t token = 0;
        const int used = readToken(&token, src + p, len - p);
        if (used < 0) return -1;
        p += used;
        const int64_t n = int64_t(token >> 1) + 1;
        if (n > capacity - have) return -1;
        uint8_t *to = out + have;
        if (!(token & 1)) {
            if (n > len - p) return -1;
            std::memcpy(to, src + p, size_t(n));
            p += n;
            have += n;
            continue;
        }
        uint32_t d = 0;
        const int distanceBytes = readToken(&d, src + p, len - p);
        if (distanceBytes < 0) return -1;
        p += distanceBytes;
        const int64_t distance = int64_t(d) + 1;
        if (distance > have) return -1;
        copyMatch(to, distance, n);
        have += n;
    }
    return have;
}

// Room the main loop keeps in both buffers: a one-byte token stands for at most 64 bytes, read
// in whole 16-byte pieces after the token and a distance of up to 5 bytes, and written with up
// to 15 bytes beyond.
constexpr int64_t kInputMargin = 1 + 5 + 64 + 16;
constexpr int64_t kOutputMargin = 64 + 16 + 16;

// The buffers of the main loop. Below ipSafe and opSafe a one-byte token needs no check of
// either buffer's room; from opNear on, 8 bytes have been written.
struct Bounds {
    const uint8_t *iend;
    const uint8_t *ipSafe;
    uint8_t *out;
    uint8_t *oend;
    uint8_t *opSafe;
    uint8_t *opNear;
};

// One token of any form in the main loop, ip and op below the safe bounds; false for a corrupt
// stream. The main loop keeps the last 8 bytes written in last (little-endian byte order):
// near matches, most of them, take their period from it instead of reading back bytes whose
// stores are still in flight.
[[gnu::always_inline]] inline bool mainToken(const uint8_t *&ip, uint8_t *&op, uint64_t &last,
                                             const Bounds &b)
{
    const uint8_t *const iend = b.iend;
    uint8_t *const out = b.out;
    uint8_t *const oend = b.oend;
    uint8_t *const opNear = b.opNear;
    uint32_t token = *ip;
    if (token < 0x80) [[likely]] {
        ++ip;
    } else {
        const int64_t form = readLongToken(ip, iend - ip);
        if (form < 0) return false;
        token = uint32_t(form);
        ip += form >> 32;
    }
    const int64_t n = int64_t(token >> 1) + 1;
    if (!(token & 1)) {
        if (n <= 8) [[likely]] {
            uint64_t head;
            std::memcpy(&head, ip, 8);
            std::memcpy(op, &head, 8);
            last = shiftIn(last, head, n);
        } else if (n <= 16) {
            copy16(op, ip);
            std::memcpy(&last, ip + n - 8, 8);
        } else {
            const int64_t room = std::min(iend - ip, oend - op);
            if (n > room) return false;
            if (roundUp16(n) <= room)
                copyPieces(op, ip, n);
            else
                std::memcpy(op, ip, size_t(n));
            std::memcpy(&last, ip + n - 8, 8);
        }
        ip += n;
        op += n;
        return true;
    }
    uint32_t d = *ip;
    if (d < 0x80) [[likely]] {
        ++ip;
    } else {
        const int64_t form = readLongToken(ip, iend - ip);
        if (form < 0) return false;
        d = uint32_t(form);
        ip += form >> 32;
    }
    const int64_t distance = int64_t(d) + 1;
    // Distance and length both at most 8, with 8 bytes already written.
    if ((d | (token >> 1)) < 8 && op >= opNear) [[likely]] {
        const uint64_t v = (last >> ((0 - 8 * distance) & 63)) * kSpread[distance];
        std::memcpy(op, &v, 8);
        last = shiftIn(last, v, n);
        op += n;
        return true;
    }
    if (distance > op - out) return false;
    if (distance <= 8) {
        const uint64_t v = (last >> ((0 - 8 * distance) & 63)) * kSpread[distance];
        if (n <= 8) {
            std::memcpy(op, &v, 8);
            last = shiftIn(last, v, n);
            op += n;
            return true;
        }
        if (n <= 64) {
            const int64_t step = kPeriodStep[distance];
            // Three stores cover 16 bytes at every step; longer matches go on from there.
            std::memcpy(op, &v, 8);
            std::memcpy(op + step, &v, 8);
            std::memcpy(op + 2 * step, &v, 8);
            if (n > 3 * step) fillPattern(op + 3 * step, v, step, n - 3 * step);
            last = patternFrom(v, kTailPhase[size_t(distance)][size_t(n)], distance);
            op += n;
            return true;
        }
    }
    if (n > oend - op) return false;
    if (roundUp16(n) + 16 > oend - op) {
        // Only a long match may reach beyond the margin; near the end it is copied exactly.
        const uint8_t *from = op - distance;
        for (int64_t k = 0; k < n; ++k) op[k] = from[k];
    } else if (distance <= 8) {
        const uint64_t v = (last >> ((0 - 8 * distance) & 63)) * kSpread[distance];
        fillPattern(op, v, kPeriodStep[distance], n);
    } else if (distance < 16) {
        copyNearMatch(op, distance, n);
    } else {
        copyPieces(op, op - distance, n);
    }
    op += n;
    // At least 9 bytes have been written: a distance above 8 or a length above 64.
    std::memcpy(&last, op - 8, 8);
    return true;
}

Bounds mainBounds(const uint8_t *src, int64_t len, uint8_t *out, int64_t capacity)
{
    return {src + len,
            len > kInputMargin ? src + len - kInputMargin : src,
            out,
            out + capacity,
            capacity > kOutputMargin ? out + capacity - kOutputMargin : out,
            out + 8};
}

int64_t decodePlain(const uint8_t *src, int64_t len, uint8_t *out, int64_t capacity, const Bounds &b)
{
    const uint8_t *ip = src;
    uint8_t *op = out;
    uint64_t last = 0;
    while (ip < b.ipSafe && op < b.opSafe)
        if (!mainToken(ip, op, last, b)) return -1;
    return decodeTail(src, len, ip - src, out, capacity, op - out);
}

#if defined(__x86_64__)
// Most tokens are a literal run of up to 8 bytes or a match of up to 16 bytes from up to 8
// bytes back. With a byte shuffle both take the same steps, so the mix of the two, which
// follows the data, costs no branch mispredictions: x holds the last 8 bytes written (oldest
// first) and the 8 bytes after the token; one shuffle of x gives the 16 bytes to store, another
// the last 8 bytes written after them.
struct ShortStep {
    alignas(16) uint8_t bytes[16];
    uint8_t last[16];
};

struct ShortTables {
    // By token * 8 + (byte after the token & 7), for tokens below 32.
    ShortStep step[32 * 8];
    // The byte after a token must be below this for the token to be a short one.
    uint16_t limit[256];
};

constexpr ShortTables kShort = [] {
    ShortTables t{};
    for (int head = 0; head < 32; ++head) {
        const bool match = head & 1;
        const int n = (head >> 1) + 1;
        for (int k = 0; k < 8; ++k) {
            const int distance = k + 1;
            // Where byte i of the token's output lies in x.
            const auto from = [&](int i) { return match ? 8 - distance + i % distance : 8 + i % 8; };
            ShortStep &step = t.step[head * 8 + k];
            for (int i = 0; i < 16; ++i) step.bytes[i] = uint8_t(from(i));
            for (int j = 0; j < 16; ++j) {
                const int at = n + j;
                step.last[j] = j >= 8 || (!match && n > 8) ? 0x80 : uint8_t(at < 8 ? at : from(at - 8));
            }
        }
    }
    for (int head = 0; head < 256; ++head)
        t.limit[head] = (head & 1) ? (head < 32 ? 8 : 0) : (head < 16 ? 256 : 0);
    return t;
}();

[[gnu::target("ssse3")]] int64_t decodeShuffled(const uint8_t *src, int64_t len, uint8_t *out,
                                                int64_t capacity, const Bounds &b)
{
    const uint8_t *ip = src;
    uint8_t *op = out;
    uint64_t last = 0;
    while (ip < b.ipSafe && op < b.opSafe) {
        if (op >= b.opNear) {
            // A short token reads at most 9 bytes and writes at most 8 bytes for each it reads:
            // below ipStop, both buffers have room for it.
            const uint8_t *const ipStop = ip + std::min(b.ipSafe - ip, (b.opSafe - op) / 8);
            __m128i lastBytes = _mm_cvtsi64_si128(int64_t(last));
            while (ip < ipStop) {
                const uint32_t head = ip[0];
                const uint32_t next = ip[1];
                if (next >= kShort.limit[head]) break;
                const ShortStep &step = kShort.step[head * 8 + (next & 7)];
                const __m128i x =
                    _mm_unpacklo_epi64(lastBytes, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(ip + 1)));
                const __m128i v =
                    _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i *>(step.bytes)));
                lastBytes =
                    _mm_shuffle_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(step.last)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(op), v);
                const uint64_t n1 = head >> 1;
                op += n1 + 1;
                // A literal run moves on past its bytes, a match past its distance: a
                // conditional move, as the two follow no pattern a branch predictor could learn.
                uint64_t advance = n1 + 2;
                __asm__("test $1, %b[head]\n\tcmovnz %[two], %[advance]"
                        : [advance] "+r"(advance)
                        : [head] "r"(head), [two] "r"(uint64_t(2))
                        : "cc");
                ip += advance;
            }
            last = uint64_t(_mm_cvtsi128_si64(lastBytes));
            if (!(ip < b.ipSafe && op < b.opSafe)) break;
        }
        if (!mainToken(ip, op, last, b)) return -1;
    }
    return decodeTail(src, len, ip - src, out, capacity, op - out);
}
#endif

} // namespace

int64_t lzDecodeInto(const uint8_t *src, int64_t len, uint8_t *out, int64_t capacity)
{
    if (!src || len <= 0) return 0;
    if (!out || capacity < 0) return -1;
    if constexpr (std::endian::native != std::endian::little)
        return decodeTail(src, len, 0, out, capacity, 0);
    const Bounds b = mainBounds(src, len, out, capacity);
#if defined(__x86_64__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) return decodeShuffled(src, len, out, capacity, b);
#endif
    return decodePlain(src, len, out, capacity, b);
}

int64_t lzDecodeIntoPlain(const uint8_t *src, int64_t len, uint8_t *out, int64_t capacity)
{
    if (!src || len <= 0) return 0;
    if (!out || capacity < 0) return -1;
    if constexpr (std::endian::native != std::endian::little)
        return decodeTail(src, len, 0, out, capacity, 0);
    return decodePlain(src, len, out, capacity, mainBounds(src, len, out, capacity));
}

} // namespace apack

void AData::lzPack(const uint8_t *source, int32_t length, int32_t window)
{
    apack::Bytes stream;
    apack::lzEncode(source, length, window, stream);
    // The source may be this buffer's own bytes: they are read before anything changes.
    clear();
    reserve(length > 0 ? length + length / 2 : 0);
    append(stream.data(), int32_t(stream.size()));
}

void AData::lzUnpack(const uint8_t *source, int32_t length, int32_t sizeHint)
{
    // A positive hint is the expected size and the most that may come out; without one the
    // output is bounded by the fixed limit.
    const int64_t reserveBytes = sizeHint > 0 ? sizeHint : (sizeHint < 0 ? 2 * int64_t(length) : 0);
    const int64_t limit = sizeHint > 0 ? sizeHint : apack::kUnhintedLimit;
    if (sizeHint > 0 && source && length > 0 && sizeHint <= int64_t(length) * 256 + 4096) {
        // The expected size is the most that may come out: decode straight into this buffer,
        // or into a new one when the source lies in this buffer's own block.
        const auto at = [](const void *p) { return reinterpret_cast<uintptr_t>(p); };
        const bool ownBytes = at(source) < at(constData()) + uintptr_t(capacity()) &&
                              at(source) + uintptr_t(length) > at(constData());
        AData separate;
        AData &target = ownBytes ? separate : *this;
        if (!ownBytes) clear();
        target.resize(sizeHint);
        const int64_t n = apack::lzDecodeInto(source, length, target.data(), sizeHint);
        target.resize(n < 0 ? 0 : int32_t(n));
        if (ownBytes) *this = separate;
        return;
    }
    apack::Bytes decoded;
    apack::lzDecode(source, length, reserveBytes, limit, decoded);
    clear();
    append(decoded.data(), int32_t(decoded.size()));
}
