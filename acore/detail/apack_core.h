// Internal pieces of the packed-data codec that work on plain byte spans, shared by the
// container, the images and the XOR delta.
#pragma once

#include <cstdint>
#include <vector>

namespace apack {

using Bytes = std::vector<uint8_t>;

// Largest output any decoder produces when its caller gives no expected size: far above
// every save state, recording chunk or archive block, and below what a 32-bit size holds.
constexpr int64_t kUnhintedLimit = int64_t(1) << 28;

// Appends the LZ token stream of src to out. window >= 1 limits match distances to
// 1..window, 0 forbids matches, a negative window allows any distance.
void lzEncode(const uint8_t *src, int32_t len, int32_t window, Bytes &out);
// The same stream found by the plain exhaustive search, kept as the definition that the
// fast search must reproduce byte for byte.
void lzEncodeReference(const uint8_t *src, int32_t len, int32_t window, Bytes &out);

// Decodes an LZ token stream into out (replacing its content), producing at most limit
// bytes; reserve is a capacity hint. Returns false, with out empty, for a malformed stream
// or one that would exceed the limit.
bool lzDecode(const uint8_t *src, int64_t len, int64_t reserve, int64_t limit, Bytes &out);
// Decodes an LZ token stream into out[0, capacity) the caller provides: the decoded length, or
// -1 for a malformed stream or one that would produce more than capacity bytes (the bytes
// written are then unspecified).
int64_t lzDecodeInto(const uint8_t *src, int64_t len, uint8_t *out, int64_t capacity);
// The same decoder without the byte-shuffle steps, as it runs on processors that lack them.
int64_t lzDecodeIntoPlain(const uint8_t *src, int64_t len, uint8_t *out, int64_t capacity);

// Adaptive order-0 arithmetic stage: the encoded bytes of data (header, code bits, flush).
Bytes arithEncode(const uint8_t *data, int32_t len);
// Decodes an arithmetic body; false for an empty body, an unsupported model, a symbol count
// that the body cannot hold, or one above countLimit (when that is 0 or more).
bool arithDecode(const uint8_t *data, int32_t len, Bytes &out, int64_t countLimit = -1);

// Most symbols an arithmetic stage may yield when the caller expects about sizeHint bytes
// (-1: no bound). Without an LZ stage the symbols are the data itself plus at most the
// 258-byte filter header. Before an LZ stage they are LZ tokens: the encoder never spends more
// than three bytes on one output byte (a one-byte match with a two-byte distance), so four
// times the expected size bounds every stream it writes, and a damaged or forged header cannot
// make the arithmetic stage fill memory far beyond what the LZ stage may then produce.
inline int64_t arithSymbolLimit(int sizeHint, bool lzStage, bool filterStage)
{
    if (sizeHint <= 0) return -1;
    const int64_t expected = int64_t(sizeHint) + 64 + (filterStage ? 258 : 0);
    return lzStage ? 4 * expected + 1024 : expected;
}

// Removes the lane filter header from data and restores the lanes; false (data emptied)
// for a bad header.
bool unfilter(Bytes &data);

// Undoes the stages named by the method byte; false on every failure.
bool unpack(const uint8_t *data, int size, int sizeHint, Bytes &out);

void appendVarint(uint64_t value, Bytes &out);

} // namespace apack
