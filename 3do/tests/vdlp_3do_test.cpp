// The display list processor against display lists and frame buffers built in a VRAM image,
// with a recording host.
#include "3do/vdlp_3do.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "testsupport/recording_frontend.h"
#include "testsupport/state_conformance.h"

namespace {

constexpr uint32_t vramBase = 0x200000;

// Control-word pieces.
constexpr uint32_t PrevOver = 1u << 15, CurrOver = 1u << 16, PrevTick = 1u << 17, Abs = 1u << 18,
                   EnDma = 1u << 21;
uint32_t control(uint32_t lines, uint32_t words, uint32_t flags, uint32_t moduloSelect = 0)
{
    return lines | words << 9 | flags | moduloSelect << 23;
}
constexpr uint32_t NoClut = 1u << 25;
constexpr uint32_t displayControl = 0xC0000000u;

// 1 MB of VRAM as the machine holds it: host-order 32-bit words.
struct Vram {
    std::vector<uint32_t> words = std::vector<uint32_t>(0x40000, 0);
    uint8_t *data() { return reinterpret_cast<uint8_t *>(words.data()); }
    void word(uint32_t address, uint32_t value) { words[((address - vramBase) & 0xFFFFF) >> 2] = value; }
    void pixel(uint32_t address, uint16_t value)
    {
        std::memcpy(data() + ((address & 0xFFFFE) ^ 2), &value, 2);
    }
    // An entry at address; returns the address after its colour words.
    uint32_t entry(uint32_t address, uint32_t ctrl, uint32_t current, uint32_t previous, uint32_t next,
                   const std::vector<uint32_t> &colours = {})
    {
        word(address, ctrl);
        word(address + 4, current);
        word(address + 8, previous);
        word(address + 12, next);
        for (size_t i = 0; i < colours.size(); ++i) word(address + 16 + 4 * uint32_t(i), colours[i]);
        return address + 16 + 4 * uint32_t(colours.size());
    }
};

// Address of pixel x of field line y in a frame buffer that starts at base (line-pair layout).
uint32_t fbAddress(uint32_t base, uint32_t modulo, int y, int x)
{
    return base + uint32_t(y >> 1) * 4 * modulo + uint32_t(y & 1) * 2 + 4 * uint32_t(x);
}

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | g << 8 | b << 16;
}

uint32_t ramp(uint32_t j)
{
    return (j << 3) | (j >> 2);
}

constexpr uint32_t fieldLines = 262;

const devItem &linesItem(vdlp3DO &vdlp)
{
    Device::Registry *registry = vdlp.registry();
    return registry->valueAt(registry->indexOf(AString("Lines")));
}

// Runs one field; answers how many times the line walk asked for the end of the field.
int runField(vdlp3DO &vdlp, uint32_t lines = fieldLines)
{
    int ends = 0;
    for (uint32_t line = 0; line < lines; ++line)
        if (vdlp.lineStep(line)) {
            ++ends;
            vdlp.endOfField(false);
        }
    return ends;
}

struct VdlpFixture : ::testing::Test {
    RecordingFrontend host;
    Vram vram;
    static constexpr uint32_t fb = 0x240000;

    // A failed test leaves the host's picture behind for a person to look at.
    void TearDown() override
    {
        if (!HasFailure()) return;
        const std::string path = testing::TempDir() + "vdlp_" +
                                 testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
        if (host.savePng(path, 0)) std::printf("picture saved as %s\n", path.c_str());
    }

    // One entry for the whole field showing the frame buffer at fb.
    void simpleList(uint32_t moduloSelect = 0, const std::vector<uint32_t> &colours = {})
    {
        vram.entry(vramBase, control(fieldLines, uint32_t(colours.size()), CurrOver | EnDma, moduloSelect),
                   fb, 0, 0, colours);
    }
};

TEST_F(VdlpFixture, GeometryAndFieldEndPerStandard)
{
    struct Case {
        bool pal;
        int width, lines, endLine;
    } cases[] = {{false, 320, 240, 256}, {true, 384, 288, 305}};
    for (const Case &c : cases) {
        host.clearCalls();
        vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, c.pal);
        ASSERT_EQ(host.formats.size(), 1u);
        EXPECT_EQ(host.formats[0].width, c.width);
        EXPECT_EQ(host.formats[0].height, c.lines);
        EXPECT_EQ(host.formats[0].pixelFormat, 0x888);
        EXPECT_EQ(host.formats[0].adjust, -3276);
        int ends = 0, endLine = -1;
        for (uint32_t line = 0; line < 320; ++line)
            if (vdlp.lineStep(line | 0x800)) { // the parity bit is ignored
                ++ends;
                endLine = int(line);
            }
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(endLine, c.endLine);
    }
    ASSERT_EQ(host.programNames.size(), 2u);
    EXPECT_EQ(host.programNames[0], "vdlp_3do");
    EXPECT_EQ(host.uniformNames,
              (std::vector<std::string>{"xPal", "xBack", "xSel", "xPal", "xBack", "xSel"}));
}

