// The Z80's register file and its saved form, the fetch and prefix machinery, HALT,
// EI, the three interrupt modes, and the flag and hidden-latch rules that the
// published vectors do not pin down.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "8bit/tests/z80_test_bus.h"
#include "testsupport/state_conformance.h"

namespace {

// Kept away from the interrupt targets 0x0038 and 0x0066, so a return address on the stack cannot
// be mistaken for one of them.
constexpr uint16_t kOrigin = 0x0100;

// A program at 0x100 with the stack at 0xF000.
struct Z80Fixture {
    Z80TestBus bus;
    // Refers to the processor owned by bus, so bus has to stay declared first: members are
    // initialised in declaration order.
    cpuZ80 &cpu = *bus.cpu;

    explicit Z80Fixture(std::initializer_list<uint8_t> program, int variant = 0) : bus(variant)
    {
        bus.load(kOrigin, program);
        cpu.PC = kOrigin;
        // The first push fills 0xEFFF and 0xEFFE. It is set here because a reset leaves SP at
        // 0xFFFF.
        cpu.SP = 0xF000;
    }
    // Reads a pushed word, low byte first. The cast wraps the second address, so a stack word at
    // 0xFFFF continues at 0.
    uint16_t stackWord(uint16_t address) const
    {
        return uint16_t(bus.memory[address] | (bus.memory[uint16_t(address + 1)] << 8));
    }
};

// The result points into a static string that the next successful call overwrites, so compare it
// before calling again. A missing item or attribute gives a bracketed text, which shows up in the
// failure message where a null pointer would not.
const char *itemType(cpuZ80 &cpu, const char *name)
{
    static std::string text;
    const int index = cpu.items.indexOf(name);
    if (index < 0) return "(missing)";
    const auto &attributes = cpu.items.valueAt(index).attributes;
    const int type = attributes.indexOf("type");
    text = type < 0 ? "(no type)" : attributes.valueAt(type).toString().constData();
    return text.c_str();
}

TEST(Z80Cpu, ResetAndStartUpRegisters)
{
    Z80Fixture f({});
    // Values that differ from the reset state go in first, so the checks prove that reset() writes
    // these registers and leaves the latch alone.
    f.cpu.LostRegs = 0x1234;
    f.cpu.R = 0x55;
    f.cpu.IM = 2;
    f.cpu.IFF1 = f.cpu.IFF2 = 1;
    f.cpu.reset();
    for (uint16_t pair : {f.cpu.BC, f.cpu.DE, f.cpu.HL, f.cpu.AF, f.cpu.IX, f.cpu.IY, f.cpu.SP, f.cpu.altBC,
                          f.cpu.altDE, f.cpu.altHL, f.cpu.altAF})
        EXPECT_EQ(pair, 0xFFFF);
    EXPECT_EQ(f.cpu.PC, 0);
    EXPECT_EQ(f.cpu.R, 0);
    EXPECT_EQ(f.cpu.I, 0);
    EXPECT_EQ(f.cpu.IM, 0);
    EXPECT_EQ(f.cpu.IFF1 | f.cpu.IFF2, 0);
    EXPECT_EQ(f.cpu.LostRegs, 0x1234) << "reset keeps the hidden latch";

    f.cpu.IX = 0x1111;
    f.cpu.I = 0x22;
    f.cpu.initAfterBios();
    EXPECT_EQ(f.cpu.SP, 0xDFF0);
    EXPECT_EQ(f.cpu.AF, 0x0040);
    EXPECT_EQ(f.cpu.BC | f.cpu.DE | f.cpu.HL, 0);
    EXPECT_EQ(f.cpu.altBC | f.cpu.altDE | f.cpu.altHL | f.cpu.altAF, 0);
    EXPECT_EQ(f.cpu.IM, 1);
    EXPECT_EQ(f.cpu.LostRegs, 0);
    EXPECT_EQ(f.cpu.PC, 0);
    EXPECT_EQ(f.cpu.IX, 0x1111) << "IX, IY, I, R and the flip-flops are left alone";
    EXPECT_EQ(f.cpu.I, 0x22);
}

TEST(Z80Cpu, StateItemsInOrderWithTheirLayouts)
{
    Z80Fixture f({});
    cpuZ80 &cpu = f.cpu;
    struct Item {
        const char *name;
        int size;
        const void *field;
        const char *type;
    };
    const std::vector<Item> expected = {
        {"GPR", 14, &cpu.BC,
         "BC 16@h:/B 8@h,C 8@h;DE 16@h:/D 8@h,E 8@h;HL 16@h:/H 8@h,L 8@h;AF 16@h:/A 8@h,F 8@h;"
         "IX 16@h:/H 8@h,L 8@h;IY 16@h:/H 8@h,L 8@h;SP 16@h"},
        {"AltGPR", 8, &cpu.altBC,
         "BC 16@h:/B 8@h,C 8@h;DE 16@h:/D 8@h,E 8@h;HL 16@h:/H 8@h,L 8@h;AF 16@h:/A 8@h,F 8@h"},
        {"PC", 2, &cpu.PC, "16@h"},
        {"LostRegs", 2, &cpu.LostRegs, "16@h"},
        {"R", 1, &cpu.R, "8"},
        {"I", 1, &cpu.I, "8"},
        {"IM", 1, &cpu.IM, "8@u"},
        {"IFF1", 1, &cpu.IFF1, "8@u"},
        {"IFF2", 1, &cpu.IFF2, "8@u"},
    };
    // Fatal on purpose: the loop indexes expected by item number and would run off its end if the
    // processor had more items.
    ASSERT_EQ(cpu.items.count(), int(expected.size()));
    for (int i = 0; i < cpu.items.count(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_TRUE(cpu.items.keyAt(i) == expected[i].name);
        EXPECT_EQ(cpu.items.valueAt(i).size, expected[i].size);
        // Compares addresses, not contents: an item must refer to the live register itself, since
        // a copy would save stale values.
        EXPECT_EQ(cpu.items.valueAt(i).data, expected[i].field);
        EXPECT_STREQ(itemType(cpu, expected[i].name), expected[i].type);
    }

    // The saved bytes are the pairs low byte first, in the order BC DE HL AF IX IY SP.
    cpu.BC = 0x0102;
    cpu.DE = 0x0304;
    cpu.HL = 0x0506;
    cpu.AF = 0x0708;
    cpu.IX = 0x090A;
    cpu.IY = 0x0B0C;
    cpu.SP = 0x0D0E;
    // Each byte has its own value, so a swapped pair or a swapped half would show.
    const uint8_t *gpr = cpu.items.valueAt(0).data;
    const uint8_t bytes[14] = {2, 1, 4, 3, 6, 5, 8, 7, 0xA, 9, 0xC, 0xB, 0xE, 0xD};
    EXPECT_EQ(std::memcmp(gpr, bytes, 14), 0);
    cpu.altAF = 0xA1B2;
    // AF is the fourth alternate pair, so its low byte is at offset 6 and its high byte at 7.
    EXPECT_EQ(cpu.items.valueAt(1).data[6], 0xB2);
    EXPECT_EQ(cpu.items.valueAt(1).data[7], 0xA1);
}

TEST(Z80Cpu, VariantOneHasNoAlternateItemButStillExchanges)
{
    // EX AF,AF'; EXX
    Z80Fixture f({0x08, 0xD9}, 1);
    // Nine items less AltGPR leaves eight. The alternate registers still exist and are exchanged;
    // they are just not part of the saved state.
    EXPECT_EQ(f.cpu.items.indexOf("AltGPR"), -1);
    EXPECT_EQ(f.cpu.items.count(), 8);
    f.cpu.AF = 0x1234;
    f.cpu.BC = 0x5678;
    f.cpu.altAF = 0xAAAA;
    f.cpu.altBC = 0xBBBB;
    EXPECT_EQ(f.cpu.step(), 4);
    EXPECT_EQ(f.cpu.step(), 4);
    EXPECT_EQ(f.cpu.AF, 0xAAAA);
    EXPECT_EQ(f.cpu.altAF, 0x1234);
    EXPECT_EQ(f.cpu.BC, 0xBBBB);
    EXPECT_EQ(f.cpu.altBC, 0x5678);
}

// The list goes through a vector to get one pointer and length. An empty list gives size 0, which
// is used as a bad size below.
AData bytesOf(std::initializer_list<uint8_t> bytes)
{
    const std::vector<uint8_t> v(bytes);
    return AData(v.data(), int32_t(v.size()));
}

TEST(Z80Cpu, LoadStateRefusesItemsOfTheWrongSizeAndChangesNothing)
{
    Z80Fixture f({});
    f.cpu.PC = 0x1000;
    f.cpu.IM = 1;
    struct Case {
        const char *why;
        const char *name;
        std::initializer_list<uint8_t> bytes;
    };
    // GPR wants 14 bytes and gets 13, IM wants one and gets two, PC wants two and gets none. Both
    // directions matter: a short item would leave a register half old, and a long one would run
    // past it.
    const Case bad[] = {
        {"one byte short", "GPR", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"one byte long", "IM", {2, 0}},
        {"empty", "PC", {}},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.why);
        ATHash<AString, AData> saved;
        saved.insert("PC", bytesOf({0x34, 0x12})); // fits, and comes first
        saved.insert(c.name, bytesOf(c.bytes));
        // The load must be all or nothing, so even the items that fit may not be applied once one
        // is refused.
        EXPECT_FALSE(f.cpu.loadState(saved, f.cpu.stateVersion()));
        EXPECT_EQ(f.cpu.PC, 0x1000);
        EXPECT_EQ(f.cpu.IM, 1);
    }
    ATHash<AString, AData> good;
    // Just two of the items are present and the load succeeds, so an absent item is no error; only
    // a wrong size is.
    good.insert("PC", bytesOf({0x34, 0x12}));
    good.insert("IM", bytesOf({2}));
    EXPECT_TRUE(f.cpu.loadState(good, f.cpu.stateVersion()));
    EXPECT_EQ(f.cpu.PC, 0x1234);
    EXPECT_EQ(f.cpu.IM, 2);
}

TEST(Z80Cpu, RestoredModeAboveTwoActsAsModeTwo)
{
    // IM is a whole byte in the saved form, so a state can carry values no IM instruction
    // produces. Each must still lead irq() to a defined mode.
    for (uint8_t mode : {3, 7, 0xFF}) {
        Z80Fixture f({});
        ATHash<AString, AData> saved;
        saved.insert("IM", bytesOf({mode}));
        saved.insert("IFF1", bytesOf({1}));
        saved.insert("I", bytesOf({0x38}));
        ASSERT_TRUE(f.cpu.loadState(saved, f.cpu.stateVersion()));
        f.bus.load(0x38FE, {0x34, 0x12});
        EXPECT_EQ(f.cpu.irq(0xFF), 19) << int(mode);
        EXPECT_EQ(f.cpu.PC, 0x1234);
        EXPECT_EQ(f.cpu.LostRegs, 0x1234);
        EXPECT_EQ(f.stackWord(f.cpu.SP), kOrigin);
    }
}

// One row: a program at 0x100, the cycles each step must return, and what must hold after.
struct StepCase {
    const char *what;
    std::vector<uint8_t> program;
    // One entry per step() call, so its length also decides how many steps run.
    std::vector<int> stepCycles;
    // setup and check may both be null. setup runs after the program is in memory and before the
    // first step.
    std::function<void(cpuZ80 &)> setup;
    std::function<void(Z80Fixture &)> check;
};

// Memory holds 0x5A at 0x3001 for the cases that read data.
void runStepCases(const std::vector<StepCase> &cases)
{
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.what);
        Z80Fixture f({});
        f.bus.memory[0x3001] = 0x5A;
        // Everything not written reads as 0, a NOP, in these fixtures, so running past the end of
        // a program does no harm.
        for (size_t i = 0; i < c.program.size(); ++i) f.bus.memory[kOrigin + i] = c.program[i];
        if (c.setup) c.setup(f.cpu);
        for (size_t i = 0; i < c.stepCycles.size(); ++i)
            EXPECT_EQ(f.cpu.step(), c.stepCycles[i]) << "step " << i;
        if (c.check) c.check(f);
    }
}

