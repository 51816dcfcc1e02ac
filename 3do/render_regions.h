// Render-cache regions: how a chip that keeps a host copy of a piece of emulated memory (a
// decoded sprite, a texture, a mirrored bitmap) describes that piece to the machine, which
// watches the memory and tells the owner when the bytes change or the watch ends.
#pragma once

#include <cstdint>

#include "acore/adelegate.h"

// One watched piece of the 3 MB DRAM+VRAM space.
struct devRegion {
    uint32_t reserved = 0;  // copied with the record, never interpreted
    uint32_t address = 0;   // first byte, 0 .. 0x2FFFFF
    uint32_t size = 0;      // bytes; address + size never passes 0x300000
    void *owner = nullptr;  // the owner's own record of what it cached
    int32_t type = 0;       // 0x10001 decoded CEL image, 0x10002 OS bitmap, 0x10003 CEL texture
    int32_t key = 0;        // a tag chosen by the owner
    void *handle = nullptr; // the machine's watch record, written when the watch starts
};

// Called as (region, changed, byteOffset, byteLength) -> answer. changed: bytes inside the
// region were written (offset and length relative to address); true drops the watch. Not
// changed (offset and length 0): the watch has ended and the owner frees its copy. While
// unbound the default answer stands in for the call.
struct devRegionCallback : ADelegateDefault<bool(const devRegion *, bool, int, int)> {
    using ADelegateDefault::ADelegateDefault;
};
