// The chunk primitives and the device-state tree: building a tree from a running machine,
// applying it back, its checksum, and its "DEV "/"REC " chunks in full and delta form.
#include "acore/adelta.h"
#include "acore/alog.h"
#include "acore/apack.h"
#include "savestate/detail/diagnostics.h"
#include "savestate/detail/record_crc.h"
#include "savestate/savestation.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kTagDev = chunkTag("DEV ");
constexpr uint32_t kTagRec = chunkTag("REC ");

uint32_t readLE32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLE32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The header and payload of a head lie inside its total length.
bool headIsConsistent(const saveStateChunk &head)
{
    return uint64_t(head.totalLength) >= uint64_t(saveStateChunk::Size) + head.headerLength;
}

} // namespace

void saveStateChunk::toBytes(uint8_t *out) const
{
    writeLE32(out, tag);
    writeLE32(out + 4, value);
    writeLE32(out + 8, headerLength);
    writeLE32(out + 12, totalLength);
}

saveStateChunk saveStateChunk::fromBytes(const uint8_t *bytes)
{
    saveStateChunk head;
    head.tag = readLE32(bytes);
    head.value = readLE32(bytes + 4);
    head.headerLength = readLE32(bytes + 8);
    head.totalLength = readLE32(bytes + 12);
    return head;
}

// ---- chunk primitives ----

bool saveStation::writeChunk(uint32_t tag, uint32_t value, const AString &header, const AData &payload)
{
    const uint64_t total =
        uint64_t(saveStateChunk::Size) + uint64_t(header.length()) + uint64_t(payload.size());
    if (total > UINT32_MAX) return false;
    saveStateChunk head;
    head.tag = tag;
    head.value = value;
    head.headerLength = uint32_t(header.length());
    head.totalLength = uint32_t(total);
    if (batching) {
        uint8_t bytes[saveStateChunk::Size];
        head.toBytes(bytes);
        return appendBytes(bytes, saveStateChunk::Size) && appendBytes(header.constData(), header.length()) &&
               appendBytes(payload.constData(), payload.size());
    }
    // Small chunks go out in one write; a large payload is written from where it is rather
    // than copied behind its head.
    const bool separate = payload.size() > 65536;
    AData bytes;
    bytes.resize(int32_t(saveStateChunk::Size + header.length() + (separate ? 0 : payload.size())));
    uint8_t *p = bytes.data();
    head.toBytes(p);
    std::copy_n(reinterpret_cast<const uint8_t *>(header.constData()), header.length(),
                p + saveStateChunk::Size);
    if (!separate)
        std::copy_n(payload.constData(), payload.size(), p + saveStateChunk::Size + header.length());
    if (!appendBytes(p, bytes.size())) return false;
    return !separate || appendBytes(payload.constData(), payload.size());
}

AString saveStation::readChunkHeader(const chunkEntry &chunk)
{
    const saveStateChunk &head = chunk.head;
    if (!isOpen() || !headIsConsistent(head) || chunk.position < 0 || head.headerLength > INT32_MAX)
        return AString();
    if (head.headerLength == 0) return AString();
    if (chunk.position + saveStateChunk::Size + int64_t(head.headerLength) > file.size()) return AString();
    if (!file.seek(chunk.position + saveStateChunk::Size)) return AString();
    const AData bytes = readFileData(&file, int(head.headerLength));
    if (bytes.size() != int32_t(head.headerLength)) return AString();
    return AString(reinterpret_cast<const char *>(bytes.constData()), bytes.size());
}

AData saveStation::readChunkData(const chunkEntry &chunk)
{
    const saveStateChunk &head = chunk.head;
    if (!isOpen() || !headIsConsistent(head) || chunk.position < 0) return AData();
    const int64_t length = int64_t(head.totalLength) - saveStateChunk::Size - int64_t(head.headerLength);
    if (length == 0 || length > INT32_MAX) return AData();
    // A chunk that reaches past the end of the file is damaged; its bytes are never asked for.
    if (chunk.position + int64_t(head.totalLength) > file.size()) return AData();
    if (!file.seek(chunk.position + saveStateChunk::Size + int64_t(head.headerLength))) return AData();
    const AData bytes = readFileData(&file, int(length));
    if (bytes.size() != int32_t(length)) return AData();
    return bytes;
}

