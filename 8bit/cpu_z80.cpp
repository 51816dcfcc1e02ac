#include "8bit/cpu_z80.h"

#include <array>
#include <bit>
#include <utility>

namespace {

constexpr uint8_t SF = 0x80, ZF = 0x40, YF = 0x20, HF = 0x10, XF = 0x08, PF = 0x04, NF = 0x02, CF = 0x01;

struct FlagTables {
    std::array<uint8_t, 256> parity{}; // 1 where the byte has an even number of set bits
    std::array<uint8_t, 256> sz53{};   // S, Z and the undocumented bits 5 and 3 of a result
    std::array<uint8_t, 256> sz53p{};  // the same plus P/V as parity

    constexpr FlagTables()
    {
        for (int i = 0; i < 256; ++i) {
            const uint8_t p = (std::popcount(unsigned(i)) & 1) ? 0 : 1;
            parity[i] = p;
            sz53[i] = uint8_t((i & (SF | YF | XF)) | (i == 0 ? ZF : 0));
            sz53p[i] = uint8_t(sz53[i] | (p ? PF : 0));
        }
    }
};

constexpr FlagTables kFlags;

} // namespace

cpuZ80::cpuZ80(const AString &name, Platform *owner, int variant_) : Device(name, owner), variant(variant_)
{
    LostRegs = 0;
    cycles = 0;
    registerItem("GPR", static_cast<z80Registers &>(*this),
                 "BC 16@h:/B 8@h,C 8@h;DE 16@h:/D 8@h,E 8@h;HL 16@h:/H 8@h,L 8@h;AF 16@h:/A 8@h,F 8@h;"
                 "IX 16@h:/H 8@h,L 8@h;IY 16@h:/H 8@h,L 8@h;SP 16@h");
    if (variant != 1)
        registerItem("AltGPR", static_cast<z80AltRegisters &>(*this),
                     "BC 16@h:/B 8@h,C 8@h;DE 16@h:/D 8@h,E 8@h;HL 16@h:/H 8@h,L 8@h;AF 16@h:/A 8@h,F 8@h");
    registerItem("PC", PC, "16@h");
    registerItem("LostRegs", LostRegs, "16@h");
    registerItem("R", R, "8");
    registerItem("I", I, "8");
    registerItem("IM", IM, "8@u");
    registerItem("IFF1", IFF1, "8@u");
    registerItem("IFF2", IFF2, "8@u");
    cpuZ80::reset();
}

cpuZ80::~cpuZ80() = default;

void cpuZ80::reset()
{
    BC = DE = HL = AF = IX = IY = SP = 0xFFFF;
    altBC = altDE = altHL = altAF = 0xFFFF;
    PC = 0;
    R = I = IM = 0;
    IFF1 = IFF2 = 0;
    eiShield = false;
    halted = 0;
}

void cpuZ80::initAfterBios()
{
    SP = 0xDFF0;
    AF = 0x0040;
    BC = DE = HL = 0;
    altBC = altDE = altHL = altAF = 0;
    IM = 1;
    LostRegs = 0;
}

bool cpuZ80::loadState(const ATHash<AString, AData> &saved, int version)
{
    // The base checks the whole saved map (version, names, sizes) before it replaces
    // anything, so a state that does not fit leaves the processor as it was.
    if (!Device::loadState(saved, version)) return false;
    eiShield = false;
    halted = -1;
    return true;
}

// The small helpers of the interpreter are folded into the instructions that use them: a
// call per memory word or ALU operation costs as much as the work itself.
#define STELVAR_Z80_INLINE [[gnu::always_inline]] inline

// ---------------------------------------------------------------------------
// Memory, stack and fetch

STELVAR_Z80_INLINE uint16_t cpuZ80::readWord(uint16_t address)
{
    const uint8_t low = readByte(address);
    return uint16_t(low | (readByte(uint16_t(address + 1)) << 8));
}

STELVAR_Z80_INLINE void cpuZ80::writeWord(uint16_t address, uint16_t value)
{
    writeByte(address, uint8_t(value));
    writeByte(uint16_t(address + 1), uint8_t(value >> 8));
}

STELVAR_Z80_INLINE void cpuZ80::push(uint16_t value)
{
    SP -= 2;
    writeWord(SP, value);
}

STELVAR_Z80_INLINE uint16_t cpuZ80::pop()
{
    const uint16_t value = readWord(SP);
    SP += 2;
    return value;
}

// Second opcode byte after a prefix: a memory read (3) plus one refresh state.
uint8_t cpuZ80::fetchPrefixed()
{
    const uint8_t op = busRead(PC++);
    cycles += 4;
    incrementR();
    return op;
}

STELVAR_Z80_INLINE bool cpuZ80::condition(int code) const
{
    const uint8_t f = uint8_t(AF);
    switch (code) {
    case 0: return !(f & ZF);
    case 1: return f & ZF;
    case 2: return !(f & CF);
    case 3: return f & CF;
    case 4: return !(f & PF);
    case 5: return f & PF;
    case 6: return !(f & SF);
    default: return f & SF;
    }
}

