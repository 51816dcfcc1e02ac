// applyDelta on arbitrary deltas and records: a delta that fails leaves the record as it
// was, one that applies gives the record back when applied a second time. makeDelta between
// two records built from the input must turn one into the other.
#include "acore/adelta.h"
#include "fuzz/fuzz_harness.h"

#include <algorithm>
#include <vector>

int fuzzApplyDelta(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    const size_t recordLength = std::min<size_t>(data[0], size - 1);
    const std::vector<uint8_t> original(data + 1, data + 1 + recordLength);
    const uint8_t *delta = data + 1 + recordLength;
    const int deltaSize = int(size - 1 - recordLength);

    std::vector<uint8_t> record = original;
    const bool applied = applyDelta(delta, deltaSize, record.data(), int(record.size()));
    if (!applied) {
        FUZZ_CHECK(record == original);
    } else {
        FUZZ_CHECK(applyDelta(delta, deltaSize, record.data(), int(record.size())));
        FUZZ_CHECK(record == original);
    }

    // Two records of equal length: the first part of the input and the rest, cycled.
    const size_t half = (size - 1) / 2;
    std::vector<uint8_t> a(data + 1, data + 1 + half), b(half);
    for (size_t k = 0; k < half; ++k) b[k] = (data[k % 3] & 1) ? a[k] : data[1 + half + k];
    const AData made = makeDelta(a.data(), int(half), b.data());
    std::vector<uint8_t> turned = a;
    FUZZ_CHECK(applyDelta(made.constData(), made.size(), turned.data(), int(turned.size())));
    FUZZ_CHECK(turned == b);
    return 0;
}

FUZZ_ENTRY(fuzzApplyDelta)