TEST(Z80Cpu, PrefixesAndStepCosts)
{
    const std::vector<StepCase> cases = {
        {"DD DD 21 34 12: the first DD is a 4-cycle step that only moves R",
         {0xDD, 0xDD, 0x21, 0x34, 0x12},
         {4, 14},
         nullptr,
         [](Z80Fixture &f) {
             // The second DD and the LD form the 14-cycle step, 4 + 10. R counts one for each
             // opcode or prefix fetched, two DDs and the 21, and none for the two operand bytes.
             EXPECT_EQ(f.cpu.IX, 0x1234);
             EXPECT_EQ(f.cpu.R, 3);
             EXPECT_EQ(f.cpu.PC, kOrigin + 5);
         }},
        {"DD ED B0: a 4-cycle no-op, then LDIR",
         {0xDD, 0xED, 0xB0},
         {4, 16},
         [](cpuZ80 &c) {
             c.BC = 1;
             c.HL = 0x2000;
             c.DE = 0x3000;
         },
         [](Z80Fixture &f) {
             // BC = 1 makes LDIR finish in one pass of 16 cycles. IX is still at its reset value,
             // so the dropped DD has had no effect on the instruction behind it.
             EXPECT_EQ(f.cpu.BC, 0);
             EXPECT_EQ(f.cpu.DE, 0x3001);
             EXPECT_EQ(f.cpu.IX, 0xFFFF);
         }},
        {"FD FD FD 00: three prefix steps, then an 8-cycle NOP",
         {0xFD, 0xFD, 0xFD, 0x00},
         {4, 4, 8},
         nullptr,
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.R, 4); }},
        {"ED 00 changes nothing but PC and R",
         {0xED, 0x00},
         {8},
         nullptr,
         [](Z80Fixture &f) {
             // AF = 0xFFFF is the reset value. R moves by two because the prefix and the opcode
             // are both fetched.
             EXPECT_EQ(f.cpu.PC, kOrigin + 2);
             EXPECT_EQ(f.cpu.R, 2);
             EXPECT_EQ(f.cpu.AF, 0xFFFF);
         }},
        {"DD 00 costs 8", {0xDD, 0x00}, {8}, nullptr, nullptr},
        {"DD 64 and DD 6D do nothing",
         {0xDD, 0x64, 0xDD, 0x6D},
         {8, 8},
         [](cpuZ80 &c) { c.IX = 0x1234; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.IX, 0x1234); }},
        {"DD EB: EX DE,HL ignores the prefix",
         {0xDD, 0xEB},
         {8},
         [](cpuZ80 &c) {
             c.DE = 1;
             c.HL = 2;
             c.IX = 3;
         },
         [](Z80Fixture &f) {
             EXPECT_EQ(f.cpu.DE, 2);
             EXPECT_EQ(f.cpu.HL, 1);
             EXPECT_EQ(f.cpu.IX, 3);
         }},
        {"DD 66 / DD 74: H and L keep their meaning beside (IX+d)",
         {0xDD, 0x66, 0x01, 0xDD, 0x74, 0x02},
         {19, 19},
         [](cpuZ80 &c) { c.IX = 0x3000; },
         [](Z80Fixture &f) {
             // The displacement form needs IX for the address, so H cannot also mean the upper
             // half of IX. The first instruction loads the 0x5A at 0x3001 into the real H and the
             // second stores it from there at 0x3002.
             EXPECT_EQ(f.cpu.HL >> 8, 0x5A);
             EXPECT_EQ(f.bus.memory[0x3002], 0x5A);
             EXPECT_EQ(f.cpu.IX, 0x3000);
         }},
        {"EI NOP is one step",
         {0xFB, 0x00},
         {8},
         nullptr,
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.PC, kOrigin + 2); }},
        {"a run of EIs and the instruction after it are one step",
         {0xFB, 0xFB, 0xFB, 0x3E, 0x01},
         {19},
         nullptr,
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF >> 8, 1); }},
        {"DI",
         {0xF3},
         {4},
         [](cpuZ80 &c) { c.IFF1 = c.IFF2 = 1; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.IFF1 | f.cpu.IFF2, 0); }},
    };
    runStepCases(cases);
}

