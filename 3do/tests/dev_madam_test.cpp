// MADAM: the register window's side effects, the raw accessors CLIO uses, the matrix engine
// against 128-bit arithmetic computed here, and the control-port stream for every controller
// kind with the fit rule, the light gun and the wild destinations a program may set.
#include "3do/dev_madam.h"
#include "3do/madam_matrix.h"
#include "3do/madam_pbus.h"
#include "machine/frontend.h"
#include "testsupport/recording_frontend.h"

#include "testsupport/state_conformance.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Captures the characters the device prints through the frontend. RegisterWindow compares the
// collected text after its register cases.
class MadamHost : public Frontend {
public:
    void xPrintfNativeDebug(char c) override { printed.push_back(c); }
    std::string printed;
};

// Receives the device's three delegate calls and appends their arguments in call order, so a test
// can check the count, the order and the values together.
struct Machine : ADelegateAllow {
    void raise(uint32_t bits0, uint32_t bits1) { interrupts.emplace_back(bits0, bits1); }
    void head(uint32_t address) { heads.push_back(address); }
    void written(uint32_t first, uint32_t bytes) { ranges.emplace_back(first, bytes); }
    std::vector<std::pair<uint32_t, uint32_t>> interrupts;
    std::vector<uint32_t> heads;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// The fixture gives the device 3 MB of memory, a recording frontend and bound delegates. Input
// devices live in host.inputData, which the transfer reads when it runs, so a test may add or
// change them up to that moment.
class Madam : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fill differs from both the zero leading word and the 0xFF filler of a transfer, so a
        // word that still holds it was not written.
        memory.assign(0x300000 / 4, 0xA5A5A5A5);
        madam = std::make_unique<devMADAM>("MADAM", nullptr, reinterpret_cast<uint8_t *>(memory.data()), 3);
        madam->raiseInterrupt.bind(&machine, &Machine::raise);
        madam->setHeadVDL.bind(&machine, &Machine::head);
        madam->memoryWritten.bind(&machine, &Machine::written);
        madam->reset();
    }
    // This is the smart pointer's reset, which destroys the device. madam->reset() elsewhere is
    // the device's own reset and keeps the object.
    void TearDown() override { madam.reset(); }

    // The stream bytes from address a + 4 on, in the order the emulated processor reads them.
    std::vector<uint8_t> streamAt(uint32_t a, int n)
    {
        // Skips the leading word at a. The memory is an array of host words, so on a little-endian
        // host XOR 3 turns a big-endian byte address into a host index: for a = 0x1000 the first
        // stream byte is at 0x1004 ^ 3 = 0x1007, the top byte of that word.
        std::vector<uint8_t> out;
        const auto *bytes = reinterpret_cast<const uint8_t *>(memory.data());
        for (int i = 0; i < n; ++i) out.push_back(bytes[(a + 4 + uint32_t(i)) ^ 3]);
        return out;
    }
    // Sets address and length, then the enable bit 0x8000 in register 0x008. A transfer clears
    // that bit and moves the address and length registers, so a test must call this again before
    // the next transfer.
    void arm(uint32_t address, uint32_t length)
    {
        madam->write(0x570, address);
        madam->write(0x574, length);
        madam->write(0x008, 0x8000);
    }
    // Returns the element stored in the list and not the local copy, so a later set() changes what
    // the next transfer encodes. Don't use the reference after the list is cleared.
    feInputData &addDevice(int32_t kind)
    {
        feInputData d;
        d.kind = kind;
        host.inputData.append(d);
        return host.inputData[host.inputData.count() - 1];
    }
    // With consume set, a transfer uses the value up and the next one sees 0, as relative mouse
    // motion needs. Without it the value is held like a pressed button.
    static void set(feInputData &d, uint32_t control, int32_t value, bool consume = false)
    {
        d.controls[control] = feControlValue{consume ? 1 : 0, value};
    }

    // Order matters here: installed takes the address of host, and members are destroyed in
    // reverse order, so whatever follows host goes away before it.
    MadamHost host;
    ScopedFrontend installed{&host};
    Machine machine;
    std::vector<uint32_t> memory;
    std::unique_ptr<devMADAM> madam;
};

TEST_F(Madam, StateConformance)
{
    expectStateConformance(*madam);
    const Device::Registry &items = *madam->registry();
    ASSERT_GE(items.count(), 1);
    EXPECT_EQ(items.keyAt(0), AString("REGS"));
    // 2048 bytes are the 512 words of the register window, 0x000 to 0x7FF.
    EXPECT_EQ(items.valueAt(0).size, 2048);
    EXPECT_EQ(items.valueAt(0).attributes.count(), 0);
    EXPECT_EQ(host.addressSpaces.count(), 1);
    EXPECT_EQ(madam->addressSpace, 0);
}

