#include "frontend/qfscaler.h"

#include <angelscript.h>
#include <scriptarray.h>
#include <scriptbuilder.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <pthread.h>
#include <sys/stat.h>

#include "acore/afile.h"
#include "frontend/detail/scaler_host.h"

using namespace AngelScript;
using scaler::detail::hostSlot;
using scaler::detail::memoryAccountSlot;

namespace {

// Contexts of scaling scripts get a bounded stack, so runaway recursion ends in a script
// exception instead of exhausting the host's memory.
constexpr int maxContextStackBytes = 4 << 20;
constexpr int maxCallDepth = 1000;
// The destination is at most this many texels on a side (the renderer stays within 2048).
constexpr int64_t maxSide = 16384;
// Objects the engine's collector traces (script objects that can form cycles). Freeing a
// long chain of them takes time that grows with the square of its length, about 0.5 s for
// this many, so a script may not hold more.
constexpr asUINT maxTracedObjects = 10000;
// The compiler recurses once or more per nesting level of a script; its thread gets a stack
// far beyond what the bounded nesting needs, whatever the build.
constexpr size_t compilerStackBytes = size_t(256) << 20;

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
    engine->SetUserData(this, hostSlot);
    engine->SetEngineProperty(asEP_BUILD_WITHOUT_LINE_CUES, 1);
    // Globals are initialised by compile() in a context that has the time budget.
    engine->SetEngineProperty(asEP_INIT_GLOBAL_VARS_AFTER_BUILD, 0);
    engine->SetEngineProperty(asEP_MAX_STACK_SIZE, maxContextStackBytes);
    engine->SetEngineProperty(asEP_MAX_CALL_STACK_SIZE, maxCallDepth);

    int r = engine->SetMessageCallback(asMETHOD(ScalerHost, onMessage), this, asCALL_THISCALL);
    if (r < 0) messageText += AString("Fatal error at SetMessageCallback ") + AString::number(r) + "\n";

    scaler::detail::registerNatives(engine, this, messageText);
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
// anything else before opening it, so a FIFO put in its place cannot stall the read. A file
// of more than limit bytes is refused by its size before anything is read.
bool readRegularFile(const AString &path, size_t limit, AString &out, std::string &why)
{
    if (!AFile::exists(path)) {
        why = "no such file";
        return false;
    }
    if (!AFile::isRegularFile(path)) {
        why = "not a regular file";
        return false;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        why = "it cannot be opened";
        return false;
    }
    if (uint64_t(info.st_size) > limit) {
        why = "the script and its includes would be larger than " +
              std::to_string(ScalerHost::maxScriptFileBytes) + " bytes";
        return false;
    }
    AFile file(path);
    if (!file.open(AFile::Read | AFile::RegularOnly)) {
        why = "it cannot be opened";
        return false;
    }
    // The size is checked again on the open file: it may have been replaced since.
    const int64_t size = file.size();
    if (size < 0 || uint64_t(size) > limit) {
        why = size < 0 ? "it cannot be read"
                       : "the script and its includes would be larger than " +
                             std::to_string(ScalerHost::maxScriptFileBytes) + " bytes";
        return false;
    }
    const AData bytes = readFileData(&file, size);
    if (bytes.size() != size) {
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

// Runs job on a thread with a stack of compilerStackBytes and waits for it; on the calling
// thread when no such thread can be had.
template <class Job>
void runOnLargeStack(Job &job)
{
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, compilerStackBytes) == 0)
            started = pthread_create(
                          &thread, &attributes,
                          [](void *param) -> void * {
                              (*static_cast<Job *>(param))();
                              // The engine's data for this thread goes with it.
                              asThreadCleanup();
                              return nullptr;
                          },
                          &job) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (started)
        pthread_join(thread, nullptr);
    else
        job();
}

} // namespace

bool ScalerHost::readScript(const AString &path, AString &code, AString &why)
{
    std::string reason;
    if (readRegularFile(path, maxScriptFileBytes, code, reason)) return true;
    why = reason.c_str();
    return false;
}

