/*
 * Walks a display list in VRAM line by line and turns the pixels it points to into a picture for
 * the frontend. lineStep handles one raster line per call: it fetches list entries when due and
 * lets updateLine copy pixels, colour tables and control words into that line's record, noting the
 * span that changed. At the end of a field, endOfField converts the changed spans to RGB, or in
 * render mode 2 drawHardware walks the list again and builds textured quads. The line records, the
 * rebuild flags and the batch list are shared by these steps, so changes of mode, size or
 * interpolation mark every visible line for rebuilding.
 */
#include "3do/vdlp_3do.h"

#include <algorithm>
#include <cstring>

#include "3do/memory_map.h"

namespace {

// Masking wraps an address correctly only while VramBytes is a power of two.
constexpr uint32_t vramMask = memory3DO::VramBytes - 1;

// Control-word bits.
constexpr uint32_t ctrlLines = 0x1FF;
// The entry's third word replaces the previous-line address.
constexpr uint32_t ctrlPrevOver = 1u << 15;
// The entry's second word replaces the current-line address.
constexpr uint32_t ctrlCurrOver = 1u << 16;
// Steps the previous-line address on its own; when clear, it takes the address of the line just
// shown.
constexpr uint32_t ctrlPrevTick = 1u << 17;
// When set, the link word is added to the address just after the four header words; when clear, it
// is used as it stands.
constexpr uint32_t ctrlAbs = 1u << 18;
// When clear, the line fetches no pixels and shows only the background colour.
constexpr uint32_t ctrlEnDma = 1u << 21;
// Display-control bits.
constexpr uint32_t dispCo = 1u << 1;
constexpr uint32_t dispNoClut = 1u << 25;

constexpr int pictureFormat = 0x888;
constexpr int edgeTrim = -3276;

// Codes 5 to 7 fall back to 320, so the result is never 0 and drawHardware can divide by it.
uint32_t moduloOf(uint32_t control)
{
    static const uint32_t widths[8] = {320, 384, 512, 640, 1024, 320, 320, 320};
    return widths[(control >> 23) & 7];
}

// Repeats the top bits in the low ones so that five bits span the full byte: 0 gives 0, 16 gives
// 132 and 31 gives 255.
uint8_t rampEntry(int j)
{
    return uint8_t((j << 3) | (j >> 2));
}

// Next line of a frame buffer: the lower halfword of the same word, or the upper halfword of
// the next line pair.
uint32_t stepLine(uint32_t address, uint32_t lineWidth)
{
    // With a width of 320, 0x200000 steps to 0x200002 and then to 0x200500.
    return (address & 2) ? address + 4 * lineWidth - 2 : address + 2;
}

// Compares the upper four bits only: 0x40 and 0x4F are alike, while 0x4F and 0x50 are not.
bool alike(uint32_t x, uint32_t y)
{
    return ((x ^ y) & 0xF0) == 0;
}

// Computes the lower right pixel of a 2x2 block for one colour byte by averaging along a diagonal
// whose ends are alike, or over all four. With a = d = 0x10 and b = c = 0x80 both diagonals match:
// red and green give the mean 0x48, blue keeps 0x10.
uint32_t magnifyCorner(uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool blue)
{
    // Every candidate is computed and one is selected, which keeps the branches out of a
    // loop whose choices follow the picture.
    const uint32_t mean = (a + b + c + d) >> 2;
    const uint32_t across = (b + c) >> 1;
    const uint32_t along = (a + d) >> 1;
    const bool bc = alike(b, c);
    // The single & evaluates all operands, so no short-circuit branch comes back in.
    const bool edge = !blue & !alike(a, b) & !alike(a, c) & bc;
    const uint32_t whenAlike = edge ? (alike(d, b) ? across : mean) : along;
    const uint32_t whenNot = bc ? across : mean;
    return alike(a, d) ? whenAlike : whenNot;
}

// Red moves from the lowest byte to the top five bits: 0x0000FF becomes 0xF800. The low bits of
// each colour are dropped.
uint32_t rgb888To565(uint32_t rgb)
{
    return ((rgb & 0xFF) >> 3) << 11 | (((rgb >> 8) & 0xFF) >> 2) << 5 | ((rgb >> 16) & 0xFF) >> 3;
}

void putRgb(uint8_t *at, uint32_t rgb)
{
    at[0] = uint8_t(rgb);
    at[1] = uint8_t(rgb >> 8);
    at[2] = uint8_t(rgb >> 16);
}

inline uint32_t pixelToRgb(uint16_t pixel, const uint8_t *clutR, const uint8_t *clutG, const uint8_t *clutB,
                           uint32_t background, bool direct)
{
    // This test has to come before the background test: with direct colour on, 0x8000 is black,
    // with it off the same value shows the background.
    if (direct && (pixel & 0x8000))
        return uint32_t((pixel >> 10) & 31) << 3 | uint32_t((pixel >> 5) & 31) << 11 |
               uint32_t(pixel & 31) << 19;
    if ((pixel & 0x7FFF) == 0) return background & 0xFFFFFF;
    return uint32_t(clutR[(pixel >> 10) & 31]) | uint32_t(clutG[(pixel >> 5) & 31]) << 8 |
           uint32_t(clutB[pixel & 31]) << 16;
}

// Adds one colour's bits to the output with |=, so the caller must clear out[1] to out[3] first. A
// shift of 16 selects blue.
template <int shift>
inline void magnifyByte(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t out[4])
{
    const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    const uint32_t cc = (c >> shift) & 0xFF, cd = (d >> shift) & 0xFF;
    out[1] |= ((ca + cb) >> 1) << shift;
    out[2] |= ((ca + cc) >> 1) << shift;
    out[3] |= magnifyCorner(ca, cb, cc, cd, shift == 16) << shift;
}

// a is the pixel itself, b its right neighbour, c the one below and d the diagonal one. The output
// runs top left, top right, bottom left, bottom right.
inline void magnify(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t out[4])
{
    out[0] = a & 0xFFFFFF;
    out[1] = out[2] = out[3] = 0;
    magnifyByte<0>(a, b, c, d, out);
    magnifyByte<8>(a, b, c, d, out);
    magnifyByte<16>(a, b, c, d, out);
}

} // namespace