// A saved state holding just REGS must load, and results pending in the device must keep their
// value when the state has no entry for them.
TEST_F(Madam, StatesWithoutTheMatrixResultsStillLoad)
{
    madam->matrixPending[1] = 77;
    madam->regs[5] = 0x1234;
    ATHash<AString, AData> saved;
    saved.insert(AString("REGS"), AData(reinterpret_cast<const char *>(madam->regs), 2048));
    // Cleared after the capture, so 0x1234 can come back from nowhere but the saved bytes.
    madam->regs[5] = 0;
    ASSERT_TRUE(madam->loadState(saved, madam->stateVersion()));
    EXPECT_EQ(madam->regs[5], 0x1234u);
    EXPECT_EQ(madam->matrixPending[1], 77);
}

// writeAt and readAt differ in the rows that check offset decoding: the write goes through an
// alias and the read through the plain offset.
struct RegisterCase {
    const char *name;
    uint32_t writeAt, value;
    uint32_t readAt, expected;
};

TEST_F(Madam, RegisterWindow)
{
    // Decoding keeps offset bits 2 to 10: 0x03300810 & 0x7FC = 0x010, and 0x013 gives 0x010 too.
    // The address registers here keep value bits 2 to 23, so 0x12345678 reads back as 0x00345678
    // and the length 0x103 as 0x100.
    const RegisterCase cases[] = {
        {"0x004 fixed", 0x004, 0x12345678, 0x004, 0x29},
        {"revision kept", 0x000, 'A', 0x000, 0x01020000},
        {"plain", 0x010, 0x89ABCDEF, 0x010, 0x89ABCDEF},
        {"address bits above 0x7FC dropped", 0x03300810, 7, 0x010, 7},
        {"low bits dropped", 0x013, 9, 0x010, 9},
        {"channel word masked", 0x400, 0x12345678, 0x400, 0x00345678},
        {"xbus dma masked", 0x544, 0xFFFFFFFF, 0x544, 0x00FFFFFC},
        {"pbus length", 0x574, 0x103, 0x574, 0x100},
        {"bank", 0x5A4, 0x12345678, 0x5A4, 0x00345678},
        {"above the bank", 0x5C0, 0x12345678, 0x5C0, 0x00345678},
        {"matrix element", 0x63C, 0x80000001, 0x63C, 0x80000001},
        {"command reads 0", 0x7FC, 9, 0x7FC, 0},
    };
    for (const RegisterCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows read 0x010, so without this reset the value left by an earlier row could
        // satisfy a later one.
        madam->reset();
        EXPECT_EQ(madam->write(c.writeAt, c.value), 0);
        EXPECT_EQ(madam->read(c.readAt), c.expected);
    }
    // The text lives in the host and outlasts the device resets, so this also shows that no other
    // row printed a character.
    EXPECT_EQ(host.printed, "A");
    madam->reset();
    // Reset leaves the length at -4, the value a finished transfer also leaves. The window masks
    // it to 24 bits, while peekReg shows the raw word.
    EXPECT_EQ(madam->read(0x574), 0x00FFFFFCu);
    EXPECT_EQ(madam->peekReg(0x574), 0xFFFFFFFCu);
}

