// Symbolic expressions of the analyser: word strings in prefix order.
//
// Each node is a kind word, its fixed words, then its operand nodes:
//   [0, value]                      a constant
//   [2, var, address, index]        what micro-operation index of the line at address wrote to
//                                   var (var >= 0 a register, var < 0 the temporary ~var)
//   [3, op, width] left right       a data operation (2 to 13) at the width
//   [5, 1, width] operand           "not" at the width
//   [7, lo, hi] operand             the operand, known to lie in lo..hi
//   [8, register]                   the register's value on entry to the function
//   [9, size] address               memory contents of the access size at the address
// Every other kind word (and one with a non-zero high half) is invalid.
//
// The tools read the node at *pos (word 0 for a null pos) and, where they take a position,
// leave it just past the node. All arithmetic is unsigned 64-bit and wraps. Reads past the end
// of a truncated string see zero words, and nesting deeper than kMaxExprDepth reads as invalid,
// so a broken string never reads outside the array or exhausts the stack.
#pragma once

#include "analyser/irform.h"

enum irExprKind : int64_t {
    exprConst = 0,
    exprDef = 2,
    exprBinary = 3,
    exprNot = 5,
    exprRange = 7,
    exprEntry = 8,
    exprMemory = 9,
};

constexpr int kMaxExprDepth = 1000;
// The largest value set an enumeration builds.
constexpr int64_t kMaxValueSet = 100000;

// f(op, a, b, w) of two constants; false when op is not a foldable data operation. Shifts by
// the width or more give 0, as the evaluator's do.
bool exprConstOp(int64_t op, uint64_t a, uint64_t b, uint64_t w, uint64_t *result);

AString exprText(const irFunction &owner, const irExpr &expr, int *pos);
void exprSkip(const irExpr &expr, int *pos);
// True for an add or sub node with a constant operand.
bool exprIsOffset(const irExpr &expr);
// The node simplified and folded; empty when it cannot be represented.
irExpr exprSimplify(const irExpr &expr, int *pos);
// inner (an offset node) with c added or subtracted into its constant, simplified.
irExpr exprMergeOffset(int64_t op, irExpr inner, int64_t c);
// Every value the node can take; empty when unknown or more than kMaxValueSet.
irValueSet exprValueSet(const irExpr &expr, int *pos);
// True when p orders after q: more elements, or at equal size the greater element at the first
// difference from the largest down.
bool valueSetGreater(const irValueSet &p, const irValueSet &q);
