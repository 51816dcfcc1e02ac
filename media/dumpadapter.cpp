#include "media/dumpadapter.h"

#include "media/detail/mediaio.h"

#include "acore/adigest.h"
#include "acore/alog.h"
#include "acore/apack.h"
#include "acore/avarint.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Images are hashed in pieces of this size.
constexpr int kDigestPiece = 0x10000;
// Blocks of media without sectors.
constexpr int kPlainBlockSize = 2048;

} // namespace

// ---------------------------------------------------------------------------------------------
// dumpAdapter

dumpAdapter::dumpAdapter(AFileProto *file) : file(file ? file : new AFile()) {}

dumpAdapter::~dumpAdapter()
{
    file->close();
    delete file;
}

void dumpAdapter::makeOptimazers(const AString &) {}

bool dumpAdapter::isValid()
{
    return file->mode != 0;
}

AImage dumpAdapter::banner()
{
    return AImage();
}

bool dumpAdapter::CheckPlatformSign()
{
    return true;
}

AData dumpAdapter::fastMd5()
{
    if (!isValid()) return AData();
    ADigest md5(ADigest::MD5);
    if (!digestImage(&md5, nullptr)) return AData();
    return md5.result();
}

bool dumpAdapter::truncate(int64_t length)
{
    if (AFile *plain = dynamic_cast<AFile *>(file)) return plain->truncate(length);
    return false;
}

int64_t dumpAdapter::size()
{
    return file->size();
}

bool dumpAdapter::seek(int64_t position)
{
    return file->seek(position);
}

int dumpAdapter::read(void *buffer, int n)
{
    return file->read(buffer, n);
}

int dumpAdapter::write(const void *buffer, int n)
{
    if (!(file->mode & AFileProto::Write)) return -1;
    return file->write(buffer, n);
}

int64_t dumpAdapter::pos()
{
    return file->pos();
}

int dumpAdapter::sectorSize()
{
    return 0;
}

bool dumpAdapter::seekSector(int64_t)
{
    return false;
}

bool dumpAdapter::readSector(void *)
{
    return false;
}

bool dumpAdapter::writeSector(int64_t, const void *)
{
    return false;
}

int64_t dumpAdapter::sectorCount()
{
    return 0;
}

int64_t dumpAdapter::currentSector()
{
    return 0;
}

AVariantMap dumpAdapter::listDirectory(const dumpPath &)
{
    return AVariantMap();
}

AVariant dumpAdapter::findEntry(const dumpPath &)
{
    return AVariant();
}

int dumpAdapter::openFile(const AVariant &)
{
    return -1;
}

int dumpAdapter::createFile(const dumpPath &)
{
    return -1;
}

int dumpAdapter::readFile(int, void *, int)
{
    return -1;
}

int dumpAdapter::writeFile(int, const void *, int)
{
    return -1;
}

bool dumpAdapter::seekFile(int, int64_t)
{
    return false;
}

int64_t dumpAdapter::posFile(int)
{
    return -1;
}

int64_t dumpAdapter::sizeFile(int)
{
    return -1;
}

int dumpAdapter::openPath(const dumpPath &path)
{
    return openFile(findEntry(path));
}

void dumpAdapter::closeFile(int handle)
{
    // Swap-with-last removal, then the bucket table is re-sized for the new count.
    openFiles.remove(handle);
}

int dumpAdapter::availableHandle() const
{
    int handle = 0;
    while (openFiles.contains(handle)) ++handle;
    return handle;
}

bool dumpAdapter::resolvePath(dumpPath &path)
{
    dumpPath prefix;
    while (prefix.count() < path.count()) {
        const AVariantMap listing = listDirectory(prefix);
        const int at = prefix.count();
        const AString wanted = path[at].toLower();
        int match = -1;
        for (int i = 0; i < listing.count() && match < 0; ++i) {
            if (listing.keyAt(i).toLower() == wanted) match = i;
        }
        if (match < 0) return false;
        path[at] = listing.keyAt(match);
        prefix.append(listing.keyAt(match));
    }
    return true;
}

