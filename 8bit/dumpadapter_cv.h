// Media adapter for ColecoVision system ROMs and cartridges. It only checks at construction
// that the file looks like the medium of its slot and closes it otherwise, so the adapter
// reports itself invalid and the file is never offered to the machine:
//   kind 0 ("BIOS")       exactly 8192 bytes beginning 0x31 0xB9 (LD SP,nn of the ROM);
//   kind 1 ("CARTRIDGE")  1 to 32768 bytes beginning 0x55 0xAA or 0xAA 0x55;
//   other kinds           not empty and beginning 0x31 0xB9.
#pragma once

#include "media/dumpadapter.h"

class dumpAdapterCVrom : public dumpAdapter {
public:
    dumpAdapterCVrom(AFileProto *file, int kind);
    ~dumpAdapterCVrom() override;
};
