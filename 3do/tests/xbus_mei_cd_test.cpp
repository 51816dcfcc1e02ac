// The MEI CD-ROM drive: every command's answer bytes, sector streaming and its timing with
// synthetic sectors whose words carry their sector number, the interrupt edges, reset, state
// loading with the disc end taken from the medium then attached, reads beyond the image, no
// medium, failed sector reads, and a disc image read through the 3DO disc adapter.
#include "3do/xbus.h"
#include "machine/frontend.h"
#include "media/dumpadapter_3do_cd.h"
#include "testsupport/recording_frontend.h"

#include "testsupport/state_conformance.h"
#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A host whose CD medium (index 0) has `sectors` sectors; every 32-bit word of sector k is k.
// Or, when an adapter is given, the adapter's sectors.
class DiscHost : public Frontend {
public:
    int xMediaSeek(int media, int sector) override
    {
        ++seeks;
        if (media != 0) return 0;
        if (adapter) return adapter->seekSector(sector);
        if (sector < 0 || sector >= sectors) return 0;
        position = sector;
        return 1;
    }
    int xMediaReadSector(int media, void *buffer) override
    {
        if (media != 0) return 0;
        if (adapter) return adapter->readSector(buffer) ? adapter->sectorSize() : 0;
        if (position >= sectors) return 0;
        auto *words = static_cast<uint32_t *>(buffer);
        for (int i = 0; i < 512; ++i) words[i] = uint32_t(position);
        ++position;
        return answer;
    }
    int xMediaSize(int media) override
    {
        if (media != 0) return 0;
        return adapter ? int(adapter->sectorCount()) : sectors;
    }

    int sectors = 1000;
    int position = 0;
    int answer = 2048; // what a sector read reports
    int seeks = 0;
    dumpAdapter *adapter = nullptr;
};

struct InterruptLine : ADelegateAllow {
    void raise(uint32_t, uint32_t) { ++count; }
    int count = 0;
};

class CdDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        xbus = std::make_unique<devXBUS>(AString("XBUS"), nullptr, 0);
        xbus->raiseInterrupt.bind(&line, &InterruptLine::raise);
        xbus->reset();
    }
    void TearDown() override { xbus.reset(); }

    xbusMeiCdDrive &drive() { return xbus->cdDrive; }
    void command(const Bytes &bytes)
    {
        for (uint8_t b : bytes) xbus->writeCommand(b);
    }
    // Every byte waiting in the status port, then one more read that must give 0.
    Bytes answer()
    {
        Bytes out;
        while (!drive().statusFIFO.isEmpty()) out.push_back(uint8_t(xbus->readStatus()));
        EXPECT_EQ(xbus->readStatus(), 0);
        EXPECT_EQ(xbus->readPoll() & 0x10, 0);
        return out;
    }
    Bytes readCommand(int minute, int second, int frame, int count)
    {
        command(
            {0x10, uint8_t(minute), uint8_t(second), uint8_t(frame), 0, uint8_t(count >> 8), uint8_t(count)});
        return answer();
    }
    // The words of the sector waiting in the data port, read byte by byte.
    std::vector<uint32_t> takeSector()
    {
        std::vector<uint32_t> words(512);
        auto *bytes = reinterpret_cast<uint8_t *>(words.data());
        for (int i = 0; i < 2048; ++i) bytes[i] = uint8_t(xbus->readData());
        return words;
    }
    static bool isSector(const std::vector<uint32_t> &words, uint32_t k)
    {
        for (uint32_t w : words)
            if (w != k) return false;
        return true;
    }

    DiscHost host;
    ScopedFrontend installed{&host};
    InterruptLine line;
    std::unique_ptr<devXBUS> xbus;
};