bool dumpAdapter::digestImage(ADigest *first, ADigest *second)
{
    const int64_t remembered = file->pos();
    bool ok = seek(0);
    int64_t remaining = size();
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kDigestPiece]);
    while (ok && remaining > 0) {
        const int want = int(std::min<int64_t>(remaining, kDigestPiece));
        if (media::readFully([this](uint8_t *to, int n) { return read(to, n); }, buffer.get(), want) !=
            want) {
            ok = false;
            break;
        }
        first->update(buffer.get(), want);
        if (second) second->update(buffer.get(), want);
        remaining -= want;
    }
    file->seek(remembered);
    return ok;
}

dumpSignature dumpAdapter::calcSignature(bool noCache)
{
    dumpSignature result;
    if (!isValid()) return result;
    if (!noCache) {
        if (const binArFile *archive = dynamic_cast<const binArFile *>(file)) {
            result = archive->signature();
            cachedSignature = result;
            return result;
        }
    }
    ADigest sha1(ADigest::SHA1), md5(ADigest::MD5);
    if (!digestImage(&sha1, &md5)) return dumpSignature();
    result.sha1 = sha1.result();
    result.md5 = md5.result();
    result.size = size();
    result.fastMd5 = fastMd5();
    if (!noCache) cachedSignature = result;
    return result;
}

void dumpAdapter::setSignature(const dumpSignature &known)
{
    if (known.size != 0)
        cachedSignature = known;
    else
        calcSignature(false);
}

dumpSignature dumpAdapter::signature()
{
    if (cachedSignature.size == 0) calcSignature(false);
    return cachedSignature;
}

