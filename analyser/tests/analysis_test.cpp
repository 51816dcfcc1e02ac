// Whole analyses: programs assembled by binutils with their listings checked in, the evaluator,
// tracer and path walks on hand-made lines, and inputs that must stay within the budgets.
#include "analyser/armdecoder.h"
#include "analyser/irexpr.h"
#include "analyser/tests/armprogram.h"
#include "analyser/tests/irtest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace {

struct Analysis {
    std::vector<uint8_t> code;
    std::unique_ptr<armDecoder> decoder;
    std::unique_ptr<irFunction> function;
};

Analysis analyseProgram(const std::string &name)
{
    Analysis a;
    a.code = loadArmProgram(name);
    EXPECT_FALSE(a.code.empty()) << name;
    a.decoder = std::make_unique<armDecoder>(a.code.data(), int(a.code.size()), 0);
    a.function = std::make_unique<irFunction>(armDecoder::target(), 0, a.decoder->record());
    a.function->analyse();
    return a;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Steps with attributes and entry states, and edges with labels, as one comparable text.
std::string tables(const irFunction &f)
{
    std::string text;
    for (int i = 0; i < f.steps.count(); ++i) {
        const irStep &step = f.steps.valueAt(i);
        text += AString::format("step %llx:", (long long)f.steps.keyAt(i)).constData();
        for (int a = 0; a < step.attributes.count(); ++a)
            text += " " + std::to_string(step.attributes.keyAt(a));
        for (int r = 0; r < step.entry.count(); ++r) {
            const irValue &v = step.entry.values[r];
            text += AString::format(" %lld/%llx/%llx", (long long)v.kind, (unsigned long long)v.value,
                                    (unsigned long long)v.known)
                        .constData();
        }
        text += "\n";
    }
    for (int i = 0; i < f.edges.count(); ++i) {
        const irEdge &e = f.edges.constValueAt(i);
        text += AString::format("edge %llx %llx:", (long long)e.from, (long long)e.to).constData();
        for (int l = 0; l < e.labels.count(); ++l) text += " " + std::to_string(e.labels.keyAt(l));
        text += "\n";
    }
    for (int i = 0; i < f.counters.count(); ++i) text += " " + std::to_string(f.counters[i]);
    return text;
}

bool hasLabel(const irFunction &f, int64_t from, int64_t to, int label)
{
    irEdgeTable edges = f.edges;
    const int index = edges.indexOf(from, to);
    return index >= 0 && edges.constValueAt(index).labels.indexOf(label) >= 0;
}

bool hasAttribute(const irFunction &f, int64_t address, int attribute)
{
    const int index = f.steps.indexOf(address);
    return index >= 0 && f.steps.valueAt(index).attributes.indexOf(attribute) >= 0;
}

TEST(Analysis, ListingsOfAssembledPrograms)
{
    // loop: a counted loop with a back edge; ifelse: two branches and a condition decided by a
    // known constant; jumptable: "addls pc, pc, r0, lsl #2" resolved to its four targets;
    // saverestore: r4 and lr saved and restored, so not inputs; stackarg: stack arguments.
    for (const char *name : {"loop", "ifelse", "jumptable", "saverestore", "stackarg"}) {
        Analysis a = analyseProgram(name);
        EXPECT_FALSE(a.function->partial) << name;
        const std::string expected = readFile(std::string(STELVAR_TEST_DATA_DIR) + "/" + name + ".listing");
        EXPECT_EQ(std::string(a.function->listing().constData()), expected) << name;
    }
}

TEST(Analysis, JumpTableTargetsAndLoopEdges)
{
    Analysis table = analyseProgram("jumptable");
    for (const int64_t target : {0xC, 0x10, 0x14, 0x18})
        EXPECT_TRUE(hasLabel(*table.function, 4, target, irIndirectJump));
    EXPECT_TRUE(hasLabel(*table.function, 4, 8, irNextInstr));

    Analysis loop = analyseProgram("loop");
    EXPECT_TRUE(hasLabel(*loop.function, 0x18, 0x4, irBackEdge));
    EXPECT_FALSE(hasLabel(*loop.function, 0x4, 0x8, irBackEdge));
    // The counter is known on the first round only; the joined loop head forgets it.
    const irStep &head = loop.function->steps.valueAt(loop.function->steps.indexOf(4));
    EXPECT_EQ(head.entry.values[2].kind, irValue::Unknown);
}

TEST(Analysis, AnalysingTwiceGivesTheSameTables)
{
    for (const char *name : {"loop", "ifelse", "jumptable", "saverestore", "stackarg", "condchain"}) {
        Analysis a = analyseProgram(name);
        const std::string first = tables(*a.function);
        const std::string listing = a.function->listing().constData();
        a.function->analyse();
        EXPECT_EQ(tables(*a.function), first) << name;
        EXPECT_EQ(std::string(a.function->listing().constData()), listing) << name;
    }
}

TEST(Analysis, PathologicalProgramsStayWithinTheBudgets)
{
    // condchain: thirty conditional instructions give 2^30 acyclic paths for the path walks.
    Analysis chain = analyseProgram("condchain");
    EXPECT_TRUE(chain.function->partial);
    EXPECT_EQ(chain.function->steps.count(), 32);
    EXPECT_TRUE(hasAttribute(*chain.function, 0x7C, irPathEnds));

    // addchain: the value jumped through doubles its expression with every instruction.
    Analysis adds = analyseProgram("addchain");
    EXPECT_TRUE(adds.function->partial);
    EXPECT_TRUE(hasAttribute(*adds.function, 60 * 4, irPathEnds));

    // "b .": one step whose edge to itself is a loop.
    Analysis self = analyseProgram("selfloop");
    EXPECT_EQ(self.function->steps.count(), 1);
    EXPECT_TRUE(hasLabel(*self.function, 0, 0, irDirectJump));
    EXPECT_TRUE(hasLabel(*self.function, 0, 0, irBackEdge));

    // A start that is a lone jump over an undefined word, which is never decoded.
    Analysis lone = analyseProgram("lonejump");
    EXPECT_EQ(lone.function->steps.count(), 3);
    EXPECT_LT(lone.function->steps.indexOf(4), 0);
}

TEST(Analysis, DecodingStaysInsideTheWindow)
{
    Analysis a = analyseProgram("loop");
    a.function->windowStart = 0;
    a.function->windowEnd = 0x10;
    a.function->analyse();
    EXPECT_EQ(a.function->steps.valueAt(a.function->steps.indexOf(0x10)).line.text(nullptr),
              AString("   fail;"));
    EXPECT_EQ(a.function->steps.valueAt(a.function->steps.indexOf(0x1C)).line.text(nullptr),
              AString("   fail;"));
}

// Lines given per address; any other address is a "fail".
class Program : public ADelegateAllow {
public:
    std::map<uint64_t, irLine> lines;
    irLine decode(uint64_t address, uint64_t)
    {
        const auto found = lines.find(address);
        return found != lines.end() ? found->second : makeLine(0, {makeInstr(irFail)});
    }
    std::unique_ptr<irFunction> analyse(uint64_t start = 0)
    {
        irDecoder decoder;
        decoder.decode = ADelegate<irLine(uint64_t, uint64_t)>(this, &Program::decode);
        auto f = std::make_unique<irFunction>(armLikeTarget(), int64_t(start), decoder);
        f->analyse();
        return f;
    }
};

const irValue &entryOf(const irFunction &f, int64_t address, int reg)
{
    return f.steps.valueAt(f.steps.indexOf(address)).entry.values[reg];
}

TEST(Evaluator, UndecidedConditionSplitsThePath)
{
    Program p;
    p.lines[0] = makeLine(0, {makeInstr(irMov, {R(0), I(7)})});
    p.lines[4] = makeLine(irEq, {makeInstr(irMov, {R(0), I(9)})});
    p.lines[8] = makeLine(0, {makeInstr(irRet)});
    const auto f = p.analyse();
    EXPECT_TRUE(hasAttribute(*f, 4, irExecuted));
    EXPECT_FALSE(hasAttribute(*f, 4, irSkipped));
    EXPECT_TRUE(hasLabel(*f, 4, 8, irNextInstr));
    // Reached with r0 = 9 and, on the skipped path, r0 = 7: joined to unknown.
    EXPECT_EQ(entryOf(*f, 8, 0).kind, irValue::Unknown);
    EXPECT_TRUE(hasAttribute(*f, 8, irPathEnds));
}

TEST(Evaluator, FlagsOfASubtractionAndRefinement)
{
    Program p;
    p.lines[0] = makeLine(0, {makeInstr(irMov, {R(1), I(1)})});
    p.lines[4] = makeLine(0, {makeInstr(irSub, {T(0), R(1), I(1)}), makeInstr(irTst)});
    p.lines[8] = makeLine(0, {makeInstr(irRet)});
    auto f = p.analyse();
    const irValue &psr = entryOf(*f, 8, 16);
    EXPECT_EQ(psr.kind, irValue::Known);
    EXPECT_EQ(psr.known, 0xF0000000u);
    EXPECT_EQ(psr.value, 0x60000000u); // N 0, Z 1, C 1, V 0
    EXPECT_TRUE(hasAttribute(*f, 4, irChangesFlags));

    // An undecided eq refines Z into the flag register on the path where it holds.
    Program q;
    q.lines[0] = makeLine(irEq, {makeInstr(irMov, {R(0), R(0)})});
    q.lines[4] = makeLine(0, {makeInstr(irRet)});
    f = q.analyse();
    const irValue &refined = entryOf(*f, 4, 16);
    EXPECT_EQ(refined.kind, irValue::Unknown); // joined with the path where it failed
}

TEST(Evaluator, JumpWithTheLinkRegisterSetIsACall)
{
    Program p;
    p.lines[0] = makeLine(0, {makeInstr(irMov, {R(14), I(8)}), makeInstr(irMov, {R(5), I(3)})});
    p.lines[4] = makeLine(0, {makeInstr(irJmp, {I(0x400)})});
    p.lines[8] = makeLine(0, {makeInstr(irRet)});
    const auto f = p.analyse();
    EXPECT_TRUE(hasLabel(*f, 4, 8, irNextInstr));
    EXPECT_LT(f->edges.indexOf(4, 0x400), 0);
    EXPECT_EQ(entryOf(*f, 8, 5).value, 3u); // every value survives
}

TEST(Evaluator, BrokenLinesEndOnlyTheirPath)
{
    // A "ret" in the middle of a line, and an unknown operation, each end their own path as
    // not understood; the pending path of the undecided condition is still evaluated.
    for (const irInstr &broken : {makeInstr(irRet), makeInstr(77)}) {
        Program p;
        p.lines[0] = makeLine(irNe, {makeInstr(irJmp, {I(0x100)})});
        p.lines[4] = makeLine(0, {makeInstr(irRet)});
        p.lines[0x100] = makeLine(0, {broken, makeInstr(irMov, {R(0), I(1)})});
        const auto f = p.analyse();
        EXPECT_TRUE(hasAttribute(*f, 0x100, irPathEnds));
        EXPECT_TRUE(hasAttribute(*f, 4, irExecuted));
        EXPECT_LT(f->steps.indexOf(0x104), 0);
    }
}

TEST(Evaluator, UnknownJumpTargetEndsThePath)
{
    Program p;
    p.lines[0] = makeLine(0, {makeInstr(irJmp, {R(3)})});
    const auto f = p.analyse();
    EXPECT_TRUE(hasAttribute(*f, 0, irPathEnds));
    EXPECT_EQ(f->edges.count(), 0);
}

TEST(Tracer, ExpressionsAlongAPath)
{
    Program p;
    p.lines[0] = makeLine(0, {makeInstr(irMov, {T(0), R(1)}), makeInstr(irAdd, {R(0), T(0), I(4)})});
    p.lines[4] = makeLine(0, {makeInstr(irLd, {R(2), R(0), I(4)})});
    p.lines[8] = makeLine(0, {makeInstr(irCall, {I(0x100)})});
    p.lines[12] = makeLine(0, {makeInstr(irRet)});
    const auto f = p.analyse();
    ATArray<int64_t> path;
    path.append(0).append(4).append(8);
    int pos = 0;
    EXPECT_EQ(exprText(*f, f->traceValue(path, 0, 0, 0, 1), &pos), AString("{32}(r1+#4)"));
    pos = 0;
    EXPECT_EQ(exprText(*f, f->traceValue(path, 2, 0, 1, 0), &pos), AString("{4}[{32}(r1+#4)]"));
    pos = 0;
    EXPECT_EQ(exprText(*f, f->traceValue(path, 1, 0, 2, 0), &pos),
              AString("r1@8@0")); // clobbered by the call
    pos = 0;
    EXPECT_EQ(exprText(*f, f->traceValue(path, 5, 0, -1, 0), &pos), AString("r5"));
    EXPECT_EQ(f->possibleValues(path, 0, 0).count(), 0);
}

TEST(Tracer, JumpTableRange)
{
    for (const int64_t cond : {int64_t(irLs), int64_t(irHi)}) {
        Program p;
        p.lines[0] = makeLine(0, {makeInstr(irSub, {T(0), R(0), I(3)}), makeInstr(irTst)});
        p.lines[4] = makeLine(cond, {makeInstr(irJmp, {R(0)})});
        const auto f = p.analyse();
        ATArray<int64_t> path;
        path.append(0).append(4);
        const irValueSet values = f->possibleValues(path, 0, 0);
        EXPECT_EQ(values.count(), cond == irLs ? 4 : 0);
    }
}

TEST(PathWalks, DiamondAndSaves)
{
    // A diamond: 0 -> 4 or 8 -> 0xC. r3 is read only on one side.
    Program p;
    p.lines[0] = makeLine(irEq, {makeInstr(irJmp, {I(8)})});
    p.lines[4] = makeLine(0, {makeInstr(irAdd, {R(0), R(3), I(1)}), makeInstr(irJmp, {I(0xC)})});
    p.lines[8] = makeLine(0, {makeInstr(irMov, {R(0), I(2)})});
    p.lines[0xC] = makeLine(0, {makeInstr(irRet)});
    auto f = p.analyse();
    EXPECT_EQ(f->counters[3], -1);
    EXPECT_EQ(f->counters[0], 0);
    EXPECT_EQ(f->counters[16], -1); // the condition reads the flags

    // r4 stored at sp - 4 with the size of its width, written, loaded back: not an input.
    // Stored with two bytes it is a plain read.
    for (const int64_t size : {4, 2}) {
        Program s;
        s.lines[0] =
            makeLine(0, {makeInstr(irSub, {T(0), R(13), I(4)}), makeInstr(irSt, {R(4), T(0), I(size)})});
        s.lines[4] = makeLine(0, {makeInstr(irMov, {R(4), I(1)})});
        s.lines[8] =
            makeLine(0, {makeInstr(irSub, {T(0), R(13), I(4)}), makeInstr(irLd, {R(4), T(0), I(size)})});
        s.lines[12] = makeLine(0, {makeInstr(irAdd, {T(0), R(13), I(8)}), makeInstr(irLd, {R(5), T(0), I(4)}),
                                   makeInstr(irSub, {T(1), R(13), I(8)}), makeInstr(irLd, {R(6), T(1), I(4)}),
                                   makeInstr(irRet)});
        f = s.analyse();
        EXPECT_EQ(f->counters[4], size == 4 ? 0 : -1) << size;
        EXPECT_EQ(f->saveLog.count(), 0);
        EXPECT_GE(f->stackOffsets.indexOf(8), 0);
        EXPECT_LT(f->stackOffsets.indexOf(-8), 0);
    }
}

TEST(Analysis, RandomWordsNeverEscapeTheBudgets)
{
    // Arbitrary words are bad input like any other: every pass must finish and stay inside the
    // image, whatever the decoder makes of them. Half the words are data processing and
    // branches so that paths get long.
    std::mt19937 random(99);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> code;
        for (int i = 0; i < 256; ++i) {
            uint32_t w = random();
            if (i % 2 == 0) w = (w & 0xF1FFFFFF) | (random() % 3 == 0 ? 0x0A000000u : 0u);
            for (int b = 3; b >= 0; --b) code.push_back(uint8_t(w >> (8 * b)));
        }
        armDecoder decoder(code.data(), int(code.size()), 0x8000);
        irFunction f(armDecoder::target(), 0x8000, decoder.record());
        f.pathBudget = 20000;
        f.structureBudget = 20000;
        f.analyse();
        EXPECT_FALSE(f.listing().isEmpty());
        // Addresses outside the image were never decoded: each holds a single "fail".
        for (int i = 0; i < f.steps.count(); ++i) {
            const uint64_t address = uint64_t(f.steps.keyAt(i));
            if (address >= 0x8000 && address < 0x8000 + code.size()) continue;
            EXPECT_EQ(f.steps.valueAt(i).line.text(nullptr), AString("   fail;")) << round;
        }
        f.simplify();
        f.structure();
    }
}

