// The decoded execution form against the plain decode-on-every-pass steps: random programs,
// random code writes while they run (many of them onto the operand words just ahead of PC),
// every sample, every state item and every hook call compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testsupport/dsp_test_owner.h"

namespace {

using namespace dspasm;

// A random code word, weighted towards what programs contain: arithmetic with each operand
// form, moves, branches and the other control words, and some fully random words.
uint16_t randomWord(std::mt19937 &rng)
{
    const auto pick = [&](uint32_t n) { return int(rng() % n); };
    switch (pick(12)) {
    case 0:
    case 1:
    case 2: return uint16_t(rng() & 0x7FFF); // arithmetic
    case 3: return address(pick(0x400), pick(4) == 0, pick(3) == 0);
    case 4: return pick(2) ? leftImmediate(uint16_t(rng())) : rightImmediate(pick(0x2000));
    case 5: return uint16_t(0xA000 | (rng() & 0x1FFF)); // one or two registers
    case 6: return uint16_t(rng() & 0x7FFF);            // three registers, as an operand
    case 7: return branchIf(pick(32), pick(64));
    case 8: return pick(2) ? movToRegister(pick(16), pick(4) == 0) : movToAddress(pick(0x400), pick(4) == 0);
    case 9: {
        const uint16_t words[] = {kNop,           kBranchAccume,  rbase(pick(64)),
                                  regi(pick(8)),  kRts,           opMask(pick(32)),
                                  jump(pick(64)), call(pick(64)), branchFrom(pick(64))};
        return words[pick(9)];
    }
    case 10: return uint16_t(0x8000 | (0x0100 + pick(0x200))); // address in internal memory
    default: return uint16_t(rng());
    }
}

// A word of a program shaped as instruments are: mostly arithmetic with one to three operand
// words (internal memory, registers, immediates, and now and then the status, random and FIFO
// words or input memory), moves, register window changes, NOPs and conditional branches a few
// words ahead or back. Long straight runs and branches inside them come up far more often than in
// fully random code.
void structuredWords(std::mt19937 &rng, std::vector<uint16_t> &code)
{
    const auto pick = [&](uint32_t n) { return int(rng() % n); };
    const auto operand = [&]() -> uint16_t {
        switch (pick(8)) {
        case 0: return address(0x100 + pick(0x200), false, pick(4) == 0);
        case 1: return address(0xD0 + pick(0x30));
        case 2: return address(pick(0xD0));
        case 3: return rightImmediate(pick(0x2000));
        case 4: return leftImmediate(uint16_t(rng()));
        case 5: return reg1(pick(16), false, pick(4) == 0);
        case 6: return reg2(pick(16), pick(16));
        default: return address(0x300 + pick(0x100), false, pick(2) == 0);
        }
    };
    while (code.size() < 1024) {
        const int at = int(code.size());
        switch (pick(10)) {
        case 0: code.push_back(rbase(pick(64))); break;
        case 1: code.push_back(pick(2) ? regi(pick(8)) : opMask(pick(8) == 0 ? pick(32) : 0)); break;
        case 2: code.push_back(branchIf(8 + pick(24), std::clamp(at + pick(24) - 8, 0, 1023))); break;
        case 3: code.push_back(kNop); break;
        case 4:
            code.push_back(
                pick(2) ? movToRegister(pick(16), pick(4) == 0)
                        : movToAddress(pick(3) ? 0x100 + pick(0x200) : 0x300 + pick(0x100), pick(4) == 0));
            code.push_back(operand());
            break;
        default: {
            const int words = 1 + pick(3);
            code.push_back(arith(words == 3 ? 3 : pick(4), pick(2), pick(4), pick(4), pick(16), pick(16)));
            for (int i = 0; i < words; ++i) code.push_back(operand());
        }
        }
    }
    code.resize(1024);
}

struct Machine {
    explicit Machine(bool reference) : owner(std::make_unique<DspTestOwner>())
    {
        owner->dsp.referenceDecode = reference;
        owner->streamingChannels = 0x1FFF;
    }
    std::unique_ptr<DspTestOwner> owner;
    dsp3DO &dsp() { return owner->dsp; }
};

// Every state item of the two DSPs, byte for byte, and what their owners saw.
void expectSameState(Machine &a, Machine &b, const std::string &where)
{
    Device::Registry *ra = a.dsp().registry();
    Device::Registry *rb = b.dsp().registry();
    ASSERT_EQ(ra->count(), rb->count());
    for (int i = 0; i < ra->count(); ++i) {
        const devItem &x = ra->valueAt(i);
        const devItem &y = rb->valueAt(i);
        ASSERT_EQ(x.size, y.size);
        ASSERT_EQ(std::memcmp(x.data, y.data, size_t(x.size)), 0)
            << "item " << ra->keyAt(i).constData() << " differs " << where;
    }
    ASSERT_EQ(a.owner->outputFifo, b.owner->outputFifo) << where;
    ASSERT_EQ(a.owner->interrupts, b.owner->interrupts) << where;
    ASSERT_EQ(a.owner->readCalls, b.owner->readCalls) << where;
    ASSERT_EQ(a.owner->statusCalls, b.owner->statusCalls) << where;
}

// Runs one random program on both machines: cycle steps or whole samples, with code writes,
// input writes and restarts in between, the same on both.
void runRandomProgram(uint32_t seed, bool cycleMode, bool structured = false)
{
    std::mt19937 rng(seed);
    Machine decoded(false), reference(true);
    std::vector<uint16_t> code;
    if (structured)
        structuredWords(rng, code);
    else
        for (int i = 0; i < 1024; ++i) code.push_back(randomWord(rng));
    for (Machine *m : {&decoded, &reference}) {
        m->owner->writeCodeWords(0, code);
        m->dsp().EORam[dsp3DO::kFrameLength] = uint16_t(200 + seed % 400);
        m->dsp().restart(true);
        m->owner->setRun(true);
    }
    for (int round = 0; round < 600; ++round) {
        const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
        if (cycleMode) {
            const int a = decoded.dsp().step();
            const int b = reference.dsp().step();
            ASSERT_EQ(a, b) << where;
        } else {
            const int a = decoded.dsp().nextSample();
            const int b = reference.dsp().nextSample();
            ASSERT_EQ(a, b) << where;
        }
        expectSameState(decoded, reference, where);
        if (::testing::Test::HasFatalFailure()) return;

        const int action = int(rng() % 8);
        if (action <= 3) {
            // Most writes land right around PC: on the word in flight and on operand words.
            const uint32_t pc = decoded.dsp().readPC();
            const uint32_t index = action <= 2 ? pc + rng() % 8 - 2 : rng() % 1024;
            const uint16_t word = structured && action <= 1 ? code[rng() % 1024] : randomWord(rng);
            decoded.dsp().writeCode(index, word);
            reference.dsp().writeCode(index, word);
        } else if (action == 4) {
            const uint32_t index = rng() % 128;
            const uint16_t value = uint16_t(rng());
            decoded.dsp().writeEIRam(index, value);
            reference.dsp().writeEIRam(index, value);
        } else if (action == 5 && rng() % 16 == 0) {
            decoded.dsp().restart(true);
            reference.dsp().restart(true);
        }
    }
}

TEST(DspDecoded, RandomProgramsMatchThePlainStepsCycleByCycle)
{
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        runRandomProgram(seed, true);
        if (HasFatalFailure()) return;
    }
}

