// The direct unpack paths (the LZ stage decoded straight into the caller's buffer, with its
// wide copies) against the growing decoder, on streams with every short match distance and on
// damaged streams.
#include "acore/apack.h"
#include "acore/detail/apack_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs repeating with periods 1-20, literal stretches of every short length and long zero runs.
Bytes mixedInput(uint32_t seed, size_t size)
{
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const int period = 1 + int(rng() % 20);
        const int length = int(rng() % 3 == 0 ? rng() % 300 : rng() % 40);
        switch (rng() % 3) {
        case 0:
            for (int i = 0; i < length; ++i) out.push_back(uint8_t(rng()));
            break;
        case 1: {
            Bytes unit(static_cast<size_t>(period), 0);
            for (auto &b : unit) b = uint8_t(rng());
            for (int i = 0; i < length; ++i) out.push_back(unit[size_t(i % period)]);
            break;
        }
        default: out.insert(out.end(), size_t(length), 0); break;
        }
    }
    out.resize(size);
    return out;
}

// What the growing decoder makes of a container, as unpackData answered before it had a direct
// path: the bytes, or nothing.
Bytes growingUnpack(const uint8_t *data, int size, int hint)
{
    Bytes out;
    if (!apack::unpack(data, size, hint, out)) return {};
    return out;
}

Bytes bytesOf(const AData &d)
{
    return Bytes(d.constData(), d.constData() + d.size());
}

TEST(ApackUnpack, FastPackerOutputRoundTripsWithEveryHint)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const Bytes in = mixedInput(seed, 1 + seed * 997 % 20000);
        const AData packed = packDataFast(in.data(), int(in.size()));
        const int size = int(in.size());
        for (int hint : {size, size + 1, size + 64, size * 2, size - 1, size - 70, -1, 0}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " hint " << hint);
            const Bytes direct = bytesOf(unpackData(packed.constData(), packed.size(), hint));
            EXPECT_EQ(direct, growingUnpack(packed.constData(), packed.size(), hint));
            if (hint <= 0 || hint >= size - 64) {
                EXPECT_EQ(direct, in);
            }
        }
        AData lz;
        lz.lzPack(in.data(), size, 4);
        for (int hint : {size, size + 9, size - 1}) {
            AData out;
            out.lzUnpack(lz.constData(), lz.size(), hint);
            AData plain;
            plain.lzUnpack(lz.constData(), lz.size(), -1);
            EXPECT_EQ(bytesOf(out), hint >= size ? in : Bytes()) << hint;
            EXPECT_EQ(bytesOf(plain), in);
        }
    }
}

TEST(ApackUnpack, DamagedStreamsGiveWhatTheGrowingDecoderGives)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        const Bytes in = mixedInput(uint32_t(round), 64 + rng() % 3000);
        const AData packed = packDataFast(in.data(), int(in.size()));
        Bytes damaged(packed.constData(), packed.constData() + packed.size());
        switch (round % 3) {
        case 0: damaged.resize(1 + rng() % damaged.size()); break;
        case 1:
            for (int k = 0; k < 3; ++k)
                damaged[1 + rng() % (damaged.size() - 1)] ^= uint8_t(1 << (rng() % 8));
            break;
        default: damaged.insert(damaged.begin() + 1 + rng() % (damaged.size() - 1), uint8_t(rng())); break;
        }
        const int hint = int(in.size());
        SCOPED_TRACE(round);
        EXPECT_EQ(bytesOf(unpackData(damaged.data(), int(damaged.size()), hint)),
                  growingUnpack(damaged.data(), int(damaged.size()), hint));
    }
}

// The direct decoder as it runs here and in the form for processors without byte shuffles.
using DirectDecoder = int64_t (*)(const uint8_t *, int64_t, uint8_t *, int64_t);
constexpr DirectDecoder kDirectDecoders[] = {apack::lzDecodeInto, apack::lzDecodeIntoPlain};

void appendForm(Bytes &out, uint64_t value, bool padded)
{
    if (!padded) {
        apack::appendVarint(value, out);
        return;
    }
    // A five-byte form whose value wraps past 32 bits to the same token: a damaged stream may
    // hold one, and both decoders must read it alike.
    const uint64_t wrapped = value + (uint64_t(1) << 32);
    apack::appendVarint(wrapped, out);
}

