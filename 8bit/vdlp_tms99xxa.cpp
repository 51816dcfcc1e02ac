/*
 * Emulates a TMS9918A-style video chip and the Sega variant with colour RAM, drawing the picture
 * line by line into a 16-bit 5-6-5 frame. Port accesses change regs, vram and cram, which the
 * drawing code reads afresh for the line at hand. Time advances through tickEvents at fixed points
 * within a line, or through stepLine a whole line at once; both lead to drawLineAt and, below the
 * picture, to frameEnd, which presents the frame. For a displayed line, sprites go into lineBuffer
 * first, then a background renderer merges them into lineOut, and commitLine copies that into
 * frame. The mode 4 colours are cached and rebuilt when coloursDirty is set, so whatever changes
 * cram has to set it.
 */
#include "8bit/vdlp_tms99xxa.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace {

// Register layouts as the debugger shows them.
const char *const kRegsMasterSystem =
    "R0 8@h:/VL 1@u,HL 1@u,H8 1@u,IE1 1@u,S8 1@u,M4 1@f,M3 1@f,SY 1@f;R1 8@h:/K 1@b=0 4|1 16,BLK 1@f,IE "
    "1@f,M1 "
    "1@f,M2 1@f,1,SP 1@b=0 8|1 16,2X 1@f;R2 R3 R4 R5 R6 8@h;R7 8@h:/C1 4@h,C0 4@h;STATUS 8@h:/F 1@f,O 1@f,C "
    "1@f,N 5@u;XS YS LINE RB RC RD RE RF 8@h;ISTAT 8@h:/7,L 1@f";
const char *const kRegsTMS =
    "R0 8@h:/6,M3 1@f,EV 1@f;R1 8@h:/K 1@b=0 4|1 16,BLK 1@f,IE 1@f,M1 1@f,M2 1@f,1,SP "
    "1@b=0 8|1 16,2X 1@f;R2 R3 R4 R5 R6 8@h;R7 8@h:/C1 4@h,C0 4@h;STATUS 8@h:/F 1@f,5S "
    "1@f,C 1@f,N 5@u";

// The TMS9918A colours as luminance and two colour differences, the way the chip's
// output stage produces them.
struct YUV {
    // The colour differences carry a bias of 0.47: an entry with 0.47 in both is a pure grey.
    float y, ry, by;
};
// Entry 0 is black here, but graphics and multicolour tiles treat colour 0 as transparent and
// substitute the backdrop, so this black shows when the backdrop itself is colour 0.
constexpr YUV kTmsColours[16] = {
    {0.00f, 0.47f, 0.47f}, {0.00f, 0.47f, 0.47f}, {0.53f, 0.07f, 0.20f}, {0.57f, 0.17f, 0.27f},
    {0.40f, 0.40f, 1.00f}, {0.53f, 0.43f, 0.93f}, {0.47f, 0.83f, 0.30f}, {0.73f, 0.00f, 0.70f},
    {0.53f, 0.93f, 0.27f}, {0.67f, 0.93f, 0.27f}, {0.73f, 0.57f, 0.07f}, {0.80f, 0.57f, 0.17f},
    {0.47f, 0.13f, 0.23f}, {0.53f, 0.73f, 0.67f}, {0.80f, 0.47f, 0.47f}, {1.00f, 0.47f, 0.47f},
};

// Rounds before clamping, because the colour matrix overshoots: entry 4 has blue 102 + 1.2137 *
// 135.15, about 266, which becomes 255.
int clampByte(double value)
{
    const long rounded = std::lround(value);
    return int(std::clamp(rounded, 0L, 255L));
}

// Name entries, the four plane bytes of a tile row and groups of packed pixels are moved with
// memcpy as whole words, so the lowest byte must be the first in memory.
static_assert(std::endian::native == std::endian::little, "VRAM words are read as little-endian");

// A pattern byte spread to one bit per nibble: the leftmost pixel (bit 7) in nibble 0, and
// the same for a horizontally flipped tile (bit 0 in nibble 0). Four planes shifted by 0-3
// and ORed give the eight 4-bit colour indices of a tile row.
struct PlaneTables {
    // For 0xC0 normal gives 0x00000011 (the two leftmost pixels) and flipped gives 0x11000000 (the
    // two rightmost).
    uint32_t normal[256];
    uint32_t flipped[256];
    constexpr PlaneTables() : normal(), flipped()
    {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) {
                normal[b] |= uint32_t((b >> (7 - i)) & 1) << (4 * i);
                flipped[b] |= uint32_t((b >> i) & 1) << (4 * i);
            }
    }
};
constexpr PlaneTables kPlanes;

// A pattern byte as masks of eight 16-bit pixels (0xFFFF where the bit is set), bit 7 in
// the lowest pixel of the first word: the pixels of a column are then picked from two
// colours in two 64-bit steps.
struct PixelMasks {
    // Index [b][0] covers pixels 0-3 and [b][1] pixels 4-7: 0x80 sets the low 16 bits of the first
    // word, 0x08 those of the second.
    uint64_t half[256][2];
    constexpr PixelMasks() : half()
    {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                if (b & (0x80 >> i)) half[b][i / 4] |= uint64_t(0xFFFF) << (16 * (i & 3));
    }
};
constexpr PixelMasks kPixelMasks;

// A pattern byte as eight bytes, 0xFF where the bit is set: bit 7 first, or bit 0 first
// for a horizontally flipped tile.
struct ByteMasks {
    // mode4Tiles uses these to turn the opaque pixels of a priority tile into eight hide bytes
    // with one store.
    uint64_t normal[256];
    uint64_t flipped[256];
    constexpr ByteMasks() : normal(), flipped()
    {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) {
                if (b & (0x80 >> i)) normal[b] |= uint64_t(0xFF) << (8 * i);
                if (b & (1 << i)) flipped[b] |= uint64_t(0xFF) << (8 * i);
            }
    }
};
constexpr ByteMasks kByteMasks;

// Four copies of a 16-bit colour.
inline uint64_t fourPixels(uint16_t colour)
{
    // The product puts the colour in all four lanes without carries between them: 0x1234 becomes
    // 0x1234123412341234.
    return colour * uint64_t(0x0001000100010001);
}

// Sprite heights by R1 bits 1 (size) and 0 (magnification).
constexpr int kSpriteSize[4] = {8, 16, 16, 32};

} // namespace

