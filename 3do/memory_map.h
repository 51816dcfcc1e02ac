// The 3DO's machine memory as every chip sees it: 2 MB of DRAM followed by 1 MB of VRAM, one
// contiguous block of 3 MB at machine address 0. The machine owns the block; MADAM, CLIO and
// the CEL engine are handed its start, SPORT and the display list processor the start of VRAM.
// Nothing exists at or above MemoryBytes: a chip that computes an address there stores nothing.
#pragma once

#include <cstdint>

namespace memory3DO {
constexpr uint32_t DramBytes = 0x200000;
constexpr uint32_t VramStart = DramBytes;
constexpr uint32_t VramBytes = 0x100000;
constexpr uint32_t MemoryBytes = DramBytes + VramBytes; // the end of VRAM: 0x300000
} // namespace memory3DO
