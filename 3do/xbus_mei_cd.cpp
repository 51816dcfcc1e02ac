/*
 * Emulates a CD-ROM drive that takes commands byte by byte, answers through a status FIFO and
 * streams sectors through a data FIFO, paced by elapsed cycles. writeCommand gathers the bytes and
 * runs execute, which queues the answer and, for a read, sets the start sector and block count.
 * After that, tick or the emptying of the data port calls fetchSector when a block is due and the
 * data FIFO is empty. The poll register's waiting flags announce answers and sectors, and
 * interruptTest turns a flag with its enable into a bus interrupt.
 */
#include "3do/xbus_mei_cd.h"

#include "machine/frontend.h"

#include <algorithm>
#include <cstring>

namespace {

// What the drive reports of failures: the answer's code list, of which it stores 0, 2 and 4.
const char *const kLastErrorType =
    "32:32@u=0 No error|1 Soft read error after retry|2 Soft read error after error correction|3 Not "
    "ready|4 Cannot read TOC|5 Hard read error|6 Seek didn't complete|7 Tracking servo failure|8 Drive "
    "RAM error|9 Self-test failed|10 Focusing servo failure|11 Spindle servo failure|12 Data path "
    "failure|13 Illegal logical block address|14 Illegal field in CDB|15 End of user encountered on "
    "this track ?|16 Illegal data mode for this track|17 Media changed|18 Power-on or reset occured|19 "
    "Drive ROM failure|20 Illegal drive command from the host|21 Disc removed during operation|22 Drive "
    "hardware error|23 Illegal request from host";

enum : int32_t { NoError = 0, SoftReadError = 2, CannotReadToc = 4 };

// Status bits.
enum : uint8_t { Spinning = 0x80, Ready = 0x40, Seated = 0x20, Failed = 0x10, Done = 0x01 };

// An unset frontend answers like a host without media.
bool mediaSeek(int media, int sector)
{
    return gFrontend && gFrontend->xMediaSeek(media, sector) != 0;
}

int mediaSize(int media)
{
    return gFrontend ? gFrontend->xMediaSize(media) : 0;
}

int mediaReadSector(int media, void *buffer)
{
    return gFrontend ? gFrontend->xMediaReadSector(media, buffer) : 0;
}

} // namespace

xbusMeiCdDrive::xbusMeiCdDrive(const AString &name, Device *parent, int cdMediaIndex)
    : xbusDevice(name, parent), statusFIFO(AString("StatusFIFO"), this, 63),
      commandFIFO(AString("CommandFIFO"), this, 15), dataFIFO(AString("DataFIFO"), this, 4095),
      mediaIndex(cdMediaIndex)
{
    static_assert(sizeof toc == 500, "the TOC is 100 records of 5 bytes");
    resetBody(false);
    registerItem(AString("PollReg"), poll, AString("8@h"));
    registerItem(AString("StatusReg"), status, AString("8@h"));
    registerItem(AString("CurrSector"), currentSector, AString("32"));
    registerItem(AString("LastError"), lastError, AString(kLastErrorType));
    registerItem(AString("BlockCount"), blockCount, AString("32"));
    registerItem(AString("FirstTrack"), firstTrack, AString("8@u"));
    registerItem(AString("LastTrack"), lastTrack, AString("8@u"));
    registerItem(AString("Id"), id, AString("8@h"));
    registerItem(AString("TOC"), toc, AString("C T 8@h;M S F 8@u"), 0, 100);
    registerItem(AString("TimeOutCount"), sectorTime, AString("32"));
    sectorTime = 0;
}

xbusMeiCdDrive::~xbusMeiCdDrive() = default;

void xbusMeiCdDrive::computeDiscEnd()
{
    // The disc ends 300 frames (the lead-in and the pregap) after the image's last sector.
    const int64_t sectors = std::max(0, mediaSize(mediaIndex));
    // Split at 75 frames a second and 4500 a minute: 10000 sectors give 10300 frames, which is 2
    // minutes, 17 seconds and 25 frames.
    const int64_t frames = sectors + 300;
    discEnd[0] = uint8_t(frames / 4500);
    discEnd[1] = uint8_t(frames % 4500 / 75);
    discEnd[2] = uint8_t(frames % 75);
}

