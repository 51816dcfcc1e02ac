#include "3do/cpu_arm.h"

#include <algorithm>
#include <bit>

// Mode bits -> bank number. Only six of the 32 encodings are modes of a 32-bit ARMv3 core;
// the rest select no bank, and nothing indexed by bank number is ever reached through them.
const uint8_t cpuARM::bankTable[32] = {
    noBank,   noBank,  noBank,  noBank,    noBank, noBank, noBank, noBank,    // 0x00-0x07
    noBank,   noBank,  noBank,  noBank,    noBank, noBank, noBank, noBank,    // 0x08-0x0F
    bankUSER, bankFIQ, bankIRQ, bankSVC,   noBank, noBank, noBank, bankABORT, // 0x10-0x17
    noBank,   noBank,  noBank,  bankUNDEF, noBank, noBank, noBank, noBank,    // 0x18-0x1F
};

// Bit NZCV (N = 8, Z = 4, C = 2, V = 1) of a word is set when its condition passes.
const uint16_t cpuARM::conditionTable[16] = {
    0xF0F0, // EQ  Z
    0x0F0F, // NE  !Z
    0xCCCC, // CS  C
    0x3333, // CC  !C
    0xFF00, // MI  N
    0x00FF, // PL  !N
    0xAAAA, // VS  V
    0x5555, // VC  !V
    0x0C0C, // HI  C && !Z
    0xF3F3, // LS  !C || Z
    0xAA55, // GE  N == V
    0x55AA, // LT  N != V
    0x0A05, // GT  !Z && N == V
    0xF5FA, // LE  Z || N != V
    0xFFFF, // AL
    0x0000, // NV  never
};

namespace {

constexpr uint32_t bitP = 1u << 24, bitU = 1u << 23, bitB = 1u << 22, bitS = 1u << 22, bitW = 1u << 21,
                   bitL = 1u << 20, bitSetFlags = 1u << 20;

// R15 as an operand: the live PC holds I + 4 while an instruction runs; most operands see
// the prefetch at I + 8, the later pipeline stages (register-specified shifts, stored
// values, block bases) see I + 12.
inline uint32_t pcPlus(uint32_t n, uint32_t extra)
{
    return n == 15 ? extra : 0;
}

inline uint32_t nzOf(uint32_t result)
{
    return (result & 0x80000000u) | (result == 0 ? 0x40000000u : 0u);
}

} // namespace

cpuARM::cpuARM(const AString &name, Device *parent) : Device(name, parent)
{
    registerItems();
}

cpuARM::~cpuARM() = default;

void cpuARM::callModeHook()
{
    modeHook(cpsr);
}

uint32_t *cpuARM::stackBank(uint8_t bank)
{
    switch (bank) {
    case bankFIQ: return fiqBank + 5;
    case bankIRQ: return irqBank;
    case bankSVC: return svcBank;
    case bankABORT: return abtBank;
    case bankUNDEF: return undBank;
    default: return userBank + 5;
    }
}

void cpuARM::reset()
{
    cycles = 0;
    std::fill(std::begin(gpr), std::end(gpr), 0u);
    std::fill(std::begin(userBank), std::end(userBank), 0u);
    std::fill(std::begin(svcBank), std::end(svcBank), 0u);
    std::fill(std::begin(abtBank), std::end(abtBank), 0u);
    std::fill(std::begin(fiqBank), std::end(fiqBank), 0u);
    std::fill(std::begin(irqBank), std::end(irqBank), 0u);
    std::fill(std::begin(undBank), std::end(undBank), 0u);
    std::fill(std::begin(spsr), std::end(spsr), 0u);
    switchBanks(0xD3);
    cpsr = 0xD3; // SVC, IRQ and FIQ disabled
    callModeHook();
    Device::reset();
}

void cpuARM::switchBanks(uint32_t newMode)
{
    const uint8_t from = bankOf(cpsr), to = bankOf(newMode);
    if (from == noBank || to == noBank || from == to) return;
    // Park the outgoing copies.
    if (from == bankFIQ) {
        std::copy(gpr + 8, gpr + 13, fiqBank);
        std::copy(userBank, userBank + 5, gpr + 8);
    }
    uint32_t *out = stackBank(from);
    out[0] = gpr[13];
    out[1] = gpr[14];
    // Bring in the new ones.
    if (to == bankFIQ) {
        std::copy(gpr + 8, gpr + 13, userBank);
        std::copy(fiqBank, fiqBank + 5, gpr + 8);
    }
    const uint32_t *in = stackBank(to);
    gpr[13] = in[0];
    gpr[14] = in[1];
}

