/*
 * Turns the flow graph of one function into a tree of nested nodes under root. structure() resets
 * the shared state and starts structureRun, which lays out a sequence of siblings and hands loop
 * heads, conditional steps and indirect jumps to structureLoop, structureIf and structureSwitch;
 * these recurse into structureRun for their bodies. The top entry of scopes bounds what a run may
 * lay out, placed holds what is already laid out, and labels collects the addresses that need a
 * label. Each construct pushes a narrower scope before recursing and pops it afterwards.
 */
#include "analyser/irexpr.h"
#include "analyser/irform.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

// The structure builder: a tree of nested constructs from the step and edge tables. Its walks
// follow forward edges (those without the back-edge label), which form an acyclic graph. Each
// walk only collects what is reachable, so it visits every address once (a second visit along
// another path would add nothing); the walks keep their own stacks and share one work budget,
// so a very large graph ends the build early with the analysis marked partial instead of
// running on.

namespace {

// The meaning of a node's value depends on its kind: for an if it is the join or fall-through
// address, for a switch the join, for a loop the latch or 0, and for a case whether an indirect
// jump leads to it.
enum irNodeKind : int {
    nodeRoot = 0,
    nodeStep = 1,
    nodeIf = 2,
    nodeElse = 3,
    nodeSwitch = 5,
    nodeCase = 6,
    nodeLoop = 7,
    nodeEnd = 10,
    nodeGoto = 11
};

// Each loop body, branch or case adds one level of recursion, so this also bounds the call stack.
// A run at depth 200 is still built; one at 201 becomes a single goto.
constexpr int kMaxNesting = 200;

irNode makeNode(int kind, int64_t address, const AVariant &value = AVariant(int64_t(0)))
{
    irNode node;
    node.kind = kind;
    node.address = address;
    node.value = value;
    return node;
}

bool contains(const irValueSet &set, int64_t x)
{
    return set.indexOf(x) >= 0;
}

irValueSet minus(const irValueSet &a, const irValueSet &b)
{
    irValueSet result;
    for (int i = 0; i < a.count(); ++i) {
        if (!contains(b, a.keyAt(i))) result.insert(a.keyAt(i));
    }
    return result;
}

irValueSet intersect(const irValueSet &a, const irValueSet &b)
{
    irValueSet result;
    for (int i = 0; i < a.count(); ++i) {
        if (contains(b, a.keyAt(i))) result.insert(a.keyAt(i));
    }
    return result;
}

// Entry indices of the reach map, the most reached first.
std::vector<int> sortedEntries(const ATHash<int64_t, irValueSet> &reach)
{
    std::vector<int> order(size_t(reach.count()));
    for (int i = 0; i < reach.count(); ++i) order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return valueSetGreater(reach.valueAt(a), reach.valueAt(b)); });
    return order;
}

bool sameSet(const irValueSet &a, const irValueSet &b)
{
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i) {
        if (!contains(b, a.keyAt(i))) return false;
    }
    return true;
}

} // namespace

// The counter keeps its value until structure() starts again, so once it passes the budget each
// later call fails too and the walks and runs unwind. What was built by then stays in the tree.
bool irFunction::spendStructure()
{
    if (++m_structureWork > structureBudget) {
        partial = true;
        return false;
    }
    return true;
}

// An edge is found from either of its ends, so the from test drops the entering ones. Targets keep
// table order, which structureLoop depends on when it takes the last one as the exit.
ATArray<int64_t> irFunction::forwardTargets(int64_t x) const
{
    ATArray<int64_t> targets;
    const ATArray<int> touching = edges.indicesOf(x);
    for (int i = 0; i < touching.count(); ++i) {
        const irEdge &edge = edges.constValueAt(touching[i]);
        if (edge.from == x && edge.labels.indexOf(irBackEdge) < 0) targets.append(edge.to);
    }
    return targets;
}

