#include "frontend/qfscaler.h"

#include <angelscript.h>
#include <scriptarray.h>
#include <scriptbuilder.h>
#include <scriptmath.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "acore/afile.h"

using namespace AngelScript;

namespace {

// Contexts of scaling scripts get a bounded stack, so runaway recursion ends in a script
// exception instead of exhausting the host's memory.
constexpr int maxContextStackBytes = 4 << 20;
constexpr int maxCallDepth = 1000;
// The destination is at most this many texels on a side (the renderer stays within 2048).
constexpr int64_t maxSide = 16384;
// The engine user-data slot that holds the host's memory account.
constexpr asPWORD memoryAccountSlot = 0x5CA1E5;
// Objects the engine's collector traces (script objects that can form cycles). Freeing a
// long chain of them takes time that grows with the square of its length, about 0.5 s for
// this many, so a script may not hold more.
constexpr asUINT maxTracedObjects = 10000;

// Every block of the engine and of the arrays starts with this header (16 bytes, so the
// data keeps malloc's alignment): the account it is charged to, if any, and its size.
struct alignas(16) BlockHeader {
    ScalerHost::MemoryAccount *account;
    size_t bytes;
};

thread_local bool insideAllocator = false;

// The account of the host whose script runs on this thread now, if any.
ScalerHost::MemoryAccount *activeAccount()
{
    // Looking up the active context may itself allocate (the engine's per-thread data).
    if (insideAllocator) return nullptr;
    insideAllocator = true;
    asIScriptContext *ctx = asGetActiveContext();
    asIScriptEngine *engine = ctx ? ctx->GetEngine() : nullptr;
    auto *account =
        engine ? static_cast<ScalerHost::MemoryAccount *>(engine->GetUserData(memoryAccountSlot)) : nullptr;
    insideAllocator = false;
    return account;
}

void *chargedAlloc(ScalerHost::MemoryAccount *account, size_t bytes)
{
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto *header = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + bytes));
    if (!header) return nullptr;
    header->account = account;
    header->bytes = bytes;
    if (account) {
        account->used += bytes;
        ++account->blocks;
    }
    return header + 1;
}

void chargedFree(void *block)
{
    if (!block) return;
    BlockHeader *header = static_cast<BlockHeader *>(block) - 1;
    if (ScalerHost::MemoryAccount *account = header->account) {
        account->used -= header->bytes;
        // The engine may keep a block (its per-thread data) past the host that paid for it.
        if (--account->blocks == 0 && account->hostGone) delete account;
    }
    std::free(header);
}

// Array memory. A request that would take the host's scripts past their common limit gets
// nothing, which the array add-on turns into the script exception "Out of memory".
void *arrayAlloc(size_t bytes)
{
    ScalerHost::MemoryAccount *account = activeAccount();
    constexpr size_t limit = ScalerHost::memoryLimit;
    if (bytes > limit || (account && account->used > limit - bytes)) {
        if (account) account->refused = true;
        return nullptr;
    }
    return chargedAlloc(account, bytes);
}

// The engine's own memory, script objects included. The engine does not expect to be
// refused, so a script that passes the limit gets its memory and is stopped at its next
// line callback.
void *engineAlloc(size_t bytes)
{
    ScalerHost::MemoryAccount *account = activeAccount();
    void *block = chargedAlloc(account, bytes);
    if (account && account->used > ScalerHost::memoryLimit) account->refused = true;
    return block;
}

// A coarse monotonic clock: a few nanoseconds to read, so the line callback reads it every
// time; its resolution (a few milliseconds) is far below any budget.
int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

AString memoryLimitText()
{
    return AString("The arrays and objects of the scripts would take more than ") +
           AString::number(int32_t(ScalerHost::memoryLimit >> 20)) + " MB together.\n";
}

AString tracedLimitText()
{
    return AString("The scripts hold more than ") + AString::number(int32_t(maxTracedObjects)) +
           " objects that can refer to each other.\n";
}

// A weight handed in by a script: NaN and the infinities count as 0.
inline long double finiteOrZero(float value)
{
    return std::isfinite(value) ? static_cast<long double>(value) : 0.0L;
}

