// Storage, sharing and byte-level operations of AString.
#include "acore/aqt.h"
#include "acore/astring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string bytes(const AString &s)
{
    // Taking the length from the string keeps embedded NUL bytes in the comparison, where a C
    // string would stop at the first one.
    return std::string(s.constData(), size_t(s.length()));
}

// Default strings share this one static block, so a stray write into it would show up in all of
// them. Tests that edit default strings call this at their end.
void expectEmptyBlockPristine()
{
    EXPECT_EQ(AString::empty.head.length, 0);
    EXPECT_EQ(AString::empty.head.capacity, 0);
    EXPECT_EQ(AString::empty.text[0], 0);
}

} // namespace

TEST(AStringStorage, GrowthRule)
{
    // The values follow n * 3 / 2 + 1 in whole numbers, with a minimum of 32: 21 gives 31 + 1 =
    // 32, 22 gives 33 + 1 = 34, and 33 gives 49 + 1 = 50.
    struct Case {
        int32_t n, capacity;
    } cases[] = {{0, 32},  {1, 32},  {20, 32},   {21, 32},    {22, 34},
                 {32, 49}, {33, 50}, {100, 151}, {1000, 1501}};
    for (const Case &c : cases) {
        EXPECT_EQ(AString::growCapacity(c.n), c.capacity) << "n=" << c.n;
        // A block built for n characters gets the same capacity.
        const std::string text(size_t(c.n), 'x');
        AString s(text.c_str());
        EXPECT_EQ(s.capacity(), c.capacity) << "n=" << c.n;
        EXPECT_EQ(s.length(), c.n);
        // The terminating NUL sits at index length and is not counted in it.
        EXPECT_EQ(s.constData()[c.n], 0);
    }
}

TEST(AStringStorage, SharedEmptyAndPrivateEmpty)
{
    AString shared;
    AString fromEmptyText("");
    AString fromNull(static_cast<const char *>(nullptr));
    EXPECT_TRUE(shared.isSharedEmpty());
    // Empty or null text still gets a private block with the minimum capacity; the default
    // constructor is the one that uses the shared block.
    EXPECT_FALSE(fromEmptyText.isSharedEmpty());
    EXPECT_FALSE(fromNull.isSharedEmpty());
    EXPECT_EQ(fromEmptyText.capacity(), 32);
    EXPECT_EQ(fromNull.capacity(), 32);
    EXPECT_TRUE(shared == fromEmptyText);
    EXPECT_STREQ(shared.constData(), "");

    // Appending to a default string makes a block and never writes into the empty one.
    AString a;
    a += 'x';
    EXPECT_FALSE(a.isSharedEmpty());
    EXPECT_EQ(a.capacity(), 32);
    AString b;
    // Appending nothing leaves the handle on the shared block, unlike the fill below.
    b += "";
    b += AString();
    EXPECT_TRUE(b.isSharedEmpty());
    AString c;
    c.fill('z', 0, 0);
    EXPECT_FALSE(c.isSharedEmpty()); // edits detach even when they change nothing
    expectEmptyBlockPristine();
}

TEST(AStringStorage, AppendGrowsByRule)
{
    AString s;
    // Capacity counts characters without the NUL, so 32 of them fit before the block has to grow.
    for (int i = 0; i < 32; ++i) s += 'a';
    EXPECT_EQ(s.capacity(), 32);
    s += 'b'; // the 33rd character
    // Growth starts from the new length: 33 * 3 / 2 + 1 is 50, while the old length of 32 would
    // give 49.
    EXPECT_EQ(s.capacity(), 50);
    EXPECT_EQ(s.length(), 33);

    // Appending in place keeps the block while the capacity allows.
    const char *before = s.constData();
    // 33 + 10 is 43, still within 50, so pointers into the block stay valid.
    s += "0123456789";
    EXPECT_EQ(s.constData(), before);
    EXPECT_EQ(s.capacity(), 50);
}