uint32_t vdlpPixelToRgb888(uint16_t pixel, const uint8_t *clutR, const uint8_t *clutG, const uint8_t *clutB,
                           uint32_t background, bool direct)
{
    return pixelToRgb(pixel, clutR, clutG, clutB, background, direct);
}

void vdlpMagnify888(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t out[4])
{
    magnify(a, b, c, d, out);
}

uint16_t vdlpPixelToRgb565(uint16_t pixel, const uint8_t *clutR, const uint8_t *clutG, const uint8_t *clutB,
                           uint32_t background, bool direct)
{
    // Green has five bits here but six in the result, so its lowest bit stays 0: pixel 0xFFFF
    // gives 0xFFDF.
    if (direct && (pixel & 0x8000))
        return uint16_t(((pixel >> 10) & 31) << 11 | ((pixel >> 5) & 31) << 6 | (pixel & 31));
    return uint16_t(rgb888To565(pixelToRgb(pixel, clutR, clutG, clutB, background, false)));
}

// Blends the packed fields without unpacking to bytes. Fields count as alike only when equal,
// unlike the upper-bit comparison of magnifyCorner.
void vdlpMagnify565(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t out[4])
{
    struct Field {
        int shift;
        uint32_t mask;
    };
    const Field red{11, 31}, green{5, 63}, blue{0, 31};
    auto part = [](uint32_t value, const Field &field) { return (value >> field.shift) & field.mask; };
    out[0] = a & 0xFFFF;
    out[1] = out[2] = out[3] = 0;
    for (const Field &field : {red, green, blue}) {
        const uint32_t ca = part(a, field), cb = part(b, field), cc = part(c, field), cd = part(d, field);
        out[1] |= ((ca + cb) >> 1) << field.shift;
        out[2] |= ((ca + cc) >> 1) << field.shift;
        const uint32_t mean = (ca + cb + cc + cd) >> 2, across = (cb + cc) >> 1;
        uint32_t corner;
        if (field.shift == red.shift)
            corner = ca == cd ? ca : cb == cc ? across : mean;
        else if (ca == cd)
            corner = ca != cb && ca != cc && cb == cc ? (cd == cb ? across : mean) : (ca + cd) >> 1;
        else
            corner = cb == cc ? across : mean;
        out[3] |= corner << field.shift;
    }
}