// The decode table: the byte index names, for every offset of the window, the row that lists
// it; every register with its own behaviour has a row; every other offset is storage.
TEST_F(Madam, RegisterMapDecodesEveryOffset)
{
    for (uint32_t offset = 0; offset < 0x800; offset += 4) {
        // Stays null when no row covers the offset, which is also what rowAt must return for plain
        // storage.
        const devMADAM::registerRow *listed = nullptr;
        for (int r = 0; r < devMADAM::registerRows; ++r) {
            const devMADAM::registerRow &row = devMADAM::registerMap[r];
            if (row.first <= offset && offset <= row.last) listed = &row;
        }
        ASSERT_EQ(devMADAM::rowAt(offset), listed) << std::hex << offset;
        ASSERT_EQ(devMADAM::rowAt(offset + 0x800 + 3), listed) << "bits 0-1 and 11 up are dropped";
    }
    const uint32_t withRows[] = {
        madamReg::DebugOutput,   madamReg::Constant004,      madamReg::CelState,       madamReg::CelRegisters,
        madamReg::InputChannels, madamReg::OutputChannels,   madamReg::XbusDmaAddress, madamReg::XbusDmaCount,
        madamReg::PbusAddress,   madamReg::PbusLength,       madamReg::PbusCounter,    madamReg::HeadVdl,
        madamReg::CelListBank,   madamReg::AddressesEnd - 4, madamReg::MatrixCommand};
    for (uint32_t offset : withRows) EXPECT_NE(devMADAM::rowAt(offset), nullptr) << std::hex << offset;
    // These have no side effect on access. PbusControl is plain storage too: setting its enable
    // bit starts nothing until pbusTransfer looks at it.
    for (uint32_t offset :
         {madamReg::PbusControl, madamReg::Matrix, madamReg::MatrixVector, madamReg::MatrixResults,
          madamReg::MatrixNumerator, madamReg::MatrixNumerator + 4})
        EXPECT_EQ(devMADAM::rowAt(offset), nullptr) << std::hex << offset;

    // Multiplying by an odd constant modulo 2^32 is one-to-one, so no two offsets share a value.
    // The XOR keeps offset 0 from expecting 0, which an ignored write would also leave.
    auto pattern = [](uint32_t offset) { return offset * 0x9E3779B1u ^ 0x5A5A5A5Au; };
    for (uint32_t offset = 0; offset < 0x800; offset += 4)
        if (!devMADAM::rowAt(offset)) {
            EXPECT_EQ(madam->write(offset, pattern(offset)), 0);
        }
    // Reading back in a second pass, after the writes are done, exposes a write that lands in
    // another plain register as well as one that is lost.
    for (uint32_t offset = 0; offset < 0x800; offset += 4) {
        if (devMADAM::rowAt(offset)) continue;
        ASSERT_EQ(madam->read(offset), pattern(offset)) << std::hex << offset;
        ASSERT_EQ(madam->regs[offset / 4], pattern(offset)) << std::hex << offset;
    }
}

TEST_F(Madam, ChannelGroupsInvalidateTheirNextWords)
{
    // pokeReg stores without the window's side effects, so this setup does not itself clear the
    // words under test.
    for (uint32_t o : {0x408u, 0x40Cu, 0x538u, 0x53Cu, 0x548u}) madam->pokeReg(o, 0x1000);
    // A write to the first or second word of a 16-byte channel group clears the word 8 bytes above
    // it: 0x400 clears 0x408, 0x404 clears 0x40C. The other word of the upper pair is kept.
    madam->write(0x400, 0x2000);
    EXPECT_EQ(madam->peekReg(0x408), 0u);
    EXPECT_EQ(madam->peekReg(0x40C), 0x1000u);
    madam->write(0x404, 8);
    EXPECT_EQ(madam->peekReg(0x40C), 0u);
    madam->write(0x534, 8);
    EXPECT_EQ(madam->peekReg(0x53C), 0u);
    EXPECT_EQ(madam->peekReg(0x538), 0x1000u);
    madam->write(0x540, 0x4000); // the XBUS words are not a group
    EXPECT_EQ(madam->peekReg(0x548), 0x1000u);
    // The effect runs upward: writing 0x408 leaves 0x400 as it was.
    madam->write(0x408, 4);
    EXPECT_EQ(madam->peekReg(0x400), 0x2000u);
}

TEST_F(Madam, RawAccessAndTheSeparateBank)
{
    madam->write(0x5A4, 0x12345678);
    EXPECT_EQ(madam->peekReg(0x5A4), 0x00345678u);
    // The bank has storage of its own. The slot in regs stays 0, so code that reads regs directly
    // misses these values, while peekReg finds them.
    EXPECT_EQ(madam->regs[0x5A4 / 4], 0u);
    // Raw access applies no mask, unlike a write through the window, which would drop the top byte
    // and the low two bits.
    madam->pokeReg(0x500, 0xFFFFFFFF);
    EXPECT_EQ(madam->peekReg(0x500), 0xFFFFFFFFu);
    // Offsets beyond the file wrap into it instead of leaving it.
    madam->pokeReg(0x12345800 + 0x10, 0x77);
    EXPECT_EQ(madam->peekReg(0x10), 0x77u);
    EXPECT_EQ(madam->peekReg(0xFFFFFFFF), madam->peekReg(0x7FC));
    madam->reset();
    EXPECT_EQ(madam->peekReg(0x5A4), 0x00345678u) << "the bank survives reset";
}