// Adds key to the map entry of each address that x reaches inside the current scope, x included.
// With one call per branch target, an entry tells which branches lead there: if 10 goes to 20 and
// 30 and both go to 40, map[40] becomes {20, 30} while map[20] is {20}. Callers check x against
// the scope first.
void irFunction::markReach(int64_t x, ATHash<int64_t, irValueSet> &map, int64_t key)
{
    const irValueSet &scope = scopes[scopes.count() - 1];
    std::vector<int64_t> stack{x};
    std::unordered_set<int64_t> seen;
    while (!stack.empty()) {
        const int64_t at = stack.back();
        stack.pop_back();
        if (!seen.insert(at).second) continue;
        if (!spendStructure()) return;
        map[at].insert(key);
        const ATArray<int64_t> targets = forwardTargets(at);
        for (int i = targets.count() - 1; i >= 0; --i) {
            if (contains(scope, targets[i])) stack.push_back(targets[i]);
        }
    }
}

// Gathers what can still be laid out from x. A placed or out-of-scope address is neither added nor
// walked through; if x itself is one, out gains nothing and the caller skips that branch.
void irFunction::collectScope(int64_t x, irValueSet &out)
{
    const irValueSet &scope = scopes[scopes.count() - 1];
    std::vector<int64_t> stack{x};
    std::unordered_set<int64_t> seen;
    while (!stack.empty()) {
        const int64_t at = stack.back();
        stack.pop_back();
        if (!seen.insert(at).second) continue;
        if (!spendStructure()) return;
        if (contains(placed, at) || !contains(scope, at)) continue;
        out.insert(at);
        const ATArray<int64_t> targets = forwardTargets(at);
        for (int i = targets.count() - 1; i >= 0; --i) stack.push_back(targets[i]);
    }
}

// Collects what comes after x, regardless of scope. x itself is not added, since forward edges
// cannot lead back to it; this is what keeps the latch inside its loop in pushLoopScope.
void irFunction::forwardReach(int64_t x, irValueSet &out)
{
    std::vector<int64_t> stack{x};
    std::unordered_set<int64_t> seen;
    while (!stack.empty()) {
        const int64_t at = stack.back();
        stack.pop_back();
        if (!seen.insert(at).second) continue;
        if (!spendStructure()) return;
        const ATArray<int64_t> targets = forwardTargets(at);
        for (int i = 0; i < targets.count(); ++i) out.insert(targets[i]);
        for (int i = targets.count() - 1; i >= 0; --i) stack.push_back(targets[i]);
    }
}

// Back edges are tested against the set but not followed. Running out of budget counts as false,
// so an unfinished walk does not turn an address into a latch.
bool irFunction::avoids(int64_t x, const irValueSet &set)
{
    // Every edge from x, in order: its target must lie outside the set and, for a forward
    // edge, avoid the set itself.
    std::vector<int64_t> stack{x};
    std::unordered_set<int64_t> seen;
    while (!stack.empty()) {
        const int64_t at = stack.back();
        stack.pop_back();
        if (!seen.insert(at).second) continue;
        if (!spendStructure()) return false;
        const ATArray<irEdge> touching = edges.valuesOf(at);
        std::vector<int64_t> further;
        for (int i = 0; i < touching.count(); ++i) {
            const irEdge &edge = touching[i];
            if (edge.from != at) continue;
            if (contains(set, edge.to)) return false;
            if (edge.labels.indexOf(irBackEdge) < 0) further.push_back(edge.to);
        }
        for (auto it = further.rbegin(); it != further.rend(); ++it) stack.push_back(*it);
    }
    return true;
}

bool irFunction::hasOnePredecessor(int64_t x) const
{
    const ATArray<irEdge> touching = edges.valuesOf(x);
    int others = 0;
    for (int i = 0; i < touching.count(); ++i) {
        if (touching[i].labels.indexOf(irIndirectJump) >= 0) return true;
        if (touching[i].from != x) ++others;
    }
    return others == 1;
}

// The new scope is the current one without the placed addresses and without whatever follows the
// latch. With scope {10, 20, 30, 40, 50}, 10 placed and latch 40 leading on to 50, the loop body
// may use {20, 30, 40}.
void irFunction::pushLoopScope(const ATArray<int64_t> &latches)
{
    irValueSet after;
    if (!latches.isEmpty()) forwardReach(latches[0], after);
    for (int i = 0; i < placed.count(); ++i) after.insert(placed.keyAt(i));
    scopes.append(minus(scopes[scopes.count() - 1], after));
}

