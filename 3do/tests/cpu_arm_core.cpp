// Instruction-level behaviour of the ARM60 core on a flat bus: conditions, shifter, ALU
// flags, the value of R15 as an operand, multiplies, transfers, exceptions and banking.
// Instruction words come from GNU as (-march=armv3 -EB); the mnemonic is beside each.
#include <gtest/gtest.h>

#include <random>

#include "machine/ddl.h"
#include "testsupport/arm_flat_bus.h"
#include "testsupport/state_conformance.h"

namespace {

constexpr uint32_t I = 0x1000; // address of the instruction under test

struct ArmCore : ::testing::Test {
    FlatBus bus;
    cpuARM &cpu = *bus.cpu;

    void SetUp() override
    {
        bus.bindHooks();
        cpu.reset();
        bus.modes.clear();
    }
    // Places one instruction at I, runs it and returns its clock units.
    int run(uint32_t word)
    {
        bus.setWord(I, word);
        cpu.gpr[15] = I;
        bus.log.clear();
        return cpu.step();
    }
    uint32_t flags() const { return cpu.cpsr >> 28; }
    void setFlags(uint32_t nzcv) { cpu.cpsr = (cpu.cpsr & 0x0FFFFFFF) | (nzcv << 28); }
};

TEST_F(ArmCore, ResetEntersSvcWithInterruptsOff)
{
    FlatBus fresh;
    fresh.bindHooks();
    fresh.cpu->gpr[3] = 77;
    fresh.cpu->spsr[2] = 5;
    fresh.cpu->reset();
    EXPECT_EQ(fresh.cpu->cpsr, 0xD3u);
    EXPECT_EQ(fresh.cpu->gpr[15], 0u);
    EXPECT_EQ(fresh.cpu->gpr[3], 0u);
    EXPECT_EQ(fresh.cpu->spsr[2], 0u);
    EXPECT_EQ(fresh.modes, std::vector<uint32_t>{0xD3});
}

// Every condition against every NZCV combination, with the ARM definitions written out.
TEST_F(ArmCore, ConditionsFollowTheFlagDefinitions)
{
    for (uint32_t cond = 0; cond < 16; ++cond) {
        for (uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
            const bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
            const bool expected[16] = {z,    !z,      c,       !c,     n,      !n,           v,
                                       !v,   c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v,
                                       true, false};
            setFlags(nzcv);
            cpu.gpr[0] = 0;
            bus.logFetches = true;
            const int units = run((cond << 28) | 0x03A00001); // MOVcc r0, #1
            SCOPED_TRACE(::testing::Message() << "cond " << cond << " nzcv " << nzcv);
            EXPECT_EQ(cpu.gpr[0], expected[cond] ? 1u : 0u);
            EXPECT_EQ(units, 1);
            EXPECT_EQ(cpu.gpr[15], I + 4); // a failed condition still advances
            ASSERT_EQ(bus.log.size(), 1u);
            EXPECT_EQ(bus.log[0], (FlatBus::Access{'f', I, 0}));
        }
    }
}

TEST_F(ArmCore, BarrelShifterResultsAndCarry)
{
    struct Row {
        uint32_t word, value, amount, carryIn, result, carry;
        int units;
    };
    const Row rows[] = {
        {0xE1B00211, 0x80000001, 0, 1, 0x80000001, 1, 2}, // lsls r0, r1, r2: by 0 keeps value and C
        {0xE1B00211, 0x80000001, 1, 0, 0x00000002, 1, 2},
        {0xE1B00211, 0x00000003, 31, 0, 0x80000000, 1, 2},
        {0xE1B00211, 0x00000001, 32, 0, 0, 1, 2},             // by 32: C = bit 0
        {0xE1B00211, 0xFFFFFFFF, 33, 1, 0, 0, 2},             // above 32: C = 0
        {0xE1B00211, 0x12345678, 0x100, 0, 0x12345678, 0, 2}, // only the low byte of Rs counts
        {0xE1B00231, 0x00000003, 1, 0, 0x00000001, 1, 2},     // lsrs r0, r1, r2
        {0xE1B00231, 0x80000000, 32, 0, 0, 1, 2},             // by 32: C = bit 31
        {0xE1B00231, 0xFFFFFFFF, 33, 1, 0, 0, 2},             // by 33: 0 with C = 0
        {0xE1B00251, 0x80000018, 4, 0, 0xF8000001, 1, 2},     // asrs r0, r1, r2
        {0xE1B00251, 0x80000000, 32, 0, 0xFFFFFFFF, 1, 2},
        {0xE1B00251, 0x7FFFFFFF, 40, 1, 0, 0, 2},
        {0xE1B00271, 0x0000001F, 4, 0, 0xF0000001, 1, 2},  // rors r0, r1, r2
        {0xE1B00271, 0x80000001, 32, 0, 0x80000001, 1, 2}, // by 32: value, C = bit 31
        {0xE1B00271, 0x0000001F, 36, 0, 0xF0000001, 1, 2},
        {0xE1B00271, 0x00000001, 64, 1, 0x00000001, 0, 2},
        {0xE1B00021, 0x80000000, 0, 0, 0, 1, 1},          // lsrs r0, r1, #32
        {0xE1B00041, 0x80000000, 0, 0, 0xFFFFFFFF, 1, 1}, // asrs r0, r1, #32
        {0xE1B00061, 0x00000003, 0, 1, 0x80000001, 1, 1}, // rrxs r0, r1
        {0xE1B00061, 0x00000002, 0, 0, 0x00000001, 0, 1},
        {0xE1B00001, 0x00000000, 0, 1, 0, 1, 1}, // movs r0, r1 (lsl #0): C unchanged
        {0xE3B00102, 0, 0, 0, 0x80000000, 1, 1}, // movs r0, #0x80000000: C = bit 31
        {0xE3B000FF, 0, 0, 1, 0x000000FF, 1, 1}, // movs r0, #0xFF: no rotation, C unchanged
        {0xE3B000FF, 0, 0, 0, 0x000000FF, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << row.word << " " << row.value << " by " << row.amount);
        setFlags(row.carryIn << 1);
        cpu.gpr[1] = row.value;
        cpu.gpr[2] = row.amount;
        EXPECT_EQ(run(row.word), row.units);
        EXPECT_EQ(cpu.gpr[0], row.result);
        EXPECT_EQ((flags() >> 1) & 1, row.carry);
        EXPECT_EQ(flags() >> 2, ((row.result >> 31) << 1) | (row.result == 0));
    }
}

TEST_F(ArmCore, AluResultsAndFlags)
{
    struct Row {
        uint32_t word, a, b, nzcvIn, result, nzcv;
    };
    constexpr uint32_t keep = 0xDEADBEEF; // r0 is untouched by comparisons
    const Row rows[] = {
        {0xE0910002, 0x7FFFFFFF, 1, 0, 0x80000000, 0x9},            // adds: signed overflow
        {0xE0910002, 0xFFFFFFFF, 1, 0, 0, 0x6},                     // adds: carry out, zero
        {0xE0910002, 0x80000000, 0x80000000, 0, 0, 0x7},            // adds: carry and overflow
        {0xE0510002, 5, 5, 0, 0, 0x6},                              // subs: equal, no borrow
        {0xE0510002, 0, 1, 0, 0xFFFFFFFF, 0x8},                     // subs: borrow
        {0xE0510002, 0x80000000, 1, 0, 0x7FFFFFFF, 0x3},            // subs: overflow
        {0xE0B10002, 0xFFFFFFFF, 0, 0x2, 0, 0x6},                   // adcs: carry in makes the carry
        {0xE0B10002, 0x7FFFFFFF, 0, 0x2, 0x80000000, 0x9},          // adcs: carry in makes the overflow
        {0xE0D10002, 5, 5, 0x0, 0xFFFFFFFF, 0x8},                   // sbcs: borrow in
        {0xE0D10002, 5, 5, 0x2, 0, 0x6},                            // sbcs: no borrow in
        {0xE0D10002, 0x80000000, 0, 0x0, 0x7FFFFFFF, 0x3},          // sbcs: overflow from the borrow
        {0xE0710002, 1, 0, 0, 0xFFFFFFFF, 0x8},                     // rsbs: b - a
        {0xE0F10002, 0, 0, 0, 0xFFFFFFFF, 0x8},                     // rscs: 0 - 0 - 1
        {0xE0F10002, 1, 3, 0x2, 2, 0x2},                            // rscs: 3 - 1 - 0
        {0xE1510002, 3, 5, 0, keep, 0x8},                           // cmp
        {0xE1710002, 0xFFFFFFFF, 1, 0, keep, 0x6},                  // cmn
        {0xE1110002, 0xF0, 0x0F, 0x3, keep, 0x7},                   // tst: C and V kept
        {0xE1310002, 0x80000000, 0, 0x1, keep, 0x9},                // teq
        {0xE0110002, 0xFF00FF00, 0xF0F0F0F0, 0x1, 0xF000F000, 0x9}, // ands keeps V
        {0xE0310002, 0xFFFF0000, 0xFFFF0000, 0x3, 0, 0x7},          // eors
        {0xE1910002, 0, 0, 0x0, 0, 0x4},                            // orrs
        {0xE1D10002, 0xFFFFFFFF, 0x0000FFFF, 0x0, 0xFFFF0000, 0x8}, // bics
        {0xE1F00002, 0, 0xFFFFFFFF, 0x2, 0, 0x6},                   // mvns
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.word << " a=" << row.a << " b=" << row.b);
        setFlags(row.nzcvIn);
        cpu.gpr[0] = keep;
        cpu.gpr[1] = row.a;
        cpu.gpr[2] = row.b;
        EXPECT_EQ(run(row.word), 1);
        EXPECT_EQ(cpu.gpr[0], row.result);
        EXPECT_EQ(flags(), row.nzcv);
    }
}