TEST(Z80Cpu, EdOpcodesWithoutMeaningCostEightAndDoNothing)
{
    std::vector<int> unused;
    for (int op = 0; op < 256; ++op) {
        // The rest of the ED page has a meaning: the 0x40 block except 0x77 and 0x7F, and the four
        // block instructions at the start of each group of eight from 0xA0 to 0xBB.
        const bool meaningless = op < 0x40 || op == 0x77 || op == 0x7F || (op >= 0x80 && op <= 0x9F) ||
                                 (op >= 0xA4 && op <= 0xA7) || (op >= 0xAC && op <= 0xAF) ||
                                 (op >= 0xB4 && op <= 0xB7) || op >= 0xBC;
        if (meaningless) unused.push_back(op);
    }
    // Checks the condition above against a count made by range: 64 below 0x40, two singles, 32 for
    // 0x80-0x9F, three gaps of four, and 68 from 0xBC up, 178 in all.
    ASSERT_EQ(unused.size(), 64u + 2 + 32 + 4 + 4 + 4 + 68);
    for (int op : unused) {
        // A new fixture for each opcode, so no register or recorded port access is carried over
        // from the one before.
        Z80Fixture f({0xED, uint8_t(op)});
        f.cpu.AF = 0x1234;
        f.cpu.BC = 0x5678;
        f.cpu.HL = 0x2000;
        f.cpu.LostRegs = 0x4444;
        EXPECT_EQ(f.cpu.step(), 8) << std::hex << op;
        EXPECT_EQ(f.cpu.PC, kOrigin + 2) << std::hex << op;
        EXPECT_EQ(f.cpu.AF, 0x1234) << std::hex << op;
        EXPECT_EQ(f.cpu.BC, 0x5678) << std::hex << op;
        EXPECT_EQ(f.cpu.HL, 0x2000) << std::hex << op;
        EXPECT_EQ(f.cpu.SP, 0xF000) << std::hex << op;
        EXPECT_EQ(f.cpu.LostRegs, 0x4444) << std::hex << op;
        EXPECT_TRUE(f.bus.portReads.empty() && f.bus.portWrites.empty()) << std::hex << op;
    }
}

