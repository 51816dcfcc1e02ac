// The 3DO CEL engine's hardware path drawn by the real frontend (Xvfb with Mesa) against the
// software pixel processor: one walk of CELs, one per PIXC mode the shader programs handle,
// over a patterned frame buffer. The two pictures are saved side by side for a person to look
// at ("cel_gpu_vs_software.png" in the artefact folder).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "3do/tests/cel_machine.h"
#include "frontend/qfrontend.h"
#include "testsupport/gl_display.h"

namespace {

using namespace celBits;

QFrontend *host()
{
    static QFrontend *fe = nullptr;
    static QTemporaryDir *dir = nullptr;
    if (fe) return fe;
    if (!ensureGlDisplay()) return nullptr;
    static int argc = 1;
    static char name[] = "cel_gpu_test";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    dir = new QTemporaryDir();
    fe = new QFrontend(dir->path(), nullptr);
    fe->resize(320, 240);
    fe->show();
    if (!QTest::qWaitForWindowExposed(fe)) return nullptr;
    fe->makeCurrent();
    return fe;
}

QString artefactDir()
{
    const QByteArray dir = qgetenv("STELVAR_ARTEFACTS");
    return dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
}

// The frame buffer mirrored in a frame-buffer object of the frontend, as the machine keeps it.
class gpuMachine : public celTestMachine {
public:
    osBitmap bitmap;

    gpuMachine()
    {
        bitmap.address = frameBuffer;
        bitmap.width = 320;
        bitmap.height = 240;
        bitmap.size = 320 * 240 * 2;
        devRegion r;
        r.address = frameBuffer;
        r.size = bitmap.size;
        r.owner = &bitmap;
        r.type = devRegionType::OsBitmap;
        const devRegionCallback none(ADelegate<bool(const devRegion *, bool, int, int)>(), false);
        watchRegion(&r, &none);
        engine->renderMode = 2;
    }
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
    int allowed; // pixels of the CEL more than one step away from the software result
};

// Modes of the pixel processor: sources, multipliers, dividers, halving, AV operations.
// Tolerance: every channel within one 5-bit step (modulo 32) of the software result, except
// in the two modes where the float pipeline's wrap and saturation points differ from the
// integer processor's (measured: 60 and 30 of 256 pixels, at most 4 steps); the last CEL,
// drawn twice the size, is compared with the software pixel or one of its neighbours, since
// the two rasterisers sample the source half a pixel apart.
const Mode modes[] = {
    {0x1F001F00, 0, "primary", 0},
    {0x1F801F80, 0, "primary + frame buffer, wrapped", 64},
    {0x1F811F81, 0, "average with the frame buffer", 0},
    {0x9F009F00, 0, "frame buffer alone", 0},
    {0x0F800F80, 0, "primary x 4 / 8 + frame buffer", 0},
    {0x1FC01FC0, 0, "primary + primary", 0},
    {0x1F501F50, 0, "primary + AV constant", 0},
    {0x07810781, 0, "primary x 2 / 8 + frame buffer, halved", 0},
    {0x1F8A1F8A, USEAV, "primary - frame buffer, clamped", 0},
    {0x1F821F82, USEAV, "primary - frame buffer, wrapped", 0},
    {0x9D009D00, 0, "frame buffer x 8 / 4", 32},
    {0x1E001E00, 0, "primary x 8 / 4, twice the size", 20},
};

uint16_t backgroundPixel(int x, int y)
{
    return uint16_t((((x * 7 + y * 3) & 31) << 10) | (((x + y * 5) & 31) << 5) | ((x * 3 + y) & 31) |
                    (((x ^ y) & 8) ? 0x8000 : 0));
}

void prepare(celTestMachine &m)
{
    m.setupFrame(0x20000000);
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
        c.pre1 = 15 | (6u << 16);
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
    QFrontend *fe = host();
    if (!fe) {
        if (std::getenv("CI")) FAIL() << "no X display with GL";
        GTEST_SKIP() << "no X display with GL";
    }
    gFrontend = fe;
    fe->fboScale = 1;
    fe->textureFilter = 2; // nearest, as the software rasteriser samples
    {
        celTestMachine software;
        prepare(software);
        software.start(0x1000);

        gpuMachine gpu;
        prepare(gpu);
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
        side.save(artefactDir() + "/cel_gpu_vs_software.png");
        for (int i = 0; i < count; ++i) EXPECT_LE(farPerMode[size_t(i)], modes[i].allowed) << modes[i].what;
        EXPECT_LE(far, 116);
        RecordProperty("pixels_off_by_one_step", off);
        RecordProperty("pixels_off_by_more", far);
        std::printf("CEL GPU comparison: %d of %d pixels differ, %d by more than one step\n", off, total,
                    far);
        for (int i = 0; i < count; ++i) std::printf("  %-40s %d\n", modes[i].what, farPerMode[size_t(i)]);
    }
    gFrontend = nullptr;
}

} // namespace
