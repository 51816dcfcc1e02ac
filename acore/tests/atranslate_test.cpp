// Translation table, letter-case table and AString::toLower.
#include "acore/atranslate.h"

#include <QChar>
#include <QString>
#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by explicit length, so a NUL byte left in a result shows up in the comparison instead of
// cutting the text short.
std::string bytes(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

// The translation table is process-wide: each test starts from an empty one.
class TranslationTable : public ::testing::Test {
protected:
    void SetUp() override { gTranslationTable = ATHash<AString, AString>(); }
    // The table outlives the fixture, so entries left here would still be present for whatever
    // runs next in the process.
    void TearDown() override { gTranslationTable = ATHash<AString, AString>(); }

    // Entries keep the order of the braces; the tests depend on that when they read keyAt and
    // valueAt by position.
    static ATHash<AString, AString> table(std::initializer_list<std::pair<const char *, const char *>> pairs)
    {
        ATHash<AString, AString> result;
        for (const auto &p : pairs) result.insert(AString(p.first), AString(p.second));
        return result;
    }
};

} // namespace

TEST_F(TranslationTable, UnknownTextIsAddedOnceAndReturnedUnchanged)
{
    const AString text("Загрузить состояние");
    const AString shown = translate(text);
    // An untranslated text comes back as another handle on the caller's own block, not as a copy.
    EXPECT_TRUE(shown.sharesBlockWith(text));
    ASSERT_EQ(gTranslationTable.count(), 1);
    EXPECT_TRUE(gTranslationTable.keyAt(0) == text);
    // The new key is stored with an empty value, which marks the text as met but not yet
    // translated.
    EXPECT_TRUE(gTranslationTable.valueAt(0).isEmpty());
    // This AString is built afresh, so the lookup has to match by content. A count still at 1
    // shows that the second call added nothing.
    EXPECT_TRUE(translate(AString("Загрузить состояние")) == text);
    EXPECT_EQ(gTranslationTable.count(), 1);
}

TEST_F(TranslationTable, MergedTranslationsAreUsed)
{
    translationEntry(table({{"Пауза", "Pause"}, {"Выход", "Exit"}}));
    const AString pause = translate(AString("Пауза"));
    EXPECT_EQ(bytes(pause), "Pause");
    // A translation is handed out as a handle on the block stored in the table.
    EXPECT_TRUE(pause.sharesBlockWith(gTranslationTable.valueAt(0)));
    EXPECT_EQ(bytes(translate(AString("Выход"))), "Exit");
    EXPECT_EQ(gTranslationTable.count(), 2);

    // A known key keeps its place and takes the new translation; a new key goes last.
    ATHash<AString, AString> &global = translationEntry(table({{"Сброс", "Reset"}, {"Пауза", "Hold"}}));
    EXPECT_EQ(&global, &gTranslationTable);
    // Two entries plus one new key make 3. "Пауза" stays at index 0 although the merged table
    // lists it second, and "Сброс" lands at index 2.
    ASSERT_EQ(gTranslationTable.count(), 3);
    EXPECT_EQ(bytes(gTranslationTable.keyAt(0)), "Пауза");
    EXPECT_EQ(bytes(gTranslationTable.valueAt(0)), "Hold");
    EXPECT_EQ(bytes(gTranslationTable.keyAt(2)), "Сброс");
}

TEST_F(TranslationTable, EmptyTranslationShowsTheText)
{
    translationEntry(table({{"Пуск", ""}}));
    const AString text("Пуск");
    EXPECT_TRUE(translate(text).sharesBlockWith(text));
    // The key was found, so falling back to the text must not add a second entry.
    EXPECT_EQ(gTranslationTable.count(), 1);
}

TEST_F(TranslationTable, KeysAreByteExact)
{
    translationEntry(table({{"Open", "Открыть"}}));
    // A difference in case or a trailing space makes another key. Both misses return their own
    // text and are added, which gives 1 + 2 = 3 entries at the end.
    EXPECT_EQ(bytes(translate(AString("open"))), "open");
    EXPECT_EQ(bytes(translate(AString("Open "))), "Open ");
    EXPECT_EQ(bytes(translate(AString("Open"))), "Открыть");
    EXPECT_EQ(gTranslationTable.count(), 3);
}

TEST_F(TranslationTable, HandlesFromTranslationTableDoNotSeeLaterChanges)
{
    translationEntry(table({{"a", "A"}}));
    const ATHash<AString, AString> snapshot = translationTable();
    EXPECT_TRUE(snapshot.sharesBlockWith(gTranslationTable));
    // Adding "b" writes to a block that the snapshot also holds, so the global table must detach
    // first; the snapshot keeps its single entry.
    translate(AString("b"));
    EXPECT_EQ(snapshot.count(), 1);
    EXPECT_EQ(gTranslationTable.count(), 2);
}

TEST(LetterCaseTable, CountChecksumAndOrder)
{
    ASSERT_EQ(kLetterCasePairCount, 998);
    ASSERT_EQ(gLowerCaseTable.count(), 998);
    // FNV-1a over the pairs as little-endian 32-bit integers, in table order.
    uint32_t checksum = 0x811C9DC5u;
    for (int i = 0; i < gLowerCaseTable.count(); ++i) {
        const int32_t pair[2] = {gLowerCaseTable.keyAt(i), gLowerCaseTable.valueAt(i)};
        for (int32_t v : pair) {
            for (int b = 0; b < 4; ++b) {
                // Shifting the unsigned value takes the low byte first on any host, so the
                // checksum does not depend on the machine's byte order.
                checksum ^= (uint32_t(v) >> (8 * b)) & 0xFF;
                checksum *= 0x01000193u;
            }
        }
        if (i > 0) {
            // Strictly ascending keys also rule out duplicates.
            ASSERT_LT(gLowerCaseTable.keyAt(i - 1), gLowerCaseTable.keyAt(i));
        }
    }
    EXPECT_EQ(checksum, 0xB2214DA4u);
    EXPECT_EQ(gLowerCaseTable.keyAt(0), 0x41);
    EXPECT_EQ(gLowerCaseTable.keyAt(997), 0xFF3A);
    EXPECT_EQ(gLowerCaseTable.valueAt(997), 0xFF5A);
}

