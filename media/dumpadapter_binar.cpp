// The binar archive format shared by the reader and the writer: the fixed header and the
// block-offset table with its predictor.
#include "media/dumpadapter.h"

#include "media/detail/mediaio.h"

#include "acore/avarint.h"

#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// binArHeader

namespace {

const uint8_t kMagic[8] = {'B', 'I', 'N', 'A', 'R', '-', 'Z', 0};

// Byte positions of the header fields.
enum HeaderField {
    // Fields follow each other without gaps, so changing one width moves all later ones: kSha1 at
    // 20 plus 20 digest bytes gives kMd5 at 40.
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

// Only unpacks fields; bytes must hold a whole header. The magic, geometry and offsets are checked
// by openArchive(). An image size above INT64_MAX becomes negative here and then fails its
// geometry check.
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

// The length is fixed, so packBinAr() can write the header first and overwrite it in place once
// tableOffset is known.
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
    // Negating as unsigned avoids signed overflow for INT64_MIN.
    return value < 0 ? int64_t(0 - uint64_t(value)) : value;
}

int64_t wrappingSub(int64_t a, int64_t b)
{
    // Unsigned arithmetic wraps where signed overflow would be undefined, so the decoder can undo
    // any difference exactly.
    return int64_t(uint64_t(a) - uint64_t(b));
}

uint64_t zigzag(int64_t value)
{
    // Interleaves the signs so that small residuals of either sign give small codes and short
    // varints: 0, -1, 1, -2 become 0, 1, 2, 3.
    return value >= 0 ? uint64_t(value) << 1 : ((~uint64_t(value)) << 1) + 1;
}

int64_t unzigzag(uint64_t value)
{
    return int64_t((value >> 1) ^ (0 - (value & 1)));
}

} // namespace

// D[0] is the last value and D[j] its j-th difference. Order k = 0 predicts 0, k = 1 repeats the
// last value, k = 2 adds the last step, and k = 3 also adds the change of that step.
int64_t binArOffsetPredictor::prediction() const
{
    uint64_t sum = 0;
    for (int j = 0; j < k; ++j) sum += uint64_t(D[j]);
    return int64_t(sum);
}

// Moves k towards the order that would have predicted this value best. Starting from k = 0 and
// zero differences, the offsets 100, 200, 300, 400 leave residuals 100, 200, 100, 0: k becomes 1
// after 200 and 2 after 300, where 300 + 100 predicts 400 exactly.
void binArOffsetPredictor::update(int64_t value)
{
    // e(0) = v, e(j) = e(j-1) - D[j-1] up to j = k + 1, all against the differences held
    // before this value; e(k) is the residual.
    int64_t e[5];
    e[0] = value;
    for (int j = 1; j <= k + 1; ++j) e[j] = wrappingSub(e[j - 1], D[j - 1]);
    for (int j = 0; j <= k; ++j) D[j] = e[j];
    // Prepares the next order up, since a raised k makes the next update read this difference. At
    // k = 3 there is no higher order to prepare.
    if (k < 3) D[k + 1] = e[k + 1];

    // b is the error of the current order, c of the one above and a of the one below. The
    // comparisons are strict, so a tie keeps k; changing that would break the decoding of existing
    // tables.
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
    // The prediction must come before update(), which replaces the differences it is summed from.
    const int64_t r = wrappingSub(value, prediction());
    update(value);
    return r;
}

// Inverse of residual(). Both sides update with the offset itself, so their D and k stay in step;
// one wrong residual therefore also disturbs the entries after it.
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
    // No entry count is stored; the decoder reads until the stream ends.
    for (int i = 0; i < offsets.count(); ++i)
        writeVarint64(zigzag(predictor.residual(offsets[i])), 7, stream);
    return stream;
}

// Appends to offsets, which may hold a partial table when decoding fails. decodedCount is set on
// either return, and an empty stream succeeds with 0.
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
        // Entries past maxEntries are counted but not kept: memory stays bounded, and
        // openArchive() can still see that the count differs from the header's.
        if (count < maxEntries) offsets.append(value);
        ++count;
    }
    *decodedCount = count;
    return true;
}