bool dumpAdapter::isBinAr() const
{
    return dynamic_cast<const binArFile *>(file) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// dumpFile

dumpFile::dumpFile(dumpAdapter *adapter, const dumpPath &path)
    : handle(adapter ? adapter->openPath(path) : -1), adapter(adapter)
{
    mode = Read;
}

dumpFile::~dumpFile()
{
    if (adapter) adapter->closeFile(handle);
    mode = 0;
}

int64_t dumpFile::size()
{
    return adapter ? adapter->sizeFile(handle) : -1;
}

bool dumpFile::seek(int64_t position)
{
    return adapter && adapter->seekFile(handle, position);
}

int64_t dumpFile::pos()
{
    return adapter ? adapter->posFile(handle) : -1;
}

int dumpFile::read(void *buffer, int n)
{
    return adapter ? adapter->readFile(handle, buffer, n) : -1;
}

int dumpFile::write(const void *, int)
{
    return -1;
}

// ---------------------------------------------------------------------------------------------
// binArHeader

namespace {

const uint8_t kMagic[8] = {'B', 'I', 'N', 'A', 'R', '-', 'Z', 0};

// Byte positions of the header fields.
enum HeaderField {
    kFlags = 8,
    kContext = 12,
    kPlatformNameOffset = 16,
    kMediaNameOffset = 18,
    kSha1 = 20,
    kMd5 = 40,
    kFastMd5 = 56,
    kImageSize = 72,
    kTableOffset = 80,
    kFullBlocks = 88,
    kBlockSize = 92,
    kTailSize = 96,
    kReserved = 100,
};

} // namespace

bool binArHeader::hasMagic(const uint8_t *bytes)
{
    return std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

binArHeader binArHeader::decode(const uint8_t *bytes)
{
    using media::loadLittleEndian;
    binArHeader h;
    h.flags = uint32_t(loadLittleEndian(bytes + kFlags, 4));
    h.context = uint32_t(loadLittleEndian(bytes + kContext, 4));
    h.platformNameOffset = uint16_t(loadLittleEndian(bytes + kPlatformNameOffset, 2));
    h.mediaNameOffset = uint16_t(loadLittleEndian(bytes + kMediaNameOffset, 2));
    std::memcpy(h.sha1, bytes + kSha1, sizeof h.sha1);
    std::memcpy(h.md5, bytes + kMd5, sizeof h.md5);
    std::memcpy(h.fastMd5, bytes + kFastMd5, sizeof h.fastMd5);
    h.imageSize = int64_t(loadLittleEndian(bytes + kImageSize, 8));
    h.tableOffset = loadLittleEndian(bytes + kTableOffset, 8);
    h.fullBlocks = uint32_t(loadLittleEndian(bytes + kFullBlocks, 4));
    h.blockSize = uint32_t(loadLittleEndian(bytes + kBlockSize, 4));
    h.tailSize = uint32_t(loadLittleEndian(bytes + kTailSize, 4));
    h.reserved = uint32_t(loadLittleEndian(bytes + kReserved, 4));
    return h;
}

AData binArHeader::encode() const
{
    using media::storeLittleEndian;
    AData out;
    out.resize(Length);
    uint8_t *bytes = out.data();
    std::memcpy(bytes, kMagic, sizeof kMagic);
    storeLittleEndian(bytes + kFlags, flags, 4);
    storeLittleEndian(bytes + kContext, context, 4);
    storeLittleEndian(bytes + kPlatformNameOffset, platformNameOffset, 2);
    storeLittleEndian(bytes + kMediaNameOffset, mediaNameOffset, 2);
    std::memcpy(bytes + kSha1, sha1, sizeof sha1);
    std::memcpy(bytes + kMd5, md5, sizeof md5);
    std::memcpy(bytes + kFastMd5, fastMd5, sizeof fastMd5);
    storeLittleEndian(bytes + kImageSize, uint64_t(imageSize), 8);
    storeLittleEndian(bytes + kTableOffset, tableOffset, 8);
    storeLittleEndian(bytes + kFullBlocks, fullBlocks, 4);
    storeLittleEndian(bytes + kBlockSize, blockSize, 4);
    storeLittleEndian(bytes + kTailSize, tailSize, 4);
    storeLittleEndian(bytes + kReserved, reserved, 4);
    return out;
}

dumpSignature binArHeader::signature() const
{
    dumpSignature s;
    s.size = imageSize;
    s.sha1 = AData(sha1, sizeof sha1);
    s.md5 = AData(md5, sizeof md5);
    s.fastMd5 = AData(fastMd5, sizeof fastMd5);
    return s;
}

void binArHeader::setSignature(const dumpSignature &signature)
{
    // A digest that is absent (not of its full length) is stored as zero bytes.
    auto put = [](uint8_t *to, int length, const AData &digest) {
        std::memset(to, 0, size_t(length));
        if (digest.size() == length) std::memcpy(to, digest.constData(), size_t(length));
    };
    imageSize = signature.size;
    put(sha1, sizeof sha1, signature.sha1);
    put(md5, sizeof md5, signature.md5);
    put(fastMd5, sizeof fastMd5, signature.fastMd5);
}

// ---------------------------------------------------------------------------------------------
// Block-offset table

namespace {

// |value| compared as a signed 64-bit number: the one value without a positive counterpart,
// INT64_MIN, keeps its sign and so counts as the smallest magnitude. Writer and reader must
// agree on this for every table, a damaged one included.
int64_t magnitude(int64_t value)
{
    return value < 0 ? int64_t(0 - uint64_t(value)) : value;
}

int64_t wrappingSub(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) - uint64_t(b));
}

uint64_t zigzag(int64_t value)
{
    return value >= 0 ? uint64_t(value) << 1 : ((~uint64_t(value)) << 1) + 1;
}

int64_t unzigzag(uint64_t value)
{
    return int64_t((value >> 1) ^ (0 - (value & 1)));
}

} // namespace

int64_t binArOffsetPredictor::prediction() const
{
    uint64_t sum = 0;
    for (int j = 0; j < k; ++j) sum += uint64_t(D[j]);
    return int64_t(sum);
}

