// The CEL (sprite) engine of MADAM: the 64 registers of MADAM's window 0x100-0x1FF, the walk
// of a linked list of CEL control blocks (CCBs) in 3DO memory, the decoding of each CEL's
// source data into a cached image, the pixel processor that blends a CEL pixel with the
// frame-buffer pixel under it, and the software rasteriser that draws into the frame buffer.
//
// Memory is the machine's 3 MB DRAM+VRAM buffer of host-order 32-bit words holding 3DO's
// big-endian memory: the word at 3DO address a is the host word at byte offset a, the
// half-word at a is at byte offset a XOR 2 and the byte at a at byte offset a XOR 3. Every
// address that comes from a register or from memory is bounded: a read above 0x2FFFFF yields
// 0 and a write there is dropped.
//
// A frame-buffer pixel (x, y) is the half-word at base + (y >> 1) * modulo + (y & 1) * 2 +
// x * 4: a frame buffer stores line pairs, the even line in the upper half of each word.
//
// Decoded images are cached in the machine's memory watch: every image is a region (type
// 0x10001) over the source bytes it came from, found again by address and dropped when those
// bytes change.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "3do/memory_map.h"
#include "3do/render_regions.h"
#include "acore/adata.h"
#include "acore/adelegate.h"
#include "acore/atarray.h"
#include "machine/device.h"
#include "machine/frontend.h"

// Everything besides the source bytes that changes the decoded values of a CEL. Two images
// decoded from the same bytes under equal keys are the same image.
struct celFormatKey {
    int32_t kind = 0;   // BPP code; 21/29 uncoded 8 bits (REP8 clear/set); 22/23 uncoded 16 bits
    int32_t flags = 0;  // CCB bits that enter the decoded value
    int32_t pixc = 0;   // pre-processed images: the PIXC the pixels went through
    int32_t output = 0; // pre-processed images: output control bits 31-28
    int32_t misc = 0;   // LRFORM, and the LSB and bit-15 sources of pre-processed images
    int32_t count = 0;  // palette entries that matter
    int16_t palette[32] = {};

    bool operator==(const celFormatKey &other) const;
};
static_assert(sizeof(celFormatKey) == 88, "the format key is 88 bytes");

// One decoded image, shared by the cache and the draw paths. Pixels are 32-bit decoded
// pixels: bits 14-0 colour, 15 the P-mode bit, 24-16 three per-pixel multipliers, 31
// transparent.
struct celImage {
    celFormatKey key;
    int32_t stride = 0; // source bytes per row; 0 for a packed CEL
    int32_t width = 0;
    int32_t rows = 0;
    bool preProcessed = false; // already went through the pixel processor
    bool textured = false;     // a texture was made from it
    int32_t texture = -1;
    int32_t secondTexture = -1;
    int32_t scale = 1;
    std::vector<uint32_t> pixels; // rows * width, row-major
};

// The per-CEL context: what decoding and drawing of one CEL read. The walk fills it for every
// CCB; a drawing job is a frozen copy of it.
struct celJob {
    int32_t originColumn = 0; // drawing origin inside the decoded image
    int32_t originRow = 0;
    celImage *image = nullptr; // null: 16-bit LRFORM CEL drawn straight from memory
    uint32_t dataStart = 0;    // source data after the preamble
    int32_t rows = 0;
    int32_t width = 0;
    uint32_t ccbFlags = 0;
    uint32_t pre0 = 0;
    uint32_t pre1 = 0;
    int32_t hddx = 0, hddy = 0, hdx = 0, hdy = 0;         // 12.20
    int32_t hddx16 = 0, hddy16 = 0, hdx16 = 0, hdy16 = 0; // the same >> 4: 16.16
    int32_t vdx = 0, vdy = 0, xpos = 0, ypos = 0;         // 16.16
    double fHddx = 0, fHddy = 0, fHdx = 0, fHdy = 0;      // in pixels
    double fVdx = 0, fVdy = 0, fXpos = 0, fYpos = 0;
    int32_t primaryLsbMode = 0;
    int32_t bit15Mode = 0;
    uint16_t plut[32] = {};
    uint32_t pixc = 0;
    uint32_t outputControl = 0; // register 0x110
    // Latched frame-buffer context of the walk.
    uint32_t writeBase = 0;
    uint32_t readBase = 0;
    int32_t clipX = 0;
    int32_t clipY = 0;
    uint32_t rmod = 0;
    uint32_t wmod = 0;
};

