// The natives scaling scripts call: the reads and writes of the textures, the colour mixes and
// the corner fill, and the array add-on's sorts bounded by their element count.
#include <angelscript.h>
#include <scriptarray.h>
#include <scriptmath.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/detail/scaler_host.h"
#include "frontend/qfscaler.h"

using namespace AngelScript;
using scaler::detail::hostSlot;

namespace {

// A weight handed in by a script: NaN and the infinities count as 0.
inline long double finiteOrZero(float value)
{
    // Zero replaces a non-finite weight before any arithmetic, so a NaN can't reach the
    // conversions to int further down, where its result would be undefined.
    return std::isfinite(value) ? static_cast<long double>(value) : 0.0L;
}

// Clamps a script's weight into 0..1. A NaN or an infinity has already become 0, so +infinity ends
// at 0 and not at 1, while 7.5 ends at 1.
inline long double unitRange(float value)
{
    const long double v = finiteOrZero(value);
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// The six colour fields of a texel widened to 8 bits.
struct Fields {
    // Order matters: 0 to 2 are the 5-bit fields at bits 0, 5 and 10, and 3 to 5 the 3-bit fields
    // at bits 16, 19 and 22. The mixes and pack rely on the same order.
    int v[6];
};

inline Fields widen(uint32_t texel)
{
    // Each field is moved to the top of its 8 bits with zeros below, so a 5-bit field reaches at
    // most 248 and a 3-bit one 224. Bits 15 and 31 and bits 25 to 30 are left out. Example: 0x7FFF
    // gives 248, 248, 248, 0, 0, 0.
    return {{int((texel & 0x1F) << 3), int((texel >> 2) & 0xF8), int((texel >> 7) & 0xF8),
             int((texel >> 11) & 0xE0), int((texel >> 14) & 0xE0), int((texel >> 17) & 0xE0)}};
}

// The inverse of widen for one 5-bit field: the low 3 bits are cut, not rounded, so 186 becomes 23
// and 184 does too.
inline uint32_t narrow5(long double v)
{
    // Both range checks come before the cast, because converting a value that doesn't fit an int
    // is undefined.
    if (v >= 256) return 31;
    if (v < 0) return 0;
    return uint32_t(int(v)) >> 3;
}

// As narrow5, for a 3-bit field: the low 5 bits are cut, so 224 becomes 7 and 223 becomes 6.
inline uint32_t narrow3(long double v)
{
    if (v >= 256) return 7;
    if (v < 0) return 0;
    return uint32_t(int(v)) >> 5;
}

// Packs six 8-bit forms (already truncated toward zero) with the flags of flagSource.
inline uint32_t pack(const long double v[6], uint32_t flagSource)
{
    // Only bits 15 and 31 are taken from flagSource; bits 25 to 30 of the result are zero whatever
    // the inputs held.
    return narrow5(v[0]) | narrow5(v[1]) << 5 | narrow5(v[2]) << 10 | narrow3(v[3]) << 16 |
           narrow3(v[4]) << 19 | narrow3(v[5]) << 22 | (flagSource & 0x80008000u);
}

// Sorts texels into three kinds that mixColors won't blend with one another. Bit 31 is tested
// first, so a texel with both flag bits set is of class 2.
inline int texelClass(uint32_t texel)
{
    if (texel & 0x80000000u) return 2;
    return (texel & 0x8000u) ? 1 : 0;
}

// Looks at bit 31 alone; bit 15 plays no part in the edge rules of edgePixel.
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
    // A start past the end counts as 0 elements, which passes any bound, so the call still reaches
    // the add-on.
    if (startAt >= size) return 0;
    // The subtraction can't wrap after the check above, whereas startAt + count could. With 10
    // elements, startAt 4 and count uint(-1), the result is 6.
    return std::min(count, size - startAt);
}

// Returns whether the sort may run. On refusal it raises a script exception naming the sort and
// both numbers, and the caller must then leave the array as it is.
bool sortAllowed(const CScriptArray *array, asUINT startAt, asUINT count, asUINT bound, const char *what)
{
    const asUINT elements = sortedElements(array, startAt, count);
    if (elements <= bound) return true;
    // Outside a running script there is no context to carry the exception; the sort is then
    // skipped without a message.
    if (asIScriptContext *ctx = asGetActiveContext()) {
        const std::string text = std::string(what) + " of " + std::to_string(elements) +
                                 " elements; it takes at most " + std::to_string(bound);
        ctx->SetException(text.c_str());
    }
    // SetException only marks the context and C++ execution goes on, so the refusal has to be
    // returned as well.
    return false;
}

void sortAscAll(CScriptArray *array)
{
    // The largest count stands for "to the end"; sortedElements cuts it to the size of the array.
    if (sortAllowed(array, 0, asUINT(-1), ScalerHost::maxPlainSortElements, "sortAsc")) array->SortAsc();
}

void sortAscRange(CScriptArray *array, asUINT startAt, asUINT count)
{
    // The bound applies to the elements in the range, not to the size of the array: a short range
    // of a very long array is still sorted.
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

// The sort with a script's own comparison. Its bound is asked of the host for each call, unlike
// the fixed bound of the plain sorts. The array comes first in the parameters because the function
// is registered as asCALL_CDECL_OBJFIRST.
void sortCompared(CScriptArray *array, asIScriptFunction *less, asUINT startAt, asUINT count)
{
    asIScriptContext *ctx = asGetActiveContext();
    // The cast from void* is unchecked: whatever is stored in the engine under hostSlot has to be
    // a ScalerHost pointer.
    const auto *host =
        ctx ? static_cast<const ScalerHost *>(ctx->GetEngine()->GetUserData(hostSlot)) : nullptr;
    // Without a context or a host the fixed limit applies, so the sort is bounded in either case.
    const asUINT bound = host ? host->comparedSortElements() : ScalerHost::maxComparedSortElements;
    if (sortAllowed(array, startAt, count, bound, "sort")) array->Sort(less, startAt, count);
}

// The engine as the array add-on sees it while registering: every call goes to the real
// engine, except that the sorts are registered as the bounded functions above.
class ArrayRegistrar final : public asIScriptEngine {
public:
    // Takes no reference on the engine, which therefore has to outlive the registrar.
    explicit ArrayRegistrar(asIScriptEngine *engine) : real(engine) {}
    // Counts the declarations matched, not the registrations that succeeded: the increment comes
    // before the real engine answers. registerNatives compares it with boundedSorts.
    int replaced = 0;

    // Swaps the function when type and declaration both match a row of the table; any other method
    // passes through with its arguments unchanged. Either way the add-on gets the real engine's
    // return code.
    int RegisterObjectMethod(const char *obj, const char *declaration, const asSFuncPtr &funcPointer,
                             asDWORD callConv, void *auxiliary, int compositeOffset,
                             bool isCompositeIndirect) override
    {
        struct Bounded {
            const char *declaration;
            asSFuncPtr function;
        };
        // These strings are compared character by character with those the add-on passes, so even
        // a different space or default argument means no match, and the add-on's own sort is
        // registered. Changing the number of rows means changing boundedSorts too.
        const Bounded bounded[] = {
            {"void sortAsc()", asFUNCTION(sortAscAll)},
            {"void sortAsc(uint startAt, uint count)", asFUNCTION(sortAscRange)},
            {"void sortDesc()", asFUNCTION(sortDescAll)},
            {"void sortDesc(uint startAt, uint count)", asFUNCTION(sortDescRange)},
            {"void sort(const less &in, uint startAt = 0, uint count = uint(-1))", asFUNCTION(sortCompared)},
        };
        // The null checks come first because strcmp needs two valid strings.
        if (obj && declaration && std::strcmp(obj, "array<T>") == 0)
            for (const Bounded &b : bounded)
                if (std::strcmp(declaration, b.declaration) == 0) {
                    ++replaced;
                    // The add-on's calling convention and its remaining arguments are dropped
                    // along with its function: the replacements are free functions that take the
                    // array as their first parameter.
                    return real->RegisterObjectMethod(obj, declaration, b.function, asCALL_CDECL_OBJFIRST);
                }
        return real->RegisterObjectMethod(obj, declaration, funcPointer, callConv, auxiliary, compositeOffset,
                                          isCompositeIndirect);
    }

    // Everything else as it is.
    int AddRef() const override { return real->AddRef(); }
    // The count is the real engine's, so a Release through the registrar never deletes the
    // registrar itself, which lives on the stack.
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
    // The array add-on sets a cleanup callback for the data it caches on each type. It has to
    // arrive at the real engine, since that is what destroys the types after the registrar is
    // gone.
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
    // Borrowed, never released by this class on its own account.
    asIScriptEngine *real;
};
// Must equal the number of rows in the table of RegisterObjectMethod.
constexpr int boundedSorts = 5;

} // namespace

// Registers everything on engine and appends a line to messageText for each failure it detects. It
// returns nothing and doesn't stop at a failure, so the caller learns of one only from the text.
void scaler::detail::registerNatives(asIScriptEngine *engine, ScalerHost *host, AString &messageText)
{
    {
        // The registrar is needed only while the add-on registers itself, hence the block. The
        // false passed to RegisterScriptArray keeps array<T> from becoming the type behind the T[]
        // syntax.
        ArrayRegistrar registrar(engine);
        RegisterScriptArray(&registrar, false);
        // Catches an add-on whose declarations no longer match the table: with four matches the
        // text reads "4 of 5 sorts bounded".
        if (registrar.replaced != boundedSorts)
            messageText += AString("Fatal error at RegisterScriptArray: ") +
                           AString::number(registrar.replaced) + " of " + AString::number(boundedSorts) +
                           " sorts bounded\n";
    }
    // Goes straight to the real engine, as none of the math functions is replaced.
    RegisterScriptMath(engine);

    // Scripts see only the name inside declaration; the field name serves the error text and the
    // choice of calling convention below.
    struct Native {
        const char *declaration;
        const char *name;
        asSFuncPtr function;
    };
    // The two mix entries are overloads that the script compiler tells apart by their parameters.
    const Native natives[] = {
        {"uint src(int, int)", "srcPixel", asMETHOD(ScalerHost, srcPixel)},
        {"uint dst(int, int)", "dstPixel", asMETHOD(ScalerHost, dstPixel)},
        {"void set(int, int, uint)", "setPixel", asMETHOD(ScalerHost, setPixel)},
        {"uint mix(float, uint, uint)", "mixColors", asFUNCTION(ScalerHost::mixColors)},
        {"uint mix(float, float, uint, uint, uint, uint)", "mixColors2", asFUNCTION(ScalerHost::mixColors2)},
        {"int dist(uint, uint)", "distance", asFUNCTION(ScalerHost::distance)},
        {"void corner(float, float, int, int, int, uint, uint)", "corner", asMETHOD(ScalerHost, corner)},
    };
    // The calling convention is chosen by name, so a new row holding a member function needs its
    // name added to the test below; otherwise it would be registered as a plain function without
    // host.
    for (const Native &native : natives) {
        // The pure helpers need no host; the others are called on host.
        const bool method =
            std::strcmp(native.name, "srcPixel") == 0 || std::strcmp(native.name, "dstPixel") == 0 ||
            std::strcmp(native.name, "setPixel") == 0 || std::strcmp(native.name, "corner") == 0;
        // asCALL_THISCALL_ASGLOBAL stores the host pointer with the function and passes it as the
        // object at every call. The host must therefore live as long as scripts can run on this
        // engine.
        const int r = method
                          ? engine->RegisterGlobalFunction(native.declaration, native.function,
                                                           asCALL_THISCALL_ASGLOBAL, host)
                          : engine->RegisterGlobalFunction(native.declaration, native.function, asCALL_CDECL);
        // AngelScript reports errors as negative codes; zero and above are function ids.
        if (r < 0)
            messageText += AString("Fatal error at RegisterGlobalFunction for ") + native.name + " " +
                           AString::number(r) + "\n";
    }
}

// Reads a texel, with a rule for positions outside the image. Beyond a corner the corner texel is
// returned; beyond a side the nearest texel of that edge is the candidate, which a neighbour along
// the edge may replace. W and H must be at least 1, which srcPixel and dstPixel check first.
uint32_t ScalerHost::edgePixel(const uint32_t *image, int W, int H, int x, int y)
{
    if (x >= 0 && x < W && y >= 0 && y < H) return image[size_t(y) * size_t(W) + size_t(x)];
    // The candidate on the nearest edge line, and that line as (first texel, step, length).
    const uint32_t *line;
    // An edge is walked as line[pos * step], with step 1 along a row and W down a column, so the
    // neighbour rules below are written once for all four sides.
    int step, length, pos;
    // The rows above and below also settle the corners, so the two column cases only see a y
    // inside the image.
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
        // Only x >= W with y inside the image is left. With W = 4, H = 3, x = 7 and y = 1 the line
        // starts at index 3 and the candidate is index 3 + 1 * 4 = 7.
        line = image + (W - 1), step = W, length = H, pos = y;
    }
    const uint32_t candidate = line[size_t(pos) * size_t(step)];
    // A texel with bit 31 set wins over its neighbours; the steps below look for such a texel next
    // to an unflagged candidate.
    if (flagged(candidate)) return candidate;
    // A line of one texel has no neighbour to look at.
    if (length == 1) return candidate;
    // At either end of the line there is only one neighbour, and reading the other would leave the
    // edge. A line of two texels is handled completely by this case and the next.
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
    // Two equal neighbours outvote the candidate even without the flag: an edge reading 5, 9, 5
    // gives 5 at the middle. If both neighbours are flagged but differ, the previous one wins.
    if (previous == next || flagged(previous)) return previous;
    if (flagged(next)) return next;
    return candidate;
}

