// The direct unpack paths (the LZ stage decoded straight into the caller's buffer, with its
// wide copies) against the growing decoder, on streams with every short match distance and on
// damaged streams.
#include "acore/apack.h"
#include "acore/detail/apack_core.h"

#include <gtest/gtest.h>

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
            if (hint <= 0 || hint >= size - 64) EXPECT_EQ(direct, in);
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

} // namespace
