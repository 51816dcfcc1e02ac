/*
 * Forwards each CLIO access to the device in the slot that setSelect chose last, so the selection
 * must be written before the access. An empty slot drops writes and reads as zero, apart from its
 * poll register. The table's devices are members of the bus itself, so the table owns nothing.
 */
#include "3do/xbus.h"

devXBUS::devXBUS(const AString &name, Device *parent, int cdMediaIndex)
    : Device(name, parent), cdDrive(AString("CD-Drive"), this, cdMediaIndex),
      identify(AString("Identify"), this)
{
    slotDevices[0] = &cdDrive;
    slotDevices[15] = &identify;
    registerItem(AString("SelectedDevice"), selection, AString("8@h"));
}

devXBUS::~devXBUS() = default;

void devXBUS::reset()
{
    selection = 0;
    Device::reset();
}

int devXBUS::notify(Device *sender, int code, void *data)
{
    if (code != devNotify::Interrupt) return Device::notify(sender, code, data);
    raiseInterrupt(Exint, 0);
    return 1;
}

int devXBUS::readSelect()
{
    xbusDevice *device = selected();
    return device ? device->readSelect() : 0;
}

int devXBUS::readPoll()
{
    xbusDevice *device = selected();
    const int poll = device ? device->readPoll() : 0x30;
    // The base xbusDevice also answers 0x30, so an empty slot looks like an idle device; with
    // selection bit 7 set, that 0x30 reads as 0x00.
    return (selection & 0x80) ? (poll & 0x0F) : poll;
}

int devXBUS::readStatus()
{
    xbusDevice *device = selected();
    return device ? device->readStatus() : 0;
}

int devXBUS::readData()
{
    xbusDevice *device = selected();
    return device ? device->readData() : 0;
}

void devXBUS::writeCommand(uint32_t value)
{
    if (xbusDevice *device = selected()) device->writeCommand(value & 0xFF);
}

void devXBUS::writePoll(uint32_t value)
{
    if (xbusDevice *device = selected()) device->writePoll(value);
}

void devXBUS::writeData(uint32_t value)
{
    if (xbusDevice *device = selected()) device->writeData(value);
}

void devXBUS::setSelect(uint32_t value)
{
    selection = uint8_t(value);
}
