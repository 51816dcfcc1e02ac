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
// The array sorts run inside the add-on, which checks back with the engine only when it calls
// a comparison: sortAsc and sortDesc (an insertion sort) take at most maxPlainSortElements
// elements, sort with a comparison function at most comparedSortElements() (after a stop it
// still visits every element once); a longer sort raises a script exception.
//
// Compiling: before the compiler sees a script or an include, its text is scanned for the
// shapes that make the compiler recurse without bound or take time growing faster than the
// text (see the bounds below); a script past one is refused with one message naming the
// file, the line and the bound. Includes are read once each and their size is known before
// they are read. The compiler runs on a thread of its own with a large stack. A compiled module
// can be saved as byte code and loaded again (saveModule, load), which is how the program takes
// in the scripts its script compiler (stelvar-scalerc) compiles.
// "#include" names a regular file inside the script directory (setScriptDirectory): no
// absolute paths, no "..", nothing that resolves outside it, and no FIFOs, devices or
// sockets, which are refused before they are opened so that nothing blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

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

    // The bytes the arrays and objects of this host's scripts may take together: three working
    // copies of the largest destination (2048 x 2048 texels of 4 bytes).
    static constexpr size_t memoryLimit = size_t(48) << 20;
    // Elements sortAsc and sortDesc take: their insertion sort runs without coming back to
    // the engine, about 2 million element steps at most (some tens of milliseconds).
    static constexpr unsigned maxPlainSortElements = 2048;
    // Elements sort with a comparison function takes: it visits each once more after a stop
    // (well under a microsecond each), so there are as many as keep that within a tenth of the
    // time budget, up to maxComparedSortElements.
    static constexpr unsigned maxComparedSortElements = 1u << 20;
    static constexpr unsigned comparedSortElementsPerMs = 200;
    unsigned comparedSortElements() const
    {
        return unsigned(
            std::min<int64_t>(maxComparedSortElements, int64_t(timeBudgetMs) * comparedSortElementsPerMs));
    }

    // What a script with its includes may hold. Each bound stops a shape that makes the compiler
    // recurse without end or take time that grows faster than the text; together they leave room
    // for any filter (a 4x filter that switches over 256 patterns with 32 set calls each holds
    // about 280 KB of code and compiles in about 0.75 s) and keep the compiler's recursion far
    // from the end of its stack. Code is the text without blanks and comments, which cost the
    // compiler no more than reading them, so a filter's layout and remarks never decide whether
    // it loads. The slowest scripts found within the bounds (320 KB of code of calls with 64
    // converted arguments, or of sums of 16 objects) compile in about 1.5 s on one core, about
    // twice that 4x filter. Text the compiler reads again counts as often as it is read: default
    // arguments at every call of their function, a mixin in every class that includes it.
    // Some scripts take the compiler far longer all the same (an initializer list of thousands
    // of calls, thousands of assignments to something that is not a variable, each of which
    // leaves its temporaries behind): every script but the small ones is compiled by a script
    // compiler of its own under a limit of processor time (ScalerSetUp), so these bounds keep
    // the compiler sound and the ordinary script quick, and the program's time does not rest
    // on them.
    static constexpr size_t maxScriptBytes = size_t(320) << 10;   // code of the script and its includes
    static constexpr size_t maxScriptFileBytes = size_t(1) << 20; // their files together, as read
    static constexpr int maxIncludedFiles = 64;
    static constexpr int maxNesting = 64;        // brackets, blocks and statements without braces
    static constexpr int maxTypeNesting = 8;     // template argument lists in one type name
    static constexpr int maxTemplateTypes = 256; // template types, one per argument list of each spelling
    // Declared names (variables, parameters, members, functions, types), loops, jumps and case
    // labels: the compiler compares each with the others of its function, class or script.
    static constexpr int maxDeclarations = 2000;
    // Names declared in one class or enumeration, or visible at once in one function (its
    // parameters and the variables of its open blocks): every use of a name is looked up
    // among them one by one.
    static constexpr int maxScopeNames = 128;
    // Functions of one name in one scope, and parameters of one function: every call is
    // weighed against all functions of its name, argument by argument. A call's cost grows with
    // its arguments and so does its text, so the parameters hardly change the time per byte;
    // 320 KB of calls with 64 arguments to 16 functions of one name compile in about 1.2 times
    // the 4x filter's time.
    static constexpr int maxOverloads = 16;
    static constexpr int maxParameters = 64;
    // Every name and operator in a function is looked up, or finds room for its result, among
    // the variables and temporaries the function holds at that point: its visible variables,
    // one for each loop, return and continue before it, and about as many as the longest chain
    // of operators before it. These steps over all functions together.
    static constexpr int64_t maxVariableSteps = int64_t(1) << 23;
    // Operators in one statement. The sign of a number ("-32" in a table) is part of the
    // constant, not an operator.
    static constexpr int maxOperators = 1000;
    // A chain is the run of operators between brackets, commas and statement ends ("a + b * c"
    // in "f(a + b * c, d)"); its cost grows with the square of its length.
    static constexpr int maxChainOperators = 64;
    // A chain of up to shortChain operators costs no more than its length; each operator past
    // that weighs its place in the chain (the 17th 17, the 18th 18, ...).
    static constexpr int shortChain = 16;
    static constexpr int64_t maxLongChainWeight = int64_t(1) << 15; // all chains together
    static constexpr int maxConditionals = 32;                      // "?" in one statement
    static constexpr int maxInitElements = 65536;                   // elements of all initializer lists

    // Compiles code as the module of that name (an existing module of the name is replaced).
    // 0, or the negative error of the script builder.
    int compile(const AString &module, const AString &code);
    // The compiled module as bytes that load() takes in again, in any host of the same build
    // (the engine's byte code: the same natives, registered in the same order).
    bool saveModule(const AString &module, std::string &bytes) const;
    // Whether the last script compile() took in declares entities shared between modules
    // ("shared", "external"). Its byte code refers to them by name alone and would take
    // whatever another module declared under the name, so such a script is only compiled,
    // never loaded into an engine that may hold other modules.
    bool sharesEntities() const { return sharedEntities; }
    // Brings in a module saved by saveModule in place of any module of that name and
    // initialises its globals as compile() does. 0, or negative with the messages.
    int load(const AString &module, const std::string &bytes);
    // The directory the scripts' "#include" names are resolved in, whichever script includes
    // them; empty (the default) refuses every include.
    void setScriptDirectory(const AString &dir) { scriptDirectory = dir; }
    // Reads a script file whole into code. A path that is not a regular file (a FIFO, device
    // or socket) or that holds more than maxScriptFileBytes is refused before it is opened or
    // read. False with the reason in why.
    static bool readScript(const AString &path, AString &code, AString &why);
    // When the last compile() was refused by one of the bounds above: the section, line and
    // bound, on one line; else empty.
    const AString &refusal() const { return refusalText; }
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

    struct CompileTally;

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
    struct ShapeScan;

    static int includeFile(const char *include, const char *from, AngelScript::CScriptBuilder *builder,
                           void *host);
    void onMessage(const AngelScript::asSMessageInfo *message);
    bool checkShape(const char *section, const char *code, size_t length);
    bool checkCopies(const char *section);
    void refuse(const char *section, int line, const char *what);
    int buildModule(const AString &module, const AString &code);
    int initialiseGlobals(const AString &module);
    void onLine(AngelScript::asIScriptContext *ctx);
    void fillNearest();
    bool startBudget(AngelScript::asIScriptContext *ctx);

    AngelScript::asIScriptEngine *engine = nullptr;
    AngelScript::asIScriptContext *context = nullptr;
    AngelScript::asIScriptFunction *filter = nullptr;
    AString messageText;
    AString refusalText;
    CompileTally *tally = nullptr; // during compile()
    bool sharedEntities = false;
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
