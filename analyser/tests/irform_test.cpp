// Records of the intermediate form, their texts, widths and states, the usage counters, steps
// and the listing.
#include "analyser/irform.h"
#include "analyser/tests/irtest.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Exercises the building blocks of the intermediate form from the smallest upwards: number texts,
// operand counts, line texts and widths, then a function's counters, steps, edges and listing. The
// text tests compare whole rendered strings, so a change in spacing, digit case or condition
// prefix shows up here. The function tests never run analyse(): they fill the tables by hand or
// through addStep(). Where counters are needed the test sizes them first, because a new function
// starts with a null array.
TEST(irNumber, RadixDigitsAndExtremes)
{
    // The magnitude, 2^63, does not fit in int64_t, so the digits cannot come from negating the
    // value as a signed number.
    EXPECT_EQ(irNumberSigned(INT64_MIN, 10), AString("-9223372036854775808"));
    // A signed number prints a minus and its magnitude, 255 as FF, and not its two's complement
    // pattern.
    EXPECT_EQ(irNumberSigned(-255, 16, true), AString("-FF"));
    EXPECT_EQ(irNumber(255, 16), AString("ff"));
    EXPECT_EQ(irNumber(255, 16, true), AString("FF"));
    EXPECT_EQ(irNumber(5, 1), AString("101")); // radix below 2 becomes 2
    EXPECT_EQ(irNumber(35, 40), AString("z")); // radix above 36 becomes 36
    EXPECT_EQ(irNumber(0, 16), AString("0"));
    EXPECT_EQ(irNumber(UINT64_MAX, 16, true), AString("FFFFFFFFFFFFFFFF"));
    EXPECT_EQ(irNumberSigned(INT64_MAX, 10), AString("9223372036854775807"));
}

TEST(irInstr, OperandCountIsDecidedByTheLastKind)
{
    irInstr instr;
    EXPECT_EQ(instr.op, 0);
    EXPECT_EQ(instr.operandCount(), 0);
    instr.kind[0] = irTemp;
    // Slot 1 stays empty, yet the filled slot 2 makes the count 3. Line texts differ: they stop at
    // the first empty slot.
    instr.kind[2] = irReg;
    EXPECT_EQ(instr.operandCount(), 3);
    instr.kind[2] = irNone;
    EXPECT_EQ(instr.operandCount(), 1);
}