void irFunction::structure()
{
    labels = irValueSet();
    placed = irValueSet();
    root = makeNode(nodeRoot, 0, AVariant());
    scopes.release();
    m_structureWork = 0;
    irValueSet all;
    for (int i = 0; i < steps.count(); ++i) all.insert(steps.keyAt(i));
    scopes.append(all);
    structureRun(root, int64_t(start), false, 0);
    scopes.release();
}

// Appends constructs to parent until a is already placed or lies outside the current scope, which
// is how a branch stops at its join. first is true only for a loop body, whose head must not be
// taken for a loop again, or the recursion would repeat itself.
void irFunction::structureRun(irNode &parent, int64_t a, bool first, int depth)
{
    if (depth > kMaxNesting) {
        // Deeper nesting than any reader follows: refer to the rest by its label.
        parent.children.append(makeNode(nodeGoto, a));
        labels.insert(a);
        return;
    }
    for (;;) {
        if (!spendStructure()) return;
        if (contains(placed, a) || !contains(scopes[scopes.count() - 1], a)) return;
        ATArray<int> entering;
        bool backEdge = false, indirect = false;
        int64_t fallTarget = 0, jumpTarget = 0;
        bool hasFall = false, hasJump = false;
        const ATArray<int> indices = edgeIndices(uint64_t(a));
        for (int i = 0; i < indices.count(); ++i) {
            const irEdge &edge = edges.constValueAt(indices[i]);
            if (edge.from != a) {
                entering.append(indices[i]);
                if (edge.labels.indexOf(irBackEdge) >= 0) backEdge = true;
            } else if (edge.labels.indexOf(irIndirectJump) >= 0) {
                indirect = true;
            } else if (edge.labels.indexOf(irNextInstr) >= 0) {
                if (!hasFall) fallTarget = edge.to;
                hasFall = true;
            } else if (edge.labels.indexOf(irDirectJump) >= 0) {
                if (!hasJump) jumpTarget = edge.to;
                hasJump = true;
            }
        }
        const int64_t before = a;
        if (backEdge && !first && structureLoop(parent, a, entering, depth)) {
            first = false;
            continue;
        }
        const int stepIndex = steps.indexOf(a);
        if (indirect) {
            parent.children.append(structureSwitch(a, depth));
        } else if (stepIndex >= 0 && steps.valueAt(stepIndex).line.cond != 0) {
            structureIf(a, parent, depth);
        } else {
            parent.children.append(makeNode(nodeStep, a));
            placed.insert(a);
            if (!hasFall && !hasJump) {
                parent.children.append(makeNode(nodeEnd, a));
            } else {
                const int64_t n = hasFall ? fallTarget : jumpTarget;
                // A target that is placed or out of scope cannot follow here, so a goto stands for
                // it, for example when a branch runs into its join. Moving a to it lets the checks
                // at the top end the run.
                if (!contains(placed, n) && contains(scopes[scopes.count() - 1], n)) {
                    a = n;
                } else {
                    parent.children.append(makeNode(nodeGoto, n));
                    labels.insert(n);
                    a = n;
                }
            }
        }
        // A construct that placed nothing and did not move on would be examined forever.
        if (a == before && !contains(placed, a)) placed.insert(a);
        first = false;
    }
}

