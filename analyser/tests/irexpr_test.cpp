// Expression words: printing, skipping, simplification, offsets and value sets.
#include "analyser/irexpr.h"
#include "analyser/tests/irtest.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>

namespace {

// Builds expressions as flat arrays of words in prefix order, each node followed directly by its
// operands, and checks the functions that print, skip, simplify and enumerate them. These
// functions take a position that they move past the node they read, or null to start at word 0, so
// the tests check the end position as well as the result. Broken input must give a "?" or an empty
// result and never a read past the end. The last test compares constant folding of shifts with the
// evaluator's own.
irExpr E(std::initializer_list<int64_t> words)
{
    irExpr expr;
    for (int64_t w : words) expr.append(w);
    return expr;
}

// Word for word, so r1 + r2 and r2 + r1 differ. The simplifier's ordering of operands is tested
// through this.
bool same(const irExpr &a, const irExpr &b)
{
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Decimal words for failure messages: {0, 0x1F} becomes "0,31".
AString words(const irExpr &expr)
{
    AString text;
    for (int i = 0; i < expr.count(); ++i)
        text += AString::format("%s%lld", i ? "," : "", (long long)expr[i]);
    return text;
}

TEST(irExpr, Text)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    // The first word is the kind: 0 a constant, 8 a register, 2 a register at an address and
    // position, 3 an operation with width and two operands, 5 one with a single operand, 7 a range
    // with low and high bounds, 9 a load with its size and address. {3, irAdd, 32, 8, 0, 0, 4} is
    // three words and two operands of two words each, so it ends at 7.
    const struct {
        irExpr expr;
        const char *text;
        // Where the position must stand afterwards. An unknown kind leaves it unmoved.
        int end;
    } cases[] = {
        {E({0, 0x1F}), "#1F", 2},
        {E({2, -1, 0x8000, 2}), "t0@8000@2", 4},
        {E({2, -2, 0x10, 0}), "t1@10@0", 4},
        {E({2, 13, 0x10, 1}), "r13@10@1", 4},
        {E({3, irAdd, 32, 8, 0, 0, 4}), "{32}(r0+#4)", 7},
        {E({3, irRor, 32, 8, 1, 0, 4}), "{32}(r1>>`#4)", 7},
        {E({3, 99, 8, 0, 1, 0, 2}), "{8}(#1<?>#2)", 7},
        {E({3, irSub, 32, 6, 6}), "{32}(?-?)", 3}, // invalid operands do not advance
        {E({5, 1, 8, 8, 2}), "~{8}r2", 5},
        {E({7, 0, 3, 8, 4}), "{0..3}r4", 5},
        {E({9, 4, 3, irAdd, 32, 8, 13, 0, 8}), "{4}[{32}(r13+#8)]", 9},
        {E({4, 1}), "?", 0},
        {E({int64_t(0x100000000), 1}), "?", 0},
    };
    // The kind 0x100000000 would pass for a constant if it were cut to 32 bits, so it must print
    // "?" just as kind 4 does.
    for (const auto &c : cases) {
        int pos = 0;
        EXPECT_EQ(exprText(f, c.expr, &pos), AString(c.text));
        EXPECT_EQ(pos, c.end) << c.text;
    }
    // A position at the very end is not read: it gives "?" and stays.
    int end = 2;
    EXPECT_EQ(exprText(f, E({0, 1}), &end), AString("?"));
    EXPECT_EQ(end, 2);
    EXPECT_EQ(exprText(f, E({8, 15}), nullptr), AString("r15"));
}

TEST(irExpr, Skip)
{
    const struct {
        irExpr expr;
        int end;
    } cases[] = {
        {E({0, 1}), 2},           {E({8, 1}), 2},
        {E({2, 1, 2, 3}), 4},     {E({3, 2, 32, 0, 1, 8, 2}), 7},
        {E({5, 1, 32, 0, 1}), 5}, {E({7, 1, 2, 8, 1}), 5},
        {E({9, 4, 8, 1}), 4},     {E({6, 0}), 1},
    };
    // Unlike printing, skipping steps over an unknown kind by one word, so {6, 0} ends at 1.
    for (const auto &c : cases) {
        int pos = 0;
        exprSkip(c.expr, &pos);
        EXPECT_EQ(pos, c.end) << words(c.expr).constData();
    }
}

TEST(irExpr, Simplify)
{
    // An empty result means the expression was refused, for example for an unknown kind inside it.
    // A node that is valid but cannot be folded comes back whole, with its operands possibly
    // reordered.
    const struct {
        irExpr in, out;
    } cases[] = {
        {E({3, irAdd, 32, 0, 0xFFFFFFFF, 0, 1}), E({0, 0})},
        {E({3, irXor, 8, 0, 0x1FF, 0, 0}), E({0, 0x1FF})}, // logic is not masked
        {E({3, irShl, 32, 0, 1, 0, 32}), E({0, 0})},
        // Shifts by the width or more give 0, as in the evaluator.
        {E({3, irShr, 32, 0, 0x80, 0, 64}), E({0, 0})},
        {E({3, irShr, 32, 0, 0x80, 0, 32}), E({0, 0})},
        {E({3, irShr, 32, 0, 0x80, 0, 4}), E({0, 8})},
        {E({3, irSha, 8, 0, 0x80, 0, 3}), E({0, 0xF0})},
        {E({3, irSha, 8, 0, 0x80, 0, 8}), E({0, 0xFF})},
        {E({3, irSha, 8, 0, 0x80, 0, 9}), E({0, 0xFF})},
        {E({3, irRor, 8, 0, 1, 0, 9}), E({0, 0x80})},
        {E({3, irRor, 8, 0, 1, 0, 8}), E({0, 1})},
        {E({3, irAdc, 32, 0, 5, 0, 1}), E({3, irAdc, 32, 0, 1, 0, 5})}, // kept, ordered
        {E({3, irSub, 32, 0, 5, 0, 1}), E({0, 4})},
        {E({3, irSub, 32, 8, 2, 8, 1}), E({3, irSub, 32, 8, 2, 8, 1})}, // order kept
        {E({3, irAdd, 32, 8, 2, 8, 1}), E({3, irAdd, 32, 8, 1, 8, 2})},
        {E({3, irXor, 32, 8, 2, 8, 1}), E({3, irXor, 32, 8, 2, 8, 1})},
        {E({3, irAdd, 32, 8, 5, 3, irAdd, 32, 0, 1, 0, 2}), E({3, irAdd, 32, 0, 3, 8, 5})},
        // Offsets merge: (x - 4) - 8, (x + 4) - 8, 8 + (4 - x).
        {E({3, irSub, 32, 3, irSub, 32, 8, 1, 0, 4, 0, 8}), E({3, irSub, 32, 8, 1, 0, 12})},
        {E({3, irSub, 32, 3, irAdd, 32, 8, 1, 0, 4, 0, 8}), E({3, irAdd, 32, 0, 0xFFFFFFFC, 8, 1})},
        {E({3, irAdd, 32, 0, 8, 3, irSub, 32, 0, 4, 8, 1}), E({3, irSub, 32, 0, 12, 8, 1})},
        // A width mismatch keeps the nodes apart.
        {E({3, irAdd, 16, 3, irAdd, 32, 8, 1, 0, 4, 0, 8}),
         E({3, irAdd, 16, 0, 8, 3, irAdd, 32, 0, 4, 8, 1})},
        {E({5, 1, 8, 0, 0x0F}), E({0, 0xF0})},
        {E({5, 1, 8, 8, 3}), E({5, 1, 8, 8, 3})},
        {E({5, 2, 8, 8, 3}), E({})},
        {E({7, 0, 9, 3, irAdd, 32, 0, 1, 0, 2}), E({0, 3})},
        {E({9, 4, 3, irAdd, 32, 0, 1, 0, 2}), E({9, 4, 0, 3})},
        {E({9, 4, 6}), E({})},
        {E({3, 1, 32, 0, 1, 0, 2}), E({})}, // "not" is no binary operation
        {E({3, irAdd, 32, 6, 0, 1}), E({})},
        {E({2, -1, 5, 6}), E({2, -1, 5, 6})},
    };
    // Sums are cut to the width: 0xFFFFFFFF + 1 gives 0 at 32 bits. Rotation counts wrap, so 1
    // rotated by 9 at 8 bits is a rotation by 1, 0x80. For an addition the constant goes first and
    // then the lower register, which gives equal sums equal words. Merging (r1 + 4) - 8 keeps the
    // addition and wraps 4 - 8 to 0xFFFFFFFC.
    for (const auto &c : cases) {
        int pos = 0;
        const irExpr got = exprSimplify(c.in, &pos);
        EXPECT_TRUE(same(got, c.out)) << words(c.in).constData() << " gave " << words(got).constData();
    }
    // An offset is an addition or subtraction with a constant on one side. Multiplying by a
    // constant or adding two registers is not one.
    EXPECT_TRUE(exprIsOffset(E({3, irSub, 32, 8, 1, 0, 4})));
    EXPECT_TRUE(exprIsOffset(E({3, irAdd, 32, 0, 4, 8, 1})));
    EXPECT_FALSE(exprIsOffset(E({3, irMul, 32, 0, 4, 8, 1})));
    EXPECT_FALSE(exprIsOffset(E({3, irAdd, 32, 8, 2, 8, 1})));
}

TEST(irExpr, MergeOffsetDoesNotTouchTheCallersArray)
{
    // Arrays may share storage when copied, so a merge that wrote into its argument would change
    // the caller's expression.
    const irExpr inner = E({3, irSub, 32, 8, 1, 0, 4});
    // (r1 - 4) - 8 is r1 - 12. The constant is word 6, the one checked below.
    const irExpr merged = exprMergeOffset(irSub, inner, 8);
    EXPECT_TRUE(same(merged, E({3, irSub, 32, 8, 1, 0, 12})));
    EXPECT_EQ(inner[6], 4);
}

TEST(irExpr, ValueSets)
{
    int pos = 0;
    // The range alone fixes the values 0 to 3; r1 adds nothing, but its words are still passed
    // over, hence position 5.
    irValueSet range = exprValueSet(E({7, 0, 3, 8, 1}), &pos);
    EXPECT_EQ(range.count(), 4);
    EXPECT_EQ(pos, 5);
    // Bounds in the wrong order and a range of 100002 values both give an empty set. Callers get
    // the same answer for "no limit known" and "too many", so empty must never be read as "no
    // value possible".
    EXPECT_EQ(exprValueSet(E({7, 5, 3, 8, 1}), nullptr).count(), 0);
    EXPECT_EQ(exprValueSet(E({7, 0, 100001, 8, 1}), nullptr).count(), 0);

    // {0..3} * 4 + 0x100: a jump table's targets.
    const irValueSet targets =
        exprValueSet(E({3, irAdd, 32, 0, 0x100, 3, irShl, 32, 7, 0, 3, 8, 0, 0, 2}), nullptr);
    // The shift turns 0, 1, 2, 3 into 0, 4, 8, 12, and the sum gives 0x100, 0x104, 0x108 and
    // 0x10C.
    ASSERT_EQ(targets.count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_GE(targets.indexOf(0x100 + 4 * i), 0);

    // "Not" maps 0 and 1 to 0xFF and 0xFE at 8 bits.
    EXPECT_EQ(exprValueSet(E({5, 1, 8, 7, 0, 1, 8, 0}), nullptr).count(), 2);
    // The result depends on the carry, which the expression does not hold, so even two constants
    // give no set. The simplifier keeps this node for the same reason.
    EXPECT_EQ(exprValueSet(E({3, irAdc, 32, 0, 1, 0, 2}), nullptr).count(), 0);
    // A bare register has no bounds, and below, one such operand is enough to empty the set of a
    // whole sum.
    EXPECT_EQ(exprValueSet(E({8, 1}), nullptr).count(), 0);
    EXPECT_EQ(exprValueSet(E({3, irAdd, 32, 0, 1, 8, 2}), nullptr).count(), 0);
    // 60000 by 2 values is past the limit.
    EXPECT_EQ(exprValueSet(E({3, irAdd, 32, 7, 0, 59999, 8, 1, 7, 0, 1, 8, 2}), nullptr).count(), 0);
}

TEST(irExpr, ValueSetOrder)
{
    irValueSet a, b, c, d;
    a.insert(1);
    a.insert(5);
    b.insert(2);
    b.insert(3);
    c.insert(1);
    d.insert(7);
    d.insert(8);
    // {1, 5} ranks above {2, 3} although its smallest value is lower, so the order does not go by
    // the smallest.
    EXPECT_TRUE(valueSetGreater(a, b));
    EXPECT_FALSE(valueSetGreater(b, a));
    EXPECT_FALSE(valueSetGreater(c, d));
    EXPECT_TRUE(valueSetGreater(d, c));
    // The order is strict, as sorting needs: no set is greater than itself.
    EXPECT_FALSE(valueSetGreater(a, a));
}

TEST(irExpr, BrokenStringsStayInside)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    // Truncated nodes and a nesting far deeper than any builder makes.
    irExpr deep;
    // Each round opens one more "not" node around the rest, 100000 levels in all, with the
    // constant at the bottom. A recursion without a depth limit could run out of stack here.
    for (int i = 0; i < 100000; ++i) deep.append(5).append(1).append(32);
    deep.append(0).append(1);
    // The short ones stop before their width, address or operands. Nothing is compared in this
    // loop; returning at all is the test, and the position is reset because each call may move it.
    for (const irExpr &expr : {E({3, irAdd}), E({9}), E({2, 1}), deep}) {
        int pos = 0;
        exprText(f, expr, &pos);
        pos = 0;
        exprSimplify(expr, &pos);
        pos = 0;
        exprValueSet(expr, &pos);
        pos = 0;
        exprSkip(expr, &pos);
    }
    // The deep expression is well formed, yet it is given up as a whole and not returned half
    // folded.
    EXPECT_EQ(exprSimplify(deep, nullptr).count(), 0);
}

// The simplifier and the evaluator give one answer for the same shift, also for counts of the
// width or more.
TEST(irExpr, ShiftsAgreeWithTheEvaluator)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937_64 random(7);
    for (int i = 0; i < 3000; ++i) {
        const uint64_t width = (i % 3 == 0) ? 8 : (i % 3 == 1) ? 16 : 32;
        const uint64_t a = random() & widthMask(width);
        // Counts run from 1 to 80, so each of the three widths meets counts below it, equal to it
        // and above it.
        const uint64_t n = 1 + random() % 80;
        for (const int64_t op : {int64_t(irShr), int64_t(irShl), int64_t(irSha)}) {
            uint64_t folded = 0;
            ASSERT_TRUE(exprConstOp(op, a, n, width, &folded));
            irValue x, amount, r;
            x.kind = amount.kind = irValue::Known;
            x.width = r.width = width;
            amount.width = 64;
            // All bits of both operands are marked known, so the evaluator has one definite result
            // to set against the folded constant.
            x.known = widthMask(width);
            amount.known = ~uint64_t(0);
            x.value = a;
            amount.value = n;
            // The result's width was set above, before the call. Both sides must agree because a
            // jump target may be folded by one and computed by the other.
            if (op == irShr)
                r.applyShr(x, amount);
            else if (op == irShl)
                r.applyShl(x, amount);
            else
                r.applySha(x, amount);
            ASSERT_EQ(r.value, folded) << op << " " << a << " by " << n << " at " << width;
        }
    }
}

} // namespace
