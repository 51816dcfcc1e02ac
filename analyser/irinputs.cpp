/*
 * Walks the step graph from a start address, once to label the edges that close a loop and once to
 * find the registers and stack offsets the code takes as input. Both walks keep the addresses of
 * the current path in path, adding one when a step is entered and removing it when the step is
 * left. findInputs applies a line's reads and writes on entry and reverses the writes on leaving,
 * so the next path starts from the same counters. Accesses through the stack pointer are traced
 * back to its entry value.
 */
#include "analyser/irexpr.h"
#include "analyser/irform.h"

#include <unordered_map>
#include <vector>

namespace {

// The edges leaving each address, in the order of the edge table. The walks visit an address
// once per path, so they look its edges up here instead of scanning the table's buckets.
std::unordered_map<int64_t, ATArray<int>> outgoingEdges(const irEdgeTable &edges)
{
    std::unordered_map<int64_t, ATArray<int>> outgoing;
    for (int i = 0; i < edges.count(); ++i) outgoing[edges.constValueAt(i).from].append(i);
    return outgoing;
}

ATArray<int> edgesFrom(const std::unordered_map<int64_t, ATArray<int>> &outgoing, uint64_t address)
{
    const auto found = outgoing.find(int64_t(address));
    return found != outgoing.end() ? found->second : ATArray<int>();
}

} // namespace

// Two depth-first walks over every acyclic path from the start: loop marking and input
// discovery. Both keep their own stack of frames, so a long straight path does not nest calls,
// and both count the steps they visit: the number of acyclic paths can grow exponentially with
// the number of conditional instructions, and a walk that runs out of its budget stops
// entering new steps and marks the analysis partial.

void irFunction::markLoops(ATSet<int64_t> &path, uint64_t address)
{
    struct Frame {
        uint64_t address;
        ATArray<int> edges;
        int next;
    };
    std::vector<Frame> stack;
    int64_t visits = 0;
    const auto outgoing = outgoingEdges(edges);
    const auto enter = [&](uint64_t at) {
        // Nothing is pushed once the budget is spent, but the main loop still drains the frames
        // already on the stack, which keeps path balanced.
        if (++visits > pathBudget) {
            partial = true;
            return;
        }
        stack.push_back({at, edgesFrom(outgoing, at), 0});
        path.insert(int64_t(at));
    };
    enter(address);
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.edges.count()) {
            // next advances before enter is called, because the push can reallocate the stack and
            // leave frame dangling; nothing may use frame after that call.
            const int index = frame.edges[frame.next++];
            const irEdge &edge = edges.constValueAt(index);
            if (uint64_t(edge.from) != frame.address) continue;
            // A target on the current path closes a cycle. With steps 1, 2, 3 on the path, an edge
            // from 3 to 2 is labelled; an edge to a step already left again is not.
            if (path.indexOf(edge.to) >= 0)
                edges.valueAt(index)->labels.insert(irBackEdge);
            else
                enter(uint64_t(edge.to));
            continue;
        }
        path.remove(int64_t(frame.address));
        stack.pop_back();
    }
}

namespace {

bool matchesWords(const irExpr &e, std::initializer_list<int64_t> words)
{
    if (e.count() != int(words.size())) return false;
    int i = 0;
    for (const int64_t w : words) {
        if (e[i++] != w) return false;
    }
    return true;
}

} // namespace

