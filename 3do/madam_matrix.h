// MADAM's matrix engine: a 16.16 fixed-point unit that multiplies a 4 x 4 matrix by a vector,
// or a 3 x 3 matrix with a perspective divide.
//
// A command first moves the pending results of the previous command into the result
// registers, then computes new pending results: software reads a command's results only after
// issuing the next one (usually command 0). Commands:
//   0  only publish the pending results
//   1  P[r] = (M[r][0] V0 + M[r][1] V1 + M[r][2] V2 + M[r][3] V3) >> 16, r = 0 .. 3
//   2  the same over three rows and columns; P3 is kept
//   3  z = row 2 (3 x 3) >> 16 = P2; q = N / z (N itself when z is 0);
//      P0 = high word of x q, P1 = high word of y q, with x, y rows 0 and 1 (3 x 3) >> 16
// Each product is 32 x 32 -> 64 bits, the sums wrap at 64 bits, the shift is arithmetic and
// the low 32 bits are kept. The divide wraps as well: N = INT64_MIN over -1 gives INT64_MIN.
#pragma once

#include <cstdint>

struct madamMatrixInput {
    int32_t m[4][4] = {}; // row r, column c
    int32_t v[4] = {};
    int64_t numerator = 0;
};

// Runs command on the pending results. False for a command above 3, which changes nothing.
// published receives the pending results as they stood before the command.
bool madamMatrixCommand(uint32_t command, const madamMatrixInput &in, int32_t pending[4],
                        int32_t published[4]);