void xbusMeiCdDrive::resetBody(bool withMedium)
{
    currentSector = 0;
    if (withMedium) {
        mediaSeek(mediaIndex, 0);
        computeDiscEnd();
    } else {
        // The same 00:04:00 that computeDiscEnd gives for an image of no sectors. The constructor
        // takes this path and so does not touch the frontend.
        discEnd[0] = 0, discEnd[1] = 4, discEnd[2] = 0;
    }
    status = Spinning | Ready | Seated | Done;
    poll = 0x0F;
    lastError = NoError;
    const uint8_t track1[5] = {4, 1, 0, 2, 0}; // a data track starting at 00:02:00
    std::memcpy(toc[1], track1, sizeof track1);
    firstTrack = 1;
    lastTrack = 1;
    id = 0;
    sectorTime = 0;
}

void xbusMeiCdDrive::reset()
{
    resetBody(true);
    xbusDevice::reset(); // empties the FIFOs; the block count keeps its value
}

bool xbusMeiCdDrive::loadState(const ATHash<AString, AData> &saved, int version)
{
    // The disc end is not a registered item, so it is worked out again from the image mounted now.
    // The head needs no such step, because fetchSector seeks before each read.
    computeDiscEnd();
    return xbusDevice::loadState(saved, version);
}

int xbusMeiCdDrive::readPoll()
{
    return poll;
}

void xbusMeiCdDrive::writePoll(uint32_t value)
{
    poll = uint8_t((poll & 0xF0) | (value & 0x0F));
    // Testing after the write means that enabling an interrupt whose flag already waits raises it
    // at once.
    interruptTest(poll);
}

int xbusMeiCdDrive::readStatus()
{
    const int value = statusFIFO.pop();
    // The flag falls with the last byte of the answer, so a host can read for as long as
    // StatusWaiting is set.
    if (statusFIFO.isEmpty()) poll &= uint8_t(~StatusWaiting);
    return value;
}

void xbusMeiCdDrive::writeCommand(uint32_t value)
{
    if (commandFIFO.count() < 7) commandFIFO.push(uint8_t(value));
    // Commands are seven bytes, except 0x08, which runs on its first byte.
    if (commandFIFO.count() < 7 && commandFIFO.front() != 0x08) return;
    // The test above looks at the oldest byte, so an 0x08 that arrives as a parameter of another
    // command does not start it early.
    execute();
    commandFIFO.clear();
    // The one interrupt test for whatever flags execute left set. A read that was accepted has
    // none yet; its interrupt comes from fetchSector.
    interruptTest(poll);
}