// Any value of masterSystem other than 1 selects the plain TMS9918A. The parameter hides the
// member of the same name, so the body reads the normalised one through this->.
vdlpTMS99XXA::vdlpTMS99XXA(const AString &name, Device *parent, int screen, int masterSystem)
    : Device(name, parent), masterSystem(masterSystem == 1 ? 1 : 0), screen(screen)
{
    // The bias of the colour differences on the 0-255 scale. Subtracting it brings a grey to
    // differences of about zero, so its red, green and blue all equal its luminance.
    const double offset = double(0.47f * 255.0f);
    for (int c = 0; c < 16; ++c) {
        const double y = 255.0 * double(kTmsColours[c].y);
        const double r = 255.0 * double(kTmsColours[c].ry) - offset;
        const double b = 255.0 * double(kTmsColours[c].by) - offset;
        const int red = clampByte(y + 0.9602739863395691 * r);
        const int green = clampByte(y - 0.2150684962272644 * b - 0.48904110288619995 * r);
        const int blue = clampByte(y + 1.2136986474990845 * b);
        // Packs to 5-6-5 by dropping low bits; white (255, 255, 255) becomes 0xFFFF.
        tmsPalette[c] = uint16_t(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
    }
    screenFormat.width = 256;
    screenFormat.height = 192;
    screenFormat.pixelFormat = 0x565;
    screenFormat.adjust = 0xCCC;
    // The frontend may be absent: the calls to it in this code are guarded, and the chip keeps
    // running without one.
    if (gFrontend) {
        gFrontend->xSetScreenFormat(screen, &screenFormat);
        profileCounter = gFrontend->xProfileRegister("VDLP", 0);
    }
    std::memset(frame, 0, sizeof(frame));
    std::memset(vram, 0, sizeof(vram));
    // -1 marks a pixel without a sprite. Colours are stored as 0-0xFFFF in 32-bit cells, so even
    // black (0) differs from an empty cell.
    std::fill(std::begin(lineBuffer), std::end(lineBuffer), -1);
#if defined(__x86_64__) || defined(__i386__)
    // mode4TilesShuffled is compiled for SSSE3 whatever the build targets, so the processor has to
    // be asked at run time before it may be called.
    byteShuffles = __builtin_cpu_supports("ssse3");
#endif

    // valueChanged recognises "LineCoun", "PixCoun", "BusStage" and "CRAM" by these names;
    // renaming one here without changing it there would drop its check.
    registerItem("Frame", frame, AString());
    registerItem("LineCoun", lineCounter, "32");
    registerItem("PixCoun", pixelCounter, "32");
    registerItem("Address", address, "16@h");
    registerItem("BusStage", bytePhase, "8@h");
    registerItem("BusRegs", busRegs, "BR@2 8@h");
    // The TMS9918A has registers 0-7 and the status byte; the Sega chip's further
    // registers follow them in the same block.
    registerMemory("Regs", regs, this->masterSystem ? 18 : 9,
                   this->masterSystem ? kRegsMasterSystem : kRegsTMS);
    if (this->masterSystem) {
        registerItem("CRAM", cram, AString());
        registerItem("DC", downCounter, "16");
    }
    registerItem("VRAM", vram, AString());
    reset();
}

vdlpTMS99XXA::~vdlpTMS99XXA() = default;

// Returns counters, port state, VRAM and registers to their start values. Colour RAM is left
// alone, so the colours cached from it remain valid.
void vdlpTMS99XXA::reset()
{
    lineCounter = 0;
    pixelCounter = 0;
    address = 0;
    bytePhase = 0;
    // busRegs[0] holds the first byte of a control pair, busRegs[1] the byte the next data read
    // will return.
    busRegs[0] = busRegs[1] = 0;
    // Makes the next frameEnd that may present show the cleared picture, even if the lines drawn
    // until then are identical to it.
    frameChanged = true;
    std::memset(frame, 0, sizeof(frame));
    std::memset(vram, 0, sizeof(vram));
    std::memset(regs, 0, sizeof(regs));
    // The reload value and the running counter start out equal, as they are after
    // lineInterruptCounter has reloaded.
    regs[LINE] = 0xFF;
    downCounter = 0xFF;
    if (masterSystem) {
        // What the Master System boot ROM leaves behind.
        regs[0] = 0x36;
        regs[1] = 0x80;
        regs[2] = regs[3] = regs[4] = regs[5] = 0xFF;
        regs[6] = 0xFB;
    }
}

bool vdlpTMS99XXA::valueChanged(const AString &itemName)
{
    // The cached colours no longer match after an edit of colour RAM; the next mode 4 line
    // rebuilds them.
    if (itemName == "CRAM") coloursDirty = true;
    // Counters and the byte phase steer the timing loops and table indices: a value the
    // chip cannot reach is refused rather than run.
    if (itemName == "LineCoun") return lineCounter >= 0 && lineCounter < linesPerFrame();
    // Returning false refuses the value. tickEvents wraps only at or above the line length, so a
    // negative count would match no event.
    if (itemName == "PixCoun") return pixelCounter >= 0 && pixelCounter < pixelsPerLine();
    if (itemName == "BusStage") return bytePhase <= 1;
    return true;
}

// Marks the frame as changed so the restored picture is presented, then tells the frontend if the
// restored registers select another picture height. A Game Gear picture stays 160 x 144 in every
// mode and needs no announcement.
bool vdlpTMS99XXA::loadState(const ATHash<AString, AData> &saved, int version)
{
    frameChanged = true;
    const bool loaded = Device::loadState(saved, version);
    if (loaded && !gameGear) {
        const int height = displayMode(regs[0], regs[1]).height;
        if (height != screenFormat.height) announceFormat(height);
    }
    return loaded;
}

// Gathers the mode bits scattered over the first two registers: R1 bit 4 gives 1, R0 bit 1 gives
// 2, R1 bit 3 gives 4 and R0 bit 2 gives 8. The registers are passed in, so writeControl can ask
// what height a pending write would produce. With R0 = 0x36 and R1 = 0x80 the mode is 2 + 8 = 10
// and the height 192.
vdlpTMS99XXA::Mode vdlpTMS99XXA::displayMode(uint8_t r0, uint8_t r1) const
{
    int mode = ((r1 >> 4) & 1) | (r0 & 2) | ((r1 >> 1) & 4) | ((r0 << 1) & 8);
    // The plain chip has no mode 4, so R0 bit 2 must not select it.
    if (!masterSystem) mode &= 7;
    int height = 192;
    if (masterSystem && mode == 11) height = 224;
    if (masterSystem && mode == 14) height = 240;
    return {height, mode};
}

// Works out the picture's position and the VRAM address mask from the current registers; callers
// fetch it anew because a program can change mode between lines.
vdlpTMS99XXA::Timing vdlpTMS99XXA::timing() const
{
    const Mode m = displayMode(regs[0], regs[1]);
    Timing t;
    t.height = m.height;
    t.mode = m.mode;
    // A taller picture stays centred by starting half the additional lines earlier: at 60 Hz 192
    // lines start at 43, 224 at 27 and 240 at 19.
    t.first = (pal50 ? 70 : 43) - (m.height - 192) / 2;
    // On the plain chip R1 bit 7 chooses between 16 KB and 4 KB of addressable VRAM; the Sega chip
    // uses the full 16 KB regardless.
    t.mask = (masterSystem || (regs[1] & 0x80)) ? 0x3FFF : 0x0FFF;
    return t;
}

// Only the height varies: rows stay 256 pixels wide, matching the stride commitLine uses outside
// Game Gear mode.
void vdlpTMS99XXA::announceFormat(int height)
{
    screenFormat.width = 256;
    screenFormat.height = height;
    screenFormat.pixelFormat = 0x565;
    screenFormat.adjust = 0xCCC;
    if (gFrontend) gFrontend->xSetScreenFormat(screen, &screenFormat);
}

// Besides the smaller screen, this changes how colour RAM is read (two bytes per entry instead of
// one) and the row stride in frame (160 instead of 256). The cached colours are therefore marked
// stale.
void vdlpTMS99XXA::setGameGear()
{
    gameGear = true;
    coloursDirty = true;
    screenFormat.width = 160;
    screenFormat.height = 144;
    screenFormat.pixelFormat = 0x565;
    screenFormat.adjust = 0xCCC;
    if (gFrontend) gFrontend->xSetScreenFormat(screen, &screenFormat);
}

// Converts one colour RAM entry to 5-6-5. Entries 0-15 serve tiles; 16-31 serve sprites, the
// backdrop and tiles that select the second palette.
uint16_t vdlpTMS99XXA::paletteColor(uint16_t index) const
{
    if (gameGear) {
        // Two bytes per entry: GGGGRRRR, then ----BBBB.
        const uint8_t low = cram[(2 * index) & 63];
        const uint8_t high = cram[(2 * index + 1) & 63];
        const int red = low & 15;
        const int green = low >> 4;
        const int blue = high & 15;
        // Repeating the high bits in the new low ones stretches the range fully: 15 becomes 31 in
        // five bits and 63 in six, while 0 stays 0.
        return uint16_t((((red << 1) | (red >> 3)) << 11) | (((green << 2) | (green >> 2)) << 5) |
                        ((blue << 1) | (blue >> 3)));
    }
    // One byte per entry: 00BBGGRR.
    const uint8_t entry = cram[index & 31];
    const int red = entry & 3;
    const int green = (entry >> 2) & 3;
    const int blue = (entry >> 4) & 3;
    // Two bits repeated into five: 0, 1, 2, 3 become 0, 10, 21, 31. Green needs six bits, where 21
    // * v gives 0, 21, 42, 63.
    const auto widen = [](int v) { return (v << 3) | (v << 1) | (v >> 1); };
    return uint16_t((widen(red) << 11) | ((21 * green) << 5) | widen(blue));
}

// ---- ports ----

void vdlpTMS99XXA::writeControl(uint8_t value)
{
    // Control bytes come in pairs. The first is kept for the second and also replaces the low
    // address byte at once; a data access or status read in between resets bytePhase, so the pair
    // starts over.
    if (bytePhase == 0) {
        busRegs[0] = value;
        address = uint16_t((address & 0xFF00) | value);
        bytePhase = 1;
        return;
    }
    // The second byte completes the address, and its top two bits, the command code, stay in
    // address bits 14-15, where writeData looks for them. As a register write, 0x05 then 0x82 has
    // code 2 and puts 5 into register 2.
    const uint8_t latch = busRegs[0];
    address = uint16_t((value << 8) | latch);
    bytePhase = 0;
    switch (value >> 6) {
    case 0:
        // A read set-up fetches the first byte ahead of time, because readData returns what was
        // fetched earlier and not what the address points at now.
        busRegs[1] = vram[address & 0x3FFF];
        address = (address + 1) & 0x3FFF;
        break;
    case 2:
        if (!masterSystem) {
            const int n = value & 7;
            // Enabling the frame interrupt while its flag is already up interrupts at once.
            if (n == 1 && !(regs[1] & 0x20) && (latch & 0x20) && (regs[STATUS] & 0x80)) requestInterrupt();
            regs[n] = latch;
        } else {
            // Slot 8 of regs is the status byte, so registers 8 and up are stored one slot higher.
            // Register 15 is ignored: its slot would be the one holding the latched horizontal
            // scroll.
            const int n = value & 15;
            if (n == 15) break;
            if (n >= 8) {
                regs[n + 1] = latch;
                break;
            }
            // Compares the heights before the register is stored, while the old value is still
            // there, so the frontend hears of a real change and not of each mode register write.
            if (!gameGear && (n == 0 || n == 1)) {
                const int before = displayMode(regs[0], regs[1]).height;
                const int after =
                    n == 0 ? displayMode(latch, regs[1]).height : displayMode(regs[0], latch).height;
                if (before != after) announceFormat(after);
            }
            regs[n] = latch;
        }
        break;
    default: break; // codes 1 and 3 steer the data port
    }
}

// Any data write ends a half-finished control pair and also replaces the read-ahead byte. The
// address picks the destination: 0xC000 and above means colour RAM, the rest VRAM.
void vdlpTMS99XXA::writeData(uint8_t value)
{
    bytePhase = 0;
    busRegs[1] = value;
    if (address >= 0xC000) {
        cram[address & (gameGear ? 63 : 31)] = value;
        coloursDirty = true;
        // The OR keeps the address in the colour RAM range when it overflows: 0xFFFF + 1 is cut to
        // 0 and becomes 0xC000.
        address = uint16_t((address + 1) | 0xC000);
        return;
    }
    vram[address & 0x3FFF] = value;
    // Steps within 16 KB while keeping the command code: 0x7FFF goes to 0x4000, not 0x8000.
    address = uint16_t(((address + 1) & 0x3FFF) | (address & 0xC000));
}

// Returns the read-ahead byte and refills it. After a read set-up for 0x1000 the first call
// returns the byte at 0x1000, fetched by writeControl, and loads the one at 0x1001.
uint8_t vdlpTMS99XXA::readData()
{
    const uint8_t value = busRegs[1];
    busRegs[1] = vram[address & 0x3FFF];
    bytePhase = 0;
    address = uint16_t(((address + 1) & 0x3FFF) | (address & 0xC000));
    return value;
}

// Reading acknowledges: the returned value still has the flags, but the frame, overflow and
// collision bits and the pending line interrupt are then cleared. frameEnd and
// lineInterruptCounter request no further interrupt while their flag is up, so this read is what
// lets the next one through.
uint8_t vdlpTMS99XXA::readStatus()
{
    const uint8_t value = regs[STATUS];
    regs[ISTAT] = 0;
    bytePhase = 0;
    regs[STATUS] &= 0x1F;
    return value;
}

// ---- timing ----

void vdlpTMS99XXA::tickEvents()
{
    // Acts on the position pixelCounter has now and does not advance it, apart from the wrap to 0
    // at the end of a line.
    if (pixelCounter >= pixelsPerLine()) {
        pixelCounter = 0;
        return;
    }
    switch (pixelCounter) {
    // The horizontal scroll is latched well before the line is drawn at 43; a later write to it
    // affects the following line.
    case 21: regs[RF] = regs[XS]; break;
    // The line number changes here, so the events at 41 and 43 already belong to the new line.
    case 39: {
        if (++lineCounter >= linesPerFrame()) lineCounter = 0;
        const Timing t = timing();
        // One line after the picture's last line plus one: for 192 lines at 60 Hz this is 43 + 192
        // + 1 = 236.
        if (lineCounter == t.first + t.height + 1) frameEnd();
        break;
    }
    case 41:
        if (masterSystem) lineInterruptCounter(timing());
        break;
    case 43: drawLineAt(timing()); break;
    default: break;
    }
}

// Does the work of tickEvents for a whole line in one call. The latch and the line number must
// come first, since drawing uses both. Here the line is drawn before the interrupt counter and the
// frame end are handled, whereas tickEvents reaches those first.
void vdlpTMS99XXA::stepLine()
{
    regs[RF] = regs[XS];
    if (++lineCounter >= linesPerFrame()) lineCounter = 0;
    const Timing t = timing();
    drawLineAt(t);
    if (masterSystem) lineInterruptCounter(t);
    if (lineCounter == t.first + t.height + 1) frameEnd();
}

// Converts the frame line to a picture line, so the renderers count from 0 at the top of the
// picture.
void vdlpTMS99XXA::drawLineAt(const Timing &t)
{
    if (lineCounter >= t.first && lineCounter < t.first + t.height) {
        renderLine(t.mode, lineCounter - t.first, t.mask);
        return;
    }
    // Outside the picture the sprite logic still runs and can raise the collision flag.
    if (!(t.mode & 1)) {
        // The sprite code treats any cell other than -1 as already taken, so cells left from the
        // previous line would cause false collisions.
        clearLineBuffer();
        renderSprites(t.mode, vCounter() & 0xFF, t.mask, true);
    }
}

// Counts down once per line over the picture and one line beyond, and reloads on the other lines.
// With a LINE value of 9 the tenth picture line triggers, then every tenth after it; with 0 each
// counted line does.
void vdlpTMS99XXA::lineInterruptCounter(const Timing &t)
{
    if (lineCounter >= t.first && lineCounter <= t.first + t.height) {
        if (--downCounter < 0) {
            downCounter = regs[LINE];
            // The pending bit is raised even when the interrupt is disabled, but a request goes
            // out only if it was not already up.
            if ((regs[0] & 0x10) && !(regs[ISTAT] & 1)) requestInterrupt();
            regs[ISTAT] |= 1;
        }
    } else {
        downCounter = regs[LINE];
    }
}

// Ends the picture: raises the frame flag, requests the interrupt, sends the border colour and
// presents the frame if it changed.
void vdlpTMS99XXA::frameEnd()
{
    // The flag must be tested before the next statement sets it, otherwise no request would ever
    // be made.
    if ((regs[1] & 0x20) && !(regs[STATUS] & 0x80)) requestInterrupt();
    regs[STATUS] |= 0x80;
    if (gFrontend) gFrontend->xProfileStart(profileCounter);
    const int c = regs[7] & 15;
    uint16_t k = tmsPalette[c];
    // In mode 4 the border comes from the second palette half, so colour 3 is entry 19; the Game
    // Gear gets a black border.
    if (displayMode(regs[0], regs[1]).mode & 8) k = gameGear ? 0 : paletteColor(uint16_t((c + 16) & 0x3F));
    // Widens to eight bits by repeating the low bits, so 31 (or 63 for green) becomes 255 and 0
    // stays 0.
    const int red = ((k >> 11) << 3) | ((k >> 11) & 7);
    const int green = (((k >> 5) & 63) << 2) | ((k >> 5) & 3);
    const int blue = ((k & 31) << 3) | (k & 7);
    if (gFrontend) gFrontend->xSetBorderColor(screen, uint8_t(red), uint8_t(green), uint8_t(blue));
    // At half rate only frames with an odd counter are presented. frameChanged stays set on a
    // skipped frame, so its changes appear with the next one.
    if (frameChanged && (!halfRate || (frameCounter & 1))) {
        if (gFrontend) gFrontend->xPresentFrame(screen, frame);
        frameChanged = false;
    }
    ++frameCounter;
    if (gFrontend) gFrontend->xProfileStop(profileCounter);
}

int vdlpTMS99XXA::vCounter() const
{
    const int height = displayMode(regs[0], regs[1]).height;
    const int first = (pal50 ? 70 : 43) - (height - 192) / 2;
    const int s = (height - 192) / 2;
    const int line = lineCounter;
    if (!pal50) {
        if (height == 192) return line - 43;
        int value = line >= first ? line - first : line + s + 219;
        if (height == 224 && value >= 235) value -= 6;
        return value;
    }
    if (height == 192) return line - 70;
    int value = line >= first ? line - first : line + s + 243;
    if (value >= (height == 224 ? 259 : 267)) value -= 57;
    return value;
}

// Counts in steps of two pixels and is negative at the start of a line; it reaches 0 at pixel 46,
// or 44 at 50 Hz.
int vdlpTMS99XXA::hCounter() const
{
    return pixelCounter / 2 - (pal50 ? 22 : 23);
}

// ---- drawing ----

void vdlpTMS99XXA::renderLine(int mode, int line, uint16_t addressMask)
{
    if (gameGear) windowTop = (displayMode(regs[0], regs[1]).height - 144) / 2;
    // Colours are rebuilt when a mode 4 line needs them, so a burst of colour RAM writes costs one
    // rebuild. In other modes the flag simply stays set.
    if ((mode & 8) && coloursDirty) {
        for (int i = 0; i < 32; ++i) lineColours[i] = paletteColor(uint16_t(i));
        // A byte with two 4-bit indices yields two finished pixels, the low nibble in the low half
        // and thus on the left.
        for (int h = 0; h < 2; ++h)
            for (int n = 0; n < 256; ++n)
                pairColours[h][n] = lineColours[16 * h + (n & 15)] | uint32_t(lineColours[16 * h + (n >> 4)])
                                                                         << 16;
        // The same colours split into low and high bytes, the form a 16-entry byte shuffle can
        // look up.
        for (int h = 0; h < 2; ++h)
            for (int n = 0; n < 16; ++n) {
                colourBytes[h][0][n] = uint8_t(lineColours[16 * h + n]);
                colourBytes[h][1][n] = uint8_t(lineColours[16 * h + n] >> 8);
            }
        coloursDirty = false;
    }
    // With the display off the line is filled with the backdrop and no tiles are fetched.
    if (!(regs[1] & 0x40)) {
        uint16_t backdrop = tmsPalette[regs[7] & 15];
        if (mode & 8) backdrop = gameGear ? 0 : paletteColor(uint16_t(16 + (regs[7] & 15)));
        for (int x = 0; x < 256; ++x) put(x, backdrop);
        // Blanked, the sprite logic still sets the overflow flags.
        if (!(mode & 1)) {
            clearLineBuffer();
            renderSprites(mode, line, addressMask, false);
        }
    } else if ((mode & 1) && mode != 11 && mode != 14) {
        // Mode 11 also has the text bit set but is the 224-line form of mode 4, hence its
        // exclusion here.
        renderText(line);
    } else {
        // Sprites must come before the background, because the background renderers read
        // lineBuffer while composing lineOut.
        clearLineBuffer();
        renderSprites(mode, line, addressMask, false);
        if (mode & 8)
            renderMode4(mode, line);
        else if (regs[1] & 0x08)
            renderMulticolor(line, addressMask);
        else if (regs[0] & 0x02)
            renderGraphics2(line, addressMask);
        else
            renderGraphics1(line, addressMask);
    }
    commitLine(line);
}

// Copies the line only if it differs, so frameChanged stays false for a still picture and frameEnd
// can skip presenting it. The unsigned comparison also rejects negative line numbers.
void vdlpTMS99XXA::commitLine(int line)
{
    if (unsigned(line) >= 240) return;
    if (!gameGear) {
        uint16_t *target = frame + line * 256;
        if (std::memcmp(target, lineOut, sizeof(lineOut)) != 0) {
            std::memcpy(target, lineOut, sizeof(lineOut));
            frameChanged = true;
        }
        return;
    }
    // The Game Gear keeps 160 pixels from x = 48 of the 144 window lines, packed without gaps.
    if (line < windowTop || line >= windowTop + 144) return;
    uint16_t *target = frame + (line - windowTop) * 160;
    if (std::memcmp(target, lineOut + 48, 160 * 2) != 0) {
        std::memcpy(target, lineOut + 48, 160 * 2);
        frameChanged = true;
    }
}

// Draws 40 columns of six pixels, 240 in all, starting at x = 8, so eight pixels remain at either
// side for the background colour. There are no sprites to merge.
void vdlpTMS99XXA::renderText(int line)
{
    const uint16_t mask = timing().mask;
    const int nameTable = (regs[2] & 15) << 10;
    const int patterns = (regs[4] & 7) << 11;
    // Text mode has no backdrop substitution: code 0 is black.
    const uint16_t foreground = tmsPalette[regs[7] >> 4];
    const uint16_t background = tmsPalette[regs[7] & 15];
    const uint64_t set = fourPixels(foreground);
    const uint64_t clear = fourPixels(background);
    for (int i = 0; i < 40; ++i) {
        const uint8_t name = vram[(nameTable + (line / 8) * 40 + i) & mask];
        const uint8_t pattern = vram[(patterns + name * 8 + (line & 7)) & mask];
        // Six pixels: the first four, then the low two of the second four.
        const uint64_t m0 = kPixelMasks.half[pattern][0];
        const uint64_t m1 = kPixelMasks.half[pattern][1];
        const uint64_t first = (set & m0) | (clear & ~m0);
        // The low half of the second word is pixels 4 and 5; the two lowest pattern bits are
        // dropped.
        const uint32_t last = uint32_t((set & m1) | (clear & ~m1));
        std::memcpy(lineOut + 8 + 6 * i, &first, 8);
        std::memcpy(lineOut + 12 + 6 * i, &last, 4);
    }
    // The side strips lie outside x = 48-207, so a Game Gear line does not need them.
    if (!gameGear)
        for (int x = 0; x < 8; ++x) {
            put(x, background);
            put(248 + x, background);
        }
}

// Writes eight pixels in two colours at x. Where a sprite pixel is present it replaces the tile
// pixel, whatever the pattern holds.
void vdlpTMS99XXA::emitColumn(int x, unsigned pattern, uint16_t set, uint16_t clear)
{
    uint16_t *__restrict const out = lineOut + x;
    // No sprite pixel touches this column, so the two 64-bit stores suffice and lineBuffer need
    // not be read.
    if (x + 7 < spriteFirst || x > spriteLast) {
        const uint64_t s = fourPixels(set);
        const uint64_t c = fourPixels(clear);
        const uint64_t m0 = kPixelMasks.half[pattern & 0xFF][0];
        const uint64_t m1 = kPixelMasks.half[pattern & 0xFF][1];
        const uint64_t left = (s & m0) | (c & ~m0);
        const uint64_t right = (s & m1) | (c & ~m1);
        std::memcpy(out, &left, 8);
        std::memcpy(out + 4, &right, 8);
        return;
    }
    const int32_t *__restrict const sprites = lineBuffer + x;
    for (int b = 0; b < 8; ++b)
        out[b] = sprites[b] >= 0 ? uint16_t(sprites[b]) : (pattern & (0x80u >> b)) ? set : clear;
}

void vdlpTMS99XXA::renderGraphics1(int line, uint16_t mask)
{
    const uint8_t *__restrict const memory = vram;
    const int nameTable = (regs[2] & 15) << 10;
    const int patterns = (regs[4] & 7) << 11;
    const int colours = regs[3] << 6;
    const uint16_t backdrop = tmsPalette[regs[7] & 15];
    for (int i = 0; i < 32; ++i) {
        const uint8_t name = memory[(nameTable + (line / 8) * 32 + i) & mask];
        const uint8_t pattern = memory[(patterns + name * 8 + (line & 7)) & mask];
        // One colour byte serves eight consecutive names: name 0x41 uses byte 8 of the table. The
        // base is a multiple of 64 and name >> 3 is below 32, so OR acts as addition.
        const uint8_t colour = memory[(colours | (name >> 3)) & mask];
        const uint16_t fg = (colour >> 4) ? tmsPalette[colour >> 4] : backdrop;
        const uint16_t bg = (colour & 15) ? tmsPalette[colour & 15] : backdrop;
        emitColumn(8 * i, pattern, fg, bg);
    }
}

void vdlpTMS99XXA::renderGraphics2(int line, uint16_t mask)
{
    const uint8_t *__restrict const memory = vram;
    const int nameTable = (regs[2] & 15) << 10;
    // The picture is split into three bands of 64 lines, each able to use its own 256 patterns and
    // colours.
    const int third = line / 64;
    const uint16_t backdrop = tmsPalette[regs[7] & 15];
    // The low two bits of R4 decide whether the bands have separate patterns. With 3 the mask is
    // 0x1FFF and they do; with 0 it is 0x7FF and all three share the first 2 KB.
    const int patternMask = ((regs[4] & 3) << 11) | 0x7FF;
    const int patternBase = (regs[4] & 4) << 11;
    // The low seven bits of R3 mask the colour offset likewise, while bit 7 selects the 8 KB half.
    const int colourMask = ((regs[3] & 0x7F) << 6) | 0x3F;
    const int colourBase = (regs[3] & 0x80) << 6;
    for (int i = 0; i < 32; ++i) {
        const uint8_t name = memory[(nameTable + (line / 8) * 32 + i) & mask];
        const int g = (third * 256 + name) * 8;
        const uint8_t pattern = memory[((g & patternMask) + patternBase + (line & 7)) & mask];
        const uint8_t colour = memory[((g & colourMask) + colourBase + (line & 7)) & mask];
        const uint16_t fg = (colour >> 4) ? tmsPalette[colour >> 4] : backdrop;
        const uint16_t bg = (colour & 15) ? tmsPalette[colour & 15] : backdrop;
        emitColumn(8 * i, pattern, fg, bg);
    }
}

void vdlpTMS99XXA::renderMulticolor(int line, uint16_t mask)
{
    const uint8_t *__restrict const memory = vram;
    const int nameTable = (regs[2] & 15) << 10;
    const int patterns = (regs[4] & 7) << 11;
    const uint16_t backdrop = tmsPalette[regs[7] & 15];
    for (int i = 0; i < 32; ++i) {
        const uint8_t name = memory[(nameTable + (line / 8) * 32 + i) & mask];
        const uint8_t colour = memory[((patterns + name * 8) | ((line >> 2) & 7)) & mask];
        const uint16_t left = (colour >> 4) ? tmsPalette[colour >> 4] : backdrop;
        const uint16_t right = (colour & 15) ? tmsPalette[colour & 15] : backdrop;
        // Each name is two 4 x 4 blocks: the left half in the high nibble's colour.
        emitColumn(8 * i, 0xF0, left, right);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same tiles with byte shuffles (SSSE3): the eight 4-bit indices of a tile row are formed
// side by side and looked up in the 16-entry colour tables in one step each.
__attribute__((target("ssse3"))) void vdlpTMS99XXA::mode4TilesShuffled(int nameTable, int nameMask, int row,
                                                                       int firstColumn, int tiles,
                                                                       uint16_t *__restrict out,
                                                                       uint8_t *__restrict hide) const
{
    // Must produce the same pixels and hide bytes as the plain loop in mode4Tiles, since the
    // processor alone decides which of them runs.
    const uint8_t *__restrict const memory = vram;
    const int rowBase = nameTable + (row >> 3) * 64;
    // Planes 0 and 1 spread over the low and high eight bytes, planes 2 and 3 likewise.
    const __m128i spreadLow = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i spreadHigh = _mm_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    // Pixel i takes bit 7 - i of each plane, or bit i when the tile is flipped.
    const __m128i bitsNormal =
        _mm_setr_epi8(char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);
    const __m128i bitsFlipped =
        _mm_setr_epi8(1, 2, 4, 8, 0x10, 0x20, 0x40, char(0x80), 1, 2, 4, 8, 0x10, 0x20, 0x40, char(0x80));
    const __m128i weightLow = _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2);
    const __m128i weightHigh = _mm_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8);
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < tiles; ++k, out += 8, hide += 8) {
        const int a = (rowBase + ((firstColumn + k) & 31) * 2) & nameMask & 0x3FFE;
        uint16_t name;
        std::memcpy(&name, memory + a, 2);
        const int entry = name;
        const int patternRow = (entry & 0x400) ? 7 - (row & 7) : row & 7;
        const int base = (entry & 0x1FF) * 32 + patternRow * 4;
        uint32_t planes;
        std::memcpy(&planes, memory + base, 4);
        const __m128i bytes = _mm_cvtsi32_si128(int(planes));
        const __m128i bits = (entry & 0x200) ? bitsFlipped : bitsNormal;
        // Each plane byte is copied to eight lanes and each lane tests one bit, giving 0xFF where
        // that pixel has the plane set.
        const __m128i setLow = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(bytes, spreadLow), bits), bits);
        const __m128i setHigh =
            _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(bytes, spreadHigh), bits), bits);
        const __m128i sum =
            _mm_or_si128(_mm_and_si128(setLow, weightLow), _mm_and_si128(setHigh, weightHigh));
        // Planes 0 and 2 sit in the low eight lanes, 1 and 3 in the high eight; the shift by eight
        // bytes folds them together. The low lanes then hold indices 0-15, and the upper lanes are
        // not used.
        const __m128i indices = _mm_or_si128(sum, _mm_srli_si128(sum, 8));
        const uint8_t(*const table)[16] = colourBytes[(entry >> 11) & 1];
        // The aligned load requires colourBytes to lie on a 16-byte boundary.
        const __m128i low =
            _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(table[0])), indices);
        const __m128i high =
            _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(table[1])), indices);
        // Interleaving the low and high colour bytes forms eight little-endian 16-bit pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(low, high));
        // A priority tile hides sprites wherever its own pixel has a non-zero index.
        const __m128i hidden =
            (entry & 0x1000) ? _mm_andnot_si128(_mm_cmpeq_epi8(indices, zero), _mm_set1_epi8(-1)) : zero;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(hide), hidden);
    }
}
#endif

