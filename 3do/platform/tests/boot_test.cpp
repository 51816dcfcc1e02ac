// Whole-machine boot: a program assembled from tests/asm runs from the BIOS slot of a synthetic
// ROM, builds a picture with the CPU, the display list processor and the CEL engine, and the
// pictures and sound that reach the host are compared with values recorded once. On a picture
// mismatch the field is saved as a PNG for a person to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "3do/platform/platform_3do.h"
#include "3do/platform/tests/machine_host.h"
#include "testsupport/state_conformance.h"
#include "testsupport/synthetic_media.h"

namespace {

std::vector<uint8_t> program(const char *name)
{
    std::ifstream in(std::string(BOOT_PROGRAM_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint64_t fnv(const uint8_t *data, size_t n, uint64_t hash = 1469598103934665603ull)
{
    for (size_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

uint64_t pictureHash(const RecordingFrontend &host)
{
    const RecordingFrontend::Screen *screen = host.screenAt(0);
    return screen ? fnv(screen->picture.data(), screen->picture.size()) : 0;
}

// The audio frames as the machine pushed them: the first channel's 16 bits low.
std::vector<uint32_t> frames(const RecordingFrontend &host)
{
    std::vector<uint32_t> out(host.audio.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(uint16_t(host.audio[2 * i])) | uint32_t(uint16_t(host.audio[2 * i + 1])) << 16;
    return out;
}

uint64_t audioHash(const RecordingFrontend &host)
{
    return fnv(reinterpret_cast<const uint8_t *>(host.audio.data()), host.audio.size() * 2);
}

// 16-bit stereo at 44100 Hz, left channel first, for a person to listen to.
void writeWav(const char *path, const std::vector<uint32_t> &samples)
{
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return;
    const uint32_t dataBytes = uint32_t(samples.size() * 4);
    auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    put32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(dataBytes);
    for (uint32_t s : samples) {
        put16(uint16_t(s >> 16));
        put16(uint16_t(s));
    }
    std::fclose(f);
}

class bootTest : public ::testing::Test {
protected:
    RecordingFrontend host;
    std::unique_ptr<platform3DO> machine;

    void SetUp() override
    {
        const std::vector<uint8_t> code = program("boot_draw.bin");
        ASSERT_GT(code.size(), 100u);
        host.media[1].bytes = biosImage(code);
        synth::OperaVolume volume;
        volume.root.files.push_back({"data", synth::countingBytes(6000, 0x10000)});
        host.media[0].bytes = synth::buildOperaVolume(volume);
        machine = std::make_unique<platform3DO>();
    }
};

TEST_F(bootTest, drawsAndLearnsTheKernel)
{
    for (int i = 0; i < 6; ++i) machine->runFrame();
    platform3DO &m = *machine;
    EXPECT_EQ(m.os.KernelBase, 0x4000u);
    // The disc's first sector, moved by the XBUS DMA: byte i at 0x40000 + i as the ARM reads it.
    const std::vector<uint8_t> &disc = host.media[0].bytes;
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(m.read8(0x40000 + i), disc[i]) << i;
    EXPECT_EQ(m.read8(0x40000 + 2048), 0);
    EXPECT_EQ(m.arm.cpsr & 0x1F, 0x10u);
    // The task "IdleTask" was created at the loop the program waits in: the slices skip it.
    EXPECT_EQ(m.os.IdleTask, m.arm.gpr[15]);
    EXPECT_EQ(m.os.IdleTask >> 20, 0x030u);
    EXPECT_EQ(m.celEngine->state, gfxCELEngine::stateIdle);
    EXPECT_GE(host.presents.size(), 1u);
    const RecordingFrontend::Screen *screen = host.screenAt(0);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->format.width, 320);
    EXPECT_EQ(screen->format.height, 240);

    // The CEL at (100, 80): pixel (x, y) of the CEL holds 0x7C00 | (index of its word).
    const uint16_t celPixel =
        reinterpret_cast<const uint16_t *>(m.memory)[((0x200000 + 40 * 1280 + 100 * 4) >> 1) ^ 1];
    EXPECT_EQ(celPixel & 0x7FFF, 0x7C00);
    // Inside the CEL the picture has no green; around it the filled pattern.
    int celColoured = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            celColoured += (host.pixel(0, x, y) & 0xFFFF) == (host.pixel(0, 108, 88) & 0xFFFF);
    EXPECT_GE(celColoured, 16);
    EXPECT_LT(celColoured, 600);
    const uint32_t inside = host.pixel(0, 108, 88);
    EXPECT_GT(inside & 0xFF, 0x80u) << std::hex << inside;
    EXPECT_LT((inside >> 8) & 0xFF, 0x40u) << std::hex << inside;

    const uint64_t picture = pictureHash(host);
    const uint64_t expectedPicture = 0xe280048a916321b4ull;
    if (picture != expectedPicture) host.savePng("boot_draw_field.png", 0);
    EXPECT_EQ(picture, expectedPicture) << std::hex << "picture hash " << picture;
    const std::vector<uint32_t> samples = frames(host);
    EXPECT_NEAR(double(samples.size()), 6 * 0x40000 * 9.0 / 2551, 8);
    // The DSP's sawtooth: the left channel climbs by 0x123 a sample, the right one is its negation.
    ASSERT_GT(samples.size(), 100u);
    int steps = 0;
    for (size_t i = samples.size() - 50; i < samples.size(); ++i) {
        const uint32_t s = samples[i], previous = samples[i - 1];
        EXPECT_EQ(uint16_t((s >> 16) + s), 0) << std::hex << s;
        steps += uint16_t((s >> 16) - (previous >> 16)) == 0x123;
    }
    EXPECT_EQ(steps, 50);
    const uint64_t audio = audioHash(host);
    if (audio != 0xed704859221b07acull) writeWav("boot_draw_audio.wav", samples);
    EXPECT_EQ(audio, 0xed704859221b07acull) << std::hex << "audio hash " << audioHash(host);
}

// The program's display list spends the field's 16 lines above the picture on the background,
// so each of the 240 visible rows shows the frame-buffer line of the same number through the
// CLUT ramp, the bottom rows 224-239 too.
TEST_F(bootTest, everyVisibleRowShowsItsFrameBufferLine)
{
    for (int i = 0; i < 6; ++i) machine->runFrame();
    const platform3DO &m = *machine;
    const vdlp3DO &vdlp = *m.vdlp;
    ASSERT_EQ(vdlp.visibleLines(), 240);
    const uint16_t *halves = reinterpret_cast<const uint16_t *>(m.memory);
    int wrong = 0, lastWrongRow = -1, litAtBottom = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t address =
                0x200000 + uint32_t(y >> 1) * 1280 + uint32_t(y & 1) * 2 + uint32_t(x) * 4;
            const uint32_t want = vdlpPixelToRgb888(halves[(address >> 1) ^ 1], vdlp.clutR, vdlp.clutG,
                                                    vdlp.clutB, vdlp.background, false);
            const uint32_t shown = host.pixel(0, x, y);
            if (shown != want) {
                ++wrong;
                lastWrongRow = y;
            }
            if (y >= 224) litAtBottom += shown != 0;
        }
    if (wrong) host.savePng("boot_draw_rows.png", 0);
    EXPECT_EQ(wrong, 0) << "last wrong row " << lastWrongRow;
    EXPECT_GT(litAtBottom, 16 * 320 * 9 / 10);
}

// The DSP on its worker and the CEL engine in its multitask mode give the same picture, as many
// samples and the same sawtooth (the worker computes ahead, so the samples around the moment the
// program is loaded may differ).
TEST_F(bootTest, workerThreadsChangeNothing)
{
    for (int i = 0; i < 6; ++i) machine->runFrame();
    const uint64_t picture = pictureHash(host);
    const size_t samples = frames(host).size();
    machine.reset();
    RecordingFrontend threadedHost;
    threadedHost.media = host.media;
    machine = std::make_unique<platform3DO>();
    machine->setOption(platform3DO::OptionMultiTaskDSP, 1);
    machine->setOption(platform3DO::OptionMultiTaskCEL, 1);
    machine->celEngine->workerMinWork = 0; // every walk on the worker, however small
    for (int i = 0; i < 6; ++i) machine->runFrame();
    machine->setOption(platform3DO::OptionMultiTaskDSP, 0);
    EXPECT_EQ(pictureHash(threadedHost), picture);
    const std::vector<uint32_t> threaded = frames(threadedHost);
    EXPECT_EQ(threaded.size(), samples);
    ASSERT_GT(threaded.size(), 100u);
    for (size_t i = threaded.size() - 50; i < threaded.size(); ++i) {
        const uint32_t s = threaded[i], previous = threaded[i - 1];
        EXPECT_EQ(uint16_t((s >> 16) + s), 0) << std::hex << s;
        EXPECT_EQ(uint16_t((s >> 16) - (previous >> 16)), 0x123) << i;
    }
    machine.reset();
}

TEST_F(bootTest, saveAndLoadMidProgram)
{
    machine->runFrame();
    ATHash<AString, AData> state;
    std::vector<ATHash<AString, AData>> tree;
    // The whole tree's items, device by device.
    std::vector<Device *> devices = {machine.get()};
    for (size_t i = 0; i < devices.size(); ++i)
        for (int c = 0; devices[i]->child(c); ++c) devices.push_back(devices[i]->child(c));
    for (Device *d : devices) tree.push_back(captureState(*d));
    for (int i = 0; i < 3; ++i) machine->runFrame();
    const uint64_t pictureAfter = pictureHash(host);
    const uint32_t pcAfter = machine->arm.gpr[15];

    // Back to the saved point and on again: the same picture and the same place.
    for (size_t i = 0; i < devices.size(); ++i)
        ASSERT_TRUE(devices[i]->loadState(tree[i], devices[i]->stateVersion()));
    for (int i = 0; i < 3; ++i) machine->runFrame();
    EXPECT_EQ(machine->arm.gpr[15], pcAfter);
    EXPECT_EQ(pictureHash(host), pictureAfter);
    expectStateConformance(*machine);
}

} // namespace
