// The 3DO video display list processor (the device "VDLP" under CLIO).
//
// Each field is described by a chain of display-list entries (VDL entries) in VRAM:
//
//   word 0  control: bits 0-8 lines in force, 9-14 colour words that follow the header,
//           15 load the previous-line address from word 2, 16 load the current-line address
//           from word 1, 17 the previous-line address steps by itself, 18 word 3 is relative
//           to the address of word 4, 21 show frame-buffer pixels (else the background),
//           23-25 frame-buffer line width (320, 384, 512, 640, 1024, 320, 320, 320);
//           a control word of 0 ends the chain
//   word 1  current frame-buffer address        word 2  previous frame-buffer address
//   word 3  next entry                          word 4... colour words
//
// Colour words: bit 31 clear writes CLUT entry bits 24-28 (bits 29-30 select all three
// tables, blue, green or red; the colours sit in bits 16-23 red, 8-15 green, 0-7 blue); top
// byte 0xE0 sets the background; top bits 110 are a display-control word (bit 25 makes
// pixels with bit 15 set direct colours; bit 1 locks background, control and CLUT-reset words
// for the rest of the entry); 0xFFFFFFFF reloads the CLUT ramp.
//
// Frame buffers hold lines in pairs: the word at pair start + 4x holds pixel x of the first
// line in its upper halfword and of the second line in its lower halfword. Only the low 20
// bits of a frame-buffer address count: the chip sees the 1 MB of VRAM and nothing else.
//
// Once per video line the device copies the line's pixels into a line record and notes the
// changed span; at the end of the field it converts the changed spans into a 24-bit RGB
// picture, uploads changed runs of rows and presents. In the hardware render mode the field
// is drawn instead as batches that show mirrored operating-system bitmaps straight from
// their frame-buffer objects, with the CLUT applied by the "vdlp_3do" shader.
#pragma once

#include <cstdint>
#include <memory>

#include "3do/render_regions.h"
#include "acore/aimage.h"
#include "machine/device.h"
#include "machine/frontend.h"

// One visible line as last fetched (1652 bytes, host byte order; part of the saved state).
// The pixel area holds n previous-line pixels (kept while interpolating) followed by n
// current-line pixels, n = min(frame-buffer line width, screen line width) at fetch time.
struct vdlpLine {
    uint16_t pixels[768];
    uint8_t clutB[32];
    uint8_t clutG[32];
    uint8_t clutR[32];
    uint32_t outControl;
    uint32_t clutDma;
    uint32_t background;
    int32_t firstChanged; // -1: the line did not change
    int32_t endChanged;   // exclusive
};
static_assert(sizeof(vdlpLine) == 1652, "a line record is 1652 bytes");

// 24-bit colour of a pixel, red in bits 0-7, green 8-15, blue 16-23. direct: the line's
// display-control word has bit 25 set.
uint32_t vdlpPixelToRgb888(uint16_t pixel, const uint8_t *clutR, const uint8_t *clutG, const uint8_t *clutB,
                           uint32_t background, bool direct);

// The interpolating magnifier: from a (this pixel of the previous line), b (its right
// neighbour), c (this pixel of the current line) and d (its right neighbour), the 2x2 block
// top-left, top-right, bottom-left, bottom-right.
void vdlpMagnify888(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t out[4]);

// The same for the RGB565 picture: red in bits 11-15, green 5-10, blue 0-4 (a direct colour
// keeps its 5 green bits at the top of the green field).
uint16_t vdlpPixelToRgb565(uint16_t pixel, const uint8_t *clutR, const uint8_t *clutG, const uint8_t *clutB,
                           uint32_t background, bool direct);
// The magnifier on the 5-, 6- and 5-bit fields, with exact equality in place of likeness.
void vdlpMagnify565(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t out[4]);

class vdlp3DO : public Device {
public:
    static constexpr int maxLines = 288;
    static constexpr int pictureBytes = 768 * 576 * 3;
    // A chain of entries that loops through 0-line entries never reaches the end of the
    // field; the hardware-path walk stops after this many entries.
    static constexpr int maxEntriesPerField = 1024;

