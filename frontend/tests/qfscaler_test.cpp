// The texture-scaling script host: the natives as scripts see them, the edge rule, the
// clipping of every write, the handling of faulty scripts (compile errors, a missing
// filter, exceptions, scripts that never end or take too much memory) and where includes
// may come from.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acore/alog.h"
#include "frontend/qfscaler.h"
#include "frontend/qfscaler_setup.h"
#include "frontend/qfscaler_trial.h"

namespace {

constexpr uint32_t F31 = 0x80000000u; // high flag
constexpr uint32_t F15 = 0x8000u;     // low flag

// A destination buffer with guard words on both sides that no run may touch.
struct Canvas {
    static constexpr int guard = 64;
    static constexpr uint32_t canary = 0xDEADBEEFu;
    std::vector<uint32_t> words;
    int size;
    explicit Canvas(int texels) : words(size_t(texels + 2 * guard), canary), size(texels) {}
    uint32_t *data() { return words.data() + guard; }
    uint32_t at(int i) const { return words[size_t(guard + i)]; }
    bool guardsIntact() const
    {
        for (int i = 0; i < guard; ++i)
            if (words[size_t(i)] != canary || words[words.size() - 1 - size_t(i)] != canary) return false;
        return true;
    }
};

// Compiles and selects code as module "m".
void load(ScalerHost &host, const std::string &code)
{
    ASSERT_EQ(host.compile("m", AString(code.c_str())), 0) << host.messages().constData();
    ASSERT_EQ(host.select("m"), 0) << host.messages().constData();
}

TEST(ScalerHost, EngineSetUpLeavesNoMessage)
{
    ScalerHost host;
    EXPECT_STREQ(host.messages().constData(), "");
}

TEST(ScalerHost, EdgeRule)
{
    // 3 x 3 image; the middle of the top row differs from its equal neighbours.
    const uint32_t A = 1, B = 2, C = 3, D = 4, E = 5;
    const uint32_t plain[9] = {A, B, A, C, D, E, D, E, C};
    const uint32_t flaggedTop[9] = {A | F31, B, C, A, B, C, A, B, C};
    const uint32_t flaggedMiddle[9] = {A, B | F31, C, D, E, A, B, C, D};
    const uint32_t single[1] = {7};
    const uint32_t row[3] = {1, 2 | F31, 3}; // 3 x 1
    struct Case {
        const char *what;
        const uint32_t *image;
        int W, H, x, y;
        uint32_t expected;
    } cases[] = {
        {"inside", plain, 3, 3, 1, 1, D},
        {"above-left corner", plain, 3, 3, -1, -1, A},
        {"above-right corner", plain, 3, 3, 5, -2, A},
        {"below-right corner", plain, 3, 3, 3, 3, C},
        {"below-left corner", plain, 3, 3, -1, 3, D},
        {"top row, neighbours equal", plain, 3, 3, 1, -1, A},
        {"left column, neighbours differ", plain, 3, 3, -1, 1, C},
        {"right column middle: A,E,C differ", plain, 3, 3, 3, 1, E},
        {"bottom row first texel, next not flagged", plain, 3, 3, 0, 4, D},
        {"top row first texel, next not flagged", plain, 3, 3, 0, -1, A},
        {"flagged candidate wins", flaggedTop, 3, 3, 0, -1, A | F31},
        {"first texel takes a flagged next", flaggedMiddle, 3, 3, 0, -1, B | F31},
        {"last texel takes a flagged previous", flaggedMiddle, 3, 3, 2, -1, B | F31},
        {"one texel: every side gives it", single, 1, 1, 0, -1, 7},
        {"one texel, left", single, 1, 1, -3, 0, 7},
        {"one texel, right", single, 1, 1, 1, 0, 7},
        {"one texel, below", single, 1, 1, 0, 1, 7},
        {"one row: column of one texel has no neighbour", row, 3, 1, -1, 0, 1},
        {"one row: right column", row, 3, 1, 3, 0, 3},
        {"one row: above the middle, flagged", row, 3, 1, 1, -1, 2 | F31},
        {"one row: above the first, flagged next", row, 3, 1, 0, -1, 2 | F31},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScalerHost::edgePixel(c.image, c.W, c.H, c.x, c.y), c.expected) << c.what;
}

TEST(ScalerHost, MixBlendsFieldsAndKeepsClasses)
{
    // Field 1 = 31 (8-bit 248) against 0; field 4 = 7 (224) against 0.
    const uint32_t a = 0x1F | (7u << 16), b = 0;
    // 0.5: 124 >> 3 = 15; 112 >> 5 = 3; flags come from a.
    EXPECT_EQ(ScalerHost::mixColors(0.5f, a, b), 15u | (3u << 16));
    EXPECT_EQ(ScalerHost::mixColors(0.0f, a, b), a);
    EXPECT_EQ(ScalerHost::mixColors(1.0f, a, b), b);
    // Weights are limited to 0 .. 1; NaN and infinities count as 0.
    EXPECT_EQ(ScalerHost::mixColors(7.0f, a, b), b);
    EXPECT_EQ(ScalerHost::mixColors(-3.0f, a, b), a);
    EXPECT_EQ(ScalerHost::mixColors(std::numeric_limits<float>::quiet_NaN(), a, b), a);
    EXPECT_EQ(ScalerHost::mixColors(std::numeric_limits<float>::infinity(), a, b), a);
    // Different classes are not blended.
    EXPECT_EQ(ScalerHost::mixColors(0.3f, a | F31, b), a | F31);
    EXPECT_EQ(ScalerHost::mixColors(0.7f, a | F31, b), b);
    EXPECT_EQ(ScalerHost::mixColors(0.7f, a | F15, b), b);
    // Same class blends and keeps a's flags; bits 25-30 are cleared.
    EXPECT_EQ(ScalerHost::mixColors(0.5f, a | F15 | 0x7E000000u, b | F15), 15u | (3u << 16) | F15);
    // Equal texels come back unchanged, bits 25-30 included.
    EXPECT_EQ(ScalerHost::mixColors(0.42f, 0x7E001234u, 0x7E001234u), 0x7E001234u);
}

TEST(ScalerHost, MixOfFourAndDistance)
{
    const uint32_t white = 0x1F | 0x1F << 5 | 0x1F << 10 | 7u << 16 | 7u << 19 | 7u << 22;
    // s = 0, t = 1 gives p1 (flags from p1), s = 1, t = 0 gives p3.
    EXPECT_EQ(ScalerHost::mixColors2(0, 1, white | F31, 0, 0, 0), white | F31);
    EXPECT_EQ(ScalerHost::mixColors2(1, 0, 0, 0, white, 0), white);
    EXPECT_EQ(ScalerHost::mixColors2(0, 0, 0, 0, 0, white), white);
    EXPECT_EQ(ScalerHost::mixColors2(std::nanf(""), std::nanf(""), 0, 0, 0, white), white);
    // Half of field 1 in each corner: 0.5 * 248 = 124 -> 15.
    EXPECT_EQ(ScalerHost::mixColors2(0.5f, 0.5f, 0x1F, 0, 0x1F, 0) & 0x1F, 15u);

    EXPECT_EQ(ScalerHost::distance(white, 0), 3 * 248 + 3 * 224);
    EXPECT_EQ(ScalerHost::distance(white | F31, white), 0);
    EXPECT_EQ(ScalerHost::distance(F15, 0), 0);
    EXPECT_EQ(ScalerHost::distance(1, 2), 8);
}

TEST(ScalerHost, ScriptRunsOverPrefill)
{
    ScalerHost host;
    // Writes the mix of each texel with its right neighbour into the block's top-right texel,
    // and copies the reads outside the source into the first row.
    load(host, R"(
        void filter(int scale, uint w, uint h) {
            for (uint y = 0; y < h; y++)
                for (uint x = 0; x < w; x++)
                    set(x * scale + scale - 1, y * scale, mix(0.5, src(x, y), src(x + 1, y)));
            set(-1, 0, 99); set(0, h * scale, 99); set(w * scale, 0, 99);
            set(1, 1, dst(-5, -5));
        })");
    const uint32_t source[4] = {0x1F, 0, 3, 3};
    Canvas canvas(16);
    ASSERT_EQ(host.run(canvas.data(), source, 2, 2, 2), 0) << host.messages().constData();
    EXPECT_TRUE(canvas.guardsIntact());
    const uint32_t expected[16] = {
        0x1F, 15,   0, 0, // (0,0) block top row: prefill, then mix(31, 0) = 15
        0x1F, 0x1F, 0, 0, // dst(-5, -5) is the destination's top-left texel
        3,    3,    3, 3, // equal texels mix to themselves; the edge repeats the last
        3,    3,    3, 3,
    };
    for (int i = 0; i < 16; ++i) EXPECT_EQ(canvas.at(i), expected[i]) << "texel " << i;
}

TEST(ScalerHost, CornerStaysInsideItsBlock)
{
    ScalerHost host;
    // Every orientation, wild sizes and non-finite weights, on the middle block of a 3 x 3
    // source and on blocks that do not exist.
    load(host, R"(
        void filter(int scale, uint w, uint h) {
            float nan = fpFromIEEE(0x7FC00000), inf = fpFromIEEE(0x7F800000);
            for (int f = -4; f < 8; f++) {
                corner(0.0, 1.0, 1, 1, f, 0x1F, 0);
                corner(-5.0, 1e9, 1, 1, f, 0x1F, 0);
                corner(0.5, 0.25, 1, 1, f, 0x1F, 0);
                corner(nan, inf, 1, 1, f, 0x1F, 0);
                corner(inf, nan, 1, 1, f, 0x1F, 0);
                corner(0.0, -inf, 1, 1, f, 0x1F, 0);
                corner(0.0, 1.0, -1, 1, f, 0x1F, 0);
                corner(0.0, 1.0, 3, 1, f, 0x1F, 0);
                corner(0.0, 1.0, 1, 3, f, 0x1F, 0);
            }
        })");
    const int S = 4;
    std::vector<uint32_t> source(9, 0x8000);
    Canvas canvas(9 * S * S);
    ASSERT_EQ(host.run(canvas.data(), source.data(), 3, 3, S), 0) << host.messages().constData();
    EXPECT_TRUE(canvas.guardsIntact());
    int changed = 0;
    for (int y = 0; y < 3 * S; ++y)
        for (int x = 0; x < 3 * S; ++x) {
            const bool inBlock = x / S == 1 && y / S == 1;
            const uint32_t texel = canvas.at(y * 3 * S + x);
            if (!inBlock) {
                EXPECT_EQ(texel, 0x8000u) << x << "," << y;
            }
            changed += texel != 0x8000u;
        }
    EXPECT_GT(changed, 0);
}

TEST(ScalerHost, CornerDrawsAStaircase)
{
    ScalerHost host;
    // a = 0, b = 0.5, flags 0 on a 4 x 4 block: n = 2 lines; line k starts at
    // trunc((k + 0.5) / 0.5) = 1 and 3.
    load(host, "void filter(int s, uint w, uint h) { corner(0.0, 0.5, 0, 0, 0, 0x1F, 0x1F); }");
    const uint32_t source[1] = {0};
    Canvas canvas(16);
    ASSERT_EQ(host.run(canvas.data(), source, 1, 1, 4), 0);
    const char *picture = ".###"
                          "...#"
                          "...."
                          "....";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(canvas.at(i) != 0, picture[i] == '#') << "texel " << i;

    // Flags 2 turns it to the opposite corner (rows and columns from the far side).
    load(host, "void filter(int s, uint w, uint h) { corner(0.0, 0.5, 0, 0, 2, 0x1F, 0x1F); }");
    Canvas turned(16);
    ASSERT_EQ(host.run(turned.data(), source, 1, 1, 4), 0);
    // flags 2: n = trunc(2 + 0.5) = 2, e = 0.5: starts trunc(0.5 + 1) = 1 and trunc(0.5 + 3) = 3.
    const char *turnedPicture = "...."
                                "...."
                                "#..."
                                "###.";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(turned.at(i) != 0, turnedPicture[i] == '#') << "texel " << i;
}

// Which corner each flag value fills and which of its edges gets c1 and which c2. The two
// colours are of different kinds, so each texel takes one of them whole: c1 where the texel is
// nearer the edge the lines end at, c2 where it is nearer the edge line 0 lies along or as near
// to both.
TEST(ScalerHost, CornerTurnsWithItsFlagsAndShadesFromC2ToC1)
{
    const uint32_t c1 = 0x1F, c2 = 0x3E0 | F15;
    const struct {
        int flags;
        const char *picture; // the 4 x 4 block: '1' c1, '2' c2, '.' untouched
    } cases[] = {
        {0, "2222"
            ".221"
            "..11"
            "...1"},
        {1, "...."
            "...2"
            "..22"
            ".112"},
        {2, "...."
            "1..."
            "12.."
            "222."},
        {3, "2111"
            "221."
            "22.."
            "2..."},
    };
    const uint32_t source[1] = {0};
    for (const auto &c : cases) {
        ScalerHost host;
        load(host, "void filter(int s, uint w, uint h) { corner(0.0, 1.0, 0, 0, " + std::to_string(c.flags) +
                       ", " + std::to_string(c1) + ", " + std::to_string(c2) + "); }");
        Canvas canvas(16);
        ASSERT_EQ(host.run(canvas.data(), source, 1, 1, 4), 0) << host.messages().constData();
        std::string drawn;
        for (int i = 0; i < 16; ++i)
            drawn += canvas.at(i) == c1 ? '1' : canvas.at(i) == c2 ? '2' : canvas.at(i) == 0 ? '.' : '?';
        EXPECT_EQ(drawn, c.picture) << "flags " << c.flags;
    }
}

// What a filter can count on from one run to the next: a scale it returns from keeps the plain
// enlargement, its globals keep their values, and a texel mixed toward itself without its colour
// (or with all colour bits set) darkens (lightens) and keeps its flags and 3-bit fields.
TEST(ScalerHost, FiltersDeclineScalesKeepGlobalsAndShadeTexels)
{
    // Red 20, green 10, blue 4; multipliers 5 (red), 3 (green) and 1 (blue). A quarter of the
    // way to black or white on the 8-bit forms: 160 -> 120 or 182, 80 -> 60 or 122, 32 -> 24 or 86.
    const uint32_t texel = 20u << 10 | 10u << 5 | 4u | 5u << 22 | 3u << 19 | 1u << 16;
    const uint32_t darker = 15u << 10 | 7u << 5 | 3u | 5u << 22 | 3u << 19 | 1u << 16;
    const uint32_t lighter = 22u << 10 | 15u << 5 | 10u | 5u << 22 | 3u << 19 | 1u << 16;
    const char *shade = "void filter(int scale, uint w, uint h) { uint t = src(0, 0);"
                        " set(0, 0, mix(0.25f, t, t & 0xFFFF8000)); set(1, 0, mix(0.25f, t, t | 0x7FFF)); }";
    const char *onlyTwo = "void filter(int scale, uint w, uint h) { if (scale != 2) return; set(0, 0, 7); }";
    const char *counter =
        "uint runs = 0; void filter(int scale, uint w, uint h) { runs++; set(0, 0, runs); }";
    auto shaded = [&](uint32_t flags) {
        return std::vector<uint32_t>{darker | flags, lighter | flags, texel | flags, texel | flags};
    };
    const struct {
        const char *what;
        const char *code;
        uint32_t source;
        int scale;
        int runs;
        std::vector<uint32_t> expected; // the destination after the last run
    } cases[] = {
        {"a declined scale", onlyTwo, texel, 3, 1, std::vector<uint32_t>(9, texel)},
        {"the accepted scale", onlyTwo, texel, 2, 1, {7, texel, texel, texel}},
        {"globals over three runs", counter, texel, 2, 3, {3, texel, texel, texel}},
        {"shading a plain texel", shade, texel, 2, 1, shaded(0)},
        {"shading a texel with the low flag", shade, texel | F15, 2, 1, shaded(F15)},
        {"shading a texel with the high flag", shade, texel | F31, 2, 1, shaded(F31)},
    };
    for (const auto &c : cases) {
        ScalerHost host;
        load(host, c.code);
        Canvas canvas(c.scale * c.scale);
        for (int run = 0; run < c.runs; ++run) {
            // Another script compiled and chosen in between leaves the globals alone too.
            if (run == 1) {
                ASSERT_EQ(host.compile("other", "void filter(int s, uint w, uint h) {}"), 0);
                ASSERT_EQ(host.select("other"), 0);
                ASSERT_EQ(host.select("m"), 0);
            }
            ASSERT_EQ(host.run(canvas.data(), &c.source, 1, 1, c.scale), 0) << host.messages().constData();
        }
        for (int i = 0; i < c.scale * c.scale; ++i)
            EXPECT_EQ(canvas.at(i), c.expected[size_t(i)]) << c.what << ", texel " << i;
    }
}

TEST(ScalerHost, FailuresAreReported)
{
    ScalerHost host;
    const uint32_t source[1] = {5};
    Canvas canvas(4);

    // No script selected: the destination is not touched.
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), -1);
    EXPECT_EQ(canvas.at(0), Canvas::canary);

    EXPECT_LT(host.compile("bad", "void filter(int scale, uint w, uint h) { nonsense; }"), 0);
    const std::string compileText = host.messages().constData();
    EXPECT_NE(compileText.find("bad ("), std::string::npos) << compileText;
    EXPECT_NE(compileText.find(") : ERR  : "), std::string::npos) << compileText;
    EXPECT_NE(compileText.find("Please correct the errors in the script and try again.\n"),
              std::string::npos);

    EXPECT_EQ(host.select("absent"), -1);
    EXPECT_STREQ(host.messages().constData(), "Can't find module absent\n");

    ASSERT_EQ(host.compile("other", "void filter(int scale, int w, int h) {}"), 0);
    EXPECT_EQ(host.select("other"), -1);
    EXPECT_STREQ(
        host.messages().constData(),
        "The script must have the function 'void filter(int scale, uint w, uint h)'. Please add it and try "
        "again.\n");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), -1);

    // An exception keeps the prefill and whatever was written before it.
    load(host, "void filter(int s, uint w, uint h) { set(0, 0, 9); array<int> a(1); a[5] = 1; }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), 3);
    EXPECT_NE(std::string(host.messages().constData()).find("An exception Index out of bounds occurred."),
              std::string::npos)
        << host.messages().constData();
    EXPECT_EQ(canvas.at(0), 9u);
    EXPECT_EQ(canvas.at(3), 5u);

    // A selected script stays selected when its module is compiled again.
    load(host, "void filter(int s, uint w, uint h) { set(0, 0, 11); }");
    ASSERT_EQ(host.compile("m", "void filter(int s, uint w, uint h) { set(0, 0, 12); }"), 0);
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), 0);
    EXPECT_EQ(canvas.at(0), 11u);
    ASSERT_EQ(host.select("m"), 0);
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), 0);
    EXPECT_EQ(canvas.at(0), 12u);

    // Unusable sizes change nothing.
    Canvas untouched(4);
    EXPECT_EQ(host.run(untouched.data(), source, 0, 1, 2), -1);
    EXPECT_EQ(host.run(untouched.data(), source, 1, 1, 0), -1);
    EXPECT_EQ(host.run(untouched.data(), source, 1, 1, 1 << 20), -1);
    EXPECT_EQ(untouched.at(0), Canvas::canary);
}

