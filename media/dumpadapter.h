// dumpAdapter: uniform access to one medium (a disc image, a ROM or cartridge dump, an NVRAM
// image), whatever file form it is stored in, through four layers of one virtual interface:
//   - the logical image as a byte stream (the bytes the medium stands for: for a disc image
//     with headers or wide sectors only the user data, in order);
//   - the image as fixed-size sectors (none in the base: sectorSize 0);
//   - the file system inside the image, addressed by paths (ATArray<AString>, empty = root)
//     with entries as AVariant maps carrying at least "type" ("dir" or "file") and open
//     files as integer handles;
//   - banner, platform integrity check and identity (dumpSignature).
// The base implements the byte layer over the file it owns and answers every sector and
// file-system request with a fixed "not supported" value (-1 for handles, counts and
// positions, false, 0 sectors, an empty map, variant or image), so it is a complete adapter
// for any medium without a dedicated one.
//
// The file is a plain host file (AFile) or the reader of a binar archive (binArFile), which
// presents the archived image as if it were the plain file. An adapter and the dumpFile
// objects over it are used by one thread at a time; nothing is locked.
//
// binArFile and packBinAr: the binar archive, one medium's logical image packed block by
// block, readable at random positions. Layout (integers little-endian):
//   header, 104 bytes:
//     0  "BINAR-Z\0"            8  u32 flags (0)            12 u32 context (0)
//     16 u16 platform-name offset (104)                     18 u16 media-name offset
//     20 SHA-1 (20)  40 MD5 (16)  56 fast MD5 (16)          72 int64 image size
//     80 u64 table offset       88 u32 full-block count F   92 u32 block size B
//     96 u32 tail size T (0: no partial block)              100 u32 reserved (0)
//   platform name and media name, each UTF-16LE with a zero unit;
//   the packed blocks back to back, each stored block once, in order of first use;
//   the packed block-offset table up to the end of the file.
// Packed lengths are not stored: a block reaches to the next greater offset, the last one to
// the table. The table's entries are coded by an adaptive difference predictor of order 0
// to 3, zigzag-mapped and written as 7-bit-group varints, then packed.
#pragma once

#include "media/dumpsignature.h"

#include "acore/adata.h"
#include "acore/afile.h"
#include "acore/aimage.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "acore/avariant.h"

#include <cstdint>
#include <functional>

class ADigest;

using dumpPath = ATArray<AString>;

class dumpAdapter {
public:
    // Takes the file over; it may be open or not (a closed file gives an invalid adapter).
    // A null file is replaced by a closed AFile.
    explicit dumpAdapter(AFileProto *file);
    // Closes and deletes the file; what is still open in the file table is released.
    virtual ~dumpAdapter();

    dumpAdapter(const dumpAdapter &) = delete;
    dumpAdapter &operator=(const dumpAdapter &) = delete;

    // ---- banner, integrity, identity ----
    // Writes native routines for the medium's DSP instruments into dir; nothing in the base.
    virtual void makeOptimazers(const AString &dir);
    // The medium can be used: the base asks whether its file is open.
    virtual bool isValid();
    virtual AImage banner();
    virtual bool CheckPlatformSign();
    // Quick identity digest: the base gives the MD5 of the whole logical image (empty when
    // invalid or on a short read); the file's position is restored.
    virtual AData fastMd5();
    // Cuts a plain host file to length; false for any other kind of file.
    virtual bool truncate(int64_t length);

    // ---- bytes of the logical image ----
    virtual int64_t size();
    virtual bool seek(int64_t position);
    // Bytes read (fewer at the end of the image), -1 on error.
    virtual int read(void *buffer, int n);
    // Always the file itself at its own position, so only media whose logical image is the
    // whole file (NVRAM images) are written; -1 without the write bit.
    virtual int write(const void *buffer, int n) final;
    virtual int64_t pos();

    // ---- sectors ----
    virtual int sectorSize();
    virtual bool seekSector(int64_t sector);
    virtual bool readSector(void *buffer);
    virtual bool writeSector(int64_t sector, const void *buffer) final;
    virtual int64_t sectorCount();
    virtual int64_t currentSector();