TEST_F(Madam, CelEngineWindow)
{
    ASSERT_EQ(madam->children.count(), 1);
    EXPECT_EQ(madam->child(0), &madam->celEngine);
    EXPECT_EQ(madam->celEngine.name, AString("CELEngine"));
    // Offsets from 0x100 map onto the engine's own register file: 0x130 is its byte offset 0x30.
    madam->write(0x130, 0x01400140); // the engine's modulo register
    EXPECT_EQ(madam->celEngine.regs[0x30 / 4], 0x01400140u);
    EXPECT_EQ(madam->read(0x130), 0x01400140u);
    EXPECT_EQ(madam->regs[0x130 / 4], 0u) << "the engine's registers live in the engine";
    // The write is ignored. This register reports the engine's state, 0x10 while busy and 0 while
    // idle.
    madam->write(0x028, 0x55);
    EXPECT_EQ(madam->read(0x028), 0u);
    madam->celEngine.setState(gfxCELEngine::stateBusy);
    EXPECT_EQ(madam->read(0x028), 0x10u);
    madam->celEngine.setState(gfxCELEngine::stateIdle);
    madam->celEngine.regs[0x30 / 4] = 9;
    madam->reset(); // resets the engine as well
    EXPECT_EQ(madam->read(0x130), 0u);
}

TEST_F(Madam, HeadVdlGoesToTheDelegate)
{
    // The delegate gets the address masked to a word in 24 bits: 0xFF123457 becomes 0x123454.
    // Nothing is stored, so the register still peeks as 0.
    madam->write(0x580, 0xFF123457);
    EXPECT_EQ(machine.heads, std::vector<uint32_t>{0x123454});
    EXPECT_EQ(madam->peekReg(0x580), 0u);
    madam->setHeadVDL.unbind();
    madam->write(0x580, 4); // dropped
}

// ---- matrix engine ----

using i128 = __int128;

// Elements are 16.16 fixed point, so a product has 32 fraction bits and the shift by 16 brings it
// back: 1.0 * 2.0 is 0x10000 * 0x20000 = 0x200000000, which gives 0x20000. Four full-range
// products can reach 2^64, hence the 128-bit sum.
int32_t referenceRow(const madamMatrixInput &in, int r, int columns)
{
    i128 sum = 0;
    for (int c = 0; c < columns; ++c) sum += i128(in.m[r][c]) * in.v[c];
    // 64-bit wrap of the sum, arithmetic shift, low 32 bits.
    const auto wrapped = int64_t(uint64_t(sum));
    return int32_t(uint32_t(uint64_t(wrapped >> 16)));
}

// Entries a command does not compute keep their old value: commands 2 and 3 leave p[3] alone, and
// an unknown command leaves the whole array.
void referenceCommand(uint32_t command, const madamMatrixInput &in, int32_t p[4])
{
    if (command == 1)
        for (int r = 0; r < 4; ++r) p[r] = referenceRow(in, r, 4);
    if (command == 2)
        for (int r = 0; r < 3; ++r) p[r] = referenceRow(in, r, 3);
    if (command == 3) {
        const int32_t z = referenceRow(in, 2, 3);
        i128 q = in.numerator;
        // Dividing in 128 bits makes INT64_MIN / -1 defined: it gives 2^63, which the next line
        // wraps to INT64_MIN. A zero z skips the division and uses the numerator itself.
        if (z != 0) q = i128(in.numerator) / z;
        const auto q64 = int64_t(uint64_t(q));
        for (int r = 0; r < 2; ++r) {
            const i128 product = i128(referenceRow(in, r, 3)) * q64;
            // The product can need about 94 bits. The result is bits 32 to 63, so whatever lies
            // above bit 63 is dropped without saturation.
            p[r] = int32_t(uint32_t(uint64_t(product) >> 32));
        }
        p[2] = z;
    }
}

void loadMatrix(devMADAM &m, const madamMatrixInput &in)
{
    // Goes through the register window as a program would: rows of 16 bytes from 0x600, the vector
    // from 0x640, and the numerator with its high word first at 0x680.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.write(0x600 + 16 * r + 4 * c, uint32_t(in.m[r][c]));
    for (int i = 0; i < 4; ++i) m.write(0x640 + 4 * i, uint32_t(in.v[i]));
    m.write(0x680, uint32_t(uint64_t(in.numerator) >> 32));
    m.write(0x684, uint32_t(in.numerator));
}

std::vector<uint32_t> results(devMADAM &m)
{
    return {m.read(0x660), m.read(0x664), m.read(0x668), m.read(0x66C)};
}

