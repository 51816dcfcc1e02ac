// Fitting file names made of a base and a suffix into the host's limit of 255 bytes.
#include "media/dumpfiletree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(const std::string &piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(hostNameFit, ShortNamesStayAsTheyAreLongOnesAreCutWithinCharactersAndKeptApart)
{
    const std::string stamp = "@Thu December 17 2026 22-44-30-123.recplay";
    // Names that fit come back unchanged, up to exactly 255 bytes.
    EXPECT_STREQ(fitHostName(AString("game@bios"), AString(".states")).constData(), "game@bios.states");
    const std::string full(255 - 7, 'g');
    EXPECT_STREQ(fitHostName(AString(full.c_str()), AString(".states")).constData(),
                 (full + ".states").c_str());

    const struct {
        const char *what;
        std::string base;
        std::string piece; // the base is made of these
    } rows[] = {
        {"one-byte characters", std::string(250, 'a'), "a"},
        {"two-byte characters", repeat("\xD0\x96", 125), "\xD0\x96"},
        {"three-byte characters", repeat("\xE3\x81\x82", 83), "\xE3\x81\x82"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string &suffix : {std::string(".states"), stamp}) {
            const std::string name =
                fitHostName(AString(row.base.c_str()), AString(suffix.c_str())).constData();
            EXPECT_LE(name.size(), 255u);
            ASSERT_GE(name.size(), suffix.size() + 9);
            EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
            // Whole characters of the base, then "~" and eight hexadecimal digits.
            const size_t mark = name.size() - suffix.size() - 9;
            EXPECT_EQ(name[mark], '~');
            EXPECT_EQ(mark % row.piece.size(), 0u);
            EXPECT_EQ(name.substr(0, mark), row.base.substr(0, mark));
            EXPECT_GT(mark + 9 + row.piece.size() + suffix.size(), 255u) << "cut no more than needed";
            // Bases that differ only where the cut falls give different names.
            const std::string other = row.base.substr(0, row.base.size() - row.piece.size()) + "b";
            EXPECT_STRNE(fitHostName(AString(other.c_str()), AString(suffix.c_str())).constData(),
                         name.c_str());
        }
    }
}

TEST(hostNameFit, CutNeverSplitsAnEscapeOrACharacter)
{
    // "ab!002F" cut to 4 bytes would split the escape; "aЖ" cut to 2 would split the letter.
    EXPECT_STREQ(cutHostName(AString("ab!002Fcd"), 4).constData(), "ab");
    EXPECT_STREQ(cutHostName(AString("a\xD0\x96"), 2).constData(), "a");
    EXPECT_STREQ(cutHostName(AString("a\xD0\x96"), 3).constData(), "a\xD0\x96");
    EXPECT_STREQ(cutHostName(AString("abc"), 0).constData(), "");
}

} // namespace
