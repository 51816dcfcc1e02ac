/*
 * Builds disc, ROM and NVRAM images in memory and serves bytes through a file interface. A volume
 * takes two passes over one shared Layout: the first reserves block numbers for all directories,
 * the second appends file data and writes directory blocks, which can then name their children's
 * blocks. The volume header comes last, since it records the final block count. The other builders
 * wrap a finished volume, patch one, or fill a buffer directly.
 */
#include "testsupport/synthetic_media.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace synth {

// Does no bounds check: the four bytes from at must exist. Bytes 12 34 56 78 (hex) give
// 0x12345678.
uint32_t getWord(const Bytes &bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

void putWord(Bytes &bytes, size_t at, uint32_t value)
{
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    bytes[at] = uint8_t(value >> 24);
    bytes[at + 1] = uint8_t(value >> 16);
    bytes[at + 2] = uint8_t(value >> 8);
    bytes[at + 3] = uint8_t(value);
}

// Grows the vector first, with zeros in any gap, so blocks can be written in any order. Bytes
// already past the written range stay.
void putBytes(Bytes &bytes, size_t at, const Bytes &what)
{
    if (bytes.size() < at + what.size()) bytes.resize(at + what.size());
    std::copy(what.begin(), what.end(), bytes.begin() + at);
}

namespace {

struct Entry {
    bool directory = false;
    std::string name;
    uint32_t size = 0;
    uint32_t blocks = 0;
    uint32_t subsize = 0;
    std::vector<uint32_t> copies;
};

// State shared by both passes. next only moves forward, and the image may be shorter than next
// blocks until the data is written. Counting starts at 1 because block 0 is the header.
struct Layout {
    uint32_t blockSize;
    uint32_t next = 1; // next free block
    Bytes image;
};

// An entry with one copy takes 72 bytes and each further copy adds a 4-byte block number: three
// copies take 80.
uint32_t entryLength(int avatars)
{
    return 72 + 4 * uint32_t(avatars - 1);
}

// Packs the entry lengths into directory blocks; returns the entry index each block starts at.
std::vector<size_t> packBlocks(const std::vector<int> &avatars, uint32_t blockSize, int perBlock)
{
    // Entry 0 opens block 0 even when there are no entries, so an empty directory still gets one
    // block.
    std::vector<size_t> starts{0};
    uint32_t used = 20;
    int inBlock = 0;
    for (size_t i = 0; i < avatars.size(); ++i) {
        const uint32_t length = entryLength(avatars[i]);
        // A new block is opened only when the current one holds something, so none is left without
        // entries. With 2048-byte blocks and one-copy entries, 28 fit (20 + 28 * 72 = 2036) and
        // the 29th starts the next block.
        if (inBlock > 0 && (used + length > blockSize || (perBlock > 0 && inBlock == perBlock))) {
            starts.push_back(i);
            used = 20;
            inBlock = 0;
        }
        used += length;
        ++inBlock;
    }
    return starts;
}

// Rounds up: at 2048 bytes a block, 2049 bytes take 2 blocks and 0 bytes take none.
uint32_t blocksFor(size_t bytes, uint32_t blockSize)
{
    return uint32_t((bytes + blockSize - 1) / blockSize);
}

// Reserves blocks for the directory and, recursively, its subdirectories (breadth first).
struct DirPlan {
    // Points into the caller's tree, which must outlive the plan.
    const OperaDir *dir;
    uint32_t blocks;
    std::vector<uint32_t> copies;
    // children[i] belongs to dir->dirs[i]; writeDir pairs them by index.
    std::vector<DirPlan> children;
};

// Reserves all copies of a directory, then each subdirectory with its whole subtree before the
// next sibling. Subdirectories are listed before files, as in writeDir, so that both passes pack
// the same entries into the same number of blocks. A one-block directory with two copies, met when
// next is 1, gets blocks 1 and 2 and leaves next at 3.
DirPlan planDirs(const OperaDir &dir, Layout &layout)
{
    std::vector<int> avatars;
    for (const auto &d : dir.dirs) avatars.push_back(d.avatars);
    for (const auto &f : dir.files) avatars.push_back(f.avatars);
    DirPlan plan{&dir, uint32_t(packBlocks(avatars, layout.blockSize, dir.entriesPerBlock).size()), {}, {}};
    for (int c = 0; c < dir.avatars; ++c) {
        plan.copies.push_back(layout.next);
        layout.next += plan.blocks;
    }
    for (const auto &d : dir.dirs) plan.children.push_back(planDirs(d, layout));
    return plan;
}

// Appends this directory's file data, writes its own blocks, then descends. The children's block
// numbers come from the plan, so a parent can be written before them.
void writeDir(const DirPlan &plan, Layout &layout)
{
    const OperaDir &dir = *plan.dir;
    std::vector<Entry> entries;
    for (size_t i = 0; i < dir.dirs.size(); ++i) {
        Entry e;
        e.directory = true;
        e.name = dir.dirs[i].name;
        e.blocks = plan.children[i].blocks;
        e.size = e.blocks * layout.blockSize;
        e.subsize = layout.blockSize;
        e.copies = plan.children[i].copies;
        entries.push_back(e);
    }
    for (const auto &f : dir.files) {
        Entry e;
        e.name = f.name;
        e.size = uint32_t(f.data.size());
        e.blocks = blocksFor(f.data.size(), layout.blockSize);
        e.subsize = layout.blockSize;
        // Each copy gets its own blocks and a full set of the data. An empty file reserves
        // nothing, so its copies name a block that the next file may also start at.
        for (int c = 0; c < f.avatars; ++c) {
            e.copies.push_back(layout.next);
            putBytes(layout.image, size_t(layout.next) * layout.blockSize, f.data);
            layout.next += e.blocks;
        }
        entries.push_back(e);
    }
    std::vector<int> avatars;
    for (const auto &e : entries) avatars.push_back(int(e.copies.size()));
    const std::vector<size_t> starts = packBlocks(avatars, layout.blockSize, dir.entriesPerBlock);

    Bytes blocks(size_t(plan.blocks) * layout.blockSize, 0);
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t base = k * layout.blockSize;
        const size_t from = starts[k];
        const size_t to = k + 1 < starts.size() ? starts[k + 1] : entries.size();
        // Links count blocks within the directory, not the volume, and all ones means none. Three
        // blocks have next links 1, 2, none and previous links none, 0, 1.
        putWord(blocks, base + 0, k + 1 < starts.size() ? uint32_t(k + 1) : 0xFFFFFFFFu);
        putWord(blocks, base + 4, k > 0 ? uint32_t(k - 1) : 0xFFFFFFFFu);
        putWord(blocks, base + 8, 0);
        putWord(blocks, base + 16, 20);
        size_t at = 20;
        for (size_t i = from; i < to; ++i) {
            const Entry &e = entries[i];
            uint32_t flags = e.directory ? 7u : 2u;
            // The last entry of a block and the last of the directory carry separate marks; the
            // final entry has both, so a directory's only file has flags 0xC0000002.
            if (i + 1 == to) flags |= 0x40000000u;
            if (i + 1 == entries.size()) flags |= 0x80000000u;
            putWord(blocks, base + at + 0, flags);
            putWord(blocks, base + at + 4, uint32_t(0x1000 + i));
            putWord(blocks, base + at + 8, e.directory ? 0x2A646972u : 0x66696C65u);
            putWord(blocks, base + at + 12, e.subsize);
            putWord(blocks, base + at + 16, e.size);
            putWord(blocks, base + at + 20, e.blocks);
            putWord(blocks, base + at + 24, 0);
            putWord(blocks, base + at + 28, 0);
            // Names are cut at 32 bytes and padded with zeros; a name of exactly 32 bytes has no
            // terminator.
            Bytes name(32, 0);
            std::memcpy(name.data(), e.name.data(), std::min<size_t>(32, e.name.size()));
            putBytes(blocks, base + at + 32, name);
            putWord(blocks, base + at + 64, uint32_t(e.copies.size() - 1));
            for (size_t c = 0; c < e.copies.size(); ++c) putWord(blocks, base + at + 68 + 4 * c, e.copies[c]);
            // Ends at the first unused byte of the block, which the block header records: two
            // one-copy entries give 20 + 2 * 72 = 164.
            at += entryLength(int(e.copies.size()));
        }
        // An empty directory's block says so by an end before its first entry.
        putWord(blocks, base + 12, to > from ? uint32_t(at) : 0);
    }
    for (uint32_t copy : plan.copies) putBytes(layout.image, size_t(copy) * layout.blockSize, blocks);
    for (const auto &child : plan.children) writeDir(child, layout);
}

} // namespace