    // ---- file system ----
    virtual AVariantMap listDirectory(const dumpPath &path);
    virtual AVariant findEntry(const dumpPath &path);
    virtual int openFile(const AVariant &entry);
    virtual int createFile(const dumpPath &path) final;
    virtual int readFile(int handle, void *buffer, int n);
    virtual int writeFile(int handle, const void *buffer, int n) final;
    virtual bool seekFile(int handle, int64_t position);
    virtual int64_t posFile(int handle);
    virtual int64_t sizeFile(int handle);
    // openFile of findEntry of the path.
    virtual int openPath(const dumpPath &path) final;
    // Forgets the handle (nothing for one that is not open, -1 included).
    virtual void closeFile(int handle) final;

    // The smallest non-negative integer that is not an open handle; not registered here.
    int availableHandle() const;
    // Rewrites each component into the exact spelling of the directory entry it matches
    // without regard to letter case; false (components up to the miss rewritten) when one
    // has no match.
    bool resolvePath(dumpPath &path);

    // Hashes the whole logical image in 0x10000-byte reads (or, with noCache false over a
    // binar archive, takes the archive header's signature). With noCache false the result
    // becomes the cached signature. Empty (size 0, no digests) when the adapter is invalid
    // or a read comes back short; the file's position is restored in every case.
    dumpSignature calcSignature(bool noCache);
    // A known signature (size not 0) is taken as it is; otherwise it is computed and cached.
    void setSignature(const dumpSignature &known);
    // The cached signature, computed first when there is none.
    dumpSignature signature();
    // The file is a binar archive reader.
    bool isBinAr() const;

    AFileProto *fileProto() const { return file; }
    int openFileCount() const { return openFiles.count(); }

protected:
    dumpSignature cachedSignature;
    AFileProto *file;
    // Handle -> per-file state stored by the subclass's openFile.
    ATHash<int, AVariant> openFiles;

    // Feeds the whole logical image, read through the virtual byte layer in 0x10000-byte
    // pieces, to the calculators; the file's own position is restored. False on a short read.
    bool digestImage(ADigest *first, ADigest *second);

private:
    // The whole image's MD5 while calcSignature asks for the fast MD5, which the base
    // gives from it instead of reading the image again.
    AData imageMd5;
};

// An AFileProto over one file inside an adapter's file system. The adapter outlives it.
class dumpFile : public AFileProto {
public:
    // Mode 1 (read) even when the path names no file; the handle is then -1 and every read
    // fails through the adapter.
    dumpFile(dumpAdapter *adapter, const dumpPath &path);
    ~dumpFile() override;

    dumpFile(const dumpFile &) = delete;
    dumpFile &operator=(const dumpFile &) = delete;

    int64_t size() override;
    bool seek(int64_t position) override;
    int64_t pos() override;
    int read(void *buffer, int n) override;
    int write(const void *buffer, int n) override;

    int handle;
    dumpAdapter *adapter;
};

// ---- binar archives ----

// The 104-byte archive header, decoded byte by byte.
struct binArHeader {
    enum { Length = 104, NameOffset = 104 };

    uint32_t flags = 0;
    uint32_t context = 0;
    uint16_t platformNameOffset = NameOffset;
    uint16_t mediaNameOffset = NameOffset;
    uint8_t sha1[20] = {};
    uint8_t md5[16] = {};
    uint8_t fastMd5[16] = {};
    int64_t imageSize = 0;
    uint64_t tableOffset = 0;
    uint32_t fullBlocks = 0;
    uint32_t blockSize = 0;
    uint32_t tailSize = 0;
    uint32_t reserved = 0;

    static bool hasMagic(const uint8_t *bytes);
    // bytes holds Length bytes.
    static binArHeader decode(const uint8_t *bytes);
    AData encode() const;

    // Blocks in the image: F, plus one when there is a tail.
    int64_t blockCount() const { return int64_t(fullBlocks) + (tailSize ? 1 : 0); }
    dumpSignature signature() const;
    void setSignature(const dumpSignature &signature);
};

// The adaptive difference predictor of the block-offset table. Writer and reader keep the
// same state: an order k of 0 to 3 and four differences D; the prediction is D[0] + ... +
// D[k-1], and after each value the differences and the order adapt to it. Arithmetic wraps
// in 64 bits, so a damaged table decodes to wrong values, never to undefined behaviour.
class binArOffsetPredictor {
public:
    // The writer: the residual of value v (v minus the prediction).
    int64_t residual(int64_t value);
    // The reader: the value whose residual is r.
    int64_t value(int64_t residual);
    int order() const { return k; }

private:
    int k = 0;
    int64_t D[4] = {0, 0, 0, 0};