TEST(Evaluator, StartThatReturns)
{
    Program p;
    p.lines[0x40] = makeLine(0, {makeInstr(irRet)});
    const auto f = p.analyse(0x40);
    EXPECT_EQ(f->steps.count(), 1);
    EXPECT_EQ(f->edges.count(), 0);
    EXPECT_TRUE(hasAttribute(*f, 0x40, irPathEnds));
    EXPECT_TRUE(hasAttribute(*f, 0x40, irExecuted));
}

TEST(Evaluator, IndirectJumpThroughAComputedTable)
{
    // r1 <= 1 (unsigned), so r1 * 0x100 + 0x100 is 0x100 or 0x200.
    Program p;
    p.lines[0] = makeLine(0, {makeInstr(irSub, {T(0), R(1), I(1)}), makeInstr(irTst)});
    p.lines[4] = makeLine(irLs, {makeInstr(irShl, {T(1), R(1), I(8)}),
                                 makeInstr(irAdd, {T(2), T(1), I(0x100)}), makeInstr(irJmp, {T(2)})});
    p.lines[8] = makeLine(0, {makeInstr(irRet)});
    p.lines[0x100] = makeLine(0, {makeInstr(irRet)});
    p.lines[0x200] = makeLine(0, {makeInstr(irRet)});
    const auto f = p.analyse();
    EXPECT_TRUE(hasLabel(*f, 4, 0x100, irIndirectJump));
    EXPECT_TRUE(hasLabel(*f, 4, 0x200, irIndirectJump));
    EXPECT_TRUE(hasLabel(*f, 4, 8, irNextInstr));
    EXPECT_TRUE(hasAttribute(*f, 0x200, irExecuted));
    EXPECT_FALSE(hasAttribute(*f, 4, irPathEnds));
}

TEST(PathWalks, CallEndsTheInputWalk)
{
    Program p;
    p.lines[0] = makeLine(0, {makeInstr(irCall, {I(0x100)})});
    p.lines[4] = makeLine(0, {makeInstr(irAdd, {R(0), R(7), I(1)})});
    p.lines[8] = makeLine(0, {makeInstr(irRet)});
    const auto f = p.analyse();
    EXPECT_EQ(f->counters[7], 0); // read after the call: not seen
    EXPECT_TRUE(hasAttribute(*f, 4, irExecuted));
}

} // namespace
