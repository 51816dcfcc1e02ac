/*
 * Computes operation results into the irValue they are called on, using the width that object
 * already has. An operation on two operands folds only if both are fully known and otherwise gives
 * unknown; applyNot alone works on partly known bits. Carry and overflow are 0, 1 or -1 for
 * unknown; add and subtract update them through references, while shifts return the carry.
 */
#include "analyser/irform.h"

// Constant folding of the data operations over known-bits values. Flags follow the ARM
// convention: the carry of a subtraction is set when no borrow occurred.

namespace {

int topBit(uint64_t value, uint64_t width)
{
    return width >= 1 && width <= 64 ? int((value >> (width - 1)) & 1) : 0;
}

int bitOf(uint64_t value, uint64_t bit)
{
    return bit < 64 ? int((value >> bit) & 1) : 0;
}

} // namespace

// The arguments are top bits only, and the final mask drops the high bits that ~ sets. In 8 bits,
// 0xF0 + 0x20 gives 0x10: r is 0 and a is 1, so the carry is 1.
int carryOfAdd(int r, int a, int b)
{
    return (((a | b) & ~r) | (a & b)) & 1;
}

int overflowOfAdd(int r, int a, int b)
{
    return ((r & ~a & ~b) | (a & b & ~r)) & 1;
}

int carryOfSub(int r, int a, int b)
{
    return (((a | ~b) & ~r) | (a & ~b)) & 1;
}

int overflowOfSub(int r, int a, int b)
{
    return ((a & ~b & ~r) | (~a & b & r)) & 1;
}

void irValue::setResult(uint64_t raw)
{
    const uint64_t mask = widthMask(width);
    kind = Known;
    known = mask;
    value = raw & mask;
}

// Only known bits are flipped and the others stay 0 in value: with known 0xF0, 0x50 becomes 0xA0.
void irValue::applyNot()
{
    if (kind == Undefined)
        kind = Unknown;
    else if (kind != Unknown)
        value = ~value & known;
}

// carry is both input and output, so a plain addition needs it set to 0. The operands must not be
// this object, because their top bits are read after setResult has overwritten it.
void irValue::applyAdc(const irValue &a, const irValue &b, int &carry, int &overflow)
{
    if (!a.isFullyKnown() || !b.isFullyKnown() || carry < 0) {
        setUnknown();
        carry = overflow = -1;
        return;
    }
    setResult(a.value + b.value + uint64_t(carry));
    const int tr = topBit(value, width), ta = topBit(a.value, a.width), tb = topBit(b.value, b.width);
    carry = carryOfAdd(tr, ta, tb);
    overflow = overflowOfAdd(tr, ta, tb);
}

void irValue::applySbc(const irValue &a, const irValue &b, int &carry, int &overflow)
{
    if (!a.isFullyKnown() || !b.isFullyKnown() || carry < 0) {
        setUnknown();
        carry = overflow = -1;
        return;
    }
    // A carry of 1 means no borrow: 5 - 3 gives 2 with carry 1 and 1 with carry 0.
    setResult(a.value - b.value - (1 - uint64_t(carry)));
    const int tr = topBit(value, width), ta = topBit(a.value, a.width), tb = topBit(b.value, b.width);
    carry = carryOfSub(tr, ta, tb);
    overflow = overflowOfSub(tr, ta, tb);
}

void irValue::applyMul(const irValue &a, const irValue &b)
{
    if (a.isFullyKnown() && b.isFullyKnown())
        setResult(a.value * b.value);
    else
        setUnknown();
}

void irValue::applyXor(const irValue &a, const irValue &b)
{
    if (a.isFullyKnown() && b.isFullyKnown())
        setResult(a.value ^ b.value);
    else
        setUnknown();
}

void irValue::applyOrr(const irValue &a, const irValue &b)
{
    if (a.isFullyKnown() && b.isFullyKnown())
        setResult(a.value | b.value);
    else
        setUnknown();
}

void irValue::applyAnd(const irValue &a, const irValue &b)
{
    if (a.isFullyKnown() && b.isFullyKnown())
        setResult(a.value & b.value);
    else
        setUnknown();
}

int irValue::applyShr(const irValue &a, const irValue &b)
{
    if (!a.isFullyKnown() || !b.isFullyKnown() || b.value == 0) {
        setUnknown();
        return -1;
    }
    const uint64_t n = b.value;
    // The width check also avoids shifting by 64 or more, which C++ leaves undefined.
    setResult(n >= width ? 0 : a.value >> n);
    return n - 1 < width ? bitOf(a.value, n - 1) : 0;
}

int irValue::applyShl(const irValue &a, const irValue &b)
{
    if (!a.isFullyKnown() || !b.isFullyKnown() || b.value == 0) {
        setUnknown();
        return -1;
    }
    const uint64_t n = b.value;
    setResult(n >= width ? 0 : a.value << n);
    // The last bit shifted out of the field.
    return n - 1 < width ? bitOf(a.value << (n - 1), width - 1) : 0;
}

int irValue::applySha(const irValue &a, const irValue &b)
{
    if (!a.isFullyKnown() || !b.isFullyKnown() || b.value == 0) {
        setUnknown();
        return -1;
    }
    const uint64_t n = b.value;
    const uint64_t wa = a.width;
    const int sign = topBit(a.value, wa);
    uint64_t raw = n >= width ? 0 : a.value >> n;
    // Fills the vacated bits with the sign. In 8 bits, 0x90 shifted by 2 is 0x24, and the fill
    // makes it 0xE4.
    if (sign) raw |= n >= wa ? ~uint64_t(0) : ~widthMask(wa - n);
    setResult(raw);
    return n - 1 < wa ? bitOf(a.value, n - 1) : sign;
}

// The zero-width test must come before the modulo. The reduced count then lies between 1 and wa -
// 1, so both shifts are in range; 0x81 rotated by 1 in 8 bits gives 0xC0 with carry 1.
int irValue::applyRor(const irValue &a, const irValue &b)
{
    const uint64_t wa = a.width;
    if (!a.isFullyKnown() || !b.isFullyKnown() || wa == 0 || b.value % wa == 0) {
        setUnknown();
        return -1;
    }
    const uint64_t r = b.value % wa;
    setResult(((a.value << (wa - r)) | (a.value >> r)) & widthMask(wa));
    return bitOf(a.value, r - 1);
}
