// Wall-clock time, the local time stamp text of save states, fixed-width number texts and
// the framework's out-of-line math wrappers.
#pragma once

#include <cstdint>

#include "acore/astring.h"

// Milliseconds and microseconds since 1970-01-01 00:00 UTC.
int64_t currentTimeMs();
uint64_t currentTimeUs();

// Local date and time as DD.MM.YYYY HH:MM:SS.mmm (the process's time zone). The milliseconds
// are split off as an unsigned division. A time the system cannot convert gives the empty
// text.
AString formatTimestamp(int64_t ms);

// value in the base (clamped to 2..36), padded on the left with fill to width characters;
// a minus sign stays in front of the padding. A text longer than width is never cut.
AString formatNumber(int value, int width, int base, bool upperCase);
AString formatNumber(int value, int width, int base, char fill, int upperCase);

// Thin wrappers of the system math library, each in its own type.
float mathCos(float x);
double mathCos(double x);
long double mathCos(long double x);
float mathSin(float x);
double mathSin(double x);
long double mathSin(long double x);
float mathAcos(float x);
double mathAcos(double x);
long double mathAcos(long double x);
float mathAsin(float x);
double mathAsin(double x);
long double mathAsin(long double x);
float mathAtan2(float y, float x);
double mathAtan2(double y, double x);
long double mathAtan2(long double y, long double x);
float mathSqrt(float x);
double mathSqrt(double x);
long double mathSqrt(long double x);
float mathFmod(float x, float y);
double mathFmod(double x, double y);
long double mathFmod(long double x, long double y);
