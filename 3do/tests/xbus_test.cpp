// The XBUS: slot selection and the idle answers of empty slots, the identification device's
// command protocol and interrupt, the byte FIFOs' ring rules and their checked state, and
// the shared state-conformance check of every bus device.
#include "3do/xbus.h"

#include "testsupport/state_conformance.h"

#include <gtest/gtest.h>

namespace {

// Receives the bus interrupt delegate, counting calls and keeping the last two words, so a test
// can prove that an interrupt came and also that none did.
struct InterruptLine : ADelegateAllow {
    void raise(uint32_t word0, uint32_t word1)
    {
        ++count;
        lastWord0 = word0;
        lastWord1 = word1;
    }
    int count = 0;
    uint32_t lastWord0 = 0, lastWord1 = 0;
};

// The line is declared before the bus, so it is destroyed after it and the bound pointer stays
// valid for the device's whole life.
struct Bus {
    Bus() : xbus(AString("XBUS"), nullptr, 0)
    {
        // Bound before the reset, so an interrupt raised by the reset would be counted and would
        // break the zero counts expected later.
        xbus.raiseInterrupt.bind(&line, &InterruptLine::raise);
        xbus.reset();
    }
    void command(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) xbus.writeCommand(b);
    }
    InterruptLine line;
    devXBUS xbus;
};

TEST(XBus, SelectionAndEmptySlots)
{
    Bus bus;
    EXPECT_EQ(bus.xbus.readPoll(), 0x0F); // the CD drive after reset
    struct Case {
        uint32_t select;
        int poll;
    };
    // All cases run on one bus without a reset between them, so each select has to replace the
    // previous one completely.
    const Case cases[] = {
        {0x8F, 0x0F},                // the identification device, low nibble only
        {0x0F, 0x0F},  {0x83, 0x00}, // empty slot with bit 7
        {0x03, 0x30},                // empty slot
        {0x100, 0x0F},               // only the low 8 bits are kept: slot 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.select);
        bus.xbus.setSelect(c.select);
        EXPECT_EQ(bus.xbus.readPoll(), c.poll);
    }
    // An empty slot gets the same seven bytes that make slot 15 answer, with all four low poll
    // bits set; still nothing is queued and no interrupt comes.
    bus.xbus.setSelect(0x05);
    bus.command({0x83, 0, 0, 0, 0, 0, 0});
    bus.xbus.writePoll(0x0F);
    bus.xbus.writeData(1);
    EXPECT_EQ(bus.xbus.readStatus(), 0);
    EXPECT_EQ(bus.xbus.readData(), 0);
    EXPECT_EQ(bus.xbus.readSelect(), 0);
    EXPECT_EQ(bus.line.count, 0);

    bus.xbus.reset();
    EXPECT_EQ(bus.xbus.selection, 0);
}

