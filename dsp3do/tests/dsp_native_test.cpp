// End to end: the test suite's synthetic instrument files are turned by the tools into ".dasm" and
// ".deco" texts at build time, the routines are compiled into this program (as members of a
// dsp3DO subclass), bound in code memory, and run frame after frame beside a DSP that interprets
// the same code. Samples, memories, latches, flags and hook traffic must stay equal.
#include <gtest/gtest.h>

#include <random>

#include "dsp3do/dsp_3do_context.h"
#include "dsp3do/tests/dsp_test_instruments.h"
#include "testsupport/dsp_test_owner.h"
#include "testsupport/recording_frontend.h"

class dspTestInstruments : public dsp3DO {
public:
    dspTestInstruments(const AString &name, Device *parent) : dsp3DO(name, parent) { registerInstruments(); }
    using dsp3DO::registerInstruments;
    void registerInstruments();
#include "e2e/dsp_3do_instruments_dec.h"
};

// The routines made from the test suite's instruments are members of the test's DSP class.
#define DSP3DO_ROUTINES_CLASS dspTestInstruments
#define DSP3DO_ROUTINES_TABLE "e2e/dsp_3do_instruments.h"
#define DSP3DO_ROUTINES_SOURCE "e2e/dsp_3do_instruments.cpp"
#define DSP3DO_ROUTINES_REGISTRATION "e2e/dsp_3do_instruments_reg.cpp"
#include "dsp3do/dsp_native_routines.h"

namespace {

using namespace dspasm;

// The CLIO stand-in for either kind of DSP, with deterministic FIFOs: channel 1 streams.
template <class Dsp>
struct Owner : DspTestOwnerOf<Dsp> {
    Owner() { this->streamingChannels = 1u << 1; }
};

struct Placement {
    const TestInstrument *instrument;
    uint16_t location;
    uint16_t base; // first data address of this copy
};

uint16_t addressOf(const std::string &name, uint16_t base)
{
    static const char *const kNames[] = {"in1", "in2", "out", "x", "y", "z",   "a",  "b",
                                         "cnt", "acc", "sh",  "p", "q", "ptr", "res"};
    if (name == "callee") return 900;
    if (name == "regs") return 0x10; // RBASE field: registers at (r & 7) ^ 0x40
    for (uint16_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i)
        if (name == kNames[i]) return uint16_t(base + i);
    ADD_FAILURE() << "no address for " << name;
    return 0x2FF;
}

class NativeRoutines : public ::testing::Test {
protected:
    void SetUp() override
    {
        native = std::make_unique<Owner<dspTestInstruments>>();
        interpreted = std::make_unique<Owner<dsp3DO>>();
        interpreted->dsp.registerInstruments(nullptr, 0); // no routine: every word interpreted
    }
    void TearDown() override
    {
        native.reset();
        interpreted.reset();
    }

    template <class Fn>
    void both(Fn fn)
    {
        fn(static_cast<dsp3DO &>(native->dsp));
        fn(interpreted->dsp);
    }

    // The placements, then single words (address, word) over the NOPs around them.
    void load(const std::vector<Placement> &placements,
              const std::vector<std::pair<uint16_t, uint16_t>> &words = {})
    {
        std::vector<uint16_t> program(1024, kNop);
        for (const Placement &p : placements) {
            const auto words =
                p.instrument->loaded(p.location, [&](const std::string &n) { return addressOf(n, p.base); });
            std::copy(words.begin(), words.end(), program.begin() + p.location);
            program[p.location + words.size() - 2] = kNop; // the link word: the program goes on
        }
        // The code the Call out reaches: an add with write-back, then the return.
        const std::vector<uint16_t> callee = {arith(2, 0, 1, 2, 2, 0), address(0x1A0),
                                              address(0x1A1, false, true), kRts, kNop};
        std::copy(callee.begin(), callee.end(), program.begin() + 900);
        for (auto [at, word] : words) program[at] = word;
        both([&](dsp3DO &d) {
            for (uint32_t i = 0; i < 1024; ++i) d.writeCode(i, program[i]);
            d.EORam[dsp3DO::kFrameLength] = 568;
            d.writeRunControl(1);
        });
    }

