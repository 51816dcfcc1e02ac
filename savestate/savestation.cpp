// The state file: its head and index, the queries of one state, saving, the restore chain
// and loading.
#include "savestate/savestation.h"
#include "savestate/detail/diagnostics.h"
#include "savestate/detail/kept_state.h"
#include "savestate/detail/sibling_file.h"

#include "acore/aclock.h"
#include "acore/alog.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr uint32_t kTagRoot = chunkTag("ROOT");
constexpr uint32_t kTagTime = chunkTag("TIME");
constexpr uint32_t kTagAimg = chunkTag("AIMG");
constexpr uint32_t kTagImag = chunkTag("IMAG");
constexpr uint32_t kTagSign = chunkTag("SIGN");
constexpr uint32_t kTagCrc = chunkTag("CRC ");
constexpr uint32_t kTagDev = chunkTag("DEV ");

constexpr char kHeadSign[8] = {'s', 't', 'a', 't', 'e', '-', 'x', '\0'};
// The program version written into every "TIME" chunk.
const char *const kProgramVersion = "2.8";

// The platform name as 16-bit units: one unit per character (the low 16 bits of a code
// point above U+FFFF); a byte that starts no well-formed sequence is one U+FFFD.
ATArray<uint16_t> nameUnits(const AString &name)
{
    ATArray<uint16_t> units;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(name.constData());
    const int n = name.length();
    int i = 0;
    while (i < n) {
        const uint8_t lead = p[i];
        int length = 0;
        uint32_t code = 0;
        uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        }
        bool wellFormed = length > 0 && i + length <= n;
        for (int k = 1; wellFormed && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                wellFormed = false;
            else
                code = code << 6 | (p[i + k] & 0x3F);
        }
        if (wellFormed && (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)))
            wellFormed = false;
        if (!wellFormed) {
            units.append(0xFFFD);
            ++i;
            continue;
        }
        units.append(uint16_t(code));
        i += length;
    }
    return units;
}

// The stored units back as UTF-8: one, two or three bytes per unit; a unit 0 ends the name.
AString unitsToName(const uint8_t *bytes, int count)
{
    AString name;
    for (int i = 0; i < count; ++i) {
        const uint32_t unit = uint32_t(bytes[2 * i]) | uint32_t(bytes[2 * i + 1]) << 8;
        if (unit == 0) break;
        if (unit < 0x80) {
            name += char(unit);
        } else if (unit < 0x800) {
            name += char(0xC0 | (unit >> 6));
            name += char(0x80 | (unit & 0x3F));
        } else {
            name += char(0xE0 | (unit >> 12));
            name += char(0x80 | ((unit >> 6) & 0x3F));
            name += char(0x80 | (unit & 0x3F));
        }
    }
    return name;
}

} // namespace

AData serializeThumbnail(const AImage &image)
{
    return image.serialize(64, false);
}

saveStation::saveStation(const AString &fileName, const AString &platform, bool wait)
    : platformName(platform), path(fileName)
{
    file.setName(fileName);
    if (AFile::exists(fileName)) {
        tryOnly = !wait;
        const access stack(*this, false, openExisting);
        tryOnly = false;
    }
}

saveStation::~saveStation()
{
    file.close();
}

// ---- low-level writes ----

bool saveStation::writeAt(int64_t position, const void *bytes, int64_t n)
{
    if (target == &file) wroteFile = true;
    if (!target->seek(position)) return false;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        const int step = int(std::min<int64_t>(n, 1 << 20));
        const int written = target->write(p, step);
        if (written <= 0) {
            noteError(written < 0 ? errno : EIO);
            return false;
        }
        p += written;
        n -= written;
    }
    return true;
}

// While a device tree is written, its chunks gather in memory and reach the file in few large
// writes rather than a few system calls for every chunk; a large payload goes out from where
// it is.
namespace {
constexpr int64_t kDirectWrite = 65536;
constexpr int64_t kBatchBytes = 1 << 20;
} // namespace