// Draws consecutive name columns of one background row, wrapping after column 31. It fills eight
// pixels in out and eight bytes in hide per tile, so both need room for 8 * tiles elements.
void vdlpTMS99XXA::mode4Tiles(int nameTable, int nameMask, int row, int firstColumn, int tiles,
                              uint16_t *__restrict out, uint8_t *__restrict hide) const
{
#if defined(__x86_64__) || defined(__i386__)
    if (byteShuffles) {
        mode4TilesShuffled(nameTable, nameMask, row, firstColumn, tiles, out, hide);
        return;
    }
#endif
    const uint8_t *__restrict const memory = vram;
    const int rowBase = nameTable + (row >> 3) * 64;
    for (int k = 0; k < tiles; ++k, out += 8, hide += 8) {
        // Name entries are at even addresses and a tile row's four bytes never cross the end
        // of VRAM, so each is read whole.
        const int a = (rowBase + ((firstColumn + k) & 31) * 2) & nameMask & 0x3FFE;
        uint16_t name;
        std::memcpy(&name, memory + a, 2);
        const int entry = name;
        // Entry bit 10 flips the tile vertically by reading its rows from the bottom: row 2
        // becomes 5. A tile takes 32 bytes, four per row.
        const int patternRow = (entry & 0x400) ? 7 - (row & 7) : row & 7;
        const int base = (entry & 0x1FF) * 32 + patternRow * 4;
        uint32_t planes;
        std::memcpy(&planes, memory + base, 4);
        const uint8_t p0 = uint8_t(planes), p1 = uint8_t(planes >> 8);
        const uint8_t p2 = uint8_t(planes >> 16), p3 = uint8_t(planes >> 24);
        const bool flipped = entry & 0x200;
        const uint32_t *spread = flipped ? kPlanes.flipped : kPlanes.normal;
        // Each plane adds its bit to every nibble: if only planes 0 and 1 have bit 7 set, an
        // unflipped tile gets index 1 + 2 = 3 in its leftmost pixel.
        const uint32_t indices = spread[p0] | (spread[p1] << 1) | (spread[p2] << 2) | (spread[p3] << 3);
        const uint32_t *const pairs = pairColours[(entry >> 11) & 1];
        const uint64_t left = pairs[indices & 0xFF] | uint64_t(pairs[(indices >> 8) & 0xFF]) << 32;
        const uint64_t right = pairs[(indices >> 16) & 0xFF] | uint64_t(pairs[indices >> 24]) << 32;
        std::memcpy(out, &left, 8);
        std::memcpy(out + 4, &right, 8);
        // A priority tile hides sprites wherever its own pixel has a non-zero index.
        const uint8_t opaque = uint8_t((entry & 0x1000) ? (p0 | p1 | p2 | p3) : 0);
        const uint64_t hidden = flipped ? kByteMasks.flipped[opaque] : kByteMasks.normal[opaque];
        std::memcpy(hide, &hidden, 8);
    }
}

