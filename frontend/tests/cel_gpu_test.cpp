// The 3DO CEL engine's hardware path drawn by the real frontend (Xvfb with Mesa) against the
// software pixel processor: one walk of CELs, one per PIXC mode the shader programs handle,
// over a patterned frame buffer. The two pictures are saved side by side for a person to look
// at ("cel_gpu_vs_software.png" in the artefact folder).
#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "3do/platform/platform_3do.h"
#include "3do/platform/tests/os_screen_table.h"
#include "3do/tests/cel_machine.h"
#include "frontend/qfrontend.h"
#include "frontend/tests/gl_window_host.h"
#include "testsupport/recording_frontend.h"

namespace {

using namespace celBits;

TestFrontend *host()
{
    return sharedTestWindow(320, 240);
}

// The frame buffer mirrored in a frame-buffer object of the frontend, as the machine keeps it.
class gpuMachine : public celMirroredMachine {
public:
    ~gpuMachine() override
    {
        if (bitmap.hasFBO) gFrontend->xDeleteFBO(bitmap.fbo);
    }
    int notify(Device *, int code, void *data) override
    {
        osBitmap *b = static_cast<osBitmap *>(data);
        if (code == devNotify::BitmapInUse && !b->hasFBO) {
            b->fbo = gFrontend->xCreateFBO(b->width, b->height);
            b->hasFBO = b->fbo >= 0;
            const AData rgba = engine->readFrameBuffer(b->address, b->width, 0, 0, b->width, b->height);
            gFrontend->xWriteFBO(b->fbo, 0, 0, b->width, b->height,
                                 reinterpret_cast<const uint32_t *>(rgba.data()), 0, 0);
        }
        return 0;
    }
};

struct Mode {
    uint32_t pixc;
    uint32_t extraFlags;
    const char *what;
    int allowed; // pixels of the CEL more than one step away, with the low bits cleared
};

// Modes of the pixel processor: sources, multipliers, dividers, halving, AV operations.
// Tolerance: every channel within one 5-bit step (modulo 32) of the software result; the last
// CEL, drawn twice the size, is compared with the software pixel or one of its neighbours,
// since the two rasterisers sample the source half a pixel apart.
//
// The comparison runs twice: with the LSB modes that keep the low bit of both sources (output
// control bits 23-22 for the frame buffer, PRE1 bits 13-12 for the CEL), where every mode is
// within the tolerance, and with the modes that clear it. The processor replaces blue bit 0 of
// each source before it multiplies and adds; the programs have no such operation (they scale
// and add the sampled values linearly, and only the result is wrapped or saturated), so where
// a source is multiplied or two are added the GPU keeps up to (multiplier) steps of blue
// more: "allowed" counts those pixels (measured: 60 and 30 of 256, at most 4 steps).
const Mode modes[] = {
    {0x1F001F00, 0, "primary", 0},
    {0x1F801F80, 0, "primary + frame buffer, saturated", 64},
    {0x1F811F81, 0, "average with the frame buffer", 0},
    {0x9F009F00, 0, "frame buffer alone", 0},
    {0x0F800F80, 0, "primary x 4 / 8 + frame buffer", 0},
    {0x1FC01FC0, 0, "primary + primary", 0},
    {0x1F501F50, 0, "primary + AV constant", 0},
    {0x07810781, 0, "primary x 2 / 8 + frame buffer, halved", 0},
    {0x1F8A1F8A, USEAV, "primary - frame buffer, wrapped", 0},
    {0x1F821F82, USEAV, "primary - frame buffer, clamped", 0},
    {0x9D009D00, 0, "frame buffer x 8 / 4", 32},
    {0x1E001E00, 0, "primary x 8 / 4, twice the size", 20},
};

uint16_t backgroundPixel(int x, int y)
{
    return uint16_t((((x * 7 + y * 3) & 31) << 10) | (((x + y * 5) & 31) << 5) | ((x * 3 + y) & 31) |
                    (((x ^ y) & 8) ? 0x8000 : 0));
}

// keepLsb: both sources keep their low bit (LSB mode 1) instead of clearing it (mode 0).
void prepare(celTestMachine &m, bool keepLsb)
{
    m.setupFrame(keepLsb ? 0x20400000 : 0x20000000);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) m.setPixel(x, y, backgroundPixel(x, y));
    // A 16 x 16 uncoded 16-bit source: a colour ramp.
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c)
            m.put16(0x8000 + r * 32 + c * 2, uint16_t(((c * 2) << 10) | ((r * 2) << 5) | ((c + r) & 31)));
    const int count = int(sizeof modes / sizeof modes[0]);
    for (int i = 0; i < count; ++i) {
        celCcb c;
        c.source = 0x8000;
        c.x = 12 + (i % 6) * 50;
        c.y = 20 + (i / 6) * 60;
        c.pre0 = 6 | UNCODED | (15u << 6);
        c.pre1 = 15 | (6u << 16) | (keepLsb ? 1u << 12 : 0);
        c.pixc = modes[i].pixc;
        c.flags |= modes[i].extraFlags;
        // Every CEL twice the size: the scaled path as well.
        if (i == count - 1) {
            c.hdx = 2 << 20;
            c.vdy = 2 << 16;
            c.y = 150;
        }
        if (i + 1 < count) {
            c.flags &= ~LAST;
            c.next = 0x1000 + uint32_t(i + 1) * 0x80;
        }
        m.writeCcb(0x1000 + uint32_t(i) * 0x80, c);
    }
}

