// XOR delta between two equal-sized save-state records: runs of equal bytes are skipped,
// runs of differing bytes are stored XORed, and the token stream is packed with packDataFast.
//
// Tokens are byte varints: an even value 2k skips k unchanged bytes; an odd value 2k-1 is
// followed by k bytes that are XORed into the next k record bytes. The delta is symmetric:
// applied to either record it gives the other.
#pragma once

#include "acore/adata.h"

#include <cstdint>

AData makeDelta(const uint8_t *a, int len, const uint8_t *b);
// Applies a packed delta to record in place. The whole token stream is checked against the
// record first, so a delta that does not fit leaves the record untouched and gives false.
// A delta for n bytes holds at most 2n token bytes (no token covers nothing, and none costs
// more than two bytes per byte it covers): a packed stream that unfolds into more, a skip of
// zero bytes and a token reaching past the record are refused, and the work stays linear in
// the record size. The delta of two empty records applies to an empty record.
bool applyDelta(const uint8_t *packed, int size, uint8_t *record, int recordLen);