// R15 reads I + 8 through the early operand paths and I + 12 through the late ones.
TEST_F(ArmCore, ProgramCounterAsOperand)
{
    struct Row {
        uint32_t word;
        uint32_t expected; // in r0, or in memory at 0x2000/0x2004 when `stored`
        int stored;        // 0: r0; 1: word at 0x2000; 2: word at 0x2004
        int units;
    };
    bus.setWord(I + 8, 0x11111111);
    bus.setWord(I + 12, 0x22222222);
    const Row rows[] = {
        {0xE28F0000, I + 8, 0, 1},      // add r0, pc, #0
        {0xE08F0001, I + 8 + 1, 0, 1},  // add r0, pc, r1
        {0xE08F0211, I + 12 + 1, 0, 2}, // add r0, pc, r1, lsl r2
        {0xE020F291, I + 12, 0, 2},     // mla r0, r1, r2, pc (r2 = 0)
        {0xE59F0000, 0x11111111, 0, 5}, // ldr r0, [pc]
        {0xE89F0001, 0x22222222, 0, 5}, // ldmia pc, {r0}
        {0xE583F000, I + 12, 1, 6},     // str pc, [r3]
        {0xE8838002, I + 12, 2, 7},     // stmia r3, {r1, pc}
        {0xE103009F, I + 12, 1, 8},     // swp r0, pc, [r3]
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.word);
        cpu.gpr[0] = 0;
        cpu.gpr[1] = 1;
        cpu.gpr[2] = 0;
        cpu.gpr[3] = 0x2000;
        bus.setWord(0x2000, 0);
        bus.setWord(0x2004, 0);
        EXPECT_EQ(run(row.word), row.units);
        const uint32_t got = row.stored == 0 ? cpu.gpr[0] : bus.word(0x2000 + 4 * (row.stored - 1));
        EXPECT_EQ(got, row.expected);
    }
}

TEST_F(ArmCore, WritingPcCostsFourMoreAndIsNotMasked)
{
    cpu.gpr[14] = 0x3002;
    EXPECT_EQ(run(0xE1A0F00E), 5); // mov pc, lr
    EXPECT_EQ(cpu.gpr[15], 0x3002u);
    cpu.gpr[1] = 4;
    cpu.gpr[2] = 1;
    EXPECT_EQ(run(0xE08FF211), 6); // add pc, pc, r1, lsl r2: I + 12 + 8
    EXPECT_EQ(cpu.gpr[15], I + 20);
    bus.setWord(0x2000, 0x4000);
    cpu.gpr[1] = 0x2000;
    EXPECT_EQ(run(0xE591F000), 9); // ldr pc, [r1]
    EXPECT_EQ(cpu.gpr[15], 0x4000u);
    EXPECT_EQ(run(0xEAFFFFFE), 5); // b .
    EXPECT_EQ(cpu.gpr[15], I);
    EXPECT_EQ(run(0xEBFFFFFE), 5); // bl .
    EXPECT_EQ(cpu.gpr[14], I + 4);
    EXPECT_EQ(run(0xEA000010), 5); // b forward by 0x40 words
    EXPECT_EQ(cpu.gpr[15], I + 8 + 0x40);
}

TEST_F(ArmCore, MovsPcLrReturnsFromAnExceptionOnlyOutsideUser)
{
    // SVC: the SVC SPSR comes back and the USER registers become live.
    cpu.gpr[13] = 0x5555;
    cpu.userBank[5] = 0x6666;
    cpu.spsr[cpuARM::bankSVC] = 0x80000010;
    cpu.gpr[14] = 0x2000;
    bus.modes.clear();
    EXPECT_EQ(run(0xE1B0F00E), 5); // movs pc, lr
    EXPECT_EQ(cpu.gpr[15], 0x2000u);
    EXPECT_EQ(cpu.cpsr, 0x80000010u);
    EXPECT_EQ(cpu.gpr[13], 0x6666u);
    EXPECT_EQ(cpu.svcBank[0], 0x5555u);
    EXPECT_EQ(bus.modes, std::vector<uint32_t>{0x80000010});
    // USER: nothing to restore, the flags of the moved value stay.
    cpu.gpr[14] = 0;
    EXPECT_EQ(run(0xE1B0F00E), 5);
    EXPECT_EQ(cpu.cpsr, 0x40000010u);
    EXPECT_EQ(cpu.gpr[15], 0u);
}

