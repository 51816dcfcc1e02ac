/*
 * Computes the state checksum by two routes that give the same value, so a file written on one
 * processor verifies on another. Long input on x86-64 goes through carry-less folding in whole
 * 16-byte blocks, and zlib takes the remaining tail or, without the needed instructions,
 * everything. The checksum handed out is the raw CRC register, while zlib works with its
 * complement, hence the inversions wherever a value passes between them.
 */
#include "savestate/detail/record_crc.h"

#include <initializer_list>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The standard CRC-32 (zlib's form: the register complemented) of bytes, after crc.
uint32_t tableCrc(uint32_t crc, const uint8_t *bytes, int64_t length)
{
    // zlib takes its length as a uInt, too narrow for an int64_t, so the input goes in steps of at
    // most 1 GiB: 2.5 GiB takes three calls.
    while (length > 0) {
        const uInt step = uInt(length < (int64_t(1) << 30) ? length : (int64_t(1) << 30));
        crc = uint32_t(crc32(crc, bytes, step));
        bytes += step;
        length -= step;
    }
    return crc;
}

#if defined(__x86_64__)

// Folds whole 16-byte blocks (at least four of them) into the CRC register (not complemented)
// four lanes at a time with the reflected-domain constants of the CRC-32 polynomial
// 0x04C11DB7, then reduces the 128-bit remainder to 32 bits by Barrett's method.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldBlocks(uint32_t reg, const uint8_t *buf, int64_t len)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x30));
    // CRC is linear, so the starting register can be mixed into the first four bytes of the data.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(reg)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k1k2));
    buf += 64;
    len -= 64;

    // Each lane's two halves are multiplied separately to carry them 64 bytes forward, then
    // combined with the block found there. For 240 bytes this runs twice after the initial load
    // and leaves 48 for the single-block loop.
    while (len >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        const __m128i y5 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x00));
        const __m128i y6 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x10));
        const __m128i y7 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x20));
        const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x30));
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
        buf += 64;
        len -= 64;
    }

    // Four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k3k4));
    // x1 holds the earliest bytes, so the lanes must be merged in this order, each step moving it
    // 16 bytes on.
    for (const __m128i next : {x2, x3, x4}) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
    }
    while (len >= 16) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf));
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64.
    __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    // The low half, multiplied by the second constant of k3k4, is folded into the high half; the
    // next steps fold in 32 more bits the same way.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2r);

    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
    x2r = _mm_and_si128(x1, mask);
    x2r = _mm_clmulepi64_si128(x2r, x0, 0x10);
    x2r = _mm_and_si128(x2r, mask);
    x2r = _mm_clmulepi64_si128(x2r, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    // The reduction cancels the lowest word, which leaves the register in the second one.
    return uint32_t(_mm_extract_epi32(x1, 1));
}

bool canFold()
{
    // Both features are required because foldBlocks is compiled for them and would fault on a
    // processor lacking either. The answer is looked up once.
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

} // namespace

uint32_t recordCrc32(const uint8_t *bytes, int64_t length)
{
    // The register starts as all ones, so empty input yields 0xFFFFFFFF.
    return recordCrc32(bytes, length, ~uint32_t(0));
}

uint32_t recordCrc32(const uint8_t *bytes, int64_t length, uint32_t previous)
{
    // An empty block leaves a running checksum as it was.
    if (!bytes || length <= 0) return previous;
    // The register as zlib keeps it: the standard CRC of what came before.
    uint32_t crc = ~previous;
#if defined(__x86_64__)
    if (length >= 64 && canFold()) {
        // Rounds down to whole blocks: of 250 bytes, 240 are folded and 10 go to zlib.
        const int64_t folded = length & ~int64_t(15);
        crc = ~foldBlocks(~crc, bytes, folded);
        bytes += folded;
        length -= folded;
    }
#endif
    return ~tableCrc(crc, bytes, length);
}
