// Operating-system awareness over kernel structures the tests write into DRAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "3do/platform/os_awareness.h"

namespace {

class osFixture : public ::testing::Test, public ADelegateAllow {
protected:
    std::vector<uint32_t> memory = std::vector<uint32_t>(0xC0000, 0);
    std::vector<uint32_t> rom = std::vector<uint32_t>(0x80000, 0);
    Device root{AString("3DO"), nullptr};
    cpuARM *cpu = new cpuARM(AString("ARM"), &root);
    osAwareness3DO os{reinterpret_cast<const uint8_t *>(memory.data()),
                      reinterpret_cast<const uint8_t *>(rom.data()), cpu};
    bool font = false;
    std::vector<std::pair<uint32_t, uint32_t>> ioCalls;

    bool fontSelected() { return font; }
    void io(uint32_t r0, uint32_t r1) { ioCalls.push_back({r0, r1}); }

    void SetUp() override
    {
        os.fontBankSelected.bind(this, &osFixture::fontSelected);
        os.ioRequest.bind(this, &osFixture::io);
    }

    void put32(uint32_t a, uint32_t v) { memory[a >> 2] = v; }
    void putString(uint32_t a, const std::string &s)
    {
        uint8_t *bytes = reinterpret_cast<uint8_t *>(memory.data());
        for (size_t i = 0; i <= s.size(); ++i) bytes[(a + i) ^ 3] = i < s.size() ? uint8_t(s[i]) : 0;
    }
    void learnKernel(uint32_t base)
    {
        cpu->gpr[7] = cpu->gpr[9] = base;
        os.onModeChange(0x10);
    }
    // Kernel at 0x1000, item blocks at 0x2000 (block list) and 0x3000 (block 0).
    static constexpr uint32_t kernel = 0x1000, blockList = 0x2000, block0 = 0x3000;
    void buildKernel(uint32_t itemsInUse)
    {
        learnKernel(kernel);
        put32(kernel + 172, blockList);
        put32(kernel + 176, itemsInUse);
        put32(blockList, block0);
    }
    // An item with number n and a name at address item.
    void putItem(uint32_t n, uint32_t item, const std::string &name, uint32_t owner = 0)
    {
        put32(block0 + 8 * (n & 0x7F), item);
        put32(item + 24, n);
        put32(item + 16, item + 0x100);
        put32(item + 36, owner);
        putString(item + 0x100, name);
    }
    void swi(uint32_t comment, uint32_t r0, uint32_t r1)
    {
        cpu->gpr[0] = r0;
        cpu->gpr[1] = r1;
        EXPECT_FALSE(os.onSWI(comment));
    }
};

TEST_F(osFixture, kernelAddressIsLearntOnceAtTheFirstUserSwitch)
{
    cpu->gpr[7] = cpu->gpr[9] = 0x4000;
    os.onModeChange(0x13); // not USER
    EXPECT_EQ(os.KernelBase, 0u);
    os.onModeChange(0x10);
    EXPECT_EQ(os.KernelBase, 0x4000u);
    cpu->gpr[7] = cpu->gpr[9] = 0x8000;
    os.onModeChange(0x10);
    EXPECT_EQ(os.KernelBase, 0x4000u);

    struct Case {
        uint32_t r7, r9, expected;
    };
    const Case cases[] = {
        {0x12340, 0x12344, 0xFFFFFFFF}, // registers disagree
        {0x2FFEE7, 0x2FFEE7, 0x2FFEE7}, // the last usable address
        {0x2FFEE8, 0x2FFEE8, 0xFFFFFFFF}, {0, 0, 0xFFFFFFFF}, {0x03000000, 0x03000000, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        os.clear(true);
        cpu->gpr[7] = c.r7;
        cpu->gpr[9] = c.r9;
        os.onModeChange(0x10);
        EXPECT_EQ(os.KernelBase, c.expected) << std::hex << c.r7;
        cpu->gpr[7] = cpu->gpr[9] = 0x4000;
        os.onModeChange(0x10); // later switches never change what was decided
        EXPECT_EQ(os.KernelBase, c.expected);
    }
}

TEST_F(osFixture, idleTaskFromTheTagListOfItsCreation)
{
    putString(0x10000, "IdleTask");
    put32(0x11000, 1);
    put32(0x11004, 0x10000);
    put32(0x11008, 254); // continue elsewhere
    put32(0x1100C, 0x12000);
    put32(0x12000, 10);
    put32(0x12004, 0x20000);
    put32(0x12008, 0);
    swi(0x10000, 260, 0x11000); // not a task creation
    EXPECT_EQ(os.IdleTask, 0xFFFFFFFFu);
    swi(0x10000, 261, 0x11000);
    EXPECT_EQ(os.IdleTask, 0x20000u);
    put32(0x12004, 0x30000);
    swi(0x10000, 261, 0x11000); // a second creation changes nothing
    EXPECT_EQ(os.IdleTask, 0x20000u);

    // The name at an address that is not a multiple of 4 does not match.
    os.clear(true);
    putString(0x10001, "IdleTask");
    put32(0x11004, 0x10001);
    swi(0x10000, 261, 0x11000);
    EXPECT_EQ(os.IdleTask, 0xFFFFFFFFu);

    // A tag list that continues into itself ends; a list without tag 10 gives no address.
    putString(0x10000, "IdleTask");
    put32(0x11004, 0x10000);
    put32(0x1100C, 0x11000);
    swi(0x10000, 261, 0x11000);
    EXPECT_EQ(os.IdleTask, 0xFFFFFFFFu);
    // A list that runs off the end of memory ends there.
    swi(0x10000, 261, 0x2FFFF8);
    swi(0x10000, 261, 0xFFFFFFF8);
}

TEST_F(osFixture, ioCallsAreForwarded)
{
    swi(0x10018, 7, 8);
    swi(0x10025, 9, 10);
    swi(0x10019, 1, 1);
    ASSERT_EQ(ioCalls.size(), 2u);
    EXPECT_EQ(ioCalls[1], std::make_pair(9u, 10u));
}

TEST_F(osFixture, taskPathsAndItems)
{
    EXPECT_EQ(std::string(os.taskPath(0).constData()), "<UndefTask>");
    buildKernel(10);
    putItem(3, 0x5000, "shell");
    putItem(4, 0x6000, "worker", 0x5000);
    put32(kernel + 152, 0x6000);
    EXPECT_EQ(std::string(os.taskPath(0).constData()), "shell:worker");
    EXPECT_EQ(std::string(os.taskPath(3).constData()), "shell");
    EXPECT_EQ(std::string(os.currentTaskName().constData()), "worker");
    EXPECT_EQ(os.rootTask(), 0x5000u);
    EXPECT_FALSE(os.currentTaskIsTopLevel());
    EXPECT_EQ(os.findItem(4), 0x6000u);
    EXPECT_EQ(os.findItem(12), 0u);     // beyond the count in use
    EXPECT_EQ(os.findItem(5), 0u);      // empty entry
    EXPECT_EQ(os.findItem(0x1004), 0u); // the item holds another number
    EXPECT_EQ(std::string(os.taskPath(7).constData()), "<UndefTask>");
    const ATArray<uint32_t> numbers = os.itemNumbers();
    ASSERT_EQ(numbers.count(), 2);
    EXPECT_EQ(numbers[0], 3u);
    EXPECT_EQ(numbers[1], 4u);

    // Owners that point at each other end the walk instead of looping.
    put32(0x5000 + 36, 0x6000);
    EXPECT_EQ(os.rootTask(), 0u);
    const std::string path = os.taskPath(0).constData();
    EXPECT_LT(path.size(), 1000u);

    // Bad kernel pointers are ignored.
    put32(kernel + 152, 0x2FFF24);
    EXPECT_EQ(std::string(os.currentTaskName().constData()), "");
    EXPECT_EQ(std::string(os.taskPath(0).constData()), "<UndefTask>");
    EXPECT_FALSE(os.currentTaskIsTopLevel());
    put32(kernel + 172, 0xFFFFFFF0);
    EXPECT_EQ(os.findItem(3), 0u);
    EXPECT_EQ(os.itemNumbers().count(), 0);
    put32(kernel + 172, 0x2FFFFC);
    put32(0x2FFFFC, 0x2FFFF8);
    EXPECT_EQ(os.findItem(0), 0u);
}

TEST_F(osFixture, readStringFromMemoryAndTheSelectedRomBank)
{
    putString(0x100, "hello");
    EXPECT_EQ(std::string(os.readString(0x100).constData()), "hello");
    EXPECT_EQ(std::string(os.readString(0x300000).constData()), "");
    for (uint32_t a = 0x2FFFFD; a < 0x300000; ++a) // no terminator before the end: cut there
        reinterpret_cast<uint8_t *>(memory.data())[a ^ 3] = uint8_t('a' + a - 0x2FFFFD);
    EXPECT_EQ(std::string(os.readString(0x2FFFFD).constData()), "abc");
    uint8_t *romBytes = reinterpret_cast<uint8_t *>(rom.data());
    const std::string bios = "bios", fonts = "font";
    for (size_t i = 0; i < 4; ++i) {
        romBytes[(0x10 + i) ^ 3] = uint8_t(bios[i]);
        romBytes[(0x100010 + i) ^ 3] = uint8_t(fonts[i]);
    }
    EXPECT_EQ(std::string(os.readString(0x03000010).constData()), "bios");
    font = true;
    EXPECT_EQ(std::string(os.readString(0x03000010).constData()), "font");
    // The last bytes of a bank without terminator end at the bank's end.
    for (uint32_t i = 0xFFFFC; i < 0x100000; ++i) romBytes[(0x100000 + i) ^ 3] = 'x';
    EXPECT_EQ(std::string(os.readString(0x030FFFFC).constData()), "xxxx");
}

TEST_F(osFixture, foliosAndTheirFunctionTables)
{
    buildKernel(10);
    const uint32_t folio = 0x8000;
    put32(block0 + 8 * 1, folio);
    // Two functions in the first table and one in the second, just below the folio.
    uint8_t *bytes = reinterpret_cast<uint8_t *>(memory.data());
    bytes[folio + 41] = 2;
    bytes[folio + 42] = 1;
    put32(folio - 4, 0x9001);
    put32(folio - 8, 0x9100);
    put32(folio - 12, 0x9200);
    swi(0x10005, 0, 0);
    EXPECT_EQ(os.folios[1], folio);
    EXPECT_EQ(os.folios[2], 0u);
    ASSERT_EQ(os.folioFunctions.count(), 3);
    EXPECT_EQ(os.folioFunctions.valueAt(os.folioFunctions.indexOf(0x9000)).number, ~0);
    EXPECT_EQ(os.folioFunctions.valueAt(os.folioFunctions.indexOf(0x9100)).number, ~1);
    EXPECT_EQ(os.folioFunctions.valueAt(os.folioFunctions.indexOf(0x9200)).number, 0);
    EXPECT_EQ(os.folioFunctions.valueAt(os.folioFunctions.indexOf(0x9200)).folio, 1);

    // A folio so low in memory that its tables would start below address 0 ends the pass.
    os.clear(true);
    buildKernel(10);
    put32(block0 + 8 * 2, 4);
    bytes[4 + 41] = 5;
    swi(0x20000, 0, 0);
    EXPECT_EQ(os.folios[2], 4u);
}

} // namespace