TEST_F(ArmCore, MultiplyCostsByMultiplierWidth)
{
    struct Row {
        uint32_t rs;
        int units;
    };
    const Row rows[] = {{0, 2},    {1, 2},        {3, 2},           {4, 3},
                        {0xFF, 5}, {0x10000, 10}, {0x7FFFFFFF, 17}, {0xFFFFFFFF, 17}};
    for (const Row &row : rows) {
        cpu.gpr[1] = 0x12345;
        cpu.gpr[2] = row.rs;
        EXPECT_EQ(run(0xE0000291), row.units) << std::hex << row.rs; // mul r0, r1, r2
        EXPECT_EQ(cpu.gpr[0], 0x12345u * row.rs);
    }
    cpu.gpr[1] = 3;
    cpu.gpr[2] = 5;
    cpu.gpr[4] = 0xFFFFFFF0;
    setFlags(0x3);
    EXPECT_EQ(run(0xE0234291), 3); // mla r3, r1, r2, r4
    EXPECT_EQ(cpu.gpr[3], 0xFFFFFFFFu);
    EXPECT_EQ(flags(), 0x3u); // no S: flags untouched
}

TEST_F(ArmCore, MultiplyWithRdEqualRmCountsTheProductAsZero)
{
    cpu.gpr[0] = 7;
    cpu.gpr[1] = 9;
    setFlags(0x3);
    EXPECT_EQ(run(0xE0100190), 3); // muls r0, r0, r1: 9 has 4 significant bits, 1 + 2 units
    EXPECT_EQ(cpu.gpr[0], 0u);
    EXPECT_EQ(flags(), 0x7u); // Z set, N clear, C and V kept
    cpu.gpr[0] = 7;
    cpu.gpr[3] = 100;
    EXPECT_EQ(run(0xE0203190), 3); // mla r0, r0, r1, r3
    EXPECT_EQ(cpu.gpr[0], 100u);
}

TEST_F(ArmCore, SingleTransfers)
{
    struct Row {
        uint32_t word;
        uint32_t r1, r2;
        uint32_t r0After, r1After;
        char access;      // kind of the data access
        uint32_t address; // its address
        int units;
    };
    bus.setWord(0x2000, 0x11223344);
    bus.setWord(0x2004, 0x55667788);
    bus.setWord(0x1FF8, 0x99AABBCC);
    const Row rows[] = {
        {0xE5910000, 0x2000, 0, 0x11223344, 0x2000, 'r', 0x2000, 5}, // ldr r0, [r1]
        {0xE5910000, 0x2002, 0, 0x33441122, 0x2002, 'r', 0x2002, 5}, // unaligned: rotated right by 16
        {0xE5910000, 0x2001, 0, 0x44112233, 0x2001, 'r', 0x2001, 5},
        {0xE5910000, 0x2003, 0, 0x22334411, 0x2003, 'r', 0x2003, 5},
        {0xE5D10000, 0x2001, 0, 0x22, 0x2001, 'b', 0x2001, 5},       // ldrb: big-endian byte 1
        {0xE5B10004, 0x2000, 0, 0x55667788, 0x2004, 'r', 0x2004, 5}, // ldr r0, [r1, #4]!
        {0xE4910004, 0x2000, 0, 0x11223344, 0x2004, 'r', 0x2000, 5}, // ldr r0, [r1], #4
        {0xE7110102, 0x2000, 2, 0x99AABBCC, 0x2000, 'r', 0x1FF8, 5}, // ldr r0, [r1, -r2, lsl #2]
        {0xE4911004, 0x2000, 0, 0xDEAD, 0x11223344, 'r', 0x2000, 5}, // ldr r1, [r1], #4: the load wins
        {0xE7810022, 0x2000, 8, 0xDEAD, 0x2000, 'w', 0x2000, 6},     // str r0, [r1, r2, lsr #32]
        {0xE5C10001, 0x2000, 0, 0xDEAD, 0x2000, 'c', 0x2001, 6},     // strb r0, [r1, #1]
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.word << " r1=" << row.r1);
        cpu.gpr[0] = 0xDEAD;
        cpu.gpr[1] = row.r1;
        cpu.gpr[2] = row.r2;
        EXPECT_EQ(run(row.word), row.units);
        EXPECT_EQ(cpu.gpr[0], row.r0After);
        EXPECT_EQ(cpu.gpr[1], row.r1After);
        ASSERT_EQ(bus.log.size(), 1u);
        EXPECT_EQ(bus.log[0].kind, row.access);
        EXPECT_EQ(bus.log[0].address, row.address);
    }
    EXPECT_EQ(bus.word(0x2000), 0x00ADDEADu); // the str, then the strb into byte 1
}

TEST_F(ArmCore, SwapReadsThenWrites)
{
    bus.setWord(0x2000, 0xAABBCCDD);
    cpu.gpr[1] = 0x12345678;
    cpu.gpr[2] = 0x2000;
    EXPECT_EQ(run(0xE1020091), 8); // swp r0, r1, [r2]
    EXPECT_EQ(cpu.gpr[0], 0xAABBCCDDu);
    EXPECT_EQ(bus.word(0x2000), 0x12345678u);
    EXPECT_EQ(bus.log, (std::vector<FlatBus::Access>{{'r', 0x2000, 0}, {'w', 0x2000, 0x12345678}}));
    cpu.gpr[2] = 0x2003;
    EXPECT_EQ(run(0xE1420091), 8); // swpb r0, r1, [r2]
    EXPECT_EQ(cpu.gpr[0], 0x78u);
    EXPECT_EQ(bus.word(0x2000), 0x12345678u);
    cpu.gpr[1] = 0x99;
    EXPECT_EQ(run(0xE1420091), 8);
    EXPECT_EQ(bus.word(0x2000), 0x12345699u);
}

