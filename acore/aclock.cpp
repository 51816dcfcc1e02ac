#include "aclock.h"

#include <cmath>
#include <ctime>
#include <sys/time.h>

int64_t currentTimeMs()
{
    timeval now;
    gettimeofday(&now, nullptr);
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
    const uint64_t stamp = uint64_t(ms);
    const time_t seconds = time_t(stamp / 1000);
    const int millis = int(stamp % 1000);
    tm local;
    if (!localtime_r(&seconds, &local))
        return AString();
    AString text = formatNumber(local.tm_mday, 2, 10, true);
    text += '.';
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
    if (width < 1 || digits.length() >= width)
        return digits;
    const bool negative = value < 0;
    AString text;
    if (negative)
        text += '-';
    for (int i = digits.length(); i < width; ++i)
        text += fill;
    text += negative ? digits.mid(1, digits.length()) : digits;
    return text;
}

AString formatNumber(int value, int width, int base, bool upperCase)
{
    return formatNumber(value, width, base, '0', upperCase);
}

float mathCos(float x) { return std::cos(x); }
double mathCos(double x) { return std::cos(x); }
long double mathCos(long double x) { return std::cos(x); }
float mathSin(float x) { return std::sin(x); }
double mathSin(double x) { return std::sin(x); }
long double mathSin(long double x) { return std::sin(x); }
float mathAcos(float x) { return std::acos(x); }
double mathAcos(double x) { return std::acos(x); }
long double mathAcos(long double x) { return std::acos(x); }
float mathAsin(float x) { return std::asin(x); }
double mathAsin(double x) { return std::asin(x); }
long double mathAsin(long double x) { return std::asin(x); }
float mathAtan2(float y, float x) { return std::atan2(y, x); }
double mathAtan2(double y, double x) { return std::atan2(y, x); }
long double mathAtan2(long double y, long double x) { return std::atan2(y, x); }
// The compiler emits the processor's square root and calls the library only for a NaN result.
float mathSqrt(float x) { return std::sqrt(x); }
double mathSqrt(double x) { return std::sqrt(x); }
long double mathSqrt(long double x) { return std::sqrt(x); }
float mathFmod(float x, float y) { return std::fmod(x, y); }
double mathFmod(double x, double y) { return std::fmod(x, y); }
long double mathFmod(long double x, long double y) { return std::fmod(x, y); }
