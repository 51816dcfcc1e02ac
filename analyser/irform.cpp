/*
 * Holds the working parts of the intermediate form: number and line texts, register widths, entry
 * states, usage counters, flags and the step table. addStep fills the steps and edges, asking the
 * decoder for a line once per new address and giving the step an undefined entry state. Conditions
 * are evaluated in two stages: flagStates reads the four flags from a state and sharpens them with
 * a condition known to hold, then evalCondition combines them. The note functions keep one counter
 * per register for the current path, so writes must be undone in step with them. listing turns
 * counters, stack offsets, steps and edges into text.
 */
#include "analyser/irform.h"

#include <algorithm>
#include <vector>

// ---- numbers and texts ----

namespace {

const char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Radix 0 would divide by zero, radix 1 would not shrink the value, and one above 36 would index
// past the digit strings.
int clampRadix(int radix)
{
    return radix < 2 ? 2 : radix > 36 ? 36 : radix;
}

// Indexed by micro-operation code, so the order must follow irOp from irMov to irRet.
const char *const kOpNames[] = {"mov", "not", "add", "sub", "mul", "adc",  "sbc", "xor", "orr",  "and", "shr",
                                "shl", "sha", "ror", "tst", "jmp", "call", "ld",  "st",  "fail", "ret"};

// Indexed by condition code, from irAlways to irLe. Each prefix is three characters wide, which
// keeps the lines aligned.
const char *const kCondPrefixes[] = {"   ", "eq.", "ne.", "cs.", "cc.", "mi.", "pl.", "vs.",
                                     "vc.", "hi.", "ls.", "ge.", "lt.", "gt.", "le."};

} // namespace

AString irNumber(uint64_t value, int radix, bool upper)
{
    radix = clampRadix(radix);
    // The loop below produces no digits for 0.
    if (value == 0) return "0";
    const char *digits = upper ? kUpperDigits : kLowerDigits;
    // Radix 2 needs up to 64 digits. They are collected lowest first and appended in reverse, so
    // no terminator is needed.
    char text[65];
    int n = 0;
    while (value != 0) {
        text[n++] = digits[value % uint64_t(radix)];
        value /= uint64_t(radix);
    }
    AString result;
    while (n > 0) result += text[--n];
    return result;
}

AString irNumberSigned(int64_t value, int radix, bool upper)
{
    if (value >= 0) return irNumber(uint64_t(value), radix, upper);
    radix = clampRadix(radix);
    const char *digits = upper ? kUpperDigits : kLowerDigits;
    // Digits of the negative value itself, so the most negative value needs no negation.
    char text[65];
    int n = 0;
    while (value != 0) {
        // In C++ the remainder of a negative value is zero or negative, so negating it gives the
        // digit: -255 in radix 16 yields F, F and prints as "-FF".
        text[n++] = digits[-(value % radix)];
        value /= radix;
    }
    AString result("-");
    while (n > 0) result += text[--n];
    return result;
}

bool irInstr::operator==(const irInstr &other) const
{
    if (op != other.op) return false;
    // All three slots count, including those past the last operand in use.
    for (int k = 0; k < 3; ++k) {
        if (kind[k] != other.kind[k] || value[k] != other.value[k] || width[k] != other.width[k])
            return false;
    }
    return true;
}

// A load prints as " R0,[R1],#4" with bracketSecond set and such register names.
AString irOperandsText(const irInstr &instr, const ATArray<AString> *names, bool bracketSecond)
{
    AString text;
    for (int k = 0; k < 3; ++k) {
        if (instr.kind[k] == irNone) break;
        text += k == 0 ? " " : ",";
        if (bracketSecond && k == 1) text += "[";
        switch (instr.kind[k]) {
        case irTemp: text += "t" + irNumber(uint64_t(instr.value[k]), 10); break;
        case irReg:
            if (names && uint64_t(instr.value[k]) < uint64_t(names->count()))
                text += (*names)[int(instr.value[k])];
            else
                text += "??";
            break;
        case irImm: text += "#" + irNumber(uint64_t(instr.value[k]), 16, true); break;
        default: text += "??"; break;
        }
        if (bracketSecond && k == 1) text += "]";
    }
    return text;
}