TEST_F(ArmCore, BlockTransferAddressingAndWriteBack)
{
    struct Row {
        uint32_t word;
        char kind;
        uint32_t start, bytes, r0After;
        int units;
    };
    const Row rows[] = {
        {0xE9B00006, 'R', 0x2004, 8, 0x2008, 6},   // ldmib r0!, {r1, r2}
        {0xE8300006, 'R', 0x1FFC, 8, 0x1FF8, 6},   // ldmda r0!, {r1, r2}
        {0xE9300006, 'R', 0x1FF8, 8, 0x1FF8, 6},   // ldmdb r0!, {r1, r2}
        {0xE9A00006, 'W', 0x2004, 8, 0x2008, 7},   // stmib r0!, {r1, r2}
        {0xE92D400F, 'W', 0x1FEC, 20, 0x2000, 10}, // stmdb sp!, {r0-r3, lr} (sp, r0 unchanged)
        {0xE8900000, 'R', 0x2000, 0, 0x2000, 4},   // ldmia r0, {}: still one block request
        {0xE8800000, 'W', 0x2000, 0, 0x2000, 5},   // stmia r0, {}
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.word);
        cpu.gpr[0] = 0x2000;
        cpu.gpr[13] = 0x2000;
        EXPECT_EQ(run(row.word), row.units);
        ASSERT_FALSE(bus.log.empty());
        EXPECT_EQ(bus.log[0], (FlatBus::Access{row.kind, row.start, row.bytes}));
        EXPECT_EQ(bus.log.size(), 1u); // the block pointer served every word
        EXPECT_EQ(cpu.gpr[0], row.r0After);
    }
}

TEST_F(ArmCore, BlockTransferBaseInList)
{
    for (bool blocks : {true, false}) {
        SCOPED_TRACE(blocks ? "block pointer" : "word delegates");
        bus.blocksAllowed = blocks;
        cpu.gpr[0] = 0x2000;
        cpu.gpr[1] = 7;
        EXPECT_EQ(run(0xE8A00003), 7); // stmia r0!, {r0, r1}: lowest register stores the old base
        EXPECT_EQ(bus.word(0x2000), 0x2000u);
        EXPECT_EQ(bus.word(0x2004), 7u);
        EXPECT_EQ(cpu.gpr[0], 0x2008u);

        cpu.gpr[0] = 5;
        cpu.gpr[1] = 0x2000;
        EXPECT_EQ(run(0xE8A10003), 7); // stmia r1!, {r0, r1}: a later base stores the new value
        EXPECT_EQ(bus.word(0x2000), 5u);
        EXPECT_EQ(bus.word(0x2004), 0x2008u);
        EXPECT_EQ(cpu.gpr[1], 0x2008u);

        bus.setWord(0x2000, 0xAA);
        bus.setWord(0x2004, 0xBB);
        cpu.gpr[0] = 0x2000;
        EXPECT_EQ(run(0xE8B00003), 6); // ldmia r0!, {r0, r1}: the loaded base wins
        EXPECT_EQ(cpu.gpr[0], 0xAAu);
        EXPECT_EQ(cpu.gpr[1], 0xBBu);
    }
}

TEST_F(ArmCore, RefusedBlockFallsBackToWordsAndWrapsAroundTheAddressSpace)
{
    cpu.gpr[0] = 0xFFFFFFF8;
    bus.setWord(0, 0x10);
    bus.setWord(4, 0x14);
    EXPECT_EQ(run(0xE890000F), 8); // ldmia r0, {r0-r3}
    const std::vector<FlatBus::Access> expected = {
        {'R', 0xFFFFFFF8, 16}, {'r', 0xFFFFFFF8, 0}, {'r', 0xFFFFFFFC, 0}, {'r', 0, 0}, {'r', 4, 0}};
    EXPECT_EQ(bus.log, expected);
    EXPECT_EQ(cpu.gpr[2], 0x10u);
    EXPECT_EQ(cpu.gpr[3], 0x14u);

    cpu.gpr[0] = 8;
    cpu.gpr[1] = 1;
    cpu.gpr[2] = 2;
    cpu.gpr[3] = 3;
    EXPECT_EQ(run(0xE900000F), 9); // stmdb r0, {r0-r3}: from 0xFFFFFFF8 up through 4
    const std::vector<FlatBus::Access> stores = {
        {'W', 0xFFFFFFF8, 16}, {'w', 0xFFFFFFF8, 8}, {'w', 0xFFFFFFFC, 1}, {'w', 0, 2}, {'w', 4, 3}};
    EXPECT_EQ(bus.log, stores);
}

TEST_F(ArmCore, SoftwareInterrupt)
{
    cpu.cpsr = 0x20000010; // USER, C set
    cpu.gpr[13] = 0x111;
    cpu.gpr[14] = 0x222;
    bus.swiAnswer = true;
    EXPECT_EQ(run(0xEF123456), 5);
    EXPECT_EQ(bus.swis, std::vector<uint32_t>{0x123456});
    EXPECT_EQ(cpu.cpsr, 0x20000010u);
    EXPECT_EQ(cpu.gpr[15], I + 4);

    bus.swiAnswer = false;
    bus.modes.clear();
    EXPECT_EQ(run(0xEF000001), 5);
    EXPECT_EQ(cpu.cpsr, 0x20000093u); // SVC, I set, F unchanged
    EXPECT_EQ(cpu.spsr[cpuARM::bankSVC], 0x20000010u);
    EXPECT_EQ(cpu.gpr[14], I + 4);
    EXPECT_EQ(cpu.gpr[15], 8u);
    EXPECT_EQ(cpu.userBank[5], 0x111u);
    EXPECT_EQ(cpu.userBank[6], 0x222u);
    EXPECT_EQ(bus.modes, std::vector<uint32_t>{0x20000093});

    // Without a hook object the default answer decides.
    cpu.swiHook.unbind();
    cpu.swiDefault = true;
    EXPECT_EQ(run(0xEF000002), 5);
    EXPECT_EQ(cpu.gpr[15], I + 4);
    cpu.swiDefault = false;
    EXPECT_EQ(run(0xEF000002), 5);
    EXPECT_EQ(cpu.gpr[15], 8u);
}

TEST_F(ArmCore, UndefinedInstructions)
{
    const uint32_t words[] = {
        0xE6000010, // class 0x6 with bit 4 set
        0xE7FFFFFF, // class 0x7 with bit 4 set
        0xEE010F10, // mcr p15
        0xED902100, // ldc
        0xEE010102, // cdp
        0xEC000000, // class 0xC
    };
    for (uint32_t word : words) {
        SCOPED_TRACE(::testing::Message() << std::hex << word);
        cpu.cpsr = 0x40000050; // USER with F set
        bus.modes.clear();
        EXPECT_EQ(run(word), 5);
        EXPECT_EQ(cpu.cpsr, 0x400000DBu);
        EXPECT_EQ(cpu.spsr[cpuARM::bankUNDEF], 0x40000050u);
        EXPECT_EQ(cpu.gpr[14], I + 4);
        EXPECT_EQ(cpu.gpr[15], 4u);
        EXPECT_EQ(bus.modes, std::vector<uint32_t>{0x400000DB});
        cpu.setCPSR(0x10);
    }
}

