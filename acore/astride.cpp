// Stride analysis and the lane delta filter: data made of fixed-size records (interleaved
// samples, pixels, integer tables) packs better when each field is replaced by its
// difference from the same field one record earlier, taken to the order that predicts best.
#include "acore/apack.h"
#include "acore/detail/apack_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Reduces v to a signed w-byte number (w = 4: 32-bit two's complement).
inline int32_t wrap(int64_t v, int w)
{
    const int shift = 32 - 8 * w;
    return int32_t(uint32_t(v) << shift) >> shift;
}

inline int64_t magnitude(int32_t v)
{
    return v < 0 ? -int64_t(v) : int64_t(v);
}

inline uint32_t zigzag(int32_t v)
{
    return (uint32_t(v) << 1) ^ uint32_t(v >> 31);
}

inline int32_t unzigzag(uint32_t z)
{
    return int32_t((z >> 1) ^ (0u - (z & 1)));
}

inline uint32_t loadLane(const uint8_t *p, int w, bool bigEndian)
{
    uint32_t v = 0;
    for (int k = 0; k < w; ++k) v |= uint32_t(p[bigEndian ? k : w - 1 - k]) << (8 * (w - 1 - k));
    return v;
}

inline void storeLane(uint8_t *p, int w, bool bigEndian, uint32_t v)
{
    for (int k = 0; k < w; ++k) p[bigEndian ? w - 1 - k : k] = uint8_t(v >> (8 * k));
}

// Per-lane predictor: the order d and the differences of the last value.
struct LaneHistory {
    int order = 0;
    int32_t h[4] = {0, 0, 0, 0};

    // Runs the predictor over value v: returns its residual and updates the history and the
    // order. The inverse filter calls it with the restored value to stay in step.
    int32_t step(int32_t v, int w, int type)
    {
        if (type == 0) {
            const int d = order;
            int32_t x = v;
            for (int k = 0; k < d; ++k) {
                const int32_t t = wrap(int64_t(x) - h[k], w);
                h[k] = x;
                x = t;
            }
            const int32_t e = x;
            const int32_t g = wrap(int64_t(e) - h[d], w);
            const int64_t ae = magnitude(e), ag = magnitude(g);
            if (d == 0) {
                if (ag < ae) order = 1;
            } else {
                const int64_t ap = magnitude(h[d - 1]);
                if (d < 3) {
                    if (ag < ae && ag < ap)
                        order = d + 1;
                    else if (ae > ap && ag >= ap)
                        order = d - 1;
                } else if (ae > ap) {
                    order = 2;
                }
            }
            h[d] = e;
            if (d <= 2) h[d + 1] = g;
            return e;
        }
        if (type == 1) {
            int32_t values[4];
            values[0] = v;
            int32_t x = v, best = v;
            int next = 0;
            for (int j = 1; j <= 3; ++j) {
                const int32_t t = wrap(int64_t(x) - h[j - 1], w);
                h[j - 1] = x;
                values[j] = t;
                if (magnitude(t) < magnitude(best)) {
                    best = t;
                    next = j;
                }
                x = t;
            }
            h[3] = x;
            const int32_t residual = values[order];
            order = next;
            return residual;
        }
        int32_t x = v;
        for (int j = 1; j <= 3; ++j) {
            const int32_t t = wrap(int64_t(x) - h[j - 1], w);
            h[j - 1] = x;
            x = t;
        }
        h[3] = x;
        return x;
    }

    // The value whose residual is r under the current order.
    int32_t predict(int32_t r, int w, int type) const
    {
        const int terms = type == 2 ? 3 : order;
        int64_t v = r;
        for (int k = 0; k < terms; ++k) v += h[k];
        return wrap(v, w);
    }
};

bool layoutUsable(const LaneLayout &layout, int type)
{
    if (layout.stride <= 0 || type < 0 || type > 2) return false;
    for (int w : layout.widths)
        if (w < 0 || w > 4) return false;
    return true;
}

template <bool Forward>
void runLanes(uint8_t *data, int len, const LaneLayout &layout, int type)
{
    if (!data || len <= 0 || !layoutUsable(layout, type)) return;
    const int64_t stride = layout.stride;
    int64_t offset = 0;
    for (int w : layout.widths) {
        if (w == 0) {
            ++offset;
            continue;
        }
        LaneHistory history;
        for (int64_t p = offset; p + w <= len; p += stride) {
            const uint32_t stored = loadLane(data + p, w, layout.bigEndian);
            uint32_t result;
            if (Forward) {
                result = zigzag(history.step(wrap(stored, w), w, type));
            } else {
                const int32_t v = history.predict(wrap(unzigzag(stored), w), w, type);
                history.step(v, w, type);
                result = uint32_t(v);
            }
            storeLane(data + p, w, layout.bigEndian, result);
        }
        offset += w;
    }
}

double costBits(uint64_t v)
{
    return std::log(double(v) + 1.0) / std::log(2.0);
}