// The plan must cover the whole tree before writing starts, because files take their blocks from
// where the directories end. The root is planned first, so its first copy is at block 1.
Bytes buildOperaVolume(const OperaVolume &volume, OperaPlacement *placement)
{
    Layout layout{volume.blockSize, 1, {}};
    layout.image.assign(volume.blockSize, 0);
    const DirPlan root = planDirs(volume.root, layout);
    writeDir(root, layout);
    layout.next += volume.extraBlocks;
    // Fills the last file's block up to its end and adds the extra blocks as zeros, so the size
    // matches the block count in the header.
    layout.image.resize(size_t(layout.next) * volume.blockSize, 0);

    Bytes &image = layout.image;
    const uint8_t label[8] = {0x01, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, volume.version, 0x00};
    std::copy(label, label + 8, image.begin());
    const char comment[] = "synthetic volume";
    std::copy(comment, comment + sizeof comment - 1, image.begin() + 8);
    std::fill(image.begin() + 40, image.begin() + 72, 0);
    std::memcpy(image.data() + 40, volume.label.data(), std::min<size_t>(32, volume.label.size()));
    putWord(image, 72, 0x12345678u);
    putWord(image, 76, volume.blockSize);
    putWord(image, 80, layout.next);
    putWord(image, 84, 0x00ABCDEFu);
    putWord(image, 88, root.blocks);
    putWord(image, 92, volume.blockSize);
    putWord(image, 96, uint32_t(root.copies.size() - 1));
    for (size_t c = 0; c < root.copies.size() && c < 8; ++c) putWord(image, 100 + 4 * c, root.copies[c]);
    if (placement) *placement = {layout.next, root.copies[0], root.blocks};
    return image;
}

