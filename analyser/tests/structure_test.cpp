// Graph simplification and the structure tree, on hand-made tables and assembled programs.
#include "analyser/armdecoder.h"
#include "analyser/tests/armprogram.h"
#include "analyser/tests/irtest.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

// Checks how simplify() and structure() turn step and edge tables into trees. Input comes either
// from analyseProgram(), which loads, decodes and analyses an assembled program, or from Tables,
// which is filled by hand. simplify() changes the tables in place, and structure() builds root
// from their current state, so the order of the two calls decides which tree results. treeText()
// flattens a tree into one string: 2@4=14 is a node of kind 2 at address 4 with value 0x14, and
// its children follow in braces.
std::string treeText(const irNode &node)
{
    std::string text = std::to_string(node.kind);
    if (node.kind != 0) text += AString::format("@%llx", (long long)node.address).constData();
    // An integer value of 0 is left out and looks the same as no value, while a boolean prints
    // even when false.
    if (node.value.type() == AVariant::Int && node.value.toInt() != 0)
        text += AString::format("=%llx", (long long)node.value.toInt()).constData();
    if (node.value.type() == AVariant::Bool) text += node.value.toBool() ? "=true" : "=false";
    if (node.children.count() != 0) {
        text += "{";
        for (int i = 0; i < node.children.count(); ++i) text += (i ? " " : "") + treeText(node.children[i]);
        text += "}";
    }
    return text;
}

// Members are destroyed in reverse order: the function goes first, then the decoder it was built
// from, then the bytes the decoder was given. Keep this order when adding fields.
struct Analysis {
    std::vector<uint8_t> code;
    std::unique_ptr<armDecoder> decoder;
    std::unique_ptr<irFunction> function;
};

Analysis analyseProgram(const std::string &name)
{
    Analysis a;
    a.code = loadArmProgram(name);
    // Takes a raw pointer into a.code, so the vector must not grow afterwards. Returning the
    // struct is fine, since moving a vector keeps its buffer.
    a.decoder = std::make_unique<armDecoder>(a.code.data(), int(a.code.size()), 0);
    a.function = std::make_unique<irFunction>(armDecoder::target(), 0, a.decoder->record());
    a.function->analyse();
    return a;
}

// Trees before and after simplification. loop: the head without a latch (its one back edge
// comes from a step with a single predecessor), the exit reached through a label; ifelse: a
// two-way branch whose sides meet again, and a never-executed step bypassed; jumptable: a
// multi-way branch over the four resolved targets; selfloop and lonejump: the start stays.
TEST(Structure, TreesOfAssembledPrograms)
{
    // stepsLeft is the return value of simplify(), the number of steps still in the table. In
    // condchain the thirty conditional steps from 4 to 78 fold into 2@4=7c, leaving the steps 0, 4
    // and 7c.
    const struct {
        const char *name;
        const char *raw;
        int stepsLeft;
        const char *simplified;
    } cases[] = {
        {"loop", "0{1@0 7@4{1@4 2@8=c{11@1c} 1@c 1@10 1@14 1@18 11@4}}", 4, "0{1@0 7@4{1@4 2@8=c 1@c 11@4}}"},
        {"ifelse", "0{1@0 2@4=14{1@10 11@14} 3@4{1@8 1@c 11@14} 1@14 1@18 2@1c=20 1@20 10@20}", 4,
         "0{1@0 2@4=14 3@4{1@8 11@14} 1@14 10@14}"},
        {"jumptable",
         "0{1@0 5@4=18{6@8=false{1@8 1@3c 1@40 10@40} 6@c=true{1@c 1@1c 1@20 10@20} 6@10=true{1@10 1@24 1@28 "
         "10@28} 6@14=true{1@14 1@2c 1@30 10@30}} 1@18 1@34 1@38 10@38}",
         7,
         "0{1@0 5@4=3c{6@1c=true{1@1c 10@1c} 6@24=true{1@24 10@24} 6@2c=true{1@2c 10@2c} 6@34=true{1@34 "
         "10@34}} 1@3c 10@3c}"},
        {"saverestore", "0{1@0 1@4 1@8 1@c 10@c}", 1, "0{1@0 10@0}"},
        {"selfloop", "0{1@0 11@0}", 1, "0{1@0 11@0}"},
        {"lonejump", "0{1@0 1@8 1@c 10@c}", 1, "0{1@0 10@0}"},
        {"condchain",
         "0{1@0 2@4=8 2@8=c 2@c=10 2@10=14 2@14=18 2@18=1c 2@1c=20 2@20=24 2@24=28 2@28=2c 2@2c=30 2@30=34 "
         "2@34=38 2@38=3c 2@3c=40 2@40=44 2@44=48 2@48=4c 2@4c=50 2@50=54 2@54=58 2@58=5c 2@5c=60 2@60=64 "
         "2@64=68 2@68=6c 2@6c=70 2@70=74 2@74=78 2@78=7c 1@7c 10@7c}",
         3, "0{1@0 2@4=7c 1@7c 10@7c}"},
    };
    for (const auto &c : cases) {
        Analysis a = analyseProgram(c.name);
        a.function->structure();
        EXPECT_EQ(treeText(a.function->root), c.raw) << c.name;
        EXPECT_EQ(a.function->simplify(), c.stepsLeft) << c.name;
        // The second run must replace the tree of the first, not add to it.
        a.function->structure();
        EXPECT_EQ(treeText(a.function->root), c.simplified) << c.name;
        // The step table still holds the start and the tree places it first.
        EXPECT_GE(a.function->steps.indexOf(0), 0) << c.name;
    }
}