TEST(XBus, IdentifyCommand)
{
    for (uint8_t enable : {0x0, 0x1}) {
        SCOPED_TRACE(int(enable));
        Bus bus;
        bus.xbus.setSelect(15);
        EXPECT_EQ(bus.xbus.readPoll(), 0x0F);
        bus.xbus.writePoll(enable);
        EXPECT_EQ(bus.line.count, 0);
        // The command runs only when its seventh byte arrives. Until then the bytes are merely
        // counted and poll bit 0x10, status waiting, stays clear.
        bus.command({0x83, 0, 0, 0, 0, 0}); // six bytes stay queued
        EXPECT_EQ(bus.xbus.identify.commandFIFO.count(), 6);
        EXPECT_EQ(bus.xbus.readPoll() & 0x10, 0);
        bus.command({0});
        EXPECT_EQ(bus.xbus.identify.commandFIFO.count(), 0);
        // The poll now joins the waiting bit with the enable bit written before: 0x11 with
        // interrupts on, 0x10 with them off.
        EXPECT_EQ(bus.xbus.readPoll(), 0x10 | enable);
        EXPECT_EQ(bus.line.count, enable ? 1 : 0);
        if (enable) {
            EXPECT_EQ(bus.line.lastWord0, devXBUS::Exint);
        }
        std::vector<int> status;
        // Twelve reads drain the answer exactly, the echoed command byte and then eleven ones. Bit
        // 0x10 must then drop and a further read give 0.
        for (int i = 0; i < 12; ++i) status.push_back(bus.xbus.readStatus());
        EXPECT_EQ(status, (std::vector<int>{0x83, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
        EXPECT_EQ(bus.xbus.readPoll() & 0x10, 0);
        EXPECT_EQ(bus.xbus.readStatus(), 0);
    }
}

TEST(XBus, IdentifyOtherCommandsAndLateEnable)
{
    Bus bus;
    bus.xbus.setSelect(15);
    bus.command({0x42, 1, 2, 3, 4, 5, 6}); // consumed silently
    EXPECT_EQ(bus.xbus.readPoll(), 0x0F);
    EXPECT_EQ(bus.xbus.readStatus(), 0);
    // The poll reads 0x0F after the reset, so bit 0 has to be cleared first for the command to
    // finish without an interrupt.
    bus.xbus.writePoll(0);
    bus.command({0x83, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bus.line.count, 0);
    bus.xbus.writePoll(1); // status waiting: the interrupt is raised at once
    EXPECT_EQ(bus.line.count, 1);
    bus.xbus.writePoll(1); // and again on every change that passes the test
    EXPECT_EQ(bus.line.count, 2);
}

TEST(XBus, FifoRing)
{
    devFIFO<unsigned char> fifo(AString("F"), nullptr, 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(fifo.push(uint8_t(i + 1)), 1);
    EXPECT_EQ(fifo.push(99), 0);
    EXPECT_EQ(fifo.count(), 15);
    EXPECT_EQ(fifo.freeSpace(), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fifo.pop(), i + 1);
    // Five bytes, 11 to 15, are still queued, so ten more fill the ring to 15 again and carry the
    // write index past the end of the storage.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fifo.push(uint8_t(100 + i)), 1); // wraps
    EXPECT_EQ(fifo.count(), 15);
    EXPECT_EQ(fifo.front(), 11);
    std::vector<int> rest;
    while (!fifo.isEmpty()) rest.push_back(fifo.pop());
    EXPECT_EQ(rest, (std::vector<int>{11, 12, 13, 14, 15, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
    EXPECT_EQ(fifo.pop(), 0);
    EXPECT_EQ(fifo.count(), 0);
}

TEST(XBus, FifoIndicesFromAStateAreChecked)
{
    devFIFO<unsigned char> fifo(AString("F"), nullptr, 15);
    fifo.push(7);
    const ATHash<AString, AData> good = captureState(fifo);
    for (int32_t bad : {16, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(bad);
        // One index is spoiled at a time, so each needs a check of its own to refuse the state.
        for (const char *item : {"Up", "Down"}) {
            ATHash<AString, AData> state = good;
            state.insert(AString(item), AData(&bad, 4));
            devFIFO<unsigned char> target(AString("F"), nullptr, 15);
            // Two bytes are queued beforehand to show that a refused load leaves the old contents
            // and indices as they were.
            target.push(1);
            target.push(2);
            EXPECT_FALSE(target.loadState(state, target.stateVersion()));
            EXPECT_EQ(target.count(), 2);
            EXPECT_EQ(target.pop(), 1);
        }
    }
    // The unaltered state loads, which shows that the refusals above come from the changed index
    // alone.
    devFIFO<unsigned char> target(AString("F"), nullptr, 15);
    EXPECT_TRUE(target.loadState(good, target.stateVersion()));
    EXPECT_EQ(target.pop(), 7);
}

TEST(XBus, StateConformance)
{
    Bus bus;
    // The state is checked with an answer waiting, so the status FIFO is not empty when it is
    // saved.
    bus.xbus.setSelect(15);
    bus.command({0x83, 0, 0, 0, 0, 0, 0});
    expectStateConformance(bus.xbus);
    EXPECT_NE(bus.xbus.findChild(AString("CD-Drive")), nullptr);
    EXPECT_NE(bus.xbus.findChild(AString("Identify/StatusFIFO")), nullptr);
    EXPECT_NE(bus.xbus.findChild(AString("CD-Drive/DataFIFO")), nullptr);
}

} // namespace
