// Sega SG-1000, Master System and Game Gear: one machine for the three. A Z80, the Sega VDP
// (the TMS9918A modes plus Mode 4; on the Game Gear a 160 x 144 window and 12-bit colours),
// an SN76489, 8 KB of system RAM, up to 4 MB of cartridge behind one of eight mappers and
// 64 KB of cartridge RAM. There is no system ROM: the cartridge starts with the processor
// and the VDP in the state a boot ROM leaves.
//
// Ports, decoded by A7, A6 and A0:            Z80 cycles to chip clocks:
//   0x00-0x3F  I/O control (odd); Game Gear     one sound sample every 81 cycles,
//              START and serial                 one VDP pixel clock every 1.5 cycles
//   0x40-0x7F  read V/H counter, write sound    (kept in tenths of a pixel clock)
//   0x80-0xBF  VDP data (even), control (odd)
//   0xC0-0xFF  joypad ports A (even), B (odd)
//
// The VDP's interrupt line is level-triggered and polled after every pixel clock; START on
// the Master System is the PAUSE button on the NMI, on the Game Gear a bit of port 0x00.
#pragma once

#include <cstdint>
#include <memory>

#include "8bit/cpu_z80.h"
#include "8bit/sg_sn76489an.h"
#include "8bit/vdlp_tms99xxa.h"
#include "machine/platform.h"
#include "machine/platform_desc.h"

class platformSMS : public Platform {
public:
    platformSMS();
    ~platformSMS() override;

    // The options in index order: the position in description().options and the index of
    // setOption.
    enum optionIndex : int { OptionNotAllSprites, OptionCount };
    static platformDesc description();

    void reset() override;
    bool valueChanged(const AString &itemName) override;
    void event(int code) override;
    int notify(Device *sender, int code, void *data) override;
    void setOption(int index, int value) override;
    void runFrame() override;
    void presentFrame(bool rebuild) override;

    uint8_t readPort(uint16_t port);
    void writePort(uint16_t port, uint8_t value);

    // ---- cartridge mappers ----
    // Chooses the kind from the image size and the digest lists and binds the processor's
    // memory delegates to its pair.
    void selectMapper(const AString &digest);
    void bindMapper();
    // Points the processor's direct pages at what the mapper shows now; called whenever a
    // mapper register changes.
    void mapMemory();
    static int32_t bankMaskFor(int32_t size);

    // The pair for every kind, branching at each access.
    uint8_t readMemory(uint16_t address);
    void writeMemory(uint16_t address, uint8_t value);
    uint8_t readMapper0(uint16_t address);
    void writeMapper0(uint16_t address, uint8_t value);
    uint8_t readMapper1(uint16_t address);
    void writeMapper1(uint16_t address, uint8_t value);
    uint8_t readMapper2(uint16_t address);
    void writeMapper2(uint16_t address, uint8_t value);
    uint8_t readMapper3(uint16_t address);
    void writeMapper3(uint16_t address, uint8_t value);
    uint8_t readMapper4(uint16_t address);
    void writeMapper4(uint16_t address, uint8_t value);
    uint8_t readMapper5(uint16_t address);
    void writeMapper5(uint16_t address, uint8_t value);
    uint8_t readMapper6(uint16_t address);
    void writeMapper6(uint16_t address, uint8_t value);
    uint8_t readMapper7(uint16_t address);
    void writeMapper7(uint16_t address, uint8_t value);

    void findHeader();
    int pollInput();
    void passOwedClocks();

    static constexpr int kFrameCycles = 59659;
    static constexpr int kCyclesPerSample = 81;
    static constexpr int32_t kCartridgeBytes = 4194304;
    // Saved accumulators beyond about one instruction's worth are refused (see valueChanged).
    static constexpr int kInstructionSlack = 64;

    uint8_t startState = 0xFF;
    uint8_t portA = 0xFF;
    uint8_t portB = 0x3F;
    bool gameGear = false;
    bool ramFill = false;
    int32_t mapperKind = 1;
    int32_t regionCode = 0;
    std::unique_ptr<uint8_t[]> cartridge; // kCartridgeBytes, zero beyond the image
    int32_t cartridgeSize = 0;
    int32_t bankMask = 0;
    uint8_t ram[8192];
    uint8_t cartridgeRam[65536];
    // [0]-[5] mapper registers, [6]-[11] unused (a write to the Game Gear's port 0x06 is
    // ignored, the chip mixes to both sides), [12] Game Gear serial control, [13] Game Gear port 1, [14] I/O control (port 0x3F),
    // [15] the latched H counter.
    uint8_t regs[16] = {};
    vdlpTMS99XXA video;
    int32_t videoTicks = 0;
    sgSN76489AN sound;
    int32_t soundTicks = 0;
    cpuZ80 cpu;
    int32_t execCounter = 0;
    // Set by every port access: the frame loop then looks at the interrupt line again.
    bool portTouched = false;

private:
    int regionNibble() const { return regionCode < 0 ? regionCode & 15 : 0; }
    bool japanese() const { return regionNibble() == 3 || regionNibble() == 5; }
    bool interruptLine() const
    {
        const uint8_t *r = video.regs;
        return ((r[vdlpTMS99XXA::ISTAT] & 1) && (r[0] & 0x10)) ||
               ((r[vdlpTMS99XXA::STATUS] & 0x80) && (r[1] & 0x20));
    }

    uint8_t rom16(uint8_t bank, uint16_t address) const
    {
        return cartridge[(bank & bankMask) * 0x4000 + (address & 0x3FFF)];
    }
    uint8_t rom8(uint8_t bank, uint16_t address) const
    {
        return cartridge[(bank & (2 * bankMask + 1)) * 0x2000 + (address & 0x1FFF)];
    }
    uint8_t &cram16(bool upperHalf, uint16_t address)
    {
        return cartridgeRam[(upperHalf ? 0x4000 : 0) + (address & 0x3FFF)];
    }
    uint8_t &cram8(uint8_t bank, uint16_t address)
    {
        return cartridgeRam[(bank & 7) * 0x2000 + (address & 0x1FFF)];
    }
    uint8_t readSlots8k(uint16_t address) const;
};
