// The CEL engine's hardware path as the host sees it: the batch list of a walk into a mirrored
// bitmap, checked field by field on a recording frontend (scissor, textures made once, bleed
// and padding, the second texture, the program and its constants, draw flags, background
// refresh), and the fall-back to drawing in memory when the host cannot make a texture.
#include "3do/gfx_cel_engine.h"
#include "3do/tests/cel_machine.h"
#include "testsupport/recording_frontend.h"

#include <gtest/gtest.h>

namespace {

using namespace celBits;

class TextureHost : public RecordingFrontend {
public:
    struct Texture {
        int width, height;
        std::vector<uint32_t> texels;
    };
    std::vector<Texture> textures; // handle = index
    int scale = 1;
    bool refuse = false;
    int scaleCalls = 0;

    int xCreateTexture(int width, int height, const void *pixels) override
    {
        if (refuse) return -1;
        const auto *p = static_cast<const uint32_t *>(pixels);
        textures.push_back({width, height, std::vector<uint32_t>(p, p + width * height)});
        return int(textures.size()) - 1;
    }
    int xGetTextureScale() override { return scale; }
    int xScaleTexture(uint32_t *dst, const uint32_t *src, int width, int height, int factor) override
    {
        ++scaleCalls;
        for (int y = 0; y < height * factor; ++y)
            for (int x = 0; x < width * factor; ++x)
                dst[y * width * factor + x] = src[(y / factor) * width + x / factor];
        return 0;
    }
    int xGetFBOScale(int) override { return 2; }
};

// A test machine whose frame buffer is a mirrored bitmap with frame-buffer object 5.
class mirroredMachine : public celMirroredMachine {
public:
    int inUse = 0, newer = 0, needed = 0;

    int notify(Device *, int code, void *data) override
    {
        osBitmap *b = static_cast<osBitmap *>(data);
        if (code == devNotify::BitmapInUse) {
            ++inUse;
            b->hasFBO = true;
            b->fbo = 5;
        }
        if (code == devNotify::FboNewer) ++newer;
        if (code == devNotify::MemoryNeeded) ++needed;
        return 0;
    }
};

struct hardwareTest : ::testing::Test {
    TextureHost host;
    mirroredMachine m;
    void SetUp() override { m.setupFrame(); }

    const feDrawList &onlyList()
    {
        EXPECT_EQ(host.drawLists.size(), 1u);
        return host.drawLists.back();
    }
    static std::vector<float> uniform(const feDrawBatch &b, int i)
    {
        const feUniformArray &u = b.uniforms[i];
        return std::vector<float>(b.uniformData.constData() + u.offset,
                                  b.uniformData.constData() + u.offset + (u.shape & 0xFFFF));
    }
};

TEST_F(hardwareTest, oneCelIsOneBatchIntoTheObject)
{
    m.put4x4(0x1000);
    m.writeCcb(0x300, cel4x4(0x1000, 10, 20));
    m.start(0x300);
    EXPECT_EQ(m.pixel(10, 20), 0); // memory untouched
    const feDrawList &list = onlyList();
    EXPECT_EQ(list.toScreen, 0);
    EXPECT_EQ(list.target, 5u);
    EXPECT_EQ(list.clipX, 0);
    EXPECT_EQ(list.clipY, 0);
    EXPECT_EQ(list.clipWidth, 320);
    EXPECT_EQ(list.clipHeight, 240);
    ASSERT_EQ(list.batches.count(), 1);
    const feDrawBatch &b = list.batches[0];
    EXPECT_EQ(b.useScreenTexture, 0);
    EXPECT_EQ(b.rebindTarget, 0);
    ASSERT_EQ(b.textureKinds.count(), 2);
    EXPECT_EQ(b.textureKinds[0], 0);
    EXPECT_EQ(b.textureKinds[1], 1);
    EXPECT_EQ(b.textureHandles[0], 0);
    EXPECT_EQ(b.textureHandles[1], 5);
    // A CEL that never reads the frame buffer was pre-processed while decoding: the simple
    // program with its one parameter pair.
    ASSERT_EQ(host.programNames.size(), 2u);
    EXPECT_EQ(host.programNames[1], "pproc_3do_lite");
    EXPECT_EQ(b.program, 101);
    EXPECT_EQ(b.flags, 8);
    ASSERT_EQ(b.primitives.count(), 1);
    EXPECT_EQ(b.primitives[0].flags, 1);
    ASSERT_EQ(b.vertices.count(), 12);
    const double expected[12][2] = {{10, 20}, {14, 20}, {14, 24}, {10, 24}, {0, 0},   {4, 0},
                                    {4, 4},   {0, 4},   {10, 20}, {14, 20}, {14, 24}, {10, 24}};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(b.vertices[i].x, expected[i][0]) << i;
        EXPECT_EQ(b.vertices[i].y, expected[i][1]) << i;
    }
    ASSERT_EQ(b.uniforms.count(), 1);
    EXPECT_EQ(b.uniforms[0].shape, 0x10002);
    EXPECT_EQ(host.uniformNames[size_t(b.uniforms[0].location - 1)], "xMods");
    EXPECT_EQ(uniform(b, 0), (std::vector<float>{0, 0}));
    // One 4 x 4 texture, colours widened by 3 bits, opaque.
    ASSERT_EQ(host.textures.size(), 1u);
    EXPECT_EQ(host.textures[0].width, 4);
    EXPECT_EQ(host.textures[0].texels[0], 0xFF000000u | (0x1001u & 31) << 19 | ((0x1001u >> 10) & 31) << 3);
    EXPECT_EQ(m.newer, 1);
}

