/*
 * Prints, measures, folds and enumerates expression trees stored as flat word strings. The
 * recursive helpers share one convention: the kind word at pos selects the layout, pos moves past
 * the fixed words, and each operand is read by a call at depth + 1 that leaves pos at the next
 * operand. Simplification works bottom-up, folds constants through exprConstOp and hands constant
 * offsets to mergeOffset, which calls simplify again. Value enumeration uses the same exprConstOp,
 * so both agree on wrap-around and shift results. The exported entry points to these walks start
 * at depth 0 and use a local position when the caller passes none.
 */
#include "analyser/irexpr.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

int64_t word(const irExpr &expr, int i)
{
    return i >= 0 && i < expr.count() ? expr[i] : 0;
}

const char *opSymbol(int64_t op)
{
    switch (op) {
    case irAdd: return "+";
    case irSub: return "-";
    case irMul: return "*";
    case irAdc: return "+`";
    case irSbc: return "-`";
    case irXor: return "^";
    case irOrr: return "|";
    case irAnd: return "&";
    case irShr: return ">>";
    case irShl: return "<<";
    case irSha: return ">>>";
    case irRor: return ">>`";
    default: return "<?>";
    }
}

AString hex(uint64_t value)
{
    return irNumber(value, 16, true);
}

AString dec(uint64_t value)
{
    return irNumber(value, 10);
}

// Builds the text in one left-to-right walk. With register 0 named R0, the string [3, 2, 32, 8, 0,
// 0, 4] prints as "{32}(R0+#4)".
AString text(const irFunction &owner, const irExpr &expr, int &pos, int depth)
{
    if (pos < 0 || pos >= expr.count() || depth > kMaxExprDepth) return "?";
    const int64_t kind = expr[pos];
    // Fixed words are read relative to at, because pos has already moved on, and moves further
    // while operands are printed.
    const int at = pos;
    switch (kind) {
    case exprConst: pos += 2; return "#" + hex(uint64_t(word(expr, at + 1)));
    case exprDef: {
        const int64_t var = word(expr, at + 1);
        AString name;
        // Temporaries are stored complemented, so var -1 is t0 and var -3 is t2.
        if (var < 0)
            name = "t" + dec(uint64_t(~var));
        else if (var < owner.registers.names.count())
            name = owner.registers.names[int(var)];
        else
            name = "??";
        pos += 4;
        return name + "@" + hex(uint64_t(word(expr, at + 2))) + "@" + dec(uint64_t(word(expr, at + 3)));
    }
    case exprBinary: {
        const int64_t op = word(expr, at + 1);
        pos += 3;
        AString result = "{" + dec(uint64_t(word(expr, at + 2))) + "}(";
        result += text(owner, expr, pos, depth + 1);
        result += opSymbol(op);
        result += text(owner, expr, pos, depth + 1);
        return result + ")";
    }
    case exprNot:
        pos += 3;
        return "~{" + dec(uint64_t(word(expr, at + 2))) + "}" + text(owner, expr, pos, depth + 1);
    case exprRange:
        pos += 3;
        return "{" + dec(uint64_t(word(expr, at + 1))) + ".." + dec(uint64_t(word(expr, at + 2))) + "}" +
               text(owner, expr, pos, depth + 1);
    case exprEntry: {
        const int64_t reg = word(expr, at + 1);
        pos += 2;
        return reg >= 0 && reg < owner.registers.names.count() ? owner.registers.names[int(reg)]
                                                               : AString("??");
    }
    case exprMemory:
        pos += 2;
        return "{" + dec(uint64_t(word(expr, at + 1))) + "}[" + text(owner, expr, pos, depth + 1) + "]";
    default: return "?";
    }
}

// Finds the end of a node without interpreting its values; the other walks use it to reach a
// second operand or to step over a node they cannot use.
void skip(const irExpr &expr, int &pos, int depth)
{
    if (pos < 0 || pos >= expr.count()) {
        // Moving on even outside the string means each call makes progress.
        ++pos;
        return;
    }
    const int64_t kind = expr[pos];
    if (depth > kMaxExprDepth) {
        // Too deep a nesting gives up on the rest of the string, so the callers up the stack find
        // nothing more to read.
        pos = expr.count();
        return;
    }
    switch (kind) {
    case exprConst:
    case exprEntry: pos += 2; break;
    case exprDef: pos += 4; break;
    case exprBinary:
        pos += 3;
        skip(expr, pos, depth + 1);
        skip(expr, pos, depth + 1);
        break;
    case exprNot:
    case exprRange:
        pos += 3;
        skip(expr, pos, depth + 1);
        break;
    case exprMemory:
        pos += 2;
        skip(expr, pos, depth + 1);
        break;
    default: pos += 1; break;
    }
}

