/*
 * Names DSP instruments, checks their relocations and turns code words into readable text. The
 * listing builder first makes two tables from the relocation records, one saying which record
 * names a word and one saying which of its bits are compared, and then decodes instruction after
 * instruction into a listing and a pattern array. The decoding functions pass one position along
 * by reference, and each fetch moves it on, so the distance it travelled is the instruction's
 * length. They find the code and the record table through a thread-local context, which must be
 * set before any of them runs and is put back afterwards by a scope object.
 */
#include "dsp3do/dsp_tools.h"

#include "acore/afile.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kPastEndWord = 0x8380; // what a fetch beyond the code sees: a Sleep word

AString hexText(uint32_t value)
{
    return numberText(value, 16, true);
}
AString decText(int32_t value)
{
    return AString::number(value, 10, true);
}
AString hex3(uint32_t value)
{
    return paddedNumberText(value, 3, 16, '0', true);
}
AString hex4(uint32_t value)
{
    return paddedNumberText(value, 4, 16, '0', true);
}
AString hex5(uint32_t value)
{
    return paddedNumberText(value, 5, 16, '0', true);
}

bool isSafeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Walks the chain of words that share a relocated field, starting at the head's link. Stops at a
// zero link, at a link outside the code (reported through the result) and at a word already seen.
template <class Visit>
bool walkChain(const uint16_t *code, int count, int head, uint32_t fieldMask, Visit visit)
{
    // The marks limit the walk to count steps, so a chain that loops back ends instead of running
    // for ever. The head is marked but never visited, and it must lie inside the code, because it
    // is used as an index here without a check.
    std::vector<bool> seen(size_t(count), false);
    seen[size_t(head)] = true;
    uint32_t link = code[head] & fieldMask;
    while (link != 0) {
        if (link >= uint32_t(count)) return false;
        if (seen[link]) return true;
        seen[link] = true;
        visit(int(link));
        link = code[link] & fieldMask;
    }
    return true;
}

// The width is taken modulo 32 to keep the shift defined. A width of 10 gives 0x3FF; 0 and 32 give
// an empty mask, so every link reads as zero and the chain has no further words.
uint32_t fieldMaskOf(uint8_t fieldBits)
{
    const uint32_t bits = fieldBits % 32u;
    return (1u << bits) - 1u;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Numbers and names

AString numberText(uint32_t value, int base, bool upper)
{
    return AString::unsignedNumber(value, base, upper);
}

// The value is cut to 16 bits first, so -1 in base 16 gives FFFF.
AString u16ToText(int value, int base, int upper)
{
    return numberText(uint16_t(value), base, upper != 0);
}

// Pads with '0' whatever fill character is passed, and never shortens: 0x12345 at width 3 keeps
// its five digits.
AString paddedNumberText(uint32_t value, int width, int base, char, bool upper)
{
    const AString digits = numberText(value, base, upper);
    if (width < 1) width = 1;
    if (digits.length() >= width) return digits;
    AString text;
    text.fill('0', 0, width - digits.length());
    return text + digits;
}

// Characters are replaced one for one, so the length stays the same, but different texts can meet
// in one name: "a-b" and "a b" both become "a_b".
AString dspSafeName(const AString &text)
{
    AString safe;
    for (int i = 0; i < text.length(); ++i) safe += isSafeChar(text[i]) ? text[i] : '_';
    return safe;
}

// "kick.v2" gives "kick", while ".kick" has its dot at position 0, is kept whole and becomes
// "_kick".
AString dspInstrumentTitle(const AString &title)
{
    const int dot = title.indexOf('.');
    return dspSafeName(dot > 0 ? title.mid(0, dot) : title);
}

AString dspInstrumentName(const AString &title, const uint16_t *code, int count)
{
    const AString part = dspInstrumentTitle(title);
    // An empty result means that no name can be made; a count of zero is still accepted.
    if (part.isEmpty() || count < 0) return AString();
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        // Low byte first on every host, so the hash does not depend on the machine's byte order:
        // 0x8380 goes in as 0x80, 0x83.
        bytes.push_back(uint8_t(code[i]));
        bytes.push_back(uint8_t(code[i] >> 8));
    }
    const uint32_t hash = dataCrc32(bytes.data(), int(bytes.size()));
    // The name also names the instrument's ".dasm" and ".deco" files: a title too long for
    // them on the host is cut and marked as every long name the program makes (the mark's
    // "~" made safe like the rest), so the files and the names inside them stay one.
    const AString tail = "_" + decText(count) + "_" + numberText(hash, 32, true);
    // ".deco" is as long as ".dasm", so one limit serves both files.
    return dspSafeName(AFile::fitName(part, tail, AFile::MaxName - int(std::strlen(".dasm"))));
}