inline long double unitRange(float value)
{
    const long double v = finiteOrZero(value);
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// The six colour fields of a texel widened to 8 bits.
struct Fields {
    int v[6];
};

inline Fields widen(uint32_t texel)
{
    return {{int((texel & 0x1F) << 3), int((texel >> 2) & 0xF8), int((texel >> 7) & 0xF8),
             int((texel >> 11) & 0xE0), int((texel >> 14) & 0xE0), int((texel >> 17) & 0xE0)}};
}

inline uint32_t narrow5(long double v)
{
    if (v >= 256) return 31;
    if (v < 0) return 0;
    return uint32_t(int(v)) >> 3;
}

inline uint32_t narrow3(long double v)
{
    if (v >= 256) return 7;
    if (v < 0) return 0;
    return uint32_t(int(v)) >> 5;
}

// Packs six 8-bit forms (already truncated toward zero) with the flags of flagSource.
inline uint32_t pack(const long double v[6], uint32_t flagSource)
{
    return narrow5(v[0]) | narrow5(v[1]) << 5 | narrow5(v[2]) << 10 | narrow3(v[3]) << 16 |
           narrow3(v[4]) << 19 | narrow3(v[5]) << 22 | (flagSource & 0x80008000u);
}

inline int texelClass(uint32_t texel)
{
    if (texel & 0x80000000u) return 2;
    return (texel & 0x8000u) ? 1 : 0;
}

inline bool flagged(uint32_t texel)
{
    return (texel & 0x80000000u) != 0;
}

} // namespace

ScalerHost::ScalerHost()
{
    // Every block the engine allocates carries its account, so the functions are set once,
    // before the first engine exists.
    static const bool memoryFunctionsSet = asSetGlobalMemoryFunctions(engineAlloc, chargedFree) >= 0;
    (void)memoryFunctionsSet;
    CScriptArray::SetMemoryFunctions(arrayAlloc, chargedFree);
    memory = new MemoryAccount;
    engine = asCreateScriptEngine(ANGELSCRIPT_VERSION);
    if (!engine) {
        messageText += "Fatal error at asCreateScriptEngine\n";
        return;
    }
    engine->SetUserData(memory, memoryAccountSlot);
    engine->SetEngineProperty(asEP_BUILD_WITHOUT_LINE_CUES, 1);
    // Globals are initialised by compile() in a context that has the time budget.
    engine->SetEngineProperty(asEP_INIT_GLOBAL_VARS_AFTER_BUILD, 0);
    engine->SetEngineProperty(asEP_MAX_STACK_SIZE, maxContextStackBytes);
    engine->SetEngineProperty(asEP_MAX_CALL_STACK_SIZE, maxCallDepth);

    int r = engine->SetMessageCallback(asMETHOD(ScalerHost, onMessage), this, asCALL_THISCALL);
    if (r < 0) messageText += AString("Fatal error at SetMessageCallback ") + AString::number(r) + "\n";

    RegisterScriptArray(engine, false);
    RegisterScriptMath(engine);

    struct Native {
        const char *declaration;
        const char *name;
        asSFuncPtr function;
    };
    const Native natives[] = {
        {"uint src(int, int)", "srcPixel", asMETHOD(ScalerHost, srcPixel)},
        {"uint dst(int, int)", "dstPixel", asMETHOD(ScalerHost, dstPixel)},
        {"void set(int, int, uint)", "setPixel", asMETHOD(ScalerHost, setPixel)},
        {"uint mix(float, uint, uint)", "mixColors", asFUNCTION(ScalerHost::mixColors)},
        {"uint mix(float, float, uint, uint, uint, uint)", "mixColors2", asFUNCTION(ScalerHost::mixColors2)},
        {"int dist(uint, uint)", "distance", asFUNCTION(ScalerHost::distance)},
        {"void corner(float, float, int, int, int, uint, uint)", "corner", asMETHOD(ScalerHost, corner)},
    };
    for (const Native &native : natives) {
        // The pure helpers need no host; the others are called on this host.
        const bool method =
            std::strcmp(native.name, "srcPixel") == 0 || std::strcmp(native.name, "dstPixel") == 0 ||
            std::strcmp(native.name, "setPixel") == 0 || std::strcmp(native.name, "corner") == 0;
        r = method ? engine->RegisterGlobalFunction(native.declaration, native.function,
                                                    asCALL_THISCALL_ASGLOBAL, this)
                   : engine->RegisterGlobalFunction(native.declaration, native.function, asCALL_CDECL);
        if (r < 0)
            messageText += AString("Fatal error at RegisterGlobalFunction for ") + native.name + " " +
                           AString::number(r) + "\n";
    }
}