void xbusMeiCdDrive::execute()
{
    uint8_t command[7] = {};
    for (int index = 0; index < 7 && !commandFIFO.isEmpty(); ++index) command[index] = commandFIFO.pop();
    const uint8_t code = command[0];
    // s0 keeps the status from before the command, while s has the previous command's Failed and
    // Done removed. Commands 0x03 and 0x06 build their new status from s0.
    const uint8_t s0 = status;
    statusFIFO.clear();
    poll &= uint8_t(~(StatusWaiting | DataWaiting));
    status &= uint8_t(~(Failed | Done));
    const uint8_t s = status;
    const bool ready = (s & (Spinning | Ready)) == (Spinning | Ready);
    // Needs Spinning, Ready and Seated together, so a read fails after 0x03 has unseated the disc,
    // while ready alone would still hold.
    const bool readyForData = (s & Spinning) && (s0 & (Ready | Seated)) == (Ready | Seated);
    const bool present = (s & (Spinning | Ready | Seated)) != 0;

    auto answer = [this](std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes) statusFIFO.push(byte);
    };
    auto zeros = [this](int n) {
        for (int i = 0; i < n; ++i) statusFIFO.push(0);
    };
    auto succeed = [this] {
        // The status byte closes the answer, so Done has to be set before the push and the
        // command's own bytes queued before this call.
        status |= Done;
        statusFIFO.push(status);
        poll |= StatusWaiting;
        lastError = NoError;
    };
    auto fail = [this] {
        status |= Failed;
        poll |= StatusWaiting;
        statusFIFO.push(status);
        lastError = SoftReadError;
    };

    switch (code) {
    case 0x02: // seat the disc
        answer({0x02});
        if ((s & Spinning) && (s0 & Ready)) {
            status |= Seated | Done;
            statusFIFO.push(status);
            poll |= StatusWaiting;
            lastError = NoError;
        } else {
            fail();
        }
        break;
    case 0x03: // unseat the disc
        answer({0x03});
        if ((s & Spinning) && (s0 & Ready)) {
            // The mask 0xCE drops Seated, Failed and Done: 0xE1 becomes 0xC0, and with Done 0xC1.
            // Command 0x02 can bring it back to 0xE1.
            status = uint8_t((s0 & 0xCE) | Done);
            lastError = NoError;
        } else {
            status |= Failed | Done;
            lastError = SoftReadError;
        }
        statusFIFO.push(status);
        poll |= StatusWaiting;
        break;
    case 0x06: // stop: only bits 2-3 survive
        // Spinning, Ready and Seated all go, so 0xE1 becomes 0x01, and a following 0x02, 0x03 or
        // 0x10 fails.
        status = uint8_t((s0 & 0x0C) | Done);
        poll = uint8_t((poll & 0x8F) | StatusWaiting);
        answer({0x06, status});
        lastError = NoError;
        break;
    case 0x08: // runs on its first byte; no status flag
        answer({0x08});
        zeros(31);
        statusFIFO.push(s);
        status |= Done;
        lastError = NoError;
        break;
    case 0x09:
        answer({0x09});
        succeed();
        break;
    case 0x0B:
        status |= Done;
        answer({0x0B});
        zeros(31);
        statusFIFO.push(status);
        lastError = NoError;
        break;
    case 0x10: // read
        if (readyForData) {
            status |= Done;
            // The answer is queued without StatusWaiting; fetchSector sets the flag when the first
            // sector is due. A refused read sets it here through fail.
            answer({0x10, status});
            readCommand(command);
        } else {
            answer({0x10});
            fail();
        }
        break;
    case 0x80:
        answer({0x80, 0xAA, 0x55});
        succeed();
        break;
    case 0x82: // last error, eight times
        answer({0x82});
        // lastError is left as it is, so asking twice gives the same answer. After a refused read
        // all eight bytes are 2.
        for (int i = 0; i < 8; ++i) statusFIFO.push(uint8_t(lastError));
        status |= Done;
        statusFIFO.push(status);
        poll |= StatusWaiting;
        break;
    case 0x83: // drive identity
        answer({0x83, 0x00, 0x10, 0x00, 0x01});
        zeros(6);
        succeed();
        break;
    case 0x84:
        answer({0x00, 0x00, 0x00});
        status |= ready ? Done : Failed;
        statusFIFO.push(status);
        poll |= StatusWaiting;
        break;
    case 0x85: // disc end, plain numbers
        if (readyForData) {
            answer({0x85, 0x00, discEnd[0], discEnd[1], discEnd[2], 0x00, 0x00});
            succeed();
        } else {
            answer({0x85});
            fail();
        }
        break;
    case 0x87:
    case 0x8A:
        answer({code});
        if (readyForData) {
            zeros(10);
            succeed();
        } else {
            fail();
        }
        break;
    case 0x8B: // disc information
        answer({0x8B});
        if (present) {
            answer({id, firstTrack, lastTrack, discEnd[0], discEnd[1], discEnd[2]});
            succeed();
        } else {
            fail();
        }
        break;
    case 0x8C: { // one TOC record
        const unsigned track = command[2];
        answer({0x8C});
        // The track number indexes a table of 100 records, so 99 is the last valid one and larger
        // values must be refused before the lookup.
        if (track > 99) {
            status |= Failed;
            statusFIFO.push(status);
            poll |= StatusWaiting;
            lastError = CannotReadToc;
        } else if (present) {
            const uint8_t *record = toc[track];
            answer({0x00, record[0], record[1], 0x00, record[2], record[3], record[4], 0x00});
            succeed();
        } else {
            fail();
        }
        break;
    }
    case 0x8D:
        answer({0x8D});
        if (ready) {
            answer({0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
            succeed();
        } else {
            fail();
        }
        break;
    case 0x93:
        answer({0x00, 0x00, 0x00});
        status |= ready ? Done : Failed | Done;
        statusFIFO.push(status);
        poll |= StatusWaiting;
        break;
    default: // unknown commands are dropped after the status reset
        break;
    }
}

void xbusMeiCdDrive::readCommand(const uint8_t *command)
{
    // Minutes, seconds and frames of the start; the pregap's 150 frames come before sector 0.
    const int32_t previous = currentSector;
    // The bytes are plain binary, not BCD. A start of 00:02:16 gives 150 + 16 - 150, sector 16;
    // anything inside the pregap becomes sector 0.
    const int32_t address = command[1] * 4500 + command[2] * 75 + command[3] - LeadInFrames;
    currentSector = address < 0 ? 0 : address;
    // Negative until the first sector makes the answer visible.
    blockCount = -(command[5] * 256 + command[6]);
    dataFIFO.clear();
    // Reading the sector under the head again needs no seek; anywhere else waits a period.
    if (currentSector == previous) {
        // currentSector already stands one past the last sector fetched, so a read that continues
        // there counts as no movement. The time banked meanwhile is cut to one period: the first
        // sector can come at the next tick, the second has to be waited for.
        if (uint32_t(sectorTime) > uint32_t(sectorPeriod)) sectorTime = sectorPeriod;
    } else {
        sectorTime = 0;
    }
    lastError = NoError;
}

void xbusMeiCdDrive::fetchSector()
{
    // Counters wrap like the registers they are (a loaded state may hold any value).
    if (blockCount < 0) {
        poll |= StatusWaiting;
        // A read of 16 blocks starts at -16, turns to 16 here and leaves this call as 15. The sign
        // thus makes sure the answer is announced once per read.
        blockCount = int32_t(0u - uint32_t(blockCount));
        interruptTest(poll);
    }
    if (mediaSeek(mediaIndex, currentSector)) {
        currentSector = int32_t(uint32_t(currentSector) + 1);
        // The sector lands in the data FIFO's own storage (twice a sector's size); a read
        // of any other length than one sector counts as failed and leaves no data.
        int n = mediaReadSector(mediaIndex, dataFIFO.data());
        if (n != SectorBytes) n = 0;
        dataFIFO.setFilled(n);
        if (n > 0) {
            // When dataPortEmptied fetches the next sector the flag is still set, so sectors that
            // follow without a gap raise no further data interrupt.
            if (!(poll & DataWaiting)) {
                poll |= DataWaiting;
                interruptTest(poll);
            }
        } else {
            poll &= uint8_t(~DataWaiting);
        }
    }
    // A failed seek or read also uses up its block and its period, so the count still runs down to
    // zero.
    blockCount = int32_t(uint32_t(blockCount) - 1);
    // Both callers check that at least one period is banked, so this does not drop below zero.
    sectorTime = int32_t(uint32_t(sectorTime) - uint32_t(sectorPeriod));
}

void xbusMeiCdDrive::tick(int cycles)
{
    // At most 16 periods are banked, so a long pause is not followed by a long burst.
    const uint32_t cap = uint32_t(sectorPeriod) * 16;
    sectorTime = int32_t(uint32_t(sectorTime) + uint32_t(cycles));
    if (uint32_t(sectorTime) > cap) sectorTime = int32_t(cap);
    // One call fetches at most one sector, and none while bytes are still unread. Periods left
    // over stay banked for dataPortEmptied; time is also banked while no read is active.
    if (blockCount == 0 || !dataFIFO.isEmpty() || uint32_t(sectorTime) < uint32_t(sectorPeriod)) return;
    fetchSector();
}

int xbusMeiCdDrive::readData()
{
    // Reading an empty port returns before dataPortEmptied, so it cannot pull in a sector; the
    // next one then has to come from tick.
    if (dataFIFO.isEmpty()) return 0;
    const int value = dataFIFO.pop();
    if (dataFIFO.isEmpty()) dataPortEmptied();
    return value;
}

void xbusMeiCdDrive::dataPortEmptied()
{
    dataFIFO.clear();
    bool fetched = false;
    if (blockCount != 0 && uint32_t(sectorTime) >= uint32_t(sectorPeriod)) {
        fetchSector();
        fetched = true;
    }
    // DataWaiting stays up if a new sector arrived. It is dropped when none was due, and also when
    // the seek failed, a case in which fetchSector leaves the flag alone.
    if (!fetched || dataFIFO.isEmpty()) poll &= uint8_t(~DataWaiting);
}

int xbusMeiCdDrive::readDataBlock(uint8_t *out, int n)
{
    int done = 0;
    // dataPortEmptied may refill the FIFO inside the loop, so one call can cross sectors. Asking
    // for 3000 bytes with a full sector held gives 2048, then 952 more if the next sector is due;
    // otherwise the result is 2048 and the caller has to go by that count.
    while (done < n && !dataFIFO.isEmpty()) {
        const int taken = dataFIFO.popRun(out + done, n - done);
        done += taken;
        if (dataFIFO.isEmpty()) dataPortEmptied();
    }
    return done;
}
