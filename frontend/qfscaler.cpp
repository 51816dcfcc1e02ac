#include "frontend/qfscaler.h"

#include <angelscript.h>
#include <scriptarray.h>
#include <scriptbuilder.h>
#include <scriptmath.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>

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
// The engine user-data slot that holds the host itself.
constexpr asPWORD hostSlot = 0x5CA1E6;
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

// ---- the array sorts, bounded by their element count

// The elements a sort from startAt over count elements touches; the add-on itself reports
// a start past the end.
asUINT sortedElements(const CScriptArray *array, asUINT startAt, asUINT count)
{
    const asUINT size = array->GetSize();
    if (startAt >= size) return 0;
    return std::min(count, size - startAt);
}

bool sortAllowed(const CScriptArray *array, asUINT startAt, asUINT count, asUINT bound, const char *what)
{
    const asUINT elements = sortedElements(array, startAt, count);
    if (elements <= bound) return true;
    if (asIScriptContext *ctx = asGetActiveContext()) {
        const std::string text = std::string(what) + " of " + std::to_string(elements) +
                                 " elements; it takes at most " + std::to_string(bound);
        ctx->SetException(text.c_str());
    }
    return false;
}

void sortAscAll(CScriptArray *array)
{
    if (sortAllowed(array, 0, asUINT(-1), ScalerHost::maxPlainSortElements, "sortAsc")) array->SortAsc();
}

void sortAscRange(CScriptArray *array, asUINT startAt, asUINT count)
{
    if (sortAllowed(array, startAt, count, ScalerHost::maxPlainSortElements, "sortAsc"))
        array->SortAsc(startAt, count);
}

void sortDescAll(CScriptArray *array)
{
    if (sortAllowed(array, 0, asUINT(-1), ScalerHost::maxPlainSortElements, "sortDesc")) array->SortDesc();
}

void sortDescRange(CScriptArray *array, asUINT startAt, asUINT count)
{
    if (sortAllowed(array, startAt, count, ScalerHost::maxPlainSortElements, "sortDesc"))
        array->SortDesc(startAt, count);
}

void sortCompared(CScriptArray *array, asIScriptFunction *less, asUINT startAt, asUINT count)
{
    asIScriptContext *ctx = asGetActiveContext();
    const auto *host =
        ctx ? static_cast<const ScalerHost *>(ctx->GetEngine()->GetUserData(hostSlot)) : nullptr;
    const asUINT bound = host ? host->comparedSortElements() : ScalerHost::maxComparedSortElements;
    if (sortAllowed(array, startAt, count, bound, "sort")) array->Sort(less, startAt, count);
}

// The engine as the array add-on sees it while registering: every call goes to the real
// engine, except that the sorts are registered as the bounded functions above.
class ArrayRegistrar final : public asIScriptEngine {
public:
    explicit ArrayRegistrar(asIScriptEngine *engine) : real(engine) {}
    int replaced = 0;

    int RegisterObjectMethod(const char *obj, const char *declaration, const asSFuncPtr &funcPointer,
                             asDWORD callConv, void *auxiliary, int compositeOffset,
                             bool isCompositeIndirect) override
    {
        struct Bounded {
            const char *declaration;
            asSFuncPtr function;
        };
        const Bounded bounded[] = {
            {"void sortAsc()", asFUNCTION(sortAscAll)},
            {"void sortAsc(uint startAt, uint count)", asFUNCTION(sortAscRange)},
            {"void sortDesc()", asFUNCTION(sortDescAll)},
            {"void sortDesc(uint startAt, uint count)", asFUNCTION(sortDescRange)},
            {"void sort(const less &in, uint startAt = 0, uint count = uint(-1))", asFUNCTION(sortCompared)},
        };
        if (obj && declaration && std::strcmp(obj, "array<T>") == 0)
            for (const Bounded &b : bounded)
                if (std::strcmp(declaration, b.declaration) == 0) {
                    ++replaced;
                    return real->RegisterObjectMethod(obj, declaration, b.function, asCALL_CDECL_OBJFIRST);
                }
        return real->RegisterObjectMethod(obj, declaration, funcPointer, callConv, auxiliary, compositeOffset,
                                          isCompositeIndirect);
    }

