// Frontend: the one interface through which every emulated device reaches the host (video,
// audio, input, logging, profiling, debug dumps, media, random seed, debugger address
// spaces), plus worker threads, mutexes and a sleep offered by small integer handles.
//
// Every virtual operation of this class is a harmless default, so a machine runs against a
// plain Frontend with no host at all; the host window derives from it and overrides the
// operations it serves (never the three address-space operations).
#pragma once

#include <cstdint>
#include <mutex>

#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "acore/aworker.h"

// ---- input ----

// One control's state. Buttons are 1 (pressed) or 0; axes and coordinates are 16.16 fixed
// point; relative motion accumulates in value with resetOnRead set.
struct feControlValue {
    int32_t resetOnRead = 0;
    int32_t value = 0;
};

// The input state of one emulated input device for the current frame.
struct feInputData {
    int32_t kind = 0; // index of the device type in the running platform's input-device list
    ATHash<uint32_t, feControlValue> controls; // control id -> value

    // Reads a control the way every consumer must: a control flagged reset-on-read is
    // consumed (set to 0) by the read, so motion between two polls counts once. An absent
    // control is added with both words 0.
    int32_t readControl(uint32_t control);
};

// A point reported by an emulated pointing device (a light gun's aim), in emulated pixels.
struct feScreenPoint {
    int32_t kind = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// ---- video ----

struct feScreenFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelFormat = 0; // pixel format code, as the producing video chip defines it
    int32_t adjust = 0;      // 16.16 picture adjustment applied when scaling; 0 = none
};

struct feUniformArray {
    int32_t location = 0; // from xGetUniformLocation
    int32_t offset = 0;   // index of the first value in uniformData
    int32_t shape = 0;    // tuple size << 16 | number of floats
};

struct fePrimitive {
    int32_t kind = 0;        // 0 = quad
    int32_t flags = 0;       // bit 0: the host may subdivide the quad
    int32_t firstVertex = 0; // index into vertices
};

struct feVertex {
    double x = 0;
    double y = 0;
    double z = 0;
};

// One draw state with its primitives. Unlike the other records, copying a batch copies the
// elements of its arrays: a copy shares no array block with its source.
struct feDrawBatch {
    uint8_t useScreenTexture = 1;    // listed texture units sample the host's screen texture
    uint8_t rebindTarget = 0;        // re-bind the target framebuffer before this batch
    uint32_t colour = 0;             // constant colour without textures: red in bits 0-7 .. alpha 24-31
    int32_t flags = 0;               // bit 0 cull, bit 1 winding, bit 2 filter, bit 3 no blend, 8+: logic op
    ATArray<int32_t> textureKinds;   // per unit: 0 texture, 1 framebuffer, other screen texture
    ATArray<int32_t> textureHandles; // per unit, parallel to textureKinds
    int32_t program = -1;            // xCreateProgramm handle; -1 fixed drawing with blending
    ATArray<float> uniformData;
    ATArray<feUniformArray> uniforms;
    ATArray<fePrimitive> primitives;
    ATArray<feVertex> vertices;

    feDrawBatch() = default;
    feDrawBatch(const feDrawBatch &other);
    feDrawBatch &operator=(const feDrawBatch &other);
    ~feDrawBatch() = default;

    // Back to the defaults with empty arrays (an unshared array keeps its storage).
    void reset();
    // Adds a quad from 4 corner positions followed by 4 texture corners per texture unit.
    // A vertex array of any other length adds nothing and answers false.
    bool addQuad(const ATArray<feVertex> &quad, int32_t primitiveFlags);
};

struct feDrawList {
    uint8_t toScreen = 1; // 1: the window's picture; 0: the framebuffer target
    uint32_t target = 0;  // xCreateFBO handle when toScreen is 0
    int32_t clipX = -1;   // negative: no clipping
    int32_t clipY = 0;
    int32_t clipWidth = 0;
    int32_t clipHeight = 0;
    ATArray<feDrawBatch> batches; // drawn in order
};

// ---- audio ----

struct feAudioFormat {
    int32_t isSigned = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t channels = 0;
};

// ---- debugger ----

struct feAccessRange {
    uint32_t first = 0;
    uint32_t last = 0; // inclusive
    uint32_t mask = 0;
};

struct feAddressSpace {
    AString ownerPath;                 // full path of the registering device
    AString name;                      // "~FullSpace", "~PBUS"
    uint8_t flags = 0;                 // low byte of the registration flags
    uint8_t enabled = 0;               // set by xGetAddressSpaces; break-point checks skip a disabled space
    uint8_t traceFlags = 0;            // a second copy of the flags, consulted in trace mode
    ATHash<uint32_t, uint32_t> points; // address -> access mask
    ATArray<feAccessRange> ranges;     // in the order they were added
};

// The fixed-size records are handed between the chips and the host as packed arrays.
static_assert(sizeof(feControlValue) == 8, "feControlValue is two 32-bit words");
static_assert(sizeof(feScreenPoint) == 12, "feScreenPoint is three 32-bit words");
static_assert(sizeof(feUniformArray) == 12, "feUniformArray is three 32-bit words");
static_assert(sizeof(fePrimitive) == 12, "fePrimitive is three 32-bit words");
static_assert(sizeof(feVertex) == 24, "feVertex is three doubles");
static_assert(sizeof(feAccessRange) == 12, "feAccessRange is three 32-bit words");

class Frontend {
public:
    Frontend();
    Frontend(const Frontend &) = delete;
    Frontend &operator=(const Frontend &) = delete;
    // Stops and frees workers and mutexes that devices left behind, then the arrays.
    virtual ~Frontend();

