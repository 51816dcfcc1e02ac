/*
 * Walks the code from a start address, carrying a register state, the path of executed addresses
 * and the condition known to hold on it. Each line is joined with the state stored by earlier
 * visits, then its condition is decided, its micro-operations are run and its successor is chosen.
 * Undecided conditions and computed jumps push pending paths, which are resumed last in, first out
 * from the state stored at the line where they split. analyse clears earlier results, runs this
 * walk and then hands over to the loop and input passes.
 */
#include "analyser/irform.h"

#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

// The abstract execution of the analysed code: a depth-first walk with an explicit stack of
// pending paths. Conditions are decided where the flags allow, constants fold through the
// micro-operations, and jumps are followed to every target that can be determined.

void irValue::setBit(int bit, int64_t bitValue, bool overwrite)
{
    // A negative bitValue means the bit is not known. Without overwrite the call only refines: a
    // wholly Unknown value stays so, and a known bit that contradicts bitValue is forgotten rather
    // than replaced.
    if (bit < 0 || bit > 63) return;
    const uint64_t m = uint64_t(1) << bit;
    if (!overwrite && kind == Unknown) return;
    if (kind == Known) {
        const auto forget = [&]() {
            known &= ~m;
            // A Known value has to keep at least one known bit, so losing the last one turns it
            // Unknown.
            if (known == 0) kind = Unknown;
        };
        if (bitValue < 0) {
            forget();
        } else if (!overwrite && (known & m)) {
            if (uint64_t(bitValue) != ((value >> bit) & 1)) forget();
        } else {
            known |= m;
            value = (value & ~m) | (uint64_t(bitValue & 1) << bit);
        }
        return;
    }
    // Only this one bit becomes known. Overwriting bit 30 of an Unknown 32-bit value with 1 gives
    // value and known both 0x40000000.
    if (bitValue >= 0) {
        kind = Known;
        value = (uint64_t(bitValue & 1) << bit) & widthMask(width);
        known = m & widthMask(width);
    }
}

namespace {

// A path still to be walked: it restores the entry state of splitAt, cuts the path back to
// pathLength and goes on at resume with cond taken as true.
struct Pending {
    uint64_t splitAt;
    int pathLength;
    uint64_t resume;
    int64_t cond;
};

int64_t complementOf(int64_t cond)
{
    // Codes in this range are paired odd with next even, so an odd code goes up by one and an even
    // one down by one. Codes outside it are complemented by sign, so a running condition can be
    // negative.
    if (cond >= irEq && cond <= irLe) return cond + ((cond & 1) ? 1 : -1);
    return -cond;
}

bool valuesDiffer(const irValue &a, const irValue &b)
{
    // Width is ignored, and value and known bits count only when both sides are Known. Two Unknown
    // values therefore compare equal whatever they last held.
    if (a.kind != b.kind) return true;
    return a.kind == irValue::Known && (a.value != b.value || a.known != b.known);
}

struct PairHash {
    size_t operator()(const std::pair<uint64_t, int64_t> &p) const
    {
        return std::hash<uint64_t>()(p.first * 31 + uint64_t(p.second));
    }
};

// The temporaries of the line being executed.
class Temporaries {
public:
    // Reading a temporary that the line has not set gives a default value of the requested width,
    // not an error.
    irValue get(int64_t t, uint64_t width) const
    {
        for (const auto &entry : m_values) {
            if (entry.first == t) return entry.second;
        }
        irValue undefined;
        undefined.width = width;
        return undefined;
    }
    void set(int64_t t, const irValue &value)
    {
        for (auto &entry : m_values) {
            if (entry.first == t) {
                entry.second = value;
                return;
            }
        }
        m_values.emplace_back(t, value);
    }

private:
    std::vector<std::pair<int64_t, irValue>> m_values;
};

} // namespace