STELVAR_Z80_INLINE uint16_t &cpuZ80::pairSP(int index)
{
    switch (index) {
    case 0: return BC;
    case 1: return DE;
    case 2: return HL;
    default: return SP;
    }
}

// ---------------------------------------------------------------------------
// Arithmetic and flags

STELVAR_Z80_INLINE void cpuZ80::add8(uint8_t value)
{
    const unsigned a = regA(), r = a + value;
    regF() = uint8_t(kFlags.sz53[r & 0xFF] | ((a ^ value ^ r) & HF) | (((a ^ r) & (value ^ r) & 0x80) >> 5) |
                     (r >> 8));
    regA() = uint8_t(r);
}

STELVAR_Z80_INLINE void cpuZ80::adc8(uint8_t value)
{
    const unsigned a = regA(), r = a + value + (regF() & CF);
    regF() = uint8_t(kFlags.sz53[r & 0xFF] | ((a ^ value ^ r) & HF) | (((a ^ r) & (value ^ r) & 0x80) >> 5) |
                     (r >> 8));
    regA() = uint8_t(r);
}

namespace {
// Flags of a - value - carry; bits 5 and 3 are left to the caller.
inline uint8_t subtractFlags(unsigned a, unsigned value, unsigned r)
{
    return uint8_t(NF | (kFlags.sz53[r & 0xFF] & (SF | ZF)) | ((a ^ value ^ r) & HF) |
                   (((a ^ value) & (a ^ r) & 0x80) >> 5) | ((r >> 8) & CF));
}
} // namespace

STELVAR_Z80_INLINE void cpuZ80::sub8(uint8_t value)
{
    const unsigned a = regA(), r = a - value;
    regF() = uint8_t(subtractFlags(a, value, r) | (r & (YF | XF)));
    regA() = uint8_t(r);
}

STELVAR_Z80_INLINE void cpuZ80::sbc8(uint8_t value)
{
    const unsigned a = regA(), r = a - value - (regF() & CF);
    regF() = uint8_t(subtractFlags(a, value, r) | (r & (YF | XF)));
    regA() = uint8_t(r);
}

STELVAR_Z80_INLINE uint8_t cpuZ80::inc8(uint8_t value)
{
    const uint8_t r = uint8_t(value + 1);
    regF() = uint8_t((regF() & CF) | kFlags.sz53[r] | ((r & 0x0F) == 0 ? HF : 0) | (r == 0x80 ? PF : 0));
    return r;
}

STELVAR_Z80_INLINE uint8_t cpuZ80::dec8(uint8_t value)
{
    const uint8_t r = uint8_t(value - 1);
    regF() =
        uint8_t((regF() & CF) | NF | kFlags.sz53[r] | ((value & 0x0F) == 0 ? HF : 0) | (r == 0x7F ? PF : 0));
    return r;
}

uint16_t cpuZ80::add16(uint16_t a, uint16_t b)
{
    const unsigned r = unsigned(a) + b;
    LostRegs = uint16_t(a + 1);
    cycles += 7;
    regF() = uint8_t((regF() & (SF | ZF | PF)) | ((r >> 16) & CF) | (((a ^ b ^ r) >> 8) & HF) |
                     ((r >> 8) & (YF | XF)));
    return uint16_t(r);
}

void cpuZ80::adc16(uint16_t value)
{
    const unsigned hl = HL, r = hl + value + (regF() & CF);
    LostRegs = uint16_t(hl + 1);
    cycles += 7;
    regF() = uint8_t(((r >> 16) & CF) | (((hl ^ value ^ r) >> 8) & HF) |
                     (((hl ^ r) & (value ^ r) & 0x8000) >> 13) | ((r >> 8) & (SF | YF | XF)) |
                     ((r & 0xFFFF) == 0 ? ZF : 0));
    HL = uint16_t(r);
}

void cpuZ80::sbc16(uint16_t value)
{
    const unsigned hl = HL, r = hl - value - (regF() & CF);
    LostRegs = uint16_t(hl + 1);
    cycles += 7;
    regF() = uint8_t(NF | ((r >> 16) & CF) | (((hl ^ value ^ r) >> 8) & HF) |
                     (((hl ^ value) & (hl ^ r) & 0x8000) >> 13) | ((r >> 8) & (SF | YF | XF)) |
                     ((r & 0xFFFF) == 0 ? ZF : 0));
    HL = uint16_t(r);
}

// AND sets H; OR and XOR clear it. C and N are cleared, P/V is parity.
STELVAR_Z80_INLINE void cpuZ80::logicFlags(uint8_t extra)
{
    regF() = uint8_t(kFlags.sz53p[regA()] | extra);
}

