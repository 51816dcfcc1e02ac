// ADigest: MD5, SHA-1 or CRC-32 of a byte stream fed in pieces, and dataCrc32 for one block.
//
// The media code fingerprints dumps with an SHA-1 and MD5 pair; the DSP tools and the save
// states name and check data with the CRC. The hash algorithms themselves are Crypto++'s.
//
// The CRC-32 digest is kept in this program's own form: the four bytes of the standard CRC-32
// (reflected polynomial 0xEDB88320, initial value all ones, final complement) in little-endian
// order, each byte complemented, i.e. the CRC register before its final complement.
// "123456789" has the standard CRC 0xCBF43926 and the digest bytes D9 C6 0B 34.
#pragma once

#include <cstdint>
#include <memory>

#include "acore/adata.h"

namespace CryptoPP {
class HashTransformation;
}

class ADigest {
public:
    enum Kind { MD5 = 1, SHA1 = 2, CRC32 = 0 }; // any kind other than 1 and 2 is CRC-32

    explicit ADigest(int kind);
    ~ADigest();
    ADigest(const ADigest &) = delete;
    ADigest &operator=(const ADigest &) = delete;

    int kind() const { return m_kind; }
    // Digest length in bytes: 16, 20 or 4.
    int size() const;

    // Empties the cached digest and restarts the hash.
    void reset();
    // Feeds bytes; a null pointer or a length of 0 or less feeds nothing.
    void update(const void *data, int length);
    void update(const AData &data);

    // The digest of everything fed since the last reset. The first call finishes the hash
    // (which restarts it) and caches the digest; later calls return the cached digest until
    // the next reset, so bytes fed in between are never reported.
    AData result();

private:
    int32_t m_kind;
    std::unique_ptr<CryptoPP::HashTransformation> m_hash;
    AData m_digest;
};

// Complement of the standard CRC-32 of the block (0xFFFFFFFF for no bytes).
uint32_t dataCrc32(const void *data, int length);
