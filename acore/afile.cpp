#include "acore/afile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

// Writes all bytes, going on after short writes and interrupted calls.
bool writeAll(int fd, const char *bytes, int64_t size)
{
    while (size > 0) {
        size_t chunk = size > (1 << 30) ? size_t(1) << 30 : size_t(size);
        ssize_t done = ::write(fd, bytes, chunk);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= done;
    }
    return true;
}

// One read or write: -1 when closed, 0 for a count of 0 or less, otherwise the system call's
// result, repeated only when a signal interrupted it before any byte moved.
template <typename Transfer>
int transferOnce(int fd, int n, Transfer transfer)
{
    if (fd < 0) return -1;
    if (n <= 0) return 0;
    ssize_t done;
    do done = transfer();
    while (done < 0 && errno == EINTR);
    return int(done);
}

// The directory part of a path, for syncing the directory after a rename.
AString directoryOf(const AString &path)
{
    int32_t slash = path.lastIndexOf(path.length(), '/');
    if (slash < 0) return AString(".");
    if (slash == 0) return AString("/");
    return path.mid(0, slash);
}

} // namespace

AFile::AFile(const AString &name) : name(name) {}

AFile::~AFile()
{
    if (fd >= 0) close();
}

void AFile::close()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    mode = 0;
}

bool AFile::open(int newMode)
{
    if (name.isEmpty() || newMode == 0) return false;
    int flags = O_LARGEFILE | O_CLOEXEC;
    bool reading = newMode & Read;
    bool writing = newMode & Write;
    if (reading && writing)
        flags |= O_RDWR;
    else if (writing)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    const bool regularOnly = newMode & RegularOnly;
    if (regularOnly) {
        // Asked before the open, so a device is never opened at all (opening some has effects
        // of its own) and a FIFO never waited on; a missing name may still be created.
        struct stat info;
        if (::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
        flags |= O_NONBLOCK;
    }
    if (newMode & Append) flags |= O_APPEND;
    // A file that must be regular is cut only once it is known to be one.
    if ((newMode & Truncate) && !regularOnly) flags |= O_TRUNC;
    // A missing file is created by the same call, so an existing file is never cut by a
    // create-or-truncate that races with the open.
    if (writing) flags |= O_CREAT;

    int opened;
    do opened = ::open(name.constData(), flags, 0666);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) return false;
    if (regularOnly) {
        // Checked again on the open descriptor, so the file cannot be swapped after the test.
        struct stat info;
        if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode) ||
            ((newMode & Truncate) && ::ftruncate(opened, 0) != 0)) {
            ::close(opened);
            return false;
        }
        ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd >= 0) ::close(fd);
    fd = opened;
    mode = newMode;
    return true;
}

int64_t AFile::size()
{
    if (fd < 0) return 0;
    int64_t here = pos();
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (here >= 0) ::lseek(fd, here, SEEK_SET);
    return end < 0 ? -1 : int64_t(end);
}

bool AFile::seek(int64_t position)
{
    if (fd < 0 || position < 0) return false;
    off_t reached = ::lseek(fd, off_t(position), SEEK_SET);
    return reached >= 0 && int64_t(reached) == position;
}

int64_t AFile::pos()
{
    if (fd < 0) return -1;
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    return here < 0 ? -1 : int64_t(here);
}

int AFile::read(void *buffer, int n)
{
    return transferOnce(fd, n, [&] { return ::read(fd, buffer, size_t(n)); });
}

int AFile::write(const void *buffer, int n)
{
    return transferOnce(fd, n, [&] { return ::write(fd, buffer, size_t(n)); });
}

bool AFile::setName(const AString &newName)
{
    if (mode != 0) return false;
    name = newName;
    return true;
}

bool AFile::truncate(int64_t length)
{
    if (fd < 0 || length < 0) return false;
    return ::ftruncate(fd, off_t(length)) == 0;
}

bool AFile::sync()
{
    if (fd < 0) return false;
    return ::fsync(fd) == 0;
}

bool AFile::unlinkName(const AString &path)
{
    return ::unlink(path.constData()) == 0;
}