TEST(ScalerHost, RunawayScriptsAreStopped)
{
    ScalerHost host;
    host.setTimeBudget(100);
    const uint32_t source[1] = {5};
    Canvas canvas(4);

    load(host, "void filter(int s, uint w, uint h) { set(1, 1, 8); while (true) {} }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunAborted);
    EXPECT_STREQ(host.messages().constData(), "The script ran longer than 100 ms and was stopped.\n");
    EXPECT_EQ(canvas.at(0), 5u); // prefill
    EXPECT_EQ(canvas.at(3), 8u); // work before the loop
    // The host stays usable for the next script.
    load(host, "void filter(int s, uint w, uint h) { set(0, 0, 1); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), 0);
    EXPECT_EQ(canvas.at(0), 1u);

    // Endless recursion ends in an exception, not in exhausted memory. The clock must not
    // decide here, however loaded the machine.
    host.setTimeBudget(60000);
    load(host, "void deeper(int n) { deeper(n + 1); } void filter(int s, uint w, uint h) { deeper(0); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), 3);

    // A huge array is refused with an exception.
    load(host, "void filter(int s, uint w, uint h) { array<uint> a(0x3F000000); a[0] = 1; }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), 3);

    // A global initialiser that never ends fails the compilation.
    host.setTimeBudget(100);
    EXPECT_LT(host.compile("init", "int spin() { while (true) {} return 0; } int g = spin();"
                                   "void filter(int s, uint w, uint h) {}"),
              0);
    EXPECT_NE(std::string(host.messages().constData()).find("ran longer than 100 ms"), std::string::npos)
        << host.messages().constData();
    EXPECT_EQ(host.select("init"), -1);
}

// A loop whose every step works on a large array is stopped within a few steps of its
// budget, not after a thousand of them. The script counts its steps in a destination texel.
TEST(ScalerHost, SlowLoopStepsAreStoppedSoon)
{
    ScalerHost host;
    host.setTimeBudget(100);
    const uint32_t source[1] = {5};
    Canvas canvas(4);
    // Each step fills, reverses and searches 16 MB: milliseconds at least on any machine.
    load(host, "void filter(int s, uint w, uint h) { uint steps = 0; array<uint> a;"
               " while (true) { a.resize(4000000); a.reverse(); a.find(1); a.resize(0); steps++; set(0, 0, "
               "steps); } }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunAborted)
        << host.messages().constData();
    EXPECT_STREQ(host.messages().constData(), "The script ran longer than 100 ms and was stopped.\n");
    EXPECT_GE(canvas.at(0), 1u);
    EXPECT_LT(canvas.at(0), 200u);
    EXPECT_EQ(host.memoryInUse(), 0u);
}

// The array sorts are bounded by the elements they take, whatever the element type: a longer
// sort is a script exception before it starts. Short sorts, the ranges inside a long array and
// a script's own function of the same name work.
TEST(ScalerHost, SortsAreBoundedByTheirElementCount)
{
    ScalerHost host;
    // The clock never decides here, however loaded the machine.
    host.setTimeBudget(60000);
    const uint32_t source[1] = {5};
    Canvas canvas(4);
    const std::string plain = std::to_string(ScalerHost::maxPlainSortElements);
    const std::string plainOver = std::to_string(ScalerHost::maxPlainSortElements + 1);
    const std::string compared = std::to_string(ScalerHost::maxComparedSortElements);
    const std::string comparedOver = std::to_string(ScalerHost::maxComparedSortElements + 1);
    struct Case {
        std::string body;
        std::string exception; // empty when the sort runs; set(0, 0, 1) marks its end
    };
    const Case cases[] = {
        {"array<uint> a(" + plain +
             "); for (uint i = 0; i < a.length(); i++) a[i] = a.length() - i; a.sortAsc();"
             " if (a[0] == 1 && a[a.length() - 1] == a.length()) set(0, 0, 1);",
         ""},
        {"array<uint8> a(" + plainOver + "); a.sortAsc();",
         ("sortAsc of " + plainOver + " elements; it takes at most " + plain)},
        {"array<double> a(" + plainOver + "); a.sortDesc();",
         ("sortDesc of " + plainOver + " elements; it takes at most " + plain)},
        {"array<int> a(100000); a.sortDesc(1, 99999);", "sortDesc of 99999 elements"},
        // A range inside a long array counts only its own elements.
        {"array<int> a(100000); a[99998] = 5; a.sortDesc(99990, 10); if (a[99990] == 5) set(0, 0, 1);", ""},
        {"array<bool> a(" + comparedOver + "); a.sort(function(a, b) { return a && !b; });",
         ("sort of " + comparedOver + " elements; it takes at most " + compared)},
        // The shape that ran for seconds past its budget: one-byte elements by the million.
        {"array<bool> a(16777000); a.sort(function(a, b) { return a && !b; });", "sort of 16777000 elements"},
        {"array<bool> a(" + compared + "); a.sort(function(a, b) { return a && !b; }, 0, 3); set(0, 0, 1);",
         ""},
    };
    for (const Case &c : cases) {
        canvas.words.assign(canvas.words.size(), Canvas::canary);
        load(host, "void filter(int s, uint w, uint h) { " + c.body + " }");
        const int result = host.run(canvas.data(), source, 1, 1, 2);
        const std::string text = host.messages().constData();
        if (!c.exception.empty()) {
            EXPECT_EQ(result, ScalerHost::RunException) << c.body;
            EXPECT_NE(text.find(std::string("An exception ") + c.exception), std::string::npos)
                << c.body << ": " << text;
        } else {
            EXPECT_EQ(result, ScalerHost::RunDone) << c.body << ": " << text;
            EXPECT_EQ(canvas.at(0), 1u) << c.body;
        }
    }

    // With a shorter budget, sort with a comparison function takes fewer elements.
    host.setTimeBudget(100);
    EXPECT_EQ(host.comparedSortElements(), 100 * ScalerHost::comparedSortElementsPerMs);
    load(host, "void filter(int s, uint w, uint h) { array<int> a(20001); a.sort(function(a, b) { return a < "
               "b; }); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunException);
    EXPECT_NE(std::string(host.messages().constData()).find("sort of 20001 elements; it takes at most 20000"),
              std::string::npos)
        << host.messages().constData();

    // Script objects compared by opCmp: a comparison that never ends is stopped by the budget.
    load(host, "class K { int v; int opCmp(const K &in o) const { while (true) {} return 0; } }"
               " void filter(int s, uint w, uint h) { array<K> a(3); a.sortAsc(); set(0, 0, 1); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunAborted)
        << host.messages().constData();
    EXPECT_EQ(canvas.at(0), 5u);

    // A function of the script's own named like a sort.
    host.setTimeBudget(60000);
    load(host, "uint sortAsc(uint a, uint b) { return a < b ? a : b; }"
               " void filter(int s, uint w, uint h) { set(0, 0, sortAsc(7, 3)); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunDone) << host.messages().constData();
    EXPECT_EQ(canvas.at(0), 3u);
}

// A 3 x 3 median, the window a pixel filter sorts: every texel takes the middle of its
// neighbourhood read through src (so the edge rule over the source applies).
TEST(ScalerHost, MedianFilterWithSortAscRuns)
{
    ScalerHost host;
    host.setTimeBudget(60000);
    load(host, R"(
        void filter(int scale, uint w, uint h) {
            array<uint> window(9);
            for (uint y = 0; y < h; y++)
                for (uint x = 0; x < w; x++) {
                    uint n = 0;
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++)
                            window[n++] = src(x + dx, y + dy);
                    window.sortAsc();
                    set(x, y, window[4]);
                }
        })");
    const int W = 17, H = 11;
    std::vector<uint32_t> source(size_t(W) * H);
    uint32_t seed = 99;
    for (uint32_t &texel : source) {
        seed = seed * 1103515245u + 12345u;
        texel = (seed >> 8) & 0x1FFFFFFu;
    }
    Canvas canvas(W * H);
    ASSERT_EQ(host.run(canvas.data(), source.data(), W, H, 1), ScalerHost::RunDone)
        << host.messages().constData();
    EXPECT_TRUE(canvas.guardsIntact());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::vector<uint32_t> window;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    window.push_back(ScalerHost::edgePixel(source.data(), W, H, x + dx, y + dy));
            std::nth_element(window.begin(), window.begin() + 4, window.end());
            EXPECT_EQ(canvas.at(y * W + x), window[4]) << x << "," << y;
        }
}

// A two-pass filter on the largest destination the renderer asks for (2048 x 2048): the first
// pass keeps a full-size working image beside other data, the second writes it back.
TEST(ScalerHost, TwoPassFilterWithAFullSizeWorkingImageRuns)
{
    ScalerHost host;
    host.setTimeBudget(600000);
    load(host, R"(
        void filter(int scale, uint w, uint h) {
            uint dw = w * scale, dh = h * scale;
            array<uint> work(dw * dh);
            array<uint> rowSums(dh * 512);
            for (uint y = 0; y < dh; y++)
                for (uint x = 0; x < dw; x++)
                    work[y * dw + x] = dst(x, y) + 1;
            for (uint y = 0; y < dh; y++)
                for (uint x = 0; x < dw; x++)
                    set(x, y, work[y * dw + x] ^ (x == 0 ? 0x100 : 0));
        })");
    const int W = 1024, H = 1024, S = 2;
    std::vector<uint32_t> source(size_t(W) * H);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint32_t(i * 7) & 0xFFFF;
    std::vector<uint32_t> destination(size_t(W) * S * H * S);
    ASSERT_EQ(host.run(destination.data(), source.data(), W, H, S), ScalerHost::RunDone)
        << host.messages().constData();
    const int DW = W * S;
    for (int y = 0; y < H * S; y += 97)
        for (int x = 0; x < DW; x += 89) {
            const uint32_t expected =
                (source[size_t(y / S) * W + size_t(x / S)] + 1) ^ (x == 0 ? 0x100u : 0u);
            ASSERT_EQ(destination[size_t(y) * DW + size_t(x)], expected) << x << "," << y;
        }
    EXPECT_LT(host.memoryInUse(), size_t(1) << 20);
}

// The arrays of all scripts of a host share one limit: each request that would pass it is a
// script exception, and everything is given back when the arrays go.
TEST(ScalerHost, ArraysShareOneMemoryLimit)
{
    ScalerHost host;
    const uint32_t source[1] = {5};
    Canvas canvas(4);
    const std::string limitText =
        "The arrays and objects of the scripts would take more than 48 MB together.\n";

    // Eight arrays of 15 MB, each far below the limit on its own.
    load(host, "void filter(int s, uint w, uint h) { array<array<uint>@> keep;"
               " for (int i = 0; i < 8; i++) { keep.insertLast(array<uint>(3750000)); set(0, 0, i + 1); } }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunException);
    const std::string text = host.messages().constData();
    EXPECT_NE(text.find("An exception Out of memory occurred."), std::string::npos) << text;
    EXPECT_NE(text.find(limitText), std::string::npos) << text;
    EXPECT_EQ(canvas.at(0), 3u); // three arrays fitted
    // The large blocks are back (the collector may still hold a few bytes of the outer array).
    EXPECT_LT(host.memoryInUse(), size_t(1) << 20);

    // Three fit; the host stays usable.
    load(host,
         "void filter(int s, uint w, uint h) { array<array<uint>@> keep;"
         " for (int i = 0; i < 3; i++) keep.insertLast(array<uint>(3750000)); set(0, 0, keep.length()); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunDone) << host.messages().constData();
    EXPECT_EQ(canvas.at(0), 3u);

    // The globals of another module count too, and go with their module.
    ASSERT_EQ(host.compile("globals", "array<uint> table(9000000); void filter(int s, uint w, uint h) {}"),
              0);
    EXPECT_GE(host.memoryInUse(), size_t(36000000));
    load(host, "void filter(int s, uint w, uint h) { array<uint> a(4000000); set(0, 0, 7); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunException);
    EXPECT_NE(std::string(host.messages().constData()).find(limitText), std::string::npos);
    // A global initialiser over the limit fails the compilation with the same text.
    EXPECT_LT(host.compile("more", "array<uint> more(4000000); void filter(int s, uint w, uint h) {}"), 0);
    EXPECT_NE(std::string(host.messages().constData()).find(limitText), std::string::npos);
    ASSERT_EQ(host.compile("globals", "void filter(int s, uint w, uint h) {}"), 0);
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunDone) << host.messages().constData();
    EXPECT_EQ(canvas.at(0), 7u);
}

// Script objects count against the same limit, and objects that can refer to each other are
// limited in number: a chain of them takes time to free that grows with its square.
TEST(ScalerHost, ScriptObjectsAreBounded)
{
    ScalerHost host;
    // Every script below is stopped by a limit of what it holds; the budget is far beyond
    // how long that takes on a loaded machine, so the clock never decides.
    host.setTimeBudget(60000);
    const uint32_t source[1] = {5};
    Canvas canvas(4);
    // Objects of about 29 KB: 60 members of 60 doubles each.
    std::string doubles, members;
    for (int i = 0; i < 60; ++i) doubles += " double d" + std::to_string(i) + ";";
    for (int i = 0; i < 60; ++i) members += " Part p" + std::to_string(i) + ";";
    const std::string part = "class Part {" + doubles + " } ";
    load(host, part + "class Fat {" + members +
                   " } void filter(int s, uint w, uint h) { array<Fat@> keep; while (true) "
                   "keep.insertLast(Fat()); }");
    // Stopped when an object passes the limit, or by the exception of the array that would.
    const int result = host.run(canvas.data(), source, 1, 1, 2);
    EXPECT_TRUE(result == ScalerHost::RunAborted || result == ScalerHost::RunException) << result;
    const std::string text = host.messages().constData();
    const std::string limitText =
        "The arrays and objects of the scripts would take more than 48 MB together.\n";
    EXPECT_TRUE(text.size() >= limitText.size() &&
                text.compare(text.size() - limitText.size(), limitText.size(), limitText) == 0)
        << text;
    // Objects alone, held by each other: stopped at the next line once past the limit.
    load(host, part + "class Fat { Fat@ next;" + members +
                   " } void filter(int s, uint w, uint h) { Fat@ head; while (true) { Fat f; @f.next = head; "
                   "@head = f; } }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunAborted);
    EXPECT_EQ(host.messages().constData(), limitText);

    load(host, "class Node { Node@ next; } void filter(int s, uint w, uint h) {"
               " Node@ head; while (true) { Node n; @n.next = head; @head = n; } }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunAborted);
    EXPECT_STREQ(host.messages().constData(),
                 "The scripts hold more than 10000 objects that can refer to each other.\n");
    // A few such objects are fine.
    load(host,
         "class Node { Node@ next; } void filter(int s, uint w, uint h) {"
         " Node@ head; for (int i = 0; i < 100; i++) { Node n; @n.next = head; @head = n; } set(0, 0, 1); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunDone) << host.messages().constData();
    EXPECT_EQ(canvas.at(0), 1u);
}

// Opens the writing end of a FIFO whenever its reader is stuck past the deadline, so that a
// read that blocks ends (and the test fails) instead of hanging.
class FifoDeadline {
public:
    FifoDeadline(std::string fifo, std::chrono::seconds limit) : path(std::move(fifo))
    {
        watcher = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_for(lock, limit, [this] { return done; })) return;
            fired = true;
            while (!done) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return done; });
            }
        });
    }
    ~FifoDeadline()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        watcher.join();
    }
    bool passed() const { return fired; }

private:
    std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> fired{false};
    std::thread watcher;
};

void writeFile(const std::string &path, const std::string &text)
{
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// Includes are read only from regular files inside the script folder.
TEST(ScalerHost, IncludesStayInsideTheScriptFolder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string base = temp.path().toStdString();
    const std::string dir = base + "/scalers";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/lib").c_str(), 0755), 0);
    writeFile(dir + "/lib/common.as",
              "#include \"lib/more.as\"\nuint twice(uint v) { return more(v) * 2; }\n");
    writeFile(dir + "/lib/more.as", "uint more(uint v) { return v + 1; }\n");
    writeFile(base + "/outside.as", "uint twice(uint v) { return v * 2; }\n");
    ASSERT_EQ(::symlink("../outside.as", (dir + "/escape.as").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo.as").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("fifo.as", (dir + "/tofifo.as").c_str()), 0);

    ScalerHost host;
    host.setScriptDirectory(AString(dir.c_str()));
    const uint32_t source[1] = {5};
    Canvas canvas(4);

    // A normal include, which includes another file by its name inside the folder.
    load(host, "#include \"lib/common.as\"\nvoid filter(int s, uint w, uint h) { set(0, 0, twice(20)); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunDone);
    EXPECT_EQ(canvas.at(0), 42u);

    struct Case {
        const char *name;
        const char *why;
    };
    const Case cases[] = {
        {"fifo.as", "not a regular file"},
        {"tofifo.as", "not a regular file"},
        {"/etc/passwd", "only files inside the folder of the scripts can be included"},
        {"../outside.as", "only files inside the folder of the scripts can be included"},
        {"lib/../lib/common.as", "only files inside the folder of the scripts can be included"},
        {"escape.as", "only files inside the folder of the scripts can be included"},
        {"missing.as", "no such file"},
        {"lib", "not a regular file"},
    };
    for (const Case &c : cases) {
        const std::string code =
            std::string("#include \"") + c.name + "\"\nvoid filter(int s, uint w, uint h) {}\n";
        int result = 0;
        bool hung = false;
        {
            FifoDeadline deadline(dir + "/fifo.as", std::chrono::seconds(10));
            result = host.compile("inc", AString(code.c_str()));
            hung = deadline.passed();
        }
        EXPECT_FALSE(hung) << c.name;
        EXPECT_LT(result, 0) << c.name;
        const std::string expected = std::string("Can't include \"") + c.name + "\": " + c.why + "\n";
        EXPECT_NE(std::string(host.messages().constData()).find(expected), std::string::npos)
            << c.name << ": " << host.messages().constData();
    }

    // Without a script folder nothing can be included.
    ScalerHost bare;
    EXPECT_LT(bare.compile("inc", "#include \"lib/more.as\"\nvoid filter(int s, uint w, uint h) {}"), 0);
    EXPECT_NE(std::string(bare.messages().constData()).find("Can't include \"lib/more.as\""),
              std::string::npos);

    // The scripts themselves: a FIFO is refused without waiting for a writer.
    AString code, why;
    {
        FifoDeadline deadline(dir + "/fifo.as", std::chrono::seconds(10));
        EXPECT_FALSE(ScalerHost::readScript(AString((dir + "/fifo.as").c_str()), code, why));
        EXPECT_FALSE(deadline.passed());
    }
    EXPECT_STREQ(why.constData(), "not a regular file");
    EXPECT_FALSE(ScalerHost::readScript(AString((dir + "/absent.as").c_str()), code, why));
    EXPECT_STREQ(why.constData(), "no such file");
    ASSERT_TRUE(ScalerHost::readScript(AString((dir + "/lib/more.as").c_str()), code, why));
    EXPECT_STREQ(code.constData(), "uint more(uint v) { return v + 1; }\n");
}

std::string repeat(const std::string &text, int times)
{
    std::string out;
    out.reserve(text.size() * size_t(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// text with every line after the first moved right by columns blanks.
std::string indented(const std::string &text, int columns)
{
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\n') out.append(size_t(columns), ' ');
    }
    return out;
}

std::string numbered(const char *pattern, int count, int from = 0)
{
    std::string out;
    char line[256];
    for (int i = from; i < from + count; ++i) {
        std::snprintf(line, sizeof line, pattern, i, i);
        out += line;
    }
    return out;
}

// A filter of the 4x pattern family: each texel's eight neighbours that differ enough from it
// make a pattern byte, and a switch over all 256 patterns writes the texel's 4 x 4 block with
// sets of mixes. Case p's k-th set call writes block texel (k % 4, k / 4 % 4); the blend
// weights and neighbours come from fourTimesCall, which the test replays.
const char *const fourTimesNeighbours[8] = {"a", "b", "c", "d", "f", "g", "hh", "i"};
const char *const fourTimesWeights[4] = {"0.25", "0.5", "0.75", "0.875"};

struct FourTimesCall {
    int x, y;           // in the block
    int weight, n1, n2; // indexes into the tables above
    bool four;          // mix of four texels: mix(t, t, e, n1, n2, n1)
};

FourTimesCall fourTimesCall(int pattern, int k)
{
    return {k % 4,     k / 4 % 4, (pattern * 3 + k) % 4, (pattern + k) % 8, (pattern / 8 + 3 * k) % 8,
            k % 4 == 3};
}

std::string fourTimesFilter(int setsPerCase)
{
    std::string out = "void filter(int scale, uint w, uint h) {\n"
                      "  for (uint y = 0; y < h; y++) {\n"
                      "    for (uint x = 0; x < w; x++) {\n"
                      "      uint a = src(x - 1, y - 1), b = src(x, y - 1), c = src(x + 1, y - 1);\n"
                      "      uint d = src(x - 1, y), e = src(x, y), f = src(x + 1, y);\n"
                      "      uint g = src(x - 1, y + 1), hh = src(x, y + 1), i = src(x + 1, y + 1);\n"
                      "      uint p = 0;\n";
    for (int n = 0; n < 8; ++n)
        out += std::string("      if (dist(e, ") + fourTimesNeighbours[n] +
               ") > 48) p |= " + std::to_string(1 << n) + ";\n";
    out += "      int x4 = x * 4, y4 = y * 4;\n      switch (p) {\n";
    // Written as densely as such generated filters are: about 140 KB with 16 calls a case.
    auto at = [](const char *base, int offset) {
        return offset ? std::string(base) + "+" + std::to_string(offset) : std::string(base);
    };
    for (int p = 0; p < 256; ++p) {
        out += "case " + std::to_string(p) + ": {\n";
        for (int k = 0; k < setsPerCase; ++k) {
            const FourTimesCall call = fourTimesCall(p, k);
            const std::string t = fourTimesWeights[call.weight];
            const std::string n1 = fourTimesNeighbours[call.n1], n2 = fourTimesNeighbours[call.n2];
            out += "  set(" + at("x4", call.x) + "," + at("y4", call.y) + ",mix(" + t + "," +
                   (call.four ? t + ",e," + n1 + "," + n2 + "," + n1 : "e," + n1) + "));\n";
        }
        out += "  break;\n}\n";
    }
    return out + "      }\n    }\n  }\n}\n";
}

// A rank filter: how many of the 3 x 3 neighbours are below the middle texel, counted once by
// a function taking the nine comparisons and once over an initializer list of them. The
// count lands in the block's top-left texel, or ~0 when the two disagree.
const std::string rankFilter = R"(
int below(bool b0, bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7, bool b8) {
    int n = 0;
    if (b0) n++; if (b1) n++; if (b2) n++; if (b3) n++; if (b4) n++;
    if (b5) n++; if (b6) n++; if (b7) n++; if (b8) n++;
    return n;
}
void filter(int scale, uint w, uint h) {
    for (uint y = 0; y < h; y++)
        for (uint x = 0; x < w; x++) {
            uint p0 = src(x - 1, y - 1), p1 = src(x, y - 1), p2 = src(x + 1, y - 1);
            uint p3 = src(x - 1, y), p4 = src(x, y), p5 = src(x + 1, y);
            uint p6 = src(x - 1, y + 1), p7 = src(x, y + 1), p8 = src(x + 1, y + 1);
            int r = below(p0 < p4, p1 < p4, p2 < p4, p3 < p4, p4 < p4, p5 < p4, p6 < p4, p7 < p4, p8 < p4);
            array<bool> e = {p0 < p4, p1 < p4, p2 < p4, p3 < p4, p4 < p4, p5 < p4, p6 < p4, p7 < p4, p8 < p4};
            int m = 0;
            for (uint k = 0; k < e.length(); k++) if (e[k]) m++;
            set(x * scale, y * scale, r == m ? uint(r) : 0xFFFFFFFF);
        }
})";

// A 2x dither: each destination texel blends its source texel with the one to its right by a
// 64 x 64 table of signed offsets.
std::string ditherFilter()
{
    std::string table;
    for (int i = 0; i < 64 * 64; ++i)
        table += (i ? ", " : "") + std::to_string((i * 37 + i / 64 * 11) % 64 - 32);
    return "const array<int> dither = {" + table +
           "};\n"
           "void filter(int scale, uint w, uint h) {\n"
           "    for (int y = 0; y < int(h) * scale; y++)\n"
           "        for (int x = 0; x < int(w) * scale; x++) {\n"
           "            float t = 0.5f + dither[y % 64 * 64 + x % 64] / 64.0f;\n"
           "            set(x, y, mix(t, src(x / scale, y / scale), src(x / scale + 1, y / scale)));\n"
           "        }\n"
           "}\n";
}

// An edge filter: one function looks at a corner of a texel's block through the 5 x 5 window
// around the texel, turned so that the corner is the top right one, and filter calls it once
// per corner with the window turned a quarter further each time.
std::string windowCornerFilter()
{
    auto name = [](int r, int c) { return "p" + std::to_string(r) + std::to_string(c); };
    std::string out = "void edge(";
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) out += "uint " + name(r, c) + ", ";
    out += "int bx, int by, int flags) {\n"
           "    if (p12 == p23 && dist(p22, p12) > 48 && (p02 == p12 || p24 == p23) && p11 != p12 && p33 != "
           "p23)\n"
           "        corner(0.5f, 0.5f, bx, by, flags, p22, p12);\n"
           "}\n"
           "void filter(int scale, uint w, uint h) {\n"
           "    for (int y = 0; y < int(h); y++)\n"
           "        for (int x = 0; x < int(w); x++) {\n";
    for (int r = 0; r < 5; ++r) {
        out += "           ";
        for (int c = 0; c < 5; ++c)
            out += " uint " + name(r, c) + " = src(x + " + std::to_string(c - 2) + ", y + " +
                   std::to_string(r - 2) + ");";
        out += "\n";
    }
    // The corner flags turn the top right corner a quarter clockwise each; the window turns the
    // other way so that the corner looked at comes to the top right.
    for (int turn = 0; turn < 4; ++turn) {
        out += "            edge(";
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) {
                int rr = r, cc = c;
                for (int k = 0; k < turn; ++k) {
                    const int row = rr;
                    rr = cc;
                    cc = 4 - row;
                }
                out += name(rr, cc) + ", ";
            }
        out += "x, y, " + std::to_string(turn) + ");\n";
    }
    return out + "        }\n}\n";
}

// A filter with a helper of five overloads.
const std::string lumFilter = R"(
float lum(uint t) { return float((t & 0x1F) + ((t >> 5) & 0x1F) + ((t >> 10) & 0x1F)) / 93.0f; }
float lum(int r, int g, int b) { return float(r + g + b) / 765.0f; }
float lum(float r, float g, float b) { return (r + g + b) / 3.0f; }
float lum(uint a, uint b) { return (lum(a) + lum(b)) / 2.0f; }
float lum(uint a, uint b, uint c, uint d) { return (lum(a, b) + lum(c, d)) / 2.0f; }
void filter(int scale, uint w, uint h) {
    for (int y = 0; y < int(h); y++)
        for (int x = 0; x < int(w); x++) {
            uint e = src(x, y), n = src(x, y - 1), s = src(x, y + 1), we = src(x - 1, y), ea = src(x + 1, y);
            if (lum(e) + 0.25f < lum(n, s, we, ea) && lum(0.5f, 0.5f, 0.5f) > lum(1, 2, 3))
                set(x * scale, y * scale, mix(0.5f, e, n));
        }
}
)";

// Script shapes that crash the compiler or hold it for minutes, each made just past its bound
// (or just within it), so the scan that refuses them is what the test waits for; and the
// ordinary filters that come close to the bounds.
TEST(ScalerHost, ScriptShapesAreCheckedBeforeCompiling)
{
    ScalerHost host;
    const std::string F = "void filter(int s, uint w, uint h) {";
    const int N = ScalerHost::maxNesting;
    const int D = ScalerHost::maxDeclarations;
    const int S = ScalerHost::maxScopeNames;
    auto text = [](int64_t n) { return std::to_string(n); };
    const std::string deeper = "nested deeper than " + text(N) + " levels";
    const std::string typeDeeper =
        "type names are nested deeper than " + text(ScalerHost::maxTypeNesting) + " levels";
    const std::string declarations = "more than " + text(D) + " declarations, loops, jumps and case labels";
    const std::string visible =
        "more than " + text(S) + " variables and parameters are visible at once in one function";
    const std::string members = "more than " + text(S) + " members in one class";
    const std::string copies =
        "with the default arguments of its calls and the mixins of its classes, the script "
        "and its includes hold more than " +
        text(int64_t(ScalerHost::maxScriptBytes)) + " bytes of code";
    const std::string longChains = "the operators past the " + text(ScalerHost::shortChain) +
                                   "th of their chains weigh more than " +
                                   text(ScalerHost::maxLongChainWeight);
    // A statement whose one chain holds that many operators ("=" and "+").
    auto chain = [](int operators) { return "x = x" + repeat(" + x", operators - 1) + ";\n"; };
    // What a chain of the longest kind weighs: its operators past the shortChain-th, each by
    // its place.
    int64_t chainWeight = 0;
    for (int k = ScalerHost::shortChain + 1; k <= ScalerHost::maxChainOperators; ++k) chainWeight += k;
    const int longChainsWithin = int(ScalerHost::maxLongChainWeight / chainWeight);
    // Nine comparisons separated by commas, as a rank filter writes them.
    std::string comparisons = "p0 < p4";
    for (int i = 1; i < 9; ++i) comparisons += ", p" + text(i) + " < p4";
    const std::string nine = "uint p0, p1, p2, p3, p4, p5, p6, p7, p8;";
    // Distinct template types: one argument list each, or eight.
    auto templates = [](int count, int depth) {
        return numbered("class T%d {}\n", count) +
               numbered((repeat("array<", depth) + "T%d@" + repeat(">", depth) + " a%d;\n").c_str(), count);
    };
    // count functions of one name, told apart by their number of parameters.
    auto overloads = [](const char *pattern, int count) {
        std::string out, parameters;
        char line[4096];
        for (int i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, pattern, parameters.c_str());
            out += line;
            parameters += (i ? ", int a" : "int a") + std::to_string(i);
        }
        return out;
    };
    // Numbers with their signs: a sign in front of a number is part of the constant.
    auto signedNumbers = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += (i ? ", " : "") + std::string(i % 2 ? "+" : "-") + text(i % 64);
        return out;
    };
    struct Case {
        const char *what;
        std::string code;
        std::string bound; // empty: compiles
    };
    const std::string initElements = text(ScalerHost::maxInitElements);
    const Case cases[] = {
        // Recursion of the compiler.
        {"parentheses", F + "int x = " + repeat("(", N) + "1" + repeat(")", N) + "; }", deeper},
        {"parentheses within", F + "int x = " + repeat("(", N - 2) + "1" + repeat(")", N - 2) + "; }", ""},
        {"blocks", F + repeat("{", N) + repeat("}", N) + "}", deeper},
        {"if without braces", F + "int x = 0; " + repeat("if (x == 0) ", N) + "x = 1; }", deeper},
        {"else-if chain", F + "int x = 0; if (x == 0) x = 1; " + repeat("else if (x == 1) x = 2; ", N) + "}",
         deeper},
        {"else-if chain within",
         F + "int x = 0; if (x == 0) x = 1; " + repeat("else if (x == 1) x = 2; ", N - 4) + "}", ""},
        {"else-if chain with braces",
         F + "int x = 0; if (x == 0) { x = 1; } " + repeat("else if (x == 1) { x = 2; } ", N) + "}", deeper},
        {"sequence of ifs", F + "int x = 0; " + repeat("if (x == 0) x = 1; ", 2 * N) + "}", ""},
        {"lambdas",
         "funcdef void CB(); " + F + " CB@ c = " + repeat("function() { CB@ c = ", N) + "null;" +
             repeat("};", N) + "}",
         deeper},
        {"indexes", "array<int> a(1); " + F + " int x = " + repeat("a[", N) + "0" + repeat("]", N) + "; }",
         deeper},
        {"calls", F + " int x = " + repeat("abs(", N) + "1" + repeat(")", N) + "; }", deeper},
        // Template argument lists: the compiler's time doubles with each one nested in another.
        {"template arguments", repeat("array<", 9) + "int" + repeat(">", 9) + " g; " + F + "}", typeDeeper},
        {"template arguments within", repeat("array<", 8) + "int" + repeat(">", 8) + " g; " + F + "}", ""},
        {"template arguments closed by >>",
         "array<array<array<array<array<array<array<array<array<int>>>>>>>>> g; " + F + "}", typeDeeper},
        // After a template type the compiler reads a list wherever it stands, commas included.
        {"template arguments in a call, with commas",
         "int f(int a, int b) { return a; } " + F + "int x = f(1, " + repeat("array<int, ", 9) + "int" +
             repeat(">", 9) + "()); }",
         typeDeeper},
        {"comparisons are no type names",
         F + "int a = 1, b = 2; bool c = " + repeat("a < b && ", 20) + "true; }", ""},
        {"comparisons separated by commas in a call",
         "int n(bool b0, bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7, bool b8) { return 0; "
         "}" +
             F + nine + " int r = n(" + comparisons + "); }",
         ""},
        {"comparisons separated by commas in an initializer list",
         F + nine + " array<bool> e = {" + comparisons + "}; }", ""},
        {"template types", templates(ScalerHost::maxTemplateTypes + 1, 1) + F + "}",
         "more than " + text(ScalerHost::maxTemplateTypes) + " template types"},
        {"template types within", templates(ScalerHost::maxTemplateTypes, 1) + F + "}", ""},
        {"template types count their lists", templates(ScalerHost::maxTemplateTypes / 8 + 1, 8) + F + "}",
         "more than " + text(ScalerHost::maxTemplateTypes) + " template types"},
        {"one template type used often",
         F + repeat("{ array<uint> t = {1}; }\n", ScalerHost::maxTemplateTypes * 2) + "}", ""},
        // Names and jumps the compiler compares with each other.
        {"functions", numbered("int f%d() { return %d; }\n", D) + F + "}",
         "line " + text(D / 2 + 1) + ": " + declarations},
        {"functions within", numbered("int f%d() { return %d; }\n", D / 2 - 2) + F + "}", ""},
        {"globals", numbered("int g%d = %d;\n", D) + F + "}", declarations},
        {"globals in one declaration", "int g0" + numbered(", g%d", D) + "; " + F + "}", declarations},
        {"case labels",
         F + "int x = 0; switch (s) {\n" + numbered("case %d: x = %d; break;\n", D / 2) + "} }",
         declarations},
        {"members", "class C {" + numbered("int m%d;\n", S + 1) + "} " + F + "}", members},
        {"members within", "class C {" + numbered("int m%d;\n", S) + "} " + F + "}", ""},
        // The three parameters of filter are visible in it too.
        {"locals", F + numbered("int l%d = %d;\n", S - 2) + "}", visible},
        {"locals within", F + numbered("int l%d = %d;\n", S - 3) + "}", ""},
        {"locals in nested blocks", F + "{" + numbered("int l%d = %d;\n", S - 2) + "} }", visible},
        {"locals in blocks of their own", F + numbered("{ int l%d = %d; }\n", 4 * S) + "}", ""},
        {"lambda parameters",
         "funcdef int CB(int, int); " + F + "CB@ c; " +
             repeat("@c = function(int a, int b) { return a; }; ", S) + "}",
         ""},
        {"parameters",
         "int f(int a0" + numbered(", int a%d", ScalerHost::maxParameters, 1) + ") { return 0; } " + F + "}",
         "more than " + text(ScalerHost::maxParameters) + " parameters in one function"},
        {"parameters within",
         "int f(int a0" + numbered(", int a%d", ScalerHost::maxParameters - 1, 1) + ") { return 0; } " + F +
             "}",
         ""},
        {"functions of one name",
         overloads("int f(%s) { return 1; }\n", ScalerHost::maxOverloads + 1) + F + "}",
         "more than " + text(ScalerHost::maxOverloads) + " functions named f in one scope"},
        {"functions of one name within",
         overloads("int f(%s) { return 1; }\n", ScalerHost::maxOverloads) + F + "}", ""},
        {"constructors", "class V {" + overloads("V(%s) {}\n", ScalerHost::maxOverloads + 1) + "} " + F + "}",
         "more than " + text(ScalerHost::maxOverloads) + " functions named V in one scope"},
        {"methods of one name in several classes",
         numbered("class C%d { int f() { return %d; } }\n", ScalerHost::maxOverloads + 4) + F + "}", ""},
        // Each name and operator in a function steps through the variables it holds: here the
        // visible ones, one left by each loop, and the chain's temporaries.
        {"variables and temporaries",
         F + numbered("int l%d = %d;\n", S - 4) + "int x = 0;\n" + repeat("while (x < 9) x++;\n", 64) +
             repeat("x = x + x;\n", int(ScalerHost::maxVariableSteps / (5 * (S + 64)))) + "}",
         "more than " + text(ScalerHost::maxVariableSteps) +
             " steps through the variables and temporaries of the functions"},
        {"variables and temporaries within",
         F + numbered("int l%d = %d;\n", S - 4) + "int x = 0;\n" + repeat("while (x < 9) x++;\n", 64) +
             repeat("x = x + x;\n", int(ScalerHost::maxVariableSteps * 9 / 10 / (5 * (S + 70)))) + "}",
         ""},
        {"values of one enumeration", "enum E { e0" + numbered(", e%d", S, 1) + " } " + F + "}",
         "more than " + text(S) + " values in one enumeration"},
        {"values of one enumeration within", "enum E { e0" + numbered(", e%d", S - 1, 1) + " } " + F + "}",
         ""},
        // Text the compiler reads again: default arguments at each call that leaves them out, a
        // mixin in each class that includes it.
        {"default arguments",
         "int f(int a, int b = 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8) { return a; } " + F + "int x = 0;\n" +
             repeat("x += f(1);\n", int(ScalerHost::maxScriptBytes / 30)) + "}",
         copies},
        {"default arguments within",
         "int f(int a, int b = 1 + 2) { return a; } " + F + "int x = 0;\n" + repeat("x += f(1);\n", 1000) +
             "}",
         ""},
        {"mixins",
         "mixin class M { " + numbered("int m%d() { return %d; } ", 60) + "}\n" +
             numbered("class C%d : M {}\n", int(ScalerHost::maxScriptBytes / 1000)) + F + "}",
         copies},
        {"mixins within",
         "mixin class M { int m0() { return 1; } }\n" + numbered("class C%d : M {}\n", 3) + F + "}", ""},
        {"mixins add their members",
         "mixin class M { " + numbered("int m%d; ", S / 2 + 1) + "}\n" + "class C : M { " +
             numbered("int n%d; ", S / 2) + "} " + F + "}",
         "with its mixins a class has more than " + text(S) + " members"},
        // Operators: in one statement, in one chain, and in long chains together.
        {"operators",
         F + "int x = 1; array<int> t = {" + repeat("x + x, ", ScalerHost::maxOperators) + "x}; }",
         "more than " + text(ScalerHost::maxOperators) + " operators in one statement"},
        {"signed numbers", F + "array<int> t = {" + signedNumbers(4 * ScalerHost::maxOperators) + "}; }", ""},
        {"signed numbers after operators and brackets",
         F + "int x = 1; x = -1 * (-2 - -3) / +4 % -5 + x * -6 - 7;\narray<int> t = {" +
             repeat("-x, ", ScalerHost::maxOperators / 2) + signedNumbers(ScalerHost::maxOperators) + "}; }",
         ""},
        {"negated names",
         F + "int x = 1; array<int> t = {" + repeat("-x, ", ScalerHost::maxOperators) + "x}; }",
         "more than " + text(ScalerHost::maxOperators) + " operators in one statement"},
        {"chain", F + "int x = 1;\n" + chain(ScalerHost::maxChainOperators + 1) + "}",
         "more than " + text(ScalerHost::maxChainOperators) +
             " operators in one chain between brackets, commas and statement ends"},
        {"long chains",
         F + "int x = 1;\n" + repeat(chain(ScalerHost::maxChainOperators), longChainsWithin + 1) + "}",
         longChains},
        {"long chains within",
         F + "int x = 1;\n" + repeat(chain(ScalerHost::maxChainOperators), longChainsWithin) +
             repeat(chain(ScalerHost::shortChain), 1000) + "}",
         ""},
        {"conditionals",
         F + "int x = 1; x = " + repeat("x == 1 ? 1 : (", ScalerHost::maxConditionals + 1) + "0" +
             repeat(")", ScalerHost::maxConditionals + 1) + "; }",
         "more than " + text(ScalerHost::maxConditionals) + " conditional operators in one statement"},
        {"initializer list", "array<int> t = {" + repeat("1,", ScalerHost::maxInitElements) + "1};" + F + "}",
         "more than " + initElements + " initializer list elements"},
        {"nested initializer lists",
         "array<array<int>> t = {" + repeat("{1, 2, 3, 4, 5, 6, 7},", ScalerHost::maxInitElements / 8 + 1) +
             "{1}};" + F + "}",
         "more than " + initElements + " initializer list elements"},
        {"table within", "array<uint> t = {" + repeat("1,", 4095) + "1};" + F + " set(0, 0, t[4095]); }", ""},
        {"size", F + "int x = 0;" + repeat(" x = 1;", int(ScalerHost::maxScriptBytes / 4)) + "}",
         "line 1: the script and its includes hold more than " + text(int64_t(ScalerHost::maxScriptBytes)) +
             " bytes of code"},
        // Blanks and comments are no code.
        {"size in comments", F + "}\n//" + std::string(ScalerHost::maxScriptBytes, 'x'), ""},
        // Ordinary filters close to the bounds.
        {"rank filter", rankFilter, ""},
        {"dither table", ditherFilter(), ""},
        {"corners over a 5 x 5 window", windowCornerFilter(), ""},
        {"five overloads of a helper", lumFilter, ""},
        {"4x filter, 16 set calls a case", fourTimesFilter(16), ""},
        // Indented as written by hand: more than maxScriptBytes of text, less of code.
        {"4x filter, 32 set calls a case", indented(fourTimesFilter(32), 16), ""},
    };
    for (const Case &c : cases) {
        const int result = host.compile("shape", AString(c.code.c_str()));
        const std::string refusal = host.refusal().constData();
        if (c.bound.empty()) {
            EXPECT_EQ(result, 0) << c.what << ": "
                                 << std::string(host.messages().constData()).substr(0, 2000);
            EXPECT_EQ(refusal, "") << c.what;
            continue;
        }
        EXPECT_LT(result, 0) << c.what;
        EXPECT_EQ(refusal.rfind("shape: ", 0), 0u) << c.what << ": " << refusal;
        EXPECT_NE(refusal.find(c.bound), std::string::npos) << c.what << ": " << refusal;
        EXPECT_NE(std::string(host.messages().constData()).find(refusal + "\n"), std::string::npos) << c.what;
        EXPECT_EQ(host.select("shape"), -1) << c.what;
    }
}

// The ordinary filters above do what they say on a real texture.
TEST(ScalerHost, FiltersNearTheBoundsRun)
{
    // A texture with edges in every direction: blocks of 3 texels in five colours, each texel
    // with its own low bits.
    const int W = 12, H = 10;
    std::vector<uint32_t> source(size_t(W) * H);
    const uint32_t colours[5] = {0x0000, 0x7FFF, 0x03E0, 0x001F | (7u << 16), 0x7C00 | (3u << 19)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            source[size_t(y) * W + x] = colours[(x / 3 + 2 * (y / 3)) % 5] ^ uint32_t((x * 7 + y) % 4);
    auto at = [&](int x, int y) { return ScalerHost::edgePixel(source.data(), W, H, x, y); };

    ScalerHost host;
    host.setTimeBudget(60000);
    load(host, rankFilter);
    std::vector<uint32_t> ranked(size_t(W) * H * 4);
    ASSERT_EQ(host.run(ranked.data(), source.data(), W, H, 2), ScalerHost::RunDone)
        << host.messages().constData();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t below = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) below += at(x + dx, y + dy) < at(x, y);
            EXPECT_EQ(ranked[size_t(2 * y) * (2 * W) + size_t(2 * x)], below) << x << "," << y;
        }

    for (const int sets : {16, 32}) {
        load(host, fourTimesFilter(sets));
        std::vector<uint32_t> destination(size_t(W) * H * 16);
        ASSERT_EQ(host.run(destination.data(), source.data(), W, H, 4), ScalerHost::RunDone)
            << host.messages().constData();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t n[8] = {at(x - 1, y - 1), at(x, y - 1),    at(x + 1, y - 1),
                                       at(x - 1, y),     at(x + 1, y),    at(x - 1, y + 1),
                                       at(x, y + 1),     at(x + 1, y + 1)};
                const uint32_t e = at(x, y);
                int pattern = 0;
                for (int k = 0; k < 8; ++k)
                    if (ScalerHost::distance(e, n[k]) > 48) pattern |= 1 << k;
                // The block as the case writes it, later calls over earlier ones.
                uint32_t block[16];
                std::fill(std::begin(block), std::end(block), e);
                const float weights[4] = {0.25f, 0.5f, 0.75f, 0.875f};
                for (int k = 0; k < sets; ++k) {
                    const FourTimesCall call = fourTimesCall(pattern, k);
                    const float t = weights[call.weight];
                    block[call.y * 4 + call.x] =
                        call.four ? ScalerHost::mixColors2(t, t, e, n[call.n1], n[call.n2], n[call.n1])
                                  : ScalerHost::mixColors(t, e, n[call.n1]);
                }
                for (int k = 0; k < 16; ++k)
                    ASSERT_EQ(destination[size_t(4 * y + k / 4) * (4 * W) + size_t(4 * x + k % 4)], block[k])
                        << sets << " sets, texel " << x << "," << y << ", pattern " << pattern << ", block "
                        << k;
            }
    }
}

// Includes: each file is read once however often it is named, their number and their total
// size are bounded, and a file's size is known before it is read.
TEST(ScalerHost, IncludesAreBoundedAndReadOnce)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    ScalerHost host;
    host.setScriptDirectory(AString(dir.c_str()));
    const uint32_t source[1] = {5};
    Canvas canvas(4);

    // Files that each include all the others.
    auto web = [&](const std::string &prefix, int files) {
        std::string includes;
        for (int i = 0; i < files; ++i) includes += "#include \"" + prefix + std::to_string(i) + ".as\"\n";
        for (int i = 0; i < files; ++i)
            writeFile(dir + "/" + prefix + std::to_string(i) + ".as", includes + "uint " + prefix +
                                                                          std::to_string(i) + "() { return " +
                                                                          std::to_string(i) + "; }\n");
        return includes;
    };
    const int within = ScalerHost::maxIncludedFiles;
    load(host, web("w", within) + "void filter(int s, uint w, uint h) { set(0, 0, w" +
                   std::to_string(within - 1) + "()); }");
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunDone);
    EXPECT_EQ(canvas.at(0), uint32_t(within - 1));
    // One more file than that.
    const std::string tooMany = web("m", within + 1);
    EXPECT_LT(host.compile("many", AString((tooMany + "void filter(int s, uint w, uint h) {}").c_str())), 0);
    EXPECT_NE(std::string(host.refusal().constData()).find("more than 64 files are included"),
              std::string::npos)
        << host.messages().constData();

    // The same file under other names is one file.
    ASSERT_EQ(::mkdir((dir + "/lib").c_str(), 0755), 0);
    writeFile(dir + "/lib/one.as", "uint one() { return 1; }\n");
    load(host, "#include \"lib/one.as\"\n#include \"lib//one.as\"\n#include \"./lib/one.as\"\n"
               "void filter(int s, uint w, uint h) { set(0, 0, one()); }");

    // A huge file (sparse: nothing of it is on the disk) is refused by its size, unread, and
    // so is the main script; two includes together may not pass the bound either.
    const int fd = ::open((dir + "/huge.as").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(200) << 20), 0);
    ::close(fd);
    EXPECT_LT(host.compile("huge", "#include \"huge.as\"\nvoid filter(int s, uint w, uint h) {}"), 0);
    const std::string tooLarge = "the script and its includes would be larger than " +
                                 std::to_string(ScalerHost::maxScriptFileBytes) + " bytes";
    EXPECT_EQ(std::string(host.refusal().constData()), "huge.as: " + tooLarge);
    AString code, why;
    EXPECT_FALSE(ScalerHost::readScript(AString((dir + "/huge.as").c_str()), code, why));
    EXPECT_EQ(std::string(why.constData()), tooLarge);
    const std::string half = "// " + std::string(ScalerHost::maxScriptFileBytes / 2, 'x') + "\n";
    writeFile(dir + "/half1.as", half);
    writeFile(dir + "/half2.as", half);
    EXPECT_LT(
        host.compile("halves",
                     "#include \"half1.as\"\n#include \"half2.as\"\nvoid filter(int s, uint w, uint h) {}"),
        0);
    EXPECT_EQ(std::string(host.refusal().constData()), "half2.as: " + tooLarge);

    // An included file is held to the same bounds as the script, and named with its line.
    writeFile(dir + "/lib/deep.as",
              "uint deep() {\n return " + repeat("(", 70) + "1" + repeat(")", 70) + "; }\n");
    EXPECT_LT(host.compile("inc", "#include \"lib/deep.as\"\nvoid filter(int s, uint w, uint h) {}"), 0);
    EXPECT_EQ(std::string(host.refusal().constData()),
              "lib/deep.as: line 2: brackets, blocks and statements are nested deeper than 64 levels");
}

