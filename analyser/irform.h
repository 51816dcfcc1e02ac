// The ARM code analyser's intermediate form.
//
// The analyser never reads machine words. A decoder turns the instruction at an address into
// one line: an ARM condition and a short list of three-address micro-operations over
// registers, line-local temporaries and immediates. Everything the analyser knows about a
// register, temporary or flag holder is a known-bits value (irValue): which bits are known
// and what they are. The flags N, Z, C and V are single bits of register values (irFlagRef),
// so a flag register can be partly known.
//
// Every scalar is a 64-bit word. Codes compare all 64 bits: a word whose high half is not 0 is
// never one of the small codes, and -1 stands for an absent register.
#pragma once

#include <cstdint>

#include "acore/adelegate.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "acore/avariant.h"
#include "analyser/iredgetable.h"

// Micro-operation codes. 0 to 13 are the data operations: they write operand 0 from the others.
enum irOp : int64_t {
    irMov = 0,
    irNot = 1,
    irAdd = 2,
    irSub = 3,
    irMul = 4,
    irAdc = 5, // reads the C flag as carry in
    irSbc = 6, // reads the C flag; a set C means no borrow
    irXor = 7,
    irOrr = 8,
    irAnd = 9,
    irShr = 10, // logical shift right
    irShl = 11,
    irSha = 12, // arithmetic shift right
    irRor = 13,
    irTst = 14,  // the data operation just before it sets the flags
    irJmp = 15,  // operand 0 is the target; last in its line
    irCall = 16, // destroys the clobber registers
    irLd = 17,   // operand 0 = memory[operand 1], operand 2 the access size in bytes
    irSt = 18,   // memory[operand 1] = operand 0, operand 2 the access size
    irFail = 19, // ends the path: the code is not understood here; last in its line
    irRet = 20,  // ends the path: the function returns; last in its line
};

// ARM conditions, numbered from 1; 0 is "always".
enum irCond : int64_t {
    irAlways = 0,
    irEq = 1,
    irNe = 2,
    irCs = 3,
    irCc = 4,
    irMi = 5,
    irPl = 6,
    irVs = 7,
    irVc = 8,
    irHi = 9,
    irLs = 10,
    irGe = 11,
    irLt = 12,
    irGt = 13,
    irLe = 14,
};

// Operand kinds.
enum irKind : int64_t { irNone = 0, irTemp = 1, irReg = 2, irImm = 3 };

// True for the data operations (codes 0 to 13 with a zero high half).
inline bool irIsDataOp(int64_t op)
{
    return uint64_t(op) <= uint64_t(irRor);
}

// 2^w - 1, all ones for w >= 64.
inline uint64_t widthMask(uint64_t w)
{
    return w >= 64 ? ~uint64_t(0) : (uint64_t(1) << w) - 1;
}

// 64-bit numbers in radix 2 to 36 (clamped), lower- or upper-case digits, no prefix. The signed
// form prints a "-" before negative values, the most negative one included.
AString irNumber(uint64_t value, int radix = 10, bool upper = false);
AString irNumberSigned(int64_t value, int radix = 10, bool upper = false);

struct irInstr {
    int64_t op = 0;
    int64_t kind[3] = {0, 0, 0};
    int64_t value[3] = {0, 0, 0};
    int64_t width[3] = {0, 0, 0}; // 0: the register's own width, or the default width

    irInstr() = default;
    explicit irInstr(int64_t code) : op(code) {}

    // Operands are used from the first: the last operand whose kind is not 0 decides.
    int operandCount() const { return kind[2] != 0 ? 3 : kind[1] != 0 ? 2 : kind[0] != 0 ? 1 : 0; }
    // True when operand index is the register var (var >= 0) or the temporary ~var (var < 0).
    bool operandIs(int64_t var, int index) const
    {
        return var >= 0 ? kind[index] == irReg && value[index] == var
                        : kind[index] == irTemp && value[index] == ~var;
    }
    bool operator==(const irInstr &other) const;
};

