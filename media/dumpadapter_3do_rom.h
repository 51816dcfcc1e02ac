// dumpAdapter3DOrom: the 3DO's BIOS, font and FMV ROM dumps. Each ROM carries an Opera volume
// whose label name says what it is: "rom" (kind 0, BIOS), "rom2" (kind 1, font ROM) or
// "fmvrom" (kind 2, FMV ROM). Dumps of up to three 1 MiB banks may hold several ROMs one
// after another; the adapter serves the bank that holds the label of its kind: logical byte
// 0 is that bank's first byte, so the machine receives the ROM from the start of its bank.
// Sectors are the volume's blocks; a block size of 0 or above 1 MiB can only come from a
// damaged header and gives a medium without sectors and without a file system.
#pragma once

#include "media/dumpadapter.h"
#include "media/opera_fs.h"

class dumpAdapter3DOrom : public dumpAdapter {
public:
    enum : int64_t {
        BankSize = 1 << 20,
        WordsPerBank = 0x3FFFF,
        MaxBlockSize = 1 << 20,
    };
    enum Kind { Bios = 0, FontRom = 1, FmvRom = 2 };

    dumpAdapter3DOrom(AFileProto *file, int kind);

    // The label name a kind looks for; empty for an unknown kind.
    static AString kindName(int kind);

    int64_t size() override;
    bool seek(int64_t position) override;
    int64_t pos() override;

    int sectorSize() override;
    bool seekSector(int64_t sector) override;
    bool readSector(void *buffer) override;
    int64_t sectorCount() override;
    int64_t currentSector() override;

    AVariantMap listDirectory(const dumpPath &path) override;
    AVariant findEntry(const dumpPath &path) override;
    int openFile(const AVariant &entry) override;
    int readFile(int handle, void *buffer, int n) override;
    bool seekFile(int handle, int64_t position) override;
    int64_t posFile(int handle) override;
    int64_t sizeFile(int handle) override;

    int32_t bankStart() const { return bankOffset; }
    int32_t volumeStart() const { return labelOffset; }

protected:
    int32_t bankOffset = 0;
    int32_t blockCount = 0;
    int32_t labelOffset = 0;
    int32_t blockSize = 0;

private:
    void detect(int kind);
    // The volume can be read as blocks.
    bool hasVolume();
    operaFileSystem fileSystem();
};
