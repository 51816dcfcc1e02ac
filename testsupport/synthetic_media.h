// Synthetic 3DO media for tests: Opera volumes built byte by byte (label, directories spread
// over several blocks, several copies of an entry, files with chosen contents), written as
// plain 2048-byte-sector images, raw CD images of any sector pitch, ROM dumps and NVRAM
// images, plus an in-memory file to open them without touching the disk.
#pragma once

#include "acore/afile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace synth {

using Bytes = std::vector<uint8_t>;

struct OperaFile {
    std::string name;
    Bytes data;
    int avatars = 1; // copies recorded on the volume; the first is what readers use
};

struct OperaDir {
    std::string name;
    std::vector<OperaDir> dirs;
    std::vector<OperaFile> files;
    int avatars = 1;
    int entriesPerBlock = 0; // 0: as many entries as fit in a block
};

struct OperaVolume {
    std::string label = "CD-ROM";
    uint32_t blockSize = 2048;
    uint8_t version = 1; // 2 on NVRAM volumes
    OperaDir root;
    uint32_t extraBlocks = 0; // free blocks after the last file
};

// Where the builder put things, for checks against what a reader reports.
struct OperaPlacement {
    uint32_t blockCount = 0;
    uint32_t rootAvatar = 0;
    uint32_t rootBlocks = 0;
};

// The whole volume: block 0 holds the header, then the directories, then the files.
Bytes buildOperaVolume(const OperaVolume &volume, OperaPlacement *placement = nullptr);

// A hostile volume that fans out: levels folders of width entries each, every entry of a
// folder naming the same next folder, so a walk that follows every entry meets
// width^levels folders in levels + 2 blocks. The deepest folder holds one file "leaf".
Bytes fanOutVolume(int levels, int width, const Bytes &leaf = {});

// Big-endian word access on a byte vector (writes grow the vector as needed).
uint32_t getWord(const Bytes &bytes, size_t at);
void putWord(Bytes &bytes, size_t at, uint32_t value);
void putBytes(Bytes &bytes, size_t at, const Bytes &what);

// A plain image: leading junk, the 2048-byte sectors, a trailing footer.
Bytes plainImage(const Bytes &volume, size_t leading = 0, size_t trailing = 0);
// A raw image: every 2048-byte block becomes a sector of pitch bytes (12-byte sync, 4-byte
// header with the sector's address and mode 1, the data, pitch - 2064 bytes of filler that
// never looks like a sync); leading junk before the first sector and a footer after the last.
Bytes rawImage(const Bytes &volume, int pitch = 2352, size_t leading = 0, size_t trailing = 0);

// A ROM volume labelled label ("rom", "rom2", "fmvrom") with a file "boot" and a directory
// "fonts" holding "Kanji".
Bytes romVolume(const std::string &label, uint32_t blockSize = 2048);
// A ROM dump of total bytes (filled with C3) with volumes placed at the given file offsets:
// 1 MiB banks, one after another, as dumps of several ROMs hold them.
Bytes romDump(size_t total, const std::vector<std::pair<size_t, Bytes>> &volumes);

// A 3DO NVRAM image of the given size whose label is name (version 2).
Bytes nvramImage(size_t size = 0x8000, const std::string &name = "nvram");

// Contents whose every 32-bit word is its byte offset in the volume (so a read shows where it
// came from), starting at offset from.
Bytes countingBytes(size_t n, uint32_t from = 0);

// A file held in memory, read and write, for adapters in tests.
class MemoryFile : public AFileProto {
public:
    explicit MemoryFile(Bytes bytes, int openMode = Read) : bytes(std::move(bytes)) { mode = openMode; }

    int64_t size() override { return mode ? int64_t(bytes.size()) : 0; }
    bool seek(int64_t position) override;
    int64_t pos() override { return mode ? position : -1; }
    int read(void *buffer, int n) override;
    int write(const void *buffer, int n) override;

    Bytes bytes;
    int64_t position = 0;
    // Reads hand out at most this many bytes at a time (0: no limit), as a pipe or a slow
    // device would.
    int readPiece = 0;
};

} // namespace synth
