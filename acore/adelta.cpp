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
    if (recordLen < 0 || (recordLen > 0 && !record)) return false;
    // Every token covers at least one record byte and costs at most two delta bytes for each
    // byte it covers (the worst is an XOR run of one byte: its token and the byte), so the
    // tokens of a delta for n bytes never take more than 2n bytes. That bound, given to the
    // unpacker as the expected size, also stops a small packed stream from unfolding into a
    // huge one.
    const int64_t tokenLimit = 2 * int64_t(recordLen);
    const int sizeHint = int(std::clamp<int64_t>(tokenLimit, 1, INT32_MAX - 64));
    apack::Bytes delta;
    if (!apack::unpack(packed, size, sizeHint, delta) || delta.empty()) {
        // An empty token stream is what two empty records give; it fits an empty record.
        return recordLen == 0 && size == 1 && packed && (packed[0] == 0x04 || packed[0] == 0x00);
    }
    if (int64_t(delta.size()) > tokenLimit) return false;

    // Two passes over the tokens: the first checks every one against the delta and the
    // record and changes nothing, the second applies them. Each token moves forward in the
    // record, so both passes are linear in the record size.
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t end = int64_t(delta.size());
        int64_t pos = 0;
        int64_t out = 0;
        while (pos < end) {
            uint64_t token = 0;
            const int used = readVarint64(&token, delta.data() + pos, int(std::min<int64_t>(end - pos, 16)));
            if (used < 0) return false;
            pos += used;
            const uint64_t room = uint64_t(int64_t(recordLen) - out);
            if (token & 1) {
                const uint64_t k = (token >> 1) + 1;
                if (k > uint64_t(end - pos) || k > room) return false;
                if (pass == 1) {
                    const uint8_t *x = delta.data() + pos;
                    for (uint64_t j = 0; j < k; ++j) record[out + int64_t(j)] ^= x[j];
                }
                pos += int64_t(k);
                out += int64_t(k);
            } else {
                // A skip of nothing moves nowhere; no delta holds one.
                const uint64_t k = token >> 1;
                if (k == 0 || k > room) return false;
                out += int64_t(k);
            }
        }
    }
    return true;
}
