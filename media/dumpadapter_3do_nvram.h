// dumpAdapter3DOnvram: a 3DO NVRAM image. The machine reads its NVRAM from the start of the
// medium at power on and writes all 32 KiB back when it is destroyed, through the plain byte
// layer. The adapter checks the image once: a file within the size limit that carries an
// NVRAM volume label (record version 2, label name "nvram") is copied into image.
//
// Writing is kept to files that can only be NVRAM: an empty file, a file of exactly 32 KiB or
// one that passed the label check. Any other file (a disc image attached by mistake, say)
// loses the write permission of this adapter at construction, with a diagnostic, so the
// machine's write-back can never overwrite it.
#pragma once

#include "media/dumpadapter.h"

class dumpAdapter3DOnvram : public dumpAdapter {
public:
    enum : int64_t {
        SizeLimit = 0x1F0000, // larger files are not read at construction
        NvramBytes = 0x8000,
    };

    explicit dumpAdapter3DOnvram(AFileProto *file);
    ~dumpAdapter3DOnvram() override;

    // The label test on an image's bytes.
    static bool isNvramVolume(const AData &bytes);

    // A copy of the file when it is an NVRAM volume, else empty.
    const AData &volumeImage() const { return image; }
    // Whether the machine's write-back may reach the file.
    bool writable() const { return (file->mode & AFileProto::Write) != 0; }

private:
    AData image;
};