vdlp3DO::vdlp3DO(const AString &deviceName, Device *owner, uint8_t *vramStart, int screenIndex, bool pal)
    : Device(deviceName, owner), pictureBuffer(new uint8_t[pictureBytes]()), screen(screenIndex),
      vram(vramStart), lines(new LineBlock())
{
    lineCount = pal ? 288 : 240;
    lineWidth = pal ? 384 : 320;
    firstLine = pal ? 17 : 16;
    // -1 marks a record without changes; dirtySpan tests for a negative value.
    for (vdlpLine &record : lines->line) record.firstChanged = -1;
    batchList.toScreen = 1;
    batchList.target = uint32_t(screen);
    batchList.clipX = -1;

    // valueChanged compares against this name, so the two must stay the same.
    registerItem("Lines", *lines);
    registerItem("CLUTDMA", clutDma,
                 "32:6@F,Modulo 3,1@F,EnDMA 1@F,1@F,VMode 1@F,Abs 1@F,PrevTick 1@F,CurrOver 1@F,"
                 "PrevOver 1@F,Words 6,Lines 9");
    registerItem("CLUTB", clutB, "B@32 8");
    registerItem("CLUTG", clutG, "G@32 8");
    registerItem("CLUTR", clutR, "R@32 8");
    registerItem("BACKGROUND", background, "32@h");
    registerItem("HEADVDL", headVdl, "32@h");
    registerItem("MODULO", modulo, "32");
    registerItem("CURRENTVDL", currentVdl, "32@h");
    registerItem("CURRENTBMP", currentBmp, "32@h");
    registerItem("PREVIOUSBMP", previousBmp, "32@h");
    registerItem("OUTCONTROLL", outControl,
                 "32:2@F,Back 1@F,FAMY 1@F,1=0 NTSC|1 PAL,S640 1@F,NoCLUT 1@F,1=0 CVBS|1 SlSt,FTr 1@F,BDet "
                 "1@F,SwapHVW 1@F,SW 2@b,SH 2@b,SB 2@b,VI 1@F,HI 1@F,RND 1@F,REP 1@F,SwapHV 1@F,VSP 2@b,HSP "
                 "2@b,LSB 2@b,NVI 1@F,NHI 1@F,CO 1@F,SLDis 1@F");
    registerItem("LineDelay", lineDelay, "32@u");

    // The frontend may be absent. Lines are then still converted into pictureBuffer, and later
    // uses test the pointer again.
    if (Frontend *fe = gFrontend) {
        const feScreenFormat format{lineWidth, lineCount, pictureFormat, edgeTrim};
        fe->xSetScreenFormat(screen, &format);
        program = fe->xCreateProgramm("vdlp_3do", 1);
        locationPal = fe->xGetUniformLocation(program, "xPal");
        locationBack = fe->xGetUniformLocation(program, "xBack");
        locationSel = fe->xGetUniformLocation(program, "xSel");
    }
    headVdl = 0;
    loadClutRamp();
}

vdlp3DO::~vdlp3DO() = default;

void vdlp3DO::reset()
{
    // The display processor keeps its state over a machine reset.
    Device::reset();
}

void vdlp3DO::event(int) {}

bool vdlp3DO::valueChanged(const AString &itemName)
{
    if (itemName == "Lines") {
        // Restored records no longer match the picture, so their saved spans are not enough. The
        // forced end of field converts pixels even in render mode 2.
        markAllDirty();
        endOfField(true);
    }
    return true;
}

bool vdlp3DO::loadState(const ATHash<AString, AData> &saved, int version)
{
    // The batches carry texture handles from before the load, and presentFrame would draw them
    // again.
    batchList.batches.clear();
    return Device::loadState(saved, version);
}

void vdlp3DO::loadClutRamp()
{
    for (int j = 0; j < 32; ++j) clutR[j] = clutG[j] = clutB[j] = rampEntry(j);
}

// ---- memory ----

// VRAM is read with relaxed atomic loads: the CEL engine's worker may be drawing into the
// frame buffer that is being shown.
namespace {
inline uint16_t loadHalf(const uint16_t *p)
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
} // namespace

// Takes an absolute address, rounds it down to a word and gives 0 outside VRAM, which fetchEntry
// takes as an empty entry. pixelAt wraps instead.
uint32_t vdlp3DO::vdlWord(uint32_t address) const
{
    if (address < memory3DO::VramStart || address >= memory3DO::MemoryBytes) return 0;
    return __atomic_load_n(
        reinterpret_cast<const uint32_t *>(vram + ((address - memory3DO::VramStart) & ~3u)),
        __ATOMIC_RELAXED);
}

uint16_t vdlp3DO::pixelAt(uint32_t address) const
{
    // The two halfwords of each word are stored swapped, hence the xor: address 0 reads bytes 2
    // and 3, address 2 reads bytes 0 and 1.
    return loadHalf(reinterpret_cast<const uint16_t *>(vram + ((address & vramMask & ~1u) ^ 2)));
}

// ---- the line walk ----

void vdlp3DO::applyColourWord(uint32_t word, bool &locked)
{
    // With bit 31 clear the word sets one colour table entry, even when locked. Select 0 writes
    // all three tables, 1 blue, 2 green and 3 red: 0x1F102030 sets entry 31 to red 0x10, green
    // 0x20 and blue 0x30.
    if (!(word & 0x80000000u)) {
        const int index = (word >> 24) & 31;
        const uint32_t select = (word >> 29) & 3;
        if (select == 0 || select == 3) clutR[index] = uint8_t(word >> 16);
        if (select == 0 || select == 2) clutG[index] = uint8_t(word >> 8);
        if (select == 0 || select == 1) clutB[index] = uint8_t(word);
        return;
    }
    if (locked) return;
    if ((word >> 24) == 0xE0) {
        // Stored with red in the lowest byte, as pixelToRgb returns it: 0xE0112233 becomes
        // 0x332211.
        background = ((word >> 16) & 0xFF) | (word & 0xFF00) | ((word & 0xFF) << 16);
    } else if ((word >> 29) == 6) {
        outControl = word;
        // From here on, background, control and ramp words are ignored until the next entry, where
        // fetchEntry starts with a fresh lock.
        if (word & dispCo) locked = true;
    } else if (word == 0xFFFFFFFFu) {
        loadClutRamp();
    }
}

