// The 3DO's MADAM chip as the ARM sees it: a 2 KB register file behind the window at
// 0x03300000 (offset = address AND 0x7FC). The registers are named below (madamReg). Most are
// plain storage; the others are the rows of devMADAM::registerMap, each with its read and
// write handler.
//
// CLIO's audio and XBUS DMA reach the channel groups through peekReg and pokeReg, from the DSP
// worker thread while "Multy Task DSP" is on: every register word is accessed whole and
// atomically, so both sides always see complete values.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "3do/gfx_cel_engine.h"
#include "3do/register_map.h"
#include "acore/adelegate.h"
#include "machine/device.h"

namespace madamReg {
constexpr uint32_t DebugOutput = 0x000; // writes print the low byte and store nothing; reads 0x01020000
constexpr uint32_t Constant004 = 0x004; // always 0x29
constexpr uint32_t PbusControl = 0x008; // plain; bit 15 arms the control-port transfer at the next line 24
constexpr uint32_t CelState = 0x028;    // reads the CEL engine's state (0 idle, 0x10 busy, 0x30 paused)
// The CEL engine's registers; a word write to the first starts the engine.
constexpr uint32_t CelRegisters = 0x100;
constexpr uint32_t CelRegistersEnd = 0x200;
// 0x400-0x5FF hold 24-bit word addresses and counts: writes and reads are masked to 0xFFFFFC.
// DMA channel groups of 16 bytes {address, count, next address, next count}: CLIO's audio
// input channel n at InputChannels + 16 n (n = 0-12), output channel n at OutputChannels + 16 n
// (n = 0-3). Rewriting a current word clears the matching next word.
constexpr uint32_t InputChannels = 0x400;
constexpr uint32_t OutputChannels = 0x500;
constexpr uint32_t ChannelsEnd = 0x540;
constexpr uint32_t XbusDmaAddress = 0x540;
constexpr uint32_t XbusDmaCount = 0x544;
constexpr uint32_t PbusAddress = 0x570; // control-port destination
constexpr uint32_t PbusLength = 0x574;  // bytes still to transfer; -4 after reset and a transfer
constexpr uint32_t PbusCounter = 0x578; // advanced by 4 per word written
constexpr uint32_t HeadVdl = 0x580;     // writes set the display list head; nothing is stored
// A separate bank of eight words, not saved; ARM writes also set the CEL engine's list
// pointers (current CCB, next CCB, PLUT, source data).
constexpr uint32_t CelListBank = 0x5A0;
constexpr uint32_t CelListBankEnd = 0x5C0;
constexpr uint32_t AddressesEnd = 0x600;
// The matrix engine: M (row r at + 16 r, column c at + 4 c), V, results R0-R3, the 64-bit
// numerator (high word first), the command.
constexpr uint32_t Matrix = 0x600;
constexpr uint32_t MatrixVector = 0x640;
constexpr uint32_t MatrixResults = 0x660;
constexpr uint32_t MatrixNumerator = 0x680;
constexpr uint32_t MatrixCommand = 0x7FC;
constexpr uint32_t WindowEnd = 0x800;
} // namespace madamReg

class devMADAM : public Device {
public:
    // memory: the machine's 3 MB DRAM + VRAM block. kept: a value the machine hands over; no
    // operation reads it.
    devMADAM(const AString &name, Device *parent, uint8_t *memory, int kept);
    ~devMADAM() override;

    void reset() override;

    // The register window's rows, in offset order; offsets in no row are plain registers. A
    // write returns the CEL engine's answer for its registers, else 0.
    using registerRow = registerDecode::row<devMADAM, int>;
    static const registerRow registerMap[];
    static const int registerRows;
    // The row that decodes an offset of the window; null for a plain register.
    static const registerRow *rowAt(uint32_t offset);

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

    // The bank behind CelListBank (not saved).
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

    // One byte per word of the window: 0 for a plain register, else the index of its row + 1.
    static const std::array<uint8_t, madamReg::WindowEnd / 4> registerIndex;

    // The rows' read and write handlers.
    struct handlers;
    void storeStreamWords(uint32_t first, uint32_t count, const uint32_t *words);

    uint8_t *memory = nullptr;
};