// Best lane division of one record for one byte order; returns its estimated bits.
double segmentRecord(int stride, const std::vector<uint64_t> &raw, const std::vector<uint64_t> &delta,
                     const std::vector<int> &candidates, const std::vector<uint64_t> &costs,
                     std::vector<int> &widths)
{
    // candidates[s] = the largest candidate width at column s (1 = none); costs[s * 5 + m].
    double total = 0;
    int s = 0;
    while (s < stride) {
        double acc = costBits(std::min(delta[s], raw[s]));
        int width = 1;
        for (int m = 2; m <= 4; ++m) {
            if (s + m > stride || m > candidates[s]) break;
            acc += costBits(std::min(delta[s + m - 1], raw[s + m - 1]));
            const double candidate = costBits(costs[size_t(s) * 5 + m]);
            if (acc > candidate) {
                width = m;
                acc = candidate;
            }
        }
        uint64_t segment;
        if (width >= 2) {
            segment = costs[size_t(s) * 5 + width];
            widths.push_back(width);
        } else if (raw[s] > delta[s]) {
            segment = delta[s];
            widths.push_back(1);
        } else {
            segment = 0;
            widths.push_back(0);
        }
        total += costBits(segment);
        s += width;
    }
    return total;
}

} // namespace

LaneLayout analyseStrides(const uint8_t *data, int n, int byteOrder, int span)
{
    LaneLayout layout;
    if (!data || span < 2 || int64_t(n) < 3 * int64_t(span)) {
        layout.stride = 0;
        return layout;
    }
    const uint8_t *x = data;
    const int64_t count = n;

    // The record stride: the distance whose byte differences are smallest on average.
    int stride = 1;
    uint64_t bestMean = 0;
    for (int d = 1; d < span; ++d) {
        uint64_t sum = 0;
        for (int64_t h = span; h < count - span; ++h) sum += uint64_t(std::abs(int(x[h]) - int(x[h + d])));
        const uint64_t mean = sum / uint64_t(count - 2 * span);
        if (d == 1 || mean < bestMean) {
            bestMean = mean;
            stride = d;
        }
    }

    // Per column: a cost of storing the bytes as they are and one of their differences.
    std::vector<uint64_t> raw(size_t(stride), 0), delta(size_t(stride), 0);
    for (int c = 0; c < stride; ++c) {
        for (int64_t p = stride; p < count - span; p += stride) {
            raw[size_t(c)] += uint64_t(1) << std::max(1, int(std::bit_width(unsigned(x[p + c]))));
            delta[size_t(c)] += zigzag(int8_t(uint8_t(x[p + c] - x[p + c - stride])));
        }
    }

    // Multi-byte lane candidates: column difference costs falling away from the low byte
    // suggest a little-endian field, rising ones a big-endian field.
    auto laneCost = [&](int s, int m, bool bigEndian) {
        uint64_t sum = 0;
        for (int64_t p = stride; p < count - span; p += stride) {
            const uint32_t now = loadLane(x + p + s, m, bigEndian);
            const uint32_t before = loadLane(x + p + s - stride, m, bigEndian);
            sum += zigzag(wrap(int64_t(now) - int64_t(before), m));
        }
        return sum;
    };
    double totals[2];
    std::vector<int> widths[2];
    for (int order = 0; order < 2; ++order) {
        const bool bigEndian = order == 1;
        const bool allowed = bigEndian ? byteOrder <= 0 : byteOrder >= 0;
        std::vector<int> candidates(size_t(stride), 1);
        std::vector<uint64_t> costs(size_t(stride) * 5, 0);
        for (int s = 0; allowed && s < stride; ++s) {
            for (int m = 2; m <= 4 && s + m <= stride; ++m) {
                const uint64_t a = delta[size_t(s + m - 2)], b = delta[size_t(s + m - 1)];
                if (bigEndian ? !(a <= b) : !(a >= b)) break;
                candidates[size_t(s)] = m;
                costs[size_t(s) * 5 + m] = laneCost(s, m, bigEndian);
            }
        }
        totals[order] = segmentRecord(stride, raw, delta, candidates, costs, widths[order]);
    }
    const int chosen = totals[0] <= totals[1] ? 0 : 1;
    layout.stride = stride;
    layout.bigEndian = chosen == 1;
    int sum = 0;
    for (int w : widths[chosen]) {
        layout.widths.append(w);
        sum += w;
    }
    if (sum == 0) {
        layout.stride = 0;
        layout.widths = ATArray<int>();
    }
    return layout;
}

void filterStrides(uint8_t *data, int len, const LaneLayout &layout, int type)
{
    runLanes<true>(data, len, layout, type);
}

void unfilterLanes(uint8_t *data, int len, const LaneLayout &layout, int type)
{
    runLanes<false>(data, len, layout, type);
}

namespace apack {

bool unfilter(Bytes &data)
{
    const int64_t size = int64_t(data.size());
    bool ok = size > 3;
    const int64_t headerLength = ok ? int64_t(data[2]) + 3 : 0;
    ok = ok && headerLength < size && data[1] <= 5;
    LaneLayout layout;
    if (ok) {
        layout.stride = data[0];
        layout.bigEndian = data[1] & 1;
        int covered = 0;
        for (int64_t k = 3; k < headerLength; ++k) {
            const int w = data[size_t(k)];
            // Lanes wider than 4 bytes cannot be carried by the 32-bit lane arithmetic.
            if (w > 4) ok = false;
            covered += w == 0 ? 1 : w;
            layout.widths.append(w);
        }
        ok = ok && covered == layout.stride;
    }
    if (!ok) {
        data.clear();
        return false;
    }
    unfilterLanes(data.data() + headerLength, int(size - headerLength), layout, data[1] >> 1);
    data.erase(data.begin(), data.begin() + headerLength);
    return true;
}

} // namespace apack

void unfilterStrides(AData &data, int mode)
{
    if (mode != 1) {
        if (!data.isEmpty()) data.clear();
        return;
    }
    apack::Bytes bytes(data.constData(), data.constData() + data.size());
    apack::unfilter(bytes);
    data.clear();
    data.append(bytes.data(), int32_t(bytes.size()));
}
