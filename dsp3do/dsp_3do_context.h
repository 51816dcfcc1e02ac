// The names the generated native instrument routines are written in: the integer types, the
// ALU helpers and the routines' own spellings of dsp3DO's members. Only generated code (and the
// test that compiles it) includes this header; the device class itself knows none of these
// spellings. The other members the routines use (PC, flags, ireadh, eiram, ...) keep their names.
#pragma once

#include <cstdint>

#include "dsp3do/dsp_3do.h"

// The routines' names for registers of the device.
#define iram IRam
#define nrc Prefetch
#define RBSR LR
#define RBASEx4 RBASE
#define REGi RMAP
#define _M1 M1
#define _M2 M2
#define _A1 A1
#define _A2 A2
#define _Y Y
#define _BS BS
#define just_branch JustBrunch
#define DSPPCNT CountDown

using uint32 = uint32_t;
using int32 = int32_t;
using uint16 = uint16_t;

// Sign extension of a 13-bit immediate field.
inline uint16 dspExSign12(uint32 field)
{
    return uint16(int16_t(uint16_t(field << 3)) >> 3);
}

// Carry and overflow of aluA + aluB or aluA - aluB giving y. The inputs have their low 12 bits
// clear, so y is the whole sum or difference.
inline uint32 ADDCFLAG(int32 a, int32 b, int32)
{
    return uint32(a) + uint32(b) < uint32(a);
}
inline uint32 ADDVFLAG(int32 a, int32 b, int32 y)
{
    return (~(uint32(a) ^ uint32(b)) & (uint32(a) ^ uint32(y))) >> 31;
}
inline uint32 SUBCFLAG(int32 a, int32 b, int32)
{
    return uint32(a) >= uint32(b);
}
inline uint32 SUBVFLAG(int32 a, int32 b, int32 y)
{
    return ((uint32(a) ^ uint32(b)) & (uint32(a) ^ uint32(y))) >> 31;
}