ScalerHost::~ScalerHost()
{
    deselect();
    if (engine) engine->ShutDownAndRelease();
    engine = nullptr;
    memory->hostGone = true;
    if (memory->blocks == 0) delete memory;
}

namespace {

// Reads a regular file whole through the framework's regular-only open, which refuses
// anything else before opening it, so a FIFO put in its place cannot stall the read.
bool readRegularFile(const AString &path, AString &out, const char *&why)
{
    if (!AFile::exists(path)) {
        why = "no such file";
        return false;
    }
    if (!AFile::isRegularFile(path)) {
        why = "not a regular file";
        return false;
    }
    AFile file(path);
    if (!file.open(AFile::Read | AFile::RegularOnly)) {
        why = "it cannot be opened";
        return false;
    }
    const int64_t size = file.size();
    const AData bytes = readFileData(&file, -1);
    if (size < 0 || bytes.size() != size) {
        why = "it cannot be read";
        return false;
    }
    out = AString(reinterpret_cast<const char *>(bytes.constData()), bytes.size());
    return true;
}

std::string canonicalPath(const std::string &path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

} // namespace

bool ScalerHost::readScript(const AString &path, AString &code, AString &why)
{
    const char *reason = nullptr;
    if (readRegularFile(path, code, reason)) return true;
    why = reason;
    return false;
}

int ScalerHost::includeFile(const char *include, const char *, CScriptBuilder *builder, void *param)
{
    auto *host = static_cast<ScalerHost *>(param);
    const std::string name = include ? include : "";
    const char *why = nullptr;
    std::string target;
    const std::string root =
        host->scriptDirectory.isEmpty() ? std::string() : canonicalPath(host->scriptDirectory.constData());
    // The name is a relative path inside the script directory; ".." and links may not lead out.
    bool inside = !root.empty() && !name.empty() && name[0] != '/';
    for (size_t start = 0; inside && start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0) inside = false;
        start = end + 1;
    }
    if (inside) {
        target = canonicalPath(root + "/" + name);
        if (target.empty())
            why = "no such file";
        else if (target.compare(0, root.size() + 1, root + "/") != 0)
            inside = false;
    }
    if (!inside) why = "only files inside the folder of the scripts can be included";
    AString code;
    if (!why) readRegularFile(AString(target.c_str()), code, why);
    if (why) {
        host->messageText += AString("Can't include \"") + name.c_str() + "\": " + why + "\n";
        return asINVALID_ARG;
    }
    // The section is named by its path inside the directory, so each file is included once.
    const std::string section = target.substr(root.size() + 1);
    if (!host->usesOnlyBoundedNatives(section.c_str(), code.constData(), size_t(code.length())))
        return asERROR;
    const int r =
        builder->AddSectionFromMemory(section.c_str(), code.constData(), unsigned(code.length()), 0);
    return r < 0 ? r : 0;
}

void ScalerHost::onMessage(const asSMessageInfo *message)
{
    const char *type = "ERR ";
    if (message->type == asMSGTYPE_WARNING)
        type = "WARN";
    else if (message->type == asMSGTYPE_INFORMATION)
        type = "INFO";
    messageText += AString(message->section ? message->section : "") + " (" + AString::number(message->row) +
                   ", " + AString::number(message->col) + ") : " + type + " : " +
                   (message->message ? message->message : "") + "\n";
}

bool ScalerHost::startBudget(asIScriptContext *ctx)
{
    budgetExceeded = false;
    memory->refused = false;
    tracedExceeded = false;
    memoryExceeded = false;
    deadlineNs = nowNs() + int64_t(timeBudgetMs) * 1000000;
    return ctx->SetLineCallback(asMETHOD(ScalerHost, onLine), this, asCALL_THISCALL) >= 0;
}

