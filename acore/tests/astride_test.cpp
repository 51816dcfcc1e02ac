// Stride analysis and the lane delta filter.
#include "acore/apack.h"
#include "acore/tests/apack_testutil.h"

#include <gtest/gtest.h>

#include <random>

using namespace codectest;

namespace {

std::vector<int> widthsOf(const LaneLayout &layout)
{
    return std::vector<int>(layout.widths.begin(), layout.widths.end());
}

LaneLayout layoutOf(int stride, bool bigEndian, std::vector<int> widths)
{
    // The stride is stored as given and not checked against the widths, so callers must keep the
    // two in step.
    LaneLayout layout;
    layout.stride = stride;
    layout.bigEndian = bigEndian;
    for (int w : widths) layout.widths.append(w);
    return layout;
}

Bytes counters16(bool bigEndian)
{
    Bytes out;
    for (int k = 0; k < 100; ++k) {
        // Values run from 1000 to 1990 in steps of 10, two bytes apiece, 200 bytes in all.
        const int v = 1000 + 10 * k;
        out.push_back(uint8_t(bigEndian ? v >> 8 : v));
        out.push_back(uint8_t(bigEndian ? v : v >> 8));
    }
    return out;
}

Bytes threeColumns(int records)
{
    Bytes out;
    for (int i = 0; i < records; ++i) {
        // The columns step by 2, 1 and -1 and wrap modulo 256; the first one wraps after 128
        // records.
        out.push_back(uint8_t(2 * i));
        out.push_back(uint8_t(100 + i));
        out.push_back(uint8_t(200 - i));
    }
    return out;
}

} // namespace

// Each sample is the first eighth of the data, as the packer takes it.
TEST(StrideAnalysis, FindsRecordLayouts)
{
    const LaneLayout little = analyseStrides(counters16(false).data(), 200 / 8, 0, 4);
    EXPECT_EQ(little.stride, 2);
    EXPECT_FALSE(little.bigEndian);
    EXPECT_EQ(widthsOf(little), std::vector<int>{2});

    const LaneLayout big = analyseStrides(counters16(true).data(), 200 / 8, 0, 4);
    EXPECT_EQ(big.stride, 2);
    EXPECT_TRUE(big.bigEndian);
    EXPECT_EQ(widthsOf(big), std::vector<int>{2});

    const Bytes columns = threeColumns(600);
    // 1800 / 8 is 225 bytes, or 75 records. The 75-byte sample further down covers 25 records of
    // the same data and yields three single lanes, so the layout depends on the sample length as
    // well as on the contents.
    const LaneLayout wide = analyseStrides(columns.data(), 1800 / 8, 0, 4);
    EXPECT_EQ(wide.stride, 3);
    EXPECT_FALSE(wide.bigEndian);
    EXPECT_EQ(widthsOf(wide), (std::vector<int>{2, 1}));

    const LaneLayout narrow = analyseStrides(columns.data(), 600 / 8, 0, 4);
    EXPECT_EQ(narrow.stride, 3);
    EXPECT_EQ(widthsOf(narrow), (std::vector<int>{1, 1, 1}));

    // A sample shorter than 3 * span gives no filter.
    EXPECT_EQ(analyseStrides(columns.data(), 11, 0, 4).stride, 0);
    // 12 is exactly 3 * 4, so the limit itself is accepted, although it holds just four records of
    // three bytes.
    EXPECT_EQ(analyseStrides(columns.data(), 12, 0, 4).stride, 3);
}

TEST(LaneFilter, ResidualsOfTheAdaptiveOrder)
{
    Bytes data = counters16(false);
    // A positive residual is stored doubled, low byte first: 1000 becomes 2000, which is D0 07,
    // 1010 becomes 2020, which is E4 07, and the step of 10 becomes 20, which is 14 00.
    filterStrides(data.data(), int(data.size()), layoutOf(2, false, {2}), 0);
    // 1000 and 1010 at order 0, 10 at order 1, then second differences of 0
    Bytes expected = hex("D0 07 E4 07 14 00");
    // The other 97 values have a second difference of 0, which fills the remaining 194 bytes.
    expected.resize(200, 0);
    EXPECT_EQ(data, expected);

    // Only little-endian lanes asked for: the big-endian counters get no 2-byte lane.
    const LaneLayout forced = analyseStrides(counters16(true).data(), 25, 1, 4);
    for (int w : forced.widths) EXPECT_LT(w, 2);
}

