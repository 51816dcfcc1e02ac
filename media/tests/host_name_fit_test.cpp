// Fitting file names made of a base and a suffix into the host's limit of 255 bytes.
#include "media/dumpfiletree.h"

#include "acore/adigest.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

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
            ASSERT_GE(name.size(), suffix.size() + 17);
            EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
            // Whole characters of the base, then "~" and sixteen hexadecimal digits.
            const size_t mark = name.size() - suffix.size() - 17;
            EXPECT_EQ(name[mark], '~');
            EXPECT_EQ(name.find_first_not_of("0123456789abcdef", mark + 1), mark + 17);
            EXPECT_EQ(mark % row.piece.size(), 0u);
            EXPECT_EQ(name.substr(0, mark), row.base.substr(0, mark));
            EXPECT_GT(mark + 17 + row.piece.size() + suffix.size(), 255u) << "cut no more than needed";
            // Bases that differ only where the cut falls give different names.
            const std::string other = row.base.substr(0, row.base.size() - row.piece.size()) + "b";
            EXPECT_STRNE(fitHostName(AString(other.c_str()), AString(suffix.c_str())).constData(),
                         name.c_str());
        }
    }
}

// Two names of 250 bytes that differ only after byte 240 and share their CRC-32 (found here by
// trying endings until two meet): a checksum of that width told them apart by chance only,
// the mark of a fitted name does so by construction.
TEST(hostNameFit, NamesWithOneCrcKeepTwoNames)
{
    const std::string stem(240, 'g');
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (uint64_t i = 0; second.empty(); ++i) {
        // Ten letters drawn from i: endings that vary in every letter, so that their CRCs spread
        // over the whole 32 bits (endings varying in a few letters only may never meet).
        std::string name = stem;
        uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
        for (int k = 0; k < 10; ++k) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            name += char('a' + (x >> 33) % 26);
        }
        const uint32_t crc = dataCrc32(name.data(), int(name.size()));
        auto [at, fresh] = seen.emplace(crc, name);
        if (!fresh) {
            first = at->second;
            second = name;
        }
    }
    ASSERT_EQ(first.size(), 250u);
    ASSERT_NE(first, second);
    ASSERT_EQ(first.substr(0, 240), second.substr(0, 240));
    ASSERT_EQ(dataCrc32(first.data(), 250), dataCrc32(second.data(), 250));
    const std::string a = fitHostName(AString(first.c_str()), AString(".states")).constData();
    const std::string b = fitHostName(AString(second.c_str()), AString(".states")).constData();
    EXPECT_NE(a, b);
    EXPECT_LE(a.size(), 255u);
    EXPECT_LE(b.size(), 255u);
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
