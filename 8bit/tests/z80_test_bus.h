// A bare machine for exercising the Z80 on its own: 64 KB of RAM, and ports
// that record every write and answer reads from a programmable function.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "8bit/cpu_z80.h"
#include "machine/platform.h"

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool operator==(const PortAccess &) const = default;
};

class Z80TestBus : public Platform {
public:
    explicit Z80TestBus(int variant = 0) : Platform("Z80TestBus"), cpu(new cpuZ80("Z80", this, variant))
    {
        std::memset(memory, 0, sizeof memory);
        bindZ80(cpu, this);
    }

    uint8_t readMemory(uint16_t address) { return memory[address]; }
    void writeMemory(uint16_t address, uint8_t value) { memory[address] = value; }
    uint8_t readPort(uint16_t port)
    {
        const uint8_t value = portInput ? portInput(port) : uint8_t(port >> 8);
        portReads.push_back({port, value});
        return value;
    }
    void writePort(uint16_t port, uint8_t value) { portWrites.push_back({port, value}); }

    void load(uint16_t address, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) memory[address++] = b;
    }

    uint8_t memory[65536];
    cpuZ80 *cpu; // a child: deleted by the Device destructor
    std::function<uint8_t(uint16_t)> portInput;
    std::vector<PortAccess> portReads, portWrites;

private:
    static void bindZ80(cpuZ80 *cpu, Z80TestBus *bus);
};

inline void Z80TestBus::bindZ80(cpuZ80 *cpu, Z80TestBus *bus)
{
    cpu->bindBus(bus, {.memRead = &Z80TestBus::readMemory,
                       .memWrite = &Z80TestBus::writeMemory,
                       .ioRead = &Z80TestBus::readPort,
                       .ioWrite = &Z80TestBus::writePort});
}
