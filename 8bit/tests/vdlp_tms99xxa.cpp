// The TMS9918A family: ports, palettes, line timing and interrupts, counters, and lines of
// every display mode drawn from small VRAM images built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "8bit/vdlp_tms99xxa.h"
#include "testsupport/recording_frontend.h"
#include "testsupport/state_conformance.h"

namespace {

// The machine above the chip: counts the interrupt requests that reach it.
struct Board : Device {
    int interrupts = 0;
    Board() : Device("Board", nullptr) {}
    // Every code is answered with 1, but only devNotify::Interrupt is counted, so other
    // notifications cannot disturb a test's interrupt count.
    int notify(Device *, int code, void *) override
    {
        if (code == devNotify::Interrupt) ++interrupts;
        return 1;
    }
};

// One chip wired to a recording host and a counting board. host and board are declared before chip
// because the constructor body creates the chip with &board as its parent, and the tests read
// host.formats as soon as construction is over.
struct Vdp {
    RecordingFrontend host;
    Board board;
    vdlpTMS99XXA *chip;
    explicit Vdp(int masterSystem, bool gameGear = false)
    {
        chip = new vdlpTMS99XXA("TMS9918A", &board, 0, masterSystem);
        if (gameGear) chip->setGameGear();
    }
    vdlpTMS99XXA &c() { return *chip; }
    // A register write is two control bytes, the value first and then 0x80 | n. It assumes the
    // chip is waiting for the first byte of a pair: after a lone writeControl() the two halves
    // would be taken in the wrong roles, unless readStatus() restarts the pair.
    void reg(int n, uint8_t value)
    {
        chip->writeControl(value);
        chip->writeControl(uint8_t(0x80 | n));
    }
    // The address goes out low byte first, then the high byte with code 1 (write) in its top two
    // bits: 0x1234 is sent as 0x34, 0x52. Addresses must stay below 0x4000, or their upper bits
    // would change the code. The chip advances the address itself, so the bytes land one after
    // another.
    void poke(uint16_t address, std::initializer_list<uint8_t> bytes)
    {
        chip->writeControl(uint8_t(address));
        chip->writeControl(uint8_t(0x40 | (address >> 8)));
        for (uint8_t b : bytes) chip->writeData(b);
    }
    // Code 3 (0xC0) points data writes at the colour RAM. The index counts bytes, not colours: a
    // Game Gear colour takes two, so its callers pass 2 * entry.
    void cram(int index, std::initializer_list<uint8_t> bytes)
    {
        chip->writeControl(uint8_t(index));
        chip->writeControl(0xC0);
        for (uint8_t b : bytes) chip->writeData(b);
    }
    // The stride of 256 fits the full picture only. The Game Gear window is stored 160 pixels
    // wide, so its tests index frame directly.
    uint16_t pixel(int line, int x) const { return chip->frame[line * 256 + x]; }
    std::vector<uint16_t> row(int line) const
    {
        return std::vector<uint16_t>(chip->frame + line * 256, chip->frame + line * 256 + 256);
    }
    // Runs the pixel clock until the line counter has advanced n lines.
    void lines(int n)
    {
        for (int i = 0; i < n; ++i) {
            const int32_t start = chip->lineCounter;
            while (chip->lineCounter == start) chip->tick();
        }
    }
};

TEST(TMS9918A, Palette)
{
    Vdp v(0);
    // Worked out independently from the luminance and colour-difference table.
    const uint16_t expected[16] = {0x0000, 0x0000, 0x2646, 0x4E0A, 0x529F, 0x7B9F, 0xD2A8, 0x475F,
                                   0xFAC9, 0xFBED, 0xD627, 0xE68D, 0x2565, 0xC2F8, 0xCE79, 0xFFFF};
    // Colours are 5-6-5 RGB: entry 2, 0x2646, is red 4, green 50, blue 6. Entries 0 and 1 are both
    // plain black here; colour 0 is replaced by the backdrop only when a line is drawn.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(v.c().tmsPalette[i], expected[i]) << i;
}

TEST(TMS9918A, ColourRamColours)
{
    Vdp sms(1);
    struct Case {
        uint8_t entry;
        uint16_t rgb;
    };
    // 00BBGGRR: 2-bit red and blue to 0, 10, 21, 31; green to 0, 21, 42, 63.
    for (Case k : {Case{0x00, 0x0000}, Case{0x3F, 0xFFFF}, Case{0x03, 0xF800}, Case{0x0C, 0x07E0},
                   Case{0x30, 0x001F}, Case{0x15, uint16_t((10 << 11) | (21 << 5) | 10)},
                   Case{0x2A, uint16_t((21 << 11) | (42 << 5) | 21)}}) {
        // Each 2-bit level is widened by repeating its bits, so 1 becomes 01010 = 10 in five bits
        // and 010101 = 21 in six. That is why 0x15, level 1 in all three fields, expects 10, 21,
        // 10.
        sms.cram(5, {k.entry});
        EXPECT_EQ(sms.c().paletteColor(5), k.rgb) << int(k.entry);
    }
    Vdp gg(1, true);
    // The first byte holds green above red, the second holds blue. The 4-bit levels also widen by
    // repeating their top bits: blue 8 (1000) becomes 10001 = 17, and in the next pair green 1
    // (0001) becomes 000100 = 4.
    gg.cram(2 * 7, {0xF0, 0x08}); // green 15, red 0, blue 8
    EXPECT_EQ(gg.c().paletteColor(7), uint16_t((0 << 11) | (63 << 5) | 17));
    gg.cram(2 * 31, {0x1F, 0x0F});
    EXPECT_EQ(gg.c().paletteColor(31), uint16_t((31 << 11) | (4 << 5) | 31));
}

TEST(TMS9918A, ControlAndDataPorts)
{
    Vdp v(0);
    v.poke(0x1234, {0xAA, 0xBB});
    // A first byte alone replaces the low address byte at once.
    v.c().writeControl(0x56);
    // The top two bits of address hold the access code, still 1 from the poke, so they are masked
    // off. The high part 0x12 stays from the old address and only the low byte has changed.
    EXPECT_EQ(v.c().address & 0x3FFF, 0x1256);
    // A status read between the two bytes restarts the pair.
    v.c().readStatus();
    v.c().writeControl(0x34);
    v.c().writeControl(0x12); // code 0: read-ahead
    EXPECT_EQ(v.c().address, 0x1235) << "the address moved past the byte read ahead";
    // The first read returns the byte fetched when the address was set and refills the buffer from
    // 0x1235, which is what the second read returns.
    EXPECT_EQ(v.c().readData(), 0xAA);
    EXPECT_EQ(v.c().readData(), 0xBB);
    // A write refreshes the read buffer with the written value.
    v.poke(0x2000, {0x11});
    // No address is set between the write and this read, so 0x11 can only come from the buffer.
    // Without the refresh, the byte fetched during the earlier reads would appear.
    EXPECT_EQ(v.c().readData(), 0x11);
    // Code 3 on the TMS personality also writes the colour RAM.
    v.cram(3, {0x2A});
    EXPECT_EQ(v.c().cram[3], 0x2A);
    // The increment keeps the code bits: 0xC003 becomes 0xC004, so a run of data writes stays in
    // the colour RAM.
    EXPECT_EQ(v.c().address, 0xC004);
    // Registers 8-15 alias 0-7 on the TMS9918A.
    v.reg(15, 0x4F);
    EXPECT_EQ(v.c().regs[7], 0x4F);
    // Addresses wrap inside 16 KB.
    v.poke(0x3FFF, {1, 2});
    // The first byte goes to the last cell and the increment then wraps to 0, so the second lands
    // at the start of video memory.
    EXPECT_EQ(v.c().vram[0x3FFF], 1);
    EXPECT_EQ(v.c().vram[0], 2);
}

TEST(TMS9918A, MasterSystemRegisters)
{
    Vdp v(1);
    v.reg(8, 0x12);
    v.reg(9, 0x34);
    v.reg(10, 0x56);
    v.reg(15, 0x99);
    EXPECT_EQ(v.c().regs[vdlpTMS99XXA::XS], 0x12);
    EXPECT_EQ(v.c().regs[vdlpTMS99XXA::YS], 0x34);
    EXPECT_EQ(v.c().regs[vdlpTMS99XXA::LINE], 0x56);
    EXPECT_EQ(v.c().regs[vdlpTMS99XXA::RF], 0) << "register 15 is not writable";
    // Nothing above writes registers 0 and 6, so these are start-up values. Later tests lean on
    // them: 0x36 has the two mode bits that let register 1 alone select the taller pictures.
    EXPECT_EQ(v.c().regs[0], 0x36);
    EXPECT_EQ(v.c().regs[6], 0xFB);
}

TEST(TMS9918A, InterruptOnEnableAndStatusRead)
{
    Vdp tms(0);
    // The frame flag is planted directly, so the test needs no ticks. Bit 5 (0x20) of register 1
    // is the enable, and it is its change from 0 to 1 with the flag pending that raises the
    // request; writing the same value again leaves the count at 1.
    tms.c().regs[vdlpTMS99XXA::STATUS] = 0x80;
    tms.reg(1, 0x20);
    EXPECT_EQ(tms.board.interrupts, 1) << "enabling with the flag pending interrupts at once";
    tms.reg(1, 0x20);
    EXPECT_EQ(tms.board.interrupts, 1) << "already enabled";
    Vdp sms(1);
    sms.c().regs[vdlpTMS99XXA::STATUS] = 0x80;
    sms.reg(1, 0xA0);
    EXPECT_EQ(sms.board.interrupts, 0) << "the Sega machine polls the flags";

    sms.c().regs[vdlpTMS99XXA::STATUS] = 0xFF;
    sms.c().regs[vdlpTMS99XXA::ISTAT] = 1;
    // The read returns the flags as they stood and only then clears the top three, 0xFF to 0x1F,
    // along with the line flag in ISTAT. A second read would therefore no longer see them.
    EXPECT_EQ(sms.c().readStatus(), 0xFF);
    EXPECT_EQ(sms.c().regs[vdlpTMS99XXA::STATUS], 0x1F);
    EXPECT_EQ(sms.c().regs[vdlpTMS99XXA::ISTAT], 0);
}

TEST(TMS9918A, FrameTiming)
{
    struct Case {
        int masterSystem;
        bool pal;
        int pixelsPerFrame;
    };
    for (Case k : {Case{0, false, 262 * 342}, Case{1, false, 262 * 342}, Case{1, true, 313 * 340}}) {
        Vdp v(k.masterSystem);
        v.c().pal50 = k.pal;
        v.reg(1, uint8_t((k.masterSystem ? 0x80 : 0) | 0x20));
        int ticks = 0;
        std::vector<int> ends;
        // Ticks are counted until the frame flag has risen three times. Three ends give two
        // differences, which leaves out the partial frame before the first end.
        for (; ends.size() < 3; ++ticks) {
            const uint8_t before = v.c().regs[vdlpTMS99XXA::STATUS];
            v.c().tick();
            if (!(before & 0x80) && (v.c().regs[vdlpTMS99XXA::STATUS] & 0x80)) {
                ends.push_back(ticks);
                // The flag rises one line after the picture: 43 + 192 + 1 = 236 at 60 Hz, 70 + 192
                // + 1 = 263 at 50 Hz.
                EXPECT_EQ(v.c().lineCounter, (k.pal ? 70 : 43) + 192 + 1);
                EXPECT_EQ(v.c().pixelCounter, 39);
                // The flag has to be cleared here, because the loop looks for a 0 to 1 change;
                // left set, the next frame end would go unseen.
                v.c().readStatus();
            }
        }
        EXPECT_EQ(ends[1] - ends[0], k.pixelsPerFrame);
        EXPECT_EQ(ends[2] - ends[1], k.pixelsPerFrame);
        EXPECT_EQ(v.board.interrupts, 3);
    }
}

// The line counter steps down on 193 lines per frame and fires when it passes zero. A reload of 0
// fires on each of them, 193 times; 9 fires on every tenth, 193 / 10 = 19 times; 0xFF would need
// 256 lines and never gets there.
TEST(TMS9918A, LineInterrupt)
{
    struct Case {
        uint8_t reload;
        int perFrame;
    };
    // LINE = 0: every active line and the one after; LINE = 0xFF: reloaded on the blank
    // lines before it can underflow.
    for (Case k : {Case{0, 193}, Case{0xFF, 0}, Case{9, 19}}) {
        Vdp v(1);
        v.reg(10, k.reload);
        v.reg(0, 0x36 | 0x10);
        v.lines(262); // one whole frame to settle the counter
        v.c().readStatus();
        int fired = 0;
        for (int i = 0; i < 262; ++i) {
            v.lines(1);
            // The flag is sampled a few pixels into the line, so an underflow raised in the first
            // pixels counts for that line. Reading the status afterwards clears it, which keeps
            // one event from being counted twice.
            for (int p = 0; p < 4; ++p) v.c().tick();
            if (v.c().regs[vdlpTMS99XXA::ISTAT] & 1) {
                ++fired;
                v.c().readStatus();
            }
        }
        EXPECT_EQ(fired, k.perFrame) << int(k.reload);
    }
}

TEST(TMS9918A, CounterSequences)
{
    struct Case {
        bool pal;
        uint8_t r0, r1;
        std::vector<std::pair<int, int>> ranges; // low bytes from the first active line on
    };
    const Case cases[] = {
        {false, 0x36, 0x80, {{0x00, 0xDA}, {0xD5, 0xFF}}},
        {false, 0x36, 0x90, {{0x00, 0xEA}, {0xE5, 0xFF}}},
        {false, 0x36, 0x88, {{0x00, 0xFF}, {0x00, 0x05}}},
        {true, 0x36, 0x80, {{0x00, 0xF2}, {0xBA, 0xFF}}},
        {true, 0x36, 0x90, {{0x00, 0xFF}, {0x00, 0x02}, {0xCA, 0xFF}}},
        {true, 0x36, 0x88, {{0x00, 0xFF}, {0x00, 0x0A}, {0xD2, 0xFF}}},
    };
    for (const Case &k : cases) {
        Vdp v(1);
        v.c().pal50 = k.pal;
        v.reg(0, k.r0);
        v.reg(1, k.r1);
        const int height = v.c().displayMode(k.r0, k.r1).height;
        // The picture stays centred when it grows, so half of the extra lines come off the top
        // border: 224 lines at 60 Hz start at 43 - 16 = 27, and 240 lines at 50 Hz at 70 - 24 =
        // 46.
        const int first = (k.pal ? 70 : 43) - (height - 192) / 2;
        std::vector<int> expected;
        for (auto [from, to] : k.ranges)
            for (int b = from; b <= to; ++b) expected.push_back(b);
        const int lines = k.pal ? 313 : 262;
        // Guards the table and the indexing below. For the first row, 0x00-0xDA gives 219 values
        // and 0xD5-0xFF gives 43, together 262. The jump back is how a frame longer than 256 lines
        // fits an 8-bit counter.
        ASSERT_EQ(int(expected.size()), lines);
        for (int i = 0; i < lines; ++i) {
            v.c().lineCounter = (first + i) % lines;
            ASSERT_EQ(v.c().vCounter() & 0xFF, expected[i])
                << "height " << height << " pal " << k.pal << " i " << i;
        }
    }
    Vdp v(1);
    std::vector<int> h;
    // The horizontal counter is called for all 342 pixel positions, but just the two ends are
    // compared.
    for (int p = 0; p < 342; ++p) {
        v.c().pixelCounter = p;
        h.push_back(v.c().hCounter() & 0xFF);
    }
    EXPECT_EQ(h.front(), 0xE9);
    EXPECT_EQ(h.back(), 0x93);
}

TEST(TMS9918A, HeightAnnouncements)
{
    Vdp v(1);
    const size_t start = v.host.formats.size();
    // The mode number adds 8 and 2 for bits 2 and 1 of register 0, both set at start-up, 1 for bit
    // 4 of register 1 and 4 for its bit 3. So 0x90 gives 8 + 2 + 1 = 11 and 0x88 gives 8 + 4 + 2 =
    // 14.
    v.reg(1, 0x90); // mode 11: 224 lines
    ASSERT_EQ(v.host.formats.size(), start + 1);
    EXPECT_EQ(v.host.formats.back().height, 224);
    v.reg(1, 0x88); // mode 14
    EXPECT_EQ(v.host.formats.back().height, 240);
    v.reg(1, 0x80);
    EXPECT_EQ(v.host.formats.back().height, 192);
    EXPECT_EQ(v.host.formats.back().adjust, 0xCCC);
    Vdp gg(1, true);
    EXPECT_EQ(gg.host.formats.back().width, 160);
    const size_t ggStart = gg.host.formats.size();
    gg.reg(1, 0x90);
    EXPECT_EQ(gg.host.formats.size(), ggStart) << "the Game Gear window does not change";
}

TEST(TMS9918A, HalfRatePresentation)
{
    Vdp v(1);
    v.c().halfRate = true;
    v.reg(1, 0xC0);
    size_t presentsBefore = v.host.presents.size();
    for (int f = 0; f < 6; ++f) {
        // The flag is raised anew for each frame because presenting uses it up, as the last part
        // of the test shows. At half rate six changed frames then give three presentations.
        v.c().frameChanged = true;
        v.lines(262);
    }
    EXPECT_EQ(v.host.presents.size() - presentsBefore, 3u);
    v.c().halfRate = false;
    presentsBefore = v.host.presents.size();
    for (int f = 0; f < 4; ++f) {
        v.c().frameChanged = true;
        v.lines(262);
    }
    EXPECT_EQ(v.host.presents.size() - presentsBefore, 4u);
    // A picture that does not change is not presented again.
    presentsBefore = v.host.presents.size();
    v.lines(262 * 2);
    EXPECT_EQ(v.host.presents.size() - presentsBefore, 0u);
}

// ---- drawing ----

TEST(TMS9918A, GraphicsOneLine)
{
    Vdp v(0);
    v.reg(1, 0xC0);            // 16 KB, display on, Graphics I
    v.reg(2, 0x06);            // names at 0x1800
    v.reg(3, 0x80);            // colours at 0x2000
    v.reg(4, 0x00);            // patterns at 0x0000
    v.reg(7, 0x04);            // backdrop dark blue
    v.poke(0x1800, {0x09, 0}); // column 0: pattern 9, column 1: pattern 0
    // Pattern 9, row 3. 0xA5 is 10100101, which from the left gives the f b f b b f b f expected
    // below.
    v.poke(0x0000 + 9 * 8 + 3, {0xA5});
    // One colour byte serves eight names, so name 9 uses byte 9 / 8 = 1 of the table at 0x2000.
    v.poke(0x2001, {0x60}); // names 8-15: foreground 6, background 0 (backdrop)
    v.c().renderLine(0, 3, 0x3FFF);
    const uint16_t f = v.c().tmsPalette[6], b = v.c().tmsPalette[4];
    const std::vector<uint16_t> expected = {f, b, f, b, b, f, b, f};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(v.pixel(3, x), expected[x]) << x;
    EXPECT_EQ(v.pixel(3, 8), b) << "name 0 colour byte 0: backdrop on both";
}

TEST(TMS9918A, GraphicsTwoThirds)
{
    Vdp v(0);
    v.reg(0, 0x02);
    v.reg(1, 0xC0);
    v.reg(2, 0x0E); // names 0x3800
    v.reg(3, 0xFF); // colours at 0x2000, full mask
    v.reg(4, 0x03); // patterns at 0x0000, full mask
    v.reg(7, 0x01);
    v.poke(0x3800 + 8 * 32, {0x02}); // line 64 (second third), column 0, name 2
    v.poke((256 + 2) * 8, {0xF0});   // pattern of name 2 in the second third, row 0
    // Colour bytes are kept per pattern row. 0x2F with pattern 0xF0 gives four pixels of colour 2
    // and then four of colour 15.
    v.poke(0x2000 + (256 + 2) * 8, {0x2F});
    v.c().renderLine(2, 64, 0x3FFF);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(v.pixel(64, x), v.c().tmsPalette[2]);
    for (int x = 4; x < 8; ++x) EXPECT_EQ(v.pixel(64, x), v.c().tmsPalette[15]);
}

TEST(TMS9918A, MulticolorAndText)
{
    Vdp v(0);
    v.reg(1, 0xC8); // multicolor
    v.reg(2, 0x06);
    v.reg(4, 0x01); // patterns 0x0800
    v.reg(7, 0x0D);
    v.poke(0x1800, {0x03});
    v.poke(0x0800 + 3 * 8 + 1, {0x70}); // line 4..7 -> byte 1: left 7, right 0 (backdrop)
    v.c().renderLine(4, 5, 0x3FFF);
    EXPECT_EQ(v.pixel(5, 0), v.c().tmsPalette[7]);
    EXPECT_EQ(v.pixel(5, 4), v.c().tmsPalette[13]);

    v.reg(1, 0xD0); // text
    v.reg(7, 0xF0); // white on code 0 (black, no backdrop substitution)
    v.poke(0x1800 + 40 + 1, {0x05});
    v.poke(0x0800 + 5 * 8 + 2, {0x84});
    v.c().renderLine(1, 10, 0x3FFF);
    const uint16_t w = v.c().tmsPalette[15], k = v.c().tmsPalette[0];
    EXPECT_EQ(v.pixel(10, 14), w);
    EXPECT_EQ(v.pixel(10, 15), k);
    EXPECT_EQ(v.pixel(10, 19), w) << "bit 2 is the sixth pixel";
    EXPECT_EQ(v.pixel(10, 20), k);
    EXPECT_EQ(v.pixel(10, 250), k);
}

TEST(TMS9918A, DisplayOffShowsBackdrop)
{
    Vdp v(0);
    v.reg(1, 0x80);
    v.reg(7, 0x03);
    v.c().renderLine(0, 7, 0x3FFF);
    for (int x = 0; x < 256; x += 37) EXPECT_EQ(v.pixel(7, x), v.c().tmsPalette[3]);
    Vdp gg(1, true);
    // White goes into entry 16 + 3, the one register 7 selects as backdrop. The window must still
    // be black, so the zero cannot come from the palette, and the 0x1234 planted in frame proves
    // the line was written.
    gg.cram(2 * 16 + 2 * 3, {0xFF, 0x0F});
    gg.reg(7, 0x03);
    gg.reg(1, 0x80);
    gg.c().frame[0] = 0x1234;
    gg.c().renderLine(10, 24, 0x3FFF);
    EXPECT_EQ(gg.c().frame[0], 0) << "a blanked Game Gear window is black";
}

// Sprite attribute table at 0x3F00, patterns at 0 (TMS modes).
struct TmsSprites : Vdp {
    TmsSprites() : Vdp(0)
    {
        reg(1, 0xC0);
        reg(2, 0x06);
        // 0x7E * 0x80 = 0x3F00, the table sprite() writes to. The name table at 0x1800 stays clear
        // of it and of the sprite patterns at 0.
        reg(5, 0x7E);
        reg(6, 0x00);
        poke(0x0000 + 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); // pattern 1 solid
    }
    void sprite(int j, uint8_t y, uint8_t x, uint8_t name, uint8_t attribute)
    {
        poke(uint16_t(0x3F00 + 4 * j), {y, x, name, attribute});
    }
};

TEST(TMS9918A, SpriteLimitAndOverflowTMS)
{
    for (bool unlimited : {false, true}) {
        TmsSprites v;
        v.c().unlimitedSprites = unlimited;
        for (int j = 0; j < 6; ++j) v.sprite(j, 9, uint8_t(40 * j), 1, uint8_t(2 + j));
        v.sprite(6, 0xD0, 0, 0, 0);
        v.sprite(7, 9, 250, 1, 15); // after the end marker: neither drawn nor counted
        v.c().renderLine(0, 10, 0x3FFF);
        // Overflow bit 0x40 plus the number of the first sprite over the limit. It is expected in
        // both passes: lifting the limit changes what is drawn, not what the program reads. The
        // exact match also rules out a collision.
        EXPECT_EQ(v.c().regs[vdlpTMS99XXA::STATUS], 0x40 | 4) << "the 5th sprite is number 4";
        EXPECT_EQ(v.pixel(10, 3 * 40), v.c().tmsPalette[5]);
        EXPECT_EQ(v.pixel(10, 4 * 40) == v.c().tmsPalette[6], unlimited);
        EXPECT_NE(v.pixel(10, 252), v.c().tmsPalette[15]);
    }
}

TEST(TMS9918A, SpriteCoordinatesAndCollision)
{
    struct Case {
        uint8_t y, x, attribute;
        int line, firstX; // firstX -1: not on that line
    };
    const Case cases[] = {
        {0xFF, 20, 2, 0, 20},   // Y = 0xFF starts on line 0
        {0xFC, 20, 2, 2, 20},   // above the top edge: its lower rows show
        {0xFC, 20, 2, 5, -1},   // rows end at line 4
        {0xE5, 20, 2, 0, -1},   // far above the picture
        {9, 40, 0x82, 10, 8},   // early clock: 32 pixels to the left
        {9, 28, 0x82, 10, 0},   // early clock past the left edge: clipped
        {9, 100, 0x00, 10, -1}, // colour 0 is transparent
    };
    for (const Case &k : cases) {
        TmsSprites v;
        v.sprite(0, k.y, k.x, 1, k.attribute);
        v.sprite(1, 0xD0, 0, 0, 0);
        v.c().renderLine(0, k.line, 0x3FFF);
        int first = -1;
        // lineBuffer is negative where no sprite pixel fell, so the first non-negative entry is
        // the sprite's left edge. For X = 28 with the early clock the sprite covers -4 to 3 and
        // the scan finds 0.
        for (int x = 0; x < 256 && first < 0; ++x)
            if (v.c().lineBuffer[x] >= 0) first = x;
        EXPECT_EQ(first, k.firstX) << int(k.y) << "," << int(k.x);
    }
    TmsSprites v;
    // Sprites 0 and 1 cover x 10-17 and 14-21, so they collide on 14-17, and pixel 14 shows which
    // one is in front.
    v.sprite(0, 9, 10, 1, 2);
    v.sprite(1, 9, 14, 1, 3);
    v.sprite(2, 9, 100, 1, 0); // transparent: no collision even when overlapping
    v.sprite(3, 9, 100, 1, 4);
    v.sprite(4, 0xD0, 0, 0, 0);
    v.c().renderLine(0, 10, 0x3FFF);
    EXPECT_EQ(v.c().regs[vdlpTMS99XXA::STATUS] & 0x20, 0x20);
    EXPECT_EQ(v.pixel(10, 14), v.c().tmsPalette[2]) << "the earlier sprite wins";
    // In the scene above sprites 0 and 1 set the collision bit anyway. Here the transparent sprite
    // shares x 100 with a visible one and nothing else overlaps, so a clear bit settles the
    // matter.
    TmsSprites apart;
    apart.sprite(0, 9, 10, 1, 2);
    apart.sprite(1, 9, 100, 1, 0);
    apart.sprite(2, 9, 100, 1, 3);
    apart.sprite(3, 0xD0, 0, 0, 0);
    apart.c().renderLine(0, 10, 0x3FFF);
    EXPECT_EQ(apart.c().regs[vdlpTMS99XXA::STATUS] & 0x20, 0);
}

TEST(TMS9918A, SpriteSizes)
{
    struct Case {
        uint8_t r1;
        int width, lastLine;
    };
    for (Case k : {Case{0xC0, 8, 7}, Case{0xC1, 16, 15}, Case{0xC2, 16, 15}, Case{0xC3, 32, 31}}) {
        TmsSprites v;
        v.reg(1, k.r1);
        v.poke(0, std::initializer_list<uint8_t>{});
        // A 16x16 sprite is built from four successive patterns. Filling names 4 to 7 makes each
        // size solid, so counting covered pixels gives the width.
        for (int i = 0; i < 32; ++i) v.poke(uint16_t(4 * 8 + i), {0xFF}); // names 4-7 solid
        v.sprite(0, 0xFF, 0, 4, 9);
        v.sprite(1, 0xD0, 0, 0, 0);
        v.c().renderLine(0, k.lastLine, 0x3FFF);
        int width = 0;
        for (int x = 0; x < 256; ++x) width += v.c().lineBuffer[x] >= 0;
        EXPECT_EQ(width, k.width) << int(k.r1);
        v.c().renderLine(0, k.lastLine + 1, 0x3FFF);
        width = 0;
        for (int x = 0; x < 256; ++x) width += v.c().lineBuffer[x] >= 0;
        EXPECT_EQ(width, 0) << int(k.r1);
    }
}

// Mode 4: names at 0x3800, sprite table at 0x3F00, sprite patterns at 0x2000.
struct Mode4 : Vdp {
    explicit Mode4(bool gameGear = false) : Vdp(1, gameGear)
    {
        // Register 0 = 0x06 selects Mode 4 with 192 lines, the mode 10 passed to renderLine() by
        // the tests below.
        reg(0, 0x06);
        reg(1, 0xC0);
        reg(2, 0xFF);
        reg(5, 0xFF);
        reg(6, 0xFF);
        // Each entry is loaded with its own index, so all 32 colours differ and a pixel's colour
        // tells which entry it came from. The Game Gear needs two bytes for each.
        for (int i = 0; i < 32; ++i)
            cram(gameGear ? 2 * i : i, gameGear ? std::initializer_list<uint8_t>{uint8_t(i), 0}
                                                : std::initializer_list<uint8_t>{uint8_t(i)});
        // The end marker in the first slot keeps sprites out of tests that only look at tiles.
        poke(0x3F00, {0xD0});
    }
    // Tile 1: every row colour index 5 on the left half, 0 on the right.
    void tile1()
    {
        // A row is four bytes, one per bit plane. 0xF0 in planes 0 and 2 gives index 1 + 4 = 5 on
        // the left four pixels.
        for (int row = 0; row < 8; ++row) poke(uint16_t(32 + 4 * row), {0xF0, 0x00, 0xF0, 0x00});
    }
    // Entries are two bytes, low byte first. The bits used here are 0x0200 for the horizontal
    // flip, 0x0800 for the sprite palette and 0x1000 for priority.
    void name(int row, int column, uint16_t entry)
    {
        poke(uint16_t(0x3800 + (row * 32 + column) * 2), {uint8_t(entry), uint8_t(entry >> 8)});
    }
    uint16_t colour(int index) { return c().paletteColor(uint16_t(index)); }
};

TEST(TMS9918A, ModeFourTiles)
{
    struct Case {
        uint16_t entry;
        uint8_t r0, xs, ys;
        int line, x, colourIndex;
    };
    const Case cases[] = {
        {0x0001, 0x06, 0, 0, 0, 0, 5}, // tile 1, left half
        {0x0001, 0x06, 0, 0, 0, 4, 0}, // right half: index 0 is palette entry 0
        {0x0201, 0x06, 0, 0, 0, 0, 0}, // horizontal flip
        {0x0201, 0x06, 0, 0, 0, 4, 5},      {0x0801, 0x06, 0, 0, 0, 0, 16 + 5}, // sprite palette
        {0x0001, 0x06, 4, 0, 20, 4, 5},     // scrolled right by 4 on a line below 16
        {0x0001, 0x46, 4, 0, 8, 4, 0},      // HL: lines 0-15 unscrolled
        {0x0001, 0x06, 0, 8, 0, 0, 0},      // scrolled up 8: row 1 shows
        {0x0001, 0x26, 0, 0, 0, 0, 16 + 0}, // H8 blanks the first column with the backdrop
    };
    for (const Case &k : cases) {
        Mode4 v;
        v.tile1();
        v.reg(0, k.r0);
        v.reg(7, 0x00);
        for (int row = 0; row < 3; ++row) v.name(row, 0, row == 0 ? k.entry : 0);
        for (int row = 0; row < 3; ++row) v.name(row, 1, row == 0 ? k.entry : 0);
        if (k.xs) v.name(2, 0, k.entry), v.name(2, 1, k.entry);
        v.reg(8, k.xs);
        v.reg(9, k.ys);
        // A port write cannot reach RF, and no tick runs here that could fill it, so the scroll
        // for the line is put in by hand.
        v.c().regs[vdlpTMS99XXA::RF] = k.xs;
        v.c().renderLine(10, k.line, 0x3FFF);
        EXPECT_EQ(v.pixel(k.line, k.x), v.colour(k.colourIndex))
            << "entry " << k.entry << " r0 " << int(k.r0) << " line " << k.line << " x " << k.x;
    }
}

TEST(TMS9918A, ModeFourSpritesPriorityAndLimit)
{
    Mode4 v;
    v.tile1();
    v.name(0, 1, 0x1001); // priority tile at x 8-15
    // Sprite pattern 0 at 0x2000: solid colour index 9.
    for (int row = 0; row < 8; ++row) v.poke(uint16_t(0x2000 + 4 * row), {0xFF, 0x00, 0x00, 0xFF});
    v.poke(0x3F00, {0x00, 0xD0}); // Y = 0: first shown on line 1
    v.poke(0x3F80, {6, 0});       // x 6-13
    v.c().renderLine(10, 0, 0x3FFF);
    EXPECT_EQ(v.pixel(0, 6), v.colour(0)) << "Mode 4 sprites do not wrap from the bottom";
    v.c().renderLine(10, 1, 0x3FFF);
    EXPECT_EQ(v.pixel(1, 6), v.colour(16 + 9)) << "sprite over a plain tile";
    EXPECT_EQ(v.pixel(1, 8), v.colour(5)) << "priority tile pixel of index 5 hides the sprite";
    EXPECT_EQ(v.pixel(1, 12), v.colour(16 + 9)) << "priority tile pixel of index 0 lets it through";
    // The same tile without its priority bit: the pixel that hid the sprite now lies under it.
    v.name(0, 1, 0x0001);
    v.c().renderLine(10, 1, 0x3FFF);
    EXPECT_EQ(v.pixel(1, 8), v.colour(16 + 9));

    // Ten sprites on one line: the 9th (number 8) overflows.
    Mode4 many;
    for (int row = 0; row < 8; ++row) many.poke(uint16_t(0x2000 + 4 * row), {0xFF, 0x00, 0x00, 0x00});
    for (int i = 0; i < 10; ++i) {
        many.poke(uint16_t(0x3F00 + i), {0x0F});
        many.poke(uint16_t(0x3F80 + 2 * i), {uint8_t(20 * i), 0});
    }
    many.poke(0x3F00 + 10, {0xD0});
    many.c().unlimitedSprites = false;
    many.c().renderLine(10, 16, 0x3FFF);
    EXPECT_EQ(many.c().regs[vdlpTMS99XXA::STATUS], 0x40 | 8);
    EXPECT_GE(many.c().lineBuffer[7 * 20], 0);
    EXPECT_EQ(many.c().lineBuffer[8 * 20], -1);
    // In the 224-line mode 0xD0 is an ordinary coordinate.
    Mode4 tall;
    for (int row = 0; row < 8; ++row) tall.poke(uint16_t(0x2000 + 4 * row), {0xFF, 0x00, 0x00, 0x00});
    tall.reg(1, 0xD0);
    tall.poke(0x3F00, {0xD0, 0xD0});
    tall.poke(0x3F80, {0, 0, 50, 0});
    tall.c().renderLine(11, 0xD1, 0x3FFF);
    EXPECT_GE(tall.c().lineBuffer[50], 0);
}

// Mode 4 lines drawn with and without byte shuffles are the same, over scrolled, flipped,
// prioritised and locked tiles of both palettes with sprites on them.
TEST(TMS9918A, ModeFourDrawingPathsAgree)
{
    uint32_t seed = 1;
    // A fixed seed gives the same pictures on every run, so a failing picture number can be
    // reproduced. The top byte is used because the low bits of such a generator repeat after short
    // cycles.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    for (int picture = 0; picture < 40; ++picture) {
        Vdp shuffled(1, picture % 4 == 3), portable(1, picture % 4 == 3);
        shuffled.c().byteShuffles = true;
        portable.c().byteShuffles = false;
        std::vector<uint8_t> vram(16384), cram(64);
        for (uint8_t &b : vram) b = next();
        for (uint8_t &b : cram) b = next();
        uint8_t regs[11];
        for (uint8_t &r : regs) r = next();
        // Mode 4 and display on are forced; with purely random registers many pictures would not
        // reach the tile drawing being compared.
        regs[0] |= 0x04;
        regs[1] |= 0x40;
        for (Vdp *v : {&shuffled, &portable}) {
            std::copy(vram.begin(), vram.end(), v->c().vram);
            std::copy(cram.begin(), cram.end(), v->c().cram);
            // The colour RAM is filled behind the port's back, so the chip has to be told that its
            // converted colours are stale.
            v->c().coloursDirty = true;
            std::copy(std::begin(regs), std::end(regs), v->c().regs);
        }
        for (int line = 0; line < 240; ++line) {
            // Drawn once per line, outside the inner loop, so that both chips get the same scroll.
            // A draw inside it would make them differ for no real reason.
            const uint8_t scroll = next();
            for (Vdp *v : {&shuffled, &portable}) {
                v->c().regs[vdlpTMS99XXA::RF] = scroll;
                const auto mode = v->c().displayMode(v->c().regs[0], v->c().regs[1]);
                if (line < mode.height) v->c().renderLine(mode.mode, line, 0x3FFF);
            }
        }
        ASSERT_EQ(0, std::memcmp(shuffled.c().frame, portable.c().frame, sizeof(portable.c().frame)))
            << "picture " << picture;
    }
}