bool AFile::remove(const AString &path)
{
    if (path.isEmpty()) return false;
    return unlinkName(path);
}

bool AFile::exists(const AString &path)
{
    if (path.isEmpty()) return false;
    return ::access(path.constData(), F_OK) == 0;
}

ATArray<AString> AFile::listDirectory(const AString &directory, const ATSet<AString> &extensions, int kind)
{
    ATArray<AString> result;
    DIR *dir = ::opendir(directory.constData());
    if (!dir) return result;
    while (const dirent *entry = ::readdir(dir)) {
        const char *entryName = entry->d_name;
        if (entryName[0] == '.' && (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0)))
            continue;
        if (kind != 0 && (kind > 0) != isRegularEntry(directory, entryName, entry->d_type)) continue;
        AString entryText(entryName);
        if (extensions.count() > 0) {
            int32_t dot = entryText.lastIndexOf(entryText.length(), '.');
            if (dot < 0) continue;
            AString extension = entryText.mid(dot + 1, entryText.length() - dot - 1).toLower();
            if (extensions.indexOf(extension) < 0) continue;
        }
        result.append(entryText);
    }
    ::closedir(dir);
    return result;
}

bool AFile::isRegularEntry(const AString &directory, const char *entryName, unsigned char entryType)
{
    if (entryType != DT_UNKNOWN) return entryType == DT_REG;
    AString full = directory;
    if (full.isEmpty() || full.at(full.length() - 1) != '/') full += '/';
    full += entryName;
    struct stat info;
    return ::lstat(full.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool AFile::selfTest(const AString &directory)
{
    AString prefix = directory;
    if (prefix.isEmpty() || prefix.at(prefix.length() - 1) != '/') prefix += '/';
    AString path = prefix + "test.txt";
    for (int32_t i = 0; exists(path); ++i) path = prefix + "test" + AString::number(i) + ".txt";

    AFile file(path);
    bool passed = false;
    if (file.open(Write)) {
        if (file.write(path.constData(), path.length()) == path.length()) {
            file.close();
            if (file.open(Read)) {
                int64_t length = file.size();
                if (length == path.length()) {
                    std::vector<char> back(size_t(length) + 1);
                    int got = file.read(back.data(), int(length));
                    passed =
                        got == path.length() && std::memcmp(back.data(), path.constData(), size_t(got)) == 0;
                }
            }
        }
    }
    file.close();
    unlinkName(path);
    return passed;
}

bool AFile::isRegularFile(const AString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool AFile::isSpecialFile(const AString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(path.constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

AString AFile::temporaryName(const AString &target, int64_t pid, int32_t n, const char *suffix)
{
    return target + AString::format(".%lld-%d.%s", static_cast<long long>(pid), int(n), suffix ? suffix : "");
}

namespace {

// Reads the decimal digits at text; false when there are none or more than fit a process
// number.
bool readNumber(const char *&text, int64_t &number)
{
    number = 0;
    const char *start = text;
    while (*text >= '0' && *text <= '9') {
        number = number * 10 + (*text - '0');
        if (number > INT32_MAX) return false;
        ++text;
    }
    return text != start;
}

// The process number of an entry named <base>.<pid>-<n>.<suffix> or <base>.<pid>.<n>.<suffix>;
// 0 for any other name.
int64_t temporaryOwner(const char *entry, const AString &base, const char *suffix)
{
    if (std::strncmp(entry, base.constData(), size_t(base.length())) != 0) return 0;
    const char *at = entry + base.length();
    if (*at++ != '.') return 0;
    int64_t pid = 0;
    int64_t n = 0;
    if (!readNumber(at, pid) || (*at != '-' && *at != '.')) return 0;
    ++at;
    if (!readNumber(at, n) || *at++ != '.' || std::strcmp(at, suffix) != 0) return 0;
    return pid;
}

bool processExists(int64_t pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

int AFile::removeStaleTemporaries(const AString &target, const char *suffix)
{
    if (target.isEmpty() || !suffix || !*suffix) return 0;
    const AString directory = directoryOf(target);
    const int32_t slash = target.lastIndexOf(target.length(), '/');
    const AString base = slash < 0 ? target : target.mid(slash + 1, target.length() - slash - 1);
    if (base.isEmpty()) return 0;
    int removed = 0;
    DIR *dir = ::opendir(directory.constData());
    if (!dir) return 0;
    std::vector<AString> stale;
    while (const dirent *entry = ::readdir(dir)) {
        const int64_t pid = temporaryOwner(entry->d_name, base, suffix);
        if (pid <= 0 || processExists(pid)) continue;
        AString full = directory;
        if (full.at(full.length() - 1) != '/') full += '/';
        full += entry->d_name;
        struct stat info;
        if (::lstat(full.constData(), &info) == 0 && S_ISREG(info.st_mode)) stale.push_back(full);
    }
    ::closedir(dir);
    for (const AString &path : stale)
        if (unlinkName(path)) ++removed;
    return removed;
}

bool AFile::createTemporary(const AString &target, const char *suffix)
{
    close();
    if (target.isEmpty() || !suffix || !*suffix) return false;
    removeStaleTemporaries(target, suffix);
    const int64_t pid = ::getpid();
    for (int32_t attempt = 0; attempt < 100; ++attempt) {
        const AString candidate = temporaryName(target, pid, attempt, suffix);
        int opened;
        do opened = ::open(candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE, 0666);
        while (opened < 0 && errno == EINTR);
        if (opened >= 0) {
            fd = opened;
            name = candidate;
            mode = Read | Write;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

namespace {

// What a write through path reaches: path itself, or, where path is a symbolic link, the name
// its chain of links ends in (a relative link counts from the folder the link stands in). That
// name may be missing: a dangling link. false for a chain that does not end (a loop) or a link
// that cannot be read.
bool followLinks(const AString &path, AString &reached)
{
    AString at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (::lstat(at.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            reached = at;
            return true;
        }
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(at.constData(), buffer, sizeof buffer);
        if (length <= 0 || size_t(length) >= sizeof buffer) return false;
        AString next(buffer, int32_t(length));
        at = next.at(0) == '/' ? next : directoryOf(at) + "/" + next;
    }
    return false;
}

} // namespace

bool AFile::writeAtomic(const AString &target, const void *data, int64_t size)
{
    if (target.isEmpty() || size < 0 || (size > 0 && !data)) return false;

    // Writing through a link replaces the file it points to, as writing in place would, and
    // the link stays a link. A dangling link gets its file created where it points, when that
    // folder exists. Only a regular file is ever replaced: a device, FIFO, socket or folder at
    // the end of the name is refused and left as it is.
    AString path;
    if (!followLinks(target, path)) return false;
    struct stat old;
    const bool present = ::lstat(path.constData(), &old) == 0;
    if (present && !S_ISREG(old.st_mode)) return false;

    // The new content goes to a fresh file beside the target, so the rename below stays
    // within one file system and replaces the target in one step.
    AFile temporary;
    if (!temporary.createTemporary(path, "tmp")) return false;
    const AString temporaryPath = temporary.fileName();

    // A replaced file keeps its permissions.
    if (present) ::fchmod(temporary.fd, old.st_mode & 07777);

    bool written =
        writeAll(temporary.fd, static_cast<const char *>(data), size) && ::fsync(temporary.fd) == 0;
    written = (::close(temporary.fd) == 0) && written;
    temporary.fd = -1;
    temporary.mode = 0;
    if (!written || ::rename(temporaryPath.constData(), path.constData()) != 0) {
        ::unlink(temporaryPath.constData());
        return false;
    }
    // Make the rename itself durable.
    int dir = ::open(directoryOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

AData readFileData(AFileProto *file, int n)
{
    if (!file) return AData();
    int64_t want = n;
    if (n < 0) {
        want = file->size();
        if (want < 0 || want > INT32_MAX) return AData();
    }
    AData out;
    constexpr int64_t chunk = 1 << 20;
    int64_t have = 0;
    while (have < want) {
        const int step = int(std::min(chunk, want - have));
        out.resize(int32_t(have + step));
        const int got = file->read(out.data() + have, step);
        if (got < 0) return AData();
        have += got;
        if (got < step) break;
    }
    out.resize(int32_t(have));
    return out;
}
