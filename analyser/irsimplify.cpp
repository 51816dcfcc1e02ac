/*
 * Shrinks the step graph with three rules: a step that does nothing but pass control on is
 * bypassed, a step is joined with a successor, and a taken branch is folded into the conditional
 * step before it. The counting methods decide whether a rule fits; uniteEdge then carries edges
 * over and removeStep drops the absorbed step. That order matters, because removing a step also
 * removes its edges. A scan that runs out of budget stops between two changes and marks the
 * analysis partial.
 */
#include "analyser/irform.h"

#include <unordered_set>

// Graph simplification: rewrites the step and edge tables into larger blocks. Every rule
// removes a step, so the rewrite ends; after a change the scan starts again at index 0.

ATArray<int> irFunction::edgeIndices(uint64_t x) const
{
    // The lookup covers edges that enter x as well as those that leave it. Repeated indices are
    // dropped, since the counts below would otherwise include an edge twice.
    const ATArray<int> all = edges.indicesOf(int64_t(x));
    ATArray<int> unique;
    for (int i = 0; i < all.count(); ++i) {
        bool seen = false;
        for (int j = 0; j < unique.count() && !seen; ++j) seen = unique[j] == all[i];
        if (!seen) unique.append(all[i]);
    }
    return unique;
}

int irFunction::successorCount(uint64_t address, uint64_t *next) const
{
    const ATArray<int> indices = edgeIndices(address);
    int count = 0;
    for (int i = 0; i < indices.count(); ++i) {
        const irEdge &edge = edges.constValueAt(indices[i]);
        if (uint64_t(edge.from) != address) continue;
        ++count;
        // With several successors the last one found wins, and with none next is left untouched,
        // so its value identifies the successor only when the count is 1.
        if (next) *next = uint64_t(edge.to);
    }
    return count;
}

int irFunction::predecessorCount(uint64_t address) const
{
    const ATArray<int> indices = edgeIndices(address);
    int count = 0;
    for (int i = 0; i < indices.count(); ++i) {
        if (uint64_t(edges.constValueAt(indices[i]).to) == address) ++count;
    }
    return count;
}

namespace {

const irStep *stepOf(const ATHash<int64_t, irStep> &steps, uint64_t address)
{
    const int index = steps.indexOf(int64_t(address));
    // Points into the table, so it must not be used after that step is removed; simplify copies
    // the step first.
    return index >= 0 ? &steps.valueAt(index) : nullptr;
}

bool endsInJump(const irLine &line)
{
    return !line.instrs.isEmpty() && line.instrs[line.instrs.count() - 1].op == irJmp;
}

void dropFinalJump(irLine &line)
{
    if (!endsInJump(line)) return;
    line.instrs.removeRange(line.instrs.count() - 1, 1);
    // The jump may have been the last reader of a temporary, so the line is pruned again.
    line.prune();
}

} // namespace

bool irFunction::mergeableSuccessor(uint64_t address, uint64_t *next) const
{
    const irStep *step = stepOf(steps, address);
    if (!step) return false;
    uint64_t target = 0;
    // This case needs a sole link in both directions: if another step also led to target,
    // absorbing it would cut that path.
    if (successorCount(address, &target) == 1 && predecessorCount(target) == 1 && target != address) {
        // Both lines must run under the same condition, and a conditional first line may not
        // change the flags, or the condition could have a different outcome for the second.
        const irStep *successor = stepOf(steps, target);
        if (successor && successor->line.cond == step->line.cond &&
            (step->attributes.indexOf(irChangesFlags) < 0 || step->line.cond == 0)) {
            if (next) *next = target;
            return true;
        }
    }
    const ATArray<int> indices = edgeIndices(address);
    for (int i = 0; i < indices.count(); ++i) {
        const irEdge &edge = edges.constValueAt(indices[i]);
        if (uint64_t(edge.from) != address || edge.labels.indexOf(irNextInstr) < 0) continue;
        if (next) *next = uint64_t(edge.to);
        const irStep *successor = stepOf(steps, uint64_t(edge.to));
        if (successor && successor->neverExecuted()) return true;
    }
    return false;
}

