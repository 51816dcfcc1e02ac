#include "acore/abitcodes.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace {

// 2^k for any k >= 0; saturates where the power leaves 64 bits, which no 32-bit value reaches.
uint64_t pow2(int k)
{
    return k < 64 ? uint64_t(1) << k : UINT64_MAX;
}

uint64_t lowBits(uint64_t value, int bits)
{
    return bits >= 64 ? value : value & (pow2(bits) - 1);
}

struct GroupForm {
    int prefixBits;
    int groupBits;
    int firstShift;
};

// Bounds the parameters to what the code can express: prefix and group fields must fit the
// bit buffer's 32-bit items, and a shift of g or more counts as g - 1.
GroupForm normalise(int prefixBits, int groupBits, int firstShift)
{
    GroupForm form;
    form.prefixBits = std::clamp(prefixBits, 1, 16);
    form.groupBits = std::clamp(groupBits, 1, 32);
    form.firstShift = std::clamp(firstShift, -32, form.groupBits - 1);
    return form;
}

// Emits the groups in chunks: a prefix of m - 1 before the last m <= F groups, a prefix of F
// (all ones) before every full chunk of F groups that has more after it.
template <typename Emit, typename GroupAt>
void emitChunks(Emit &emit, int prefixBits, int groupBits, uint64_t groups, GroupAt groupAt)
{
    const uint64_t full = pow2(prefixBits) - 1;
    uint64_t index = 0;
    uint64_t left = groups;
    for (;;) {
        if (left <= full) {
            emit(left - 1, prefixBits);
            for (uint64_t k = 0; k < left; ++k) emit(groupAt(index++), groupBits);
            return;
        }
        emit(full, prefixBits);
        for (uint64_t k = 0; k < full; ++k) emit(groupAt(index++), groupBits);
        left -= full;
    }
}

// Produces the fields of the group code of value, in stream order, through emit(field, bits).
template <typename Emit>
void groupCodeFields(uint64_t value, GroupForm form, Emit &&emit)
{
    const int b = form.prefixBits;
    const int g = form.groupBits;
    int s = form.firstShift;
    if (s < 0) {
        const int k = -s;
        const uint64_t allOnes = pow2(k) - 1;
        if (value < allOnes) {
            emit(value, k);
            return;
        }
        emit(allOnes, k);
        value -= allOnes;
        s = 0;
    }
    if (s == 0) {
        uint64_t offset = 0;
        int n = 1;
        while (value - offset >= pow2(n * g)) {
            offset += pow2(n * g);
            ++n;
        }
        const uint64_t rest = value - offset;
        emitChunks(emit, b, g, uint64_t(n),
                   [&](uint64_t index) { return lowBits(index * g < 64 ? rest >> (index * g) : 0, g); });
        return;
    }

    const int r = g - s;
    const uint64_t escape = (pow2(s) - 1) << r;
    const uint64_t threshold = pow2(g + 1) - pow2(r); // 2^g + (2^s - 1) * 2^r
    if (value < pow2(g)) {
        emit(0, b);
        emit(value, g);
        return;
    }
    if (value < threshold) {
        emit(1, b);
        emit(value - pow2(g), g);
        return;
    }
    uint64_t a = value - threshold;
    int n = 2;
    if (b >= 2) {
        for (; uint64_t(n) < pow2(b); ++n) {
            if (a >= pow2(n * g)) {
                a -= pow2(n * g);
                continue;
            }
            if (a < pow2(n * g - s)) {
                // Escaped first group: n groups in all.
                emit(uint64_t(n - 1), b);
                emit(lowBits(a, r) | escape, g);
                const uint64_t high = a >> r;
                for (int k = 0; k < n - 1; ++k) emit(lowBits(k * g < 64 ? high >> (k * g) : 0, g), g);
            } else {
                // The first group carries the top s bits of the value in place of the escape.
                const uint64_t shifted = a - pow2(n * g - s);
                emit(uint64_t(n), b);
                const int topShift = (n - 1) * g + r;
                emit(lowBits(shifted, r) | (lowBits(shifted >> topShift, s) << r), g);
                const uint64_t middle = shifted >> r;
                for (int k = 0; k < n - 1; ++k) emit(lowBits(k * g < 64 ? middle >> (k * g) : 0, g), g);
            }
            return;
        }
    }
    while (a >= pow2(n * g - s)) {
        a -= pow2(n * g - s);
        ++n;
    }
    const uint64_t high = a >> r;
    emitChunks(emit, b, g, uint64_t(n), [&](uint64_t index) {
        if (index == 0) return lowBits(a, r) | escape;
        const uint64_t shift = (index - 1) * g;
        return lowBits(shift < 64 ? high >> shift : 0, g);
    });
}