// Checks the upper bound only; the callers pass positions from 3 upwards.
bool isConstantAt(const irExpr &expr, int pos)
{
    return pos < expr.count() && expr[pos] == exprConst;
}

// True when a orders before b: fewer words, or at equal length the smaller word (unsigned) at
// the first difference.
bool ordersFirst(const irExpr &a, const irExpr &b)
{
    if (a.count() != b.count()) return a.count() < b.count();
    for (int i = 0; i < a.count(); ++i) {
        // Compared as unsigned, a temporary's negative var orders after every register number.
        if (a[i] != b[i]) return uint64_t(a[i]) < uint64_t(b[i]);
    }
    return false;
}

// Copies through word, so a truncated node comes out at full length: [2, 1] copied as 4 words
// gives [2, 1, 0, 0].
irExpr copyWords(const irExpr &expr, int at, int n)
{
    irExpr result;
    for (int i = 0; i < n; ++i) result.append(word(expr, at + i));
    return result;
}

irExpr simplify(const irExpr &expr, int &pos, int depth);

// Absorbs c into the constant that inner already holds, so that chains of offsets shrink to one.
// The arithmetic wraps at the width of inner, so c must belong to an operation of that same width.
irExpr mergeOffset(int64_t op, irExpr inner, int64_t c, int depth)
{
    inner.detach();
    const uint64_t mask = widthMask(uint64_t(word(inner, 2)));
    const int64_t innerOp = word(inner, 1);
    if (isConstantAt(inner, 3)) {
        const uint64_t ca = uint64_t(inner[4]);
        // A constant on the left is counted positively whether inner adds or subtracts, so only op
        // matters: (10 - x) + 5 becomes 15 - x.
        inner[4] = int64_t((op == irAdd ? ca + uint64_t(c) : ca - uint64_t(c)) & mask);
    } else {
        // Otherwise the constant is the right operand, found by skipping the left one.
        int at = 3;
        skip(inner, at, depth + 1);
        if (isConstantAt(inner, at) && at + 1 < inner.count()) {
            const uint64_t cb = uint64_t(inner[at + 1]);
            // A right constant carries the sign of innerOp, so equal operations add up and
            // opposite ones cancel: (x - 8) + 3 becomes x - 5. If c is the larger, the difference
            // wraps and still gives the right sum modulo the width.
            inner[at + 1] = int64_t((op == innerOp ? cb + uint64_t(c) : cb - uint64_t(c)) & mask);
        }
    }
    // Reading the changed node again from its start folds and orders its operands like those of
    // any other simplified node.
    int start = 0;
    return simplify(inner, start, depth + 1);
}

