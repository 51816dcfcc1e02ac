// The 3DO disc's banner, quick identity and integrity check, all read from two files in the
// root directory: "BannerScreen" (the picture, see media/dumpbanner.h) and "signatures", one
// 16-byte MD5 digest per 0x8000-byte block of the disc (digest k covers sectors 16k to
// 16k + 15; sixteen zero bytes mark a block that is not verified; bytes beyond the last whole
// digest are ignored).
#include "media/dumpadapter_3do_cd.h"
#include "media/dumpbanner.h"

#include "acore/adigest.h"
#include "acore/alog.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kBlockBytes = 0x8000;
constexpr int kDigestBytes = 16;

// The whole file at the one-element path, found without regard to letter case. False when it
// is absent, cannot be opened or cannot be read in full. The file is never larger than the
// disc it stands on, so its size is capped by the image's.
bool readRootFile(dumpAdapter3DOcd &disc, const char *name, std::vector<uint8_t> &bytes, bool *found)
{
    *found = false;
    bytes.clear();
    dumpPath path;
    path.append(AString(name));
    if (!disc.resolvePath(path)) return false;
    *found = true;
    const int handle = disc.openFile(disc.findEntry(path));
    if (handle < 0) return true; // a directory of that name: no bytes
    const int64_t size = disc.sizeFile(handle);
    bool ok = size >= 0 && size <= disc.size();
    if (ok) {
        bytes.assign(size_t(size), 0);
        int64_t done = 0;
        while (done < size) {
            const int piece = int(size - done > (1 << 20) ? (1 << 20) : size - done);
            const int got = disc.readFile(handle, bytes.data() + done, piece);
            if (got <= 0) break;
            done += got;
        }
        ok = done == size;
    }
    disc.closeFile(handle);
    if (!ok) aLog(AString("The disc file ") + name + " cannot be read in full");
    return ok;
}

} // namespace

AImage dumpAdapter3DOcd::banner()
{
    dumpPath path;
    path.append(AString("BannerScreen"));
    if (!resolvePath(path)) return AImage();
    dumpFile file(this, path);
    return readBanner(&file, 0, -1);
}

AData dumpAdapter3DOcd::fastMd5()
{
    std::vector<uint8_t> bytes;
    bool found = false;
    if (!readRootFile(*this, "signatures", bytes, &found)) return AData();
    ADigest md5(ADigest::MD5);
    md5.update(bytes.data(), int(bytes.size()));
    return md5.result();
}

bool dumpAdapter3DOcd::CheckPlatformSign()
{
    std::vector<uint8_t> digests;
    bool found = false;
    if (!readRootFile(*this, "signatures", digests, &found)) return false;
    // Without one whole digest nothing is verified, which is not the same as intact.
    if (blockCount <= 0 || digests.size() < size_t(kDigestBytes)) return false;

    const int64_t stored = int64_t(digests.size()) / kDigestBytes;
    const int64_t blocks = (int64_t(blockCount) + 15) / 16;
    const int64_t checked = stored < blocks ? stored : blocks;
    const int64_t keep = pos();
    std::vector<uint8_t> block(kBlockBytes);
    static const uint8_t unverified[kDigestBytes] = {};
    bool ok = true;
    for (int64_t k = 0; k < checked; ++k) {
        const uint8_t *expected = digests.data() + k * kDigestBytes;
        if (std::memcmp(expected, unverified, kDigestBytes) == 0) continue;
        // The last block of a disc whose block count is not a multiple of 16 is short; what
        // it lacks is hashed as zero bytes.
        std::fill(block.begin(), block.end(), 0);
        if (seekSector(16 * k)) {
            int done = 0;
            while (done < kBlockBytes) {
                const int got = read(block.data() + done, kBlockBytes - done);
                if (got <= 0) break;
                done += got;
            }
        }
        ADigest md5(ADigest::MD5);
        md5.update(block.data(), kBlockBytes);
        const AData actual = md5.result();
        if (actual.size() != kDigestBytes || std::memcmp(actual.constData(), expected, kDigestBytes) != 0) {
            // The number printed is the block's first sector times 16, as the tools that
            // report these lines have always written it.
            aLog(AString::format("\"16 sectors from #%llx is corrupted\"", (unsigned long long)(256 * k)));
            ok = false;
        }
    }
    seek(keep);
    return ok;
}