TEST_F(ArmCore, StatusTransfers)
{
    cpu.cpsr = 0xF00000D3;
    cpu.spsr[cpuARM::bankSVC] = 0x12;
    EXPECT_EQ(run(0xE10F0000), 1); // mrs r0, cpsr
    EXPECT_EQ(cpu.gpr[0], 0xF00000D3u);
    EXPECT_EQ(run(0xE14F0000), 1); // mrs r0, spsr
    EXPECT_EQ(cpu.gpr[0], 0x12u);

    cpu.gpr[1] = 0x0FFFFF11;
    EXPECT_EQ(run(0xE168F001), 1); // msr spsr_f, r1: only the flags
    EXPECT_EQ(cpu.spsr[cpuARM::bankSVC], 0x00000012u);
    cpu.gpr[1] = 0xA0FFFF11;
    EXPECT_EQ(run(0xE169F001), 1); // msr spsr_fc, r1: reserved bits dropped
    EXPECT_EQ(cpu.spsr[cpuARM::bankSVC], 0xA0000011u);

    cpu.gpr[1] = 0x50000011;
    bus.modes.clear();
    EXPECT_EQ(run(0xE129F001), 1); // msr cpsr_fc, r1: to FIQ
    EXPECT_EQ(cpu.cpsr, 0x50000011u);
    EXPECT_EQ(bus.modes, std::vector<uint32_t>{0x50000011});

    cpu.setCPSR(0x10);
    cpu.gpr[1] = 0x80000013;
    EXPECT_EQ(run(0xE129F001), 1); // in USER only the flags change
    EXPECT_EQ(cpu.cpsr, 0x80000010u);
    cpu.gpr[1] = 0x40000000;
    EXPECT_EQ(run(0xE169F001), 1); // msr spsr_fc in USER: the meaningless slot gets the flags only
    EXPECT_EQ(cpu.spsr[cpuARM::bankUSER], 0x40000000u);
}

// Registers of every mode, seen from SVC and from FIQ.
TEST_F(ArmCore, BankedViews)
{
    const uint32_t modes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B};
    // Give each mode's R8-R14 a value naming the mode and the register.
    for (uint32_t mode : modes) {
        cpu.setCPSR(0xC0 | mode);
        for (int n = 8; n <= 14; ++n) cpu.gpr[n] = (mode << 8) | uint32_t(n);
    }
    auto owner = [](uint32_t mode, int n) -> uint32_t {
        if (n <= 12) return mode == 0x11 ? 0x11 : 0x1B; // R8-R12: FIQ's own, else the last non-FIQ write
        return mode;
    };
    for (uint32_t current : {0x13u, 0x11u}) {
        cpu.setCPSR(0xC0 | current);
        for (uint32_t mode : modes) {
            for (int n = 8; n <= 14; ++n) {
                SCOPED_TRACE(::testing::Message() << "from " << current << " mode " << mode << " r" << n);
                EXPECT_EQ(*cpu.getReg(n, int(mode)), (owner(mode, n) << 8) | uint32_t(n));
            }
        }
        for (int n = 8; n <= 14; ++n) {
            EXPECT_EQ(cpu.userReg(n), (owner(0x10, n) << 8) | uint32_t(n));
            EXPECT_EQ(cpu.getReg(n, -1), cpu.gpr + n);
        }
        EXPECT_EQ(cpu.getReg(3, 0x12), cpu.gpr + 3);
        EXPECT_EQ(cpu.getReg(15, 0x12), cpu.gpr + 15);
        EXPECT_EQ(cpu.getReg(16, 0x12), nullptr);
        EXPECT_EQ(cpu.getPSR(0x10), cpu.spsr + cpuARM::bankOf(current));
        EXPECT_EQ(cpu.getPSR(-1), &cpu.cpsr);
    }
    cpu.setCPSR(0x10);
    EXPECT_EQ(cpu.getPSR(0x10), &cpu.cpsr);
}

TEST_F(ArmCore, UserBankTransfers)
{
    cpu.setCPSR(0xD1); // FIQ
    for (int n = 8; n <= 14; ++n) {
        cpu.gpr[n] = 0xF00 + uint32_t(n);
        cpu.userBank[n - 8] = 0x100 + uint32_t(n);
    }
    cpu.gpr[0] = 0x2000;
    EXPECT_EQ(run(0xE8C07F00), 12); // stmia r0, {r8-r14}^
    for (int n = 8; n <= 14; ++n) EXPECT_EQ(bus.word(0x2000 + 4 * uint32_t(n - 8)), 0x100u + uint32_t(n));
    for (int n = 8; n <= 14; ++n) bus.setWord(0x2000 + 4 * uint32_t(n - 8), 0x500 + uint32_t(n));
    EXPECT_EQ(run(0xE8D07F00), 11); // ldmia r0, {r8-r14}^
    for (int n = 8; n <= 14; ++n) {
        EXPECT_EQ(cpu.userBank[n - 8], 0x500u + uint32_t(n));
        EXPECT_EQ(cpu.gpr[n], 0xF00u + uint32_t(n));
    }
    // ldrt/strt reach the USER view too.
    cpu.gpr[1] = 0x2100;
    EXPECT_EQ(run(0xE4A18004), 6); // strt r8, [r1], #4
    EXPECT_EQ(bus.word(0x2100), 0x508u);
    EXPECT_EQ(cpu.gpr[1], 0x2104u);
    bus.setWord(0x2104, 0x77);
    EXPECT_EQ(run(0xE4B1D004), 5); // ldrt sp, [r1], #4
    EXPECT_EQ(cpu.userBank[5], 0x77u);
    EXPECT_EQ(cpu.gpr[13], 0xF0Du);
}

TEST_F(ArmCore, LdmWithPcAndCaretRestoresStatus)
{
    cpu.setCPSR(0xD2); // IRQ
    cpu.spsr[cpuARM::bankIRQ] = 0x60000010;
    cpu.gpr[13] = 0x2000;
    bus.setWord(0x2000, 0x99);
    bus.setWord(0x2004, 0x3000);
    EXPECT_EQ(run(0xE8FD8001), 10); // ldmia sp!, {r0, pc}^
    EXPECT_EQ(cpu.gpr[0], 0x99u);
    EXPECT_EQ(cpu.gpr[15], 0x3000u);
    EXPECT_EQ(cpu.cpsr, 0x60000010u);
    EXPECT_EQ(cpu.irqBank[0], 0x2008u); // written back before the switch
}

