// The DSP's instruction set: ALU operations and flags, shift codes, operand forms, control
// transfers with their branch shadow, MOV forms and the ComputeWait accounting.
#include <gtest/gtest.h>

#include <algorithm>

#include "dsp3do/tests/dsp_test_fixture.h"

using namespace dspasm;

namespace {

// One ALU instruction with the latches, Y and carry it starts from, and the Y and flags it must
// leave. The table fills the fields by position, so their order here must stay in step with every
// row.
struct AluCase {
    const char *what;
    // In the rows below aMux 0 takes Y, 1 takes A1 and 3 takes the product; bMux 1 takes A1 and 2
    // takes A2. For a product, m2 = 1 multiplies by M2 and 0 by the upper half of Y, except that
    // operations 3 and 5 use the carry as the second factor.
    int op, aMux, bMux, m2;
    int16_t a1, a2, m1, m2v;
    int32_t y;
    // Starting value of C. Operations 3 and 5 add or subtract it as one unit of bit 16 and ignore
    // B, which is why their rows hold an unrelated A2 of 0x7777. The pass rows start with C set to
    // show that a pass clears it.
    bool carryIn;
    int shift; // shift field; 8 is taken as the RRX code since the BS operand is masked off
    uint32_t expectY;
    uint32_t expectFlags; // X | Z<<1 | V<<2 | N<<3 | C<<4
};

// Z means the upper 16 bits of the result are zero, X that bits 15-12 are zero. A result of
// 0x00001000 therefore has Z without X, and 0x00110000 has X without Z. After a subtraction C set
// means no borrow.
constexpr uint32_t fX = 1, fZ = 2, fV = 4, fN = 8, fC = 16;

// Flags describe the ALU result before the shifter. 0x7FFF + 1 gives 0x80000000 and so N, V and X,
// and these stay when shift code 7 clips Y to 0x7FFFF000. Products are doubled and cut to 20 bits:
// 0x0100 * 0x0200 * 2 = 0x00040000, while 1 * 1 * 2 falls below bit 12 and gives 0. With C set,
// the carry product of M1 = 2 is 0xFFFE0000, and operation 3 then adds the carry to reach
// 0xFFFF0000.
const AluCase kAluCases[] = {
    {"add overflows into the sign", 2, 1, 2, 0, 0x7FFF, 0x0001, 0, 0, 0, false, 0, 0x80000000, fV | fN | fX},
    {"add overflow clipped", 2, 1, 2, 0, 0x7FFF, 0x0001, 0, 0, 0, false, 7, 0x7FFFF000, fV | fN | fX},
    {"negative overflow clipped", 2, 1, 2, 0, -32768, -1, 0, 0, 0, false, 7, 0x80000000, fV | fX | fC},
    {"subtract equal values", 4, 1, 2, 0, 0x1234, 0x1234, 0, 0, 0, false, 0, 0, fC | fZ | fX},
    {"subtract with borrow", 4, 1, 2, 0, 1, 2, 0, 0, 0, false, 0, 0xFFFF0000, fN | fX},
    {"decrement from zero", 7, 1, 0, 0, 0, 0, 0, 0, 0, false, 0, 0xFFFFF000, fN},
    {"decrement from the most negative", 7, 1, 0, 0, -32768, 0, 0, 0, 0, false, 0, 0x7FFFF000, fV | fC},
    {"increment", 6, 1, 0, 0, 0x0001, 0, 0, 0, 0, false, 0, 0x00011000, 0},
    {"negate zero", 1, 0, 1, 0, 0, 0, 0, 0, 0, false, 0, 0, fC | fZ | fX},
    {"negate the most negative", 1, 0, 1, 0, -32768, 0, 0, 0, 0, false, 0, 0x80000000, fV | fN | fX},
    {"add with carry in", 3, 1, 2, 0, 0x0010, 0x7777, 0, 0, 0, true, 0, 0x00110000, fX},
    {"subtract carry clear", 5, 1, 2, 0, 0x0010, 0x7777, 0, 0, 0, false, 0, 0x00100000, fX | fC},
    {"pass A, flags cleared", 0, 1, 0, 0, 0x0000, 0, 0, 0, 0, true, 0, 0, fZ | fX},
    {"logical pass A, flags cleared", 8, 1, 0, 0, int16_t(0x8000), 0, 0, 0, 0, true, 0, 0x80000000, fN | fX},
    {"subtract carry set", 5, 1, 2, 0, 0x0010, 0x7777, 0, 0, 0, true, 0, 0x000F0000, fX | fC},
    {"carry product: zero when C is clear", 5, 3, 0, 0, 0, 0, 2, 0, 0x7FFF0000, false, 0, 0, fZ | fX | fC},
    {"product with M2", 0, 3, 0, 1, 0, 0, 0x0100, 0x0200, 0, false, 0, 0x00040000, fX},
    {"product cut to 20 bits", 0, 3, 0, 1, 0, 0, 0x0001, 0x0001, 0, false, 0, 0, fZ | fX},
    {"not A", 9, 1, 0, 0, 0x00FF, 0, 0, 0, 0, false, 0, 0xFF00F000, fN},
    {"and", 10, 1, 2, 0, 0x0FF0, 0x00FF, 0, 0, 0, false, 0, 0x00F00000, fX},
    {"nand", 11, 1, 2, 0, 0x0FF0, 0x00FF, 0, 0, 0, false, 0, 0xFF0FF000, fN},
    {"or", 12, 1, 2, 0, 0x0F00, 0x00F0, 0, 0, 0, false, 0, 0x0FF00000, fX},
    {"nor", 13, 1, 2, 0, 0x0F00, 0x00F0, 0, 0, 0, false, 0, 0xF00FF000, fN},
    {"xor", 14, 1, 2, 0, 0x0FF0, 0x00FF, 0, 0, 0, false, 0, 0x0F0F0000, fX},
    {"xnor", 15, 1, 2, 0, 0x0FF0, 0x00FF, 0, 0, 0, false, 0, 0xF0F0F000, fN},
    {"pass Y keeps its low bits", 0, 0, 0, 0, 0, 0, 0, 0, 0x00001000, false, 0, 0x00001000, fZ},
    {"RRX through the carry", 2, 1, 2, 0, int16_t(0xC000), int16_t(0xC001), 0, 0, 0, false, 8, 0x00030000,
     fN | fX | fC},
    {"product of the most negative numbers", 0, 3, 0, 1, 0, 0, -32768, -32768, 0, false, 0, 0x80000000,
     fN | fX},
    {"product with the upper half of Y", 0, 3, 0, 0, 0, 0, 0x4000, 0, 0x20000000, false, 0, 0x10000000, fX},
    {"carry product: minus M1 when C is set", 3, 3, 0, 0, 0, 0, 2, 0, 0x7FFF0000, true, 0, 0xFFFF0000,
     fN | fX},
};

} // namespace