TEST_F(hardwareTest, sameImageTwiceMakesOneTextureAndRefreshesTheBackground)
{
    m.put4x4(0x1000);
    m.writeCcb(0x300, cel4x4(0x1000, 10, 20, 0x400));
    m.writeCcb(0x400, cel4x4(0x1000, 10, 20, 0x500));
    m.writeCcb(0x500, cel4x4(0x1000, 100, 20));
    m.start(0x300);
    const feDrawList &list = onlyList();
    ASSERT_EQ(list.batches.count(), 3);
    EXPECT_EQ(host.textures.size(), 1u);
    EXPECT_EQ(list.batches[0].rebindTarget, 0);
    EXPECT_EQ(list.batches[1].rebindTarget, 1);
    EXPECT_EQ(list.batches[2].rebindTarget, 0);
}

TEST_F(hardwareTest, drawFlagsByOrientation)
{
    struct Case {
        uint32_t allowed;
        int flags;
    } cases[] = {{ACW | ACCW, 8}, {ACW, 11}, {ACCW, 9}};
    for (const Case &k : cases) {
        host.drawLists.clear();
        m.put4x4(0x1000);
        celCcb c = cel4x4(0x1000, 10, 20);
        c.flags = (c.flags & ~(ACW | ACCW)) | k.allowed;
        m.writeCcb(0x300, c);
        m.start(0x300);
        ASSERT_EQ(host.drawLists.size(), 1u);
        EXPECT_EQ(host.drawLists[0].batches[0].flags, k.flags) << k.allowed;
    }
}

TEST_F(hardwareTest, constantsPerPixc)
{
    struct Case {
        uint32_t pixc;
        uint32_t output;
        std::vector<std::pair<int, float>> mods;      // index, value
        std::vector<std::pair<int, float>> constants; // vector index (x of the three), value
    } cases[] = {
        // Primary x 8 / 8 plus the frame buffer, both halves: fixed to half 0, constant
        // multiplier 1, divider 0.75.
        {0x1F801F80,
         0x20000000,
         {{18, 0}, {19, 0}, {1, 0.3f}, {3, 0}, {4, 1}, {8, 1}, {6, 1}, {21, 1}, {20, 0}},
         {{1, 1.0f}, {2, 0.75f}}},
        // Output register bits 31-30 = 01: P bit 1 everywhere.
        {0x1F801F80, 0x40000000, {{21, 0.6f}}, {}},
        // Frame buffer as first source, halved, per-pixel multipliers (select 2) in the low
        // half; the image has no second texture, so its first pixel picks the half.
        {0x1F00C001, 0x21000000, {{18, 0}, {1, 1}, {2, 1}, {3, 1}, {7, 1}, {12, 0}, {22, 1}, {23, 0}}, {}},
        // Second source 1 in the low half: the constant from bits 5-1.
        {0x1F801F5E, 0x20000000, {{4, 0}, {13, 1}}, {{3, 15 * 0.03125f}}},
    };
    for (const Case &k : cases) {
        host.drawLists.clear();
        m.put4x4(0x1000);
        celCcb c = cel4x4(0x1000, 10, 20);
        c.pixc = k.pixc;
        m.writeCcb(0x300, c);
        m.engine->writeRegister(0x10, k.output);
        m.start(0x300);
        ASSERT_EQ(host.drawLists.size(), 1u);
        const feDrawBatch &b = host.drawLists[0].batches[0];
        EXPECT_EQ(b.program, 100) << std::hex << k.pixc << " " << k.output;
        ASSERT_EQ(b.uniforms.count(), 2);
        EXPECT_EQ(b.uniforms[0].shape, 0x30018);
        EXPECT_EQ(b.uniforms[1].shape, 0x10018);
        EXPECT_EQ(host.uniformNames[size_t(b.uniforms[0].location - 1)], "xConstants");
        EXPECT_EQ(host.uniformNames[size_t(b.uniforms[1].location - 1)], "xMods");
        const std::vector<float> constants = uniform(b, 0), mods = uniform(b, 1);
        for (auto [i, v] : k.mods)
            EXPECT_FLOAT_EQ(mods[size_t(i)], v) << std::hex << k.pixc << " mod " << std::dec << i;
        for (auto [i, v] : k.constants)
            EXPECT_FLOAT_EQ(constants[size_t(3 * i)], v) << std::hex << k.pixc << " constant " << i;
    }
}