TEST(irLine, Texts)
{
    const irTarget target = armLikeTarget();
    // Points into target, so target has to outlive the text() calls below.
    const ATArray<AString> *names = &target.registers.names;
    const struct {
        irLine line;
        const char *text;
    } cases[] = {
        {makeLine(0, {makeInstr(irMov, {T(1), R(0)}), makeInstr(irAdd, {T(2), T(1), I(0x1F)})}),
         "   mov t1,r0; add t2,t1,#1F;"},
        {makeLine(1, {makeInstr(irLd, {T(3), R(13), I(4)})}), "eq.ld t3,[r13],#4;"},
        {makeLine(0, {}), "   "},
        {makeLine(14, {makeInstr(irRet)}), "le.ret;"},
        {makeLine(15, {makeInstr(irFail)}), "??.fail;"},
        {makeLine(-1, {makeInstr(21)}), "??.???;"},
        {makeLine(0, {makeInstr(irMov, {T(1), I(-1)})}), "   mov t1,#FFFFFFFFFFFFFFFF;"},
        {makeLine(0, {makeInstr(irMov, {T(1), I(0)})}), "   mov t1,#0;"},
        // An operand of kind 0 ends the operands even when later ones exist.
        {makeLine(0, {makeInstr(irAdd, {{irNone, 0}, R(1), R(2)})}), "   add;"},
        // Register indices outside the names, and unknown kinds.
        {makeLine(0, {makeInstr(irMov, {R(17), R(-1)})}), "   mov ??,??;"},
        {makeLine(0, {makeInstr(irMov, {{7, 0}, T(0)})}), "   mov ??,t0;"},
        {makeLine(0, {makeInstr(irSt, {R(0), T(0), I(1)})}), "   st r0,[t0],#1;"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.line.text(names), AString(c.text)) << c.text;
    EXPECT_EQ(makeLine(0, {makeInstr(irMov, {R(0), R(1)})}).text(nullptr), AString("   mov ??,??;"));
}

TEST(irLine, SetsFlagsLooksAtTheNextOperation)
{
    const irLine line =
        makeLine(0, {makeInstr(irSub, {R(0), R(0), I(1)}), makeInstr(irTst), makeInstr(irTst)});
    EXPECT_TRUE(line.setsFlags(0));
    // Operation 1 is a tst that counts as setting flags only because operation 2 is a tst as well.
    EXPECT_TRUE(line.setsFlags(1));
    EXPECT_FALSE(line.setsFlags(2)); // the last one, although itself a "tst"
    // An index past the end answers false.
    EXPECT_FALSE(line.setsFlags(5));
}

TEST(irRegisterTable, WidthsOfRegistersAndOperands)
{
    irTarget target = armLikeTarget();
    // Gives psr a width other than the default 32, so the checks can tell which source a width
    // came from.
    target.registers.widths.insert(16, 4);
    const irRegisterTable &table = target.registers;
    EXPECT_EQ(table.width(16), 4);
    EXPECT_EQ(table.width(3), 32);
    // The builder leaves the width at 0, meaning none of its own, so the lookup falls back to the
    // register's 4 bits.
    irOperand narrow = R(16);
    irOperand given = R(16);
    given.width = 8;
    const irLine line = makeLine(0, {makeInstr(irMov, {narrow, given, I(5)})});
    EXPECT_EQ(line.operandWidth(0, 0, table), 4);
    EXPECT_EQ(line.operandWidth(0, 1, table), 8); // the operand's own width wins
    EXPECT_EQ(line.operandWidth(0, 2, table), 32);

    irState state;
    state.reset(table);
    ASSERT_EQ(state.count(), 17);
    EXPECT_EQ(state.values[16].width, 4u);
    EXPECT_EQ(state.values[0].kind, irValue::Undefined);
    irRegisterTable empty;
    // The state still holds 17 values here, so the count of 0 shows that reset() discards old
    // values.
    state.reset(empty);
    EXPECT_EQ(state.count(), 0);
}

TEST(irStep, NeverExecuted)
{
    const struct {
        int64_t cond;
        bool hasInstrs;
        // For a conditional step with micro-operations, attribute 3 without 4 means never
        // executed. Having both, or neither, counts as executed.
        std::initializer_list<int> attributes;
        bool never;
    } cases[] = {
        {0, false, {4}, true}, // no micro-operations: whatever its attributes
        {0, true, {3}, false}, // unconditional steps always count as executed
        {1, true, {3, 4}, false}, {1, true, {3}, true}, {1, true, {}, false},
    };
    for (const auto &c : cases) {
        irStep step;
        step.line.cond = c.cond;
        if (c.hasInstrs) step.line.instrs.append(makeInstr(irMov, {R(0), R(1)}));
        for (int a : c.attributes) step.attributes.insert(a);
        EXPECT_EQ(step.neverExecuted(), c.never) << c.cond;
    }
}

// One signed number per register carries several meanings: a positive counter counts writes, -1
// marks a register read before it was written, and a saved register holds a negative number made
// from its tag, here -9 for tag -8.
TEST(irFunction, UsageCounters)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    EXPECT_TRUE(f.counters.isNull());
    f.counters.resize(4);
    f.noteRead(0);
    EXPECT_EQ(f.counters[0], -1);
    f.noteWrite(1);
    f.noteWrite(1);
    f.noteRead(1); // already written: not an input
    EXPECT_EQ(f.counters[1], 2);
    f.noteWrite(0); // negative counters stay
    EXPECT_EQ(f.counters[0], -1);
    // Valid indices are 0 to 3. Register 0 goes from -1 to 0 and so loses its input mark, while
    // register 1 goes from 2 to 3.
    f.noteWrite(4); // beyond the count: every counter, negative ones too
    EXPECT_EQ(f.counters[0], 0);
    EXPECT_EQ(f.counters[1], 3);
    f.undoWrite(1);
    EXPECT_EQ(f.counters[1], 2);

    // The write to every counter above left this one at 1, and noteSave() accepts only a counter
    // of 0.
    f.counters[3] = 0;
    EXPECT_TRUE(f.noteSave(3, -8));
    EXPECT_EQ(f.counters[3], -9);
    EXPECT_FALSE(f.noteSave(3, -4)); // not 0
    EXPECT_EQ(f.counters[3], -9);
    // A restore has to name the tag of the save; a mismatch leaves the counter alone, so the next
    // call can still succeed.
    EXPECT_FALSE(f.noteRestore(3, -4)); // another tag
    EXPECT_TRUE(f.noteRestore(3, -8));
    EXPECT_EQ(f.counters[3], 0);
}