void irFunction::uniteEdge(int64_t from, int64_t to, const ATSet<int> &moved)
{
    // Setting both ends covers a pair that is new to the table. For a pair already present the
    // labels are added to the existing ones, so two edges that become parallel end up as one.
    irEdge &edge = edges.at(from, to);
    edge.from = from;
    edge.to = to;
    for (int i = 0; i < moved.count(); ++i) edge.labels.insert(moved.keyAt(i));
}

void irFunction::removeStep(uint64_t address)
{
    steps.remove(int64_t(address));
    edges.removeAll(int64_t(address));
}

int irFunction::simplify()
{
    int index = 0;
    int64_t work = 0;
    // Whether a rule fits a step depends on the step, its outgoing edges, and its successors'
    // steps and incoming edges. A step found unfit stays unfit until something within two
    // edges of it changes, so only those are examined again after a change.
    std::unordered_set<int64_t> unfit;
    std::vector<int64_t> touched;
    const auto around = [&](int64_t x) {
        touched.push_back(x);
        const ATArray<irEdge> near = edges.valuesOf(x);
        for (int i = 0; i < near.count(); ++i) {
            for (const int64_t end : {near[i].from, near[i].to}) {
                touched.push_back(end);
                // Predecessors of each end matter because a change can alter how many steps lead
                // there. If a and p both lead to s and a goes, p becomes the sole predecessor of s
                // and may now merge with it.
                const ATArray<irEdge> further = edges.valuesOf(end);
                for (int j = 0; j < further.count(); ++j) {
                    if (further[j].to == end) touched.push_back(further[j].from);
                }
            }
        }
    };
    // The neighbourhood is collected before and after an edit, since the edit both cuts and adds
    // edges. Each call needs a later call of changed, which forgets the unfit marks and empties
    // touched.
    const auto changing = [&](std::initializer_list<int64_t> involved) {
        if (simplifyEveryStep) return;
        for (const int64_t x : involved) around(x);
    };
    const auto changed = [&](std::initializer_list<int64_t> involved) {
        if (simplifyEveryStep) return;
        for (const int64_t x : involved) around(x);
        for (const int64_t x : touched) unfit.erase(x);
        touched.clear();
    };
    while (index < steps.count()) {
        const uint64_t a = uint64_t(steps.keyAt(index));
        if (unfit.count(int64_t(a))) {
            ++index;
            continue;
        }
        // Each change restarts the scan, so a large graph can take many passes.
        if (++work > simplifyBudget) {
            partial = true;
            break;
        }
        const irStep &step = steps.valueAt(index);
        uint64_t n = 0;
        const int successors = successorCount(a, &n);
        const bool loneJump =
            successors == 1 && step.line.instrs.count() == 1 && step.line.instrs[0].op == irJmp;

        // Rule 1, bypass. The start and a step that jumps only to itself always stay.
        if ((step.neverExecuted() || loneJump) && a != start && !(successors == 1 && n == a)) {
            changing({int64_t(a), int64_t(n)});
            irStep &bypassed = steps[int64_t(a)];
            bypassed.line.instrs.clear();
            bypassed.attributes.remove(irSkipped);
            bypassed.attributes.remove(irChangesFlags);
            // With nowhere to redirect to, the step stays and becomes an explicit failure. No step
            // is removed, so the scan simply moves on.
            if (successors == 0) {
                bypassed.attributes.insert(irPathEnds);
                bypassed.line.instrs.append(irInstr(irFail));
                changed({int64_t(a)});
                ++index;
                continue;
            }
            const ATArray<irEdge> touching = edges.valuesOf(int64_t(a));
            for (int i = 0; i < touching.count(); ++i) {
                const irEdge &edge = touching[i];
                if (uint64_t(edge.to) != a || uint64_t(edge.from) == a) continue;
                // An edge from p to a is redirected from p to n and keeps its own labels; those of
                // the edge from a to n are not carried over.
                uniteEdge(edge.from, int64_t(n), edge.labels);
            }
            removeStep(a);
            changed({int64_t(n)});
            index = 0;
            continue;
        }

        // Rule 2, join.
        if (mergeableSuccessor(a, &n) && n != start) {
            const irStep *successor = stepOf(steps, n);
            if (successor) {
                changing({int64_t(a), int64_t(n)});
                const irStep absorbed = *successor;
                if (!absorbed.neverExecuted()) {
                    irStep &joined = steps[int64_t(a)];
                    dropFinalJump(joined.line);
                    joined.line.instrs.append(absorbed.line.instrs);
                    for (int i = 0; i < absorbed.attributes.count(); ++i)
                        joined.attributes.insert(absorbed.attributes.keyAt(i));
                }
                const ATArray<irEdge> leaving = edges.valuesOf(int64_t(n));
                for (int i = 0; i < leaving.count(); ++i) {
                    const irEdge &edge = leaving[i];
                    if (uint64_t(edge.from) == n) uniteEdge(int64_t(a), edge.to, edge.labels);
                }
                removeStep(n);
                changed({int64_t(a)});
                index = 0;
                continue;
            }
        }

        // Rule 3, fold a taken branch into the branching step.
        if (step.line.cond != 0 && successors == 2) {
            const ATArray<int> indices = edgeIndices(a);
            uint64_t taken = 0;
            bool found = false;
            for (int i = 0; i < indices.count() && !found; ++i) {
                const irEdge &edge = edges.constValueAt(indices[i]);
                if (uint64_t(edge.from) != a || edge.labels.indexOf(irDirectJump) < 0) continue;
                const uint64_t t = uint64_t(edge.to);
                const irStep *target = stepOf(steps, t);
                if (!target || t == a || t == start || predecessorCount(t) != 1) continue;
                // An unconditional target simply takes on the condition of the branching step. One
                // with a condition must share it, and the branching step must not have changed the
                // flags.
                if (target->line.cond == 0 ||
                    (step.attributes.indexOf(irChangesFlags) < 0 && target->line.cond == step.line.cond)) {
                    taken = t;
                    found = true;
                }
            }
            if (found) {
                changing({int64_t(a), int64_t(taken)});
                const irStep target = *stepOf(steps, taken);
                const int m = successorCount(taken, nullptr);
                irStep &folded = steps[int64_t(a)];
                dropFinalJump(folded.line);
                if (!target.neverExecuted()) {
                    folded.line.instrs.append(target.line.instrs);
                    for (int i = 0; i < target.attributes.count(); ++i)
                        folded.attributes.insert(target.attributes.keyAt(i));
                }
                const ATArray<irEdge> leaving = edges.valuesOf(int64_t(taken));
                for (int i = 0; i < leaving.count(); ++i) {
                    irEdge edge = leaving[i];
                    if (uint64_t(edge.from) != taken) continue;
                    ATSet<int> labels = edge.labels;
                    if (labels.indexOf(irNextInstr) >= 0) {
                        // The fall-through of a target with several successors is dropped. Where
                        // the target shares the condition, that way is for the condition failing,
                        // which cannot happen on the taken branch.
                        if (m > 1) continue;
                        // The target's next instruction is not the next one of a, so the edge
                        // becomes a jump. If 0x100 branches to 0x200, which runs on to 0x204, the
                        // new edge goes from 0x100 to 0x204 and the line gets a jmp to 0x204
                        // unless it already ends in a jump.
                        labels.remove(irNextInstr);
                        if (labels.indexOf(irDirectJump) < 0) labels.insert(irDirectJump);
                        irLine &line = steps[int64_t(a)].line;
                        if (!endsInJump(line)) {
                            irInstr jump(irJmp);
                            jump.kind[0] = irImm;
                            jump.value[0] = edge.to;
                            line.instrs.append(jump);
                        }
                    }
                    uniteEdge(int64_t(a), edge.to, labels);
                }
                removeStep(taken);
                changed({int64_t(a)});
                index = 0;
                continue;
            }
        }
        // Reached only when no rule fitted; the mark lasts until a change nearby erases it.
        if (!simplifyEveryStep) unfit.insert(int64_t(a));
        ++index;
    }
    return steps.count();
}