// ADD, ADC, SUB, SBC, AND, XOR, OR, CP by the 3-bit operation field of the opcode.
STELVAR_Z80_INLINE void cpuZ80::alu(int operation, uint8_t value)
{
    switch (operation) {
    case 0: add8(value); break;
    case 1: adc8(value); break;
    case 2: sub8(value); break;
    case 3: sbc8(value); break;
    case 4:
        regA() &= value;
        logicFlags(HF);
        break;
    case 5:
        regA() ^= value;
        logicFlags(0);
        break;
    case 6:
        regA() |= value;
        logicFlags(0);
        break;
    default: {
        // CP: flags of the subtraction, bits 5 and 3 from the operand.
        const unsigned a = regA(), r = a - value;
        regF() = uint8_t(subtractFlags(a, value, r) | (value & (YF | XF)));
        break;
    }
    }
}

// RLC, RRC, RL, RR, SLA, SRA, SLL, SRL by the 3-bit operation field of a CB opcode.
uint8_t cpuZ80::rotateShift(int operation, uint8_t value)
{
    unsigned r, carry;
    switch (operation) {
    case 0:
        carry = value >> 7;
        r = (value << 1) | carry;
        break;
    case 1:
        carry = value & 1;
        r = (value >> 1) | (carry << 7);
        break;
    case 2:
        carry = value >> 7;
        r = (value << 1) | (regF() & CF);
        break;
    case 3:
        carry = value & 1;
        r = (value >> 1) | ((regF() & CF) << 7);
        break;
    case 4:
        carry = value >> 7;
        r = value << 1;
        break;
    case 5:
        carry = value & 1;
        r = (value >> 1) | (value & 0x80);
        break;
    case 6:
        carry = value >> 7;
        r = (value << 1) | 1;
        break;
    default:
        carry = value & 1;
        r = value >> 1;
        break;
    }
    r &= 0xFF;
    regF() = uint8_t(kFlags.sz53p[r] | carry);
    return uint8_t(r);
}

// BIT b: bits 5 and 3 come from 'undocumented', which depends on the operand form.
void cpuZ80::bitTest(int bit, uint8_t value, uint8_t undocumented)
{
    const bool set = (value >> bit) & 1;
    regF() = uint8_t((regF() & CF) | HF | (set ? 0 : (ZF | PF)) | (bit == 7 && set ? SF : 0) |
                     (undocumented & (YF | XF)));
}

// Flags shared by INI, IND, OUTI, OUTD and their repeats; B has already been decremented.
void cpuZ80::blockIOFlags(uint8_t value, unsigned k)
{
    const uint8_t b = regB();
    regF() = uint8_t(kFlags.sz53[b] | ((value & 0x80) ? NF : 0) | (k > 0xFF ? (HF | CF) : 0) |
                     (kFlags.parity[(k & 7) ^ b] ? PF : 0));
}

// ---------------------------------------------------------------------------
// Fetch, HALT, EI and interrupts

int cpuZ80::step()
{
    int total = 0;
    int eiRun = 0;
    for (;;) {
        eiShield = false;
        halted = 0; // HALT sets it again while the processor stays on it
        cycles = 4;
        const uint8_t op = busRead(PC++);
        incrementR();
        execute(op);
        total += cycles;
        // EI makes the following instruction part of the same step, so no maskable
        // interrupt can come between them. A long run of EIs is cut after a bound;
        // the shield stays up, so the instruction that follows is still protected.
        if (!eiShield || ++eiRun >= kMaxEiRun) break;
    }
    return total;
}

// A halted processor sits on its HALT with PC pointing at it; an interrupt
// returns to the instruction after it.
void cpuZ80::acknowledgeHalt()
{
    const bool onHalt = busRead(PC) == 0x76;
    if (halted > 0 || (halted < 0 && onHalt)) ++PC;
    halted = 0;
}

int cpuZ80::nmi()
{
    acknowledgeHalt();
    incrementR();
    eiShield = false;
    IFF2 = IFF1;
    IFF1 = 0;
    push(PC);
    PC = LostRegs = 0x0066;
    return 11;
}

int cpuZ80::irq(uint8_t bus)
{
    if (!IFF1 || eiShield) return 0;
    acknowledgeHalt();
    incrementR();
    IFF1 = IFF2 = 0;
    switch (IM) {
    case 0:
        // The interrupting device supplies an opcode; its operands come from memory.
        cycles = 0;
        execute(bus);
        return cycles + 2;
    case 1:
        push(PC);
        PC = LostRegs = 0x0038;
        return 13;
    default: {
        // Mode 2; a restored IM above 2 behaves the same.
        push(PC);
        const uint16_t table = uint16_t(((I << 8) | bus) & 0xFFFE);
        PC = LostRegs = readWord(table);
        return 19;
    }
    }
}

// ---------------------------------------------------------------------------
// Unprefixed opcodes