// The entries must all fit in a folder's first block, the only one patched: at most 28 at 2048
// bytes. The empty files take no data blocks, so each level costs one block.
Bytes fanOutVolume(int levels, int width, const Bytes &leaf)
{
    // A chain of folders, each holding the next one and width - 1 empty files...
    OperaVolume volume;
    OperaDir *folder = &volume.root;
    for (int level = 0; level < levels; ++level) {
        folder->dirs.push_back({"n0", {}, {}});
        for (int i = 1; i < width; ++i) folder->files.push_back({"n" + std::to_string(i), {}});
        // The pointer stays valid because each dirs vector receives just this one element.
        folder = &folder->dirs.back();
    }
    folder->files.push_back({"leaf", leaf});
    Bytes image = buildOperaVolume(volume);
    // ... then every file entry of a chain folder becomes a copy of its folder entry.
    const uint32_t blockSize = volume.blockSize;
    uint32_t block = getWord(image, 100);
    for (int level = 0; level < levels; ++level) {
        const size_t base = size_t(block) * blockSize;
        size_t next = 0;
        // Finds the folder entry: directories have flags ending in 7 and files in 2, so bit 0
        // tells them apart. Each entry here has one copy, hence the fixed step of 72.
        for (size_t at = base + 20; at + 72 <= base + blockSize; at += 72) {
            if (getWord(image, at) & 1u) next = at;
            if (getWord(image, at) & 0x80000000u) break;
        }
        for (size_t at = base + 20; at + 72 <= base + blockSize; at += 72) {
            const uint32_t flags = getWord(image, at);
            // Keeps the two end marks, which this loop and readers need, and makes the entry a
            // directory. Names are left alone, so n0, n1 and so on differ but lead to the same
            // block.
            putWord(image, at, (flags & 0xC0000000u) | 7u);
            for (size_t word : {8, 12, 16, 20, 68}) putWord(image, at + word, getWord(image, next + word));
            if (flags & 0x80000000u) break;
        }
        block = getWord(image, next + 68);
    }
    return image;
}

Bytes plainImage(const Bytes &volume, size_t leading, size_t trailing)
{
    Bytes out(leading, 0xEE);
    out.insert(out.end(), volume.begin(), volume.end());
    out.insert(out.end(), trailing, 0xF0);
    return out;
}