int ScalerHost::includeFile(const char *include, const char *, CScriptBuilder *builder, void *param)
{
    auto *host = static_cast<ScalerHost *>(param);
    CompileTally &tally = *host->tally;
    const std::string name = include ? include : "";
    // A name seen before in this compile: the file is in already (or was refused, which
    // already ended the build).
    if (const auto seen = tally.named.find(name); seen != tally.named.end())
        return seen->second.empty() ? asERROR : 0;
    std::string why;
    std::string target;
    const std::string &root = tally.root;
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
    // Another name for a file that is in already.
    if (why.empty() && tally.included.count(target)) {
        tally.named[name] = target;
        return 0;
    }
    // The section is named by its path inside the directory.
    const std::string section = why.empty() ? target.substr(root.size() + 1) : name;
    if (why.empty() && tally.files >= maxIncludedFiles) {
        host->refuse(section.c_str(), 0,
                     ("more than " + std::to_string(maxIncludedFiles) + " files are included").c_str());
        tally.named[name] = std::string();
        return asERROR;
    }
    AString code;
    if (why.empty())
        readRegularFile(AString(target.c_str()),
                        tally.fileBytes < maxScriptFileBytes ? maxScriptFileBytes - tally.fileBytes : 0, code,
                        why);
    tally.fileBytes += size_t(code.length());
    tally.named[name] = why.empty() ? target : std::string();
    if (!why.empty()) {
        if (why.compare(0, 4, "the ") == 0)
            host->refuse(section.c_str(), 0, why.c_str());
        else
            host->messageText += AString("Can't include \"") + name.c_str() + "\": " + why.c_str() + "\n";
        return asINVALID_ARG;
    }
    ++tally.files;
    tally.included.insert(target);
    if (!host->checkShape(section.c_str(), code.constData(), size_t(code.length()))) return asERROR;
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

void ScalerHost::refuse(const char *section, int line, const char *what)
{
    AString text = AString(section) + ": ";
    if (line > 0) text += AString("line ") + AString::number(line) + ": ";
    text += what;
    if (refusalText.isEmpty()) refusalText = text;
    messageText += text + "\n";
}

int ScalerHost::buildModule(const AString &module, const AString &code)
{
    CScriptBuilder builder;
    builder.SetIncludeCallback(&ScalerHost::includeFile, this);
    int r = builder.StartNewModule(engine, module.constData());
    if (r < 0) {
        messageText += "Unrecoverable error while starting a new module.\n";
        return r;
    }
    if (!checkShape(module.constData(), code.constData(), size_t(code.length()))) r = asERROR;
    if (r >= 0)
        r = builder.AddSectionFromMemory(module.constData(), code.constData(), unsigned(code.length()), 0);
    if (r >= 0 && !checkCopies(module.constData())) r = asERROR;
    if (r >= 0) r = builder.BuildModule();
    if (r < 0) {
        // A module refused before it was built stays out of the engine.
        engine->DiscardModule(module.constData());
        messageText += "Please correct the errors in the script and try again.\n";
    }
    return r;
}

int ScalerHost::compile(const AString &module, const AString &code)
{
    messageText.clear();
    refusalText.clear();
    sharedEntities = false;
    if (!engine) {
        messageText += "Unrecoverable error while starting a new module.\n";
        return asERROR;
    }
    CompileTally counts;
    counts.fileBytes = size_t(code.length());
    if (!scriptDirectory.isEmpty()) counts.root = canonicalPath(scriptDirectory.constData());
    tally = &counts;
    int r = 0;
    auto job = [&] { r = buildModule(module, code); };
    runOnLargeStack(job);
    tally = nullptr;
    sharedEntities = counts.sharesEntities;
    if (r < 0) return r;
    return initialiseGlobals(module);
}

// Global variables are initialised under the time budget: an initialiser that never ends is
// stopped like a filter that never ends.
int ScalerHost::initialiseGlobals(const AString &module)
{
    asIScriptModule *built = engine->GetModule(module.constData(), asGM_ONLY_IF_EXISTS);
    asIScriptContext *init = engine->CreateContext();
    if (!built || !init) {
        if (init) init->Release();
        messageText += "Please correct the errors in the script and try again.\n";
        return asERROR;
    }
    startBudget(init);
    const int r = built->ResetGlobalVars(init);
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

namespace {

// Bytes of a compiled module, written and read through the engine's byte-code stream.
class ByteStream final : public asIBinaryStream {
public:
    explicit ByteStream(std::string &buffer) : bytes(buffer) {}
    int Write(const void *data, asUINT size) override
    {
        bytes.append(static_cast<const char *>(data), size);
        return 0;
    }
    int Read(void *data, asUINT size) override
    {
        if (bytes.size() - at < size) return asERROR;
        std::memcpy(data, bytes.data() + at, size);
        at += size;
        return 0;
    }

private:
    std::string &bytes;
    size_t at = 0;
};

} // namespace

bool ScalerHost::saveModule(const AString &module, std::string &bytes) const
{
    bytes.clear();
    const asIScriptModule *built =
        engine ? engine->GetModule(module.constData(), asGM_ONLY_IF_EXISTS) : nullptr;
    ByteStream stream(bytes);
    return built && built->SaveByteCode(&stream) >= 0;
}

int ScalerHost::load(const AString &module, const std::string &bytes)
{
    messageText.clear();
    refusalText.clear();
    asIScriptModule *loaded = engine ? engine->GetModule(module.constData(), asGM_ALWAYS_CREATE) : nullptr;
    if (!loaded) {
        messageText += "Unrecoverable error while starting a new module.\n";
        return asERROR;
    }
    std::string copy = bytes;
    ByteStream stream(copy);
    int r = 0;
    auto job = [&] { r = loaded->LoadByteCode(&stream); };
    runOnLargeStack(job);
    if (r < 0) {
        engine->DiscardModule(module.constData());
        messageText += "The compiled script could not be loaded.\n";
        return r;
    }
    return initialiseGlobals(module);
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