void cpuZ80::execute(uint8_t op)
{
    switch (op) {
    case 0x00: break; // NOP

    case 0x01:
    case 0x11:
    case 0x21:
    case 0x31: // LD rr,nn
        pairSP(op >> 4) = fetchWord();
        break;

    case 0x02: // LD (BC),A
        writeByte(BC, regA());
        LostRegs = uint16_t((regA() << 8) | ((BC + 1) & 0xFF));
        break;
    case 0x12: // LD (DE),A
        writeByte(DE, regA());
        LostRegs = uint16_t((regA() << 8) | ((DE + 1) & 0xFF));
        break;
    case 0x0A: // LD A,(BC)
        regA() = readByte(BC);
        LostRegs = uint16_t(BC + 1);
        break;
    case 0x1A: // LD A,(DE)
        regA() = readByte(DE);
        LostRegs = uint16_t(DE + 1);
        break;
    case 0x22: // LD (nn),HL
    {
        const uint16_t address = fetchWord();
        writeWord(address, HL);
        LostRegs = uint16_t(address + 1);
        break;
    }
    case 0x2A: // LD HL,(nn)
    {
        const uint16_t address = fetchWord();
        HL = readWord(address);
        LostRegs = uint16_t(address + 1);
        break;
    }
    case 0x32: // LD (nn),A
    {
        const uint16_t address = fetchWord();
        writeByte(address, regA());
        LostRegs = uint16_t((regA() << 8) | ((address + 1) & 0xFF));
        break;
    }
    case 0x3A: // LD A,(nn)
    {
        const uint16_t address = fetchWord();
        regA() = readByte(address);
        LostRegs = uint16_t(address + 1);
        break;
    }

    case 0x03:
    case 0x13:
    case 0x23:
    case 0x33: // INC rr
        ++pairSP(op >> 4);
        cycles += 2;
        break;
    case 0x0B:
    case 0x1B:
    case 0x2B:
    case 0x3B: // DEC rr
        --pairSP(op >> 4);
        cycles += 2;
        break;

    case 0x04:
    case 0x0C:
    case 0x14:
    case 0x1C:
    case 0x24:
    case 0x2C:
    case 0x3C: // INC r
        reg8(op >> 3) = inc8(reg8(op >> 3));
        break;
    case 0x05:
    case 0x0D:
    case 0x15:
    case 0x1D:
    case 0x25:
    case 0x2D:
    case 0x3D: // DEC r
        reg8(op >> 3) = dec8(reg8(op >> 3));
        break;
    case 0x34: // INC (HL)
    {
        const uint8_t v = readByte(HL);
        cycles += 1;
        writeByte(HL, inc8(v));
        break;
    }
    case 0x35: // DEC (HL)
    {
        const uint8_t v = readByte(HL);
        cycles += 1;
        writeByte(HL, dec8(v));
        break;
    }

    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E:
    case 0x26:
    case 0x2E:
    case 0x3E: // LD r,n
        reg8(op >> 3) = fetchOperand();
        break;
    case 0x36: // LD (HL),n
        writeByte(HL, fetchOperand());
        break;

    case 0x07: // RLCA
    {
        const uint8_t a = uint8_t((regA() << 1) | (regA() >> 7));
        regA() = a;
        regF() = uint8_t((regF() & (SF | ZF | PF)) | (a & (YF | XF | CF)));
        break;
    }
    case 0x0F: // RRCA
    {
        const uint8_t carry = regA() & 1;
        const uint8_t a = uint8_t((regA() >> 1) | (carry << 7));
        regA() = a;
        regF() = uint8_t((regF() & (SF | ZF | PF)) | (a & (YF | XF)) | carry);
        break;
    }
    case 0x17: // RLA
    {
        const uint8_t carry = regA() >> 7;
        const uint8_t a = uint8_t((regA() << 1) | (regF() & CF));
        regA() = a;
        regF() = uint8_t((regF() & (SF | ZF | PF)) | (a & (YF | XF)) | carry);
        break;
    }
    case 0x1F: // RRA
    {
        const uint8_t carry = regA() & 1;
        const uint8_t a = uint8_t((regA() >> 1) | ((regF() & CF) << 7));
        regA() = a;
        regF() = uint8_t((regF() & (SF | ZF | PF)) | (a & (YF | XF)) | carry);
        break;
    }
    case 0x27: // DAA
    {
        const uint8_t a = regA(), f = regF();
        uint8_t correction = 0, carry = 0;
        if ((f & HF) || (a & 0x0F) > 9) correction |= 0x06;
        if ((f & CF) || a > 0x99) {
            correction |= 0x60;
            carry = CF;
        }
        const uint8_t r = uint8_t((f & NF) ? a - correction : a + correction);
        regA() = r;
        regF() = uint8_t(kFlags.sz53p[r] | (f & NF) | ((a ^ r) & HF) | carry);
        break;
    }
    case 0x2F: // CPL
        regA() = uint8_t(~regA());
        regF() = uint8_t((regF() & (SF | ZF | PF | CF)) | HF | NF | (regA() & (YF | XF)));
        break;
    case 0x37: // SCF
        regF() = uint8_t((regF() & (SF | ZF | PF)) | (regA() & (YF | XF)) | CF);
        break;
    case 0x3F: // CCF
    {
        const uint8_t f = regF();
        regF() = uint8_t((f & (SF | ZF | PF)) | ((f & CF) ? HF : CF) | (regA() & (YF | XF)));
        break;
    }

    case 0x08: // EX AF,AF'
        std::swap(AF, altAF);
        break;
    case 0x10: // DJNZ e
    {
        cycles += 1;
        const int8_t e = int8_t(fetchOperand());
        if (--regB() != 0) {
            PC = uint16_t(PC + e);
            cycles += 5;
        }
        break;
    }
    case 0x18: // JR e
    {
        const int8_t e = int8_t(fetchOperand());
        PC = uint16_t(PC + e);
        cycles += 5;
        break;
    }
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: // JR cc,e
    {
        const int8_t e = int8_t(fetchOperand());
        if (condition((op >> 3) & 3)) {
            PC = uint16_t(PC + e);
            cycles += 5;
        }
        break;
    }

    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39: // ADD HL,rr
        HL = add16(HL, pairSP(op >> 4));
        break;

    case 0x76: // HALT: stay on this opcode until an interrupt moves past it
        --PC;
        halted = 1;
        break;

    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x4F:
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x57:
    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5D:
    case 0x5F:
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65:
    case 0x67:
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6C:
    case 0x6D:
    case 0x6F:
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7B:
    case 0x7C:
    case 0x7D:
    case 0x7F: // LD r,r'
        reg8((op >> 3) & 7) = reg8(op & 7);
        break;
    case 0x46:
    case 0x4E:
    case 0x56:
    case 0x5E:
    case 0x66:
    case 0x6E:
    case 0x7E: // LD r,(HL)
        reg8((op >> 3) & 7) = readByte(HL);
        break;
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x77: // LD (HL),r
        writeByte(HL, reg8(op & 7));
        break;

    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8A:
    case 0x8B:
    case 0x8C:
    case 0x8D:
    case 0x8F:
    case 0x90:
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x97:
    case 0x98:
    case 0x99:
    case 0x9A:
    case 0x9B:
    case 0x9C:
    case 0x9D:
    case 0x9F:
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA5:
    case 0xA7:
    case 0xA8:
    case 0xA9:
    case 0xAA:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAF:
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB7:
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBF: // ALU A,r
        alu((op >> 3) & 7, reg8(op & 7));
        break;
    case 0x86:
    case 0x8E:
    case 0x96:
    case 0x9E:
    case 0xA6:
    case 0xAE:
    case 0xB6:
    case 0xBE: // ALU A,(HL)
        alu((op >> 3) & 7, readByte(HL));
        break;
    case 0xC6:
    case 0xCE:
    case 0xD6:
    case 0xDE:
    case 0xE6:
    case 0xEE:
    case 0xF6:
    case 0xFE: // ALU A,n
        alu((op >> 3) & 7, fetchOperand());
        break;

    case 0xC0:
    case 0xC8:
    case 0xD0:
    case 0xD8:
    case 0xE0:
    case 0xE8:
    case 0xF0:
    case 0xF8: // RET cc
        // Unlike RET, the conditional return leaves the hidden address latch alone.
        cycles += 1;
        if (condition((op >> 3) & 7)) PC = pop();
        break;
    case 0xC9: // RET
        PC = LostRegs = pop();
        break;
    case 0xC1:
    case 0xD1:
    case 0xE1: // POP rr
        pairSP((op >> 4) & 3) = pop();
        break;
    case 0xF1: // POP AF
        AF = pop();
        break;
    case 0xC5:
    case 0xD5:
    case 0xE5: // PUSH rr
        cycles += 1;
        push(pairSP((op >> 4) & 3));
        break;
    case 0xF5: // PUSH AF
        cycles += 1;
        push(AF);
        break;

    case 0xC2:
    case 0xCA:
    case 0xD2:
    case 0xDA:
    case 0xE2:
    case 0xEA:
    case 0xF2:
    case 0xFA: // JP cc,nn
    {
        const uint16_t address = fetchWord();
        LostRegs = address;
        if (condition((op >> 3) & 7)) PC = address;
        break;
    }
    case 0xC3: // JP nn
        PC = LostRegs = fetchWord();
        break;
    case 0xC4:
    case 0xCC:
    case 0xD4:
    case 0xDC:
    case 0xE4:
    case 0xEC:
    case 0xF4:
    case 0xFC: // CALL cc,nn
    {
        const uint16_t address = fetchWord();
        LostRegs = address;
        if (condition((op >> 3) & 7)) {
            cycles += 1;
            push(PC);
            PC = address;
        }
        break;
    }
    case 0xCD: // CALL nn
    {
        const uint16_t address = fetchWord();
        LostRegs = address;
        cycles += 1;
        push(PC);
        PC = address;
        break;
    }
    case 0xC7:
    case 0xCF:
    case 0xD7:
    case 0xDF:
    case 0xE7:
    case 0xEF:
    case 0xF7:
    case 0xFF: // RST p
        cycles += 1;
        push(PC);
        PC = LostRegs = uint16_t(op & 0x38);
        break;

    case 0xCB: // CB prefix
        executeCB(fetchPrefixed());
        break;
    case 0xED: // ED prefix
        executeED(fetchPrefixed());
        break;
    case 0xDD: // DD and FD prefixes: IX or IY in place of HL
    case 0xFD: {
        // A prefix followed by another DD, FD or ED ends here; the next step fetches
        // that prefix afresh, so runs of prefixes never nest.
        const uint8_t next = busRead(PC);
        if (next == 0xDD || next == 0xFD || next == 0xED) break;
        executeIndexed(fetchPrefixed(), op == 0xDD ? IX : IY);
        break;
    }

    case 0xD3: // OUT (n),A
    {
        const uint8_t n = fetchOperand();
        writePort(uint16_t((regA() << 8) | n), regA());
        LostRegs = uint16_t((regA() << 8) | ((n + 1) & 0xFF));
        break;
    }
    case 0xDB: // IN A,(n)
    {
        const uint8_t n = fetchOperand();
        regA() = readPort(uint16_t((regA() << 8) | n));
        LostRegs = uint16_t((regA() << 8) | ((n + 1) & 0xFF));
        break;
    }
    case 0xD9: // EXX
        std::swap(BC, altBC);
        std::swap(DE, altDE);
        std::swap(HL, altHL);
        break;
    case 0xE3: // EX (SP),HL
    {
        const uint16_t value = readWord(SP);
        cycles += 3;
        writeWord(SP, HL);
        HL = LostRegs = value;
        break;
    }
    case 0xE9: // JP (HL)
        PC = HL;
        break;
    case 0xEB: // EX DE,HL
        std::swap(DE, HL);
        break;
    case 0xF3: // DI
        IFF1 = IFF2 = 0;
        break;
    case 0xF9: // LD SP,HL
        SP = HL;
        cycles += 2;
        break;
    case 0xFB: // EI
        IFF1 = IFF2 = 1;
        eiShield = true;
        break;
    }
}