    int64_t prediction() const;
    void update(int64_t value);
};

// The table's byte stream before packing: predictor residuals, zigzag-mapped, as varints.
AData encodeBlockTable(const ATArray<int64_t> &offsets);
// The inverse; false when a varint cannot be read. At most maxEntries values are kept, while
// *decodedCount tells how many the stream held.
bool decodeBlockTable(const AData &stream, int64_t maxEntries, ATArray<int64_t> &offsets,
                      int64_t *decodedCount);

// The image inside a binar archive, read-only, as if it were the plain file. Opening checks
// the header and the table; any fault leaves the reader closed (mode 0) and writes one
// diagnostic line beginning with "BinAr: " to the debug output.
class binArFile : public AFileProto {
public:
    // Bounds that keep a damaged or hostile header from asking for absurd amounts of memory:
    // blocks of at most 1 MiB, at most 4 Mi blocks (8 GiB in 2048-byte blocks), names of at
    // most 64 KiB.
    enum : int64_t { MaxBlockSize = 1 << 20, MaxBlocks = 1 << 22, MaxNameBytes = 1 << 16 };

    explicit binArFile(const AString &path);
    ~binArFile() override;

    binArFile(const binArFile &) = delete;
    binArFile &operator=(const binArFile &) = delete;

    // Clears the open mode only; the archive stays readable until destruction.
    void close() override { mode = 0; }
    int64_t size() override;
    bool seek(int64_t position) override;
    int64_t pos() override;
    // Bytes copied (only those that exist, 0 at the end), -1 when a block touched does not
    // unpack to its length (bytes copied before it stay in the buffer) or when closed.
    int read(void *buffer, int n) override;
    int write(const void *buffer, int n) override;

    AString platformName();
    AString mediaName();
    dumpSignature signature() const;

    // The last "BinAr: " diagnostic of opening, empty after a successful open.
    const AString &diagnostic() const { return message; }
    const binArHeader &geometry() const { return decoded; }
    const ATArray<int64_t> &offsets() const { return blockOffsets; }
    const ATArray<int> &packedSizes() const { return blockSizes; }

    // Unpacks block i into the cache; false when it does not unpack to its length.
    bool loadBlock(int index);

private:
    AFile file;
    AData header;
    ATArray<int64_t> blockOffsets;
    ATArray<int> blockSizes;
    int64_t position = 0;
    int cachedBlock = -1;
    AData cache;

    binArHeader decoded;
    AString message;

    bool openArchive();
    bool fail(const char *text);
    AString readName(int64_t from, int64_t to);
};

// ---- the archive writer ----

enum class binArPackResult {
    Done,
    NoSignature,  // no identity, or one whose size differs from the image
    TooLarge,     // the image needs more blocks than an archive may hold
    CannotCreate, // the temporary file cannot be created
    ReadFailed,   // the medium did not give a whole block
    CheckFailed,  // a packed block or the table did not unpack to what was packed
    WriteFailed,  // the output took fewer bytes than given, or could not be renamed
    Stopped,      // the stop hook asked to end
    Refused,      // the accept hook refused the finished archive
};

// The text of a result, for the collection's diagnostics.
const char *binArPackResultText(binArPackResult result);

struct binArPackHooks {
    // Called after each block with the integer part of 100 x i / N.
    std::function<void(int percent)> progress;
    // Asked after every block read; true ends the pack.
    std::function<bool()> stopRequested;
    // Asked once the archive is complete and checked, before it takes target's name; false
    // removes it instead and ends the pack with Refused.
    std::function<bool()> accept;
};

// Writes the adapter's medium as an archive at target. Sector media whose sectors cover the
// logical image exactly from byte 0 are stored sector by sector (a repeated sector once,
// blocks through packDataFiltered); every other medium in 2048-byte blocks through packData.
// Every block and the table are unpacked again and compared. The archive is written under a
// temporary name beside target and renamed over it only when complete, so a failed or stopped
// pack leaves no partial file. The adapter is read, never changed.
binArPackResult packBinAr(dumpAdapter *adapter, const AString &target, const AString &platformName,
                          const AString &mediaName, const binArPackHooks &hooks = {});