AString irLine::text(const ATArray<AString> *names) const
{
    // Compared as unsigned, negative codes fall out of range too and do not index the table.
    AString result(uint64_t(cond) <= uint64_t(irLe) ? kCondPrefixes[cond] : "??.");
    for (int i = 0; i < instrs.count(); ++i) {
        const irInstr &instr = instrs[i];
        if (i > 0) result += " ";
        result += uint64_t(instr.op) <= uint64_t(irRet) ? kOpNames[instr.op] : "???";
        // In ld and st, operand 1 is the memory address, hence the brackets.
        result += irOperandsText(instr, names, instr.op == irLd || instr.op == irSt);
        result += ";";
    }
    return result;
}

bool irLine::setsFlags(int i) const
{
    // The last micro-operation has no successor, so the answer for it is false.
    return i >= 0 && i + 1 < instrs.count() && instrs[i + 1].op == irTst;
}

// ---- widths and states ----

int64_t irRegisterTable::width(int64_t reg) const
{
    const int i = widths.indexOf(reg);
    return i >= 0 ? widths.valueAt(i) : defaultWidth;
}

// Temporaries and immediates without a width of their own take the default width. i and k must be
// valid, as neither is checked.
int64_t irLine::operandWidth(int i, int k, const irRegisterTable &table) const
{
    const irInstr &instr = instrs[i];
    if (instr.width[k] != 0) return instr.width[k];
    if (instr.kind[k] == irReg) return table.width(instr.value[k]);
    return table.defaultWidth;
}

void irState::reset(const irRegisterTable &table)
{
    values.release();
    const int n = table.names.count();
    // Without registers the state stays empty.
    if (n == 0) return;
    values.resize(n);
    for (int i = 0; i < n; ++i) {
        irValue &value = values[i];
        // Assigning a fresh value clears kind and known bits before the width is set, whatever
        // resize left in the slot.
        value = irValue();
        value.width = uint64_t(table.width(i));
    }
}

bool irState::operator==(const irState &other) const
{
    if (count() != other.count()) return false;
    for (int i = 0; i < count(); ++i) {
        if (!(values[i] == other.values[i])) return false;
    }
    return true;
}

bool irStep::neverExecuted() const
{
    if (line.instrs.isEmpty()) return true;
    if (line.cond == irAlways) return false;
    // A conditional line with neither attribute has not been evaluated yet, and does not count as
    // never executed.
    if (attributes.indexOf(irSkipped) < 0) return false;
    return attributes.indexOf(irExecuted) < 0;
}

// ---- the analysis context ----

irFunction::irFunction(const irTarget &target, int64_t startAddress, const irDecoder &decoderRecord)
    : start(uint64_t(startAddress)), decoder(decoderRecord), registers(target.registers),
      spRegister(target.spRegister), lrRegister(target.lrRegister), flagC(target.flagC), flagZ(target.flagZ),
      flagV(target.flagV), flagN(target.flagN)
{}

void irFunction::noteWrite(int reg)
{
    if (reg < counters.count()) {
        // Negative counters stay: a later write does not alter that the register was an input, nor
        // where it was saved.
        if (counters[reg] >= 0) ++counters[reg];
        return;
    }
    for (int i = 0; i < counters.count(); ++i) ++counters[i];
}

// Reverses one earlier noteWrite when a walk backs out of a path. Without a matching write a
// counter of 0 would drop to -1, the mark of an input.
void irFunction::undoWrite(int reg)
{
    if (reg < counters.count()) {
        if (counters[reg] >= 0) --counters[reg];
        return;
    }
    for (int i = 0; i < counters.count(); ++i) --counters[i];
}

