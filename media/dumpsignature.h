// dumpSignature: the identity of a medium, its logical size and three digests.
//
// The digests are copy-on-write byte buffers, so copies of a signature share their bytes.
// A size of 0 means that the signature is empty.
#pragma once

#include "adata.h"

#include <cstdint>

class dumpSignature
{
public:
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
};
