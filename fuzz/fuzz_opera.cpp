// The 3DO disc and ROM adapters and the Opera file-system reader on arbitrary bytes: the
// label search and the volume either refuse the image or give an adapter whose reads never
// return more than was asked or exists, and a walk of every directory, file open and file
// read ends without fault, whatever the directory headers, chains and counts say.
#include "fuzz/fuzz_harness.h"
#include "fuzz/fuzz_memory_file.h"
#include "media/dumpadapter_3do_cd.h"
#include "media/dumpadapter_3do_rom.h"
#include "media/opera_fs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Lists every directory down to a small depth, opens and reads every file listed.
void walk(dumpAdapter &adapter, dumpPath path, int depth, int &budget)
{
    const AVariantMap listing = adapter.listDirectory(path);
    for (int i = 0; i < listing.count() && budget > 0; ++i, --budget) {
        const AVariantMap entry = listing.valueAt(i).toMap();
        const AString type = entry.valueAt(entry.indexOf("type")).toString();
        dumpPath child = path;
        child.append(listing.keyAt(i));
        if (type == "dir") {
            if (depth < 4) walk(adapter, child, depth + 1, budget);
            continue;
        }
        FUZZ_CHECK(type == "file");
        const int handle = adapter.openFile(listing.valueAt(i));
        if (handle < 0) continue;
        const int64_t size = adapter.sizeFile(handle);
        uint8_t buffer[4096];
        const int got = adapter.readFile(handle, buffer, sizeof buffer);
        FUZZ_CHECK(got <= int(sizeof buffer));
        if (got >= 0) {
            FUZZ_CHECK(got <= size);
            FUZZ_CHECK(adapter.posFile(handle) == got);
        }
        FUZZ_CHECK(!adapter.seekFile(handle, size + 1));
        adapter.closeFile(handle);
    }
}

void checkSectors(dumpAdapter &adapter, int64_t fileSize)
{
    const int sectorSize = adapter.sectorSize();
    FUZZ_CHECK(sectorSize >= 0 && sectorSize <= (1 << 20));
    if (sectorSize == 0) return;
    std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
    const int64_t count = std::min<int64_t>(adapter.sectorCount(), 8);
    for (int64_t n = 0; n < count; ++n)
        if (adapter.seekSector(n)) adapter.readSector(sector.data());
    (void)fileSize;
}

} // namespace

int fuzzOperaVolume(const uint8_t *data, size_t size)
{
    if (size > (1 << 18)) return 0;

    {
        dumpAdapter3DOcd cd(new fuzzMemoryFile(data, size));
        if (cd.isValid()) {
            FUZZ_CHECK(cd.size() == cd.sectorCount() * 2048);
            FUZZ_CHECK(cd.sectorSize() == 2048);
            // A valid image holds every announced sector.
            FUZZ_CHECK(cd.labelOffset() + (cd.sectorCount() - 1) * int64_t(cd.sectorPitch()) + 2048 <=
                       int64_t(size));
            std::vector<uint8_t> all(size_t(cd.size()) + 100);
            FUZZ_CHECK(cd.seek(0));
            FUZZ_CHECK(cd.read(all.data(), int(all.size())) == cd.size());
            checkSectors(cd, int64_t(size));
            int budget = 256;
            walk(cd, {}, 0, budget);
        } else {
            uint8_t byte;
            FUZZ_CHECK(cd.size() == 0 && cd.read(&byte, 1) == -1 && cd.listDirectory({}).count() == 0);
        }
    }
    {
        dumpAdapter3DOrom rom(new fuzzMemoryFile(data, size), size ? data[0] % 3 : 0);
        if (rom.isValid()) {
            checkSectors(rom, int64_t(size));
            int budget = 256;
            walk(rom, {}, 0, budget);
        }
    }
    {
        // The reader on the bytes as they stand, whatever the header says of the volume.
        dumpAdapter plain(new fuzzMemoryFile(data, size));
        operaLayout layout;
        layout.blockSize = 2048;
        layout.blockCount = int64_t(size / 2048) + 1;
        operaFileSystem fs(plain, layout);
        const AVariantMap listing = fs.listDirectory({});
        ATHash<int, AVariant> files;
        for (int i = 0; i < listing.count() && i < 64; ++i) {
            const int handle = fs.openFile(files, listing.valueAt(i));
            if (handle < 0) continue;
            uint8_t buffer[512];
            FUZZ_CHECK(fs.readFile(files, handle, buffer, sizeof buffer) <= int(sizeof buffer));
            files.removeAt(files.indexOf(handle));
        }
    }
    return 0;
}

FUZZ_ENTRY(fuzzOperaVolume)
