/*
 * Finds the Opera volume label in a raw image, works out how its sectors are spaced, and
 * translates between logical positions and raw offsets from then on. Construction runs detect(),
 * which fills headerOffset, pitch, blockSize and blockCount; the later calls rest on these, and a
 * blockCount of 0 marks the adapter as invalid. The directory and file calls build an
 * operaFileSystem over this same object. An image too short for its label goes through
 * offerConversion() to convertTo(), which copies it using the adapter's own seekSector() and
 * read().
 */
#include "media/dumpadapter_3do_cd.h"

#include "acore/alog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// A function-local static is built on first use, so the prompt can be installed at any point of
// program start-up. One prompt serves all adapters.
dumpConvertPrompt &convertPrompt()
{
    static dumpConvertPrompt prompt;
    return prompt;
}

// ECMA-130: every raw CD-ROM sector opens with 00, ten FF bytes, 00.
bool isSync(const uint8_t *bytes)
{
    if (bytes[0] != 0 || bytes[11] != 0) return false;
    for (int i = 1; i <= 10; ++i)
        if (bytes[i] != 0xFF) return false;
    return true;
}

// Equal text settles it at once; equivalent() also catches two spellings or links that lead to one
// file. A target that does not exist yet counts as different.
bool sameFile(const AString &a, const AString &b)
{
    if (a == b) return true;
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(a.constData()),
                                       std::filesystem::path(b.constData()), error) &&
           !error;
}

// Bytes a new file at target may take: the free space of its folder's file system, plus
// the plain file it would replace. -1 when that cannot be told (the writing then decides).
int64_t roomFor(const AString &target)
{
    namespace fs = std::filesystem;
    const fs::path path(target.constData());
    std::error_code error;
    // A bare file name has no parent path, and the space query needs a folder, so the current one
    // is used.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::space_info space = fs::space(folder, error);
    if (error || space.available == uintmax_t(-1)) return -1;
    // Both amounts are capped at half of INT64_MAX so that their sum cannot overflow.
    int64_t room = int64_t(std::min<uintmax_t>(space.available, uintmax_t(INT64_MAX / 2)));
    // The link itself is examined, not what it points to, so a symbolic link at the target adds no
    // room.
    const fs::file_status status = fs::symlink_status(path, error);
    if (!error && fs::is_regular_file(status)) {
        const uintmax_t existing = fs::file_size(path, error);
        if (!error) room += int64_t(std::min<uintmax_t>(existing, uintmax_t(INT64_MAX / 2)));
    }
    return room;
}

bool writeAll(AFile &out, const uint8_t *bytes, int n)
{
    while (n > 0) {
        const int wrote = out.write(bytes, n);
        // A write that takes nothing counts as failure; otherwise the loop would never end.
        if (wrote <= 0) return false;
        bytes += wrote;
        n -= wrote;
    }
    return true;
}

} // namespace

dumpAdapter3DOcd::dumpAdapter3DOcd(AFileProto *file) : dumpAdapter(file)
{
    // May call the conversion prompt before the constructor returns.
    detect();
}

void dumpAdapter3DOcd::setConvertPrompt(dumpConvertPrompt prompt)
{
    convertPrompt() = std::move(prompt);
}