// Draws the scrolled tiles into wideLine, replaces the locked columns, blanks the left edge, lays
// the sprites on top and copies the result to lineOut. The order matters: later steps overwrite
// what earlier ones drew.
void vdlpTMS99XXA::renderMode4(int mode, int line)
{
    const bool tall = mode == 11 || mode == 14;
    // The taller modes use a table of 32 rows, which starts 0x700 into a 4 KB block; the 192-line
    // modes use 28 rows from a 2 KB boundary.
    const int nameTable = tall ? ((regs[2] & 0x0C) << 10) + 0x700 : (regs[2] & 0x0E) << 10;
    // With nameTableMask set, a clear bit 0 in R2 forces address bit 10 to 0, so the upper rows of
    // the table read from other addresses.
    const int nameMask = (nameTableMask && !(regs[2] & 1)) ? ~0x400 : ~0;
    const bool blankLeft = regs[0] & 0x20;
    const bool lockColumns = regs[0] & 0x80;
    // R0 bit 6 holds the top 16 lines still. Other lines use the scroll latched in RF, not the
    // register a program may just have changed.
    const int hs = ((regs[0] & 0x40) && line < 16) ? 0 : regs[RF];

    // The name-table row and the pattern row: one for the scrolled columns and one for
    // columns 24-31 when they are locked against the vertical scroll.
    const auto nameRow = [&](int vs) {
        const int c = line + vs;
        // One subtraction is enough for 28 rows of eight lines: the largest sum is 191 + 255 =
        // 446, which gives 222.
        return tall ? (c & 0xFF) : (c < 224 ? c : c - 224);
    };
    const int rowScrolled = nameRow(regs[YS]);
    const int rowLocked = lockColumns ? nameRow(0) : rowScrolled;

    // Whole tiles are drawn into a line wider than the screen: screen pixel x is tile
    // pixel (x - hs) & 7 of name column ((x - hs) & 0xFF) / 8, so the first tile starts
    // fine = (-hs) & 7 pixels left of the screen.
    const int fine = (-hs) & 7;
    // With hs = 3, fine is 5 and the first column is 0xF8 >> 3 = 31: the screen starts with pixel
    // 5 of column 31.
    const int firstColumn = ((-hs - fine) & 0xFF) >> 3;
    const int tiles = fine ? 33 : 32;
    // Leaves eight pixels in front of the screen for the part of the first tile that is cut off,
    // at most seven.
    uint16_t *const screen = wideLine + 8;
    const uint8_t *const hidden = wideHide + 8;
    // The Game Gear shows only x = 48-207 of the lines in its window: the rest is never
    // presented, so only the tiles under the window are drawn.
    int shownFirst = 0, shownLast = 255;
    if (gameGear) {
        if (line < windowTop || line >= windowTop + 144) return;
        shownFirst = 48;
        shownLast = 207;
    }
    // For a Game Gear line with fine = 5 these are tiles 6 to 26, so 21 tiles are drawn instead of
    // 33.
    const int k0 = (shownFirst + fine) >> 3;
    const int k1 = std::min((shownLast + fine) >> 3, tiles - 1);
    mode4Tiles(nameTable, nameMask, rowScrolled, firstColumn + k0, k1 - k0 + 1, screen - fine + 8 * k0,
               wideHide + 8 - fine + 8 * k0);
    if (rowLocked != rowScrolled) {
        // Columns from x = 192 on come from another row. Tile 24 is the one holding x = 192
        // (it starts at 192 - fine); a tile split there is fetched twice.
        uint16_t locked[8 * 9];
        uint8_t lockedHide[8 * 9];
        // tiles - 24 is eight, or nine when fine is non-zero, which is why the buffers hold nine
        // tiles.
        mode4Tiles(nameTable, nameMask, rowLocked, firstColumn + 24, tiles - 24, locked, lockedHide);
        std::memcpy(screen + 192, locked + fine, 64 * sizeof(uint16_t));
        // The hide bytes must follow the pixels, or sprites would be masked by tiles that are no
        // longer shown there.
        std::memcpy(wideHide + 8 + 192, lockedHide + fine, 64);
    }
    if (blankLeft) {
        const uint16_t blank = gameGear ? 0 : lineColours[16 + (regs[7] & 15)];
        for (int x = 0; x < 8; ++x) screen[x] = blank;
    }
    // Sprites over the background (the blanked column is not covered by them).
    const int32_t *__restrict const sprites = lineBuffer;
    // Narrows the merge to the span where sprite pixels were drawn, the visible part and, if
    // blanked, the area right of the first eight pixels.
    int from = std::max({spriteFirst, blankLeft ? 8 : 0, shownFirst});
    const int to = std::min(spriteLast, shownLast);
#if defined(__SSE2__)
    // Eight pixels at a time from a multiple of 8 (the pixels before 'from' hold no sprite).
    const __m128i none = _mm_set1_epi32(-1);
    // Rounding down cannot reach into the blanked column, since 8 and 48 are themselves multiples
    // of 8.
    for (from &= ~7; from <= to; from += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sprites + from));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sprites + from + 4));
        const __m128i present = _mm_packs_epi32(_mm_cmpgt_epi32(low, none), _mm_cmpgt_epi32(high, none));
        // The pack saturates signed values, so a colour such as 0xF800 would turn into 0x7FFF;
        // extending bit 15 first lets the 16 bits pass unchanged.
        const __m128i colours = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(low, 16), 16),
                                                _mm_srai_epi32(_mm_slli_epi32(high, 16), 16));
        const __m128i hide = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(hidden + from));
        // Doubling each hide byte makes a 16-bit mask per pixel. A sprite shows where one is
        // present and the tile does not hide it.
        const __m128i shown = _mm_andnot_si128(_mm_unpacklo_epi8(hide, hide), present);
        __m128i *const target = reinterpret_cast<__m128i *>(screen + from);
        const __m128i background = _mm_loadu_si128(target);
        _mm_storeu_si128(target,
                         _mm_or_si128(_mm_and_si128(shown, colours), _mm_andnot_si128(shown, background)));
    }
