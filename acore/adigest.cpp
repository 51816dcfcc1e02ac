/*
 * Computes MD5, SHA-1 or CRC-32 digests with Crypto++, in steps through ADigest or in one call
 * through dataCrc32. The constructor picks the hash, update feeds it, and result finishes it and
 * keeps the digest, which later calls return again. Call reset before hashing new data, because a
 * kept digest hides later updates. Both CRC paths give the register without the final complement.
 */
#include "acore/adigest.h"

// Must precede md5.h, which provides the CryptoPP::Weak namespace used below only when this is
// set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/crc.h>
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

namespace {

std::unique_ptr<CryptoPP::HashTransformation> makeHash(int kind)
{
    switch (kind) {
    case ADigest::MD5: return std::make_unique<CryptoPP::Weak::MD5>();
    case ADigest::SHA1: return std::make_unique<CryptoPP::SHA1>();
    default: return std::make_unique<CryptoPP::CRC32>();
    }
}

} // namespace

ADigest::ADigest(int kind) : m_kind(kind), m_hash(makeHash(kind))
{
    reset();
}

ADigest::~ADigest() = default;

int ADigest::size() const
{
    return int(m_hash->DigestSize());
}

void ADigest::reset()
{
    if (m_digest.size() > 0) m_digest.resize(0); // makes a shared block private before cutting it
    m_hash->Restart();
}

void ADigest::update(const void *data, int length)
{
    if (!data || length <= 0) return;
    m_hash->Update(static_cast<const CryptoPP::byte *>(data), size_t(length));
}

void ADigest::update(const AData &data)
{
    update(data.constData(), data.size());
}

AData ADigest::result()
{
    if (m_digest.size() > 0) return m_digest;
    // SHA-1's 20 bytes are the longest of the three digests; MD5 fills 16 and the CRC 4.
    CryptoPP::byte bytes[CryptoPP::SHA1::DIGESTSIZE];
    const int n = size();
    m_hash->Final(bytes); // Crypto++ restarts the hash after the final value
    if (m_kind != MD5 && m_kind != SHA1) {
        // Crypto++ gives the finished CRC little-endian; keep the register before the final
        // complement.
        for (int i = 0; i < n; ++i) bytes[i] = CryptoPP::byte(~bytes[i]);
    }
    // A non-empty m_digest is also the mark that the hash has been finished.
    m_digest.append(bytes, n);
    return m_digest;
}

uint32_t dataCrc32(const void *data, int length)
{
    CryptoPP::CRC32 crc;
    if (data && length > 0) crc.Update(static_cast<const CryptoPP::byte *>(data), size_t(length));
    CryptoPP::byte bytes[CryptoPP::CRC32::DIGESTSIZE];
    crc.Final(bytes);
    const uint32_t value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    // Undoes the final complement: "123456789", whose usual CRC-32 is 0xCBF43926, gives
    // 0x340BC6D9, and empty input gives 0xFFFFFFFF.
    return ~value;
}
