// Recognising known instruments in code memory: the bind pass with its tests and tie-breaks, the
// code-change rule, and the instrument list text.
#include <atomic>
#include <thread>

#include "dsp3do/tests/dsp_test_fixture.h"
#include "dsp3do/tests/dsp_test_instruments.h"

namespace {

using namespace dspasm;

class DspBinding : public DspFixture {
protected:
    void SetUp() override
    {
        DspFixture::SetUp();
        owner->reset();
    }
    void place(uint32_t at, const std::vector<uint16_t> &words) { owner->writeCodeWords(at, words); }
    std::string info()
    {
        dsp().bindInstruments();
        const AString text = dsp().instrumentsInfo();
        return std::string(text.constData(), size_t(text.length()));
    }
    void useTable(const std::vector<dspInstrumentEntry> &rows)
    {
        table = rows;
        dsp().registerInstruments(table.data(), int(table.size()));
    }
    std::vector<dspInstrumentEntry> table;
};

const std::vector<uint16_t> kAdd = {0x6627, 0x8100, 0x8101, 0x8102, 0x8000, 0x8000};

dspInstrumentEntry row(const uint32_t *pattern, const char *name, uint32_t size, dspRoutine routine = nullptr,
                       const uint32_t *entries = nullptr, int entryCount = 0)
{
    return {pattern, name, 0, size, routine, entries, entryCount};
}

TEST_F(DspBinding, AfterResetNothingBinds)
{
    EXPECT_EQ(info(), "DSP Instruments:\n");
    for (const dspBinding &b : dsp().bindings) EXPECT_EQ(b.routine, nullptr);
}

TEST_F(DspBinding, BuiltInAddFoundBackToBackWithItsMasks)
{
    place(0, kAdd);
    place(6, kAdd);
    EXPECT_EQ(info(),
              "DSP Instruments:\n\tadd_6_3MDB7BH\t => 0x0 ... 0x5\n\tadd_6_3MDB7BH\t => 0x6 ... 0xB\n");
    const dspBinding *b = dsp().bindings;
    EXPECT_NE(b[0].routine, nullptr);
    EXPECT_EQ(b[6].routine, b[0].routine);
    EXPECT_EQ(b[6].location, 6);
    const uint16_t masks[] = {0, 0x3FF, 0x3FF, 0x3FF, 0xFFFF, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b[i].mayChange, masks[i]) << i;
    EXPECT_EQ(b[1].routine, nullptr);
}

TEST_F(DspBinding, CodeChangeRule)
{
    struct Case {
        const char *what;
        uint32_t address;
        uint16_t value;
        bool changed;
    } cases[] = {
        {"relocatable operand bits", 1, 0x8155, false},
        {"any bits of the link word", 4, 0x1234, false},
        {"the word after the link word, same value", 5, 0x8000, true},
        {"an exactly compared bit", 0, 0x6626, true},
        {"operand word's fixed bits", 2, 0x9101, true},
        {"a word outside every instrument, same value", 100, 0x8380, true},
    };
    for (const Case &c : cases) {
        place(0, kAdd);
        dsp().bindInstruments();
        ASSERT_FALSE(dsp().codeChanged);
        dsp().writeCode(c.address, c.value);
        EXPECT_EQ(dsp().codeChanged, c.changed) << c.what;
        EXPECT_EQ(dsp().NMem[c.address], c.value) << c.what;
    }
}

TEST_F(DspBinding, HighestNumberWinsAmongEqualPatternsAndLongerPatternsGoFirst)
{
    static const uint32_t same[] = {0x4000, 0xFFFF, 0x4001, 0xFFFF};
    static const uint32_t shorter[] = {0x4000, 0xFFFF, 0x4002, 0xFFFF};
    static const uint32_t longer[] = {0x4000, 0xFFFF, 0x4002, 0xFFFF, 0x4003, 0xFFFF, 0x8000, 0xFFFF};
    useTable({row(same, "monitor_4_A", 2), row(same, "thru_4_A", 2), row(shorter, "s_4_B", 2),
              row(longer, "l_6_C", 4)});
    place(0, {0x4000, 0x4001, 0x1111, 0x8000});
    place(10, {0x4000, 0x4002, 0x4003, 0x8000, 0x2222, 0x8000}); // the longer one matches
    place(20, {0x4000, 0x4002, 0x4003, 0x8000, 0x2222, 0x9000}); // it fails; the shorter doesn't
    place(30, {0x4000, 0x4002, 0x1111, 0x8000});
    EXPECT_EQ(info(), "DSP Instruments:\n\tthru_4_A\t => 0x0 ... 0x3\n\tl_6_C\t => 0xA ... 0xF\n\ts_4_B\t => "
                      "0x14 ... 0x17\n"
                      "\ts_4_B\t => 0x1E ... 0x21\n");
    // A match without a routine is listed, frees only its link word and binds nothing.
    EXPECT_EQ(dsp().bindings[0].routine, nullptr);
    EXPECT_EQ(dsp().bindings[0].mayChange, 0);
    EXPECT_EQ(dsp().bindings[2].mayChange, 0xFFFF);
}

// One row compares word 1 exactly, the other only its top bits: the common mask keeps the top
// bits, both rows end at one trie node, and the higher number is tried first.
TEST_F(DspBinding, CommonMaskAndTieBreakBetweenExactAndRelocatableWords)
{
    static const uint32_t exact[] = {0x4000, 0xFFFF, 0x8123, 0xFFFF};
    static const uint32_t loose[] = {0x4000, 0xFFFF, 0x8000, 0xFC00};
    static const uint32_t longer[] = {0x4000, 0xFFFF, 0x8000, 0xFFC0, 0x1234, 0xFFFF};
    struct Case {
        bool exactFirst;
        uint16_t word1;
        const char *listed;
    } cases[] = {
        {true, 0x8123, "loose_4_B"},  // both accept; the higher number wins
        {false, 0x8123, "exact_4_A"}, // reversed numbering
        {false, 0x8124, "loose_4_B"}, // the exact row refuses, the other still matches
        {true, 0x9123, nullptr},      // a fixed bit differs: nothing
    };
    for (const Case &c : cases) {
        if (c.exactFirst)
            useTable({row(exact, "exact_4_A", 2), row(loose, "loose_4_B", 2), row(longer, "long_5_C", 3)});
        else
            useTable({row(loose, "loose_4_B", 2), row(exact, "exact_4_A", 2), row(longer, "long_5_C", 3)});
        EXPECT_EQ(dsp().patternMask[0], 0xFFFF);
        EXPECT_EQ(dsp().patternMask[1], 0xFC00);
        EXPECT_EQ(dsp().patternMask[2], 0xFFFF);
        EXPECT_EQ(dsp().patternMask[3], 0xFFFF);
        owner->reset();
        place(0x20, {0x4000, c.word1, 0x5555, 0x8000});
        EXPECT_EQ(info(), c.listed ? "DSP Instruments:\n\t" + std::string(c.listed) + "\t => 0x20 ... 0x23\n"
                                   : std::string("DSP Instruments:\n"))
            << c.word1;
    }
    // Both rows end at the same node, listed in table order.
    const dspPatternNode *node = dsp().patternTree->child(0x4000);
    ASSERT_NE(node, nullptr);
    node = node->child(0x8000);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->terminals.count(), 2);
    EXPECT_EQ(node->terminals[0], 0);
    EXPECT_EQ(node->terminals[1], 1);
    EXPECT_EQ(node->child(0x9999), nullptr);
}

