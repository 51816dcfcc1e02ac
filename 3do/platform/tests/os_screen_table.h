// A synthetic kernel item table in a running 3DO's memory that lists one operating-system
// bitmap, so that the machine tracks that bitmap as the operating system's screen: what a real
// kernel leaves behind for the screen tracking to find, for programs that set up no kernel.
#pragma once

#include <cstdint>

#include "3do/platform/platform_3do.h"

// The kernel's data at kernel, its item table (32 block pointers) at kernel + 0x1000, the
// first block (128 eight-byte entries) at kernel + 0x2000 and the bitmap item, number 1 in
// entry 1, at kernel + 0x3000. The four pages must lie in memory the program leaves alone.
inline void addOsScreen(platform3DO &machine, uint32_t buffer, int32_t width, int32_t height,
                        uint32_t kernel = 0x1F0000)
{
    uint32_t *memory = machine.memory; // the word at 3DO address a holds its big-endian value
    const auto put = [memory](uint32_t address, uint32_t value) { memory[address >> 2] = value; };
    const uint32_t table = kernel + 0x1000, block = kernel + 0x2000, item = kernel + 0x3000;
    put(kernel + 172, table);
    put(kernel + 176, 128);
    put(table, block);
    put(block + 8, item);
    put(item + 8, 0x02030000); // node: subsystem 2 (graphics), type 3 (bitmap)
    put(item + 24, 1);         // item number
    put(item + 28, 0x55);
    put(item + 36, buffer);
    put(item + 40, uint32_t(width));
    put(item + 44, uint32_t(height));
    machine.os.KernelBase = kernel;
}
