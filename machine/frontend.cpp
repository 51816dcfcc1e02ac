/*
 * Supplies a host that does nothing, so that devices can run with no window, together with the
 * bookkeeping a derived host shares. Draw batches are filled with addQuad and copied without
 * shared blocks, and debugger address spaces sit in a list whose positions serve as handles.
 * Workers and mutexes live in heap cells held by two tables, a handle being the index of its cell.
 * A lookup takes tableLock just long enough to fetch the cell; running, waiting, locking and
 * destroying happen without it, so threads can go on resolving handles meanwhile.
 */
#include "machine/frontend.h"

Frontend *gFrontend = nullptr;

// ---- records ----

int32_t feInputData::readControl(uint32_t control)
{
    feControlValue &entry = controls[control];
    // The entry is a reference, so the value has to be copied before the reset. Relative motion of
    // 5 is returned once as 5 and then as 0 until more is added.
    const int32_t value = entry.value;
    if (entry.resetOnRead) entry.value = 0;
    return value;
}

feDrawBatch::feDrawBatch(const feDrawBatch &other)
{
    *this = other;
}

feDrawBatch &feDrawBatch::operator=(const feDrawBatch &other)
{
    // Without this check reset() would empty the very arrays that the loops below read.
    if (this == &other) return *this;
    reset();
    useScreenTexture = other.useScreenTexture;
    rebindTarget = other.rebindTarget;
    colour = other.colour;
    flags = other.flags;
    program = other.program;
    // Element by element, so that no array block is shared with the source.
    for (const float &value : other.uniformData) uniformData.append(value);
    for (const feUniformArray &uniform : other.uniforms) uniforms.append(uniform);
    for (const int32_t &kind : other.textureKinds) textureKinds.append(kind);
    for (const int32_t &handle : other.textureHandles) textureHandles.append(handle);
    for (const feVertex &vertex : other.vertices) vertices.append(vertex);
    for (const fePrimitive &primitive : other.primitives) primitives.append(primitive);
    return *this;
}

void feDrawBatch::reset()
{
    // These values repeat the member initialisers in the class, so a reset batch equals a new one;
    // a new member has to be added here and in operator= as well.
    useScreenTexture = 1;
    rebindTarget = 0;
    colour = 0;
    flags = 0;
    program = -1;
    textureKinds.clear();
    textureHandles.clear();
    uniformData.clear();
    uniforms.clear();
    primitives.clear();
    vertices.clear();
}

bool feDrawBatch::addQuad(const ATArray<feVertex> &quad, int32_t primitiveFlags)
{
    // Texture units must be listed before quads are added: with two units a quad needs 4 + 4 * 2 =
    // 12 entries. The sum is formed in 64 bits so that it cannot overflow.
    if (int64_t(quad.count()) != 4 + 4 * int64_t(textureKinds.count())) return false;
    fePrimitive primitive;
    primitive.kind = 0;
    primitive.flags = primitiveFlags;
    // Taken before the append, while the count is still the index of this quad's first corner:
    // with one texture unit, successive quads start at 0, 8, 16.
    primitive.firstVertex = vertices.count();
    primitives.append(primitive);
    vertices.append(quad);
    return true;
}

// ---- defaults of the host operations ----

Frontend::Frontend() = default;

Frontend::~Frontend()
{
    // Devices delete their workers and mutexes before the frontend goes; whatever is
    // left is stopped and freed here rather than left running without an owner. Workers
    // go first: a job still running may use a mutex.
    for (int i = 0; i < threads.count(); ++i)
        if (WorkerThread **cell = threads[i]) {
            workerDestroy(cell);
            delete cell;
        }
    for (int i = 0; i < mutexes.count(); ++i)
        if (void **cell = mutexes[i]) {
            mutexDestroy(cell);
            delete cell;
        }
    mutexes.release();
    threads.release();
    addressSpaces.release();
    screenPoints.release();
    inputData.release();
}