#else
    for (int x = from; x <= to; ++x) {
        const int32_t sprite = sprites[x];
        if (sprite >= 0 && !hidden[x]) screen[x] = uint16_t(sprite);
    }
#endif
    std::memcpy(lineOut, screen, sizeof(lineOut));
}

// Both variants fill lineBuffer and set status flags, and both need it cleared beforehand. The
// address mask matters to the TMS form alone.
void vdlpTMS99XXA::renderSprites(int mode, int line, uint16_t addressMask, bool noOverflowFlag)
{
    if (mode & 8)
        spritesMode4(mode, line, noOverflowFlag);
    else
        spritesTMS(line, addressMask, noOverflowFlag);
}

// Walks the 32 sprites in table order and draws the first four found on the line, or more with
// unlimitedSprites. An earlier sprite wins a shared pixel, and the overlap sets the collision
// flag.
void vdlpTMS99XXA::spritesTMS(int line, uint16_t mask, bool noOverflowFlag)
{
    const int table = (regs[5] & 0x7F) << 7;
    const int patterns = (regs[6] & 7) << 11;
    const int sizeBits = regs[1] & 3;
    const int size = kSpriteSize[sizeBits];
    const bool wide = sizeBits & 2;
    const int pixelWidth = (sizeBits & 1) ? 2 : 1;
    int count = 0;
    for (int j = 0; j < 32; ++j) {
        const int e = (table + 4 * j) & mask;
        const int y = vram[e];
        // A Y of 0xD0 ends the list: later sprites are neither drawn nor counted.
        if (y == 0xD0) break;
        const int x = vram[(e + 1) & mask];
        const int name = vram[(e + 2) & mask];
        const int attribute = vram[(e + 3) & mask];
        // Sprites start one line below Y, and values from 0xE0 up are negative so a sprite can
        // slide in from the top: 0xFF gives 0, 0xE0 gives -31.
        const int top = y >= 0xE0 ? y - 255 : y + 1;
        if (line < top || line >= top + size) continue;
        const int colour = attribute & 15;
        // Transparent sprites and a blanked display draw nothing and cannot collide, but the
        // sprite still counts towards the limit below.
        if ((count <= 3 || unlimitedSprites) && colour && (regs[1] & 0x40)) {
            // Attribute bit 7 moves the sprite 32 pixels left, letting it enter gradually at the
            // left edge.
            const int x0 = (attribute & 0x80) ? x - 32 : x;
            // Magnification doubles both directions, so the horizontal factor also serves to halve
            // the row.
            const int row = (line - top) / pixelWidth;
            const uint16_t rgb = tmsPalette[colour];
            const int halves = wide ? 2 : 1;
            for (int h = 0; h < halves; ++h) {
                // The right half of a 16-pixel sprite is stored 16 bytes after the left half.
                const uint8_t pattern = vram[(patterns + name * 8 + row + 16 * h) & mask];
                for (int b = 0; b < 8; ++b) {
                    if (!(pattern & (0x80 >> b))) continue;
                    for (int w = 0; w < pixelWidth; ++w) {
                        const int px = x0 + (h * 8 + b) * pixelWidth + w;
                        if (px < 0 || px > 255) continue;
                        if (lineBuffer[px] == -1)
                            markSprite(px, rgb);
                        else if (count <= 3)
                            regs[STATUS] |= 0x20;
                    }
                }
            }
        }
        ++count;
        // The fifth sprite on a line sets the overflow flag and leaves its number in the low five
        // bits. Nothing is recorded while the frame or overflow flag is up, so the first one found
        // is kept until the status is read.
        if (count >= 5 && !(regs[STATUS] & 0xC0) && !noOverflowFlag)
            regs[STATUS] = uint8_t((regs[STATUS] & 0xA0) | 0x40 | j);
    }
}