uint32_t ScalerHost::srcPixel(int x, int y)
{
    // Without an image the read yields 0, and edgePixel can count on at least one texel.
    if (!source || width <= 0 || height <= 0) return 0;
    return edgePixel(source, width, height, x, y);
}

// Reads the output under the same edge rules, so the result depends on what has been written there
// so far.
uint32_t ScalerHost::dstPixel(int x, int y)
{
    if (!destination || width <= 0 || height <= 0) return 0;
    // The destination is scale times as large in both directions, and x and y count its texels,
    // not those of the source.
    return edgePixel(destination, width * scale, height * scale, x, y);
}

// Unlike the reads, a write outside the image is dropped rather than moved to the edge.
void ScalerHost::setPixel(int x, int y, uint32_t texel)
{
    if (!destination) return;
    const int dw = width * scale, dh = height * scale;
    // A width or height of 0 needs no check of its own: dw or dh is then 0 and every position is
    // refused.
    if (x < 0 || y < 0 || x >= dw || y >= dh) return;
    destination[size_t(y) * size_t(dw) + size_t(x)] = texel;
}

// Blends field by field, with t as the share of b: 0 gives a's colours and 1 gives b's.
uint32_t ScalerHost::mixColors(float t, uint32_t a, uint32_t b)
{
    const long double w = unitRange(t);
    // Equal texels come back whole, including bits 25 to 30, which pack would clear.
    if (a == b) return a;
    // Texels of different classes are never blended; the one with the larger share is taken, and
    // at exactly 0.5 that is b.
    if (texelClass(a) != texelClass(b)) return w < 0.5L ? a : b;
    const Fields fa = widen(a), fb = widen(b);
    long double v[6];
    // Worked for one field: mixing a = 31 and b = 0 at t = 0.25 gives 0.75 * 248 = 186, which pack
    // narrows to 23.
    for (int i = 0; i < 6; ++i) v[i] = std::trunc(w * fb.v[i] + (1 - w) * fa.v[i]);
    // With equal classes bit 31 agrees in both texels, but in class 2 bit 15 may differ, and then
    // a's is kept.
    return pack(v, a);
}