struct irRegisterTable {
    ATArray<AString> names; // the count is the number of registers
    ATHash<int64_t, int64_t> widths;
    ATArray<int64_t> clobbers; // registers that a "call" destroys
    int64_t defaultWidth = 32;

    // The register's own width, or the default width.
    int64_t width(int64_t reg) const;
};

// The text of operands 0..2 of a micro-operation, each preceded by " " (the first) or ",";
// it stops at the first operand of kind 0. bracketSecond puts operand 1 in [ ].
AString irOperandsText(const irInstr &instr, const ATArray<AString> *names, bool bracketSecond);

struct irLine {
    int64_t cond = 0;
    ATArray<irInstr> instrs;

    // Condition prefix, then each micro-operation as "name operands;" separated by blanks.
    AString text(const ATArray<AString> *names) const;
    // True when the micro-operation after number i is a "tst".
    bool setsFlags(int i) const;
    // Operand k of micro-operation i: its own width, else its register's, else the default.
    int64_t operandWidth(int i, int k, const irRegisterTable &table) const;
    // Checks the form of the line and drops definitions of temporaries that nothing reads; an
    // ill-formed line becomes a single "fail".
    void prune();
};

// Known bits of one register, temporary or flag holder.
struct irValue {
    enum Kind : int64_t { Undefined = 0, Known = 1, Unknown = 2 };

    int64_t kind = Undefined;
    uint64_t value = 0;
    uint64_t known = 0; // bit set = that bit of value is known
    uint64_t width = 0; // 1 to 64

    bool isFullyKnown() const { return kind == Known && known == widthMask(width); }
    // Writes one bit; a negative bitValue makes it unknown. Without overwrite a known bit that
    // disagrees turns unknown, and an unknown value stays unknown.
    void setBit(int bit, int64_t bitValue, bool overwrite);
    bool operator==(const irValue &other) const
    {
        return kind == other.kind && value == other.value && known == other.known && width == other.width;
    }

    // Constant folding into this value, whose width the caller has set. An operand that is
    // not fully known, a negative carry in or a zero shift makes the result unknown (and the
    // reported flags -1). The carry of a subtraction is set when no borrow occurred.
    void applyNot();
    void applyAdc(const irValue &a, const irValue &b, int &carry, int &overflow);
    void applySbc(const irValue &a, const irValue &b, int &carry, int &overflow);
    void applyMul(const irValue &a, const irValue &b);
    void applyXor(const irValue &a, const irValue &b);
    void applyOrr(const irValue &a, const irValue &b);
    void applyAnd(const irValue &a, const irValue &b);
    // The shifts return the carry out: 0, 1, or -1 when the result is unknown.
    int applyShr(const irValue &a, const irValue &b);
    int applyShl(const irValue &a, const irValue &b);
    int applySha(const irValue &a, const irValue &b);
    int applyRor(const irValue &a, const irValue &b);

private:
    void setResult(uint64_t raw);
    void setUnknown() { kind = Unknown; }
};

// Flag formulas over the top bits of result and operands (bit 0 of each int counts).
int carryOfAdd(int r, int a, int b);
int overflowOfAdd(int r, int a, int b);
int carryOfSub(int r, int a, int b);
int overflowOfSub(int r, int a, int b);

// One value per register of the register table, indexed by register number.
struct irState {
    ATArray<irValue> values;

    int64_t count() const { return values.count(); }
    // One undefined value per register, each with its register's width.
    void reset(const irRegisterTable &table);
    bool operator==(const irState &other) const;
};

// A flag is one bit of a register's value; register -1 means the target has no such flag.
struct irFlagRef {
    int64_t reg = -1;
    int64_t bit = 0;
};

struct irTarget {
    irRegisterTable registers;
    int64_t spRegister = -1;
    int64_t lrRegister = -1;
    irFlagRef flagC, flagZ, flagV, flagN;
};

