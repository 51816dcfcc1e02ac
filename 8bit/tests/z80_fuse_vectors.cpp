// Per-instruction register, memory and T-state vectors: each case runs whole
// instructions until at least the given number of T-states has passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "z80_test_bus.h"
#include "z80_vector_rules.h"

namespace
{

const std::string kVectorDir = STELVAR_SHARED_DIR "/oracles/z80/fuse";

struct FuseState
{
    unsigned af, bc, de, hl, af_, bc_, de_, hl_, ix, iy, sp, pc, memptr;
    unsigned i, r, iff1, iff2, im, halted, tstates;
    std::vector<std::pair<unsigned, std::vector<unsigned>>> memory;  // start address, bytes
};

bool readRegisters(std::istream& in, FuseState& s)
{
    in >> std::hex >> s.af >> s.bc >> s.de >> s.hl >> s.af_ >> s.bc_ >> s.de_ >> s.hl_ >> s.ix >> s.iy >> s.sp >>
        s.pc >> s.memptr >> s.i >> s.r >> s.iff1 >> s.iff2 >> s.im >> s.halted >> std::dec >> s.tstates;
    return bool(in);
}

// Memory blocks "<address> <byte>... -1"; the input file ends the list with a lone -1,
// the expected file with a blank line.
void readMemoryBlocks(std::istream& in, FuseState& s, bool untilBlankLine)
{
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first))
        {
            if (untilBlankLine)
                return;
            continue;
        }
        if (first == "-1")
            return;
        std::pair<unsigned, std::vector<unsigned>> block{unsigned(std::stoul(first, nullptr, 16)), {}};
        std::string byte;
        while (fields >> byte && byte != "-1")
            block.second.push_back(unsigned(std::stoul(byte, nullptr, 16)));
        s.memory.push_back(block);
    }
}

struct FuseCase
{
    std::string name;
    FuseState in, out;
};

std::vector<FuseCase> loadCases()
{
    std::vector<FuseCase> cases;
    std::ifstream input(kVectorDir + "/tests.in");
    std::string name;
    while (input >> name)
    {
        FuseCase c;
        c.name = name;
        if (!readRegisters(input, c.in))
            break;
        readMemoryBlocks(input, c.in, false);
        cases.push_back(c);
    }
    std::ifstream expected(kVectorDir + "/tests.expected");
    size_t index = 0;
    std::string line;
    while (std::getline(expected, line))
    {
        if (line.empty())
            continue;
        if (index >= cases.size() || line != cases[index].name)
            return {};
        // Bus events (indented lines) come first; this bus has no contention to compare.
        std::streampos mark = expected.tellg();
        while (std::getline(expected, line) && !line.empty() && line[0] == ' ')
            mark = expected.tellg();
        expected.seekg(mark);
        if (!readRegisters(expected, cases[index].out))
            return {};
        std::getline(expected, line);  // rest of the register line
        readMemoryBlocks(expected, cases[index].out, true);
        ++index;
    }
    return index == cases.size() ? cases : std::vector<FuseCase>{};
}

std::string hex(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

std::string runCase(const FuseCase& c)
{
    const std::string opcodes = c.name.substr(0, c.name.find('_'));
    const Z80Allowance allow = z80Allowance(opcodes);
    Z80TestBus bus;
    cpuZ80& cpu = *bus.cpu;
    const FuseState& s = c.in;
    cpu.AF = uint16_t(s.af);
    cpu.BC = uint16_t(s.bc);
    cpu.DE = uint16_t(s.de);
    cpu.HL = uint16_t(s.hl);
    cpu.altAF = uint16_t(s.af_);
    cpu.altBC = uint16_t(s.bc_);
    cpu.altDE = uint16_t(s.de_);
    cpu.altHL = uint16_t(s.hl_);
    cpu.IX = uint16_t(s.ix);
    cpu.IY = uint16_t(s.iy);
    cpu.SP = uint16_t(s.sp);
    cpu.PC = uint16_t(s.pc);
    cpu.LostRegs = uint16_t(s.memptr);
    cpu.I = uint8_t(s.i);
    cpu.R = uint8_t(s.r);
    cpu.IFF1 = uint8_t(s.iff1);
    cpu.IFF2 = uint8_t(s.iff2);
    cpu.IM = uint8_t(s.im);
    for (const auto& [address, bytes] : s.memory)
        for (size_t k = 0; k < bytes.size(); ++k)
            bus.memory[(address + k) & 0xFFFF] = uint8_t(bytes[k]);
    uint8_t before[65536];
    std::memcpy(before, bus.memory, sizeof before);

    unsigned tstates = 0, startPC = cpu.PC;
    while (tstates < s.tstates)
        tstates += unsigned(cpu.step());

    FuseState want = c.out;
    if (allow.eiRunsNext)
    {
        // The NOP after the EI ran in the same step.
        want.pc = (want.pc + 1) & 0xFFFF;
        want.r = (want.r & 0x80) | ((want.r + 1) & 0x7F);
        want.tstates += 4;
    }
    const bool relaxed = !allow.onlyWhenRepeating || cpu.PC == startPC;
    const unsigned flagMask = 0xFF00u | (relaxed ? allow.flagMask : 0xFF);

    std::string diff;
    auto check = [&](const char* name, unsigned got, unsigned expected) {
        if (got != expected)
            diff += std::string(" ") + name + "=" + hex(got) + " want " + hex(expected);
    };
    check("af", cpu.AF & flagMask, want.af & flagMask);
    check("bc", cpu.BC, want.bc);
    check("de", cpu.DE, want.de);
    check("hl", cpu.HL, want.hl);
    check("af'", cpu.altAF, want.af_);
    check("bc'", cpu.altBC, want.bc_);
    check("de'", cpu.altDE, want.de_);
    check("hl'", cpu.altHL, want.hl_);
    check("ix", cpu.IX, want.ix);
    check("iy", cpu.IY, want.iy);
    check("sp", cpu.SP, want.sp);
    check("pc", cpu.PC, want.pc);
    if (allow.compareLatch || !relaxed)
        check("latch", cpu.LostRegs, want.memptr);
    check("i", cpu.I, want.i);
    check("r", cpu.R, want.r);
    check("iff1", cpu.IFF1, want.iff1);
    check("iff2", cpu.IFF2, want.iff2);
    check("im", cpu.IM, want.im);
    check("tstates", tstates, want.tstates);
    // Every byte the expected file lists has its value; every other byte is unchanged.
    uint8_t expectedMemory[65536];
    std::memcpy(expectedMemory, before, sizeof expectedMemory);
    for (const auto& [address, bytes] : want.memory)
        for (size_t k = 0; k < bytes.size(); ++k)
            expectedMemory[(address + k) & 0xFFFF] = uint8_t(bytes[k]);
    for (unsigned a = 0; a < 65536; ++a)
        if (bus.memory[a] != expectedMemory[a])
        {
            check(("mem" + hex(a)).c_str(), bus.memory[a], expectedMemory[a]);
            break;
        }
    return diff;
}

TEST(Z80FuseVectors, EveryCaseMatches)
{
    const std::vector<FuseCase> cases = loadCases();
    ASSERT_EQ(cases.size(), 1356u) << "vector files missing or malformed in " << kVectorDir;
    for (const FuseCase& c : cases)
    {
        const std::string diff = runCase(c);
        EXPECT_TRUE(diff.empty()) << c.name << ":" << diff;
    }
}

}  // namespace