    // Everything else as it is.
    int AddRef() const override { return real->AddRef(); }
    int Release() const override { return real->Release(); }
    int ShutDownAndRelease() override { return real->ShutDownAndRelease(); }
    int SetEngineProperty(asEEngineProp property, asPWORD value) override
    {
        return real->SetEngineProperty(property, value);
    }
    asPWORD GetEngineProperty(asEEngineProp property) const override
    {
        return real->GetEngineProperty(property);
    }
    int SetMessageCallback(const asSFuncPtr &callback, void *obj, asDWORD callConv) override
    {
        return real->SetMessageCallback(callback, obj, callConv);
    }
    int ClearMessageCallback() override { return real->ClearMessageCallback(); }
    int WriteMessage(const char *section, int row, int col, asEMsgType type, const char *message) override
    {
        return real->WriteMessage(section, row, col, type, message);
    }
    int SetJITCompiler(asIJITCompiler *compiler) override { return real->SetJITCompiler(compiler); }
    asIJITCompiler *GetJITCompiler() const override { return real->GetJITCompiler(); }
    int RegisterGlobalFunction(const char *declaration, const asSFuncPtr &funcPointer, asDWORD callConv,
                               void *auxiliary) override
    {
        return real->RegisterGlobalFunction(declaration, funcPointer, callConv, auxiliary);
    }
    asUINT GetGlobalFunctionCount() const override { return real->GetGlobalFunctionCount(); }
    asIScriptFunction *GetGlobalFunctionByIndex(asUINT index) const override
    {
        return real->GetGlobalFunctionByIndex(index);
    }
    asIScriptFunction *GetGlobalFunctionByDecl(const char *declaration) const override
    {
        return real->GetGlobalFunctionByDecl(declaration);
    }
    int RegisterGlobalProperty(const char *declaration, void *pointer) override
    {
        return real->RegisterGlobalProperty(declaration, pointer);
    }
    asUINT GetGlobalPropertyCount() const override { return real->GetGlobalPropertyCount(); }
    int GetGlobalPropertyByIndex(asUINT index, const char **name, const char **nameSpace, int *typeId,
                                 bool *isConst, const char **configGroup, void **pointer,
                                 asDWORD *accessMask) const override
    {
        return real->GetGlobalPropertyByIndex(index, name, nameSpace, typeId, isConst, configGroup, pointer,
                                              accessMask);
    }
    int GetGlobalPropertyIndexByName(const char *name) const override
    {
        return real->GetGlobalPropertyIndexByName(name);
    }
    int GetGlobalPropertyIndexByDecl(const char *decl) const override
    {
        return real->GetGlobalPropertyIndexByDecl(decl);
    }
    int RegisterObjectType(const char *obj, int byteSize, asDWORD flags) override
    {
        return real->RegisterObjectType(obj, byteSize, flags);
    }
    int RegisterObjectProperty(const char *obj, const char *declaration, int byteOffset, int compositeOffset,
                               bool isCompositeIndirect) override
    {
        return real->RegisterObjectProperty(obj, declaration, byteOffset, compositeOffset,
                                            isCompositeIndirect);
    }
    int RegisterObjectBehaviour(const char *obj, asEBehaviours behaviour, const char *declaration,
                                const asSFuncPtr &funcPointer, asDWORD callConv, void *auxiliary,
                                int compositeOffset, bool isCompositeIndirect) override
    {
        return real->RegisterObjectBehaviour(obj, behaviour, declaration, funcPointer, callConv, auxiliary,
                                             compositeOffset, isCompositeIndirect);
    }
    int RegisterInterface(const char *name) override { return real->RegisterInterface(name); }
    int RegisterInterfaceMethod(const char *intf, const char *declaration) override
    {
        return real->RegisterInterfaceMethod(intf, declaration);
    }
    asUINT GetObjectTypeCount() const override { return real->GetObjectTypeCount(); }
    asITypeInfo *GetObjectTypeByIndex(asUINT index) const override
    {
        return real->GetObjectTypeByIndex(index);
    }
    int RegisterStringFactory(const char *datatype, asIStringFactory *factory) override
    {
        return real->RegisterStringFactory(datatype, factory);
    }
    int GetStringFactoryReturnTypeId(asDWORD *flags) const override
    {
        return real->GetStringFactoryReturnTypeId(flags);
    }
    int RegisterDefaultArrayType(const char *type) override { return real->RegisterDefaultArrayType(type); }
    int GetDefaultArrayTypeId() const override { return real->GetDefaultArrayTypeId(); }
    int RegisterEnum(const char *type) override { return real->RegisterEnum(type); }
    int RegisterEnumValue(const char *type, const char *name, int value) override
    {
        return real->RegisterEnumValue(type, name, value);
    }
    asUINT GetEnumCount() const override { return real->GetEnumCount(); }
    asITypeInfo *GetEnumByIndex(asUINT index) const override { return real->GetEnumByIndex(index); }
    int RegisterFuncdef(const char *decl) override { return real->RegisterFuncdef(decl); }
    asUINT GetFuncdefCount() const override { return real->GetFuncdefCount(); }
    asITypeInfo *GetFuncdefByIndex(asUINT index) const override { return real->GetFuncdefByIndex(index); }
    int RegisterTypedef(const char *type, const char *decl) override
    {
        return real->RegisterTypedef(type, decl);
    }
    asUINT GetTypedefCount() const override { return real->GetTypedefCount(); }
    asITypeInfo *GetTypedefByIndex(asUINT index) const override { return real->GetTypedefByIndex(index); }
    int BeginConfigGroup(const char *groupName) override { return real->BeginConfigGroup(groupName); }
    int EndConfigGroup() override { return real->EndConfigGroup(); }
    int RemoveConfigGroup(const char *groupName) override { return real->RemoveConfigGroup(groupName); }
    asDWORD SetDefaultAccessMask(asDWORD defaultMask) override
    {
        return real->SetDefaultAccessMask(defaultMask);
    }
    int SetDefaultNamespace(const char *nameSpace) override { return real->SetDefaultNamespace(nameSpace); }
    const char *GetDefaultNamespace() const override { return real->GetDefaultNamespace(); }
    asIScriptModule *GetModule(const char *module, asEGMFlags flag) override
    {
        return real->GetModule(module, flag);
    }
    int DiscardModule(const char *module) override { return real->DiscardModule(module); }
    asUINT GetModuleCount() const override { return real->GetModuleCount(); }
    asIScriptModule *GetModuleByIndex(asUINT index) const override { return real->GetModuleByIndex(index); }
    asIScriptFunction *GetFunctionById(int funcId) const override { return real->GetFunctionById(funcId); }
    int GetTypeIdByDecl(const char *decl) const override { return real->GetTypeIdByDecl(decl); }
    const char *GetTypeDeclaration(int typeId, bool includeNamespace) const override
    {
        return real->GetTypeDeclaration(typeId, includeNamespace);
    }
    int GetSizeOfPrimitiveType(int typeId) const override { return real->GetSizeOfPrimitiveType(typeId); }
    asITypeInfo *GetTypeInfoById(int typeId) const override { return real->GetTypeInfoById(typeId); }
    asITypeInfo *GetTypeInfoByName(const char *name) const override { return real->GetTypeInfoByName(name); }
    asITypeInfo *GetTypeInfoByDecl(const char *decl) const override { return real->GetTypeInfoByDecl(decl); }
    asIScriptContext *CreateContext() override { return real->CreateContext(); }
    void *CreateScriptObject(const asITypeInfo *type) override { return real->CreateScriptObject(type); }
    void *CreateScriptObjectCopy(void *obj, const asITypeInfo *type) override
    {
        return real->CreateScriptObjectCopy(obj, type);
    }
    void *CreateUninitializedScriptObject(const asITypeInfo *type) override
    {
        return real->CreateUninitializedScriptObject(type);
    }
    asIScriptFunction *CreateDelegate(asIScriptFunction *func, void *obj) override
    {
        return real->CreateDelegate(func, obj);
    }
    int AssignScriptObject(void *dstObj, void *srcObj, const asITypeInfo *type) override
    {
        return real->AssignScriptObject(dstObj, srcObj, type);
    }
    void ReleaseScriptObject(void *obj, const asITypeInfo *type) override
    {
        real->ReleaseScriptObject(obj, type);
    }
    void AddRefScriptObject(void *obj, const asITypeInfo *type) override
    {
        real->AddRefScriptObject(obj, type);
    }
    int RefCastObject(void *obj, asITypeInfo *fromType, asITypeInfo *toType, void **newPtr,
                      bool useOnlyImplicitCast) override
    {
        return real->RefCastObject(obj, fromType, toType, newPtr, useOnlyImplicitCast);
    }
    asILockableSharedBool *GetWeakRefFlagOfScriptObject(void *obj, const asITypeInfo *type) const override
    {
        return real->GetWeakRefFlagOfScriptObject(obj, type);
    }
    asIScriptContext *RequestContext() override { return real->RequestContext(); }
    void ReturnContext(asIScriptContext *ctx) override { real->ReturnContext(ctx); }
    int SetContextCallbacks(asREQUESTCONTEXTFUNC_t requestCtx, asRETURNCONTEXTFUNC_t returnCtx,
                            void *param) override
    {
        return real->SetContextCallbacks(requestCtx, returnCtx, param);
    }
    asETokenClass ParseToken(const char *string, size_t stringLength, asUINT *tokenLength) const override
    {
        return real->ParseToken(string, stringLength, tokenLength);
    }
    int GarbageCollect(asDWORD flags, asUINT numIterations) override
    {
        return real->GarbageCollect(flags, numIterations);
    }
    void GetGCStatistics(asUINT *currentSize, asUINT *totalDestroyed, asUINT *totalDetected,
                         asUINT *newObjects, asUINT *totalNewDestroyed) const override
    {
        real->GetGCStatistics(currentSize, totalDestroyed, totalDetected, newObjects, totalNewDestroyed);
    }
    int NotifyGarbageCollectorOfNewObject(void *obj, asITypeInfo *type) override
    {
        return real->NotifyGarbageCollectorOfNewObject(obj, type);
    }
    int GetObjectInGC(asUINT idx, asUINT *seqNbr, void **obj, asITypeInfo **type) override
    {
        return real->GetObjectInGC(idx, seqNbr, obj, type);
    }
    void GCEnumCallback(void *reference) override { real->GCEnumCallback(reference); }
    void ForwardGCEnumReferences(void *ref, asITypeInfo *type) override
    {
        real->ForwardGCEnumReferences(ref, type);
    }
    void ForwardGCReleaseReferences(void *ref, asITypeInfo *type) override
    {
        real->ForwardGCReleaseReferences(ref, type);
    }
    void SetCircularRefDetectedCallback(asCIRCULARREFFUNC_t callback, void *param) override
    {
        real->SetCircularRefDetectedCallback(callback, param);
    }
    void *SetUserData(void *data, asPWORD type) override { return real->SetUserData(data, type); }
    void *GetUserData(asPWORD type) const override { return real->GetUserData(type); }
    void SetEngineUserDataCleanupCallback(asCLEANENGINEFUNC_t callback, asPWORD type) override
    {
        real->SetEngineUserDataCleanupCallback(callback, type);
    }
    void SetModuleUserDataCleanupCallback(asCLEANMODULEFUNC_t callback, asPWORD type) override
    {
        real->SetModuleUserDataCleanupCallback(callback, type);
    }
    void SetContextUserDataCleanupCallback(asCLEANCONTEXTFUNC_t callback, asPWORD type) override
    {
        real->SetContextUserDataCleanupCallback(callback, type);
    }
    void SetFunctionUserDataCleanupCallback(asCLEANFUNCTIONFUNC_t callback, asPWORD type) override
    {
        real->SetFunctionUserDataCleanupCallback(callback, type);
    }
    void SetTypeInfoUserDataCleanupCallback(asCLEANTYPEINFOFUNC_t callback, asPWORD type) override
    {
        real->SetTypeInfoUserDataCleanupCallback(callback, type);
    }
    void SetScriptObjectUserDataCleanupCallback(asCLEANSCRIPTOBJECTFUNC_t callback, asPWORD type) override
    {
        real->SetScriptObjectUserDataCleanupCallback(callback, type);
    }
    int SetTranslateAppExceptionCallback(asSFuncPtr callback, void *param, int callConv) override
    {
        return real->SetTranslateAppExceptionCallback(callback, param, callConv);
    }

private:
    asIScriptEngine *real;
};
constexpr int boundedSorts = 5;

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

    {
        ArrayRegistrar registrar(engine);
        RegisterScriptArray(&registrar, false);
        if (registrar.replaced != boundedSorts)
            messageText += AString("Fatal error at RegisterScriptArray: ") +
                           AString::number(registrar.replaced) + " of " + AString::number(boundedSorts) +
                           " sorts bounded\n";
    }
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

