// Packed-data container, LZ stage and adaptive arithmetic coder.
#include "acore/aarith.h"
#include "acore/abitcodes.h"
#include "acore/apack.h"
#include "acore/detail/apack_core.h"
#include "acore/tests/apack_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace codectest;

namespace {

Bytes lzPack(const Bytes &in, int window)
{
    AData out;
    out.lzPack(in.data(), int(in.size()), window);
    return bytesOf(out);
}

Bytes lzUnpack(const Bytes &in, int hint = -1)
{
    AData out;
    out.lzUnpack(in.data(), int(in.size()), hint);
    return bytesOf(out);
}

Bytes unpack(const Bytes &in, int hint = -1)
{
    return bytesOf(unpackData(in.data(), int(in.size()), hint));
}

} // namespace

TEST(LzStage, StreamsOfTheFormat)
{
    const struct {
        Bytes input;
        int window;
        const char *stream;
    } cases[] = {
        // literal run of 3, then a match of 9 at distance 3 overlapping its own output
        {hex("616263 616263 616263 616263"), 4, "04 61 62 63 11 02"},
        {Bytes(64, 0), 4, "00 00 7D 00"},
        {[] {
             Bytes b(33, 0x61);
             b.push_back(0x62);
             return b;
         }(),
         4, "00 61 3F 00 00 62"},
        // the last byte is a length-1 match at distance 1: no literals pending, 42 >= 0
        {hex("41 42 41 42 42"), 4, "02 41 42 03 01 01 00"},
        // a length-1 match at distance 4 is refused for the byte 00 (below 3)
        {hex("00 41 41 41 00"), 4, "02 00 41 03 00 00 00"},
        {repeat(hex("61 62"), 10), 4, "02 61 62 23 01"},
        {repeat(hex("61 62"), 10), 2048, "02 61 62 23 01"},
        {hex("41 42 43"), 0, "04 41 42 43"},
        {Bytes{}, 4, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stream);
        EXPECT_EQ(lzPack(c.input, c.window), hex(c.stream));
        EXPECT_EQ(lzUnpack(hex(c.stream)), c.input);
    }
}

TEST(LzStage, MalformedStreamsDecodeToNothing)
{
    const char *streams[] = {
        "04 41 42",       // literal run of 3 with 2 bytes present
        "01 05",          // match before any output
        "00 41 03 01",    // distance 2 with 1 byte decoded
        "00 41 03",       // match without its distance
        "80",             // token cut inside its varint
        "FF FF FF FF FF", // token longer than 5 bytes
    };
    for (const char *s : streams) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(lzUnpack(hex(s)).empty());
    }
    EXPECT_TRUE(lzUnpack(Bytes{}).empty());

    // A match of 2^31 bytes: its length needs 64-bit arithmetic and is far past the limit.
    Bytes huge = hex("00 41");
    apack::appendVarint(0xFFFFFFFFu, huge);
    huge.push_back(0);
    EXPECT_TRUE(lzUnpack(huge).empty());
}

TEST(LzStage, SizeHintBoundsTheOutput)
{
    const Bytes stream = hex("00 00 7D 00"); // 64 zero bytes
    EXPECT_EQ(lzUnpack(stream, 64).size(), 64u);
    EXPECT_TRUE(lzUnpack(stream, 63).empty());
    EXPECT_EQ(lzUnpack(stream, 0).size(), 64u);
}

// The hash-chain search must give the very stream of the plain exhaustive search.
TEST(LzStage, FastSearchMatchesTheExhaustiveSearch)
{
    std::mt19937 rng(7);
    std::vector<Bytes> inputs;
    for (int k = 0; k < 6; ++k) {
        inputs.push_back(randomBytes(rng, 1 + rng() % 2500));
        inputs.push_back(randomBytes(rng, 1 + rng() % 2500, 2 + k));
        inputs.push_back(runs(rng, 1 + rng() % 2500));
        inputs.push_back(records(rng, 1 + rng() % 2500));
        inputs.push_back(stateLike(rng, 1 + rng() % 2500));
    }
    inputs.push_back(repeat(hex("61 62 63"), 700));
    inputs.push_back(Bytes(3000, 0));
    for (int n = 1; n <= 9; ++n) inputs.push_back(randomBytes(rng, size_t(n), 2));
    const int windows[] = {0, 1, 2, 3, 4, 5, 7, 16, 32, 33, 64, 100, 2048, -1};
    for (size_t k = 0; k < inputs.size(); ++k) {
        const Bytes &in = inputs[k];
        for (int window : windows) {
            SCOPED_TRACE(testing::Message()
                         << "input " << k << " size " << in.size() << " window " << window);
            apack::Bytes reference;
            apack::lzEncodeReference(in.data(), int(in.size()), window, reference);
            const Bytes fast = lzPack(in, window);
            ASSERT_EQ(fast, reference);
            ASSERT_EQ(lzUnpack(fast), in);
        }
    }
}