// Pitch must be at least 2064 (12 + 4 + 2048); 2352 leaves 288 bytes of filler. A last partial
// block is padded with zeros to a full sector.
Bytes rawImage(const Bytes &volume, int pitch, size_t leading, size_t trailing)
{
    const size_t sectors = (volume.size() + 2047) / 2048;
    Bytes out(leading, 0xEE);
    out.reserve(leading + sectors * pitch + trailing);
    for (size_t s = 0; s < sectors; ++s) {
        static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        out.insert(out.end(), sync, sync + 12);
        // Sector addresses are minute, second and frame in BCD, 75 frames to a second, starting
        // 150 frames in: sector 0 is 00:02:00 and sector 4350 is 01:00:00.
        const size_t address = s + 150;
        auto bcd = [](size_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        out.push_back(bcd(address / 4500));
        out.push_back(bcd(address / 75 % 60));
        out.push_back(bcd(address % 75));
        out.push_back(1);
        const size_t from = s * 2048;
        const size_t to = std::min(volume.size(), from + 2048);
        out.insert(out.end(), volume.begin() + from, volume.begin() + to);
        out.insert(out.end(), 2048 - (to - from), 0);
        out.insert(out.end(), size_t(pitch - 2064), 0x55);
    }
    out.insert(out.end(), trailing, 0xF0);
    return out;
}

Bytes romVolume(const std::string &label, uint32_t blockSize)
{
    OperaVolume volume;
    volume.label = label;
    volume.blockSize = blockSize;
    // The two files count from different starts, so any whole word read back tells which file it
    // came from: boot begins with 0x00700000, Kanji with 0x00800000.
    volume.root.files.push_back({"boot", countingBytes(3000, 0x700000)});
    volume.root.dirs.push_back({"fonts", {}, {{"Kanji", countingBytes(100, 0x800000)}}});
    return buildOperaVolume(volume);
}

Bytes romDump(size_t total, const std::vector<std::pair<size_t, Bytes>> &volumes)
{
    Bytes out(total, 0xC3);
    for (const auto &[offset, volume] : volumes) putBytes(out, offset, volume);
    // A volume reaching past total makes the vector grow; this cuts it back. Where volumes
    // overlap, the later one wins.
    out.resize(total);
    return out;
}

Bytes nvramImage(size_t size, const std::string &name)
{
    Bytes out(size, 0);
    const uint8_t label[7] = {0x01, 'Z', 'Z', 'Z', 'Z', 'Z', 0x02};
    for (size_t i = 0; i < 7 && i < size; ++i) out[i] = label[i];
    for (size_t i = 0; i < name.size() && 40 + i < size; ++i) out[40 + i] = uint8_t(name[i]);
    // putWord would enlarge a smaller image, so these words are written only from 0x8000 bytes up.
    if (size >= 0x8000) {
        putWord(out, 76, 1);
        putWord(out, 80, 0x8000);
    }
    return out;
}

// Each byte is picked out of the big-endian word for its aligned offset, so an odd start falls
// mid-word: from 6 the bytes are 00 04, then 00 00 00 08.
Bytes countingBytes(size_t n, uint32_t from)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t word = uint32_t((from + i) & ~size_t(3));
        out[i] = uint8_t(word >> (24 - 8 * ((from + i) & 3)));
    }
    return out;
}

// A position past the end is accepted: a read there gives 0, and a write fills the gap with zeros.
bool MemoryFile::seek(int64_t to)
{
    if (!mode || to < 0) return false;
    position = to;
    return true;
}

// Returns -1 when the file is not open and 0 at the end. With 10 bytes, position 8 and n 5 it
// gives 2 bytes, or 1 if readPiece is 1.
int MemoryFile::read(void *buffer, int n)
{
    if (!mode) return -1;
    if (n <= 0 || position >= int64_t(bytes.size())) return 0;
    int64_t take = std::min<int64_t>(n, int64_t(bytes.size()) - position);
    if (readPiece > 0) take = std::min<int64_t>(take, readPiece);
    std::memcpy(buffer, bytes.data() + position, size_t(take));
    position += take;
    return int(take);
}

int MemoryFile::write(const void *buffer, int n)
{
    if (!(mode & Write)) return -1;
    if (n <= 0) return 0;
    if (int64_t(bytes.size()) < position + n) bytes.resize(size_t(position + n));
    std::memcpy(bytes.data() + position, buffer, size_t(n));
    position += n;
    return n;
}

} // namespace synth
