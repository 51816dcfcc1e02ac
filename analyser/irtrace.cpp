/*
 * Works out what a register or temporary held at a point on a path and writes it as an irExpr, a
 * tag followed by its operands. trace scans micro-operations backward until examine finds one that
 * settles the variable; examine then calls operandTrace, which starts a deeper trace for each
 * operand. The condition known to hold travels along with the scan, so that a comparison can bound
 * a value. traceValue turns an exhausted trace into an empty expression, and possibleValues
 * reduces a trace from the end of the path to a set of values.
 */
#include "analyser/irexpr.h"
#include "analyser/irform.h"

// Backward tracing of a value along one path of analysed steps. The trace of an operand starts
// again just before the micro-operation that reads it, so the work can grow quickly with
// repeated self-referencing lines ("add r0, r0, r0"); a budget of expression words and a depth
// limit end such traces as unknown.

constexpr int kMaxTraceDepth = 400;

namespace {

// exhausted is never cleared within a trace, so once it is set the nested calls return early and
// traceValue discards the whole result.
struct TraceBudget {
    int64_t words = 0;
    int64_t limit = 0;
    bool exhausted = false;
};

} // namespace

// Scans count against the analysis-wide trace budget as well as the words of this trace.
class irTracer {
public:
    irTracer(irFunction &owner, const ATArray<int64_t> &path, int64_t limit) : m_owner(owner), m_path(path)
    {
        m_budget.limit = limit;
    }

    bool exhausted() const { return m_budget.exhausted; }

    // op limits the scan in the starting step only; earlier steps are scanned from their last
    // micro-operation. An op of -1 is valid and goes straight to the step's entry values. If the
    // path runs out, the result is the variable's value on entry.
    irExpr trace(int64_t var, int64_t knownCond, int step, int op, int depth)
    {
        irExpr result;
        if (m_budget.exhausted) return result;
        if (depth > kMaxTraceDepth) {
            m_budget.exhausted = true;
            return result;
        }
        if (step >= m_path.count()) step = m_path.count() - 1;
        int64_t k = knownCond;
        for (int s = step; s >= 0; --s) {
            const irStep *stepRecord = stepAt(s);
            if (!stepRecord) break;
            const irLine &line = stepRecord->line;
            const int last = line.instrs.count() - 1;
            for (int i = s == step ? std::min(op, last) : last; i >= 0; --i) {
                if (++m_owner.m_traceWork > m_owner.traceBudget) {
                    m_budget.exhausted = true;
                    return irExpr();
                }
                int64_t c = k;
                bool afterTest = false;
                if (line.instrs[i].op == irTst) {
                    // A test reads the flags of the micro-operation just before it, so that one is
                    // examined with afterTest set. k is the condition the test established; c,
                    // taken from before the comparison, replaces it once the scan has passed both.
                    c = m_owner.lineCondition(m_path, s, i - 2);
                    afterTest = true;
                    if (--i < 0) break;
                }
                if (examine(line, s, i, var, k, c, afterTest, depth, result)) return result;
                if (m_budget.exhausted) return irExpr();
                k = c;
            }
            if (var >= 0 && var < stepRecord->entry.count()) {
                const irValue &value = stepRecord->entry.values[int(var)];
                if (value.isFullyKnown()) return spend(result.append(exprConst).append(int64_t(value.value)));
            }
            // The condition this line runs under is what is known at the end of the step before
            // it.
            k = line.cond;
        }
        return spend(result.append(exprEntry).append(var));
    }

private:
    const irStep *stepAt(int s) const
    {
        if (s < 0 || s >= m_path.count()) return nullptr;
        const int index = m_owner.steps.indexOf(m_path[s]);
        return index >= 0 ? &m_owner.steps.valueAt(index) : nullptr;
    }

    irExpr &spend(irExpr &expr)
    {
        m_budget.words += expr.count();
        if (m_budget.words > m_budget.limit) m_budget.exhausted = true;
        return expr;
    }

    // The trace of operand n of micro-operation i, from just before it.
    void operandTrace(const irInstr &instr, int n, int s, int i, int64_t c, int depth, irExpr &out)
    {
        if (instr.kind[n] == irImm) {
            out.append(exprConst).append(instr.value[n]);
            return;
        }
        // Temporaries are stored as the complement of their number, so they are negative and
        // cannot collide with registers: temporary 0 is -1 and temporary 3 is -4.
        int64_t var = 0;
        if (instr.kind[n] == irReg)
            var = instr.value[n];
        else if (instr.kind[n] == irTemp)
            var = ~instr.value[n];
        else {
            out.append(exprConst).append(0);
            return;
        }
        out.append(trace(var, c, s, i - 1, depth + 1));
    }