Bytes zeros(int n)
{
    return Bytes(size_t(n), 0);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct CommandCase {
    const char *name;
    std::vector<Bytes> before; // commands run (and answered) first
    Bytes command;
    Bytes expected;
    bool pollFlag; // poll bit 4 set by the command
    int32_t lastError;
    uint8_t statusAfter;
};

TEST_F(CdDrive, EveryCommandAnswer)
{
    const Bytes stop{0x06, 0, 0, 0, 0, 0, 0};
    const Bytes failing{0x87, 0, 0, 0, 0, 0, 0};
    const CommandCase cases[] = {
        {"seat", {}, {0x02, 0, 0, 0, 0, 0, 0}, {0x02, 0xE1}, true, 0, 0xE1},
        {"unseat", {}, {0x03, 0, 0, 0, 0, 0, 0}, {0x03, 0xC1}, true, 0, 0xC1},
        {"stop", {}, stop, {0x06, 0x01}, true, 0, 0x01},
        {"0x08 runs on its first byte", {}, {0x08}, cat({{0x08}, zeros(31), {0xE0}}), false, 0, 0xE1},
        {"0x09", {}, {0x09, 0, 0, 0, 0, 0, 0}, {0x09, 0xE1}, true, 0, 0xE1},
        {"0x0B", {}, {0x0B, 0, 0, 0, 0, 0, 0}, cat({{0x0B}, zeros(31), {0xE1}}), false, 0, 0xE1},
        {"read", {}, {0x10, 0, 2, 0, 0, 0, 1}, {0x10, 0xE1}, false, 0, 0xE1},
        {"0x80", {}, {0x80, 0, 0, 0, 0, 0, 0}, {0x80, 0xAA, 0x55, 0xE1}, true, 0, 0xE1},
        {"last error", {}, {0x82, 0, 0, 0, 0, 0, 0}, cat({{0x82}, zeros(8), {0xE1}}), true, 0, 0xE1},
        {"drive identity",
         {},
         {0x83, 0, 0, 0, 0, 0, 0},
         cat({{0x83, 0x00, 0x10, 0x00, 0x01}, zeros(6), {0xE1}}),
         true,
         0,
         0xE1},
        {"0x84", {}, {0x84, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0xE1}, true, 0, 0xE1},
        // 1000 sectors + 300 = 1300 frames = 00:17:25, in plain numbers.
        {"disc end",
         {},
         {0x85, 0, 0, 0, 0, 0, 0},
         {0x85, 0x00, 0x00, 0x11, 0x19, 0x00, 0x00, 0xE1},
         true,
         0,
         0xE1},
        {"0x87", {}, failing, cat({{0x87}, zeros(10), {0xE1}}), true, 0, 0xE1},
        {"0x8A", {}, {0x8A, 0, 0, 0, 0, 0, 0}, cat({{0x8A}, zeros(10), {0xE1}}), true, 0, 0xE1},
        {"disc information",
         {},
         {0x8B, 0, 0, 0, 0, 0, 0},
         {0x8B, 0x00, 0x01, 0x01, 0x00, 0x11, 0x19, 0xE1},
         true,
         0,
         0xE1},
        {"TOC of track 1",
         {},
         {0x8C, 0, 1, 0, 0, 0, 0},
         {0x8C, 0x00, 0x04, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0xE1},
         true,
         0,
         0xE1},
        {"TOC of an empty track",
         {},
         {0x8C, 0, 2, 0, 0, 0, 0},
         cat({{0x8C}, zeros(8), {0xE1}}),
         true,
         0,
         0xE1},
        {"TOC beyond track 99", {}, {0x8C, 0, 100, 0, 0, 0, 0}, {0x8C, 0xF0}, true, 4, 0xF0},
        {"0x8D",
         {},
         {0x8D, 0, 0, 0, 0, 0, 0},
         {0x8D, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xE1},
         true,
         0,
         0xE1},
        {"0x93", {}, {0x93, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0xE1}, true, 0, 0xE1},
        {"unknown command", {}, {0x55, 1, 2, 3, 4, 5, 6}, {}, false, 0, 0xE0},
        // After a stop the disc commands fail.
        {"seat after stop", {stop}, {0x02, 0, 0, 0, 0, 0, 0}, {0x02, 0x10}, true, 2, 0x10},
        {"unseat after stop", {stop}, {0x03, 0, 0, 0, 0, 0, 0}, {0x03, 0x11}, true, 2, 0x11},
        {"read after stop", {stop}, {0x10, 0, 2, 0, 0, 0, 1}, {0x10, 0x10}, true, 2, 0x10},
        {"0x84 after stop", {stop}, {0x84, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0x10}, true, 0, 0x10},
        {"disc end after stop", {stop}, {0x85, 0, 0, 0, 0, 0, 0}, {0x85, 0x10}, true, 2, 0x10},
        {"0x87 after stop", {stop}, failing, {0x87, 0x10}, true, 2, 0x10},
        {"0x8A after stop", {stop}, {0x8A, 0, 0, 0, 0, 0, 0}, {0x8A, 0x10}, true, 2, 0x10},
        {"disc information after stop", {stop}, {0x8B, 0, 0, 0, 0, 0, 0}, {0x8B, 0x10}, true, 2, 0x10},
        {"TOC after stop", {stop}, {0x8C, 0, 1, 0, 0, 0, 0}, {0x8C, 0x10}, true, 2, 0x10},
        {"TOC beyond 99 after stop", {stop}, {0x8C, 0, 200, 0, 0, 0, 0}, {0x8C, 0x10}, true, 4, 0x10},
        {"0x8D after stop", {stop}, {0x8D, 0, 0, 0, 0, 0, 0}, {0x8D, 0x10}, true, 2, 0x10},
        {"0x93 after stop", {stop}, {0x93, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0x11}, true, 0, 0x11},
        {"last error after a failure",
         {stop, failing},
         {0x82, 0, 0, 0, 0, 0, 0},
         {0x82, 2, 2, 2, 2, 2, 2, 2, 2, 0x01},
         true,
         2,
         0x01},
        {"stop keeps status bits 2-3", {}, stop, {0x06, 0x01}, true, 0, 0x01},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        xbus->reset();
        drive().blockCount = 0;
        for (const Bytes &b : c.before) {
            command(b);
            answer();
        }
        command(c.command);
        EXPECT_EQ(bool(xbus->readPoll() & 0x10), c.pollFlag);
        EXPECT_EQ(drive().statusFIFO.count(), int(c.expected.size()));
        Bytes got;
        while (!drive().statusFIFO.isEmpty()) got.push_back(uint8_t(xbus->readStatus()));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(xbus->readStatus(), 0);
        EXPECT_EQ(xbus->readPoll() & 0x10, 0);
        EXPECT_EQ(drive().lastError, c.lastError);
        EXPECT_EQ(drive().status, c.statusAfter);
        EXPECT_EQ(drive().commandFIFO.count(), 0);
    }
}

TEST_F(CdDrive, CommandsNeedSevenBytes)
{
    command({0x80, 0, 0, 0, 0, 0});
    EXPECT_EQ(drive().statusFIFO.count(), 0);
    EXPECT_EQ(drive().commandFIFO.count(), 6);
    command({0x77}); // the seventh completes it, whatever it is
    EXPECT_EQ(answer(), (Bytes{0x80, 0xAA, 0x55, 0xE1}));
}

TEST_F(CdDrive, StopThenStatusBitsTwoAndThree)
{
    drive().status = 0xED;
    command({0x06, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(answer(), (Bytes{0x06, 0x0D}));
    EXPECT_EQ(xbus->readPoll(), 0x0F);
}

TEST_F(CdDrive, StreamingAndTiming)
{
    const int period = drive().period();
    ASSERT_EQ(period, 83333);
    EXPECT_EQ(readCommand(0, 2, 5, 2), (Bytes{0x10, 0xE1})); // sector 5: a seek
    EXPECT_EQ(xbus->readPoll() & 0x30, 0);
    xbus->cdDrive.tick(period - 1);
    EXPECT_EQ(xbus->readPoll() & 0x30, 0);
    EXPECT_EQ(drive().blockCount, -2);
    xbus->cdDrive.tick(1);
    EXPECT_EQ(xbus->readPoll() & 0x30, 0x30); // the answer and the data
    EXPECT_EQ(drive().blockCount, 1);
    // The host has not taken the sector: nothing more arrives.
    xbus->cdDrive.tick(period * 3);
    EXPECT_EQ(drive().dataFIFO.count(), 2048);
    // Three periods were banked while the FIFO was full: emptying it fetches at once.
    EXPECT_TRUE(isSector(takeSector(), 5));
    EXPECT_EQ(xbus->readPoll() & 0x20, 0x20);
    EXPECT_TRUE(isSector(takeSector(), 6));
    EXPECT_EQ(xbus->readPoll() & 0x20, 0);
    EXPECT_EQ(drive().blockCount, 0);
    EXPECT_EQ(drive().currentSector, 7);
    EXPECT_EQ(xbus->readData(), 0);

    // Without banked time the next sector waits its period after the host emptied the first.
    readCommand(0, 2, 20, 2);
    xbus->cdDrive.tick(period);
    EXPECT_TRUE(isSector(takeSector(), 20));
    EXPECT_EQ(xbus->readPoll() & 0x20, 0);
    xbus->cdDrive.tick(period - 1);
    EXPECT_EQ(drive().dataFIFO.count(), 0);
    xbus->cdDrive.tick(1);
    EXPECT_TRUE(isSector(takeSector(), 21));
}

TEST_F(CdDrive, BankedTimeAndRereads)
{
    const int period = drive().period();
    // Idle time is banked, at most 16 periods.
    xbus->cdDrive.tick(period * 100);
    EXPECT_EQ(drive().sectorTime, period * 16);
    // Reading the sector under the head starts with at most one period of wait...
    readCommand(0, 2, 0, 1); // sector 0 = current sector after reset
    EXPECT_EQ(drive().sectorTime, period);
    xbus->cdDrive.tick(0);
    EXPECT_TRUE(isSector(takeSector(), 0));
    // ...anywhere else waits a full period.
    xbus->cdDrive.tick(period * 100);
    readCommand(0, 2, 50, 1);
    EXPECT_EQ(drive().sectorTime, 0);
    xbus->cdDrive.tick(0);
    EXPECT_EQ(drive().dataFIFO.count(), 0);
}

TEST_F(CdDrive, AddressesCountsAndImageEnd)
{
    struct Case {
        const char *name;
        int minute, second, frame;
        int32_t sector;
    };
    const Case cases[] = {
        {"00:02:00 is sector 0", 0, 2, 0, 0},
        {"00:01:00 is clamped to 0", 0, 1, 0, 0},
        {"01:00:00", 1, 0, 0, 4350},
        {"a frame field beyond 74 still counts frames", 0, 2, 200, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        xbus->reset();
        readCommand(c.minute, c.second, c.frame, 1);
        EXPECT_EQ(drive().currentSector, c.sector);
    }

    // A read of no sectors fetches nothing and never raises the answer flag.
    xbus->reset();
    readCommand(0, 2, 7, 0);
    xbus->cdDrive.tick(drive().period() * 4);
    EXPECT_EQ(xbus->readPoll() & 0x30, 0);
    EXPECT_EQ(drive().currentSector, 7);

    // Past the end of a 1000-sector image: the missing sectors are skipped without data.
    xbus->reset();
    drive().setSectorPeriod(0);
    readCommand(0, 2, 0 + 998 % 75, 4);
    drive().currentSector = 998;
    xbus->cdDrive.tick(0);
    EXPECT_TRUE(isSector(takeSector(), 998));
    EXPECT_TRUE(isSector(takeSector(), 999));
    EXPECT_EQ(xbus->readPoll() & 0x20, 0);
    EXPECT_EQ(drive().blockCount, 1);
    xbus->cdDrive.tick(0);
    EXPECT_EQ(drive().blockCount, 0);
    EXPECT_EQ(drive().dataFIFO.count(), 0);
    EXPECT_EQ(xbus->readPoll() & 0x20, 0);
}

TEST_F(CdDrive, PeriodZeroStreamsAtTheHostsPace)
{
    drive().setSectorPeriod(0);
    readCommand(0, 2, 10, 3);
    xbus->cdDrive.tick(0);
    for (uint32_t k = 10; k < 13; ++k) EXPECT_TRUE(isSector(takeSector(), k));
    EXPECT_EQ(drive().blockCount, 0);
    EXPECT_EQ(xbus->readPoll() & 0x20, 0);
}

TEST_F(CdDrive, FailedSectorReadsLeaveNoData)
{
    drive().setSectorPeriod(0);
    for (int reported : {0, 1000, 2047, 2049, 3000}) {
        SCOPED_TRACE(reported);
        host.answer = reported;
        readCommand(0, 2, 0, 1);
        xbus->cdDrive.tick(0);
        EXPECT_EQ(drive().dataFIFO.count(), 0);
        EXPECT_EQ(xbus->readPoll() & 0x20, 0);
        EXPECT_EQ(drive().blockCount, 0);
    }
}

TEST_F(CdDrive, InterruptEdges)
{
    drive().setSectorPeriod(0);
    // Enables off: no interrupt from the answer or the data.
    xbus->writePoll(0);
    readCommand(0, 2, 0, 2);
    xbus->cdDrive.tick(0);
    EXPECT_EQ(line.count, 0);
    // Data waiting and the data enable written: raised at once; writing 0 raises nothing.
    xbus->writePoll(0x02);
    EXPECT_EQ(line.count, 1);
    xbus->writePoll(0x00);
    EXPECT_EQ(line.count, 1);
    takeSector();
    takeSector();

    // Status enable on: a command's answer raises one edge.
    xbus->writePoll(0x01);
    const int before = line.count;
    command({0x80, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(line.count, before + 1);
    answer();
    // 0x08 sets no status flag: no edge.
    command({0x08});
    EXPECT_EQ(line.count, before + 1);
    answer();

    // Data enable on: the read's answer becomes visible with the first sector (status edge),
    // then the data edge.
    xbus->writePoll(0x03);
    const int start = line.count;
    readCommand(0, 2, 0, 1);
    EXPECT_EQ(line.count, start); // the answer is not flagged before the first sector
    xbus->cdDrive.tick(0);
    EXPECT_EQ(line.count, start + 2);
}

TEST_F(CdDrive, ResetAndNoMedium)
{
    readCommand(0, 2, 0, 5);
    drive().status = 0x00;
    drive().lastError = 2;
    host.sectors = 4500 * 2; // a bigger disc now
    xbus->reset();
    EXPECT_EQ(drive().status, 0xE1);
    EXPECT_EQ(drive().poll, 0x0F);
    EXPECT_EQ(drive().lastError, 0);
    EXPECT_EQ(drive().currentSector, 0);
    EXPECT_EQ(drive().sectorTime, 0);
    EXPECT_EQ(drive().blockCount, -5); // kept
    EXPECT_TRUE(drive().dataFIFO.isEmpty());
    EXPECT_EQ(drive().discEndMsf()[0], 2);
    EXPECT_EQ(drive().discEndMsf()[1], 4);
    EXPECT_EQ(drive().discEndMsf()[2], 0);

    // No host at all: reset answers for an empty drive; reads skip without data.
    ScopedFrontend noHost(nullptr);
    xbus->reset();
    drive().blockCount = 0;
    command({0x85, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(answer(), (Bytes{0x85, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xE1}));
    drive().setSectorPeriod(0);
    readCommand(0, 2, 0, 3);
    for (int i = 0; i < 3; ++i) xbus->cdDrive.tick(0);
    EXPECT_EQ(drive().blockCount, 0);
    EXPECT_EQ(xbus->readPoll() & 0x20, 0);
    EXPECT_EQ(drive().currentSector, 0);
}

TEST_F(CdDrive, StateLoadTakesTheDiscEndFromTheMedium)
{
    readCommand(0, 2, 3, 2);
    xbus->cdDrive.tick(drive().period());
    const ATHash<AString, AData> saved = captureState(drive());
    host.sectors = 2000;
    ASSERT_TRUE(drive().loadState(saved, drive().stateVersion()));
    EXPECT_EQ(drive().discEndMsf()[1], 2300 / 75);
    EXPECT_EQ(drive().discEndMsf()[2], 2300 % 75);
    EXPECT_EQ(drive().blockCount, 1);

    // A state whose FIFO indices lie outside the ring is refused, nothing changed.
    devFIFO<unsigned char> &data = drive().dataFIFO;
    ATHash<AString, AData> fifoState = captureState(data);
    const int32_t bad = 4096;
    fifoState.insert(AString("Up"), AData(&bad, 4));
    const int held = data.count();
    EXPECT_FALSE(data.loadState(fifoState, data.stateVersion()));
    EXPECT_EQ(data.count(), held);
}

TEST_F(CdDrive, StateConformance)
{
    readCommand(0, 2, 3, 2);
    xbus->cdDrive.tick(drive().period());
    expectStateConformance(drive());
}

TEST_F(CdDrive, RunReadsMatchByteReads)
{
    // Two drives on the same host: one read byte by byte, one in runs of odd sizes.
    devXBUS other(AString("XBUS"), nullptr, 0);
    other.reset();
    for (int period : {0, 1000}) {
        SCOPED_TRACE(period);
        drive().setSectorPeriod(period);
        other.cdDrive.setSectorPeriod(period);
        for (devXBUS *bus : {xbus.get(), &other}) {
            for (uint8_t b : {0x10, 0, 2, 40, 0, 0, 3}) bus->writeCommand(b);
            while (bus->readStatus() != 0) {}
        }
        Bytes bytes, runs;
        for (int step = 0; step < 40; ++step) {
            xbus->cdDrive.tick(period / 2);
            other.cdDrive.tick(period / 2);
            for (int i = 0; i < 700; ++i) {
                if (drive().dataFIFO.isEmpty()) break;
                bytes.push_back(uint8_t(xbus->readData()));
            }
            uint8_t run[700];
            const int got = other.cdDrive.readDataBlock(run, 700);
            runs.insert(runs.end(), run, run + got);
            EXPECT_EQ(xbus->readPoll(), other.readPoll());
            EXPECT_EQ(drive().blockCount, other.cdDrive.blockCount);
            EXPECT_EQ(drive().sectorTime, other.cdDrive.sectorTime);
        }
        EXPECT_EQ(bytes.size(), 3u * 2048);
        EXPECT_EQ(bytes, runs);
    }
}

TEST_F(CdDrive, ReadsADiscImageThroughTheDiscAdapter)
{
    synth::OperaVolume volume;
    volume.root.files.push_back({"LaunchMe", synth::countingBytes(3 * 2048)});
    const Bytes image = synth::buildOperaVolume(volume);
    dumpAdapter3DOcd cd(new synth::MemoryFile(synth::rawImage(image, 2352, 0, 1000)));
    ASSERT_TRUE(cd.isValid());
    host.adapter = &cd;
    xbus->reset();
    drive().setSectorPeriod(0);
    const int sectors = int(cd.sectorCount());
    readCommand(0, 2, 0, sectors + 2); // two beyond the end
    xbus->cdDrive.tick(0);
    Bytes streamed;
    while (drive().blockCount != 0 || !drive().dataFIFO.isEmpty()) {
        if (drive().dataFIFO.isEmpty()) {
            xbus->cdDrive.tick(0);
            continue;
        }
        streamed.push_back(uint8_t(xbus->readData()));
    }
    EXPECT_EQ(streamed, image);
    host.adapter = nullptr;
}

} // namespace