ATArray<chunkEntry> saveStation::readChunkList(const chunkEntry &chunk)
{
    ATArray<chunkEntry> list;
    if (!isOpen() || !headIsConsistent(chunk.head) || chunk.position < 0) return list;
    // The container ends at its own end, and never beyond the file.
    const int64_t end = std::min(chunk.position + int64_t(chunk.head.totalLength), file.size());
    int64_t position = chunk.position + saveStateChunk::Size + int64_t(chunk.head.headerLength);
    while (position + saveStateChunk::Size <= end) {
        if (!file.seek(position)) break;
        uint8_t bytes[saveStateChunk::Size];
        if (file.read(bytes, saveStateChunk::Size) != saveStateChunk::Size) break;
        const saveStateChunk head = saveStateChunk::fromBytes(bytes);
        // A head shorter than itself would never advance; one that leaves its container
        // ends the list, and nothing after it is trusted.
        if (!headIsConsistent(head) || position + int64_t(head.totalLength) > end) break;
        chunkEntry entry;
        entry.head = head;
        entry.position = position;
        list.append(entry);
        position += head.totalLength;
    }
    return list;
}

// ---- building and applying trees ----

namespace {

saveDevState treeOf(Device *device)
{
    saveDevState tree;
    tree.name = device->name;
    tree.version = uint16_t(device->stateVersion());
    for (int i = 0; Device *child = device->child(i); ++i) tree.children.append(treeOf(child));
    Device::Registry *registry = device->registry();
    if (registry) {
        for (int i = 0; i < registry->count(); ++i) {
            const devItem &item = registry->valueAt(i);
            tree.records.insert(registry->keyAt(i), AData(item.data, item.size));
        }
    }
    return tree;
}

// Copies the device's items into a tree built from it before, in place, when its blocks are
// the tree's own and every device, name and size is where it was; otherwise builds it anew.
// Writing into blocks the heap already has spares a save the allocation and first touch of
// megabytes of fresh pages.
void refill(Device *device, saveDevState &tree)
{
    Device::Registry *registry = device->registry();
    const int records = registry ? registry->count() : 0;
    int children = 0;
    while (device->child(children)) ++children;
    bool same =
        tree.name == device->name && tree.records.count() == records && tree.children.count() == children;
    for (int i = 0; same && i < records; ++i) {
        const AData &held = tree.records.valueAt(i);
        same = tree.records.keyAt(i) == registry->keyAt(i) && held.size() == registry->valueAt(i).size &&
               (held.isEmpty() || held.refCount() == 1);
    }
    if (!same) {
        tree = treeOf(device);
        return;
    }
    tree.version = uint16_t(device->stateVersion());
    for (int i = 0; i < children; ++i) refill(device->child(i), tree.children[i]);
    for (int i = 0; i < records; ++i) {
        const devItem &item = registry->valueAt(i);
        if (item.size > 0) std::memcpy(tree.records[registry->keyAt(i)].data(), item.data, size_t(item.size));
    }
}

// The saved state of child i of device: the n-th device of a name takes the n-th saved state
// of that name, so devices that share a name each get their own. Null when there is none.
const saveDevState *savedChild(Device *device, int i, const saveDevState &saved)
{
    Device *child = device->child(i);
    int seen = 0;
    for (int k = 0; k < i; ++k)
        if (device->child(k)->name == child->name) ++seen;
    for (const saveDevState &entry : saved.children)
        if (entry.name == child->name && seen-- == 0) return &entry;
    return nullptr;
}

// Whether the saved tree holds every device and every state item of the machine. The
// checksum covers the records' bytes but not their names, so a damaged name would otherwise
// leave that device or item as it was while the load reports success.
bool coversMachine(Device *device, const saveDevState &saved)
{
    Device::Registry *registry = device->registry();
    for (int i = 0; registry && i < registry->count(); ++i) {
        if (saved.records.indexOf(registry->keyAt(i)) < 0) {
            aLog("Fatal::> SaveStation - no state of " + device->fullPath() + "@" + registry->keyAt(i));
            return false;
        }
    }
    for (int i = 0; device->child(i); ++i) {
        const saveDevState *match = savedChild(device, i, saved);
        if (!match) {
            aLog("Fatal::> SaveStation - not find node: " + device->child(i)->name);
            return false;
        }
        if (!coversMachine(device->child(i), *match)) return false;
    }
    return true;
}

bool applyTree(Device *device, const saveDevState &saved)
{
    for (int i = 0; Device *child = device->child(i); ++i) {
        const saveDevState *match = savedChild(device, i, saved);
        if (!match || !applyTree(child, *match)) return false;
    }
    return device->loadState(saved.records, saved.version);
}

uint32_t recordCrc(const AData &record)
{
    return recordCrc32(record.constData(), record.size());
}

uint32_t crcOf(const saveDevState &tree)
{
    uint32_t crc = 0;
    for (int i = 0; i < tree.records.count(); ++i) crc ^= recordCrc(tree.records.valueAt(i));
    for (const saveDevState &child : tree.children) crc ^= crcOf(child);
    return crc;
}

} // namespace

