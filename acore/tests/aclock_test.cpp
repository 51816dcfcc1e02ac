/*
 * Pins down the exact texts of the number and timestamp formatters, the agreement of the
 * millisecond and microsecond clocks with the system's, and the precision of the math wrappers for
 * each floating-point type. Timestamps depend on the process-wide TZ variable, so their fixture
 * saves it, each test picks a zone before formatting, and the fixture puts the old state back for
 * the tests that follow.
 */
#include "acore/aclock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string text(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

TEST(FormatNumber, Table)
{
    struct Case {
        // width is a minimum for the whole text, sign included: -5 at width 4 gets two zeros.
        int value, width, base;
        bool upper;
        const char *expected;
    };
    const Case cases[] = {
        {7, 2, 10, true, "07"},
        {123, 2, 10, true, "123"}, // never cut
        {-5, 4, 10, true, "-005"}, // the sign stays in front of the padding
        {-5, 1, 10, true, "-5"},
        {255, 4, 16, true, "00FF"},
        {255, 4, 16, false, "00ff"},
        {0, 0, 10, true, "0"},
        {5, 3, 1, true, "101"},  // base below 2 counts as 2
        {35, 1, 99, false, "z"}, // base above 36 counts as 36
        {-2147483647 - 1, 12, 10, true, "-02147483648"},
        {-2147483647 - 1, 1, 16, false, "-80000000"},
        {42, -3, 10, true, "42"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(formatNumber(c.value, c.width, c.base, c.upper)), c.expected)
            << c.value << " " << c.width << " " << c.base;
    EXPECT_EQ(text(formatNumber(5, 3, 10, ' ', 1)), "  5");
    EXPECT_EQ(text(formatNumber(-10, 5, 16, '0', 0)), "-000a");
}

class Timestamp : public testing::Test {
protected:
    void SetUp() override
    {
        const char *old = getenv("TZ");
        m_hadZone = old != nullptr;
        // Copied at once, because setenv may invalidate the pointer getenv returned.
        if (old) m_oldZone = old;
    }
    void TearDown() override
    {
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        // Makes the C library take up the changed variable before the next conversion to local
        // time.
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};

TEST_F(Timestamp, FixedZones)
{
    zone("UTC0");
    EXPECT_EQ(text(formatTimestamp(0)), "01.01.1970 00:00:00.000");
    zone("<+03>-3"); // three hours east of UTC
    EXPECT_EQ(text(formatTimestamp(0)), "01.01.1970 03:00:00.000");
    EXPECT_EQ(text(formatTimestamp(1393653907042)), "01.03.2014 09:05:07.042");
    // The milliseconds are padded to three digits, so 5 is .005; 999 stays .999 and does not round
    // the second up.
    EXPECT_EQ(text(formatTimestamp(1393653907005)), "01.03.2014 09:05:07.005");
    EXPECT_EQ(text(formatTimestamp(1393653907999)), "01.03.2014 09:05:07.999");

    // Daylight saving time is the zone's business: summer and winter differ by an hour.
    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(text(formatTimestamp(1626343200000)), "15.07.2021 12:00:00.000");
    EXPECT_EQ(text(formatTimestamp(1610704800123)), "15.01.2021 11:00:00.123");
    EXPECT_EQ(formatTimestamp(1626343200000).length(), 23);
}

TEST_F(Timestamp, NegativeTimeIsReadAsUnsigned)
{
    zone("UTC0");
    // -1 ms is 2^64 - 1 ms: a date far in the future, whose text still ends in the milliseconds of that value.
    const std::string stamp = text(formatTimestamp(-1));
    // 2^64 - 1 is 18446744073709551615, hence .615. The year has nine digits, which makes the text
    // longer than the usual 23 characters.
    ASSERT_GT(stamp.size(), 23u);
    EXPECT_EQ(stamp.substr(stamp.size() - 4), ".615");
}

TEST(Clock, UnitsAgreeWithTheSystemClock)
{
    // The readings are taken in this order so that each bounds the next; the checks hold only if
    // the clock is not set back in between.
    const time_t before = time(nullptr);
    const int64_t ms = currentTimeMs();
    const uint64_t us = currentTimeUs();
    const time_t after = time(nullptr);
    EXPECT_GE(ms / 1000, int64_t(before));
    EXPECT_LE(ms / 1000, int64_t(after));
    EXPECT_GE(us / 1000, uint64_t(ms));
    EXPECT_LE(us / 1000000, uint64_t(after));
}

TEST(MathWrappers, EachTypeKeepsItsPrecision)
{
    EXPECT_EQ(mathSqrt(2.0), std::sqrt(2.0));
    // Differs only if the long double overload really computes in the wider type; the next check
    // does the same for float against double.
    EXPECT_NE(mathSqrt(2.0L), static_cast<long double>(mathSqrt(2.0)));
    EXPECT_NE(static_cast<double>(mathSqrt(2.0f)), mathSqrt(2.0));
    EXPECT_TRUE(std::isnan(mathSqrt(-1.0)));
    EXPECT_EQ(mathFmod(5.5, 2.0), 1.5);
    // The result takes the sign of the dividend.
    EXPECT_EQ(mathFmod(-5.5f, 2.0f), -1.5f);
    EXPECT_EQ(mathAtan2(1.0L, 1.0L), std::atan(1.0L));
    EXPECT_EQ(mathCos(0.0f), 1.0f);
    EXPECT_EQ(mathSin(0.5), std::sin(0.5));
    EXPECT_EQ(mathAcos(1.0), 0.0);
    EXPECT_EQ(mathAsin(1.0L), std::asin(1.0L));
}

} // namespace
