/*
 * Reads the wall clock, turns a millisecond time into local date text, pads numbers to a fixed
 * width and wraps the math library. formatTimestamp builds its text field by field with
 * formatNumber, whose bool overload pads with '0' and hands on to the overload that takes a fill
 * character. The clock functions and the math wrappers stand alone. No state is kept between
 * calls, but the date text depends on the process's time zone.
 */
#include "acore/aclock.h"

#include <cmath>
#include <ctime>
#include <sys/time.h>

int64_t currentTimeMs()
{
    timeval now;
    gettimeofday(&now, nullptr);
    // Widening tv_sec before the multiplication keeps the product from overflowing where time_t
    // has 32 bits. Microseconds are cut, not rounded: 5 s and 1999 us give 5001. The system clock
    // can be set back, so a later reading may be smaller than an earlier one.
    return int64_t(now.tv_sec) * 1000 + int64_t(now.tv_usec) / 1000;
}

uint64_t currentTimeUs()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec);
}

AString formatTimestamp(int64_t ms)
{
    // The unsigned remainder keeps millis within 0 to 999 for every ms; a signed one would be
    // negative for a negative ms. 61234 splits into 61 seconds and 234 milliseconds.
    const uint64_t stamp = uint64_t(ms);
    const time_t seconds = time_t(stamp / 1000);
    const int millis = int(stamp % 1000);
    tm local;
    // localtime_r fills this call's own tm, so calls on other threads cannot overwrite the fields
    // while the text is built.
    if (!localtime_r(&seconds, &local)) return AString();
    AString text = formatNumber(local.tm_mday, 2, 10, true);
    text += '.';
    // tm_mon counts from 0 and tm_year from 1900, hence the two corrections: March is stored as 2
    // and printed as 03.
    text += formatNumber(local.tm_mon + 1, 2, 10, true);
    text += '.';
    text += formatNumber(local.tm_year + 1900, 4, 10, true);
    text += ' ';
    text += formatNumber(local.tm_hour, 2, 10, true);
    text += ':';
    text += formatNumber(local.tm_min, 2, 10, true);
    text += ':';
    text += formatNumber(local.tm_sec, 2, 10, true);
    text += '.';
    text += formatNumber(millis, 3, 10, true);
    return text;
}

AString formatNumber(int value, int width, int base, char fill, int upperCase)
{
    const AString digits = AString::number(value, base, upperCase != 0);
    if (width < 1 || digits.length() >= width) return digits;
    const bool negative = value < 0;
    AString text;
    // The sign goes first so that the fill lands between it and the digits. It counts towards the
    // width: -5 at width 4 with fill '0' starts as the two characters "-5", gets two fills and
    // becomes "-005".
    if (negative) text += '-';
    for (int i = digits.length(); i < width; ++i) text += fill;
    text += negative ? digits.mid(1, digits.length()) : digits;
    return text;
}

AString formatNumber(int value, int width, int base, bool upperCase)
{
    // The fifth argument selects the other overload, so this does not call itself.
    return formatNumber(value, width, base, '0', upperCase);
}

// One wrapper per floating-point type. For the square root the compiler emits the processor's
// instruction and calls the library only for a NaN result.
#define STELVAR_MATH_UNARY(name, function)                                                                   \
    float name(float x)                                                                                      \
    {                                                                                                        \
        return std::function(x);                                                                             \
    }                                                                                                        \
    double name(double x)                                                                                    \
    {                                                                                                        \
        return std::function(x);                                                                             \
    }                                                                                                        \
    long double name(long double x)                                                                          \
    {                                                                                                        \
        return std::function(x);                                                                             \
    }
// Arguments are passed on by position: mathAtan2 takes y first, as declared, although the macro
// calls its first parameter x.
#define STELVAR_MATH_BINARY(name, function)                                                                  \
    float name(float x, float y)                                                                             \
    {                                                                                                        \
        return std::function(x, y);                                                                          \
    }                                                                                                        \
    double name(double x, double y)                                                                          \
    {                                                                                                        \
        return std::function(x, y);                                                                          \
    }                                                                                                        \
    long double name(long double x, long double y)                                                           \
    {                                                                                                        \
        return std::function(x, y);                                                                          \
    }

// The std functions are overloaded by argument type, so the float wrappers do not go through
// double.
STELVAR_MATH_UNARY(mathCos, cos)
STELVAR_MATH_UNARY(mathSin, sin)
STELVAR_MATH_UNARY(mathAcos, acos)
STELVAR_MATH_UNARY(mathAsin, asin)
STELVAR_MATH_UNARY(mathSqrt, sqrt)
STELVAR_MATH_BINARY(mathAtan2, atan2)
STELVAR_MATH_BINARY(mathFmod, fmod)