TEST(ArithmeticCoder, SingleByteStream)
{
    // 0000 | 0 0000000 | 0 1 0 0 0 0 0 1 | 0 1
    const Bytes expected = hex("00 20 28");
    const uint8_t byte = 0x41;
    EXPECT_EQ(apack::arithEncode(&byte, 1), expected);
    EXPECT_EQ(bytesOf(decodeArith(expected.data(), 3, 1)), Bytes{0x41});
    EXPECT_TRUE(decodeArith(expected.data(), 3, 0).isEmpty());
    EXPECT_TRUE(decodeArith(expected.data(), 3, 2).isEmpty());
}

TEST(ArithmeticCoder, BadHeadersAndEmptyBodies)
{
    // mode 1 in the header (1000: flag 0, group 1): no such model
    EXPECT_TRUE(decodeArith(hex("02 20 28").data(), 3, 1).isEmpty());
    // An empty body would read as zeros, the header of one symbol 0.
    const uint8_t nothing = 0;
    EXPECT_TRUE(decodeArith(&nothing, 0, 1).isEmpty());
    // A count of 2^28 claimed by a body of 5 bytes is refused before any output is made.
    ABitBuffer header;
    writeGroupCode(0, header, 1, 3, 0);
    writeGroupCode((1u << 28) - 1, header, 1, 7, 0);
    header.append(0, 8);
    header.maskTail();
    EXPECT_TRUE(decodeArith(header.bytes(), header.usedBytes(), 1).isEmpty());
}

TEST(ArithmeticCoder, CountsAreHalvedAtTheSameSymbolOnBothSides)
{
    ArithModel model;
    for (int k = 0; k < 16126; ++k) model.update(k % 256);
    EXPECT_EQ(model.total(), 16382u);
    model.update(7);
    EXPECT_LT(model.total(), 16382u / 2 + 257);
    for (int s = 0; s < 256; ++s) ASSERT_GE(model.high(s) - model.low(s), 1u);

    std::mt19937 rng(3);
    Bytes skewed(50000);
    for (auto &b : skewed) b = uint8_t(rng() % 7 == 0 ? rng() : rng() % 3);
    const Bytes coded = apack::arithEncode(skewed.data(), int(skewed.size()));
    EXPECT_LT(coded.size(), skewed.size() / 2);
    EXPECT_EQ(bytesOf(decodeArith(coded.data(), int(coded.size()), 1)), skewed);
}

TEST(ArithmeticCoder, LongestLegalRunFitsTheCountLimit)
{
    // Zeros are the densest stream the coder can make.
    const Bytes zeros(1 << 20, 0);
    const Bytes coded = apack::arithEncode(zeros.data(), int(zeros.size()));
    EXPECT_LE(int64_t(zeros.size()) * 3 / 2, ArithModel::symbolLimit(int64_t(coded.size())));
    EXPECT_EQ(bytesOf(decodeArith(coded.data(), int(coded.size()), 1)), zeros);
}

// The stored streams of longer inputs, pinned by a digest: any change to the model, the
// registers or the bit output shows here (decoding alone would not see a change made on both
// sides at once).
TEST(ArithmeticCoder, StreamsStayByteIdentical)
{
    auto fnv = [](const Bytes &b) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (uint8_t x : b) h = (h ^ x) * 0x100000001B3ull;
        return h;
    };
    std::mt19937 rng(21);
    const struct {
        const char *name;
        Bytes input;
        uint64_t digest;
        size_t size;
    } cases[] = {
        {"state", stateLike(rng, 300000), 0x87F841F092B67DF9ull, 227625},
        {"skewed", randomBytes(rng, 100000, 5), 0xF545B17D1DB5BA0Full, 29587},
        {"noise", randomBytes(rng, 20000), 0xE94697616C7B4325ull, 20087},
        {"zeros", Bytes(40000, 0), 0xCAB036C822A3922Eull, 334},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = apack::arithEncode(c.input.data(), int(c.input.size()));
        EXPECT_EQ(coded.size(), c.size);
        EXPECT_EQ(fnv(coded), c.digest);
        EXPECT_EQ(bytesOf(decodeArith(coded.data(), int(coded.size()), 1)), c.input);
    }
}

