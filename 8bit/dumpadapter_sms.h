// Media adapter for SG-1000, Master System and Game Gear cartridge images. It accepts images
// of 1 byte to 4 MB and hides a 512-byte copier header (a file whose size is 512 more than a
// multiple of 16 KB), so that size, position, reads and digests all see the bare image.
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