TEST(AStringStorage, AssignmentSharingRules)
{
    AString a("longer text than b");
    AString b("short");
    a = b; // a is private with room: bytes are copied, blocks stay separate
    EXPECT_FALSE(a.sharesBlockWith(b));
    EXPECT_EQ(bytes(a), "short");
    // Writing through b shows that a holds its own bytes.
    b[0] = 'S';
    EXPECT_EQ(bytes(a), "short");
    EXPECT_EQ(bytes(b), "Short");

    AString c("x");
    AString cCopy = c; // c is shared: assignment shares the source block instead
    c = b;
    EXPECT_TRUE(c.sharesBlockWith(b));
    // The two references are b and c; a took a copy of the bytes and does not count.
    EXPECT_EQ(b.refCount(), 2);
    EXPECT_EQ(bytes(cCopy), "x");

    AString d;
    d = b; // the empty block is never written to
    EXPECT_TRUE(d.sharesBlockWith(b));

    AString e("abc");
    e = e;
    EXPECT_EQ(bytes(e), "abc");
    e = "a much longer text that does not fit into thirty two bytes";
    EXPECT_EQ(e.length(), 58);
    // Source and target overlap by all but two bytes, so the text must be moved as if through a
    // buffer, and the block must not be released before it has been read.
    e = e.constData() + 2; // assignment from a pointer into its own block
    EXPECT_EQ(bytes(e), "much longer text that does not fit into thirty two bytes");
    e = static_cast<const char *>(nullptr);
    EXPECT_TRUE(e.isEmpty());
    expectEmptyBlockPristine();
}

TEST(AStringStorage, ConcatenationSharing)
{
    AString a("left"), b("right"), none;
    // With an empty operand the sum hands back the other operand's block instead of copying it.
    EXPECT_TRUE((a + none).sharesBlockWith(a));
    EXPECT_TRUE((none + b).sharesBlockWith(b));
    EXPECT_EQ(bytes(a + b), "leftright");
    EXPECT_TRUE((a + "").sharesBlockWith(a));
    EXPECT_TRUE((a + static_cast<const char *>(nullptr)).sharesBlockWith(a));
    EXPECT_TRUE(("" + b).sharesBlockWith(b));
    // A raw pointer has no block to share, so a new one is made even though the left side is
    // empty.
    AString fromPointer = none + "abc";
    EXPECT_FALSE(fromPointer.isSharedEmpty());
    EXPECT_EQ(bytes(fromPointer), "abc");
    EXPECT_EQ(bytes("pre" + b), "preright");
    EXPECT_EQ(bytes(a + "post"), "leftpost");
    EXPECT_EQ((a + b).capacity(), 32);
}

TEST(AStringStorage, SelfAppend)
{
    AString s("abc");
    // The source grows along with the target here, so the number of bytes to add must be fixed
    // before the length changes.
    s += s;
    EXPECT_EQ(bytes(s), "abcabc");
    AString t = s; // shared, so the append copies
    s += s;
    EXPECT_EQ(bytes(s), "abcabcabcabc");
    EXPECT_EQ(bytes(t), "abcabc");
    // A pointer into the block survives a reallocation during the append.
    std::string model(40, 'q');
    // 40 characters get a capacity of 40 * 3 / 2 + 1 = 61. Adding the 39 from index 1 on needs 79,
    // which forces a new block while the source still lies in the old one.
    AString big(model.c_str());
    big += big.constData() + 1;
    model += model.substr(1);
    EXPECT_EQ(bytes(big), model);
}

TEST(AStringStorage, ConstructionFromBytes)
{
    // There is no terminating NUL, so the count is what bounds the read. The text still ends at
    // the NUL at index 2, which gives length 2.
    const char raw[] = {'a', 'b', 0, 'c', 'd'};
    AString s(raw, 5);
    EXPECT_EQ(bytes(s), "ab");
    EXPECT_EQ(s.capacity(), 32);
    // A negative count acts like 0: the text is empty but has a private block.
    AString negative("abc", -7);
    EXPECT_TRUE(negative.isEmpty());
    EXPECT_FALSE(negative.isSharedEmpty());
    AString zero("abc", 0);
    EXPECT_EQ(zero.capacity(), 32);
}

