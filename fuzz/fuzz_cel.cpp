// The CEL engine on arbitrary memory and registers: the input is laid into 3DO memory at its
// start and at its end, its first 64 bytes also choose the registers, the options and the
// first CCB, and then a list is walked twice with stores in between (so the second walk meets
// the decode cache). Every walk must end, every access must stay inside memory (the sanitizer
// sees to that), and every cached region and written-range report must lie inside memory.
#include "3do/tests/cel_machine.h"
#include "fuzz/fuzz_harness.h"

namespace {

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
    const celInputWalk input(m, data, size, 3, true);
    for (int walk = 0; walk < 2; ++walk) {
        input.walk(m);
        FUZZ_CHECK(m.engine->state == gfxCELEngine::stateIdle);
        FUZZ_CHECK(m.engine->celCount <= gfxCELEngine::maxCcbsPerWalk);
        checkRegions(m);
        input.storeIntoInput(m);
    }
    return 0;
}

FUZZ_ENTRY(fuzzCelWalk)