// Builds the loop node and moves head to the exit. It gives up and labels head when an entering
// edge comes from outside the current scope or when two latches compete; the caller then lays head
// out as an ordinary construct.
bool irFunction::structureLoop(irNode &parent, int64_t &head, const ATArray<int> &entering, int depth)
{
    irValueSet sources;
    for (int i = 0; i < entering.count(); ++i) sources.insert(edges.constValueAt(entering[i]).from);
    ATArray<int64_t> latches;
    for (int i = 0; i < entering.count(); ++i) {
        const int64_t p = edges.constValueAt(entering[i]).from;
        if (!contains(scopes[scopes.count() - 1], p)) {
            labels.insert(head);
            return false;
        }
        // A latch is a source from which none of the sources can be reached. Take head 20, entered
        // from 10 and by a back edge from 40, with 40 reached from 25 and 30: 10 leads on to 40
        // and is rejected, while 40 leads only back to 20 and is kept.
        if (!hasOnePredecessor(p) && avoids(p, sources)) {
            bool seen = false;
            for (int j = 0; j < latches.count() && !seen; ++j) seen = latches[j] == p;
            if (!seen) latches.append(p);
        }
    }
    if (latches.count() >= 2) {
        labels.insert(head);
        return false;
    }
    pushLoopScope(latches);
    irNode loop = makeNode(nodeLoop, head, AVariant(int64_t(latches.isEmpty() ? 0 : latches[0])));
    structureRun(loop, head, true, depth + 1);
    parent.children.append(loop);
    scopes.removeRange(scopes.count() - 1, 1);
    if (!latches.isEmpty()) {
        const ATArray<int64_t> targets = forwardTargets(latches[0]);
        if (!targets.isEmpty()) head = targets[targets.count() - 1];
    }
    return true;
}

// Finds where the two branches meet, puts the jump side inside the if node and the fall side in an
// else node after it, then moves a to the join. For 10 jumping to 40 and falling to 20, which
// leads to 40, the join is 40: the jump side has nothing of its own and 20 goes into the else.
void irFunction::structureIf(int64_t &a, irNode &parent, int depth)
{
    irNode node = makeNode(nodeIf, a);
    int64_t fallTarget = 0, jumpTarget = 0;
    bool hasFall = false, hasJump = false;
    ATHash<int64_t, irValueSet> reach;
    const ATArray<int> indices = edgeIndices(uint64_t(a));
    for (int i = 0; i < indices.count(); ++i) {
        const irEdge edge = edges.constValueAt(indices[i]);
        if (edge.from != a) continue;
        if (edge.labels.indexOf(irNextInstr) >= 0) {
            if (!hasFall) fallTarget = edge.to;
            hasFall = true;
        } else if (edge.labels.indexOf(irDirectJump) >= 0) {
            if (!hasJump) jumpTarget = edge.to;
            hasJump = true;
        }
        if (edge.labels.indexOf(irBackEdge) < 0 && contains(scopes[scopes.count() - 1], edge.to))
            markReach(edge.to, reach, edge.to);
    }

    irValueSet region;
    bool joined = false;
    if (reach.count() != 0) {
        const std::vector<int> order = sortedEntries(reach);
        // A count of 2 means that both targets reach the address. The largest sets come first, so
        // a smaller count here means no common address was found.
        if (reach.valueAt(order[0]).count() == 2) {
            irValueSet both;
            for (const int entry : order) {
                if (reach.valueAt(entry).count() != 2) break;
                both.insert(reach.keyAt(entry));
            }
            for (int i = 0; i < both.count() && !joined; ++i) {
                const int64_t x = both.keyAt(i);
                bool enteredFromBoth = false;
                const ATArray<irEdge> touching = edges.valuesOf(x);
                for (int e = 0; e < touching.count(); ++e) {
                    const irEdge &edge = touching[e];
                    if (edge.to == x && edge.labels.indexOf(irBackEdge) < 0 && contains(both, edge.from))
                        enteredFromBoth = true;
                }
                // The join is the shared address that no other shared address leads to by a
                // forward edge, so it is the entry of the common part.
                if (!enteredFromBoth) {
                    node.value = AVariant(x);
                    joined = true;
                }
            }
            if (joined) region = minus(minus(scopes[scopes.count() - 1], placed), both);
        }
    }

    if (region.count() != 0) {
        if (hasJump) {
            irValueSet side;
            collectScope(jumpTarget, side);
            const irValueSet part = intersect(side, region);
            if (part.count() != 0) {
                scopes.append(part);
                structureRun(node, jumpTarget, false, depth + 1);
                scopes.removeRange(scopes.count() - 1, 1);
            }
        }
        parent.children.append(node);
        if (hasFall) {
            irValueSet side;
            // This is collected after the jump side was laid out, so addresses placed there are
            // left out although region still lists them.
            collectScope(fallTarget, side);
            const irValueSet part = intersect(side, region);
            if (part.count() != 0) {
                scopes.append(part);
                irNode fall = makeNode(nodeElse, a);
                structureRun(fall, fallTarget, false, depth + 1);
                scopes.removeRange(scopes.count() - 1, 1);
                parent.children.append(fall);
            }
        }
    } else {
        node.value = AVariant();
        placed.insert(a);
        if (hasJump) {
            node.children.append(makeNode(nodeGoto, jumpTarget));
            labels.insert(jumpTarget);
        }
        if (hasFall) node.value = AVariant(fallTarget);
        parent.children.append(node);
    }
    // With neither a join nor a fall-through the value is not an integer; a then stays put and,
    // being placed, ends the run.
    if (node.value.type() == AVariant::Int) a = node.value.toInt();
}