// ---------------------------------------------------------------------------
// CB prefix: rotates, shifts, BIT, RES, SET

void cpuZ80::executeCB(uint8_t op)
{
    const int index = op & 7;
    const int field = (op >> 3) & 7;
    if (index != 6) {
        uint8_t &reg = reg8(index);
        switch (op >> 6) {
        case 0: reg = rotateShift(field, reg); break;
        case 1: bitTest(field, reg, reg); break;
        case 2: reg = uint8_t(reg & ~(1 << field)); break;
        default: reg = uint8_t(reg | (1 << field)); break;
        }
        return;
    }
    const uint8_t v = readByte(HL);
    cycles += 1;
    switch (op >> 6) {
    case 0: writeByte(HL, rotateShift(field, v)); break;
    case 1: bitTest(field, v, uint8_t(LostRegs >> 8)); break;
    case 2: writeByte(HL, uint8_t(v & ~(1 << field))); break;
    default: writeByte(HL, uint8_t(v | (1 << field))); break;
    }
}

// ---------------------------------------------------------------------------
// ED prefix

void cpuZ80::blockTransfer(uint8_t op)
{
    const bool decrement = op & 0x08;
    const bool repeat = op & 0x10;
    const int step = decrement ? -1 : 1;
    bool again = false;
    switch (op & 3) {
    case 0: // LDI, LDD, LDIR, LDDR
    {
        const uint8_t v = readByte(HL);
        writeByte(DE, v);
        cycles += 2;
        DE = uint16_t(DE + step);
        HL = uint16_t(HL + step);
        --BC;
        const uint8_t n = uint8_t(regA() + v);
        regF() = uint8_t((regF() & (SF | ZF | CF)) | (n & XF) | ((n & 0x02) << 4) | (BC ? PF : 0));
        again = BC != 0;
        break;
    }
    case 1: // CPI, CPD, CPIR, CPDR
    {
        const uint8_t v = readByte(HL);
        cycles += 5;
        const unsigned a = regA(), r = a - v;
        const uint8_t h = (a ^ v ^ r) & HF;
        const uint8_t n = uint8_t(r - (h ? 1 : 0));
        HL = uint16_t(HL + step);
        --BC;
        LostRegs = uint16_t(LostRegs + step);
        regF() = uint8_t((regF() & CF) | NF | h | (kFlags.sz53[r & 0xFF] & (SF | ZF)) | (n & XF) |
                         ((n & 0x02) << 4) | (BC ? PF : 0));
        again = BC != 0 && !(regF() & ZF);
        break;
    }
    case 2: // INI, IND, INIR, INDR
    {
        cycles += 1;
        const uint8_t v = readPort(BC);
        writeByte(HL, v);
        LostRegs = uint16_t(BC + step);
        --regB();
        HL = uint16_t(HL + step);
        blockIOFlags(v, v + ((regC() + step) & 0xFF));
        again = regB() != 0;
        break;
    }
    default: // OUTI, OUTD, OTIR, OTDR
    {
        cycles += 1;
        const uint8_t v = readByte(HL);
        --regB();
        LostRegs = uint16_t(BC + step);
        writePort(BC, v);
        HL = uint16_t(HL + step);
        blockIOFlags(v, v + regL());
        again = regB() != 0;
        break;
    }
    }
    if (repeat && again) {
        PC -= 2;
        cycles += 5;
        if ((op & 3) < 2) LostRegs = uint16_t(PC + 1);
    }
}

