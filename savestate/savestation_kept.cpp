// Replacing the temporary newest state: setting it aside in the kept file, writing it back
// into its stack, and settling at the next open what a process that ended in such a save left
// (savestate/detail/kept_state.h).
#include "savestate/detail/diagnostics.h"
#include "savestate/detail/kept_state.h"
#include "savestate/detail/record_crc.h"
#include "savestate/detail/sibling_file.h"

#include "acore/alog.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

void (*saveStation::replaceStepHook)(int step) = nullptr;

namespace {

constexpr char kKeptSign[8] = {'s', 't', 'a', 't', 'e', '-', 'k', '\0'};
constexpr uint32_t kTagRoot = chunkTag("ROOT");

void reached(int step)
{
    if (saveStation::replaceStepHook) saveStation::replaceStepHook(step);
}

void putLE(uint8_t *out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * i));
}

uint64_t getLE(const uint8_t *in, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

// Whether a file that begins with these bytes is a kept file: it holds the sign, or as much of
// it as it holds at all (a writer that ended at once leaves less).
bool beginsLikeKept(const AData &start)
{
    const int n = std::min<int>(start.size(), int(sizeof kKeptSign));
    return std::memcmp(start.constData(), kKeptSign, size_t(n)) == 0;
}

// The checksum stored at offset 12: of the head's fields after it, then of the kept state,
// whose own checksum is stateCrc.
uint32_t keptCrc(const uint8_t *head, uint32_t stateCrc)
{
    uint8_t folded[keptState::HeadBytes - 16 + 4];
    std::memcpy(folded, head + 16, keptState::HeadBytes - 16);
    putLE(folded + keptState::HeadBytes - 16, stateCrc, 4);
    return recordCrc32(folded, int64_t(sizeof folded));
}

} // namespace

AString keptFileName(const AString &stackPath)
{
    const int32_t slash = stackPath.lastIndexOf(stackPath.length(), '/');
    const AString folder = slash < 0 ? AString() : stackPath.mid(0, slash + 1);
    const AString name = slash < 0 ? stackPath : stackPath.mid(slash + 1, stackPath.length() - slash - 1);
    return folder + AFile::fitName(name, ".kept");
}

bool saveStation::keepTemporaryAside(keptState &kept)
{
    const int last = stateIndex.count() - 1;
    kept.entry = stateIndex[last];
    const int64_t at = kept.entry.position;
    const int64_t length = kept.entry.head.totalLength;
    if (last > 0) stateIndex[last - 1].head.toBytes(kept.before);
    // Every state begins after the file's head, so there are always 16 bytes before it.
    if (!file.seek(at - keptState::IdentityBytes) || !readWhole(file, kept.lead, keptState::IdentityBytes)) {
        aLog("Fatal::> SaveStation - can't save! can't read the stack before " + number(at));
        return false;
    }

    const AString stack = resolvedPath(path);
    const AString name = keptFileName(stack);
    // Only a kept file of this stack's may stand there (one whose removal failed); anything
    // else is the user's and stays.
    struct stat info;
    if (::lstat(name.constData(), &info) == 0) {
        AFile old(name);
        const bool ours = S_ISREG(info.st_mode) && old.open(AFile::Read | AFile::RegularOnly) &&
                          beginsLikeKept(readFileData(&old, int(sizeof kKeptSign)));
        if (!ours) {
            aLog("Fatal::> SaveStation - can't save! " + quoted(name) +
                 " stands where the temporary state would be set aside");
            return false;
        }
    }

    uint8_t head[keptState::HeadBytes] = {};
    std::memcpy(head, kKeptSign, sizeof kKeptSign);
    putLE(head + 8, keptState::LayoutVersion, 4);
    putLE(head + 16, uint64_t(at), 8);
    putLE(head + 24, uint64_t(length), 8);
    std::memcpy(head + 32, kept.before, keptState::IdentityBytes);
    std::memcpy(head + 48, kept.lead, keptState::IdentityBytes);

    // The state is copied first, then the head gets its checksum; a file whose copy did not
    // finish never has a checksum that fits.
    AFile out(name);
    uint32_t crc = recordCrc32(nullptr, 0);
    const int64_t half = length / 2;
    bool ok = out.open(AFile::Read | AFile::Write | AFile::Truncate | AFile::RegularOnly) &&
              writeWhole(out, head, keptState::HeadBytes) &&
              streamBytes(file, at, &out, keptState::HeadBytes, half, &crc);
    if (ok) reached(KeptPartlyWritten);
    ok = ok && streamBytes(file, at + half, &out, keptState::HeadBytes + half, length - half, &crc);
    putLE(head + 12, keptCrc(head, crc), 4);
    ok = ok && out.seek(0) && writeWhole(out, head, keptState::HeadBytes) && out.sync();
    const int error = errno;
    out.close();
    if (!ok) {
        noteError(error);
        AFile::unlinkName(name);
        aLog("Fatal::> SaveStation - can't save! can't set the temporary state aside in " + quoted(name) +
             ": " + AString(std::strerror(error)));
        return false;
    }
    // The name must be on the disk before the stack is cut.
    syncDirectory(stack);
    reached(KeptWritten);
    return true;
}

