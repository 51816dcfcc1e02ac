/*
 * Gives bus devices their idle defaults and the shared interrupt test, and implements the
 * identification device. That device gathers command bytes in one FIFO and keeps its answer in
 * another, with StatusWaiting set until the last status byte is read.
 */
#include "3do/xbus_device.h"

void xbusDevice::tick(int) {}

int xbusDevice::readStatus()
{
    return 0;
}

void xbusDevice::writeCommand(uint32_t) {}

int xbusDevice::readPoll()
{
    return 0x30;
}

void xbusDevice::writePoll(uint32_t) {}

int xbusDevice::readData()
{
    return 0;
}

void xbusDevice::writeData(uint32_t) {}

int xbusDevice::readSelect()
{
    return 0;
}

void xbusDevice::interruptTest(uint8_t poll)
{
    const uint8_t status = StatusWaiting | StatusInterruptEnable;
    const uint8_t data = DataWaiting | DataInterruptEnable;
    if ((poll & status) == status || (poll & data) == data) notify(this, devNotify::Interrupt, nullptr);
}

xbusId::xbusId(const AString &name, Device *parent)
    : xbusDevice(name, parent), statusFIFO(AString("StatusFIFO"), this, 15),
      commandFIFO(AString("CommandFIFO"), this, 15)
{
    registerItem(AString("PollReg"), poll, AString("8@h"));
}

xbusId::~xbusId() = default;

void xbusId::reset()
{
    poll = 0x0F;
    xbusDevice::reset();
}

int xbusId::readPoll()
{
    return poll;
}

void xbusId::writePoll(uint32_t value)
{
    // Writes reach just the low nibble, where the enables sit. Enabling while a flag waits raises
    // the interrupt at once: 0x1E written with 0x0F becomes 0x1F and passes the test.
    poll = uint8_t((poll & 0xF0) | (value & 0x0F));
    interruptTest(poll);
}

int xbusId::readStatus()
{
    const int value = statusFIFO.pop();
    if (statusFIFO.isEmpty()) poll &= uint8_t(~StatusWaiting);
    return value;
}

void xbusId::writeCommand(uint32_t value)
{
    // Commands are seven bytes; the seventh completes whatever came before.
    if (commandFIFO.count() < 7) commandFIFO.push(uint8_t(value));
    if (commandFIFO.count() <= 6) return;
    // The pop takes the first byte, the command code; the other six are discarded by the clear
    // below.
    if (commandFIFO.pop() == 0x83) {
        statusFIFO.clear();
        statusFIFO.push(0x83);
        for (int i = 0; i < 11; ++i) statusFIFO.push(0x01);
        poll |= StatusWaiting;
    }
    commandFIFO.clear();
    interruptTest(poll);
}
