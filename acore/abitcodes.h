// Bit-level integer codes over ABitBuffer, least significant bit first: the group code that
// heads every adaptive arithmetic stream, the Elias omega code, and the code lengths of the
// gamma, delta, omega, Golomb and group codes.
//
// Group code (prefixBits b, groupBits g, firstShift s): a value v needs n groups of g bits
// where S(n-1) <= v < S(n), S(n) = 2^g + ... + 2^ng, and the groups hold v - S(n-1). They
// are written in chunks: a b-bit prefix naming how many groups follow (all ones: a full
// chunk of 2^b - 1 groups, and more chunks after it). With b = 1 this is a continuation flag
// before every group. A negative s puts a first field of -s bits in front; a positive s
// reserves the top s bits of the first group as an escape that selects the longer forms.
#pragma once

#include "acore/abitbuffer.h"

#include <cstdint>

void writeGroupCode(uint32_t value, ABitBuffer &out, int prefixBits, int groupBits, int firstShift);
uint32_t readGroupCode(ABitBuffer &in, int prefixBits, int groupBits, int firstShift);
int groupCodeLength(uint32_t value, int prefixBits, int groupBits, int firstShift);

// Elias omega code of value + 1. The writer lays the code out back to front (it knows its
// length first) and leaves the position at the end of the code.
void writeOmega(uint32_t value, ABitBuffer &out);
uint32_t readOmega(ABitBuffer &in);

int omegaLength(uint32_t value);
// 2 * floor(log2 value) + 1, and 1 for 0.
int gammaLength(uint32_t value);
// Elias delta code of value + 1.
int deltaLength(uint32_t value);
// Unary quotient with its stop bit plus a truncated binary remainder; a divisor of 0 has no
// code and gives 0.
int golombLength(uint32_t value, uint32_t divisor);