TEST(Z80Cpu, HaltRepeatsUntilNmi)
{
    Z80Fixture f({0x76});
    f.cpu.IFF1 = 1;
    for (int i = 0; i < 3; ++i) {
        // A halted processor keeps spending 4 cycles with PC still on the HALT. Moving PC early
        // would break the step-by-step repeat; the +1 is applied only when an interrupt is
        // accepted.
        EXPECT_EQ(f.cpu.step(), 4);
        EXPECT_EQ(f.cpu.PC, kOrigin);
    }
    const uint8_t r = f.cpu.R;
    EXPECT_EQ(f.cpu.nmi(), 11);
    EXPECT_EQ(f.stackWord(f.cpu.SP), kOrigin + 1) << "returns past the HALT";
    EXPECT_EQ(f.cpu.SP, 0xF000 - 2);
    EXPECT_EQ(f.cpu.PC, 0x0066);
    EXPECT_EQ(f.cpu.LostRegs, 0x0066);
    EXPECT_EQ(f.cpu.IFF1, 0);
    EXPECT_EQ(f.cpu.IFF2, 1) << "IFF2 keeps the old IFF1";
    // Accepting the NMI counts as one fetch for R, so r is taken after the halted steps, which
    // advance it too.
    EXPECT_EQ(f.cpu.R, r + 1);
}

TEST(Z80Cpu, EiHaltThenInterrupt)
{
    Z80Fixture f({0xFB, 0x76});
    f.cpu.IM = 1;
    // EI holds interrupts off for one instruction, and step() does this by running that
    // instruction as well: 4 + 4 cycles. Nobody can call irq() between the two, which is what
    // makes EI; HALT safe from sleeping through its wake-up.
    EXPECT_EQ(f.cpu.step(), 8) << "EI runs the HALT in the same step";
    EXPECT_EQ(f.cpu.PC, kOrigin + 1);
    EXPECT_EQ(f.cpu.irq(0xFF), 13);
    EXPECT_EQ(f.stackWord(f.cpu.SP), kOrigin + 2);
    EXPECT_EQ(f.cpu.PC, 0x0038);
    EXPECT_EQ(f.cpu.LostRegs, 0x0038);
    EXPECT_EQ(f.cpu.IFF1 | f.cpu.IFF2, 0);
}

TEST(Z80Cpu, InterruptBeforeAHaltRunsReturnsToIt)
{
    // NOP; HALT with interrupts on: an interrupt after the NOP must come back to the
    // HALT, which has not run yet, rather than skip it.
    Z80Fixture f({0x00, 0x76});
    f.cpu.IM = 1;
    f.cpu.IFF1 = f.cpu.IFF2 = 1;
    EXPECT_EQ(f.cpu.step(), 4);
    EXPECT_EQ(f.cpu.irq(0xFF), 13);
    // PC points at a HALT byte in both this case and a halted one, so the opcode at PC cannot
    // decide the return address. What counts is whether the HALT has been executed.
    EXPECT_EQ(f.stackWord(f.cpu.SP), kOrigin + 1);

    // A halted processor whose HALT byte is replaced under it (a bank switch) runs
    // the new opcode and is no longer halted: the interrupt returns to the next one.
    Z80Fixture g({0x76, 0x00, 0x00});
    EXPECT_EQ(g.cpu.step(), 4);
    g.bus.memory[kOrigin] = 0x00;
    EXPECT_EQ(g.cpu.step(), 4);
    EXPECT_EQ(g.cpu.PC, kOrigin + 1);
    EXPECT_EQ(g.cpu.nmi(), 11);
    // kOrigin + 1 is the opcode after the replaced one. A halt state left over from the first step
    // would push kOrigin + 2 and skip an instruction.
    EXPECT_EQ(g.stackWord(g.cpu.SP), kOrigin + 1);
}

TEST(Z80Cpu, IrqWhileDisabledChangesNothing)
{
    Z80Fixture f({0x76});
    f.cpu.step();
    f.cpu.IM = 1;
    const uint8_t r = f.cpu.R;
    // Zero cycles means refused. The processor is halted here, so the checks also show that a
    // refused request neither wakes it nor advances R.
    EXPECT_EQ(f.cpu.irq(0xFF), 0);
    EXPECT_EQ(f.cpu.PC, kOrigin);
    EXPECT_EQ(f.cpu.R, r);
    EXPECT_EQ(f.cpu.SP, 0xF000);
    EXPECT_EQ(f.cpu.IFF1 | f.cpu.IFF2, 0);
}

