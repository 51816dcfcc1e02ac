// The media bridge: machines reach their ROMs, cartridges, disc sectors and NVRAM by media
// number through these calls, answered from the table of adapters that the collection fills
// at power-on. An absent medium answers at once; adapter failures pass through as results.
#include "frontend/qfrontend.h"

#include "media/dumpadapter.h"

AString QFrontend::xMediaDigest(int media)
{
    dumpAdapter *adapter = mediaMap.value(media, nullptr);
    if (!adapter) return AString();
    return adapter->fastMd5().toHex(false, false);
}

int QFrontend::xMediaSeek(int media, int sector)
{
    dumpAdapter *adapter = mediaMap.value(media, nullptr);
    if (!adapter) return 0;
    // The sector number is taken as unsigned: a negative one is a position far past the end.
    return adapter->seekSector(int64_t(uint32_t(sector))) ? 1 : 0;
}

int QFrontend::xMediaReadSector(int media, void *buffer)
{
    dumpAdapter *adapter = mediaMap.value(media, nullptr);
    if (!adapter || !adapter->readSector(buffer)) return 0;
    return adapter->sectorSize();
}

int QFrontend::xMediaSize(int media)
{
    dumpAdapter *adapter = mediaMap.value(media, nullptr);
    if (!adapter) return 0;
    return int(adapter->sectorCount());
}

int QFrontend::xMediaRead(int media, void *buffer, int size)
{
    dumpAdapter *adapter = mediaMap.value(media, nullptr);
    if (!adapter) return -1;
    adapter->seek(0);
    return adapter->read(buffer, size);
}

int QFrontend::xMediaWrite(int media, const void *buffer, int size)
{
    dumpAdapter *adapter = mediaMap.value(media, nullptr);
    if (!adapter) return 0;
    adapter->seek(0);
    return adapter->write(buffer, size) == size ? 1 : 0;
}