namespace {

// The decoder as plainly written: one register step per stream bit, the symbol by a linear
// search. Gives the same bytes as the decoder for every body, damaged ones included.
Bytes plainArithDecode(const Bytes &body, int64_t maxCount)
{
    ABitBuffer in(body.data(), int(body.size()));
    if (body.empty() || readGroupCode(in, 1, 3, 0) != 0) return {};
    const int64_t count = int64_t(readGroupCode(in, 1, 7, 0)) + 1;
    if (count > maxCount) return {};
    in.setWidth(1);
    uint16_t code = 0;
    for (int k = 0; k < 16; ++k) code = uint16_t((code << 1) | in.read());
    uint16_t low = 0, high = 0xFFFF;
    ArithModel model;
    Bytes out;
    for (;;) {
        const uint32_t range = uint32_t(high) - low + 1;
        const uint32_t total = model.total();
        const uint32_t c = ((uint32_t(code) - low + 1) * total - 1) / range;
        int s = 0;
        while (s < 255 && c >= model.high(s)) ++s;
        out.push_back(uint8_t(s));
        if (int64_t(out.size()) == count) return out;
        const uint32_t newHigh = low + range * model.high(s) / total - 1;
        low = uint16_t(low + range * model.low(s) / total);
        high = uint16_t(newHigh);
        model.update(s);
        for (;;) {
            if ((low >> 15) != (high >> 15)) {
                if ((low & 0x4000) && !(high & 0x4000)) {
                    code ^= 0x4000;
                    low &= 0x3FFF;
                    high |= 0x4000;
                } else {
                    break;
                }
            }
            low = uint16_t(low << 1);
            high = uint16_t((high << 1) | 1);
            code = uint16_t((code << 1) | in.read());
        }
    }
}

} // namespace

TEST(ArithmeticCoder, DecoderMatchesThePlainDecoder)
{
    std::mt19937 rng(31);
    const Bytes sources[] = {stateLike(rng, 20000), randomBytes(rng, 5000, 3), randomBytes(rng, 3000),
                             Bytes(30000, 0x11), runs(rng, 8000)};
    for (const Bytes &source : sources) {
        const Bytes coded = apack::arithEncode(source.data(), int(source.size()));
        ASSERT_EQ(plainArithDecode(coded, INT32_MAX), source);
        for (int k = 0; k < 60; ++k) {
            Bytes damaged = coded;
            if (k % 3 == 0) {
                damaged.resize(4 + rng() % (coded.size() - 4));
            } else {
                for (int flips = 1 + k % 4; flips > 0; --flips) {
                    const size_t bit = 40 + rng() % (damaged.size() * 8 - 40); // past the header
                    damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
                }
            }
            SCOPED_TRACE(k);
            const Bytes decoded = bytesOf(decodeArith(damaged.data(), int(damaged.size()), 1));
            // A cut body too short for its symbol count is refused by the count limit.
            const int64_t limit =
                std::min<int64_t>(int64_t(source.size()), ArithModel::symbolLimit(int64_t(damaged.size())));
            ASSERT_EQ(decoded, plainArithDecode(damaged, limit));
        }
    }
}

TEST(ArithmeticCoder, CutStreamReadsMissingBitsAsZero)
{
    const Bytes text = hex("48 65 6C 6C 6F 2C 20 77 6F 72 6C 64");
    const Bytes coded = apack::arithEncode(text.data(), int(text.size()));
    const Bytes cut(coded.begin(), coded.end() - 1);
    EXPECT_EQ(decodeArith(cut.data(), int(cut.size()), 1).size(), int(text.size()));
}