TEST(Z80Cpu, InterruptModes)
{
    struct Case {
        const char *what;
        uint8_t mode, i, bus;
        int cycles;
        uint16_t target;
    };
    const Case cases[] = {
        {"IM 0 with RST 38 on the bus", 0, 0, 0xFF, 9, 0x0038},
        {"IM 0 with RST 10 on the bus", 0, 0, 0xD7, 9, 0x0010},
        {"IM 1 ignores the bus", 1, 0, 0x00, 13, 0x0038},
        {"IM 2 reads the vector at 0x38FE", 2, 0x38, 0xFF, 19, 0x1234},
        {"IM 2 clears bit 0 of the table address", 2, 0x38, 0xFE, 19, 0x1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Z80Fixture f({});
        f.cpu.IM = c.mode;
        f.cpu.I = c.i;
        f.cpu.IFF1 = f.cpu.IFF2 = 1;
        f.bus.load(0x38FE, {0x34, 0x12});
        // In mode 0 the byte on the bus is run as an opcode. RST costs 11 cycles by itself, plus 2
        // for the acknowledge and less the 4 of the fetch that did not happen: 9.
        EXPECT_EQ(f.cpu.irq(c.bus), c.cycles);
        EXPECT_EQ(f.cpu.PC, c.target);
        EXPECT_EQ(f.stackWord(f.cpu.SP), kOrigin);
        EXPECT_EQ(f.cpu.IFF1 | f.cpu.IFF2, 0);
        EXPECT_EQ(f.cpu.R, 1);
    }
    // IM 0 with a CALL on the bus takes the address from memory at PC.
    Z80Fixture call({0x00, 0x40});
    call.cpu.IFF1 = 1;
    // The same sum for CALL: 17 + 2 - 4 = 15. Only the opcode comes from the bus; its operand 00
    // 40 is read at PC and gives 0x4000.
    EXPECT_EQ(call.cpu.irq(0xCD), 17 + 2 - 4);
    EXPECT_EQ(call.cpu.PC, 0x4000);
}

TEST(Z80Cpu, RefreshRegister)
{
    Z80Fixture f({});
    f.cpu.R = 0x80;
    for (int i = 0; i < 200; ++i) f.cpu.step();
    // 200 NOPs count 200 mod 128 = 72 = 0x48, and with bit 7 kept that is 0xC8.
    EXPECT_EQ(f.cpu.R, 0xC8) << "bit 7 stays, bits 0-6 count modulo 128";

    // LD A,0xFF; LD R,A; LD A,R
    Z80Fixture g({0x3E, 0xFF, 0xED, 0x4F, 0xED, 0x5F});
    g.cpu.step();
    EXPECT_EQ(g.cpu.step(), 9);
    // LD R,A writes all eight bits, and does so after its own two fetches have been counted, or R
    // would not still read 0xFF.
    EXPECT_EQ(g.cpu.R, 0xFF);
    g.cpu.IFF2 = 1;
    EXPECT_EQ(g.cpu.step(), 9);
    // Two more fetches take the low seven bits from 0x7F to 0x01 while bit 7 stays set, giving
    // 0x81.
    EXPECT_EQ(g.cpu.AF >> 8, 0x81) << "LD A,R sees both fetches of its own instruction";
    EXPECT_EQ(g.cpu.AF & 0xFF, 0x80 | 0x04 | 0x01) << "S from the value, P/V from IFF2, C kept";
}

TEST(Z80Cpu, LongEiRunsAreCutButStillShieldTheNextInstruction)
{
    constexpr int kRun = 150;
    Z80Fixture f({});
    for (int i = 0; i < kRun; ++i) f.bus.memory[kOrigin + i] = 0xFB;
    f.bus.memory[kOrigin + kRun] = 0x00;
    f.cpu.IM = 1;
    int executed = 0;
    for (;;) {
        // Every opcode in this program takes 4 cycles, so cycles / 4 is the number of instructions
        // the step ran.
        const int cycles = f.cpu.step();
        EXPECT_LE(cycles, cpuZ80::kMaxEiRun * 4);
        executed += cycles / 4;
        if (f.cpu.PC == kOrigin + kRun + 1) break;
        // The EIs have already switched interrupts on, so the refusal comes from the shield alone.
        // Without it, cutting a run would open a gap in which an interrupt could enter before the
        // instruction that EI protects.
        EXPECT_EQ(f.cpu.irq(0xFF), 0) << "refused while an EI still shields the next instruction";
        // Ends the test if PC ever misses the exit address, where the loop would otherwise go on
        // for ever.
        ASSERT_LT(executed, kRun + 1);
    }
    EXPECT_EQ(executed, kRun + 1);
    // The NOP has run, so the shield is gone and the same request is now taken as a mode 1
    // interrupt.
    EXPECT_EQ(f.cpu.irq(0xFF), 13);

    // All of memory EI: every step ends after the bound, and nothing grows.
    Z80Fixture g({});
    std::memset(g.bus.memory, 0xFB, sizeof g.bus.memory);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(g.cpu.step(), cpuZ80::kMaxEiRun * 4);
    // The cast matters: the run goes round the 64 KB space, and PC wraps with it.
    EXPECT_EQ(g.cpu.PC, uint16_t(kOrigin + 2000 * cpuZ80::kMaxEiRun));
}

TEST(Z80Cpu, LongPrefixRunsTakeOneByteEach)
{
    for (uint8_t prefix : {0xDD, 0xFD}) {
        Z80Fixture f({});
        std::memset(f.bus.memory, prefix, sizeof f.bus.memory);
        // 70000 is more than 65536, so a run of prefixes longer than all of memory is covered.
        // Each step takes one byte and returns, so the caller regains control however long the run
        // is.
        for (int i = 0; i < 70000; ++i) ASSERT_EQ(f.cpu.step(), 4);
        EXPECT_EQ(f.cpu.PC, uint16_t(kOrigin + 70000));
        // 70000 mod 128 = 112. Bit 7 was clear to begin with and stays so.
        EXPECT_EQ(f.cpu.R, 70000 % 128);
    }
}

// ---------------------------------------------------------------------------
// Flags and the hidden latch

TEST(Z80Flags, EdgeCases)
{
    // IX + 5 is 0x3001, where the 0x5A lies. Rotated left it is 0xB4, and the 0x11 in B and C
    // shows whether a register was written as well.
    const auto indexAt2FFC = [](cpuZ80 &c) {
        c.IX = 0x2FFC;
        c.BC = 0x1111;
    };
    // IY + 1 is 0x3001. The data byte 0x5A has only bit 3 of the two copied bits, and the address
    // high byte 0x30 only bit 5, so the two BIT rows expect 0x08 and 0x20 and cannot pass with
    // each other's rule.
    const auto indexAt3000 = [](cpuZ80 &c) {
        c.IY = 0x3000;
        c.AF = 0x0000;
    };
    // 0x80 + 0x80 leaves 0 with Z, overflow and carry: 0x40 + 0x04 + 0x01 = 0x45. For CP, 0 - 0x28
    // is 0xD8, which has bit 3 but not bit 5; both are expected, so they must come from the
    // operand: 0x80 + 0x28 + 0x10 + 0x02 + 0x01 = 0xBB. SCF clears only H and N from 0xFF, leaving
    // 0xED.
    const std::vector<StepCase> cases = {
        {"ADD A,0x80 with A = 0x80",
         {0xC6, 0x80},
         {7},
         [](cpuZ80 &c) { c.AF = 0x8000; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF, 0x0045); }},
        {"CP 0x28 with A = 0 takes bits 5 and 3 from the operand",
         {0xFE, 0x28},
         {7},
         [](cpuZ80 &c) { c.AF = 0x0000; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF, 0x00BB); }},
        {"SCF with A = 0x28 and F = 0",
         {0x37},
         {4},
         [](cpuZ80 &c) { c.AF = 0x2800; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF & 0xFF, 0x29); }},
        {"SCF with A = 0x28 and F = 0xFF",
         {0x37},
         {4},
         [](cpuZ80 &c) { c.AF = 0x28FF; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF & 0xFF, 0xED); }},
        {"SCF with A = 0 clears bits 5 and 3",
         {0x37},
         {4},
         [](cpuZ80 &c) { c.AF = 0x0028; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF & 0xFF, 0x01); }},
        {"BIT 0,(HL) after LD A,(0x2800) shows bits 13 and 11 of the latch",
         {0x3A, 0x00, 0x28, 0xCB, 0x46},
         {13, 12},
         [](cpuZ80 &c) {
             // The high byte of HL, 0x40, has neither bit 5 nor bit 3, so the flags can only come
             // from the latch, which the load left at 0x2800 + 1.
             c.HL = 0x4000;
             c.AF = 0x0000;
         },
         [](Z80Fixture &f) {
             EXPECT_EQ(f.cpu.LostRegs, 0x2801);
             EXPECT_EQ(f.cpu.AF & 0x28, 0x28);
         }},
        {"DAA after ADD A,0x15 with A = 0x27",
         {0xC6, 0x15, 0x27},
         {7, 4},
         [](cpuZ80 &c) { c.AF = 0x2700; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF >> 8, 0x42); }},
        {"DAA after SUB 0x15 with A = 0x42",
         {0xD6, 0x15, 0x27},
         {7, 4},
         [](cpuZ80 &c) { c.AF = 0x4200; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF >> 8, 0x27); }},
        {"LDIR with BC = 1 copies one byte in 16 cycles, P/V clear",
         {0xED, 0xB0},
         {16},
         [](cpuZ80 &c) {
             c.BC = 1;
             c.HL = 0x3001;
             c.DE = 0x4000;
             // All flags start set, so P/V has to be actively cleared when BC reaches 0.
             c.AF = 0x00FF;
         },
         [](Z80Fixture &f) {
             EXPECT_EQ(f.bus.memory[0x4000], 0x5A);
             EXPECT_EQ(f.cpu.AF & 0x04, 0);
             EXPECT_EQ(f.cpu.PC, kOrigin + 2);
         }},
        {"CPIR stops on the first match",
         {0xED, 0xB1},
         {21, 21, 16},
         [](cpuZ80 &c) {
             // 0x2FFF and 0x3000 hold 0 and repeat at 21 cycles each; the match at 0x3001 ends it
             // at 16. Three compares take BC from 10 to 7 and leave HL one past the match.
             c.BC = 10;
             c.HL = 0x2FFF;
             c.AF = 0x5A00;
         },
         [](Z80Fixture &f) {
             EXPECT_EQ(f.cpu.AF & 0x40, 0x40);
             EXPECT_EQ(f.cpu.BC, 7);
             EXPECT_EQ(f.cpu.HL, 0x3002);
             EXPECT_EQ(f.cpu.AF & 0x04, 0x04) << "BC not yet 0";
         }},
        {"IN F,(C) reading 0xFF",
         {0xED, 0x70},
         {12},
         [](cpuZ80 &c) {
             c.AF = 0x1200;
             c.BC = 0xFF34;
         },
         [](Z80Fixture &f) {
             EXPECT_EQ(f.cpu.AF, 0x12AD);
             ASSERT_EQ(f.bus.portReads.size(), 1u);
             EXPECT_EQ(f.bus.portReads[0].port, 0xFF34);
         }},
        {"OTIR with B = 1",
         {0xED, 0xB3},
         {16},
         [](cpuZ80 &c) {
             c.BC = 0x0177;
             c.HL = 0x3001;
         },
         [](Z80Fixture &f) {
             ASSERT_EQ(f.bus.portWrites.size(), 1u);
             // The port address is 0x0077, not 0x0177: B is counted down before it goes out on the
             // upper half of the address.
             EXPECT_EQ(f.bus.portWrites[0], (PortAccess{0x0077, 0x5A}));
             EXPECT_EQ(f.cpu.BC >> 8, 0);
             EXPECT_EQ(f.cpu.AF & 0x40, 0x40);
             EXPECT_EQ(f.cpu.PC, kOrigin + 2);
         }},
        {"RLC (IX+5) writes only memory",
         {0xDD, 0xCB, 0x05, 0x06},
         {23},
         indexAt2FFC,
         [](Z80Fixture &f) {
             EXPECT_EQ(f.bus.memory[0x3001], 0xB4);
             EXPECT_EQ(f.cpu.BC, 0x1111);
         }},
        {"RLC (IX+5),B also loads B",
         {0xDD, 0xCB, 0x05, 0x00},
         {23},
         indexAt2FFC,
         [](Z80Fixture &f) {
             EXPECT_EQ(f.bus.memory[0x3001], 0xB4);
             EXPECT_EQ(f.cpu.BC, 0xB411);
         }},
        {"BIT 3,(IX+d) in its undocumented B encoding takes bits 5 and 3 from the byte",
         {0xFD, 0xCB, 0x01, 0x58},
         {20},
         indexAt3000,
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF & 0x28, 0x5A & 0x28); }},
        {"BIT 3,(IY+d) takes bits 5 and 3 from the high byte of IY+d",
         {0xFD, 0xCB, 0x01, 0x5E},
         {20},
         indexAt3000,
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF & 0x28, 0x30 & 0x28); }},
        {"all eight NEG encodings",
         {0xED, 0x44, 0xED, 0x4C, 0xED, 0x54, 0xED, 0x5C, 0xED, 0x64, 0xED, 0x6C, 0xED, 0x74, 0xED, 0x7C},
         {8, 8, 8, 8, 8, 8, 8, 8},
         [](cpuZ80 &c) { c.AF = 0x0100; },
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.AF >> 8, 0x01) << "an even number of negations"; }},
        {"IM encodings",
         {0xED, 0x5E, 0xED, 0x4E, 0xED, 0x76, 0xED, 0x7E, 0xED, 0x66, 0xED, 0x56},
         {8, 8, 8, 8, 8, 8},
         nullptr,
         [](Z80Fixture &f) { EXPECT_EQ(f.cpu.IM, 1); }},
        {"RETN duplicates copy IFF2 into IFF1",
         {0xED, 0x75},
         {14},
         [](cpuZ80 &c) {
             c.IFF1 = 0;
             c.IFF2 = 1;
             // The return address is read from 0x3000 and 0x3001, 0x00 and 0x5A, hence PC =
             // 0x5A00.
             c.SP = 0x3000;
         },
         [](Z80Fixture &f) {
             EXPECT_EQ(f.cpu.IFF1, 1);
             EXPECT_EQ(f.cpu.PC, 0x5A00);
         }},
    };
    runStepCases(cases);
}

