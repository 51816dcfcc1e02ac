// The SPORT unit's page copies and fills on a VRAM image, with the machine's side of the
// transfer notification and the page-written report recorded in order.
#include "3do/dev_sport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/state_conformance.h"

namespace {

struct SportMachine : Device {
    std::vector<uint32_t> vram = std::vector<uint32_t>(0x40000, 0);
    devSPORT *sport = nullptr;
    std::vector<std::string> events;
    std::vector<sportTransfer> transfers;
    std::vector<int> pages;
    uint32_t firstWordAtNotify = 0; // the destination's first word when the notification came

    SportMachine() : Device("3DO", nullptr)
    {
        sport = new devSPORT("SPORT", this, reinterpret_cast<uint8_t *>(vram.data()), 7);
        sport->pageWritten.bind(this, &SportMachine::vramPageWritten);
    }
    int notify(Device *sender, int code, void *data) override
    {
        EXPECT_EQ(sender, sport);
        if (code != devNotify::VramPageChange) return 0;
        const sportTransfer &transfer = *static_cast<sportTransfer *>(data);
        transfers.push_back(transfer);
        firstWordAtNotify = vram[transfer.destination / 4];
        events.push_back("notify");
        return 0;
    }
    void vramPageWritten(int page)
    {
        pages.push_back(page);
        events.push_back("written");
    }
    uint32_t *page(int k) { return vram.data() + 512 * k; }
    void fillPage(int k, uint32_t seed)
    {
        for (int i = 0; i < 512; ++i) page(k)[i] = seed + uint32_t(i) * 0x01010101u;
    }
};

TEST(devSPORT, CopyUnderMasks)
{
    struct Case {
        const char *what;
        uint32_t mask;
        bool wholePage; // the destination becomes the source
    } cases[] = {
        {"all ones copies the page", 0xFFFFFFFFu, true},
        {"zero takes every source bit", 0, true},
        {"low half kept", 0x0000FFFFu, false},
        {"alternate bits", 0xAAAAAAAAu, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SportMachine machine;
        machine.fillPage(4, 0x11223344u);
        machine.fillPage(8, 0xA0B0C0D0u);
        const std::vector<uint32_t> before(machine.page(8), machine.page(8) + 512);
        // A read at window offset 0x10 latches page 4; a write at 0x20 copies onto page 8.
        EXPECT_EQ(machine.sport->latchSource(0x10), 0u);
        EXPECT_EQ(machine.sport->source, 4u * 512);
        machine.sport->write(0x20, c.mask);
        EXPECT_EQ(machine.sport->destination, 4096u);
        for (int i = 0; i < 512; ++i) {
            const uint32_t source = machine.page(4)[i];
            const uint32_t expected =
                c.wholePage ? source : (before[size_t(i)] & c.mask) | (source & ~c.mask);
            ASSERT_EQ(machine.page(8)[i], expected) << i;
        }
        EXPECT_EQ(machine.page(9)[0], 0u); // nothing beyond the page
        ASSERT_EQ(machine.transfers.size(), 1u);
        EXPECT_EQ(machine.transfers[0].flash, 0);
        EXPECT_EQ(machine.transfers[0].destination, 8u * 2048);
        EXPECT_EQ(machine.transfers[0].value, 4u * 2048);
        EXPECT_EQ(machine.transfers[0].mask, c.mask);
        EXPECT_EQ(machine.firstWordAtNotify, before[0]); // told before the page changes
        EXPECT_EQ(machine.events, (std::vector<std::string>{"notify", "written"}));
        EXPECT_EQ(machine.pages, std::vector<int>{8});
    }
}

TEST(devSPORT, FlashFillUnderMasks)
{
    struct Case {
        uint32_t mask;
        uint32_t word, expected; // one destination word before and after
    } cases[] = {
        {0xFFFFFFFFu, 0x55555555u, 0x12345678u},
        {0x00000000u, 0x55555555u, 0x12345678u},
        {0x0000FFFFu, 0x55555555u, 0x12345555u}, // low bits kept, high bits from the colour
        {0xF0F0F0F0u, 0xFFFFFFFFu, 0xF2F4F6F8u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask);
        SportMachine machine;
        for (int i = 0; i < 512; ++i) machine.page(3)[i] = c.word;
        machine.sport->write(0x2000, 0x12345678u); // the colour: no VRAM change
        EXPECT_EQ(machine.sport->color, 0x12345678u);
        EXPECT_TRUE(machine.events.empty());
        machine.sport->write(0x4000 + 4 * 3, c.mask);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(machine.page(3)[i], c.expected) << i;
        EXPECT_EQ(machine.page(2)[511], 0u);
        EXPECT_EQ(machine.page(4)[0], 0u);
        ASSERT_EQ(machine.transfers.size(), 1u);
        EXPECT_EQ(machine.transfers[0].flash, 1);
        EXPECT_EQ(machine.transfers[0].destination, 3u * 2048);
        EXPECT_EQ(machine.transfers[0].value, 0x12345678u);
        EXPECT_EQ(machine.firstWordAtNotify, c.word);
        EXPECT_EQ(machine.events, (std::vector<std::string>{"notify", "written"}));
        EXPECT_EQ(machine.sport->destination, 0u); // only copies set it
    }
}

TEST(devSPORT, OffsetDecoding)
{
    SportMachine machine;
    machine.fillPage(0, 1);
    // Operations 0x6000 .. 0xE000 do nothing.
    for (uint32_t offset = 0x6000; offset < 0x10000; offset += 0x1FFC) machine.sport->write(offset, 0);
    EXPECT_TRUE(machine.events.empty());
    EXPECT_EQ(machine.page(0)[5], 1 + 5 * 0x01010101u);
    // Bits 11-12 of the offset do not select the page.
    machine.sport->latchSource(0);
    machine.sport->write(0x1800 + 4 * 2, 0xFFFFFFFFu);
    EXPECT_EQ(machine.pages, std::vector<int>{2});
    EXPECT_EQ(machine.page(2)[5], 1 + 5 * 0x01010101u);
    // The latch answers the previous source.
    machine.sport->latchSource(0x7FC);
    EXPECT_EQ(machine.sport->latchSource(0), 511u * 512);
}

TEST(devSPORT, SourcesBeyondVramWrap)
{
    // A read high in the window latches pages 512-2047; a restored state can hold any value.
    // Either way the copy takes its source from inside VRAM, wrapped to the 512 pages.
    struct Case {
        const char *what;
        uint32_t source;
        int page;
    } cases[] = {
        {"latched page 512", 512u * 512, 0},
        {"latched page 2047", 2047u * 512, 511},
        {"restored garbage", 0xFFFFFFFFu, 511},
        {"restored inside a page", 5u * 512 + 17, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SportMachine machine;
        machine.fillPage(c.page, 0xC0DE0000u);
        ATHash<AString, AData> state = captureState(*machine.sport);
        state[AString("Source")] = AData(reinterpret_cast<const char *>(&c.source), 4);
        ASSERT_TRUE(machine.sport->loadState(state, 0));
        machine.sport->write(4 * 100, 0xFFFFFFFFu);
        EXPECT_EQ(machine.page(100)[7], machine.page(c.page)[7]);
        ASSERT_EQ(machine.transfers.size(), 1u);
        EXPECT_EQ(machine.transfers[0].value, uint32_t(c.page) * 2048);
    }
    SportMachine machine;
    EXPECT_EQ(machine.sport->latchSource(0x1FFC), 0u);
    EXPECT_EQ(machine.sport->source, 2047u * 512);
}

TEST(devSPORT, UnboundReportAndResetAndState)
{
    std::vector<uint32_t> vram(0x40000, 0);
    devSPORT sport("SPORT", nullptr, reinterpret_cast<uint8_t *>(vram.data()), 3);
    EXPECT_EQ(sport.keptValue, 3);
    sport.write(0x2000, 9);
    sport.write(0x4000, 0xFFFFFFFFu); // no parent, no delegate: still fills
    EXPECT_EQ(vram[511], 9u);
    sport.latchSource(0x40);
    sport.write(0x8, 0xFFFFFFFFu);
    expectStateConformance(sport);
    sport.reset();
    EXPECT_EQ(sport.color, 0u);
    EXPECT_EQ(sport.source, 0u);
    EXPECT_EQ(sport.destination, 0u);
}

} // namespace