void cpuARM::setCPSR(uint32_t value)
{
    switchBanks(value | modeUSER);
    cpsr = (value & 0xF00000DFu) | modeUSER;
    callModeHook();
}

uint32_t *cpuARM::getReg(int n, int mode)
{
    if (n < 0 || n > 15) return nullptr;
    const uint8_t current = bankOf(cpsr);
    if (mode < 0 || uint32_t(mode & modeMask) == (cpsr & modeMask) || n <= 7 || n == 15) return gpr + n;
    const uint8_t target = bankOf(uint32_t(mode));
    if (target == noBank || target == current) return gpr + n;
    if (n <= 12) {
        if (target == bankFIQ) return fiqBank + (n - 8);
        return current == bankFIQ ? userBank + (n - 8) : gpr + n;
    }
    return stackBank(target) + (n - 13);
}

uint32_t *cpuARM::getPSR(int mode)
{
    if (mode == int(modeUSER) && (cpsr & modeMask) != modeUSER) {
        const uint8_t bank = bankOf(cpsr);
        if (bank != noBank) return spsr + bank;
    }
    return &cpsr;
}

uint32_t cpuARM::userReg(int n) const
{
    n &= 15;
    const uint8_t bank = bankOf(cpsr);
    if ((n >= 8 && n <= 12 && bank == bankFIQ) || (n >= 13 && n <= 14 && bank != bankUSER && bank != noBank))
        return userBank[n - 8];
    return gpr[n];
}

void cpuARM::setUserReg(int n, uint32_t value)
{
    n &= 15;
    const uint8_t bank = bankOf(cpsr);
    if ((n >= 8 && n <= 12 && bank == bankFIQ) || (n >= 13 && n <= 14 && bank != bankUSER && bank != noBank))
        userBank[n - 8] = value;
    else
        gpr[n] = value;
}

uint32_t cpuARM::shift(uint32_t value, uint32_t amount, uint32_t type)
{
    switch (type) {
    case 0: // LSL
        if (amount == 0) break;
        if (amount < 32) {
            shifterCarry = (value >> (32 - amount)) & 1;
            return value << amount;
        }
        shifterCarry = amount == 32 ? (value & 1) : 0;
        return 0;
    case 1: // LSR
        if (amount == 0) break;
        if (amount < 32) {
            shifterCarry = (value >> (amount - 1)) & 1;
            return value >> amount;
        }
        shifterCarry = amount == 32 ? (value >> 31) : 0;
        return 0;
    case 2: // ASR
        if (amount == 0) break;
        if (amount < 32) {
            shifterCarry = (value >> (amount - 1)) & 1;
            return uint32_t(int32_t(value) >> amount);
        }
        shifterCarry = value >> 31;
        return uint32_t(int32_t(value) >> 31);
    case 3: // ROR
        if (amount == 0) break;
        amount &= 31;
        if (amount == 0) {
            shifterCarry = value >> 31;
            return value;
        }
        shifterCarry = (value >> (amount - 1)) & 1;
        return std::rotr(value, int(amount));
    default: { // RRX
        const uint32_t carryIn = (cpsr >> 29) & 1;
        shifterCarry = value & 1;
        return (value >> 1) | (carryIn << 31);
    }
    }
    shifterCarry = (cpsr >> 29) & 1;
    return value;
}