// An entry is four words, namely control, current address, previous address and link, followed by
// as many colour words as control bits 9 to 14 say.
void vdlp3DO::fetchEntry()
{
    const uint32_t at = currentVdl;
    const uint32_t control = vdlWord(at);
    if (control == 0) { // also every address outside VRAM
        lineDelay = 511;
        return;
    }
    clutDma = control;
    if (control & ctrlCurrOver) currentBmp = vdlWord(at + 4);
    if (control & ctrlPrevOver) previousBmp = vdlWord(at + 8);
    uint32_t next = vdlWord(at + 12);
    if (control & ctrlAbs) next += at + 16;

    currentVdl = at + 16;
    const int words = (control >> 9) & 63;
    bool locked = false;
    for (int i = 0; i < words; ++i) {
        const uint32_t word = vdlWord(currentVdl);
        currentVdl += 4;
        applyColourWord(word, locked);
    }
    // The link was read before the colour words and replaces the position reached by them, so the
    // next entry need not follow in memory.
    currentVdl = next;
    modulo = moduloOf(control);
    lineDelay = int32_t(control & ctrlLines);
}

void vdlp3DO::updateLine(vdlpLine &record)
{
    // MODULO is a state item and may hold any value: n stays within the line width.
    const int n = int(std::min<uint32_t>(modulo, uint32_t(lineWidth)));
    record.firstChanged = -1;
    if (clutDma & ctrlEnDma) {
        uint32_t current = currentBmp;
        uint32_t previous = previousBmp;
        if (modulo > uint32_t(lineWidth)) {
            // A line wider than the screen is cropped equally on both sides: 640 pixels on a 320
            // screen skip 160 pixels, which is 640 bytes.
            const uint32_t centre = 4 * ((modulo - uint32_t(lineWidth)) / 2);
            current += centre;
            previous += centre;
        }
        // record.pixels holds two rows back to back, n pixels of the previous line and then n of
        // this one, so the split moves with n.
        uint16_t *now = record.pixels + n;
        int first = -1, end = 0;
        const uint32_t last = 4 * uint32_t(n > 0 ? n - 1 : 0);
        // The previous line counts only when interpolating, as it is not read otherwise. The later
        // xor with 2 stays within a word, so it cannot leave the range tested here.
        const bool contiguous = (current & vramMask & ~1u) + last <= vramMask &&
                                (!interpolate || (previous & vramMask & ~1u) + last <= vramMask);
        if (contiguous) {
            // The usual case: the lines lie inside VRAM, one halfword every 4 bytes.
            const uint16_t *source =
                reinterpret_cast<const uint16_t *>(vram + ((current & vramMask & ~1u) ^ 2));
            if (!interpolate) {
                int i = 0;
                while (i < n && loadHalf(source + 2 * i) == now[i]) ++i;
                if (i < n) {
                    // Searching back from the right end narrows the span to i..j, and an unchanged
                    // line is never written. The bound j > i ends the search even if VRAM changes
                    // meanwhile.
                    int j = n - 1;
                    while (j > i && loadHalf(source + 2 * j) == now[j]) --j;
                    first = i;
                    end = j + 1;
                    for (; i <= j; ++i) now[i] = loadHalf(source + 2 * i);
                }
            } else {
                const uint16_t *above =
                    reinterpret_cast<const uint16_t *>(vram + ((previous & vramMask & ~1u) ^ 2));
                for (int i = 0; i < n; ++i) {
                    const uint16_t pixel = loadHalf(source + 2 * i), before = loadHalf(above + 2 * i);
                    if (pixel == now[i] && before == record.pixels[i]) continue;
                    now[i] = pixel;
                    record.pixels[i] = before;
                    if (first < 0) first = i;
                    end = i + 1;
                }
            }
        } else {
            // Lines that run past the end of VRAM wrap to its start.
            for (int i = 0; i < n; ++i) {
                const uint16_t pixel = pixelAt(current + 4 * uint32_t(i));
                // Without interpolation the stored value is compared with itself, so only the
                // current row can mark a change.
                const uint16_t before = interpolate ? pixelAt(previous + 4 * uint32_t(i)) : record.pixels[i];
                if (pixel == now[i] && before == record.pixels[i]) continue;
                now[i] = pixel;
                record.pixels[i] = before;
                if (first < 0) first = i;
                end = i + 1;
            }
        }
        // The magnifier blends each pixel with its right neighbour: a change at i also
        // changes the block of i - 1.
        if (n > 0 && first > 0) --first;
        // A new colour table can alter any pixel of the line, so the span becomes the whole line
        // even if no pixel value changed.
        if (std::memcmp(record.clutB, clutB, 32) || std::memcmp(record.clutG, clutG, 32) ||
            std::memcmp(record.clutR, clutR, 32)) {
            std::memcpy(record.clutB, clutB, 32);
            std::memcpy(record.clutG, clutG, 32);
            std::memcpy(record.clutR, clutR, 32);
            first = 0;
            end = n;
        }
        record.firstChanged = first;
        record.endChanged = end;
    }
    // Checked outside the DMA branch, so a line that switches to plain background is rebuilt too.
    // The conversion later reads width and DMA bit from the recorded control word.
    if (record.outControl != outControl || record.clutDma != clutDma || record.background != background) {
        record.outControl = outControl;
        record.clutDma = clutDma;
        record.background = background;
        record.firstChanged = 0;
        record.endChanged = n;
    }
}

