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

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "machine/device.h"

class cpuARM : public Device {
public:
    // The owner's memory bus: the owner's own member functions for each kind of access. Any
    // of them may be left out; an unbound access is not made (a read then yields 0).
    // Addresses are passed as the program formed them (unaligned, wrapped past 0xFFFFFFFC);
    // the owner decides what they reach. readBlock and writeBlock give direct access to
    // byteCount bytes starting at address, as host-order words, or null when the owner
    // cannot give one (unmapped, device registers, a block that wraps around the address
    // space); the processor then falls back to read32/write32 per word and touches exactly
    // byteCount / 4 words through a pointer it was given.
    template <class Owner>
    struct Bus {
        uint32_t (Owner::*fetch32)(uint32_t address) = nullptr;
        uint32_t (Owner::*read32)(uint32_t address) = nullptr;
        uint8_t (Owner::*read8)(uint32_t address) = nullptr;
        void (Owner::*write32)(uint32_t address, uint32_t value) = nullptr;
        void (Owner::*write8)(uint32_t address, uint8_t value) = nullptr;
        const uint32_t *(Owner::*readBlock)(uint32_t address, uint32_t byteCount) = nullptr;
        uint32_t *(Owner::*writeBlock)(uint32_t address, uint32_t byteCount) = nullptr;
    };

    // Binds the memory bus to the owner, which must be this processor's parent: the accesses
    // are calls on the parent, as direct as a plain member call. Replaces every earlier
    // binding; answers false and binds nothing for an owner that is not the parent.
    //     cpu->bindBus(this, {.fetch32 = &MyMachine::fetchWord, .read32 = &MyMachine::readWord});
    template <class Owner>
    bool bindBus(Owner *owner, const Bus<std::type_identity_t<Owner>> &bus)
    {
        static_assert(std::is_base_of_v<Device, Owner>, "the bus owner must be a Device");
        unbindBus();
        if (!owner || static_cast<Device *>(owner) != parent) return false;
        fetch32 = static_cast<Read32>(bus.fetch32);
        read32 = static_cast<Read32>(bus.read32);
        read8 = static_cast<Read8>(bus.read8);
        write32 = static_cast<Write32>(bus.write32);
        write8 = static_cast<Write8>(bus.write8);
        readBlock = static_cast<ReadBlock>(bus.readBlock);
        writeBlock = static_cast<WriteBlock>(bus.writeBlock);
        return true;
    }
    void unbindBus()
    {
        fetch32 = read32 = nullptr;
        read8 = nullptr;
        write32 = nullptr;
        write8 = nullptr;
        readBlock = nullptr;
        writeBlock = nullptr;
    }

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
    // The bound bus: member-function pointers of the parent's class converted to the common
    // base, called on the parent. A null pointer is an unbound access.
    using Read32 = uint32_t (ADelegateAllow::*)(uint32_t address);
    using Read8 = uint8_t (ADelegateAllow::*)(uint32_t address);
    using Write32 = void (ADelegateAllow::*)(uint32_t address, uint32_t value);
    using Write8 = void (ADelegateAllow::*)(uint32_t address, uint8_t value);
    using ReadBlock = const uint32_t *(ADelegateAllow::*)(uint32_t address, uint32_t byteCount);
    using WriteBlock = uint32_t *(ADelegateAllow::*)(uint32_t address, uint32_t byteCount);
    Write32 write32 = nullptr;
    Write8 write8 = nullptr;
    Read32 read32 = nullptr;
    Read32 fetch32 = nullptr;
    Read8 read8 = nullptr;
    ReadBlock readBlock = nullptr;
    WriteBlock writeBlock = nullptr;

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

    // opcode and setFlags fixed at compile time when not negative, read from the word otherwise.
    template <int form, int opcode = -1, int setFlags = -1>
    void dataProcessing(uint32_t word);
    void writeStatus(uint32_t word, uint32_t value);
    void multiply(uint32_t word);
    void swap(uint32_t word);
    // P, U, B, W and L (bits 24-20) fixed at compile time when fixedBits is not negative.
    template <bool registerOffset, int fixedBits = -1>
    void singleTransfer(uint32_t word);
    void blockTransfer(uint32_t word, uint32_t pc);
    void softwareInterrupt(uint32_t word, uint32_t pc);
    void undefined(uint32_t pc);
    void enterException(uint32_t mode, uint32_t vector, uint32_t returnAddress);

    // The decode table: the handler of every combination of word bits 27-20 and 7-4, run for an
    // instruction whose condition passed. pc is I + 4.
    using Handler = void (*)(cpuARM &cpu, uint32_t word, uint32_t pc);
    template <int form, int opcode, int setFlags>
    static void dataHandler(cpuARM &cpu, uint32_t word, uint32_t pc);
    template <bool registerOffset, int bits>
    static void transferHandler(cpuARM &cpu, uint32_t word, uint32_t pc);
    template <bool registerOffset, size_t... I>
    static constexpr std::array<Handler, 32> transferHandlers(std::index_sequence<I...>);
    static void branchHandler(cpuARM &cpu, uint32_t word, uint32_t pc);
    static void otherHandler(cpuARM &cpu, uint32_t word, uint32_t pc);
    template <int form, size_t... I>
    static constexpr std::array<Handler, 32> dataHandlers(std::index_sequence<I...>);
    static constexpr Handler handlerFor(uint32_t index);
    template <size_t... I>
    static constexpr std::array<Handler, 4096> makeDecodeTable(std::index_sequence<I...>);
};