// Unlike in structureIf, the join need not be reached by every branch. With cases 20, 30 and 40,
// where 20 and 30 go on to 50 and 40 ends by itself, the largest reach set is {20, 30} and 50
// becomes the join.
irNode irFunction::structureSwitch(int64_t &a, int depth)
{
    irNode node = makeNode(nodeSwitch, a);
    ATHash<int64_t, irValueSet> reach;
    const ATArray<int> indices = edgeIndices(uint64_t(a));
    for (int i = 0; i < indices.count(); ++i) {
        const irEdge edge = edges.constValueAt(indices[i]);
        if (edge.from == a && edge.labels.indexOf(irBackEdge) < 0 &&
            contains(scopes[scopes.count() - 1], edge.to))
            markReach(edge.to, reach, edge.to);
    }
    irValueSet region;
    int64_t join = 0;
    if (reach.count() != 0) {
        const std::vector<int> order = sortedEntries(reach);
        const irValueSet &firstSet = reach.valueAt(order[0]);
        const int m = firstSet.count();
        std::vector<irValueSet> groups(1);
        for (const int entry : order) {
            const irValueSet &set = reach.valueAt(entry);
            if (set.count() != m) break;
            if (sameSet(set, firstSet)) {
                groups[0].insert(reach.keyAt(entry));
            } else {
                irValueSet own;
                own.insert(reach.keyAt(entry));
                groups.push_back(own);
            }
        }
        std::stable_sort(groups.begin(), groups.end(),
                         [](const irValueSet &p, const irValueSet &q) { return valueSetGreater(p, q); });
        const irValueSet &group = groups[0];
        for (int i = 0; i < group.count(); ++i) {
            const int64_t x = group.keyAt(i);
            bool entered = false;
            const ATArray<irEdge> touching = edges.valuesOf(x);
            for (int e = 0; e < touching.count(); ++e) {
                const irEdge &edge = touching[e];
                if (edge.to == x && edge.labels.indexOf(irBackEdge) < 0 && contains(group, edge.from))
                    entered = true;
            }
            if (!entered) {
                join = x;
                break;
            }
        }
        node.value = AVariant(join);
        region = minus(minus(scopes[scopes.count() - 1], placed), group);
    } else {
        region = minus(scopes[scopes.count() - 1], placed);
    }
    // Every leaving edge is tried, back edges included; one whose target has nothing left to lay
    // out in the region gives no case.
    for (int i = 0; i < indices.count(); ++i) {
        const irEdge edge = edges.constValueAt(indices[i]);
        if (edge.from != a) continue;
        irValueSet side;
        collectScope(edge.to, side);
        const irValueSet part = intersect(side, region);
        if (part.count() == 0) continue;
        scopes.append(part);
        irNode target = makeNode(nodeCase, edge.to, AVariant(edge.labels.indexOf(irIndirectJump) >= 0));
        structureRun(target, edge.to, false, depth + 1);
        node.children.append(target);
        scopes.removeRange(scopes.count() - 1, 1);
    }
    a = node.value.toInt();
    return node;
}