bool vdlp3DO::lineStep(uint32_t lineCounter)
{
    const int lineNumber = int(lineCounter & 0x7FF);
    if (lineNumber == 0) {
        lineDelay = 0;
        currentVdl = headVdl;
        fetchEntry();
    }
    if (lineDelay == 0) fetchEntry();

    const int v = lineNumber - firstLine;
    if (v >= 0 && v < lineCount) updateLine(lines->line[v]);

    // Saved before the step, because the previous-line address normally becomes the line shown
    // now, not the next one.
    const uint32_t oldCurrent = currentBmp;
    previousBmp = (clutDma & ctrlPrevTick) ? stepLine(previousBmp, modulo) : oldCurrent;
    currentBmp = stepLine(currentBmp, modulo);
    lineDelay = int32_t(uint32_t(lineDelay) - 1); // a restored value may sit at the bottom
    return v == lineCount;
}

// ---- conversion ----

bool vdlp3DO::dirtySpan(int v, int &first, int &end) const
{
    const vdlpLine &record = lines->line[v];
    // The width comes from the record, since the modulo member already belongs to the last line
    // walked.
    const int n = int(std::min<uint32_t>(moduloOf(record.clutDma), uint32_t(lineWidth)));
    if (fullRebuild[v]) {
        first = 0;
        end = n;
        return true;
    }
    if (record.firstChanged < 0) return false;
    // The span comes from a saved state too: keep it inside the line.
    first = std::min(int(record.firstChanged), n);
    end = std::clamp(int(record.endChanged), first, n);
    return true;
}

void vdlp3DO::markAllDirty()
{
    for (int v = 0; v < lineCount; ++v) fullRebuild[v] = true;
}

// The two picture formats of the conversion: 24-bit RGB bytes and 16-bit RGB565 words.
struct vdlp3DO::Rgb888 {
    static constexpr int bytes = 3;
    static uint32_t pixel(uint16_t value, const vdlpLine &colours, bool direct)
    {
        return pixelToRgb(value, colours.clutR, colours.clutG, colours.clutB, colours.background, direct);
    }
    static uint32_t background(const vdlpLine &record) { return record.background & 0xFFFFFF; }
    static void magnify(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t out[4])
    {
        ::magnify(a, b, c, d, out);
    }
    static void put(uint8_t *at, uint32_t value) { putRgb(at, value); }
};

struct vdlp3DO::Rgb565 {
    static constexpr int bytes = 2;
    static uint32_t pixel(uint16_t value, const vdlpLine &colours, bool direct)
    {
        return vdlpPixelToRgb565(value, colours.clutR, colours.clutG, colours.clutB, colours.background,
                                 direct);
    }
    static uint32_t background(const vdlpLine &record) { return rgb888To565(record.background); }
    static void magnify(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t out[4])
    {
        vdlpMagnify565(a, b, c, d, out);
    }
    static void put(uint8_t *at, uint32_t value)
    {
        const uint16_t word = uint16_t(value);
        std::memcpy(at, &word, 2);
    }
};

bool vdlp3DO::convertLines(int first, int end, bool interpolated)
{
    return convertLinesIn<Rgb888>(first, end, interpolated);
}

bool vdlp3DO::convertLines565(int first, int end, bool interpolated)
{
    return convertLinesIn<Rgb565>(first, end, interpolated);
}