    // New input for a frame, the same for both machines: the variables of every copy, the
    // registers the loop reads, the shift amount and the streamed input.
    void pokeRandomInputs(std::mt19937 &random)
    {
        std::vector<std::pair<uint16_t, uint16_t>> pokes;
        for (uint16_t base : {0x100, 0x120, 0x140, 0x160})
            for (uint16_t i = 0; i < 15; ++i) pokes.push_back({uint16_t(base + i), uint16_t(random())});
        pokes.push_back({0x16A, uint16_t(random() % 32)});            // shift amount of the loop
        pokes.push_back({0x16D, uint16_t(0x100 + random() % 0x200)}); // pointer of the indirect MOV
        for (int r = 0x40; r < 0x48; ++r) pokes.push_back({uint16_t(0x100 + r), uint16_t(random())});
        const uint16_t input = uint16_t(random());
        both([&](dsp3DO &d) {
            for (auto [address, value] : pokes) d.IRam[address & 0xFF] = value;
            d.writeEIRam(5, input);
        });
    }

    void expectSameState(int frame)
    {
        const dsp3DO &a = native->dsp;
        const dsp3DO &b = interpreted->dsp;
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        for (int i = 0; i < dsp3DO::kInternalWords; ++i) ASSERT_EQ(a.IRam[i], b.IRam[i]) << "IRam " << i;
        for (int i = 0; i < dsp3DO::kOutputWords; ++i) ASSERT_EQ(a.EORam[i], b.EORam[i]) << "EORam " << i;
        for (int i = 0; i < dsp3DO::kInputWords; ++i) ASSERT_EQ(a.EIRam[i], b.EIRam[i]) << "EIRam " << i;
        EXPECT_EQ(a.Y, b.Y);
        EXPECT_EQ(a.AluFlags & 0x1F, b.AluFlags & 0x1F);
        EXPECT_EQ(a.M1, b.M1);
        EXPECT_EQ(a.M2, b.M2);
        EXPECT_EQ(a.A1, b.A1);
        EXPECT_EQ(a.A2, b.A2);
        EXPECT_EQ(a.RBASE, b.RBASE);
        EXPECT_EQ(a.LR, b.LR);
        EXPECT_EQ(a.RndSeed, b.RndSeed);
        EXPECT_EQ(a.Work, b.Work);
        EXPECT_EQ(native->outputFifo, interpreted->outputFifo);
        EXPECT_EQ(native->interrupts, interpreted->interrupts);
        EXPECT_EQ(native->readCalls, interpreted->readCalls);
    }