// Simplifies the operands first, then the node itself. An empty result means failure and spreads
// upwards: one invalid operand empties the whole expression. Operands are read before any such
// return, so pos still moves past them.
irExpr simplify(const irExpr &expr, int &pos, int depth)
{
    if (pos < 0 || pos >= expr.count() || depth > kMaxExprDepth) {
        skip(expr, pos, depth);
        return irExpr();
    }
    const int at = pos;
    const int64_t kind = expr[at];
    switch (kind) {
    case exprConst:
    case exprEntry: pos += 2; return copyWords(expr, at, 2);
    case exprDef: pos += 4; return copyWords(expr, at, 4);
    case exprNot: {
        pos += 3;
        const irExpr operand = simplify(expr, pos, depth + 1);
        const int64_t w1 = word(expr, at + 1);
        const uint64_t width = uint64_t(word(expr, at + 2));
        // Tested after the operand was read, so that pos is already past the node.
        if (operand.isEmpty() || w1 != irNot) return irExpr();
        irExpr result;
        if (operand[0] == exprConst) {
            result.append(exprConst).append(int64_t(~uint64_t(operand[1]) & widthMask(width)));
            return result;
        }
        result.append(exprNot).append(irNot).append(int64_t(width));
        return result.append(operand);
    }
    // The bounds are dropped here; only the operand survives simplification.
    case exprRange: pos += 3; return simplify(expr, pos, depth + 1);
    case exprMemory: {
        pos += 2;
        const irExpr address = simplify(expr, pos, depth + 1);
        if (address.isEmpty()) return irExpr();
        irExpr result;
        result.append(exprMemory).append(word(expr, at + 1));
        return result.append(address);
    }
    case exprBinary: {
        pos += 3;
        const int64_t op = word(expr, at + 1);
        const int64_t width = word(expr, at + 2);
        const irExpr left = simplify(expr, pos, depth + 1);
        const irExpr right = simplify(expr, pos, depth + 1);
        if (left.isEmpty() || right.isEmpty()) return irExpr();
        const bool leftConst = left[0] == exprConst, rightConst = right[0] == exprConst;
        // Adc and sbc also depend on the carry flag, which the expression does not hold, so two
        // constants are not enough to fold them.
        if (leftConst && rightConst && op != irAdc && op != irSbc) {
            uint64_t folded;
            if (!exprConstOp(op, uint64_t(left[1]), uint64_t(right[1]), uint64_t(width), &folded))
                return irExpr();
            irExpr result;
            return result.append(exprConst).append(int64_t(folded));
        }
        // The widths must match, since constants that wrap at different widths cannot be combined.
        // Example: 4 + (8 + x) becomes 12 + x.
        if (leftConst && op == irAdd && exprIsOffset(right) && right[2] == width)
            return mergeOffset(irAdd, right, left[1], depth);
        // Here the constant is on the right, so subtraction qualifies too: (8 + x) - 3 becomes 5 +
        // x.
        if (rightConst && (op == irAdd || op == irSub) && exprIsOffset(left) && left[2] == width)
            return mergeOffset(op, left, right[1], depth);
        // For these operations the operands may change places, and a fixed order gives a + b and b
        // + a the same words. A constant comes first, having the shortest length and the smallest
        // kind word: R0 + 4 is stored as 4 + R0.
        const bool ordered = op == irAdd || op == irMul || op == irAdc || op == irOrr || op == irAnd;
        const bool swap = ordered && !ordersFirst(left, right);
        irExpr result;
        result.append(exprBinary).append(op).append(width);
        result.append(swap ? right : left);
        return result.append(swap ? left : right);
    }
    default: pos += 1; return irExpr();
    }
}

// Computes the set bottom-up from the operand sets. An empty set stands for "unknown", so an
// unknown operand makes the result unknown as well.
irValueSet valueSet(const irExpr &expr, int &pos, int depth)
{
    if (pos < 0 || pos >= expr.count() || depth > kMaxExprDepth) {
        skip(expr, pos, depth);
        return irValueSet();
    }
    const int at = pos;
    const int64_t kind = expr[at];
    irValueSet result;
    switch (kind) {
    case exprConst:
        pos += 2;
        result.insert(word(expr, at + 1));
        return result;
    case exprBinary: {
        const int64_t op = word(expr, at + 1);
        const uint64_t width = uint64_t(word(expr, at + 2));
        // The result depends on a carry that is not in the expression. pos still stands on the
        // kind word, so skip passes the whole node.
        if (op == irAdc || op == irSbc) {
            skip(expr, pos, depth);
            return result;
        }
        pos += 3;
        const irValueSet left = valueSet(expr, pos, depth + 1);
        const irValueSet right = valueSet(expr, pos, depth + 1);
        if (left.count() == 0 || right.count() == 0) return result;
        // The limit applies to the pairs to be computed, before duplicates collapse; the 64-bit
        // product cannot overflow as an int product could.
        if (int64_t(left.count()) * int64_t(right.count()) > kMaxValueSet) return result;
        uint64_t probe;
        // Whether exprConstOp succeeds depends on op and width alone, so one trial with zeros
        // vouches for every pair in the loops below.
        if (!exprConstOp(op, 0, 0, width, &probe)) return result;
        // Operands are combined as if independent, so the result may hold extra values: with x in
        // {0, 1}, x - x yields 0, 1 and the all-ones word.
        for (int i = 0; i < left.count(); ++i) {
            for (int j = 0; j < right.count(); ++j) {
                uint64_t value;
                exprConstOp(op, uint64_t(left.keyAt(i)), uint64_t(right.keyAt(j)), width, &value);
                result.insert(int64_t(value));
            }
        }
        return result;
    }
    case exprNot: {
        pos += 3;
        const irValueSet operand = valueSet(expr, pos, depth + 1);
        if (operand.count() == 0 || operand.count() > kMaxValueSet || word(expr, at + 1) != irNot)
            return result;
        const uint64_t mask = widthMask(uint64_t(word(expr, at + 2)));
        for (int i = 0; i < operand.count(); ++i) result.insert(int64_t(~uint64_t(operand.keyAt(i)) & mask));
        return result;
    }
    case exprRange: {
        const uint64_t lo = uint64_t(word(expr, at + 1)), hi = uint64_t(word(expr, at + 2));
        pos += 3;
        // The bounds alone give the values; the operand is passed over unread.
        skip(expr, pos, depth + 1);
        if (hi - lo > uint64_t(kMaxValueSet) || hi < lo) return result;
        // Both ends are included. The exit is tested after the insert because v <= hi could not
        // become false for hi = 2^64 - 1.
        for (uint64_t v = lo;; ++v) {
            result.insert(int64_t(v));
            if (v == hi) break;
        }
        return result;
    }
    default: skip(expr, pos, depth); return result;
    }
}

} // namespace