TEST(Z80Flags, LdirWithBcZeroCopiesTheWholeSpace)
{
    Z80Fixture f({0xED, 0xB0});
    f.cpu.BC = 0;
    f.cpu.HL = 0x8000;
    // Source and destination are equal, so each byte is copied onto itself. The copy passes over
    // the LDIR at 0x0100 too, and any other destination could overwrite the instruction while it
    // runs.
    f.cpu.DE = 0x8000;
    int steps = 0;
    long long cycles = 0;
    // PC stays on the LDIR while it repeats, so leaving that address marks the end. The step limit
    // only stops a run that never finishes.
    while (f.cpu.PC == kOrigin && steps < 70000) {
        cycles += f.cpu.step();
        ++steps;
    }
    EXPECT_EQ(steps, 65536);
    // BC = 0 counts as 65536: every pass but the last costs 21 cycles, the last 16. HL has gone
    // all the way round to its start.
    EXPECT_EQ(cycles, 65535LL * 21 + 16);
    EXPECT_EQ(f.cpu.HL, 0x8000);
    EXPECT_EQ(f.cpu.BC, 0);
}

TEST(Z80Flags, HiddenLatchTable)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> program;
        // The latch after one step. Storing A sets the high half to A and adds 1 to the low half
        // alone: LD (0x20FF),A gives 0x1200, while LD A,(0x20FF) carries and gives 0x2100. IN
        // A,(0x10) gives 0x7711, with the value just read on top. OUTI takes B from 0x22 to 0x21
        // first, so BC + 1 is 0x2134, where INI has 0x2234.
        uint16_t expected;
    };
    // Start: A = 0x12, BC = 0x2233, DE = 0x4455, HL = 0x3000, IX = 0x3000, SP = 0xF000,
    // latch = 0xBEEF, port reads answer 0x77.
    const std::vector<Case> cases = {
        {"LD A,(BC)", {0x0A}, 0x2234},
        {"LD (DE),A", {0x12}, 0x1256},
        {"LD A,(nn)", {0x3A, 0xFF, 0x20}, 0x2100},
        {"LD (nn),A", {0x32, 0xFF, 0x20}, 0x1200},
        {"LD HL,(nn)", {0x2A, 0x00, 0x20}, 0x2001},
        {"ED LD (nn),SP", {0xED, 0x73, 0x00, 0x20}, 0x2001},
        {"ADD HL,BC: HL before + 1", {0x09}, 0x3001},
        {"SBC HL,DE", {0xED, 0x52}, 0x3001},
        {"ADD IX,BC", {0xDD, 0x09}, 0x3001},
        {"JP nn", {0xC3, 0x00, 0x50}, 0x5000},
        {"JP NZ,nn not taken (Z set) still loads nn", {0xC2, 0x00, 0x50}, 0x5000},
        {"CALL Z,nn taken", {0xCC, 0x00, 0x50}, 0x5000},
        {"RST 28", {0xEF}, 0x0028},
        {"OUT (n),A", {0xD3, 0xFF}, 0x1200},
        {"IN A,(n) uses A after the read", {0xDB, 0x10}, 0x7711},
        {"IN A,(C)", {0xED, 0x78}, 0x2234},
        {"OUT (C),A", {0xED, 0x79}, 0x2234},
        {"RLD", {0xED, 0x6F}, 0x3001},
        {"LD B,(IX-2)", {0xDD, 0x46, 0xFE}, 0x2FFE},
        {"CPI", {0xED, 0xA1}, 0xBEF0},
        {"CPD", {0xED, 0xA9}, 0xBEEE},
        {"LDIR repeating: the instruction address + 1", {0xED, 0xB0}, kOrigin + 1},
        {"INI: BC + 1 before B moves", {0xED, 0xA2}, 0x2234},
        {"IND", {0xED, 0xAA}, 0x2232},
        {"OUTI: BC + 1 after B moves", {0xED, 0xA3}, 0x2134},
        {"OTDR", {0xED, 0xBB}, 0x2132},
        // Instructions that leave it alone.
        {"JR e", {0x18, 0x10}, 0xBEEF},
        {"DJNZ", {0x10, 0x10}, 0xBEEF},
        {"JP (HL)", {0xE9}, 0xBEEF},
        {"RET NZ not taken", {0xC0}, 0xBEEF},
        {"RET Z taken", {0xC8}, 0xBEEF},
        {"LD (nn),IX", {0xDD, 0x22, 0x00, 0x20}, 0xBEEF},
        {"LD IX,(nn)", {0xDD, 0x2A, 0x00, 0x20}, 0xBEEF},
        {"IN B,(C)", {0xED, 0x40}, 0xBEEF},
        {"OUT (C),D", {0xED, 0x51}, 0xBEEF},
        {"RLC (IX+1)", {0xDD, 0xCB, 0x01, 0x06}, 0xBEEF},
        {"LD A,(HL)", {0x7E}, 0xBEEF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Z80Fixture f({});
        for (size_t i = 0; i < c.program.size(); ++i) f.bus.memory[kOrigin + i] = c.program[i];
        // With Z set, the NZ rows are not taken and the Z rows are. BC = 0x2233 also keeps LDIR
        // and OTDR repeating after this single step.
        f.cpu.AF = 0x1240; // Z set
        f.cpu.BC = 0x2233;
        f.cpu.DE = 0x4455;
        f.cpu.HL = 0x3000;
        f.cpu.IX = 0x3000;
        f.cpu.LostRegs = 0xBEEF;
        f.bus.portInput = [](uint16_t) { return uint8_t(0x77); };
        f.cpu.step();
        EXPECT_EQ(f.cpu.LostRegs, c.expected) << std::hex << f.cpu.LostRegs;
    }
}

