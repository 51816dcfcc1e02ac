#include "savestate/detail/sibling_file.h"

#include "media/dumpfiletree.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

AString directoryOf(const AString &path)
{
    const int32_t slash = path.lastIndexOf(path.length() - 1, '/');
    if (slash < 0) return AString(".");
    if (slash == 0) return AString("/");
    return path.mid(0, slash);
}

} // namespace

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

AString siblingBase(const AString &path)
{
    const int32_t slash = path.lastIndexOf(path.length() - 1, '/');
    const AString name = slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
    // The temporary's name is the file's own with ".<pid>-<n>.tmp" after it; a file name
    // too long to take that much more is cut, within its characters and marked by a checksum
    // of the whole, so every stack keeps temporaries of its own.
    const int room = MaxHostName - TemporaryTail;
    if (name.length() <= room) return path;
    const AString base = fitHostName(name, AString(), room);
    return slash < 0 ? base : path.mid(0, slash + 1) + base;
}

bool createSibling(AFile &file, const AString &path)
{
    if (!file.createTemporary(siblingBase(path), "tmp")) return false;
    struct stat old;
    if (::stat(path.constData(), &old) == 0) ::chmod(file.fileName().constData(), old.st_mode & 07777);
    return true;
}

void syncDirectory(const AString &path)
{
    const int dir = ::open(directoryOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}