class gfxCELEngine : public Device {
public:
    // Engine states (item "State").
    enum : int32_t { stateIdle = 0, stateBusy = 16, statePause = 48 };
    // Region type of a decoded image.
    static constexpr int32_t regionDecodedImage = 0x10001;
    // A walk visits at most this many CCBs; a list that runs longer (a cycle) ends there as if
    // the next pointer were 0.
    static constexpr int32_t maxCcbsPerWalk = 0x10000;
    static constexpr uint32_t memoryEnd = memory3DO::MemoryBytes;

    // memory: the 3 MB DRAM+VRAM buffer (0x300000 bytes), owned by the machine.
    gfxCELEngine(const AString &name, Device *parent, uint8_t *memory);
    ~gfxCELEngine() override;

    void reset() override;
    bool valueChanged(const AString &itemName) override;
    void event(int code) override;

    // MADAM offsets relative to 0x100 (0x00-0xFC). The result of a start command is the cost
    // of the walk in clock units; every other write gives 0.
    int writeRegister(uint32_t offset, uint32_t value);
    uint32_t readRegister(uint32_t offset);
    void setState(int state);
    void setMultiTask(bool on);
    void setPostCCB(bool on);
    // Waits until the worker has drawn every posted job, reports the pixels it wrote and
    // carries out the region releases put off meanwhile.
    void waitWorker();
    // The worker's body: draws the posted jobs in order; -1 so that it runs once.
    int runJobs(void *unused);
    // Draws the posted jobs on the calling thread and empties the list (the worker is idle).
    void flushJobs();
    const ATArray<celJob> &postedJobs() const { return jobs; }
    bool workerAvailable() const { return worker >= 0; }
    // w x h pixels of a frame buffer of the given width (in pixels) as RGBA bytes (alpha from
    // bit 15); pixels above the end of memory read 0.
    AData readFrameBuffer(uint32_t base, int width, int x, int y, int w, int h);

    // ---- options, set by the machine ----
    int32_t renderMode = 0;  // 0 software approximating, 1 software exact, 2 hardware
    int32_t offFrame = 0;    // 1: off-screen parts of a CEL cost time as well
    int32_t rateDivisor = 1; // the walk's cost is divided by it; 0 makes every walk free
    bool multiTask = false;
    bool postCCB = false;
    // Multitasked walks whose CELs cover less than this (in the cost units of covered pixels,
    // 2 or 4 a pixel) are drawn at the end of the walk on the emulation thread: handing so
    // little to the worker costs more than it saves. Either way the jobs are drawn in the
    // same order from the same decoded images, so the pixels are the same. On a machine that
    // gives the process one processor the worker is never used (the limit is the largest
    // value).
    int64_t workerMinWork = 1 << 15;
    // Busy-wait limit, in microseconds, on both sides of the hand-over: the emulation thread
    // spins this long for the worker to finish before it yields, and the worker watches this
    // long for the next walk before it goes to sleep, so that walks in quick succession are
    // taken without waking a thread. Off by default: on a loaded host the two threads often
    // end up sharing one processor for a while, and then the spinning side only delays the
    // other (measured: frames up to twice as slow with 50 microseconds).
    int32_t workerSpinMicros = 0;
    ADelegate<void()> walkStartHook;
    ADelegate<void(uint32_t, uint32_t)> pixelsWrittenHook; // (first byte, length)
    // Work a walk may do (decoded plus visited pixels) before it ends early: a CCB list made
    // of absurd geometry cannot stall the machine. No real list comes near it.
    int64_t walkWorkBudget = int64_t(1) << 28;

