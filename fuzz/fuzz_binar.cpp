// binArFile on arbitrary archive bytes: opening either refuses with a "BinAr: " line or gives
// a reader whose geometry holds together, whose reads never return more than was asked or
// exists, and whose position moves by exactly what was read. An adapter over it hashes
// small images without fault.
#include "acore/alog.h"
#include "fuzz/fuzz_harness.h"
#include "media/dumpadapter.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void dropMessage(const AString &) {}

// The reader opens a path: each input goes to one scratch file of this process.
const std::string &scratchArchive()
{
    static const std::string path = "/tmp/stelvar_fuzz_binar_" + std::to_string(getpid()) + ".binar";
    return path;
}

} // namespace

int fuzzBinArchive(const uint8_t *data, size_t size)
{
    if (size > 1 << 20) return 0;
    static const bool quiet = (aSetLogSink(dropMessage), true);
    (void)quiet;
    const std::string &path = scratchArchive();
    {
        FILE *out = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(out);
        if (size) FUZZ_CHECK(std::fwrite(data, 1, size, out) == size);
        std::fclose(out);
    }

    binArFile *reader = new binArFile(AString(path.c_str()));
    dumpAdapter adapter(reader);
    if (reader->mode == 0) {
        FUZZ_CHECK(reader->diagnostic().isEmpty() || reader->diagnostic().mid(0, 7) == "BinAr: ");
        FUZZ_CHECK(reader->size() == 0 && !adapter.isValid());
        uint8_t byte;
        FUZZ_CHECK(reader->read(&byte, 1) == -1);
        std::remove(path.c_str());
        return 0;
    }

    const binArHeader &g = reader->geometry();
    const int64_t imageSize = reader->size();
    FUZZ_CHECK(imageSize == int64_t(g.fullBlocks) * g.blockSize + g.tailSize);
    FUZZ_CHECK(reader->offsets().count() == g.blockCount());
    FUZZ_CHECK(reader->packedSizes().count() == reader->offsets().count());
    FUZZ_CHECK(!reader->seek(imageSize + 1) && !reader->seek(-1));
    reader->platformName();
    reader->mediaName();

    // Reads in pieces whose sizes come from the input, over at most 1 MiB of the image.
    std::vector<uint8_t> buffer(5000);
    int64_t position = 0;
    size_t step = 0;
    FUZZ_CHECK(reader->seek(0));
    while (position < std::min<int64_t>(imageSize, 1 << 20)) {
        const int want = 1 + int(data[step++ % size]) * 19;
        const int got = reader->read(buffer.data(), want);
        FUZZ_CHECK(got >= -1 && got <= want);
        if (got <= 0) {
            // A damaged block: the position stays at the start of the bytes not delivered.
            FUZZ_CHECK(got == 0 ? position == imageSize : reader->pos() >= position);
            break;
        }
        position += got;
        FUZZ_CHECK(reader->pos() == position && position <= imageSize);
    }
    // Random positions, the end included.
    for (size_t k = 0; k < 8 && k < size; ++k) {
        const int64_t at = imageSize ? int64_t(data[k] * 2654435761u % uint64_t(imageSize + 1)) : 0;
        FUZZ_CHECK(reader->seek(at));
        const int got = reader->read(buffer.data(), 100);
        FUZZ_CHECK(got >= -1 && got <= 100 && (got < 0 || at + got <= imageSize));
    }
    if (imageSize <= 1 << 20) {
        const dumpSignature hashed = adapter.calcSignature(true);
        FUZZ_CHECK(hashed.size == 0 || hashed.size == imageSize);
    }
    FUZZ_CHECK(adapter.calcSignature(false) == reader->signature());
    std::remove(path.c_str());
    return 0;
}

FUZZ_ENTRY(fuzzBinArchive)