saveDevState saveStation::buildTree(Device *root, const AString &path)
{
    Device *device = root ? root->findChild(path) : nullptr;
    if (!device) return saveDevState();
    return treeOf(device);
}

bool saveStation::updateState(Platform *root, const AString &path, const saveDevState &saved)
{
    if (!root) return false;
    Device *device = root->findChild(path);
    if (!device) {
        aLog("Fatal::> SaveStation - not find node: " + path);
        return false;
    }
    // All or nothing: a tree that misses a device or an item of the machine is refused before
    // anything is applied.
    return coversMachine(device, saved) && applyTree(device, saved);
}

void saveStation::refillTree(Device *root, saveDevState &tree)
{
    if (root)
        refill(root, tree);
    else
        tree = saveDevState();
}

uint32_t saveStation::treeCrc(const saveDevState &tree)
{
    return crcOf(tree);
}

// ---- writing a tree ----

bool saveStation::saveState(const saveDevState *tree, const saveDevState *old)
{
    if (!tree || !isOpen()) return false;
    batch.clear();
    batchAt = target->size();
    batching = true;
    bool ok = saveStateAt(*tree, old, 0);
    batching = false;
    // A failed tree is cut off by the caller; what it left unwritten is dropped.
    ok = ok && flushBatch();
    batch.clear();
    return ok;
}

bool saveStation::saveStateAt(const saveDevState &tree, const saveDevState *old, int depth)
{
    if (depth > MaxTreeDepth) {
        aLog("saveState fail >>> the device tree is too deep at " + quoted(tree.name));
        return false;
    }
    const bool delta = old != nullptr;
    // A reader applies a delta only to a device of the same name and layout version, so a
    // delta against anything else would be a state that never loads.
    if (delta && (!(old->name == tree.name) || old->version != tree.version)) {
        aLog(AString::format("saveState fail >>> incompatible version old = %d new = %d", old->version,
                             tree.version));
        aLog(quoted(old->name) + " " + quoted(tree.name));
        return false;
    }
    const int64_t start = appendPosition();
    const uint32_t value = (delta ? DeltaChunk : 0) | uint32_t(tree.version) << 16;
    if (!writeChunk(kTagDev, value, tree.name, AData())) return false;

    for (int i = 0; i < tree.children.count(); ++i) {
        const saveDevState &child = tree.children[i];
        if (!delta) {
            if (!saveStateAt(child, nullptr, depth + 1)) {
                aLog("saveState fail >>> in " + quoted(tree.name));
                return false;
            }
            continue;
        }
        if (old->children.count() != tree.children.count() || !(old->children[i].name == child.name)) {
            aLog("saveState fail >>> incompatible child lists");
            aLog(quoted(tree.name) + " " + quoted(child.name));
            return false;
        }
        if (!saveStateAt(child, &old->children[i], depth + 1)) return false;
    }
    if (delta && old->records.count() != tree.records.count()) {
        aLog(AString::format("saveState fail >>> incompatible cnt_old = %d cnt new = %d",
                             old->records.count(), tree.records.count()));
        return false;
    }

    for (int i = 0; i < tree.records.count(); ++i) {
        const AString &key = tree.records.keyAt(i);
        const AData &record = tree.records.valueAt(i);
        if (record.size() > MaxRecordBytes) {
            aLog(AString::format("saveState fail >>> record size = %d", record.size()));
            aLog(quoted(tree.name) + " " + quoted(key));
            return false;
        }
        if (!delta) {
            if (record.isEmpty()) {
                if (!writeChunk(kTagRec, 0, key, AData())) return false;
                continue;
            }
            const AData packed = packDataFast(record.constData(), record.size());
            if (!writeChunk(kTagRec, 0, key, packed)) return false;
            const AData back = unpackData(packed.constData(), packed.size(), record.size());
            if (back != record) {
                aLog(AString::format(
                    "saveState fail >>> compression! precompree size = %d decompress size = %d",
                    record.size(), back.size()));
                aLog(tree.name + " " + key);
                return false;
            }
            continue;
        }
        const int at = old->records.indexOf(key);
        if (at < 0) {
            aLog("saveState fail >>> old data not contain");
            aLog(quoted(tree.name) + " " + quoted(key));
            return false;
        }
        const AData &before = old->records.valueAt(at);
        if (record.isEmpty()) {
            if (!before.isEmpty()) {
                aLog("saveState fail >>> old data not empty");
                aLog(quoted(tree.name) + " " + quoted(key));
                return false;
            }
            if (!writeChunk(kTagRec, DeltaChunk, key, AData())) return false;
            continue;
        }
        if (before.size() != record.size()) {
            aLog(AString::format("saveState fail >>> old size = %d new size = %d", before.size(),
                                 record.size()));
            aLog(quoted(tree.name) + " " + quoted(key));
            return false;
        }
        const AData patch = makeDelta(record.constData(), record.size(), before.constData());
        if (!writeChunk(kTagRec, DeltaChunk, key, patch)) return false;
        // Applied to the old record the delta must give the new one, and applied once more
        // (to what is now a copy of the new record) the old one again.
        // The check runs on the first bytes of a buffer that only ever grows, so records of
        // different sizes never clear or reallocate it.
        const int32_t n = record.size();
        if (deltaCheck.size() < n) deltaCheck.resize(n);
        uint8_t *check = deltaCheck.data();
        std::memcpy(check, before.constData(), size_t(n));
        const bool forwardOk = applyDelta(patch.constData(), patch.size(), check, n);
        const bool matchesNew = forwardOk && std::memcmp(check, record.constData(), size_t(n)) == 0;
        const bool backwardOk = matchesNew && applyDelta(patch.constData(), patch.size(), check, n) &&
                                std::memcmp(check, before.constData(), size_t(n)) == 0;
        if (!backwardOk) {
            aLog("saveState fail >>> compression!");
            aLog(tree.name + " " + key);
            return false;
        }
    }

    const int64_t end = appendPosition();
    if (end - start > int64_t(UINT32_MAX)) {
        aLog("saveState fail >>> the state of " + quoted(tree.name) + " is too large");
        return false;
    }
    saveStateChunk head;
    head.tag = kTagDev;
    head.value = value;
    head.headerLength = uint32_t(tree.name.length());
    head.totalLength = uint32_t(end - start);
    return rewriteHead(start, head);
}