TEST_F(VdlpFixture, ClutRampAndDirectColour)
{
    // Line 0 (field line 16): a grey ramp through the CLUT, then the pixels of the table.
    for (int x = 1; x < 32; ++x) vram.pixel(fbAddress(fb, 320, 16, x), uint16_t(x * 0x421));
    struct Case {
        uint16_t pixel;
        bool direct;
        uint32_t expected;
    } cases[] = {
        {0x0000, false, rgb(1, 2, 3)},      // the background
        {0x8000, false, rgb(1, 2, 3)},      // P bit alone, CLUT mode: still the background
        {0x8000, true, 0},                  // direct colour black
        {0x8001, false, rgb(0, 0, 8)},      // CLUT mode ignores bit 15 ...
        {0x0001, false, rgb(0, 0, 8)},      // ... so these two look the same
        {0x0001, true, rgb(0, 0, 8)},       // no P bit: CLUT even in direct mode
        {0xFFFF, true, rgb(248, 248, 248)}, // direct colours are 5 bits shifted left
        {0xFC00, true, rgb(248, 0, 0)},
        {0x7C1F, false, rgb(255, 0, 255)},
    };
    for (int i = 0; i < int(std::size(cases)); ++i)
        vram.pixel(fbAddress(fb, 320, 16, 40 + i), cases[i].pixel);

    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "clut");
        vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
        simpleList(0, {0xE0010203u, displayControl | (direct ? NoClut : 0)});
        vdlp.setHeadVDL(vramBase);
        EXPECT_EQ(runField(vdlp), 1);
        for (int x = 1; x < 32; ++x) EXPECT_EQ(host.pixel(0, x, 0), rgb(ramp(x), ramp(x), ramp(x))) << x;
        for (int i = 0; i < int(std::size(cases)); ++i) {
            if (cases[i].direct != direct) continue;
            EXPECT_EQ(host.pixel(0, 40 + i, 0), cases[i].expected) << "case " << i;
        }
        ASSERT_FALSE(host.borders.empty());
        EXPECT_EQ(host.borders.back().red, 1);
        EXPECT_EQ(host.borders.back().green, 2);
        EXPECT_EQ(host.borders.back().blue, 3);
    }
}

TEST_F(VdlpFixture, ColourWords)
{
    // Each row: the colour words of one entry and the CLUT entry 5 and background that result.
    struct Case {
        const char *what;
        std::vector<uint32_t> words;
        uint32_t r, g, b, background, outControl;
    } cases[] = {
        {"write all three", {0x05112233u}, 0x11, 0x22, 0x33, 0, 0},
        {"blue only", {0x25112233u}, ramp(5), ramp(5), 0x33, 0, 0},
        {"green only", {0x45112233u}, ramp(5), 0x22, ramp(5), 0, 0},
        {"red only", {0x65112233u}, 0x11, ramp(5), ramp(5), 0, 0},
        {"index wraps in 5 bits", {0x05112233u | 0x00000000u, 0x1F000000u}, 0x11, 0x22, 0x33, 0, 0},
        {"reset after a write", {0x05112233u, 0xFFFFFFFFu}, ramp(5), ramp(5), ramp(5), 0, 0},
        {"background", {0xE0AABBCCu}, ramp(5), ramp(5), ramp(5), rgb(0xAA, 0xBB, 0xCC), 0},
        {"CO locks reset, background and control",
         {0xC0000002u, 0x05112233u, 0xFFFFFFFFu, 0xE0AABBCCu, 0xC2000000u},
         0x11,
         0x22,
         0x33,
         0,
         0xC0000002u},
        {"control without CO",
         {0xC0000000u, 0xC2000000u, 0xE0010101u},
         ramp(5),
         ramp(5),
         ramp(5),
         rgb(1, 1, 1),
         0xC2000000u},
        {"other words with bit 31 set are ignored",
         {0x80FFFFFFu, 0xF0000000u},
         ramp(5),
         ramp(5),
         ramp(5),
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
        vram.entry(vramBase, control(10, uint32_t(c.words.size()), 0), 0, 0, 0, c.words);
        vdlp.setHeadVDL(vramBase);
        vdlp.lineStep(0);
        EXPECT_EQ(vdlp.clutR[5], c.r);
        EXPECT_EQ(vdlp.clutG[5], c.g);
        EXPECT_EQ(vdlp.clutB[5], c.b);
        EXPECT_EQ(vdlp.background, c.background);
        EXPECT_EQ(vdlp.outControl, c.outControl);
    }
}

TEST_F(VdlpFixture, ModuloAndCentring)
{
    // Frame-buffer pixel x of every line holds x + 1 (as a blue CLUT index), so the picture
    // shows which frame-buffer pixel each position takes.
    struct Case {
        bool pal;
        uint32_t moduloSelect, modulo;
        int border;     // background pixels on each side
        int firstShown; // frame-buffer pixel at the first non-border position
    } cases[] = {
        {false, 0, 320, 0, 0}, {false, 1, 384, 0, 32},  {false, 4, 1024, 0, 352}, {true, 0, 320, 32, 0},
        {true, 1, 384, 0, 0},  {true, 4, 1024, 0, 320}, {false, 6, 320, 0, 0}, // values 5-7 select 320
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pal ? "PAL " : "NTSC ") << c.modulo);
        std::fill(vram.words.begin(), vram.words.end(), 0);
        const int first = c.pal ? 17 : 16;
        for (int x = 0; x < int(c.modulo); ++x)
            vram.pixel(fbAddress(fb, c.modulo, first, x), uint16_t((x % 31) + 1));
        host.clearCalls();
        vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, c.pal);
        simpleList(c.moduloSelect, {0xE0102030u});
        vdlp.setHeadVDL(vramBase);
        runField(vdlp, 320);
        const int width = c.pal ? 384 : 320;
        for (int x = 0; x < width; ++x) {
            uint32_t expected;
            if (x < c.border || x >= width - c.border)
                expected = rgb(0x10, 0x20, 0x30);
            else
                expected = rgb(0, 0, ramp(uint32_t((c.firstShown + x - c.border) % 31 + 1)));
            ASSERT_EQ(host.pixel(0, x, 0), expected) << "x " << x;
        }
    }
}