void Frontend::xSetScreenFormat(int, const feScreenFormat *) {}

void Frontend::xSetBorderColor(int, uint8_t, uint8_t, uint8_t) {}

void Frontend::xUploadLines(int, int, int, const void *) {}

void Frontend::xPresentFrame(int, const void *) {}

int Frontend::xCreateFBO(int32_t, int32_t)
{
    return -1;
}

void Frontend::xDeleteFBO(int) {}

int Frontend::xGetFBOScale(int)
{
    return 1;
}

void Frontend::xReadFBO(int, int, int, int, int, uint32_t *, int) {}

void Frontend::xWriteFBO(int, int, int, int, int, const uint32_t *, int, int) {}

int Frontend::xCreateTexture(int, int, const void *)
{
    return -1;
}

void Frontend::xDeleteTexture(int) {}

int Frontend::xCreateProgramm(const char *, int)
{
    return -1;
}

void Frontend::xDeleteProgramm(int) {}

int Frontend::xGetUniformLocation(int, const char *)
{
    return 0;
}

void Frontend::xDrawBatch(const feDrawList *, int) {}

int Frontend::xGetTextureScale()
{
    return 1;
}

int Frontend::xScaleTexture(uint32_t *, const uint32_t *, int, int, int)
{
    return -1;
}

void Frontend::xSetAudioFormat(const feAudioFormat *) {}

void Frontend::xPushAudio(const void *, int) {}

void Frontend::xFlushAudio() {}

ATArray<feInputData> *Frontend::xGetInputData()
{
    return &inputData;
}

void Frontend::xPrintfNativeDebug(char) {}

void Frontend::xLog(const AString &) {}

void Frontend::xProfileStart(int) {}

void Frontend::xProfileStop(int) {}

void Frontend::xProfileAdd(int, int) {}

int Frontend::xProfileRegister(const AString &, int)
{
    return 0;
}

void Frontend::xWriteDebugFile(const AString &, const void *, int, int) {}

void Frontend::xWriteDebugImage(const AString &, int, int, const void *) {}

void Frontend::xCheckAccess(int, uint32_t, uint32_t) {}

void Frontend::xCheckAccessRange(int, uint32_t, uint32_t, uint32_t) {}

AString Frontend::xMediaDigest(int)
{
    return AString();
}

int Frontend::xMediaSeek(int, int)
{
    return 0;
}

int Frontend::xMediaReadSector(int, void *)
{
    return 0;
}

int Frontend::xMediaSize(int)
{
    return 0;
}

int Frontend::xMediaRead(int, void *, int)
{
    return -1;
}

int Frontend::xMediaWrite(int, const void *, int)
{
    return 0;
}

int Frontend::xRandom()
{
    // A fixed number, so a machine that seeds itself from it without a host starts alike on each
    // run.
    return 0x5A5A5A5A;
}

// ---- debugger address spaces ----

int Frontend::xAddAddressSpace(const AString &ownerPath, const AString &name, int flags)
{
    feAddressSpace space;
    space.ownerPath = ownerPath;
    space.name = name;
    space.flags = uint8_t(flags);
    space.enabled = 0;
    space.traceFlags = uint8_t(flags);
    addressSpaces.append(space);
    return addressSpaces.count() - 1;
}

ATArray<feAddressSpace> *Frontend::xGetAddressSpaces(int index)
{
    addressSpaces.detach();
    // An index outside the list, such as -1, switches nothing on but still returns the list.
    if (index >= 0 && index < addressSpaces.count()) addressSpaces[index].enabled = 1;
    return &addressSpaces;
}