TEST(LaneFilter, EveryTypeAndWidthRoundTrips)
{
    std::mt19937 rng(6);
    const std::vector<std::vector<int>> layouts = {{0},    {1},       {2},    {3},          {4},
                                                   {1, 0}, {0, 2, 1}, {4, 3}, {2, 2, 0, 4}, {3, 0, 0}};
    // 997 and 503 are primes, so every stride above 1 leaves a partial record at their end. The
    // three-byte source is shorter than one record of the strides from 4 up. Those tails must
    // survive the round trip too.
    const Bytes sources[] = {randomBytes(rng, 1001), records(rng, 997), runs(rng, 503), Bytes(64, 0xFF),
                             Bytes(3, 7)};
    for (const Bytes &source : sources)
        for (const auto &widths : layouts)
            for (bool bigEndian : {false, true})
                for (int type = 0; type <= 2; ++type) {
                    int stride = 0;
                    // A lane of width 0 still takes one byte of the record, so {2, 2, 0, 4} has a
                    // stride of 9.
                    for (int w : widths) stride += w == 0 ? 1 : w;
                    const LaneLayout layout = layoutOf(stride, bigEndian, widths);
                    Bytes data = source;
                    // Both calls work in place, and the second needs the same layout and type as
                    // the first to restore the bytes.
                    filterStrides(data.data(), int(data.size()), layout, type);
                    unfilterLanes(data.data(), int(data.size()), layout, type);
                    ASSERT_EQ(data, source)
                        << "type " << type << " stride " << stride << " big " << bigEndian;
                }
    // Records of smooth values get small residuals with every type.
    Bytes smooth;
    for (int k = 0; k < 500; ++k) {
        // The first differences are 70001, 70003 and so on, and the second difference is a
        // constant 2. One non-zero byte per value would already make 500, so the bound of 60
        // requires that nearly all residuals become zero.
        const uint32_t v = 70000u * uint32_t(k) + uint32_t(k * k);
        for (int b = 0; b < 4; ++b) smooth.push_back(uint8_t(v >> (8 * b)));
    }
    for (int type = 0; type <= 2; ++type) {
        Bytes data = smooth;
        filterStrides(data.data(), int(data.size()), layoutOf(4, false, {4}), type);
        int nonZero = 0;
        for (uint8_t b : data) nonZero += b != 0;
        EXPECT_LT(nonZero, 60) << type;
    }
}

TEST(LaneFilter, HeaderChecks)
{
    // The header is the stride, the flags, the number of lanes and one width per lane; the
    // filtered bytes follow. A refused header leaves the data empty, which the table shows as an
    // empty result.
    const struct {
        const char *data;
        const char *result;
    } cases[] = {
        {"00 00 00 41 42", "41 42"}, // stride 0, no lanes: data unchanged, header removed
        {"02 00 01 02 D0 07 E4 07 14 00", "E8 03 F2 03 FC 03"},
        {"02 00 01 03 41 42 43", ""},       // stride differs from the widths' sum
        {"01 06 01 01 41 42", ""},          // flags above 5
        {"01 00 01 01", ""},                // header as long as the data
        {"00 00 00", ""},                   // three bytes or fewer
        {"05 00 01 05 01 02 03 04 05", ""}, // a lane wider than 4 bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        const Bytes in = hex(c.data);
        AData data(in.data(), int(in.size()));
        unfilterStrides(data, 1);
        EXPECT_EQ(bytesOf(data), hex(c.result));
    }
    const Bytes good = hex("00 00 00 41 42");
    AData data(good.data(), int(good.size()));
    // The table accepts these same bytes with 1 as the second argument; with 0 the data is
    // emptied.
    unfilterStrides(data, 0);
    EXPECT_TRUE(data.isEmpty());
}
