// Text operations of AString: formatting, digits, blanks, tokens, UTF-8 and 8-bit names.
#include "acore/astring.h"
#include "acore/atarray.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks AString results against literal bytes, against snprintf and against Qt's encoders.
// Results pass through bytes, which copies by length and not up to a terminator, so an embedded
// NUL takes part in the comparison. utf8Of does the same for one code point appended to an empty
// string. Each test walks a table or a fixed-seed random sequence, so a failing value comes up
// again on the next run, and no test depends on another having run before it.
std::string bytes(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

std::string utf8Of(int32_t codePoint)
{
    AString s;
    s.appendUtf8(codePoint);
    return bytes(s);
}

} // namespace

TEST(AStringText, Number)
{
    // A radix outside 2 to 36 is clamped, not rejected: 5 in radix 1 gives 101, 35 in radix 99
    // gives z, and -7 in radix -3 gives -111. INT32_MIN has its own rows because its magnitude,
    // 2147483648, does not fit in int32_t; in radix 2 it also gives the longest signed text, a
    // minus and 32 digits.
    struct Case {
        int32_t value, radix;
        bool upper;
        const char *expected;
    } cases[] = {
        {0, 16, false, "0"},
        {255, 16, false, "ff"},
        {255, 16, true, "FF"},
        {-255, 16, false, "-ff"},
        {INT32_MIN, 10, false, "-2147483648"},
        {INT32_MAX, 10, false, "2147483647"},
        {5, 1, false, "101"},
        {35, 99, false, "z"},
        {-1, 2, false, "-1"},
        {INT32_MIN, 2, false, "-10000000000000000000000000000000"},
        {INT32_MIN, 16, true, "-80000000"},
        {123456789, 36, true, "21I3V9"},
        {-7, -3, false, "-111"},
        {10, 10, false, "10"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytes(AString::number(c.value, c.radix, c.upper)), c.expected)
            << c.value << " radix " << c.radix;
    // Against the C library for radix 8, 10 and 16 on random values.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const int32_t v = int32_t(rng());
        // The longest text written here is a minus, 11 octal digits and the terminator, so 40
        // bytes are ample.
        char expected[40];
        std::snprintf(expected, sizeof expected, "%d", v);
        ASSERT_EQ(bytes(AString::number(v)), expected);
        const char *sign = v < 0 ? "-" : "";
        // Subtracting as unsigned yields the magnitude even for INT32_MIN, where negating the
        // signed value would overflow. The %x and %o conversions take unsigned values, so the sign
        // is printed separately.
        const uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
        std::snprintf(expected, sizeof expected, "%s%x", sign, magnitude);
        ASSERT_EQ(bytes(AString::number(v, 16)), expected);
        std::snprintf(expected, sizeof expected, "%s%o", sign, magnitude);
        ASSERT_EQ(bytes(AString::number(v, 8)), expected);
    }
}

// The unsigned form: the whole 32-bit range, never a sign.
TEST(AStringText, UnsignedNumber)
{
    struct Case {
        uint32_t value;
        int32_t radix;
        bool upper;
        const char *expected;
    } cases[] = {
        {0, 16, false, "0"},
        {0xFFFFFFFFu, 16, false, "ffffffff"},
        {0xFFFFFFFFu, 2, true, "11111111111111111111111111111111"}, // the longest text
        {0x80000000u, 10, false, "2147483648"},
        {0xFFFFFFFFu, 36, true, "1Z141Z3"},
        {6, 0, false, "110"}, // radix below 2 counts as 2
        {35, 37, true, "Z"},  // above 36 as 36
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytes(AString::unsignedNumber(c.value, c.radix, c.upper)), c.expected) << c.value;
}

