/*
 * Finds, lists and reads the files of an Opera volume through the adapter that holds it. A lookup
 * starts at the record rootEntry builds from the volume header, and walkPath descends by listing
 * one directory after another with readDirectory. Records are variant maps, and avatar, subsize
 * and subcount are all that is needed to list a directory. Open files live in a handle table owned
 * by the caller, where each state carries its own position, so every read seeks afresh. The public
 * operations that touch the medium hold a rawPositionKeeper, while rootEntry, readDirectory and
 * walkPath move the position and leave restoring it to their caller.
 */
#include "media/opera_fs.h"

#include <algorithm>
#include <cstring>

namespace {

// Puts the raw file position back on every path out of a file-system operation, so directory
// and file reads can be interleaved with sector reads of the same adapter.
class rawPositionKeeper {
public:
    explicit rawPositionKeeper(dumpAdapter &medium) : file(medium.fileProto()), saved(file->pos()) {}
    ~rawPositionKeeper()
    {
        // A negative saved position is no place to return to, so the file then stays where it is.
        if (saved >= 0) file->seek(saved);
    }

private:
    // Must stay declared before saved: members are initialised in this order, and saved is
    // obtained through file.
    AFileProto *file;
    int64_t saved;
};

// A missing key reads as 0, so callers cannot tell it from a stored 0.
int64_t field(const AVariantMap &record, const char *key)
{
    const int i = record.indexOf(AString(key));
    return i < 0 ? 0 : record.valueAt(i).toInt();
}

} // namespace

// Takes an offset relative to block 0 of the volume. Negative offsets are refused before the
// origin is added, since with a non-zero origin they could land on bytes in front of the volume.
bool operaFileSystem::seekBlockByte(int64_t offset)
{
    if (offset < 0) return false;
    return medium.seek(layout.origin + offset);
}

bool operaFileSystem::rootEntry(AVariantMap &record)
{
    uint8_t header[HeaderSize];
    if (!seekBlockByte(0) || medium.read(header, HeaderSize) != HeaderSize) return false;
    // Drops whatever the caller's map held, so no keys of another entry survive in the root
    // record.
    record = AVariantMap();
    record.insert("type", AVariant("dir"));
    if (layout.discRecords) {
        // The header stores the index of the last copy, so 0 means one copy. Widening before the
        // addition keeps FFFFFFFF from wrapping to 0.
        record.insert("avatar-count", AVariant(int64_t(word(header + 96)) + 1));
        record.insert("avatar", AVariant(int64_t(word(header + 100))));
        record.insert("subcount", AVariant(int64_t(word(header + 88))));
        record.insert("subsize", AVariant(int64_t(word(header + 92))));
    } else {
        record.insert("avatar", AVariant(int64_t(word(header + 100))));
        record.insert("subsize", AVariant(int64_t(word(header + 92))));
        record.insert("subcount", AVariant(int64_t(word(header + 88))));
    }
    return true;
}

// Reads the fixed 72 bytes of an entry without any check of its own; readDirectory makes sure they
// lie inside the block first.
AVariantMap operaFileSystem::decodeEntry(const uint8_t *entry) const
{
    const uint32_t flags = word(entry);
    char name[NameSize + 1];
    std::memcpy(name, entry + 32, NameSize);
    name[NameSize] = 0; // a 32-byte name has no terminator of its own
    AVariantMap record;
    record.insert("type", AVariant((flags & IsDirectory) ? "dir" : "file"));
    if (layout.discRecords) record.insert("avatar-count", AVariant(int64_t(word(entry + 64)) + 1));
    record.insert("avatar", AVariant(int64_t(word(entry + 68))));
    record.insert("subsize", AVariant(int64_t(word(entry + 12))));
    record.insert("subcount", AVariant(int64_t(word(entry + 20))));
    record.insert("size", AVariant(int64_t(word(entry + 16))));
    record.insert("flags", AVariant(int64_t(flags)));
    record.insert("name", AVariant(AString::fromLocal8(name)));
    return record;
}