// The source of lines: decode(address, address of the instruction that leads here). While the
// delegate has no object every address gets a copy of the default line.
struct irDecoder {
    ADelegate<irLine(uint64_t, uint64_t)> decode;
    irLine defaultLine;
};

// Step attributes.
enum irStepAttribute : int { irPathEnds = 2, irSkipped = 3, irExecuted = 4, irChangesFlags = 8 };

struct irStep {
    ATSet<int> attributes;
    irState entry; // register values on entry to the address
    irLine line;

    // True when the line has no micro-operations, or when it is conditional, was reached with
    // its condition false and was never executed.
    bool neverExecuted() const;
};

// An expression tree in prefix order; see analyser/irexpr.h.
using irExpr = ATArray<int64_t>;
// The possible values of an expression; empty means not known.
using irValueSet = ATSet<int64_t>;

// A node of the structure tree.
struct irNode {
    int kind = 0;
    int64_t address = 0;
    AVariant value;
    ATArray<irNode> children;
};

// One register save or restore found at an address.
struct irSaveRecord {
    bool isStore = false;
    int reg = 0;
    int offset = 0;
    bool operator==(const irSaveRecord &other) const
    {
        return isStore == other.isStore && reg == other.reg && offset == other.offset;
    }
};

class irFunction {
public:
    irFunction(const irTarget &target, int64_t start, const irDecoder &decoder);

    // Usage counters of the current path: 0 untouched, k > 0 written k times, -1 read before
    // written (an input), -k-1 saved on the stack at sp - k.
    void noteWrite(int reg);
    void undoWrite(int reg);
    void noteRead(int reg);
    bool noteSave(int reg, int tag);
    bool noteRestore(int reg, int tag);

    // Tri-state flags (1 set, 0 clear, -1 unknown) read from a state, sharpened by a
    // condition known to hold there (0: nothing known).
    void flagStates(const irState &state, int64_t knownCond, int *c, int *v, int *z, int *n) const;
    // 1 the condition holds, 0 it fails, -1 unknown (also for "always" and invalid codes).
    int evalCondition(int64_t cond, const irState &state, int64_t knownCond) const;
    // Writes one flag: 0 or 1, or a negative bit for unknown.
    void setFlagC(irState &state, int bit) const { setFlag(flagC, state, bit); }
    void setFlagZ(irState &state, int bit) const { setFlag(flagZ, state, bit); }
    void setFlagN(irState &state, int bit) const { setFlag(flagN, state, bit); }
    void setFlagV(irState &state, int bit) const { setFlag(flagV, state, bit); }
    bool isFlagRegister(int64_t reg) const;

    // The step for address, decoded when new, and unless stepOnly the edge from -> address
    // with label (0: no label).
    void addStep(uint64_t address, uint64_t from, int label, bool stepOnly);

    // Inputs, every step with its known entry values and line, and the loops, as text.
    AString listing() const;

    // The whole first analysis from the start address: evaluation, loop marking and input
    // discovery, from empty tables.
    void analyse();
    // Walks every path from start abstractly, filling the steps (entry states joined over the
    // paths, attributes) and the edges (labels 5, 6, 7).
    void evaluate(uint64_t startAddress);
    // Labels with 1 every edge whose target lies on the path that reaches its source.
    void markLoops(ATSet<int64_t> &path, uint64_t address);
    // Registers read before written (counters -1), stack arguments (stack offsets), with saves
    // and restores below the stack pointer not counted as reads.
    void findInputs(ATSet<int64_t> &path, uint64_t address);

    // How var (a register, or the temporary ~var) was computed up to micro-operation op of the
    // line of path[step], traced backwards along the path. Empty when the trace is over budget.
    irExpr traceValue(const ATArray<int64_t> &path, int64_t var, int64_t knownCond, int step, int op);
    // 0 when a "tst" stands at op or before it in the line of path[step], else its condition.
    int64_t lineCondition(const ATArray<int64_t> &path, int step, int op) const;
    // Every value var can have at the end of the path; empty when not enumerable.
    irValueSet possibleValues(const ATArray<int64_t> &path, int64_t var, int64_t knownCond);