// The instruction word and the machine state are both built from the row, then a single step runs
// it. The cost is one cycle because no operand word follows.
TEST_F(DspFixture, AluOperationsAndFlags)
{
    for (const AluCase &c : kAluCases) {
        SCOPED_TRACE(c.what);
        // Operand mask 0x1F: no operand is fetched, the latches set here are used as they are.
        load({arith(0, c.m2, c.aMux, c.bMux, c.op, c.shift), kSleep});
        dsp().OperandMask = 0x1F;
        dsp().A1 = c.a1;
        dsp().A2 = c.a2;
        dsp().M1 = c.m1;
        dsp().M2 = c.m2v;
        dsp().Y = c.y;
        // Overwrites all flags, so nothing left by the previous row can reach operations 3 and 5
        // or the RRX row.
        dsp().AluFlags = c.carryIn ? fC : 0;
        EXPECT_EQ(dsp().step(), 1);
        EXPECT_EQ(uint32_t(dsp().Y), c.expectY);
        EXPECT_EQ(dsp().AluFlags & 0x1F, c.expectFlags);
    }
}

// An ALU instruction replaces only bits 4-0 of AluFlags. The upper 27 bits are preset to ones
// because a plain overwrite with the new flags would clear them.
TEST_F(DspFixture, AluKeepsTheUnusedFlagBits)
{
    load({arith(0, 0, 1, 2, 2, 0), kSleep});
    dsp().OperandMask = 0x1F;
    dsp().AluFlags = 0xFFFFFFE0;
    dsp().step();
    EXPECT_EQ(dsp().AluFlags & ~0x1Fu, 0xFFFFFFE0u);
}

// Codes 1-5 shift left by the code, 6 shifts left by 8, and 9-15 shift right by 16, 8, 5, 4, 3, 2
// and 1. Codes 16-31 repeat the list except that right shifts fill with zeros instead of the sign:
// code 11 gives 0xFC91A000, code 27 gives 0x0491A000. Code 7 changes nothing here because a pass
// cannot overflow.
TEST_F(DspFixture, ShiftCodesFromAnOperand)
{
    // R = 0x92340000 (A1 passed through), shifted by every code taken from an immediate operand.
    const uint32_t expected[32] = {
        0x92340000, 0x24680000, 0x48D00000, 0x91A00000, 0x23400000, 0x46800000, 0x34000000, 0x92340000,
        0x24680000, 0xFFFF9000, 0xFF923000, 0xFC91A000, 0xF9234000, 0xF2468000, 0xE48D0000, 0xC91A0000,
        0x92340000, 0x24680000, 0x48D00000, 0x91A00000, 0x23400000, 0x46800000, 0x34000000, 0x92340000,
        0x24680000, 0x00009000, 0x00923000, 0x0491A000, 0x09234000, 0x12468000, 0x248D0000, 0x491A0000,
    };
    for (int code = 0; code < 32; ++code) {
        SCOPED_TRACE(code);
        // With the BS operand not masked, shift field 8 means that the code comes from an operand.
        // The immediate after the instruction supplies it, hence the second cycle. In kAluCases
        // the same field value acts as the code itself.
        load({arith(0, 0, 1, 0, 0, 8), rightImmediate(code), kSleep});
        dsp().OperandMask = 0x04; // A1 kept, BS fetched
        dsp().A1 = int16_t(0x9234);
        EXPECT_EQ(dsp().step(), 2);
        // For code 8 the incoming carry is the one the pass has just cleared, so bit 16 receives 0
        // and the result is 0x24680000, not 0x24690000.
        EXPECT_EQ(uint32_t(dsp().Y), expected[code]);
        // Only RRX changes the carry after the ALU step: it takes the old bit 31.
        EXPECT_EQ(bool(dsp().AluFlags & fC), code == 8 || code == 24);
    }
}