TEST_F(Madam, MatrixResultsAppearAfterTheNextCommand)
{
    madamMatrixInput in;
    for (int i = 0; i < 4; ++i) in.m[i][i] = 0x10000;
    in.v[0] = 0x10000, in.v[1] = 0x20000, in.v[2] = 0x30000, in.v[3] = 0x40000;
    loadMatrix(*madam, in);
    // The command leaves its results pending and publishes the earlier ones, still 0 here. Command
    // 0 then publishes without computing, and the identity matrix returns the vector unchanged.
    madam->write(0x7FC, 1);
    EXPECT_EQ(results(*madam), (std::vector<uint32_t>{0, 0, 0, 0}));
    madam->write(0x7FC, 0);
    EXPECT_EQ(results(*madam), (std::vector<uint32_t>{0x10000, 0x20000, 0x30000, 0x40000}));
    madam->write(0x7FC, 4); // not a command: nothing moves
    // The 5 is a marker: if command 7 published the pending results again, it would be overwritten
    // with 0x10000.
    madam->write(0x660, 5);
    madam->write(0x7FC, 7);
    EXPECT_EQ(madam->read(0x660), 5u);
    EXPECT_EQ(madam->read(0x7FC), 0u);
}

TEST_F(Madam, MatrixCommandsAgainstWideArithmetic)
{
    // The fixed seed makes a failing round repeat, so the round number in the message is enough to
    // find it.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> small(-0x40000, 0x40000);
    for (int round = 0; round < 400; ++round) {
        madamMatrixInput in;
        const bool wide = round & 1; // full-range values overflow every intermediate sum
        for (auto &row : in.m)
            for (auto &e : row) e = wide ? any(random) : small(random);
        for (auto &e : in.v) e = wide ? any(random) : small(random);
        in.numerator = int64_t(uint64_t(uint32_t(any(random))) << 32 | uint32_t(any(random)));
        // The range alternates with period 2 and the command with period 3, so six consecutive
        // rounds run each command with both small and full-range values.
        const uint32_t command = 1 + uint32_t(round % 3);
        // The markers are also put into the pending results below, so a row the command must leave
        // alone is checked and not just ignored.
        int32_t expected[4] = {11, 22, 33, 44};
        referenceCommand(command, in, expected);

        madam->reset();
        madam->matrixPending[0] = 11, madam->matrixPending[1] = 22;
        madam->matrixPending[2] = 33, madam->matrixPending[3] = 44;
        loadMatrix(*madam, in);
        madam->write(0x7FC, command);
        madam->write(0x7FC, 0);
        const std::vector<uint32_t> got = results(*madam);
        for (int r = 0; r < 4; ++r)
            ASSERT_EQ(int32_t(got[r]), expected[r]) << "round " << round << " row " << r;
    }
}

TEST_F(Madam, DivideEdgeCases)
{
    struct Case {
        const char *name;
        int32_t zRow; // M[2][0] with V0 = 0x10000: z = M[2][0]
        int64_t numerator;
        int32_t x; // M[0][0]
    };
    // With V0 = 1.0 the row results equal the elements themselves. For INT64_MIN / -1 the product
    // is -2^79, whose low 64 bits are 0, so P0 is 0. For z = 7 the quotient is -214748364800 / 7 =
    // -30678337828, where rounding down would give -30678337829.
    const Case cases[] = {
        {"z = 0 uses the numerator", 0, 0x500000000LL, 0x10000},
        {"INT64_MIN / -1 wraps", -1, INT64_MIN, 0x10000},
        {"negative quotient", -3, 100LL << 32, 0x10000},
        {"truncates toward zero", 7, -(50LL << 32), 0x30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        madamMatrixInput in;
        in.m[2][0] = c.zRow;
        in.m[0][0] = c.x;
        in.m[1][0] = -c.x;
        in.v[0] = 0x10000;
        in.numerator = c.numerator;
        int32_t expected[4] = {};
        referenceCommand(3, in, expected);
        int32_t pending[4] = {}, published[4];
        // Calling the function directly shows the pending results at once, without a second
        // command to publish them.
        ASSERT_TRUE(madamMatrixCommand(3, in, pending, published));
        for (int r = 0; r < 4; ++r) EXPECT_EQ(pending[r], expected[r]) << r;
    }
    // z = 0: q = N, x = 1.0 (0x10000) -> P0 = high word of N << 16.
    madamMatrixInput in;
    in.m[0][0] = 0x10000;
    in.v[0] = 0x10000;
    in.numerator = 0x500000000LL;
    int32_t pending[4] = {}, published[4];
    madamMatrixCommand(3, in, pending, published);
    EXPECT_EQ(pending[0], 5 << 16);
}

TEST_F(Madam, EachMadamKeepsItsOwnResults)
{
    devMADAM other("MADAM", nullptr, reinterpret_cast<uint8_t *>(memory.data()), 0);
    madamMatrixInput in;
    in.m[0][0] = 0x10000;
    in.v[0] = 0x70000;
    loadMatrix(*madam, in);
    madam->write(0x7FC, 1);
    // Were the pending results shared between devices, this command would publish 0x70000 in the
    // other one.
    other.write(0x7FC, 0);
    EXPECT_EQ(other.read(0x660), 0u);
    madam->write(0x7FC, 0);
    EXPECT_EQ(madam->read(0x660), 0x70000u);
}

// ---- control port ----

TEST_F(Madam, JoypadTransfer)
{
    feInputData &pad = addDevice(0);
    set(pad, 4, 1); // A
    set(pad, 0, 1); // Up
    arm(0x1000, 64);
    madam->pbusTransfer();
    EXPECT_EQ(memory[0x1000 / 4], 0u);
    // 64 bytes less the leading zero word leave 60. The joypad takes two, with A and Up adding
    // 0x09 to the idle 0x80, and the rest is filler.
    std::vector<uint8_t> expected(60, 0xFF);
    expected[0] = 0x89;
    expected[1] = 0x00;
    EXPECT_EQ(streamAt(0x1000, 60), expected);
    EXPECT_EQ(memory[0x1040 / 4], 0xA5A5A5A5u) << "15 words after the leading one";
    EXPECT_EQ(madam->peekReg(0x570), 0x1040u);
    EXPECT_EQ(madam->peekReg(0x578), 0x40u);
    // The length counts down by 4 per word and ends one step below zero, at -4.
    EXPECT_EQ(madam->peekReg(0x574), 0xFFFFFFFCu);
    EXPECT_EQ(madam->peekReg(0x008) & 0x8000, 0u);
    EXPECT_EQ(machine.interrupts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
    EXPECT_EQ(machine.ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1000, 64}}));
}