// The 8-bit form with width and fill, as register and byte dumps use it.
TEST(AStringText, ByteNumberWithWidthAndFill)
{
    // The width includes the sign: -5 at width 4 gets two fill characters, since the minus and the
    // digit already take two places.
    struct Case {
        int value; // passed as char: the low 8 bits, signed
        int width, radix;
        char fill;
        bool upper;
        const char *expected;
    } cases[] = {
        {0x3C, 2, 16, '0', true, "3C"},
        {0x0A, 2, 16, '0', false, "0a"},
        {5, 4, 10, ' ', false, "   5"},
        {-5, 4, 10, '0', false, "-005"}, // the sign goes first, the fill after it
        {-5, 4, 10, ' ', false, "-  5"},
        {-128, 0, 16, '0', true, "-80"}, // the most negative value; width 0 counts as 1
        {0xFF, 1, 10, '0', false, "-1"}, // 0xFF is -1 as a signed byte
        {0, 0, 16, '0', true, "0"},
        {0, 3, 16, '*', true, "**0"},
        {127, 2, 2, '0', false, "1111111"}, // longer than width: nothing cut
        {35, 1, 1, '0', false, "100011"},   // radix below 2 counts as 2
        {35, 1, 99, '0', true, "Z"},        // above 36 as 36
        {-35, 5, 36, '.', false, "-...z"},
    };
    // The cast keeps only the low 8 bits. The 0xFF row expects -1, so the table needs a platform
    // where plain char is signed.
    for (const Case &c : cases)
        EXPECT_EQ(bytes(AString::number(char(c.value), c.width, c.radix, c.fill, c.upper)), c.expected)
            << c.value << " width " << c.width << " radix " << c.radix;
}

TEST(AStringText, FormatMatchesSnprintf)
{
    // The longest text below has 1815 characters: 1500 letters, three characters around them, and
    // 312 for 1e10 with 300 decimals.
    char expected[4096];
    const std::string longText(1500, 'q');
    std::snprintf(expected, sizeof expected, "%.20g", 0.1);
    EXPECT_EQ(bytes(AString::format("%.20g", 0.1)), expected);
    std::snprintf(expected, sizeof expected, "%.20g|%e|%-8.3f|", 1.0 / 3.0, -12345.678, 2.5);
    EXPECT_EQ(bytes(AString::format("%.20g|%e|%-8.3f|", 1.0 / 3.0, -12345.678, 2.5)), expected);
    // Arguments of several sizes follow each other, so reading one with the wrong width would
    // upset the rest. %hhu reduces 300 to an unsigned char and prints 44, and -9000000000 needs
    // more than 32 bits.
    std::snprintf(expected, sizeof expected, "%08X %lld %hhu %5s%%", 0xBEEFu, -9000000000LL, 300, "ab");
    EXPECT_EQ(bytes(AString::format("%08X %lld %hhu %5s%%", 0xBEEFu, -9000000000LL, 300, "ab")), expected);
    // Longer than any growth step: the text is never cut.
    std::snprintf(expected, sizeof expected, "<%s> %.300f", longText.c_str(), 1e10);
    const AString big = AString::format("<%s> %.300f", longText.c_str(), 1e10);
    EXPECT_EQ(bytes(big), expected);
    // The capacity follows from the final length alone, whatever steps the formatting took to
    // reach it.
    EXPECT_EQ(big.capacity(), AString::growCapacity(big.length()));
    const AString none = AString::format("%s", "");
    EXPECT_TRUE(none.isEmpty());
    // Formatting that succeeds with no characters is empty but is not the shared empty string,
    // unlike the result of trimming an all-blank text.
    EXPECT_FALSE(none.isSharedEmpty());
}

TEST(AStringText, FormatFailureGivesEmptyText)
{
    // A wide character that the C locale cannot encode makes the formatting fail.
    const wchar_t unencodable[] = {0x4E2D, 0};
    // The text before the failing conversion is dropped too, so the result is empty and not "value
    // ". This holds while the program stays in the C locale; under a UTF-8 locale the character
    // could be encoded.
    const AString failed = AString::format("value %ls", unencodable);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(AString::format(nullptr).isEmpty());
}

TEST(AStringText, BlankCharacters)
{
    for (int c = 0; c < 256; ++c) {
        const bool expected = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        EXPECT_EQ(isBlankChar(uint8_t(c)), expected) << c;
    }
}

TEST(AStringText, TrimmedAndSimplified)
{
    struct Case {
        // The inputs are std::string so that the NUL row can carry its length of 5. Simplifying
        // that row drops the NUL but keeps the blank on each side of it, because the two belong to
        // separate runs; the expected text therefore has two spaces.
        std::string input, trimmed, simplified;
    } cases[] = {
        {" \t\n ", "", ""},
        {"", "", ""},
        {"  x  ", "x", "x"},
        {"\ta b\n", "a b", "a b"},
        {" a   b\t", "a   b", "a b"},
        {"a \r\n\v\f b", "a \r\n\v\f b", "a b"},
        {std::string("a \0 b", 5), std::string("a \0 b", 5), "a  b"}, // a NUL ends a blank run
        {"\xA0x\x85", "\xA0x\x85", "\xA0x\x85"},                      // not blanks
        {"nochange", "nochange", "nochange"},
    };
    for (const Case &c : cases) {
        AString raw;
        for (char ch : c.input) // keep embedded NUL bytes
            raw += ch;
        EXPECT_EQ(bytes(raw.trimmed()), c.trimmed) << c.input;
        EXPECT_EQ(bytes(raw.simplified()), c.simplified) << c.input;
    }
    EXPECT_TRUE(AString("   ").trimmed().isSharedEmpty());
    EXPECT_TRUE(AString("   ").simplified().isSharedEmpty());
}

