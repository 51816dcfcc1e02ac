// Differential test against a reference ARM: random user-mode instruction streams run both
// here and under qemu-armeb (its oldest model, the ARMv4 SA-1110, agrees with ARMv3 on what
// these streams use). The streams keep to data processing with every operand form, MUL and
// MLA, aligned word and byte loads and stores, LDM/STM and SWP/SWPB, all under random
// conditions. They leave out where ARMv3 and ARMv4 differ: R15 as an operand or result,
// unaligned word loads, the MUL carry flag, multiplies with Rd = Rm, empty register lists and
// the status-register instructions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include "testsupport/arm_flat_bus.h"

namespace {

constexpr uint32_t textBase = 0x20000, dataBase = 0x28000;
constexpr uint32_t dumpSize = 0x1040; // work area, then R0-R12, R14 and CPSR at 0x1000

bool haveTools()
{
    return std::system("command -v arm-none-eabi-as >/dev/null && command -v arm-none-eabi-ld >/dev/null && "
                       "command -v arm-none-eabi-objcopy >/dev/null && command -v qemu-armeb >/dev/null") ==
           0;
}

struct Generator {
    std::mt19937 random;
    explicit Generator(uint32_t seed) : random(seed) {}

    uint32_t below(uint32_t n) { return random() % n; }
    uint32_t destination()
    { // R0-R12 or R14: R13 holds the work area, R15 is left out
        const uint32_t r = below(14);
        return r == 13 ? 14 : r;
    }
    uint32_t source() { return below(15); }

    uint32_t instruction()
    {
        const uint32_t cond = below(15) << 28; // every condition but NV
        switch (below(10)) {
        case 5: { // MUL / MLA without S
            const uint32_t rd = destination();
            uint32_t rm = source();
            while (rm == rd) rm = source();
            const uint32_t accumulate = below(2); // MUL keeps its Rn field zero
            return cond | (accumulate << 21) | (rd << 16) | (accumulate ? source() << 12 : 0) |
                   (source() << 8) | 0x90 | rm;
        }
        case 6:
        case 7: { // LDR/STR/LDRB/STRB [r13, #+-offset], aligned for words
            const uint32_t load = below(2), byte = below(2);
            const uint32_t offset = byte ? below(0x400) : below(0x100) * 4;
            const uint32_t rd = load ? destination() : source();
            return cond | 0x05000000 | (below(2) << 23) | (byte << 22) | (load << 20) | (13 << 16) |
                   (rd << 12) | offset;
        }
        case 8: { // LDM/STM r13 in all four directions, no write-back
            uint32_t list = 0;
            while (list == 0) list = random() & 0x5FFF; // never R13 or R15
            return cond | 0x08000000 | (below(4) << 23) | (below(2) << 20) | (13 << 16) | list;
        }
        case 9: // SWP / SWPB [r13]
            return cond | 0x01000090 | (below(2) << 22) | (13 << 16) | (destination() << 12) | source();
        default: { // data processing
            const uint32_t opcode = below(16);
            const bool compare = opcode >= 8 && opcode <= 11; // TST, TEQ, CMP, CMN: S set, Rd field 0
            const bool move = opcode == 13 || opcode == 15;   // MOV, MVN: Rn field 0
            uint32_t word = cond | (opcode << 21) | ((compare ? 1 : below(2)) << 20) |
                            (move ? 0 : source() << 16) | (compare ? 0 : destination() << 12);
            switch (below(3)) {
            case 0: return word | 0x02000000 | (below(16) << 8) | below(256);
            case 1: return word | (below(32) << 7) | (below(4) << 5) | source();
            default: return word | (source() << 8) | (below(4) << 5) | 0x10 | source();
            }
        }
        }
    }
};

std::string run(const std::string &command)
{
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void loadBigEndian(FlatBus &bus, uint32_t address, const std::string &bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) bus.writeByte(address + uint32_t(i), uint8_t(bytes[i]));
}

TEST(ArmAgainstQemu, RandomUserModeStreams)
{
    if (!haveTools()) GTEST_SKIP() << "binutils-arm-none-eabi or qemu-user missing";
    const std::string dir = ::testing::TempDir() + "arm_qemu_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);

    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        Generator generator(seed);
        std::ostringstream source;
        source << std::hex << "    .text\n    .global _start\n_start:\n"
               << "    mov r13, #0x" << dataBase
               << "\n    ldmia r13, {r0-r12, r14}\n    add r13, r13, #0x400\n"
               << "    msr cpsr_f, #0x" << (generator.below(16) << 28) << "\n";
        std::vector<uint32_t> stream(800);
        for (uint32_t &word : stream) {
            word = generator.instruction();
            source << "    .word 0x" << word << "\n";
        }
        source << "    add r13, r13, #0xC00\n    stmia r13, {r0-r12, r14}\n    mrs r0, cpsr\n    str r0, "
                  "[r13, #56]\n"
               << "    sub r13, r13, #0x1000\n    mov r0, #1\n    mov r1, r13\n    mov r2, #0x" << dumpSize
               << "\n    mov r7, #4\n    swi 0\n    mov r0, #0\n    mov r7, #1\n    swi 0\n    .data\n";
        for (int i = 0; i < 0x800 / 4; ++i) source << "    .word 0x" << generator.random() << "\n";
        source << "    .space 0x" << (dumpSize - 0x800) << "\n";
        std::ofstream(dir + "/p.s") << source.str();

        const std::string build =
            "cd " + dir +
            " && arm-none-eabi-as -march=armv3 -EB -o p.o p.s && arm-none-eabi-ld -EB -Ttext=0x20000 "
            "-Tdata=0x28000 -o p.elf p.o && arm-none-eabi-objcopy -O binary -j .text p.elf text.bin "
            "&& arm-none-eabi-objcopy -O binary -j .data p.elf data.bin";
        ASSERT_EQ(std::system(build.c_str()), 0);
        const std::string reference = run("qemu-armeb -cpu sa1110 " + dir + "/p.elf");
        ASSERT_EQ(reference.size(), dumpSize);

        FlatBus bus(0x30000);
        bus.bindHooks();
        bus.swiAnswer = true;
        bus.cpu->reset();
        loadBigEndian(bus, textBase, readFile(dir + "/text.bin"));
        loadBigEndian(bus, dataBase, readFile(dir + "/data.bin"));
        bus.cpu->setCPSR(cpuARM::modeUSER);
        bus.cpu->gpr[15] = textBase;
        for (int i = 0; i < 10000 && bus.swis.empty(); ++i) bus.cpu->step();
        ASSERT_EQ(bus.swis.size(), 1u);
        EXPECT_EQ(bus.outOfRange, 0u);

        for (uint32_t offset = 0; offset < dumpSize; offset += 4) {
            uint32_t expected = 0;
            for (int k = 0; k < 4; ++k) expected = (expected << 8) | uint8_t(reference[offset + uint32_t(k)]);
            const uint32_t got = bus.word(dataBase + offset);
            if (got != expected) {
                ADD_FAILURE() << std::hex << "at data+0x" << offset << ": 0x" << got << ", reference 0x"
                              << expected << (offset >= 0x1000 ? " (register block)" : "");
                break;
            }
        }
        if (HasFailure()) {
            std::ofstream(dir + "/failed_" + std::to_string(seed) + ".s") << source.str();
            break;
        }
    }
    EXPECT_EQ(std::system(("rm -f " + dir + "/p.* " + dir + "/*.bin").c_str()), 0);
    rmdir(dir.c_str()); // stays when a failing stream was kept for inspection
}

} // namespace