TEST_F(hardwareTest, bleedAndPadding)
{
    // Transparent pixels take their first opaque neighbour's colour and stay transparent;
    // bled pixels are no neighbours.
    uint32_t row[4] = {0x80000000u, 0x1234, 0x80000000u, 0x80000000u};
    gfxCELEngine::bleedTransparent(4, 1, row);
    EXPECT_EQ(row[0], 0x80001234u);
    EXPECT_EQ(row[2], 0x80001234u); // from the left
    EXPECT_EQ(row[3], 0x80000000u); // its only neighbour is bled
    uint32_t square[9] = {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u,
                          0x80000000u, 0x80000000u, 0x80000000u, 0x0042};
    gfxCELEngine::bleedTransparent(3, 3, square);
    EXPECT_EQ(square[4], 0x80000042u); // below-right comes before the others
    EXPECT_EQ(square[0], 0x80000000u);

    // A 1 x 1 image: a 2 x 2 texture, the column and row copied once; primitive value 0.
    m.put16(0x1000, 0x7C00);
    celCcb c = cel4x4(0x1000, 10, 20);
    c.pre0 = 6 | UNCODED; // one row
    c.pre1 = 0 | (1u << 12);
    m.writeCcb(0x300, c);
    m.start(0x300);
    ASSERT_EQ(host.textures.size(), 1u);
    EXPECT_EQ(host.textures[0].width, 2);
    EXPECT_EQ(host.textures[0].height, 2);
    for (uint32_t t : host.textures[0].texels) EXPECT_EQ(t, 0xFF0000F8u);
    EXPECT_EQ(onlyList().batches[0].primitives[0].flags, 0);
}

TEST_F(hardwareTest, codedCelGetsASecondTextureAndThreeUnits)
{
    // Coded 8 bits: the multipliers and P bit vary per pixel.
    for (uint32_t i = 0; i < 16; ++i) m.put8(0x1000 + i, uint8_t(i * 37));
    for (int i = 0; i < 32; ++i) m.engine->writeRegister(0x80 + 4 * uint32_t(i / 2), 0x7FFF7FFF);
    celCcb c = cel4x4(0x1000, 10, 20);
    c.pre0 = 5 | (3u << 6); // coded 8 bits, 4 rows
    c.pre1 = 3 | (0u << 24);
    m.writeCcb(0x300, c);
    m.start(0x300);
    ASSERT_EQ(host.textures.size(), 2u);
    const feDrawBatch &b = onlyList().batches[0];
    ASSERT_EQ(b.textureKinds.count(), 3);
    EXPECT_EQ(b.textureHandles[2], 1);
    EXPECT_EQ(b.vertices.count(), 16);
    EXPECT_EQ(b.flags, 12);
}

TEST_F(hardwareTest, scaledTexturesGoThroughTheScaler)
{
    host.scale = 2;
    m.put4x4(0x1000);
    m.writeCcb(0x300, cel4x4(0x1000, 10, 20));
    m.start(0x300);
    EXPECT_EQ(host.scaleCalls, 1);
    ASSERT_EQ(host.textures.size(), 1u);
    EXPECT_EQ(host.textures[0].width, 8);
    const feDrawBatch &b = onlyList().batches[0];
    EXPECT_EQ(b.vertices[6].x, 8); // image corners scaled
    EXPECT_EQ(b.vertices[6].y, 8);
}

TEST_F(hardwareTest, refusedTextureDrawsInMemory)
{
    host.refuse = true;
    m.put4x4(0x1000);
    m.writeCcb(0x300, cel4x4(0x1000, 10, 20));
    m.start(0x300);
    for (const feDrawList &list : host.drawLists)
        for (const feDrawBatch &b : list.batches)
            for (int h : b.textureHandles) EXPECT_GE(h, 0);
    EXPECT_EQ(m.engine->softwareFallbacks, 1);
    EXPECT_EQ(m.pixel(10, 20), 0x1001);
    EXPECT_GE(m.needed, 1);
    EXPECT_TRUE(m.bitmap.uploadPending);
}

TEST_F(hardwareTest, frameBufferSourceTextureIsDrawnAtOnce)
{
    // A 16-bit LRFORM CEL whose source lies in DRAM: a texture read from memory.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            m.put16(0x4000 + uint32_t(y >> 1) * 16 + uint32_t(y & 1) * 2 + uint32_t(x) * 4, 0x03E0);
    celCcb c = cel4x4(0x4000, 10, 20);
    c.pre0 = 6 | (1u << 6); // 2 line pairs
    c.pre1 = 3 | (2u << 16) | LRFORM;
    m.writeCcb(0x300, c);
    m.start(0x300);
    ASSERT_EQ(host.drawLists.size(), 1u);
    ASSERT_EQ(host.textures.size(), 1u);
    EXPECT_EQ(host.textures[0].texels[0], 0x0000F800u);
    const feDrawBatch &b = host.drawLists[0].batches[0];
    EXPECT_EQ(b.flags, 12);
    ASSERT_EQ(b.textureKinds.count(), 3);
    EXPECT_EQ(b.textureKinds[2], 0);
    // The same source again hits the cached texture.
    m.start(0x300);
    EXPECT_EQ(host.textures.size(), 1u);
}

} // namespace