// What one compile() has taken in so far, over the script and its includes.
struct ScalerHost::CompileTally {
    size_t bytes = 0;     // code: the text without blanks and comments
    size_t fileBytes = 0; // the text as read
    int files = 0;
    int declarations = 0;
    int initElements = 0;
    int templateLists = 0;
    int64_t longChainWeight = 0;
    int64_t variableSteps = 0;
    bool sharesEntities = false;               // "shared" or "external" appears
    std::set<std::string> templateTypes;       // spelled template types seen
    std::map<std::string, int> functionsNamed; // scope and name -> functions declared
    // What the compiler reads again: default arguments at each call of their function that may
    // leave them out, a mixin's text in each class that includes it.
    struct Mixin {
        size_t bytes = 0;
        int declarations = 0;
        int members = 0;
    };
    struct Class {
        int members = 0;
        std::vector<std::string> bases;
    };
    std::map<std::string, int> calls;           // name -> calls, and objects of the type declared
    std::map<std::string, size_t> defaultBytes; // function name -> bytes of its default arguments
    std::map<std::string, Mixin> mixins;
    std::vector<Class> classes;
    std::string root;                         // the script directory, resolved
    std::map<std::string, std::string> named; // include name -> resolved path, or "" when refused
    std::set<std::string> included;           // resolved paths already added
};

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