void irFunction::noteRead(int reg)
{
    // A register already written on this path keeps its count, since the read sees that write. An
    // untouched or a saved one becomes an input.
    if (counters[reg] < 1) counters[reg] = -1;
}

// Accepts only an untouched register, whose entry value is what gets stored. The tag is the
// negative stack offset: tag -8 stores -9, which noteRestore must meet again. Tag 0 would store
// -1, the mark of an input.
bool irFunction::noteSave(int reg, int tag)
{
    if (counters[reg] != 0) return false;
    counters[reg] = tag - 1;
    return true;
}

bool irFunction::noteRestore(int reg, int tag)
{
    // Only a load from the same slot brings the entry value back. After a save with tag -8, a
    // restore with tag -4 fails and leaves the counter at -9.
    if (counters[reg] != tag - 1) return false;
    counters[reg] = 0;
    return true;
}

// ---- flags ----

int irFunction::flagState(const irFlagRef &flag, const irState &state) const
{
    // An absent flag is unknown. The unsigned comparison also rejects negative bit numbers, so the
    // shift below stays defined.
    if (flag.reg < 0 || flag.reg >= state.count() || uint64_t(flag.bit) > 63) return -1;
    const irValue &value = state.values[int(flag.reg)];
    const uint64_t bit = uint64_t(1) << flag.bit;
    // Other bits of the register may be known while this one is not.
    if (value.kind != irValue::Known || !(value.known & bit)) return -1;
    return (value.value & bit) ? 1 : 0;
}

void irFunction::setFlag(const irFlagRef &flag, irState &state, int bit)
{
    if (flag.reg < 0 || flag.reg >= state.count() || uint64_t(flag.bit) > 63) return;
    irValue &value = state.values[int(flag.reg)];
    const uint64_t mask = uint64_t(1) << flag.bit;
    if (value.kind == irValue::Known) {
        if (bit >= 0) {
            value.known |= mask;
            value.value = bit ? value.value | mask : value.value & ~mask;
        } else {
            value.known &= ~mask;
            // A value without known bits left goes back to Unknown, so that Known implies some
            // knowledge.
            if (value.known == 0) value.kind = irValue::Unknown;
        }
    } else if (bit >= 0) {
        // The first known bit of a register makes it partly known: bit 29 set to 1 at width 32
        // gives value and known 0x20000000. An unknown bit written to a value that is not Known
        // changes nothing.
        value.kind = irValue::Known;
        value.value = (uint64_t(bit & 1) << flag.bit) & widthMask(value.width);
        value.known = mask & widthMask(value.width);
    }
}

bool irFunction::isFlagRegister(int64_t reg) const
{
    return reg == flagC.reg || reg == flagV.reg || reg == flagZ.reg || reg == flagN.reg;
}