// ---------------------------------------------------------------- the start's set-up

// The scripts of a folder as the start finds them, and what the set-up did with them.
struct SetUpRun {
    std::vector<ScalerSetUp::Script> scripts;
    std::vector<std::string> settled; // files, in the order they were listed or refused
    std::map<std::string, std::string> logs;
    std::vector<std::string> lines; // of aLog

    std::vector<std::string> listed() const
    {
        std::vector<std::string> names;
        for (const ScalerSetUp::Script &script : scripts)
            if (script.listed()) names.push_back(script.name.constData());
        return names;
    }
};

std::vector<std::string> gSetUpLines;

// The set-up of files in dir, made ready by configure and then driven by drive (to its end
// when none is given).
SetUpRun setUpScripts(ScalerHost &host, const std::string &dir, const std::vector<std::string> &files,
                      const std::function<void(ScalerSetUp &)> &configure = {},
                      const std::function<void(ScalerSetUp &)> &drive = {})
{
    SetUpRun out;
    std::vector<ScalerSetUp::Script> scripts;
    for (const std::string &file : files)
        scripts.push_back({AString(file.c_str()), AString(file.substr(0, file.find('.')).c_str())});
    ScalerSetUp setUp(host, AString(dir.c_str()), scripts);
    setUp.writeLog = [&](const AString &file, const AString &text) {
        out.logs[file.constData()] = text.constData();
    };
    setUp.onSettled = [&](size_t i) { out.settled.push_back(setUp.scripts()[i].file.constData()); };
    if (configure) configure(setUp);
    gSetUpLines.clear();
    const aLogSink previous =
        aSetLogSink([](const AString &line) { gSetUpLines.push_back(line.constData()); });
    if (drive)
        drive(setUp);
    else
        setUp.runToEnd();
    aSetLogSink(previous);
    out.lines = gSetUpLines;
    out.scripts = setUp.scripts();
    return out;
}