bool saveStation::putTemporaryBack(const keptState &kept)
{
    target = &file;
    const AString name = keptFileName(resolvedPath(path));
    const int64_t at = kept.entry.position;
    const int64_t length = kept.entry.head.totalLength;
    // Written as a save writes a state: the length in its head comes last, so a process that
    // ends on the way leaves an incomplete tail, and the kept file settles it at the next open.
    saveStateChunk unfinished = kept.entry.head;
    unfinished.totalLength = 0;
    uint8_t head[saveStateChunk::Size];
    unfinished.toBytes(head);
    constexpr int64_t from = keptState::HeadBytes;
    constexpr int64_t headSize = saveStateChunk::Size;
    const int64_t half = headSize + (length - headSize) / 2;
    AFile source(name);
    bool ok = source.open(AFile::Read | AFile::RegularOnly) && cutTo(at) && writeAt(at, head, headSize) &&
              streamBytes(source, from + headSize, &file, at + headSize, half - headSize, nullptr);
    if (ok) reached(PutBackPartly);
    kept.entry.head.toBytes(head);
    ok = ok && streamBytes(source, from + half, &file, at + half, length - half, nullptr) && file.sync() &&
         writeAt(at, head, headSize) && file.sync();
    const int error = errno;
    source.close();
    if (!ok) {
        cutTo(at);
        aLog("Fatal::> SaveStation - can't put the temporary state back at " + number(at) + ": " +
             AString(std::strerror(error)) + "; it stays in " + quoted(name) +
             " until the stack is opened again");
        return false;
    }
    file.seek(at + length);
    stateIndex.append(kept.entry);
    if (!AFile::unlinkName(name)) aLog("saveStation::: can't remove " + quoted(name));
    return true;
}

void saveStation::settleKeptFile()
{
    const AString name = keptFileName(resolvedPath(path));
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    AFile kept(name);
    if (!kept.open(AFile::Read | AFile::RegularOnly)) return;
    const AData head = readFileData(&kept, keptState::HeadBytes);
    // A file of the user's that only shares the name stays as it is.
    if (!beginsLikeKept(head)) return;
    const auto drop = [&](const char *why) {
        kept.close();
        // A stack that cannot be written keeps everything beside it as it is.
        if (readOnly) return;
        if (AFile::unlinkName(name))
            aLog("saveStation::open: removed " + quoted(name) + ": " + AString(why));
        else
            aLog("saveStation::open: can't remove " + quoted(name) + ": " + AString(std::strerror(errno)));
    };

    const uint8_t *h = head.constData();
    // A layout this program does not know is not its to judge.
    if (head.size() == keptState::HeadBytes && getLE(h + 8, 4) != keptState::LayoutVersion) return;
    const bool whole = head.size() == keptState::HeadBytes && getLE(h + 24, 8) >= saveStateChunk::Size &&
                       getLE(h + 24, 8) <= UINT32_MAX &&
                       kept.size() == keptState::HeadBytes + int64_t(getLE(h + 24, 8));
    if (!whole) {
        drop("the save that wrote it ended before it touched the stack");
        return;
    }
    const int64_t at = int64_t(getLE(h + 16, 8));
    const int64_t length = int64_t(getLE(h + 24, 8));
    if (endOfStates() != at) {
        drop("the stack holds the temporary state it kept, or the state that replaced it");
        return;
    }
    uint8_t before[keptState::IdentityBytes] = {};
    if (!stateIndex.isEmpty()) stateIndex[stateIndex.count() - 1].head.toBytes(before);
    uint8_t lead[keptState::IdentityBytes] = {};
    const bool leadRead = at >= keptState::IdentityBytes && file.seek(at - keptState::IdentityBytes) &&
                          readWhole(file, lead, keptState::IdentityBytes);
    if (!leadRead || std::memcmp(before, h + 32, keptState::IdentityBytes) != 0 ||
        std::memcmp(lead, h + 48, keptState::IdentityBytes) != 0) {
        drop("it was kept from another stack");
        return;
    }
    if (readOnly) {
        aLog("saveStation::open: the temporary state kept in " + quoted(name) +
             " goes back into the stack once the stack can be written");
        return;
    }
    uint8_t rootBytes[saveStateChunk::Size] = {};
    uint32_t crc = recordCrc32(nullptr, 0);
    keptState state;
    state.entry.position = at;
    const bool intact = kept.seek(keptState::HeadBytes) && readWhole(kept, rootBytes, saveStateChunk::Size) &&
                        streamBytes(kept, keptState::HeadBytes, nullptr, 0, length, &crc) &&
                        keptCrc(h, crc) == getLE(h + 12, 4);
    state.entry.head = saveStateChunk::fromBytes(rootBytes);
    if (!intact || state.entry.head.tag != kTagRoot || int64_t(state.entry.head.totalLength) != length) {
        drop("it is damaged");
        return;
    }
    kept.close();
    aLog("saveStation::open: putting back the temporary state that a save which did not finish took off at " +
         number(at));
    // Until it is back, nothing else may change the stack: the kept file would no longer fit.
    if (!putTemporaryBack(state)) readOnly = true;
}