int dumpAdapter3DOcd::rawRead(void *buffer, int n)
{
    // A raw file may hand out fewer bytes than asked before its end; gather them.
    auto *bytes = static_cast<uint8_t *>(buffer);
    int done = 0;
    while (done < n) {
        // The base class read is named explicitly because this class's own read() works in logical
        // positions and itself calls rawRead().
        const int got = dumpAdapter::read(bytes + done, n - done);
        // An error after some bytes were gathered is reported as a short count; the negative code
        // comes back only when nothing was read.
        if (got < 0) return done ? done : got;
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Puts the raw position back afterwards, so probing does not disturb the caller. Fewer than 12
// readable bytes means no sync.
bool dumpAdapter3DOcd::syncAt(int64_t rawOffset)
{
    const int64_t keep = rawPos();
    uint8_t bytes[12];
    const bool ok = rawSeek(rawOffset) && rawRead(bytes, 12) == 12 && isSync(bytes);
    rawSeek(keep);
    return ok;
}

void dumpAdapter3DOcd::detect()
{
    // Cleared first, so that each early return below leaves the adapter invalid.
    blockCount = 0;
    blockSize = 0;
    if (!dumpAdapter::isValid()) return;
    // The label scan reads the first megabyte once instead of word by word.
    if (!rawSeek(0)) return;
    AData head;
    head.resize(int32_t(ScanLimit));
    const int got = rawRead(head.data(), int(ScanLimit));
    if (got < 0) return;
    const uint8_t *bytes = head.data();
    int64_t found = -1;
    for (int64_t at = 0;;) {
        // The word read must lie in the file and end no later than byte 999,999.
        if (at + 4 > got || at + 4 > ScanLimit - 1) return;
        if (operaFileSystem::word(bytes + at) != operaFileSystem::LabelFirst) {
            at += 4;
            continue;
        }
        // Offsets are multiples of 4, so the last one tested is 999,992; its second word then ends
        // at 1,000,000, exactly the end of the buffer.
        if (at + 8 > got) return;
        if (operaFileSystem::word(bytes + at + 4) == operaFileSystem::LabelSecond) {
            found = at;
            break;
        }
        // The second word is not tested as a first word.
        at += 8;
    }
    headerOffset = int32_t(found);

    uint8_t header[operaFileSystem::HeaderSize];
    if (!rawSeek(headerOffset) || rawRead(header, sizeof header) != int(sizeof header)) return;
    const uint32_t announcedBlocks = operaFileSystem::word(header + 80);
    const uint32_t announcedSize = operaFileSystem::word(header + 76);
    rawSeek(headerOffset);

    int leadIn = 0;
    // Stays 0 when the label has a sync before it but no second sync is found, and the image is
    // then refused below.
    pitch = 0;
    if (headerOffset > 15 && syncAt(headerOffset - 16)) {
        leadIn = 16;
        // The next sector's sync decides the pitch; the largest match wins.
        uint8_t window[PitchSearch - 1 + 12];
        std::memset(window, 0xAA, sizeof window);
        const int64_t keep = rawPos();
        int have = 0;
        // The next sync lies at headerOffset - 16 + pitch and the window starts at headerOffset +
        // 2048, so a match at index i means a pitch of 2064 + i. For 2352-byte sectors the match
        // is at i = 288. The window holds 499 + 12 = 511 bytes, enough to test the last candidate
        // in full.
        if (rawSeek(headerOffset + SectorBytes)) have = std::max(0, rawRead(window, sizeof window));
        rawSeek(keep);
        for (int i = 0; i < PitchSearch; ++i)
            if (i + 12 <= have && isSync(window + i)) pitch = int32_t(MinPitch + i);
    } else {
        pitch = int32_t(SectorBytes);
    }

    // The block count must fit an int32_t, and only 2048-byte blocks pass, so blockSize and
    // SectorBytes agree in a valid adapter.
    if (announcedSize != SectorBytes || announcedBlocks == 0 || announcedBlocks > 0x7FFFFFFFu || pitch == 0)
        return;
    // Counts whole sectors from the start of the first one, which lies leadIn bytes before the
    // label. With headerOffset 16, leadIn 16, pitch 2352 and 100 blocks this gives 235,200 bytes.
    const int64_t needed = int64_t(announcedBlocks) * pitch + headerOffset - leadIn;
    const int64_t rawSize = dumpAdapter::size();
    if (rawSize >= needed) {
        blockSize = int32_t(announcedSize);
        blockCount = int32_t(announcedBlocks);
        rawSeek(headerOffset);
        return;
    }
    // The geometry is set for the length of the offer only, because convertTo() reads through
    // methods that fail while blockCount is 0.
    blockSize = int32_t(announcedSize);
    blockCount = int32_t(announcedBlocks);
    offerConversion(rawSize, leadIn);
    blockCount = 0; // refused whatever the user chose
}

void dumpAdapter3DOcd::offerConversion(int64_t rawSize, int leadIn)
{
    const dumpConvertPrompt &prompt = convertPrompt();
    if (!prompt) return;
    AString proposed(".bin");
    // Only an AFile has a name to build on; any other source proposes just ".bin".
    if (auto *plain = dynamic_cast<AFile *>(file)) {
        // The image's own name with ".bin" after it, fitted to the host like every name the
        // program makes after another.
        const AString path = plain->fileName();
        const int32_t slash = path.lastIndexOf(path.length(), '/');
        const AString name = slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
        proposed = path.mid(0, slash + 1) + AFile::fitName(name, AString(".bin"));
    }
    const int64_t bytes = int64_t(blockCount) * SectorBytes;
    const AString target = prompt(proposed, bytes);
    if (target.isEmpty()) return;
    // Has to come before convertTo(), which opens the target with Truncate and would empty the
    // source image.
    if (auto *plain = dynamic_cast<AFile *>(file); plain && sameFile(target, plain->fileName())) {
        conversionMessage = AString("the target is the image itself");
        aLog(AString("3DO disc conversion refused: ") + conversionMessage);
        return;
    }
    const int64_t room = roomFor(target);
    // A room of -1 means unknown and lets the copy go ahead.
    if (room >= 0 && bytes > room) {
        conversionMessage = AString(("the copy needs " + std::to_string(bytes) +
                                     " bytes, the target's file system has " + std::to_string(room) + " free")
                                        .c_str());
        aLog(AString("3DO disc conversion refused: ") + conversionMessage);
        return;
    }
    if (!convertTo(target, rawSize, leadIn)) {
        aLog(AString("3DO disc conversion failed, nothing kept: ") + conversionMessage);
    }
}

bool dumpAdapter3DOcd::convertTo(const AString &target, int64_t rawSize, int leadIn)
{
    AFile out(target);
    if (!out.open(AFileProto::Write | AFileProto::Truncate)) {
        conversionMessage = AString("cannot create ") + target;
        return false;
    }
    const int64_t present = (rawSize - headerOffset + leadIn) / pitch;
    uint8_t sector[SectorBytes];
    bool ok = true;
    for (int64_t n = 0; n < blockCount; ++n) {
        // Sectors the image lacks, and the missing tail of a cut sector, are zeros.
        std::memset(sector, 0, sizeof sector);
        if (n < present && seekSector(n)) read(sector, int(SectorBytes));
        if (!writeAll(out, sector, int(SectorBytes))) {
            ok = false;
            break;
        }
    }
    if (ok && out.size() != int64_t(blockCount) * SectorBytes) ok = false;
    // Closed before the removal below, since some systems refuse to delete an open file.
    out.close();
    if (!ok) {
        conversionMessage = AString("cannot write ") + target;
        AFile::remove(target);
        return false;
    }
    conversionMessage = AString();
    return true;
}

bool dumpAdapter3DOcd::isValid()
{
    return blockCount > 0 && dumpAdapter::isValid();
}

int64_t dumpAdapter3DOcd::size()
{
    return isValid() ? int64_t(blockSize) * blockCount : 0;
}

bool dumpAdapter3DOcd::seek(int64_t position)
{
    if (!isValid() || position < 0 || position > size()) return false;
    // With headerOffset 16 and pitch 2352, position 5000 is sector 2, byte 904, so the raw offset
    // is 16 + 4704 + 904 = 5624.
    return rawSeek(headerOffset + position / blockSize * pitch + position % blockSize);
}

// The inverse of seek(): raw offset 5624 from the example there gives d = 5608, q = 2 and a rest
// of 904, which is 5000 again.
int64_t dumpAdapter3DOcd::pos()
{
    if (!isValid()) return 0;
    const int64_t d = rawPos() - headerOffset;
    if (pitch == SectorBytes) return d;
    const int64_t q = d / pitch;
    return q * SectorBytes + (d - q * pitch);
}

// Returns -1 on an invalid adapter and 0 at the logical end. With a wider pitch, each piece stops
// at the end of a sector's data: 100 bytes from position 2000 are read as 48, then 52 from the
// next sector.
int dumpAdapter3DOcd::read(void *buffer, int n)
{
    if (!isValid()) return -1;
    if (n <= 0) return 0;
    int64_t position = pos();
    // Only the logical image is served: never a trailer, padding or the bytes past it.
    const int64_t remaining = size() - position;
    if (remaining <= 0) return 0;
    const int want = int(std::min<int64_t>(n, remaining));
    auto *bytes = static_cast<uint8_t *>(buffer);
    if (pitch == SectorBytes) return rawRead(bytes, want);

    int done = 0;
    while (done < want) {
        const int inSector = int(position % SectorBytes);
        const int piece = std::min(want - done, int(SectorBytes) - inSector);
        const int got = rawRead(bytes + done, piece);
        if (got < 0) return done ? done : got;
        done += got;
        // Advanced before the seek below, so that position / SectorBytes already names the next
        // sector. If that seek fails, the bytes gathered so far are still returned.
        position += got;
        if (got < piece) break;
        // Step over the gap so the raw position stands at the next sector's data.
        if (inSector + got == SectorBytes && !rawSeek(headerOffset + position / SectorBytes * pitch)) break;
    }
    return done;
}

int dumpAdapter3DOcd::sectorSize()
{
    return isValid() ? blockSize : 0;
}

bool dumpAdapter3DOcd::seekSector(int64_t sector)
{
    if (!isValid() || sector < 0 || sector > blockCount) return false;
    return seek(sector * blockSize);
}

bool dumpAdapter3DOcd::readSector(void *buffer)
{
    // A partial block counts as failure, though the buffer may already have been changed.
    return isValid() && read(buffer, blockSize) == blockSize;
}

int64_t dumpAdapter3DOcd::sectorCount()
{
    return isValid() ? blockCount : 0;
}

int64_t dumpAdapter3DOcd::currentSector()
{
    return isValid() ? pos() / blockSize : 0;
}

// Builds a new object for each call. Open handles survive this because their state is in
// openFiles, which is passed in. The origin is 0 because the logical stream already begins at the
// label.
operaFileSystem dumpAdapter3DOcd::fileSystem()
{
    operaLayout layout;
    layout.origin = 0;
    layout.blockSize = blockSize;
    layout.blockCount = blockCount;
    layout.discRecords = true;
    return operaFileSystem(*this, layout);
}

bool dumpAdapter3DOcd::rootEntry(AVariantMap &record)
{
    return isValid() && fileSystem().rootEntry(record);
}

AVariantMap dumpAdapter3DOcd::readDirectory(const AVariantMap &directory)
{
    return isValid() ? fileSystem().readDirectory(directory) : AVariantMap();
}

bool dumpAdapter3DOcd::walkPath(AVariantMap &record, const dumpPath &path, int first, int count)
{
    return isValid() && fileSystem().walkPath(record, path, first, count);
}

AVariantMap dumpAdapter3DOcd::listDirectory(const dumpPath &path)
{
    return isValid() ? fileSystem().listDirectory(path) : AVariantMap();
}

AVariant dumpAdapter3DOcd::findEntry(const dumpPath &path)
{
    return isValid() ? fileSystem().findEntry(path) : AVariant();
}

int dumpAdapter3DOcd::openFile(const AVariant &entry)
{
    return isValid() ? fileSystem().openFile(openFiles, entry) : -1;
}

int dumpAdapter3DOcd::readFile(int handle, void *buffer, int n)
{
    return isValid() ? fileSystem().readFile(openFiles, handle, buffer, n) : -1;
}

// This call, posFile() and sizeFile() work on the openFiles table alone, through static functions,
// so they need no isValid() test.
bool dumpAdapter3DOcd::seekFile(int handle, int64_t position)
{
    return operaFileSystem::seekFile(openFiles, handle, position);
}

int64_t dumpAdapter3DOcd::posFile(int handle)
{
    return operaFileSystem::posFile(openFiles, handle);
}

int64_t dumpAdapter3DOcd::sizeFile(int handle)
{
    return operaFileSystem::sizeFile(openFiles, handle);
}