TEST(DspDecoded, RandomProgramsMatchThePlainStepsSampleBySample)
{
    for (uint32_t seed = 1000; seed <= 1060; ++seed) {
        runRandomProgram(seed, false);
        if (HasFatalFailure()) return;
    }
}

// Instrument-shaped programs: long runs through arithmetic, control words and branches taken and
// not taken, cut by the cycle budget at every point, with words of the program rewritten while
// it runs.
TEST(DspDecoded, InstrumentShapedProgramsMatchThePlainSteps)
{
    for (uint32_t seed = 5000; seed <= 5080; ++seed) {
        runRandomProgram(seed, seed & 1, true);
        if (HasFatalFailure()) return;
    }
}

// A write onto an operand word of an instruction already decoded is seen the next time it runs,
// also in cycle mode, where no bind pass runs between the write and the instruction.
TEST(DspDecoded, CodeWriteOntoAnOperandWordIsSeen)
{
    Machine m(false);
    m.owner->writeCodeWords(0, {kNop, arith(1, 0, 1, 0, 0, 0), rightImmediate(5), kSleep});
    m.dsp().EORam[dsp3DO::kFrameLength] = 100;
    m.owner->setRun(true);
    for (int value : {5, 9, -3}) {
        m.dsp().writeCode(2, rightImmediate(value));
        m.dsp().restart(true);
        m.dsp().step();
        m.dsp().step();
        EXPECT_EQ(m.dsp().Y, value * 65536);
    }
}

} // namespace