namespace {

bool isWord(const char *token, size_t size, const char *word)
{
    return std::strlen(word) == size && std::memcmp(token, word, size) == 0;
}

bool isAnyOf(const char *token, size_t size, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        if (isWord(token, size, word)) return true;
    return false;
}

// The keywords that name a primitive type.
bool isTypeWord(const char *token, size_t size)
{
    return isAnyOf(token, size,
                   {"void", "bool", "int", "int8", "int16", "int32", "int64", "uint", "uint8", "uint16",
                    "uint32", "uint64", "float", "double", "auto"});
}

} // namespace

// The scan of one section (the script or one include) before the compiler reads it. It sees the
// tokens the compiler will see and follows just enough of the grammar to tell, at every point,
// which brackets and scopes are open, whether a type name is being read and whether a name is
// being declared.
//
// Levels: '(' , '[' and 'i' (initializer list) are brackets; the scopes are 'g' (the global
// scope or a namespace), 'c' (a class or interface), 'p' (a property's accessors), 'e' (an
// enumeration), 'f' (a function body) and 'b' (a block inside one). Each level keeps the
// statements without braces open in it (if, else, for, while, do, switch: each is a level of the
// compiler's recursion) and the operators of the chain being read in it.
//
// A chain is the run of operators between brackets, commas and statement ends, such as
// "a + b * c - d" in "f(a + b * c - d, e)". The compiler spends time on one that grows faster than
// its length (each operand after the first may be converted against all before it), so chains are
// bounded in length and, over the whole script, in the operators past the short ones.
struct ScalerHost::ShapeScan {
    struct Level {
        explicit Level(char levelKind) : kind(levelKind) {}
        char kind;
        int open = 0;            // statements without braces open at this level
        int chain = 0;           // operators of the chain being read at this level
        int names = 0;           // names declared in this scope (or, inside a function, this bracket)
        int jumps = 0;           // 'f': loops, returns and continues in the function
        int longestChain = 0;    // 'f': the longest chain of operators in the function so far
        int outerVisible = 0;    // 'f': the names visible around a lambda's body
        int outerFunction = -1;  // 'f': the function around a lambda
        bool parameters = false; // '(': the parameter list of a declaration
        std::string name;        // 'g' and 'c': the namespace or class
        // '(' of a declaration: the function and the default arguments read so far; 'c': the
        // classes and mixins it includes, and where a mixin's text began.
        std::string function;
        const char *defaultFrom = nullptr;
        size_t defaultBytes = 0;
        std::vector<std::string> bases;
        const char *mixinFrom = nullptr;
        int declarationsBefore = 0;
    };
    struct Token {
        const char *text = ";";
        size_t size = 1;
        asETokenClass kind = asTC_KEYWORD;
        bool endsType = false;    // a type name may end here: a name right after it is declared
        bool declared = false;    // a name being declared
        bool literalSign = false; // a "-" or "+" that is the sign of the number after it
        bool is(const char *word) const { return isWord(text, size, word); }
        bool oneOf(std::initializer_list<const char *> words) const { return isAnyOf(text, size, words); }
        bool isName() const
        {
            return kind == asTC_IDENTIFIER || (kind == asTC_KEYWORD && isTypeWord(text, size));
        }
    };

