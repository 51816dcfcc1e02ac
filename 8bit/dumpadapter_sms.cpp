#include "8bit/dumpadapter_sms.h"

dumpAdapterSMSrom::dumpAdapterSMSrom(AFileProto *file) : dumpAdapter(file)
{
    const int64_t length = dumpAdapter::size();
    dumpAdapter::seek(0);
    // The bound is the machine's 4 MB cartridge buffer, so it counts the image alone: a 4 MB
    // image behind its header is taken.
    const int32_t header = (length % 0x4000) == 512 ? 512 : 0;
    if (length >= 1 && length - header <= 4194304) {
        headerSize = header;
        dumpAdapter::seek(headerSize);
    } else if (this->file) {
        this->file->close();
    }
}

dumpAdapterSMSrom::~dumpAdapterSMSrom() = default;

int64_t dumpAdapterSMSrom::size()
{
    return dumpAdapter::size() - headerSize;
}

bool dumpAdapterSMSrom::seek(int64_t position)
{
    return dumpAdapter::seek(position + headerSize);
}

int64_t dumpAdapterSMSrom::pos()
{
    return dumpAdapter::pos() - headerSize;
}
