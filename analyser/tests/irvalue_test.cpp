// Constant folding over known-bits values, with ARM's carry and overflow rules.
#include "analyser/irform.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Runs irValue's folding methods on chosen operands and compares value, carry and overflow with
// independently computed results. known() builds operands whose value is masked to their width,
// and fold() applies one operation to a fresh result and packs what came out into an Outcome. The
// table test compares Outcomes with literals; the random test compares them with armAdd(),
// armSub() and armShift(), which use plain 32-bit and 64-bit arithmetic. Carry and overflow are 0
// or 1 when decided and -1 when not.
irValue known(uint64_t value, uint64_t width = 32)
{
    irValue v;
    v.kind = irValue::Known;
    v.width = width;
    v.known = widthMask(width);
    v.value = value & v.known;
    return v;
}

// An operation cuts its result to the width of the object it is called on, so that width must be
// set before the call.
irValue result(uint64_t width = 32)
{
    irValue v;
    v.width = width;
    return v;
}

enum Fold { Add, Sub, Adc, Sbc, Shr, Shl, Sha, Ror };

struct Outcome {
    int64_t kind;
    uint64_t value;
    int carry;
    int overflow;
};

// Add and Sub run as Adc and Sbc with a fixed carry, overriding carryIn. Carry means "no borrow"
// in a subtraction, so plain Sub needs 1: 5 - 3 gives 2 with carry 1, but 1 with carry 0.
Outcome fold(Fold op, const irValue &a, const irValue &b, int carryIn = 0, uint64_t width = 32)
{
    irValue r = result(width);
    // -2 is a value the arithmetic methods do not report, so it shows that a shift left overflow
    // untouched.
    int carry = carryIn, overflow = -2;
    switch (op) {
    case Add: carry = 0; [[fallthrough]];
    case Adc: r.applyAdc(a, b, carry, overflow); break;
    case Sub: carry = 1; [[fallthrough]];
    case Sbc: r.applySbc(a, b, carry, overflow); break;
    case Shr: carry = r.applyShr(a, b); break;
    case Shl: carry = r.applyShl(a, b); break;
    case Sha: carry = r.applySha(a, b); break;
    case Ror: carry = r.applyRor(a, b); break;
    }
    // A result that is not Known reports value 0, so the expected rows do not depend on leftover
    // bits.
    return {r.kind, r.kind == irValue::Known ? r.value : 0, carry, overflow};
}

TEST(irValue, ArithmeticAndShiftTable)
{
    const int64_t K = irValue::Known, U = irValue::Unknown;
    // Shift rows sit around the width. Shr of 0x80000000 by 32 pushes bit 31 out last, giving
    // carry 1; by 33 a zero goes out last, giving carry 0. A shift by 0 stays undecided in both
    // value and carry.
    const struct {
        Fold op;
        uint64_t a, b;
        int carryIn;
        Outcome expected; // overflow -2: not reported
    } cases[] = {
        {Add, 0xFFFFFFFF, 1, 0, {K, 0, 1, 0}},
        {Add, 0x7FFFFFFF, 1, 0, {K, 0x80000000, 0, 1}},
        {Sub, 0, 1, 1, {K, 0xFFFFFFFF, 0, 0}}, // a borrow clears the carry
        {Sub, 5, 3, 1, {K, 2, 1, 0}},
        {Sub, 0x80000000, 1, 1, {K, 0x7FFFFFFF, 1, 1}},
        {Sbc, 5, 3, 0, {K, 1, 1, 0}},
        {Adc, 1, 2, -1, {U, 0, -1, -1}}, // unknown carry in
        {Shr, 0x80000000, 32, 0, {K, 0, 1, -2}},
        {Shr, 0x80000000, 33, 0, {K, 0, 0, -2}},
        {Shr, 0x80000000, 0, 0, {U, 0, -1, -2}},
        {Shl, 3, 31, 0, {K, 0x80000000, 1, -2}},
        {Shl, 1, 32, 0, {K, 0, 1, -2}},
        {Shl, 1, 33, 0, {K, 0, 0, -2}},
        {Sha, 0x80000000, 1, 0, {K, 0xC0000000, 0, -2}},
        {Sha, 0x80000000, 31, 0, {K, 0xFFFFFFFF, 0, -2}},
        {Sha, 0x80000000, 32, 0, {K, 0xFFFFFFFF, 1, -2}},
        {Sha, 0x80000000, 40, 0, {K, 0xFFFFFFFF, 1, -2}},
        {Sha, 0x40000000, 40, 0, {K, 0, 0, -2}},
        {Ror, 1, 1, 0, {K, 0x80000000, 1, -2}},
        {Ror, 1, 33, 0, {K, 0x80000000, 1, -2}},
        {Ror, 1, 32, 0, {U, 0, -1, -2}},
        {Ror, 1, 0, 0, {U, 0, -1, -2}},
    };
    for (const auto &c : cases) {
        const Outcome got = fold(c.op, known(c.a), known(c.b), c.carryIn);
        SCOPED_TRACE(testing::Message() << "op " << c.op << " a " << std::hex << c.a << " b " << c.b);
        EXPECT_EQ(got.kind, c.expected.kind);
        EXPECT_EQ(got.value, c.expected.value);
        EXPECT_EQ(got.carry, c.expected.carry);
        if (c.expected.overflow != -2) {
            EXPECT_EQ(got.overflow, c.expected.overflow);
        }
    }
}

