// ARM programs assembled by GNU as (3do/tests/asm) run on the core over a flat bus; their
// results are compared with the same computations done here, and their clock totals with
// sums worked out from the instruction costs of each loop.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "testsupport/arm_flat_bus.h"

namespace {

constexpr uint32_t finished = 0xFFFFFF;

struct ArmProgram : ::testing::Test {
    FlatBus bus{0x10000};
    cpuARM &cpu = *bus.cpu;

    // Loads a flat big-endian image at address 0 and resets the processor.
    void load(const char *name)
    {
        const std::string path = std::string(ARM_PROGRAM_DIR) + "/" + name + ".bin";
        std::FILE *file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr) << path;
        uint8_t bytes[4];
        uint32_t address = 0;
        size_t got;
        while ((got = std::fread(bytes, 1, 4, file)) > 0) {
            for (size_t i = got; i < 4; ++i) bytes[i] = 0;
            bus.setWord(address, uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 |
                                     uint32_t(bytes[2]) << 8 | bytes[3]);
            address += 4;
        }
        std::fclose(file);
        bus.bindHooks();
        cpu.reset();
        bus.modes.clear();
    }
    void setByte(uint32_t address, uint8_t value) { bus.writeByte(address, value); }
};

// 1 + max(1, (significant bits of the multiplier + 1) / 2) units.
int mulUnits(uint32_t multiplier)
{
    int bits = 0;
    while (multiplier >> bits) ++bits;
    return 1 + std::max(1, (bits + 1) / 2);
}

TEST_F(ArmProgram, Crc32)
{
    load("crc32");
    std::mt19937 random(7);
    std::vector<uint8_t> data(1000);
    for (auto &b : data) b = uint8_t(random());
    for (size_t i = 0; i < data.size(); ++i) setByte(0x8000 + uint32_t(i), data[i]);
    cpu.gpr[0] = 0x8000;
    cpu.gpr[1] = uint32_t(data.size());
    const uint64_t units = bus.runToStop();
    ASSERT_EQ(bus.stopComment, finished);
    EXPECT_EQ(cpu.gpr[2], uint32_t(crc32(0, data.data(), uInt(data.size()))));
    // b reset 5, mvn 1, ldr 5; per byte ldrb 5 + eor 1 + mov 1, eight bit rounds of 3 with
    // seven taken branches (5) and one not (1), subs 1 and bne 5 (1 on the last byte);
    // mvn 1, swi 5.
    EXPECT_EQ(units, 73 * data.size() + 13);
}

TEST_F(ArmProgram, InsertionSort)
{
    load("sort");
    std::mt19937 random(11);
    std::vector<int32_t> values(300);
    for (auto &v : values) v = int32_t(random() % 2001) - 1000; // duplicates and negatives
    for (size_t i = 0; i < values.size(); ++i) bus.setWord(0x8000 + 4 * uint32_t(i), uint32_t(values[i]));
    cpu.gpr[0] = 0x8000;
    cpu.gpr[1] = uint32_t(values.size());
    const uint64_t units = bus.runToStop();
    ASSERT_EQ(bus.stopComment, finished);

    std::vector<int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        ASSERT_EQ(int32_t(bus.word(0x8000 + 4 * uint32_t(i))), sorted[i]) << i;

    // Shifts are the inversions; an inner loop ends at j < 0 (6 units) when the key is below
    // everything before it, else at a[j] <= key (13 units).
    const uint64_t n = values.size();
    uint64_t shifts = 0, newMinimum = 0;
    for (size_t i = 1; i < n; ++i) {
        bool below = true;
        for (size_t j = 0; j < i; ++j) {
            shifts += values[j] > values[i];
            below = below && values[j] > values[i];
        }
        newMinimum += below;
    }
    // b 5, mov 1; per key 8 + 13 (insert); 22 per shift; the exits; final cmp and bge 6, swi 5.
    EXPECT_EQ(units, 5 + 1 + (n - 1) * 21 + 22 * shifts + 6 * newMinimum + 13 * (n - 1 - newMinimum) + 6 + 5);
}

