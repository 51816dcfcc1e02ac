// Media adapter for SG-1000, Master System and Game Gear cartridge images. It hides a 512-byte
// copier header (a file whose size is 512 more than a multiple of 16 KB), so that size,
// position, reads and digests all see the bare image, and accepts files of at least 1 byte
// whose image (without the header) fits the machine's 4 MB cartridge buffer.
#pragma once

#include "media/dumpadapter.h"

class dumpAdapterSMSrom : public dumpAdapter {
public:
    explicit dumpAdapterSMSrom(AFileProto *file);
    ~dumpAdapterSMSrom() override;

    int64_t size() override;
    bool seek(int64_t position) override;
    int64_t pos() override;

    int32_t headerSize = 0;
};