    Frontend frontend;
    ScopedFrontend installed{&frontend};
    std::unique_ptr<Owner<dspTestInstruments>> native;
    std::unique_ptr<Owner<dsp3DO>> interpreted;
};

TEST_F(NativeRoutines, EveryInstrumentOfTheSetIsRegisteredWithItsEntries)
{
    const dsp3DO &d = native->dsp;
    ASSERT_EQ(d.instrumentCount, 5);
    EXPECT_STREQ(d.instrumentTable[0].name, "add_6_3MDB7BH");
    for (int i = 0; i < d.instrumentCount; ++i)
        EXPECT_GE(d.instruments.indexOf(AString(d.instrumentTable[i].name)), 0);
    // e2esub: the return point of its Call, the subroutine and the Jump's target.
    const AString sub = AString(d.instrumentTable[4].name);
    ASSERT_EQ(sub.mid(0, 7), AString("e2esub_"));
    const ATArray<int> entries = d.instruments_entries.values(sub);
    ASSERT_EQ(entries.count(), 3);
    EXPECT_EQ(entries[0], 1);
    EXPECT_EQ(entries[1], 6);
    EXPECT_EQ(entries[2], 9);
}

TEST_F(NativeRoutines, SamplesAndStateMatchTheInterpreterOverManyFrames)
{
    const auto set = dsptest::instrumentSet("e2e");
    const TestInstrument &add = set[0], &sub = set[1], &call = set[2], &loop = set[3];
    load({{&sub, 1, 0x100}, {&add, 13, 0x120}, {&add, 20, 0x100}, {&call, 27, 0x140}, {&loop, 45, 0x160}});

    native->dsp.bindInstruments();
    const AString info = native->dsp.instrumentsInfo();
    for (const char *line : {"\tadd_6_3MDB7BH\t => 0xD ... 0x12\n", "\tadd_6_3MDB7BH\t => 0x14 ... 0x19\n"})
        EXPECT_GE(info.indexOf(line), 0) << info.constData();
    for (uint16_t at : {1, 13, 20, 27, 45}) EXPECT_NE(native->dsp.bindings[at].routine, nullptr) << at;

    std::mt19937 random(1234);
    for (int frame = 0; frame < 400; ++frame) {
        pokeRandomInputs(random);
        const int sampleNative = native->dsp.nextSample();
        const int sampleInterpreted = interpreted->dsp.nextSample();
        ASSERT_EQ(sampleNative, sampleInterpreted) << "frame " << frame;
        expectSameState(frame);
        if (HasFailure()) return;
    }
    EXPECT_GT(native->interrupts, 0);
    EXPECT_GT(native->outputFifo.size(), 0u);
}

// Random layouts: copies of the instruments back to back and apart, reached by falling through
// and by conditional branches, with interpreted arithmetic and NOPs between them, so that the
// routines run inside the decoded runs (entered from a run, a taken branch or the plain steps,
// and left to a run or back to the loop) beside a DSP that interprets everything.
TEST_F(NativeRoutines, RandomLayoutsMatchTheInterpreter)
{
    const auto set = dsptest::instrumentSet("e2e");
    const TestInstrument *kinds[] = {&set[0], &set[0], &set[0], &set[1], &set[2], &set[3]};
    const uint16_t bases[] = {0x100, 0x120, 0x140, 0x160};
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        if (seed > 1) {
            TearDown();
            SetUp();
        }
        std::mt19937 random(seed);
        std::vector<Placement> placements;
        std::vector<std::pair<uint16_t, uint16_t>> words;
        std::vector<uint16_t> starts, branches; // piece starts; addresses of branch words
        uint16_t at = 1;
        while (at < 860) {
            starts.push_back(at);
            switch (random() % 5) {
            case 0:
            case 1: {
                const TestInstrument *instrument = kinds[random() % std::size(kinds)];
                const uint16_t base = bases[random() % 4];
                const size_t size =
                    instrument->loaded(at, [&](const std::string &n) { return addressOf(n, base); }).size();
                placements.push_back({instrument, at, base});
                at = uint16_t(at + size);
                break;
            }
            case 2: // A1 + A2 of two variables into the second
                words.push_back({at, arith(2, 0, 1, 2, 2, 0)});
                words.push_back({uint16_t(at + 1), address(0x100 + int(random() % 0x70))});
                words.push_back({uint16_t(at + 2), address(0x100 + int(random() % 0x70), false, true)});
                at = uint16_t(at + 3);
                break;
            case 3: // a conditional branch forward, its shadow a NOP; the target is chosen below
                branches.push_back(at);
                at = uint16_t(at + 2);
                break;
            default: at = uint16_t(at + 1 + random() % 3); // NOPs
            }
        }
        for (uint16_t b : branches) {
            std::vector<uint16_t> later;
            for (uint16_t start : starts)
                if (start > b + 1) later.push_back(start);
            const uint16_t target = later.empty() ? at : later[random() % later.size()];
            words.push_back({b, branchIf(8 + int(random() % 24), target)});
        }
        load(placements, words);
        native->dsp.bindInstruments();
        int bound = 0;
        for (const Placement &p : placements) bound += native->dsp.bindings[p.location].routine != nullptr;
        ASSERT_EQ(bound, int(placements.size()));
        for (int frame = 0; frame < 120; ++frame) {
            pokeRandomInputs(random);
            ASSERT_EQ(native->dsp.nextSample(), interpreted->dsp.nextSample()) << "frame " << frame;
            expectSameState(frame);
            if (HasFailure()) return;
        }
    }
}

