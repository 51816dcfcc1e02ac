// dumpSignature: the identity of a medium, its logical size and three digests.
//
// The collection keys its catalogue on it, save states and recordings store it in its byte
// form, and every binar archive header carries one. The digests are copy-on-write byte
// buffers, so copies of a signature share their bytes. A digest counts as present only with
// exactly its length (16, 20, 16 bytes); a size of 0 means that the signature is empty.
//
// Byte form (little-endian): int64 size, u32 presence bits (bit 0 fast MD5, bit 1 MD5,
// bit 2 SHA-1), then the present digests in the order fast MD5, MD5, SHA-1 - not the order
// of the fields. Text form: the byte form as lower-case hexadecimal without separators.
#pragma once

#include "acore/adata.h"
#include "acore/astring.h"

#include <cstdint>

class dumpSignature {
public:
    enum { Md5Length = 16, Sha1Length = 20, MinDataLength = 12, MaxDataLength = 64 };

    int64_t size = 0;
    AData fastMd5; // quick identity digest (16 bytes when present)
    AData sha1;    // SHA-1 of the logical image (20 bytes when present)
    AData md5;     // MD5 of the logical image (16 bytes when present)

    dumpSignature() = default;
    dumpSignature(const dumpSignature &other) = default;
    // Copies the size and shares the three digests (copy-on-write).
    dumpSignature &operator=(const dumpSignature &other) = default;
    // Releases the three digests.
    ~dumpSignature() = default;

    bool isEmpty() const { return size == 0; }

    // Equal sizes and, for each digest, the same length and bytes (two empty digests match).
    bool operator==(const dumpSignature &other) const;
    bool operator!=(const dumpSignature &other) const { return !(*this == other); }

    AData toData() const;
    // Replaces the signature by the one a valid byte form describes; a buffer shorter than
    // 12 bytes or whose length does not match its presence bits changes nothing. Returns
    // whether the data was taken.
    bool fromData(const AData &data);

    AString toText() const { return toData().toHex(false, false); }
    // The text form read back through AData::fromHex and fromData.
    bool fromText(const AString &text) { return fromData(AData::fromHex(text)); }

    // Key hash for the framework's hash tables: the size folded to 32 bits, XOR the
    // alternate-byte hash of each digest.
    uint32_t hash() const;
};
