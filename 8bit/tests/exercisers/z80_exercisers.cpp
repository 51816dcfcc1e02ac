// The classic Z80 instruction exercisers, run in a minimal CP/M environment: the
// program is loaded at 0x100, BDOS calls (functions 2 and 9, console output) trap at
// address 5, and a jump to 0 ends the run. Each exerciser checks a CRC over the
// registers, memory and flags of millions of instruction variants; ZEXDOC masks the
// undocumented flag bits, ZEXALL checks them too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "8bit/tests/cpm_console.h"
#include "8bit/tests/z80_reference_data.h"
#include "8bit/tests/z80_test_bus.h"

namespace {

// Both exercisers finish in about 4.7e10 cycles; a run far past that has gone astray.
constexpr long long kCycleLimit = 60'000'000'000LL;

std::string runCpm(const char *fileName)
{
    Z80TestBus bus;
    cpuZ80 &cpu = *bus.cpu;
    const std::string path = std::string(STELVAR_SHARED_DIR "/oracles/z80/zex/") + fileName;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return "cannot open " + path;
    const size_t size = std::fread(bus.memory + 0x100, 1, 0xFE00 - 0x100, file);
    std::fclose(file);
    if (size == 0) return "empty " + path;

    // Address 5 jumps to the BDOS; its address in bytes 6 and 7 is also the top of the
    // program area, where the exerciser places its stack.
    constexpr uint16_t kBdos = 0xFE00;
    bus.load(0x0005, {0xC3, kBdos & 0xFF, kBdos >> 8});
    cpu.PC = 0x100;

    // Each result line goes to the test log as soon as it is complete.
    CpmConsole console;
    auto put = [&console](char c) {
        if (console.put(c)) {
            std::printf("%s\n", console.lastLine().c_str());
            std::fflush(stdout);
        }
    };
    long long cycles = 0;
    while (cpu.PC != 0) {
        if (cpu.PC == 0x0005) {
            const uint8_t function = uint8_t(cpu.BC);
            if (function == 2)
                put(char(cpu.DE & 0xFF));
            else if (function == 9)
                for (uint16_t a = cpu.DE, n = 0; bus.memory[a] != '$' && n < 0xFFFF; ++a, ++n)
                    put(char(bus.memory[a]));
            // Return to the caller as the BDOS would.
            cpu.PC = uint16_t(bus.memory[cpu.SP] | (bus.memory[uint16_t(cpu.SP + 1)] << 8));
            cpu.SP += 2;
            continue;
        }
        cycles += cpu.step();
        if (cycles > kCycleLimit)
            return console.output() + "\n(stopped after " + std::to_string(cycles) + " cycles)";
    }
    return console.output();
}

void expectAllPassed(const std::string &output)
{
    EXPECT_NE(output.find("Tests complete"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    EXPECT_NE(output.find("Z80 instruction exerciser"), std::string::npos) << output;
}

TEST(Z80Exerciser, zexdoc)
{
    Z80_REQUIRE_REFERENCE_DATA(std::string(STELVAR_SHARED_DIR "/oracles/z80/zex"));
    expectAllPassed(runCpm("zexdoc.com"));
}

TEST(Z80Exerciser, zexall)
{
    Z80_REQUIRE_REFERENCE_DATA(std::string(STELVAR_SHARED_DIR "/oracles/z80/zex"));
    expectAllPassed(runCpm("zexall.com"));
}

} // namespace