// Blends four texels that lie around a square: s runs from p1 to p2 and from p4 to p3, and t is
// the share of the p1-p2 pair. So s = 0, t = 1 gives p1's colours and s = 1, t = 0 gives p3's.
uint32_t ScalerHost::mixColors2(float s, float t, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4)
{
    const long double ws = unitRange(s), wt = unitRange(t);
    const Fields f1 = widen(p1), f2 = widen(p2), f3 = widen(p3), f4 = widen(p4);
    long double v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = std::trunc(wt * ((1 - ws) * f1.v[i] + ws * f2.v[i]) +
                          (1 - wt) * ((1 - ws) * f4.v[i] + ws * f3.v[i]));
    // There is no class check here as in mixColors: the flags are p1's even where the weights
    // leave p1 no share in the colours.
    return pack(v, p1);
}

// The sum of the differences over the six widened fields, from 0 to 3 * 248 + 3 * 224 = 1416. One
// step of a 5-bit field counts 8 and one of a 3-bit field 32. Texels that differ only in their
// flags are at distance 0.
int ScalerHost::distance(uint32_t a, uint32_t b)
{
    const Fields fa = widen(a), fb = widen(b);
    int sum = 0;
    for (int i = 0; i < 6; ++i) sum += std::abs(fa.v[i] - fb.v[i]);
    return sum;
}