// User-bank forms with write-back: the base is read in the current mode, the new base goes
// to the USER copy of Rn and the current mode's copy stays.
TEST_F(ArmCore, UserBankFormsWriteBackToTheUserBase)
{
    struct Row {
        uint32_t mode;
        uint32_t word;
        int rn;
        int units;
    };
    const Row rows[] = {
        {0xD3, 0xE8FD0003, 13, 6}, // ldmia sp!, {r0, r1}^ in SVC
        {0xD3, 0xE8ED0003, 13, 7}, // stmia sp!, {r0, r1}^ in SVC
        {0xD1, 0xE8F80003, 8, 6},  // ldmia r8!, {r0, r1}^ in FIQ
        {0xD1, 0xE8E80003, 8, 7},  // stmia r8!, {r0, r1}^ in FIQ
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.word);
        cpu.setCPSR(row.mode);
        bus.setWord(0x2000, 0xA);
        bus.setWord(0x2004, 0xB);
        cpu.gpr[0] = 0xA;
        cpu.gpr[1] = 0xB;
        cpu.gpr[row.rn] = 0x2000;
        cpu.setUserReg(row.rn, 0x7777);
        EXPECT_EQ(run(row.word), row.units);
        EXPECT_EQ(cpu.gpr[0], 0xAu);
        EXPECT_EQ(cpu.gpr[1], 0xBu);
        EXPECT_EQ(bus.word(0x2000), 0xAu);
        EXPECT_EQ(bus.word(0x2004), 0xBu);
        EXPECT_EQ(cpu.gpr[row.rn], 0x2000u);
        EXPECT_EQ(cpu.userReg(row.rn), 0x2008u);
    }
}

// Clock units and the PC afterwards for the class rules not walked elsewhere: comparisons
// and status reads with Rd = 15 never take the R15 path, MUL into R15 costs nothing extra.
TEST_F(ArmCore, ClockUnitsByClass)
{
    struct Row {
        uint32_t word;
        int units;
        uint32_t pc; // PC afterwards
    };
    const Row rows[] = {
        {0xE1110212, 2, I + 4},   // tst r1, r2, lsl r2
        {0xE111F212, 2, I + 4},   // the same with the Rd field 15
        {0xE151F002, 1, I + 4},   // cmp r1, r2 with the Rd field 15
        {0xE3310001, 1, I + 4},   // teq r1, #1
        {0xE10FF000, 1, 0xD3},    // mrs pc, cpsr: written as it is
        {0xE00F0291, 2, 0x2000},  // mul pc, r1, r2
        {0xE5D10000, 5, I + 4},   // ldrb r0, [r1]
        {0xE5C10000, 6, I + 4},   // strb r0, [r1]
        {0xE491F004, 9, 0x4444},  // ldr pc, [r1], #4
        {0xE3A0FA03, 5, 0x3000},  // mov pc, #0x3000
        {0xE8938001, 10, 0x5000}, // ldmia r3, {r0, pc}
        {0xE883FFFF, 21, I + 4},  // stmia r3, {r0-r15}
        {0xE328F20F, 1, I + 4},   // msr cpsr_f, #0xF0000000
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.word);
        cpu.cpsr = 0xD3;
        cpu.gpr[1] = 0x2000;
        cpu.gpr[2] = 1;
        cpu.gpr[3] = 0x3000;
        bus.setWord(0x2000, 0x4444);
        bus.setWord(0x3000, 0x77);
        bus.setWord(0x3004, 0x5000);
        EXPECT_EQ(run(row.word), row.units);
        EXPECT_EQ(cpu.gpr[15], row.pc);
    }
}

// A processor whose owner bound only the fetch and no hooks: the missing delegates are not
// called, reads yield 0, and SWIs follow swiDefault.
TEST(ArmUnbound, MissingDelegatesAreSkipped)
{
    struct FetchOnly : Device {
        FetchOnly() : Device("Bus", nullptr)
        {
            cpu = new cpuARM("ARM", this);
            cpu->bindBus(this, {.fetch32 = &FetchOnly::fetch});
        }
        uint32_t fetch(uint32_t) { return instruction; }
        cpuARM *cpu;
        uint32_t instruction = 0;
    } owner;
    cpuARM &cpu = *owner.cpu;
    cpu.reset();
    struct Row {
        uint32_t word;
        int units;
    };
    const Row rows[] = {
        {0xE5910000, 5}, // ldr r0, [r1]
        {0xE5D10000, 5}, // ldrb r0, [r1]
        {0xE5810000, 6}, // str r0, [r1]
        {0xE5C10000, 6}, // strb r0, [r1]
        {0xE1010092, 8}, // swp r0, r2, [r1]
        {0xE8910005, 6}, // ldmia r1, {r0, r2}
        {0xE8810005, 7}, // stmia r1, {r0, r2}
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.word);
        cpu.gpr[0] = cpu.gpr[2] = 0x55;
        cpu.gpr[1] = 0x100;
        cpu.gpr[15] = 0x40;
        owner.instruction = row.word;
        EXPECT_EQ(cpu.step(), row.units);
        EXPECT_EQ(cpu.gpr[15], 0x44u);
        const bool load = row.word & (1u << 20) || (row.word & 0x0FB00FF0) == 0x01000090;
        EXPECT_EQ(cpu.gpr[0], load ? 0u : 0x55u);
    }
    owner.instruction = 0xEF000010; // swi 0x10
    cpu.setCPSR(0x10);
    cpu.swiDefault = true;
    cpu.gpr[15] = 0x40;
    EXPECT_EQ(cpu.step(), 5);
    EXPECT_EQ(cpu.cpsr, 0x10u);
    cpu.swiDefault = false;
    cpu.gpr[15] = 0x40;
    EXPECT_EQ(cpu.step(), 5);
    EXPECT_EQ(cpu.cpsr, 0x93u);
    EXPECT_EQ(cpu.gpr[15], 8u);
}

// The bus is called on the parent: binding it to any other device is refused and leaves the
// processor with no bus at all, so a wrong owner can never be called with a wrong object.
TEST(ArmUnbound, BusOfAnotherDeviceIsRefused)
{
    struct Reader : Device {
        explicit Reader(Device *parent) : Device("Reader", parent) {}
        uint32_t fetch(uint32_t) { return 0xE3A00001; } // mov r0, #1
    };
    FlatBus bus;
    Reader stranger(nullptr);
    bus.setWord(0, 0xE3A00007); // mov r0, #7
    bus.cpu->reset();
    bus.cpu->setCPSR(0x13); // Z clear
    bus.cpu->gpr[0] = 0x55;
    bus.cpu->gpr[15] = 0;
    EXPECT_FALSE(bus.cpu->bindBus(&stranger, {.fetch32 = &Reader::fetch}));
    bus.cpu->step();
    EXPECT_EQ(bus.cpu->gpr[0], 0x55u); // nothing fetched: the word read as 0, andeq r0, r0, r0
    EXPECT_EQ(bus.cpu->gpr[15], 4u);
}