TEST_F(VdlpFixture, LinesWithoutDmaShowTheBackgroundAndPrevTickSteps)
{
    vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
    // 20 lines of background, then frame-buffer lines with the previous address stepping by
    // itself from its own start, then lines where it follows the current address.
    uint32_t at = vram.entry(vramBase, control(20, 1, 0), 0, 0, vramBase + 0x100, {0xE0404040u});
    (void)at;
    vram.entry(vramBase + 0x100, control(4, 0, CurrOver | PrevOver | PrevTick | EnDma), fb, fb + 0x1000,
               vramBase + 0x200);
    vram.entry(vramBase + 0x200, control(200, 0, EnDma), 0, 0, 0);
    vram.pixel(fb, 0x7FFF);
    vdlp.setHeadVDL(vramBase);
    for (uint32_t line = 0; line < 20; ++line) vdlp.lineStep(line);
    EXPECT_EQ(vdlp.lineDelay, 0);
    vdlp.lineStep(20); // fetches the PrevTick entry: both addresses step on their own
    EXPECT_EQ(vdlp.currentBmp, fb + 2);
    EXPECT_EQ(vdlp.previousBmp, fb + 0x1000 + 2);
    for (uint32_t line = 21; line < 24; ++line) vdlp.lineStep(line);
    const uint32_t before = vdlp.currentBmp;
    vdlp.lineStep(24); // the plain entry: the previous line is the current one before the step
    EXPECT_EQ(vdlp.previousBmp, before);
    EXPECT_EQ(vdlp.currentBmp, before + 2);

    for (uint32_t line = 25; line < fieldLines; ++line)
        if (vdlp.lineStep(line)) vdlp.endOfField(false);
    EXPECT_EQ(host.pixel(0, 0, 0), rgb(0x40, 0x40, 0x40)); // field line 16: background entry
    EXPECT_EQ(host.pixel(0, 0, 4), rgb(255, 255, 255));    // field line 20: the frame buffer's pixel
}

TEST_F(VdlpFixture, ZeroLineEntriesAndRelativeLinks)
{
    vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
    // Head: 0 lines, relative link 0 -> the next entry starts right after its header.
    vram.entry(vramBase, control(0, 0, Abs), 0, 0, 0);
    vram.entry(vramBase + 16, control(3, 0, 0, 1), 0, 0, vramBase + 0x40);
    // After the 3 lines: an entry with 0 lines, then one that must never be fetched.
    vram.entry(vramBase + 0x40, control(0, 0, 0, 2), 0, 0, vramBase + 0x80);
    vram.entry(vramBase + 0x80, control(50, 0, 0, 3), 0, 0, 0);
    vdlp.setHeadVDL(vramBase);

    vdlp.lineStep(0);
    EXPECT_EQ(vdlp.clutDma, control(3, 0, 0, 1)); // replaced on the same line
    EXPECT_EQ(vdlp.modulo, 384u);
    EXPECT_EQ(vdlp.lineDelay, 2);
    vdlp.lineStep(1);
    vdlp.lineStep(2);
    vdlp.lineStep(3);
    EXPECT_EQ(vdlp.clutDma, control(0, 0, 0, 2));
    EXPECT_EQ(vdlp.lineDelay, -1);
    for (uint32_t line = 4; line < fieldLines; ++line) vdlp.lineStep(line);
    EXPECT_EQ(vdlp.clutDma, control(0, 0, 0, 2)); // nothing more until the next field
    EXPECT_EQ(vdlp.modulo, 512u);
}