    ScalerHost &host;
    CompileTally &tally;
    const char *section;
    std::vector<Level> levels{Level('g')};
    int line = 1;
    int nesting = 0;      // open brackets plus open statements without braces
    int operators = 0;    // in the statement being read
    int conditionals = 0; // in the statement being read
    int visible = 0;      // names visible in the function being read: its parameters and open blocks
    int parameters = 0;   // names in the parameter list of the declaration being read
    int function = -1;    // the level of the function body being read, if any
    bool statementEnded = false;
    bool lambdaClosed = false; // the bracket closed last held a lambda's parameters
    char pendingScope = 0;     // the scope "namespace", "class", "interface" or "enum" opens next
    std::string pendingName;
    std::vector<std::string> pendingBases; // the classes and mixins after "class Name :"
    bool readingBases = false;
    const char *mixinFrom = nullptr; // where "mixin class" began
    // The type name being read: its open template argument lists, whether a template type of
    // the engine opened one (in its lists commas separate arguments), and from that list on its
    // spelling, which tells one template type from another.
    int typeDepth = 0;
    bool templateNamed = false;
    bool typePosition = false; // a type can stand where the name being read began
    int spellingFrom = 0;      // the list the spelling began with; 0 while none is spelled
    int spelledLists = 0;
    std::string spelling;
    Token previous, beforePrevious;

    ShapeScan(ScalerHost &owner, CompileTally &counts, const char *name)
        : host(owner), tally(counts), section(name)
    {}

    static bool isBracket(char kind) { return kind == '(' || kind == '[' || kind == 'i'; }
    static bool isDeclarationScope(char kind) { return kind == 'g' || kind == 'c' || kind == 'p'; }

    bool fail(const std::string &what)
    {
        host.refuse(section, line, what.c_str());
        return false;
    }

    bool run(const char *code, size_t length);
    bool endsOperand(const Token &token) const;
    bool numberFollows(const char *code, size_t length) const;
    bool step(Token &token);
    bool readType(Token &token, bool &typeBracket);
    bool typeCanStand() const;
    bool templateType(const Token &token) const;
    void resetType();
    bool endSpelling();
    bool declare();
    bool countFlow(const Token &token);
    bool declareFunction(const Token &name);
    bool pushLevel(const Token &token);
    void popLevel(const Token &token);
    void endDefault(Level &level, const char *end);
    bool countOperator(const Token &token);
    bool stepThroughVariables();
};

bool ScalerHost::ShapeScan::run(const char *code, size_t length)
{
    int nextLine = 1; // of the text after the token
    for (size_t at = 0; at < length;) {
        asUINT size = 0;
        const asETokenClass kind = host.engine->ParseToken(code + at, length - at, &size);
        if (size == 0) size = 1;
        Token token;
        token.text = code + at;
        token.size = size;
        token.kind = kind;
        line = nextLine;
        for (asUINT i = 0; i < size; ++i) nextLine += token.text[i] == '\n';
        at += size;
        if (kind == asTC_WHITESPACE || kind == asTC_COMMENT) continue;
        tally.bytes += size;
        if (tally.bytes > maxScriptBytes)
            return fail("the script and its includes hold more than " + std::to_string(maxScriptBytes) +
                        " bytes of code");
        token.literalSign =
            token.oneOf({"-", "+"}) && !endsOperand(previous) && numberFollows(code + at, length - at);
        if (!step(token)) return false;
        beforePrevious = previous;
        previous = token;
    }
    return true;
}

// Whether an operand ends with token, so that a "-" or "+" after it is a binary operator.
bool ScalerHost::ShapeScan::endsOperand(const Token &token) const
{
    return token.kind == asTC_IDENTIFIER || token.kind == asTC_VALUE ||
           token.oneOf({")", "]", "++", "--", "true", "false", "null", "this"});
}

// Whether the next token of the text (after blanks and comments) is a number: a sign in front
// of one is read with the number as one constant, and no operator of an expression.
bool ScalerHost::ShapeScan::numberFollows(const char *code, size_t length) const
{
    for (size_t at = 0; at < length;) {
        asUINT size = 0;
        const asETokenClass kind = host.engine->ParseToken(code + at, length - at, &size);
        if (kind == asTC_WHITESPACE || kind == asTC_COMMENT) {
            at += size ? size : 1;
            continue;
        }
        const char first = code[at];
        return kind == asTC_VALUE && (std::isdigit(static_cast<unsigned char>(first)) || first == '.');
    }
    return false;
}

// Whether a type can stand where a name begins that follows previous: at the start of a
// statement, in a declaration's parameter list, after "const" and the like. Inside an
// expression (after an operator, or after "(" and "," of a call or an initializer list) a name
// is a value and a "<" after it is a comparison.
bool ScalerHost::ShapeScan::typeCanStand() const
{
    const Level &here = levels.back();
    if (previous.oneOf({";", "{", "}", ")"})) return !isBracket(here.kind);
    if (previous.oneOf({"else", "do", "const", "@", "private", "protected"})) return true;
    if (previous.oneOf({"(", ","})) return here.kind == '(' && here.parameters;
    return false;
}

bool ScalerHost::ShapeScan::templateType(const Token &token) const
{
    if (token.kind != asTC_IDENTIFIER) return false;
    const asITypeInfo *type = host.engine->GetTypeInfoByName(std::string(token.text, token.size).c_str());
    return type && (type->GetFlags() & asOBJ_TEMPLATE);
}

void ScalerHost::ShapeScan::resetType()
{
    typeDepth = 0;
    templateNamed = false;
    spellingFrom = 0;
    spelling.clear();
}

