// ColecoVision: a Z80 with an 8 KB system ROM, a 32 KB cartridge window and 1 KB of RAM
// mirrored eight times, a TMS9918A whose frame interrupt drives the processor's NMI, an
// SN76489, and two controllers that each carry a joystick with two fire buttons and a
// 12-key keypad, read through one port in two modes.
//
// Memory map:                              Ports (writes decode A & 0xE1, reads A & 0xE3):
//   0x0000-0x1FFF  system ROM                0x80-0x9F  write: keypad mode
//   0x2000-0x5FFF  open bus (0xFF)           0xA0-0xBF  video data (even), control (odd)
//   0x6000-0x7FFF  RAM, 1 KB mirrored        0xC0-0xDF  write: joystick mode
//   0x8000-0xFFFF  cartridge                 0xE0-0xFF  write: sound; read: controller
//                                                        1 (A1 = 0) or 2 (A1 = 1)
#pragma once

#include <cstdint>

#include "8bit/cpu_z80.h"
#include "8bit/sg_sn76489an.h"
#include "8bit/vdlp_tms99xxa.h"
#include "machine/platform.h"
#include "machine/platform_desc.h"

class platformCV : public Platform {
public:
    platformCV();
    ~platformCV() override;

    // The options in index order: the position in description().options and the index of
    // setOption.
    enum optionIndex : int { OptionNotAllSprites, OptionCount };
    static platformDesc description();

    void reset() override;
    bool valueChanged(const AString &itemName) override;
    int notify(Device *sender, int code, void *data) override;
    void setOption(int index, int value) override;
    void runFrame() override;
    void presentFrame(bool rebuild) override;

    uint8_t readMemory(uint16_t address);
    void writeMemory(uint16_t address, uint8_t value);
    uint8_t readPort(uint16_t port);
    void writePort(uint16_t port, uint8_t value);

    // Cycles in one frame: 262 lines of 228 processor cycles (with the 3.58 MHz clock).
    static constexpr int kFrameCycles = 59659;
    static constexpr int kCyclesPerLine = 228;
    static constexpr int kCyclesPerSample = 81;
    // The longest instruction (23 cycles) plus an NMI (11), with room to spare: a restored
    // accumulator above one line or one sample by more than this is not a state the frame
    // loop leaves behind.
    static constexpr int kInstructionSlack = 64;

    uint8_t bios[8192];
    uint8_t cartridge[32768];
    uint8_t ram[1024];
    vdlpTMS99XXA video;
    int32_t vdlpTicks = 0;
    sgSN76489AN sound;
    int32_t sgTicks = 0;
    uint8_t inputSelector = 1;
    cpuZ80 cpu;
    bool nmiPending = false;
    int32_t execCounter = 0;

private:
    uint8_t readController(int index);
};