TEST_F(VdlpFixture, HeadVdlTakesEffectAtTheNextField)
{
    vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
    vram.entry(vramBase, control(1, 0, 0, 0), 0, 0, vramBase);
    vram.entry(vramBase + 0x100, control(1, 0, 0, 4), 0, 0, vramBase + 0x100);
    vdlp.setHeadVDL(vramBase);
    for (uint32_t line = 0; line < 100; ++line) vdlp.lineStep(line);
    vdlp.setHeadVDL(vramBase + 0x100);
    for (uint32_t line = 100; line < fieldLines; ++line) vdlp.lineStep(line);
    EXPECT_EQ(vdlp.modulo, 320u);
    vdlp.lineStep(0);
    EXPECT_EQ(vdlp.modulo, 1024u);
}

TEST_F(VdlpFixture, UploadsOnlyChangedRowsAndPresentsOnlyOnChange)
{
    vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
    simpleList(0, {0xE0000000u});
    for (int y = 16; y < 256; ++y) vram.pixel(fbAddress(fb, 320, y, 7), uint16_t(y));
    vdlp.setHeadVDL(vramBase);
    runField(vdlp);
    ASSERT_EQ(host.uploads.size(), 1u); // every line is new: one run of all rows
    EXPECT_EQ(host.uploads[0].firstLine, 0);
    EXPECT_EQ(host.uploads[0].lineCount, 240);
    EXPECT_EQ(host.presents.size(), 1u);

    host.clearCalls();
    runField(vdlp);
    EXPECT_TRUE(host.uploads.empty());  // a still picture costs no upload ...
    EXPECT_TRUE(host.presents.empty()); // ... and no present
    EXPECT_EQ(host.borders.size(), 1u);

    // Two separate rows change: two runs.
    vram.pixel(fbAddress(fb, 320, 20, 100), 0x1234);
    vram.pixel(fbAddress(fb, 320, 30, 0), 0x1234);
    vram.pixel(fbAddress(fb, 320, 31, 0), 0x1234);
    host.clearCalls();
    runField(vdlp);
    ASSERT_EQ(host.uploads.size(), 2u);
    EXPECT_EQ(host.uploads[0].firstLine, 4);
    EXPECT_EQ(host.uploads[0].lineCount, 1);
    EXPECT_EQ(host.uploads[1].firstLine, 14);
    EXPECT_EQ(host.uploads[1].lineCount, 2);
    EXPECT_EQ(host.presents.size(), 1u);
    EXPECT_EQ(host.calls.back(), "present");
    EXPECT_EQ(vdlp.line(4).firstChanged, 99); // widened by one for the magnifier's neighbour
    EXPECT_EQ(vdlp.line(4).endChanged, 101);

    // Overlay items make the host present even a still field.
    host.screenPoints.append(feScreenPoint{0, 10, 10});
    host.clearCalls();
    runField(vdlp);
    EXPECT_TRUE(host.uploads.empty());
    EXPECT_EQ(host.presents.size(), 1u);

    // A CLUT change marks whole lines.
    host.screenPoints.clear();
    simpleList(0, {0xE0000000u, 0x01FFFFFFu});
    host.clearCalls();
    runField(vdlp);
    ASSERT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(host.uploads[0].lineCount, 240);
    EXPECT_EQ(vdlp.line(0).firstChanged, 0);
    EXPECT_EQ(vdlp.line(0).endChanged, 320);
}