// Operand 2 forms: 0 register shifted by an immediate, 1 register shifted by a register,
// 2 rotated immediate.
template <int form, int fixedOpcode, int fixedSetFlags>
[[gnu::always_inline]] inline void cpuARM::dataProcessing(uint32_t word)
{
    const uint32_t rn = (word >> 16) & 15, rd = (word >> 12) & 15;
    uint32_t a, b, carry; // carry: the C a logical operation with S sets
    if constexpr (form == 2) {
        const uint32_t rotation = (word >> 7) & 0x1E;
        b = std::rotr(word & 0xFFu, int(rotation));
        carry = rotation ? (b >> 31) : ((cpsr >> 29) & 1);
        a = gpr[rn] + pcPlus(rn, 4);
    } else if constexpr (form == 0) {
        const uint32_t rm = word & 15;
        uint32_t amount = (word >> 7) & 31, type = (word >> 5) & 3;
        if ((word & 0xFE0) == 0) {
            // LSL #0, the plain register operand: the value as it is, C passed through.
            b = gpr[rm] + pcPlus(rm, 4);
            shifterCarry = carry = (cpsr >> 29) & 1;
        } else {
            if (amount == 0 && type != 0) {
                if (type == 3)
                    type = 4; // ROR #0 encodes RRX
                else
                    amount = 32; // LSR #0 and ASR #0 encode shifts by 32
            }
            b = shift(gpr[rm] + pcPlus(rm, 4), amount, type);
            carry = shifterCarry;
        }
        a = gpr[rn] + pcPlus(rn, 4);
    } else {
        cycles = -2;
        const uint32_t rm = word & 15, rs = (word >> 8) & 15;
        const uint32_t amount = (gpr[rs] + pcPlus(rs, 4)) & 0xFF;
        b = shift(gpr[rm] + pcPlus(rm, 8), amount, (word >> 5) & 3);
        carry = shifterCarry;
        a = gpr[rn] + pcPlus(rn, 8);
    }

    const bool setFlags = fixedSetFlags >= 0 ? fixedSetFlags != 0 : (word & bitSetFlags) != 0;
    const uint32_t opcode = fixedOpcode >= 0 ? uint32_t(fixedOpcode) : (word >> 21) & 15;
    uint32_t result;
    auto logical = [&](uint32_t value) {
        if (setFlags) cpsr = (cpsr & 0x1FFFFFFFu) | nzOf(value) | (carry << 29);
        return value;
    };
    // a + b + carryIn with the ARM carry (no borrow for subtractions) and signed overflow.
    auto arithmetic = [&](uint32_t x, uint32_t y, uint32_t carryIn) {
        const uint64_t wide = uint64_t(x) + y + carryIn;
        const uint32_t value = uint32_t(wide);
        if (setFlags)
            cpsr = (cpsr & 0x0FFFFFFFu) | nzOf(value) | (uint32_t(wide >> 32) << 29) |
                   (((~(x ^ y) & (x ^ value)) >> 31) << 28);
        return value;
    };
    const uint32_t carryFlag = (cpsr >> 29) & 1;
    switch (opcode) {
    case 0: result = logical(a & b); break;
    case 1: result = logical(a ^ b); break;
    case 2: result = arithmetic(a, ~b, 1); break;
    case 3: result = arithmetic(b, ~a, 1); break;
    case 4: result = arithmetic(a, b, 0); break;
    case 5: result = arithmetic(a, b, carryFlag); break;
    case 6: result = arithmetic(a, ~b, carryFlag); break;
    case 7: result = arithmetic(b, ~a, carryFlag); break;
    case 8:
        if (setFlags)
            logical(a & b); // TST
        else
            gpr[rd] = cpsr; // MRS CPSR
        return;
    case 9:
        if (setFlags)
            logical(a ^ b); // TEQ
        else
            writeStatus(word, b); // MSR CPSR
        return;
    case 10:
        if (setFlags)
            arithmetic(a, ~b, 1); // CMP
        else {                    // MRS SPSR; a mode without a bank has none and reads CPSR
            const uint8_t bank = bankOf(cpsr);
            gpr[rd] = bank == noBank ? cpsr : spsr[bank];
        }
        return;
    case 11:
        if (setFlags)
            arithmetic(a, b, 0); // CMN
        else
            writeStatus(word, b); // MSR SPSR
        return;
    case 12: result = logical(a | b); break;
    case 13: result = logical(b); break;
    case 14: result = logical(a & ~b); break;
    default: result = logical(~b); break;
    }
    gpr[rd] = result;
    if (rd == 15) {
        cycles -= 4;
        if (setFlags) {
            // Return from an exception: the saved status replaces the flags just computed.
            const uint8_t bank = bankOf(cpsr);
            if (bank != bankUSER && bank != noBank) setCPSR(spsr[bank]);
        }
    }
}

// MSR (opcode 9 to CPSR, 11 to SPSR). Bit 16 selects the control field as well as the flags.
void cpuARM::writeStatus(uint32_t word, uint32_t value)
{
    const uint8_t bank = bankOf(cpsr);
    const bool control = word & (1u << 16);
    if (!(word & (1u << 22))) {
        if (control && bank != bankUSER && bank != noBank)
            setCPSR(value);
        else
            cpsr = (cpsr & 0x0FFFFFFFu) | (value & 0xF0000000u);
        return;
    }
    if (bank == noBank) return; // no saved status register exists in this mode
    if (control && bank != bankUSER)
        spsr[bank] = value & 0xF00000DFu;
    else
        spsr[bank] = (spsr[bank] & 0x0FFFFFFFu) | (value & 0xF0000000u);
}