// A script that compiles for half a minute: an initializer list of 24,000 calls (312 KB of code,
// within every bound of the scan). And one whose 24,000 erroneous statements take the compiler
// as long.
std::string slowTable()
{
    std::string out = "const array<uint> t = {";
    for (int i = 0; i < 24000; ++i)
        out += (i ? ",mix(0.5," : "mix(0.5,") + std::to_string(i % 9) + "," + std::to_string(i / 9 % 9) + ")";
    return out + "};\nvoid filter(int scale, uint w, uint h) { set(0, 0, t[0]); }\n";
}

std::string slowErrors()
{
    return "void filter(int scale, uint w, uint h) {\nint x = 0;\n" + numbered("x+1=%d;\n", 24000) + "}\n";
}

const std::string tinyFilter = "void filter(int scale, uint w, uint h) { set(0, 0, src(0, 0)); }\n";

// A quick script too long to count as small: it goes to a compiler.
std::string paddedFilter()
{
    return tinyFilter + "// " + std::string(ScalerSetUp::defaultSmallScriptBytes, '-') + "\n";
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Each script is taken in when its own compile ends, not after those before it, and a long
// compile makes way for the scripts behind it; the configured script comes first; a script is
// refused only by its own limit of processor time or its errors, each with the true reason.
TEST(ScalerSetUp, EachScriptArrivesWhenItsOwnCompileEnds)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    writeFile(dir + "/table.as", slowTable());
    writeFile(dir + "/errors.as", slowErrors());
    writeFile(dir + "/padded.as", paddedFilter());
    writeFile(dir + "/wrong.as", paddedFilter() + "this is not code\n");
    writeFile(dir + "/plain.as", tinyFilter);
    writeFile(dir + "/chosen.as", tinyFilter);
    ScalerHost host;
    const SetUpRun run =
        setUpScripts(host, dir, {"table.as", "padded.as", "plain.as", "wrong.as", "errors.as", "chosen.as"},
                     [](ScalerSetUp &s) {
                         s.parallelTrials = 1;
                         s.cpuLimitMs = 1000;
                         s.yieldAfterMs = 200;
                         s.configured = "chosen";
                     });

    EXPECT_EQ(run.listed(), std::vector<std::string>({"padded", "plain", "chosen"}));
    ASSERT_EQ(run.settled.size(), 6u);
    EXPECT_EQ(run.settled[0], "chosen.as");
    const auto place = [&](const char *file) {
        return std::find(run.settled.begin(), run.settled.end(), file) - run.settled.begin();
    };
    // table.as, first to the one compiler, made way for padded.as and wrong.as, and was refused
    // by its limit all the same.
    EXPECT_LT(place("padded.as"), place("table.as"));
    EXPECT_LT(place("wrong.as"), place("table.as"));
    EXPECT_EQ(host.select("chosen"), 0);
    EXPECT_EQ(host.select("padded"), 0);
    for (const char *slow : {"table.as", "errors.as"}) {
        const std::string line =
            std::string("Skipped ") + slow + ": compiling it took more than 1 s of processor time";
        EXPECT_EQ(run.logs.at(slow), line + "\n");
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end()) << line;
    }
    EXPECT_NE(run.logs.at("wrong.as").find("Please correct the errors"), std::string::npos)
        << run.logs.at("wrong.as");
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "Registration error wrong.as"), run.lines.end());
}