// A mode value with no bank (here 0x1F) must never reach a bank array or the saved status
// registers: the SPSR reads as CPSR, SPSR writes and restores do nothing.
TEST_F(ArmCore, ModeWithoutBank)
{
    cpu.gpr[13] = 0x1313;
    cpu.spsr[cpuARM::bankSVC] = 0x10;
    EXPECT_EQ(run(0xE329F01F), 1); // msr cpsr_fc, #0x1F
    EXPECT_EQ(cpu.cpsr, 0x1Fu);
    EXPECT_EQ(cpu.gpr[13], 0x1313u); // nothing swapped
    const std::vector<uint32_t> saved(std::begin(cpu.spsr), std::end(cpu.spsr));
    auto spsrUnchanged = [&] {
        return std::vector<uint32_t>(std::begin(cpu.spsr), std::end(cpu.spsr)) == saved;
    };

    EXPECT_EQ(run(0xE14F0000), 1); // mrs r0, spsr
    EXPECT_EQ(cpu.gpr[0], 0x1Fu);
    cpu.gpr[1] = 0xF00000D3;
    EXPECT_EQ(run(0xE169F001), 1); // msr spsr_fc, r1
    EXPECT_EQ(run(0xE168F001), 1); // msr spsr_f, r1
    EXPECT_TRUE(spsrUnchanged());
    EXPECT_EQ(cpu.getPSR(0x10), &cpu.cpsr);

    cpu.gpr[14] = 0x2000;
    EXPECT_EQ(run(0xE1B0F00E), 5); // movs pc, lr: flags of the result, mode kept
    EXPECT_EQ(cpu.cpsr, 0x1Fu);
    EXPECT_EQ(cpu.gpr[15], 0x2000u);

    cpu.gpr[13] = 0x2000;
    bus.setWord(0x2000, 0);
    bus.setWord(0x2004, 0x3000);
    EXPECT_EQ(run(0xE8FD8001), 10); // ldmia sp!, {r0, pc}^
    EXPECT_EQ(cpu.cpsr, 0x1Fu);
    EXPECT_EQ(cpu.gpr[15], 0x3000u);
    EXPECT_TRUE(spsrUnchanged());

    cpu.gpr[1] = 0x80000013;
    EXPECT_EQ(run(0xE129F001), 1); // msr cpsr_fc: only the flags
    EXPECT_EQ(cpu.cpsr, 0x8000001Fu);

    // The USER views are the live registers, and the exception entries still work.
    EXPECT_EQ(cpu.userReg(13), cpu.gpr[13]);
    EXPECT_EQ(cpu.getReg(13, 0x1F), cpu.gpr + 13);
    EXPECT_EQ(run(0xEF000000), 5);
    EXPECT_EQ(cpu.cpsr & 0x1F, 0x13u);
    EXPECT_EQ(cpu.spsr[cpuARM::bankSVC], 0x8000001Fu);
}

// All 26 mode values outside the bank table (a loaded state or MSR can leave any of them in
// CPSR): the status and block instructions run, and neither a bank array nor a saved status
// register changes.
TEST_F(ArmCore, ModeValuesWithoutBankLeaveBanksAlone)
{
    const std::pair<uint32_t, uint8_t> banked[] = {{0x10, 0}, {0x11, 1}, {0x12, 2},
                                                   {0x13, 3}, {0x17, 4}, {0x1B, 5}};
    for (const auto &[mode, bank] : banked) EXPECT_EQ(cpuARM::bankOf(mode), bank);
    auto banks = [&] {
        std::vector<uint32_t> all;
        for (const auto &array : {std::vector<uint32_t>(std::begin(cpu.userBank), std::end(cpu.userBank)),
                                  std::vector<uint32_t>(std::begin(cpu.svcBank), std::end(cpu.svcBank)),
                                  std::vector<uint32_t>(std::begin(cpu.abtBank), std::end(cpu.abtBank)),
                                  std::vector<uint32_t>(std::begin(cpu.fiqBank), std::end(cpu.fiqBank)),
                                  std::vector<uint32_t>(std::begin(cpu.irqBank), std::end(cpu.irqBank)),
                                  std::vector<uint32_t>(std::begin(cpu.undBank), std::end(cpu.undBank)),
                                  std::vector<uint32_t>(std::begin(cpu.spsr), std::end(cpu.spsr))})
            all.insert(all.end(), array.begin(), array.end());
        return all;
    };
    const uint32_t words[] = {
        0xE14F0000, // mrs r0, spsr
        0xE169F001, // msr spsr_fc, r1
        0xE168F001, // msr spsr_f, r1
        0xE129F001, // msr cpsr_fc, r1
        0xE8E27F00, // stmia r2!, {r8-r14}^
        0xE9727F00, // ldmdb r2!, {r8-r14}^
        0xE8D38001, // ldmia r3, {r0, pc}^
        0xE1B0F00E, // movs pc, lr
    };
    int without = 0;
    for (uint32_t mode = 0; mode < 32; ++mode) {
        if (cpuARM::bankOf(mode) != cpuARM::noBank) continue;
        ++without;
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        cpu.reset();
        for (uint32_t *cell = cpu.userBank; cell != &cpu.cpsr; ++cell)
            *cell = 0xBA000000 | uint32_t(cell - cpu.userBank);
        const std::vector<uint32_t> before = banks();
        cpu.cpsr = 0xC0 | mode;
        for (int n = 8; n <= 14; ++n) cpu.gpr[n] = 0x800 + uint32_t(n);
        cpu.gpr[1] = 0xF00000D3;
        cpu.gpr[2] = 0x2000;
        cpu.gpr[3] = 0x3000;
        for (uint32_t word : words) {
            SCOPED_TRACE(::testing::Message() << std::hex << word);
            const uint32_t status = cpu.cpsr;
            run(word);
            if (word == 0xE14F0000) {
                EXPECT_EQ(cpu.gpr[0], status); // no SPSR: reads CPSR
            }
            EXPECT_EQ(cpu.cpsr & 0x1F, mode);
            EXPECT_EQ(banks(), before);
        }
        EXPECT_EQ(bus.word(0x2000), 0x808u); // the USER view is the live set
        EXPECT_EQ(bus.word(0x2018), 0x80Eu);
        EXPECT_EQ(cpu.gpr[2], 0x2000u);
        EXPECT_EQ(cpu.gpr[14], 0x80Eu);
    }
    EXPECT_EQ(without, 26);
}

// Random words at random (also unaligned) addresses in random modes: every memory access goes
// through the bus, which the sanitizers watch, and every instruction costs 1 to 24 units.
TEST_F(ArmCore, RandomWordsStayInsideTheBus)
{
    std::mt19937 random(12345);
    for (auto &cell : bus.memory) cell = random();
    for (int i = 0; i < 1000000; ++i) {
        if (i % 64 == 0) {
            cpu.cpsr = random(); // any mode value, banked or not
            cpu.gpr[15] = random() % (bus.size() + 0x100);
            for (int n = 0; n < 15; ++n) cpu.gpr[n] = random();
        }
        if (i % 4096 == 0) bus.log.clear();
        const int units = cpu.step();
        ASSERT_GE(units, 1);
        ASSERT_LE(units, 24);
    }
}

} // namespace

