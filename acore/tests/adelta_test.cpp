// XOR delta between save-state records.
#include "acore/adelta.h"
#include "acore/apack.h"
#include "acore/avarint.h"
#include "acore/tests/apack_testutil.h"

#include <gtest/gtest.h>

#include <random>

using namespace codectest;

namespace {

Bytes tokensOf(const AData &delta)
{
    return bytesOf(unpackData(delta.constData(), delta.size(), -1));
}

Bytes counting16()
{
    Bytes a(16);
    for (int k = 0; k < 16; ++k) a[size_t(k)] = uint8_t(k);
    return a;
}

} // namespace

TEST(XorDelta, TokensOfTheFormat)
{
    const Bytes a = counting16();
    const struct {
        std::vector<std::pair<int, uint8_t>> changes;
        const char *tokens;
    } cases[] = {
        {{}, "20"},
        {{{0, 0xFF}}, "01 FF 1E"},
        // XOR run of 3, skip 4, XOR run of 1, skip 8
        {{{2, 0x09}, {7, 0x09}}, "05 00 00 0B 08 01 0E 10"},
        // the equal run of 3 bytes between the changes stays inside the XOR run
        {{{2, 0x09}, {6, 0x09}}, "0D 00 00 0B 00 00 00 0F 12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tokens);
        Bytes b = a;
        for (auto [at, value] : c.changes) b[size_t(at)] = value;
        const AData delta = makeDelta(a.data(), 16, b.data());
        EXPECT_EQ(tokensOf(delta), hex(c.tokens));
        EXPECT_EQ(bytesOf(delta), bytesOf(packDataFast(hex(c.tokens).data(), int(hex(c.tokens).size()))));
        Bytes record = a;
        EXPECT_TRUE(applyDelta(delta.constData(), delta.size(), record.data(), 16));
        EXPECT_EQ(record, b);
    }
    EXPECT_EQ(bytesOf(makeDelta(a.data(), 16, a.data())), hex("04 00 20"));
    Bytes b = a;
    b[0] = 0xFF;
    EXPECT_EQ(bytesOf(makeDelta(a.data(), 16, b.data())), hex("04 04 01 FF 1E"));
}

TEST(XorDelta, SymmetricOnLargeRecords)
{
    std::mt19937 rng(8);
    const Bytes a = stateLike(rng, 200000);
    Bytes b = a;
    for (int k = 0; k < 2000; ++k) b[rng() % b.size()] ^= uint8_t(1 + rng() % 255);
    const AData delta = makeDelta(a.data(), int(a.size()), b.data());
    EXPECT_LT(delta.size(), 12000);
    Bytes forward = a, backward = b;
    EXPECT_TRUE(applyDelta(delta.constData(), delta.size(), forward.data(), int(forward.size())));
    EXPECT_TRUE(applyDelta(delta.constData(), delta.size(), backward.data(), int(backward.size())));
    EXPECT_EQ(forward, b);
    EXPECT_EQ(backward, a);
}

TEST(XorDelta, EmptyRecords)
{
    const AData delta = makeDelta(nullptr, 0, nullptr);
    EXPECT_EQ(bytesOf(delta), hex("04"));
    uint8_t none = 0;
    EXPECT_TRUE(applyDelta(delta.constData(), delta.size(), &none, 0));
    Bytes record(4, 1);
    EXPECT_FALSE(applyDelta(delta.constData(), delta.size(), record.data(), 4));
}

// A delta that does not fit leaves the record as it was.
TEST(XorDelta, BadDeltasLeaveTheRecordUntouched)
{
    const Bytes original = counting16();
    const char *tokenStreams[] = {
        "01 FF 22",             // XOR run, then a skip past the end of the record
        "01 FF 1C 03 AA",       // XOR run of 2 with 1 byte in the delta
        "01 FF 1C 05 01 02 03", // XOR run past the end of the record
        "01 FF 80",             // token cut inside its varint
        "00 20",                // a skip of nothing
        "01 FF 00 1E",          // a skip of nothing between two tokens that fit
    };
    for (const char *t : tokenStreams) {
        SCOPED_TRACE(t);
        const Bytes tokens = hex(t);
        const AData delta = packDataFast(tokens.data(), int(tokens.size()));
        Bytes record = original;
        EXPECT_FALSE(applyDelta(delta.constData(), delta.size(), record.data(), 16));
        EXPECT_EQ(record, original);
    }
    Bytes record = original;
    EXPECT_FALSE(applyDelta(hex("07 00").data(), 2, record.data(), 16)); // not a packed stream
    EXPECT_EQ(record, original);
}

// A few packed bytes must not unfold into a huge token stream: one literal 00 and one match
// of 2^28 - 1 bytes make 2^28 skips of nothing, far more than a 16-byte record can take.
TEST(XorDelta, SmallPackedStreamCannotUnfoldBeyondTheRecord)
{
    AData packed;
    const uint8_t header[] = {0x04, 0x00, 0x00}; // LZ method, a literal of one byte: 00
    packed.append(header, 3);
    writeVarint((uint32_t(1) << 29) - 3, 7, packed); // match of 2^28 - 1 bytes ...
    writeVarint(0, 7, packed);                       // ... at distance 1
    ASSERT_EQ(packed.size(), 9);
    const Bytes original = counting16();
    Bytes record = original;
    EXPECT_FALSE(applyDelta(packed.constData(), packed.size(), record.data(), 16));
    EXPECT_EQ(record, original);

    // The longest delta a 16-byte record has: sixteen XOR runs of one byte, 32 token bytes.
    Bytes tokens;
    for (int k = 0; k < 16; ++k) tokens.insert(tokens.end(), {0x01, 0xAA});
    const AData full = packDataFast(tokens.data(), int(tokens.size()));
    EXPECT_TRUE(applyDelta(full.constData(), full.size(), record.data(), 16));
    for (int k = 0; k < 16; ++k) EXPECT_EQ(record[size_t(k)], uint8_t(k ^ 0xAA));
}