TEST_F(ArmProgram, Sieve)
{
    load("sieve");
    constexpr uint32_t n = 3000, base = 0x8000;
    cpu.gpr[0] = base;
    cpu.gpr[1] = n;
    const uint64_t units = bus.runToStop();
    ASSERT_EQ(bus.stopComment, finished);

    std::vector<bool> prime(n, true);
    prime[0] = prime[1] = false;
    for (uint32_t p = 2; p * p < n; ++p)
        if (prime[p])
            for (uint32_t m = p * p; m < n; m += p) prime[m] = false;
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(bus.byte(base + i), prime[i] ? 1 : 0) << i;
    EXPECT_EQ(cpu.gpr[7], uint32_t(std::count(prime.begin(), prime.end(), true)));

    uint64_t expected = 5 + 3 + (13 * n - 4) + 12 + 1; // b, movs, fill loop, two strb, mov
    uint32_t p = 2;
    for (; p * p < n; ++p) {
        expected += mulUnits(p) + 1 + 1 + 5 + 1; // mul, cmp, bge, ldrb, cmp
        if (prime[p]) {
            const uint64_t marks = (n - p * p + p - 1) / p;
            expected += 1 + 13 * marks - 4; // beq not taken, marking loop
        } else {
            expected += 5; // beq taken
        }
        expected += 6; // add, b
    }
    expected += mulUnits(p) + 1 + 5;  // the last test leaves the loop
    expected += 2 + (13 * n - 4) + 5; // count loop, swi
    EXPECT_EQ(units, expected);
}

TEST_F(ArmProgram, SixtyFourBitAddChain)
{
    load("chains");
    constexpr uint32_t steps = 100; // beyond 2^64: the chain wraps
    cpu.gpr[2] = steps;
    cpu.gpr[15] = 0x100;
    const uint64_t units = bus.runToStop();
    ASSERT_EQ(bus.stopComment, finished);
    uint64_t a = 0, b = 1;
    for (uint32_t i = 0; i < steps; ++i) {
        const uint64_t next = a + b;
        a = b;
        b = next;
    }
    EXPECT_EQ((uint64_t(cpu.gpr[1]) << 32) | cpu.gpr[0], a);
    EXPECT_EQ(units, 12 * steps + 5); // movs 4; 12 a step, 4 less for the last branch; swi 5
}