    // vram: the first byte of VRAM (emulated address 0x200000) in the machine's memory,
    // 1 MB of host-order 32-bit words.
    vdlp3DO(const AString &name, Device *parent, uint8_t *vram, int screen, bool pal);
    ~vdlp3DO() override;

    void reset() override;
    bool valueChanged(const AString &name) override;
    bool loadState(const ATHash<AString, AData> &saved, int version) override;
    void event(int code) override;

    // One video line; bits 0-10 of the counter are the line of the field. True on the line
    // just below the visible area, when the field is to be finished.
    bool lineStep(uint32_t lineCounter);
    void endOfField(bool force);
    // Takes effect at line 0 of the next field.
    void setHeadVDL(uint32_t address) { headVdl = address; }
    void presentFrame(bool rebuild);
    void setRenderMode(int mode);
    void setInterpolation(bool on);
    // PAL: 288 visible lines of 384 pixels from line 17; NTSC: 240 of 320 from line 16.
    void setVideoStandard(bool pal);

    AImage snapshot() const;
    // Converts records first .. end - 1 into an RGB565 picture (rows of W 16-bit pixels, W
    // doubled while interpolating) in the picture buffer and uploads the changed runs of
    // rows; true when something was uploaded. For hosts that take 16-bit pictures.
    bool convertLines565(int first, int end, bool interpolated);

    // ---- inspection ----
    int visibleLines() const { return lineCount; }
    int width() const { return lineWidth; }
    int firstVisible() const { return firstLine; }
    bool interpolating() const { return interpolate; }
    const uint8_t *picture() const { return pictureBuffer.get(); }
    const vdlpLine &line(int v) const { return lines->line[v]; }
    const feDrawList &drawList() const { return batchList; }

    // State items.
    uint32_t clutDma = 0;
    uint8_t clutB[32] = {};
    uint8_t clutG[32] = {};
    uint8_t clutR[32] = {};
    uint32_t background = 0;
    uint32_t headVdl = 0;
    uint32_t modulo = 320;
    uint32_t currentVdl = 0;
    uint32_t currentBmp = 0;
    uint32_t previousBmp = 0;
    uint32_t outControl = 0;
    int32_t lineDelay = 0;

private:
    struct LineBlock {
        vdlpLine line[maxLines];
    };

    void fetchEntry();
    void applyColourWord(uint32_t word, bool &locked);
    void updateLine(vdlpLine &record);
    struct Rgb888;
    struct Rgb565;
    bool convertLines(int first, int end, bool interpolated);
    template <class Format>
    bool convertLinesIn(int first, int end, bool interpolated);
    void markAllDirty();
    void drawHardware();
    void loadClutRamp();

    uint32_t vdlWord(uint32_t address) const;
    uint16_t pixelAt(uint32_t address) const;
    // Range of a record's pixels to convert: [first, end) within its n pixels; false when
    // the record is unchanged.
    bool dirtySpan(int v, int &first, int &end) const;

    void addSolidBatch(int y0, int y1, uint32_t colour);
    feDrawBatch &addQuadBatch(double x0, double y0, double x1, double y1, const double *texture);

    int program = -1;
    int locationPal = 0;
    int locationBack = 0;
    int locationSel = 0;
    int lineCount = 240;
    int lineWidth = 320;
    int firstLine = 16;
    feDrawList batchList;
    ATArray<feVertex> quadVertices;
    ATArray<devRegion> regions;
    std::unique_ptr<uint8_t[]> pictureBuffer;
    int screen = 0;
    bool interpolate = false;
    int renderMode = 0;
    uint8_t *vram = nullptr;
    std::unique_ptr<LineBlock> lines;
    // Lines whose whole picture row must be rebuilt (after a mode change or a restored
    // state), independent of the changed spans the line walk records.
    bool fullRebuild[maxLines] = {};
};
