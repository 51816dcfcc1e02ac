// Per-instruction register, memory and T-state vectors: each case runs whole
// instructions until at least the given number of T-states has passed.
#include "8bit/tests/z80_reference_data.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "8bit/tests/z80_test_bus.h"
#include "8bit/tests/z80_vector_rules.h"

namespace {

// Two text files are joined into cases, each holding a start state and the state wanted after it.
// The loader reads the input file first, then walks the expected file in the same order and fills
// in the second half of each case. Each case then runs on a fresh bus, and its registers, T-states
// and memory are compared into a text that is empty on a match. The test fails on a wrong case
// count before running anything.
const std::string kVectorDir = STELVAR_SHARED_DIR "/oracles/z80/fuse";

struct FuseState {
    Z80Snapshot regs;
    unsigned halted, tstates;
    std::vector<std::pair<unsigned, std::vector<unsigned>>> memory; // start address, bytes
};

// Fields are read by position, so their order must follow the file. All are hexadecimal except the
// T-state count, and the stream is left in decimal mode just after that number, with the line end
// unread.
bool readRegisters(std::istream &in, FuseState &s)
{
    Z80Snapshot &r = s.regs;
    in >> std::hex >> r.af >> r.bc >> r.de >> r.hl >> r.altAF >> r.altBC >> r.altDE >> r.altHL >> r.ix >>
        r.iy >> r.sp >> r.pc >> r.latch >> r.i >> r.r >> r.iff1 >> r.iff2 >> r.im >> s.halted >> std::dec >>
        s.tstates;
    return bool(in);
}

// Memory blocks "<address> <byte>... -1"; the input file ends the list with a lone -1,
// the expected file with a blank line.
void readMemoryBlocks(std::istream &in, FuseState &s, bool untilBlankLine)
{
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first)) {
            // In the input file the first line seen here is the unread tail of the register line,
            // so a blank must be skipped, not taken as the end.
            if (untilBlankLine) return;
            continue;
        }
        if (first == "-1") return;
        std::pair<unsigned, std::vector<unsigned>> block{unsigned(std::stoul(first, nullptr, 16)), {}};
        std::string byte;
        while (fields >> byte && byte != "-1")
            block.second.push_back(unsigned(std::stoul(byte, nullptr, 16)));
        s.memory.push_back(block);
    }
}

struct FuseCase {
    std::string name;
    FuseState in, out;
};

std::vector<FuseCase> loadCases()
{
    std::vector<FuseCase> cases;
    std::ifstream input(kVectorDir + "/tests.in");
    std::string name;
    while (input >> name) {
        FuseCase c;
        c.name = name;
        if (!readRegisters(input, c.in)) break;
        readMemoryBlocks(input, c.in, false);
        cases.push_back(c);
    }
    std::ifstream expected(kVectorDir + "/tests.expected");
    size_t index = 0;
    std::string line;
    while (std::getline(expected, line)) {
        if (line.empty()) continue;
        // Names must match in order. A mismatch discards the whole list, which the test then sees
        // as a count of 0.
        if (index >= cases.size() || line != cases[index].name) return {};
        // Bus events (indented lines) come first; this bus has no contention to compare.
        std::streampos mark = expected.tellg();
        while (std::getline(expected, line) && !line.empty() && line[0] == ' ') mark = expected.tellg();
        // The loop has already consumed the register line to recognise it, so step back to its
        // start.
        expected.seekg(mark);
        if (!readRegisters(expected, cases[index].out)) return {};
        // Without this, the empty tail would count as the blank line that ends the memory list.
        std::getline(expected, line); // rest of the register line
        readMemoryBlocks(expected, cases[index].out, true);
        ++index;
    }
    return index == cases.size() ? cases : std::vector<FuseCase>{};
}

std::string runCase(const FuseCase &c)
{
    // A name such as "cb46_1" yields "cb46"; one without an underscore is used whole.
    const std::string opcodes = c.name.substr(0, c.name.find('_'));
    const Z80Allowance allow = z80Allowance(opcodes);
    Z80TestBus bus;
    cpuZ80 &cpu = *bus.cpu;
    const FuseState &s = c.in;
    s.regs.applyTo(cpu);
    // Addresses wrap at 64K: the second byte of a block at 0xFFFF lands at 0x0000.
    for (const auto &[address, bytes] : s.memory)
        for (size_t k = 0; k < bytes.size(); ++k) bus.memory[(address + k) & 0xFFFF] = uint8_t(bytes[k]);
    uint8_t before[65536];
    // Taken after loading and before the first step, so stray writes show up later.
    std::memcpy(before, bus.memory, sizeof before);

    unsigned tstates = 0;
    while (tstates < s.tstates) tstates += unsigned(cpu.step());

    Z80Diff diff;
    diff.compare(Z80Snapshot::of(cpu), c.out.regs, allow, s.regs);
    // With eiRunsNext set, an expected 4 is checked as 8.
    diff.check("tstates", tstates, c.out.tstates + (allow.eiRunsNext ? 4 : 0));
    // Every byte the expected file lists has its value; every other byte is unchanged.
    uint8_t expectedMemory[65536];
    std::memcpy(expectedMemory, before, sizeof expectedMemory);
    for (const auto &[address, bytes] : c.out.memory)
        for (size_t k = 0; k < bytes.size(); ++k) expectedMemory[(address + k) & 0xFFFF] = uint8_t(bytes[k]);
    for (unsigned a = 0; a < 65536; ++a)
        if (bus.memory[a] != expectedMemory[a]) {
            diff.check("mem" + std::to_string(a), bus.memory[a], expectedMemory[a]);
            // Only the lowest differing address is reported.
            break;
        }
    return diff.text;
}

TEST(Z80FuseVectors, EveryCaseMatches)
{
    Z80_REQUIRE_REFERENCE_DATA(kVectorDir);
    const std::vector<FuseCase> cases = loadCases();
    ASSERT_EQ(cases.size(), 1356u) << "vector files missing or malformed in " << kVectorDir;
    for (const FuseCase &c : cases) {
        const std::string diff = runCase(c);
        EXPECT_TRUE(diff.empty()) << c.name << ":" << diff;
    }
}

} // namespace