void binArOffsetPredictor::update(int64_t value)
{
    // e(0) = v, e(j) = e(j-1) - D[j-1] up to j = k + 1, all against the differences held
    // before this value; e(k) is the residual.
    int64_t e[5];
    e[0] = value;
    for (int j = 1; j <= k + 1; ++j) e[j] = wrappingSub(e[j - 1], D[j - 1]);
    for (int j = 0; j <= k; ++j) D[j] = e[j];
    if (k < 3) D[k + 1] = e[k + 1];

    const int64_t b = magnitude(e[k]);
    const int64_t c = magnitude(e[k + 1]);
    if (k == 0) {
        if (c < b) k = 1;
    } else if (k < 3) {
        const int64_t a = magnitude(e[k - 1]);
        if (c < a && c < b)
            ++k;
        else if (a < b)
            --k;
    } else if (magnitude(e[k - 1]) < b) {
        k = 2;
    }
}

int64_t binArOffsetPredictor::residual(int64_t value)
{
    const int64_t r = wrappingSub(value, prediction());
    update(value);
    return r;
}

int64_t binArOffsetPredictor::value(int64_t residual)
{
    const int64_t v = int64_t(uint64_t(prediction()) + uint64_t(residual));
    update(v);
    return v;
}

AData encodeBlockTable(const ATArray<int64_t> &offsets)
{
    AData stream;
    binArOffsetPredictor predictor;
    for (int i = 0; i < offsets.count(); ++i)
        writeVarint64(zigzag(predictor.residual(offsets[i])), 7, stream);
    return stream;
}

bool decodeBlockTable(const AData &stream, int64_t maxEntries, ATArray<int64_t> &offsets,
                      int64_t *decodedCount)
{
    binArOffsetPredictor predictor;
    int64_t count = 0;
    const uint8_t *bytes = stream.constData();
    for (int at = 0; at < stream.size();) {
        uint64_t coded = 0;
        const int used = readVarint64(&coded, bytes + at, stream.size() - at);
        if (used < 0) {
            *decodedCount = count;
            return false;
        }
        at += used;
        const int64_t value = predictor.value(unzigzag(coded));
        if (count < maxEntries) offsets.append(value);
        ++count;
    }
    *decodedCount = count;
    return true;
}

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

// ---------------------------------------------------------------------------------------------
// The archive writer

const char *binArPackResultText(binArPackResult result)
{
    switch (result) {
    case binArPackResult::Done: return "archive complete";
    case binArPackResult::NoSignature: return "the medium has no signature matching its size";
    case binArPackResult::TooLarge: return "the image or its names are too large for an archive";
    case binArPackResult::CannotCreate: return "the archive file cannot be created";
    case binArPackResult::ReadFailed: return "the medium could not be read";
    case binArPackResult::CheckFailed: return "a packed block does not unpack to its bytes";
    case binArPackResult::WriteFailed: return "the archive file could not be written";
    case binArPackResult::Stopped: return "packing was stopped";
    }
    return "";
}