// The start waits no longer than it was given: what has not arrived by then arrives through the
// later looks. Without a compiler program the start takes in the small scripts itself, says
// so, and the others are compiled in the program later, one at each look.
TEST(ScalerSetUp, TheStartWaitsItsTimeAndTheRestArrivesLater)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    writeFile(dir + "/padded.as", paddedFilter());
    writeFile(dir + "/plain.as", tinyFilter);
    for (const bool withCompiler : {true, false}) {
        ScalerHost host;
        std::vector<std::string> afterStart;
        const SetUpRun run = setUpScripts(
            host, dir, {"padded.as", "plain.as"},
            [&](ScalerSetUp &s) {
                if (!withCompiler) s.compilerPath = dir + "/no-such-compiler";
            },
            [&](ScalerSetUp &s) {
                // With a compiler the start's time is up at once; without one the start does
                // not wait for the scripts it cannot compile now.
                s.runUntil(withCompiler ? ScalerTrial::monotonicNs() : INT64_MAX);
                for (const ScalerSetUp::Script &script : s.scripts())
                    if (script.listed()) afterStart.push_back(script.name.constData());
                s.lowerPriority();
                while (!s.finished()) {
                    s.poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        EXPECT_EQ(afterStart, withCompiler ? std::vector<std::string>() : std::vector<std::string>({"plain"}))
            << withCompiler;
        EXPECT_EQ(run.listed(), std::vector<std::string>({"padded", "plain"})) << withCompiler;
        const bool toldMissing = std::any_of(run.lines.begin(), run.lines.end(), [](const std::string &line) {
            return line.rfind("The script compiler could not be run (", 0) == 0;
        });
        EXPECT_EQ(toldMissing, !withCompiler);
    }
}

// The program of the test below: starts a compiler, reports it on descriptor 3 and waits to be
// killed. Disabled in the normal run: only the test below starts it, in a program of its own.
TEST(ScalerSetUpChild, DISABLED_StartsCompilersAndWaits)
{
    const char *dir = std::getenv("STELVAR_SCALER_CHILD_DIR");
    ASSERT_NE(dir, nullptr);
    ScalerHost host;
    ScalerSetUp setUp(host, AString(dir), {{"table.as", "table"}, {"errors.as", "errors"}});
    setUp.parallelTrials = 1;
    setUp.runUntil(ScalerTrial::monotonicNs());
    const std::vector<pid_t> started = setUp.compilerProcesses();
    const pid_t compiler = started.empty() ? 0 : started[0];
    ASSERT_EQ(::write(3, &compiler, sizeof compiler), ssize_t(sizeof compiler));
    ::pause();
}

// No compiler outlives the set-up, nor a program killed while its compilers work.
TEST(ScalerSetUp, NoCompilerOutlivesItsProgram)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    writeFile(dir + "/table.as", slowTable());
    writeFile(dir + "/errors.as", slowErrors());
    const std::vector<ScalerSetUp::Script> scripts = {{"table.as", "table"}, {"errors.as", "errors"}};
    std::vector<pid_t> compilers;
    {
        ScalerHost host;
        ScalerSetUp setUp(host, AString(dir.c_str()), scripts);
        setUp.parallelTrials = 2;
        setUp.runUntil(ScalerTrial::monotonicNs());
        compilers = setUp.compilerProcesses();
        ASSERT_EQ(compilers.size(), 2u);
    }
    for (const pid_t pid : compilers) EXPECT_TRUE(processGone(pid)) << pid;

    // A program killed outright: its compilers end with the thread that started them. The
    // program is this one started again with exec, running the test below alone; it reports
    // its compiler on descriptor 3.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const std::string variable = "STELVAR_SCALER_CHILD_DIR=" + dir;
    std::vector<char *> environment;
    for (char **entry = environ; *entry; ++entry) environment.push_back(*entry);
    environment.push_back(const_cast<char *>(variable.c_str()));
    environment.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=ScalerSetUpChild.DISABLED_StartsCompilersAndWaits";
    char disabled[] = "--gtest_also_run_disabled_tests";
    char *const arguments[] = {self, filter, disabled, nullptr};
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        if (::dup2(report[1], 3) < 0 || ::dup2(quiet, 1) < 0) _exit(127);
        ::execve(self, arguments, environment.data());
        _exit(127);
    }
    ::close(report[1]);
    ::close(quiet);
    pid_t compiler = 0;
    ASSERT_EQ(::read(report[0], &compiler, sizeof compiler), ssize_t(sizeof compiler));
    ::close(report[0]);
    ASSERT_GT(compiler, 0);
    ::kill(program, SIGKILL);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    // Gone, or a zombie waiting for whoever inherited it.
    const auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(compiler) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    for (int look = 0; look < 1000 && !ended(); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended());
}

