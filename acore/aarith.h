// The adaptive arithmetic stage of the packed-data codec (acore/apack.h): an order-0 model over
// bytes with 16-bit coder registers.
#pragma once

#include "acore/abitbuffer.h"
#include "acore/adata.h"

#include <cstdint>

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
