// Zilog Z80 interpreter shared by the ColecoVision and the Sega 8-bit machines.
//
// The processor owns no memory: every byte it reads or writes, in memory or on
// a port, goes through one of the four delegates that the owning machine binds
// right after construction. step() runs one instruction and returns its cost in
// T-states, memory (3) and port (4) accesses included.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "machine/platform.h"

// Main register pairs, laid out as the saved "GPR" item: the first-named register of each
// pair is the high byte.
struct z80Registers {
    uint16_t BC, DE, HL, AF, IX, IY, SP;
};
// Alternate pairs BC', DE', HL', AF', laid out as "AltGPR".
struct z80AltRegisters {
    uint16_t altBC, altDE, altHL, altAF;
};
static_assert(sizeof(z80Registers) == 14 && sizeof(z80AltRegisters) == 8,
              "register files are saved unpadded");

// The register files are bases so that the instructions name the pairs directly.
class cpuZ80 : public Device, public z80Registers, public z80AltRegisters {
public:
    cpuZ80(const AString &name, Platform *owner, int variant);
    ~cpuZ80() override;

    void reset() override;
    bool loadState(const ATHash<AString, AData> &saved, int version) override;

    // Register state a Master System cartridge expects when it starts without a system ROM.
    void initAfterBios();

    int step();
    int nmi();
    int irq(uint8_t bus);

    int32_t variant;

    // The owner's memory and port bus: its own member functions for each kind of access. An
    // access left out is not made (a read then yields 0).
    template <class Owner>
    struct Bus {
        uint8_t (Owner::*memRead)(uint16_t address) = nullptr;
        void (Owner::*memWrite)(uint16_t address, uint8_t value) = nullptr;
        uint8_t (Owner::*ioRead)(uint16_t port) = nullptr;
        void (Owner::*ioWrite)(uint16_t port, uint8_t value) = nullptr;
    };
    // Binds the whole bus to the owner, which must be this processor's parent, replacing every
    // earlier binding; answers false and leaves every access unbound for an owner that is
    // not the parent.
    //     cpu->bindBus(this, {.memRead = &MyMachine::read, .memWrite = &MyMachine::write});
    template <class Owner>
    bool bindBus(Owner *owner, const Bus<std::type_identity_t<Owner>> &bus)
    {
        static_assert(std::is_base_of_v<Device, Owner>, "the bus owner must be a Device");
        unbindBus();
        if (!owner || static_cast<Device *>(owner) != parent) return false;
        memRead.bind(owner, bus.memRead);
        memWrite.bind(owner, bus.memWrite);
        ioRead.bind(owner, bus.ioRead);
        ioWrite.bind(owner, bus.ioWrite);
        return true;
    }
    void unbindBus()
    {
        memRead.unbind();
        memWrite.unbind();
        ioRead.unbind();
        ioWrite.unbind();
    }

    ADelegate<void(uint16_t, uint8_t)> memWrite;
    ADelegate<uint8_t(uint16_t)> memRead;
    ADelegate<void(uint16_t, uint8_t)> ioWrite;
    ADelegate<uint8_t(uint16_t)> ioRead;

    uint16_t PC;
    // The hidden address latch of the Z80 (leaks into flag bits 3 and 5 of BIT b,(HL)).
    uint16_t LostRegs;
    uint8_t R, I, IM, IFF1, IFF2;
    int32_t cycles;

    // Pages of plain memory the owner maps for direct access, by address bits 8-15: an
    // access to a mapped page touches its 256 bytes without a delegate call, a null page
    // goes through the delegate. The owner keeps them current as its banking changes; all
    // pages null (the default) leaves every access to the delegates.
    const uint8_t *readPages[256] = {};
    uint8_t *writePages[256] = {};

    uint8_t busRead(uint16_t address)
    {
        const uint8_t *page = readPages[address >> 8];
        return page ? page[address & 0xFF] : memRead(address);
    }
    void busWrite(uint16_t address, uint8_t value)
    {
        uint8_t *page = writePages[address >> 8];
        if (page)
            page[address & 0xFF] = value;
        else
            memWrite(address, value);
    }

    uint8_t readByte(uint16_t address)
    {
        cycles += 3;
        return busRead(address);
    }
    void writeByte(uint16_t address, uint8_t value)
    {
        cycles += 3;
        busWrite(address, value);
    }
    uint16_t readWord(uint16_t address);
    void writeWord(uint16_t address, uint16_t value);
    uint8_t readPort(uint16_t port)
    {
        cycles += 4;
        return ioRead(port);
    }
    void writePort(uint16_t port, uint8_t value)
    {
        cycles += 4;
        ioWrite(port, value);
    }

    void execute(uint8_t op);
    void executeCB(uint8_t op);
    void executeED(uint8_t op);
    void executeIndexed(uint8_t op, uint16_t &index);
    void executeIndexedCB(uint16_t address, uint8_t op);

    void add8(uint8_t value);
    void adc8(uint8_t value);
    void sub8(uint8_t value);
    void sbc8(uint8_t value);
    uint8_t inc8(uint8_t value);
    uint8_t dec8(uint8_t value);
    uint16_t add16(uint16_t a, uint16_t b);
    void adc16(uint16_t value);
    void sbc16(uint16_t value);
    void logicFlags(uint8_t extra);

    // How many EI instructions in a row one step() may run before it hands control
    // back to the machine; the instruction after the cut is still shielded.
    static constexpr int kMaxEiRun = 64;

private:
    static_assert(std::endian::native == std::endian::little,
                  "the register file is saved as little-endian pairs");

    uint8_t *regBytes() { return reinterpret_cast<uint8_t *>(static_cast<z80Registers *>(this)); }
    uint8_t &regA() { return regBytes()[7]; }
    uint8_t &regF() { return regBytes()[6]; }
    uint8_t &regB() { return regBytes()[1]; }
    uint8_t &regC() { return regBytes()[0]; }
    uint8_t &regH() { return regBytes()[5]; }
    uint8_t &regL() { return regBytes()[4]; }
    // 3-bit register index to its byte in the register file. Index 6 names the byte at
    // (HL), which every caller handles itself; its table entry is never used.
    uint8_t &reg8(int index) { return regBytes()[kRegOffset[index]]; }
    static constexpr uint8_t kRegOffset[8] = {1, 0, 3, 2, 5, 4, 0, 7};

    uint8_t fetchOperand() { return readByte(PC++); }
    uint16_t fetchWord()
    {
        uint16_t v = readWord(PC);
        PC += 2;
        return v;
    }
    uint8_t fetchPrefixed();
    void incrementR() { R = (R & 0x80) | ((R + 1) & 0x7F); }
    void push(uint16_t value);
    uint16_t pop();
    bool condition(int code) const;
    void alu(int operation, uint8_t value);
    uint8_t rotateShift(int operation, uint8_t value);
    void bitTest(int bit, uint8_t value, uint8_t undocumented);
    void blockTransfer(uint8_t op);
    void blockIOFlags(uint8_t value, unsigned k);
    void acknowledgeHalt();
    uint16_t &pairSP(int index);

    // Set by EI: the next instruction runs before any maskable interrupt is accepted.
    bool eiShield = false;
    // HALT state: 1 halted, 0 running, -1 unknown (after a restored state the
    // byte at PC decides, as the saved registers carry no halt flag).
    int8_t halted = 0;
};