TEST(VdlpMagnifier, Table)
{
    // One byte of each colour at a time (red, green, blue), a b c d -> bottom right.
    struct Case {
        uint32_t a, b, c, d, redGreen, blue;
    } cases[] = {
        {0x10, 0x10, 0x10, 0x12, 0x11, 0x11}, // all alike: (a + d) / 2
        {0x10, 0x80, 0x82, 0x14, 0x49, 0x12}, // a ~ d, like neither b nor c, b ~ c: the mean of four
                                              // (blue: (a + d) / 2)
        {0x10, 0x80, 0x82, 0xF0, 0x81, 0x81}, // a, d differ, b ~ c: (b + c) / 2
        {0x10, 0x80, 0xC0, 0xF0, 0x90, 0x90}, // a, d differ, b, c differ: the mean of four
        {0x10, 0x12, 0x80, 0x14, 0x12, 0x12}, // a ~ b: (a + d) / 2
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const Case &c : cases) {
        for (int shift : {0, 8, 16}) {
            uint32_t out[4];
            vdlpMagnify888(c.a << shift, c.b << shift, c.c << shift, c.d << shift, out);
            SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b << " " << c.c << " " << c.d
                                            << " byte " << shift / 8);
            EXPECT_EQ(out[0], c.a << shift);
            EXPECT_EQ(out[1], ((c.a + c.b) >> 1) << shift);
            EXPECT_EQ(out[2], ((c.a + c.c) >> 1) << shift);
            EXPECT_EQ(out[3], (shift == 16 ? c.blue : c.redGreen) << shift);
        }
    }
}

TEST(VdlpRgb565, PixelRuleAndMagnifier)
{
    uint8_t clutR[32], clutG[32], clutB[32];
    for (int j = 0; j < 32; ++j) clutR[j] = clutG[j] = clutB[j] = uint8_t(ramp(uint32_t(j)));
    struct Case {
        uint16_t pixel;
        bool direct;
        uint16_t expected;
    } cases[] = {
        {0x0000, false, 0x0841},                          // background rgb(8, 8, 8)
        {0x7FFF, false, 0xFFFF},                          // CLUT 255 everywhere
        {0x0421, false, 0x0841},                          // CLUT 8: 8 >> 3, 8 >> 2, 8 >> 3
        {0xFFFF, true, uint16_t(0xF800 | 0x07C0 | 0x1F)}, // green keeps 5 bits at the top of its field
        {0x8000, true, 0},
        {0x8000, false, 0x0841},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vdlpPixelToRgb565(c.pixel, clutR, clutG, clutB, rgb(8, 8, 8), c.direct), c.expected)
            << std::hex << c.pixel;

    // Fields: red 11-15, green 5-10, blue 0-4. Exact equality decides.
    auto pack = [](uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; };
    uint32_t out[4];
    vdlpMagnify565(pack(4, 10, 2), pack(8, 20, 4), pack(2, 6, 6), pack(4, 10, 3), out);
    EXPECT_EQ(out[0], pack(4, 10, 2));
    EXPECT_EQ(out[1], pack(6, 15, 3));
    EXPECT_EQ(out[2], pack(3, 8, 4));
    // red: a = d -> a; green: a = d, a differs from b and c, b != c -> (a + d) / 2; blue: a != d,
    // b != c -> (2 + 4 + 6 + 3) / 4.
    EXPECT_EQ(out[3], pack(4, 10, 3));
    vdlpMagnify565(pack(1, 1, 1), pack(5, 5, 5), pack(5, 5, 5), pack(9, 9, 9), out);
    EXPECT_EQ(out[3], pack(5, 5, 5)); // a != d, b = c: (b + c) / 2 in every field
}

TEST_F(VdlpFixture, Rgb565PictureFromTheSameLines)
{
    vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, true); // PAL: a 320 frame buffer gets borders
    simpleList(0, {0xE0000800u});
    vram.pixel(fbAddress(fb, 320, 17, 0), 0x7C00);
    vdlp.setHeadVDL(vramBase);
    runField(vdlp, 312);
    host.clearCalls();
    EXPECT_TRUE(vdlp.convertLines565(0, 288, false));
    ASSERT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(host.uploads[0].lineCount, 288);
    auto at = [&](int x, int y) {
        uint16_t value;
        std::memcpy(&value, vdlp.picture() + (size_t(y) * 384 + size_t(x)) * 2, 2);
        return value;
    };
    EXPECT_EQ(at(0, 0), 0x0040);  // background border: green 8
    EXPECT_EQ(at(32, 0), 0xF800); // red CLUT 255
    EXPECT_EQ(at(33, 0), 0x0040); // pixel 0: background
    EXPECT_EQ(at(383, 0), 0x0040);
}