// Reads chunks of groups until a prefix below all ones; firstChunkLeft groups of a chunk
// that has already begun are read first when moreAfterFirst says the chunk was full. Each
// group is handed to take(index, group). Returns the number of groups read.
template <typename Take>
uint64_t readChunks(ABitBuffer &in, int prefixBits, int groupBits, uint64_t alreadyRead,
                    uint64_t firstChunkLeft, bool more, Take take)
{
    const uint64_t full = pow2(prefixBits) - 1;
    // A value of 32 bits never needs more groups than this; a longer run is a corrupt stream,
    // cut short so a reader cannot spin on it.
    const uint64_t cap = 80;
    uint64_t index = alreadyRead;
    for (uint64_t k = 0; k < firstChunkLeft && index < cap; ++k) take(index++, in.read(groupBits));
    while (more && index < cap) {
        const uint64_t prefix = in.read(prefixBits);
        uint64_t count;
        if (prefix == full) {
            count = full;
        } else {
            count = prefix + 1;
            more = false;
        }
        for (uint64_t k = 0; k < count && index < cap; ++k) take(index++, in.read(groupBits));
    }
    return index;
}

} // namespace

void writeGroupCode(uint32_t value, ABitBuffer &out, int prefixBits, int groupBits, int firstShift)
{
    groupCodeFields(value, normalise(prefixBits, groupBits, firstShift),
                    [&](uint64_t field, int bits) { out.append(uint32_t(field), bits); });
}

int groupCodeLength(uint32_t value, int prefixBits, int groupBits, int firstShift)
{
    int length = 0;
    groupCodeFields(value, normalise(prefixBits, groupBits, firstShift),
                    [&](uint64_t, int bits) { length += bits; });
    return length;
}

uint32_t readGroupCode(ABitBuffer &in, int prefixBits, int groupBits, int firstShift)
{
    const GroupForm form = normalise(prefixBits, groupBits, firstShift);
    const int b = form.prefixBits;
    const int g = form.groupBits;
    int s = form.firstShift;
    uint64_t base = 0;
    if (s < 0) {
        const int k = -s;
        const uint64_t allOnes = pow2(k) - 1;
        const uint64_t first = in.read(k);
        if (first < allOnes) return uint32_t(first);
        base = allOnes;
        s = 0;
    }
    if (s == 0) {
        uint64_t rest = 0;
        const uint64_t n = readChunks(in, b, g, 0, 0, true, [&](uint64_t index, uint32_t group) {
            if (index * g < 64) rest |= uint64_t(group) << (index * g);
        });
        uint64_t offset = 0;
        for (uint64_t k = 1; k < n; ++k) offset += pow2(int(std::min<uint64_t>(k * g, 64)));
        return uint32_t(base + offset + rest);
    }

    const int r = g - s;
    const uint64_t threshold = pow2(g + 1) - pow2(r);
    const uint64_t full = pow2(b) - 1;
    const uint64_t prefix = in.read(b);
    if (prefix == 0) return uint32_t(in.read(g));
    const uint64_t first = in.read(g);
    const bool escaped = (first >> r) == pow2(s) - 1;
    if (!escaped && prefix == 1) return uint32_t(pow2(g) + first);

    uint64_t high = 0; // the groups after the first, least significant first
    auto take = [&](uint64_t index, uint32_t group) {
        const uint64_t shift = (index - 1) * g;
        if (shift < 64) high |= uint64_t(group) << shift;
    };
    // Offsets of the one-chunk forms with n groups (b >= 2) and of the chunked forms.
    auto oneChunkOffset = [&](uint64_t n) {
        uint64_t sum = 0;
        for (uint64_t k = 2; k < n; ++k) sum += pow2(int(std::min<uint64_t>(k * g, 64)));
        return sum;
    };
    auto chunkedOffset = [&](uint64_t from, uint64_t n) {
        uint64_t sum = 0;
        for (uint64_t k = from; k < n; ++k) sum += pow2(int(std::min<uint64_t>(k * g - s, 64)));
        return sum;
    };

    if (b >= 2 && !escaped) {
        const uint64_t n = prefix;
        readChunks(in, b, g, 1, n - 1, false, take);
        const int topShift = int((n - 1) * g + r);
        uint64_t shifted = lowBits(first, r) | (high << r);
        if (topShift < 64) shifted |= (first >> r) << topShift;
        const uint64_t a = shifted + pow2(int(std::min<uint64_t>(n * g - s, 64)));
        return uint32_t(threshold + a + oneChunkOffset(n));
    }
    if (b >= 2 && prefix < full) {
        const uint64_t n = prefix + 1;
        readChunks(in, b, g, 1, prefix, false, take);
        const uint64_t a = lowBits(first, r) | (high << r);
        return uint32_t(threshold + a + oneChunkOffset(n));
    }
    // Chunked form: the first chunk was full (with b = 1 a single flagged group).
    const uint64_t n = readChunks(in, b, g, 1, full - 1, true, take);
    const uint64_t a = lowBits(first, r) | (high << r);
    if (b >= 2) return uint32_t(threshold + a + oneChunkOffset(pow2(b)) + chunkedOffset(pow2(b), n));
    return uint32_t(threshold + a + chunkedOffset(2, n));
}