QRgb rgbOf(uint16_t p)
{
    const auto wide = [](int v) { return (v << 3) | (v >> 2); };
    return qRgb(wide((p >> 10) & 31), wide((p >> 5) & 31), wide(p & 31));
}

TEST(celGpu, hardwarePathMatchesThePixelProcessor)
{
    TestFrontend *fe = host();
    if (!fe) {
        if (std::getenv("CI")) FAIL() << "no X display with GL";
        GTEST_SKIP() << "no X display with GL";
    }
    fe->fboScale = 1;
    fe->textureFilter = 2; // nearest, as the software rasteriser samples
    for (bool keepLsb : {false, true}) {
        SCOPED_TRACE(keepLsb ? "low bits kept" : "low bits cleared");
        celTestMachine software;
        prepare(software, keepLsb);
        software.start(0x1000);

        gpuMachine gpu;
        prepare(gpu, keepLsb);
        gpu.start(0x1000);
        ASSERT_TRUE(gpu.bitmap.hasFBO);
        EXPECT_EQ(gpu.engine->softwareFallbacks, 0);
        std::vector<uint32_t> drawn(320 * 240, 0);
        fe->xReadFBO(gpu.bitmap.fbo, 0, 0, 320, 240, drawn.data(), 0);

        // Per pixel, the largest channel difference in 5-bit steps; counted per mode's square.
        QImage side(640, 240, QImage::Format_RGB32);
        int far = 0, off = 0, total = 0;
        const int count = int(sizeof modes / sizeof modes[0]);
        std::vector<int> farPerMode(size_t(count), 0);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint16_t s = software.pixel(x, y);
                const uint32_t g = drawn[size_t(y) * 320 + size_t(x)];
                const uint16_t h = uint16_t(((g >> 3) & 31) << 10 | ((g >> 11) & 31) << 5 | ((g >> 19) & 31));
                side.setPixel(x, y, rgbOf(s));
                side.setPixel(320 + x, y, rgbOf(h));
                // Channels are compared modulo 32: where the processor wraps a sum, a float result a
                // hair below the wrap point lands at the other end of the range.
                const auto distance = [](uint16_t a, uint16_t b) {
                    int worst = 0;
                    for (int shift : {0, 5, 10}) {
                        const int d = std::abs(int((a >> shift) & 31) - int((b >> shift) & 31));
                        worst = std::max(worst, std::min(d, 32 - d));
                    }
                    return worst;
                };
                int worst = distance(s, h);
                const bool scaled = x >= 262 && x < 294 && y >= 150 && y < 182;
                for (int dy = -1; scaled && worst > 1 && dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        worst = std::min(worst, distance(software.pixel(x + dx, y + dy), h));
                ++total;
                if (worst > 0) ++off;
                if (worst > 1) {
                    ++far;
                    for (int i = 0; i < count; ++i) {
                        const int cx = 12 + (i % 6) * 50, cy = i == count - 1 ? 150 : 20 + (i / 6) * 60;
                        const int size = i == count - 1 ? 32 : 16;
                        if (x >= cx && x < cx + size && y >= cy && y < cy + size) ++farPerMode[size_t(i)];
                    }
                }
            }
        side.save(artefactDir() +
                  (keepLsb ? "/cel_gpu_vs_software_lsb_kept.png" : "/cel_gpu_vs_software.png"));
        for (int i = 0; i < count; ++i) {
            // The scaled CEL's allowance is the rasterisers'; the others' the cleared low bits'.
            const int allowed = keepLsb && i + 1 < count ? 0 : modes[i].allowed;
            EXPECT_LE(farPerMode[size_t(i)], allowed) << modes[i].what;
        }
        EXPECT_LE(far, keepLsb ? 20 : 116);
        RecordProperty(keepLsb ? "lsb_kept_pixels_off_by_more" : "pixels_off_by_more", far);
        std::printf("CEL GPU comparison, low bits %s: %d of %d pixels differ, %d by more than one step\n",
                    keepLsb ? "kept" : "cleared", off, total, far);
        for (int i = 0; i < count; ++i) std::printf("  %-40s %d\n", modes[i].what, farPerMode[size_t(i)]);
    }
}

