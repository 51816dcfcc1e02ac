// devXBUS: the 3DO's expansion bus behind CLIO. Sixteen device slots, the selection register
// that says which slot the CLIO's XBUS window and the XBUS DMA talk to, and the conversion of
// a device's interrupt request into CLIO's "EXINT". Slot 0 holds the CD-ROM drive, slot 15
// the identification device; the others are empty and answer like an idle bus.
#pragma once

#include "3do/xbus_device.h"
#include "3do/xbus_mei_cd.h"

#include "acore/adelegate.h"

class devXBUS : public Device {
public:
    enum : uint32_t { Exint = 4 }; // CLIO interrupt word 0 bit of the expansion bus

    devXBUS(const AString &name, Device *parent, int cdMediaIndex);
    ~devXBUS() override;

    void reset() override;
    // A device's interrupt request (devNotify::Interrupt) becomes "EXINT"; other requests go up.
    int notify(Device *sender, int code, void *data) override;

    int readSelect();
    int readPoll();
    int readStatus();
    int readData();
    void writeCommand(uint32_t value);
    void writePoll(uint32_t value);
    void writeData(uint32_t value);
    void setSelect(uint32_t value);

    xbusMeiCdDrive cdDrive;
    xbusId identify;
    xbusDevice *slotDevices[16] = {}; // by slot number
    // Low 4 bits: the slot; bit 7: polls show only the low nibble.
    uint8_t selection = 0;
    // CLIO's interrupt raiser: (bits of word 0, bits of word 1).
    ADelegate<void(uint32_t, uint32_t)> raiseInterrupt;

private:
    xbusDevice *selected() const { return slotDevices[selection & 0x0F]; }
};