int64_t saveStation::appendPosition()
{
    return batching ? batchAt + batch.size() : target->size();
}

bool saveStation::flushBatch()
{
    if (batch.isEmpty()) return true;
    const bool ok = writeAt(batchAt, batch.constData(), batch.size());
    batchAt += batch.size();
    batch.clear();
    return ok;
}

bool saveStation::appendBytes(const void *bytes, int64_t n)
{
    if (!batching) return writeAt(target->size(), bytes, n);
    if (n <= kDirectWrite) {
        if (batch.size() + n > kBatchBytes && !flushBatch()) return false;
        batch.append(bytes, int32_t(n));
        return true;
    }
    if (!flushBatch() || !writeAt(batchAt, bytes, n)) return false;
    batchAt += n;
    return true;
}

bool saveStation::rewriteHead(int64_t position, const saveStateChunk &head)
{
    uint8_t bytes[saveStateChunk::Size];
    head.toBytes(bytes);
    if (batching) {
        if (position >= batchAt && position + saveStateChunk::Size <= batchAt + batch.size()) {
            head.toBytes(batch.data() + (position - batchAt));
            return true;
        }
        // Every write seeks to its own place first.
        return writeAt(position, bytes, saveStateChunk::Size);
    }
    const int64_t end = target->size();
    return writeAt(position, bytes, saveStateChunk::Size) && target->seek(end);
}

bool saveStation::cutTo(int64_t length)
{
    if (target == &file) wroteFile = true;
    if (target->truncate(length) && target->seek(length)) return true;
    noteError(errno);
    return false;
}

int64_t saveStation::endOfStates() const
{
    if (stateIndex.isEmpty()) return headEnd;
    const chunkEntry &last = stateIndex[stateIndex.count() - 1];
    return last.position + int64_t(last.head.totalLength);
}

void saveStation::closeRefused(const AString &diagnostic)
{
    if (!diagnostic.isEmpty()) aLog(diagnostic);
    noteFailure(Refused);
    locked = false;
    seen = fileStamp();
    file.close();
    stateIndex.clear();
}

// ---- reading the stack ----

