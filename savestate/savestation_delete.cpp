// Deleting states. The states that stay end up back to back; a delta whose predecessor goes
// is written again as a full state. Deleting only the newest states cuts the file; any other
// deletion writes the new stack into a file beside the old one, syncs it and renames it over
// the old one, so an error on the way leaves every state where it was.
#include "acore/alog.h"
#include "savestate/detail/diagnostics.h"
#include "savestate/detail/sibling_file.h"
#include "savestate/savestation.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kTagRoot = chunkTag("ROOT");
constexpr uint32_t kTagDev = chunkTag("DEV ");

} // namespace

bool saveStation::copyRange(AFile &to, int64_t from, int64_t n)
{
    if (streamBytes(file, from, &to, to.size(), n, nullptr)) return true;
    noteError(errno);
    return false;
}

// State i as a full state at the end of the target file: a new "ROOT" head, every chunk of
// the old state except its "DEV " (the "CRC " always covers the whole tree, so it stays
// right), then the cached tree in full. The cache must hold state i.
bool saveStation::writeFullCopy(int i)
{
    const int64_t start = target->size();
    saveStateChunk root;
    root.tag = kTagRoot;
    uint8_t bytes[saveStateChunk::Size];
    root.toBytes(bytes);
    if (!appendBytes(bytes, saveStateChunk::Size)) return false;
    const ATArray<chunkEntry> chunks = readChunkList(stateIndex[i]);
    for (const chunkEntry &chunk : chunks) {
        if (chunk.head.tag == kTagDev) continue;
        if (!copyRange(*target, chunk.position, chunk.head.totalLength)) return false;
    }
    if (!saveStateAt(cache, nullptr, 0)) return false;
    const int64_t total = target->size() - start;
    if (total > int64_t(UINT32_MAX)) return false;
    root.totalLength = uint32_t(total);
    return rewriteHead(start, root);
}

void saveStation::deleteStates(const ATArray<int> &indexes)
{
    const access stack(*this, true, stayClosed);
    cachedIndex = -1;
    selectedIndex = -1;
    selectedChunks.clear();
    if (stack.held) removeStates(indexes);
}

saveStation::DeleteOutcome saveStation::deleteStates(const ATArray<stateMark> &marks)
{
    const access stack(*this, true, stayClosed);
    if (!stack.held || !isOpen()) return StackUnavailable;
    ATArray<int> indexes;
    ATSet<int> found;
    for (const stateMark &mark : marks) {
        const int i = findState(mark);
        if (i < 0 || found.indexOf(i) >= 0) {
            aLog("saveStation::: the state saved at " + quoted(mark.time) +
                 " is no longer alone in its place in " + quoted(path) + "; nothing was deleted");
            return ListOutdated;
        }
        found.insert(i);
        indexes.append(i);
    }
    return removeStates(indexes) ? Deleted : StackUnavailable;
}

bool saveStation::removeStates(const ATArray<int> &indexes)
{
    ATSet<int> remove;
    for (int index : indexes) remove.insert(index);
    cachedIndex = -1;
    selectedIndex = -1;
    selectedChunks.clear();
    const int count = stateCount();
    if (count == 0) return true;
    if (readOnly) {
        aLog("saveStation::: Can't remove states: " + path + " is open for reading only");
        noteFailure(ReadOnly);
        return false;
    }
    target = &file;

    const auto isDelta = [&](int k) { return (stateIndex[k].head.value & DeltaState) != 0; };
    // Which deletions go ahead: a state whose delta successor can't be restored stays. A
    // delta that stays while its predecessor goes is written again in full.
    std::vector<bool> deleted(size_t(count), false);
    std::vector<bool> rewrite(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        if (remove.indexOf(i) < 0) continue;
        deleted[size_t(i)] = true;
        if (i + 1 < count && isDelta(i + 1)) {
            if (restoreTree(i + 1)) {
                rewrite[size_t(i + 1)] = true;
            } else {
                deleted[size_t(i)] = false;
                aLog("saveStation::: Can't remove state " + number(i));
            }
        }
    }

    int firstDeleted = count;
    for (int i = 0; i < count && firstDeleted == count; ++i)
        if (deleted[size_t(i)]) firstDeleted = i;
    bool suffix = true;
    for (int i = firstDeleted; i < count; ++i) suffix = suffix && deleted[size_t(i)];

    ATArray<chunkEntry> kept;
    if (suffix) {
        // Only the newest states go: cutting the file is all, and a cut never harms the
        // states before it.
        const int64_t cut = firstDeleted < count ? stateIndex[firstDeleted].position : endOfStates();
        if (file.size() != cut && !cutTo(cut)) {
            aLog("saveStation::: Can't cut the file at " + number(cut));
            return false;
        }
        for (int i = 0; i < firstDeleted; ++i) kept.append(stateIndex[i]);
    } else {
        const AString destination = resolvedPath(path);
        // Each step that fails notes its error at once, before anything else can change errno.
        const auto noted = [&](bool done) {
            if (!done) noteError(errno);
            return done;
        };
        AFile out;
        const bool created = noted(createSibling(out, destination));
        const AString temporary = created ? out.fileName() : AString();
        bool ok = created && copyRange(out, 0, headEnd);
        int64_t writePos = headEnd;
        for (int i = 0; ok && i < count; ++i) {
            if (deleted[size_t(i)]) continue;
            chunkEntry entry = stateIndex[i];
            if (rewrite[size_t(i)]) {
                target = &out;
                ok = restoreTree(i) && writeFullCopy(i);
                target = &file;
                if (!ok) {
                    aLog("saveStation::: Can't resave at remove state " + number(i - 1));
                    break;
                }
                entry.head.value = 0;
                entry.head.headerLength = 0;
                entry.head.totalLength = uint32_t(out.size() - writePos);
            } else {
                if (entry.position != writePos)
                    aLog("move from " + number(entry.position) + " to " + number(writePos) + " size " +
                         number(entry.head.totalLength));
                ok = copyRange(out, entry.position, entry.head.totalLength);
            }
            entry.position = writePos;
            writePos += entry.head.totalLength;
            kept.append(entry);
        }
        ok = ok && out.size() == writePos && noted(out.sync());
        // Renamed while still open: its lock holds until the name is the stack's.
        ok = ok && noted(::rename(temporary.constData(), destination.constData()) == 0);
        out.close();
        if (!ok) {
            noteFailure(OtherError);
            if (!temporary.isEmpty()) ::unlink(temporary.constData());
            aLog("saveStation::: Can't write the file without the deleted states; nothing was deleted");
            cachedIndex = -1;
            selectedIndex = -1;
            selectedChunks.clear();
            return false;
        }
        syncDirectory(destination);
        // The new file is this station's from here on; the next operation locks it and reads
        // it again, since another station may take it as soon as the old one is let go.
        locked = false;
        file.close();
        if (!file.open(AFile::Read | AFile::Write | AFile::RegularOnly)) {
            closeRefused("saveStation::: Can't open the file again after deleting states");
            return true;
        }
    }

    stateIndex = kept;
    cachedIndex = -1;
    selectedIndex = -1;
    selectedChunks.clear();
    for (int i = 0; i < stateIndex.count(); ++i) {
        const chunkEntry &entry = stateIndex[i];
        aLog(number(i) + " " + number(entry.position) + " " + number(entry.head.totalLength) + " " +
             number(entry.position + entry.head.totalLength));
    }
    return true;
}
