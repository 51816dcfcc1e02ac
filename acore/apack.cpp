// The packed-data container: the method byte, the three packers and their choice rules, and
// the unpacker.
#include "acore/apack.h"
#include "acore/detail/apack_core.h"

#include <algorithm>

namespace {

enum : uint8_t {
    kFilterStage = 0x01,
    kLzStage = 0x04,
    kArithStage = 0x10,
};

AData withMethod(uint8_t method, const uint8_t *body, size_t length)
{
    AData out;
    out.reserve(int32_t(length + 1));
    out.append(method);
    out.append(body, int32_t(length));
    return out;
}

AData withMethod(uint8_t method, const apack::Bytes &body)
{
    return withMethod(method, body.data(), body.size());
}

} // namespace

AData packDataFast(const uint8_t *data, int len)
{
    apack::Bytes stream;
    apack::lzEncode(data, len, 4, stream);
    return withMethod(kLzStage, stream);
}

AData packData(const uint8_t *data, int len)
{
    if (!data || len < 0) len = 0;
    apack::Bytes lz;
    apack::lzEncode(data, len, 2048, lz);
    // Once the LZ form is no longer than the data, arithmetic coding of the raw data is not
    // considered; a tie keeps the form named first.
    if (lz.size() <= size_t(len)) {
        const apack::Bytes arith = apack::arithEncode(lz.data(), int32_t(lz.size()));
        if (arith.size() <= lz.size()) return withMethod(kLzStage | kArithStage, arith);
        return withMethod(kLzStage, lz);
    }
    const apack::Bytes arith = apack::arithEncode(data, len);
    if (arith.size() <= size_t(len)) return withMethod(kArithStage, arith);
    return withMethod(0, data, size_t(len));
}

AData packDataFiltered(const uint8_t *data, int len)
{
    if (!data || len < 0) len = 0;
    apack::Bytes filtered;
    const LaneLayout layout = analyseStrides(data, len / 8, 0, 4);
    if (layout.stride != 0) {
        filtered.push_back(uint8_t(layout.stride));
        filtered.push_back(layout.bigEndian ? 1 : 0);
        filtered.push_back(uint8_t(layout.widths.count()));
        for (int w : layout.widths) filtered.push_back(uint8_t(w));
        const size_t header = filtered.size();
        filtered.insert(filtered.end(), data, data + len);
        filterStrides(filtered.data() + header, len, layout, 0);
    }
    apack::Bytes lz;
    apack::lzEncode(data, len, -1, lz);
    const apack::Bytes arithRaw = apack::arithEncode(data, len);
    const apack::Bytes arithLz = apack::arithEncode(lz.data(), int32_t(lz.size()));
    apack::Bytes arithFiltered;
    if (!filtered.empty()) arithFiltered = apack::arithEncode(filtered.data(), int32_t(filtered.size()));

    // A later candidate replaces the best only when strictly shorter.
    uint8_t method = 0;
    size_t best = size_t(len);
    const apack::Bytes *chosen = nullptr;
    auto consider = [&](uint8_t candidateMethod, const apack::Bytes &candidate) {
        if (candidate.size() < best) {
            best = candidate.size();
            method = candidateMethod;
            chosen = &candidate;
        }
    };
    consider(kLzStage, lz);
    consider(kLzStage | kArithStage, arithLz);
    consider(kArithStage, arithRaw);
    if (!filtered.empty()) consider(kFilterStage | kArithStage, arithFiltered);
    if (!chosen) return withMethod(0, data, size_t(len));
    return withMethod(method, *chosen);
}

namespace apack {

bool unpack(const uint8_t *data, int size, int sizeHint, Bytes &out)
{
    out.clear();
    if (!data || size < 1) return false;
    const uint8_t method = data[0];
    const uint8_t *body = data + 1;
    const int bodyLength = size - 1;
    if (method == 0) {
        out.assign(body, body + bodyLength);
        return true;
    }
    const int filterField = method & 3;
    const int lzField = (method >> 2) & 3;
    const int arithField = (method >> 4) & 3;
    if (method >= 64 || filterField > 1 || lzField > 1 || arithField > 1) return false;

    if (arithField == 1) {
        const int64_t countLimit = arithSymbolLimit(sizeHint, lzField == 1, filterField == 1);
        if (!arithDecode(body, bodyLength, out, countLimit)) return false;
    } else {
        out.assign(body, body + bodyLength);
    }
    if (lzField == 1) {
        // The expected size plus a small margin bounds the LZ output; without a hint a
        // fixed limit does.
        const int64_t hint = sizeHint > 0 ? int64_t(sizeHint) + 64 : sizeHint;
        const int64_t reserve = hint > 0 ? hint : (hint < 0 ? 2 * int64_t(out.size()) : 0);
        const int64_t limit = hint > 0 ? hint : kUnhintedLimit;
        Bytes decoded;
        if (!lzDecode(out.data(), int64_t(out.size()), reserve, limit, decoded) || decoded.empty()) {
            out.clear();
            return false;
        }
        out.swap(decoded);
    }
    if (filterField == 1) return unfilter(out);
    return true;
}

} // namespace apack

AData unpackData(const uint8_t *data, int size, int sizeHint)
{
    if (data && size > 1 && data[0] == kLzStage && sizeHint > 0 &&
        int64_t(sizeHint) <= int64_t(size) * 256 + 4096 && sizeHint <= INT32_MAX - 64) {
        // The LZ stage alone with an expected size: decoded straight into the result, bounded
        // by the same margin as below. The decoder writes every byte it reports, and the rest
        // of the room is cut off before anyone sees it.
        const int32_t limit = sizeHint + 64;
        AData out;
        out.resizeForOverwrite(limit);
        const int64_t n = apack::lzDecodeInto(data + 1, size - 1, out.data(), limit);
        if (n <= 0) return AData();
        out.resize(int32_t(n));
        return out;
    }
    apack::Bytes out;
    if (!apack::unpack(data, size, sizeHint, out)) return AData();
    return AData(out.data(), int32_t(out.size()));
}
