/*
 * Turns one 32-bit ARM instruction word into a line of micro-operations, and describes the
 * register file those operations refer to. The word is fetched big-endian from the code bytes,
 * sorted by its bit pattern, and handed to one of the translators for arithmetic, multiplies,
 * single transfers or block transfers. They append to a shared LineBuilder, so the order of
 * emission is the order of execution, and "tst" takes its flags from the operation before it.
 * Words that cannot be translated yield a line holding a fail operation, and the condition field
 * is kept on the line instead of in the operations.
 */
#include "analyser/armdecoder.h"

#include <bit>

namespace {

// One micro-operation argument: kind says how value is read, as a register number, a constant or a
// temporary's number.
struct Operand {
    int64_t kind;
    int64_t value;
};

Operand reg(int64_t r)
{
    return {irReg, r};
}
Operand imm(int64_t v)
{
    return {irImm, v};
}
Operand tmp(int64_t t)
{
    return {irTemp, t};
}

// Collects the micro-operations of one line and hands out its temporaries.
class LineBuilder {
public:
    explicit LineBuilder(uint64_t address) : m_address(address) {}

    // Numbers start at 0 for each line, because every decode makes a new builder; a temporary
    // therefore has no meaning outside its line.
    Operand temp() { return tmp(m_nextTemp++); }

    // A register as a source: pc reads as the instruction's address + 8 (+ 12 where the
    // processor has already fetched further, as for a register-specified shift).
    Operand source(int64_t r, int pcOffset = 8) const
    {
        // Reading pc gives a constant cut to 32 bits, which lets callers fold addresses by testing
        // for irImm.
        return r == armDecoder::PC ? imm(int64_t(uint32_t(m_address + uint64_t(pcOffset)))) : reg(r);
    }

    // Operands fill the slots of the instruction in list order, destination first where there is
    // one. There is no bound check here; the callers pass at most three.
    void emit(int64_t op, std::initializer_list<Operand> operands = {})
    {
        irInstr instr(op);
        int k = 0;
        for (const Operand &operand : operands) {
            instr.kind[k] = operand.kind;
            instr.value[k] = operand.value;
            ++k;
        }
        line.instrs.append(instr);
    }
    // Carries no operands and refers to the operation just emitted, so nothing may be emitted
    // between that operation and this call.
    void flags() { emit(irTst); }