void irFunction::evaluate(uint64_t startAddress)
{
    irState state;
    state.reset(registers);
    // The condition known to hold for the present flags, 0 when there is none. Whatever changes
    // the flags must reset it, or later lines would be decided by a stale condition.
    int64_t running = 0;
    ATArray<int64_t> path;
    std::unordered_set<uint64_t> visitedAddresses;
    std::unordered_set<std::pair<uint64_t, int64_t>, PairHash> visited;
    std::vector<Pending> worklist;
    uint64_t address = startAddress;
    int64_t work = 0;
    const int64_t defaultWidth = registers.defaultWidth;

    // Gives 0 or 1 for a known flag and -1 when the flag is unknown or its register or bit lies
    // outside the table. The unsigned comparison also rejects negative bit numbers.
    const auto flagBit = [&](const irFlagRef &flag) -> int {
        if (flag.reg < 0 || flag.reg >= state.count() || uint64_t(flag.bit) > 63) return -1;
        const irValue &v = state.values[int(flag.reg)];
        const uint64_t m = uint64_t(1) << flag.bit;
        if (v.kind != irValue::Known || !(v.known & m)) return -1;
        return (v.value & m) ? 1 : 0;
    };

    for (;;) {
        bool pathEnds = false;
        // Each pass counts, including skipped lines and paths that end at a join. On running out,
        // the pending paths are dropped and partial records that the results are incomplete.
        if (++work > stepBudget) {
            partial = true;
            return;
        }
        int stepIndex = steps.indexOf(int64_t(address));
        if (stepIndex < 0) {
            addStep(address, address, 0, true);
            stepIndex = steps.indexOf(int64_t(address));
        }
        // A shared copy: the line stays valid while the step table grows below.
        const irLine line = steps.valueAt(stepIndex).line;
        // Looks the step up by address each time, because adding steps may move the entries.
        const auto mark = [&](int attribute) { steps[int64_t(address)].attributes.insert(attribute); };

        // Join with what earlier paths brought here.
        if (visitedAddresses.count(address)) {
            const irState &stored = steps.valueAt(stepIndex).entry;
            bool same = state.count() == stored.count();
            if (same && state.count() != 0) {
                for (int r = 0; r < state.count(); ++r) {
                    if (valuesDiffer(state.values[r], stored.values[r])) {
                        // Registers that disagree are widened to Unknown. If r0 was stored as 1
                        // and now arrives as 2, it becomes Unknown and the line runs again; on a
                        // third arrival Unknown meets Unknown, and r0 no longer forces another
                        // run. This widening is what lets loops settle.
                        state.values[r].kind = irValue::Unknown;
                        if (valuesDiffer(state.values[r], stored.values[r])) same = false;
                    }
                }
            }
            // An unchanged state is not enough to stop: a condition not yet seen at this address
            // can decide later lines differently, so the line then runs again.
            if (same && visited.count({address, running})) pathEnds = true;
        }

        if (!pathEnds) {
            // Stored before the line takes effect, because pending paths that split here restart
            // from this state.
            steps[int64_t(address)].entry = state;
            visitedAddresses.insert(address);
            visited.insert({address, running});

            bool skipToNext = false;
            if (line.cond != irAlways) {
                // The result is 0 for false, negative for undecided and positive for true. Only a
                // condition that surely holds leaves out the edge to the next line.
                const int r = evalCondition(line.cond, state, running);
                if (r < 1) addStep(address + 4, address, irNextInstr, false);
                if (r == 0) {
                    mark(irSkipped);
                    skipToNext = true;
                } else {
                    // When undecided, the skipping path is queued with the complement and this
                    // walk goes on as if the condition held. The path length is taken before this
                    // address is appended, so the skipping path does not contain the line.
                    if (r < 0)
                        worklist.push_back({address, path.count(), address + 4, complementOf(line.cond)});
                    running = line.cond;
                }
            }
            if (skipToNext) {
                address += 4;
                continue;
            }
            mark(irExecuted);
            path.append(int64_t(address));

            // Writes what the running condition implies about the flags into the state. Flags it
            // leaves open are negative and are passed over, and overwrite is off so that this only
            // refines.
            if (running != 0) {
                int c, v, z, n;
                flagStates(state, running, &c, &v, &z, &n);
                const struct {
                    const irFlagRef &flag;
                    int tri;
                } refined[] = {{flagZ, z}, {flagC, c}, {flagV, v}, {flagN, n}};
                for (const auto &item : refined) {
                    if (item.flag.reg >= 0 && item.flag.reg < state.count() && item.tri >= 0)
                        state.values[int(item.flag.reg)].setBit(int(item.flag.bit), item.tri, false);
                }
            }

            const int count = line.instrs.count();
            // A line without operations simply falls through; the code below relies on there being
            // a last operation.
            if (count == 0) {
                addStep(address + 4, address, irNextInstr, false);
                address += 4;
                continue;
            }
            const int64_t lastOp = line.instrs[count - 1].op;
            // A return or failure in last place ends the path before any operation of the line
            // runs. The state it would leave is not needed, as the next pending path brings its
            // own.
            if (lastOp == irRet || lastOp == irFail) {
                mark(irPathEnds);
                pathEnds = true;
            }

            Temporaries temps;
            for (int j = 0; j < count && !pathEnds; ++j) {
                const irInstr &instr = line.instrs[j];
                if (line.setsFlags(j)) mark(irChangesFlags);
                const auto read = [&](int k) -> irValue {
                    const uint64_t w = uint64_t(line.operandWidth(j, k, registers));
                    if (instr.kind[k] == irTemp) return temps.get(instr.value[k], w);
                    if (instr.kind[k] == irReg) {
                        if (instr.value[k] >= 0 && instr.value[k] < state.count())
                            return state.values[int(instr.value[k])];
                        irValue unknown;
                        unknown.kind = irValue::Unknown;
                        unknown.width = w;
                        return unknown;
                    }
                    // Constants are cut to their width, so an immediate of -1 at width 32 reads as
                    // 0xffffffff with all 32 bits known.
                    irValue constant;
                    const uint64_t cw =
                        instr.width[k] != 0 ? uint64_t(instr.width[k]) : uint64_t(defaultWidth);
                    constant.kind = irValue::Known;
                    constant.width = cw;
                    constant.known = widthMask(cw);
                    constant.value = uint64_t(instr.value[k]) & constant.known;
                    return constant;
                };
                const auto write = [&](const irValue &result) {
                    if (instr.kind[0] == irTemp) {
                        temps.set(instr.value[0], result);
                    } else if (instr.kind[0] == irReg && instr.value[0] >= 0 &&
                               instr.value[0] < state.count()) {
                        irValue &target = state.values[int(instr.value[0])];
                        target = result;
                        // Registers never take on Undefined from a write, while temporaries keep
                        // it.
                        if (target.kind == irValue::Undefined) target.kind = irValue::Unknown;
                        if (isFlagRegister(instr.value[0])) {
                            mark(irChangesFlags);
                            // The condition described the old contents of the flag register and
                            // says nothing about the new ones.
                            running = 0;
                        }
                    }
                };
                const auto setZN = [&](const irValue &r) {
                    if (!line.setsFlags(j)) return;
                    // Z is decided only when every bit is known, but N needs just the top bit. A
                    // 32-bit result of which only bit 31 is known, and set, gives N = 1 and leaves
                    // Z unknown.
                    const int z = r.isFullyKnown() ? (r.value == 0 ? 1 : 0) : -1;
                    int n = -1;
                    if (r.kind == irValue::Known && r.width >= 1 && r.width <= 64 &&
                        ((r.known >> (r.width - 1)) & 1))
                        n = int((r.value >> (r.width - 1)) & 1);
                    setFlagZ(state, z);
                    setFlagN(state, n);
                };
                const bool flags = line.setsFlags(j);
                switch (instr.op) {
                case irMov:
                case irNot: {
                    irValue r = read(1);
                    if (instr.op == irNot) r.applyNot();
                    write(r);
                    setZN(r);
                    break;
                }
                case irAdd:
                case irSub:
                case irMul:
                case irAdc:
                case irSbc:
                case irXor:
                case irOrr:
                case irAnd:
                case irShr:
                case irShl:
                case irSha:
                case irRor: {
                    // Both operands are read before anything is written, so the destination may
                    // also be a source.
                    const irValue a = read(1), b = read(2);
                    irValue r;
                    r.width = uint64_t(line.operandWidth(j, 0, registers));
                    int carry = -1, overflow = -1;
                    bool arithmetic = false, shift = false;
                    switch (instr.op) {
                    // Carry goes in as the carry-in and comes back as the carry-out. A plain add
                    // starts with 0 and a plain subtract with 1, because on ARM a set carry means
                    // no borrow: 5 - 3 is 5 + ~3 + 1.
                    case irAdd: carry = 0, r.applyAdc(a, b, carry, overflow), arithmetic = true; break;
                    case irSub: carry = 1, r.applySbc(a, b, carry, overflow), arithmetic = true; break;
                    case irAdc:
                        // An unknown C flag goes in as -1, so the addition has to cope with an
                        // open carry-in.
                        carry = flagBit(flagC), r.applyAdc(a, b, carry, overflow), arithmetic = true;
                        break;
                    case irSbc:
                        carry = flagBit(flagC), r.applySbc(a, b, carry, overflow), arithmetic = true;
                        break;
                    case irMul: r.applyMul(a, b); break;
                    case irXor: r.applyXor(a, b); break;
                    case irOrr: r.applyOrr(a, b); break;
                    case irAnd: r.applyAnd(a, b); break;
                    case irShr: carry = r.applyShr(a, b), shift = true; break;
                    case irShl: carry = r.applyShl(a, b), shift = true; break;
                    case irSha: carry = r.applySha(a, b), shift = true; break;
                    default: carry = r.applyRor(a, b), shift = true; break;
                    }
                    // Multiplication and the logical operations leave C and V as they were; shifts
                    // set C but not V.
                    if (flags && (arithmetic || shift)) setFlagC(state, carry);
                    if (flags && arithmetic) setFlagV(state, overflow);
                    write(r);
                    setZN(r);
                    break;
                }
                case irTst:
                    mark(irChangesFlags);
                    // The flags now belong to a new result, so the condition that led here no
                    // longer describes them.
                    running = 0;
                    break;
                case irJmp:
                // Neither changes the state. A jump is acted on after the loop, and only when it
                // is the line's last operation.
                case irSt: break;
                case irCall:
                    // What the callee leaves in these registers is not known, and the link
                    // register is treated the same even if the list omits it. A later operation in
                    // the line can still give it a known value.
                    for (int i = 0; i < registers.clobbers.count(); ++i) {
                        const int64_t reg = registers.clobbers[i];
                        if (reg >= 0 && reg < state.count()) state.values[int(reg)].kind = irValue::Unknown;
                    }
                    if (lrRegister >= 0 && lrRegister < state.count())
                        state.values[int(lrRegister)].kind = irValue::Unknown;
                    mark(irChangesFlags);
                    running = 0;
                    break;
                case irLd:
                    if (instr.kind[0] == irTemp) {
                        irValue unknown;
                        unknown.kind = irValue::Unknown;
                        unknown.width = uint64_t(line.operandWidth(j, 0, registers));
                        temps.set(instr.value[0], unknown);
                    } else if (instr.kind[0] == irReg && instr.value[0] >= 0 &&
                               instr.value[0] < state.count()) {
                        state.values[int(instr.value[0])].kind = irValue::Unknown;
                        if (isFlagRegister(instr.value[0])) {
                            mark(irChangesFlags);
                            running = 0;
                        }
                    }
                    break;
                default:
                    // An operation the analyser does not know, or a path end in the middle of
                    // the line: this path ends here as not understood; the others go on.
                    mark(irPathEnds);
                    pathEnds = true;
                    break;
                }
            }

            if (!pathEnds) {
                const irInstr &last = line.instrs[count - 1];
                if (last.op != irJmp) {
                    addStep(address + 4, address, irNextInstr, false);
                    address += 4;
                    continue;
                }
                const irValue link =
                    lrRegister >= 0 && lrRegister < state.count() ? state.values[int(lrRegister)] : irValue();
                const int operands = last.operandCount();
                // With "mov lr, pc" at 0x8000, lr holds 0x8008. A jump at 0x8004 then finds lr
                // equal to its own address + 4 and counts as a call, so the walk goes on at
                // 0x8008.
                if (link.isFullyKnown() && link.value == address + 4) {
                    // A call that set the link register to the next instruction: the callee is
                    // not followed.
                    addStep(link.value, address, irNextInstr, false);
                    mark(irChangesFlags);
                    address += 4;
                    running = 0;
                    continue;
                }
                if (operands == 1 && last.kind[0] == irImm) {
                    addStep(uint64_t(last.value[0]), address, irDirectJump, false);
                    address = uint64_t(last.value[0]);
                    continue;
                }
                if (operands == 1 && last.kind[0] == irTemp) {
                    const irValue target = temps.get(last.value[0], uint64_t(defaultWidth));
                    // A target that folded to one constant counts as a direct jump, just like an
                    // immediate one.
                    if (target.isFullyKnown()) {
                        addStep(target.value, address, irDirectJump, false);
                        address = target.value;
                        continue;
                    }
                }
                if (operands == 1 && (last.kind[0] == irTemp || last.kind[0] == irReg)) {
                    // Registers and temporaries share one number range here: temporary 0 becomes
                    // -1 and temporary 2 becomes -3, so they cannot clash with register numbers.
                    const int64_t var = last.kind[0] == irReg ? last.value[0] : ~last.value[0];
                    const irValueSet targets = possibleValues(path, var, running);
                    if (targets.count() != 0) {
                        for (int i = 0; i < targets.count(); ++i) {
                            const uint64_t target = uint64_t(targets.keyAt(i));
                            addStep(target, address, irIndirectJump, false);
                            // Every target is queued and none is followed at once, so the last one
                            // pushed is walked first. The path length already includes the jump
                            // itself.
                            worklist.push_back({address, path.count(), target, running});
                        }
                    } else {
                        // No target could be determined, so the path stops at this line.
                        mark(irPathEnds);
                    }
                } else {
                    mark(irPathEnds);
                }
            }
        }

        // Resume the most recently pushed pending path.
        if (worklist.empty()) return;
        const Pending next = worklist.back();
        worklist.pop_back();
        // This is the entry state as it stands now, which a later visit to the splitting line may
        // have widened since the path was queued.
        state = steps[int64_t(next.splitAt)].entry;
        address = next.resume;
        // Cutting is enough to restore the path: paths queued later are resumed first and are at
        // least as long, so the first pathLength addresses are still those present at the split.
        path.resize(next.pathLength);
        running = next.cond;
    }
}

void irFunction::analyse()
{
    // Everything an earlier run left behind is cleared first, so the analysis can be repeated on
    // the same object.
    partial = false;
    m_traceWork = 0;
    edges = irEdgeTable();
    steps = ATHash<int64_t, irStep>();
    counters.release();
    // One counter per register name, set to zero explicitly after resizing.
    counters.resize(registers.names.count());
    for (int i = 0; i < counters.count(); ++i) counters[i] = 0;
    stackOffsets = ATSet<int64_t>();
    saveLog = ATHash<int64_t, irSaveRecord>();
    addStep(start, start, 0, true);
    evaluate(start);
    ATSet<int64_t> path;
    // Both passes come after the walk, since it is the walk that fills in the steps and edges.
    // They also run when the walk stopped on its budget, and then see only the part it reached.
    markLoops(path, start);
    ATSet<int64_t> inputPath;
    findInputs(inputPath, start);
}
