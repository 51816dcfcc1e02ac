// A stand-in for the part of the 3DO that the CEL engine talks to: it owns the 3 MB of DRAM and
// VRAM, answers the engine's region requests with a small watch list of its own (least
// recently used regions evicted beyond 1024, or beyond the engine's largest CEL count), tells
// region owners about stores, and offers helpers that build CCB lists and read pixels back.
// Shared by the CEL tests, the fuzz harness and the benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "3do/gfx_cel_engine.h"
#include "3do/render_regions.h"
#include "machine/device.h"

namespace celBits {
constexpr uint32_t SKIP = 1u << 31, LAST = 1u << 30, NPABS = 1u << 29, SPABS = 1u << 28, PPABS = 1u << 27;
constexpr uint32_t LDSIZE = 1u << 26, LDPRS = 1u << 25, LDPIXC = 1u << 24, LDPLUT = 1u << 23,
                   CCBPRE = 1u << 22;
constexpr uint32_t YOXY = 1u << 21, ACSC = 1u << 20, ALSC = 1u << 19, ACW = 1u << 18, ACCW = 1u << 17;
constexpr uint32_t MARIA = 1u << 12, PXOR = 1u << 11, USEAV = 1u << 10, PACKED = 1u << 9, PLUTPOS = 1u << 6;
constexpr uint32_t BGND = 1u << 5, NOBLK = 1u << 4;
constexpr uint32_t ABSOLUTE = NPABS | SPABS | PPABS;
constexpr uint32_t UNCODED = 1u << 4, REP8 = 1u << 3; // PRE0
constexpr uint32_t LRFORM = 1u << 11;                 // PRE1
// Primary only, x 8 / 8: a CEL that never reads the frame buffer.
constexpr uint32_t plainPixc = 0x1F001F00;
// A 4 x 4 uncoded 16-bit CEL of 8-byte rows whose pixels keep their low bit.
constexpr uint32_t pre0Uncoded16x4 = 6 | UNCODED | (3u << 6);
constexpr uint32_t pre1Width4Lsb = 3 | (1u << 12);
} // namespace celBits

// One CCB as the tests write it. Every CCB written loads its position, size, slopes and PIXC.
struct celCcb {
    uint32_t flags = celBits::ABSOLUTE | celBits::ACW | celBits::ACCW | celBits::CCBPRE | celBits::LAST;
    uint32_t next = 0;
    uint32_t source = 0;
    uint32_t plut = 0;
    int32_t x = 0, y = 0; // whole pixels
    int32_t hdx = 1 << 20, hdy = 0, vdx = 0, vdy = 1 << 16, hddx = 0, hddy = 0;
    uint32_t pixc = celBits::plainPixc;
    uint32_t pre0 = 0, pre1 = 0;
};

// The 4 x 4 CEL's CCB at (x, y), linked to next when that is not 0.
inline celCcb cel4x4(uint32_t source, int x, int y, uint32_t next = 0)
{
    celCcb c;
    c.source = source;
    c.x = x;
    c.y = y;
    c.pre0 = celBits::pre0Uncoded16x4;
    c.pre1 = celBits::pre1Width4Lsb;
    if (next) {
        c.flags &= ~celBits::LAST;
        c.next = next;
    }
    return c;
}

class celTestMachine : public Device {
public:
    static constexpr uint32_t frameBuffer = 0x200000; // 320 x 240, line pairs of 1280 bytes
    static constexpr uint32_t lineBytes = 1280;

    struct Watch {
        devRegion region;
        devRegionCallback callback;
        uint64_t used = 0;
    };

    std::vector<uint32_t> ram = std::vector<uint32_t>(0xC0000, 0);
    gfxCELEngine *engine;
    std::vector<Watch *> watches; // in the order they were watched
    uint64_t clock = 0;
    int releases = 0;
    uint32_t writtenFirst = 0, writtenLength = 0;
    int walkStarts = 0;

    celTestMachine() : Device(AString("MADAM"), nullptr)
    {
        engine = new gfxCELEngine(AString("CELEngine"), this, reinterpret_cast<uint8_t *>(ram.data()));
        engine->pixelsWrittenHook.bind(this, &celTestMachine::celRangeWritten);
        engine->walkStartHook.bind(this, &celTestMachine::walkStarted);
    }
    ~celTestMachine() override
    {
        while (!watches.empty()) release(watches.front());
    }