// A template type spelled out: the engine makes one type for each of its argument lists the
// first time it meets the spelling.
bool ScalerHost::ShapeScan::endSpelling()
{
    const bool fresh = tally.templateTypes.insert(spelling).second;
    spellingFrom = 0;
    spelling.clear();
    if (fresh && (tally.templateLists += spelledLists) > maxTemplateTypes)
        return fail("more than " + std::to_string(maxTemplateTypes) + " template types");
    return true;
}

// Type names: "<" after a name opens a template argument list where a type can stand, after a
// template type of the engine wherever it stands (the compiler reads one there too, and its
// time doubles with every list nested in another, commas or not) and inside a list already
// open; names, "::", "@", "const" and the closing ">" keep the type going, a "," ends it unless
// a template type of the engine opened it, anything else ends it.
bool ScalerHost::ShapeScan::readType(Token &token, bool &typeBracket)
{
    typeBracket = false;
    if (token.is("<")) {
        const bool afterName = previous.isName();
        const bool byTemplate = afterName && templateType(previous);
        if (!(byTemplate || previous.is("cast") || (afterName && (typeDepth > 0 || typePosition)))) {
            resetType();
            return true;
        }
        typeBracket = true;
        if (++typeDepth > maxTypeNesting)
            return fail("type names are nested deeper than " + std::to_string(maxTypeNesting) + " levels");
        if (byTemplate) {
            templateNamed = true;
            if (!spellingFrom) {
                spellingFrom = typeDepth;
                spelledLists = 0;
                spelling.assign(previous.text, previous.size);
            }
            ++spelledLists;
        }
    } else if (typeDepth > 0 && token.oneOf({">", ">>", ">>>"})) {
        typeBracket = true;
        typeDepth = std::max(0, typeDepth - int(token.size));
        if (typeDepth == 0) {
            templateNamed = false;
            token.endsType = true;
        }
    } else if (token.is(",") && typeDepth > 0 && !templateNamed) {
        resetType();
        return true;
    } else if (!(token.is(",") && typeDepth > 0) && !token.isName() && !token.oneOf({"::", "@", "const"})) {
        resetType();
        return true;
    }
    if (spellingFrom) {
        spelling += ' ';
        spelling.append(token.text, token.size);
        if (typeDepth < spellingFrom) return endSpelling();
    }
    return true;
}

// One more name declared where it belongs: a parameter of a declaration at a declaration
// scope to the body that follows, a name in a bracket inside a function (a for loop's variable,
// a lambda's parameter) to that bracket, any other to its scope.
bool ScalerHost::ShapeScan::declare()
{
    if (++tally.declarations > maxDeclarations)
        return fail("more than " + std::to_string(maxDeclarations) +
                    " declarations, loops, jumps and case labels");
    size_t at = levels.size() - 1;
    while (at > 0 && isBracket(levels[at].kind)) --at;
    Level &scope = levels[at];
    const bool inBrackets = at + 1 < levels.size();
    if (inBrackets && isDeclarationScope(scope.kind)) {
        if (++parameters > maxParameters)
            return fail("more than " + std::to_string(maxParameters) + " parameters in one function");
        return true;
    }
    if (scope.kind == 'f' || scope.kind == 'b') {
        ++(inBrackets ? levels.back() : scope).names;
        if (++visible > maxScopeNames)
            return fail("more than " + std::to_string(maxScopeNames) +
                        " variables and parameters are visible at once in one function");
        return true;
    }
    if (inBrackets || ++scope.names <= maxScopeNames) return true;
    if (scope.kind == 'c' || scope.kind == 'p')
        return fail("more than " + std::to_string(maxScopeNames) + " members in one class");
    if (scope.kind == 'e')
        return fail("more than " + std::to_string(maxScopeNames) + " values in one enumeration");
    return true;
}

bool ScalerHost::ShapeScan::countFlow(const Token &token)
{
    // A loop weighs as much as two jumps.
    const bool loop = token.oneOf({"for", "while", "do"});
    if ((tally.declarations += loop ? 2 : 1) > maxDeclarations)
        return fail("more than " + std::to_string(maxDeclarations) +
                    " declarations, loops, jumps and case labels");
    // Loops, returns and continues leave work behind for everything after them in their
    // function.
    // Loops, returns and continues leave a variable behind in their function.
    if (function >= 0 && (loop || token.oneOf({"return", "continue"}))) ++levels[size_t(function)].jumps;
    return true;
}

// A function, method or constructor of that name declared in the scope being read: the
// compiler weighs every call of the name against all functions of the name.
bool ScalerHost::ShapeScan::declareFunction(const Token &name)
{
    std::string key;
    for (const Level &level : levels)
        if (!level.name.empty()) key += level.name + "::";
    key.append(name.text, name.size);
    if (++tally.functionsNamed[key] > maxOverloads)
        return fail("more than " + std::to_string(maxOverloads) + " functions named " +
                    std::string(name.text, name.size) + " in one scope");
    return true;
}

