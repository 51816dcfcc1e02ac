// The packed-data codec: the program's own lossless format for save-state records and their
// deltas, recordings, annotation banners and archive blocks.
//
// A packed buffer is one method byte and a body. Bits 0-1 of the method say whether the lane
// delta filter was applied, bits 2-3 the LZ stage, bits 4-5 the adaptive arithmetic stage
// (each 0 or 1); bits 6-7 are 0. Packing applies the stages in the order filter, LZ,
// arithmetic, each over the whole output of the one before; unpacking undoes them in reverse.
// There is no length field, checksum or magic: the unpacked length comes from the symbol
// count of an arithmetic body, else from the LZ tokens, else it is the body length.
#pragma once

#include "acore/adata.h"
#include "acore/atarray.h"

#include <cstdint>

// Method 4 followed by the LZ stream with window 4, always, even when longer than the input.
AData packDataFast(const uint8_t *data, int len);
// The shortest of methods 0, 4, 16 and 20 in the fixed order of choice (LZ window 2048).
AData packData(const uint8_t *data, int len);
// Also tries the lane delta filter found by stride analysis and an unbounded LZ window:
// methods 0, 4, 16, 17 and 20.
AData packDataFiltered(const uint8_t *data, int len);
// Undoes the stages named by the method byte; empty on every failure. sizeHint is the
// expected unpacked size when known (-1 otherwise); the LZ stage never produces more than
// that plus 64 bytes, or a fixed limit without a hint.
AData unpackData(const uint8_t *data, int size, int sizeHint);

// ---- stride analysis and lane delta filter ----

// A record layout: stride bytes per record, divided into lanes of 1 to 4 bytes (a width of
// 0 is one byte left alone). The widths, with 0 counted as 1, add up to the stride.
struct LaneLayout {
    int stride = 1;
    bool bigEndian = false;
    ATArray<int> widths;
};

// Looks at the first n bytes for a record stride of 1 .. span-1 and its lanes. byteOrder 0
// tries both byte orders, a positive value only little-endian lanes, a negative one only
// big-endian lanes. Stride 0 means no filtering.
LaneLayout analyseStrides(const uint8_t *data, int n, int byteOrder, int span);
// Replaces every lane value with its zigzag-coded prediction residual, in place. Types:
// 0 adaptive order, 1 best previous order, 2 fixed third difference. Layouts with a width
// outside 0..4 and types above 2 leave the data alone.
void filterStrides(uint8_t *data, int len, const LaneLayout &layout, int type);
// The exact inverse of filterStrides.
void unfilterLanes(uint8_t *data, int len, const LaneLayout &layout, int type);
// Reads the filter header (stride, flags, lane count, widths), restores the lanes and
// removes the header; empties the data for a bad header or a mode other than 1.
void unfilterStrides(AData &data, int mode);