TEST_F(DspBinding, RelocationTests)
{
    // Word 1 is load-relative (its operand is 0x3F0 plus the start address); words 2 and 4 share
    // one operand through a chain headed at 2.
    static const uint32_t pattern[] = {0x6627,  0xFFFF, 0x83F0, 0x1FC00, 0x8004,
                                       0x2FC00, 0x8000, 0xFFFF, 0x8000,  0xFC00};
    useTable({row(pattern, "rel_7_R", 5)});
    auto code = [](uint16_t start, uint16_t chained) {
        return std::vector<uint16_t>{
            0x6627, uint16_t(0x8000 | ((start + 0x3F0) & 0x3FF)), 0x8123, 0x8000, chained, 0x7777, 0x8000};
    };
    place(0x05, code(0x05, 0x8123));
    place(0x10, code(0x10, 0x8123)); // 0x10 + 0x3F0 does not fit the operand field
    place(0x30, code(0x31, 0x8123)); // relative operand off by one
    place(0x50, code(0x50, 0x8124)); // chain carries another operand
    EXPECT_EQ(info(), "DSP Instruments:\n\trel_7_R\t => 0x5 ... 0xB\n");
}

TEST_F(DspBinding, EntriesAndTheEndOfTheProgramArea)
{
    static const uint32_t entries[] = {0, 0, 2};
    static const uint32_t pattern[] = {0x6627, 0xFFFF, 0x8000, 0x2FC00, 0x8000, 0x2FC00, 0x8000, 0x2FC00};
    useTable({row(pattern, "rep_6_E", 4, &dsp3DO::add_6_3MDB7BH, entries, 3)});
    ATArray<int> registered = dsp().instruments_entries.values(AString("rep_6_E"));
    ASSERT_EQ(registered.count(), 2); // the repeated 0 is registered too
    place(1018, kAdd);                // last word at 1023: bound
    place(0x40, kAdd);
    EXPECT_EQ(info(), "DSP Instruments:\n\trep_6_E\t => 0x40 ... 0x45\n\trep_6_E\t => 0x3FA ... 0x3FF\n");
    EXPECT_EQ(dsp().bindings[0x42].location, 0x40);
    EXPECT_NE(dsp().bindings[0x40].routine, nullptr);
    EXPECT_EQ(dsp().bindings[0x41].routine, nullptr);
    owner->reset();
    place(1019, std::vector<uint16_t>(kAdd.begin(), kAdd.end() - 1)); // its NOP would be word 1024
    EXPECT_EQ(info(), "DSP Instruments:\n");
}

TEST_F(DspBinding, ListReadableWhileTheWorkerBinds)
{
    owner->setMultiTask(true);
    owner->setRun(true);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const AString text = dsp().instrumentsInfo();
            ASSERT_EQ(std::string(text.constData(), 17), "DSP Instruments:\n");
        }
    });
    for (int round = 0; round < 50; ++round) {
        place(uint32_t(round * 6 % 900), kAdd);
        for (int i = 0; i < 20; ++i) dsp().nextSample();
    }
    done = true;
    reader.join();
    owner->setMultiTask(false);
    EXPECT_NE(info().find("add_6_3MDB7BH"), std::string::npos);
}

} // namespace