TEST(Z80Flags, ExEspAndReturnsSetTheLatch)
{
    // EX (SP),HL; RET
    Z80Fixture f({0xE3, 0xC9});
    f.bus.load(0xF000, {0x34, 0x12});
    // EX (SP),HL swaps this with the 0x1234 on the stack, so the RET that follows pops 0x0200. The
    // latch takes the word read in both cases.
    f.cpu.HL = 0x0200;
    EXPECT_EQ(f.cpu.step(), 19);
    EXPECT_EQ(f.cpu.HL, 0x1234);
    EXPECT_EQ(f.cpu.LostRegs, 0x1234);
    EXPECT_EQ(f.cpu.step(), 10);
    EXPECT_EQ(f.cpu.PC, 0x0200);
    EXPECT_EQ(f.cpu.LostRegs, 0x0200);
}

// Both variants (with and without the alternate register file) pass the shared state
// check after a few instructions have changed every register.
TEST(Z80Cpu, PassesTheStateConformanceCheck)
{
    for (int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        // ld bc,0x1234; ld de,0x5678; ld hl,0x9ABC; ld ix,0xDEF0; ld iy,0x1357; im 2; ei; nop
        Z80Fixture f({0x01, 0x34, 0x12, 0x11, 0x78, 0x56, 0x21, 0xBC, 0x9A, 0xDD, 0x21,
                      0xF0, 0xDE, 0xFD, 0x21, 0x57, 0x13, 0xED, 0x5E, 0xFB, 0x00},
                     variant);
        // EI and the NOP after it share a step, so the program takes seven; the eighth runs one
        // more NOP from empty memory.
        for (int i = 0; i < 8; ++i) f.cpu.step();
        // No instruction above reaches these two, so they are set directly. Variant 1 has no saved
        // item for altBC.
        f.cpu.altBC = 0x2468;
        f.cpu.LostRegs = 0x0ACE;
        // The check is given the bus, the device that owns the processor, and not the processor
        // alone.
        expectStateConformance(f.bus);
    }
}