namespace {

// The numbers the omega code of n writes, last group first: n, then the bit length of each
// number minus one, down to 2 or 3. n = 1 has none.
int omegaGroups(uint64_t n, uint64_t *groups)
{
    int count = 0;
    while (n > 1) {
        groups[count++] = n;
        n = uint64_t(std::bit_width(n)) - 1;
    }
    return count;
}

} // namespace

int omegaLength(uint32_t value)
{
    uint64_t groups[8];
    const int count = omegaGroups(uint64_t(value) + 1, groups);
    int length = 1;
    for (int k = 0; k < count; ++k) length += std::bit_width(groups[k]);
    return length;
}

void writeOmega(uint32_t value, ABitBuffer &out)
{
    uint64_t groups[8];
    const int count = omegaGroups(uint64_t(value) + 1, groups);
    const int64_t start = out.position();
    const int64_t end = start + omegaLength(value);
    out.reserve(end);
    out.reserve(end - 1);
    out.write(0, 1);
    int64_t at = end - 1;
    for (int k = 0; k < count; ++k) {
        const int bits = std::bit_width(groups[k]);
        at -= bits;
        // A 1 bit, then the bits of the number below its top bit.
        const uint64_t below = groups[k] - (uint64_t(1) << (bits - 1));
        out.reserve(at);
        out.write(uint32_t((below << 1) | 1), bits);
    }
    out.reserve(end);
}

uint32_t readOmega(ABitBuffer &in)
{
    uint64_t k = 1;
    while (in.read(1) == 1) {
        if (k > 32) break; // a number past 2^32 + 1: not a code any 32-bit value writes
        k = in.read(int(k)) + (uint64_t(1) << k);
    }
    return uint32_t(k - 1);
}

int gammaLength(uint32_t value)
{
    if (value == 0) return 1;
    return 2 * (std::bit_width(value) - 1) + 1;
}

int deltaLength(uint32_t value)
{
    const uint64_t n = uint64_t(value) + 1;
    const int l = std::bit_width(n) - 1;
    return l + 2 * (std::bit_width(uint32_t(l + 1)) - 1) + 1;
}

int golombLength(uint32_t value, uint32_t divisor)
{
    if (divisor == 0) return 0;
    const uint64_t quotient = value / divisor;
    const uint64_t remainder = value % divisor;
    const int bits = std::bit_width(divisor);
    const uint64_t shortCodes = (uint64_t(1) << bits) - divisor;
    const uint64_t length = quotient + uint64_t(bits) + (remainder < shortCodes ? 0 : 1);
    return int(std::min<uint64_t>(length, INT_MAX));
}