// Converts the dirty lines from first up to but not including end into pictureBuffer and uploads
// neighbouring ones together. Returns true if any line was converted, even without a frontend.
template <class Format>
bool vdlp3DO::convertLinesIn(int first, int end, bool interpolated)
{
    constexpr int bytes = Format::bytes;
    first = std::max(first, 0);
    end = std::min(end, lineCount);
    const int W = lineWidth;
    const int scale = interpolated ? 2 : 1;
    const int rowPixels = W * scale;
    uint8_t *picture = pictureBuffer.get();
    Frontend *fe = gFrontend;
    bool uploaded = false;
    int runStart = -1, runEnd = -1;
    auto closeRun = [&] {
        if (runStart < 0) return;
        if (fe) fe->xUploadLines(screen, runStart, runEnd - runStart, picture);
        uploaded = true;
        runStart = -1;
    };
    auto fill = [](uint8_t *at, int count, uint32_t value) {
        for (int i = 0; i < count; ++i) Format::put(at + bytes * i, value);
    };

    for (int v = first; v < end; ++v) {
        int from = 0, to = 0;
        if (!dirtySpan(v, from, to)) {
            closeRun();
            continue;
        }
        // Only the flag is cleared; the record's span stays until updateLine next sets it, so
        // another call before then converts that span again.
        fullRebuild[v] = false;
        const int row = v * scale;
        if (runStart < 0) runStart = row;
        runEnd = row + scale;

        const vdlpLine &record = lines->line[v];
        const int m = int(moduloOf(record.clutDma));
        const int n = std::min(m, W);
        const uint32_t background = Format::background(record);
        uint8_t *rows = picture + size_t(row) * rowPixels * bytes;
        if (!(record.clutDma & ctrlEnDma)) {
            // Covers both output rows when interpolating, since rowPixels * scale counts the
            // pixels of the whole line pair.
            fill(rows, rowPixels * scale, background);
            continue;
        }
        int start = 0;
        if (m < W) {
            // A 320-pixel line on a 384 screen leaves 32 pixels on each side, 64 when
            // interpolated.
            const int border = (W - m) / 2 * scale;
            for (int r = 0; r < scale; ++r) {
                uint8_t *at = rows + size_t(r) * rowPixels * bytes;
                fill(at, border, background);
                fill(at + size_t(rowPixels - border) * bytes, border, background);
            }
            start = border;
        }
        const bool direct = (record.outControl & dispNoClut) != 0;
        const uint16_t *now = record.pixels + n;
        if (!interpolated) {
            for (int j = from; j < to; ++j)
                Format::put(rows + size_t(start + j) * bytes, Format::pixel(now[j], record, direct));
            continue;
        }
        // The previous line's pixels take the colours of the line above; the direct-colour
        // choice is this line's.
        const vdlpLine &above = lines->line[v > 0 ? v - 1 : 0];
        const int last = std::min(to + 1, n); // the right neighbour of the last block
        // lineWidth is at most 384, so every index below n fits.
        uint32_t upper[385], lower[385];
        for (int j = from; j < last; ++j) {
            upper[j] = Format::pixel(record.pixels[j], above, direct);
            lower[j] = Format::pixel(now[j], record, direct);
        }
        uint8_t *top = rows + size_t(start) * bytes;
        uint8_t *bottom = top + size_t(rowPixels) * bytes;
        for (int j = from; j < to; ++j) {
            const uint32_t a = upper[j], c = lower[j];
            // The rightmost pixel has no neighbour and is blended with itself, which repeats it
            // sideways.
            const uint32_t b = j + 1 < n ? upper[j + 1] : a;
            const uint32_t d = j + 1 < n ? lower[j + 1] : c;
            uint32_t block[4];
            Format::magnify(a, b, c, d, block);
            Format::put(top + size_t(2 * j) * bytes, block[0]);
            Format::put(top + size_t(2 * j + 1) * bytes, block[1]);
            Format::put(bottom + size_t(2 * j) * bytes, block[2]);
            Format::put(bottom + size_t(2 * j + 1) * bytes, block[3]);
        }
    }
    closeRun();
    return uploaded;
}

// ---- fields ----

void vdlp3DO::endOfField(bool force)
{
    Frontend *fe = gFrontend;
    if (fe)
        fe->xSetBorderColor(screen, uint8_t(background), uint8_t(background >> 8), uint8_t(background >> 16));
    if (renderMode == 2 && !force) {
        drawHardware();
        return;
    }
    const bool uploaded = convertLines(0, lineCount, interpolate);
    // An unchanged picture is not presented again, unless the frontend has screen points to show.
    if (fe && (uploaded || !fe->screenPoints.isEmpty())) fe->xPresentFrame(screen, nullptr);
}

void vdlp3DO::presentFrame(bool rebuild)
{
    Frontend *fe = gFrontend;
    if (fe)
        fe->xSetBorderColor(screen, uint8_t(background), uint8_t(background >> 8), uint8_t(background >> 16));
    if (rebuild) {
        markAllDirty();
        if (convertLines(0, lineCount, interpolate) && fe) fe->xPresentFrame(screen, nullptr);
        return;
    }
    if (!fe) return;
    // Without a rebuild the last field is shown again: the kept batches in render mode 2,
    // otherwise the uploaded picture.
    if (renderMode == 2 && !batchList.batches.isEmpty())
        fe->xDrawBatch(&batchList, 0);
    else
        fe->xPresentFrame(screen, nullptr);
}

void vdlp3DO::setRenderMode(int mode)
{
    if (mode == renderMode) return;
    renderMode = mode;
    // drawHardware clears rebuild flags for lines it takes from bitmaps without converting them,
    // so pictureBuffer may be out of date after a switch.
    markAllDirty();
    endOfField(false);
}

void vdlp3DO::setInterpolation(bool on)
{
    if (on == interpolate) return;
    interpolate = on;
    if (Frontend *fe = gFrontend) {
        const int scale = on ? 2 : 1;
        const feScreenFormat format{lineWidth * scale, lineCount * scale, pictureFormat, edgeTrim};
        fe->xSetScreenFormat(screen, &format);
    }
    if (on) {
        // The previous-line row is not kept up while interpolation is off. Copying the current row
        // gives the conversion below usable pixels until the next field fetches the real ones.
        for (int v = 0; v < lineCount; ++v) {
            vdlpLine &record = lines->line[v];
            const int n = int(std::min<uint32_t>(moduloOf(record.clutDma), uint32_t(lineWidth)));
            std::memcpy(record.pixels, record.pixels + n, size_t(n) * 2);
        }
    }
    markAllDirty();
    endOfField(false);
}

