// Register windows decoded through a table. A chip lists the registers that do more than store
// and return the written word as rows {first, last, read, write} in offset order (first and
// last word aligned, inclusive); every other offset is plain storage. The decode is one byte
// per word of the window, built at compile time: 0 for a plain register, else the row's
// index + 1. So an access costs one byte load and, for a listed register, one call through the
// row; a plain register is one load or store into the register file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace registerDecode {

// One row: the word offsets first to last (inclusive) and what reads and writes of them do.
template <typename Chip, typename WriteResult>
struct row {
    uint32_t first;
    uint32_t last;
    uint32_t (*read)(Chip &chip, uint32_t offset);
    WriteResult (*write)(Chip &chip, uint32_t offset, uint32_t value);
};

// Rows in offset order, word aligned, without overlaps, every one below `end`, few enough for
// a byte index.
template <typename Row, size_t Rows>
constexpr bool valid(const Row (&rows)[Rows], uint32_t end)
{
    if (Rows >= 255) return false;
    uint32_t next = 0;
    for (const Row &row : rows) {
        if (((row.first | row.last) & 3) != 0 || row.first < next || row.last < row.first || row.last >= end)
            return false;
        next = row.last + 4;
    }
    return true;
}

template <size_t Words, typename Row, size_t Rows>
constexpr std::array<uint8_t, Words> index(const Row (&rows)[Rows])
{
    std::array<uint8_t, Words> words{};
    for (size_t r = 0; r < Rows; ++r)
        for (uint32_t offset = rows[r].first; offset <= rows[r].last; offset += 4)
            words[offset >> 2] = uint8_t(r + 1);
    return words;
}

// The row of word `word` of the window, or null for a plain register.
template <typename Row, size_t Words>
inline const Row *find(const std::array<uint8_t, Words> &index, const Row *rows, uint32_t word)
{
    const uint8_t r = index[word];
    return r ? &rows[r - 1] : nullptr;
}

} // namespace registerDecode
