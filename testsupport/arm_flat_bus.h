// A minimal owner for the ARM60 core in tests and benchmarks: a flat big-endian memory at
// address 0 of the bus, held as host-order 32-bit words the way the 3DO holds its DRAM, with
// every delegate call logged so tests can tell which path an instruction took. Benchmarks
// use the same bus without the log (QuietFlatBus).
#pragma once

#include <cstdint>
#include <vector>

#include "3do/cpu_arm.h"

template <bool Logged>
class FlatBusOf : public Device {
public:
    explicit FlatBusOf(uint32_t bytes = 0x10000) : Device("Bus", nullptr), memory(bytes / 4, 0)
    {
        cpu = new cpuARM("ARM", this); // owned by the device tree
        cpu->bindBus(this, {.fetch32 = &FlatBusOf::fetch,
                            .read32 = &FlatBusOf::read,
                            .read8 = &FlatBusOf::readByte,
                            .write32 = &FlatBusOf::write,
                            .write8 = &FlatBusOf::writeByte,
                            .readBlock = &FlatBusOf::blockForRead,
                            .writeBlock = &FlatBusOf::blockForWrite});
    }

    struct Access {
        char kind; // 'f' fetch, 'r' read32, 'b' read8, 'w' write32, 'c' write8, 'R' readBlock, 'W' writeBlock
        uint32_t address;
        uint32_t value; // value written, or byte count of a block request
        bool operator==(const Access &) const = default;
    };

    cpuARM *cpu;
    std::vector<uint32_t> memory;
    std::vector<Access> log;
    bool logFetches = false;   // fetches are logged only on request
    bool blocksAllowed = true; // false: refuse every block so the per-word path runs
    uint32_t outOfRange = 0;   // accesses outside memory (ignored or read as 0)

    // Hooks: every mode write is recorded; SWIs are recorded and answered with swiAnswer,
    // except the two comments with which test programs finish (0xFFFFFF) or report a
    // vector they never expected (0xFFFFFE): those are handled and stop runToStop.
    std::vector<uint32_t> modes;
    std::vector<uint32_t> swis;
    bool swiAnswer = false;
    uint32_t stopComment = 0;
    void modeChanged(uint32_t newCpsr) { modes.push_back(newCpsr); }
    bool swiCalled(uint32_t comment)
    {
        swis.push_back(comment);
        if (comment >= 0xFFFFFE) {
            stopComment = comment;
            return true;
        }
        return swiAnswer;
    }
    void bindHooks()
    {
        cpu->modeHook.bind(this, &FlatBusOf::modeChanged);
        cpu->swiHook.bind(this, &FlatBusOf::swiCalled);
    }

    uint32_t size() const { return uint32_t(memory.size() * 4); }
    bool inside(uint32_t address) const { return address < size(); }

    uint32_t word(uint32_t address) const { return inside(address) ? memory[address >> 2] : 0; }
    void setWord(uint32_t address, uint32_t value)
    {
        if (inside(address)) memory[address >> 2] = value;
    }
    uint8_t byte(uint32_t address) const { return uint8_t(word(address) >> (8 * (3 - (address & 3)))); }
    void load(uint32_t address, const std::vector<uint32_t> &words)
    {
        for (size_t i = 0; i < words.size(); ++i) setWord(address + uint32_t(4 * i), words[i]);
    }

    uint32_t fetch(uint32_t address)
    {
        if (Logged && logFetches) log.push_back({'f', address, 0});
        return access(address);
    }
    uint32_t read(uint32_t address)
    {
        if constexpr (Logged) log.push_back({'r', address, 0});
        return access(address);
    }
    uint8_t readByte(uint32_t address)
    {
        if constexpr (Logged) log.push_back({'b', address, 0});
        return byte(address);
    }
    void write(uint32_t address, uint32_t value)
    {
        if constexpr (Logged) log.push_back({'w', address, value});
        if (inside(address))
            memory[address >> 2] = value;
        else
            ++outOfRange;
    }
    void writeByte(uint32_t address, uint8_t value)
    {
        if constexpr (Logged) log.push_back({'c', address, value});
        if (!inside(address)) {
            ++outOfRange;
            return;
        }
        const int shift = 8 * (3 - int(address & 3));
        uint32_t &cell = memory[address >> 2];
        cell = (cell & ~(0xFFu << shift)) | (uint32_t(value) << shift);
    }
    // A block is given only when it is word aligned, does not wrap and lies inside memory.
    const uint32_t *blockForRead(uint32_t address, uint32_t bytes)
    {
        if constexpr (Logged) log.push_back({'R', address, bytes});
        return block(address, bytes);
    }
    uint32_t *blockForWrite(uint32_t address, uint32_t bytes)
    {
        if constexpr (Logged) log.push_back({'W', address, bytes});
        return block(address, bytes);
    }

    // Runs until a finishing SWI or until the step budget runs out; returns the clock units,
    // the finishing SWI included.
    uint64_t runToStop(uint64_t maxSteps = 50'000'000)
    {
        uint64_t total = 0;
        stopComment = 0;
        for (uint64_t i = 0; i < maxSteps && stopComment == 0; ++i) total += uint64_t(cpu->step());
        return total;
    }

private:
    uint32_t access(uint32_t address)
    {
        if (!inside(address)) {
            ++outOfRange;
            return 0;
        }
        return memory[address >> 2];
    }
    uint32_t *block(uint32_t address, uint32_t bytes)
    {
        if (!blocksAllowed || (address & 3) || uint64_t(address) + bytes > size()) return nullptr;
        return memory.data() + (address >> 2);
    }
};

using FlatBus = FlatBusOf<true>;
using QuietFlatBus = FlatBusOf<false>;
