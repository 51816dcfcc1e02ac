// The DSP translator: decodes an instrument program into instruction records, decides labels,
// entry offsets, flag computations and clock charges, and writes the C++ text of the native
// routine that runs the program in place of the interpreter.
#include <vector>

#include "dsp3do/dsp_3do.h"
#include "dsp3do/dsp_tools.h"

namespace {

// One operand as decoded, keeping both its value and the place of its bits in the code. When the
// word is relocated the value is not final, so decoAddressText rebuilds it at run time from
// wordIndex, fieldShift and fieldMask; otherwise value goes into the text as a constant.
struct decoOperand {
    int32_t source = 0; // 0 not filled, 1 relocated (read from code memory at run time), 2 constant
    int32_t form = 0;   // 0 address, 1 register, 2 left immediate, 3 right immediate
    int32_t access = 0; // 0 the value itself, 1 direct, 2 indirect
    AString text;
    // Immediates are stored ready for use: a left immediate is already shifted by 3 and a right
    // one already sign-extended to 16 bits. For form 1 this is the register number, not an
    // address.
    int32_t value = 0;
    int16_t wordIndex = 0;
    uint16_t fieldMask = 0;
    int16_t fieldShift = 0;
};

// kBranch covers both the plain and the conditional branch; a non-empty aText in the instruction
// tells them apart. kNoOperation is 0, so a default-constructed decoInstruction counts as a
// no-operation.
enum Kind {
    kInvalidMove = -1,
    kNoOperation = 0,
    kBranchAccume = 1,
    kRbase = 2,
    kRegi = 3,
    kRts = 4,
    kOpMask = 5,
    kSleep = 6,
    kBranch = 7,
    kCall = 8,
    kBranchFrom = 9,
    kMove = 10,
    kArithmetic = 12,
};

// Bits of decoInstruction::usage.
constexpr uint32_t kSlotM1 = 1u << 0, kSlotM2 = 1u << 1, kSlotA1 = 1u << 2, kSlotA2 = 1u << 3,
                   kSlotBS = 1u << 4, kSlotWriteBack = 1u << 5;
// The flag-read bits sit exactly 8 places below the matching compute bits, so decoAnalyse can turn
// a read into a demand on the earlier instruction by shifting: bit 17 becomes bit 25, kComputeC.
// Keep that distance when adding a flag.
constexpr uint32_t kReadC = 1u << 17;
constexpr uint32_t kComputeZ = 1u << 24, kComputeC = 1u << 25, kComputeV = 1u << 26, kComputeN = 1u << 27,
                   kComputeX = 1u << 28, kComputeAll = 0x1Fu << 24;
// These choose between the ADD and SUB flag macros in decoBlockText. With neither set, as for the
// logical operations, a requested carry or overflow is written as 0.
constexpr uint32_t kSubtractType = 1u << 30, kAddType = 1u << 31;

// One decoded instruction. decoInstructionAt fills it, decoAnalyse then adds labels, flag demands
// and stall clocks, and decoBlockText turns it into statements. location and length count code
// words from the start of the instrument.
struct decoInstruction {
    int32_t kind = 0;
    // Extra clocks that are charged only when the next instruction is a conditional branch;
    // decoAnalyse adds them to clocks in that case.
    int32_t stallClocks = 0;
    int32_t clocks = 0;
    uint8_t needsLabel = 0;
    int32_t location = 0;
    int32_t length = 0;
    // For arithmetic the slots are packed: the latches that are present, in the order M1, M2, A1,
    // A2, BS, then the write-back destination. Five latches and one destination give the size of
    // 6. A move keeps its destination in slot 0 and its source in slot 1.
    decoOperand operands[6];
    // aText and bText are the two ALU inputs. opText computes from the locals aluA and aluB, while
    // directText has the inputs written in place. On a branch, aText holds the condition instead.
    AString aText, bText, opText, directText;
    uint32_t usage = 0;
    int32_t shiftCode = 0;
    // Operands that the instruction reads but passes to no latch (left over after the roles and the
    // write-back destination): the interpreter still reads them, and a read of a FIFO or of the
    // random generator changes the device.
    decoOperand touched[7];
    int touchedCount = 0;
};

// The program being translated. The pointers are borrowed from the caller of makeDecoText and are
// dropped by DecoScope when it returns.
struct DecoContext {
    const uint16_t *code = nullptr;
    int wordCount = 0;
    const dspRelocRecord *records = nullptr;
    int recordCount = 0;
    // One entry per code word: -1 for no relocation, k for record k, or -2-k when that record has
    // flag bit 0 set. Record 3 is thus stored as 3 or as -5, and both forms differ from -1.
    std::vector<int16_t> wordReloc;
};
thread_local DecoContext deco;

AString H(uint32_t v)
{
    return numberText(v, 16, true);
}
AString D(uint32_t v)
{
    return numberText(v, 10, true);
}

// Past either end this yields 0x8380, which decodes as Sleep when taken as an instruction, so
// decoding cannot read outside the code. pos advances even then, which lets the decoding loops
// finish.
uint16_t decoFetch(int &pos)
{
    const uint16_t w = pos >= 0 && pos < deco.wordCount ? deco.code[pos] : 0x8380;
    ++pos;
    return w;
}

// Returns the wordReloc entry, so a result below -1 still means a relocation exists. Callers that
// test for >= 0 accept only records without flag bit 0.
int decoRelocOf(int wordIndex)
{
    if (wordIndex < 0 || wordIndex >= deco.wordCount || deco.wordReloc.empty()) return -1;
    return deco.wordReloc[size_t(wordIndex)];
}

// Builds wordReloc; false when a relocation names a word outside the code.
bool decoBuildRelocationMap()
{
    deco.wordReloc.assign(size_t(deco.wordCount), -1);
    if (!deco.records) return true;
    // The walk below indexes wordReloc and seen directly with record words and links; this check
    // is what keeps those indexes inside the code.
    if (!dspRelocationsValid(deco.code, deco.wordCount, deco.records, deco.recordCount)) return false;
    for (int k = 0; k < deco.recordCount; ++k) {
        const dspRelocRecord &r = deco.records[k];
        if (r.kind != 0) continue;
        deco.wordReloc[size_t(r.word)] = int16_t((r.flags & 1) ? -2 - k : k);
        // In a chain, the low bits of a relocated word hold the index of the next word that takes
        // the same relocation, and 0 ends it. With fieldBits 10 the mask is 0x3FF, so a head word
        // 0x8405 leads on to word 5.
        if (r.flags & 2) {
            const uint32_t mask = (1u << (r.fieldBits % 32u)) - 1u;
            std::vector<bool> seen(size_t(deco.wordCount), false);
            seen[size_t(r.word)] = true;
            uint32_t link = deco.code[r.word] & mask;
            while (link != 0 && !seen[link]) { // links were checked to stay inside the code
                seen[link] = true;
                // Linked words get the plain index k even when the head was stored as -2-k, so
                // decoMakeOperand treats them as relocated.
                deco.wordReloc[link] = int16_t(k);
                link = deco.code[link] & mask;
            }
        }
    }
    return true;
}

// Makes an operand with form and access still 0; the caller sets those. The source becomes 1 only
// for a non-negative map entry, so a word whose record has flag bit 0 set is treated as a
// constant.
decoOperand decoMakeOperand(int wordIndex, int32_t value, uint16_t fieldMask, int16_t fieldShift)
{
    decoOperand o;
    o.value = value;
    o.wordIndex = int16_t(wordIndex);
    o.fieldMask = fieldMask;
    o.fieldShift = fieldShift;
    o.source = deco.records && decoRelocOf(wordIndex) >= 0 ? 1 : 2;
    return o;
}

void decoBranchIfInstruction(decoInstruction &d, uint16_t w)
{
    if ((w & 0x4000) && !(w & 0x2000) && !(w & 0x0C00)) { // conditions 16 and 20: never taken
        d.kind = kNoOperation;
        return;
    }
    d.kind = kBranch;
    d.operands[0] = decoMakeOperand(d.location, w & 0x3FF, 0x3FF, 0);
    // brunch_rom is indexed by the five flags, X in bit 0 up to C in bit 4, and the condition
    // number picks one bit of the entry. For the word 0xA405 the condition is 9 and the target is
    // 5.
    d.aText = "(brunch_rom[_X|(_Z<<1)|(_V<<2)|(_N<<3)|(_C<<4)]>>(" + D((w >> 10) & 31) + "))&1";
}

// Decodes a two-word move: the destination comes from the first word and the source from the one
// fetched here. That second word is consumed even when it makes the move invalid, so decoding goes
// on behind it.
void decoMoveInstruction(decoInstruction &d, bool toRegister, uint16_t w, int &pos)
{
    d.kind = kMove;
    decoOperand &to = d.operands[0];
    if (toRegister) {
        to = decoMakeOperand(d.location, w & 15, 15, 0);
        to.form = 1;
        to.access = (w & 0x10) ? 2 : 1;
    } else {
        to = decoMakeOperand(d.location, w & 0x3FF, 0x3FF, 0);
        to.form = 0;
        to.access = (w & 0x400) ? 2 : 1;
    }
    const int j = pos;
    const uint16_t s = decoFetch(pos);
    decoOperand &from = d.operands[1];
    switch (s >> 13) {
    case 5:
        if (s & 0x400) {
            d.kind = kInvalidMove;
            return;
        }
        from = decoMakeOperand(j, s & 15, 15, 0);
        from.form = 1;
        from.access = (s & 0x10) ? 2 : 1;
        return;
    case 4:
        from = decoMakeOperand(j, s & 0x3FF, 0x3FF, 0);
        from.form = 0;
        from.access = (s & 0x400) ? 2 : 1;
        return;
    case 6:
        // Bit 12 is the sign: 0xDFFE gives 0x1FFE and then 0xFFFE, which is -2 in 16 bits. The
        // mask stays 0x1FFF because a relocated field is read raw and extended at run time by
        // dspExSign12.
        from = decoMakeOperand(j, (s & 0x1000) ? ((s & 0x1FFF) | 0xF000) : (s & 0x1FFF), 0x1FFF, 0);
        from.form = 3;
        return;
    case 7:
        from = decoMakeOperand(j, (s & 0x1FFF) << 3, 0x1FFF, 0);
        from.form = 2;
        return;
    default: d.kind = kInvalidMove; return;
    }
}

// An operand in the order of the code, before it is given a role. writable means it names a memory
// or register location, not an immediate; writeBack is the explicit bit in the operand word.
struct Collected {
    decoOperand operand;
    bool writable = false;
    bool writeBack = false;
};

// Decodes an arithmetic instruction in three steps: collect the operands, hand them to latches and
// the destination, then build the expression texts. The operand order in the code decides which
// operand feeds which latch.
void decoArithmeticInstruction(decoInstruction &d, uint16_t w, int &pos)
{
    d.kind = kArithmetic;
    d.clocks = 1;
    d.usage = 0;
    const int aMux = (w >> 10) & 3, bMux = (w >> 8) & 3, op = (w >> 4) & 15;
    const bool m2Select = (w >> 12) & 1;
    // A mux value of 3 selects the multiplier, 1 and 2 select A1 and A2, and 0 selects the
    // accumulator. M2 takes an operand only if the multiplier is in use and bit 12 is set;
    // otherwise the other factor is the upper half of _Y.
    bool m1 = aMux == 3 || bMux == 3;
    bool m2 = m1 && m2Select;
    bool a1 = aMux == 1 || bMux == 1;
    bool a2 = aMux == 2 || bMux == 2;
    bool bs = (w & 15) == 8;
    // The top bit of op becomes bit 4 of the shift code, so operations 8 to 15 get codes 16 to 31,
    // for which decoShiftText shifts right without sign. Operation 9 with shift field 3 gives code
    // 19.
    int shiftCode = ((w >> 7) & 1) << 4 | (w & 15);
    d.stallClocks = (w & 0x70) ? 2 : (m1 ? 3 : 1);

    int n = (w >> 13) & 3;
    // A count field of 0 means four operands when A1 or A2 is used and none otherwise. A run-time
    // shift operand comes on top, so n is at most 5.
    if (n == 0) n = (a1 || a2) ? 4 : 0;
    if (bs) ++n;

    // A word can carry up to three operands and is taken whole, so count may pass n. The worst
    // case is three more added at count 4, which makes 7 and fits here and in touched.
    Collected list[8];
    int count = 0;
    int writeBackCandidate = -1;
    while (count < n) {
        const int j = pos;
        const uint16_t x = decoFetch(pos);
        auto add = [&](int32_t value, uint16_t mask, int16_t shift, int form, int access, bool writeBack) {
            Collected &c = list[count];
            c.operand = decoMakeOperand(j, value, mask, shift);
            c.operand.form = form;
            c.operand.access = access;
            c.writable = access != 0;
            c.writeBack = writeBack;
            // The last operand with a write-back bit wins, since later ones overwrite the index.
            if (writeBack) writeBackCandidate = count;
            d.clocks += access == 2 ? 2 : 1;
            ++count;
        };
        // The top three bits give the layout: 5 is one register, or two when bit 0x400 is set; 4
        // is an address; 6 and 7 are immediates; 0 to 3 pack three registers. The packed ones are
        // added from high bits to low, the order in which the latches take them.
        switch (x >> 13) {
        case 5:
            if (x & 0x400) add((x >> 5) & 15, 15, 5, 1, (x & 0x200) ? 2 : 1, x & 0x1000);
            add(x & 15, 15, 0, 1, (x & 0x10) ? 2 : 1, x & 0x800);
            break;
        case 4: add(x & 0x3FF, 0x3FF, 0, 0, (x & 0x400) ? 2 : 1, x & 0x800); break;
        case 6: add((x & 0x1000) ? ((x & 0x1FFF) | 0xF000) : (x & 0x1FFF), 0x1FFF, 0, 3, 0, false); break;
        case 7: add((x << 3) & 0xFFFF, 0x1FFF, 0, 2, 0, false); break;
        default:
            add((x >> 10) & 15, 15, 10, 1, (x & 0x4000) ? 2 : 1, false);
            add((x >> 5) & 15, 15, 5, 1, (x & 0x200) ? 2 : 1, false);
            add(x & 15, 15, 0, 1, (x & 0x10) ? 2 : 1, false);
            break;
        }
    }

    int next = 0, slot = 0;
    // Gives the next collected operand to a latch. When the operands have run out, the latch gets
    // no assignment in the generated text, so the expression uses the value it already holds.
    auto take = [&](bool &role, uint32_t bit) {
        if (!role) return;
        if (next >= count) {
            role = false;
            return;
        }
        d.operands[slot++] = list[next++].operand;
        d.usage |= bit;
    };
    // This order must match the bit order of kSlotM1 to kSlotBS and of kLatch in decoBlockText,
    // which walks the packed slots by role.
    take(m1, kSlotM1);
    take(m2, kSlotM2);
    take(a1, kSlotA1);
    take(a2, kSlotA2);
    bool bsSlot = false;
    // A shift amount read at run time needs C, V and N, because dspBShift receives them. If no
    // operand is left for the shift, the code stays 8 or 24 and the rotate through dspRRX is
    // emitted instead.
    if (bs && next < count) {
        const decoOperand &o = list[next].operand;
        if (o.access == 0 && decoRelocOf(o.wordIndex) < 0) {
            // The immediate replaces the whole code, including the bit taken from op. For example
            // 0xFFFE folds to 30, which decoShiftText writes as an unsigned right shift by 2.
            shiftCode = o.value & 0x1F; // a constant shift operand folds into the instruction
            ++next;
        } else {
            d.operands[slot++] = list[next++].operand;
            d.usage |= kSlotBS | kComputeC | kComputeV | kComputeN;
            bsSlot = true;
        }
    }
    // The result goes where the interpreter writes it: the last left-over memory operand, or else
    // the last operand that carries a write-back bit.
    int destination = -1;
    for (int i = count - 1; i >= next && destination < 0; --i)
        if (list[i].writable) destination = i;
    // Reaching this line with no destination means no left-over operand is writable, so the
    // candidate, if there is one, has already fed a latch and is written back to the place it was
    // read from.
    if (destination < 0) destination = writeBackCandidate;
    for (int i = next; i < count; ++i)
        if (i != destination && list[i].writable) d.touched[d.touchedCount++] = list[i].operand;
    if (destination >= 0) {
        // A destination that fed a latch is read there already. One that was left over still needs
        // its read, and it goes last because it is the last writable operand in code order.
        if (destination >= next) d.touched[d.touchedCount++] = list[destination].operand;
        d.operands[slot++] = list[destination].operand;
        d.usage |= kSlotWriteBack;
    }

    auto input = [&](int mux) -> AString {
        switch (mux) {
        case 0: return "_Y";
        case 1: return "(((int32)_A1)<<16)";
        case 2: return "(((int32)_A2)<<16)";
        default:
            return m2Select ? "(((((int32)_M2)*((int32)_M1))<<1)&0xfffff000)"
                            : "((((_Y>>16)*((int32)_M1))<<1)&0xfffff000)";
        }
    };
    AString a = input(aMux), b = input(bMux);
    // Operations 3 and 5 take the carry as input B in place of the selected one. kReadC makes the
    // previous arithmetic instruction compute C, even where nothing else asks for it.
    if (op == 3 || op == 5) {
        b = "(_C<<16)";
        d.usage |= kReadC;
        // Without M2 the accumulator factor of the product also gives way to the carry: -32768
        // when it is set, and a product of 0 when it is clear.
        if (aMux == 3 && !m2Select) a = "(_C?((((-32768)*((int32)_M1))<<1)&0xfffff000):0)";
    }
    switch (op) {
    case 0:
    case 8:
        b = "0";
        d.opText = "aluA";
        d.directText = a;
        break;
    case 1:
        a = "0";
        d.opText = "-aluB";
        d.directText = "-" + b;
        d.usage |= kSubtractType;
        break;
    case 2:
    case 3:
        d.opText = "aluA+aluB";
        d.directText = a + "+" + b;
        d.usage |= kAddType;
        break;
    case 4:
    case 5:
        d.opText = "aluA-aluB";
        d.directText = a + "-" + b;
        d.usage |= kSubtractType;
        break;
    case 6:
        b = "0x1000";
        d.opText = "aluA+0x1000";
        d.directText = a + "+0x1000";
        d.usage |= kAddType;
        break;
    case 7:
        b = "0x1000";
        d.opText = "aluA-0x1000";
        d.directText = a + "-0x1000";
        d.usage |= kSubtractType;
        break;
    case 9:
        b = "0";
        d.opText = "(~aluA)&0xfffff000";
        d.directText = "(~" + a + ")&0xfffff000";
        break;
    case 10:
        d.opText = "aluA&aluB";
        d.directText = a + "&" + b;
        break;
    case 11:
        d.opText = "(~(aluA&aluB))&0xfffff000";
        d.directText = "(~(" + a + "&" + b + "))&0xfffff000";
        break;
    case 12:
        d.opText = "aluA|aluB";
        d.directText = a + "|" + b;
        break;
    case 13:
        d.opText = "(~(aluA|aluB))&0xfffff000";
        d.directText = "(~(" + a + "|" + b + "))&0xfffff000";
        break;
    case 14:
        d.opText = "aluA^aluB";
        d.directText = a + "^" + b;
        break;
    default:
        d.opText = "(~(aluA^aluB))&0xfffff000";
        d.directText = "(~(" + a + "^" + b + "))&0xfffff000";
        break;
    }
    d.aText = a;
    d.bText = b;
    // With a run-time shift the constant code is cleared, since decoBlockText emits dspBShift for
    // kSlotBS. Otherwise codes 7 and 23 clip by V and N, and 8 and 24 rotate through C, so this
    // instruction must compute those flags itself.
    d.shiftCode = bsSlot ? 0 : shiftCode;
    if (d.shiftCode == 7 || d.shiftCode == 23) d.usage |= kComputeV | kComputeN;
    if (d.shiftCode == 8 || d.shiftCode == 24) d.usage |= kComputeC;
}

// Decodes one instruction and moves pos past its operand words. Bit 15 clear means arithmetic;
// otherwise non-zero bits 13 and 14 mean a conditional branch, and bits 10 to 12 choose among the
// control words and moves.
decoInstruction decoInstructionAt(int &pos)
{
    decoInstruction d;
    d.location = pos;
    const uint16_t w = decoFetch(pos);
    if (!(w & 0x8000)) {
        decoArithmeticInstruction(d, w, pos);
    } else if ((w >> 13) & 3) {
        decoBranchIfInstruction(d, w);
    } else {
        switch ((w >> 10) & 7) {
        case 0:
            switch ((w >> 7) & 7) {
            case 1: d.kind = kBranchAccume; break;
            case 2:
                d.kind = kRbase;
                d.operands[0] = decoMakeOperand(d.location, w & 0x3F, 0x3F, 0);
                break;
            case 3:
                d.kind = kRegi;
                d.operands[0] = decoMakeOperand(d.location, w & 7, 7, 0);
                break;
            case 4: d.kind = kRts; break;
            case 5:
                d.kind = kOpMask;
                d.operands[0] = decoMakeOperand(d.location, w & 0x3F, 0x3F, 0);
                break;
            case 7: d.kind = kSleep; break;
            default: d.kind = kNoOperation; break;
            }
            break;
        case 1:
            d.kind = kBranch;
            d.operands[0] = decoMakeOperand(d.location, w & 0x3FF, 0x3FF, 0);
            break;
        case 2:
            d.kind = kCall;
            d.operands[0] = decoMakeOperand(d.location, w & 0x3FF, 0x3FF, 0);
            break;
        case 3:
            d.kind = kBranchFrom;
            d.operands[0] = decoMakeOperand(d.location, w & 0x3FF, 0x3FF, 0);
            break;
        case 4: decoMoveInstruction(d, true, w, pos); break;
        case 5: d.kind = kNoOperation; break;
        default: decoMoveInstruction(d, false, w, pos); break;
        }
    }
    d.length = pos - d.location;
    return d;
}

// Marks a transfer target: an entry of the routine and a label. False when the target is not
// the first word of an instruction, which the routine could not enter.
void decoAddEntry(ATArray<int32_t> &entries, ATSet<int32_t> &entrySet, int32_t offset)
{
    // The set keeps an offset from being listed twice, which would give the generated switch a
    // duplicate case. entries keeps the order of discovery.
    const int before = entrySet.count();
    entrySet.insert(offset);
    if (entrySet.count() > before) entries.append(offset);
}

// Adds the target to the entries and labels the instruction that starts there. A target that falls
// on an operand word finds no match, and the false result makes the whole translation fail.
bool decoMarkTarget(std::vector<decoInstruction> &list, ATArray<int32_t> &entries, ATSet<int32_t> &entrySet,
                    int32_t target)
{
    decoAddEntry(entries, entrySet, target);
    for (auto &d : list)
        if (d.location == target) {
            d.needsLabel = 1;
            return true;
        }
    return false;
}

// The analysis pass; false when the code is refused.
bool decoAnalyse(std::vector<decoInstruction> &list, ATArray<int32_t> &entries)
{
    ATSet<int32_t> entrySet;
    // The last list element is the end marker, so list[j + 1] exists for every instruction visited
    // here. Targets from wordCount - 2 upward count as outside and are left through PC.
    const int real = int(list.size()) - 1;
    const int32_t size = deco.wordCount - 2;
    for (int j = 0; j < real; ++j) {
        decoInstruction &d = list[size_t(j)];
        const int32_t target = d.operands[0].value;
        switch (d.kind) {
        case kBranch:
            if (d.operands[0].source == 2 && target < size &&
                !decoMarkTarget(list, entries, entrySet, target))
                return false;
            break;
        case kCall: {
            // A call leaves the routine, so the word after it must be an entry at which execution
            // can resume. For a call in last place the label goes on the end marker.
            const int32_t back = d.location + d.length;
            decoAddEntry(entries, entrySet, back);
            list[size_t(j) + 1].needsLabel = 1;
            if ((d.operands[0].source == 1 || decoRelocOf(d.location) < -1) && target < size &&
                !decoMarkTarget(list, entries, entrySet, target))
                return false;
            break;
        }
        case kBranchFrom:
            if (d.operands[0].source == 2 && target < size &&
                !decoMarkTarget(list, entries, entrySet, target))
                return false;
            // A branch followed by a kBranchFrom goes to the second one's target, so its operand
            // is replaced. The target was marked just above, so a goto to it finds its label.
            if (j > 0 && list[size_t(j) - 1].kind == kBranch) list[size_t(j) - 1].operands[0] = d.operands[0];
            break;
        case kArithmetic: {
            // Flags are computed only where something reads them before the next arithmetic word
            // rewrites them; every way out of the routine (Sleep included, so the device's flags
            // always match the interpreter's) needs all five.
            for (int k = j + 1; k < real; ++k) {
                const decoInstruction &e = list[size_t(k)];
                if (e.kind == kSleep || e.kind == kBranch || e.kind == kCall || e.kind == kInvalidMove ||
                    e.kind == kRts || e.kind == kBranchAccume) {
                    d.usage |= kComputeAll;
                    break;
                }
                if (e.kind == kArithmetic) {
                    // Moves the flag reads of the next arithmetic instruction up by 8 bits onto
                    // the compute bits of this one; flags it does not read are dropped because it
                    // rewrites them.
                    d.usage |= (e.usage & (0x1Fu << 16)) << 8;
                    break;
                }
                if (k == real - 1) d.usage |= kComputeAll;
            }
            // The last instruction has no successor to inspect, so it computes every flag. For the
            // others, stallClocks is charged if a conditional branch follows directly, the
            // non-empty aText being what marks it as conditional.
            if (j == real - 1)
                d.usage |= kComputeAll;
            else if (list[size_t(j) + 1].kind == kBranch && !list[size_t(j) + 1].aText.isEmpty())
                d.clocks += d.stallClocks;
            break;
        }
        default: break;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Expression texts

AString decoFixedReadText(const decoOperand &o)
{
    using namespace dspAddress;
    const uint32_t a = uint32_t(o.value) & 0xFFFF;
    // The device ranges are tested before the plain eiram case at the end, because a match here
    // must call the device function rather than index the array.
    if (within(a, EInFIFOStat, InputFifos)) return "EInFIFOStat(0x" + H(a & 0xF) + ")";
    if (within(a, EInFIFOStat + InputFifos, 2)) return "0"; // status words of no FIFO
    if (within(a, EOutFIFOStat, OutputFifos)) return "EOutFIFOStat(0x" + H(a & 0xF) + ")";
    switch (a) {
    case Random: return "fastrand()";
    case AudioOutStatus: return "AudioOutStatus()";
    case Sema4Status: return "Sema4Status()";
    case Sema4Data: return "Sema4Data()";
    // Reading PC yields the address just after the operand word, hence wordIndex + 1.
    case PC: return "(location+0x" + H(uint32_t(o.wordIndex + 1)) + ")";
    case CountDown: return "DSPPCNT";
    default: break;
    }
    if (within(a, EInFIFOStore, InputFifos))
        return "EInFIFOStore(0x" + H(a & 0xF) + ", 0x" + H(a & 0x7F) + ")";
    if (a < InternalMemory) return "eiram[0x" + H(a & 0x7F) + "]";
    if (a < OutputMemory) return "iram[0x" + H(a & 0xFF) + "]";
    return "0";
}

AString decoFixedWriteText(uint32_t a, const AString &v)
{
    using namespace dspAddress;
    // The value is still evaluated, since its text may contain reads with effects of their own.
    // The caller's closing semicolon lands inside the trailing comment, so this text has to end
    // its line.
    if (a < InternalMemory) return v + "; //addr<0x100 - no write";
    if (a < OutputMemory) return "iram[0x" + H(a & 0xFF) + "]=" + v;
    switch (a) {
    // The semaphore words are shared with the ARM side, which changes them under the DSP's
    // mutex: the write goes through the data write, which takes it when the DSP is threaded.
    case Sema4StatusWrite: return "iwriteh(0x3EC," + v + ")";
    case Sema4DataWrite: return "iwriteh(0x3ED," + v + ")";
    case GenerateInterrupt: return "eoram[0xEE]=" + v + "; GenerateInterrupt()";
    case FlushOutputFifo: return v + "; //Flush Output Fifo";
    default: break;
    }
    if (within(a, EOutFIFO, OutputFifos)) return "EOutFIFO(0x" + H(a & 0xF) + "," + v + ")";
    return "eoram[0x" + H(a & 0xFF) + "]=" + v;
}

// Writes the operand's number, or its address for the register form. A relocated field at word 7
// with shift 5 and mask 15 becomes a read of NMem[location+0x7], shifted right by 5 and masked
// with 0xF.
AString decoAddressText(const decoOperand &o)
{
    AString t;
    if (o.source == 1) {
        t = "NMem[location+0x" + H(uint16_t(o.wordIndex)) + "]";
        if (o.fieldShift != 0) t = "((" + t + ")>>" + D(uint16_t(o.fieldShift)) + ")";
        t = "((" + t + ")&0x" + H(o.fieldMask) + ")";
    } else if (o.source == 2) {
        t = "0x" + H(uint32_t(o.value));
    } else {
        t = o.text;
    }
    // Constants were shifted or sign-extended while decoding, so doing it here as well would apply
    // it twice. Register numbers go through RegAddress in either case, as the generated code can
    // change REGi and RBASEx4 while it runs.
    if (o.form == 2 && o.source != 2) t = "(" + t + "<<3)";
    if (o.form == 3 && o.source != 2) t = "dspExSign12(" + t + ")";
    if (o.form == 1) t = "RegAddress(" + t + ")";
    return t;
}

// True when the address is known at translation time, so the access can be written as a direct
// array or device expression. Registers are excluded even with a constant number.
bool decoIsFixed(const decoOperand &o)
{
    return o.source == 2 && o.form != 1;
}

AString decoOperandRead(const decoOperand &o)
{
    const AString t = decoAddressText(o);
    switch (o.access) {
    case 1: return decoIsFixed(o) ? decoFixedReadText(o) : "ireadh(" + t + ")";
    case 2: return decoIsFixed(o) ? "ireadh(" + decoFixedReadText(o) + ")" : "ireadh(ireadh(" + t + "))";
    default: return t;
    }
}

AString decoOperandWrite(const decoOperand &o, const AString &v)
{
    const AString t = decoAddressText(o);
    switch (o.access) {
    case 1:
        return decoIsFixed(o) ? decoFixedWriteText(uint32_t(o.value) & 0xFFFF, v)
                              : "iwriteh(" + t + "," + v + ")";
    case 2:
        // For an indirect write the fixed address is read first to obtain the pointer, so the read
        // text is used here even though the operand is a destination.
        return decoIsFixed(o) ? "iwriteh(" + decoFixedReadText(o) + "," + v + ")"
                              : "iwriteh(ireadh(" + t + ")," + v + ")";
    default: return "!!!" + t;
    }
}

AString decoReadText(const std::vector<decoInstruction> &list, int j, int slot)
{
    return decoOperandRead(list[size_t(j)].operands[slot]);
}

AString decoWriteText(const std::vector<decoInstruction> &list, int j, int slot, const AString &v)
{
    return decoOperandWrite(list[size_t(j)].operands[slot], v);
}

// The read the interpreter makes of an operand that feeds no latch. Only reads below 0x100 in the
// FIFO, status and random range change anything, so a constant address elsewhere costs nothing.
AString decoTouchText(const decoOperand &o)
{
    // An indirect operand needs two reads, one for the pointer and one at the address it gives, so
    // it is emitted even when the pointer's own address is constant.
    if (decoIsFixed(o)) {
        const uint32_t a = uint32_t(o.value) & 0xFFFF;
        if (o.access == 2) return "\tdspTouch(" + decoFixedReadText(o) + ");\n";
        if (a >= dspAddress::ReadRegisters && a < dspAddress::EInFIFOStore + dspAddress::InputFifos)
            return "\t(void)" + decoFixedReadText(o) + ";\n";
        return AString();
    }
    const AString t = decoAddressText(o);
    return o.access == 2 ? "\tdspTouch(ireadh(" + t + "));\n" : "\tdspTouch(" + t + ");\n";
}

// Wraps an expression in the shift for a five-bit code. Codes 1 to 6 shift left; 9 to 15 shift
// right with sign and 25 to 31 without. Code 6 is a left shift by 8, code 9 a signed right shift
// by 16, and code 25 the unsigned form of the latter.
AString decoShiftText(const AString &e, int code)
{
    static const int kLeft[] = {0, 1, 2, 3, 4, 5, 8};
    static const int kRight[] = {16, 8, 5, 4, 3, 2, 1};
    code &= 31;
    const int low = code & 15;
    if (low == 0) return e;
    if (low <= 6) return "(" + e + ")<<" + D(uint32_t(kLeft[low]));
    if (low == 7) return "dspCLIP(" + e + ",_V,_N)";
    if (low == 8) return "dspRRX(" + e + ",_C)";
    if (code < 16) return "(" + e + ")>>" + D(uint32_t(kRight[low - 9]));
    return "((uint32)(" + e + "))>>" + D(uint32_t(kRight[low - 9]));
}

// Writes the effect of the word behind a taken branch, which must come before the goto. Only the
// four kinds listed add text. After an Rts the text returns, so the caller's goto is not reached.
AString decoShadowText(const std::vector<decoInstruction> &list, int a, const AString &indent, int32_t target)
{
    const decoInstruction &d = list[size_t(a)];
    switch (d.kind) {
    case kRbase: return indent + "RBASEx4=(" + decoReadText(list, a, 0) + ")<<2;\n";
    case kRegi: return indent + "REGi=(" + decoReadText(list, a, 0) + ");\n";
    case kOpMask: return indent + "flags.OP_MASK=(" + decoReadText(list, a, 0) + ");\n";
    case kRts:
        // An Rts in the shadow transfers again; its own shadow is the word at the branch target.
        return indent + "PC=RBSR;\n" + indent + "just_branch=true;\n" + indent + "nrc=NMem[location+0x" +
               H(uint32_t(target)) + "];\n" + indent + "return 0;\n\n";
    default: return AString();
    }
}

// Leaves the routine for a branch, charging one clock and putting the word after the branch into
// nrc. The goto path instead emits that word's effect through decoShadowText. pcText brings its
// own line end.
AString decoExitText(const AString &indent, const AString &pcText, int32_t next)
{
    return indent + pcText + indent + "just_branch=true;\n" + indent + "DSPPCNT--;\n" + indent +
           "nrc=NMem[location+0x" + H(uint32_t(next)) + "];\n" + indent + "return 0;\n\n";
}

// Writes the statements for one instruction. It relies on decoAnalyse having settled usage, clocks
// and replaced branch operands, and it uses names such as _C that makeDecoText later turns into
// flags.C.
AString decoBlockText(const std::vector<decoInstruction> &list, int j, int real)
{
    const decoInstruction &d = list[size_t(j)];
    const int32_t next = d.location + d.length;
    const int32_t t = d.operands[0].value;
    auto R = [&](int slot) { return decoReadText(list, j, slot); };
    switch (d.kind) {
    case kNoOperation:
    case kBranchFrom: return "\tDSPPCNT--;\n\n";
    // This text is not valid C++, so a routine holding an invalid move fails to compile instead of
    // running.
    case kInvalidMove: return "\t!!!;\n\n";
    case kBranchAccume:
        return "\tPC=(_Y>>16)&0x3ff;\n\tjust_branch=true;\n\tDSPPCNT--;\n\tnrc=NMem[location+0x" +
               H(uint32_t(next)) + "];\n\treturn 0;\n\n";
    case kRbase: return "\tRBASEx4=(" + R(0) + ")<<2;\n\tDSPPCNT--;\n\n";
    case kRegi: return "\tREGi=(" + R(0) + ");\n\tDSPPCNT--;\n\n";
    case kRts:
        return "\tPC=RBSR;\n\tjust_branch=true;\n\tDSPPCNT--;\n\tnrc=NMem[location+0x" + H(uint32_t(next)) +
               "];\n\treturn 0;\n\n";
    case kOpMask: return "\tflags.OP_MASK=(" + R(0) + ");\n\tDSPPCNT--;\n\n";
    case kSleep: return "\tWork=false;\n\treturn 0;\n\n";
    case kCall: {
        AString s = d.operands[0].source == 2
                        ? "\tPC=location+0x" + H(uint32_t(t)) + ";\n"
                        : "\tPC=NMem[location+0x" + H(uint32_t(d.location)) + "]&0x3FF;\n";
        return s + "\tjust_branch=true;\n\tDSPPCNT--;\n\tRBSR=location+0x" + H(uint32_t(next)) +
               ";\n\tnrc=NMem[location+0x" + H(uint32_t(next)) + "];\n\treturn 0;\n\n";
    }
    case kMove:
        // A move costs two clocks, or three with an indirect source; an indirect destination adds
        // nothing.
        return "\t" + decoWriteText(list, j, 0, R(1)) + ";\n" +
               (d.operands[1].access == 2 ? "\tDSPPCNT-=3;\n\n" : "\tDSPPCNT-=2;\n\n");
    case kBranch: {
        const bool conditional = !d.aText.isEmpty();
        const AString I = conditional ? "\t\t" : "\t";
        // This clock is charged whether or not the branch is taken; a taken branch pays one more
        // on either path below.
        AString s = "\tDSPPCNT--;\n";
        if (conditional) s += "\tif(" + d.aText + ")\n\t{\n";
        // A goto needs a constant target inside the code and a real instruction behind the branch
        // to serve as its shadow. Otherwise control leaves through PC.
        if (d.operands[0].source == 2 && t < deco.wordCount - 2 && j != real - 1) {
            // A backward or self branch can form a loop inside the routine, so it first checks the
            // clocks used and returns once they pass 568. The uint16 cast keeps the difference
            // right when the counter wraps.
            if (t <= d.location) {
                s += I + "if((uint16)(tmp_clock-DSPPCNT)>568){\n";
                s += decoExitText(I + "\t", "PC=location+0x" + H(uint32_t(t)) + ";\n", next);
                s += I + "}\n";
            }
            s += I + "DSPPCNT--;\n";
            s += decoShadowText(list, j + 1, I, t);
            s += I + "goto label_0x" + H(uint32_t(t)) + ";\n";
        } else {
            s += decoExitText(I,
                              d.operands[0].source == 2
                                  ? "PC=location+0x" + H(uint32_t(t)) + ";\n"
                                  : "PC=NMem[location+0x" + H(uint32_t(d.location)) + "]&0x3FF;\n",
                              next);
        }
        if (conditional) s += "\t}\n";
        return s;
    }
    default: break; // arithmetic
    }

    AString s;
    int slot = 0;
    static const char *const kLatch[5] = {"\t_M1=(", "\t_M2=(", "\t_A1=(", "\t_A2=(", "\t_BS=("};
    // slot advances only for latches that are present, so after the loop it stands on the
    // write-back destination.
    for (int role = 0; role < 5; ++role)
        if (d.usage & (1u << role)) s += kLatch[role] + R(slot++) + ");\n";
    for (int i = 0; i < d.touchedCount; ++i) s += decoTouchText(d.touched[i]);
    const bool add = d.usage & kAddType, subtract = d.usage & kSubtractType;
    const bool carry = d.usage & kComputeC, overflow = d.usage & kComputeV;
    // The carry and overflow macros need both inputs again, so they are put into aluA and aluB
    // first. When neither flag is wanted, a single expression is enough.
    if ((carry || overflow) && (add || subtract))
        s += "\taluA=" + d.aText + ";\n\taluB=" + d.bText + ";\n\t_Y=(" + d.opText + ")&0xfffff000;\n";
    else
        s += "\t_Y=(" + d.directText + ")&0xfffff000;\n";
    if (carry)
        s += add        ? "\t_C=ADDCFLAG(aluA,aluB,_Y);\n"
             : subtract ? "\t_C=SUBCFLAG(aluA,aluB,_Y);\n"
                        : "\t_C=0;\n";
    if (overflow)
        s += add        ? "\t_V=ADDVFLAG(aluA,aluB,_Y);\n"
             : subtract ? "\t_V=SUBVFLAG(aluA,aluB,_Y);\n"
                        : "\t_V=0;\n";
    // Flags describe the result before shifting, and the clip and rotate forms below read V, N or
    // C. The flag lines therefore have to stay ahead of the shift.
    if (d.usage & kComputeZ) s += "\tif(((uint32)_Y)>>16)_Z=0; else _Z=1;\n";
    if (d.usage & kComputeN) s += "\tif(_Y<0)_N=1; else _N=0;\n";
    if (d.usage & kComputeX) s += "\tif(_Y&0xf000)_X=0; else _X=1;\n";
    if (d.usage & kSlotBS)
        s += "\t_Y=dspBShift(_Y,_BS,_V,_C,_N);\n";
    else if (d.shiftCode != 0 && d.shiftCode != 16)
        s += "\t_Y=" + decoShiftText("_Y", d.shiftCode) + ";\n";
    s += "\tDSPPCNT-=" + D(uint32_t(d.clocks)) + ";\n";
    if (d.usage & kSlotWriteBack) s += "\t" + decoWriteText(list, j, slot, "((uint32)_Y)>>16") + ";\n";
    return s + "\n";
}

// Clears the borrowed pointers and the relocation map on every return from makeDecoText, including
// the refusals.
struct DecoScope {
    ~DecoScope()
    {
        deco.code = nullptr;
        deco.records = nullptr;
        deco.wordReloc.clear();
    }
};

} // namespace

// Decodes the code into a list, analyses it, writes the body and then puts the function head in
// front. Analysis has to finish before any text is written, because a later branch can still
// demand a label on an earlier instruction.
AString makeDecoText(const uint16_t *code, int count, const AString &name, const dspRelocRecord *records,
                     int recordCount)
{
    if (count < 3 || !code) return AString();
    DecoScope scope;
    deco.code = code;
    deco.wordCount = count;
    deco.records = recordCount > 0 ? records : nullptr;
    deco.recordCount = recordCount > 0 ? recordCount : 0;
    if (!decoBuildRelocationMap()) return AString();

    std::vector<decoInstruction> list;
    int pos = 0;
    // No instruction starts in the last two words, though one that starts earlier may take
    // operands from them. With 10 words, starts lie between 0 and 7.
    do list.push_back(decoInstructionAt(pos));
    while (pos < count - 2);
    // The end marker gives the last instruction a successor, so looking at the next element stays
    // inside the list, and it can carry the label for a return address at the end.
    decoInstruction end;
    end.location = count - 2;
    end.length = 1;
    list.push_back(end);

    ATArray<int32_t> entries;
    if (!decoAnalyse(list, entries)) return AString();
    const int real = int(list.size()) - 1;

    AString s("\n\tint32 aluA,aluB;\n\n");
    if (!entries.isEmpty()) {
        // Entering at a listed offset jumps to its label; with any other offset, 0 included unless
        // it is listed, execution falls through to the first instruction.
        s += "\tswitch(PC-location)\n\t{\n";
        for (int32_t e : entries)
            s += "\tcase 0x" + H(uint32_t(e)) + ":\n\t\tgoto label_0x" + H(uint32_t(e)) + ";\n";
        s += "\t}\n\n";
    }
    for (int j = 0; j < real; ++j) {
        const decoInstruction &d = list[size_t(j)];
        s += (d.needsLabel ? "label_0x" : "//label_0x") + H(uint32_t(d.location)) + ":\n";
        s += decoBlockText(list, j, real);
    }
    // The short flag names are expanded across the finished body. This must come before the
    // instrument name is added below, as a name containing "_C" or "_V" would be changed too.
    s.replace(AString("_X"), AString("flags.X"));
    s.replace(AString("_Z"), AString("flags.Z"));
    s.replace(AString("_N"), AString("flags.N"));
    s.replace(AString("_C"), AString("flags.C"));
    s.replace(AString("_V"), AString("flags.V"));

    if (list.back().needsLabel) s += "label_0x" + H(uint32_t(list.back().location)) + ":\n";
    // Reached when the last instruction falls through. If it sits at 7 with length 1, nrc receives
    // word 8 and PC is set to location+9, one past the word already fetched.
    const decoInstruction &last = list[size_t(real) - 1];
    const int32_t L = last.location + last.length;
    s += "\tnrc=NMem[location+0x" + H(uint32_t(L)) + "];\n\tPC=location+0x" + H(uint32_t(L + 1)) +
         ";\n\treturn 0;\n\n}\n\n";
    // The list starts with 0 for the normal start of the routine, followed by the same offsets as
    // the switch cases.
    s += "const uint32 entrylist_" + name + "[]={0";
    for (int32_t e : entries) s += ", 0x" + H(uint32_t(e));
    s += "};\n\n";
    return "int dsp3DO::" + name + "(uint32 location)\n{\n" + s;
}