bool saveStation::readStack(bool exclusive)
{
    const int cached = cachedIndex;
    const int selected = selectedIndex;
    const ATArray<chunkEntry> selection = selectedChunks;
    const ATArray<chunkEntry> before = stateIndex;
    const bool untouched = lockedStamp == seen;
    stateIndex.clear();
    selectedChunks.clear();
    cachedIndex = -1;
    selectedIndex = -1;

    const int64_t size = file.size();
    if (size == 0) {
        headEnd = 0;
        // A new file gets its head at once, from the exclusive lock the open takes for it.
        if (readOnly) return true;
        if (!exclusive) return false;
        // A name the format cannot hold is never written, so every file this writes can be
        // opened again.
        const ATArray<uint16_t> units = nameUnits(platformName);
        if (units.isEmpty() || units.count() > MaxNameUnits) {
            closeRefused(AString());
            return true;
        }
        AData head(kHeadSign, 8);
        for (uint32_t word : {uint32_t(units.count()), uint32_t(FormatVersion)})
            for (int i = 0; i < 4; ++i) head.append(uint8_t(word >> (8 * i)));
        for (uint16_t unit : units) head.append(uint8_t(unit)).append(uint8_t(unit >> 8));
        target = &file;
        if (!writeAt(0, head.constData(), head.size())) {
            file.truncate(0);
            closeRefused("saveStation::open: can't write the file head");
            return true;
        }
        headEnd = head.size();
        return true;
    }

    file.seek(0);
    const AData head = readFileData(&file, 16);
    if (head.size() < 16 || std::memcmp(head.constData(), kHeadSign, 8) != 0) {
        closeRefused("saveStation::open: incompatible head sign");
        return true;
    }
    const uint8_t *h = head.constData();
    const uint32_t units =
        uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24;
    const uint32_t version =
        uint32_t(h[12]) | uint32_t(h[13]) << 8 | uint32_t(h[14]) << 16 | uint32_t(h[15]) << 24;
    if (units > MaxNameUnits) {
        closeRefused(AString());
        return true;
    }
    const AData nameBytes = readFileData(&file, int(units * 2));
    const AString fileName = unitsToName(nameBytes.constData(), nameBytes.size() / 2);
    if (nameBytes.size() != int32_t(units * 2) || !(fileName == platformName)) {
        closeRefused("saveStation::open: incompatible platform " + quoted(platformName) + " " +
                     quoted(fileName) + " " + number(units));
        return true;
    }
    if (version != FormatVersion) {
        closeRefused("saveStation::open: incompatible version");
        return true;
    }
    headEnd = 16 + int64_t(units) * 2;

    int64_t position = headEnd;
    while (position < size) {
        uint8_t bytes[saveStateChunk::Size];
        if (size - position < saveStateChunk::Size || !file.seek(position) ||
            file.read(bytes, saveStateChunk::Size) != saveStateChunk::Size) {
            // The head of the last state was cut short: a save that never finished.
            aLog("saveStation::open: incomplete chunk head read at " + number(position) +
                 "; the incomplete tail is ignored and cut off by the next save");
            break;
        }
        const saveStateChunk root = saveStateChunk::fromBytes(bytes);
        if (root.tag != kTagRoot) {
            closeRefused("saveStation::open: not ROOT " + number(stateIndex.count()) + " " +
                         number(position));
            return true;
        }
        // A save writes its head with length 0 first and the real length once the whole
        // state is there, so an interrupted save leaves 0 or a state running past the end.
        if (root.totalLength == 0 || position + int64_t(root.totalLength) > size) {
            aLog("saveStation::open: incomplete state at " + number(position) +
                 "; the incomplete tail is ignored and cut off by the next save");
            break;
        }
        if (root.totalLength < saveStateChunk::Size) {
            closeRefused("saveStation::open: broken ROOT length " + number(stateIndex.count()) + " " +
                         number(position));
            return true;
        }
        if ((root.value & DeltaState) && stateIndex.isEmpty()) {
            closeRefused("saveStation::open: delta first");
            return true;
        }
        chunkEntry entry;
        entry.head = root;
        entry.position = position;
        stateIndex.append(entry);
        position += root.totalLength;
    }
    // A save that replaced the temporary newest state may have ended on the way; what it left
    // is settled only by a writer that holds the stack, so never under a save still running.
    if (keptFileThere()) {
        if (!exclusive && !readOnly) return false;
        settleKeptFile();
        if (!isOpen()) return true;
    }
    // The chunks of the selected state are read again unless neither the file nor its index
    // changed. The cached tree stays while the stack holds its state: the same stored checksum
    // at the same place.
    bool sameIndex = untouched && before.count() == stateIndex.count();
    for (int i = 0; sameIndex && i < before.count(); ++i)
        sameIndex = before[i].position == stateIndex[i].position &&
                    before[i].head.tag == stateIndex[i].head.tag &&
                    before[i].head.value == stateIndex[i].head.value &&
                    before[i].head.totalLength == stateIndex[i].head.totalLength;
    if (sameIndex && selected >= 0) {
        selectedIndex = selected;
        selectedChunks = selection;
    }
    if (cached >= 0 && cached < stateIndex.count() && cachedCrc != UINT32_MAX && cachedStateStays(cached))
        cachedIndex = cached;
    return true;
}

