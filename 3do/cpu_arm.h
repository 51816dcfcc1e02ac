// ARM60 processor of the 3DO: an interpreter of the 32-bit ARMv3 instruction set
// (modes USER, FIQ, IRQ, SVC, ABORT, UNDEF; no Thumb, no halfword transfers, no long
// multiplies, no coprocessors).
//
// The core knows nothing of the machine around it. Every instruction fetch and every data
// access goes through member functions of the processor's parent device that the owner binds
// into the seven memory delegates; a SWI hook and a mode-change hook tell the owner about
// software interrupts and mode switches. One call of step() runs one instruction and returns
// the clock units it took; interrupts are entered by the owner.
#pragma once

#include <cstdint>

#include "machine/device.h"

class cpuARM : public Device {
public:
    // Memory delegates: plain member-function pointers (function and this-adjustment) of the
    // parent device's class, converted to the common base. The owner binds them as, for example,
    //   cpu->read32 = static_cast<cpuARM::Read32>(&MyMachine::readWord);
    // They are called on the parent, so a processor whose delegates are bound has one.
    // A null pointer is an unbound delegate: it is not called (a read then yields 0).
    // Addresses are passed as the program formed them (unaligned, wrapped past 0xFFFFFFFC);
    // the owner decides what they reach.
    using Read32 = uint32_t (ADelegateAllow::*)(uint32_t address);
    using Read8 = uint8_t (ADelegateAllow::*)(uint32_t address);
    using Write32 = void (ADelegateAllow::*)(uint32_t address, uint32_t value);
    using Write8 = void (ADelegateAllow::*)(uint32_t address, uint8_t value);
    // Direct access to byteCount bytes starting at address, as host-order words, or null when
    // the owner cannot give one (unmapped, device registers, a block that wraps around the
    // address space); the processor then falls back to read32/write32 per word. The processor
    // touches exactly byteCount / 4 words through the pointer.
    using ReadBlock = const uint32_t *(ADelegateAllow::*)(uint32_t address, uint32_t byteCount);
    using WriteBlock = uint32_t *(ADelegateAllow::*)(uint32_t address, uint32_t byteCount);

    // Program status register fields.
    enum : uint32_t {
        flagN = 0x80000000u,
        flagZ = 0x40000000u,
        flagC = 0x20000000u,
        flagV = 0x10000000u,
        flagI = 0x80u,
        flagF = 0x40u,
        modeMask = 0x1Fu,
        modeUSER = 0x10u,
        modeFIQ = 0x11u,
        modeIRQ = 0x12u,
        modeSVC = 0x13u,
        modeABORT = 0x17u,
        modeUNDEF = 0x1Bu,
    };
    // Bank numbers: the index of a mode's saved status register in spsr.
    enum : uint8_t {
        bankUSER = 0,
        bankFIQ = 1,
        bankIRQ = 2,
        bankSVC = 3,
        bankABORT = 4,
        bankUNDEF = 5,
        noBank = 255
    };

    cpuARM(const AString &name, Device *parent);
    ~cpuARM() override;

    void reset() override;

    // Executes the instruction at PC and returns its clock units.
    int step();

    // Register n (0-15) as `mode` sees it; mode < 0 means the current view. Null for n outside 0-15.
    uint32_t *getReg(int n, int mode);
    // cpsr, or for mode USER while another mode is current, the status saved on entering it.
    uint32_t *getPSR(int mode);
    // Parks the live banked registers of the current mode and makes those of newMode live.
    void switchBanks(uint32_t newMode);
    void setCPSR(uint32_t value);
    uint32_t userReg(int n) const;
    void setUserReg(int n, uint32_t value);

    // Mode (cpsr & 0x1F) -> bank number, noBank for the 26 values that are no mode.
    static uint8_t bankOf(uint32_t mode) { return bankTable[mode & modeMask]; }

    ADelegate<void(uint32_t newCpsr)> modeHook; // after every mode write, exception entry and reset
    ADelegate<bool(uint32_t comment)> swiHook;  // every executed SWI; answers whether it was handled
    bool swiDefault = false;                    // the SWI answer while swiHook has no object

    Write32 write32 = nullptr;
    Write8 write8 = nullptr;
    Read32 read32 = nullptr;
    Read32 fetch32 = nullptr;
    Read8 read8 = nullptr;
    ReadBlock readBlock = nullptr;
    WriteBlock writeBlock = nullptr;

    uint32_t gpr[16] = {};     // R0-R15 of the current mode; R15 = PC
    uint32_t userBank[7] = {}; // USER R8-R14 while another mode's copies are live
    uint32_t svcBank[2] = {};
    uint32_t abtBank[2] = {};
    uint32_t fiqBank[7] = {}; // FIQ R8-R14
    uint32_t irqBank[2] = {};
    uint32_t undBank[2] = {};
    uint32_t spsr[6] = {}; // by bank number; slot 0 (USER) has no architectural meaning
    uint32_t cpsr = 0;
    int32_t cycles = 0;        // clock units of the instruction in progress, counted negative
    uint32_t shifterCarry = 0; // carry-out of the last barrel-shifter operation

    // Barrel shifter: type 0 LSL, 1 LSR, 2 ASR, 3 ROR, 4 RRX; sets shifterCarry.
    uint32_t shift(uint32_t value, uint32_t amount, uint32_t type);

private:
    static const uint8_t bankTable[32];
    static const uint16_t conditionTable[16];

    ADelegateAllow *bus() const { return parent; }
    uint32_t fetch(uint32_t address) { return fetch32 ? (bus()->*fetch32)(address) : 0; }
    uint32_t load32(uint32_t address) { return read32 ? (bus()->*read32)(address) : 0; }
    uint8_t load8(uint32_t address) { return read8 ? (bus()->*read8)(address) : 0; }
    void store32(uint32_t address, uint32_t value)
    {
        if (write32) (bus()->*write32)(address, value);
    }
    void store8(uint32_t address, uint8_t value)
    {
        if (write8) (bus()->*write8)(address, value);
    }
    void callModeHook();
    uint32_t *stackBank(uint8_t bank); // where a bank parks R13 and R14

    void registerItems();

    template <int form>
    void dataProcessing(uint32_t word);
    void writeStatus(uint32_t word, uint32_t value);
    void multiply(uint32_t word);
    void swap(uint32_t word);
    template <bool registerOffset>
    void singleTransfer(uint32_t word);
    void blockTransfer(uint32_t word, uint32_t pc);
    void softwareInterrupt(uint32_t word, uint32_t pc);
    void undefined(uint32_t pc);
    void enterException(uint32_t mode, uint32_t vector, uint32_t returnAddress);
};
