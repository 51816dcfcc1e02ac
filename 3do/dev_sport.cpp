/*
 * Turns window accesses into whole-page copies and fills of VRAM. Latching a source and setting
 * the colour only record state that a later copy or fill uses, so they must come first. Each page
 * operation notifies the parent while VRAM still holds the old page, then writes it and calls
 * pageWritten.
 */
#include "3do/dev_sport.h"

#include <cstring>

namespace {

constexpr uint32_t pageWords = 512;
constexpr uint32_t pageCount = 512;

} // namespace

devSPORT::devSPORT(const AString &deviceName, Device *owner, uint8_t *vramStart, int kept)
    : Device(deviceName, owner), keptValue(kept), vram(vramStart)
{
    registerItem("Color", color, "32@h");
    registerItem("Source", source, "32@h");
    registerItem("Destination", destination, "32@h");
}

devSPORT::~devSPORT() = default;

void devSPORT::reset()
{
    color = 0;
    source = 0;
    destination = 0;
    Device::reset();
}

uint32_t *devSPORT::page(uint32_t number) const
{
    // The modulo keeps every page number inside VRAM: 513 gives page 1.
    return reinterpret_cast<uint32_t *>(vram) + (number % pageCount) * pageWords;
}

uint32_t devSPORT::latchSource(uint32_t offset)
{
    const uint32_t previous = source;
    // Offset 4 k becomes word index 512 k: offset 12 selects page 3, which starts at word 1536.
    source = (offset & ~3u) << 7;
    return previous;
}

void devSPORT::write(uint32_t offset, uint32_t mask)
{
    const uint32_t operation = offset & 0xE000;
    const uint32_t number = (offset >> 2) & 0x1FF;
    uint32_t *target = page(number);

    if (operation == 0x0000) {
        destination = number * pageWords;
        // A read high in the window latches a page beyond VRAM, and a restored state may
        // hold any value: the source page wraps within the 512 pages.
        const uint32_t sourcePage = (source / pageWords) % pageCount;
        sportTransfer transfer{0, number * 2048, sourcePage * 2048, mask};
        notify(this, devNotify::VramPageChange, &transfer);
        const uint32_t *from = page(sourcePage);
        if (mask == 0xFFFFFFFFu) {
            // The source and target may be the same page, which memmove allows.
            std::memmove(target, from, pageWords * 4);
        } else {
            for (uint32_t i = 0; i < pageWords; ++i) target[i] = (target[i] & mask) | (from[i] & ~mask);
        }
        pageWritten(int(number));
    } else if (operation == 0x2000) {
        color = mask;
    } else if (operation == 0x4000) {
        sportTransfer transfer{1, number * 2048, color, mask};
        notify(this, devNotify::VramPageChange, &transfer);
        if (mask == 0xFFFFFFFFu) {
            for (uint32_t i = 0; i < pageWords; ++i) target[i] = color;
        } else {
            // A mask of 0xFFFF0000 keeps the upper half of each word and takes the lower half from
            // the colour.
            for (uint32_t i = 0; i < pageWords; ++i) target[i] = (target[i] & mask) | (color & ~mask);
        }
        pageWritten(int(number));
    }
}