bool saveStation::cachedStateStays(int i)
{
    const chunkEntry &state = stateIndex[i];
    constexpr int64_t crcChunk = saveStateChunk::Size + 4;
    if (cachedCrcAt <= state.position ||
        cachedCrcAt + crcChunk > state.position + int64_t(state.head.totalLength))
        return storedCrc(i) == cachedCrc;
    uint8_t bytes[crcChunk];
    if (!file.seek(cachedCrcAt) || file.read(bytes, int(crcChunk)) != int(crcChunk)) return false;
    const saveStateChunk head = saveStateChunk::fromBytes(bytes);
    const uint8_t *p = bytes + saveStateChunk::Size;
    const uint32_t crc = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return head.tag == kTagCrc && head.headerLength == 0 && head.totalLength >= crcChunk && crc == cachedCrc;
}

// ---- queries ----

bool saveStation::lastIsTemporary() const
{
    return stateCount() > 0 && (stateIndex[stateIndex.count() - 1].head.value & TemporaryState) != 0;
}

uint32_t saveStation::stateFlags(int i) const
{
    if (i < 0 || i >= stateCount()) return 0;
    return stateIndex[i].head.value;
}

bool saveStation::chunksOf(int i, ATArray<chunkEntry> &chunks)
{
    if (i < 0 || i >= stateCount()) return false;
    if (i != selectedIndex) selectState(i);
    chunks = selectedChunks;
    return true;
}

void saveStation::selectState(int i)
{
    selectedChunks.clear();
    selectedIndex = -1;
    if (i < 0 || i >= stateCount()) return;
    selectedChunks = readChunkList(stateIndex[i]);
    selectedIndex = i;
}

AString saveStation::stateTime(int i)
{
    const access stack(*this, false, stayClosed);
    return stack.held ? storedTime(i) : AString();
}

AImage saveStation::stateImage(int i)
{
    const access stack(*this, false, stayClosed);
    ATArray<chunkEntry> chunks;
    if (!stack.held || !chunksOf(i, chunks)) return AImage();
    for (const chunkEntry &chunk : chunks) {
        if (chunk.head.tag == kTagImag) return decodePngThumbnail(readChunkData(chunk));
        if (chunk.head.tag == kTagAimg) return AImage::deserialize(readChunkData(chunk));
    }
    return AImage();
}

ATHash<AString, dumpSignature> saveStation::stateSigns(int i)
{
    const access stack(*this, false, stayClosed);
    return stack.held ? storedSigns(i) : ATHash<AString, dumpSignature>();
}

uint32_t saveStation::stateCrc(int i)
{
    const access stack(*this, false, stayClosed);
    return stack.held ? storedCrc(i) : UINT32_MAX;
}

stateMark saveStation::markOf(int i)
{
    const access stack(*this, false, stayClosed);
    stateMark mark;
    if (!stack.held || i < 0 || i >= stateCount()) return mark;
    mark.index = i;
    mark.time = storedTime(i);
    mark.crc = storedCrc(i);
    return mark;
}

