// Byte varints: the variable-length unsigned integer shared by the LZ token stream, the XOR
// delta, the image header and the archive block table.
//
// A value takes n bytes, n being the one count with S(n-1) <= v < S(n), where
// S(n) = 2^g + 2^2g + ... + 2^ng. The first n-1 bytes hold the groups of v - S(n-1), least
// significant first, each with the flag bit 2^g set; the last byte holds the rest with the
// flag clear. Every value has exactly one form (with g = 7: 0 -> 00, 128 -> 80 00,
// 16512 -> 80 80 00). Every stored use has g = 7.
#pragma once

#include "acore/adata.h"
#include "acore/atarray.h"

#include <cstdint>

// Appends the form of value and returns the number of bytes written. groupBits is clamped to
// 1..7, the widths whose flag bit still fits inside a byte.
int writeVarint(uint32_t value, int groupBits, AData &out);
int writeVarint64(uint64_t value, int groupBits, AData &out);

// Reads one form with 7-bit groups. Returns the bytes consumed, or -1 when len is 0 or less,
// when the data ends inside the form, or when the form runs past 5 (10 for the 64-bit
// reader) bytes. *value is 0 first and holds the decoded value on success.
int readVarint(uint32_t *value, const uint8_t *data, int len);
int readVarint64(uint64_t *value, const uint8_t *data, int len);

// Bytes that writeVarint writes for value.
int varintLength(uint32_t value, int groupBits);

// The same form kept one group per element; the flag is the bit 2^groupBits of an element
// (groupBits clamped to 1..30). The writer appends the elements and returns their number;
// the reader returns the elements used, or -1 for an empty array, one that ends inside the
// form, or flagged groups that reach 32 bits.
int writeArrayVarint(uint32_t value, int groupBits, ATArray<int> &groups);
int readArrayVarint(int *value, int groupBits, const ATArray<int> &groups);

// Raw-buffer forms used inside the codec: encodeVarint writes at most 10 bytes to out and
// returns their number (groupBits as for writeVarint).
int encodeVarint(uint64_t value, int groupBits, uint8_t *out);