TEST(irValue, OperandsThatAreNotFullyKnown)
{
    irValue partly = known(5);
    // Bit 3 is clear in 5, so the value still lies within the mask. A single unknown bit is enough
    // to make the whole result Unknown.
    partly.known &= ~uint64_t(8);
    irValue unknown = result();
    unknown.kind = irValue::Unknown;
    for (const irValue &bad : {partly, unknown, result()}) {
        irValue r = result();
        // The carry in is known, so the -1 expected below can only stem from the bad operand.
        int carry = 0, overflow = 0;
        r.applyAdc(bad, known(1), carry, overflow);
        EXPECT_EQ(r.kind, irValue::Unknown);
        EXPECT_EQ(carry, -1);
        EXPECT_EQ(overflow, -1);
        // A fresh result, so that Unknown left by the previous operation cannot satisfy the next
        // check.
        r = result();
        r.applyMul(known(1), bad);
        EXPECT_EQ(r.kind, irValue::Unknown);
        r = result();
        EXPECT_EQ(r.applyShl(bad, known(1)), -1);
        EXPECT_EQ(r.kind, irValue::Unknown);
    }
}

TEST(irValue, NotMulLogicAndWidths)
{
    irValue v;
    v.applyNot();
    EXPECT_EQ(v.kind, irValue::Unknown);
    v = known(0x0F, 8);
    v.applyNot();
    EXPECT_EQ(v.value, 0xF0u);
    v.kind = irValue::Known;
    v.value = 0x05;
    // Only the low four bits are known: 0101 becomes 1010, and the unknown upper bits stay 0 in
    // the value.
    v.known = 0x0F;
    v.applyNot(); // partly known stays partly known
    EXPECT_EQ(v.value, 0x0Au);
    EXPECT_EQ(v.known, 0x0Fu);

    irValue r = result();
    // The product is 2^32, which the 32-bit result cuts to 0.
    r.applyMul(known(0x10000), known(0x10000));
    EXPECT_EQ(r.value, 0u);
    // r is reused from here on, so each operation must replace the earlier value and not merge
    // with it.
    r.applyXor(known(0xF0F0), known(0xFF00));
    EXPECT_EQ(r.value, 0x0FF0u);
    r.applyOrr(known(0xF0), known(0x0F));
    EXPECT_EQ(r.value, 0xFFu);
    r.applyAnd(known(0xF0), known(0x3C));
    EXPECT_EQ(r.value, 0x30u);

    // An 8-bit operand into a 32-bit result: its top bit is bit 7.
    int carry = 0, overflow = 0;
    r.applyAdc(known(0x80, 8), known(0x80, 8), carry, overflow);
    EXPECT_EQ(r.value, 0x100u);
    EXPECT_EQ(carry, 1); // both operand tops set, result top clear
    EXPECT_EQ(overflow, 1);

    irValue wide = result(64);
    // The previous call left carry at 1, which would otherwise be added in as the carry.
    carry = 0;
    // The sum wraps to 0 and there is no bit 64 to read, yet the carry must still come out as 1.
    wide.applyAdc(known(~uint64_t(0), 64), known(1, 64), carry, overflow);
    EXPECT_EQ(wide.value, 0u);
    EXPECT_EQ(carry, 1);
}