    // ---- walk results ----
    uint32_t walkCost = 0;    // of the last walk, before the division
    int32_t celCount = 0;     // CELs processed by the last walk
    int32_t peakCelCount = 0; // the largest celCount of any walk; never reset

    // ---- state items ----
    int32_t state = stateIdle;
    uint32_t regs[64] = {};
    uint32_t dmaWords[8] = {};
    uint32_t ccbFlags = 0;
    uint32_t pre0 = 0;
    uint32_t pre1 = 0;
    uint32_t rmod = 0;
    uint32_t wmod = 0;

    // ---- the current CEL ----
    celJob context;

    // ---- pixel processor ----
    uint32_t pixelProcess(uint32_t primary, uint16_t secondary) const;
    static bool readsFrameBuffer(uint16_t half);
    bool isSourceOnly() const;

    // ---- decoding ----
    uint32_t decodePixel(uint32_t raw) const;
    celFormatKey formatKey() const;
    int64_t preparePacked();
    int64_t prepareUnpacked(bool dryRun);
    celImage *decodeUnpacked(uint32_t address, int width, int rows, int stride, const celFormatKey &key);
    bool decodeRegionChanged(const devRegion *region, bool changed, int offset, int length);
    uint8_t readByte(uint32_t address);

    // ---- rasteriser ----
    void drawCel();

    // ---- hardware path (render mode 2): CELs drawn into a mirrored bitmap's frame-buffer
    // object by the host GPU ----
    static constexpr int32_t regionCelTexture = 0x10003;
    // A texture made from frame-buffer-layout source pixels of CELs without a decoded image.
    struct sourceTextureRecord {
        uint32_t address = 0;
        int32_t lineWidth = 0; // words per line pair
        int32_t width = 0;
        int32_t rows = 0;
        bool bgnd = false;
        int32_t texture = -1;
    };
    bool drawCelHardware(osBitmap *bitmap, int x, int y);
    bool makeTexture(celImage &image);
    int frameBufferTexture(uint32_t base, int width, int x, int y, int w, int h);
    int sourceTexture(uint32_t address, int lineWidth, int width, int rows);
    bool overlapsBatched(const feVertex *quad);
    void widenQuads(feVertex *quad, int count);
    static void bleedTransparent(int width, int rows, uint32_t *pixels);
    bool fboRegionChanged(const devRegion *region, bool changed, int offset, int length);
    int fullShaderMods(feDrawBatch &batch);
    int liteShaderMods(feDrawBatch &batch);
    void quadVertices(feVertex *out, double ox, double oy, int64_t w) const;
    // The walk's destination: the batch list handed to the host at the end of the walk.
    osBitmap *hardwareTarget = nullptr;
    feDrawList hardwareList;
    int32_t fboScale = 1;
    int32_t softwareFallbacks = 0; // CELs the hardware path had to draw in memory

    // ---- cost ----
    struct celPoint {
        int64_t x, y;
    };
    int64_t celAreaCost();
    int64_t clippedTriangleArea(celPoint a, celPoint b, celPoint c, int done);
    static int64_t polygonArea(const celPoint *points, int n);

private:
    // Register indices (MADAM offset - 0x100) / 4.
    enum : int {
        regOutput = 0x10 / 4,
        regPixc = 0x20 / 4,
        regModulo = 0x30 / 4,
        regClip = 0x34 / 4,
        regReadBase = 0x38 / 4,
        regWriteBase = 0x3C / 4,
        regXpos = 0x40 / 4,
        regYpos,
        regVdx,
        regVdy,
        regHdx,
        regHdy,
        regHddx,
        regHddy,
        regPlut = 0x80 / 4,
    };

