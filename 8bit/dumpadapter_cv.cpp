/*
 * Judges a ColecoVision image by its length and first two bytes while the adapter is being
 * constructed, and turns it down by closing the file.
 */
#include "8bit/dumpadapter_cv.h"

dumpAdapterCVrom::dumpAdapterCVrom(AFileProto *file, int kind) : dumpAdapter(file)
{
    const int64_t length = size();
    seek(0);
    // A file shorter than two bytes, or a failed read, compares against zeros.
    uint8_t start[2] = {0, 0};
    if (isValid()) read(start, 2);
    const bool systemRom = start[0] == 0x31 && start[1] == 0xB9;
    bool accepted;
    switch (kind) {
    case 0: accepted = length == 8192 && systemRom; break;
    case 1:
        accepted = length >= 1 && length <= 0x8000 &&
                   ((start[0] == 0x55 && start[1] == 0xAA) || (start[0] == 0xAA && start[1] == 0x55));
        break;
    default: accepted = length > 0 && systemRom; break;
    }
    // The qualifier reaches the inherited member, because the constructor parameter of the same
    // name hides it.
    if (!accepted && this->file) this->file->close();
}

dumpAdapterCVrom::~dumpAdapterCVrom() = default;
