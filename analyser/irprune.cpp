/*
 * Removes from a line instructions whose temporary result no later instruction of that line reads.
 * The line is checked first, and one that breaks the rules on jumps, flag tests, temporaries or
 * destinations is replaced by a single fail instruction. A temporary has to be defined in the line
 * that reads it, so no other line is looked at.
 */
#include "analyser/irform.h"

namespace {

// Data operations, "ld" and any unknown code write operand 0.
bool hasDestination(int64_t op)
{
    return op == irLd || !(op >= irTst && op <= irRet);
}

// The first operand that is read: 1 after a destination, 0 for "call", "st", "jmp", "fail"
// and "ret"; "tst" reads nothing (returns the count).
int firstRead(const irInstr &instr)
{
    if (instr.op == irTst) return 3;
    return hasDestination(instr.op) ? 1 : 0;
}

bool readsTemporary(const irInstr &instr, int64_t temp)
{
    const int n = instr.operandCount();
    for (int k = firstRead(instr); k < n; ++k) {
        if (instr.kind[k] == irTemp && instr.value[k] == temp) return true;
    }
    return false;
}

bool definesTemporary(const irInstr &instr, int64_t temp)
{
    return hasDestination(instr.op) && instr.kind[0] == irTemp && instr.value[0] == temp;
}

bool wellFormed(const ATArray<irInstr> &instrs)
{
    irValueSet defined;
    const int last = instrs.count() - 1;
    for (int i = 0; i <= last; ++i) {
        const irInstr &instr = instrs[i];
        if ((instr.op == irJmp || instr.op == irFail || instr.op == irRet) && i != last) return false;
        if (instr.op == irTst) {
            if (i == 0 || !irIsDataOp(instrs[i - 1].op)) return false;
            continue;
        }
        const int n = instr.operandCount();
        // Reads are checked before the destination is recorded, so an instruction that reads its
        // own undefined temporary is rejected.
        for (int k = firstRead(instr); k < n; ++k) {
            if (instr.kind[k] == irTemp && defined.indexOf(instr.value[k]) < 0) return false;
        }
        if (hasDestination(instr.op)) {
            if (instr.kind[0] != irTemp && instr.kind[0] != irReg) return false;
            if (instr.kind[0] == irTemp) defined.insert(instr.value[0]);
        }
    }
    return true;
}

} // namespace

void irLine::prune()
{
    if (!wellFormed(instrs)) {
        instrs.clear();
        instrs.append(irInstr(irFail));
        return;
    }
    for (int j = 0; j < instrs.count(); ++j) {
        const irInstr &instr = instrs[j];
        if (!hasDestination(instr.op) || instr.kind[0] != irTemp) continue;
        // Removing the data operation in front of a tst would break the rule wellFormed checks.
        if (setsFlags(j)) continue;
        const int64_t temp = instr.value[0];
        bool read = false;
        for (int k = j + 1; k < instrs.count(); ++k) {
            const irInstr &later = instrs[k];
            if (later.op == irTst) continue;
            // The read test comes before the definition test: a later t1 = t1 + 1 still needs the
            // old value, while t1 = 5 ends the search with nothing read.
            if (readsTemporary(later, temp)) {
                read = true;
                break;
            }
            if (definesTemporary(later, temp)) break;
        }
        if (!read) instrs.removeRange(j, 1);
    }
}