TEST(AStringText, CutToken)
{
    // The separator itself ends up in neither part. With several separators the earliest one in
    // the text decides, not their order in the set: "k;v=w" is cut at the semicolon although "="
    // is listed first. Without a match the whole text becomes the token, so "abc" and "abc," leave
    // the same result, and an empty set matches nothing.
    struct Case {
        const char *text;
        const char *separators; // one character uses the single-separator form
        const char *token, *rest;
    } cases[] = {
        {"a,b,c", ",", "a", "b,c"},  {"abc", ",", "abc", ""}, {",abc", ",", "", "abc"},
        {"abc,", ",", "abc", ""},    {"", ",", "", ""},       {"k=v;w", "=;", "k", "v;w"},
        {"k;v=w", "=;", "k", "v=w"}, {"abc", "", "abc", ""},
    };
    for (const Case &c : cases) {
        AString s(c.text);
        const AString token =
            std::strlen(c.separators) == 1 ? s.cutToken(c.separators[0]) : s.cutToken(c.separators);
        EXPECT_EQ(bytes(token), c.token) << c.text;
        EXPECT_EQ(bytes(s), c.rest) << c.text;
    }
    // Both handles start with the same text, and cutting one must not change the other. The third
    // call finds no separator and takes what is left.
    AString list("x y z"), shared = list;
    EXPECT_EQ(bytes(list.cutToken(' ')), "x");
    EXPECT_EQ(bytes(list.cutToken(' ')), "y");
    EXPECT_EQ(bytes(list.cutToken(' ')), "z");
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(bytes(shared), "x y z");
}

TEST(AStringText, Split)
{
    struct Case {
        std::string text;
        char separator;
        // Without skipping, n separators give n + 1 pieces, so empty text still gives one empty
        // piece and "," gives two. With skipping, both give none.
        std::vector<std::string> pieces, skipped; // skipEmpty false, true
    } cases[] = {
        {"", ',', {""}, {}},
        {"a,b,", ',', {"a", "b", ""}, {"a", "b"}},
        {",a,,b", ',', {"", "a", "", "b"}, {"a", "b"}},
        {"abc", ',', {"abc"}, {"abc"}},
        {",", ',', {"", ""}, {}},
        {"k=v=w", '=', {"k", "v", "w"}, {"k", "v", "w"}},
        {"x##y#", '#', {"x", "", "y", ""}, {"x", "y"}},
    };
    for (const Case &c : cases) {
        AString text;
        for (char ch : c.text) text += ch;
        for (bool skipEmpty : {false, true}) {
            const ATArray<AString> pieces = text.split(c.separator, skipEmpty);
            std::vector<std::string> got;
            for (int i = 0; i < pieces.count(); ++i) got.push_back(bytes(pieces[i]));
            EXPECT_EQ(got, skipEmpty ? c.skipped : c.pieces) << c.text << " skipEmpty " << skipEmpty;
        }
    }
}