// Walks the directory's chain of blocks with one reused buffer. Damage met on the way ends the
// walk but keeps the entries decoded so far, so an empty result may mean a refused record, a
// failed read or a directory without entries.
AVariantMap operaFileSystem::readDirectory(const AVariantMap &directory)
{
    AVariantMap listing;
    const int64_t avatar = field(directory, "avatar");
    const int64_t subsize = field(directory, "subsize");
    const int64_t subcount = field(directory, "subcount");
    // Also refuses a record without the key, as that reads as 0. The lower bound makes the header
    // words readable, the upper one keeps the narrowing to 32 bits below exact.
    if (subsize < DirectoryHeaderSize || subsize > MaxDirectoryBlock) return listing;
    // A block count of 0 means the volume's extent is unknown and turns this check off, as it does
    // for the chain below.
    if (avatar < 0 || (layout.blockCount > 0 && avatar >= layout.blockCount)) return listing;
    const int64_t volumeBytes = layout.blockCount * layout.blockSize;
    const int64_t first = avatar * layout.blockSize;
    if (!seekBlockByte(first)) return listing;

    AData block;
    block.resize(int32_t(subsize));
    uint8_t *bytes = block.data();
    ATSet<int64_t> visited; // chain indices read so far; block 0 is always the first
    visited.insert(0);
    int64_t blocksRead = 1;
    bool decodedAny = false;
    uint32_t lastFlags = 0;
    for (;;) {
        if (medium.read(bytes, int(subsize)) != subsize) break;
        const int64_t end = word(bytes + 12);
        int64_t e = word(bytes + 16);
        // The block has no entries. As the first block this ends the listing; after decoded
        // entries, the chain is still followed through its next index.
        if (e > end) {
            if (!decodedAny) break;
        } else {
            for (;;) {
                // The entry's length in 64 bits: a damaged copy count cannot wrap it into the block.
                if (e < DirectoryHeaderSize || e + EntrySize > subsize) break;
                // The copy list stretches an entry: a last copy index of 0 gives 72 bytes, an
                // index of 2 gives 80.
                const int64_t length = EntrySize + 4 * int64_t(word(bytes + e + 64));
                if (e + length > subsize) break;
                AVariantMap record = decodeEntry(bytes + e);
                const AString name = record.valueAt(record.indexOf("name")).toString();
                // Every entry is appended, so a directory holding one name twice lists both.
                listing.insertMulty(name, AVariant(record));
                lastFlags = word(bytes + e);
                decodedAny = true;
                e += length;
                // Both flags end this block, but only LastInDirectory also ends the chain after
                // the loop.
                if (lastFlags & (LastInDirectory | LastInBlock)) break;
                if (e > end) break;
            }
        }
        if (lastFlags & LastInDirectory) break;
        const uint32_t next = word(bytes);
        if (next == NoNextBlock || blocksRead >= subcount) break;
        // Indices from 80000000 up turn negative here and are refused with the repeated ones.
        const int64_t k = int64_t(int32_t(next));
        if (k < 0 || visited.contains(k)) break;
        // Chain indices count directory blocks from the first one, not volume blocks. With
        // 2048-byte blocks, avatar 10 and index 3 give 20480 + 6144 = 26624.
        const int64_t offset = first + subsize * k;
        if (volumeBytes > 0 && offset >= volumeBytes) break;
        visited.insert(k);
        if (!seekBlockByte(offset)) break;
        ++blocksRead;
    }
    return listing;
}

// On success record holds the last directory reached, or is unchanged when the range is empty. On
// failure it is left at the directory where the walk stopped.
bool operaFileSystem::walkPath(AVariantMap &record, const dumpPath &path, int first, int count)
{
    for (int d = first; d < count; ++d) {
        const AVariantMap listing = readDirectory(record);
        const int i = listing.indexOf(path[d]);
        if (i < 0) return false;
        const AVariantMap found = listing.valueAt(i).toMap();
        if (found.valueAt(found.indexOf("type")).toString() != "dir") return false;
        if (layout.discRecords) {
            record = found;
        } else {
            // A ROM walk keeps only the directory's place and shape.
            AVariantMap place;
            place.insert("avatar", AVariant(field(found, "avatar")));
            place.insert("subsize", AVariant(field(found, "subsize")));
            place.insert("subcount", AVariant(field(found, "subcount")));
            record = place;
        }
    }
    return true;
}