    uint32_t readWord(uint64_t address) const { return address < memoryEnd ? words[address >> 2] : 0; }
    // Half-words are read and written as relaxed atomics: the worker draws while the display
    // processor reads the same frame buffer line by line.
    uint16_t readHalf(uint64_t address) const
    {
        return address < memoryEnd ? __atomic_load_n(&halves[(address >> 1) ^ 1], __ATOMIC_RELAXED) : 0;
    }
    void writeHalf(uint64_t address, uint16_t value)
    {
        if (address < memoryEnd) __atomic_store_n(&halves[(address >> 1) ^ 1], value, __ATOMIC_RELAXED);
    }
    uint32_t nextWord();

    uint32_t walkList(bool dryRun);
    void deferredWalk();
    void postJob();
    void kickWorker();
    bool jobsPending() const { return multiTask && worker >= 0; }
    void drawPosted();
    void latchFrameBuffer();
    void loadContext();
    void releaseUnwatched();
    celImage *watchImage(celImage *image, uint32_t address, uint64_t size, devRegion *watched);
    bool keepImage(const devRegion &region, const celFormatKey &key, int32_t stride);

    // rasteriser paths
    uint32_t sourcePixel(int column, int row) const;
    void writePixel(int64_t x, int64_t y, uint32_t pixel);
    bool imageFits() const;
    void drawFast();
    void drawExact();
    void drawApproximate();
    struct celVertex {
        float x, y, u, v;
    };
    void drawTriangle(celVertex ta, celVertex tb, celVertex tc);
    void fillSpans(int rowFirst, int rowEnd, double leftX, double rightX, double leftSlope, double rightSlope,
                   float u, float v, float uRow, float vRow, float dudx, float dvdx);
    int paintPixelQuad(uint32_t pixel, const int64_t *corners, int64_t stepX, int64_t stepY,
                       int64_t nextStepX, int64_t nextStepY);

    uint8_t *memory;
    uint32_t *words;
    uint16_t *halves;
    int timingCounter = 0;
    int amountCounter = 0;
    int worker = -1;
    bool celProcessed = false;
    int64_t workLeft = 0;
    devRegion currentRegion;       // region of the current image; handle null when not watched
    std::vector<uint32_t> scratch; // packed rows, 2048 decoded pixels each
    ATArray<devRegion> deferredRelease;
    ATArray<celJob> jobs;             // the drawing walk's CELs, drawn in order by the worker
    std::vector<celImage *> jobOwned; // images outside the watch that posted jobs still draw
    bool writtenPending = false;      // the worker's range is reported once it has drawn
    int64_t postedWork = 0;           // cost of the covered pixels of the posted jobs
    // Hand-over to the worker. `handoff` is 0 while the worker does not watch for work, 1
    // while it watches after a run, 2 when a walk has been handed to it that way. The walk
    // counts its hand-overs in `handedRuns` and the worker publishes in `drawnRuns` the count
    // it has drawn: equal counts mean that memory holds every posted pixel.
    // They have a cache line of their own: the emulation thread polls them while the worker
    // draws, and must not pull away the line of the worker's drawing state on every check.
    alignas(64) std::atomic<uint32_t> handoff{0};
    std::atomic<uint32_t> drawnRuns{0};
    alignas(64) uint32_t handedRuns = 0;
    bool workerRunning = false; // a walk was handed over and not yet waited for
    // hardware path
    void startHardwareWalk();
    void endHardwareWalk();
    void flushHardware();
    void drawCelInMemory();
    void hardwareQuad(feDrawBatch &batch, ATArray<feVertex> &vertices, int bx, int by, const double *source,
                      bool secondSource, int primitive);
    bool findBitmap(uint32_t address, osBitmap *&bitmap, int &x, int &y);
    int32_t programFull = -1, programLite = -1;
    int32_t locConstants = 0, locModsFull = 0, locModsLite = 0;
    bool programsMade = false;
    std::vector<feVertex> batchedQuads; // four corners each, since the last background refresh
    std::vector<uint32_t> textureScratch;
    uint32_t writtenFirst = 0;
    uint32_t writtenLength = 0;
};