// What the set-up loads from the trial's byte code runs as the script compiled in the program:
// ordinary filters, and a script with an include, classes, a function handle, a lambda and
// globals set up by calls.
TEST(ScalerSetUp, LoadedScriptsRunAsCompiled)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    ASSERT_EQ(::mkdir((dir + "/lib").c_str(), 0755), 0);
    writeFile(dir + "/lib/weights.inc", "const array<float> weights = {0.25f, 0.5f, 0.75f};\n");
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"x4.as", fourTimesFilter(16)},
        {"rank.as", rankFilter},
        {"dither.as", ditherFilter()},
        {"corners.as", windowCornerFilter()},
        {"lum.as", lumFilter},
        {"handles.as", R"(#include "lib/weights.inc"
funcdef uint Pick(uint, uint);
class Picker {
    Pick@ pick;
    Picker(Pick@ p) { @pick = p; }
    uint apply(uint a, uint b) { return pick(a, b); }
}
uint calls = dist(0, 0x7FFF);
Picker blend(function(a, b) { calls++; return mix(weights[calls % 3], a, b); });
void filter(int scale, uint w, uint h) {
    for (int y = 0; y < int(h); y++)
        for (int x = 0; x < int(w); x++) set(x * scale + 1, y * scale, blend.apply(src(x, y), src(x + 1, y)));
    set(0, 0, calls);
})"},
    };
    std::vector<std::string> files;
    for (const auto &[file, code] : scripts) {
        writeFile(dir + "/" + file, code);
        files.push_back(file);
    }
    ScalerHost loaded;
    loaded.setScriptDirectory(AString(dir.c_str()));
    const SetUpRun run = setUpScripts(loaded, dir, files);
    ASSERT_EQ(run.listed().size(), scripts.size()) << ::testing::PrintToString(run.lines);

    const int W = 9, H = 7, S = 4;
    std::vector<uint32_t> source(size_t(W) * H);
    const uint32_t colours[5] = {0x0000, 0x7FFF, 0x03E0 | F15, 0x001F | (7u << 16),
                                 0x7C00 | (3u << 19) | F31};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) source[size_t(y) * W + x] = colours[(x / 2 + 2 * (y / 3) + (x > y)) % 5];
    ScalerHost compiled;
    compiled.setScriptDirectory(AString(dir.c_str()));
    for (const auto &[file, code] : scripts) {
        const std::string name = file.substr(0, file.find('.'));
        load(compiled, code);
        ASSERT_EQ(loaded.select(AString(name.c_str())), 0) << name;
        std::vector<uint32_t> expected(source.size() * S * S), got(expected.size());
        ASSERT_EQ(compiled.run(expected.data(), source.data(), W, H, S), ScalerHost::RunDone) << name;
        ASSERT_EQ(loaded.run(got.data(), source.data(), W, H, S), ScalerHost::RunDone) << name;
        EXPECT_EQ(got, expected) << name;
        EXPECT_NE(expected, std::vector<uint32_t>(expected.size(), expected[0])) << name;
    }
}