bool ScalerHost::ShapeScan::pushLevel(const Token &token)
{
    Level level(token.text[0]);
    const Level &here = levels.back();
    if (level.kind == '(') {
        if (previous.declared && isDeclarationScope(here.kind)) {
            level.parameters = true;
            if (!declareFunction(previous)) return false;
        } else if (here.kind == 'c' && previous.kind == asTC_IDENTIFIER &&
                   beforePrevious.oneOf({";", "{", "}"})) {
            level.parameters = true; // a constructor
            if (!declareFunction(previous)) return false;
        } else if (previous.is("function")) {
            level.parameters = true; // a lambda
        }
        if (level.parameters && isDeclarationScope(here.kind)) {
            parameters = 0;
            level.function.assign(previous.text, previous.size);
        } else if (previous.kind == asTC_IDENTIFIER && !previous.declared && !previous.is("function")) {
            ++tally.calls[std::string(previous.text, previous.size)];
        }
    } else if (level.kind == '{') {
        if (previous.is("=") || (previous.oneOf({"{", ","}) && here.kind == 'i') ||
            (previous.oneOf({"(", ","}) && here.kind == '(')) {
            level.kind = 'i';
            if (++tally.initElements > maxInitElements)
                return fail("more than " + std::to_string(maxInitElements) + " initializer list elements");
        } else if (pendingScope) {
            level.kind = pendingScope;
            level.name = pendingName;
            level.bases = std::move(pendingBases);
            level.mixinFrom = mixinFrom;
            level.declarationsBefore = tally.declarations;
            // An enumeration's first value has no comma before it.
            if (level.kind == 'e') level.names = 1;
        } else if (here.kind == 'p' || (lambdaClosed && previous.is(")"))) {
            level.kind = 'f'; // get, set, or a lambda: a function of its own
        } else if (here.kind == 'g' || here.kind == 'c') {
            const bool property = previous.kind == asTC_IDENTIFIER &&
                                  !previous.oneOf({"override", "final", "explicit", "property"});
            level.kind = property ? 'p' : 'f';
        } else {
            level.kind = 'b';
        }
        pendingScope = 0;
        pendingBases.clear();
        readingBases = false;
        mixinFrom = nullptr;
        if (level.kind == 'f') {
            // A lambda sees none of the names around it; its parameters stay with the
            // function around it.
            level.outerVisible = visible;
            level.outerFunction = function;
            function = int(levels.size());
            level.names = isDeclarationScope(here.kind) ? parameters : 0;
            visible = level.names;
            parameters = 0;
        }
    }
    if (!isBracket(level.kind)) {
        operators = conditionals = 0;
        resetType();
    }
    levels.push_back(std::move(level));
    if (++nesting > maxNesting)
        return fail("brackets, blocks and statements are nested deeper than " + std::to_string(maxNesting) +
                    " levels");
    return true;
}

void ScalerHost::ShapeScan::endDefault(Level &level, const char *end)
{
    if (!level.defaultFrom) return;
    level.defaultBytes += size_t(end - level.defaultFrom);
    level.defaultFrom = nullptr;
}

void ScalerHost::ShapeScan::popLevel(const Token &token)
{
    // The outermost scope stays; a stray closer is the compiler's to report.
    if (levels.size() < 2) return;
    endDefault(levels.back(), token.text);
    const Level closed = levels.back();
    levels.pop_back();
    if (closed.defaultBytes) {
        size_t &bytes = tally.defaultBytes[closed.function];
        bytes = std::max(bytes, closed.defaultBytes);
    }
    if (closed.kind == 'c' && closed.mixinFrom) {
        CompileTally::Mixin &mixin = tally.mixins[closed.name];
        mixin.bytes = size_t(token.text + token.size - closed.mixinFrom);
        mixin.declarations = tally.declarations - closed.declarationsBefore;
        mixin.members = closed.names;
    } else if (closed.kind == 'c') {
        tally.classes.push_back({closed.names, closed.bases});
    }
    nesting -= closed.open + 1;
    if (closed.kind == 'f') {
        visible = closed.outerVisible;
        function = closed.outerFunction;
    } else if (closed.kind == 'b' || isBracket(closed.kind))
        visible -= closed.names;
    lambdaClosed = closed.kind == '(' && closed.parameters && !isDeclarationScope(levels.back().kind);
    if (!isBracket(closed.kind)) {
        statementEnded = true;
        operators = conditionals = 0;
        levels.back().chain = 0;
        resetType();
    }
}

bool ScalerHost::ShapeScan::countOperator(const Token &token)
{
    if (++operators > maxOperators)
        return fail("more than " + std::to_string(maxOperators) + " operators in one statement");
    if (token.is("?") && ++conditionals > maxConditionals)
        return fail("more than " + std::to_string(maxConditionals) +
                    " conditional operators in one statement");
    const int chain = ++levels.back().chain;
    if (chain > maxChainOperators)
        return fail("more than " + std::to_string(maxChainOperators) +
                    " operators in one chain between brackets, commas and statement ends");
    if (function >= 0) {
        int &longest = levels[size_t(function)].longestChain;
        longest = std::max(longest, chain);
    }
    if (!stepThroughVariables()) return false;
    if (chain > shortChain && (tally.longChainWeight += chain) > maxLongChainWeight)
        return fail("the operators past the " + std::to_string(shortChain) +
                    "th of their chains weigh more than " + std::to_string(maxLongChainWeight) + " together");
    return true;
}

// A name or operator in a function: the compiler looks the name up, or finds room for the
// operator's result, among the variables and temporaries the function holds, one by one. Those
// are its visible variables, one left behind by each loop, return and continue before, and about
// as many as the longest chain of operators before.
bool ScalerHost::ShapeScan::stepThroughVariables()
{
    if (function < 0) return true;
    const Level &body = levels[size_t(function)];
    tally.variableSteps += visible + body.jumps + body.longestChain;
    if (tally.variableSteps > maxVariableSteps)
        return fail("more than " + std::to_string(maxVariableSteps) +
                    " steps through the variables and temporaries of the functions");
    return true;
}