// The bridge to Qt: both ways through UTF-8, the text ending at its first NUL.
TEST(AStringStorage, QtConversion)
{
    struct Case {
        std::string bytes; // the AString's bytes (may hold a NUL or invalid UTF-8)
        QString qt;        // what toQString gives
        std::string back;  // what fromQString gives for qt
    };
    const Case cases[] = {
        {"", QString(), ""},
        {"plain", QStringLiteral("plain"), "plain"},
        {"Привет, мир", QString::fromUtf8("Привет, мир"), "Привет, мир"},
        // Four-byte sequences are surrogate pairs in Qt and come back whole.
        {"\xF0\x9F\x98\x80 \xF0\x90\x8D\x88", QString::fromUcs4(U"\U0001F600 \U00010348"),
         "\xF0\x9F\x98\x80 \xF0\x90\x8D\x88"},
        // A NUL inside an AString ends the text Qt sees.
        {std::string("ab\0cd", 5), QStringLiteral("ab"), "ab"},
        // Invalid UTF-8 (bad following byte, stray continuation, 0xFF) shows as U+FFFD.
        {"\xC3(", QString::fromUcs4(U"\uFFFD("), "\xEF\xBF\xBD("},
        {"x\x80", QString::fromUcs4(U"x\uFFFD"), "x\xEF\xBF\xBD"},
        {"\xFF", QString::fromUcs4(U"\uFFFD"), "\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        AString s;
        for (char byte : c.bytes) s += byte; // += keeps an embedded NUL
        ASSERT_EQ(s.length(), int32_t(c.bytes.size()));
        // Qt treats a null and an empty QString as equal, so the first case does not tell them
        // apart.
        EXPECT_EQ(toQString(s), c.qt) << c.bytes;
        EXPECT_EQ(bytes(fromQString(c.qt)), c.back) << c.bytes;
    }
    // A NUL inside a Qt string ends the text the same way.
    EXPECT_EQ(bytes(fromQString(QString::fromUtf8("ab\0cd", 5))), "ab");
    EXPECT_TRUE(fromQString(QString()).isEmpty());
    AString assigned("x");
    assigned = fromQString(QString::fromUtf8("ünïcode"));
    EXPECT_EQ(bytes(assigned), "ünïcode");
}

TEST(AStringText, Utf8DecodeRules)
{
    struct Case {
        std::string bytes;
        int32_t pos;
        uint32_t code;
        int32_t length;
    };
    // The return value is the number of bytes used, and the code comes back through the pointer.
    // E2 82 AC gives 2 * 4096 + 2 * 64 + 0x2C = 0x20AC. Malformed input yields U+FFFD and a length
    // of 1, so a caller stepping by the result still moves on.
    const Case cases[] = {
        {"A", 0, 'A', 1},
        {"\xC3\xA9", 0, 0xE9, 2},
        {"\xE2\x82\xAC", 0, 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
        {"\xC3", 0, 0xFFFD, 1},         // cut off by the end
        {"\xF0\x9F\x98", 0, 0xFFFD, 1}, // four-byte form cut off by the end
        {"\xC3(", 0, 0xFFFD, 1},        // bad following byte
        {"\xC3(", 1, '(', 1},           // decoding resumes at the next byte
        {"\x80z", 0, 0xFFFD, 1},        // stray continuation byte
        {"\xFE", 0, 0xFFFD, 1},         // never a first byte
        {"\xFF", 0, 0xFFFD, 1},
        {std::string("\xC0\x80", 2), 0, 0, 2}, // overlong forms are taken as they come
        {std::string("a\0b", 3), 1, 0, 1},     // an embedded NUL is a character
        {"\xFC\x84\x80\x80\x80\x80", 0, 0x4000000, 6},
        {"\xF8\x88\x80\x80\x80", 0, 0x200000, 5},
    };
    for (const Case &c : cases) {
        AString text;
        // Building the text byte by byte keeps an embedded NUL, at which the constructor would
        // stop.
        for (char byte : c.bytes) text += byte;
        // No case expects this value, so a decoder that forgot to store its result would be
        // noticed.
        uint32_t code = 0x12345;
        EXPECT_EQ(utf8DecodeAt(text, c.pos, &code), c.length) << c.bytes;
        EXPECT_EQ(code, c.code) << c.bytes;
    }
    // Positions before the text or at its end return 0 and must leave the output alone, so the 7
    // has to survive all three calls.
    uint32_t code = 7;
    EXPECT_EQ(utf8DecodeAt(AString("ab"), 2, &code), 0);
    EXPECT_EQ(utf8DecodeAt(AString("ab"), -1, &code), 0);
    EXPECT_EQ(utf8DecodeAt(AString(), 0, &code), 0);
    EXPECT_EQ(code, 7u);
}

TEST(AStringStorage, ByteAccess)
{
    AString s("abc");
    AString shared = s;
    // The const reference selects the reading operator. On the non-const string the same brackets
    // select the writing one, which detaches.
    const AString &constRef = s;
    EXPECT_EQ(constRef[1], 'b');
    EXPECT_EQ(constRef.at(3), 0); // index length reads the NUL
    EXPECT_EQ(constRef.at(4), 0);
    EXPECT_EQ(constRef.at(-1), 0);
    EXPECT_EQ(s.refCount(), 2); // reading does not detach
    s[1] = 'B';
    EXPECT_EQ(bytes(s), "aBc");
    EXPECT_EQ(bytes(shared), "abc");
    // A wild index never reaches the block.
    s[-5] = 'X';
    // Index 3 equals the length: it may be read as the NUL, but a write must not replace the
    // terminator.
    s[3] = 'X';
    s[1000] = 'X';
    EXPECT_EQ(bytes(s), "aBc");
}

TEST(AStringSearch, IndexOf)
{
    const AString abcdef("abcdef"), ab("ab"), dots("a.b.c");
    // A negative start counts as 0.
    EXPECT_EQ(abcdef.indexOf('a', -5), 0);
    EXPECT_EQ(abcdef.indexOf('d', 2), 3);
    EXPECT_EQ(abcdef.indexOf('a', 1), -1);
    EXPECT_EQ(abcdef.indexOf('f', 6), -1);
    // An empty AString is not found at all, whereas an empty C string is found at the start
    // position, as long as that is at most the length.
    EXPECT_EQ(abcdef.indexOf(AString()), -1);
    EXPECT_EQ(abcdef.indexOf(AString("")), -1);
    EXPECT_EQ(abcdef.indexOf("", 3), 3);
    EXPECT_EQ(abcdef.indexOf("", 6), 6);
    EXPECT_EQ(ab.indexOf("", 3), -1);
    EXPECT_EQ(abcdef.indexOf("cd", -1), 2);
    EXPECT_EQ(abcdef.indexOf("cd", 3), -1);
    // The match begins at the last two bytes and would run past the end, so it must fail.
    EXPECT_EQ(abcdef.indexOf("efg", 0), -1);
    EXPECT_EQ(abcdef.indexOf(AString("def")), 3);
    EXPECT_EQ(abcdef.indexOf(AString("abcdefg")), -1);
    EXPECT_EQ(abcdef.indexOf(AString("abcdef")), 0);
    // Windows whose XOR matches but whose bytes differ ("ba" vs "ab").
    EXPECT_EQ(AString("babab").indexOf(AString("ab")), 1);
    // The first window "bac" holds the same bytes as "cab" in another order, so it has the same
    // XOR and needs the byte comparison to be rejected.
    EXPECT_EQ(AString("bacab").indexOf(AString("cab")), 2);
    // The earliest position in the text wins, not the order of the set: 'd' at 3 comes before 'f'
    // at 5.
    EXPECT_EQ(abcdef.indexOfAny(0, "fd"), 3);
    EXPECT_EQ(abcdef.indexOfAny(4, "fd"), 5);
    EXPECT_EQ(abcdef.indexOfAny(-3, "a"), 0);
    EXPECT_EQ(abcdef.indexOfAny(6, "f"), -1);
    EXPECT_EQ(abcdef.indexOfAny(0, ""), -1);
    EXPECT_EQ(abcdef.indexOfAny(0, nullptr), -1);
    // The position comes first here and is clamped to the end. The search runs backwards from it,
    // so a negative position finds nothing, even for the 'a' at index 0.
    EXPECT_EQ(dots.lastIndexOf(100, '.'), 3);
    EXPECT_EQ(dots.lastIndexOf(2, '.'), 1);
    EXPECT_EQ(dots.lastIndexOf(0, '.'), -1);
    EXPECT_EQ(dots.lastIndexOf(-1, 'a'), -1);
    EXPECT_EQ(dots.lastIndexOf(-50, 'a'), -1);
    EXPECT_EQ(AString().lastIndexOf(5, 'a'), -1);
    EXPECT_EQ(dots.count('.'), 2);
    EXPECT_EQ(dots.count('z'), 0);
    // Embedded NUL bytes are ordinary bytes for the searches.
    AString withNul("xyz");
    withNul[1] = 0;
    EXPECT_EQ(withNul.indexOfAny(0, "z"), 2);
    // The cast selects the overload for a single byte; a plain 0 could also be taken for a null
    // pointer.
    EXPECT_EQ(withNul.indexOf(char(0)), 1);
}

TEST(AStringSearch, Equality)
{
    EXPECT_TRUE(AString("abc") == AString("abc"));
    EXPECT_FALSE(AString("abc") == AString("abd"));
    EXPECT_FALSE(AString("abc") == AString("ab"));
    // Equality goes by content, so a shared and a private empty block are equal, and a null
    // pointer compares as empty text.
    EXPECT_TRUE(AString() == AString(""));
    EXPECT_TRUE(AString("abc") == "abc");
    EXPECT_FALSE(AString("abc") == "abcd");
    EXPECT_TRUE(AString() == static_cast<const char *>(nullptr));
    EXPECT_TRUE(AString("a") != AString("b"));
}

TEST(AStringSlicing, Mid)
{
    const AString s("abcdef");
    // The range is cut to the text, and a negative position uses up part of the count: -2 with 5
    // covers indexes -2 to 2, which leaves "abc". The INT32 cases would overflow if position and
    // count were added in 32 bits.
    struct Case {
        int32_t pos, count;
        const char *expected;
    } cases[] = {
        {-2, 5, "abc"},      {4, 10, "ef"},      {6, 1, ""},
        {0, 0, ""},          {2, -1, ""},        {-10, 3, ""},
        {0, 6, "abcdef"},    {1, 2, "bc"},       {INT32_MIN, INT32_MAX, ""},
        {5, INT32_MAX, "f"}, {INT32_MAX, 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytes(s.mid(c.pos, c.count)), c.expected) << c.pos << "," << c.count;
    // An empty slice uses the shared empty block, while a non-empty one is a copy with its own
    // block.
    EXPECT_TRUE(s.mid(6, 1).isSharedEmpty());
    EXPECT_FALSE(s.mid(1, 1).sharesBlockWith(s));
}

TEST(AStringEdits, ByteEdits)
{
    AString s("a-b-c");
    // These edits change the string itself and also return it, so the next line starts from
    // "a+b+c".
    EXPECT_EQ(bytes(s.replace('-', '+')), "a+b+c");
    EXPECT_EQ(bytes(s.remove('+')), "abc");
    AString lead("xxxabcx");
    // Removal stops at the first other byte, so the 'x' at the end stays.
    EXPECT_EQ(bytes(lead.removeLeading('x')), "abcx");
    EXPECT_EQ(bytes(lead.removeLeading('q')), "abcx");
    AString all("xxx");
    EXPECT_EQ(bytes(all.removeLeading('x')), "");

    // The bounds may come in either order, are clamped to the text, and leave out the larger one.
    // {5, 1} reverses indexes 1 to 4, "bcde", and {4, 100} reverses the last two.
    struct Reverse {
        int32_t from, to;
        const char *expected;
    } reverses[] = {
        {5, 1, "aedcbf"},   {1, 5, "aedcbf"}, {0, 6, "fedcba"}, {-3, 2, "bacdef"},
        {4, 100, "abcdfe"}, {7, 9, "abcdef"}, {2, 3, "abcdef"}, {3, 3, "abcdef"},
    };
    for (const Reverse &r : reverses) {
        AString t("abcdef");
        EXPECT_EQ(bytes(t.reverse(r.from, r.to)), r.expected) << r.from << "," << r.to;
    }

    // The new text is placed to finish just before end, and what falls outside the string is
    // dropped, so the length stays the same. With end 2 the text would start at -1 and loses its
    // X; with end 8 it starts at 5 and just the X fits.
    struct Overwrite {
        int32_t end;
        const char *expected;
    } overwrites[] = {
        {2, "YZcdef"}, {4, "aXYZef"}, {8, "abcdeX"}, {0, "abcdef"},         {-5, "abcdef"},
        {9, "abcdef"}, {3, "XYZdef"}, {6, "abcXYZ"}, {INT32_MAX, "abcdef"}, {INT32_MIN, "abcdef"},
    };
    for (const Overwrite &o : overwrites) {
        AString t("abcdef");
        EXPECT_EQ(bytes(t.overwrite(AString("XYZ"), o.end)), o.expected) << o.end;
    }
    AString self("abcdef");
    EXPECT_EQ(bytes(self.overwrite(self.mid(0, 3), 6)), "abcabc");
    AString whole("abcdef");
    // The six bytes start at -2, so bytes 2 to 5 move to the front of the same string: "cdef"
    // followed by the untouched "ef".
    EXPECT_EQ(bytes(whole.overwrite(whole, 4)), "cdefef");
}

TEST(AStringEdits, ShiftRange)
{
    // Bytes from "from" up to from + count - 1 move by to - from. With '0', 'a' and 3 the digits 0
    // to 2 become "abc", and '3' lies outside the range.
    struct Case {
        uint8_t from, to, count;
        const char *input, *expected;
    } cases[] = {
        {'a', 'A', 26, "Hello, world", "HELLO, WORLD"},
        {'0', 'a', 3, "0123", "abc3"},
        {'a', 'a', 0, "abc", "abc"},
        {250, 0, 6, "\xfa\xfb", "\xfa\xfb"},    // bound reaches 256 and wraps: nothing changes
        {250, 0, 5, "\xfa\xfe", "\x00\x04"},    // 250..254 shift down to 0..4
        {200, 250, 10, "\xc8\xd1", "\xfa\x03"}, // results wrap modulo 256
    };
    for (const Case &c : cases) {
        // The length is taken before the edit, because a shifted byte may become NUL and expected
        // would then look too short as a C string.
        const size_t n = std::strlen(c.input);
        AString s(c.input);
        s.shiftRange(c.from, c.to, c.count);
        ASSERT_EQ(size_t(s.length()), n);
        EXPECT_EQ(std::string(s.constData(), n), std::string(c.expected, n)) << c.input;
    }
}

TEST(AStringEdits, Fill)
{
    AString zeros;
    // Filling past the end lengthens the string, here from nothing to four characters.
    EXPECT_EQ(bytes(zeros.fill('0', 0, 4)), "0000");
    AString shortened("abcdef");
    // NUL bytes written into the text end it, so the length drops to 0.
    EXPECT_EQ(bytes(shortened.fill(0, 0, 2)), "");
    AString longer("ab");
    EXPECT_EQ(bytes(longer.fill('x', 0, 40)), std::string(40, 'x'));
    EXPECT_EQ(longer.capacity(), AString::growCapacity(40));
    AString partial("abcdef");
    EXPECT_EQ(bytes(partial.fill('x', 0, 3)), "xxxdef");
    AString harmless("abc");
    EXPECT_EQ(bytes(harmless.fill('x', 0, -3)), "abc");
    // The negative start moves to 0 but the count stays 1, unlike mid, where the part before the
    // text is taken off the count.
    EXPECT_EQ(bytes(harmless.fill('x', -2, 1)), "xbc");
    // A gap beyond the end is zeroed, so the text stops at the old end.
    EXPECT_EQ(bytes(harmless.fill('y', 10, 2)), "xbc");
}

TEST(AStringEdits, ReplaceText)
{
    // Matches are taken from left to right without overlap, so "aaa" has one "aa" and keeps its
    // last 'a'. Inserted text is not searched again, or replacing "ab" by "abab" would not end. An
    // empty search text changes nothing.
    struct Case {
        const char *text, *before, *after, *expected;
    } cases[] = {
        {"aaa", "aa", "b", "ba"},  {"abcabc", "b", "XYZ", "aXYZcaXYZc"},
        {"abc", "", "x", "abc"},   {"abc", "abcd", "x", "abc"},
        {"a.b.c", ".", "", "abc"}, {"abab", "ab", "abab", "abababab"},
    };
    for (const Case &c : cases) {
        AString s(c.text);
        EXPECT_EQ(bytes(s.replace(AString(c.before), AString(c.after))), c.expected) << c.text;
    }
    // NUL bytes inside the text disappear in the same call.
    const char raw[] = {'x', 'a', 'a', 'y'};
    AString s(raw, 4);
    // The NULs are put in afterwards, because the constructor would end the text at the first one.
    s[0] = 0;
    s[3] = 0;
    EXPECT_EQ(s.length(), 4);
    EXPECT_EQ(bytes(s.replace(AString("aa"), AString("b"))), "b");
    // The arguments may be the string itself.
    AString self("abc");
    // The search text is the string being rewritten, so its bytes must stay readable until the
    // result is complete.
    EXPECT_EQ(bytes(self.replace(self, AString("z"))), "z");
}

TEST(AStringEdits, WritesThroughSharedHandles)
{
    const AString original("shared text");
    // The lambdas take their argument by value, so at the start of an edit the block is shared by
    // s, copy and original. An edit that writes without detaching would change the other two.
    std::vector<AString (*)(AString)> edits = {
        [](AString s) { return s.replace('t', 'T'); },
        [](AString s) { return s.remove('e'); },
        [](AString s) { return s.removeLeading('s'); },
        [](AString s) { return s.shiftRange('a', 'A', 26); },
        [](AString s) { return s.reverse(0, 100); },
        [](AString s) { return s.overwrite(AString("!!"), 3); },
        [](AString s) { return s.fill('-', 0, 2); },
        [](AString s) { return s.replace(AString("text"), AString("block")); },
        [](AString s) { return s += "more"; },
        [](AString s) { return s += 'c'; },
        [](AString s) {
            s.data()[0] = 'S';
            return s;
        },
        [](AString s) {
            s[2] = 'A';
            return s;
        },
        [](AString s) { return s.cutToken(' '); },
        [](AString s) { return s.appendUtf8(0x20AC); },
    };
    for (auto edit : edits) {
        AString copy = original;
        const AString result = edit(copy);
        // This makes sure that the edit had an effect; otherwise the checks on the untouched
        // handles would prove nothing.
        EXPECT_FALSE(result == original);
        EXPECT_EQ(bytes(original), "shared text");
        EXPECT_EQ(bytes(copy), "shared text");
    }
    // The temporary handles are gone by now, so a higher count would mean a reference that was not
    // released.
    EXPECT_EQ(original.refCount(), 1);
}

// Random operations on several handles that share blocks, checked against std::string.
TEST(AStringDifferential, RandomOperationsAgainstStdString)
{
    // The fixed seed repeats the same operations on each run, so a reported step can be reached
    // again.
    std::mt19937 rng(12345);
    constexpr int kHandles = 6;
    std::vector<AString> handles(kHandles);
    std::vector<std::string> models(kHandles);
    // Gives 0 to n - 1; n must be positive, which is why some cases below skip an empty text.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto randomText = [&]() {
        std::string t;
        const int n = pick(12);
        // Four letters and at most eleven characters make matches frequent, so searches and
        // replacements often find something.
        for (int i = 0; i < n; ++i) t += char('a' + pick(4));
        return t;
    };
    for (int step = 0; step < 20000; ++step) {
        const int i = pick(kHandles), j = pick(kHandles);
        AString &s = handles[size_t(i)];
        std::string &m = models[size_t(i)];
        switch (pick(12)) {
        case 0: { // share
            s = handles[size_t(j)];
            m = models[size_t(j)];
            break;
        }
        case 1: { // append another handle, possibly itself
            // The text is copied first, so when i equals j the model adds the old text once.
            const std::string add = models[size_t(j)];
            s += handles[size_t(j)];
            m += add;
            break;
        }
        case 2: {
            const std::string t = randomText();
            s += t.c_str();
            m += t;
            break;
        }
        case 3: {
            const char c = char('a' + pick(4));
            s += c;
            m += c;
            break;
        }
        case 4: { // append a tail of its own text
            if (m.empty()) break;
            const int from = pick(int(m.size()));
            s += s.constData() + from;
            m += m.substr(size_t(from));
            break;
        }
        case 5: {
            // Positions run from -2 to the length and counts from -2 to 7, which covers both edges
            // and empty ranges.
            const int pos = pick(int(m.size()) + 3) - 2, count = pick(10) - 2;
            const AString r = s.mid(pos, count);
            int64_t p = pos, c = count;
            if (p < 0) {
                // A negative position shortens the count, as in mid: -2 with 5 becomes 0 with 3.
                c += p;
                p = 0;
            }
            const std::string expected =
                (p < int64_t(m.size()) && c > 0) ? m.substr(size_t(p), size_t(c)) : "";
            ASSERT_EQ(bytes(r), expected);
            break;
        }
        case 6: {
            const std::string t = randomText();
            const int from = pick(int(m.size()) + 2) - 1;
            // An empty C string is expected at the clamped start position, which is at most the
            // length here.
            const size_t expected =
                t.empty() ? size_t(std::max(from, 0)) : m.find(t, size_t(std::max(from, 0)));
            const int32_t got = s.indexOf(t.c_str(), from);
            if (expected == std::string::npos || expected > m.size())
                ASSERT_EQ(got, -1);
            else
                ASSERT_EQ(got, int32_t(expected));
            const size_t whole = m.find(t);
            // The AString overload differs for an empty needle: it gives -1 where
            // std::string::find gives 0.
            ASSERT_EQ(s.indexOf(AString(t.c_str())),
                      t.empty() || whole == std::string::npos ? -1 : int32_t(whole));
            break;
        }
        case 7: {
            const char before = char('a' + pick(4)), after = char('a' + pick(4));
            s.replace(before, after);
            for (char &c : m)
                if (c == before) c = after;
            break;
        }
        case 8: {
            if (m.empty()) break;
            const int k = pick(int(m.size()));
            // Other handles may share this block, so the write has to detach s alone.
            s[k] = 'z';
            m[size_t(k)] = 'z';
            break;
        }
        case 9: {
            const std::string t = randomText();
            s = t.c_str();
            m = t;
            break;
        }
        case 10: {
            const std::string before = randomText().substr(0, 2), after = randomText().substr(0, 3);
            s.replace(AString(before.c_str()), AString(after.c_str()));
            // An empty search text would not advance k in the loop below, and the string leaves
            // its text unchanged in that case too.
            if (!before.empty()) {
                std::string out;
                for (size_t k = 0; k < m.size();) {
                    // Going on behind the match gives the same left-to-right, non-overlapping
                    // order as the string's own replace.
                    if (m.compare(k, before.size(), before) == 0) {
                        out += after;
                        k += before.size();
                    } else {
                        out += m[k++];
                    }
                }
                m = out;
            }
            break;
        }
        case 11: {
            // Appending a handle to itself doubles its text, so without this cut the lengths could
            // grow exponentially over the steps.
            if (m.size() > 200) { // keep the texts short
                s = s.mid(0, 50);
                m = m.substr(0, 50);
            }
            break;
        }
        }
        // All handles are compared, not just the edited one, because a missed detach shows up in
        // another handle that shares the block.
        for (int k = 0; k < kHandles; ++k) {
            ASSERT_EQ(bytes(handles[size_t(k)]), models[size_t(k)]) << "step " << step;
            ASSERT_EQ(handles[size_t(k)].constData()[handles[size_t(k)].length()], 0);
            ASSERT_LE(handles[size_t(k)].length(), std::max(handles[size_t(k)].capacity(), 0));
        }
    }
    // Handles start out on the shared empty block and may return to it through sharing, so it is
    // checked once more after all the edits.
    expectEmptyBlockPristine();
}