TEST_F(ArmProgram, SixtyFourBitMultiplyChain)
{
    load("chains");
    constexpr uint32_t steps = 500;
    uint64_t x = 0x0123456789ABCDEFull;
    cpu.gpr[0] = uint32_t(x);
    cpu.gpr[1] = uint32_t(x >> 32);
    cpu.gpr[2] = steps;
    cpu.gpr[15] = 0x200;
    const uint64_t units = bus.runToStop();
    ASSERT_EQ(bus.stopComment, finished);
    for (uint32_t i = 0; i < steps; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    EXPECT_EQ((uint64_t(cpu.gpr[1]) << 32) | cpu.gpr[0], x);
    // Per step: three movs, four muls by 15-bit halves, six single-unit ALU operations, two
    // mlas by 31-bit words, subs and bne.
    const uint64_t perStep = 3 + 4 * mulUnits(0x7F2D) + 6 + 2 * mulUnits(0x5851F42D) + 1 + 5;
    EXPECT_EQ(perStep, 85u);
    EXPECT_EQ(units, 30 + perStep * steps - 4 + 5); // six literal loads, the chain, swi
}

TEST_F(ArmProgram, BankingRoundTrips)
{
    load("banking");
    bus.runToStop();
    ASSERT_EQ(bus.stopComment, finished);
    std::vector<uint32_t> expected;
    auto seven = [&](uint32_t low, uint32_t high) {
        for (uint32_t n = 8; n <= 12; ++n) expected.push_back(low + n);
        expected.push_back(high + 13);
        expected.push_back(high + 14);
    };
    seven(0x1100, 0x1100);                                             // FIQ: its own R8-R14
    seven(0x1000, 0x1200);                                             // IRQ: USER's R8-R12, its own R13-R14
    seven(0x1000, 0x1300);                                             // SVC
    seven(0x1000, 0x1700);                                             // ABORT
    seven(0x1000, 0x1B00);                                             // UNDEF
    seven(0x1000, 0x1000);                                             // USER, stored from SVC with STM ^
    expected.insert(expected.end(), {0x60000010, 0x100D, 0x100E});     // in USER after MOVS PC, LR
    expected.insert(expected.end(), {0x5A5A, 0x60000010, 0x60000010}); // SWI comment, SPSR, CPSR after LDM ^
    for (size_t i = 0; i < 42; ++i)
        EXPECT_EQ(bus.word(0x6000 + 4 * uint32_t(i)), expected[i]) << "word " << i;
    for (size_t i = 42; i < expected.size(); ++i)
        EXPECT_EQ(bus.word(0x6100 + 4 * uint32_t(i - 42)), expected[i]) << "word " << i;
    EXPECT_EQ(cpu.cpsr, 0x60000010u);
    EXPECT_EQ(cpu.gpr[13], 0x100Du);
    EXPECT_EQ(cpu.svcBank[0], 0x7000u); // the SVC stack is balanced again
    EXPECT_EQ(bus.swis, (std::vector<uint32_t>{0x5A5A, finished}));
}

// The owner enters FIQ the way the 3DO machine does, every 700 units while F is clear.
TEST_F(ArmProgram, SwiUndefinedAndOwnerEnteredFiq)
{
    load("exceptions");
    uint64_t units = 0, sinceFiq = 0;
    uint32_t fiqs = 0, lastSpsr = 0;
    bus.stopComment = 0;
    for (int i = 0; i < 1'000'000 && bus.stopComment == 0; ++i) {
        const int step = cpu.step();
        units += uint64_t(step);
        sinceFiq += uint64_t(step);
        if (sinceFiq >= 700 && !(cpu.cpsr & cpuARM::flagF)) {
            sinceFiq = 0;
            ++fiqs;
            lastSpsr = cpu.cpsr;
            cpu.spsr[cpuARM::bankFIQ] = cpu.cpsr;
            cpu.cpsr |= cpuARM::flagI | cpuARM::flagF;
            cpu.switchBanks(cpuARM::modeFIQ);
            cpu.cpsr = (cpu.cpsr & ~cpuARM::modeMask) | cpuARM::modeFIQ;
            cpu.modeHook(cpu.cpsr);
            cpu.gpr[14] = cpu.gpr[15] + 4;
            cpu.gpr[15] = 0x1C;
        }
    }
    ASSERT_EQ(bus.stopComment, finished);
    EXPECT_GT(fiqs, 10u);
    EXPECT_EQ(bus.word(0x6000), fiqs); // counted in FIQ's banked R9
    EXPECT_EQ(bus.word(0x6004), lastSpsr);
    EXPECT_EQ(lastSpsr & 0xFF, 0x10u);   // taken from USER with interrupts enabled
    EXPECT_EQ(bus.word(0x6010), 0x42u);  // the SVC handler read the comment
    EXPECT_EQ(bus.word(0x6014), 2u);     // two undefined instructions
    EXPECT_EQ(bus.word(0x6020), 0x108u); // each trapped with R14 = I + 4
    EXPECT_EQ(bus.word(0x6024), 0x10Cu);
    EXPECT_EQ(cpu.gpr[0], 0x1000u); // the interrupted loop ran every round
    EXPECT_EQ(cpu.gpr[8], 0x88u);   // USER R8 untouched by the FIQ's own R8
    EXPECT_EQ(cpu.gpr[11], 0u);
    EXPECT_EQ(cpu.fiqBank[3], 0xFFu);
    EXPECT_EQ(cpu.cpsr & 0xFF, 0x10u);
    EXPECT_EQ(bus.swis, (std::vector<uint32_t>{0x42, finished}));
    EXPECT_GT(units, 0x1000u * 7);
}

} // namespace