    irLine line;

private:
    uint64_t m_address;
    int64_t m_nextTemp = 0;
};

// The top four bits shifted up by one, so 0 becomes 1 and 13 becomes 14, while 14 maps to
// irAlways. The value 15 also passes through here, but decode() overrides it.
int64_t condition(uint32_t word)
{
    const uint32_t cond = word >> 28;
    return cond == 14 ? irAlways : int64_t(cond) + 1;
}

irLine failLine()
{
    irLine line;
    line.instrs.append(irInstr(irFail));
    return line;
}

// The order is the encoding: the 4-bit opcode field is compared with these values directly, and
// the tests for TST to CMN rely on those four being adjacent.
enum DataOp { AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };

// These operations take C from the shifter; the others compute C themselves, or read it as ADC
// does, so a "tst" after their shift would spoil it.
bool isLogical(int op)
{
    return op == AND || op == EOR || op == TST || op == TEQ || op == ORR || op == MOV || op == BIC ||
           op == MVN;
}

// Operand 2 of a data-processing instruction, or the register offset of a load or store. When
// shifterCarry is set, the shift that produces it is followed by "tst" so that its carry out
// reaches C (the following operation's own "tst" then sets Z and N from its result).
Operand shifterOperand(LineBuilder &b, uint32_t word, bool immediate, bool shifterCarry,
                       bool allowRegisterShift)
{
    if (immediate) {
        // An 8-bit value rotated right by twice the 4-bit field: 0xFF with field 4 rotates by 8
        // and gives 0xFF000000. The constant is folded unless its carry is wanted, since only an
        // emitted rotate can produce one.
        const uint32_t imm8 = word & 0xFF;
        const uint32_t rotate = ((word >> 8) & 0xF) * 2;
        if (rotate != 0 && shifterCarry) {
            const Operand t = b.temp();
            b.emit(irRor, {t, imm(imm8), imm(rotate)});
            b.flags();
            return t;
        }
        return imm(int64_t(std::rotr(imm8, int(rotate))));
    }
    const int64_t rm = word & 0xF;
    const uint32_t type = (word >> 5) & 3;
    static const int64_t shiftOps[] = {irShl, irShr, irSha, irRor};
    // Bit 4 selects a shift amount held in a register, of which only the low byte counts. Both
    // registers read pc as address + 12 in this form.
    if ((word >> 4) & 1) {
        if (!allowRegisterShift) return imm(0);
        const Operand amount = b.temp();
        b.emit(irAnd, {amount, b.source((word >> 8) & 0xF, 12), imm(0xFF)});
        const Operand t = b.temp();
        b.emit(shiftOps[type], {t, b.source(rm, 12), amount});
        if (shifterCarry) b.flags();
        return t;
    }
    const uint32_t amount = (word >> 7) & 0x1F;
    if (type == 0 && amount == 0) return b.source(rm);
    if (type == 3 && amount == 0) {
        // Rotate right through the carry by one place.
        const Operand carryIn = b.temp(), shifted = b.temp(), result = b.temp();
        // C is read before any "tst" below can change it. It sits in bit 29, so 0x20000000 shifted
        // left by 2 becomes 0x80000000, the bit that enters at the top.
        b.emit(irAnd, {carryIn, reg(armDecoder::PSR), imm(0x20000000)});
        b.emit(irShl, {carryIn, carryIn, imm(2)});
        // This extra rotate is emitted only for its carry, which is bit 0 of the source; its
        // result is not used.
        if (shifterCarry) {
            const Operand out = b.temp();
            b.emit(irRor, {out, b.source(rm), imm(1)});
            b.flags();
        }
        b.emit(irShr, {shifted, b.source(rm), imm(1)});
        b.emit(irOrr, {result, shifted, carryIn});
        return result;
    }
    // A zero amount reaching this point belongs to a right shift and encodes 32, as a left shift
    // by zero and a rotate by zero have already returned.
    const Operand t = b.temp();
    b.emit(shiftOps[type], {t, b.source(rm), imm(amount == 0 ? 32 : amount)});
    if (shifterCarry) b.flags();
    return t;
}

void dataProcessing(LineBuilder &b, uint32_t word, uint64_t address)
{
    const int op = int((word >> 21) & 0xF);
    const bool setFlags = (word >> 20) & 1;
    const int64_t rn = (word >> 16) & 0xF, rd = (word >> 12) & 0xF;
    const bool immediate = (word >> 25) & 1;

    // A compare without the set-flags bit would have no effect, so these encodings serve for moves
    // to and from the status register. Bit 21 tells a write from a read.
    if (!setFlags && op >= TST && op <= CMN) {
        // Status register transfers.
        const bool spsr = (word >> 22) & 1;
        if (!((word >> 21) & 1)) {
            if (spsr)
                b.line = failLine();
            else
                b.emit(irMov, {reg(rd), reg(armDecoder::PSR)});
            return;
        }
        // The operand is built while the arguments are evaluated, so any shift it needs is emitted
        // ahead of this move.
        if (!spsr) b.emit(irMov, {reg(armDecoder::PSR), shifterOperand(b, word, immediate, false, false)});
        return;
    }
    // An unshifted move of lr into pc, such as 0xE1A0F00E, is a function return and not a computed
    // jump.
    if (rd == armDecoder::PC && op == MOV && !immediate && (word & 0xFF0) == 0 &&
        (word & 0xF) == armDecoder::LR) {
        b.emit(irRet);
        return;
    }

    // Must come before the main operation: its shift, and the "tst" that sets C, have to precede
    // the "tst" for the result.
    const Operand op2 = shifterOperand(b, word, immediate, setFlags && isLogical(op), true);
    const Operand n = b.source(rn, ((word >> 4) & 1) && !immediate ? 12 : 8);
    const bool compare = op >= TST && op <= CMN;
    const bool toPc = rd == armDecoder::PC && !compare;
    // Compares need a result only for the flags, and a write to pc becomes a jump, so both compute
    // into a temporary.
    const Operand d = compare || toPc ? b.temp() : reg(rd);
    switch (op) {
    case AND: b.emit(irAnd, {d, n, op2}); break;
    case EOR: b.emit(irXor, {d, n, op2}); break;
    case SUB: b.emit(irSub, {d, n, op2}); break;
    case RSB: b.emit(irSub, {d, op2, n}); break;
    case ADD: b.emit(irAdd, {d, n, op2}); break;
    case ADC: b.emit(irAdc, {d, n, op2}); break;
    case SBC: b.emit(irSbc, {d, n, op2}); break;
    case RSC: b.emit(irSbc, {d, op2, n}); break;
    case TST: b.emit(irAnd, {d, n, op2}); break;
    case TEQ: b.emit(irXor, {d, n, op2}); break;
    case CMP: b.emit(irSub, {d, n, op2}); break;
    case CMN: b.emit(irAdd, {d, n, op2}); break;
    case ORR: b.emit(irOrr, {d, n, op2}); break;
    case MOV: b.emit(irMov, {d, op2}); break;
    case BIC: {
        const Operand inverted = b.temp();
        b.emit(irNot, {inverted, op2});
        b.emit(irAnd, {d, n, inverted});
        break;
    }
    case MVN: b.emit(irNot, {d, op2}); break;
    }
    // Has to stay directly behind the switch, and ahead of the jump, so that it sees the result of
    // the operation.
    if (setFlags || compare) b.flags();
    if (toPc) b.emit(irJmp, {d});
    (void)address;
}

void multiply(LineBuilder &b, uint32_t word)
{
    const bool accumulate = (word >> 21) & 1, setFlags = (word >> 20) & 1;
    const int64_t rd = (word >> 16) & 0xF, rn = (word >> 12) & 0xF, rs = (word >> 8) & 0xF, rm = word & 0xF;
    if (!accumulate) {
        b.emit(irMul, {reg(rd), b.source(rm), b.source(rs)});
        if (setFlags) b.flags();
        return;
    }
    // The product goes through temporaries, so rn is still intact for the addition when it is the
    // same register as rd.
    const Operand product = b.temp(), sum = b.temp();
    b.emit(irMul, {product, b.source(rm), b.source(rs)});
    b.emit(irAdd, {sum, product, b.source(rn)});
    // Only Z and N follow the result: the move's "tst" sets nothing else.
    b.emit(irMov, {reg(rd), sum});
    if (setFlags) b.flags();
}

void singleTransfer(LineBuilder &b, uint32_t word, uint64_t address)
{
    const bool registerOffset = (word >> 25) & 1, pre = (word >> 24) & 1, up = (word >> 23) & 1;
    const bool byte = (word >> 22) & 1, writeBack = (word >> 21) & 1, load = (word >> 20) & 1;
    const int64_t rn = (word >> 16) & 0xF, rd = (word >> 12) & 0xF;
    const int64_t size = byte ? 1 : 4;

    // With pc as base and an immediate offset, the address is folded to a constant: at 0x1000 with
    // offset 0x10 upwards it is 0x1018. In that case updated stays irNone and no write back
    // follows.
    Operand base = b.source(rn);
    Operand effective;
    Operand updated{irNone, 0};
    if (!registerOffset && base.kind == irImm) {
        const uint32_t offset = word & 0xFFF;
        const uint32_t target = up ? uint32_t(base.value) + offset : uint32_t(base.value) - offset;
        effective = pre ? imm(target) : base;
    } else {
        const Operand offset =
            registerOffset ? shifterOperand(b, word, false, false, false) : imm(word & 0xFFF);
        if (offset.kind == irImm && offset.value == 0) {
            updated = base;
        } else {
            updated = b.temp();
            b.emit(up ? irAdd : irSub, {updated, base, offset});
        }
        effective = pre ? updated : base;
    }
    // A stored pc reads as address + 12, while a loaded one goes to a temporary that feeds the
    // jump at the end.
    const Operand value = load && rd == armDecoder::PC ? b.temp() : b.source(rd, 12);
    b.emit(load ? irLd : irSt, {load ? value : value, effective, imm(size)});
    // The base changes only after the access, because a post-indexed transfer uses its old value.
    // If updated is still a register the offset was zero and there is nothing to write.
    if ((!pre || writeBack) && rn != armDecoder::PC && updated.kind != irNone && !(updated.kind == irReg))
        b.emit(irMov, {reg(rn), updated});
    if (load && rd == armDecoder::PC) b.emit(irJmp, {value});
    (void)address;
}

void blockTransfer(LineBuilder &b, uint32_t word)
{
    const bool pre = (word >> 24) & 1, up = (word >> 23) & 1, writeBack = (word >> 21) & 1,
               load = (word >> 20) & 1;
    const int64_t rn = (word >> 16) & 0xF;
    const uint32_t list = word & 0xFFFF;
    const int count = std::popcount(list);
    if (count == 0) {
        b.line = failLine();
        return;
    }
    // The lowest register goes to the lowest address in either direction. For three registers
    // going down, the offsets are -12, -8, -4 with pre and -8, -4, 0 without.
    int64_t first; // offset of the lowest register's word from the base
    if (up)
        first = pre ? 4 : 0;
    else
        first = pre ? -4 * count : -4 * count + 4;
    const Operand base = b.source(rn);

    // All addresses are computed before any transfer or write back, since both may change the base
    // register.
    Operand addresses[16];
    int i = 0;
    for (int r = 0; r < 16; ++r) {
        if (!((list >> r) & 1)) continue;
        const int64_t offset = first + 4 * i++;
        if (load && r == armDecoder::PC) continue; // the return address is not followed
        const Operand t = b.temp();
        if (offset == 0)
            b.emit(irMov, {t, base});
        else
            b.emit(offset > 0 ? irAdd : irSub, {t, base, imm(offset > 0 ? offset : -offset)});
        addresses[r] = t;
    }
    const auto writeBackBase = [&]() {
        if (writeBack && rn != armDecoder::PC) b.emit(up ? irAdd : irSub, {reg(rn), reg(rn), imm(4 * count)});
    };
    if (load) {
        // Writing back first lets a loaded value win when the base is also in the list. Stores do
        // it last, so that a stored base has its original value.
        writeBackBase();
        for (int r = 0; r < 15; ++r) {
            if ((list >> r) & 1) b.emit(irLd, {reg(r), addresses[r], imm(4)});
        }
        if ((list >> 15) & 1) b.emit(irRet);
        return;
    }
    for (int r = 0; r < 16; ++r) {
        if ((list >> r) & 1) b.emit(irSt, {b.source(r, 12), addresses[r], imm(4)});
    }
    writeBackBase();
}

} // namespace