    // ---- memory ----
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(ram.data()); }
    void put32(uint32_t a, uint32_t v) { ram[a >> 2] = v; }
    void put16(uint32_t a, uint16_t v) { reinterpret_cast<uint16_t *>(ram.data())[(a >> 1) ^ 1] = v; }
    void put8(uint32_t a, uint8_t v) { bytes()[a ^ 3] = v; }
    uint16_t get16(uint32_t a) { return reinterpret_cast<uint16_t *>(ram.data())[(a >> 1) ^ 1]; }
    void putBytes(uint32_t a, const std::vector<uint8_t> &data)
    {
        for (size_t i = 0; i < data.size(); ++i) put8(a + uint32_t(i), data[i]);
    }
    // A store by the processor: region owners over the bytes hear of it.
    void store8(uint32_t a, uint8_t v)
    {
        put8(a, v);
        changed(a, 1);
    }

    // The 4 x 4 CEL's pixels at source: base + 16 x row + column + 1.
    void put4x4(uint32_t source, uint16_t base = 0x1000)
    {
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c) put16(source + r * 8 + c * 2, uint16_t(base + 16 * r + c + 1));
    }

    uint32_t pixelAddress(int x, int y) const
    {
        return frameBuffer + uint32_t(y >> 1) * lineBytes + uint32_t(y & 1) * 2 + uint32_t(x) * 4;
    }
    uint16_t pixel(int x, int y) { return get16(pixelAddress(x, y)); }
    void setPixel(int x, int y, uint16_t v) { put16(pixelAddress(x, y), v); }
    void clearFrame(uint16_t v = 0)
    {
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) setPixel(x, y, v);
    }
    // Frame buffer 320 x 240 at frameBuffer, drawn and read; every pixel written as computed
    // with bit 15 clear.
    void setupFrame(uint32_t output = 0x20000000)
    {
        engine->writeRegister(0x30, 0x1414);
        engine->writeRegister(0x34, (239u << 16) | 319u);
        engine->writeRegister(0x38, frameBuffer);
        engine->writeRegister(0x3C, frameBuffer);
        engine->writeRegister(0x10, output);
    }

    // Writes a CCB at address; the words after it follow the flags. Returns the address after it.
    uint32_t writeCcb(uint32_t a, const celCcb &c)
    {
        const uint32_t flags = c.flags | celBits::YOXY | celBits::LDSIZE | celBits::LDPRS | celBits::LDPIXC;
        const uint32_t words[] = {flags,
                                  c.next,
                                  c.source,
                                  c.plut,
                                  uint32_t(c.x) << 16,
                                  uint32_t(c.y) << 16,
                                  uint32_t(c.hdx),
                                  uint32_t(c.hdy),
                                  uint32_t(c.vdx),
                                  uint32_t(c.vdy),
                                  uint32_t(c.hddx),
                                  uint32_t(c.hddy),
                                  c.pixc};
        for (uint32_t w : words) {
            put32(a, w);
            a += 4;
        }
        if (flags & celBits::CCBPRE) {
            put32(a, c.pre0);
            a += 4;
            if (!(flags & celBits::PACKED)) {
                put32(a, c.pre1);
                a += 4;
            }
        }
        return a;
    }
    int start(uint32_t firstCcb)
    {
        engine->dmaWords[1] = firstCcb;
        const int cost = engine->writeRegister(0x00, 0);
        engine->setState(gfxCELEngine::stateIdle);
        return cost;
    }

    // ---- regions ----
    int watchRegion(const devRegion *region, const devRegionCallback *callback) override
    {
        Watch *w = new Watch{*region, *callback, ++clock};
        w->region.handle = w;
        const_cast<devRegion *>(region)->handle = w;
        watches.push_back(w);
        return 1;
    }
    void unwatchRegion(const devRegion *region) override
    {
        for (Watch *w : watches)
            if (w == region->handle) {
                release(w);
                return;
            }
    }
    void touchRegion(const devRegion *region) override
    {
        for (Watch *w : watches)
            if (w == region->handle) w->used = ++clock;
    }
    int trimRegions() override
    {
        const size_t keep = size_t(std::max(1024, engine->peakCelCount));
        while (watches.size() > keep)
            release(*std::min_element(watches.begin(), watches.end(),
                                      [](Watch *a, Watch *b) { return a->used < b->used; }));
        return 0;
    }
    void findRegions(ATArray<devRegion> &out, uint32_t address, int type, int) override
    {
        for (Watch *w : watches) {
            const devRegion &r = w->region;
            if ((type < 0 || r.type == type) && r.address >> 2 <= address >> 2 &&
                address >> 2 <= (r.address + r.size - 1) >> 2)
                out.append(r);
        }
    }
    std::vector<uint32_t> regionSizes()
    {
        std::vector<uint32_t> sizes;
        for (Watch *w : watches) sizes.push_back(w->region.size);
        return sizes;
    }

    void changed(uint32_t address, uint32_t length)
    {
        const std::vector<Watch *> snapshot = watches;
        for (Watch *w : snapshot) {
            const uint64_t first = std::max<uint64_t>(address, w->region.address);
            const uint64_t end =
                std::min<uint64_t>(uint64_t(address) + length, uint64_t(w->region.address) + w->region.size);
            if (first >= end) continue;
            if (w->callback(&w->region, true, int(first - w->region.address), int(end - first))) release(w);
        }
    }
    void celRangeWritten(uint32_t address, uint32_t length)
    {
        writtenFirst = address;
        writtenLength = length;
        changed(address, length);
    }
    void walkStarted() { ++walkStarts; }