// First finds all sprites on the line as a 64-bit mask, then draws them in ascending order, so
// lower numbers win shared pixels. The limit is eight per line unless unlimitedSprites is set.
void vdlpTMS99XXA::spritesMode4(int mode, int line, bool noOverflowFlag)
{
    const uint8_t *__restrict const memory = vram;
    int32_t *__restrict const buffer = lineBuffer;
    const int table = (regs[5] << 7) & 0x3F00;
    const int patterns = (regs[6] & 4) ? 0x2000 : 0;
    const int size = kSpriteSize[regs[1] & 3];
    const bool magnified = regs[1] & 1;
    const bool tall = mode == 11 || mode == 14;
    const bool visible = regs[1] & 0x40;
    const bool evenNames = regs[1] & 2;
    const int shift = (regs[0] & 8) ? 8 : 0;
    const int pixelWidth = magnified ? 2 : 1;
    int count = 0;
    // Sprite i covers the line when 1 <= line - Y <= size; below 240 lines a Y of 0xD0
    // ends the table.
    uint64_t covering = 0;
    uint64_t ends = 0;
    bool scanned = false;
#if defined(__SSE2__)
    // The comparison works on bytes, so it is used only if the line number fits in one.
    if (unsigned(line) < 256) {
        const __m128i lineBytes = _mm_set1_epi8(char(line));
        const __m128i sizeBytes = _mm_set1_epi8(char(size));
        const __m128i endBytes = _mm_set1_epi8(char(0xD0));
        for (int c = 0; c < 4; ++c) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(memory + table + 16 * c));
            const __m128i distance = _mm_subs_epu8(lineBytes, y);
            const __m128i within = _mm_cmpeq_epi8(_mm_min_epu8(distance, sizeBytes), distance);
            const __m128i above = _mm_cmpeq_epi8(distance, _mm_setzero_si128());
            covering |= uint64_t(uint16_t(_mm_movemask_epi8(_mm_andnot_si128(above, within)))) << (16 * c);
            ends |= uint64_t(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(y, endBytes)))) << (16 * c);
        }
        scanned = true;
    }