// Counts its calls and puts the address into the immediate, so a test can see how often and for
// which address a step was decoded.
class LineSource : public ADelegateAllow {
public:
    int calls = 0;
    irLine decode(uint64_t address, uint64_t)
    {
        ++calls;
        return makeLine(0, {makeInstr(irMov, {R(0), I(int64_t(address))})});
    }
};

TEST(irFunction, AddStepDecodesOnceAndAccumulatesLabels)
{
    LineSource source;
    irDecoder decoder;
    // The delegate refers to source by address, so source is declared before f and outlives it.
    decoder.decode = ADelegate<irLine(uint64_t, uint64_t)>(&source, &LineSource::decode);
    irFunction f(armLikeTarget(), 0x100, decoder);
    // The start names itself as its predecessor and records no edge.
    f.addStep(0x100, 0x100, 0, true);
    EXPECT_EQ(f.edges.count(), 0);
    f.addStep(0x104, 0x100, irDirectJump, false);
    f.addStep(0x104, 0x100, irNextInstr, false);
    f.addStep(0x104, 0x100, 0, false);
    // One call for each address: the repeated calls for 0x104 find the step already there and only
    // add labels to its edge. Label 0 adds none, which leaves two.
    EXPECT_EQ(source.calls, 2);
    ASSERT_EQ(f.edges.count(), 1);
    const irEdge &edge = f.edges.constValueAt(0);
    EXPECT_EQ(edge.from, 0x100);
    EXPECT_EQ(edge.to, 0x104);
    EXPECT_EQ(edge.labels.count(), 2);
    const irStep &step = f.steps.valueAt(f.steps.indexOf(0x104));
    EXPECT_EQ(step.line.instrs[0].value[1], 0x104);
    EXPECT_EQ(step.entry.count(), 17);

    // Without an object every step gets the default line.
    irDecoder fixed;
    fixed.defaultLine = makeLine(0, {makeInstr(irRet)});
    irFunction g(armLikeTarget(), 0, fixed);
    g.addStep(8, 0, irNextInstr, false);
    EXPECT_EQ(g.steps.valueAt(0).line.instrs[0].op, irRet);
}

TEST(irFunction, ListingOfAnEmptyFunction)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    f.counters.resize(17);
    EXPECT_EQ(f.listing(), AString("Listing >>>\nfun attribs()\n"));
}

TEST(irFunction, Listing)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    f.counters.resize(17);
    f.counters[1] = -1;  // an input from the clobber list
    f.counters[14] = -1; // the link register is never listed
    f.counters[5] = -1;  // not in the clobber list
    // Inserted out of order; the listing shows them in ascending signed order.
    f.stackOffsets.insert(8);
    f.stackOffsets.insert(-4);
    f.stackOffsets.insert(0);

    irStep a;
    a.entry.reset(f.registers);
    a.entry.values[0].kind = irValue::Known;
    a.entry.values[0].value = 0x12;
    a.entry.values[0].known = 0xFFFFFFFF;
    a.entry.values[16].kind = irValue::Known;
    // Only bit 30 is known, so the listing adds the mask after a second #. The fully known r0
    // prints its value alone.
    a.entry.values[16].value = 0x40000000;
    a.entry.values[16].known = 0x40000000;
    a.line = makeLine(0, {makeInstr(irAdd, {R(0), R(0), I(1)})});
    irStep b; // conditional, reached only with its condition false
    b.entry.reset(f.registers);
    b.line = makeLine(1, {makeInstr(irRet)});
    b.attributes.insert(irSkipped);
    irStep c; // beyond eight digits, and without micro-operations
    c.entry.reset(f.registers);
    f.steps.insert(0x123456789, c);
    f.steps.insert(0x8004, b);
    f.steps.insert(0x8000, a);
    // Only the back edge yields a "Continue from" line; the fall-through edge below yields none.
    f.edges.at(0x8004, 0x8000).labels.insert(irBackEdge);
    f.edges.at(0x8000, 0x8004).labels.insert(irNextInstr);

    EXPECT_EQ(f.listing(), AString("Listing >>>\n"
                                   "fun attribs(r1,SP[-4],SP[0],SP[8])\n"
                                   "r0 = #12; psr = #40000000&#40000000; \n"
                                   "00008000:    add r0,r0,#1;\n"
                                   "00008004: \n"
                                   "123456789: \n"
                                   "Continue from 0x8004 to 0x8000\n"));
}

} // namespace
