#include "media/dumpadapter.h"

#include "media/detail/mediaio.h"

#include "acore/alog.h"
#include "acore/apack.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------------------------
// binArFile

binArFile::binArFile(const AString &path) : file(path)
{
    if (openArchive()) {
        mode = Read;
        message = AString();
    } else {
        mode = 0;
        file.close();
        blockOffsets = ATArray<int64_t>();
        blockSizes = ATArray<int>();
    }
    position = 0;
    cachedBlock = -1;
}

binArFile::~binArFile()
{
    file.close();
}

bool binArFile::fail(const char *text)
{
    message = text;
    aLog(AString(text));
    return false;
}

bool binArFile::openArchive()
{
    if (!file.open(AFileProto::Read)) return false;
    auto readFile = [this](uint8_t *to, int n) { return file.read(to, n); };

    uint8_t bytes[binArHeader::Length];
    if (media::readFully(readFile, bytes, binArHeader::Length) != binArHeader::Length)
        return fail("BinAr: header read fail");
    header = AData(bytes, binArHeader::Length);
    if (!binArHeader::hasMagic(bytes)) return fail("BinAr: search BINAR-Z fail");
    decoded = binArHeader::decode(bytes);
    if (decoded.flags != 0 || decoded.context != 0) return fail("BinAr: unsupporten flags & context");

    // Geometry: the blocks must cut the image exactly, and their number must stay within
    // what a table in memory may hold.
    const int64_t blockSize = decoded.blockSize;
    const int64_t blocks = decoded.blockCount();
    if (blockSize == 0 || blockSize > MaxBlockSize || decoded.tailSize >= blockSize || blocks > MaxBlocks ||
        int64_t(decoded.fullBlocks) * blockSize + decoded.tailSize != decoded.imageSize)
        return fail("BinAr: wrong block geometry");
    // The names follow the header in order.
    if (decoded.platformNameOffset < binArHeader::NameOffset ||
        decoded.mediaNameOffset < decoded.platformNameOffset)
        return fail("BinAr: wrong name offsets");

    if (decoded.tableOffset > uint64_t(INT64_MAX) || !file.seek(int64_t(decoded.tableOffset)))
        return fail("BinAr: seek on table fail");
    const int64_t tableOffset = int64_t(decoded.tableOffset);
    const int64_t region = file.size() - tableOffset;
    if (region <= 0) return fail("BinAr: table read fail");
    // Each entry takes at most 10 bytes before packing, and packing never adds more than a
    // method byte; anything larger is not a table of this many blocks.
    const int64_t tableLimit = 10 * blocks;
    if (region > tableLimit + 64) return fail("BinAr: table region too large");
    if (tableOffset < decoded.mediaNameOffset) return fail("BinAr: wrong name offsets");
    std::vector<uint8_t> packedTable(static_cast<size_t>(region));
    if (media::readFully(readFile, packedTable.data(), int(region)) != int(region))
        return fail("BinAr: table read fail");

    // The hint bounds what a damaged stream may unpack to; a sound table never exceeds it.
    const AData stream = unpackData(packedTable.data(), int(region), int(std::max<int64_t>(tableLimit, 1)));
    blockOffsets.reserve(int(std::min<int64_t>(blocks, stream.size())));
    int64_t entries = 0;
    if (!decodeBlockTable(stream, blocks, blockOffsets, &entries)) return fail("BinAr: table decode fail");
    if (entries != blocks) return fail("BinAr: wrong table");

    // The media name reaches to the first block (or the table when there is none).
    const int64_t firstData = blocks ? blockOffsets[0] : tableOffset;
    if (firstData < decoded.mediaNameOffset || firstData - decoded.mediaNameOffset > MaxNameBytes)
        return fail("BinAr: wrong name offsets");
    if (blocks == 0) return true;

    // Packed lengths, first pass: each new greatest offset ends the stored block before it;
    // the last stored block ends at the table. Known lengths by offset serve the repeats.
    const int count = int(blocks);
    blockSizes.resize(count);
    std::unordered_map<int64_t, int> lengthAt;
    lengthAt.reserve(size_t(count));
    int last = 0;
    int64_t greatest = blockOffsets[0];
    auto closeBlock = [&](int index, int64_t end) {
        const int64_t length = end - blockOffsets[index];
        if (length > INT_MAX) return false;
        blockSizes[index] = int(length);
        lengthAt[blockOffsets[index]] = int(length);
        return true;
    };
    for (int i = 1; i < count; ++i) {
        blockSizes[i] = 0;
        if (blockOffsets[i] > greatest) {
            if (!closeBlock(last, blockOffsets[i])) return fail("BinAr: packed block too large");
            greatest = blockOffsets[i];
            last = i;
        }
    }
    if (blockOffsets[last] >= tableOffset) return fail("BinAr: init - last_i fail");
    if (!closeBlock(last, tableOffset)) return fail("BinAr: packed block too large");

    // Second pass: a repeated block takes the length of the earlier block at its offset.
    greatest = blockOffsets[0];
    for (int i = 1; i < count; ++i) {
        if (blockOffsets[i] > greatest) {
            greatest = blockOffsets[i];
            continue;
        }
        const auto known = lengthAt.find(blockOffsets[i]);
        if (known == lengthAt.end()) {
            message = AString::format("BinAr: init - fail size restore %d", i);
            aLog(message);
            return false;
        }
        blockSizes[i] = known->second;
    }
    return true;
}