void vdlp3DO::setVideoStandard(bool pal)
{
    const int lines = pal ? 288 : 240;
    const int width = pal ? 384 : 320;
    if (lines == lineCount && width == lineWidth) return;
    lineCount = lines;
    lineWidth = width;
    firstLine = pal ? 17 : 16;
    if (Frontend *fe = gFrontend) {
        const int scale = interpolate ? 2 : 1;
        const feScreenFormat format{lineWidth * scale, lineCount * scale, pictureFormat, edgeTrim};
        fe->xSetScreenFormat(screen, &format);
    }
    // Nothing is converted yet: the split of record.pixels depends on lineWidth, so the records
    // fit the new size only after lineStep has walked them again.
    markAllDirty();
}

AImage vdlp3DO::snapshot() const
{
    const int scale = interpolate ? 2 : 1;
    const int w = lineWidth * scale, h = lineCount * scale;
    AImage image;
    image.create(w, h);
    int32_t *cells = image.cells();
    const uint8_t *rgb = pictureBuffer.get();
    // Expects three bytes per pixel with red first, as convertLines writes them, and makes opaque
    // cells with red in bits 16 to 23.
    for (int i = 0; i < w * h; ++i, rgb += 3)
        cells[i] = int32_t(0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]);
    return image;
}

// ---- hardware render path ----

feDrawBatch &vdlp3DO::addQuadBatch(double x0, double y0, double x1, double y1, const double *texture)
{
    const double scale = interpolate ? 2 : 1;
    // The caller must finish the batch with addQuad before the next call here, because
    // quadVertices is shared and refilled each time.
    feDrawBatch &batch = batchList.batches.appendNew();
    batch.reset();
    quadVertices.clear();
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // Positions are given in unscaled lines and pixels and doubled here when interpolating;
    // texture coordinates pass through unchanged.
    for (const auto &corner : corners) quadVertices.append(feVertex{corner[0] * scale, corner[1] * scale, 0});
    if (texture) {
        const double tx[4][2] = {{texture[0], texture[1]},
                                 {texture[2], texture[1]},
                                 {texture[2], texture[3]},
                                 {texture[0], texture[3]}};
        for (const auto &corner : tx) quadVertices.append(feVertex{corner[0], corner[1], 0});
    }
    return batch;
}

void vdlp3DO::addSolidBatch(int y0, int y1, uint32_t colour)
{
    feDrawBatch &batch = addQuadBatch(0, y0, lineWidth, y1, nullptr);
    batch.colour = 0xFF000000u | (colour & 0xFFFFFF);
    batch.addQuad(quadVertices, 0);
}

