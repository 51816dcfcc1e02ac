// Headless frames per second of the 8-bit machines on their test cartridges (the programs
// of 8bit/tests/carts, assembled by the build): the Master System and Game Gear Mode 4
// cartridge, the SG-1000 and ColecoVision TMS9918A cartridges. The frontend is the plain
// default one: audio and pictures go nowhere. Goal: 6,000 frames per second or more.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "8bit/platform_cv.h"
#include "8bit/platform_sms.h"
#include "machine/frontend.h"
#include "testsupport/recording_frontend.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes loadCart(const char *fileName)
{
    std::ifstream in(std::string(Z80_CART_DIR) + "/" + fileName, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

template <class Machine>
void runFrames(benchmark::State &state, std::vector<Bytes> media)
{
    WithMediaTable<Frontend> host;
    for (size_t i = 0; i < media.size(); ++i) host.attach(int(i), std::move(media[i]));
    ScopedFrontend installed(&host);
    if (host.media.rbegin()->second.bytes.empty()) {
        state.SkipWithError("test cartridge not built");
        return;
    }
    auto machine = std::make_unique<Machine>();
    // Past the cartridge's set-up into its drawing loop.
    for (int i = 0; i < 40; ++i) machine->runFrame();
    int64_t frames = 0;
    for (auto _ : state) {
        machine->runFrame();
        ++frames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

Bytes masterSystemImage(const char *cart)
{
    Bytes image = loadCart(cart);
    if (!image.empty()) image.resize(0x20000);
    return image;
}

void BM_MasterSystem(benchmark::State &state)
{
    runFrames<platformSMS>(state, {masterSystemImage("sms_master.sms")});
}
void BM_GameGear(benchmark::State &state)
{
    runFrames<platformSMS>(state, {masterSystemImage("sms_gamegear.gg")});
}
void BM_SG1000(benchmark::State &state)
{
    runFrames<platformSMS>(state, {loadCart("sg_cart.sg")});
}
void BM_ColecoVision(benchmark::State &state)
{
    runFrames<platformCV>(state, {loadCart("cv_bios.bin"), loadCart("cv_cart.bin")});
}

BENCHMARK(BM_MasterSystem)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameGear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SG1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColecoVision)->Unit(benchmark::kMicrosecond);

} // namespace
