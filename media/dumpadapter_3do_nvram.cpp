#include "media/dumpadapter_3do_nvram.h"

#include "acore/alog.h"

dumpAdapter3DOnvram::dumpAdapter3DOnvram(AFileProto *file) : dumpAdapter(file)
{
    const int64_t fileSize = size();
    if (fileSize <= SizeLimit && seek(0)) {
        image = readFileData(this->file, int(fileSize));
        if (!isNvramVolume(image)) image = AData();
    }
    const bool mayWrite = fileSize == 0 || fileSize == NvramBytes || !image.isEmpty();
    if ((this->file->mode & AFileProto::Write) && !mayWrite) {
        aLogf("NVRAM medium of %lld bytes is no NVRAM image: it will not be written",
              static_cast<long long>(fileSize));
        // The descriptor is re-opened for reading where possible; the write bit is what the
        // adapter's write tests, so clearing it is enough for any other kind of file.
        const int64_t keep = this->file->pos();
        if (!(dynamic_cast<AFile *>(this->file) && this->file->open(AFileProto::Read)))
            this->file->mode &= ~AFileProto::Write;
        if (keep >= 0) this->file->seek(keep);
    }
}

dumpAdapter3DOnvram::~dumpAdapter3DOnvram() = default;

bool dumpAdapter3DOnvram::isNvramVolume(const AData &bytes)
{
    // Record type 1, five sync bytes, record version 2; then the label name at byte 40,
    // which must end inside the image.
    const int n = bytes.size();
    if (n < 7) return false;
    const uint8_t *b = bytes.data();
    if (b[0] != 1 || b[6] != 2) return false;
    for (int i = 1; i <= 5; ++i)
        if (b[i] != 'Z') return false;
    AString name;
    for (int i = 40;; ++i) {
        if (i >= n) return false;
        if (b[i] == 0) break;
        // Latin-1: each byte is the code point of the same number.
        name.appendUtf8(b[i]);
    }
    return name.toLower() == "nvram";
}
