// The ColecoVision, SG-1000, Master System and Game Gear machines: test cartridges written
// for them in Z80 assembly run for a number of frames and their pictures and sound are
// compared by hash with values recorded from a checked run (on a mismatch the picture is
// written as PNG and the sound as WAV beside the test so that a person can look and
// listen); memory maps, ports, controllers, all eight mappers, the media adapters and the
// Game Boy shell are checked directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "8bit/dumpadapter_cv.h"
#include "8bit/dumpadapter_sms.h"
#include "8bit/platform_cv.h"
#include "8bit/platform_gb.h"
#include "8bit/platform_sms.h"
#include "acore/adigest.h"
#include "acore/afile.h"
#include "testsupport/recording_frontend.h"
#include "testsupport/state_conformance.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes loadCart(const char *fileName)
{
    std::ifstream in(std::string(Z80_CART_DIR) + "/" + fileName, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The frontend with media and controllers.
struct Host : RecordingFrontend {
    void pads(int count)
    {
        while (inputData.count() < count) inputData.append(feInputData());
    }
    void set(int pad, uint32_t control, bool down)
    {
        pads(pad + 1);
        inputData[pad].controls[control].value = down ? 1 : 0;
    }
};

uint64_t fnv(const void *data, size_t bytes, uint64_t hash = 1469598103934665603ull)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// Writes a 5:6:5 picture as an RGB PNG.
void writePng565(const std::string &path, const std::vector<uint8_t> &picture, int width, int height)
{
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i + 1 < picture.size(); i += 2) {
        const uint16_t k = uint16_t(picture[i] | picture[i + 1] << 8);
        rgb.push_back(uint8_t(((k >> 11) << 3) | ((k >> 13) & 7)));
        rgb.push_back(uint8_t((((k >> 5) & 63) << 2) | ((k >> 9) & 3)));
        rgb.push_back(uint8_t(((k & 31) << 3) | ((k >> 2) & 7)));
    }
    if (rgb.size() == size_t(width) * size_t(height) * 3) writePng(path, width, height, 3, rgb.data());
}

void writeWav(const std::string &path, const std::vector<int16_t> &samples)
{
    std::ofstream out(path, std::ios::binary);
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    const auto u32 = [&out](uint32_t x) { out.write(reinterpret_cast<const char *>(&x), 4); };
    const auto u16 = [&out](uint16_t x) { out.write(reinterpret_cast<const char *>(&x), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char *>(samples.data()), std::streamsize(dataBytes));
}

// Runs frames up to each checkpoint and compares picture and sound hashes with the
// recorded ones; a mismatch leaves <name>_<frame>.png and .wav in the working directory.
struct Checkpoint {
    int frame;
    uint64_t picture;
    uint64_t sound;
};

void runAndCompare(const char *name, Host &host, Platform &machine,
                   const std::vector<Checkpoint> &checkpoints,
                   const std::function<void(int)> &beforeFrame = {})
{
    int frame = 0;
    for (const Checkpoint &point : checkpoints) {
        host.audio.clear();
        for (; frame < point.frame; ++frame) {
            if (beforeFrame) beforeFrame(frame);
            machine.runFrame();
        }
        ASSERT_FALSE(host.lastPicture().empty());
        const feScreenFormat &format = host.formats.back();
        const uint64_t picture = fnv(host.lastPicture().data(), host.lastPicture().size());
        const uint64_t sound = fnv(host.audio.data(), host.audio.size() * 2);
        if (picture != point.picture || sound != point.sound) {
            const std::string base = std::string(name) + "_" + std::to_string(point.frame);
            writePng565(base + ".png", host.lastPicture(), format.width, format.height);
            writeWav(base + ".wav", host.audio);
            ADD_FAILURE() << name << " frame " << point.frame << ": picture 0x" << std::hex << picture
                          << " sound 0x" << sound << " (written to " << base << ".png/.wav)";
        }
    }
}

// ---------------------------------------------------------------- ColecoVision

struct CV {
    Host host;
    std::unique_ptr<platformCV> machine;
    explicit CV(Bytes cart = loadCart("cv_cart.bin"), bool withBios = true)
    {
        if (withBios) host.attach(0, loadCart("cv_bios.bin"));
        host.attach(1, std::move(cart));
        machine = std::make_unique<platformCV>();
    }
};

TEST(ColecoVision, MemoryMap)
{
    CV cv;
    platformCV &m = *cv.machine;
    m.writeMemory(0x6000, 0x42);
    for (uint16_t a = 0x6000; a < 0x8000; a += 0x400) EXPECT_EQ(m.readMemory(a), 0x42) << a;
    for (uint16_t a : {0x2000, 0x3FFF, 0x5FFF}) EXPECT_EQ(m.readMemory(a), 0xFF);
    const uint8_t bios0 = m.readMemory(0), cart0 = m.readMemory(0x8000);
    EXPECT_EQ(bios0, 0x31);
    EXPECT_EQ(cart0, 0xAA);
    m.writeMemory(0x0000, 0);
    m.writeMemory(0x8000, 0);
    EXPECT_EQ(m.readMemory(0), bios0);
    EXPECT_EQ(m.readMemory(0x8000), cart0);
    EXPECT_EQ(m.readMemory(0xFFFF), 0) << "beyond a short cartridge: zeros";
    // The processor's direct pages show the same map and write the same RAM.
    m.cpu.busWrite(0x7C01, 0x24);
    m.cpu.busWrite(0x8001, 0x99);
    m.cpu.busWrite(0x0001, 0x99);
    for (int a = 0; a < 0x10000; ++a) ASSERT_EQ(m.cpu.busRead(uint16_t(a)), m.readMemory(uint16_t(a))) << a;
    EXPECT_EQ(m.readMemory(0x6001), 0x24);
    // Ports 0x00-0x7F and the mode ports read open bus.
    EXPECT_EQ(m.readPort(0x10), 0xFF);
    EXPECT_EQ(m.readPort(0x80), 0xFF);
    EXPECT_EQ(m.readPort(0xC0), 0xFF);
}

TEST(ColecoVision, MissingMediaLeaveZeros)
{
    Host host;
    // A short system ROM and no cartridge: everything not read stays zero.
    host.attach(0, Bytes{0x31, 0xB9, 0x73});
    platformCV m;
    EXPECT_EQ(m.readMemory(2), 0x73);
    for (uint16_t a : {0x0003, 0x1FFF, 0x8000, 0xFFFF}) EXPECT_EQ(m.readMemory(a), 0) << a;
}

TEST(ColecoVision, Controllers)
{
    struct Case {
        const char *what;
        bool joystick;
        std::vector<uint32_t> pressed; // controller 1
        int pads;
        uint16_t port;
        uint8_t expected;
    };
    const Case cases[] = {
        {"keypad, nothing", false, {}, 1, 0xFC, 0x7F},
        {"joystick, Up and L", true, {0, 5}, 1, 0xFC, 0x3E},
        {"joystick, all four", true, {0, 1, 2, 3}, 1, 0xFC, 0x70},
        {"keypad 5 and 2: 2 first", false, {11, 8}, 1, 0xFC, 0x77},
        {"keypad 5, 2 and R", false, {11, 8, 4}, 1, 0xFC, 0x37},
        {"keypad #", false, {17}, 1, 0xFC, 0x76},
        {"controller 2 absent", false, {}, 1, 0xFE, 0xFF},
        {"controller 2 present", false, {}, 2, 0xFE, 0x7F},
        {"no controllers", false, {}, 0, 0xFC, 0xFF},
    };
    for (const Case &k : cases) {
        CV cv;
        cv.host.pads(k.pads);
        for (uint32_t control : k.pressed) cv.host.set(0, control, true);
        cv.machine->writePort(k.joystick ? 0xC0 : 0x80, 0);
        EXPECT_EQ(cv.machine->readPort(k.port), k.expected) << k.what;
    }
    CV cv;
    cv.host.set(0, 0, true);
    cv.machine->reset();
    EXPECT_EQ(cv.machine->readPort(0xFC), 0x7F) << "reset selects keypad mode";
}

TEST(ColecoVision, FrameBudgetAndOption)
{
    CV cv;
    const uint32_t before = cv.machine->tickCounter;
    cv.machine->runFrame();
    const uint32_t ran = cv.machine->tickCounter - before;
    EXPECT_GE(ran, uint32_t(platformCV::kFrameCycles));
    EXPECT_LT(ran, uint32_t(platformCV::kFrameCycles + 40));
    EXPECT_EQ(cv.host.flushes, 1);
    EXPECT_NEAR(double(cv.host.audio.size()) / 2, 59659.0 / 81, 2);
    cv.machine->setOption(platformCV::OptionNotAllSprites, 1);
    EXPECT_FALSE(cv.machine->video.unlimitedSprites);
    cv.machine->setOption(platformCV::OptionNotAllSprites, 0);
    EXPECT_TRUE(cv.machine->video.unlimitedSprites);
}

// The descriptions the settings, the collection and recordings read: the media slots in
// order, and the one option at its named index (a video check box, neither recorded nor held).
TEST(EightBitPlatforms, Descriptions)
{
    struct Case {
        const char *platform;
        platformDesc desc;
        int optionCount, spritesIndex;
        std::vector<std::string> slotIds;
        std::vector<int> slotFlags;
    };
    const Case cases[] = {
        {"ColecoVision",
         platformCV::description(),
         platformCV::OptionCount,
         platformCV::OptionNotAllSprites,
         {"BIOS", "CARTRIDGE"},
         {0, 3}},
        {"SMS",
         platformSMS::description(),
         platformSMS::OptionCount,
         platformSMS::OptionNotAllSprites,
         {"CARTRIDGE"},
         {2}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.desc.media.count(), int(c.slotIds.size())) << c.platform;
        for (int i = 0; i < c.desc.media.count(); ++i) {
            EXPECT_EQ(std::string(c.desc.media[i].id.constData()), c.slotIds[size_t(i)]) << c.platform;
            EXPECT_EQ(c.desc.media[i].kind, 1) << c.platform;
            EXPECT_EQ(c.desc.media[i].flags, c.slotFlags[size_t(i)]) << c.platform;
        }
        EXPECT_EQ(c.desc.inputCapacity, 2) << c.platform;
        ASSERT_EQ(c.optionCount, 1) << c.platform;
        ASSERT_EQ(c.desc.options.count(), 1) << c.platform;
        EXPECT_EQ(c.spritesIndex, 0) << c.platform;
        const platformOption &sprites = c.desc.options[0];
        EXPECT_EQ(std::string(sprites.id.constData()), "NotAllSprites") << c.platform;
        EXPECT_EQ(sprites.page, 1) << c.platform;
        EXPECT_EQ(sprites.kind, 1) << c.platform;
        EXPECT_EQ(sprites.flags, 0u) << c.platform;
        EXPECT_EQ(sprites.extraA, 0) << c.platform;
        EXPECT_EQ(sprites.extraB, 0) << c.platform;
        EXPECT_EQ(sprites.texts.count(), 1) << c.platform;
        EXPECT_TRUE(sprites.choiceExtras.isEmpty()) << c.platform;
    }
}

TEST(ColecoVision, TestCartridge)
{
    CV cv;
    // The tables are written in the first 12 frames; then Graphics I, Graphics II,
    // Multicolor and Text follow for 16 frames each. Right steers a sprite in Graphics I;
    // "5" is held in Graphics II and at the end.
    runAndCompare("colecovision", cv.host, *cv.machine,
                  {{28, 0xfeb02c1fe57dfff6u, 0xb9ed3fd8ce3a88abu},
                   {44, 0x7e6f651a69a878d1u, 0x607d316df2edd44fu},
                   {60, 0xd6632509faf11f53u, 0x1c642e2d3d8f7ec7u},
                   {76, 0xfe131a2e0ba0c403u, 0xd0d0bf2ad9bb56abu}},
                  [&cv](int frame) {
                      cv.host.set(0, 3, frame >= 18 && frame < 26);
                      cv.host.set(0, 11, (frame >= 34 && frame < 40) || frame >= 70);
                  });
    EXPECT_GT(cv.machine->ram[0], 60) << "the NMI counted frames";
    EXPECT_EQ(cv.machine->ram[3], 0x73) << "the keypad code of the last read";
}

TEST(ColecoVision, State)
{
    CV cv;
    for (int i = 0; i < 3; ++i) cv.machine->runFrame();
    expectStateConformance(*cv.machine);
    const auto saved = captureState(*cv.machine);
    for (const char *item : {"VDLPTicks", "SGTicks"})
        for (int32_t bad : {-1, 100000}) {
            CV other;
            other.machine->ram[5] = 0x77;
            auto wild = saved;
            wild[item] = AData(&bad, 4);
            EXPECT_FALSE(other.machine->loadState(wild, 0)) << item << " " << bad;
            EXPECT_EQ(other.machine->ram[5], 0x77);
        }
}

// ---------------------------------------------------------------- Sega machines

// A 128 KB Master System image: the test cartridge in banks 0-1, bank n filled with n.
Bytes masterSystemImage(const char *cart)
{
    Bytes image = loadCart(cart);
    image.resize(0x20000);
    for (int bank = 2; bank < 8; ++bank) std::memset(image.data() + bank * 0x4000, bank, 0x4000);
    return image;
}

struct SMS {
    Host host;
    std::unique_ptr<platformSMS> machine;
    explicit SMS(Bytes image, const char *digest = nullptr)
    {
        host.attach(0, std::move(image));
        if (digest) host.media[0].digest = digest;
        machine = std::make_unique<platformSMS>();
    }
};

TEST(MasterSystem, TestCartridge)
{
    SMS sms(masterSystemImage("sms_master.sms"));
    EXPECT_EQ(sms.machine->mapperKind, 1);
    EXPECT_FALSE(sms.machine->gameGear);
    EXPECT_EQ(sms.machine->regionCode, int32_t(0x80000004u));
    int startPresses = 0;
    runAndCompare("mastersystem", sms.host, *sms.machine,
                  {{20, 0xdd2c0b32608feb73u, 0x9976a719f606cfc7u},
                   {38, 0x7b28946d2b2ea96fu, 0x812b0412df7972bbu},
                   {60, 0x96f21cb281dda4deu, 0xdc04f87c9058318bu}},
                  [&](int frame) {
                      sms.host.set(0, 3, frame >= 16 && frame < 22);
                      // START held for three frames, twice, on both controllers once.
                      const bool start = (frame >= 24 && frame < 27) || (frame >= 30 && frame < 33);
                      sms.host.set(0, 6, start);
                      sms.host.set(1, 6, frame == 25);
                      startPresses += start;
                  });
    const uint8_t expected[6] = {5, 7, 2, 0x5A, 2, 10};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sms.machine->ram[0x100 + i], expected[i]) << "mapper result " << i;
    EXPECT_EQ(sms.machine->ram[4], 2) << "one NMI per PAUSE press";
    EXPECT_GT(sms.machine->ram[3], 0) << "line interrupts were taken";
    EXPECT_EQ(sms.host.formats.back().height, 224);
}

TEST(GameGear, TestCartridge)
{
    SMS gg(masterSystemImage("sms_gamegear.gg"));
    EXPECT_TRUE(gg.machine->gameGear);
    EXPECT_EQ(gg.host.formats.back().width, 160);
    EXPECT_EQ(gg.host.formats.back().height, 144);
    runAndCompare(
        "gamegear", gg.host, *gg.machine,
        {{20, 0xf02f292ce5147532u, 0x5878e5902298f287u}, {38, 0xc5c1a22c4ae8e852u, 0xde34e6807c650a17u}},
        [&](int frame) {
            gg.host.set(0, 3, frame >= 16 && frame < 22);
            gg.host.set(0, 6, frame >= 24 && frame < 27);
        });
    EXPECT_EQ(gg.machine->ram[4], 0) << "START is no NMI on the Game Gear";
    gg.host.set(0, 6, true);
    gg.machine->runFrame();
    EXPECT_EQ(gg.machine->readPort(0x00) & 0x80, 0);
    gg.host.set(0, 6, false);
    gg.machine->runFrame();
    EXPECT_EQ(gg.machine->readPort(0x00), 0xC0);
    // The cartridge writes 0xF0 to port 0x06, which the machine ignores: the chip's one
    // output sounds on both sides.
    bool sounds = false, sidesEqual = true;
    for (size_t i = 0; i < gg.host.audio.size(); i += 2) {
        sounds |= gg.host.audio[i] != 0;
        sidesEqual &= gg.host.audio[i] == gg.host.audio[i + 1];
    }
    EXPECT_TRUE(sounds);
    EXPECT_TRUE(sidesEqual);
    EXPECT_EQ(gg.machine->regs[6], 0);
    // A state written while the machine kept a stereo byte in regs[6] still loads; the byte
    // has no effect.
    SMS other(masterSystemImage("sms_gamegear.gg"));
    gg.machine->regs[6] = 0x0F;
    ASSERT_TRUE(other.machine->loadState(captureState(*gg.machine), 0));
    other.host.audio.clear();
    other.machine->runFrame();
    for (size_t i = 0; i < other.host.audio.size(); i += 2)
        ASSERT_EQ(other.host.audio[i], other.host.audio[i + 1]);
}

TEST(SG1000, TestCartridge)
{
    SMS sg(loadCart("sg_cart.sg"));
    EXPECT_EQ(sg.machine->mapperKind, 0);
    EXPECT_EQ(sg.machine->regionCode, 0);
    // The console's sprite limit: the 5th sprite on a line is hidden.
    sg.machine->setOption(platformSMS::OptionNotAllSprites, 1);
    runAndCompare("sg1000", sg.host, *sg.machine,
                  {{28, 0x3d0c7fa5a2ac5d82u, 0x3563b39b994d2f7fu},
                   {44, 0x6165cc65885be239u, 0xacf1cab163f2017fu},
                   {60, 0x96fff760d5388a3u, 0x40ccc1796c99e357u},
                   {76, 0xfe131a2e0ba0c403u, 0xc148a2a8c5a7fa27u}},
                  [&](int frame) { sg.host.set(0, 3, frame >= 18 && frame < 26); });
}

TEST(MasterSystem, Ports)
{
    SMS sms(Bytes(0x8000, 0));
    platformSMS &m = *sms.machine;
    // Port 0x3F: raising TH latches the H counter; the same value again does not.
    m.writePort(0x3F, 0x00);
    m.video.pixelCounter = 100;
    m.writePort(0x3F, 0xA0);
    EXPECT_EQ(m.regs[15], uint8_t(100 / 2 - 23));
    m.video.pixelCounter = 200;
    m.writePort(0x3F, 0xA0);
    EXPECT_EQ(m.regs[15], uint8_t(100 / 2 - 23));
    EXPECT_EQ(m.readPort(0x7F), uint8_t(100 / 2 - 23));
    EXPECT_EQ(m.readPort(0xDD) & 0xC0, 0xC0) << "bits 5 and 7 of port 0x3F read back";
    m.writePort(0x3F, 0x20);
    EXPECT_EQ(m.readPort(0xDD) & 0xC0, 0x40);
    m.regionCode = int32_t(0x80000003u);
    EXPECT_EQ(m.readPort(0xDD) & 0xC0, 0x80) << "a Japanese console inverts them";
    // Unmapped ports on the Master System.
    EXPECT_EQ(m.readPort(0x00), 0xFF);
    EXPECT_EQ(m.readPort(0x05), 0xFF);
    // A port read advances the VDP by one pixel clock.
    const int32_t pixel = m.video.pixelCounter;
    const int32_t ticks = m.videoTicks;
    m.readPort(0xC0);
    EXPECT_EQ(m.video.pixelCounter, pixel + 1);
    EXPECT_EQ(m.videoTicks, ticks - 10);
}

TEST(MasterSystem, Controllers)
{
    SMS sms(Bytes(0x8000, 0));
    platformSMS &m = *sms.machine;
    sms.host.set(0, 0, true); // Up
    sms.host.set(0, 5, true); // R
    sms.host.set(1, 1, true); // player 2 Down
    sms.host.set(1, 3, true); // player 2 Right
    m.runFrame();
    EXPECT_EQ(m.readPort(0xDC), 0xFF & ~0x01 & ~0x20 & ~0x80);
    EXPECT_EQ(m.readPort(0xDD) & 0x3F, 0x3F & ~0x02);
}

TEST(MasterSystem, GameGearDecision)
{
    struct Case {
        uint8_t region;
        const char *digest;
        bool gameGear;
    };
    const Case cases[] = {
        {0x4C, "00000000000000000000000000000000", false},
        {0x6C, "00000000000000000000000000000000", true},
        {0x5C, "00000000000000000000000000000000", true},
        {0x6C, "b61c78140af9d9bcc80ac4a9180c4bf1", false}, // listed as a Master System image
        {0x4C, "880f8daea46ebd93caad2f4d4cd4a3d1", true},  // listed as a Game Gear image
    };
    for (const Case &k : cases) {
        Bytes image(0x8000, 0);
        std::memcpy(image.data() + 0x7FF0, "TMR SEGA", 8);
        image[0x7FFF] = k.region;
        SMS sms(image, k.digest);
        EXPECT_EQ(sms.machine->gameGear, k.gameGear) << int(k.region) << " " << k.digest;
        EXPECT_EQ(sms.host.formats.back().width, k.gameGear ? 160 : 256);
    }
}

TEST(MasterSystem, PerImageRules)
{
    struct Case {
        const char *digest;
        int kind;
        bool pal, mask, halfRate, fill;
    };
    const Case cases[] = {
        {"00000000000000000000000000000000", 1, false, false, false, false},
        {"7debf96f69c896d8571a6ad6cfacf502", 2, true, false, false, false},
        {"4ea64e3b2ad57ef7531890583c51de30", 3, false, false, false, false},
        {"0027ab3b7479cb1385e43d1f41bcddd6", 4, false, false, false, false},
        {"517c371a929ab012ee95a20843c5f1c2", 5, false, false, false, false},
        {"2db7aaabca7f62d69df466797c0d63d9", 6, false, false, false, false},
        {"1f9b5ae214384c15e43e1d8eee00c31f", 7, false, false, false, false},
        {"17364162da3ccee847850dd9b403765c", 1, false, true, false, false},
        {"558c793aab09b46bed78431348191060", 1, false, false, true, false},
        {"752ed6cc6a06185a443fb1f84acf8b6a", 1, false, false, false, true},
    };
    for (const Case &k : cases) {
        SMS sms(Bytes(0x10000, 0), k.digest);
        EXPECT_EQ(sms.machine->mapperKind, k.kind) << k.digest;
        // The processor reads and writes through the kind's own pair, ports as before.
        platformSMS *m = sms.machine.get();
        EXPECT_EQ(m->cpu.memRead, ADelegate<uint8_t(uint16_t)>(m, platformSMS::kMappers[k.kind].read));
        EXPECT_EQ(m->cpu.memWrite,
                  (ADelegate<void(uint16_t, uint8_t)>(m, platformSMS::kMappers[k.kind].write)));
        EXPECT_EQ(m->cpu.ioRead, ADelegate<uint8_t(uint16_t)>(m, &platformSMS::readPort));
        EXPECT_EQ(sms.machine->video.pal50, k.pal) << k.digest;
        EXPECT_EQ(sms.machine->video.nameTableMask, k.mask) << k.digest;
        EXPECT_EQ(sms.machine->video.halfRate, k.halfRate) << k.digest;
        EXPECT_EQ(sms.machine->ram[0], k.fill ? 0xF0 : 0) << k.digest;
    }
    SMS small(Bytes(0xC000, 0), "4ea64e3b2ad57ef7531890583c51de30");
    EXPECT_EQ(small.machine->mapperKind, 3) << "a listed digest wins over the size rule";
    SMS linear(Bytes(0xC000, 0));
    EXPECT_EQ(linear.machine->mapperKind, 0);
}

// One row per kind, at its own index and with a name of its own; a number outside the table
// decodes as kind 7, as the generic pair always has.
TEST(MasterSystem, MapperTable)
{
    std::set<std::string> names;
    for (int kind = 0; kind < 8; ++kind) {
        const platformSMS::mapperRow &row = platformSMS::mapper(kind);
        EXPECT_EQ(&row, &platformSMS::kMappers[kind]);
        EXPECT_EQ(row.kind, kind);
        ASSERT_TRUE(row.name && row.read && row.write) << kind;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    for (int kind : {-1, 8, 1000}) EXPECT_EQ(&platformSMS::mapper(kind), &platformSMS::kMappers[7]) << kind;
}

TEST(MasterSystem, BankMask)
{
    struct Case {
        int32_t size, mask;
    };
    for (Case k : {Case{-1, 0}, Case{0, -1}, Case{1, 0}, Case{0x4000, 0}, Case{0x8000, 1}, Case{0xC000, 3},
                   Case{0x20000, 7}, Case{0x28000, 15}, Case{0x400000, 255}})
        EXPECT_EQ(platformSMS::bankMaskFor(k.size), k.mask) << k.size;
}

// A synthetic image for the mapper tables: every 8 KB piece p holds p in its first byte and
// p + 0x80 in its last.
Bytes mapperImage(int size)
{
    Bytes image(size_t(size), 0);
    for (int piece = 0; piece * 0x2000 < size; ++piece) {
        image[size_t(piece * 0x2000)] = uint8_t(piece);
        image[size_t(piece * 0x2000 + 0x1FFF)] = uint8_t(piece + 0x80);
    }
    return image;
}

struct MapperStep {
    uint16_t address;
    int value;    // >= 0: written
    int expected; // >= 0: read back (through the bound pair and the generic one)
};

void runMapper(int kind, int size, const std::vector<MapperStep> &steps, int line)
{
    SMS sms(mapperImage(size));
    platformSMS &m = *sms.machine;
    m.mapperKind = kind;
    m.bindMapper();
    m.reset();
    for (const MapperStep &step : steps) {
        if (step.value >= 0) m.cpu.memWrite(step.address, uint8_t(step.value));
        if (step.expected >= 0) {
            EXPECT_EQ(m.cpu.memRead(step.address), step.expected)
                << "kind " << kind << " line " << line << " address 0x" << std::hex << step.address;
            EXPECT_EQ(m.readMemory(step.address), step.expected) << "generic pair, kind " << kind;
            EXPECT_EQ(m.cpu.busRead(step.address), step.expected) << "direct pages, kind " << kind;
        }
    }
}

TEST(MasterSystem, Mappers)
{
    // kind 0: 16 KB seen twice, 16 KB of cartridge RAM at 0x8000 for small images
    runMapper(0, 0x4000, {{0x0000, -1, 0}, {0x4000, -1, 0}, {0x8000, 0x33, 0x33}, {0xBFFF, 0x44, 0x44}},
              __LINE__);
    runMapper(0, 0xC000, {{0x8000, -1, 4}, {0x8000, 0x33, 4}, {0xC000, 0x12, 0x12}, {0xE000, -1, 0x12}},
              __LINE__);
    // kind 1
    runMapper(1, 0x20000,
              {{0x0000, -1, 0},
               {0x4000, -1, 2},
               {0x8000, -1, 4},
               {0xFFFD, 3, -1},
               {0x0000, -1, 0}, // the first 1 KB never moves
               {0x2000, -1, 7}, // bank 3's second half
               {0xFFFF, 9, -1}, // bank 9 of 128 KB is bank 1
               {0x8000, -1, 2},
               {0xFFFE, 5, 5}, // the register reads back
               {0x4000, -1, 5 * 2},
               {0xFFFC, 0x08, -1},
               {0x8000, 0x5A, 0x5A},
               {0xFFFC, 0x0C, -1},
               {0x8000, -1, 0},
               {0xFFFC, 0x08, -1},
               {0x8000, -1, 0x5A},
               {0xFFFC, 0x00, -1},
               {0x8000, -1, 2}},
              __LINE__);
    // kind 2: banks at 0x0000/0x4000/0x8000, RAM at 0xA000 by bit 7
    runMapper(2, 0x20000,
              {{0x0000, -1, 0},
               {0x4000, -1, 2},
               {0x8000, -1, 0},
               {0x4000, 0x80, -1},
               {0x4000, -1, 2}, // the bank stays
               {0xA000, 0x66, 0x66},
               {0x4000, 0x05, -1},
               {0x4000, -1, 10},
               {0xA000, -1, 1}, // RAM off again: bank 0's second half
               {0x8000, 3, -1},
               {0x8000, -1, 6},
               {0x0000, 7, -1},
               {0x0000, -1, 14}},
              __LINE__);
    // kind 3: 0x8000 bank combined from 0x3FFE's high bits and 0xBFFF
    runMapper(3, 0x100000,
              {{0x0000, -1, 0},
               {0x4000, -1, 0},
               {0x3FFE, 0x12, -1},
               {0xBFFF, 0x03, -1},
               {0x8000, -1, 0x13 * 2},
               {0x0000, -1, 0x12 * 2},
               {0x7FFF, 0x09, -1},
               {0x4000, -1, 18}},
              __LINE__);
    runMapper(3, 0x100000, {{0xBFFF, 0x03, -1}, {0x3FFE, 0x12, -1}, {0x8000, -1, 0x13 * 2}}, __LINE__);
    // kinds 4 and 7: 8 KB banks written at 0x0000-0x0003
    for (int kind : {4, 7})
        runMapper(kind, 0x40000,
                  {{0x4000, -1, 2},
                   {0x6000, -1, 3},
                   {0x8000, -1, 4},
                   {0xA000, -1, 5},
                   {0x0000, 9, -1},
                   {0x0001, 10, -1},
                   {0x0002, 11, -1},
                   {0x0003, 12, -1},
                   {0x4000, -1, 11},
                   {0x6000, -1, 12},
                   {0x8000, -1, 9},
                   {0xA000, -1, 10},
                   {0xC000, 0x21, 0x21}},
                  __LINE__);
    runMapper(4, 0x40000, {{0x0000, -1, 0}, {0x2000, -1, 1}}, __LINE__);
    runMapper(7, 0x40000, {{0x0000, -1, 31}, {0x1FFF, -1, 31 + 0x80}, {0x2000, -1, 1}}, __LINE__);
    // kind 5: only 0x8000 switches, at 0xA000
    runMapper(5, 0x20000, {{0x8000, -1, 4}, {0xA000, 3, -1}, {0x8000, -1, 6}, {0xA000, -1, 7}}, __LINE__);
    // kind 6: 8 KB banks at exact addresses, bit 7 reverses the bits
    runMapper(6, 0x200000,
              {{0x4000, -1, 2},
               {0x4000, 0x83, -1},
               {0x4000, -1, 0xC1}, // piece 0x83 holds 0x83: 10000011 reversed
               {0x5FFF, -1, 0xC0}, // its last byte 0x03, reversed
               {0x4001, 5, -1},    // not an exact address: ignored
               {0x4000, -1, 0xC1}},
              __LINE__);
}

// The processor reads and writes plain memory through direct pages; they must show exactly
// what the kind's decoding pair shows, through every bank switch. Two machines take the
// same writes, one through the pages and one through the pair alone.
TEST(MasterSystem, DirectPagesFollowTheMapper)
{
    uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const uint16_t registerAddresses[] = {0x0000, 0x0001, 0x0002, 0x0003, 0x3FFE, 0x4000, 0x6000, 0x7FFF,
                                          0x8000, 0xA000, 0xBFFF, 0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF};
    for (int size : {0x8000, 0x30000}) {
        Bytes image(static_cast<size_t>(size));
        for (uint8_t &b : image) b = uint8_t(next());
        for (int kind = 0; kind < 8; ++kind) {
            SMS paged(image);
            SMS plain(image);
            for (SMS *sms : {&paged, &plain}) {
                sms->machine->mapperKind = kind;
                sms->machine->bindMapper();
                sms->machine->reset();
            }
            for (int step = 0; step < 300; ++step) {
                const uint16_t address = (next() & 1)
                                             ? registerAddresses[next() % std::size(registerAddresses)]
                                             : uint16_t(next());
                const uint8_t value = uint8_t(next());
                paged.machine->cpu.busWrite(address, value);
                plain.machine->cpu.memWrite(address, value);
                for (int page = 0; page < 256; ++page)
                    for (int offset : {0x00, 0x5A, 0xFC, 0xFF}) {
                        const uint16_t a = uint16_t(page * 256 + offset);
                        ASSERT_EQ(paged.machine->cpu.busRead(a), plain.machine->readMemory(a))
                            << "kind " << kind << " size " << size << " step " << step << " address " << a;
                    }
            }
            EXPECT_EQ(0, std::memcmp(paged.machine->ram, plain.machine->ram, sizeof(plain.machine->ram)));
            EXPECT_EQ(0, std::memcmp(paged.machine->cartridgeRam, plain.machine->cartridgeRam,
                                     sizeof(plain.machine->cartridgeRam)));
            EXPECT_EQ(0, std::memcmp(paged.machine->regs, plain.machine->regs, sizeof(plain.machine->regs)));
        }
    }
}

TEST(MasterSystem, KindSevenWithEmptyImage)
{
    // A zero-byte image gives the all-ones bank mask; the fixed window must stay inside the
    // cartridge buffer.
    SMS sms(Bytes{});
    sms.machine->mapperKind = 7;
    sms.machine->bindMapper();
    sms.machine->reset();
    for (uint16_t a : {0x0000, 0x1FFF}) {
        EXPECT_EQ(sms.machine->cpu.memRead(a), 0);
        EXPECT_EQ(sms.machine->cpu.busRead(a), 0);
    }
}

TEST(MasterSystem, State)
{
    SMS sms(masterSystemImage("sms_master.sms"));
    for (int i = 0; i < 3; ++i) sms.machine->runFrame();
    expectStateConformance(*sms.machine);
    const auto saved = captureState(*sms.machine);
    for (const char *item : {"VDLPTicks", "SGTicks"})
        for (int32_t bad : {-100000, 100000}) {
            auto wild = saved;
            wild[item] = AData(&bad, 4);
            sms.machine->ram[7] = 0x31;
            EXPECT_FALSE(sms.machine->loadState(wild, 0)) << item << " " << bad;
            EXPECT_EQ(sms.machine->ram[7], 0x31);
        }
    EXPECT_TRUE(sms.machine->loadState(saved, 0));
}

TEST(MasterSystem, DebugDump)
{
    struct DumpHost : Host {
        std::vector<std::string> names;
        void xWriteDebugFile(const AString &name, const void *, int size, int flag) override
        {
            names.push_back(std::string(name.constData()) + ":" + std::to_string(size) + ":" +
                            std::to_string(flag));
        }
    } host;
    host.attach(0, Bytes(0x8000, 0));
    platformSMS m;
    m.event(devEvent::DebugDump);
    ASSERT_EQ(host.names.size(), 1u);
    EXPECT_EQ(host.names[0], "vdlram.bin:16384:1");
}

TEST(Machines, WildCartridgesStayInBounds)
{
    // Random bytes as programs: every mapper kind and the ColecoVision run a few frames
    // without leaving their buffers (checked by the sanitizer build).
    uint32_t seed = 777;
    const auto randomImage = [&seed](size_t size) {
        Bytes image(size);
        for (uint8_t &b : image) {
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
        return image;
    };
    for (int kind = 0; kind < 8; ++kind) {
        SMS sms(randomImage(0x30000));
        sms.machine->mapperKind = kind;
        sms.machine->bindMapper();
        sms.machine->reset();
        sms.host.set(0, 6, true);
        for (int frame = 0; frame < 3; ++frame) sms.machine->runFrame();
        EXPECT_EQ(sms.host.flushes, 3);
    }
    CV cv(randomImage(0x8000), false);
    for (int frame = 0; frame < 3; ++frame) cv.machine->runFrame();
    EXPECT_EQ(cv.host.flushes, 3);
}

// ---------------------------------------------------------------- media adapters

struct TempFile {
    std::string path;
    explicit TempFile(const Bytes &bytes)
    {
        char name[] = "/tmp/stelvar_adapter_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                path.clear();
            close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
    AFile *open() const
    {
        AFile *file = new AFile(path.c_str());
        file->open(1);
        return file;
    }
};

Bytes startingWith(size_t size, std::initializer_list<uint8_t> head)
{
    Bytes bytes(size, 0x11);
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

TEST(MediaAdapters, ColecoVision)
{
    struct Case {
        Bytes bytes;
        int kind;
        bool valid;
    };
    const Case cases[] = {
        {startingWith(8192, {0x31, 0xB9}), 0, true},
        {startingWith(8193, {0x31, 0xB9}), 0, false},
        {startingWith(8192, {0xB9, 0x31}), 0, false},
        {startingWith(0x4000, {0xAA, 0x55}), 1, true},
        {startingWith(0x8000, {0x55, 0xAA}), 1, true},
        {startingWith(0xA000, {0xAA, 0x55}), 1, false},
        {startingWith(8192, {0x31, 0xB9}), 1, false},
        {Bytes{0x55}, 1, false}, // the missing second byte compares as 0
        {Bytes{}, 0, false},
        {Bytes{}, 1, false},
        {Bytes{}, 2, false},
        {startingWith(3, {0x31, 0xB9}), 2, true},
    };
    for (const Case &k : cases) {
        TempFile file(k.bytes);
        dumpAdapterCVrom adapter(file.open(), k.kind);
        EXPECT_EQ(adapter.isValid(), k.valid) << "size " << k.bytes.size() << " kind " << k.kind;
    }
}

TEST(MediaAdapters, MasterSystem)
{
    struct Case {
        size_t size;
        bool valid;
        int64_t imageSize;
        int header;
    };
    // The 4 MB bound is the image's: a 4 MB image is taken with its header too, and a header does
    // not let a larger image in.
    for (Case k :
         {Case{0x8200, true, 0x8000, 512}, Case{0x8000, true, 0x8000, 0}, Case{512, true, 0, 512},
          Case{0, false, 0, 0}, Case{0x400001, false, 0, 0}, Case{0x400000, true, 0x400000, 0},
          Case{0x400200, true, 0x400000, 512}, Case{0x404200, false, 0, 0}, Case{0x500000, false, 0, 0}}) {
        Bytes bytes(k.size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / 512);
        TempFile file(bytes);
        dumpAdapterSMSrom adapter(file.open());
        EXPECT_EQ(adapter.isValid(), k.valid) << k.size;
        if (!k.valid) continue;
        EXPECT_EQ(adapter.headerSize, k.header);
        EXPECT_EQ(adapter.size(), k.imageSize);
        if (k.imageSize == 0) continue;
        ASSERT_TRUE(adapter.seek(0));
        EXPECT_EQ(adapter.pos(), 0);
        uint8_t first = 0xEE;
        EXPECT_EQ(adapter.read(&first, 1), 1);
        EXPECT_EQ(first, k.header ? 1 : 0) << "the header is skipped";
        // The digest covers the bare image.
        ADigest md5(1);
        md5.update(bytes.data() + k.header, int(k.imageSize));
        EXPECT_EQ(adapter.fastMd5().toHex(), md5.result().toHex());
    }
}

// ---------------------------------------------------------------- Game Boy shell

TEST(GameBoy, Shell)
{
    platformGB gb;
    EXPECT_EQ(gb.name, "GameBoy");
    ASSERT_EQ(gb.items.count(), 1);
    EXPECT_EQ(gb.items.keyAt(0), "TickCounter");
    EXPECT_EQ(gb.children.count(), 0);
    gb.runFrame();
    gb.setOption(0, 1);
    EXPECT_EQ(gb.tickCounter, 0u);
    expectStateConformance(gb);
}

} // namespace