TEST_F(VdlpFixture, InterpolationDoublesThePictureAndBlendsLines)
{
    vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
    // Previous-line address: the line before (PrevTick clear). Line 16 has pixel 0 blue 31,
    // line 17 pixel 0 red 31.
    simpleList(0, {0xE0000000u});
    vram.pixel(fbAddress(fb, 320, 16, 0), 0x001F);
    vram.pixel(fbAddress(fb, 320, 17, 0), 0x7C00);
    vdlp.setHeadVDL(vramBase);
    runField(vdlp);

    host.clearCalls();
    vdlp.setInterpolation(true);
    ASSERT_EQ(host.formats.size(), 1u);
    EXPECT_EQ(host.formats[0].width, 640);
    EXPECT_EQ(host.formats[0].height, 480);
    ASSERT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(host.uploads[0].lineCount, 480);
    EXPECT_EQ(host.presents.size(), 1u);

    runField(vdlp);
    // Row pair 2 (record 1, field line 17): previous pixel blue, current red.
    EXPECT_EQ(host.pixel(0, 0, 2), rgb(0, 0, 255));
    EXPECT_EQ(host.pixel(0, 1, 2), rgb(0, 0, 127));   // (blue + background) / 2
    EXPECT_EQ(host.pixel(0, 0, 3), rgb(127, 0, 127)); // (blue + red) / 2
    // Bottom right: a = blue, b = black, c = red, d = black. Red: a ~ d and a ~ b, so
    // (a + d) / 2 = 0; blue: a and d differ, b ~ c, so (b + c) / 2 = 0.
    EXPECT_EQ(host.pixel(0, 1, 3), 0u);
    EXPECT_EQ(vdlp.snapshot().width(), 640);

    host.clearCalls();
    vdlp.setInterpolation(false);
    ASSERT_EQ(host.formats.size(), 1u);
    EXPECT_EQ(host.formats[0].width, 320);
    EXPECT_EQ(host.formats[0].height, 240);
    EXPECT_EQ(host.pixel(0, 0, 1), rgb(255, 0, 0));
    const AImage shot = vdlp.snapshot();
    ASSERT_EQ(shot.width(), 320);
    EXPECT_EQ(uint32_t(shot.cells()[320]), 0xFFFF0000u);
    host.clearCalls();
    vdlp.setInterpolation(false); // unchanged: nothing
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(VdlpFixture, StateConformanceAndRestoreRebuildsThePicture)
{
    vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, true);
    simpleList(0, {0xE0123456u});
    vram.pixel(fbAddress(fb, 320, 17, 5), 0x0421);
    vdlp.setHeadVDL(vramBase);
    runField(vdlp, 312);
    expectStateConformance(vdlp);
    EXPECT_EQ(linesItem(vdlp).size, 475776);
    EXPECT_LT(linesItem(vdlp).attributes.indexOf(AString("type")), 0);

    // Restoring the lines rebuilds and presents everything, even in the hardware mode.
    const ATHash<AString, AData> saved = captureState(vdlp);
    vdlp.setRenderMode(2);
    host.clearCalls();
    ASSERT_TRUE(vdlp.loadState(saved, 0));
    ASSERT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(host.uploads[0].lineCount, 288);
    EXPECT_EQ(host.presents.size(), 1u);
    EXPECT_EQ(host.pixel(0, 32 + 5, 0), rgb(8, 8, 8));
    EXPECT_EQ(host.pixel(0, 0, 0), rgb(0x12, 0x34, 0x56));
    EXPECT_TRUE(host.drawLists.empty());

    // A present without rebuild redraws what the host has; with rebuild, converts again.
    host.clearCalls();
    vdlp.setRenderMode(0);
    host.clearCalls();
    vdlp.presentFrame(false);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"border", "present"}));
    host.clearCalls();
    vdlp.presentFrame(true);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"border", "upload", "present"}));
}