// Fills one corner of the scale by scale block that source texel (bx, by) covers in the
// destination. For flags 0 the cut runs from fraction a of the top edge to fraction b of the right
// edge, and the triangle beyond it is painted; the low two bits of flags turn this by quarter
// turns. The colour shifts between c1 and c2 across the triangle.
void ScalerHost::corner(float a, float b, int bx, int by, int flags, uint32_t c1, uint32_t c2)
{
    // bx and by count source texels, so they are checked against width and height without the
    // scale.
    if (!destination || bx < 0 || by < 0 || bx >= width || by >= height) return;
    const int S = scale;
    const long double fa = finiteOrZero(a), fb = finiteOrZero(b);
    // The number of lines, counted from the block's edge, that the triangle reaches. Orientations
    // 2 and 3 round to the nearest line while 0 and 1 cut: with S = 4 and b = 0.7, 2.8 gives 2
    // lines or 3.
    const long double lines = std::trunc(S * fb + ((flags & 2) ? 0.5L : 0.0L));
    // Also ends the call for a zero or negative b. Past this point b is at least 0.5 / S, so the
    // division by q below can't be by zero.
    if (!(lines >= 1)) return;
    // Lines from S on lie outside the block in every orientation; only whether there are
    // more than S of them matters beyond that.
    const bool moreThanBlock = lines > S;
    // The cast comes only after lines is known not to exceed S, since a huge b would not fit an
    // int.
    const int n = moreThanBlock ? S : int(lines);
    // Once b asks for more lines than the block has, its exact value no longer shapes the cut.
    // With S = 4, a = 0 and b = 2, q is 4, each line starts at 0 and the whole block is filled.
    const long double q = moreThanBlock ? S : fb;
    // Half a texel is added for orientations 1 and 2 only, which turns the cut of a line's start
    // into rounding.
    const long double e = ((flags & 1) != ((flags >> 1) & 1)) ? 0.5L : 0.0L;
    const int dw = width * S;
    // Top left texel of the block; rows within it are dw texels apart, the width of the whole
    // destination.
    uint32_t *block = destination + size_t(by) * size_t(S) * size_t(dw) + size_t(bx) * size_t(S);
    for (int k = 0; k < n; ++k) {
        const long double first = std::trunc(e + S * fa + (1 - fa) * (k + 0.5L) / q);
        if (!(first < S)) continue; // also NaN
        // A negative a moves the start before the block; it is set to 0 before any cast, so a very
        // large negative value never reaches int.
        const int start = first < 0 ? 0 : int(first);
        for (int j = start; j < S; ++j) {
            // u and v are the distances of the texel's centre from the two edges that meet in the
            // corner. Both are above 0, so u + v can't be 0.
            const float u = 1.0f - (float(j) + 0.5f) / float(S);
            const float v = (float(k) + 0.5f) / float(S);
            const uint32_t texel = mixColors(u / (u + v), c1, c2);
            int r, c;
            // Turns line k and position j clockwise by quarter turns: 0 paints the top right
            // corner, 1 the bottom right, 2 the bottom left and 3 the top left. Higher bits of
            // flags are ignored.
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