void ScalerHost::onLine(asIScriptContext *ctx)
{
    // The engine calls this at every loop iteration and function entry.
    // Past the limit only through the engine's own allocations, which are never refused.
    if (memory->used > memoryLimit) {
        memoryExceeded = true;
        ctx->Abort();
        return;
    }
    asUINT traced = 0;
    engine->GetGCStatistics(&traced);
    if (traced > maxTracedObjects) {
        tracedExceeded = true;
        ctx->Abort();
        return;
    }
    // A single step may be slow (a native working on a large array), so the clock is read
    // every time.
    if (budgetExceeded || nowNs() > deadlineNs) {
        budgetExceeded = true;
        ctx->Abort();
    }
}

bool ScalerHost::usesOnlyBoundedNatives(const char *section, const char *code, size_t length)
{
    if (!engine) return true;
    for (size_t at = 0; at < length;) {
        asUINT size = 0;
        const asETokenClass kind = engine->ParseToken(code + at, length - at, &size);
        if (size == 0) size = 1;
        if (kind == asTC_IDENTIFIER) {
            const std::string word(code + at, size);
            if (word == "sortAsc" || word == "sortDesc") {
                messageText += AString(section) + ": " + word.c_str() +
                               " cannot be used, its time on a large array has no bound; sort with a "
                               "comparison function instead.\n";
                return false;
            }
        }
        at += size;
    }
    return true;
}

int ScalerHost::compile(const AString &module, const AString &code)
{
    messageText.clear();
    if (!engine) {
        messageText += "Unrecoverable error while starting a new module.\n";
        return asERROR;
    }
    CScriptBuilder builder;
    builder.SetIncludeCallback(&ScalerHost::includeFile, this);
    int r = builder.StartNewModule(engine, module.constData());
    if (r < 0) {
        messageText += "Unrecoverable error while starting a new module.\n";
        return r;
    }
    if (!usesOnlyBoundedNatives(module.constData(), code.constData(), size_t(code.length()))) r = asERROR;
    if (r >= 0)
        r = builder.AddSectionFromMemory(module.constData(), code.constData(), unsigned(code.length()), 0);
    if (r >= 0) r = builder.BuildModule();
    if (r < 0) {
        messageText += "Please correct the errors in the script and try again.\n";
        return r;
    }

    // Global variables are initialised under the time budget: an initialiser that never
    // ends is stopped like a filter that never ends.
    asIScriptModule *built = engine->GetModule(module.constData(), asGM_ONLY_IF_EXISTS);
    asIScriptContext *init = engine->CreateContext();
    if (!built || !init) {
        if (init) init->Release();
        messageText += "Please correct the errors in the script and try again.\n";
        return asERROR;
    }
    startBudget(init);
    r = built->ResetGlobalVars(init);
    const bool aborted = budgetExceeded;
    const bool refused = memory->refused;
    const bool traced = tracedExceeded;
    init->Release();
    if (r < 0) {
        if (refused) messageText += memoryLimitText();
        if (traced) messageText += tracedLimitText();
        if (aborted)
            messageText += AString("The initialisation of the globals ran longer than ") +
                           AString::number(timeBudgetMs) + " ms and was stopped.\n";
        messageText += "Please correct the errors in the script and try again.\n";
        engine->DiscardModule(module.constData());
        return r;
    }
    return 0;
}

void ScalerHost::deselect()
{
    if (context) context->Release();
    context = nullptr;
    // The host holds a reference of its own, so a selected filter survives the
    // replacement of its module until the next selection.
    if (filter) filter->Release();
    filter = nullptr;
}

int ScalerHost::select(const AString &module)
{
    messageText.clear();
    deselect();
    asIScriptModule *found = engine ? engine->GetModule(module.constData(), asGM_ONLY_IF_EXISTS) : nullptr;
    if (!found) {
        messageText += AString("Can't find module ") + module + "\n";
        return -1;
    }
    asIScriptFunction *function = found->GetFunctionByDecl("void filter(int scale, uint w, uint h)");
    if (!function) {
        messageText +=
            "The script must have the function 'void filter(int scale, uint w, uint h)'. Please add it "
            "and try again.\n";
        return -1;
    }
    context = engine->CreateContext();
    if (!context) return -1;
    filter = function;
    filter->AddRef();
    return 0;
}