// The example filter of the README compiles, loads through the set-up and does what its comment
// says: a texel whose neighbours above and beside agree and differ clearly from it gets the
// blend of the two in the block's corner between them.
TEST(ScalerSetUp, ReadmeExampleRuns)
{
    std::ifstream readme(STELVAR_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme.good());
    std::stringstream text;
    text << readme.rdbuf();
    const std::string whole = text.str();
    const size_t section = whole.find("\n## Texture-scaling scripts\n");
    ASSERT_NE(section, std::string::npos);
    const size_t from = whole.find("```angelscript\n", section);
    ASSERT_NE(from, std::string::npos);
    const size_t begin = from + std::string("```angelscript\n").size();
    const size_t end = whole.find("```", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string example = whole.substr(begin, end - begin);

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    writeFile(dir + "/example.as", example);
    ScalerHost host;
    const SetUpRun run = setUpScripts(host, dir, {"example.as"});
    ASSERT_EQ(run.listed(), std::vector<std::string>({"example"})) << ::testing::PrintToString(run.logs);
    EXPECT_EQ(run.logs.at("example.as"), "") << "compiles without a warning";
    ASSERT_EQ(host.select("example"), 0);

    // A dark triangle under a light diagonal, a flagged texel and a lone dot.
    const int W = 8, H = 6;
    std::vector<uint32_t> source(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) source[size_t(y) * W + x] = x >= y ? 0x7FFFu : 0x0421u;
    source[3 * W + 6] = 0x001Fu | F31;
    source[5 * W + 1] = 0x7C00u;
    auto at = [&](int x, int y) { return ScalerHost::edgePixel(source.data(), W, H, x, y); };
    for (const int S : {2, 3}) {
        std::vector<uint32_t> destination(source.size() * S * S);
        ASSERT_EQ(host.run(destination.data(), source.data(), W, H, S), ScalerHost::RunDone)
            << host.messages().constData();
        int blended = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t e = at(x, y), up = at(x, y - 1), down = at(x, y + 1);
                const uint32_t left = at(x - 1, y), right = at(x + 1, y);
                std::vector<uint32_t> block(size_t(S) * S, e);
                const uint32_t upMix = ScalerHost::mixColors(0.5f, e, up);
                const uint32_t downMix = ScalerHost::mixColors(0.5f, e, down);
                if (up == left && ScalerHost::distance(e, up) > 48) block[0] = upMix;
                if (up == right && ScalerHost::distance(e, up) > 48) block[size_t(S - 1)] = upMix;
                if (down == left && ScalerHost::distance(e, down) > 48) block[size_t(S) * (S - 1)] = downMix;
                if (down == right && ScalerHost::distance(e, down) > 48) block[size_t(S) * S - 1] = downMix;
                for (int k = 0; k < S * S; ++k) {
                    blended += block[size_t(k)] != e;
                    EXPECT_EQ(destination[size_t(y * S + k / S) * (W * S) + size_t(x * S + k % S)],
                              block[size_t(k)])
                        << "scale " << S << ", texel " << x << "," << y << ", block " << k;
                }
            }
        EXPECT_GT(blended, 4) << "the texture has steps to soften";
    }
}