int64_t binArFile::size()
{
    return file.mode ? decoded.imageSize : 0;
}

bool binArFile::seek(int64_t p)
{
    if (!file.mode || p < 0 || p > decoded.imageSize) return false;
    position = p;
    return true;
}

int64_t binArFile::pos()
{
    return file.mode ? position : 0;
}

bool binArFile::loadBlock(int index)
{
    cachedBlock = -1;
    cache.clear();
    if (index < 0 || index >= blockOffsets.count()) return false;
    const int expected =
        uint32_t(index) < decoded.fullBlocks ? int(decoded.blockSize) : int(decoded.tailSize);
    const int packedLength = blockSizes[index];
    // Both packers fall back to storing a block as it is (one method byte more), so a stored
    // block is never much longer than its bytes; a longer stretch between two offsets is
    // damage, refused before it is read into memory (it could be gigabytes).
    if (int64_t(packedLength) > 2 * int64_t(expected) + 1024) return false;
    std::vector<uint8_t> packed(static_cast<size_t>(packedLength));
    int got = 0;
    if (file.seek(blockOffsets[index]))
        got = media::readFully([this](uint8_t *to, int n) { return file.read(to, n); }, packed.data(),
                               packedLength);
    cache = unpackData(packed.data(), got, expected);
    if (cache.size() != expected || expected == 0) {
        cache.clear();
        return false;
    }
    cachedBlock = index;
    return true;
}

int binArFile::read(void *buffer, int n)
{
    if (!file.mode || n < 0 || (n > 0 && !buffer)) return -1;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const int64_t blockSize = decoded.blockSize;
    int total = 0;
    while (total < n) {
        const int64_t index = position / blockSize;
        if (index >= blockOffsets.count()) break;
        if (index != cachedBlock && !loadBlock(int(index))) return -1;
        const int64_t offset = position - index * blockSize;
        const int64_t available = cache.size() - offset;
        if (available <= 0) break;
        const int count = int(std::min<int64_t>(n - total, available));
        std::memcpy(out + total, cache.constData() + offset, size_t(count));
        position += count;
        total += count;
    }
    return total;
}

int binArFile::write(const void *, int)
{
    return -1;
}

AString binArFile::readName(int64_t from, int64_t to)
{
    AString name;
    if (!file.mode || to <= from || to - from > MaxNameBytes || !file.seek(from)) return name;
    // Three zero bytes after what was read end the last unit whatever the length was.
    std::vector<uint8_t> bytes(size_t(to - from) + 3, 0);
    media::readFully([this](uint8_t *at, int n) { return file.read(at, n); }, bytes.data(), int(to - from));
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const int unit = bytes[i] | bytes[i + 1] << 8;
        if (unit == 0) break;
        name.appendUtf8(unit);
    }
    return name;
}

AString binArFile::platformName()
{
    return readName(decoded.platformNameOffset, decoded.mediaNameOffset);
}

AString binArFile::mediaName()
{
    if (!file.mode) return AString();
    return readName(decoded.mediaNameOffset,
                    blockOffsets.count() ? blockOffsets[0] : int64_t(decoded.tableOffset));
}

dumpSignature binArFile::signature() const
{
    if (!file.mode) return dumpSignature();
    return decoded.signature();
}