TEST(Simplify, RulesOnAssembledPrograms)
{
    // The fold of a taken branch: the target's fall-through becomes an explicit jump.
    Analysis ifelse = analyseProgram("ifelse");
    ifelse.function->simplify();
    const irTarget target = armDecoder::target();
    const irStep &branch = ifelse.function->steps.valueAt(ifelse.function->steps.indexOf(4));
    // The condition now covers both operations, and the jump names the place where the path used
    // to arrive by falling through.
    EXPECT_EQ(branch.line.text(&target.registers.names), AString("ge.sub r0,r0,#A; jmp #14;"));
    irEdgeTable edges = ifelse.function->edges;
    const int folded = edges.indexOf(4, 0x14);
    ASSERT_GE(folded, 0);
    EXPECT_GE(edges.constValueAt(folded).labels.indexOf(irDirectJump), 0);
    // The edge must lose its fall-through label, or it would contradict the explicit jump in the
    // line.
    EXPECT_LT(edges.constValueAt(folded).labels.indexOf(irNextInstr), 0);

    // A lone jump disappears: its predecessor's edge goes on to the jump's target.
    Analysis table = analyseProgram("jumptable");
    table.function->simplify();
    EXPECT_LT(table.function->steps.indexOf(8), 0);
    edges = table.function->edges;
    // In the raw tree step 8 leads to 3c, so the edge from 4 now goes there directly.
    EXPECT_GE(edges.indexOf(4, 0x3C), 0);
}

// Steps and edges made by hand.
struct Tables {
    // Steps go straight into the table and not through addStep(), so the empty decoder is never
    // asked for a line.
    std::unique_ptr<irFunction> f = std::make_unique<irFunction>(armLikeTarget(), 0, irDecoder());
    void step(int64_t address, const irLine &line, std::initializer_list<int> attributes)
    {
        irStep s;
        // Sizes the entry state to the register table, as addStep() does for decoded steps.
        s.entry.reset(f->registers);
        s.line = line;
        for (int a : attributes) s.attributes.insert(a);
        f->steps.insert(address, s);
    }
    // Repeated calls for the same pair gather their labels on one edge.
    void edge(int64_t from, int64_t to, int label) { f->edges.at(from, to).labels.insert(label); }
};

TEST(Simplify, NeverExecutedStepWithoutSuccessorBecomesAFail)
{
    Tables t;
    t.step(0, makeLine(0, {makeInstr(irMov, {R(0), I(1)})}), {irExecuted});
    // A skipped step is normally bypassed by linking its predecessor to its successor. This one
    // has no successor, so it has to stay as the end of the path.
    t.step(4, makeLine(irEq, {makeInstr(irMov, {R(1), I(1)})}), {irSkipped});
    t.edge(0, 4, irDirectJump);
    t.f->simplify();
    ASSERT_GE(t.f->steps.indexOf(4), 0);
    const irStep &kept = t.f->steps.valueAt(t.f->steps.indexOf(4));
    // The condition survives; only the operations are replaced.
    EXPECT_EQ(kept.line.text(nullptr), AString("eq.fail;"));
    EXPECT_GE(kept.attributes.indexOf(irPathEnds), 0);
}

TEST(Simplify, FlagSettingConditionalStepIsNotJoined)
{
    Tables t;
    // Both steps test eq, but this one changes the flags in between. Joined under one condition,
    // the second move would depend on the old flags and not on the new ones.
    t.step(0, makeLine(irEq, {makeInstr(irSub, {T(0), R(0), I(1)}), makeInstr(irTst)}),
           {irExecuted, irChangesFlags});
    t.step(4, makeLine(irEq, {makeInstr(irMov, {R(1), I(1)})}), {irExecuted});
    t.step(8, makeLine(0, {makeInstr(irRet)}), {irExecuted, irPathEnds});
    t.edge(0, 4, irNextInstr);
    t.edge(4, 8, irNextInstr);
    // Nothing is joined: step 8 is unconditional, so it does not fit behind the conditional step 4
    // either.
    EXPECT_EQ(t.f->simplify(), 3);
}