namespace {

TEST_F(ArmCore, StateItemsInOrderWithTheirLayouts)
{
    const char *psr =
        "32:N 1@f,Z 1@f,C 1@f,V 1@f,20,I 1@f,F 1@f,1,M 5@b=16 USER|17 FIQ|18 IRQ|19 SVC|23 ABORT|27 UNDEF";
    struct Row {
        const char *name;
        const void *data;
        int size;
        AString type;
    };
    const Row rows[] = {
        {"CPSR", &cpu.cpsr, 4, psr},
        {"GPR", cpu.gpr, 64, "R@12 32;IP 32;SP LR PC 32@h"},
        {"GPR_USER", cpu.userBank, 28, "R8 R9 R10 R11 IP 32;SP LR 32@h"},
        {"GPR_SVC", cpu.svcBank, 8, "SP LR 32@h"},
        {"GPR_ABT", cpu.abtBank, 8, "SP LR 32@h"},
        {"GPR_FIQ", cpu.fiqBank, 28, "R8 R9 R10 R11 IP 32;SP LR 32@h"},
        {"GPR_IRQ", cpu.irqBank, 8, "SP LR 32@h"},
        {"GPR_UND", cpu.undBank, 8, "SP LR 32@h"},
        {"SPSR", cpu.spsr, 24, AString("SPSR_user SPSR_fiq SPSR_irq SPSR_svc SPSR_abt SPSR_und ") + psr},
    };
    ASSERT_EQ(cpu.items.count(), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_TRUE(cpu.items.keyAt(i) == rows[i].name);
        const devItem &item = cpu.items.valueAt(i);
        EXPECT_EQ(item.size, rows[i].size);
        EXPECT_EQ(static_cast<const void *>(item.data), rows[i].data);
        EXPECT_EQ(item.swizzle, 0);
        EXPECT_TRUE(item.attributes.valueAt(item.attributes.indexOf("type")).toString() == rows[i].type);
    }
}

// The layouts read back as the debugger reads them: every register of every item, no gaps.
TEST_F(ArmCore, StateLayoutsReadAsRegisters)
{
    struct Row {
        const char *name;
        int fields;
        const char *first;
        const char *last;
    };
    const Row rows[] = {
        {"CPSR", 1, "CPSR", "CPSR"}, {"GPR", 16, "R0", "PC"},    {"GPR_USER", 7, "R8", "LR"},
        {"GPR_SVC", 2, "SP", "LR"},  {"GPR_ABT", 2, "SP", "LR"}, {"GPR_FIQ", 7, "R8", "LR"},
        {"GPR_IRQ", 2, "SP", "LR"},  {"GPR_UND", 2, "SP", "LR"}, {"SPSR", 6, "SPSR_user", "SPSR_und"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const devItem &item = cpu.items.valueAt(cpu.items.indexOf(row.name));
        ATArray<AString> errors;
        const ATArray<ddlField> fields = ddlReadItem(row.name, item, ddlItemPath(&cpu, row.name), &errors);
        EXPECT_EQ(errors.count(), 0);
        ASSERT_EQ(fields.count(), row.fields);
        EXPECT_TRUE(fields[0].label == row.first);
        EXPECT_TRUE(fields[fields.count() - 1].label == row.last);
        if (row.fields > 1) {
            EXPECT_EQ(fields[fields.count() - 1].offset + 4, uint64_t(item.size));
        }
    }
    cpu.cpsr = 0x600000D3;
    const devItem &cpsrItem = cpu.items.valueAt(cpu.items.indexOf("CPSR"));
    const ATArray<ddlField> fields = ddlReadItem("CPSR", cpsrItem, ddlItemPath(&cpu, "CPSR"));
    EXPECT_STREQ(ddlRenderValue(fields[0], cpsrItem).constData(), "_|Z|C|_|~|I|F|~|M=SVC");
    cpu.spsr[cpuARM::bankIRQ] = 0x80000011;
    const devItem &spsrItem = cpu.items.valueAt(cpu.items.indexOf("SPSR"));
    const ATArray<ddlField> saved = ddlReadItem("SPSR", spsrItem, ddlItemPath(&cpu, "SPSR"));
    EXPECT_STREQ(ddlRenderValue(saved[2], spsrItem).constData(), "N|_|_|_|~|_|_|~|M=FIQ");
}

// A state saved mid-program and loaded into a second processor continues identically.
TEST_F(ArmCore, SavedStateResumesExactly)
{
    cpu.setCPSR(0x60000011); // FIQ with banked copies on both sides
    for (int n = 0; n < 15; ++n) cpu.gpr[n] = 0x100 * uint32_t(n) + 3;
    cpu.setCPSR(0x20000012);
    cpu.spsr[cpuARM::bankIRQ] = 0x40000010;
    cpu.gpr[15] = I;
    ATHash<AString, AData> saved;
    for (int i = 0; i < cpu.items.count(); ++i)
        saved.insert(cpu.items.keyAt(i), AData(cpu.items.valueAt(i).data, cpu.items.valueAt(i).size));

    FlatBus other;
    other.cpu->reset();
    ASSERT_TRUE(other.cpu->loadState(saved, 0));
    const uint32_t program[] = {0xE0910002, 0xE1B0F00E}; // adds r0, r1, r2; movs pc, lr
    for (FlatBus *b : {&bus, &other}) {
        b->setWord(I, program[0]);
        b->setWord(I + 4, program[1]);
        b->cpu->step();
        b->cpu->step();
    }
    EXPECT_EQ(other.cpu->cpsr, cpu.cpsr);
    EXPECT_EQ(other.cpu->cpsr, 0x40000010u);
    for (int n = 0; n < 16; ++n) EXPECT_EQ(other.cpu->gpr[n], cpu.gpr[n]) << n;
    EXPECT_EQ(std::vector<uint32_t>(std::begin(other.cpu->irqBank), std::end(other.cpu->irqBank)),
              std::vector<uint32_t>(std::begin(cpu.irqBank), std::end(cpu.irqBank)));
}

} // namespace

// The processor's items in every bank pass the shared state check, in a state where every
// register holds a different value.
TEST(ArmState, PassesTheStateConformanceCheck)
{
    FlatBus bus;
    cpuARM &cpu = *bus.cpu;
    cpu.reset();
    for (uint32_t mode :
         {cpuARM::modeFIQ, cpuARM::modeIRQ, cpuARM::modeABORT, cpuARM::modeUNDEF, cpuARM::modeUSER}) {
        cpu.setCPSR(mode | 0xA0000000u);
        for (int n = 0; n < 15; ++n) cpu.gpr[n] = mode << 24 | uint32_t(n) * 0x01010101u;
    }
    for (int bank = 0; bank < 6; ++bank) cpu.spsr[bank] = 0x60000010u | uint32_t(bank);
    expectStateConformance(bus);
}