#endif
    if (!scanned)
        for (int i = 0; i < 64; ++i) {
            const int y = memory[table + i];
            // If the line is above the sprite the difference is negative and wraps to a huge
            // unsigned value, so one comparison checks both ends.
            if (unsigned(line - y - 1) < unsigned(size)) covering |= uint64_t(1) << i;
            if (y == 0xD0) ends |= uint64_t(1) << i;
        }
    // ends & -ends isolates the first terminator, and subtracting 1 leaves the bits before it: a
    // terminator at sprite 3 gives the mask 7.
    if (!tall && ends) covering &= (ends & -ends) - 1;
    for (; covering; covering &= covering - 1) {
        const int i = std::countr_zero(covering);
        const int top = memory[table + i] + 1;
        if ((count <= 7 || unlimitedSprites) && visible) {
            int name = memory[table + 0x81 + 2 * i];
            // Double-height sprites use an even tile and the one after it, which rows 8-15 reach
            // simply by counting on.
            if (evenNames) name &= ~1;
            const int x0 = memory[table + 0x80 + 2 * i] - shift;
            const int row = magnified ? (line - top) / 2 : line - top;
            const int base = patterns + name * 32 + row * 4;
            const uint32_t *spread = kPlanes.normal;
            const uint32_t indices =
                spread[memory[base & 0x3FFF]] | (spread[memory[(base + 1) & 0x3FFF]] << 1) |
                (spread[memory[(base + 2) & 0x3FFF]] << 2) | (spread[memory[(base + 3) & 0x3FFF]] << 3);
            bool collision = false;
            int first = 256, last = -1;
            // Up to x = 248 all eight pixels fit in the line, so the bounds checks of the general
            // loop can be left out.
            if (pixelWidth == 1 && x0 >= 0 && x0 <= 248) {
                // Wholly on the line and not magnified: no clipping, one cell per pixel.
                int32_t *__restrict const cells = buffer + x0;
                for (int b = 0; b < 8; ++b) {
                    const int index = int((indices >> (4 * b)) & 15);
                    if (!index) continue;
                    if (cells[b] == -1) {
                        // Sprites take their colours from the second palette half, entries 16-31;
                        // index 0 is transparent and was skipped above.
                        cells[b] = lineColours[16 + index];
                        first = first < 256 ? first : x0 + b;
                        last = x0 + b;
                    } else {
                        collision = true;
                    }
                }
            } else {
                for (int b = 0; b < 8; ++b) {
                    const int index = int((indices >> (4 * b)) & 15);
                    if (!index) continue;
                    for (int w = 0; w < pixelWidth; ++w) {
                        const int px = x0 + b * pixelWidth + w;
                        if (px < 0 || px > 255) continue;
                        if (buffer[px] == -1) {
                            buffer[px] = lineColours[16 + index];
                            first = px < first ? px : first;
                            last = px;
                        } else {
                            collision = true;
                        }
                    }
                }
            }
            // Widens the span that renderMode4 merges. If nothing was drawn, 256 and -1 leave the
            // limits as they were.
            if (first < spriteFirst) spriteFirst = first;
            if (last > spriteLast) spriteLast = last;
            // Sprites shown beyond the eighth through unlimitedSprites do not raise the collision
            // flag, so the program sees the same status as with the limit.
            if (collision && count <= 7) regs[STATUS] |= 0x20;
        }
        ++count;
        // The ninth sprite on a line sets the overflow flag, even if the display is off or
        // unlimitedSprites draws it.
        if (count >= 9 && !(regs[STATUS] & 0xC0) && !noOverflowFlag)
            regs[STATUS] = uint8_t((regs[STATUS] & 0xE0) | 0x40 | (i & 0x1F));
    }
}