// controls pairs a control index with its value. The size of packet is also the byte count
// encodePacket must return.
struct PacketCase {
    const char *name;
    int32_t kind;
    std::vector<std::pair<uint32_t, int32_t>> controls;
    std::vector<uint8_t> packet;
};

TEST_F(Madam, PacketsOfEveryKind)
{
    // Mouse motion is two signed 10-bit fields, control 4 above control 3: -1 and 5 are 0x3FF and
    // 0x005, giving 0F FC 05. 600 and -700 clamp to 511 and -512, giving 08 01 FF. The flight
    // stick packs X, Y and Z as 10 bits each from the fourth byte, then two set bits: FF C0 0F FF
    // is 1023, 0, 1023.
    const PacketCase cases[] = {
        {"joypad idle", 0, {}, {0x80, 0x00}},
        {"joypad all",
         0,
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}},
         {0x9F, 0xFC}},
        {"joypad L and Down", 0, {{9, 1}, {1, 1}}, {0x90, 0x04}},
        {"mouse buttons", 1, {{0, 1}, {2, 1}}, {0x49, 0xA0, 0x00, 0x00}},
        {"mouse motion", 1, {{3, 5}, {4, -1}}, {0x49, 0x0F, 0xFC, 0x05}},
        {"mouse clamped", 1, {{3, 600}, {4, -700}}, {0x49, 0x08, 0x01, 0xFF}},
        {"orbatak", 3, {{0, 1}, {1, 1}, {4, 1}}, {0xC0, 0x00, 0x25}},
        {"orbatak other", 3, {{2, 1}, {3, 1}}, {0xC0, 0x00, 0x12}},
        // X = +1.0 -> 1023 (clamped), Y = -1.0 -> 0, Z = 0 -> 1023; Fire and Left.
        {"flight stick",
         4,
         {{12, 0x10000}, {13, -0x10000}, {14, 0}, {11, 1}, {2, 1}},
         {0x01, 0x00, 0x00, 0xFF, 0xC0, 0x0F, 0xFF, 0x81, 0x00}},
        // X = 0 -> 512, Y = 0.5 -> 768, Z = 1.0 -> 1023 - 1024 clamped = 0; A, P, R.
        {"flight stick centre",
         4,
         {{12, 0}, {13, 0x8000}, {14, 0x10000}, {4, 1}, {8, 1}, {10, 1}},
         {0x01, 0x00, 0x00, 0x80, 0x30, 0x00, 0x03, 0x40, 0x90}},
    };
    for (const PacketCase &c : cases) {
        SCOPED_TRACE(c.name);
        feInputData d;
        d.kind = c.kind;
        for (auto [control, value] : c.controls) set(d, control, value);
        uint8_t out[16] = {};
        ASSERT_EQ(pbus::encodePacket(d, out, 320, 240, nullptr), int(c.packet.size()));
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.packet.size()), c.packet);
    }
}

