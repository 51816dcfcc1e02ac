// unpackData on arbitrary bytes, and the three packers and the LZ search on the same bytes
// taken as data: whatever they write must unpack to exactly the input, and the fast LZ search
// must write the stream of the exhaustive one.
#include "acore/apack.h"
#include "acore/detail/apack_core.h"
#include "fuzz/fuzz_harness.h"

#include <cstring>
#include <initializer_list>

int fuzzUnpackData(const uint8_t *data, size_t size)
{
    if (size > 65536) return 0;
    const int n = int(size);
    unpackData(data, n, -1);
    const int hint = size >= 2 ? 1 + (data[0] | data[1] << 8) : 1;
    const AData hinted = unpackData(data, n, hint);
    FUZZ_CHECK(hinted.size() <= hint + 64 + 258 || hinted.size() <= n);

    for (auto pack : {packDataFast, packData, packDataFiltered}) {
        const AData packed = pack(data, n);
        for (int expected : {-1, n}) {
            const AData back = unpackData(packed.constData(), packed.size(), expected);
            FUZZ_CHECK(back.size() == n);
            FUZZ_CHECK(n == 0 || std::memcmp(back.constData(), data, size) == 0);
        }
    }
    if (size <= 2048) {
        const int window = size ? int(data[0] % 70) - 1 : 4;
        apack::Bytes fast, reference;
        apack::lzEncode(data, n, window, fast);
        apack::lzEncodeReference(data, n, window, reference);
        FUZZ_CHECK(fast == reference);
    }
    return 0;
}

FUZZ_ENTRY(fuzzUnpackData)