// ---- reading a tree ----

bool saveStation::readDevState(const chunkEntry &dev, saveDevState &tree)
{
    if (!isOpen()) return false;
    treeBytes = 0;
    return readDevStateAt(dev, tree, 0);
}

bool saveStation::readDevStateAt(const chunkEntry &dev, saveDevState &tree, int depth)
{
    if (depth > MaxTreeDepth || dev.head.tag != kTagDev) return false;
    const bool delta = (dev.head.value & DeltaChunk) != 0;
    const uint16_t version = uint16_t(dev.head.value >> 16);
    const AString name = readChunkHeader(dev);
    if (delta) {
        if (!(name == tree.name) || version != tree.version) return false;
    } else {
        if (!tree.isEmpty()) return false;
        tree.name = name;
        tree.version = version;
    }

    const ATArray<chunkEntry> list = readChunkList(dev);
    ATArray<AString> patched;
    for (const chunkEntry &entry : list) {
        if (entry.head.tag != kTagDev) continue;
        if (((entry.head.value & DeltaChunk) != 0) != delta) return false;
        if (!delta) {
            saveDevState child;
            if (!readDevStateAt(entry, child, depth + 1)) return false;
            tree.children.append(child);
            continue;
        }
        // The n-th chunk of a name patches the n-th child of that name, so devices that
        // share a name each get their own delta.
        const AString childName = readChunkHeader(entry);
        int seen = 0;
        for (int i = 0; i < patched.count(); ++i)
            if (patched[i] == childName) ++seen;
        patched.append(childName);
        int found = -1;
        for (int i = 0; i < tree.children.count() && found < 0; ++i) {
            if (tree.children[i].name == childName && seen-- == 0) found = i;
        }
        if (found < 0 || !readDevStateAt(entry, tree.children[found], depth + 1)) return false;
    }

    for (const chunkEntry &entry : list) {
        if (entry.head.tag != kTagRec) continue;
        const AString key = readChunkHeader(entry);
        const AData payload = readChunkData(entry);
        if ((entry.head.value & DeltaChunk) == 0) {
            if (delta) return false;
            if (payload.isEmpty()) {
                tree.records.insert(key, AData());
                continue;
            }
            const int64_t room = std::min<int64_t>(MaxRecordBytes, MaxTreeBytes - treeBytes);
            if (room <= 0) return false;
            const AData record = unpackData(payload.constData(), payload.size(), int(room));
            if (record.isEmpty() || record.size() > room) return false;
            treeBytes += record.size();
            tree.records.insert(key, record);
            continue;
        }
        if (!delta) return false;
        const int at = tree.records.indexOf(key);
        if (at < 0) return false;
        AData &record = tree.records[key];
        if (payload.isEmpty()) {
            if (!record.isEmpty()) return false;
            continue;
        }
        if (!applyDelta(payload.constData(), payload.size(), record.data(), record.size())) return false;
    }
    return true;
}