void cpuZ80::executeED(uint8_t op)
{
    if (op >= 0xA0 && op <= 0xBB && (op & 0x04) == 0) {
        blockTransfer(op);
        return;
    }
    if (op < 0x40 || op > 0x7F) return; // no meaning: 8 cycles and nothing else

    const int field = (op >> 3) & 7;
    switch (op & 7) {
    case 0: // IN r,(C); ED 70 sets only the flags
    {
        const uint8_t v = readPort(BC);
        if (field == 6) {
            const uint8_t masked = v & 0xED;
            regF() = uint8_t((v & (SF | YF | XF | CF)) | (masked == 0 ? ZF : 0) |
                             (kFlags.parity[masked] ? PF : 0));
            break;
        }
        if (field == 7) LostRegs = uint16_t(BC + 1);
        reg8(field) = v;
        regF() = uint8_t((regF() & CF) | kFlags.sz53p[v]);
        break;
    }
    case 1: // OUT (C),r; ED 71 writes 0
        if (field == 7) LostRegs = uint16_t(BC + 1);
        writePort(BC, field == 6 ? 0 : reg8(field));
        break;
    case 2: // SBC HL,rr / ADC HL,rr
        if (field & 1)
            adc16(pairSP(field >> 1));
        else
            sbc16(pairSP(field >> 1));
        break;
    case 3: // LD (nn),rr / LD rr,(nn)
    {
        const uint16_t address = fetchWord();
        if (field & 1)
            pairSP(field >> 1) = readWord(address);
        else
            writeWord(address, pairSP(field >> 1));
        LostRegs = uint16_t(address + 1);
        break;
    }
    case 4: // NEG, all eight encodings
    {
        const uint8_t value = regA();
        regA() = 0;
        sub8(value);
        break;
    }
    case 5: // RETN, RETI and their duplicates
        IFF1 = IFF2;
        PC = LostRegs = pop();
        break;
    case 6: // IM 0/1/2
        IM = (field & 3) == 2 ? 1 : (field & 3) == 3 ? 2 : 0;
        break;
    default:
        switch (field) {
        case 0:
            cycles += 1;
            I = regA();
            break; // LD I,A
        case 1:
            cycles += 1;
            R = regA();
            break; // LD R,A
        case 2:    // LD A,I
        case 3:    // LD A,R
            cycles += 1;
            regA() = field == 2 ? I : R;
            regF() = uint8_t((regF() & CF) | kFlags.sz53[regA()] | (IFF2 ? PF : 0));
            break;
        case 4: // RRD
        case 5: // RLD
        {
            const uint8_t v = readByte(HL);
            cycles += 4;
            const uint8_t a = regA();
            if (field == 4) {
                writeByte(HL, uint8_t((a << 4) | (v >> 4)));
                regA() = uint8_t((a & 0xF0) | (v & 0x0F));
            } else {
                writeByte(HL, uint8_t((v << 4) | (a & 0x0F)));
                regA() = uint8_t((a & 0xF0) | (v >> 4));
            }
            regF() = uint8_t((regF() & CF) | kFlags.sz53p[regA()]);
            LostRegs = uint16_t(HL + 1);
            break;
        }
        default: // ED 77, ED 7F
            break;
        }
        break;
    }
}

