/*
 * Finds the Opera volume label of the wanted ROM in a raw dump and serves the dump shifted so that
 * the ROM's bank starts at byte 0. The constructor runs detect() once, which sets bankOffset,
 * labelOffset, blockSize and blockCount, or closes the file when no label matches. Byte access
 * adds or subtracts bankOffset, sector access builds on that through labelOffset, and file access
 * hands the layout to a short-lived operaFileSystem. hasVolume() guards the calls that use the
 * block size.
 */
#include "media/dumpadapter_3do_rom.h"

#include <algorithm>
#include <cstring>

dumpAdapter3DOrom::dumpAdapter3DOrom(AFileProto *file, int kind) : dumpAdapter(file)
{
    detect(kind);
}

AString dumpAdapter3DOrom::kindName(int kind)
{
    // Names must be lower case here, because detect() lowers the label before comparing. The empty
    // default makes detect() close the file.
    switch (kind) {
    case Bios: return AString("rom");
    case FontRom: return AString("rom2");
    case FmvRom: return AString("fmvrom");
    default: return AString();
    }
}

void dumpAdapter3DOrom::detect(int kind)
{
    bankOffset = blockCount = labelOffset = blockSize = 0;
    const AString wanted = kindName(kind);
    const int64_t fileSize = dumpAdapter::isValid() ? dumpAdapter::size() : 0;
    const int64_t banks = fileSize / BankSize;
    if (wanted.isEmpty() || !dumpAdapter::isValid() || banks > 2 || !dumpAdapter::seek(0)) {
        file->close();
        return;
    }
    // A dump is below 3 MiB: it is scanned in memory, step by step as a word reader would.
    const AData image = readFileData(file, int(fileSize));
    const uint8_t *bytes = image.data();
    const int64_t have = image.size();
    // Bounds the scan: a 2 MiB dump gives 2 * 0x3FFFF = 524286 steps, or 2097144 bytes when
    // nothing matches. A dump under 1 MiB still gets one bank's steps and stops at its own end.
    const int64_t steps = std::max<int64_t>(banks, 1) * WordsPerBank;
    int64_t at = 0;
    for (int64_t step = 0; step < steps; ++step) {
        if (at + 4 > have) break; // reads beyond the end match nothing
        const uint32_t first = operaFileSystem::word(bytes + at);
        at += 4;
        if (first != operaFileSystem::LabelFirst) continue;
        if (at + 4 > have) break;
        const uint32_t second = operaFileSystem::word(bytes + at);
        at += 4;
        if (second != operaFileSystem::LabelSecond) continue;
        const int64_t label = at - 8;
        if (label + operaFileSystem::HeaderSize > have) break;
        const uint8_t *header = bytes + label;
        char name[operaFileSystem::NameSize + 1];
        std::memcpy(name, header + 40, operaFileSystem::NameSize);
        // The name may fill its whole field, so the terminator is added here.
        name[operaFileSystem::NameSize] = 0;
        if (AString::fromLocal8(name).toLower() == wanted) {
            // Rounds down to the bank: a label at 0x100084 gives bankOffset 0x100000 and
            // labelOffset 0x84.
            bankOffset = int32_t(label / BankSize * BankSize);
            labelOffset = int32_t(label - bankOffset);
            blockCount = int32_t(operaFileSystem::word(header + 80));
            blockSize = int32_t(operaFileSystem::word(header + 76));
            dumpAdapter::seek(bankOffset);
            return;
        }
        at = label + operaFileSystem::HeaderSize;
    }
    file->close();
}

bool dumpAdapter3DOrom::hasVolume()
{
    // A header value of 0x80000000 or more turns negative in int32_t, so the lower bound rejects
    // it too.
    return isValid() && blockSize > 0 && blockSize <= MaxBlockSize;
}

int64_t dumpAdapter3DOrom::size()
{
    // Reaches to the end of the dump, not of the bank.
    return dumpAdapter::size() - bankOffset;
}

bool dumpAdapter3DOrom::seek(int64_t position)
{
    return dumpAdapter::seek(bankOffset + position);
}

int64_t dumpAdapter3DOrom::pos()
{
    return dumpAdapter::pos() - bankOffset;
}

int dumpAdapter3DOrom::sectorSize()
{
    return hasVolume() ? blockSize : 0;
}

bool dumpAdapter3DOrom::seekSector(int64_t sector)
{
    if (!hasVolume() || sector < 0 || sector > 0xFFFFFFFFll) return false;
    // The product is 64-bit: a 32-bit sector times at most 1 MiB stays below 2^53.
    return seek(labelOffset + sector * blockSize);
}

bool dumpAdapter3DOrom::readSector(void *buffer)
{
    return hasVolume() && read(buffer, blockSize) == blockSize;
}

int64_t dumpAdapter3DOrom::sectorCount()
{
    // The unsigned step undoes the sign of large counts: 0xFFFFFFFF gives 4294967295, not -1.
    return hasVolume() ? int64_t(uint32_t(blockCount)) : 0;
}

int64_t dumpAdapter3DOrom::currentSector()
{
    return hasVolume() ? (pos() - labelOffset) / blockSize : 0;
}

operaFileSystem dumpAdapter3DOrom::fileSystem()
{
    operaLayout layout;
    layout.origin = labelOffset;
    layout.blockSize = blockSize;
    layout.blockCount = int64_t(uint32_t(blockCount));
    layout.discRecords = false;
    // The origin is relative to the bank because reads go through this adapter's seek(). Open
    // handles live in openFiles, so they outlast this temporary object.
    return operaFileSystem(*this, layout);
}

AVariantMap dumpAdapter3DOrom::listDirectory(const dumpPath &path)
{
    return hasVolume() ? fileSystem().listDirectory(path) : AVariantMap();
}

AVariant dumpAdapter3DOrom::findEntry(const dumpPath &path)
{
    return hasVolume() ? fileSystem().findEntry(path) : AVariant();
}

int dumpAdapter3DOrom::openFile(const AVariant &entry)
{
    return hasVolume() ? fileSystem().openFile(openFiles, entry) : -1;
}

int dumpAdapter3DOrom::readFile(int handle, void *buffer, int n)
{
    return hasVolume() ? fileSystem().readFile(openFiles, handle, buffer, n) : -1;
}

bool dumpAdapter3DOrom::seekFile(int handle, int64_t position)
{
    // Needs only the handle table, so no volume check is made.
    return operaFileSystem::seekFile(openFiles, handle, position);
}

int64_t dumpAdapter3DOrom::posFile(int handle)
{
    return operaFileSystem::posFile(openFiles, handle);
}

int64_t dumpAdapter3DOrom::sizeFile(int handle)
{
    return operaFileSystem::sizeFile(openFiles, handle);
}