TEST(LetterCaseTable, Mappings)
{
    struct Case {
        int32_t upper, lower;
    } mapped[] = {
        {0x0410, 0x0430}, {0x0401, 0x0451}, {0x03A3, 0x03C3}, {0x01C5, 0x01C6}, {0x1E9E, 0x00DF},
        {0x212A, 0x006B}, {0x2160, 0x2170}, {0x24B6, 0x24D0}, {0xFF21, 0xFF41}, {0x0130, 0x0069},
        {0x0041, 0x0061}, {0x005A, 0x007A}, {0x00C0, 0x00E0}, {0x2126, 0x03C9},
    };
    for (const Case &c : mapped) {
        const int i = gLowerCaseTable.indexOf(c.upper);
        // A missing key gives a negative index; the assertion stops here before valueAt is asked
        // for it.
        ASSERT_GE(i, 0) << std::hex << c.upper;
        EXPECT_EQ(gLowerCaseTable.valueAt(i), c.lower) << std::hex << c.upper;
    }
    // 0x0061 and 0x03C3 are already lower case, 0x0030 is a digit, and 0x10400 lies above the
    // 16-bit range that the table covers.
    for (int32_t absent : {0x0000, 0x0061, 0x0030, 0x037F, 0x13A0, 0x03C3, 0x10400, 0xA7AB})
        EXPECT_LT(gLowerCaseTable.indexOf(absent), 0) << std::hex << absent;
}

// Qt's own character data, cut at the same Unicode version, gives the same pairs.
TEST(LetterCaseTable, AgreesWithQtCharacterData)
{
    auto inVersion = [](uint32_t cp) {
        const QChar::UnicodeVersion v = QChar::unicodeVersion(cp);
        // Unicode_Unassigned is the lowest enumerator and would pass the upper bound, so it is
        // excluded by name.
        return v != QChar::Unicode_Unassigned && v <= QChar::Unicode_6_0;
    };
    int expectedCount = 0;
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
        // Qt leaves U+0130 alone (its full lower-case form has two characters); the simple
        // mapping, which the table holds, is U+0069.
        const uint32_t lower = cp == 0x0130 ? 0x0069 : QChar::toLower(cp);
        const int i = gLowerCaseTable.indexOf(int32_t(cp));
        // Both ends of a pair must exist in the chosen version: an old capital whose small letter
        // was assigned later is expected to be absent.
        if (lower != cp && inVersion(cp) && inVersion(lower)) {
            ++expectedCount;
            ASSERT_GE(i, 0) << std::hex << cp;
            EXPECT_EQ(uint32_t(gLowerCaseTable.valueAt(i)), lower) << std::hex << cp;
        } else {
            EXPECT_LT(i, 0) << std::hex << cp;
        }
    }
    // The scan stops at 0xFFFF. Since its 998 hits equal the table's size, the table holds no key
    // outside that range.
    EXPECT_EQ(expectedCount, 998);
}

TEST(AStringToLower, Text)
{
    struct Case {
        // std::string keeps the length of the input with an embedded NUL. As a worked case, C1 81
        // decodes to (1 << 6) | 1 = 0x41, which is 'A', and is then lowered to 0x61.
        std::string input, expected;
    } cases[] = {
        {"ABC xyz 0123", "abc xyz 0123"},
        {"\xD0\x90\xD0\x91", "\xD0\xB0\xD0\xB1"}, // Cyrillic А Б
        {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"}, // Greek Σ Ω
        {"\xE2\x84\xAA", "k"},                    // Kelvin sign
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},         // fullwidth A
        {"\x80", "\xEF\xBF\xBD"},                 // lone continuation byte
        {"a\xBF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"x\xC3", "x\xEF\xBF\xBD"},               // two-byte lead at the end
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // truncated: each byte replaced
        {"\xC3(", "\xEF\xBF\xBD("},               // lead without its follower
        {"\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC1\x81", "a"}, // overlong 'A' decodes, lowered
        {"\xE0\x81\x81", "a"},
        {"\xC0\x80z", "z"},                                       // overlong NUL is dropped
        {std::string("A\0B", 3), "ab"},                           // NUL bytes dropped
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // outside the table: unchanged
        {"\xFD\xBF\xBF\xBF\xBF\xBF", "\xFD\xBF\xBF\xBF\xBF\xBF"}, // 6-byte form round-trips
        {"\xED\xA0\x80", "\xED\xA0\x80"},                         // surrogate code point passes
        {"", ""},
    };
    for (const Case &c : cases) {
        AString s;
        // Appending byte by byte gets NUL and malformed bytes into the string, where a C string
        // would end at the first NUL.
        for (char ch : c.input) s += ch;
        EXPECT_EQ(bytes(s.toLower()), c.expected) << c.input;
    }
    const AString original("MiXeD");
    const AString lowered = original.toLower();
    // toLower builds a new string and leaves its source as it was.
    EXPECT_EQ(bytes(original), "MiXeD");
    EXPECT_EQ(bytes(lowered), "mixed");
}