// A script that shares an entity with another module is compiled against the modules loaded
// before it, as a compile in the program would be: a second, different declaration of a shared
// class is refused, not taken for the first.
TEST(ScalerSetUp, SharedEntitiesMeetTheModulesBeforeThem)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    writeFile(dir + "/first.as", "shared class S { int a = 1; }\n"
                                 "void filter(int scale, uint w, uint h) { S s; set(0, 0, s.a); }\n");
    writeFile(dir + "/second.as", "shared class S { double b = 2; double c = 3; }\n"
                                  "void filter(int scale, uint w, uint h) { S s; set(0, 0, uint(s.c)); }\n");
    ScalerHost host;
    const SetUpRun run = setUpScripts(host, dir, {"first.as", "second.as"}, [](ScalerSetUp &s) {
        // Both in compilers, the second after the first.
        s.smallScriptBytes = 0;
        s.parallelTrials = 1;
    });
    EXPECT_EQ(run.listed(), std::vector<std::string>({"first"}));
    EXPECT_NE(run.logs.at("second.as").find("Shared type 'S' doesn't match"), std::string::npos)
        << run.logs.at("second.as");
    ASSERT_EQ(host.select("first"), 0);
    const uint32_t source[1] = {0};
    Canvas canvas(4);
    EXPECT_EQ(host.run(canvas.data(), source, 1, 1, 2), ScalerHost::RunDone);
    EXPECT_EQ(canvas.at(0), 1u);
}

} // namespace