TEST_F(Madam, MouseMotionIsConsumed)
{
    feInputData &mouse = addDevice(1);
    set(mouse, 3, 600, true);
    set(mouse, 4, -700, true);
    arm(0x2000, 64);
    madam->pbusTransfer();
    EXPECT_EQ(streamAt(0x2000, 4), (std::vector<uint8_t>{0x49, 0x08, 0x01, 0xFF}));
    // Armed again without setting the controls. The zero motion shows that the part cut off by
    // clamping, 600 - 511 = 89, is dropped and not carried into the next packet.
    arm(0x2000, 64);
    madam->pbusTransfer();
    EXPECT_EQ(streamAt(0x2000, 4), (std::vector<uint8_t>{0x49, 0x00, 0x00, 0x00}));
}

TEST_F(Madam, FitRule)
{
    // Five joypads and a flight stick: bytes 0-9 and 10-18.
    for (int i = 0; i < 5; ++i) addDevice(0);
    addDevice(4);
    // Left uninitialised on purpose of the checks below: the 0xFF past the last packet has to come
    // from buildStream.
    uint8_t stream[64];
    pbus::buildStream(&host.inputData, stream, 320, 240, nullptr);
    EXPECT_EQ(stream[8], 0x80);
    EXPECT_EQ(stream[10], 0x01);
    EXPECT_EQ(stream[19], 0xFF);

    // Fourteen joypads fill bytes 0-27; the fifteenth and a later one are left out.
    host.inputData.clear();
    // A stream of 28 bytes fits and one that needs 30 does not, so the fifteenth joypad is left
    // out.
    for (int i = 0; i < 15; ++i) addDevice(0);
    addDevice(3);
    pbus::buildStream(&host.inputData, stream, 320, 240, nullptr);
    EXPECT_EQ(stream[26], 0x80);
    EXPECT_EQ(stream[28], 0xFF);
    EXPECT_EQ(stream[29], 0xFF);

    // An unknown kind is skipped; a device that does not fit stops the walk.
    host.inputData.clear();
    addDevice(9);
    addDevice(3);
    for (int i = 0; i < 3; ++i) addDevice(4); // 3 + 9 + 9 = 21; the third needs 30
    // Two bytes would still fit at 21, but the walk has already stopped at the third flight stick,
    // so byte 21 stays filler.
    addDevice(0);
    pbus::buildStream(&host.inputData, stream, 320, 240, nullptr);
    EXPECT_EQ(stream[0], 0xC0);
    EXPECT_EQ(stream[12], 0x01);
    EXPECT_EQ(stream[21], 0xFF);
}

TEST_F(Madam, LightGun)
{
    // Coordinates are 16.16 pixels. For the 240-line picture at (0, 0) the formula gives (813451 /
    // 5 + 351948) >> 10 = 514638 >> 10 = 502. A picture size of 0 in either direction gives 0.
    EXPECT_EQ(pbus::lightGunPosition(0, 0, 320, 240), 502u);
    EXPECT_EQ(pbus::lightGunPosition(0, 0, 0, 0), 0u);
    EXPECT_EQ(pbus::lightGunPosition(100 << 16, 50 << 16, 384, 0), 0u);
    // Computed by hand from the beam formula for a 640 x 480 picture at (320, 240).
    {
        const int32_t xs = 320 * 640 / 640, ys = 240 * 480 / 480;
        // Works out as (98755251 / 5 + 351948) >> 10 = 19631.
        const int32_t g = (((xs << 10) + ((ys + 2) >> 1) * 813451) / 5 + 351948) >> 10;
        EXPECT_EQ(pbus::lightGunPosition(320 << 16, 240 << 16, 640, 480), uint32_t(g));
    }
    {
        const int32_t xs = 192 * 768 / 384, ys = 144 * 576 / 288;
        // The 288-line picture is scaled to 768 x 576 and uses other offsets: (101261140 / 5 +
        // 14028) >> 10 = 19791.
        const int32_t g = (((xs << 10) + ((ys - 40) >> 1) * 813451) / 5 + 14028) >> 10;
        EXPECT_EQ(pbus::lightGunPosition(192 << 16, 144 << 16, 384, 288), uint32_t(g));
    }
    // Extreme coordinates wrap instead of overflowing.
    pbus::lightGunPosition(INT32_MAX, INT32_MIN, 320, 1);

    feInputData &gun = addDevice(2);
    set(gun, 0, 1); // Fire
    set(gun, 2, 0);
    set(gun, 3, 0);
    set(gun, 5, 1); // Coin
    set(gun, 8, 1); // Crosshair
    madam->pictureWidth = 320;
    madam->pictureHeight = 240;
    // A leftover point from an earlier frame. The transfer must replace it with the gun's
    // crosshair at (0, 0), not add to it.
    host.screenPoints.append(feScreenPoint{0, 9, 9});
    arm(0x3000, 64);
    madam->pbusTransfer();
    // The position sits in the low bits, Fire is bit 23 and Coin bit 21, so v is 0x4DA001F6, sent
    // high byte first.
    const uint32_t v = 0x4D000000 | 1u << 23 | 1u << 21 | 502;
    EXPECT_EQ(streamAt(0x3000, 5),
              (std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0x1F}));
    ASSERT_EQ(host.screenPoints.count(), 1);
    EXPECT_EQ(host.screenPoints[0].x, 0);

    // Reload: the trigger bit and the fifth byte 0x00.
    host.inputData.clear();
    feInputData &reload = addDevice(2);
    set(reload, 1, 1);
    arm(0x3000, 64);
    madam->pbusTransfer();
    EXPECT_EQ(streamAt(0x3000, 5)[1] & 0x80, 0x80);
    EXPECT_EQ(streamAt(0x3000, 5)[4], 0x00);
    // This gun has no crosshair set, so the transfer empties the overlay list.
    EXPECT_EQ(host.screenPoints.count(), 0);
}