TEST(TMS9918A, GameGearWindow)
{
    Mode4 v(true);
    v.tile1();
    for (int column = 0; column < 32; ++column) v.name(3, column, 0x0001);
    v.c().renderLine(10, 24, 0x3FFF); // top of the window for 192 lines
    EXPECT_EQ(v.c().frame[0], v.colour(5)) << "x 48 is the window's first pixel";
    EXPECT_EQ(v.c().frame[4], v.colour(0));
    v.c().frame[160 * 144 - 1] = 0x5555;
    v.c().renderLine(10, 23, 0x3FFF); // above the window: dropped
    EXPECT_EQ(v.c().frame[160 * 144 - 1], 0x5555);
}

TEST(TMS9918A, State)
{
    Vdp tms(0);
    tms.poke(0x100, {1, 2, 3});
    expectStateConformance(tms.c());
    Vdp sms(1);
    sms.cram(4, {0x3F});
    expectStateConformance(sms.c());
    EXPECT_EQ(tms.c().items["Regs"].size, 9);
    EXPECT_EQ(sms.c().items["Regs"].size, 18);
}

TEST(TMS9918A, RestoreChecksCountersAndAnnouncesHeight)
{
    Vdp source(1);
    source.reg(1, 0x90);
    Vdp target(1);
    const size_t formats = target.host.formats.size();
    ASSERT_TRUE(target.c().loadState(captureState(source.c()), 0));
    // The target was at 192 lines, so loading a 224-line state must tell the host about the new
    // height, exactly once.
    EXPECT_EQ(target.host.formats.size(), formats + 1);
    EXPECT_EQ(target.host.formats.back().height, 224);

    struct Bad {
        int32_t line, pixel;
        uint8_t phase;
    };
    // Each row breaks one limit: lines run 0-261, pixels 0-341 and the byte phase is 0 or 1.
    for (Bad bad : {Bad{262, 0, 0}, Bad{-1, 0, 0}, Bad{0, 342, 0}, Bad{0, -3, 0}, Bad{0, 0, 2}}) {
        Vdp wild(1);
        wild.c().lineCounter = bad.line;
        wild.c().pixelCounter = bad.pixel;
        wild.c().bytePhase = bad.phase;
        Vdp fresh(1);
        // A marker byte in the receiving chip. It must survive, which shows the state is checked
        // before anything is copied.
        fresh.poke(0, {0x77});
        EXPECT_FALSE(fresh.c().loadState(captureState(wild.c()), 0));
        EXPECT_EQ(fresh.c().vram[0], 0x77);
        EXPECT_EQ(fresh.c().lineCounter, 0);
    }
}

} // namespace

namespace {

// Whatever a program writes to the ports, every drawing and counter access stays inside the
// chip's memories (the sanitizer build checks each access).
TEST(TMS9918A, WildProgramsStayInBounds)
{
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    for (int personality = 0; personality < 3; ++personality) {
        for (int round = 0; round < 8; ++round) {
            Vdp v(personality ? 1 : 0, personality == 2);
            // The two low bits of round switch the options, so eight rounds run each combination
            // twice.
            v.c().unlimitedSprites = round & 1;
            v.c().nameTableMask = round & 2;
            for (int i = 0; i < 0x4000; ++i) v.c().writeData(next());
            for (int r = 0; r < 16; ++r) v.reg(r, next());
            // The display is forced on again after the random registers so that drawing really
            // runs. There are no expectations here: finishing without an access error is the
            // result.
            v.reg(1, uint8_t(next() | 0x40));
            for (int line = 0; line < 2 * 262; ++line) {
                for (int p = 0; p < 342; ++p) v.c().tick();
                if ((line & 31) == 0) {
                    v.c().writeControl(next());
                    v.c().writeControl(next());
                    v.c().writeData(next());
                    v.c().readData();
                }
            }
            v.c().readStatus();
        }
    }
}

} // namespace