    // ---- video ----
    virtual void xSetScreenFormat(int screen, const feScreenFormat *format);
    virtual void xSetBorderColor(int screen, uint8_t red, uint8_t green, uint8_t blue);
    // Rows firstLine .. firstLine + lineCount - 1 of a picture that starts at row 0.
    virtual void xUploadLines(int screen, int firstLine, int lineCount, const void *picture);
    // A non-null pixels pointer uploads the whole picture first; the frame is shown before
    // the call returns.
    virtual void xPresentFrame(int screen, const void *pixels);
    virtual int xCreateFBO(int32_t width, int32_t height); // -1: none
    virtual void xDeleteFBO(int handle);
    virtual int xGetFBOScale(int handle); // 1 for a bad handle
    // Reads 32-bit RGBA words row by row; the default leaves the buffer unchanged.
    virtual void xReadFBO(int handle, int x, int y, int width, int height, uint32_t *buffer, int flag);
    // Draws 32-bit RGBA words; maskBit n > 0 names bit n-1 as the mark of a pixel not to be
    // drawn. The caller's pixels are never changed: a host that fills masked pixels works on
    // its own copy.
    virtual void xWriteFBO(int handle, int x, int y, int width, int height, const uint32_t *pixels,
                           int maskBit, int flag);
    virtual int xCreateTexture(int width, int height, const void *pixels); // -1: none
    virtual void xDeleteTexture(int handle);
    virtual int xCreateProgramm(const char *name, int textureUnits); // -1: none
    virtual void xDeleteProgramm(int handle);
    virtual int xGetUniformLocation(int program, const char *name);
    virtual void xDrawBatch(const feDrawList *list, int extra);
    virtual int xGetTextureScale();
    // Enlarges src by factor into dst: 0 when done, -1 when no scaler ran (dst untouched).
    virtual int xScaleTexture(uint32_t *dst, const uint32_t *src, int width, int height, int factor);

    // ---- audio ----
    virtual void xSetAudioFormat(const feAudioFormat *format);
    // One sample frame of channels * bits / 8 bytes; may block until the output has room.
    virtual void xPushAudio(const void *frame, int bytes);
    virtual void xFlushAudio();

    // ---- input, logging, profiling, dumps ----
    virtual ATArray<feInputData> *xGetInputData();
    virtual void xPrintfNativeDebug(char c);
    // Shows one log line. Code logs through aLog (acore/alog.h), never through this call: a
    // frontend that shows the lines reaches here from its own aLog sink.
    virtual void xLog(const AString &line);
    virtual void xProfileStart(int counter);
    virtual void xProfileStop(int counter);
    virtual void xProfileAdd(int counter, int amount);
    virtual int xProfileRegister(const AString &name, int kind); // kind 0 timing, 1 amount
    virtual void xWriteDebugFile(const AString &name, const void *data, int size, int flag);
    virtual void xWriteDebugImage(const AString &name, int width, int height, const void *rgba);

    // ---- debugger address spaces (never overridden) and break-point checks ----
    virtual int xAddAddressSpace(const AString &ownerPath, const AString &name, int flags);
    virtual ATArray<feAddressSpace> *xGetAddressSpaces(int index);
    virtual void xCheckAccess(int space, uint32_t address, uint32_t access);
    virtual void xCheckAccessRange(int space, uint32_t first, uint32_t end, uint32_t access);
    // The mask of a point at address, else of the first range holding it, else 0.
    virtual uint32_t xAccessMask(int space, uint32_t address);

    // ---- media, by index in the running platform's media list ----
    virtual AString xMediaDigest(int media);                   // lower-case hex quick MD5; empty: no medium
    virtual int xMediaSeek(int media, int sector);             // non-zero: now at that sector
    virtual int xMediaReadSector(int media, void *buffer);     // bytes read, 0 on failure
    virtual int xMediaSize(int media);                         // sectors
    virtual int xMediaRead(int media, void *buffer, int size); // from the start; -1: no medium
    virtual int xMediaWrite(int media, const void *buffer, int size); // non-zero: all written
    virtual int xRandom();

    // ---- services: sleep, workers, mutexes (handles are small ints; invalid ones are
    // ignored) ----
    void sleep(int usec);
    // Starts an idle worker for the job; its handle is the smallest free one. -1 when the
    // system refuses the thread: the caller then does its work inline.
    int createThread(const WorkerDelegate &job);
    int createThread(const ADelegate<int(void *)> &job, int defaultDelay = 0);
    // Waits until the worker is idle, hands it data and wakes it for one run of its job.
    // False for an invalid handle.
    bool runThread(int thread, void *data);
    bool isThreadIdle(int thread); // true also for an invalid handle
    bool waitThread(int thread);   // yields until idle
    void deleteThread(int thread);
    int createMutex(); // -1 when the system refuses
    void lockMutex(int mutex);
    void unlockMutex(int mutex); // unlocks, then yields once
    void deleteMutex(int mutex);

    ATArray<feInputData> inputData;
    ATArray<feScreenPoint> screenPoints;
    ATArray<feAddressSpace> addressSpaces;
    ATArray<WorkerThread **> threads;
    ATArray<void **> mutexes;

private:
    WorkerThread **threadCell(int thread);
    void **mutexCell(int mutex);
    template <class Cell>
    static int placeCell(ATArray<Cell *> &table, Cell *cell);

    // Workers reach the handle tables through lockMutex and unlockMutex while the GUI
    // thread may create or delete handles; the tables are only touched under this lock.
    std::mutex tableLock;
};

// The one host interface; the main window sets it once, before any device exists.
extern Frontend *gFrontend;