bool dspRelocationsValid(const uint16_t *code, int count, const dspRelocRecord *records, int recordCount)
{
    for (int k = 0; k < recordCount; ++k) {
        const dspRelocRecord &r = records[k];
        // Other records are resources that no relocation refers to, so they have no code word to
        // check.
        if (r.kind != 0) continue;
        // This has to come before the walk, which reads the head word unchecked. With no code at
        // all, any relocation fails here.
        if (r.word < 0 || r.word >= count) return false;
        // The visitor does nothing, as only the answer matters: whether a link leaves the code. A
        // chain that returns to a word already seen counts as valid.
        if ((r.flags & 2) && !walkChain(code, count, r.word, fieldMaskOf(r.fieldBits), [](int) {}))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Disassembler

namespace {

// Borrowed pointers only: the code and both tables must stay alive and in place while instructions
// are decoded.
struct DasmContext {
    const uint16_t *code = nullptr;
    int wordCount = 0;
    const dspRelocRecord *records = nullptr;
    // One entry per code word: the index of the record that names it, or -1.
    const int16_t *recordOfWord = nullptr;
};
// One context per thread, so listings made on different threads do not disturb each other.
thread_local DasmContext dasm;

enum class OperandForm { immediate, address, indirectAddress, reg, indirectReg };

struct DasmOperand {
    uint16_t value = 0;
    OperandForm form = OperandForm::immediate;
    // The code word the operand came from. Operands unpacked from one register word share it, and
    // so share its record.
    int wordIndex = 0;
    const char *suffix = "";
    bool memory = false;
    // Set when the operand word itself marks this operand as the target of the result.
    bool writeBack = false;
};

// The position moves on even beyond the end, so a truncated instruction still has its full length
// and the decoders always make progress.
uint16_t dasmFetch(int &pos)
{
    const uint16_t w = pos >= 0 && pos < dasm.wordCount ? dasm.code[pos] : kPastEndWord;
    ++pos;
    return w;
}

int dasmRecordOf(int wordIndex)
{
    if (!dasm.records || !dasm.recordOfWord || wordIndex < 0 || wordIndex >= dasm.wordCount) return -1;
    return dasm.recordOfWord[wordIndex];
}

// For a relocated word the resource name replaces the number. The suffix appears only then,
// telling which field or encoding of the word the name stands for.
AString dasmValueText(int wordIndex, uint16_t value, const char *suffix)
{
    const int k = dasmRecordOf(wordIndex);
    if (k >= 0) {
        AString text = dasm.records[k].name;
        if (dasm.records[k].flags & 0x100) text += "_status";
        return text + suffix;
    }
    return "0x" + hexText(value);
}

AString dasmOperandText(const DasmOperand &o)
{
    const AString v = dasmValueText(o.wordIndex, o.value, o.suffix);
    switch (o.form) {
    case OperandForm::immediate: return v;
    case OperandForm::address: return "[" + v + "]";
    case OperandForm::indirectAddress: return "[[" + v + "]]";
    case OperandForm::reg: return "[R(" + v + ")]";
    default: return "[[R(" + v + ")]]";
    }
}

struct DasmRoles {
    bool m1, m2, a1, a2, bs;
    int shiftCode;
};

DasmRoles dasmOperandRoles(uint16_t w)
{
    const int aMux = (w >> 10) & 3, bMux = (w >> 8) & 3;
    DasmRoles r;
    r.m1 = aMux == 3 || bMux == 3;
    // Bit 12 chooses the second factor: an operand of its own when set, Y when clear, which needs
    // no operand.
    r.m2 = r.m1 && ((w >> 12) & 1);
    r.a1 = aMux == 1 || bMux == 1;
    r.a2 = aMux == 2 || bMux == 2;
    // A low nibble of 8 means that the shift comes from an operand, which adds one to the operands
    // to read.
    r.bs = (w & 15) == 8;
    // Bit 7 is also the top bit of the operation number, so operations 8 to 15 use the second half
    // of the shift names. A low nibble of 9 is code 9, " ASR 16", for the first eight operations
    // and code 25, " LSR 16", for the others.
    r.shiftCode = ((w >> 7) & 1) << 4 | (w & 15);
    return r;
}

const char *dasmShiftName(int s)
{
    static const char *const kNames[32] = {
        "",     " LSL 1",  " LSL 2", " LSL 3", " LSL 4", " LSL 5", " LSL 8", " CLIP",
        " RRX", " ASR 16", " ASR 8", " ASR 5", " ASR 4", " ASR 3", " ASR 2", " ASR 1",
        "",     " LSL 1",  " LSL 2", " LSL 3", " LSL 4", " LSL 5", " LSL 8", " CLIP",
        " RRX", " LSR 16", " LSR 8", " LSR 5", " LSR 4", " LSR 3", " LSR 2", " LSR 1",
    };
    return kNames[s & 31];
}

AString dasmMuxText(int mux, bool m2Select)
{
    switch (mux) {
    case 0: return "Y";
    case 1: return "(A1<<4)";
    case 2: return "(A2<<4)";
    default: return m2Select ? "((M2*M1)>>11)" : "(((Y>>4)*M1)>>11)";
    }
}

AString dasmArithmeticText(uint16_t w, int &pos)
{
    DasmRoles roles = dasmOperandRoles(w);
    int n = (w >> 13) & 3;
    // Two bits can only count to 3, so a count of 0 stands for 4 when A1 or A2 has to be supplied.
    // With a shift operand as well, five operands are wanted.
    if (n == 0 && (roles.a1 || roles.a2)) n = 4;
    if (roles.bs) ++n;

    // At most n - 1 operands before the last word, which brings up to three: never more than 7.
    DasmOperand ops[8];
    int count = 0;
    // One word can bring up to three operands, so count may end above n; the surplus is still
    // considered as a destination below.
    while (count < n) {
        const int j = pos;
        const uint16_t x = dasmFetch(pos);
        auto add = [&](uint16_t value, OperandForm form, const char *suffix, bool memory, bool writeBack) {
            DasmOperand &o = ops[count++];
            o.value = value;
            o.form = form;
            o.wordIndex = j;
            o.suffix = suffix;
            o.memory = memory;
            o.writeBack = writeBack;
        };
        auto regForm = [](bool indirect) { return indirect ? OperandForm::indirectReg : OperandForm::reg; };
        switch (x >> 13) {
        case 5:
            // Of two registers in one word, the higher field is the earlier operand, so it must be
            // added first.
            if (x & 0x400) add((x >> 5) & 15, regForm(x & 0x200), ".R2", true, x & 0x1000);
            add(x & 15, regForm(x & 0x10), ".R1", true, x & 0x800);
            break;
        case 4:
            add(x & 0x3FF, (x & 0x400) ? OperandForm::indirectAddress : OperandForm::address, "", true,
                x & 0x800);
            break;
        case 6:
            // The shift left drops the three tag bits and the signed shift right copies bit 12
            // upwards: 0xC005 gives 5 and 0xDFFF gives 0xFFFF.
            add(uint16_t(int16_t(uint16_t(x << 3)) >> 3), OperandForm::immediate, "'Sign12", false, false);
            break;
        // The low 13 bits become the top 13 bits of the value: 0xE001 gives 8.
        case 7: add(uint16_t(x << 3), OperandForm::immediate, "'LS3", false, false); break;
        // Bit 15 is clear: the word holds three registers, R3 first.
        default:
            add((x >> 10) & 15, regForm(x & 0x4000), ".R3", true, false);
            add((x >> 5) & 15, regForm(x & 0x200), ".R2", true, false);
            add(x & 15, regForm(x & 0x10), ".R1", true, false);
            break;
        }
    }

    AString list;
    int next = 0;
    bool exhausted = false;
    auto role = [&](bool needed, const char *label) {
        if (!needed || exhausted) return;
        if (next >= count) {
            exhausted = true;
            return;
        }
        if (!list.isEmpty()) list += ", ";
        list += label;
        list += dasmOperandText(ops[next++]);
    };
    // Operands are handed out in stream order, so these four calls and the shift after them must
    // keep their sequence. When the operands run out, the roles left over are omitted from the
    // list.
    role(roles.m1, "M1<=");
    role(roles.m2, "M2<=");
    role(roles.a1, "A1<=");
    role(roles.a2, "A2<=");

    bool shiftByOperand = false;
    AString shiftItem;
    if (roles.bs && next < count) {
        const DasmOperand &o = ops[next++];
        shiftItem = "BS<=" + dasmOperandText(o);
        // An immediate shift is known now and can be named: 0xC003 prints " LSL 3". If a
        // relocation supplies the word, its value is not final, and the expression ends in " BS"
        // instead.
        if (o.form == OperandForm::immediate && dasmRecordOf(o.wordIndex) < 0)
            roles.shiftCode = o.value & 0x1F;
        else
            shiftByOperand = true;
    } else {
        shiftItem = "BS<=0x" + hexText(uint32_t(roles.shiftCode));
    }
    if (!list.isEmpty()) list += ", ";
    list += shiftItem;

    const DasmOperand *destination = nullptr;
    // The first memory operand not used up as an input receives the result. Immediates cannot, as
    // their memory flag is clear.
    for (int i = next; i < count && !destination; ++i)
        if (ops[i].memory) destination = &ops[i];
    // Otherwise the last operand marked for write-back is taken, even if it also served as an
    // input. With neither, the result stays in Y alone.
    for (int i = count - 1; i >= 0 && !destination; --i)
        if (ops[i].writeBack) destination = &ops[i];

    const bool m2Select = (w >> 12) & 1;
    const int aMux = (w >> 10) & 3, bMux = (w >> 8) & 3, op = (w >> 4) & 15;
    AString a = dasmMuxText(aMux, m2Select);
    AString b = dasmMuxText(bMux, m2Select);
    // Operations 3 and 5 add or subtract C in place of the second input: with A1 as the first,
    // operation 3 prints "(A1<<4)+(C<<4)".
    if (op == 3 || op == 5) {
        b = "(C<<4)";
        if (aMux == 3 && !m2Select) a = "(C?(((-32768)*M1)>>11):0)";
    }
    AString expression;
    switch (op) {
    case 0: expression = "@" + a; break;
    case 1: expression = "-" + b; break;
    case 2:
    case 3: expression = a + "+" + b; break;
    case 4:
    case 5: expression = a + "-" + b; break;
    case 6: expression = a + "+1"; break;
    case 7: expression = a + "-1"; break;
    case 8: expression = a; break;
    case 9: expression = "~" + a; break;
    case 10: expression = a + "&" + b; break;
    case 11: expression = "~(" + a + "&" + b + ")"; break;
    case 12: expression = a + "|" + b; break;
    case 13: expression = "~(" + a + "|" + b + ")"; break;
    case 14: expression = a + "^" + b; break;
    default: expression = "~(" + a + "^" + b + ")"; break;
    }
    expression += shiftByOperand ? " BS" : dasmShiftName(roles.shiftCode);

    AString line = destination ? dasmOperandText(*destination) + " <= Y <= " : AString("Y <= ");
    return line + expression + " { " + list + " }";
}

// The caller has made sure that bit 13 or 14 is set, which keeps the table index from going
// negative. 0xA410 gives k = 9, the second entry, and prints "BranchIf (V) 0x10".
AString dasmBranchIfText(uint16_t w, int index)
{
    static const char *const kConditions[24] = {
        "all zero", "V",          "N",   "N&V",     "not all zero", "Z",    "C",  "C&Z",
        "false",    "!V",         "!N",  "!N&!V",   "false",        "!Z",   "!C", "!C&!Z",
        "!(N^V)",   "!((N^V)|Z)", "N^V", "(N^V)|Z", "!C|Z",         "C&!Z", "!X", "X",
    };
    const int k = (w >> 10) & 31; // 8..31 for a BranchIf word
    return AString("BranchIf (") + kConditions[k - 8] + ") " + dasmValueText(index, w & 0x3FF, "");
}

AString dasmMoveText(bool toRegister, uint16_t w, int &pos)
{
    // The caller has already fetched the first word, so the destination's record is looked up one
    // position back.
    const int i = pos - 1;
    AString text("MOV ");
    if (toRegister) {
        const AString v = dasmValueText(i, w & 15, "");
        text += (w & 0x10) ? "[[R(" + v + ")]], " : "[R(" + v + ")], ";
    } else {
        const AString v = dasmValueText(i, w & 0x3FF, "");
        text += (w & 0x400) ? "[[" + v + "]], " : "[" + v + "], ";
    }
    const int j = pos;
    const uint16_t s = dasmFetch(pos);
    switch (s >> 13) {
    case 5:
        // A move has a single source, so the two-register form has no reading here. Both words
        // still count as consumed.
        if (s & 0x400) return text + "!!!UNDEF!!!";
        {
            const AString v = dasmValueText(j, s & 15, "");
            return text + ((s & 0x10) ? "[[R(" + v + ")]]" : "[R(" + v + ")]");
        }
    case 4: {
        const AString v = dasmValueText(j, s & 0x3FF, "");
        return text + ((s & 0x400) ? "[[" + v + "]]" : "[" + v + "]");
    }
    case 6: return text + dasmValueText(j, uint16_t(int16_t(uint16_t(s << 3)) >> 3), "'Sign12");
    case 7: return text + dasmValueText(j, uint16_t(s << 3), "'LS3");
    default: return text + "!!!UNDEF!!!";
    }
}

// Every path moves the position on by at least one word; the listing loop relies on this to end.
AString dasmInstructionText(int &pos)
{
    const int i = pos;
    if (i >= dasm.wordCount) {
        ++pos;
        return "Sleep";
    }
    const uint16_t w = dasmFetch(pos);
    if (!(w & 0x8000)) return dasmArithmeticText(w, pos);
    // Tested before the switch below, which looks at bits 10 to 12 only and would take a
    // conditional branch for a control word.
    if ((w >> 13) & 3) return dasmBranchIfText(w, i);
    auto value = [&](uint16_t v) { return dasmValueText(i, v, ""); };
    switch ((w >> 10) & 7) {
    case 0:
        switch ((w >> 7) & 7) {
        case 0: return "NOP";
        case 1: return "BranchAccume Y[13:4]";
        case 2: return "^RBASE(!x4) <= " + value(w & 0x3F);
        case 3: return "^REGi <= " + value(w & 7);
        case 4: return "^Rts";
        case 5: return "^OP_MASK <= " + value(w & 0x1F);
        case 6: return "NOP (NU2)";
        // The word supplied beyond the end of the code decodes to this too: 0x8380 has bits 7 to 9
        // set and bits 10 to 14 clear.
        default: return "Sleep";
        }
    case 1: return "Jump " + value(w & 0x3FF);
    case 2: return "Call " + value(w & 0x3FF);
    case 3: return "?BranchFrom " + value(w & 0x3FF);
    case 4: return dasmMoveText(true, w, pos);
    case 5: return "NOP (NU1)";
    // Values 6 and 7 both arrive here, since bit 10 is not part of the opcode but marks an
    // indirect address.
    default: return dasmMoveText(false, w, pos);
    }
}

// Restores the previous listing context when a listing is done, so nothing points at freed
// tables afterwards.
struct DasmScope {
    // Copied when the scope is created, so the scope must be declared before the context is
    // assigned.
    DasmContext saved = dasm;
    ~DasmScope() { dasm = saved; }
};

AString dasmWordDump(const uint16_t *code, int count, const uint32_t *masks, int first, int words)
{
    AString line = "\t/*" + hex3(uint32_t(first)) + "*/ ";
    for (int j = first; j < first + words; ++j) {
        if (j > first) line += ", ";
        // Operand words read past the end of the code show as the Sleep word they are read as,
        // compared whole.
        const uint16_t w = j < count ? code[j] : kPastEndWord;
        const uint32_t m = j < count ? masks[j] : 0xFFFF;
        // Each word becomes a pair of value and mask. The mask has five digits because relocation
        // flags sit above its 16 compare bits.
        line += "0x" + hex4(w) + ", 0x" + hex5(m);
    }
    return line;
}

} // namespace

// Without record tables, every operand prints as a plain number. On return the position is that of
// the next instruction.
AString dspInstructionText(const uint16_t *code, int count, int &pos)
{
    DasmScope scope;
    dasm = DasmContext{code, count, nullptr, nullptr};
    return dasmInstructionText(pos);
}

AString makeDasmText(const uint16_t *code, int count, const AString &name, const dspRelocRecord *records,
                     int recordCount)
{
    DasmScope scope;
    const int n = count > 0 ? count : 0;
    std::vector<int16_t> recordOfWord(size_t(n), -1);
    std::vector<uint32_t> maskOfWord(size_t(n), 0xFFFF);
    // The context points into the two vectors' storage, so they must not be resized from here on.
    // The record table is filled in afterwards and is complete before decoding starts.
    dasm = DasmContext{code, count, recordCount > 0 ? records : nullptr, recordOfWord.data()};

    AString block("\n\n/");
    block.fill('*', block.length(), 53);
    block += "\n";
    int32_t clocks = 0;
    for (int k = 0; k < recordCount; ++k) {
        const dspRelocRecord &r = records[k];
        if (r.kind == 0) {
            block += "T:" + hex4(uint32_t(r.type)) + ", F:" + hex4(r.flags) + ", M:" + hex4(r.fieldBits) +
                     ", A:" + hex4(uint32_t(r.arg)) + ", V:" + hex4(uint32_t(r.word)) + "  " + r.name + "\n";
            // A relocation of a word outside the code changes nothing in the lookup.
            if (r.word < 0 || r.word >= n) continue;
            const uint32_t b = r.fieldBits % 32u;
            const uint32_t fieldOut = (0xFFFFu << b) & 0xFFFFu;
            // Only the bits outside the relocated field are compared. A 10-bit field with flags 2
            // gives 0x2FC00: compare the top six bits, flags above them.
            maskOfWord[size_t(r.word)] = uint32_t(r.flags) << 16 | fieldOut;
            // With flag 1 set the listing shows the number instead of the resource name, but the
            // field stays out of the comparison. If several records name one word, the last one
            // wins.
            if (!(r.flags & 1)) recordOfWord[size_t(r.word)] = int16_t(k);
            if (r.flags & 2) {
                // Words further down the chain hold links in the same field, so they get the same
                // compare bits and name, but no flags: those stay on the head alone. A link
                // outside the code simply ends the walk here.
                walkChain(code, n, r.word, fieldMaskOf(r.fieldBits), [&](int link) {
                    maskOfWord[size_t(link)] = fieldOut;
                    recordOfWord[size_t(link)] = int16_t(k);
                });
            }
        } else {
            block += "T:" + hex4(uint32_t(r.type)) + ", A:" + hex4(uint32_t(r.arg)) + "  " + r.name + "\n";
            // The last resource of type 8 sets the clock count; without one it is 0.
            if (r.type == 8) clocks = r.arg;
        }
    }
    AString stars;
    stars.fill('*', 0, 53);
    block += stars + "/\n";
    block += "\n#define\tdsp3do_clocks_" + name + "\t" + decText(clocks);
    // The last two words count neither here nor in the pattern, though the listing still shows
    // them.
    block += "\n#define\tdsp3do_words_" + name + "\t" + decText(count - 2);

    AString listing, pattern;
    int start = 0;
    while (start < count) {
        int end = start;
        const AString text = dasmInstructionText(end);
        if (start < count - 2) {
            pattern += dasmWordDump(code, count, maskOfWord.data(), start, end - start);
            // The comma is left out when an instruction ends exactly at the limit. One that runs
            // across it keeps its comma, which a C initialiser allows.
            pattern += end == count - 2 ? "\n" : ",\n";
        }
        listing += "//" + hex3(uint32_t(start)) + ": ";
        // Six columns fit the longest instruction, one word and five operand words; shorter ones
        // are padded so that the texts line up.
        for (int column = 0; column < 6; ++column) {
            const int j = start + column;
            if (j < end)
                listing += hex4(j < count ? code[j] : kPastEndWord) + " ";
            else
                listing += "     ";
        }
        listing += text + "\n";
        start = end;
    }
    // Without records the result is the bare listing, with no defines and no pattern array.
    if (recordCount == 0) return listing;
    return listing + block + "\n\nconst uint32 _dsp_3do_pattern_" + name + "[]=\n{\n" + pattern + "};\n";
}