namespace {

// UTF-16LE units of a name with its zero unit. A byte that starts no well-formed UTF-8
// sequence becomes U+FFFD; code points past the first plane become surrogate pairs.
AData utf16Name(const AString &name)
{
    AData out;
    auto unit = [&out](uint32_t value) {
        out.append(uint8_t(value));
        out.append(uint8_t(value >> 8));
    };
    const auto *text = reinterpret_cast<const uint8_t *>(name.constData());
    const int32_t n = name.length();
    for (int32_t i = 0; i < n;) {
        const uint8_t lead = text[i];
        const int followers = lead < 0x80                   ? 0
                              : lead >= 0xC2 && lead < 0xE0 ? 1
                              : lead >= 0xE0 && lead < 0xF0 ? 2
                              : lead >= 0xF0 && lead < 0xF5 ? 3
                                                            : -1;
        uint32_t code = followers > 0 ? uint32_t(lead & (0x3F >> followers)) : lead;
        bool wellFormed = followers >= 0 && i + followers < n;
        for (int j = 1; wellFormed && j <= followers; ++j) {
            wellFormed = (text[i + j] & 0xC0) == 0x80;
            code = code << 6 | (text[i + j] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (wellFormed && ((followers == 2 && code < 0x800) || (followers == 3 && code < 0x10000) ||
                           (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF))
            wellFormed = false;
        if (!wellFormed) {
            unit(0xFFFD);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
        i += followers + 1;
    }
    unit(0);
    return out;
}

bool unpacksTo(const AData &packed, const uint8_t *bytes, int length)
{
    const AData back = unpackData(packed.constData(), packed.size(), length);
    return back.size() == length &&
           (length == 0 || std::memcmp(back.constData(), bytes, size_t(length)) == 0);
}

// The archive under construction: a temporary file beside the target, renamed over it when
// complete and removed on every other ending.
class ArchiveOutput {
public:
    explicit ArchiveOutput(const AString &target) : target(target)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary = target + AString::format(".%d.%d.part", int(getpid()), attempt).constData();
            if (!AFile::exists(temporary)) break;
        }
        file.setName(temporary);
        created = file.open(AFileProto::Read | AFileProto::Write | AFileProto::Truncate);
    }
    ~ArchiveOutput()
    {
        if (created && !finished) {
            file.close();
            AFile::remove(temporary);
        }
    }

    bool isCreated() const { return created; }
    int64_t written() const { return length; }

    bool put(const AData &bytes)
    {
        const int done = writeAll(bytes);
        length += done;
        return done == bytes.size();
    }
    bool putAt(int64_t at, const AData &bytes) { return file.seek(at) && writeAll(bytes) == bytes.size(); }

    bool finish()
    {
        const bool synced = file.sync();
        file.close();
        if (!synced || std::rename(temporary.constData(), target.constData()) != 0) return false;
        finished = true;
        return true;
    }

private:
    AString target;
    AString temporary;
    AFile file;
    int64_t length = 0;
    bool created = false;
    bool finished = false;

    int writeAll(const AData &bytes)
    {
        const uint8_t *data = bytes.constData();
        int done = 0;
        while (done < bytes.size()) {
            const int n = file.write(data + done, bytes.size() - done);
            if (n <= 0) break;
            done += n;
        }
        return done;
    }
};

} // namespace

binArPackResult packBinAr(dumpAdapter *adapter, const AString &target, const AString &platformName,
                          const AString &mediaName, const binArPackHooks &hooks)
{
    using Result = binArPackResult;
    if (!adapter) return Result::NoSignature;

    // The identity must describe the image as it is now. An empty image has size 0, which
    // otherwise marks "no signature": it is taken when both digests of it are there.
    const dumpSignature identity = adapter->signature();
    const int64_t imageSize = adapter->size();
    const bool emptyImage = imageSize == 0 && identity.size == 0 &&
                            identity.sha1.size() == dumpSignature::Sha1Length &&
                            identity.md5.size() == dumpSignature::Md5Length;
    if (!emptyImage && (identity.size == 0 || identity.size != imageSize)) return Result::NoSignature;

    binArHeader header;
    header.setSignature(identity);

    // Sector media are stored sector by sector only when the sectors are exactly the logical
    // image, so that the archive always unpacks to the bytes the signature was taken from.
    const int sectorSize = adapter->sectorSize();
    const int64_t sectors = adapter->sectorCount();
    const bool bySector = sectorSize > 0 && sectorSize <= binArFile::MaxBlockSize && sectors > 0 &&
                          sectors <= binArFile::MaxBlocks && sectors * sectorSize == imageSize &&
                          adapter->seekSector(0) && adapter->pos() == 0;
    if (bySector) {
        header.fullBlocks = uint32_t(sectors);
        header.blockSize = uint32_t(sectorSize);
        header.tailSize = 0;
    } else {
        if (imageSize / kPlainBlockSize + 1 > binArFile::MaxBlocks) return Result::TooLarge;
        header.fullBlocks = uint32_t(imageSize / kPlainBlockSize);
        header.blockSize = kPlainBlockSize;
        header.tailSize = uint32_t(imageSize % kPlainBlockSize);
    }

    const AData platformText = utf16Name(platformName);
    const AData mediaText = utf16Name(mediaName);
    if (binArHeader::NameOffset + platformText.size() > UINT16_MAX ||
        mediaText.size() > binArFile::MaxNameBytes)
        return Result::TooLarge;
    header.platformNameOffset = binArHeader::NameOffset;
    header.mediaNameOffset = uint16_t(binArHeader::NameOffset + platformText.size());

    ArchiveOutput out(target);
    if (!out.isCreated()) return Result::CannotCreate;
    if (!out.put(header.encode()) || !out.put(platformText) || !out.put(mediaText))
        return Result::WriteFailed;

    auto stopped = [&hooks] { return hooks.stopRequested && hooks.stopRequested(); };
    auto report = [&hooks](int64_t done, int64_t of) {
        if (hooks.progress && of > 0) hooks.progress(int(100 * done / of));
    };

    const int blockSize = int(header.blockSize);
    const int64_t blocks = header.blockCount();
    ATArray<int64_t> offsets;
    offsets.reserve(int(blocks));
    std::vector<uint8_t> block(static_cast<size_t>(blockSize)), candidate(static_cast<size_t>(blockSize));

    // Stores one block, then proves that it unpacks to the same bytes.
    auto store = [&](const AData &packed, int length) {
        offsets.append(out.written());
        if (!out.put(packed)) return Result::WriteFailed;
        return unpacksTo(packed, block.data(), length) ? Result::Done : Result::CheckFailed;
    };

    if (bySector) {
        // Stored sectors by CRC; the CRC only preselects, the bytes decide.
        std::unordered_map<uint32_t, std::vector<int>> stored;
        for (int i = 0; i < int(blocks); ++i) {
            if (!adapter->seekSector(i) || !adapter->readSector(block.data())) return Result::ReadFailed;
            if (stopped()) return Result::Stopped;
            const uint32_t crc = dataCrc32(block.data(), blockSize);
            std::vector<int> &sameCrc = stored[crc];
            int repeatOf = -1;
            for (int j : sameCrc) {
                if (!adapter->seekSector(j) || !adapter->readSector(candidate.data()))
                    return Result::ReadFailed;
                if (candidate == block) {
                    repeatOf = j;
                    break;
                }
            }
            if (repeatOf >= 0) {
                offsets.append(offsets[repeatOf]);
            } else {
                const Result stored = store(packDataFiltered(block.data(), blockSize), blockSize);
                if (stored != Result::Done) return stored;
                sameCrc.push_back(i);
            }
            report(i, blocks);
        }
    } else {
        if (!adapter->seek(0)) return Result::ReadFailed;
        for (int i = 0; i < int(blocks); ++i) {
            const int length = uint32_t(i) < header.fullBlocks ? blockSize : int(header.tailSize);
            const int got = media::readFully([adapter](uint8_t *to, int n) { return adapter->read(to, n); },
                                             block.data(), length);
            if (got != length) return Result::ReadFailed;
            if (stopped()) return Result::Stopped;
            const Result stored = store(packData(block.data(), length), length);
            if (stored != Result::Done) return stored;
            report(i, header.fullBlocks);
        }
    }

    header.tableOffset = uint64_t(out.written());
    const AData table = encodeBlockTable(offsets);
    const AData packedTable = packData(table.constData(), table.size());
    if (!out.put(packedTable)) return Result::WriteFailed;
    if (!unpacksTo(packedTable, table.constData(), table.size())) return Result::CheckFailed;
    if (!out.putAt(0, header.encode()) || !out.finish()) return Result::WriteFailed;
    return Result::Done;
}
