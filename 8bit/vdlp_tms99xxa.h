// TMS9918A video display processor and its Sega descendants.
//
// One chip class with two personalities, chosen at construction:
// - TMS9918A (ColecoVision, SG-1000 era): Graphics I, Graphics II, Multicolor and Text
//   modes, 8 registers, 4 KB or 16 KB drawing addresses, the frame interrupt, the 5th-sprite
//   and collision flags. A second control byte of 0xC0-0xFF selects colour-RAM writes (the
//   Sega chip's code 3), and register numbers 8-15 alias 0-7.
// - Master System VDP: everything above plus Mode 4 (4-bit tiles from a 32-byte colour RAM)
//   in 192, 224 and 240 lines, scrolling, the line interrupt with its down counter,
//   registers 8-14 and the V and H counters. The Game Gear switch narrows the visible
//   picture to a 160 x 144 window and widens the colour RAM to 32 12-bit colours.
//
// The chip keeps its picture as RGB565 pixels and draws each active line once, when the
// line is reached. Interrupt requests leave as notify(devNotify::Interrupt), which the
// Device base passes to the machine.
//
// Status register: bit 7 frame interrupt pending, bit 6 too many sprites on a line (the 5th
// in the TMS modes, the 9th in Mode 4), bit 5 sprite collision, bits 0-4 the number of the
// sprite that overflowed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "machine/device.h"
#include "machine/frontend.h"

class vdlpTMS99XXA : public Device {
public:
    vdlpTMS99XXA(const AString &name, Device *parent, int screen, int masterSystem);
    ~vdlpTMS99XXA() override;

    void reset() override;
    bool valueChanged(const AString &itemName) override;
    bool loadState(const ATHash<AString, AData> &saved, int version) override;

    // Port operations.
    void writeControl(uint8_t value);
    void writeData(uint8_t value);
    uint8_t readData();
    uint8_t readStatus();

    // Clocking: one pixel clock (Master System) or one whole line (ColecoVision).
    // Returns true when the pixel clock reached one of the points of the line where the chip
    // acts (scroll latch, line step, line interrupt counter, drawing, end of line).
    bool tick()
    {
        ++pixelCounter;
        if (pixelCounter == 21 || pixelCounter == 39 || pixelCounter == 41 || pixelCounter == 43 ||
            pixelCounter >= pixelsPerLine()) {
            tickEvents();
            return true;
        }
        return false;
    }
    // How many of the following pixel clocks do nothing but count; a machine may pass that
    // many at once with skipQuiet.
    int quietTicks() const
    {
        const int p = pixelCounter;
        const int next = p < 21 ? 21 : p < 39 ? 39 : p < 41 ? 41 : p < 43 ? 43 : pixelsPerLine();
        return next - p - 1;
    }
    void skipQuiet(int count) { pixelCounter += count; }
    void stepLine();

    int vCounter() const;
    int hCounter() const;

    void setGameGear();

    int linesPerFrame() const { return pal50 ? 313 : 262; }
    int pixelsPerLine() const { return pal50 ? 340 : 342; }

    struct Mode {
        int height;
        int mode;
    };
    // The display mode number M1 + 2 M3 + 4 M2 + 8 M4 and the picture height it gives.
    Mode displayMode(uint8_t r0, uint8_t r1) const;

    uint16_t paletteColor(uint16_t index) const;
    void setPixel(int line, int x, uint16_t colour)
    {
        if (unsigned(x) >= 256 || unsigned(line) >= 240) return;
        if (!gameGear) {
            uint16_t &pixel = frame[line * 256 + x];
            if (pixel != colour) {
                pixel = colour;
                frameChanged = true;
            }
            return;
        }
        if (x < 48 || x > 207 || line < windowTop || line >= windowTop + 144) return;
        uint16_t &pixel = frame[(line - windowTop) * 160 + (x - 48)];
        if (pixel != colour) {
            pixel = colour;
            frameChanged = true;
        }
    }

    void renderLine(int mode, int line, uint16_t addressMask);
    void renderSprites(int mode, int line, uint16_t addressMask, bool noOverflowFlag);

    // Register indices of regs[].
    enum : int {
        STATUS = 8,
        XS = 9,
        YS = 10,
        LINE = 11,
        RF = 16,
        ISTAT = 17,
    };

