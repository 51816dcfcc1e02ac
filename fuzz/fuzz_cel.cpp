// The CEL engine on arbitrary memory and registers: the input is laid into 3DO memory at its
// start and at its end, its first 64 bytes also choose the registers, the options and the
// first CCB, and then a list is walked twice with stores in between (so the second walk meets
// the decode cache). Every walk must end, every access must stay inside memory (the sanitizer
// sees to that), and every cached region and written-range report must lie inside memory.
#include "3do/tests/cel_machine.h"
#include "fuzz/fuzz_harness.h"

#include <cstring>

namespace {

uint32_t wordAt(const uint8_t *data, size_t i)
{
    return uint32_t(data[4 * i]) << 24 | uint32_t(data[4 * i + 1]) << 16 | uint32_t(data[4 * i + 2]) << 8 |
           uint32_t(data[4 * i + 3]);
}

void checkRegions(celTestMachine &m)
{
    for (const celTestMachine::Watch *w : m.watches) {
        FUZZ_CHECK(w->region.size > 0);
        FUZZ_CHECK(uint64_t(w->region.address) + w->region.size <= gfxCELEngine::memoryEnd);
        const celImage *image = static_cast<const celImage *>(w->region.owner);
        FUZZ_CHECK(image && image->pixels.size() == size_t(image->width) * size_t(image->rows));
    }
    FUZZ_CHECK(m.writtenLength == 0 || uint64_t(m.writtenFirst) + m.writtenLength <= gfxCELEngine::memoryEnd);
}

} // namespace

int fuzzCelWalk(const uint8_t *data, size_t size)
{
    if (size < 64 || size > 65536) return 0;
    celTestMachine m;
    gfxCELEngine &e = *m.engine;
    // Small enough that absurd geometry stays quick, large enough to draw real lists.
    e.walkWorkBudget = 1 << 16;
    const size_t body = size - 64;
    for (size_t i = 0; i < size; ++i) {
        m.put8(uint32_t(i), data[i]);
        m.put8(uint32_t(gfxCELEngine::memoryEnd - size + i), data[i]);
    }

    const uint32_t options = wordAt(data, 0);
    e.renderMode = int32_t(options % 3);
    e.offFrame = int32_t((options >> 2) & 1);
    e.rateDivisor = int32_t((options >> 3) & 7);
    e.setPostCCB((options >> 6) & 1);
    static const uint32_t offsets[] = {0x10, 0x20, 0x30, 0x34, 0x38, 0x3C, 0x40,
                                       0x44, 0x48, 0x4C, 0x50, 0x54, 0x58, 0x80};
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i)
        e.writeRegister(offsets[i], wordAt(data, i + 1));
    // The frame buffers inside memory most of the time.
    if ((options >> 7) & 1) {
        e.writeRegister(0x38, 0x200000 + (wordAt(data, 4) & 0xFFFFC));
        e.writeRegister(0x3C, 0x200000 + (wordAt(data, 5) & 0xFFFFC));
    }
    const uint32_t first = wordAt(data, 15);
    const uint32_t start = (options >> 8) & 1
                               ? uint32_t(gfxCELEngine::memoryEnd - size) + (first % uint32_t(size))
                               : first % uint32_t(size);

    for (int walk = 0; walk < 2; ++walk) {
        e.dmaWords[1] = (options >> 9) & 1 ? first : start;
        e.writeRegister(0x00, 0);
        e.setState(gfxCELEngine::stateIdle);
        FUZZ_CHECK(e.state == gfxCELEngine::stateIdle);
        FUZZ_CHECK(e.celCount <= gfxCELEngine::maxCcbsPerWalk);
        checkRegions(m);
        // Stores into the input's bytes drop the images decoded from them.
        if (body) m.store8(uint32_t(64 + first % body), uint8_t(first >> 8));
    }
    return 0;
}

FUZZ_ENTRY(fuzzCelWalk)
