/*
 * Copies byte ranges between open files and handles the names and directory entries around
 * replacing a file. streamBytes moves data through one bounded buffer, using readWhole and
 * writeWhole so that a short transfer continues instead of passing for a complete one. To replace
 * a stack, a caller resolves its path, creates and fills the sibling, renames it, then syncs the
 * directory.
 */
#include "savestate/detail/record_crc.h"
#include "savestate/detail/sibling_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes of a stack's head that a leftover of a replacing file is compared with.
constexpr int kLeadBytes = 16;

AString directoryOf(const AString &path)
{
    const int32_t slash = path.lastIndexOf(path.length() - 1, '/');
    if (slash < 0) return AString(".");
    if (slash == 0) return AString("/");
    return path.mid(0, slash);
}

} // namespace

// A rename onto a symbolic link would replace the link, not the file behind it. A link that can't
// be resolved comes back unchanged.
AString resolvedPath(const AString &path)
{
    struct stat link;
    if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char *resolved = ::realpath(path.constData(), nullptr)) {
            AString out(resolved);
            std::free(resolved);
            return out;
        }
    }
    return path;
}

bool createSibling(AFile &file, const AString &path)
{
    // A replacing file copies the stack from its first byte, so a leftover of one begins like
    // the stack does now.
    AData lead;
    AFile current(path);
    if (current.open(AFile::Read | AFile::RegularOnly)) lead = readFileData(&current, kLeadBytes);
    current.close();
    if (!file.createTemporary(path, "tmp", lead)) return false;
    struct stat old;
    // The mask drops the file type bits and keeps the permissions, so the replacement stays as
    // accessible as the stack.
    if (::stat(path.constData(), &old) == 0) ::chmod(file.fileName().constData(), old.st_mode & 07777);
    return true;
}

void syncDirectory(const AString &path)
{
    // Syncing a file does not cover its name; a new or renamed entry needs its directory synced.
    const int dir = ::open(directoryOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// The checksum continues from the value in crc, so consecutive ranges can be chained. With n =
// 150000 the steps are 65536, 65536 and 18928 bytes.
bool streamBytes(AFile &from, int64_t fromAt, AFile *to, int64_t toAt, int64_t n, uint32_t *crc)
{
    constexpr int64_t kBlock = 65536;
    std::vector<uint8_t> block(size_t(std::min(n, kBlock)));
    while (n > 0) {
        const int64_t step = std::min(n, kBlock);
        if (!from.seek(fromAt) || !readWhole(from, block.data(), step)) return false;
        if (crc) *crc = recordCrc32(block.data(), step, *crc);
        if (to && (!to->seek(toAt) || !writeWhole(*to, block.data(), step))) return false;
        fromAt += step;
        toAt += step;
        n -= step;
    }
    return true;
}

bool writeWhole(AFile &file, const uint8_t *bytes, int64_t n)
{
    while (n > 0) {
        const int written = file.write(bytes, int(std::min<int64_t>(n, 1 << 20)));
        if (written <= 0) return false;
        bytes += written;
        n -= written;
    }
    return true;
}

bool readWhole(AFile &file, uint8_t *bytes, int64_t n)
{
    while (n > 0) {
        const int got = file.read(bytes, int(std::min<int64_t>(n, 1 << 20)));
        // The end of the file before n bytes counts as failure.
        if (got <= 0) return false;
        bytes += got;
        n -= got;
    }
    return true;
}
