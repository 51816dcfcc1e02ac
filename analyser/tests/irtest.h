// Builders shared by the analyser's tests.
#pragma once

#include "analyser/irform.h"

#include <initializer_list>

struct irOperand {
    int64_t kind;
    int64_t value;
    int64_t width = 0;
};

inline irOperand T(int64_t n)
{
    return {irTemp, n};
}
inline irOperand R(int64_t n)
{
    return {irReg, n};
}
inline irOperand I(int64_t n)
{
    return {irImm, n};
}

inline irInstr makeInstr(int64_t op, std::initializer_list<irOperand> operands = {})
{
    irInstr instr(op);
    int k = 0;
    for (const irOperand &operand : operands) {
        instr.kind[k] = operand.kind;
        instr.value[k] = operand.value;
        instr.width[k] = operand.width;
        ++k;
    }
    return instr;
}

inline irLine makeLine(int64_t cond, std::initializer_list<irInstr> instrs)
{
    irLine line;
    line.cond = cond;
    for (const irInstr &instr : instrs) line.instrs.append(instr);
    return line;
}

// Sixteen 32-bit registers r0..r15 and a flag register "psr" (17 registers) whose bits 31..28
// are N, Z, C, V as in the ARM status register.
inline irTarget armLikeTarget()
{
    irTarget target;
    for (int i = 0; i < 16; ++i) target.registers.names.append(AString::format("r%d", i));
    target.registers.names.append("psr");
    for (int i = 0; i < 4; ++i) target.registers.clobbers.append(i);
    target.registers.clobbers.append(12);
    target.registers.clobbers.append(14);
    target.registers.defaultWidth = 32;
    target.spRegister = 13;
    target.lrRegister = 14;
    target.flagN = {16, 31};
    target.flagZ = {16, 30};
    target.flagC = {16, 29};
    target.flagV = {16, 28};
    return target;
}