uint32_t Frontend::xAccessMask(int space, uint32_t address)
{
    addressSpaces.detach();
    if (space < 0 || space >= addressSpaces.count()) return 0;
    const feAddressSpace &entry = addressSpaces[space];
    // An exact point wins over the ranges even when its mask is 0: with a point at 0x100 of mask 0
    // and a range 0x000 to 0x1FF of mask 3, 0x100 answers 0 and 0x101 answers 3.
    const int point = entry.points.indexOf(address);
    if (point >= 0) return entry.points.valueAt(point);
    for (const feAccessRange &range : entry.ranges)
        if (range.first <= address && address <= range.last) return range.mask;
    return 0;
}

// ---- sleep, workers and mutexes ----

void Frontend::sleep(int usec)
{
    sleepMicros(usec);
}

template <class Cell>
int Frontend::placeCell(ATArray<Cell *> &table, Cell *cell)
{
    table.detach();
    // Fills the first gap, so numbers of deleted handles come back: a table of A, null, C gives 1.
    // A handle must therefore not be used after its deletion. Callers hold tableLock.
    for (int i = 0; i < table.count(); ++i) {
        if (!table[i]) {
            table[i] = cell;
            return i;
        }
    }
    table.append(cell);
    return table.count() - 1;
}

WorkerThread **Frontend::threadCell(int thread)
{
    // Guards the lookup alone. The cell is used after the lock is gone, so the handle must not be
    // deleted during such a call.
    std::lock_guard<std::mutex> hold(tableLock);
    return thread >= 0 && thread < threads.count() ? threads[thread] : nullptr;
}

void **Frontend::mutexCell(int mutex)
{
    std::lock_guard<std::mutex> hold(tableLock);
    return mutex >= 0 && mutex < mutexes.count() ? mutexes[mutex] : nullptr;
}

int Frontend::createThread(const WorkerDelegate &job)
{
    // The cell is allocated apart from the table, so its address stays the same when the table
    // grows.
    WorkerThread **cell = new WorkerThread *(nullptr);
    if (!workerCreateDelegate(cell, &job)) {
        delete cell;
        return -1;
    }
    std::lock_guard<std::mutex> hold(tableLock);
    return placeCell(threads, cell);
}

int Frontend::createThread(const ADelegate<int(void *)> &job, int defaultDelay)
{
    return createThread(WorkerDelegate(job, defaultDelay));
}

bool Frontend::runThread(int thread, void *data)
{
    WorkerThread **cell = threadCell(thread);
    return cell && workerStart(cell, data, false);
}

bool Frontend::isThreadIdle(int thread)
{
    return workerIsIdle(threadCell(thread));
}

bool Frontend::waitThread(int thread)
{
    return workerWaitIdle(threadCell(thread), -1, 0);
}

void Frontend::deleteThread(int thread)
{
    WorkerThread **cell = nullptr;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        if (thread < 0 || thread >= threads.count()) return;
        cell = threads[thread];
        // Clearing the slot under the lock makes a second delete find null. The worker is
        // destroyed afterwards without the lock, since its job may need tableLock inside lockMutex
        // or unlockMutex.
        threads[thread] = nullptr;
    }
    if (!cell) return;
    workerDestroy(cell);
    delete cell;
}

int Frontend::createMutex()
{
    void **cell = new void *(nullptr);
    if (!mutexCreate(cell)) {
        delete cell;
        return -1;
    }
    std::lock_guard<std::mutex> hold(tableLock);
    return placeCell(mutexes, cell);
}

void Frontend::lockMutex(int mutex)
{
    // mutexCell has released tableLock before the wait begins; otherwise the owner of the mutex
    // could not get through unlockMutex, and both threads would hang.
    mutexLock(mutexCell(mutex));
}

void Frontend::unlockMutex(int mutex)
{
    mutexUnlock(mutexCell(mutex));
}

void Frontend::deleteMutex(int mutex)
{
    void **cell = nullptr;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        if (mutex < 0 || mutex >= mutexes.count()) return;
        cell = mutexes[mutex];
        mutexes[mutex] = nullptr;
    }
    if (!cell) return;
    mutexDestroy(cell);
    delete cell;
}