void cpuARM::multiply(uint32_t word)
{
    const uint32_t rd = (word >> 16) & 15, rn = (word >> 12) & 15, rs = (word >> 8) & 15, rm = word & 15;
    const uint32_t multiplier = gpr[rs] + pcPlus(rs, 4);
    // The multiplier array retires two bits of Rs per cycle and stops at its top set bit.
    const int significant = 32 - std::countl_zero(multiplier);
    cycles = -(1 + std::max(1, (significant + 1) / 2));
    uint32_t result = rd == rm ? 0 : (gpr[rm] + pcPlus(rm, 4)) * multiplier;
    if (word & (1u << 21)) result += gpr[rn] + pcPlus(rn, 8);
    if (word & bitSetFlags) cpsr = (cpsr & 0x3FFFFFFFu) | nzOf(result);
    gpr[rd] = result;
}

void cpuARM::swap(uint32_t word)
{
    const uint32_t rn = (word >> 16) & 15, rd = (word >> 12) & 15, rm = word & 15;
    const uint32_t address = gpr[rn] + pcPlus(rn, 4);
    const uint32_t source = gpr[rm] + pcPlus(rm, 8);
    uint32_t value;
    if (word & bitB) {
        value = load8(address);
        store8(address, uint8_t(source));
    } else {
        value = std::rotr(load32(address), int((address & 3) * 8));
        store32(address, source);
    }
    gpr[rd] = value;
    cycles -= 7;
}

template <bool registerOffset, int fixedBits>
inline void cpuARM::singleTransfer(uint32_t word)
{
    // P, U, B, W and L (bits 24-20) from the decode table when fixed, else from the word.
    const uint32_t bits = fixedBits >= 0 ? uint32_t(fixedBits) << 20 : word;
    const uint32_t rn = (word >> 16) & 15, rd = (word >> 12) & 15;
    uint32_t offset;
    if constexpr (registerOffset) {
        const uint32_t rm = word & 15;
        uint32_t amount = (word >> 7) & 31, type = (word >> 5) & 3;
        const uint32_t value = gpr[rm] + pcPlus(rm, 4);
        if (type == 0 && amount != 0) {
            // LSL by a constant, the scaled index of table accesses.
            shifterCarry = (value >> (32 - amount)) & 1;
            offset = value << amount;
        } else {
            if (amount == 0 && type != 0) {
                if (type == 3)
                    type = 4;
                else
                    amount = 32;
            }
            offset = shift(value, amount, type);
        }
    } else {
        offset = word & 0xFFF;
    }
    const uint32_t base = gpr[rn] + pcPlus(rn, 4);
    const uint32_t moved = (bits & bitU) ? base + offset : base - offset;
    const uint32_t address = (bits & bitP) ? moved : base;
    const bool writeBack = !(bits & bitP) || (bits & bitW);
    const bool userView = !(bits & bitP) && (bits & bitW); // LDRT, STRT
    if (bits & bitL) {
        // A word load from an unaligned address rotates the aligned word so that the
        // addressed byte lands in bits 0-7.
        const uint32_t value =
            (bits & bitB) ? load8(address) : std::rotr(load32(address), int((address & 3) * 8));
        if (writeBack) gpr[rn] = moved;
        if (userView)
            setUserReg(int(rd), value);
        else
            gpr[rd] = value;
        cycles -= rd == 15 ? 8 : 4;
    } else {
        uint32_t value = userView ? userReg(int(rd)) : gpr[rd];
        value += pcPlus(rd, 8);
        if (bits & bitB)
            store8(address, uint8_t(value));
        else
            store32(address, value);
        if (writeBack) gpr[rn] = moved;
        cycles -= 5;
    }
}