TEST_F(NativeRoutines, WorkerThreadRunsTheRoutinesToTheSameSamples)
{
    const auto set = dsptest::instrumentSet("e2e");
    load({{&set[1], 1, 0x100}, {&set[0], 13, 0x120}, {&set[2], 27, 0x140}, {&set[3], 45, 0x160}});
    both([](dsp3DO &d) {
        for (int i = 0; i < dsp3DO::kInternalWords; ++i) d.IRam[i] = uint16_t(i * 0x9E37 + 11);
    });
    native->event(devEvent::FinishWork);
    native->dsp.threaded = true;
    for (int frame = 0; frame < 300; ++frame)
        ASSERT_EQ(native->dsp.nextSample(), interpreted->dsp.nextSample()) << frame;
    native->event(devEvent::FinishWork); // the worker runs up to a ring ahead: stop it before the machines go
    native->dsp.threaded = false;
    EXPECT_GE(native->interrupts, interpreted->interrupts);
    EXPECT_GT(interpreted->interrupts, 0);
}

TEST_F(NativeRoutines, AddLeavesTheResultFlagsAndClocksOfItsOneInstruction)
{
    // 0x7000 + 0x2000 overflows: clipped to 0x7FFF, V, N and X set, C and Z clear.
    const auto add = dsptest::addInstrument();
    load({{&add, 0x1A, 0x100}});
    dsp3DO &d = native->dsp;
    d.bindInstruments();
    EXPECT_EQ(d.instrumentsInfo(), AString("DSP Instruments:\n\tadd_6_3MDB7BH\t => 0x1A ... 0x1F\n"));
    d.IRam[0] = 0x7000;
    d.IRam[1] = 0x2000;
    d.CountDown = 100;
    d.PC = 0x1A;
    d.AluFlags = 0;
    const int cycles = (d.*d.bindings[0x1A].routine)(d.bindings[0x1A].location);
    EXPECT_EQ(cycles, 0);
    EXPECT_EQ(d.IRam[2], 0x7FFF);
    EXPECT_EQ(uint32_t(d.Y), 0x7FFFF000u);
    EXPECT_EQ(d.AluFlags & 0x1F, 0x0Du); // X, V, N
    EXPECT_EQ(d.CountDown, 96);
    EXPECT_EQ(d.Prefetch, d.NMem[0x1A + 4]);
    EXPECT_EQ(d.PC, 0x1A + 5);
}

TEST_F(NativeRoutines, BenchmarkReadsTheBudgetBeforeItsOwnClocks)
{
    const auto bench = dsptest::benchmarkInstrument();
    load({{&bench, 0x30, 0x100}});
    dsp3DO &d = native->dsp;
    d.bindInstruments();
    ASSERT_NE(d.bindings[0x30].routine, nullptr);
    d.IRam[4] = 500;
    d.CountDown = 300;
    d.PC = 0x30;
    (d.*d.bindings[0x30].routine)(0x30);
    EXPECT_EQ(d.IRam[2], 200); // "out" of this copy
    EXPECT_EQ(d.A1, 500);
    EXPECT_EQ(d.A2, 300);
    EXPECT_EQ(d.CountDown, 296);
}

TEST_F(NativeRoutines, AnUnknownEntryOffsetRunsFromTheTop)
{
    const auto set = dsptest::instrumentSet("e2e");
    load({{&set[1], 100, 0x100}});
    dsp3DO &d = native->dsp;
    d.bindInstruments();
    // Entered with PC at offset 3 (not an entry): the routine starts at its Call.
    d.PC = 103;
    (d.*d.bindings[100].routine)(100);
    EXPECT_EQ(d.PC, 106);
    EXPECT_EQ(d.LR, 101u);
    EXPECT_TRUE(d.JustBrunch);
}

} // namespace