private:
    void release(Watch *w)
    {
        watches.erase(std::find(watches.begin(), watches.end(), w));
        w->callback(&w->region, false, 0, 0);
        ++releases;
        delete w;
    }
};

// A test machine whose 320 x 240 frame buffer is an operating-system bitmap that the machine
// mirrors in a frame-buffer object, with the engine in render mode 2: the walks draw through
// the hardware path. Subclasses answer the engine's notifications about the bitmap.
class celMirroredMachine : public celTestMachine {
public:
    osBitmap bitmap;

    celMirroredMachine()
    {
        bitmap.address = frameBuffer;
        bitmap.width = 320;
        bitmap.height = 240;
        bitmap.size = 320 * 240 * 2;
        bitmap.cpuWritten.resize(int(bitmap.size / 4));
        devRegion r;
        r.address = frameBuffer;
        r.size = bitmap.size;
        r.owner = &bitmap;
        r.type = devRegionType::OsBitmap;
        const devRegionCallback none(ADelegate<bool(const devRegion *, bool, int, int)>(), false);
        watchRegion(&r, &none);
        engine->renderMode = 2;
    }
};

// An arbitrary input as the CEL fuzz harness walks it: laid into memory at its start and at its
// end, its first 64 bytes choosing the options, the registers and the first CCB (at least 64
// bytes). Each walk is followed by a store into the input's bytes, so that the next walk meets
// the decode cache. Shared by the fuzz harness and the tests that walk its corpus.
struct celInputWalk {
    uint32_t options = 0, first = 0, start = 0;
    size_t body = 0;

    static uint32_t word(const uint8_t *data, size_t i)
    {
        return uint32_t(data[4 * i]) << 24 | uint32_t(data[4 * i + 1]) << 16 |
               uint32_t(data[4 * i + 2]) << 8 | uint32_t(data[4 * i + 3]);
    }
    // renderModes: how many render modes the input chooses from; postCcb: whether it may
    // switch Post-CCB on.
    celInputWalk(celTestMachine &m, const uint8_t *data, size_t size, int renderModes, bool postCcb)
    {
        gfxCELEngine &e = *m.engine;
        // Small enough that absurd geometry stays quick, large enough to draw real lists.
        e.walkWorkBudget = 1 << 16;
        body = size - 64;
        for (size_t i = 0; i < size; ++i) {
            m.put8(uint32_t(i), data[i]);
            m.put8(uint32_t(gfxCELEngine::memoryEnd - size + i), data[i]);
        }
        options = word(data, 0);
        e.renderMode = int32_t(options % uint32_t(renderModes));
        e.offFrame = int32_t((options >> 2) & 1);
        e.rateDivisor = int32_t((options >> 3) & 7);
        if (postCcb) e.setPostCCB((options >> 6) & 1);
        static const uint32_t offsets[] = {0x10, 0x20, 0x30, 0x34, 0x38, 0x3C, 0x40,
                                           0x44, 0x48, 0x4C, 0x50, 0x54, 0x58, 0x80};
        for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i)
            e.writeRegister(offsets[i], word(data, i + 1));
        // The frame buffers inside memory most of the time.
        if ((options >> 7) & 1) {
            e.writeRegister(0x38, 0x200000 + (word(data, 4) & 0xFFFFC));
            e.writeRegister(0x3C, 0x200000 + (word(data, 5) & 0xFFFFC));
        }
        first = word(data, 15);
        start = (options >> 8) & 1 ? uint32_t(gfxCELEngine::memoryEnd - size) + (first % uint32_t(size))
                                   : first % uint32_t(size);
    }
    // One walk to the end, the engine idle again.
    void walk(celTestMachine &m) const
    {
        m.engine->dmaWords[1] = (options >> 9) & 1 ? first : start;
        m.engine->writeRegister(0x00, 0);
        m.engine->setState(gfxCELEngine::stateIdle);
    }
    // Stores into the input's bytes drop the images decoded from them.
    void storeIntoInput(celTestMachine &m) const
    {
        if (body) m.store8(uint32_t(64 + first % body), uint8_t(first >> 8));
    }
};