// Every path element must be a directory here, and an empty path lists the root. A path that
// cannot be resolved gives an empty map, just like an empty directory.
AVariantMap operaFileSystem::listDirectory(const dumpPath &path)
{
    rawPositionKeeper keep(medium);
    AVariantMap record;
    if (!rootEntry(record)) return AVariantMap();
    if (!walkPath(record, path, 0, path.count())) return AVariantMap();
    return readDirectory(record);
}

AVariant operaFileSystem::findEntry(const dumpPath &path)
{
    rawPositionKeeper keep(medium);
    AVariantMap record;
    if (!rootEntry(record)) return AVariant();
    if (path.count() == 0) return AVariant(record);
    // Stops one element short, because the last one may name a file, which walkPath would reject.
    if (!walkPath(record, path, 0, path.count() - 1)) return AVariant();
    const AVariantMap listing = readDirectory(record);
    const int i = listing.indexOf(path[path.count() - 1]);
    if (i < 0) return AVariant();
    return listing.valueAt(i);
}

// Registers a file record under a new handle without reading the medium. Directories, and thus the
// root record, are refused with -1.
int operaFileSystem::openFile(ATHash<int, AVariant> &files, const AVariant &entry)
{
    if (entry.type() != AVariant::Map) return -1;
    const AVariantMap map = entry.toMap();
    const int typeIndex = map.indexOf("type");
    if (typeIndex < 0 || map.valueAt(typeIndex).toString() != "file") return -1;
    AVariantMap state;
    if (layout.discRecords) {
        state = map;
    } else {
        state.insert("avatar", AVariant(field(map, "avatar")));
        state.insert("subsize", AVariant(field(map, "subsize")));
        state.insert("subcount", AVariant(field(map, "subcount")));
        state.insert("size", AVariant(field(map, "size")));
    }
    state.insert("pos", AVariant(int64_t(0)));
    const int handle = medium.availableHandle();
    if (handle < 0) return -1;
    files.insert(handle, AVariant(state));
    return handle;
}

// Reads from the handle's own position, treating the file as one contiguous run from its first
// copy. Returns the bytes read, 0 at the end of the file, or -1 for an unknown handle or a failed
// seek.
int operaFileSystem::readFile(ATHash<int, AVariant> &files, int handle, void *buffer, int n)
{
    const int i = files.indexOf(handle);
    if (i < 0) return -1;
    AVariantMap state = files.valueAt(i).toMap();
    const int64_t avatar = field(state, "avatar");
    const int64_t position = field(state, "pos");
    const int64_t size = field(state, "size");
    if (avatar < 0 || position < 0) return -1;
    rawPositionKeeper keep(medium);
    if (!seekBlockByte(avatar * layout.blockSize + position)) return -1;
    // Clips the request to the rest of the file: size 5000 at position 4990 turns 100 bytes into
    // 10. A negative n becomes 0.
    const int64_t want = std::max<int64_t>(0, std::min<int64_t>(n, size - position));
    const int got = want > 0 ? medium.read(buffer, int(want)) : 0;
    if (got >= 0) {
        state.insert("pos", AVariant(position + got));
        // The state is a copy, so the new position only counts once it is stored back. A failed
        // read skips this and can be retried from the same place.
        files.insert(handle, AVariant(state));
    }
    return got;
}

bool operaFileSystem::seekFile(ATHash<int, AVariant> &files, int handle, int64_t position)
{
    const int i = files.indexOf(handle);
    if (i < 0) return false;
    AVariantMap state = files.valueAt(i).toMap();
    // The position equal to the size is allowed; the next read there returns 0.
    if (position < 0 || position > field(state, "size")) return false;
    state.insert("pos", AVariant(position));
    files.insert(handle, AVariant(state));
    return true;
}

// An unknown handle gives 0, the same answer as for a file that was just opened.
int64_t operaFileSystem::posFile(const ATHash<int, AVariant> &files, int handle)
{
    const int i = files.indexOf(handle);
    return i < 0 ? 0 : field(files.valueAt(i).toMap(), "pos");
}

int64_t operaFileSystem::sizeFile(const ATHash<int, AVariant> &files, int handle)
{
    const int i = files.indexOf(handle);
    return i < 0 ? 0 : field(files.valueAt(i).toMap(), "size");
}
