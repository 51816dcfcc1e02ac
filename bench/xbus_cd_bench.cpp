// The CD-ROM drive's own cost per emulated sector at the highest speed (a sector every 2604
// clock units): the ticks of one sector period in CLIO-sized batches plus the host taking
// the 2048 bytes from the data port. The host's sector reads are a memset here, so the time
// is the drive's. Goal: under 1 % of a real-time frame for the sectors of one frame.
#include "3do/xbus.h"
#include "machine/frontend.h"
#include "testsupport/recording_frontend.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

class SectorHost : public Frontend {
public:
    int xMediaSeek(int, int sector) override { return sector >= 0; }
    int xMediaReadSector(int, void *buffer) override
    {
        std::memset(buffer, 0x5A, 2048);
        return 2048;
    }
    int xMediaSize(int) override { return 330000; }
};

// range(0): 0 the host takes the data byte by byte, 1 in runs (as the XBUS DMA does).
void BM_SectorsAtTopSpeed(benchmark::State &state)
{
    SectorHost host;
    ScopedFrontend installed(&host);
    {
        devXBUS xbus(AString("XBUS"), nullptr, 0);
        xbus.reset();
        xbusMeiCdDrive &drive = xbus.cdDrive;
        drive.setSectorPeriod(2604);
        const uint8_t read[7] = {0x10, 0, 2, 0, 0, 0xFF, 0xFF};
        int64_t sectors = 0;
        uint32_t sink = 0;
        for (auto _ : state) {
            if (drive.blockCount == 0) {
                for (uint8_t b : read) xbus.writeCommand(b);
                while (xbus.readStatus() != 0) {}
            }
            // ARM batches are 33 to 284 units; 2604 units take about a dozen of them.
            for (int units = 0; units < 2604; units += 217) drive.tick(217);
            if (state.range(0) == 0) {
                for (int i = 0; i < 2048; ++i) sink += uint32_t(xbus.readData());
            } else {
                uint8_t run[512];
                for (int i = 0; i < 4; ++i) sink += uint32_t(drive.readDataBlock(run, sizeof run)) + run[7];
            }
            ++sectors;
        }
        benchmark::DoNotOptimize(sink);
        state.counters["sectors/s"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
    }
}
BENCHMARK(BM_SectorsAtTopSpeed)->Arg(0)->Arg(1);

} // namespace