// ARM's own data-processing results for 32-bit operands and register shift amounts.
struct ArmResult {
    uint32_t value;
    int carry;
    int overflow;
};

// Bit 32 of the wide sum is the carry. Overflow means the exact signed sum differs from the 32-bit
// result: 0x7FFFFFFF + 1 is 2147483648 exactly, but reads as -2147483648.
ArmResult armAdd(uint32_t a, uint32_t b, int c)
{
    const uint64_t wide = uint64_t(a) + b + uint64_t(c);
    const uint32_t r = uint32_t(wide);
    const int64_t signedSum = int64_t(int32_t(a)) + int32_t(b) + c;
    return {r, int(wide >> 32), signedSum != int32_t(r)};
}

ArmResult armSub(uint32_t a, uint32_t b, int c)
{
    // a - b - !c, carry = no borrow.
    const uint32_t r = a - b - uint32_t(1 - c);
    // Compared in 64 bits because b + 1 can wrap: with b = 0xFFFFFFFF and c = 0 a 32-bit sum would
    // be 0 and every a would seem large enough.
    const int carry = uint64_t(a) >= uint64_t(b) + uint64_t(1 - c);
    const int64_t signedDiff = int64_t(int32_t(a)) - int32_t(b) - (1 - c);
    return {r, carry, signedDiff != int32_t(r)};
}

// Requires n of at least 1, and for Ror an n that is not a multiple of 32; otherwise the
// expressions would shift by 32 or more. The overflow of 0 is only a filler that no check reads.
ArmResult armShift(Fold op, uint32_t a, uint32_t n)
{
    const int sign = int(a >> 31);
    switch (op) {
    case Shl:
        // The last bit pushed out on the left is bit 32 - n: for a = 3 and n = 31 that is bit 1,
        // so the carry is 1.
        if (n < 32) return {a << n, int((a >> (32 - n)) & 1), 0};
        return {0, n == 32 ? int(a & 1) : 0, 0};
    case Shr:
        if (n < 32) return {a >> n, int((a >> (n - 1)) & 1), 0};
        return {0, n == 32 ? sign : 0, 0};
    case Sha:
        if (n < 32) return {uint32_t(int32_t(a) >> n), int((a >> (n - 1)) & 1), 0};
        // From 32 on, every bit pushed out is a copy of the sign, so the carry equals it.
        return {sign ? 0xFFFFFFFFu : 0u, sign, 0};
    default: {
        const uint32_t r = n % 32;
        return {(a >> r) | (a << (32 - r)), int((a >> (r - 1)) & 1), 0};
    }
    }
}

TEST(irValue, AgreesWithArmOnRandomOperands)
{
    std::mt19937_64 random(1234);
    const uint32_t edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001};
    for (int i = 0; i < 20000; ++i) {
        // The first 36 rounds pair each edge value with each other and itself: round 13 takes a =
        // edges[1] and b = edges[2].
        const uint32_t a = i < 36 ? edges[i % 6] : uint32_t(random());
        const uint32_t b = i < 36 ? edges[i / 6] : uint32_t(random());
        const int c = int(random() & 1);
        const ArmResult add = armAdd(a, b, c), sub = armSub(a, b, c);
        const Outcome adc = fold(Adc, known(a), known(b), c), sbc = fold(Sbc, known(a), known(b), c);
        ASSERT_EQ(adc.value, add.value) << a << " " << b;
        ASSERT_EQ(adc.carry, add.carry) << a << " " << b;
        ASSERT_EQ(adc.overflow, add.overflow) << a << " " << b;
        ASSERT_EQ(sbc.value, sub.value) << a << " " << b;
        ASSERT_EQ(sbc.carry, sub.carry) << a << " " << b;
        ASSERT_EQ(sbc.overflow, sub.overflow) << a << " " << b;

        // Gives 1 to 255, leaving out 0, for which armShift() has no answer.
        const uint32_t n = 1 + uint32_t(random() % 255);
        for (const Fold op : {Shl, Shr, Sha, Ror}) {
            if (op == Ror && n % 32 == 0) continue; // a whole turn is left unknown
            const ArmResult arm = armShift(op, a, n);
            const Outcome got = fold(op, known(a), known(n));
            ASSERT_EQ(got.value, arm.value) << op << " " << a << " by " << n;
            ASSERT_EQ(got.carry, arm.carry) << op << " " << a << " by " << n;
        }
    }
}

} // namespace