    feScreenFormat screenFormat;
    int32_t frameCounter = 0;
    bool halfRate = false;
    int32_t pixelCounter = 0;
    int32_t masterSystem;
    bool unlimitedSprites = true;
    bool pal50 = false;
    bool nameTableMask = false;
    bool gameGear = false;
    bool frameChanged = true;
    int32_t screen;
    int32_t profileCounter = 0;
    uint16_t tmsPalette[16];
    uint16_t frame[256 * 240];
    int32_t lineCounter = 0;
    uint16_t address = 0;
    uint8_t bytePhase = 0;
    uint8_t busRegs[2] = {};
    uint8_t regs[18] = {};
    int16_t downCounter = 0xFF;
    uint8_t vram[16384];
    uint8_t cram[64] = {};
    int32_t lineBuffer[256];
    // First picture line of the Game Gear window: (height - 144) / 2 for the height the
    // registers select.
    int32_t windowTop = 24;
    // The line being drawn; stored into the frame by the pixel rule when it is complete.
    uint16_t lineOut[256];
    // RGB565 of the 32 colour-RAM entries, brought up to date at the start of a Mode 4 line
    // after the colour RAM changed.
    uint16_t lineColours[32];
    // The same colours two pixels at a time: entry n of half h is the RGB565 of colour
    // 16 h + (n & 15) in the low half and of 16 h + (n >> 4) in the high half, so a byte of
    // two 4-bit indices becomes two pixels in one lookup.
    uint32_t pairColours[2][256];
    // The low and the high bytes of the 16 colours of each half, for byte-shuffle lookups.
    alignas(16) uint8_t colourBytes[2][2][16];
    bool coloursDirty = true;
    // Mode 4 background: whole tiles drawn from 8 pixels left of the screen, and for each
    // pixel whether a priority tile covers sprites there.
    uint16_t wideLine[8 + 256 + 8];
    uint8_t wideHide[8 + 256 + 8];
    // Mode 4 tiles drawn with byte shuffles (set when the processor has them); both ways
    // give the same pixels.
    bool byteShuffles = false;
    // The x range of the sprite pixels in lineBuffer (empty when first > last).
    int32_t spriteFirst = 256;
    int32_t spriteLast = -1;

private:
    struct Timing {
        int height;
        int mode;
        int first;
        uint16_t mask;
    };
    Timing timing() const;
    void announceFormat(int height);
    void tickEvents();
    void frameEnd();
    void lineInterruptCounter(const Timing &t);
    void drawLineAt(const Timing &t);
    void put(int x, uint16_t colour) { lineOut[x] = colour; }
    // Only the range the last sprites wrote holds anything but -1.
    void clearLineBuffer()
    {
        if (spriteFirst <= spriteLast)
            std::fill(lineBuffer + std::max(spriteFirst, 0), lineBuffer + std::min(spriteLast + 1, 256), -1);
        spriteFirst = 256;
        spriteLast = -1;
    }
    void markSprite(int x, int32_t colour)
    {
        lineBuffer[x] = colour;
        if (x < spriteFirst) spriteFirst = x;
        if (x > spriteLast) spriteLast = x;
    }
    void commitLine(int line);
    void requestInterrupt() { notify(this, devNotify::Interrupt, nullptr); }

    // Eight pixels of a TMS9918A-mode column: bit 7 of the pattern first, sprites over it.
    void emitColumn(int x, unsigned pattern, uint16_t set, uint16_t clear);
    void renderText(int line);
    void renderGraphics1(int line, uint16_t mask);
    void renderGraphics2(int line, uint16_t mask);
    void renderMulticolor(int line, uint16_t mask);
    void renderMode4(int mode, int line);
    void mode4Tiles(int nameTable, int nameMask, int row, int firstColumn, int tiles, uint16_t *out,
                    uint8_t *hide) const;
    void mode4TilesShuffled(int nameTable, int nameMask, int row, int firstColumn, int tiles, uint16_t *out,
                            uint8_t *hide) const;
    void spritesTMS(int line, uint16_t mask, bool noOverflowFlag);
    void spritesMode4(int mode, int line, bool noOverflowFlag);
};