int saveStation::findState(const stateMark &mark)
{
    const access stack(*this, false, stayClosed);
    if (!stack.held || mark.index < 0) return -1;
    const auto bears = [&](int i) { return storedCrc(i) == mark.crc && storedTime(i) == mark.time; };
    if (mark.index >= 0 && mark.index < stateCount() && bears(mark.index)) return mark.index;
    int found = -1;
    for (int i = 0; i < stateCount(); ++i) {
        if (!bears(i)) continue;
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

AString saveStation::storedTime(int i)
{
    ATArray<chunkEntry> chunks;
    if (!chunksOf(i, chunks)) return AString();
    for (const chunkEntry &chunk : chunks) {
        if (chunk.head.tag != kTagTime) continue;
        const AData text = readChunkData(chunk);
        return AString(reinterpret_cast<const char *>(text.constData()), text.size());
    }
    return AString();
}

ATHash<AString, dumpSignature> saveStation::storedSigns(int i)
{
    ATHash<AString, dumpSignature> signs;
    ATArray<chunkEntry> chunks;
    if (!chunksOf(i, chunks)) return signs;
    for (const chunkEntry &chunk : chunks) {
        if (chunk.head.tag != kTagSign) continue;
        dumpSignature sign;
        sign.fromData(readChunkData(chunk));
        signs.insert(readChunkHeader(chunk), sign);
    }
    return signs;
}

uint32_t saveStation::storedCrc(int i, int64_t *at)
{
    ATArray<chunkEntry> chunks;
    if (!chunksOf(i, chunks)) return UINT32_MAX;
    for (const chunkEntry &chunk : chunks) {
        if (chunk.head.tag != kTagCrc) continue;
        if (at) *at = chunk.position;
        const AData payload = readChunkData(chunk);
        if (payload.size() < 4) return UINT32_MAX;
        const uint8_t *p = payload.constData();
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return UINT32_MAX;
}

// ---- saving ----

bool saveStation::decideDelta(const ATHash<AString, dumpSignature> &signs)
{
    const int count = stateIndex.count();
    if (count == 0) return false;
    int full = count - 1;
    while (full > 0 && (stateIndex[full].head.value & DeltaState)) --full;
    if (full != count - 1) {
        // A full state again once the deltas after the newest full state weigh as much as
        // it does, so a reload never reads much more than two full states.
        const int64_t after = stateIndex[full + 1].position;
        const int64_t deltas = endOfStates() - after;
        const int64_t base = after - stateIndex[full].position;
        if (deltas >= base) return false;
    }
    // A delta only against a state of the same media.
    const ATHash<AString, dumpSignature> stored = storedSigns(count - 1);
    if (stored.count() != signs.count()) return false;
    for (int i = 0; i < stored.count(); ++i) {
        const int at = signs.indexOf(stored.keyAt(i));
        if (at < 0 || signs.valueAt(at) != stored.valueAt(i)) return false;
    }
    return true;
}

bool saveStation::Save(Platform *platform, const ATHash<AString, dumpSignature> &signs, const AImage *picture,
                       int flags)
{
    if (!platform) return false;
    // Held from before the stack is read until the new state is whole: another station's
    // save, deletion or open waits, and this one writes after every state already there.
    const access stack(*this, true, createFile);
    if (!stack.held) {
        if (isOpen())
            aLog("Fatal::> SaveStation - can't save: " + quoted(path) + " is held by another station");
        return false;
    }
    if (!isOpen()) {
        noteFailure(Refused);
        return false;
    }
    if (readOnly) {
        aLog("Fatal::> SaveStation - can't save: " + path + " is open for reading only");
        noteFailure(ReadOnly);
        return false;
    }
    target = &file;
    // The temporary newest state makes way for the new one: it is set aside beside the stack,
    // the stack is cut where it began, and the new state goes there. Until the new state is
    // whole on the disk the kept copy stays, so a process that ends on the way leaves a stack
    // that the next open makes whole again, with the old temporary state or the new state.
    keptState kept;
    const bool replacing = lastIsTemporary();
    if (replacing) {
        const int last = stateIndex.count() - 1;
        // A delta taken off the cached tree leads back to the state before it without reading
        // the chain from the file.
        if (cachedIndex == last && last > 0 && (stateIndex[last].head.value & DeltaState))
            restoreTree(last - 1);
        // Copies of the stack that deletions killed before their rename left beside it go first.
        AData stackLead;
        if (file.seek(0)) stackLead = readFileData(&file, 16);
        AFile::removeStaleTemporaries(resolvedPath(path), "tmp", stackLead);
        if (!keepTemporaryAside(kept)) return false;
        stateIndex.removeAt(last);
        if (cachedIndex >= stateIndex.count()) cachedIndex = -1;
        selectedIndex = -1;
        selectedChunks.clear();
        if (!cutTo(kept.entry.position)) {
            aLog("Fatal::> SaveStation - can't save! can't cut the file at " + number(kept.entry.position));
            // The stack still holds the temporary state.
            stateIndex.append(kept.entry);
            AFile::unlinkName(keptFileName(resolvedPath(path)));
            return false;
        }
        if (replaceStepHook) replaceStepHook(StackCut);
    }

    // Whatever an interrupted save left after the last state goes first.
    const int64_t start = endOfStates();
    if (target->size() != start) {
        aLog("saveStation::: cutting off an incomplete tail at " + number(start));
        if (!cutTo(start)) {
            aLog("Fatal::> SaveStation - can't cut the file at " + number(start));
            return false;
        }
    }

    bool delta = decideDelta(signs);
    const auto fail = [&]() {
        // A failure the writes did not name (a state too large for the format).
        noteFailure(OtherError);
        if (!cutTo(start)) aLog("Fatal::> SaveStation - can't cut the file at " + number(start));
        aLog("Fatal::> SaveStation - can't save! go to " + number(start));
        // The temporary state it made way for goes back; when even that fails, the station
        // closes and the next open puts it back from the kept file.
        if (replacing && !putTemporaryBack(kept)) closeRefused(AString());
        return false;
    };

    saveStateChunk root;
    root.tag = kTagRoot;
    uint8_t rootBytes[saveStateChunk::Size];
    root.toBytes(rootBytes);
    if (!appendBytes(rootBytes, saveStateChunk::Size)) return fail();
    const AString stamp = formatTimestamp(currentTimeMs());
    if (!writeChunk(kTagTime, 0, kProgramVersion, AData(stamp.constData(), stamp.length()))) return fail();
    if (replacing && replaceStepHook) replaceStepHook(NewStatePartly);
    if (picture && !writeChunk(kTagAimg, 0, AString(), serializeThumbnail(*picture))) return fail();

    if (delta && !restoreTree(stateIndex.count() - 1)) {
        aLog("Fatal::> SaveStation - can't save restore for delta");
        delta = false;
    }
    // A machine may bring its items up to date when asked for its registry.
    platform->registry();
    refillTree(platform, spare);
    const saveDevState &tree = spare;
    for (int i = 0; i < signs.count(); ++i)
        if (!writeChunk(kTagSign, 0, signs.keyAt(i), signs.valueAt(i).toData())) return fail();
    const uint32_t crc = treeCrc(tree);
    const uint8_t crcBytes[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    const int64_t crcAt = appendPosition();
    if (!writeChunk(kTagCrc, 0, AString(), AData(crcBytes, 4))) return fail();

    const int64_t dev = target->size();
    if (delta && !saveState(&tree, &cache)) {
        delta = false;
        if (!cutTo(dev)) return fail();
        aLog("Fatal::> SaveStation - can't save delta! go to - " + number(dev));
    }
    if (!delta && !saveState(&tree, nullptr)) return fail();

    const int64_t end = target->size();
    if (end - start > int64_t(UINT32_MAX)) return fail();
    // Bit 0 is the station's own: a caller never marks a full state as a delta.
    root.value = (delta ? uint32_t(DeltaState) : 0) | (uint32_t(flags) & ~uint32_t(DeltaState));
    root.totalLength = uint32_t(end - start);
    if (replacing) {
        // The state's bytes reach the disk before its length does, and all of it before the
        // kept copy of the temporary state goes.
        if (replaceStepHook) replaceStepHook(NewStateUnfinished);
        const auto synced = [&] {
            if (file.sync()) return true;
            noteError(errno);
            return false;
        };
        if (!synced() || !rewriteHead(start, root) || !synced()) return fail();
        if (replaceStepHook) replaceStepHook(NewStateWritten);
        const AString keptName = keptFileName(resolvedPath(path));
        // Left behind, it goes at the next open: the stack no longer ends where it was cut.
        if (!AFile::unlinkName(keptName)) aLog("saveStation::: can't remove " + quoted(keptName));
    } else if (!rewriteHead(start, root)) {
        return fail();
    }

    // The old cache's blocks take the next save.
    std::swap(cache, spare);
    cachedIndex = stateIndex.count();
    cachedCrc = crc;
    cachedCrcAt = crcAt;
    chunkEntry entry;
    entry.head = root;
    entry.position = start;
    stateIndex.append(entry);
    return true;
}

// ---- the restore chain and loading ----

bool saveStation::patch_state(int i, saveDevState &tree)
{
    aLog("+++++++++++++++++patch+++++++++++++++");
    if (i < 0 || i >= stateCount()) return false;
    const ATArray<chunkEntry> chunks = readChunkList(stateIndex[i]);
    for (const chunkEntry &chunk : chunks)
        if (chunk.head.tag == kTagDev) return readDevState(chunk, tree);
    return true;
}

bool saveStation::upload_state(int i, saveDevState &tree)
{
    aLog("+++++++++++++++++load++++++++++++++++");
    tree = saveDevState();
    if (i < 0 || i >= stateCount()) return false;
    const ATArray<chunkEntry> chunks = readChunkList(stateIndex[i]);
    for (const chunkEntry &chunk : chunks)
        if (chunk.head.tag == kTagDev) return readDevState(chunk, tree);
    return true;
}

bool saveStation::restoreTree(int i)
{
    const int count = stateCount();
    const int c = cachedIndex;
    if (i < 0 || i >= count) {
        cachedIndex = -1;
        return false;
    }
    const auto isDelta = [&](int k) { return (stateIndex[k].head.value & DeltaState) != 0; };
    const auto allDeltas = [&](int from, int to) {
        for (int k = from; k <= to; ++k)
            if (!isDelta(k)) return false;
        return true;
    };
    const auto failed = [&]() {
        cachedIndex = -1;
        return false;
    };

    if (i != c) {
        if (c >= 0 && c < count && i < c && allDeltas(i + 1, c)) {
            // A delta applied to the newer tree gives the older one.
            for (int k = c; k > i; --k)
                if (!patch_state(k, cache)) return failed();
        } else if (c >= 0 && c < count && i > c && allDeltas(c + 1, i)) {
            for (int k = c + 1; k <= i; ++k)
                if (!patch_state(k, cache)) return failed();
        } else {
            int s = i;
            while (s > 0 && isDelta(s)) --s;
            if (isDelta(s)) return failed();
            if (!upload_state(s, cache)) return failed();
            for (int k = s + 1; k <= i; ++k)
                if (!patch_state(k, cache)) return failed();
        }
    }
    cachedIndex = i;
    if (selectedIndex != i) selectState(i);
    cachedCrc = storedCrc(i, &cachedCrcAt);
    return true;
}

bool saveStation::Load(Platform *platform, int index)
{
    if (!platform) return false;
    const access stack(*this, false, stayClosed);
    if (!stack.held || !isOpen() || stateCount() == 0) return false;
    if (index < 0) index = stateCount() - 1;
    if (!restoreTree(index)) return false;
    const uint32_t computed = treeCrc(cache);
    const uint32_t stored = storedCrc(index);
    if (computed != stored) {
        aLog(AString::format("Fatal::> SaveStation - CRC error %u %u", computed, stored));
        cachedIndex = -1;
        return false;
    }
    refillTree(platform, spare);
    if (updateState(platform, AString(), cache)) return true;
    cachedIndex = -1;
    if (!updateState(platform, AString(), spare)) aLog("Fatal::> SaveStation - can't self restore");
    return false;
}

bool saveStation::Load(Platform *platform, const stateMark &mark, bool *gone)
{
    if (gone) *gone = false;
    if (!platform) return false;
    const access stack(*this, false, stayClosed);
    if (!stack.held) return false;
    const int index = findState(mark);
    if (index < 0) {
        if (gone) *gone = true;
        return false;
    }
    return Load(platform, index);
}
