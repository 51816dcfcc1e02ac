/*
 * Checks a value type that holds nothing, a truth value, an integer, a real, text, bytes, a map, a
 * list or a pointer. The conversion and equality tests walk tables of cases, with small helpers
 * building nested lists and maps and turning results into std::string. The table-driven conversion
 * tests preset the ok flag to the opposite of the expected answer, so a conversion that forgets to
 * write it fails. The remaining tests change, assign or release one of several handles on the same
 * storage and check that the others keep their values.
 */
#include "acore/avariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Takes the length from the string itself, so the comparison covers its full content and not just
// the part before a NUL.
std::string text(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

// Items convert to AVariant implicitly, so one list can mix kinds, as in listOf({1, "2"}).
AVariantList listOf(std::initializer_list<AVariant> items)
{
    AVariantList list;
    for (const AVariant &item : items) list.append(item);
    return list;
}

// insertMulty keeps a repeated key as a further entry. The equality rows with "a" twice depend on
// that.
AVariantMap mapOf(std::initializer_list<std::pair<const char *, AVariant>> entries)
{
    AVariantMap map;
    for (const auto &[key, value] : entries) map.insertMulty(AString(key), value);
    return map;
}

// Only the address is used, as a known non-null pointer.
int pointee = 0;

// One row per stored kind: every conversion's result and ok flag.
TEST(Variant, ConversionTableByKind)
{
    // The text rows show how loosely text converts. "12" is a valid truth value but a false one,
    // while "true" reads as real 0 with ok set. As bytes, "true" gives 00 0e, because t, r and u
    // each count as a zero digit and only e is a hex digit.
    struct Row {
        const char *name;
        AVariant value;
        int64_t toInt;
        bool intOk;
        long double toReal;
        bool realOk;
        bool toBool;
        bool boolOk;
        const char *toString;
        bool stringOk;
        const char *toDataHex;
        bool dataOk;
    };
    const Row rows[] = {
        {"none", AVariant(), 0, false, 0, false, false, false, "", false, "", false},
        {"true", AVariant(true), 1, true, 1, true, true, true, "true", true, "", false},
        {"false", AVariant(false), 0, true, 0, true, false, true, "false", true, "", false},
        {"integer", AVariant(-42), -42, true, -42, true, true, true, "-42", true, "", false},
        {"zero", AVariant(0), 0, true, 0, true, false, true, "0", true, "", false},
        {"real", AVariant(2.5), 3, true, 2.5L, true, true, true, "2.5", true, "", false},
        {"text", AVariant("12"), 12, true, 12, true, false, true, "12", true, "12", true},
        {"text true", AVariant("true"), 0, false, 0, true, true, true, "true", true, "000e", true},
        {"bytes", AVariant(AData("\x00\xff", 2)), 0, false, 0, false, false, false, "00ff", true, "00ff",
         true},
        {"map", AVariant(mapOf({{"a", 1}})), 0, false, 0, false, false, false, "", false, "", false},
        {"list", AVariant(listOf({1})), 0, false, 0, false, false, false, "", false, "", false},
        {"pointer", AVariant(static_cast<void *>(&pointee)), 0, false, 0, false, false, false, "", false, "",
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        bool ok = !row.intOk;
        EXPECT_EQ(row.value.toInt(&ok), row.toInt);
        EXPECT_EQ(ok, row.intOk);
        ok = !row.realOk;
        EXPECT_EQ(row.value.toReal(&ok), row.toReal);
        EXPECT_EQ(ok, row.realOk);
        ok = !row.boolOk;
        EXPECT_EQ(row.value.toBool(&ok), row.toBool);
        EXPECT_EQ(ok, row.boolOk);
        ok = !row.stringOk;
        EXPECT_EQ(text(row.value.toString(&ok)), row.toString);
        EXPECT_EQ(ok, row.stringOk);
        ok = !row.dataOk;
        // Bytes are compared as hex because they may contain NUL, as 00 ff does, which a C string
        // could not express.
        EXPECT_EQ(text(row.value.toData(&ok).toHex()), row.toDataHex);
        EXPECT_EQ(ok, row.dataOk);
        // The flag is optional.
        row.value.toInt();
        row.value.toString();
    }
}

TEST(Variant, TextToInteger)
{
    struct Case {
        const char *text;
        int64_t value;
        bool ok;
    };
    // Reading stops at the first character that does not fit and keeps the value so far with ok
    // false: "12a" gives 12, "1-2" gives 1, and " 12" gives 0. An empty text or a lone sign counts
    // as a valid 0. The last row is 2^64 + 1, which wraps to 1.
    const Case cases[] = {
        {"", 0, true},
        {"-", 0, true},
        {"+", 0, true},
        {"+12", 12, true},
        {"-12", -12, true},
        {"12 ", 12, false},
        {" 12", 0, false},
        {"1-2", 1, false},
        {"12a", 12, false},
        {"1.5", 1, false},
        {"9223372036854775807", INT64_MAX, true},
        {"-9223372036854775808", INT64_MIN, true},
        {"18446744073709551617", 1, true}, // the accumulator wraps modulo 2^64
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(AVariant(c.text).toInt(&ok), c.value) << '"' << c.text << '"';
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
    }
}

// Halves round upward; values without a 64-bit result are refused.
TEST(Variant, RealToIntegerAndTruth)
{
    const long double inf = std::numeric_limits<long double>::infinity();
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    struct Case {
        long double real;
        int64_t value;
        bool truth;
        bool ok;
    };
    // Truth follows the rounded integer and not the real itself: 0.4 rounds to 0 and is false, 0.5
    // rounds to 1 and is true, and -0.5 rounds up to 0 and is false. A value refused as an integer
    // is refused as a truth value too. The rows next to 2^63 need a long double with a 64-bit
    // significand, since a plain double cannot tell them apart.
    const Case cases[] = {
        {2.5L, 3, true, true},
        {2.4999L, 2, true, true},
        {-2.5L, -2, true, true},
        {-2.6L, -3, true, true},
        {-0.5L, 0, false, true},
        {0.4L, 0, false, true},
        {0.5L, 1, true, true},
        {-0.6L, -1, true, true},
        {-0.0L, 0, false, true},
        {-9223372036854775808.0L, INT64_MIN, true, true},
        {9223372036854775806.0L, INT64_MAX - 1, true, true},
        {9223372036854775807.0L, INT64_MAX, true, true},
        {9223372036854775807.5L, 0, false, false}, // rounds to 2^63, one past the range
        {9223372036854775808.0L, 0, false, false},
        {1e30L, 0, false, false},
        {-1e30L, 0, false, false},
        {inf, 0, false, false},
        {-inf, 0, false, false},
        {nan, 0, false, false},
    };
    for (const Case &c : cases) {
        const AVariant v(c.real);
        bool ok = !c.ok;
        EXPECT_EQ(v.toInt(&ok), c.value) << double(c.real);
        EXPECT_EQ(ok, c.ok) << double(c.real);
        ok = !c.ok;
        EXPECT_EQ(v.toBool(&ok), c.truth) << double(c.real);
        EXPECT_EQ(ok, c.ok) << double(c.real);
    }
}

TEST(Variant, TextToReal)
{
    struct Case {
        const char *text;
        long double value;
    };
    // The comparison is exact, so expected values are written as a whole number over a power of
    // ten. In "1.5e3" the letter is skipped and the digits 1, 5, 3 remain with two after the
    // point, giving 153 / 100 and not 1500.
    const Case cases[] = {
        {"3.14", 314.0L / 100},
        {"1,000.25", 100025.0L / 100},
        {"1.5e3", 153.0L / 100}, // letters are skipped
        {"5-", -5.0L},           // a minus anywhere negates
        {"1.2.3", 123.0L / 100}, // only the first point counts
        {"abc", 0},
        {"", 0},
        {"-0.001", -1.0L / 1000},
    };
    for (const Case &c : cases) {
        bool ok = false;
        EXPECT_EQ(AVariant(c.text).toReal(&ok), c.value) << c.text;
        // Text is accepted as a real whatever it contains; even "abc" is a valid 0.
        EXPECT_TRUE(ok) << c.text;
    }
    const long double negativeZero = AVariant("-").toReal();
    EXPECT_EQ(negativeZero, 0.0L);
    // -0 compares equal to 0, so only the sign bit shows that the lone minus was applied.
    EXPECT_TRUE(std::signbit(negativeZero));
}

TEST(Variant, NumbersAndBytesToText)
{
    // The lowest integer has no positive counterpart in 64 bits, so negating it before printing
    // would overflow.
    EXPECT_EQ(text(AVariant(INT64_MIN).toString()), "-9223372036854775808");
    EXPECT_EQ(text(AVariant(INT64_MAX).toString()), "9223372036854775807");
    // Reals print with up to 20 significant digits and no trailing zeros, so the double 0.1 shows
    // its binary error while 0.5 stays short. 1e21 needs 22 digits and therefore switches to
    // exponent form.
    const std::pair<long double, const char *> reals[] = {
        {5, "5"},         {0.5L, "0.5"},     {100, "100"}, {0.1, "0.10000000000000000555"},
        {1e21L, "1e+21"}, {-2.25L, "-2.25"},
    };
    for (const auto &[real, expected] : reals) EXPECT_EQ(text(AVariant(real).toString()), expected);
    // The real goes through a 64-bit double: the extended digits of 0.1L are not shown.
    EXPECT_EQ(text(AVariant(0.1L).toString()), "0.10000000000000000555");
    bool ok = false;
    EXPECT_EQ(text(AVariant(std::numeric_limits<long double>::infinity()).toString(&ok)), "inf");
    EXPECT_TRUE(ok);
    // Beyond the double range the text is that of an infinity.
    EXPECT_EQ(text(AVariant(1e400L).toString()), "inf");
    EXPECT_EQ(text(AVariant(-1e400L).toString()), "-inf");
    // The largest double is 2^1024 - 2^971, so half a step above it is 2^970. Adding 2^969 rounds
    // back to the largest double, while adding 2^970 is an exact tie that rounds to infinity.
    const long double largest = std::numeric_limits<double>::max();
    EXPECT_EQ(text(AVariant(largest + ldexpl(1, 969)).toString()), "1.7976931348623157081e+308");
    EXPECT_EQ(text(AVariant(largest + ldexpl(1, 970)).toString()), "inf");
    EXPECT_EQ(text(AVariant(std::numeric_limits<long double>::quiet_NaN()).toString()), "nan");
    EXPECT_EQ(text(AVariant("1234").toData().toHex()), "1234");
    // An odd number of digits is filled with a zero in front: "123" becomes 01 23, not 12 30.
    EXPECT_EQ(text(AVariant("123").toData().toHex()), "0123");
    EXPECT_EQ(text(AVariant("zz").toData().toHex()), "00");
}

TEST(Variant, EqualityTable)
{
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    AVariantList noElements;
    noElements.append(AVariant(1));
    noElements.removeAt(0); // a block with no elements, not the null array
    struct Case {
        AVariant left, right;
        bool equal;
        const char *why;
    };
    // Scalars of different kinds compare by their text: 5.0 prints as "5" and so equals both 5 and
    // "5". Two reals compare as numbers instead, otherwise two NaNs would match through the text
    // "nan". Maps, lists and pointers match only their own kind.
    const Case cases[] = {
        {AVariant(), AVariant(), true, "two none values"},
        {AVariant(), AVariant(""), false, "none equals nothing else"},
        {AVariant(), AVariant(0), false, "none equals nothing else"},
        {AVariant(7), AVariant(7), true, "same integer"},
        {AVariant(7), AVariant("7"), true, "integer and its text"},
        {AVariant(5), AVariant(5.0), true, "integer and real by text"},
        {AVariant(5.0), AVariant("5"), true, "real and text by text"},
        {AVariant(0.1), AVariant("0.1"), false, "the real prints 20 digits"},
        {AVariant(true), AVariant("true"), true, "truth and its text"},
        {AVariant(true), AVariant(1), false, "true prints as true, not 1"},
        {AVariant(nan), AVariant(nan), false, "NaN is unequal to itself"},
        {AVariant(0.0), AVariant(-0.0), true, "+0 equals -0"},
        {AVariant(AData("\xab", 1)), AVariant("ab"), true, "bytes by lower-case hex"},
        {AVariant(AData("\xab", 1)), AVariant("AB"), false, "text comparison is case-sensitive"},
        {AVariant("abc"), AVariant("abd"), false, "different texts"},
        {AVariant(AData("ab", 2)), AVariant(AData("ab", 2)), true, "same bytes"},
        {AVariant(listOf({1, 2})), AVariant(listOf({1, 2})), true, "same lists"},
        {AVariant(listOf({1, 2})), AVariant(listOf({2, 1})), false, "list order matters"},
        {AVariant(listOf({1, 2})), AVariant(listOf({1, "2"})), true, "elements compare by the same rules"},
        {AVariant(listOf({1})), AVariant(listOf({1, 1})), false, "different counts"},
        {AVariant(AVariantList()), AVariant(noElements), true, "null list equals empty list"},
        {AVariant(listOf({1})), AVariant("1"), false, "lists never equal scalars"},
        {AVariant(mapOf({{"a", 1}, {"b", 2}})), AVariant(mapOf({{"b", 2}, {"a", 1}})), true,
         "map order is free"},
        {AVariant(mapOf({{"a", 1}})), AVariant(mapOf({{"a", 2}})), false, "different value"},
        {AVariant(mapOf({{"a", 1}})), AVariant(mapOf({{"A", 1}})), false, "different key"},
        {AVariant(mapOf({{"a", 1}})), AVariant(mapOf({{"a", 1}, {"b", 1}})), false, "different counts"},
        {AVariant(mapOf({{"a", 1}, {"a", 2}})), AVariant(mapOf({{"a", 2}, {"a", 1}})), true, "repeated keys"},
        {AVariant(mapOf({{"m", mapOf({{"x", listOf({1})}})}})),
         AVariant(mapOf({{"m", mapOf({{"x", listOf({"1"})}})}})), true, "nested values"},
        {AVariant(static_cast<void *>(&pointee)), AVariant(static_cast<void *>(&pointee)), true,
         "same pointer"},
        {AVariant(static_cast<void *>(&pointee)), AVariant(static_cast<void *>(nullptr)), false,
         "other pointer"},
        {AVariant(static_cast<void *>(nullptr)), AVariant(0), false, "pointers never equal scalars"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.why;
        // Map comparison searches the right side for the entries of the left, so each row is also
        // tried the other way round.
        EXPECT_EQ(c.right == c.left, c.equal) << c.why << " (reversed)";
    }
    // With repeated keys each left entry needs some right entry with its key and value; right
    // entries are not counted off, so this one comparison is not symmetric.
    const AVariant ones(mapOf({{"a", 1}, {"a", 1}}));
    const AVariant oneTwo(mapOf({{"a", 1}, {"a", 2}}));
    // Both a:1 entries on the left find the same a:1 on the right, and the counts are 2 and 2. In
    // the reverse direction a:2 finds no partner.
    EXPECT_TRUE(ones == oneTwo);
    EXPECT_FALSE(oneTwo == ones);
}

// The right map is searched through its own buckets, whatever its table size.
TEST(Variant, MapEqualityAcrossBucketTables)
{
    AVariantMap big, small;
    for (int i = 0; i < 300; ++i) big.insert(AString::number(i), i);
    // Keys 0 to 11 remain, but the bucket table stays larger than that of a map filled with only
    // 12 entries.
    for (int i = 12; i < 300; ++i) big.remove(AString::number(i));
    // Both bucket counts are asserted because the test loses its point if they match: a key's
    // bucket in a table of 16 need not be its bucket in a table of 8.
    ASSERT_EQ(big.bucketCount(), 16); // keeps 16 buckets down to 12 entries
    // Filled in reverse and with texts for integers, so the equality below must also ignore entry
    // order and compare values by text.
    for (int i = 11; i >= 0; --i) small.insert(AString::number(i), AString::number(i));
    ASSERT_EQ(small.bucketCount(), 8);
    EXPECT_TRUE(AVariant(big) == AVariant(small));
    EXPECT_TRUE(AVariant(small) == AVariant(big));
    // "5" now maps to 6 here and to 5 in the big map, and that one difference must show in both
    // directions.
    small.insert(AString("5"), 6);
    EXPECT_FALSE(AVariant(big) == AVariant(small));
    EXPECT_FALSE(AVariant(small) == AVariant(big));

    // A map sharing one block is equal to itself even with a NaN inside.
    AVariantMap withNan;
    withNan.insert(AString("x"), std::numeric_limits<double>::quiet_NaN());
    const AVariant shared(withNan);
    // Both variants refer to one block, so the comparison is settled without looking at the NaN.
    EXPECT_TRUE(shared == AVariant(withNan));
    AVariantMap copy = withNan;
    // With a block of its own, the copy is compared entry by entry, and the NaN makes the maps
    // unequal.
    copy.detach();
    EXPECT_FALSE(shared == AVariant(copy));
}

TEST(Variant, CopiesShareAndDetach)
{
    AVariant first(mapOf({{"a", 1}}));
    AVariant second;
    second = first;
    AVariantMap map = second.toMap();
    // map is one more handle on the block held by first and second. The insert detaches it before
    // writing, so the other two keep one entry and go on sharing with each other.
    map.insert(AString("b"), 2);
    EXPECT_EQ(first.toMap().count(), 1);
    EXPECT_EQ(second.toMap().count(), 1);
    EXPECT_TRUE(first.toMap().sharesBlockWith(second.toMap()));

    AVariant list(listOf({"x"}));
    AVariant other = list;
    AVariantList changed = other.toList();
    // The list follows the same rule: append detaches changed and leaves the block shared by list
    // and other alone.
    changed.append(AVariant("y"));
    EXPECT_EQ(list.toList().count(), 1);
    EXPECT_TRUE(list.toList().sharesBlockWith(other.toList()));

    bool ok = false;
    EXPECT_EQ(AVariant(5).toMap(&ok).count(), 0);
    EXPECT_FALSE(ok);
    // A failed map conversion still gives a usable empty map with a bucket table of 8, whereas a
    // failed list conversion gives the null array.
    EXPECT_EQ(AVariant(5).toMap().bucketCount(), 8);
    EXPECT_TRUE(AVariant("x").toList(&ok).isNull());
    EXPECT_FALSE(ok);
}

TEST(Variant, RawDataWritesOnlyThisVariant)
{
    AVariant a("abc");
    AVariant b = a;
    bool ok = false;
    // b still shares its text with a at this point. rawData has to give b a private copy before it
    // returns a writable pointer, or the 'X' below would also appear in a.
    char *chars = static_cast<char *>(b.rawData(&ok));
    ASSERT_TRUE(ok);
    // The terminator after the three characters is part of the storage handed out.
    EXPECT_EQ(chars[3], '\0');
    chars[0] = 'X';
    EXPECT_EQ(text(a.toString()), "abc");
    EXPECT_EQ(text(b.toString()), "Xbc");

    AVariant bytes(AData("\x01\x02", 2));
    AVariant bytesCopy = bytes;
    // Bytes detach in the same way: only the copy's second byte changes, from 02 to 09.
    static_cast<uint8_t *>(bytesCopy.rawData())[1] = 9;
    EXPECT_EQ(text(bytes.toString()), "0102");
    EXPECT_EQ(text(bytesCopy.toString()), "0109");

    // For a pointer the result is the stored address itself; there is no buffer to copy.
    EXPECT_EQ(AVariant(static_cast<void *>(&pointee)).rawData(&ok), &pointee);
    EXPECT_TRUE(ok);
    // An integer has no buffer to expose, so the answer is null with ok false.
    EXPECT_EQ(AVariant(3).rawData(&ok), nullptr);
    EXPECT_FALSE(ok);
    // An empty buffer still yields private, writable storage.
    AVariant empty{AData()};
    EXPECT_NE(empty.rawData(&ok), nullptr);
    EXPECT_TRUE(ok);
}

TEST(Variant, AssignmentAcrossKinds)
{
    AVariant v("text");
    // One value of each of the nine kinds. The nested loops form 81 ordered pairs, including each
    // kind assigned over itself, so every release of an old payload meets every kind of new one.
    const AVariant values[] = {AVariant(),
                               AVariant(true),
                               AVariant(3),
                               AVariant(1.5),
                               AVariant("x"),
                               AVariant(AData("a", 1)),
                               AVariant(mapOf({{"k", 1}})),
                               AVariant(listOf({1})),
                               AVariant(static_cast<void *>(&pointee))};
    // Every kind after every other kind: each assignment leaves an equal value.
    for (const AVariant &from : values) {
        for (const AVariant &to : values) {
            v = from;
            v = to;
            EXPECT_EQ(v.type(), to.type());
            // A NaN would be unequal to itself and is exempted here; the real in the list is 1.5,
            // so it is compared.
            if (to.type() != AVariant::Real || !std::isnan(double(to.toReal()))) {
                EXPECT_TRUE(v == to);
            }
        }
    }
    v = v; // self-assignment changes nothing
    // The loops end with the last value of the array, so the pointer must survive the
    // self-assignment.
    EXPECT_EQ(v.type(), AVariant::Pointer);
    v.clear();
    EXPECT_TRUE(v.isNone());

    // A text assigned into a variant that already holds an unshared text of enough capacity
    // is copied, not shared, so the source stays private.
    AVariant target(AString("0123456789"));
    AVariant source("ab");
    target = source;
    EXPECT_EQ(text(target.toString()), "ab");
    // Asks for writable storage on the target after the assignment; the source must still read
    // "ab".
    target.rawData();
    EXPECT_EQ(text(source.toString()), "ab");
}

// A variant assigned an element that lives in its own list or map: the element must stay
// alive while the variant releases its payload.
TEST(Variant, AssignFromOwnNestedValue)
{
    const AVariant inner(listOf({"deep", 2}));
    AVariant outer(listOf({inner, 7}));
    AVariantList view = outer.toList();
    // The const access takes the reference without detaching view, so element lies in the very
    // block that outer holds.
    const AVariant &element = static_cast<const AVariantList &>(view)[0];
    view.clear(); // the block now belongs to outer alone; element still points into it
    // Releasing the old list would destroy element in the middle of the assignment, so its payload
    // must be secured before the old one is let go.
    outer = element;
    EXPECT_TRUE(outer == inner);

    AVariant holder(mapOf({{"k", mapOf({{"x", 1}})}}));
    AVariantMap mapView = holder.toMap();
    const AVariant &value = mapView.valueAt(0);
    // Drops the second handle on the map, so that holder alone keeps value alive, as outer does
    // for element above.
    mapView = AVariantMap();
    holder = value;
    ASSERT_EQ(holder.type(), AVariant::Map);
    // Reads a key from the nested map, which shows that its content outlived the map around it.
    EXPECT_EQ(holder.toMap().keyAt(0), AString("x"));
}

} // namespace
