// The 3DO's MADAM chip as the ARM sees it: a 2 KB register file behind the window at
// 0x03300000 (offset = address AND 0x7FC). Most registers are plain storage; the others:
//   0x000        debug character output (the low byte); reads 0x01020000
//   0x004        always 0x29
//   0x008        bit 15 arms the control-port transfer at the next line 24
//   0x028        reads the CEL engine's state (0 idle, 0x10 busy, 0x30 paused)
//   0x100-0x1FF  the CEL engine's registers
//   0x400-0x53F  DMA channel groups {address, count, next address, next count}; rewriting a
//                current word clears the matching next word. 24-bit, word aligned
//   0x540-0x5FF  24-bit, word aligned: XBUS DMA (0x540, 0x544), control port (0x570-0x578),
//                0x580 the display list head (not stored), 0x5A0-0x5BF a separate bank; ARM writes also set the CEL engine's list pointers
//   0x600-0x68C  the matrix engine: M, V, results R0-R3 at 0x660, numerator at 0x680/0x684
//   0x7FC        matrix command
//
// CLIO's audio and XBUS DMA reach the channel groups through peekReg and pokeReg, from the DSP
// worker thread while "Multy Task DSP" is on: every register word is accessed whole and
// atomically, so both sides always see complete values.
#pragma once

#include <atomic>
#include <cstdint>

#include "3do/gfx_cel_engine.h"
#include "acore/adelegate.h"
#include "machine/device.h"

class devMADAM : public Device {
public:
    // memory: the machine's 3 MB DRAM + VRAM block. kept: a value the machine hands over; no
    // operation reads it.
    devMADAM(const AString &name, Device *parent, uint8_t *memory, int kept);
    ~devMADAM() override;

    void reset() override;

    // The ARM window. write returns the CEL engine's answer for its registers, else 0.
    int write(uint32_t address, uint32_t value);
    uint32_t read(uint32_t address);
    // Raw register access without side effects or masking of the value.
    void pokeReg(uint32_t offset, uint32_t value);
    uint32_t peekReg(uint32_t offset);

    // The control-port transfer, run at line 24 of every field.
    void pbusTransfer();

    // Bound by the machine.
    ADelegate<void(uint32_t bits0, uint32_t bits1)> raiseInterrupt;
    ADelegate<void(uint32_t address)> setHeadVDL;
    ADelegate<void(uint32_t first, uint32_t bytes)> memoryWritten;

    // The display's picture size, kept by the machine; the light gun's scale.
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;

    int keptValue = 0;
    int addressSpace = -1; // the debugger's "~PBUS" space

    // The CEL engine, the chip's child "CELEngine"; it owns the registers 0x100-0x1FF.
    gfxCELEngine celEngine;

    // State items: the register file and the matrix engine's pending results.
    uint32_t regs[512] = {};
    int32_t matrixPending[4] = {};

    // The bank behind 0x5A0-0x5BF (not saved).
    uint32_t bank[8] = {};

private:
    uint32_t &slot(uint32_t offset);
    uint32_t load(uint32_t offset)
    {
        return std::atomic_ref<uint32_t>(slot(offset)).load(std::memory_order_relaxed);
    }
    void store(uint32_t offset, uint32_t value)
    {
        std::atomic_ref<uint32_t>(slot(offset)).store(value, std::memory_order_relaxed);
    }
    void matrixCommand(uint32_t command);
    void storeStreamWords(uint32_t first, uint32_t count, const uint32_t *words);

    uint8_t *memory = nullptr;
};
