// unfilterStrides on arbitrary headers and data, and the lane filter round trip: a layout
// and type taken from the input's first bytes filter the rest, and both unfilterLanes and a
// header read by unfilterStrides must give it back.
#include "acore/apack.h"
#include "fuzz/fuzz_harness.h"

#include <cstring>
#include <vector>

int fuzzUnfilter(const uint8_t *data, size_t size)
{
    if (size > 65536) return 0;
    AData whole(data, int(size));
    unfilterStrides(whole, 1);
    FUZZ_CHECK(whole.size() <= int(size));
    if (size < 3) return 0;

    LaneLayout layout;
    const int lanes = 1 + data[0] % 4;
    layout.bigEndian = data[1] & 1;
    const int type = (data[1] >> 1) % 3;
    int stride = 0;
    for (int k = 0; k < lanes; ++k) {
        const int w = (data[2] >> (2 * k)) % 5;
        layout.widths.append(w);
        stride += w == 0 ? 1 : w;
    }
    layout.stride = stride;
    const std::vector<uint8_t> payload(data + 3, data + size);
    std::vector<uint8_t> work = payload;
    filterStrides(work.data(), int(work.size()), layout, type);

    AData packed;
    packed.append(uint8_t(stride));
    packed.append(uint8_t((layout.bigEndian ? 1 : 0) | type << 1));
    packed.append(uint8_t(lanes));
    for (int w : layout.widths) packed.append(uint8_t(w));
    packed.append(work.data(), int(work.size()));
    unfilterStrides(packed, 1);
    FUZZ_CHECK(payload.empty() ? packed.isEmpty()
                               : (packed.size() == int(payload.size()) &&
                                  std::memcmp(packed.constData(), payload.data(), payload.size()) == 0));

    unfilterLanes(work.data(), int(work.size()), layout, type);
    FUZZ_CHECK(work == payload);

    // The analysis on the same bytes, filtered and restored with its own layout.
    const LaneLayout found = analyseStrides(payload.data(), int(payload.size()), int(int8_t(data[0])), 4);
    work = payload;
    filterStrides(work.data(), int(work.size()), found, 0);
    unfilterLanes(work.data(), int(work.size()), found, 0);
    FUZZ_CHECK(work == payload);
    return 0;
}

FUZZ_ENTRY(fuzzUnfilter)
