/*
 * Checks path handling through tables of inputs and expected texts. Normalisation is read back
 * from the path's text after construction, splitting is tried on raw strings, and the name queries
 * run on paths that were already normalised. Both slash kinds are covered, as is the separator a
 * path remembers between assignments. Results are turned into std::string first, so that a failed
 * comparison prints readable text.
 */
#include <gtest/gtest.h>

#include "acore/apath.h"

namespace {

std::string str(const AString &text)
{
    return std::string(text.constData(), size_t(text.length()));
}

TEST(APath, Normalisation)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"a//b/./c/", "a/b/c"},
        {"a/b/../c", "a/c"},
        {"../a", "../a"},
        {"a/../../b", "../b"},
        {"../../a", "../../a"},
        {"./a", "./a"},
        {"./../a", "a"}, // ".." takes the leading "." away
        {"/a/b", "/a/b"},
        // The root stays: nothing climbs above it.
        {"/../a", "/a"},
        {"/../../a/..", "/"},
        {"/a/..", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/.", "/"},
        {"", ""},
        {".", "."},
        {"a/.", "a"},
        {"D:\\dir\\..\\x", "D:\\x"},
        {"a\\b/c", "a\\b\\c"}, // joined with the first separator found
        {"\\..\\a", "\\a"},
        {"a/b/c/../../..", ""},
    };
    for (const Case &c : cases) {
        APath path{AString(c.in)};
        EXPECT_EQ(str(path.text), c.out) << "path \"" << c.in << "\"";
    }
}

TEST(APath, SetPathKeepsSeparatorAndJoinsWithItWhenNoneGiven)
{
    APath path(AString("a\\b"), '\\');
    EXPECT_EQ(str(path.text), "a\\b");
    // The new text has no separator to detect, so the backslash given at construction must survive
    // the call.
    path.setPath(AString("x"));
    EXPECT_EQ(str(path.text), "x");
    EXPECT_EQ(path.separator, '\\');
}

TEST(APath, Split)
{
    struct Case {
        const char *in;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"/a", {"", "a"}},        {"a/", {"a"}}, {"//", {"", ""}}, {"", {}}, {"a\\b/c", {"a", "b", "c"}},
        {"a//b", {"a", "", "b"}},
    };
    // A separator closes the part before it, even an empty one, while text after the last
    // separator counts just when it is not empty. So "//" gives two empty parts, "a/" gives one
    // part and "" gives none.
    for (const Case &c : cases) {
        ATArray<AString> parts = APath::split(AString(c.in));
        std::vector<std::string> got;
        for (const AString &part : parts) got.push_back(str(part));
        EXPECT_EQ(got, c.parts) << "path \"" << c.in << "\"";
    }
}

TEST(APath, Queries)
{
    struct Case {
        const char *in;
        const char *fileName, *dirPath, *baseName, *completeBaseName, *suffix;
    };
    // The base name ends at the first dot of the file name, the complete one at the last dot, and
    // the suffix follows the last dot. In ".hidden" both dots are the one at index 0, so both base
    // names are empty.
    const Case cases[] = {
        {"dir/file.tar.gz", "file.tar.gz", "dir", "file", "file.tar", "gz"},
        {".hidden", ".hidden", "", "", "", "hidden"},
        {"dir.d/file", "file", "dir.d", "file", "file", ""}, // a dot in a directory is no suffix
        {"/file", "file", "", "file", "file", ""},
        {"plain", "plain", "", "plain", "plain", ""},
        {"C:\\games\\Demo Disc.iso", "Demo Disc.iso", "C:\\games", "Demo Disc", "Demo Disc", "iso"},
        {"/", "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        APath path{AString(c.in)};
        SCOPED_TRACE(c.in);
        EXPECT_EQ(str(path.fileName()), c.fileName);
        EXPECT_EQ(str(path.dirPath()), c.dirPath);
        EXPECT_EQ(str(path.baseName()), c.baseName);
        EXPECT_EQ(str(path.completeBaseName()), c.completeBaseName);
        EXPECT_EQ(str(path.suffix()), c.suffix);
    }
    // "dir/" normalises to "dir"; the raw text with its trailing separator has no file name.
    APath trailing;
    // Writing the field directly goes round the normalisation, which would drop the trailing
    // separator.
    trailing.text = AString("dir/");
    EXPECT_EQ(str(trailing.fileName()), "");
    EXPECT_EQ(str(trailing.dirPath()), "dir");
}

} // namespace