// ---- the whole machine in the hardware render mode ----

constexpr uint32_t screenBuffer = 0x200000; // the boot program's frame buffer: 320 x 240

uint16_t memoryPixel(const platform3DO &m, int x, int y)
{
    const uint32_t a = screenBuffer + uint32_t(y >> 1) * 1280 + uint32_t(y & 1) * 2 + uint32_t(x) * 4;
    return reinterpret_cast<const uint16_t *>(m.memory)[(a >> 1) ^ 1];
}

// Runs the benchmark's boot program (a walk of one 16 x 16 CEL drawn four times enlarged at
// (100, 80), over and over) for 14 fields; after the sixth the test stores a green band into
// lines 200 and 201 through the processor's bus, the way the program itself would.
void runBootProgram(platform3DO &m)
{
    for (int frame = 0; frame < 14; ++frame) {
        m.runFrame();
        if (frame == 5)
            for (uint32_t x = 0; x < 320; ++x) m.write32(screenBuffer + 100 * 1280 + x * 4, 0x03E003E0);
    }
}

// The boot program sets up no kernel; a synthetic kernel item table lists its frame buffer as
// the operating system's screen, so that in render mode 2 the machine mirrors it in a
// frame-buffer object, the CEL engine draws into that object on the GPU, the processor's
// stores reach it as uploads, and reads of it by the processor download it again. The picture
// in memory after the final download must match the software render's (the tolerance is
// stated below).
TEST(celGpu, machineInHardwareModeMatchesSoftware)
{
    TestFrontend *fe = host();
    if (!fe) {
        if (std::getenv("CI")) FAIL() << "no X display with GL";
        GTEST_SKIP() << "no X display with GL";
    }
    std::ifstream in(std::string(BOOT_PROGRAM_DIR) + "/boot_busy.bin", std::ios::binary);
    std::vector<uint8_t> bios{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bios.size(), 100u);
    fe->attach(1, std::move(bios));
    fe->fboScale = 1;
    fe->textureFilter = 2;

    std::vector<uint16_t> software(320 * 240);
    {
        platform3DO m;
        runBootProgram(m);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) software[size_t(y) * 320 + size_t(x)] = memoryPixel(m, x, y);
    }
    // The software render itself: the CEL's red square over the fill, the band below it.
    EXPECT_EQ(software[size_t(80) * 320 + 100] & 0x7C00, 0x7C00);
    EXPECT_EQ(software[size_t(200) * 320 + 7], 0x03E0);

    auto m = std::make_unique<platform3DO>();
    m->setOption(platform3DO::OptionRender, 2); // hardware
    // "Low Accuracy" off: processor reads of the screen download it.
    m->setOption(platform3DO::OptionLowAccuracy, 0);
    addOsScreen(*m, screenBuffer, 320, 240);
    runBootProgram(*m);
    ASSERT_EQ(m->trackedBitmaps.count(), 1);
    osBitmap &screen = *static_cast<osBitmap *>(m->trackedBitmaps[0].owner);
    ASSERT_TRUE(screen.hasFBO);
    EXPECT_FALSE(screen.synced); // the last walk drew into the object only
    EXPECT_EQ(m->celEngine->softwareFallbacks, 0);
    EXPECT_GT(m->celEngine->celCount, 0);
    // Memory under the CEL still holds the fill until something needs it.
    EXPECT_NE(memoryPixel(*m, 100, 80), software[size_t(80) * 320 + 100]);
    // What the window shows: the display processor drawing the field from the object.
    fe->platform = m.get();
    const QImage shown = fe->grabScreen(true);
    fe->platform = nullptr;

    // A processor read of the screen brings memory up to date.
    const uint32_t word = m->read32(screenBuffer + 40 * 1280 + 100 * 4);
    EXPECT_TRUE(screen.synced);
    EXPECT_EQ(word >> 16, software[size_t(80) * 320 + 100]);
    m->syncBitmaps(false);

    // Outside the CEL's square every pixel must be the same (the fill, the band: uploads and
    // downloads are exact). Inside it, each pixel is compared with the software pixel and its
    // eight neighbours, since the two rasterisers sample an enlarged source half a pixel apart:
    // the best of them must lie within one 5-bit step in every channel with the same P bit.
    const auto distance = [](uint16_t a, uint16_t b) {
        int worst = (a ^ b) & 0x8000 ? 32 : 0;
        for (int shift : {0, 5, 10})
            worst = std::max(worst, std::abs(int((a >> shift) & 31) - int((b >> shift) & 31)));
        return worst;
    };
    QImage side(960, 240, QImage::Format_RGB32);
    side.fill(Qt::black);
    int differ = 0, outside = 0, far = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint16_t s = software[size_t(y) * 320 + size_t(x)], h = memoryPixel(*m, x, y);
            side.setPixel(x, y, rgbOf(s));
            side.setPixel(320 + x, y, rgbOf(h));
            if (s == h) continue;
            ++differ;
            const bool inCel = x >= 100 && x < 164 && y >= 80 && y < 144;
            if (!inCel) {
                ++outside;
                continue;
            }
            int best = 32;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    best = std::min(best, distance(software[size_t(y + dy) * 320 + size_t(x + dx)], h));
            far += best > 1;
        }
    if (!shown.isNull()) {
        const QImage native = shown.convertToFormat(QImage::Format_RGB32).scaled(320, 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) side.setPixel(640 + x, y, native.pixel(x, y));
    }
    side.save(artefactDir() + "/cel_gpu_machine_software_memory_screen.png");
    std::printf("whole machine, hardware render: %d pixels differ (%d outside the CEL), %d beyond the "
                "tolerance\n",
                differ, outside, far);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(far, 0);
    EXPECT_LT(differ, 64 * 64 / 2); // an edge column per enlarged source pixel at most
    m.reset();
}

} // namespace
