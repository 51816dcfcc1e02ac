/*
 * Runs one matrix command on state the caller owns: madamMatrixCommand copies the previous pending
 * results out, then rowProduct, wrappingDivide and highProduct compute new ones in place. Nothing
 * survives between calls except what the caller keeps in pending.
 */
#include "3do/madam_matrix.h"

namespace {

// One row times the vector over `columns` columns, >> 16, low 32 bits. The sum of four full
// products can exceed 64 signed bits, so it is taken modulo 2^64.
int32_t rowProduct(const madamMatrixInput &in, int row, int columns)
{
    uint64_t sum = 0;
    for (int c = 0; c < columns; ++c) sum += uint64_t(int64_t(in.m[row][c]) * int64_t(in.v[c]));
    return int32_t(uint32_t(uint64_t(int64_t(sum) >> 16)));
}

int64_t wrappingDivide(int64_t numerator, int64_t divisor)
{
    if (divisor == 0) return numerator;
    if (divisor == -1) return int64_t(uint64_t(0) - uint64_t(numerator)); // INT64_MIN stays
    return numerator / divisor;
}

int32_t highProduct(int32_t a, int64_t q)
{
    return int32_t(uint32_t((uint64_t(int64_t(a)) * uint64_t(q)) >> 32));
}

} // namespace

bool madamMatrixCommand(uint32_t command, const madamMatrixInput &in, int32_t pending[4],
                        int32_t published[4])
{
    if (command > 3) return false;
    // Copied before the switch, because the cases below overwrite pending.
    for (int r = 0; r < 4; ++r) published[r] = pending[r];
    switch (command) {
    case 1:
        for (int r = 0; r < 4; ++r) pending[r] = rowProduct(in, r, 4);
        break;
    case 2:
        for (int r = 0; r < 3; ++r) pending[r] = rowProduct(in, r, 3);
        break;
    case 3: {
        const int32_t z = rowProduct(in, 2, 3);
        // With x = 0x30000, z = 0x20000 and N = 2^48, q is 2^31 and the high word of x q is
        // 0x18000: 3.0 / 2.0 = 1.5 in 16.16.
        const int64_t q = wrappingDivide(in.numerator, z);
        pending[0] = highProduct(rowProduct(in, 0, 3), q);
        pending[1] = highProduct(rowProduct(in, 1, 3), q);
        pending[2] = z;
        break;
    }
    default: break;
    }
    return true;
}