// ---------------------------------------------------------------------------
// DD and FD prefixes

void cpuZ80::executeIndexed(uint8_t op, uint16_t &index)
{
    uint8_t *const indexBytes = reinterpret_cast<uint8_t *>(&index);
    // Register operand with H and L replaced by the halves of the index register.
    auto regX = [&](int reg) -> uint8_t & {
        if (reg == 4) return indexBytes[1];
        if (reg == 5) return indexBytes[0];
        return reg8(reg);
    };
    // (IX+d): the displacement byte, then 5 internal states.
    auto displaced = [&]() -> uint16_t {
        const int8_t d = int8_t(fetchOperand());
        const uint16_t address = uint16_t(index + d);
        LostRegs = address;
        return address;
    };

    switch (op) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39: // ADD IX,rr
    {
        const int pair = op >> 4;
        index = add16(index, pair == 2 ? index : pairSP(pair));
        break;
    }
    case 0x21: // LD IX,nn
        index = fetchWord();
        break;
    case 0x22: // LD (nn),IX
        writeWord(fetchWord(), index);
        break;
    case 0x2A: // LD IX,(nn)
        index = readWord(fetchWord());
        break;
    case 0x23: // INC IX
        ++index;
        cycles += 2;
        break;
    case 0x2B: // DEC IX
        --index;
        cycles += 2;
        break;
    case 0x24:
    case 0x2C: // INC IXH / IXL
        regX(op >> 3) = inc8(regX(op >> 3));
        break;
    case 0x25:
    case 0x2D: // DEC IXH / IXL
        regX(op >> 3) = dec8(regX(op >> 3));
        break;
    case 0x26:
    case 0x2E: // LD IXH,n / LD IXL,n
        regX(op >> 3) = fetchOperand();
        break;
    case 0x34: // INC (IX+d)
    case 0x35: // DEC (IX+d)
    {
        const uint16_t address = displaced();
        cycles += 5;
        const uint8_t v = readByte(address);
        cycles += 1;
        writeByte(address, op == 0x34 ? inc8(v) : dec8(v));
        break;
    }
    case 0x36: // LD (IX+d),n
    {
        const uint16_t address = displaced();
        const uint8_t n = fetchOperand();
        cycles += 2;
        writeByte(address, n);
        break;
    }

    case 0x44:
    case 0x45:
    case 0x4C:
    case 0x4D:
    case 0x54:
    case 0x55:
    case 0x5C:
    case 0x5D:
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65:
    case 0x67:
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6C:
    case 0x6D:
    case 0x6F:
    case 0x7C:
    case 0x7D: // LD between IXH/IXL and the other registers
        regX((op >> 3) & 7) = regX(op & 7);
        break;
    case 0x46:
    case 0x4E:
    case 0x56:
    case 0x5E:
    case 0x66:
    case 0x6E:
    case 0x7E: // LD r,(IX+d)
    {
        const uint16_t address = displaced();
        cycles += 5;
        reg8((op >> 3) & 7) = readByte(address);
        break;
    }
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x77: // LD (IX+d),r
    {
        const uint16_t address = displaced();
        cycles += 5;
        writeByte(address, reg8(op & 7));
        break;
    }

    case 0x84:
    case 0x85:
    case 0x8C:
    case 0x8D:
    case 0x94:
    case 0x95:
    case 0x9C:
    case 0x9D:
    case 0xA4:
    case 0xA5:
    case 0xAC:
    case 0xAD:
    case 0xB4:
    case 0xB5:
    case 0xBC:
    case 0xBD: // ALU A,IXH/IXL
        alu((op >> 3) & 7, regX(op & 7));
        break;
    case 0x86:
    case 0x8E:
    case 0x96:
    case 0x9E:
    case 0xA6:
    case 0xAE:
    case 0xB6:
    case 0xBE: // ALU A,(IX+d)
    {
        const uint16_t address = displaced();
        cycles += 5;
        alu((op >> 3) & 7, readByte(address));
        break;
    }

    case 0xCB: // DD CB d op: displacement and opcode are plain reads, R does not move
    {
        const int8_t d = int8_t(readByte(PC));
        const uint8_t sub = readByte(uint16_t(PC + 1));
        PC += 2;
        cycles += 3;
        executeIndexedCB(uint16_t(index + d), sub);
        break;
    }
    case 0xE1: // POP IX
        index = pop();
        break;
    case 0xE3: // EX (SP),IX
    {
        const uint16_t value = readWord(SP);
        cycles += 3;
        writeWord(SP, index);
        index = LostRegs = value;
        break;
    }
    case 0xE5: // PUSH IX
        cycles += 1;
        push(index);
        break;
    case 0xE9: // JP (IX)
        PC = index;
        break;
    case 0xF9: // LD SP,IX
        SP = index;
        cycles += 2;
        break;

    default: // no indexed form: the plain instruction after the 8 cycles of the two fetches
        execute(op);
        break;
    }
}

void cpuZ80::executeIndexedCB(uint16_t address, uint8_t op)
{
    const int field = (op >> 3) & 7;
    const int target = op & 7;
    const uint8_t v = readByte(address);
    uint8_t r;
    switch (op >> 6) {
    case 0: r = rotateShift(field, v); break;
    case 1:
        // Bits 5 and 3 leak from the address for the documented encoding, from the byte otherwise.
        bitTest(field, v, target == 6 ? uint8_t(address >> 8) : v);
        return;
    case 2: r = uint8_t(v & ~(1 << field)); break;
    default: r = uint8_t(v | (1 << field)); break;
    }
    writeByte(address, r);
    if (target != 6) reg8(target) = r;
}