// Reads the flags, then fills in unknown ones that knownCond implies; a flag already known from
// the state is not overwritten. The order matters, because later rules use what earlier ones
// found.
void irFunction::flagStates(const irState &state, int64_t knownCond, int *c, int *v, int *z, int *n) const
{
    int C = flagState(flagC, state), V = flagState(flagV, state);
    int Z = flagState(flagZ, state), N = flagState(flagN, state);
    const int64_t k = knownCond;
    if (k != 0) {
        bool skipOverflowAndSign = false;
        bool skipSign = false;
        if (Z < 0) {
            if (k == irEq) {
                Z = 1;
                skipOverflowAndSign = true;
            } else if (k == irHi || k == irGt || k == irNe) {
                // Hi, gt and ne can each hold only with Z clear.
                Z = 0;
            }
        }
        if (!skipOverflowAndSign && V < 0) {
            if (k == irVs)
                V = 1, skipSign = true;
            else if (k == irVc)
                V = 0, skipSign = true;
        }
        if (!skipOverflowAndSign && !skipSign && N < 0) {
            if (k == irMi)
                N = 1;
            else if (k == irPl)
                N = 0;
        }
        if (C < 0) {
            if (k == irHi || k == irCs)
                C = 1;
            else if (k == irCc)
                C = 0;
        }
        // Ls means C clear or Z set; with C set, only Z is left to make it true.
        if (C == 1 && Z < 0 && k == irLs) Z = 1;
        // Le means Z set or N != V; with N equal to V, Z must be set.
        if (N >= 0 && V >= 0 && N == V && Z < 0) {
            if (k == irLe) Z = 1;
        } else if (Z == 0 && C < 0 && k == irLs) {
            // The counterpart for ls: with Z clear, C must be clear.
            C = 0;
        }
        // Ge and gt require N == V, so when exactly one of the two is known the other takes its
        // value.
        if ((k == irGe || k == irGt) && ((N < 0) != (V < 0))) {
            if (N < 0)
                N = V;
            else
                V = N;
        }
        // Lt requires N != V, and so does le once Z is clear. One known flag gives the other as
        // its opposite: V = 0 makes N = 1.
        if ((k == irLt || (k == irLe && Z == 0)) && ((N < 0) != (V < 0))) {
            if (N < 0)
                N = 1 - V;
            else
                V = 1 - N;
        }
    }
    // The caller may pass null for flags it does not need.
    if (c) *c = C;
    if (v) *v = V;
    if (z) *z = Z;
    if (n) *n = N;
}

int irFunction::evalCondition(int64_t cond, const irState &state, int64_t knownCond) const
{
    if (cond <= 0 || cond > irLe) return -1;
    int c, v, z, n;
    flagStates(state, knownCond, &c, &v, &z, &n);
    // Unknown must stay -1; a plain 1 - flag would turn it into 2.
    auto complement = [](int flag) { return flag < 0 ? -1 : 1 - flag; };
    const int64_t k = knownCond;
    switch (cond) {
    // The single-flag conditions need no look at knownCond, as flagStates has already worked it
    // into the flags.
    case irEq: return z;
    case irNe: return complement(z);
    case irCs: return c;
    case irCc: return complement(c);
    case irMi: return n;
    case irPl: return complement(n);
    case irVs: return v;
    case irVc: return complement(v);
    case irHi:
        if (k == irLs) return 0;
        // One flag can settle hi even if the other is unknown, so this test precedes the one for
        // unknown flags.
        if (c == 0 || z == 1) return 0;
        if (c < 0 || z < 0) return -1;
        return 1;
    case irLs:
        if (k == irLs) return 1;
        // Ls is the opposite of hi: either flag alone can make it true.
        if (c == 0 || z == 1) return 1;
        if (c < 0 || z < 0) return -1;
        return 0;
    case irGe:
        if (k == irGt || k == irGe) return 1;
        if (k == irLt) return 0;
        if (n < 0 || v < 0) return -1;
        return n == v;
    case irLt:
        if (k == irLt) return 1;
        if (k == irGt || k == irGe) return 0;
        if (n < 0 || v < 0) return -1;
        return n != v;
    case irGt:
        if (k == irLe) return 0;
        // When gt itself is known, flagStates has already turned an unknown Z into 0, so that case
        // passes on to the test below.
        if (z < 0) return -1;
        if (z == 1) return 0;
        if (k == irGt) return 1;
        if (k == irLt) return 0;
        if (n < 0 || v < 0) return -1;
        return n == v;
    case irLe:
        if (k == irLe) return 1;
        if (z == 1) return 1;
        if (k == irLt) return 1;
        if (k == irGt) return 0;
        if (n < 0 || v < 0) return -1;
        if (n != v) return 1;
        // With N equal to V only Z decides. It is not 1 here, so it is either clear or unknown.
        return z == 0 ? 0 : -1;
    }
    return -1;
}

// ---- steps and the listing ----

