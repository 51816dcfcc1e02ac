#include "acore/adelta.h"

#include "acore/apack.h"
#include "acore/avarint.h"
#include "acore/detail/apack_core.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Length of the run of equal bytes of a and b starting at i, at most limit.
int64_t equalRun(const uint8_t *a, const uint8_t *b, int64_t i, int64_t len)
{
    int64_t k = i;
    while (k + 8 <= len) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) break;
        k += 8;
    }
    while (k < len && a[k] == b[k]) ++k;
    return k - i;
}

void appendXorRun(const uint8_t *a, const uint8_t *b, int64_t from, int64_t to, apack::Bytes &tokens)
{
    const int64_t k = to - from;
    apack::appendVarint(uint64_t(2 * k - 1), tokens);
    for (int64_t p = from; p < to; ++p) tokens.push_back(uint8_t(a[p] ^ b[p]));
}

} // namespace

AData makeDelta(const uint8_t *a, int len, const uint8_t *b)
{
    apack::Bytes tokens;
    if (a && b && len > 0) {
        const int64_t n = len;
        int64_t start = 0;
        int64_t i = 0;
        while (i < n) {
            if (a[i] == b[i] && i + 1 < n && a[i + 1] == b[i + 1]) {
                const int64_t j = equalRun(a, b, i, n);
                // Equal runs of 2 or 3 bytes cost less inside an XOR run than as a skip.
                if (j >= 4) {
                    if (start < i) appendXorRun(a, b, start, i, tokens);
                    apack::appendVarint(uint64_t(2 * j), tokens);
                    start = i + j;
                }
                i += j;
            } else {
                ++i;
            }
        }
        if (start < n) appendXorRun(a, b, start, n, tokens);
    }
    return packDataFast(tokens.data(), int(tokens.size()));
}

bool applyDelta(const uint8_t *packed, int size, uint8_t *record, int recordLen)
{
    apack::Bytes delta;
    apack::unpack(packed, size, -1, delta);
    if (delta.empty()) {
        // An empty token stream is what two empty records give; it fits an empty record.
        return recordLen == 0 && size == 1 && packed && (packed[0] == 0x04 || packed[0] == 0x00);
    }
    if (!record || recordLen < 0) return false;

    // Two passes over the tokens: the first checks every one against the delta and the
    // record and changes nothing, the second applies them.
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t end = int64_t(delta.size());
        int64_t pos = 0;
        int64_t out = 0;
        while (pos < end) {
            uint32_t token = 0;
            const int used = readVarint(&token, delta.data() + pos, int(std::min<int64_t>(end - pos, 16)));
            if (used < 0) return false;
            pos += used;
            if (token & 1) {
                const int64_t k = int64_t(token >> 1) + 1;
                if (k > end - pos || k > int64_t(recordLen) - out) return false;
                if (pass == 1) {
                    const uint8_t *x = delta.data() + pos;
                    for (int64_t j = 0; j < k; ++j) record[out + j] ^= x[j];
                }
                pos += k;
                out += k;
            } else {
                const int64_t k = token >> 1;
                if (k > int64_t(recordLen) - out) return false;
                out += k;
            }
        }
    }
    return true;
}