TEST(PackedContainer, ChoicesOfThePackers)
{
    const struct {
        const char *name;
        AData (*pack)(const uint8_t *, int);
        Bytes input;
        const char *packed;
    } cases[] = {
        {"fast abc", packDataFast, repeat(hex("61 62 63"), 4), "04 04 61 62 63 11 02"},
        {"fast zeros", packDataFast, Bytes(64, 0), "04 00 00 7D 00"},
        {"fast empty", packDataFast, Bytes{}, "04"},
        // LZ 00 41 and arithmetic 00 20 28 are both longer than the byte
        {"one byte", packData, hex("41"), "00 41"},
        {"four bytes", packData, hex("41 41 41 41"), "04 00 41 05 00"},
        {"abab", packData, repeat(hex("61 62"), 10), "04 02 61 62 23 01"},
        {"empty", packData, Bytes{}, "04"},
        {"filtered empty", packDataFiltered, Bytes{}, "00"},
        {"filtered one byte", packDataFiltered, hex("41"), "00 41"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(c.pack(c.input.data(), int(c.input.size()))), hex(c.packed));
        EXPECT_EQ(unpack(hex(c.packed)), c.input);
    }
}

TEST(PackedContainer, PackDataTakesArithmeticWhenItWins)
{
    std::mt19937 rng(11);
    const Bytes skewed = randomBytes(rng, 4000, 3); // LZ helps little, the model a lot
    const Bytes packed = bytesOf(packData(skewed.data(), int(skewed.size())));
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(packed[0], 0x14);
    EXPECT_EQ(unpack(packed), skewed);
    const Bytes noise = randomBytes(rng, 4000);
    const Bytes stored = bytesOf(packData(noise.data(), int(noise.size())));
    EXPECT_EQ(stored[0], 0x00);
    EXPECT_EQ(stored.size(), noise.size() + 1);
}