void ScalerHost::fillNearest()
{
    const int dw = width * scale;
    for (int y = 0; y < height; ++y) {
        const uint32_t *row = source + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const uint32_t texel = row[x];
            uint32_t *block =
                destination + size_t(y) * size_t(scale) * size_t(dw) + size_t(x) * size_t(scale);
            for (int r = 0; r < scale; ++r, block += dw)
                for (int c = 0; c < scale; ++c) block[c] = texel;
        }
    }
}

int ScalerHost::run(uint32_t *dst, const uint32_t *src, int w, int h, int factor)
{
    messageText.clear();
    if (!context || !filter) return RunNoScript;
    if (!dst || !src || w <= 0 || h <= 0 || factor <= 0 || int64_t(w) * factor > maxSide ||
        int64_t(h) * factor > maxSide) {
        messageText += AString("Unusable texture ") + AString::number(w) + "x" + AString::number(h) +
                       " scale " + AString::number(factor) + "\n";
        return RunNoScript;
    }
    destination = dst;
    source = src;
    width = w;
    height = h;
    scale = factor;
    fillNearest();

    int result = RunDone;
    if (context->Prepare(filter) < 0) {
        messageText += "The filter could not be prepared.\n";
        result = RunException;
    } else {
        context->SetArgDWord(0, asDWORD(factor));
        context->SetArgDWord(1, asDWORD(w));
        context->SetArgDWord(2, asDWORD(h));
        startBudget(context);
        const int r = context->Execute();
        if (r == asEXECUTION_EXCEPTION) {
            const char *text = context->GetExceptionString();
            messageText += AString("An exception ") + (text ? text : "") +
                           " occurred. Please correct the code and try again.\n";
            if (memory->refused) messageText += memoryLimitText();
            result = RunException;
        } else if (r == asEXECUTION_ABORTED && memoryExceeded) {
            messageText += memoryLimitText();
            result = RunAborted;
        } else if (r == asEXECUTION_ABORTED && tracedExceeded) {
            messageText += tracedLimitText();
            result = RunAborted;
        } else if (r == asEXECUTION_ABORTED && budgetExceeded) {
            messageText += AString("The script ran longer than ") + AString::number(timeBudgetMs) +
                           " ms and was stopped.\n";
            result = RunAborted;
        }
        context->Unprepare();
    }
    destination = nullptr;
    source = nullptr;
    width = height = 0;
    scale = 1;
    return result;
}

uint32_t ScalerHost::edgePixel(const uint32_t *image, int W, int H, int x, int y)
{
    if (x >= 0 && x < W && y >= 0 && y < H) return image[size_t(y) * size_t(W) + size_t(x)];
    // The candidate on the nearest edge line, and that line as (first texel, step, length).
    const uint32_t *line;
    int step, length, pos;
    if (y < 0) {
        if (x < 0) return image[0];
        if (x >= W) return image[W - 1];
        line = image, step = 1, length = W, pos = x;
    } else if (x < 0) {
        if (y >= H) return image[size_t(H - 1) * size_t(W)];
        line = image, step = W, length = H, pos = y;
    } else if (y >= H) {
        if (x >= W) return image[size_t(H) * size_t(W) - 1];
        line = image + size_t(H - 1) * size_t(W), step = 1, length = W, pos = x;
    } else {
        line = image + (W - 1), step = W, length = H, pos = y;
    }
    const uint32_t candidate = line[size_t(pos) * size_t(step)];
    if (flagged(candidate)) return candidate;
    // A line of one texel has no neighbour to look at.
    if (length == 1) return candidate;
    if (pos == 0) {
        const uint32_t next = line[size_t(step)];
        return flagged(next) ? next : candidate;
    }
    if (pos == length - 1) {
        const uint32_t previous = line[size_t(pos - 1) * size_t(step)];
        return flagged(previous) ? previous : candidate;
    }
    const uint32_t previous = line[size_t(pos - 1) * size_t(step)];
    const uint32_t next = line[size_t(pos + 1) * size_t(step)];
    if (previous == next || flagged(previous)) return previous;
    if (flagged(next)) return next;
    return candidate;
}

