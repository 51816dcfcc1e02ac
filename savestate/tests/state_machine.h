// A small synthetic machine for the save-state tests, the fuzz harness and the benchmark:
// a processor with registers, a video chip with memory and a nested palette, a sound chip
// without items and a device whose one item is empty. Every item can be scrambled from a
// seed, so two states differ in a known way.
#pragma once

#include "acore/athash.h"
#include "machine/platform.h"
#include "media/dumpsignature.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace stateTest {

// The media of a machine with one medium of that size in the slot.
inline ATHash<AString, dumpSignature> oneMedium(const char *slot, int64_t size)
{
    dumpSignature sign;
    sign.size = size;
    ATHash<AString, dumpSignature> signs;
    signs.insert(slot, sign);
    return signs;
}

inline uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

class testCpu : public Device {
public:
    explicit testCpu(Device *parent) : Device("CPU", parent)
    {
        registerItem("PC", pc, "16@h");
        registerItem("Regs", regs, "8@h", 0, 8);
        registerItem("Halted", halted, "8@h");
    }
    int16_t stateVersion() override { return version; }
    void scramble(uint32_t seed)
    {
        pc = uint16_t(mix(seed));
        for (int i = 0; i < 8; ++i) regs[i] = uint8_t(mix(seed + uint32_t(i)));
        halted = uint8_t(seed & 1);
    }
    uint16_t pc = 0;
    uint8_t regs[8] = {};
    uint8_t halted = 0;
    int16_t version = 3;
};

class testPalette : public Device {
public:
    explicit testPalette(Device *parent) : Device("Palette", parent)
    {
        registerItem("CRAM", cram, "8@h", 0, 32);
    }
    uint8_t cram[32] = {};
};

class testVdp : public Device {
public:
    testVdp(Device *parent, int vramBytes) : Device("VDP", parent), vram(size_t(vramBytes), 0)
    {
        palette = new testPalette(this);
        registerMemory("VRAM", vram.data(), int32_t(vram.size()), "8@h");
        registerItem("Regs", regs, "8@h", 0, 8);
    }
    int16_t stateVersion() override { return 1; }
    // Changes a few bytes of memory, as a frame of a game does.
    void touch(uint32_t seed, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            vram[mix(seed * 131u + uint32_t(i)) % vram.size()] = uint8_t(mix(seed + 7u * i));
        regs[seed % 8] = uint8_t(seed);
        palette->cram[seed % 32] = uint8_t(seed >> 3);
    }
    std::vector<uint8_t> vram;
    uint8_t regs[8] = {};
    testPalette *palette = nullptr;
};

class testPsg : public Device {
public:
    explicit testPsg(Device *parent) : Device("PSG", parent) {}
};

// An item of no bytes: a chip whose state is all derived.
class testLatch : public Device {
public:
    explicit testLatch(Device *parent) : Device("Latch", parent)
    {
        registerMemory("Nothing", &dummy, 0, "8@h");
    }
    uint8_t dummy = 0;
};

class testMachine : public Platform {
public:
    explicit testMachine(int vramBytes = 16384, const char *name = "SMS") : Platform(name)
    {
        cpu = new testCpu(this);
        vdp = new testVdp(this, vramBytes);
        psg = new testPsg(this);
        latch = new testLatch(this);
    }
    // One frame: the processor runs, the video memory changes a little.
    void step(uint32_t frame, int touchedBytes = 16)
    {
        tickCounter += 59659;
        cpu->scramble(frame);
        vdp->touch(frame, touchedBytes);
    }
    std::vector<uint8_t> snapshot() const
    {
        std::vector<uint8_t> out(vdp->vram);
        const uint8_t *parts[] = {reinterpret_cast<const uint8_t *>(&tickCounter),
                                  reinterpret_cast<const uint8_t *>(&cpu->pc),
                                  cpu->regs,
                                  &cpu->halted,
                                  vdp->regs,
                                  vdp->palette->cram};
        const size_t sizes[] = {4, 2, 8, 1, 8, 32};
        for (int i = 0; i < 6; ++i) out.insert(out.end(), parts[i], parts[i] + sizes[i]);
        return out;
    }
    testCpu *cpu;
    testVdp *vdp;
    testPsg *psg;
    testLatch *latch;
};

// A private folder for one test's files, removed at the end.
class scratchDir {
public:
    scratchDir()
    {
        static int serial = 0;
        path = std::filesystem::temp_directory_path() /
               ("stelvar-states-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~scratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string &name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline std::vector<uint8_t> readBytes(const std::string &name)
{
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void writeBytes(const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace stateTest