armDecoder::armDecoder(const uint8_t *code, int size, uint64_t base)
    : m_code(code, code + (size > 0 ? size : 0)), m_base(base)
{}

// Fails, leaving out untouched, unless the address is aligned and four whole bytes remain.
// Comparing offset with the size first keeps the subtraction from wrapping.
bool armDecoder::word(uint64_t address, uint32_t *out) const
{
    if (address < m_base || (address & 3) != 0) return false;
    const uint64_t offset = address - m_base;
    if (offset >= m_code.size() || m_code.size() - offset < 4) return false;
    const uint8_t *p = m_code.data() + offset;
    *out = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return true;
}

// Bits 25 to 27 give the broad class, but multiplies and swaps share class 0 with data processing,
// so their narrower patterns must be tested first.
irLine armDecoder::decode(uint64_t address, uint64_t)
{
    uint32_t w;
    if (!word(address, &w)) return failLine();
    LineBuilder b(address);
    b.line.cond = condition(w);
    if ((w >> 28) == 15) {
        // Never executed on ARMv3: an instruction that only falls through.
        b.line.cond = irAlways;
        return b.line;
    }
    const uint32_t kind = (w >> 25) & 7;
    if ((w & 0x0FC000F0) == 0x00000090) {
        multiply(b, w);
    } else if ((w & 0x0FB00FF0) == 0x01000090) {
        const int64_t rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF, rm = w & 0xF;
        const int64_t size = (w >> 22) & 1 ? 1 : 4;
        // The old memory value waits in a temporary until the store is done, so rd may equal rm or
        // rn without spoiling the swap.
        const Operand old = b.temp();
        b.emit(irLd, {old, b.source(rn), imm(size)});
        b.emit(irSt, {b.source(rm), b.source(rn), imm(size)});
        b.emit(irMov, {reg(rd), old});
    } else if (kind == 0 && (w & 0x90) == 0x90) {
        b.line = failLine(); // no halfword transfers before ARMv4
    } else if (kind == 0 || kind == 1) {
        dataProcessing(b, w, address);
    } else if (kind == 2 || (kind == 3 && !((w >> 4) & 1))) {
        singleTransfer(b, w, address);
    } else if (kind == 4) {
        blockTransfer(b, w);
    } else if (kind == 5) {
        // Sign-extends the 24-bit field and multiplies it by 4 in one step. The field 0xFFFFFE
        // gives -8, which cancels the + 8 of pc and makes a branch to itself.
        const int32_t offset = int32_t(w << 8) >> 6;
        const int64_t target = int64_t(uint32_t(address + 8 + uint64_t(int64_t(offset))));
        if ((w >> 24) & 1) {
            b.emit(irCall, {imm(target)});
            b.emit(irMov, {reg(LR), imm(int64_t(uint32_t(address + 4)))});
        } else {
            b.emit(irJmp, {imm(target)});
        }
    } else if (kind == 7 && ((w >> 24) & 1)) {
        b.emit(irCall, {imm(w & 0xFFFFFF)});
    } else {
        b.line = failLine(); // coprocessor and undefined instructions
        // failLine() returned a fresh line, so the condition has to be set again.
        b.line.cond = condition(w);
    }
    return b.line;
}

// The delegate is bound to this object, which must therefore outlive the returned record.
irDecoder armDecoder::record()
{
    irDecoder decoder;
    decoder.decode = ADelegate<irLine(uint64_t, uint64_t)>(this, &armDecoder::decode);
    return decoder;
}

irTarget armDecoder::target()
{
    irTarget target;
    // A name's position is its register number, so the order matters: r0 to r12 are followed by sp
    // at 13, lr at 14, pc at 15 and psr at 16.
    for (int i = 0; i < 13; ++i) target.registers.names.append(AString::format("r%d", i));
    target.registers.names.append("sp").append("lr").append("pc").append("psr");
    target.registers.defaultWidth = 32;
    // The registers that a call may change under the usual ARM calling convention.
    for (const int64_t r : {0, 1, 2, 3, 12, 14}) target.registers.clobbers.append(r);
    target.spRegister = SP;
    target.lrRegister = LR;
    // Each flag is a register and a bit number; bit 29 for C must agree with the mask used for the
    // rotate through carry.
    target.flagN = {PSR, 31};
    target.flagZ = {PSR, 30};
    target.flagC = {PSR, 29};
    target.flagV = {PSR, 28};
    return target;
}