// brunch_rom has one word per flag combination, and bit k of that word answers condition k. For
// flags 18, Z and C are set, so among others bits 13 (Z), 14 (C) and 15 (C && Z) must be set.
// Conditions 0-7, 16 and 20 are false for every combination.
TEST_F(DspFixture, BranchTableMatchesTheConditions)
{
    for (uint32_t f = 0; f < 32; ++f) {
        // The bit order must match fX to fC, since the flag value itself is the index into the
        // table.
        const bool X = f & 1, Z = f & 2, V = f & 4, N = f & 8, C = f & 16;
        const bool cond[32] = {
            false,     false,
            false,     false,
            false,     false,
            false,     false,
            Z && X,    V,
            N,         N && V,
            !(Z && X), Z,
            C,         C && Z,
            false,     !V,
            !N,        !N && !V,
            false,     !Z,
            !C,        !C && !Z,
            N != V,    (N != V) || Z,
            N == V,    !((N != V) || Z),
            C && !Z,   !C || Z,
            X,         !X,
        };
        for (int k = 0; k < 32; ++k) {
            EXPECT_EQ(bool((dsp3DO::brunch_rom[f] >> k) & 1), cond[k]) << "flags " << f << " condition " << k;
        }
    }
}

// Calls executeControl directly on a prepared state instead of reloading a program for each of the
// 32 * 24 combinations.
TEST_F(DspFixture, BranchIfFollowsTheConditionTable)
{
    // Every condition against every flag combination, executed: the branch is taken exactly when
    // the condition holds, and the word at PC becomes the shadow.
    load({kNop, kNop});
    for (uint32_t f = 0; f < 32; ++f) {
        const bool X = f & 1, Z = f & 2, V = f & 4, N = f & 8, C = f & 16;
        // Starts at condition 8, so it is indexed with k - 8; the entries are the last 24 of the
        // table in the previous test.
        const bool cond[24] = {
            Z && X,    V,
            N,         N && V,
            !(Z && X), Z,
            C,         C && Z,
            false,     !V,
            !N,        !N && !V,
            false,     !Z,
            !C,        !C && !Z,
            N != V,    (N != V) || Z,
            N == V,    !((N != V) || Z),
            C && !Z,   !C || Z,
            X,         !X,
        };
        for (int k = 8; k < 32; ++k) {
            // Prefetch holds the word about to run and PC the address after it, so this places the
            // branch at address 0.
            dsp().Prefetch = branchIf(k, 0x155);
            dsp().PC = 1;
            // A branch taken in the previous round leaves this set, and the next BranchIf would
            // then be discarded as a shadow word.
            dsp().JustBrunch = false;
            dsp().AluFlags = f | 0xFFFFFFE0; // the unused upper bits never take part
            // A BranchIf first waits for the pending ALU result: 1 + 2 = 3 cycles, after which
            // nothing is left to wait for. The cost is the same whether or not the branch is
            // taken.
            dsp().ComputeWait = 2;
            EXPECT_EQ(dsp().executeControl(), 3);
            EXPECT_EQ(dsp().ComputeWait, 0);
            EXPECT_EQ(dsp().JustBrunch, cond[k - 8]) << "flags " << f << " condition " << k;
            EXPECT_EQ(dsp().PC, cond[k - 8] ? 0x155 : 2);
        }
    }
}