// Token streams written directly: literal runs and matches of every short length and distance
// up to 20 bytes back, long runs in the two-byte form, some tokens in a wrapped five-byte form,
// cut or damaged at random, decoded into buffers of every size around the output.
TEST(ApackUnpack, ForgedTokenStreamsDecodeAsWithTheGrowingDecoder)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 600; ++round) {
        Bytes stream;
        int64_t produced = 0;
        const int tokens = 1 + int(rng() % 60);
        for (int t = 0; t < tokens; ++t) {
            const int64_t n = rng() % 5 == 0 ? 1 + rng() % 300 : 1 + rng() % 20;
            const bool padded = rng() % 40 == 0;
            if (produced == 0 || rng() % 2 == 0) {
                appendForm(stream, uint64_t(2 * (n - 1)), padded);
                for (int64_t k = 0; k < n; ++k) stream.push_back(uint8_t(rng()));
            } else {
                const int64_t distance = 1 + int64_t(rng() % std::min<int64_t>(produced, 20));
                appendForm(stream, uint64_t(2 * n - 1), padded);
                appendForm(stream, uint64_t(distance - 1), rng() % 40 == 0);
            }
            produced += n;
        }
        if (round % 4 == 1) stream.resize(1 + rng() % stream.size());
        if (round % 4 == 2) stream[rng() % stream.size()] ^= uint8_t(1 << (rng() % 8));
        SCOPED_TRACE(round);
        for (int64_t capacity :
             {produced, produced + 1, produced + 64, produced + 200, produced - 1, produced / 2}) {
            Bytes growing;
            const bool ok = apack::lzDecode(stream.data(), int64_t(stream.size()), 0, capacity, growing);
            for (auto decode : kDirectDecoders) {
                Bytes direct(static_cast<size_t>(std::max<int64_t>(capacity, 0)));
                const int64_t n = decode(stream.data(), int64_t(stream.size()), direct.data(), capacity);
                ASSERT_EQ(n >= 0, ok) << capacity;
                if (!ok) continue;
                direct.resize(size_t(n));
                ASSERT_EQ(direct, growing) << capacity;
            }
        }
    }
}

// Packers with wider windows than the fast one leave matches from far back and long near
// matches; every output size near the end moves the switch to the checked tail.
TEST(ApackUnpack, WideWindowStreamsDecodeDirectly)
{
    for (int32_t window : {4, 8, 16, 2048, -1}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const Bytes in = mixedInput(seed * 31 + uint32_t(window & 0xFF), 200 + seed * 1500);
            Bytes stream;
            apack::lzEncode(in.data(), int32_t(in.size()), window, stream);
            const int64_t size = int64_t(in.size());
            for (int64_t capacity = size; capacity <= size + 100; capacity += 3) {
                for (auto decode : kDirectDecoders) {
                    Bytes direct(static_cast<size_t>(capacity));
                    const int64_t n = decode(stream.data(), int64_t(stream.size()), direct.data(), capacity);
                    ASSERT_EQ(n, size) << window << " " << seed << " " << capacity;
                    direct.resize(size_t(n));
                    ASSERT_EQ(direct, in) << window << " " << seed << " " << capacity;
                }
            }
        }
    }
}

// lzUnpack decodes into its own buffer unless the stream lies in that buffer: then the stream
// must be read whole before any of it is overwritten.
TEST(ApackUnpack, LzUnpackOfItsOwnBytes)
{
    const Bytes in = mixedInput(5, 5000);
    AData packed;
    packed.lzPack(in.data(), int32_t(in.size()), 4);
    for (int hint : {int(in.size()), int(in.size()) + 100}) {
        AData self = packed;
        self.detach();
        self.reserve(hint + 64);
        self.lzUnpack(self.constData(), self.size(), hint);
        EXPECT_EQ(bytesOf(self), in) << hint;
        AData shared = packed;
        AData other = shared;
        shared.lzUnpack(other.constData(), other.size(), hint);
        EXPECT_EQ(bytesOf(shared), in) << hint;
        EXPECT_EQ(other, packed);
    }
}

} // namespace