// Walks the list by entries instead of lines. Each entry covers J lines, of which E come from a
// bitmap's texture and the remaining D from the converted picture or a solid colour.
void vdlp3DO::drawHardware()
{
    batchList.batches.clear();
    batchList.toScreen = 1;
    batchList.target = uint32_t(screen);
    const int W = lineWidth;
    const int scale = interpolate ? 2 : 1;
    const int lineEnd = firstLine + lineCount;
    uint32_t walk = headVdl;
    int fieldLine = 0;
    uint32_t p = 0;
    uint32_t control = 0;
    bool changed = false;

    // The entry limit ends a list whose entries have a count of 0 and link in a ring, where
    // fieldLine would never advance.
    for (int entries = 0; entries < maxEntriesPerField && fieldLine < lineEnd; ++entries) {
        const uint32_t word = vdlWord(walk);
        if (word != 0) {
            control = word;
            if (control & ctrlCurrOver) p = vdlWord(walk + 4);
            uint32_t next = vdlWord(walk + 12);
            if (control & ctrlAbs) next += walk + 16;
            walk = next;
        } else {
            // An empty entry stretches the last control word over 511 lines, and the return to the
            // list head ends the loop after this pass.
            control |= ctrlLines;
            walk = headVdl;
        }
        if (p < memory3DO::VramStart || p >= memory3DO::MemoryBytes) p = 0;

        regions.clear();
        findRegions(regions, p, devRegionType::OsBitmap, 0);
        osBitmap *bitmap = regions.isEmpty() ? nullptr : static_cast<osBitmap *>(regions[0].owner);

        const int r = fieldLine - firstLine;
        // A run that starts above the picture takes its width and colours from record 0.
        const int k = std::clamp(r, 0, lineCount - 1);
        const vdlpLine &record = lines->line[k];
        const int m = int(moduloOf(record.clutDma));
        const int J = int(control & ctrlLines);

        int E = 0, H = 0;
        // The bitmap's width must equal the line's, or the row computed from the address would be
        // wrong.
        if (bitmap && bitmap->width == m) {
            const uint32_t base = bitmap->address;
            // Two rows share 4 * m bytes, with bit 1 of the address choosing between them. For m =
            // 320, an aligned base and p 1282 bytes further on, this gives pair 1 and row 3.
            H = ((int32_t(p - base) >> 1) / (2 * m)) * 2 + ((p & 2) ? 1 : 0) - ((base & 2) ? 1 : 0);
            E = std::min(J, bitmap->height - H);
            if (E < 1) {
                E = 0;
            } else {
                // Lines above the picture are cut off: r is negative, so E shrinks while the first
                // row H moves down by the same amount.
                if (fieldLine < firstLine) {
                    E += r;
                    H += firstLine - fieldLine;
                }
                if (fieldLine + J > lineEnd) E -= fieldLine + J - lineEnd;
            }
        }

        // For a run of 20 lines that starts 6 lines above the picture, D becomes 14 and i becomes
        // 0.
        int D = J, i = r;
        if (i < 0) {
            D += i;
            i = 0;
        }
        if (i + D > lineCount) D = lineCount - i;
        E = std::min(E, D);

        if (E > 0 && (control & ctrlEnDma)) {
            notify(this, devNotify::BitmapInUse, bitmap);
            changed |= bitmap->changed;
            // The mark is collected and cleared here, so a bitmap that stays untouched does not
            // cause a redraw in the next field.
            bitmap->changed = false;
            for (int v = i; v < i + E; ++v) {
                if (lines->line[v].firstChanged >= 0 || fullRebuild[v]) changed = true;
                fullRebuild[v] = false;
            }
            // The full-width background goes into the list before the narrower bitmap quad that
            // covers its middle.
            if (m < W) addSolidBatch(i, i + E, record.background);

            const double x0 = m < W ? (W - m) / 2 : 0, x1 = m < W ? W - (W - m) / 2 : W;
            // Crops a wide bitmap around its centre: with m = 640 and W = 320 the texture runs
            // from 160 to 480.
            const double tx0 = m > W ? (m - W) / 2 : 0, tx1 = m > W ? m - (m - W) / 2 : m;
            const double texture[4] = {tx0, double(H), tx1, double(H + E)};
            feDrawBatch &batch = addQuadBatch(x0, i, x1, i + E, texture);
            batch.useScreenTexture = 0;
            batch.textureKinds.append(1);
            batch.textureHandles.append(bitmap->fbo);
            batch.program = program;
            batch.flags = 12;
            // The last entry is repeated twice, giving 34 * 3 = 102 values. The background then
            // starts at 102 and the direct-colour switch at 105, the offsets used in the uniforms
            // below.
            for (int j = 0; j < 34; ++j) {
                const int entry = std::min(j, 31);
                batch.uniformData.append(record.clutR[entry] / 255.0f);
                batch.uniformData.append(record.clutG[entry] / 255.0f);
                batch.uniformData.append(record.clutB[entry] / 255.0f);
            }
            for (int shift = 0; shift < 24; shift += 8)
                batch.uniformData.append(((record.background >> shift) & 0xFF) / 255.0f);
            batch.uniformData.append((record.outControl & dispNoClut) ? 1.0f : 0.0f);
            batch.uniforms.append(feUniformArray{locationPal, 0, (3 << 16) | 102});
            batch.uniforms.append(feUniformArray{locationBack, 102, (3 << 16) | 3});
            batch.uniforms.append(feUniformArray{locationSel, 105, (1 << 16) | 1});
            batch.addQuad(quadVertices, 0);
            // What remains, such as lines past the bitmap's last row, is handled by the next
            // block.
            i += E;
            D -= E;
        }

        if (D > 0) {
            const int s = std::min(i, lineCount - 1);
            D = std::min(D, lineCount - s);
            if (control & ctrlEnDma) {
                changed |= convertLines(s, s + D, interpolate);
                // The converted picture already has doubled rows and columns when interpolating,
                // so its texture coordinates are scaled, unlike those of a bitmap.
                const double texture[4] = {0, double(s * scale), double(W * scale), double((s + D) * scale)};
                feDrawBatch &batch = addQuadBatch(0, s, W, s + D, texture);
                batch.useScreenTexture = 0;
                batch.textureKinds.append(-1);
                batch.textureHandles.append(screen);
                batch.addQuad(quadVertices, 0);
            } else {
                addSolidBatch(s, s + D, lines->line[s].background);
            }
        }

        // Reached after an empty entry or a link back to the head; the rest of the field gets no
        // batches.
        if (walk == headVdl) break;
        // Moves p over the lines of this entry, so a following entry without an address of its own
        // continues where this one ended.
        for (int j = 0; j < J; ++j) p = stepLine(p, uint32_t(m));
        fieldLine += J;
    }

    Frontend *fe = gFrontend;
    // Batches of an unchanged field are not drawn, but they stay in the list for presentFrame.
    if (fe && ((!batchList.batches.isEmpty() && changed) || !fe->screenPoints.isEmpty()))
        fe->xDrawBatch(&batchList, 0);
}
