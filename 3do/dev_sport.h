// The 3DO SPORT unit: fills or copies whole 2 KB pages of VRAM in one operation, optionally
// under a bit mask. VRAM is 512 pages of 512 words; page k starts at VRAM byte 2048 k.
//
// The processor drives it through a window of the address space: a word read latches the
// source page of the next copy (offset 4 k selects page k), a word write selects the
// operation by offset bits 13-15 and the page by offset bits 2-10, and passes the mask as the
// written value:
//   0x0000  copy the latched source page onto the page
//   0x2000  set the fill colour to the written value
//   0x4000  flash-fill the page with the fill colour
//   others  nothing
// A mask bit of 1 keeps the page's bit and a 0 takes the new one; the all-ones mask is the one
// value that writes the whole page.
//
// Before each page operation the unit tells its parent what it is about to do (notify code
// VramPageChange with a sportTransfer), so that copies of VRAM held elsewhere can follow;
// after it, the page-written delegate reports the page.
#pragma once

#include <cstdint>

#include "acore/adelegate.h"
#include "machine/device.h"

// What a page operation is about to do; passed with devNotify::VramPageChange.
struct sportTransfer {
    uint8_t flash = 0;        // 1 flash fill, 0 copy
    uint32_t destination = 0; // VRAM byte offset of the destination page
    uint32_t value = 0;       // the fill colour, or the VRAM byte offset of the source page
    uint32_t mask = 0;
};

class devSPORT : public Device {
public:
    // vram: the first byte of VRAM (emulated address 0x200000), 1 MB of host-order words.
    // kept: a value the machine hands over; no operation reads it.
    devSPORT(const AString &name, Device *parent, uint8_t *vram, int kept);
    ~devSPORT() override;

    void reset() override;

    // A word read in the window: latches the source page and answers the previous latch.
    uint32_t latchSource(uint32_t offset);
    // A word write in the window (offset within the window, the written value as mask).
    void write(uint32_t offset, uint32_t mask);

    // Called with the page number (0-511) after a copy or fill has written it.
    ADelegate<void(int)> pageWritten;
    int keptValue = 0;

    // State items.
    uint32_t color = 0;       // the fill colour
    uint32_t source = 0;      // word index into VRAM of the latched source page
    uint32_t destination = 0; // word index of the last copy's destination page

private:
    uint32_t *page(uint32_t number) const;

    uint8_t *vram = nullptr;
};
