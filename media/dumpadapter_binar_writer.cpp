#include "media/dumpadapter.h"

#include "media/detail/mediaio.h"

#include "acore/adigest.h"
#include "acore/apack.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Blocks of media without sectors.
constexpr int kPlainBlockSize = 2048;

} // namespace

// ---------------------------------------------------------------------------------------------
// The archive writer

const char *binArPackResultText(binArPackResult result)
{
    switch (result) {
    case binArPackResult::Done: return "archive complete";
    case binArPackResult::NoSignature: return "the medium has no signature matching its size";
    case binArPackResult::TooLarge: return "the image or its names are too large for an archive";
    case binArPackResult::CannotCreate: return "the archive file cannot be created";
    case binArPackResult::ReadFailed: return "the medium could not be read";
    case binArPackResult::CheckFailed: return "a packed block does not unpack to its bytes";
    case binArPackResult::WriteFailed: return "the archive file could not be written";
    case binArPackResult::Stopped: return "packing was stopped";
    case binArPackResult::Refused: return "the finished archive was refused";
    }
    return "";
}

namespace {

// UTF-16LE units of a name with its zero unit. A byte that starts no well-formed UTF-8
// sequence becomes U+FFFD; code points past the first plane become surrogate pairs.
AData utf16Name(const AString &name)
{
    AData out;
    auto unit = [&out](uint32_t value) {
        out.append(uint8_t(value));
        out.append(uint8_t(value >> 8));
    };
    const auto *text = reinterpret_cast<const uint8_t *>(name.constData());
    const int32_t n = name.length();
    for (int32_t i = 0; i < n;) {
        const uint8_t lead = text[i];
        const int followers = lead < 0x80                   ? 0
                              : lead >= 0xC2 && lead < 0xE0 ? 1
                              : lead >= 0xE0 && lead < 0xF0 ? 2
                              : lead >= 0xF0 && lead < 0xF5 ? 3
                                                            : -1;
        uint32_t code = followers > 0 ? uint32_t(lead & (0x3F >> followers)) : lead;
        bool wellFormed = followers >= 0 && i + followers < n;
        for (int j = 1; wellFormed && j <= followers; ++j) {
            wellFormed = (text[i + j] & 0xC0) == 0x80;
            code = code << 6 | (text[i + j] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (wellFormed && ((followers == 2 && code < 0x800) || (followers == 3 && code < 0x10000) ||
                           (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF))
            wellFormed = false;
        if (!wellFormed) {
            unit(0xFFFD);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
        i += followers + 1;
    }
    unit(0);
    return out;
}

bool unpacksTo(const AData &packed, const uint8_t *bytes, int length)
{
    const AData back = unpackData(packed.constData(), packed.size(), length);
    return back.size() == length &&
           (length == 0 || std::memcmp(back.constData(), bytes, size_t(length)) == 0);
}

// The archive under construction: a temporary file beside the target, renamed over it when
// complete and removed on every other ending.
class ArchiveOutput {
public:
    explicit ArchiveOutput(const AString &target) : target(target)
    {
        // Locked while written: the next writer of the target removes it if this one is
        // killed. Every archive, and so every leftover, begins with the magic.
        static const char magic[8] = {'B', 'I', 'N', 'A', 'R', '-', 'Z', 0};
        created = file.createTemporary(target, "part", AData(magic, int32_t(sizeof magic)));
        temporary = file.fileName();
    }
    ~ArchiveOutput()
    {
        if (created && !finished) {
            file.close();
            AFile::remove(temporary);
        }
    }

    bool isCreated() const { return created; }
    int64_t written() const { return length; }

    bool put(const AData &bytes)
    {
        const int done = writeAll(bytes);
        length += done;
        return done == bytes.size();
    }
    bool putAt(int64_t at, const AData &bytes) { return file.seek(at) && writeAll(bytes) == bytes.size(); }

    // Renamed while the file is still open, so its lock holds until the name is the target's.
    bool finish()
    {
        if (!file.sync() || std::rename(temporary.constData(), target.constData()) != 0) return false;
        file.close();
        finished = true;
        return true;
    }

private:
    AString target;
    AString temporary;
    AFile file;
    int64_t length = 0;
    bool created = false;
    bool finished = false;

    int writeAll(const AData &bytes)
    {
        const uint8_t *data = bytes.constData();
        int done = 0;
        while (done < bytes.size()) {
            const int n = file.write(data + done, bytes.size() - done);
            if (n <= 0) break;
            done += n;
        }
        return done;
    }
};

} // namespace

binArPackResult packBinAr(dumpAdapter *adapter, const AString &target, const AString &platformName,
                          const AString &mediaName, const binArPackHooks &hooks)
{
    using Result = binArPackResult;
    if (!adapter) return Result::NoSignature;

    // The identity must describe the image as it is now. An empty image has size 0, which
    // otherwise marks "no signature": it is taken when both digests of it are there.
    const dumpSignature identity = adapter->signature();
    const int64_t imageSize = adapter->size();
    const bool emptyImage = imageSize == 0 && identity.size == 0 &&
                            identity.sha1.size() == dumpSignature::Sha1Length &&
                            identity.md5.size() == dumpSignature::Md5Length;
    if (!emptyImage && (identity.size == 0 || identity.size != imageSize)) return Result::NoSignature;

    binArHeader header;
    header.setSignature(identity);

    // Sector media are stored sector by sector only when the sectors are exactly the logical
    // image, so that the archive always unpacks to the bytes the signature was taken from.
    const int sectorSize = adapter->sectorSize();
    const int64_t sectors = adapter->sectorCount();
    const bool bySector = sectorSize > 0 && sectorSize <= binArFile::MaxBlockSize && sectors > 0 &&
                          sectors <= binArFile::MaxBlocks && sectors * sectorSize == imageSize &&
                          adapter->seekSector(0) && adapter->pos() == 0;
    if (bySector) {
        header.fullBlocks = uint32_t(sectors);
        header.blockSize = uint32_t(sectorSize);
        header.tailSize = 0;
    } else {
        if (imageSize / kPlainBlockSize + 1 > binArFile::MaxBlocks) return Result::TooLarge;
        header.fullBlocks = uint32_t(imageSize / kPlainBlockSize);
        header.blockSize = kPlainBlockSize;
        header.tailSize = uint32_t(imageSize % kPlainBlockSize);
    }

    const AData platformText = utf16Name(platformName);
    const AData mediaText = utf16Name(mediaName);
    if (binArHeader::NameOffset + platformText.size() > UINT16_MAX ||
        mediaText.size() > binArFile::MaxNameBytes)
        return Result::TooLarge;
    header.platformNameOffset = binArHeader::NameOffset;
    header.mediaNameOffset = uint16_t(binArHeader::NameOffset + platformText.size());

    ArchiveOutput out(target);
    if (!out.isCreated()) return Result::CannotCreate;
    if (!out.put(header.encode()) || !out.put(platformText) || !out.put(mediaText))
        return Result::WriteFailed;

    auto stopped = [&hooks] { return hooks.stopRequested && hooks.stopRequested(); };
    auto report = [&hooks](int64_t done, int64_t of) {
        if (hooks.progress && of > 0) hooks.progress(int(100 * done / of));
    };

    const int blockSize = int(header.blockSize);
    const int64_t blocks = header.blockCount();
    ATArray<int64_t> offsets;
    offsets.reserve(int(blocks));
    std::vector<uint8_t> block(static_cast<size_t>(blockSize)), candidate(static_cast<size_t>(blockSize));

    // Stores one block, then proves that it unpacks to the same bytes.
    auto store = [&](const AData &packed, int length) {
        offsets.append(out.written());
        if (!out.put(packed)) return Result::WriteFailed;
        return unpacksTo(packed, block.data(), length) ? Result::Done : Result::CheckFailed;
    };

    if (bySector) {
        // Stored sectors by CRC; the CRC only preselects, the bytes decide.
        std::unordered_map<uint32_t, std::vector<int>> stored;
        for (int i = 0; i < int(blocks); ++i) {
            if (!adapter->seekSector(i) || !adapter->readSector(block.data())) return Result::ReadFailed;
            if (stopped()) return Result::Stopped;
            const uint32_t crc = dataCrc32(block.data(), blockSize);
            std::vector<int> &sameCrc = stored[crc];
            int repeatOf = -1;
            for (int j : sameCrc) {
                if (!adapter->seekSector(j) || !adapter->readSector(candidate.data()))
                    return Result::ReadFailed;
                if (candidate == block) {
                    repeatOf = j;
                    break;
                }
            }
            if (repeatOf >= 0) {
                offsets.append(offsets[repeatOf]);
            } else {
                const Result stored = store(packDataFiltered(block.data(), blockSize), blockSize);
                if (stored != Result::Done) return stored;
                sameCrc.push_back(i);
            }
            report(i, blocks);
        }
    } else {
        if (!adapter->seek(0)) return Result::ReadFailed;
        for (int i = 0; i < int(blocks); ++i) {
            const int length = uint32_t(i) < header.fullBlocks ? blockSize : int(header.tailSize);
            const int got = media::readFully([adapter](uint8_t *to, int n) { return adapter->read(to, n); },
                                             block.data(), length);
            if (got != length) return Result::ReadFailed;
            if (stopped()) return Result::Stopped;
            const Result stored = store(packData(block.data(), length), length);
            if (stored != Result::Done) return stored;
            report(i, header.fullBlocks);
        }
    }

    header.tableOffset = uint64_t(out.written());
    const AData table = encodeBlockTable(offsets);
    const AData packedTable = packData(table.constData(), table.size());
    if (!out.put(packedTable)) return Result::WriteFailed;
    if (!unpacksTo(packedTable, table.constData(), table.size())) return Result::CheckFailed;
    if (!out.putAt(0, header.encode())) return Result::WriteFailed;
    if (hooks.accept && !hooks.accept()) return Result::Refused;
    if (!out.finish()) return Result::WriteFailed;
    return Result::Done;
}