TEST(AStringText, Utf8Encoding)
{
    // Most rows sit at the edges where the byte count changes: 7, 11, 16, 21, 26 and 31 bits need
    // one to six bytes. For example, 0x20AC splits into the bit groups 0010, 000010 and 101100,
    // giving E2 82 AC. Negative values become the bytes of U+FFFD, and 0 appends nothing.
    struct Case {
        int32_t codePoint;
        const char *expected;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"}, // surrogates are not excluded
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xF4\x90\x80\x80"}, // nor values beyond U+10FFFF
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {-1, "\xEF\xBF\xBD"},
        {INT32_MIN, "\xEF\xBF\xBD"},
        {0, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(utf8Of(c.codePoint), c.expected) << std::hex << c.codePoint;

    // RFC 3629 examples, built code point by code point.
    struct Example {
        // The last example starts with U+FEFF, which must be encoded like any other character and
        // not dropped as a byte order mark.
        std::vector<uint32_t> codes;
        const char *expected;
    } examples[] = {
        {{0x41, 0x2262, 0x391, 0x2E}, "\x41\xE2\x89\xA2\xCE\x91\x2E"},
        {{0xD55C, 0xAD6D, 0xC5B4}, "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
        {{0x65E5, 0x672C, 0x8A9E}, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {{0xFEFF, 0x233B4}, "\xEF\xBB\xBF\xF0\xA3\x8E\xB4"},
    };
    for (const Example &e : examples)
        EXPECT_EQ(bytes(AString::fromUcs4(e.codes.data(), int32_t(e.codes.size()))), e.expected);

    // Qt's encoder agrees on every scalar value it can encode.
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i) {
        uint32_t cp = rng() % 0x110000;
        // Zero is left out because appendUtf8 adds nothing for it, and surrogates because they are
        // not scalar values, although appendUtf8 does encode them.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
        const QByteArray qt = QString::fromUcs4(&cp, 1).toUtf8();
        ASSERT_EQ(utf8Of(int32_t(cp)), std::string(qt.constData(), size_t(qt.size()))) << cp;
    }
}

TEST(AStringText, FromUcs4Counts)
{
    const uint32_t codes[] = {0x61, 0x20AC, 0x80000000u, 0x62, 0, 0x63};
    EXPECT_EQ(bytes(AString::fromUcs4(codes, 2)), "a\xE2\x82\xAC");
    // The literal is split before b because a hex escape takes every hex digit that follows, and b
    // is one. The code 0x80000000 is negative as int32_t and so becomes U+FFFD.
    EXPECT_EQ(bytes(AString::fromUcs4(codes, 4)), "a\xE2\x82\xAC\xEF\xBF\xBD"
                                                  "b");
    EXPECT_EQ(bytes(AString::fromUcs4(codes, 6)), "a\xE2\x82\xAC\xEF\xBF\xBD"
                                                  "b"); // a 0 code ends the text
    // A negative count reads up to the 0 code, so the array must contain one.
    EXPECT_EQ(bytes(AString::fromUcs4(codes, -1)), "a\xE2\x82\xAC\xEF\xBF\xBD"
                                                   "b");
    EXPECT_TRUE(AString::fromUcs4(codes, 0).isEmpty());
    EXPECT_TRUE(AString::fromUcs4(nullptr, 5).isEmpty());
}

TEST(AStringText, FromLocal8)
{
    EXPECT_EQ(bytes(AString::fromLocal8("\xFF")), "\xE2\x82\xAC");
    EXPECT_EQ(bytes(AString::fromLocal8("\xE9")), "\xC3\xA9");
    EXPECT_EQ(bytes(AString::fromLocal8("Disc 1")), "Disc 1");
    EXPECT_TRUE(AString::fromLocal8("").isEmpty());
    EXPECT_TRUE(AString::fromLocal8(nullptr).isEmpty());
    // Keys are input bytes and values are the resulting UTF-16 units. Some pairs are swapped, such
    // as 0xD0 with 0xF0 and 0xDE with 0xFE. Others move on: 0xFF gives the euro sign, and U+00FF
    // is reached from 0xFD instead.
    const std::map<int, char16_t> exceptions = {
        {0x80, 0x00A0}, {0x81, 0x00A8}, {0x82, 0x00B4}, {0x83, 0x00B8}, {0x84, 0x00D7},
        {0x85, 0x00F7}, {0xA0, 0x0161}, {0xA4, 0x00FD}, {0xA8, 0x00A4}, {0xB4, 0x00DD},
        {0xB8, 0x0160}, {0xD0, 0x00F0}, {0xD7, 0x0152}, {0xDD, 0x0178}, {0xDE, 0x00FE},
        {0xF0, 0x00D0}, {0xF7, 0x0153}, {0xFD, 0x00FF}, {0xFE, 0x00DE}, {0xFF, 0x20AC},
    };
    // Every byte against Qt's Latin-1 decoder, except the twenty that differ.
    for (int b = 1; b < 256; ++b) {
        // Byte 0 is left out of the loop because it would end the text and leave nothing to
        // compare.
        const char text[2] = {char(b), 0};
        const auto it = exceptions.find(b);
        const QString expected =
            it == exceptions.end() ? QString::fromLatin1(text) : QString(QChar(it->second));
        const QByteArray utf8 = expected.toUtf8();
        ASSERT_EQ(bytes(AString::fromLocal8(text)), std::string(utf8.constData(), size_t(utf8.size()))) << b;
    }
}
