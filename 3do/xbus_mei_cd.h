// xbusMeiCdDrive: the 3DO's MEI CD-ROM drive in XBUS slot 0. The host writes 7-byte commands
// into the command port and reads the answer byte by byte from the status port; the poll
// byte tells when status bytes (bit 4) or sector data (bit 5) wait. Every command is answered
// at once; only a read's sectors arrive over time, one 2048-byte sector per sector period,
// fetched through the frontend's media calls and taken by the host from the data port.
//
// The status byte: bits 7 and 6 set while a disc is spun up and ready, bit 5 while the disc
// is seated (command 0x02) - the three are cleared by command 0x06 -, bit 4 a failed command,
// bit 0 a completed one.
#pragma once

#include "3do/xbus_device.h"

class xbusMeiCdDrive : public xbusDevice {
public:
    enum : int {
        SectorBytes = 2048,
        DefaultPeriod = 83333, // clock units per sector at double speed
        LeadInFrames = 150,    // the two-second pregap before logical sector 0
    };

    xbusMeiCdDrive(const AString &name, Device *parent, int cdMediaIndex);
    ~xbusMeiCdDrive() override;

    void reset() override;
    bool loadState(const ATHash<AString, AData> &saved, int version) override;

    void tick(int cycles) override;
    int readStatus() override;
    void writeCommand(uint32_t value) override;
    int readPoll() override;
    void writePoll(uint32_t value) override;
    int readData() override;
    // The same as up to n readData calls, for a consumer that moves whole runs (the XBUS DMA):
    // copies the waiting bytes, with the next sector's fetch at the end of each one, and stops
    // when the data port runs dry. Returns the bytes copied.
    int readDataBlock(uint8_t *out, int n);

    // Clock units per sector; 0 streams at the host's pace. Set by the platform's speed option.
    void setSectorPeriod(int units) { sectorPeriod = units < 0 ? 0 : units; }
    int period() const { return sectorPeriod; }
    // The end of the disc as minute, second, frame.
    const uint8_t *discEndMsf() const { return discEnd; }

    devFIFO<unsigned char> statusFIFO;
    devFIFO<unsigned char> commandFIFO;
    devFIFO<unsigned char> dataFIFO;

    uint8_t poll = 0;
    uint8_t status = 0;
    int32_t currentSector = 0;
    int32_t lastError = 0;
    int32_t blockCount = 0;
    uint8_t firstTrack = 0;
    uint8_t lastTrack = 0;
    uint8_t id = 0;
    uint8_t toc[100][5] = {}; // per track: control, track, start minute, second, frame
    int32_t sectorTime = 0;

private:
    int mediaIndex;
    int sectorPeriod = DefaultPeriod;
    uint8_t discEnd[3] = {0, 4, 0};

    void resetBody(bool withMedium);
    void computeDiscEnd();
    void execute();
    void readCommand(const uint8_t *command);
    void fetchSector();
    // After the host took a sector's last byte: the next one when its time has come.
    void dataPortEmptied();
};
