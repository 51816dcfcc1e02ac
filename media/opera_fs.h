// The Opera file system of 3DO discs, ROMs and NVRAM, as far as the media layer reads it.
// Numbers on the medium are big-endian 32-bit words.
//
// Volume header, the first 132 bytes of block 0:
//   0  01 5A 5A 5A 5A 5A 01 00  the volume label pattern (record type, sync, version, flags;
//                               NVRAM volumes carry version 02)
//   8  comment (32)          40 label name (32, NUL-padded)   72 volume id
//   76 block size            80 block count                   84 root directory id
//   88 root directory blocks 92 root directory block size     96 last root copy index
//   100 block numbers of the root directory's copies (8 words)
// A directory is "subcount" blocks of "subsize" bytes; its block k lies at block "avatar"
// plus k x "subsize" bytes. Each directory block opens with a 20-byte header:
//   0 next block index (FFFFFFFF: none)   4 previous   8 flags   12 end of entries
//   16 offset of the first entry
// followed by entries of 72 + 4 x (last copy index) bytes:
//   0 flags (bit 31 last of directory, bit 30 last in block, bit 0 directory)   4 id
//   8 type   12 block size   16 bytes   20 blocks   24 burst   28 gap   32 name (32)
//   64 last copy index   68 block numbers of the copies
// A file or directory may be recorded several times ("avatars"); the first copy is used.
//
// operaFileSystem reads a volume through the logical byte layer of the adapter that holds
// it: block n of the volume lies at layout.origin + n x layout.blockSize. It keeps no cache;
// every listing reads the header and the directories on the path again, and the adapter's
// raw file position is left as it was found. Damaged structures never read outside the
// block buffer and never loop: entries that do not fit end their block, and a chain of
// directory blocks stops at a repeated index, past the volume or after "subcount" blocks.
#pragma once

#include "media/dumpadapter.h"

#include <cstdint>

struct operaLayout {
    int64_t origin = 0;      // logical position of block 0 (the volume label)
    int64_t blockSize = 0;   // volume block size in bytes
    int64_t blockCount = 0;  // blocks of the volume
    bool discRecords = true; // disc records carry "avatar-count" and open files copy the whole
                             // entry; ROM records do neither
};

class operaFileSystem {
public:
    enum : int64_t {
        HeaderSize = 132,
        DirectoryHeaderSize = 20,
        EntrySize = 72,
        NameSize = 32,
        // Directory blocks are the volume's block size on every real medium; larger ones
        // come only from damaged headers and are refused rather than allocated.
        MaxDirectoryBlock = 1 << 20,
    };
    enum : uint32_t {
        LastInDirectory = 0x80000000u,
        LastInBlock = 0x40000000u,
        IsDirectory = 1u,
        NoNextBlock = 0xFFFFFFFFu,
    };

    operaFileSystem(dumpAdapter &medium, const operaLayout &layout) : medium(medium), layout(layout) {}

    // The root directory's record from the volume header; false when it cannot be read.
    bool rootEntry(AVariantMap &record);
    // Entries of the directory, name -> record, in medium order (equal names kept apart).
    AVariantMap readDirectory(const AVariantMap &directory);
    // Descends from record through path elements first .. count - 1, each a directory.
    bool walkPath(AVariantMap &record, const dumpPath &path, int first, int count);

    AVariantMap listDirectory(const dumpPath &path);
    AVariant findEntry(const dumpPath &path);
    int openFile(ATHash<int, AVariant> &files, const AVariant &entry);
    int readFile(ATHash<int, AVariant> &files, int handle, void *buffer, int n);
    static bool seekFile(ATHash<int, AVariant> &files, int handle, int64_t position);
    static int64_t posFile(const ATHash<int, AVariant> &files, int handle);
    static int64_t sizeFile(const ATHash<int, AVariant> &files, int handle);

    static uint32_t word(const uint8_t *bytes)
    {
        return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    }
    // The label pattern 01 5A 5A 5A 5A 5A 01 00 of disc and ROM volumes, as two words.
    static constexpr uint32_t LabelFirst = 0x015A5A5Au;
    static constexpr uint32_t LabelSecond = 0x5A5A0100u;

private:
    dumpAdapter &medium;
    operaLayout layout;

    bool seekBlockByte(int64_t offset);
    AVariantMap decodeEntry(const uint8_t *entry) const;
    AVariantMap listFrom(const dumpPath &path, int count, bool *found);
};