// Add, sub and mul wrap at w. The bitwise operations are not masked, as they set no bit that both
// operands lack.
bool exprConstOp(int64_t op, uint64_t a, uint64_t b, uint64_t w, uint64_t *result)
{
    const uint64_t m = widthMask(w);
    // C++ leaves shifts of 64 or more undefined; the reduced count keeps them defined, while the
    // tests of b against w pick the result for large counts.
    const uint64_t s = b % 64;
    switch (op) {
    case irAdd: *result = (a + b) & m; return true;
    case irSub: *result = (a - b) & m; return true;
    case irMul: *result = (a * b) & m; return true;
    case irXor: *result = a ^ b; return true;
    case irOrr: *result = a | b; return true;
    case irAnd: *result = a & b; return true;
    case irShr: *result = b < w ? (a >> s) & m : 0; return true;
    case irShl: *result = b < w ? (a << s) & m : 0; return true;
    case irSha: {
        uint64_t r = b < w ? (a >> s) & m : 0;
        // A set sign bit fills the vacated top bits. With w = 8, a = 0x90 and b = 4, r is 0x09,
        // the fill is 0xF0 and the result 0xF9.
        if (w >= 1 && w <= 64 && ((a >> (w - 1)) & 1)) r = b >= w ? m : r | (m & ~widthMask(w - b));
        *result = r;
        return true;
    }
    case irRor: {
        if (w == 0) return false;
        // Rotating by a multiple of the width changes nothing; handling g == 0 apart also avoids a
        // left shift by the full width.
        const uint64_t g = b % w;
        *result = g == 0 ? a : ((a >> g) | (a << (w - g))) & m;
        return true;
    }
    default: return false;
    }
}

AString exprText(const irFunction &owner, const irExpr &expr, int *pos)
{
    int start = 0;
    // Refers to the caller's position when there is one, so the walk updates it directly.
    int &at = pos ? *pos : start;
    return text(owner, expr, at, 0);
}

void exprSkip(const irExpr &expr, int *pos)
{
    int start = 0;
    skip(expr, pos ? *pos : start, 0);
}

bool exprIsOffset(const irExpr &expr)
{
    // An empty string reads as kind 0 here and is rejected.
    if (word(expr, 0) != exprBinary) return false;
    const int64_t op = word(expr, 1);
    if (op != irAdd && op != irSub) return false;
    if (isConstantAt(expr, 3)) return true;
    // The right operand starts where the left one ends: in [3, 2, 32, 8, 0, 0, 4] the skip moves
    // at from 3 to 5, where the constant begins.
    int at = 3;
    skip(expr, at, 0);
    return isConstantAt(expr, at);
}

irExpr exprSimplify(const irExpr &expr, int *pos)
{
    int start = 0;
    return simplify(expr, pos ? *pos : start, 0);
}

// op must be irAdd or irSub.
irExpr exprMergeOffset(int64_t op, irExpr inner, int64_t c)
{
    return mergeOffset(op, inner, c, 0);
}

irValueSet exprValueSet(const irExpr &expr, int *pos)
{
    int start = 0;
    return valueSet(expr, pos ? *pos : start, 0);
}

// Equal sets give false in both directions, so this is a strict order that a sort can use.
bool valueSetGreater(const irValueSet &p, const irValueSet &q)
{
    if (p.count() != q.count()) return p.count() > q.count();
    std::vector<uint64_t> a, b;
    for (int i = 0; i < p.count(); ++i) a.push_back(uint64_t(p.keyAt(i)));
    for (int i = 0; i < q.count(); ++i) b.push_back(uint64_t(q.keyAt(i)));
    // Sorting downwards makes the result independent of the order in which the sets hold their
    // elements: {2, 9} is greater than {7, 8} because 9 > 8.
    std::sort(a.begin(), a.end(), std::greater<uint64_t>());
    std::sort(b.begin(), b.end(), std::greater<uint64_t>());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
}
