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

#include "acore/abitbuffer.h"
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

// ---- adaptive arithmetic stage ----

// Order-0 adaptive model over bytes and the 16-bit coder registers. Every symbol starts with
// count 1; coding a symbol adds 1 to its count, and when the total passes 16382 all counts
// are halved (never below 1). The stream starts with the model mode (group code, 1-bit
// prefix, 3-bit groups) and the symbol count minus one (1-bit prefix, 7-bit groups).
class ArithModel {
public:
    ArithModel() { init(0); }

    // Mode 0 is the only model; any other mode leaves an inert model (every query 0).
    bool init(int mode);
    int mode() const { return m_mode; }
    // cum[symbol], cum[symbol + 1] and cum[256]; 0 for a symbol outside 0..255.
    uint32_t low(int symbol) const { return m_mode == 0 && symbol >= 0 && symbol <= 255 ? cum(symbol) : 0; }
    uint32_t high(int symbol) const
    {
        return m_mode == 0 && symbol >= 0 && symbol <= 255 ? cum(symbol + 1) : 0;
    }
    uint32_t total() const { return m_mode == 0 ? cum(256) : 0; }
    void update(int symbol);
    // The symbol whose counts hold count (255 for anything at or above cum[255]).
    int findSymbol(uint32_t count) const;

    void encodeStart(ABitBuffer &out, int count);
    int encode(const uint8_t *data, int len, ABitBuffer &out);
    void encodeFlush(ABitBuffer &out);

    // Reads the header; returns the symbol count, 0 for an unsupported mode.
    int decodeStart(ABitBuffer &in);
    int decode(uint8_t *out, int len, ABitBuffer &in);
    bool done() const { return m_done; }

    // Largest symbol count decodeStart accepts from a body of len bytes: no encoder output
    // holds more than 45 symbols per bit (each symbol narrows the interval by at least
    // 1 - 16127/16382), so a header claiming more describes no stream that exists.
    static int64_t symbolLimit(int64_t len);
    // decodeStart refuses a count above this (negative: no bound below 2^31 - 1).
    void setCountLimit(int64_t limit) { m_countLimit = limit; }

private:
    int m_mode = 0;
    // The cumulative counts in two levels, so that coding a symbol adds 1 to at most 16
    // entries of each instead of to every count above it: cum[s] = m_base[s / 16] +
    // m_inner[s]. m_base[b] sums the counts of the blocks of 16 symbols below block b
    // (m_base[16] is the total; the entries after it are padding); m_inner[s] sums the
    // counts of the symbols of s's block below s (m_inner[256] is 0). The total never passes
    // 16383, so 16 bits hold every sum.
    alignas(32) uint16_t m_inner[272];
    alignas(32) uint16_t m_base[32];
    uint16_t m_low = 0;
    uint16_t m_high = 0xFFFF;
    int m_pending = 0;
    uint16_t m_code = 0;
    int64_t m_remaining = 0;
    bool m_done = false;
    int64_t m_countLimit = -1;

    uint32_t cum(int s) const { return uint32_t(m_base[s >> 4]) + m_inner[s]; }
    // Replaces the two levels with the plain cumulative counts c[0..256].
    void setCounts(const uint16_t *c);
};

// The container's entry to the arithmetic stage: mode 1 is this coder, any other mode gives
// an empty result; so do an empty body and a count the body cannot hold.
AData decodeArith(const uint8_t *data, int len, int mode);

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