void irFunction::findInputs(ATSet<int64_t> &path, uint64_t address)
{
    struct Frame {
        uint64_t address;
        ATArray<int> edges;
        int next;
        irLine line;
        bool hasCall;
    };
    std::vector<Frame> stack;
    int64_t visits = 0;
    const auto outgoing = outgoingEdges(edges);
    const int regs = counters.count();
    const auto isReg = [&](const irInstr &instr, int k) {
        return instr.kind[k] == irReg && instr.value[k] >= 0 && instr.value[k] < regs;
    };
    const auto readOperand = [&](const irInstr &instr, int k) {
        if (isReg(instr, k)) noteRead(int(instr.value[k]));
    };
    const auto writeOperand = [&](const irInstr &instr, int k) {
        if (isReg(instr, k)) noteWrite(int(instr.value[k]));
    };
    const irFlagRef *const flagOrder[] = {&flagC, &flagV, &flagZ, &flagN};

    // Steps 1 to 3: the effects of the line of at.
    const auto enter = [&](uint64_t at) {
        if (++visits > pathBudget) {
            partial = true;
            return;
        }
        const int stepIndex = steps.indexOf(int64_t(at));
        if (stepIndex < 0) return;
        Frame frame{at, edgesFrom(outgoing, at), 0, steps.valueAt(stepIndex).line, false};
        path.insert(int64_t(at));
        int64_t localCond = frame.line.cond;
        if (localCond != 0) {
            for (const irFlagRef *flag : flagOrder) {
                if (flag->reg >= 0 && flag->reg < regs) noteRead(int(flag->reg));
            }
        }
        const ATArray<irInstr> &instrs = frame.line.instrs;
        for (int i = 0; i < instrs.count(); ++i) {
            const irInstr &instr = instrs[i];
            if (uint64_t(instr.op) > uint64_t(irSt)) continue;
            switch (instr.op) {
            case irMov:
            case irNot:
                if (isReg(instr, 1) && counters[int(instr.value[1])] == 0) readOperand(instr, 1);
                writeOperand(instr, 0);
                break;
            case irTst:
                for (const irFlagRef *flag : flagOrder) {
                    if (flag->reg >= 0 && flag->reg < regs) noteWrite(int(flag->reg));
                }
                // From here on the flags may differ from those the line's condition was tested on,
                // so later traces in this line run without it.
                localCond = 0;
                break;
            case irJmp: readOperand(instr, 0); break;
            case irCall:
                // Ends the path at this step: the main loop follows no edges of a frame with
                // hasCall set.
                frame.hasCall = true;
                if (instr.kind[0] != 0 && instr.kind[1] == 0 && instr.kind[2] == 0) readOperand(instr, 0);
                break;
            case irLd:
            case irSt: {
                bool consumed = false;
                if (instr.kind[1] != irImm && spRegister >= 0 &&
                    (instr.kind[1] == irReg || instr.kind[1] == irTemp)) {
                    const ATArray<int64_t> pathWords = path.keys();
                    // Temporaries are passed as complements to keep them apart from register
                    // numbers: temporary 0 becomes -1 and temporary 3 becomes -4.
                    const int64_t var = instr.kind[1] == irReg ? instr.value[1] : ~instr.value[1];
                    // Tracing begins in the step just entered, at the instruction before this one,
                    // so i - 1 is -1 for the first instruction. It relies on keys() listing the
                    // path in order, with the current step last.
                    const irExpr traced = traceValue(pathWords, var, localCond, pathWords.count() - 1, i - 1);
                    const irExpr e = exprSimplify(traced, nullptr);
                    const int64_t w = registers.width(spRegister);
                    // The two operands start at words 3 and 5. The constant is word 4 if it is the
                    // left operand, else word 6: entry stack pointer plus 16 gives e[6] = 16. As k
                    // comes from e itself, matchesWords really tests the other words.
                    const int64_t k = e.count() == 7 ? e[e[3] == exprConst ? 4 : 6] : 0;
                    // An access at or above the entry stack pointer is collected, yet still counts
                    // as an ordinary read or write, since consumed stays false.
                    if (matchesWords(e, {exprBinary, irAdd, w, exprEntry, spRegister, exprConst, k}) &&
                        k >= 0) {
                        stackOffsets.insert(k);
                    } else if (matchesWords(e, {exprBinary, irAdd, w, exprConst, k, exprEntry, spRegister}) &&
                               k >= 0) {
                        stackOffsets.insert(k);
                    } else if (matchesWords(e, {exprEntry, spRegister})) {
                        stackOffsets.insert(0);
                    } else if (matchesWords(e, {exprBinary, irSub, w, exprEntry, spRegister, exprConst, k}) &&
                               k > 0 && isReg(instr, 0) &&
                               frame.line.operandWidth(i, 0, registers) == 8 * instr.value[2] &&
                               k <= INT32_MAX) {
                        // The slot lies below the entry stack pointer and is moved at the
                        // register's full width: value[2] counts bytes, so a 64-bit register needs
                        // 8. The limit on k keeps -k and -k - 1 within int.
                        const int reg = int(instr.value[0]);
                        const bool store = instr.op == irSt;
                        // Only an accepted save or restore is logged and consumed; a refused one
                        // falls through to the ordinary handling of ld and st.
                        if (store ? noteSave(reg, int(-k)) : noteRestore(reg, int(-k))) {
                            saveLog.insertMulty(int64_t(at), irSaveRecord{store, reg, int(k)});
                            consumed = true;
                        }
                    }
                }
                if (!consumed) {
                    if (instr.op == irLd) {
                        readOperand(instr, 1);
                        writeOperand(instr, 0);
                    } else {
                        readOperand(instr, 0);
                        readOperand(instr, 1);
                    }
                }
                break;
            }
            default:
                if (instr.op == irAdc || instr.op == irSbc) {
                    if (flagC.reg >= 0 && flagC.reg < regs) noteRead(int(flagC.reg));
                }
                readOperand(instr, 1);
                readOperand(instr, 2);
                writeOperand(instr, 0);
                break;
            }
        }
        stack.push_back(frame);
    };

    // Steps 5 to 7: undo the line's writes and saves and leave it.
    const auto leave = [&](const Frame &frame) {
        const ATArray<irInstr> &instrs = frame.line.instrs;
        // Goes backwards to mirror enter. An operation whose write enter notes must be undone here
        // too, or the write would leak into the next path. Reads are not undone.
        for (int i = instrs.count() - 1; i >= 0; --i) {
            const irInstr &instr = instrs[i];
            if (instr.op == irTst) {
                for (const irFlagRef *flag : flagOrder) {
                    if (flag->reg >= 0 && flag->reg < regs) undoWrite(int(flag->reg));
                }
            } else if ((irIsDataOp(instr.op) || instr.op == irLd) && isReg(instr, 0)) {
                undoWrite(int(instr.value[0]));
            }
        }
        // Applied after the loop because these set the counter outright, whatever undoWrite did to
        // it for a logged ld. Undoing a save gives 0; undoing a restore gives back the saved
        // state, -9 for offset 8.
        const ATArray<irSaveRecord> records = saveLog.values(int64_t(frame.address));
        for (int i = 0; i < records.count(); ++i) {
            const irSaveRecord &record = records[i];
            if (record.reg >= 0 && record.reg < regs)
                counters[record.reg] = record.isStore ? 0 : -record.offset - 1;
        }
        saveLog.remove(int64_t(frame.address));
        path.remove(int64_t(frame.address));
    };

    enter(address);
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (!frame.hasCall && frame.next < frame.edges.count()) {
            const int index = frame.edges[frame.next++];
            const irEdge &edge = edges.constValueAt(index);
            if (uint64_t(edge.from) == frame.address && path.indexOf(edge.to) < 0) enter(uint64_t(edge.to));
            continue;
        }
        const Frame done = frame;
        stack.pop_back();
        // The step must be off the path before address + 4 is entered, as that path runs without
        // its effects: after 0x1000 the walk goes on at 0x1004.
        leave(done);
        // The path on which a conditional instruction was skipped.
        if (done.line.cond != 0 && steps.indexOf(int64_t(done.address + 4)) >= 0) enter(done.address + 4);
    }
}