void cpuARM::blockTransfer(uint32_t word, uint32_t pc)
{
    const uint32_t rn = (word >> 16) & 15, list = word & 0xFFFF;
    const uint32_t count = uint32_t(std::popcount(list));
    const uint32_t base = gpr[rn] + pcPlus(rn, 8);
    uint32_t start, writeBackValue;
    if (word & bitU) {
        start = (word & bitP) ? base + 4 : base;
        writeBackValue = base + 4 * count;
    } else {
        writeBackValue = base - 4 * count;
        start = (word & bitP) ? writeBackValue : writeBackValue + 4;
    }
    const bool userBankForm = word & bitS;
    const bool writeBack = word & bitW;

    if (word & bitL) {
        if (list & 0x8000) cycles = -5;
        cycles -= int32_t(count) + 3;
        const uint32_t *block = readBlock ? (bus()->*readBlock)(start, 4 * count) : nullptr;
        uint32_t k = 0;
        auto next = [&]() {
            const uint32_t value = block ? block[k] : load32(start + 4 * k);
            ++k;
            return value;
        };
        if (userBankForm && !(list & 0x8000)) {
            if (writeBack) setUserReg(int(rn), writeBackValue);
            for (uint32_t bits = list; bits; bits &= bits - 1) setUserReg(std::countr_zero(bits), next());
            return;
        }
        if (writeBack) gpr[rn] = writeBackValue;
        for (uint32_t bits = list; bits; bits &= bits - 1) gpr[std::countr_zero(bits)] = next();
        if (userBankForm) {
            const uint8_t bank = bankOf(cpsr);
            if (bank != bankUSER && bank != noBank) setCPSR(spsr[bank]);
        }
        return;
    }

    cycles -= int32_t(count) + 4;
    uint32_t *block = writeBlock ? (bus()->*writeBlock)(start, 4 * count) : nullptr;
    auto writeBase = [&]() {
        if (userBankForm)
            setUserReg(int(rn), writeBackValue);
        else
            gpr[rn] = writeBackValue;
    };
    // A base that is not the lowest listed register is stored with its updated value.
    if (writeBack && (list & ((1u << rn) - 1))) writeBase();
    uint32_t k = 0;
    for (uint32_t bits = list; bits; bits &= bits - 1) {
        const int r = std::countr_zero(bits);
        uint32_t value = r == 15 ? pc + 8 : (userBankForm ? userReg(r) : gpr[r]);
        if (block)
            block[k] = value;
        else
            store32(start + 4 * k, value);
        ++k;
    }
    if (writeBack) writeBase();
}

void cpuARM::enterException(uint32_t mode, uint32_t vector, uint32_t returnAddress)
{
    spsr[bankOf(mode)] = cpsr;
    cpsr |= flagI;
    switchBanks(mode);
    cpsr = (cpsr & ~modeMask) | mode;
    callModeHook();
    gpr[14] = returnAddress;
    gpr[15] = vector;
}

void cpuARM::softwareInterrupt(uint32_t word, uint32_t pc)
{
    const bool handled = swiHook.callOr(swiDefault, word & 0xFFFFFFu);
    if (!handled) enterException(modeSVC, 0x08, pc);
    cycles -= 4;
}

void cpuARM::undefined(uint32_t pc)
{
    enterException(modeUNDEF, 0x04, pc);
    cycles -= 4;
}

// Everything the decode table does not give a handler of its own: multiplies, swaps and data
// processing with a register-specified shift, block transfers, SWI and the undefined space.
void cpuARM::otherHandler(cpuARM &cpu, uint32_t word, uint32_t pc)
{
    switch (((word >> 23) & 0x1E) | ((word >> 4) & 1)) {
    case 0x00:
    case 0x02: cpu.dataProcessing<0>(word); break;
    case 0x01:
        if ((word & 0x0FC000F0u) == 0x00000090u)
            cpu.multiply(word);
        else
            cpu.dataProcessing<1>(word);
        break;
    case 0x03:
        if ((word & 0x0FB00FF0u) == 0x01000090u)
            cpu.swap(word);
        else
            cpu.dataProcessing<1>(word);
        break;
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: cpu.dataProcessing<2>(word); break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B: cpu.singleTransfer<false>(word); break;
    case 0x0C:
    case 0x0E: cpu.singleTransfer<true>(word); break;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13: cpu.blockTransfer(word, pc); break;
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17: branchHandler(cpu, word, pc); break;
    case 0x1E:
    case 0x1F: cpu.softwareInterrupt(word, pc); break;
    default: cpu.undefined(pc); break; // 0x6/0x7 with bit 4 set, coprocessor space 0xC-0xE
    }
}

template <int form, int opcode, int setFlags>
void cpuARM::dataHandler(cpuARM &cpu, uint32_t word, uint32_t)
{
    cpu.dataProcessing<form, opcode, setFlags>(word);
}