// An arithmetic word sets how long a later branch must wait for its flags: 1 for a plain pass, 3
// for a passed product, 2 once a real ALU operation is involved. Operation 8 counts as a pass
// although its field is not zero.
TEST_F(DspFixture, ComputeWaitOfArithmeticWords)
{
    struct Case {
        const char *what;
        uint16_t word;
        int wait;
    } cases[] = {
        {"pass A1", arith(0, 0, 1, 0, 0, 0), 1},
        {"product on A", arith(0, 0, 3, 0, 0, 0), 3},
        {"product on B", arith(0, 0, 0, 3, 0, 0), 3},
        {"product with an ALU operation", arith(0, 0, 3, 0, 1, 0), 2},
        {"logical pass: only bit 7 of the operation set", arith(0, 0, 1, 0, 8, 0), 1},
        {"logical and", arith(0, 0, 1, 2, 10, 0), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load({c.word, kSleep});
        dsp().OperandMask = 0x1F;
        // Differs from every expected value, so a word that merely counted the old wait down or
        // left it alone would fail.
        dsp().ComputeWait = 7;
        dsp().step();
        EXPECT_EQ(dsp().ComputeWait, c.wait);
    }
}

// Operands fill the latches that the instruction uses, A1 before A2. A memory operand that feeds
// no latch becomes the destination of the result, even without a write-back bit.
TEST_F(DspFixture, OperandForms)
{
    // Internal memory words 0x100-0x10F hold 0x101-0x110, so each is also a pointer to the next.
    // Every instruction passes A1 shifted left by one, so a write-back stores 2 * A1.
    struct Case {
        const char *what;
        uint16_t instruction;
        std::vector<uint16_t> operands;
        // 1 for the instruction, 1 for each operand delivered and 1 more for each indirect one; a
        // write-back is free. A pair after an immediate is 1 + 3 = 4, a register triple with one
        // indirect register 1 + 3 + 1 = 5.
        int cycles;
        int a1, a2;       // expected latches; -1: not checked
        int writeAddress; // internal memory word written back; -1: none
    } cases[] = {
        {"left immediate", arith(1, 0, 1, 0, 0, 1), {leftImmediate(0x1238)}, 2, 0x1238, -1, -1},
        {"right immediate, negative", arith(1, 0, 1, 0, 0, 1), {rightImmediate(-3)}, 2, 0xFFFD, -1, -1},
        {"right immediate, bit 12 clear",
         arith(1, 0, 1, 0, 0, 1),
         {rightImmediate(0x0FFF)},
         2,
         0x0FFF,
         -1,
         -1},
        {"address", arith(1, 0, 1, 0, 0, 1), {address(0x105)}, 2, 0x106, -1, -1},
        {"indirect address", arith(1, 0, 1, 0, 0, 1), {address(0x105, true)}, 3, 0x107, -1, -1},
        {"address with write-back",
         arith(1, 0, 1, 0, 0, 1),
         {address(0x105, false, true)},
         2,
         0x106,
         -1,
         0x05},
        {"indirect address with write-back",
         arith(1, 0, 1, 0, 0, 1),
         {address(0x105, true, true)},
         3,
         0x107,
         -1,
         0x06},
        {"register", arith(1, 0, 1, 0, 0, 1), {reg1(5)}, 2, 0x106, -1, -1},
        {"indirect register", arith(1, 0, 1, 0, 0, 1), {reg1(5, true)}, 3, 0x107, -1, -1},
        {"register with write-back", arith(1, 0, 1, 0, 0, 1), {reg1(5, false, true)}, 2, 0x106, -1, 0x05},
        {"indirect register with write-back",
         arith(1, 0, 1, 0, 0, 1),
         {reg1(5, true, true)},
         3,
         0x107,
         -1,
         0x06},
        {"register pair", arith(2, 0, 1, 2, 0, 1), {reg2(4, 5)}, 3, 0x105, 0x106, -1},
        // One operand for two latches: the list runs out and A2 keeps its value.
        {"list runs out", arith(1, 0, 1, 2, 0, 1), {rightImmediate(3)}, 2, 3, 0x7777, -1},
        {"register pair, first indirect",
         arith(2, 0, 1, 2, 0, 1),
         {uint16_t(reg2(4, 5) | 0x200)},
         4,
         0x106,
         0x106,
         -1},
        {"register pair, second indirect",
         arith(2, 0, 1, 2, 0, 1),
         {uint16_t(reg2(4, 5) | 0x10)},
         4,
         0x105,
         0x107,
         -1},
        {"register pair, first written back",
         arith(2, 0, 1, 2, 0, 1),
         {uint16_t(reg2(4, 5) | 0x1000)},
         3,
         0x105,
         0x106,
         0x04},
        // A later write-back bit overrides an earlier one.
        {"register pair, both written back",
         arith(2, 0, 1, 2, 0, 1),
         {uint16_t(reg2(4, 5) | 0x1800)},
         3,
         0x105,
         0x106,
         0x05},
        // The third register feeds no latch: the result goes back to it.
        {"three registers, one left over", arith(3, 0, 1, 2, 0, 1), {reg3(4, 5, 6)}, 4, 0x105, 0x106, 0x06},
        {"three registers, first indirect",
         arith(3, 0, 1, 2, 0, 1),
         {uint16_t(reg3(4, 5, 6) | 0x4000)},
         5,
         0x106,
         0x106,
         0x06},
        {"three registers, third indirect",
         arith(3, 0, 1, 2, 0, 1),
         {uint16_t(reg3(4, 5, 6) | 0x10)},
         5,
         0x105,
         0x106,
         0x07},
        {"left-over immediate writes nothing",
         arith(2, 0, 1, 0, 0, 1),
         {address(0x105), rightImmediate(3)},
         3,
         0x106,
         -1,
         -1},
        {"left-over address takes the result",
         arith(2, 0, 1, 0, 0, 1),
         {rightImmediate(3), address(0x107)},
         3,
         3,
         -1,
         0x07},
        // A word delivers more operands than still needed: all of them stay.
        {"pair after one operand", arith(2, 0, 1, 0, 0, 1), {rightImmediate(3), reg2(4, 5)}, 4, 3, -1, 0x05},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> code = {c.instruction};
        code.insert(code.end(), c.operands.begin(), c.operands.end());
        code.push_back(kSleep);
        load(code);
        for (int i = 0; i < 16; ++i) dsp().IRam[i] = uint16_t(0x101 + i);
        // A recognisable value for the row whose operand list runs out before A2 is loaded.
        dsp().A2 = 0x7777;
        // A copy of the memory before the step. Only the expected write is applied to it, so a
        // stray write to another of the 16 words is caught as well.
        uint16_t expectedIRam[16];
        std::copy(dsp().IRam, dsp().IRam + 16, expectedIRam);
        EXPECT_EQ(dsp().step(), c.cycles);
        // The operand words are consumed and the Sleep after them is already in Prefetch, so PC
        // stands one past the last word. A wrong operand count would show here.
        EXPECT_EQ(dsp().PC, code.size());
        EXPECT_EQ(dsp().Prefetch, kSleep);
        EXPECT_EQ(uint16_t(dsp().A1), c.a1);
        if (c.a2 >= 0) {
            EXPECT_EQ(uint16_t(dsp().A2), c.a2);
        }
        // The latch sits in the upper half of Y and is shifted once more: 0x106 becomes
        // 0x020C0000. For -3 the unsigned shift drops the top bit of 0xFFFD and leaves 0xFFFA0000,
        // the same as doubling the signed value.
        EXPECT_EQ(uint32_t(dsp().Y), uint32_t(c.a1) << 17);
        if (c.writeAddress >= 0) expectedIRam[c.writeAddress] = uint16_t(c.a1 << 1);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(dsp().IRam[i], expectedIRam[i]) << "word " << i;
    }
}

// The shadow exists because the word after a transfer is already in Prefetch when PC changes. The
// step that handles it also fetches from the new PC, which is how the target gets to run.
TEST_F(DspFixture, BranchShadowRules)
{
    // A Jump from word 0 to 0x10 puts word 1 in its shadow. Discarded words cost one cycle and
    // change nothing; RBASE, REGi and OP_MASK take effect and end the shadow; Rts and BranchFrom
    // transfer again from inside it.
    struct Case {
        const char *what;
        uint16_t shadow;
        bool discarded;
        int rbase, rmap, mask; // the registers afterwards
        // 0x11 when the shadow ends, since the word at 0x10 has been fetched. Rts and BranchFrom
        // replace PC after that fetch, so the word at 0x10 becomes the shadow of the new transfer.
        uint16_t pc;
        bool stillInShadow;
    } cases[] = {
        {"arithmetic", arith(0, 0, 0, 0, 6, 0), true, 0, 0, 0, 0x11, false},
        {"BranchIf whose condition holds", branchIf(12, 0x30), true, 0, 0, 0, 0x11, false},
        {"BranchAccume", kBranchAccume, true, 0, 0, 0, 0x11, false},
        {"Jump", jump(0x30), true, 0, 0, 0, 0x11, false},
        {"Call", call(0x30), true, 0, 0, 0, 0x11, false},
        {"MOV to address", movToAddress(0x120), true, 0, 0, 0, 0x11, false},
        {"MOV to register", movToRegister(2), true, 0, 0, 0, 0x11, false},
        {"Sleep", kSleep, true, 0, 0, 0, 0x11, false},
        {"NOP", kNop, true, 0, 0, 0, 0x11, false},
        {"NOP (NU1)", 0x9400, true, 0, 0, 0, 0x11, false},
        {"NOP (NU2)", 0x8300, true, 0, 0, 0, 0x11, false},
        {"RBASE", rbase(5), false, 20, 0, 0, 0x11, false},
        {"REGi", regi(6), false, 0, 6, 0, 0x11, false},
        {"OP_MASK", opMask(0x0B), false, 0, 0, 0x0B, 0x11, false},
        {"Rts", kRts, false, 0, 0, 0, 0x40, true},
        {"BranchFrom", branchFrom(0x50), false, 0, 0, 0, 0x50, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> code(0x12, kNop);
        code[0] = jump(0x10);
        code[1] = c.shadow;
        code[2] = rightImmediate(0x42); // would be the MOV source
        code[0x10] = kSleep;
        code[0x11] = kNop;
        // Loading has to reset the registers: the REGi row expects RBASE 0 although the row before
        // it left 20.
        load(code);
        dsp().LR = 0x40;
        // The upper half differs from every PC expected below, so a BranchAccume that was not
        // discarded would land on 0x123 and be noticed.
        dsp().Y = 0x01230000;
        dsp().OperandMask = 0;
        EXPECT_EQ(dsp().step(), 1);
        ASSERT_TRUE(dsp().JustBrunch);
        // Set after the Jump so that only the shadow word acts on it. Each kind of shadow word
        // lowers it by one, including the discarded branches, which outside a shadow would use up
        // the whole wait.
        dsp().ComputeWait = 3;
        EXPECT_EQ(dsp().step(), 1);
        EXPECT_EQ(dsp().ComputeWait, 2);
        EXPECT_EQ(dsp().PC, c.pc);
        EXPECT_EQ(dsp().JustBrunch, c.stillInShadow);
        // Every path leaves the target's first word to run next.
        EXPECT_EQ(dsp().Prefetch, kSleep);
        EXPECT_EQ(dsp().RBASE, c.rbase);
        EXPECT_EQ(dsp().RMAP, c.rmap);
        EXPECT_EQ(dsp().OperandMask, c.mask);
        // A Sleep in the shadow must not stop the DSP.
        EXPECT_TRUE(dsp().Work);
        EXPECT_EQ(dsp().Y, 0x01230000);
        EXPECT_EQ(dsp().LR, 0x40u);
        // The destinations of the two MOV rows: address 0x120 is internal word 0x20, and register
        // 2 lies in the input page. An executed MOV would have left 0x42 there.
        EXPECT_EQ(dsp().IRam[0x20], 0);
        EXPECT_EQ(dsp().EIRam[2], 0);
    }
}

TEST_F(DspFixture, ConditionalBranchUsesComputeWait)
{
    // An arithmetic result with the upper 20 bits zero, then BranchIf k = 8 (Z and X).
    load({arith(0, 0, 1, 0, 2, 0), branchIf(8, 0x20), arith(0, 0, 0, 0, 0, 0), kSleep});
    dsp().OperandMask = 0x1F;
    dsp().A1 = 0;
    EXPECT_EQ(dsp().step(), 1);
    EXPECT_EQ(dsp().ComputeWait, 2); // bits 6-4 of the instruction are not zero
    EXPECT_EQ(dsp().step(), 3);      // 1 + ComputeWait
    EXPECT_EQ(dsp().ComputeWait, 0);
    EXPECT_TRUE(dsp().JustBrunch);
    EXPECT_EQ(dsp().PC, 0x20);
    EXPECT_EQ(dsp().step(), 1); // the shadow word is discarded
    EXPECT_EQ(dsp().PC, 0x21);
    EXPECT_FALSE(dsp().JustBrunch);
}

// Conditions 16 and 20 have no flag combination that satisfies them, so the branch falls through
// to the next word and opens no shadow.
TEST_F(DspFixture, NeverConditionsAreNotTaken)
{
    for (int k : {16, 20}) {
        for (uint32_t f = 0; f < 32; ++f) {
            load({branchIf(k, 0x40), kSleep});
            dsp().AluFlags = f;
            dsp().step();
            EXPECT_FALSE(dsp().JustBrunch);
            EXPECT_EQ(dsp().PC, 2);
        }
    }
}

TEST_F(DspFixture, TakenJumpDiscardsAnArithmeticShadow)
{
    load({jump(0x10), arith(0, 0, 1, 0, 6, 0), kSleep});
    dsp().OperandMask = 0x1F;
    dsp().Y = 0x12340000;
    EXPECT_EQ(dsp().step(), 1);
    EXPECT_EQ(dsp().step(), 1);
    EXPECT_EQ(dsp().Y, 0x12340000); // not executed
    EXPECT_EQ(dsp().PC, 0x11);
}

// RBASE takes four times its operand, so 3 gives 12. Being a shadow word it is still the last step
// before the target runs.
TEST_F(DspFixture, ShadowRegisterBaseTakesEffect)
{
    load({jump(0x10), rbase(3)});
    dsp().step();
    dsp().step();
    EXPECT_EQ(dsp().RBASE, 12);
    EXPECT_FALSE(dsp().JustBrunch);
    EXPECT_EQ(dsp().PC, 0x11);
}

// The Call and the Rts each have their own shadow, so the round trip takes two further steps that
// execute nothing.
TEST_F(DspFixture, CallAndReturn)
{
    std::vector<uint16_t> code(0x30, kNop);
    code[0] = kNop;
    code[1] = call(0x20); // executed at address 1
    code[2] = kNop;       // shadow of the Call
    code[0x20] = kRts;
    code[0x21] = arith(0, 0, 1, 0, 6, 0); // shadow of the Rts: discarded
    load(code);
    dsp().OperandMask = 0x1F;
    dsp().step(); // word 0
    dsp().step(); // Call
    // The return address is the word right after the Call, the same word that is discarded as its
    // shadow. Word 2 is thus skipped on the way out and run after the return.
    EXPECT_EQ(dsp().LR, 2u);
    dsp().step(); // shadow
    dsp().step(); // Rts
    EXPECT_TRUE(dsp().JustBrunch);
    EXPECT_EQ(dsp().PC, 2);
    const int32_t y = dsp().Y;
    dsp().step();
    EXPECT_EQ(dsp().Y, y);
    // The shadow of the Rts has been dropped and word 2 fetched, so PC is one past the return
    // address.
    EXPECT_EQ(dsp().PC, 3);
}

// Outside a shadow BranchFrom does nothing but take up a word. Inside one it changes the
// destination and keeps the shadow open for one more word.
TEST_F(DspFixture, BranchFromRetargetsOnlyInAShadow)
{
    load({jump(0x10), branchFrom(0x30)});
    dsp().step();
    dsp().step(); // BranchFrom in the shadow: new target, still in a shadow
    EXPECT_EQ(dsp().PC, 0x30);
    EXPECT_TRUE(dsp().JustBrunch);

    load({branchFrom(0x30), kSleep});
    dsp().step();
    EXPECT_EQ(dsp().PC, 2);
    EXPECT_FALSE(dsp().JustBrunch);
}

TEST_F(DspFixture, BranchAccumeJumpsToTheUpperHalfOfY)
{
    load({kBranchAccume, kNop});
    dsp().Y = int32_t(0x7C150000); // 0x7C15 & 0x3FF = 0x015
    dsp().ComputeWait = 3;
    EXPECT_EQ(dsp().step(), 4);
    EXPECT_EQ(dsp().PC, 0x015);
}

TEST_F(DspFixture, RegisterPairCostsOneCycleEach)
{
    load({arith(2, 0, 1, 2, 2, 0), 0xA465, kSleep});
    // Added to the register number: register 3 gives 0x013 and register 5 gives 0x115, so the two
    // operands come from different pages. The sum 0x0100 + 0x0020 then appears in the upper half
    // of Y.
    dsp().RBASE = 0x10;
    dsp().EIRam[0x13] = 0x0100; // register 3 lies in the input page: 0x013
    dsp().IRam[0x15] = 0x0020;  // register 5 lies in the internal page: 0x115
    EXPECT_EQ(dsp().step(), 3);
    EXPECT_EQ(uint32_t(dsp().Y), 0x01200000u);
}

// A count of 0 stands for four operands as long as an operand the instruction needs is not masked;
// with A1 masked it really means none. A1 takes the first of the four, and of the left-over ones
// the last memory address, 0x130, receives the result while 0x120 stays untouched.
TEST_F(DspFixture, CountZeroReadsFourOperandsAndWritesBackTheLastMemoryOperand)
{
    load({arith(0, 0, 1, 0, 0, 0), rightImmediate(5), address(0x120), rightImmediate(1), address(0x130),
          kSleep});
    EXPECT_EQ(dsp().step(), 5);
    EXPECT_EQ(dsp().A1, 5);
    EXPECT_EQ(dsp().IRam[0x30], 5); // Y >> 16 went back to 0x130
    EXPECT_EQ(dsp().IRam[0x20], 0);

    // With the A1 operand masked the same instruction reads nothing and uses the old A1.
    load({arith(0, 0, 1, 0, 0, 0), kSleep});
    dsp().OperandMask = 0x04;
    dsp().A1 = 9;
    EXPECT_EQ(dsp().step(), 1);
    EXPECT_EQ(dsp().Y, 9 << 16);
    EXPECT_EQ(dsp().PC, 2);
}

TEST_F(DspFixture, IndirectAddressWithWriteBack)
{
    // A1 doubled by the shifter, written back to the address the pointer names.
    load({arith(1, 0, 1, 0, 6, 1), address(0x140, true, true), kSleep});
    dsp().IRam[0x40] = 0x150; // pointer
    dsp().IRam[0x50] = 0x0007;
    EXPECT_EQ(dsp().step(), 3); // 1 + an indirect operand
    // Increment adds 0x1000, one unit of the 20-bit result, to 0x00070000; shifted left by one
    // that is 0x000E2000. The write-back stores only the upper half, 0x000E, and leaves the
    // pointer alone.
    EXPECT_EQ(uint32_t(dsp().Y), 0x000E2000u);
    EXPECT_EQ(dsp().IRam[0x50], 0x000E);
    EXPECT_EQ(dsp().IRam[0x40], 0x150);
}

// Shows the order in which latches are filled: M1, M2, then A1. M2 takes part only because the m2
// bit is set.
TEST_F(DspFixture, ThreeRegisterWordFeedsThreeLatches)
{
    load({arith(3, 1, 3, 1, 2, 0), reg3(0, 1, 2), kSleep});
    // Registers 0-3 lie in the input page with RMAP 0.
    dsp().EIRam[0] = 0x4000; // M1
    dsp().EIRam[1] = 0x0002; // M2
    dsp().EIRam[2] = 0x0001; // A1
    EXPECT_EQ(dsp().step(), 4);
    EXPECT_EQ(dsp().M1, 0x4000);
    EXPECT_EQ(dsp().M2, 2);
    EXPECT_EQ(dsp().A1, 1);
    // product (0x4000 * 2 * 2) = 0x10000 -> 0x00010000, plus A1 << 16.
    EXPECT_EQ(uint32_t(dsp().Y), 0x00020000u);
}

// A fetch past word 0x3FF delivers the Sleep word and leaves PC at 0x400. Taken as an operand,
// that word reads as an address, so the instruction finishes normally and the DSP then goes to
// sleep.
TEST_F(DspFixture, OperandPastTheEndOfCodeMemory)
{
    std::vector<uint16_t> code(0x400, kNop);
    code[0x3FF] = arith(1, 0, 1, 0, 0, 0);
    load(code);
    // Sets up the moment when the last word is about to run: it is in Prefetch and PC is already
    // past it.
    dsp().PC = 0x400;
    dsp().Prefetch = code[0x3FF];
    // Not zero, so that the 0 loaded by the operand can be told from an unchanged latch.
    dsp().A1 = 77;
    EXPECT_EQ(dsp().step(), 2);
    EXPECT_EQ(dsp().A1, 0); // address 0x380 reads 0
    EXPECT_EQ(dsp().PC, 0x400);
    EXPECT_EQ(dsp().Prefetch, kSleep);
}

// A MOV costs 1 plus 1 for its source word and 1 more if the source is indirect; an indirect
// destination adds nothing. A source word naming two or three registers is still consumed and paid
// for, but nothing is stored.
TEST_F(DspFixture, MoveForms)
{
    struct Case {
        const char *what;
        std::vector<uint16_t> code;
        int cycles;
        uint16_t target; // IRam word checked
        uint16_t expect;
    } cases[] = {
        {"left immediate to address", {movToAddress(0x110), leftImmediate(0x1238)}, 2, 0x10, 0x1238},
        {"right immediate sign-extended", {movToAddress(0x111), rightImmediate(-3)}, 2, 0x11, 0xFFFD},
        {"address source", {movToAddress(0x112), address(0x1F0)}, 2, 0x12, 0x5555},
        {"indirect address source", {movToAddress(0x113), address(0x1F1, true)}, 3, 0x13, 0x5555},
        {"register source to register", {movToRegister(4), reg1(7)}, 2, 0x04, 0x6666},
        {"indirect destination", {movToAddress(0x1F2, true), rightImmediate(42)}, 2, 0x14, 42},
        {"indirect register source", {movToAddress(0x117), reg1(6, true)}, 3, 0x17, 0x5555},
        {"indirect register destination", {movToRegister(6, true), rightImmediate(9)}, 2, 0xF0, 9},
        {"two-register source is skipped", {movToAddress(0x115), reg2(1, 2)}, 2, 0x15, 0},
        {"three-register source is skipped", {movToAddress(0x116), reg3(1, 2, 3)}, 2, 0x16, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.code.push_back(kSleep);
        // The NOP puts the MOV at address 1, which makes PC 4 after it: NOP, MOV, source word and
        // the prefetched Sleep.
        c.code.insert(c.code.begin(), kNop);
        load(c.code);
        dsp().step(); // word 0
        // Pointers for the indirect rows: 0x1F1 and register 6 lead to 0x1F0, which holds 0x5555,
        // and 0x1F2 leads to 0x114, internal word 0x14.
        dsp().IRam[0xF0] = 0x5555;
        dsp().IRam[0xF1] = 0x1F0;
        dsp().IRam[0xF2] = 0x114;
        dsp().IRam[0x07] = 0x6666; // register 7 with RMAP 0 is page 0x100
        dsp().IRam[0x06] = 0x1F0;
        // Lowered by the cycles the MOV takes, not by one per instruction: a MOV with an indirect
        // source leaves 5 - 3 = 2.
        dsp().ComputeWait = 5;
        EXPECT_EQ(dsp().step(), c.cycles);
        EXPECT_EQ(dsp().IRam[c.target], c.expect);
        EXPECT_EQ(dsp().PC, 4);
        EXPECT_EQ(dsp().ComputeWait, 5 - c.cycles);
    }
}

// Sleep clears Work and fetches nothing. PC and Prefetch still describe the Sleep itself, so
// stepping again would meet the same word.
TEST_F(DspFixture, SleepKeepsPcAndPrefetch)
{
    load({kNop, kSleep, kNop});
    dsp().step();
    dsp().step();
    EXPECT_FALSE(dsp().Work);
    EXPECT_EQ(dsp().PC, 2);
    EXPECT_EQ(dsp().Prefetch, kSleep);
}

TEST_F(DspFixture, RegisterMapAndOperandMaskInstructions)
{
    load({regi(5), opMask(0x13), rbase(63), kSleep});
    // Less than the three words that follow, so the last of them shows that the count stops at 0
    // instead of going negative.
    dsp().ComputeWait = 2;
    dsp().step();
    dsp().step();
    dsp().step();
    EXPECT_EQ(dsp().RMAP, 5);
    EXPECT_EQ(dsp().OperandMask, 0x13);
    EXPECT_EQ(dsp().RBASE, 252);
    EXPECT_EQ(dsp().ComputeWait, 0); // lowered by one per control word
}