TEST_F(Madam, TransferEdges)
{
    // Not armed: nothing at all.
    host.screenPoints.append(feScreenPoint{0, 1, 1});
    // Sets a length but not the enable bit, so pbusTransfer must return before it touches the
    // overlay or raises the interrupt.
    madam->write(0x574, 64);
    madam->pbusTransfer();
    EXPECT_TRUE(machine.interrupts.empty());
    EXPECT_EQ(host.screenPoints.count(), 1);

    // Length 0: nothing written, the overlay kept, the interrupt raised.
    arm(0x1000, 0);
    madam->pbusTransfer();
    EXPECT_EQ(madam->peekReg(0x574), 0u);
    EXPECT_EQ(madam->peekReg(0x008) & 0x8000, 0u);
    EXPECT_EQ(machine.interrupts.size(), 1u);
    EXPECT_EQ(memory[0x1000 / 4], 0xA5A5A5A5u);
    EXPECT_EQ(host.screenPoints.count(), 1);

    // A length that is not a multiple of 4 (the window stores multiples of 4; a restored
    // register file may hold any) is consumed in steps of 4.
    arm(0x1000, 0);
    // Poked because a window write would mask 10 down to 8. The count runs 10, 6, 2 and then below
    // zero, so three words are stored and the address ends at 0x100C.
    madam->pokeReg(0x574, 10);
    madam->pbusTransfer();
    EXPECT_EQ(madam->peekReg(0x570), 0x100Cu);
    EXPECT_EQ(memory[0x1008 / 4], 0xFFFFFFFFu);
    EXPECT_EQ(memory[0x100C / 4], 0xA5A5A5A5u);

    // A destination beyond memory stores nothing; the registers advance and the interrupt comes.
    const std::vector<uint32_t> before = memory;
    // The first address past the 3 MB of memory.
    arm(0x300000, 64);
    madam->pbusTransfer();
    EXPECT_EQ(memory, before);
    EXPECT_EQ(madam->peekReg(0x570), 0x300040u);
    // One interrupt each for the zero length, the length of 10 and this transfer. The unarmed call
    // added none.
    EXPECT_EQ(machine.interrupts.size(), 3u);

    // A huge length from a wild program that wraps the address space: only memory is stored,
    // the words past the stream are 0xFF, and the range report stays inside memory.
    machine.ranges.clear();
    // Poked because the window would drop the top byte of the address. The leading word goes to
    // 0xFFFFFFF0 and stream words 0 to 2 follow it, so word 3 wraps to address 0.
    madam->pokeReg(0x570, 0xFFFFFFF0);
    madam->pokeReg(0x574, 0x7FFFFFFC);
    madam->write(0x008, 0x8000);
    madam->pbusTransfer();
    EXPECT_EQ(memory[0], 0xFFFFFFFFu); // word 3 of the stream lands at 0 after the wrap
    EXPECT_EQ(memory[0x2FFFFC / 4], 0xFFFFFFFFu);
    EXPECT_EQ(madam->peekReg(0x574), 0xFFFFFFFCu);
    // The sum is taken in 64 bits, so a range that wraps past 2^32 cannot pass as a small one.
    for (auto [first, bytes] : machine.ranges) EXPECT_LE(uint64_t(first) + bytes, 0x300000u);
}

} // namespace