template <bool registerOffset, int bits>
void cpuARM::transferHandler(cpuARM &cpu, uint32_t word, uint32_t)
{
    cpu.singleTransfer<registerOffset, bits>(word);
}

// Single transfers of one offset kind, by P, U, B, W and L (bits 24-20).
template <bool registerOffset, size_t... I>
constexpr std::array<cpuARM::Handler, 32> cpuARM::transferHandlers(std::index_sequence<I...>)
{
    return {&transferHandler<registerOffset, int(I)>...};
}

void cpuARM::branchHandler(cpuARM &cpu, uint32_t word, uint32_t pc)
{
    if (word & (1u << 24)) cpu.gpr[14] = pc; // BL
    cpu.gpr[15] = pc + 4 + uint32_t(int32_t(word << 8) >> 6);
    cpu.cycles = -5;
}

// Data processing of one operand-2 form, by opcode (bits 24-21) and S (bit 20): index = opcode * 2 + S.
template <int form, size_t... I>
constexpr std::array<cpuARM::Handler, 32> cpuARM::dataHandlers(std::index_sequence<I...>)
{
    return {&dataHandler<form, int(I / 2), int(I % 2)>...};
}

// The handler for word bits 27-20 (index bits 11-4) and 7-4 (index bits 3-0).
constexpr cpuARM::Handler cpuARM::handlerFor(uint32_t index)
{
    constexpr auto registerForms = dataHandlers<0>(std::make_index_sequence<32>{});
    constexpr auto immediateForms = dataHandlers<2>(std::make_index_sequence<32>{});
    constexpr auto immediateTransfers = transferHandlers<false>(std::make_index_sequence<32>{});
    constexpr auto registerTransfers = transferHandlers<true>(std::make_index_sequence<32>{});
    const uint32_t group = index >> 9, operation = (index >> 4) & 31;
    const bool bit4 = index & 1;
    switch (group) {
    case 0: return bit4 ? &otherHandler : registerForms[operation]; // register shifted by an immediate
    case 1: return immediateForms[operation];
    case 2: return immediateTransfers[operation];
    case 3: return bit4 ? &otherHandler : registerTransfers[operation]; // bit 4 set: undefined
    case 5: return &branchHandler;
    default: return &otherHandler;
    }
}

template <size_t... I>
constexpr std::array<cpuARM::Handler, 4096> cpuARM::makeDecodeTable(std::index_sequence<I...>)
{
    return {handlerFor(uint32_t(I))...};
}

namespace {
constexpr uint32_t decodeIndex(uint32_t word)
{
    return ((word >> 16) & 0xFF0) | ((word >> 4) & 0xF);
}
} // namespace

int cpuARM::step()
{
    static constexpr std::array<Handler, 4096> table = makeDecodeTable(std::make_index_sequence<4096>{});
    const uint32_t address = gpr[15];
    const uint32_t word = fetch(address);
    cycles = -1;
    const uint32_t pc = address + 4; // I + 4, the address of the next instruction
    gpr[15] = pc;
    if (!((conditionTable[word >> 28] >> (cpsr >> 28)) & 1)) return 1;
    table[decodeIndex(word)](*this, word, pc);
    return -cycles;
}

void cpuARM::registerItems()
{
    static const char psrLayout[] =
        "32:N 1@f,Z 1@f,C 1@f,V 1@f,20,I 1@f,F 1@f,1,M 5@b=16 USER|17 FIQ|18 IRQ|19 SVC|23 ABORT|27 UNDEF";
    static const char highBank[] = "R8 R9 R10 R11 IP 32;SP LR 32@h";
    static const char stackPair[] = "SP LR 32@h";
    registerItem("CPSR", cpsr, psrLayout);
    registerItem("GPR", gpr, "R@12 32;IP 32;SP LR PC 32@h");
    registerItem("GPR_USER", userBank, highBank);
    registerItem("GPR_SVC", svcBank, stackPair);
    registerItem("GPR_ABT", abtBank, stackPair);
    registerItem("GPR_FIQ", fiqBank, highBank);
    registerItem("GPR_IRQ", irqBank, stackPair);
    registerItem("GPR_UND", undBank, stackPair);
    registerItem("SPSR", spsr,
                 AString("SPSR_user SPSR_fiq SPSR_irq SPSR_svc SPSR_abt SPSR_und ") + psrLayout);
}