    // Rewrites the tables into larger blocks: bypasses never-executed steps and lone jumps,
    // joins straight chains and folds taken branches. Returns the number of steps left. The
    // start step and a step that only jumps to itself always stay.
    int simplify();
    // While false, simplify skips steps that no rule fitted since their surroundings last
    // changed; the rules then apply in exactly the same order as when every step is examined
    // again after each change, which setting this reproduces (slowly).
    bool simplifyEveryStep = false;
    // Edges leaving address (next: the target of the last one) and edges entering it.
    int successorCount(uint64_t address, uint64_t *next) const;
    int predecessorCount(uint64_t address) const;
    bool mergeableSuccessor(uint64_t address, uint64_t *next) const;

    // Builds root: a tree of steps, two-way and multi-way branches, loops, jumps to labels and
    // path ends, from the tables and their back-edge labels.
    void structure();

    // Work limits. Decoding happens only inside [windowStart, windowEnd); other addresses get a
    // "fail" line. A pass that runs out of its budget stops following paths and sets partial.
    uint64_t windowStart = 0;
    uint64_t windowEnd = ~uint64_t(0);
    int64_t stepBudget = 2000000;      // step evaluations of the evaluator
    int64_t pathBudget = 200000;       // step visits of each path walk
    int64_t exprBudget = 1 << 16;      // expression words of one trace
    int64_t traceBudget = 1000000;     // micro-operations examined by all traces of one analysis
    int64_t structureBudget = 1000000; // visits of the structure builder's walks
    int64_t simplifyBudget = 1000000;  // step examinations of the graph simplification
    bool partial = false;

    uint64_t start;
    irDecoder decoder;
    irRegisterTable registers;
    int64_t spRegister;
    int64_t lrRegister;
    irFlagRef flagC, flagZ, flagV, flagN;
    ATArray<int> counters;
    ATSet<int64_t> stackOffsets;
    ATHash<int64_t, irSaveRecord> saveLog;
    ATHash<int64_t, irStep> steps;
    irEdgeTable edges;
    // Working members of the structure builder and the tree it builds.
    int work = 0;
    irValueSet labels; // addresses that need a label
    irValueSet placed; // addresses already placed in the tree
    ATArray<irValueSet> scopes;
    ATArray<int64_t> scopeKeys;
    irNode root;

private:
    // Indices of the edges touching x, each once, in the table's order.
    ATArray<int> edgeIndices(uint64_t x) const;
    void uniteEdge(int64_t from, int64_t to, const ATSet<int> &labels);
    void removeStep(uint64_t address);

    // The structure builder's parts.
    void structureRun(irNode &parent, int64_t address, bool first, int depth);
    void structureIf(int64_t &address, irNode &parent, int depth);
    bool structureLoop(irNode &parent, int64_t &head, const ATArray<int> &entering, int depth);
    irNode structureSwitch(int64_t &address, int depth);
    void markReach(int64_t x, ATHash<int64_t, irValueSet> &map, int64_t key);
    void collectScope(int64_t x, irValueSet &out);
    void forwardReach(int64_t x, irValueSet &out);
    bool avoids(int64_t x, const irValueSet &set);
    bool hasOnePredecessor(int64_t x) const;
    void pushLoopScope(const ATArray<int64_t> &latches);
    ATArray<int64_t> forwardTargets(int64_t x) const;
    bool spendStructure();
    int64_t m_structureWork = 0;
    friend class irTracer;
    int64_t m_traceWork = 0;

    int flagState(const irFlagRef &flag, const irState &state) const;
    static void setFlag(const irFlagRef &flag, irState &state, int bit);
};
