// What the 3DO machine knows of the operating system its BIOS starts, learnt by watching the
// ARM's mode changes and SWIs: the address of the kernel's data, the address at which the
// processor is idle, and the first five folios with their function tables. On top of the
// kernel's address a few readers decode kernel structures in emulated memory (the item table,
// item names, the current task and its owners).
//
// Kernel data as the readers use it (words in the machine's byte order):
//   kernel + 152   the current task's item        kernel + 172   the item table's block list:
//   kernel + 176   item-table entries in use      32 words, each a block of 128 8-byte entries
//   item + 16      the item's name                item + 24      the item's number
//   task + 36      the task that owns it (0: a top-level task)
// Every address read from emulated memory is checked against the 3 MB of DRAM+VRAM before it
// is followed; the walks are bounded, so a corrupt or hostile kernel structure gives an empty
// answer and never a read outside the machine's memory or an endless loop. Nothing here
// writes emulated memory.
#pragma once

#include <cstdint>

#include "3do/cpu_arm.h"
#include "3do/memory_map.h"
#include "acore/adelegate.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"

class osAwareness3DO {
public:
    static constexpr uint32_t unknown = 0xFFFFFFFFu;

    // A function of a folio's tables: its folio slot (1-5) and number (first table negative).
    struct folioFunction {
        int32_t folio = 0;
        int32_t number = 0;
    };

    // memory: the 3 MB DRAM+VRAM words; rom: the two 1 MB ROM banks; cpu: the processor whose
    // registers the hooks read.
    osAwareness3DO(const uint8_t *memory, const uint8_t *rom, cpuARM *cpu);

    // Forgets the kernel, the folios and (when idleToo) the idle task: after reset and state load.
    void clear(bool idleToo);

    // The processor's hooks.
    void onModeChange(uint32_t newCpsr);
    bool onSWI(uint32_t comment);
    void learnFolios();

    // ---- readers ----
    bool kernelUsable() const { return int32_t(KernelBase) > 0 && uint64_t(KernelBase) + 280 <= 0x2FFFFF; }
    uint32_t findItem(uint32_t itemNumber) const;
    AString readString(uint32_t address) const;
    AString currentTaskName() const;
    AString taskPath(uint32_t itemNumber) const;
    uint32_t rootTask() const;
    bool currentTaskIsTopLevel() const;
    ATArray<uint32_t> itemNumbers() const;
    // The emulated address of a host pointer into memory; unknown for any other pointer.
    uint32_t machineAddress(const void *hostPointer) const;

    // The word at a machine address (low two bits ignored); 0 beyond memory.
    uint32_t word(uint64_t address) const
    {
        return address <= memory3DO::MemoryBytes - 4
                   ? reinterpret_cast<const uint32_t *>(memory)[address >> 2]
                   : 0;
    }

    // Answers whether the FONT-ROM bank is selected in the ROM window.
    ADelegate<bool()> fontBankSelected;
    // The operating system's I/O calls (SendIO, DoIO): R0 and R1 of the call.
    ADelegate<void(uint32_t, uint32_t)> ioRequest;

    // State items of the machine.
    uint32_t KernelBase = 0;
    uint32_t IdleTask = unknown;

    uint32_t folios[6] = {}; // slots 1-5; 0 = not yet known
    ATHash<uint32_t, folioFunction> folioFunctions;

    // Longest owner chain and tag list the walks follow.
    static constexpr int maxOwnerDepth = 64;
    static constexpr int maxTagPairs = 4096;

private:
    static bool taskAddressValid(uint32_t address) { return address >= 1 && address <= 0x2FFF23; }

    const uint8_t *memory;
    const uint8_t *rom;
    cpuARM *cpu;
};