// The choice rules, rebuilt from the stages themselves on data where different methods win.
TEST(PackedContainer, ChoiceRulesOverTheStages)
{
    std::mt19937 rng(17);
    std::vector<Bytes> inputs = {hex("41"), hex("41 41 41 41"), Bytes(40, 0x33)};
    for (size_t n : {3, 20, 150, 1200, 5000}) {
        inputs.push_back(randomBytes(rng, n));
        inputs.push_back(randomBytes(rng, n, 3));
        inputs.push_back(runs(rng, n));
        inputs.push_back(records(rng, n));
        inputs.push_back(stateLike(rng, n));
    }
    auto withMethod = [](uint8_t method, const Bytes &body) {
        Bytes out{method};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    for (size_t k = 0; k < inputs.size(); ++k) {
        const Bytes &in = inputs[k];
        const int len = int(in.size());
        SCOPED_TRACE(testing::Message() << "input " << k << " size " << len);

        // packData: LZ (window 2048) not longer than the data decides between 20 and 4;
        // else 16 or 0. Ties keep the form named first.
        const Bytes lz = lzPack(in, 2048);
        Bytes expected;
        if (lz.size() <= in.size()) {
            const Bytes arith = apack::arithEncode(lz.data(), int(lz.size()));
            expected = arith.size() <= lz.size() ? withMethod(20, arith) : withMethod(4, lz);
        } else {
            const Bytes arith = apack::arithEncode(in.data(), len);
            expected = arith.size() <= in.size() ? withMethod(16, arith) : withMethod(0, in);
        }
        EXPECT_EQ(bytesOf(packData(in.data(), len)), expected);

        // packDataFiltered: the first strictly shortest of 0, 4, 20, 16, 17 (unbounded window).
        Bytes filtered;
        const LaneLayout layout = analyseStrides(in.data(), len / 8, 0, 4);
        if (layout.stride != 0) {
            filtered = {uint8_t(layout.stride), uint8_t(layout.bigEndian), uint8_t(layout.widths.count())};
            for (int w : layout.widths) filtered.push_back(uint8_t(w));
            const size_t header = filtered.size();
            filtered.insert(filtered.end(), in.begin(), in.end());
            filterStrides(filtered.data() + header, len, layout, 0);
        }
        const Bytes unbounded = lzPack(in, -1);
        std::vector<std::pair<uint8_t, Bytes>> candidates = {
            {4, unbounded},
            {20, apack::arithEncode(unbounded.data(), int(unbounded.size()))},
            {16, apack::arithEncode(in.data(), len)},
        };
        if (!filtered.empty())
            candidates.push_back({17, apack::arithEncode(filtered.data(), int(filtered.size()))});
        Bytes best = withMethod(0, in);
        for (const auto &[method, body] : candidates)
            if (body.size() + 1 < best.size()) best = withMethod(method, body);
        EXPECT_EQ(bytesOf(packDataFiltered(in.data(), len)), best);
    }
}

// The 16-bit counters of the lane filter's example: the filtered form packs best, and its
// arithmetic body holds the filter header and the residuals.
TEST(PackedContainer, FilteredCountersCarryTheirHeader)
{
    Bytes counters;
    for (int k = 0; k < 100; ++k) {
        counters.push_back(uint8_t((1000 + 10 * k) & 0xFF));
        counters.push_back(uint8_t((1000 + 10 * k) >> 8));
    }
    const Bytes packed = bytesOf(packDataFiltered(counters.data(), int(counters.size())));
    ASSERT_EQ(packed[0], 17);
    Bytes expected = hex("02 00 01 02 D0 07 E4 07 14 00");
    expected.resize(204, 0);
    EXPECT_EQ(bytesOf(decodeArith(packed.data() + 1, int(packed.size()) - 1, 1)), expected);
    EXPECT_EQ(unpack(packed), counters);
}

TEST(PackedContainer, UnpackVectors)
{
    EXPECT_EQ(unpack(hex("00 41")), hex("41"));
    EXPECT_EQ(unpack(hex("10 00 20 28")), hex("41"));
    EXPECT_EQ(unpack(hex("04 04 61 62 63 11 02")), repeat(hex("61 62 63"), 4));
    EXPECT_TRUE(unpack(hex("00")).empty());
    EXPECT_TRUE(unpack(Bytes{}).empty());
    // method 1: a header with stride 0 and no lanes, no other stage
    EXPECT_EQ(unpack(hex("01 00 00 00 41 42")), hex("41 42"));
    // method 5: filter and LZ, accepted though no packer writes it
    EXPECT_EQ(unpack(hex("05 08 00 00 00 41 42")), hex("41 42"));
}

TEST(PackedContainer, InvalidMethodsAndBodiesFail)
{
    for (int method : {2, 3, 8, 12, 32, 48, 64, 65, 128, 255}) {
        SCOPED_TRACE(method);
        EXPECT_TRUE(unpack({uint8_t(method), 0x00, 0x41}).empty());
    }
    EXPECT_TRUE(unpack(hex("10")).empty()); // arithmetic stage with an empty body
    EXPECT_TRUE(unpack(hex("04")).empty()); // LZ stage decoding to nothing
    EXPECT_TRUE(unpack(hex("14")).empty());
    EXPECT_TRUE(unpack(hex("01 02 00 01 02")).empty()); // header as long as the data
}

TEST(PackedContainer, SizeHintLeavesAMargin)
{
    const Bytes data(1000, 0x5A);
    const Bytes packed = bytesOf(packDataFast(data.data(), int(data.size())));
    EXPECT_EQ(unpack(packed, 1000), data);
    EXPECT_EQ(unpack(packed, 936), data); // 936 + 64
    EXPECT_TRUE(unpack(packed, 935).empty());
}

TEST(PackedContainer, ArithmeticStageBeforeLzIsBoundedByTheHint)
{
    // Every LZ token stream the encoder writes fits the symbol bound the decoder derives from
    // the expected size, so the bound never refuses a sound stream...
    std::mt19937 rng(11);
    std::vector<Bytes> inputs = {randomBytes(rng, 5000), randomBytes(rng, 5000, 2), runs(rng, 5000),
                                 records(rng, 5000),     stateLike(rng, 20000),     Bytes(1, 7),
                                 Bytes(3000, 0)};
    // Bytes that favour one-byte matches at short distances, the costliest tokens per byte.
    Bytes shortMatches(4096);
    for (size_t i = 0; i < shortMatches.size(); ++i)
        shortMatches[i] = uint8_t(i % 3 == 0 ? rng() % 4 : 200 + rng() % 50);
    inputs.push_back(shortMatches);
    for (const Bytes &data : inputs) {
        for (int window : {-1, 0, 1, 2, 32, 256}) {
            Bytes tokens;
            apack::lzEncode(data.data(), int32_t(data.size()), window, tokens);
            EXPECT_LE(int64_t(tokens.size()), apack::arithSymbolLimit(int(data.size()), true, false));
            Bytes stream = {0x14};
            const Bytes body = apack::arithEncode(tokens.data(), int32_t(tokens.size()));
            stream.insert(stream.end(), body.begin(), body.end());
            EXPECT_EQ(unpack(stream, int(data.size())), data) << "window " << window;
        }
    }
    // ...while a body that claims far more symbols than the expected size allows is refused
    // before they are produced.
    Bytes tokens(40000, 0x00); // literal runs of one zero byte: 20000 bytes of output
    Bytes stream = {0x14};
    const Bytes body = apack::arithEncode(tokens.data(), int32_t(tokens.size()));
    stream.insert(stream.end(), body.begin(), body.end());
    EXPECT_EQ(unpack(stream, 20000), Bytes(20000, 0));
    EXPECT_TRUE(unpack(stream, 100).empty());
    Bytes decoded;
    EXPECT_FALSE(apack::arithDecode(body.data(), int32_t(body.size()), decoded,
                                    apack::arithSymbolLimit(100, true, false)));
    EXPECT_EQ(apack::arithSymbolLimit(0, true, false), -1);
    EXPECT_EQ(apack::arithSymbolLimit(1000, false, true), 1000 + 64 + 258);
}

TEST(PackedContainer, RoundTripsForEveryPackerAndKindOfData)
{
    std::mt19937 rng(5);
    std::vector<Bytes> inputs = {Bytes{}, hex("00"), hex("FF FE"), Bytes(100000, 0)};
    Bytes wave; // 16-bit samples of a slow tone: records of two bytes, little-endian
    for (int k = 0; k < 20000; ++k) {
        const int v = int(8000 * std::sin(k / 40.0)) + int(rng() % 5);
        wave.push_back(uint8_t(v));
        wave.push_back(uint8_t(v >> 8));
    }
    inputs.push_back(wave);
    for (size_t n : {10, 97, 300, 4096, 30000}) {
        inputs.push_back(randomBytes(rng, n));
        inputs.push_back(randomBytes(rng, n, 4));
        inputs.push_back(runs(rng, n));
        inputs.push_back(records(rng, n));
        inputs.push_back(stateLike(rng, n));
    }
    std::set<int> methods;
    for (size_t k = 0; k < inputs.size(); ++k) {
        const Bytes &in = inputs[k];
        SCOPED_TRACE(testing::Message() << "input " << k << " size " << in.size());
        for (auto pack : {packDataFast, packData, packDataFiltered}) {
            const Bytes packed = bytesOf(pack(in.data(), int(in.size())));
            ASSERT_FALSE(packed.empty());
            methods.insert(packed[0]);
            EXPECT_EQ(unpack(packed), in);
            EXPECT_EQ(unpack(packed, int(in.size())), in);
        }
    }
    // Every method a packer can choose came out at least once.
    EXPECT_EQ(methods, (std::set<int>{0, 4, 16, 17, 20}));
}

// Truncated and bit-flipped real streams unpack without touching memory outside the buffers
// (the sanitizer build checks that), and with the true size as hint never to more than that
// size plus the margins.
TEST(PackedContainer, DamagedStreamsFailSafely)
{
    std::mt19937 rng(9);
    const Bytes sources[] = {records(rng, 600), stateLike(rng, 700), randomBytes(rng, 200, 5),
                             runs(rng, 400)};
    for (const Bytes &in : sources) {
        const int hint = int(in.size());
        for (auto pack : {packDataFast, packData, packDataFiltered}) {
            const Bytes p = bytesOf(pack(in.data(), int(in.size())));
            const int bound = std::max(hint + 64 + 258, int(p.size()));
            for (size_t n = 0; n < p.size(); ++n) {
                EXPECT_LE(unpackData(p.data(), int(n), hint).size(), bound);
            }
            for (int k = 0; k < 400; ++k) {
                const size_t bit = k < 128 ? size_t(k) : rng() % (p.size() * 8);
                if (bit >= p.size() * 8) continue;
                Bytes flipped = p;
                flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
                EXPECT_LE(unpackData(flipped.data(), int(flipped.size()), hint).size(), bound);
                if (k % 16 == 0) { // without a hint only the fixed limit bounds the output
                    EXPECT_LE(unpackData(flipped.data(), int(flipped.size()), -1).size(),
                              apack::kUnhintedLimit);
                }
            }
        }
    }
}