// The bus is called on the parent: binding it to any other device is refused and leaves the
// processor with no bus at all, so a wrong owner can never be called with a wrong object.
TEST(Z80Cpu, BusOfAnotherDeviceIsRefused)
{
    // Its methods have the right signatures, so only the identity of the device can cause the
    // refusal. The bytes they return would show in AF: 0x3C runs as INC A, and 0x77 would be the
    // port value.
    struct Stranger : Device {
        Stranger() : Device("Stranger", nullptr) {}
        uint8_t read(uint16_t) { return 0x3C; } // inc a
        uint8_t in(uint16_t) { return 0x77; }
    };
    Z80Fixture f({0x3E, 0x05, 0xDB, 0x10}); // ld a,5; in a,(0x10)
    Stranger stranger;
    ASSERT_FALSE(f.cpu.bindBus(&stranger, {.memRead = &Stranger::read, .ioRead = &Stranger::in}));
    f.cpu.AF = 0x5500;
    // The fixture's own bus must be gone as well: were it still bound, LD A,5 would run here and
    // change A. Two steps move PC by one byte each, as NOPs do.
    f.cpu.step(); // nothing fetched: reads as 0, a nop
    f.cpu.step();
    EXPECT_EQ(f.cpu.AF, 0x5500);
    EXPECT_EQ(f.cpu.PC, kOrigin + 2);
    EXPECT_FALSE(f.cpu.memRead.isBound() || f.cpu.memWrite.isBound() || f.cpu.ioRead.isBound() ||
                 f.cpu.ioWrite.isBound());
}

} // namespace