TEST(Simplify, StraightChainBecomesOneStep)
{
    Tables t;
    t.step(0, makeLine(0, {makeInstr(irMov, {R(0), I(1)})}), {irExecuted});
    t.step(4, makeLine(0, {makeInstr(irMov, {R(1), I(2)})}), {irExecuted});
    t.step(8, makeLine(0, {makeInstr(irRet)}), {irExecuted, irPathEnds});
    t.edge(0, 4, irNextInstr);
    t.edge(4, 8, irNextInstr);
    EXPECT_EQ(t.f->simplify(), 1);
    // The joined step keeps the first address and the operations in execution order.
    EXPECT_EQ(t.f->steps.valueAt(0).line.text(&t.f->registers.names),
              AString("   mov r0,#1; mov r1,#2; ret;"));
}

TEST(Structure, EmptyTablesGiveAnEmptyRoot)
{
    Tables t;
    // Has to cope with a table that lacks even the start step.
    t.f->structure();
    EXPECT_EQ(t.f->root.children.count(), 0);
    EXPECT_EQ(t.f->root.kind, 0);
}

TEST(Structure, ManyPathsStayWithinTheBudget)
{
    Analysis chain = analyseProgram("condchain");
    // Thirty two-way steps in a row give 2^30 separate paths, so a walk has to stop at its budget
    // and report that through partial.
    chain.function->structureBudget = 5000;
    chain.function->structure();
    EXPECT_TRUE(chain.function->partial);
}

TEST(Simplify, StaysWithinItsBudget)
{
    Analysis chain = analyseProgram("condchain");
    // Cleared so that the flag checked below can only come from simplify().
    chain.function->partial = false;
    chain.function->simplifyBudget = 10;
    // A complete run leaves 3 steps, so a larger count shows that it stopped early.
    EXPECT_GT(chain.function->simplify(), 3);
    EXPECT_TRUE(chain.function->partial);
}

// Skipping the steps that stayed unfit must give the same tables as examining every step again
// after every change. Random branchy programs exercise all three rules.
TEST(Simplify, SkippingUnfitStepsChangesNothing)
{
    // A fixed seed gives the same programs on every run, so a reported round can be reproduced.
    std::mt19937 random(5);
    const uint32_t forms[] = {
        0xE0811002u, // add r1, r1, r2
        0xE3500003u, // cmp r0, #3
        0x1A000002u, // bne +2 (filled below)
        0x0A000001u, // beq +1
        0xEA000001u, // b +1
        0x13A01001u, // movne r1, #1
        0xE2400001u, // sub r0, r0, #1
        0xE1A0F00Eu, // mov pc, lr
    };
    for (int round = 0; round < 30; ++round) {
        std::vector<uint8_t> code;
        const int count = 40 + int(random() % 40);
        for (int i = 0; i < count; ++i) {
            uint32_t w = forms[random() % 8];
            // Among the forms only the three branches match this mask; the other words are used
            // unchanged.
            if ((w & 0x0E000000u) == 0x0A000000u) {
                int offset = int(random() % 9) - 3; // also backwards: loops
                // The branch goes to word i + offset + 2, because ARM counts from two instructions
                // past the branch. An offset of -2 is thus a jump to itself.
                if (i + offset + 2 < 0 || i + offset + 2 >= count) offset = 0;
                // Keeps the condition byte and cuts the offset to 24 bits; without the mask the
                // sign bits of -3 would overwrite the condition.
                w = (w & 0xFF000000u) | (uint32_t(offset) & 0xFFFFFFu);
            }
            // Words are stored with the most significant byte first.
            for (int b = 3; b >= 0; --b) code.push_back(uint8_t(w >> (8 * b)));
        }
        // Ends the program with a return, so falling through the last random word arrives at an
        // end.
        for (int b = 3; b >= 0; --b) code.push_back(uint8_t(0xE1A0F00Eu >> (8 * b)));
        armDecoder decoder(code.data(), int(code.size()), 0);
        irFunction fast(armDecoder::target(), 0, decoder.record());
        fast.analyse();
        irFunction slow(armDecoder::target(), 0, decoder.record());
        slow.analyse();
        // Must be set before simplify(); everything up to here is the same for both functions.
        slow.simplifyEveryStep = true;
        ASSERT_EQ(fast.simplify(), slow.simplify()) << round;
        EXPECT_EQ(std::string(fast.listing().constData()), std::string(slow.listing().constData())) << round;
        for (int i = 0; i < fast.edges.count(); ++i) {
            const ATArray<int64_t> &key = fast.edges.keyAt(i);
            // Compares the position as well as the presence of each edge, so a different table
            // order fails too.
            EXPECT_EQ(slow.edges.indexOf(key[0], key[1]), i) << round;
        }
        fast.structure();
        slow.structure();
        EXPECT_EQ(treeText(fast.root), treeText(slow.root)) << round;
    }
}

} // namespace
