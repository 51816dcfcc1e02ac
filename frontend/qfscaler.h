// ScalerHost: runs the texture-scaling scripts of the hardware renderer.
//
// A scaling script is an AngelScript module with "void filter(int scale, uint w, uint h)". It
// reads the source texture and writes the enlarged destination through seven natives; before
// the script runs, every source texel is copied to its whole scale x scale block, so the
// script only overwrites what it refines.
//
// Texel layout as the natives see it (32 bits): three 5-bit fields in bits 0-4, 5-9 and
// 10-14, the low flag in bit 15, three 3-bit fields in bits 16-18, 19-21 and 22-24, bits
// 25-30 unused, the high flag in bit 31. mix and dist work on each field widened to 8 bits
// (5-bit fields shifted left by 3, 3-bit fields by 5).
//
// Safety: every write of a native is clipped to the destination (corner also to its block),
// and non-finite weights count as 0. A run is stopped through the context's line callback,
// which the engine reaches at every loop iteration and call, when
// - its time budget has run out (a coarse monotonic clock is read at every callback, since a
//   single step may be slow);
// - the arrays and objects of all scripts of the host take more than memoryLimit together
//   (array requests past it are refused outright, so no step works on more than that);
// - the collector traces more than 10000 objects (a chain of them takes time to free that
//   grows with the square of its length).
// The array add-on's sortAsc and sortDesc, an insertion sort that runs for minutes on a few
// hundred thousand elements without coming back to the engine, are refused at compile time;
// sort with a comparison function calls the script at every comparison and can be stopped.
// "#include" names a regular file inside the script directory (setScriptDirectory): no
// absolute paths, no "..", nothing that resolves outside it, and no FIFOs, devices or
// sockets, which are refused before they are opened so that nothing blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "acore/astring.h"

namespace AngelScript {
class asIScriptEngine;
class asIScriptContext;
class asIScriptFunction;
class CScriptBuilder;
struct asSMessageInfo;
} // namespace AngelScript

class ScalerHost {
public:
    // Results of run().
    enum RunResult {
        RunDone = 0,
        RunNoScript = -1, // no script selected or unusable arguments: destination untouched
        RunAborted = 2, // stopped: time budget or memory limit; the destination holds prefill + partial work
        RunException = 3, // the script raised an exception
    };

    ScalerHost();
    ~ScalerHost();
    ScalerHost(const ScalerHost &) = delete;
    ScalerHost &operator=(const ScalerHost &) = delete;

    // The bytes the arrays and objects of this host's scripts may take together: four times the largest
    // source a scaled run reads (1024 x 1024 texels at scale 2). It also bounds the slowest
    // array operation that cannot be interrupted as a whole: sort with a comparison function
    // over 4 million elements goes on for about 1.3 s after the budget ran out.
    static constexpr size_t memoryLimit = size_t(16) << 20;

    // Compiles code as the module of that name (an existing module of the name is replaced).
    // 0, or the negative error of the script builder.
    int compile(const AString &module, const AString &code);
    // The directory the scripts' "#include" names are resolved in, whichever script includes
    // them; empty (the default) refuses every include.
    void setScriptDirectory(const AString &dir) { scriptDirectory = dir; }
    // Reads a script file whole into code. A path that is not a regular file (a FIFO, device
    // or socket) is refused before it is opened. False with the reason in why.
    static bool readScript(const AString &path, AString &code, AString &why);
    // Appends the complaint and returns false when code names a refused method.
    bool usesOnlyBoundedNatives(const char *section, const char *code, size_t length);
    // Selects the module's filter for the next runs. 0, or -1.
    int select(const AString &module);
    // The completion step after the last script was compiled; nothing to do.
    void finishCompiling() {}
    // Enlarges source (w x h) by scale into destination ((w * scale) x (h * scale)).
    int run(uint32_t *destination, const uint32_t *source, int w, int h, int scale);
    // Drops the selected script: later runs answer RunNoScript.
    void deselect();
    bool hasSelection() const { return context != nullptr; }

    // Messages of the last operation (cleared by compile, select and run).
    const AString &messages() const { return messageText; }
    // The longest a run (or a module's global initialisation) may take, in milliseconds.
    void setTimeBudget(int ms) { timeBudgetMs = ms > 0 ? ms : 1; }
    int timeBudget() const { return timeBudgetMs; }
    // Bytes the arrays and objects of this host's scripts hold now.
    size_t memoryInUse() const { return memory->used; }

    // The natives, usable from the host too (tests and the bench call them directly).
    uint32_t srcPixel(int x, int y);
    uint32_t dstPixel(int x, int y);
    void setPixel(int x, int y, uint32_t texel);
    static uint32_t mixColors(float t, uint32_t a, uint32_t b);
    static uint32_t mixColors2(float s, float t, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4);
    static int distance(uint32_t a, uint32_t b);
    void corner(float a, float b, int bx, int by, int flags, uint32_t c1, uint32_t c2);
    // The read outside an image of W x H texels (both at least 1).
    static uint32_t edgePixel(const uint32_t *image, int W, int H, int x, int y);

    // What the scripts of one host hold. Each block records its account, so it is given
    // back to the right host whatever context frees it; the account lives until the host and
    // all its blocks are gone.
    struct MemoryAccount {
        size_t used = 0;
        size_t blocks = 0;
        bool refused = false; // a request passed the limit since the run started
        bool hostGone = false;
    };

private:
    static int includeFile(const char *include, const char *from, AngelScript::CScriptBuilder *builder,
                           void *host);
    void onMessage(const AngelScript::asSMessageInfo *message);
    void onLine(AngelScript::asIScriptContext *ctx);
    void fillNearest();
    bool startBudget(AngelScript::asIScriptContext *ctx);

    AngelScript::asIScriptEngine *engine = nullptr;
    AngelScript::asIScriptContext *context = nullptr;
    AngelScript::asIScriptFunction *filter = nullptr;
    AString messageText;
    uint32_t *destination = nullptr;
    const uint32_t *source = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t scale = 1;

    AString scriptDirectory;
    MemoryAccount *memory = nullptr;

    int timeBudgetMs = 5000;
    int64_t deadlineNs = 0;
    bool budgetExceeded = false;
    bool tracedExceeded = false;
    bool memoryExceeded = false;
};