uint32_t ScalerHost::srcPixel(int x, int y)
{
    if (!source || width <= 0 || height <= 0) return 0;
    return edgePixel(source, width, height, x, y);
}

uint32_t ScalerHost::dstPixel(int x, int y)
{
    if (!destination || width <= 0 || height <= 0) return 0;
    return edgePixel(destination, width * scale, height * scale, x, y);
}

void ScalerHost::setPixel(int x, int y, uint32_t texel)
{
    if (!destination) return;
    const int dw = width * scale, dh = height * scale;
    if (x < 0 || y < 0 || x >= dw || y >= dh) return;
    destination[size_t(y) * size_t(dw) + size_t(x)] = texel;
}

uint32_t ScalerHost::mixColors(float t, uint32_t a, uint32_t b)
{
    const long double w = unitRange(t);
    if (a == b) return a;
    if (texelClass(a) != texelClass(b)) return w < 0.5L ? a : b;
    const Fields fa = widen(a), fb = widen(b);
    long double v[6];
    for (int i = 0; i < 6; ++i) v[i] = std::trunc(w * fb.v[i] + (1 - w) * fa.v[i]);
    return pack(v, a);
}

uint32_t ScalerHost::mixColors2(float s, float t, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4)
{
    const long double ws = unitRange(s), wt = unitRange(t);
    const Fields f1 = widen(p1), f2 = widen(p2), f3 = widen(p3), f4 = widen(p4);
    long double v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = std::trunc(wt * ((1 - ws) * f1.v[i] + ws * f2.v[i]) +
                          (1 - wt) * ((1 - ws) * f4.v[i] + ws * f3.v[i]));
    return pack(v, p1);
}

int ScalerHost::distance(uint32_t a, uint32_t b)
{
    const Fields fa = widen(a), fb = widen(b);
    int sum = 0;
    for (int i = 0; i < 6; ++i) sum += std::abs(fa.v[i] - fb.v[i]);
    return sum;
}

void ScalerHost::corner(float a, float b, int bx, int by, int flags, uint32_t c1, uint32_t c2)
{
    if (!destination || bx < 0 || by < 0 || bx >= width || by >= height) return;
    const int S = scale;
    const long double fa = finiteOrZero(a), fb = finiteOrZero(b);
    const long double lines = std::trunc(S * fb + ((flags & 2) ? 0.5L : 0.0L));
    if (!(lines >= 1)) return;
    // Lines from S on lie outside the block in every orientation; only whether there are
    // more than S of them matters beyond that.
    const bool moreThanBlock = lines > S;
    const int n = moreThanBlock ? S : int(lines);
    const long double q = moreThanBlock ? S : fb;
    const long double e = ((flags & 1) != ((flags >> 1) & 1)) ? 0.5L : 0.0L;
    const int dw = width * S;
    uint32_t *block = destination + size_t(by) * size_t(S) * size_t(dw) + size_t(bx) * size_t(S);
    for (int k = 0; k < n; ++k) {
        const long double first = std::trunc(e + S * fa + (1 - fa) * (k + 0.5L) / q);
        if (!(first < S)) continue; // also NaN
        const int start = first < 0 ? 0 : int(first);
        for (int j = start; j < S; ++j) {
            const float u = 1.0f - (float(j) + 0.5f) / float(S);
            const float v = (float(k) + 0.5f) / float(S);
            const uint32_t texel = mixColors(u / (u + v), c1, c2);
            int r, c;
            switch (flags & 3) {
            case 0: r = k, c = j; break;
            case 1: r = j, c = S - 1 - k; break;
            case 2: r = S - 1 - k, c = S - 1 - j; break;
            default: r = S - 1 - j, c = k; break;
            }
            if (r < 0 || c < 0 || r >= S || c >= S) continue;
            block[size_t(r) * size_t(dw) + size_t(c)] = texel;
        }
    }
}
