/*
 * Converts a medium's signature to and from its byte form, compares two signatures and hashes one.
 * toData and fromData share a 12-byte head whose presence bits alone tell which digests follow, as
 * no lengths are stored. A digest of unexpected length is left out on writing, so such a signature
 * does not read back equal.
 */
#include "media/dumpsignature.h"

#include "media/detail/mediaio.h"

#include "acore/athash.h"

namespace {

bool present(const AData &digest, int length)
{
    return digest.size() == length;
}

void appendLittleEndian(AData &out, uint64_t value, int count)
{
    uint8_t bytes[8];
    media::storeLittleEndian(bytes, value, count);
    out.append(bytes, count);
}

} // namespace

bool dumpSignature::operator==(const dumpSignature &other) const
{
    return size == other.size && fastMd5 == other.fastMd5 && sha1 == other.sha1 && md5 == other.md5;
}

AData dumpSignature::toData() const
{
    const bool hasFast = present(fastMd5, Md5Length);
    const bool hasMd5 = present(md5, Md5Length);
    const bool hasSha1 = present(sha1, Sha1Length);
    AData out;
    out.reserve(MaxDataLength);
    appendLittleEndian(out, uint64_t(size), 8);
    appendLittleEndian(out, (hasFast ? 1u : 0u) | (hasMd5 ? 2u : 0u) | (hasSha1 ? 4u : 0u), 4);
    if (hasFast) out += fastMd5;
    if (hasMd5) out += md5;
    if (hasSha1) out += sha1;
    return out;
}

bool dumpSignature::fromData(const AData &data)
{
    if (data.size() < MinDataLength) return false;
    const uint8_t *bytes = data.constData();
    const uint32_t bits = uint32_t(media::loadLittleEndian(bytes + 8, 4));
    const bool hasFast = bits & 1, hasMd5 = bits & 2, hasSha1 = bits & 4;
    const int expected =
        MinDataLength + (hasFast ? Md5Length : 0) + (hasMd5 ? Md5Length : 0) + (hasSha1 ? Sha1Length : 0);
    // Checked before any field is touched, which also keeps take inside the buffer. Bits of 5
    // (fast MD5 and SHA-1) require 12 + 16 + 20 = 48 bytes.
    if (data.size() != expected) return false;
    size = int64_t(media::loadLittleEndian(bytes, 8));
    fastMd5 = AData();
    md5 = AData();
    sha1 = AData();
    int at = MinDataLength;
    auto take = [&](AData &digest, int length) {
        digest = AData(bytes + at, length);
        at += length;
    };
    if (hasFast) take(fastMd5, Md5Length);
    if (hasMd5) take(md5, Md5Length);
    if (hasSha1) take(sha1, Sha1Length);
    return true;
}

uint32_t dumpSignature::hash() const
{
    // Brings the upper bits into the 32-bit result: 2^32 has only zeros in its low half, but folds
    // to 2^32 + 2 and so contributes 2.
    const uint64_t folded = uint64_t(size) ^ (uint64_t(size) >> 31);
    return uint32_t(folded) ^ hashAlternateBytes(fastMd5.constData(), fastMd5.size()) ^
           hashAlternateBytes(md5.constData(), md5.size()) ^
           hashAlternateBytes(sha1.constData(), sha1.size());
}