    // Returns true when this micro-operation settles var; false lets the scan go on. A comparison
    // does not define var but can still bound it: comparing it with 5 under "lower or same" gives
    // the range 0 to 5, followed by the trace of var from before the comparison.
    bool examine(const irLine &line, int s, int i, int64_t var, int64_t k, int64_t c, bool afterTest,
                 int depth, irExpr &out)
    {
        const irInstr &instr = line.instrs[i];
        const bool defines = instr.operandIs(var, 0);
        const int64_t width = line.operandWidth(i, 0, m_owner.registers);
        if (defines && instr.op == irMov) {
            operandTrace(instr, 1, s, i, c, depth, out);
        } else if (defines && instr.op == irNot) {
            out.append(exprNot).append(irNot).append(width);
            operandTrace(instr, 1, s, i, c, depth, out);
        } else if (defines && instr.op >= irAdd && instr.op <= irRor) {
            // The range test needs the two-operand operations to stay contiguous in the
            // enumeration, from irAdd to irRor.
            out.append(exprBinary).append(instr.op).append(width);
            operandTrace(instr, 1, s, i, c, depth, out);
            operandTrace(instr, 2, s, i, c, depth, out);
        } else if (!defines && afterTest && instr.op == irSub && instr.operandIs(var, 1) &&
                   instr.kind[2] == irImm && k == irLs) {
            // The flags come from comparing var with the constant and "lower or same" holds.
            out.append(exprRange).append(0).append(instr.value[2]);
            operandTrace(instr, 1, s, i, c, depth, out);
        } else if (instr.op == irCall && var >= 0 && isClobbered(var)) {
            // A call leaves no value to follow, so the result names the place of the definition:
            // the step's address and the micro-operation index.
            out.append(exprDef).append(var).append(m_path[s]).append(i);
        } else if (defines && instr.op == irLd) {
            out.append(exprMemory).append(instr.value[2]);
            operandTrace(instr, 1, s, i, c, depth, out);
        } else {
            return false;
        }
        spend(out);
        return true;
    }

    bool isClobbered(int64_t reg) const
    {
        const ATArray<int64_t> &clobbers = m_owner.registers.clobbers;
        for (int i = 0; i < clobbers.count(); ++i) {
            if (clobbers[i] == reg) return true;
        }
        return false;
    }

    irFunction &m_owner;
    const ATArray<int64_t> &m_path;
    TraceBudget m_budget;
};

// The line's condition is known only up to its first test, so a test at or before op gives 0, as
// does a step that cannot be found.
int64_t irFunction::lineCondition(const ATArray<int64_t> &path, int step, int op) const
{
    if (step < 0 || step >= path.count()) return 0;
    const int index = steps.indexOf(path[step]);
    if (index < 0) return 0;
    const irLine &line = steps.valueAt(index).line;
    for (int i = std::min(op, line.instrs.count() - 1); i >= 0; --i) {
        if (line.instrs[i].op == irTst) return 0;
    }
    return line.cond;
}

irExpr irFunction::traceValue(const ATArray<int64_t> &path, int64_t var, int64_t knownCond, int step, int op)
{
    if (step < 0) {
        irExpr entry;
        return entry.append(exprEntry).append(var);
    }
    irTracer tracer(*this, path, exprBudget);
    irExpr result = tracer.trace(var, knownCond, step, op, 0);
    if (tracer.exhausted()) {
        partial = true;
        return irExpr();
    }
    return result;
}

irValueSet irFunction::possibleValues(const ATArray<int64_t> &path, int64_t var, int64_t knownCond)
{
    if (path.isEmpty()) return irValueSet();
    const int index = steps.indexOf(path[path.count() - 1]);
    // Starting at the last micro-operation takes in the effect of the whole final step; a missing
    // step gives -1.
    const int last = index >= 0 ? steps.valueAt(index).line.instrs.count() - 1 : -1;
    const irExpr expr = traceValue(path, var, knownCond, path.count() - 1, last);
    return exprValueSet(expr, nullptr);
}
