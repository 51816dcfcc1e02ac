// Render-cache regions of the 3DO: the record a chip hands up the device tree to describe a
// piece of emulated memory it keeps a host copy of, the callback that hears about stores into
// it, and the machine's record of one operating-system bitmap mirrored in a frame-buffer
// object. The machine answers the region requests; the chips only fill in and read these.
#pragma once

#include <cstdint>

#include "acore/adelegate.h"
#include "acore/atarray.h"
#include "machine/device.h"

// Region types.
namespace devRegionType {
constexpr int CelImage = 0x10001;   // a decoded CEL image
constexpr int OsBitmap = 0x10002;   // an operating-system bitmap, mirrored in a frame-buffer object
constexpr int CelTexture = 0x10003; // a texture made from a frame-buffer-layout CEL source
} // namespace devRegionType

// One watched piece of the 3 MB DRAM+VRAM space. Records are copied freely; only the machine
// interprets handle, only the owner interprets owner.
struct devRegion {
    uint32_t reserved = 0;  // always 0
    uint32_t address = 0;   // first byte, 0 .. 0x2FFFFF (VRAM from 0x200000)
    uint32_t size = 0;      // bytes; address + size <= 0x300000
    void *owner = nullptr;  // the caller's record of the cached object
    int32_t type = 0;       // devRegionType
    int32_t key = 0;        // the owner's tag, copied into the watch ranges
    void *handle = nullptr; // the machine's watch record, written when the watch starts
};

// Called as (region, changed, byteOffset, byteLength) -> drop the watch. changed: the bytes
// at byteOffset .. byteOffset + byteLength - 1 of the region were written; answering true ends
// the watch. Not changed (offset and length 0): the watch is released and the owner frees its
// copy; the answer is ignored. An unbound callback answers its fallback.
struct devRegionCallback : ADelegateDefault<bool(const devRegion *, bool, int, int)> {
    using ADelegateDefault::ADelegateDefault;
};

// The machine's record of one operating-system bitmap (a region of type OsBitmap is owned by
// one). The bitmap uses the frame-buffer line-pair layout: pixel (x, y) is the halfword at
// byte offset 4 * width * (y >> 1) + 4 * x + 2 * (y & 1), the even line in the upper half.
struct osBitmap {
    uint32_t address = 0;        // the bitmap's buffer in emulated memory
    int32_t width = 0;           // pixels per line
    int32_t height = 0;          // lines
    int32_t seen = 0;            // scan stamp of the last scan that found it
    bool hasFBO = false;         // a frame-buffer object exists
    int32_t fbo = -1;            // its handle while hasFBO
    bool synced = false;         // memory holds the frame-buffer object's content
    ATArray<uint8_t> cpuWritten; // per word: 255 memory is newer, 0 the frame-buffer object is
    int32_t item = 0;            // the operating system's item number
    uint32_t size = 0;           // bytes of memory the bitmap covers
    bool uploadPending = false;  // the dirty rectangle holds memory changes not yet uploaded
    int32_t dirtyX = 0;
    int32_t dirtyY = 0;
    int32_t dirtyWidth = 0;
    int32_t dirtyHeight = 0;
    bool changed = false; // the frame-buffer object changed since a reader last looked
};