void irFunction::addStep(uint64_t address, uint64_t from, int label, bool stepOnly)
{
    const int64_t key = int64_t(address);
    // An address is decoded once, on the first arrival; later arrivals only add edges or labels.
    if (steps.indexOf(key) < 0) {
        irStep step;
        // Outside the window the decoder is not asked, and the fail line ends the path there.
        if (address < windowStart || address >= windowEnd)
            step.line.instrs.append(irInstr(irFail));
        else
            step.line = decoder.decode.object ? decoder.decode(address, from) : decoder.defaultLine;
        // Every register starts undefined at its own width.
        step.entry.reset(registers);
        steps.insert(key, step);
    }
    if (stepOnly) return;
    // There is one edge per pair of addresses; a repeated arrival adds its label to the edge's
    // set.
    const int index = edges.indexOf(int64_t(from), key);
    if (index >= 0) {
        if (label != 0) edges.valueAt(index)->labels.insert(label);
        return;
    }
    irEdge edge;
    edge.from = int64_t(from);
    edge.to = key;
    if (label != 0) edge.labels.insert(label);
    edges.insert(int64_t(from), key, edge);
}

AString irFunction::listing() const
{
    AString text("Listing >>>\n");
    text += "fun attribs(";
    bool first = true;
    auto separate = [&]() {
        if (!first) text += ",";
        first = false;
    };
    for (int i = 0; i < registers.clobbers.count(); ++i) {
        const int64_t reg = registers.clobbers[i];
        if (reg == lrRegister || reg < 0 || reg >= counters.count() || reg >= registers.names.count())
            continue;
        // A counter below 0 marks an input, but also a register whose save was not matched by a
        // restore.
        if (counters[int(reg)] < 0) {
            separate();
            text += registers.names[int(reg)];
        }
    }
    std::vector<int64_t> offsets;
    for (int i = 0; i < stackOffsets.count(); ++i) offsets.push_back(stackOffsets.keyAt(i));
    // Signed order puts negative offsets first.
    std::sort(offsets.begin(), offsets.end());
    for (const int64_t offset : offsets) {
        separate();
        text += "SP[" + irNumberSigned(offset, 16, true) + "]";
    }
    text += ")\n";

    // Sorts indices rather than steps, so the table itself stays as it is.
    std::vector<int> order(size_t(steps.count()));
    for (int i = 0; i < steps.count(); ++i) order[size_t(i)] = i;
    // Addresses compare as unsigned, although the keys are signed: those with the top bit set come
    // last.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return uint64_t(steps.keyAt(a)) < uint64_t(steps.keyAt(b)); });
    for (const int i : order) {
        const irStep &step = steps.valueAt(i);
        AString known;
        for (int r = 0; r < step.entry.count(); ++r) {
            const irValue &value = step.entry.values[r];
            if (value.kind != irValue::Known) continue;
            known += r < registers.names.count() ? registers.names[r] : AString("??");
            known += " = #" + irNumber(value.value, 16, true);
            // The mask appears only for partly known values, as in "R0 = #20000000&#20000000; ".
            if (value.known != widthMask(value.width)) known += "&#" + irNumber(value.known, 16, true);
            known += "; ";
        }
        if (!known.isEmpty()) text += known + "\n";
        // Pads to eight digits: 8000 becomes 00008000. Longer addresses are printed whole.
        AString address = irNumber(uint64_t(steps.keyAt(i)), 16, true);
        while (address.length() < 8) address = "0" + address;
        text += address + ": ";
        // A step that was never executed keeps its address in the listing, with an empty line
        // text.
        if (!step.neverExecuted()) text += step.line.text(&registers.names);
        text += "\n";
    }

    for (int i = 0; i < edges.count(); ++i) {
        const irEdge &edge = edges.constValueAt(i);
        // Only edges labelled as back edges, the loops, are listed.
        if (edge.labels.indexOf(irBackEdge) < 0) continue;
        text += "Continue from 0x" + irNumber(uint64_t(edge.from), 16, true) + " to 0x" +
                irNumber(uint64_t(edge.to), 16, true) + "\n";
    }
    return text;
}