bool ScalerHost::ShapeScan::step(Token &token)
{
    // A statement has ended: the statements without braces around it end too, unless an else
    // follows.
    if (statementEnded && !token.is("else")) {
        nesting -= levels.back().open;
        levels.back().open = 0;
    }
    statementEnded = false;

    // Where a name (or a "::" that begins one) starts, whether a type can stand there.
    if ((token.isName() && !previous.is("::")) || (token.is("::") && !previous.isName()))
        typePosition = typeCanStand();
    bool typeBracket = false;
    if (!readType(token, typeBracket)) return false;

    if (token.is("mixin")) mixinFrom = token.text;
    if (token.oneOf({"shared", "external"})) tally.sharesEntities = true;
    if (token.kind == asTC_IDENTIFIER && readingBases) {
        pendingBases.emplace_back(token.text, token.size);
    } else if (token.kind == asTC_IDENTIFIER && typeDepth == 0 && previous.endsType) {
        token.declared = true;
        if (!declare()) return false;
        // An object of a class may be made by a constructor with default arguments.
        if (previous.kind == asTC_IDENTIFIER) ++tally.calls[std::string(previous.text, previous.size)];
    } else if (token.kind == asTC_IDENTIFIER && previous.oneOf({"class", "interface", "enum", "namespace"})) {
        if (!declare()) return false;
        pendingScope = previous.is("namespace") ? 'g' : previous.is("enum") ? 'e' : 'c';
        pendingName.assign(token.text, token.size);
        if (!previous.is("class")) mixinFrom = nullptr;
    }
    if (token.is(":") && pendingScope == 'c') readingBases = true;
    if (token.kind == asTC_IDENTIFIER && !token.declared && !stepThroughVariables()) return false;
    if (!token.endsType)
        token.endsType = (token.isName() && typeDepth == 0) ||
                         (token.oneOf({"@", "const"}) && previous.endsType) ||
                         (token.kind == asTC_KEYWORD && token.oneOf({"in", "out", "inout"}));

    if (token.oneOf({"(", "[", "{"})) return pushLevel(token);
    if (token.oneOf({")", "]", "}"})) {
        popLevel(token);
        return true;
    }
    Level &here = levels.back();
    if (token.is(";")) {
        operators = conditionals = 0;
        here.chain = 0;
        resetType();
        if (!isBracket(here.kind)) {
            statementEnded = true;
            pendingScope = 0;
            pendingBases.clear();
            readingBases = false;
            mixinFrom = nullptr;
            parameters = 0;
        }
        return true;
    }
    if (token.is(",")) {
        here.chain = 0;
        endDefault(here, token.text);
        if (here.kind == 'i' && ++tally.initElements > maxInitElements)
            return fail("more than " + std::to_string(maxInitElements) + " initializer list elements");
        // One more name in a declaration ("int a, b;") or an enumeration.
        if (!isBracket(here.kind)) return declare();
        return true;
    }
    if (token.kind != asTC_KEYWORD) return true;
    // A default argument: its text is read again at every call that leaves it out.
    if (token.is("=") && here.kind == '(' && !here.function.empty()) here.defaultFrom = token.text;
    if (token.oneOf({"if", "else", "for", "while", "do", "switch"})) {
        // "else if" is one step of a chain.
        if (!(token.is("if") && previous.is("else"))) {
            ++here.open;
            if (++nesting > maxNesting)
                return fail("brackets, blocks and statements are nested deeper than " +
                            std::to_string(maxNesting) + " levels");
        }
    }
    if (token.oneOf({"for", "while", "do", "switch", "case", "default", "return", "break", "continue"}))
        return countFlow(token);
    const bool symbol = !std::isalpha(static_cast<unsigned char>(token.text[0])) && !token.oneOf({"::", "@"});
    if (!typeBracket && !token.literalSign && (symbol || token.oneOf({"and", "or", "xor", "not", "is"})))
        return countOperator(token);
    return true;
}

bool ScalerHost::checkShape(const char *section, const char *code, size_t length)
{
    ShapeScan scan(*this, *tally, section);
    return scan.run(code, length);
}

// Once every section is in: the text the compiler reads again counts as often as it is read.
// Default arguments are compiled at every call that leaves them out and a mixin's members in
// every class that includes it. Calls and objects are matched by name alone, so this counts
// at least what the compiler does.
bool ScalerHost::checkCopies(const char *section)
{
    const CompileTally &t = *tally;
    uint64_t bytes = t.bytes;
    int64_t declarations = t.declarations;
    for (const auto &[name, size] : t.defaultBytes)
        if (const auto calls = t.calls.find(name); calls != t.calls.end())
            bytes += uint64_t(calls->second) * size;
    for (const CompileTally::Class &type : t.classes) {
        int members = type.members;
        for (const std::string &base : type.bases)
            if (const auto mixin = t.mixins.find(base); mixin != t.mixins.end()) {
                bytes += mixin->second.bytes;
                declarations += mixin->second.declarations;
                members += mixin->second.members;
            }
        if (members > maxScopeNames) {
            refuse(section, 0,
                   ("with its mixins a class has more than " + std::to_string(maxScopeNames) + " members")
                       .c_str());
            return false;
        }
    }
    if (bytes > maxScriptBytes) {
        refuse(section, 0,
               ("with the default arguments of its calls and the mixins of its classes, the script and its "
                "includes hold more than " +
                std::to_string(maxScriptBytes) + " bytes of code")
                   .c_str());
        return false;
    }
    if (declarations > maxDeclarations) {
        refuse(section, 0,
               ("with the mixins of its classes, the script has more than " +
                std::to_string(maxDeclarations) + " declarations, loops, jumps and case labels")
                   .c_str());
        return false;
    }
    return true;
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