TEST_F(VdlpFixture, BadDisplayListsStayInsideVram)
{
    struct Case {
        const char *what;
        uint32_t head;
        uint32_t framebuffer;
        uint32_t moduloSelect;
    } cases[] = {
        {"head below VRAM", 0x100000, fb, 0},
        {"head above VRAM", 0x300000, fb, 0},
        {"unaligned head at the very end", 0x2FFFFE, fb, 0},
        {"frame buffer at the top of VRAM with a wide modulo", vramBase, 0x2FFFF0, 4},
        {"frame buffer in DRAM wraps into VRAM", vramBase, 0x000100, 4},
        {"frame buffer far outside memory", vramBase, 0xFFFFFFF0u, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(vram.words.begin(), vram.words.end(), 0);
        vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
        vram.entry(vramBase, control(300, 1, CurrOver | PrevOver | EnDma, c.moduloSelect), c.framebuffer,
                   c.framebuffer, vramBase, {0xE0111111u});
        // A word that spans the end of VRAM if it were read unaligned.
        vram.word(0x2FFFFC, control(5, 0, 0));
        vdlp.setHeadVDL(c.head);
        vdlp.setInterpolation(true);
        EXPECT_EQ(runField(vdlp), 1);
        runField(vdlp);
        if (c.head != vramBase) {
            if (c.head == 0x2FFFFE) {
                EXPECT_EQ(vdlp.clutDma, control(5, 0, 0)); // read from the aligned word
            } else {
                EXPECT_EQ(vdlp.clutDma, 0u);
                EXPECT_EQ(vdlp.lineDelay, int32_t(511 - (fieldLines - 0)));
            }
        }
    }
    // A line that runs over the end of VRAM continues at its start: with modulo 1024 (pixels
    // 352-671 shown) the first visible line starts 100 pixels before the end.
    for (bool interpolated : {false, true}) {
        SCOPED_TRACE(interpolated ? "interpolated" : "plain");
        std::fill(vram.words.begin(), vram.words.end(), 0);
        vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
        vdlp.setInterpolation(interpolated);
        const uint32_t top = 0x300000 - 4 * 100 - 8 * 4096 - 4 * 352;
        vram.entry(vramBase + 0x1000, control(300, 0, CurrOver | PrevOver | EnDma, 4), top, top, 0);
        vdlp.setHeadVDL(vramBase + 0x1000);
        ASSERT_EQ(fbAddress(top, 1024, 16, 352 + 100), 0x300000u);
        vram.pixel(fbAddress(top, 1024, 16, 352 + 99), 0x001F); // the last pixel of VRAM
        vram.pixel(vramBase, 0x7FFF);                           // the first
        vram.pixel(vramBase + 4, 0x03E0);
        runField(vdlp);
        vdlp.setInterpolation(false);
        EXPECT_EQ(host.pixel(0, 99, 0), rgb(0, 0, 255));
        EXPECT_EQ(host.pixel(0, 100, 0), rgb(255, 255, 255));
        EXPECT_EQ(host.pixel(0, 101, 0), rgb(0, 255, 0));
    }
}

TEST_F(VdlpFixture, RestoredLineSpansAndRegistersAreBounded)
{
    vdlp3DO vdlp("VDLP", nullptr, vram.data(), 0, false);
    ATHash<AString, AData> state = captureState(vdlp);
    // Lines whose spans and control copies are garbage, and a huge modulo.
    AData lines = state.valueAt(state.indexOf(AString("Lines")));
    std::memset(lines.data(), 0x7F, size_t(lines.size()));
    state[AString("Lines")] = lines;
    uint32_t modulo = 0xFFFFFFF0u;
    state[AString("MODULO")] = AData(reinterpret_cast<const char *>(&modulo), 4);
    int32_t delay = INT32_MIN;
    state[AString("LineDelay")] = AData(reinterpret_cast<const char *>(&delay), 4);
    ASSERT_TRUE(vdlp.loadState(state, 0));
    vdlp.setInterpolation(true);
    simpleList(0);
    vram.pixel(fbAddress(fb, 320, 16, 3), 0x7FFF);
    runField(vdlp);
    vdlp.setHeadVDL(vramBase);
    runField(vdlp);
    runField(vdlp);
    vdlp.presentFrame(true);
    // A good display list takes over again.
    vdlp.setInterpolation(false);
    EXPECT_EQ(vdlp.modulo, 320u);
    EXPECT_EQ(host.pixel(0, 3, 0), rgb(255, 255, 255));
    EXPECT_EQ(host.pixel(0, 4, 0), 0u);
}

// ---- the hardware render mode ----

// The machine's side of the region queries: one operating-system bitmap.
struct RegionParent : Device {
    osBitmap bitmap;
    int inUse = 0;
    RegionParent() : Device("3DO", nullptr) {}
    void findRegions(ATArray<devRegion> &out, uint32_t address, int type, int) override
    {
        const uint32_t end = bitmap.address + uint32_t(bitmap.width) * 2 * uint32_t(bitmap.height);
        if (type == 0x10002 && address >= bitmap.address && address < end) {
            devRegion region;
            region.address = bitmap.address;
            region.size = end - bitmap.address;
            region.owner = &bitmap;
            region.type = 0x10002;
            out.append(region);
        }
    }
    int notify(Device *, int code, void *data) override
    {
        if (code == devNotify::BitmapInUse && data == &bitmap) ++inUse;
        return 0;
    }
};

std::vector<double> corners(const feDrawBatch &batch, int first)
{
    std::vector<double> out;
    for (int i = first; i < first + 4; ++i) {
        out.push_back(batch.vertices[i].x);
        out.push_back(batch.vertices[i].y);
    }
    return out;
}

TEST_F(VdlpFixture, HardwareModeShowsBitmapsFromTheirFrameBufferObjects)
{
    RegionParent machine;
    auto *vdlp = new vdlp3DO("VDLP", &machine, vram.data(), 0, true); // PAL: 384 wide, line 17 first
    machine.bitmap.address = fb;
    machine.bitmap.width = 320;
    machine.bitmap.height = 240;
    machine.bitmap.hasFBO = true;
    machine.bitmap.fbo = 42;
    machine.bitmap.changed = true;
    // 17 + 20 lines of background, 240 lines from the bitmap (the first 200 of them; the rest
    // runs past the visible area), then software lines from a frame buffer outside it.
    vram.entry(vramBase, control(37, 1, 0), 0, 0, vramBase + 0x40, {0xE0102030u});
    vram.entry(vramBase + 0x40, control(200, 1, CurrOver | EnDma), fb, 0, vramBase + 0x80,
               {displayControl | NoClut});
    vram.entry(vramBase + 0x80, control(100, 0, CurrOver | EnDma, 1), 0x280000, 0, vramBase);
    vdlp->setHeadVDL(vramBase);
    runField(*vdlp, 312);
    host.clearCalls();
    vdlp->setRenderMode(2);
    ASSERT_EQ(host.drawLists.size(), 1u);
    EXPECT_TRUE(host.uploads.size() <= 1u);
    EXPECT_EQ(machine.inUse, 1);
    EXPECT_FALSE(machine.bitmap.changed);

    const feDrawList &list = host.drawLists[0];
    EXPECT_EQ(list.toScreen, 1);
    EXPECT_EQ(list.target, 0u);
    ASSERT_EQ(list.batches.count(), 4);
    // Background lines 0-19.
    EXPECT_EQ(list.batches[0].colour, 0xFF302010u);
    EXPECT_EQ(corners(list.batches[0], 0), (std::vector<double>{0, 0, 384, 0, 384, 20, 0, 20}));
    // The bitmap is narrower than the screen: a background quad behind it ...
    EXPECT_EQ(corners(list.batches[1], 0), (std::vector<double>{0, 20, 384, 20, 384, 220, 0, 220}));
    // ... and the bitmap itself, centred, from its frame-buffer object.
    const feDrawBatch &shown = list.batches[2];
    EXPECT_EQ(shown.useScreenTexture, 0);
    ASSERT_EQ(shown.textureKinds.count(), 1);
    EXPECT_EQ(shown.textureKinds[0], 1);
    EXPECT_EQ(shown.textureHandles[0], 42);
    EXPECT_EQ(shown.program, 100);
    EXPECT_EQ(shown.flags, 12);
    EXPECT_EQ(corners(shown, 0), (std::vector<double>{32, 20, 352, 20, 352, 220, 32, 220}));
    EXPECT_EQ(corners(shown, 4), (std::vector<double>{0, 0, 320, 0, 320, 200, 0, 200}));
    ASSERT_EQ(shown.uniformData.count(), 106);
    EXPECT_FLOAT_EQ(shown.uniformData[3 * 33], 1.0f); // entry 31 repeated
    EXPECT_FLOAT_EQ(shown.uniformData[105], 1.0f);    // direct colour selected
    ASSERT_EQ(shown.uniforms.count(), 3);
    EXPECT_EQ(shown.uniforms[0].location, 1);
    EXPECT_EQ(shown.uniforms[0].shape, (3 << 16) | 102);
    EXPECT_EQ(shown.uniforms[2].offset, 105);
    // The rest of the field in software, from the screen texture.
    const feDrawBatch &soft = list.batches[3];
    ASSERT_EQ(soft.textureKinds.count(), 1);
    EXPECT_EQ(soft.textureKinds[0], -1);
    EXPECT_EQ(corners(soft, 0), (std::vector<double>{0, 220, 384, 220, 384, 288, 0, 288}));

    // Nothing changed: the field is not drawn again; a present redraws the last batches.
    host.clearCalls();
    runField(*vdlp, 312);
    EXPECT_TRUE(host.drawLists.empty());
    vdlp->presentFrame(false);
    EXPECT_EQ(host.drawLists.size(), 1u);
    // The bitmap changed on the GPU: drawn again.
    machine.bitmap.changed = true;
    host.clearCalls();
    runField(*vdlp, 312);
    EXPECT_EQ(host.drawLists.size(), 1u);
}

TEST_F(VdlpFixture, HardwareWalkOfALoopingListEnds)
{
    RegionParent machine;
    auto *vdlp = new vdlp3DO("VDLP", &machine, vram.data(), 0, false);
    // Head -> A -> B -> A ...: A and B have 0 lines and never lead back to the head.
    vram.entry(vramBase, control(20, 0, EnDma), 0, 0, vramBase + 0x40);
    vram.entry(vramBase + 0x40, control(0, 0, EnDma), 0, 0, vramBase + 0x80);
    vram.entry(vramBase + 0x80, control(0, 0, EnDma), 0, 0, vramBase + 0x40);
    vdlp->setHeadVDL(vramBase);
    vdlp->setRenderMode(2);
    runField(*vdlp);
    ASSERT_FALSE(host.drawLists.empty());
    EXPECT_EQ(host.drawLists.back().batches.count(), 1); // lines 16-19; the 0-line entries add nothing
}

} // namespace
