#include "acore/afile.h"

#include "acore/adigest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

// Bytes of the new content that a leftover of writeAtomic is compared with.
constexpr int64_t kLeadBytes = 32;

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

// ---- names within the host's limit ----

AString AFile::cutName(const AString &name, int room)
{
    const size_t size = size_t(name.length());
    const size_t limit = size_t(std::max(room, 0));
    if (size <= limit) return name;
    const char *text = name.constData();
    size_t end = limit;
    // Every "!" opens an escape of five bytes: a cut within one goes back to before it.
    for (size_t back = 1; back <= 4 && back <= end; ++back)
        if (text[end - back] == '!') {
            end -= back;
            break;
        }
    // Continuation bytes of a UTF-8 character are 10xxxxxx.
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    return name.mid(0, int32_t(end));
}

AString AFile::fitName(const AString &base, const AString &suffix, int room)
{
    if (base.length() + suffix.length() <= room) return base + suffix;
    ADigest sha1(ADigest::SHA1);
    sha1.update(base.constData(), int(base.length()));
    const AData digest = sha1.result();
    const AString mark = AString("~") + AData(digest.constData(), 8).toHex(false, false);
    return cutName(base, room - int(mark.length()) - int(suffix.length())) + mark + suffix;
}

// ---- temporaries ----

namespace {

constexpr char kTemporaryTag[] = ".stelvar-";
constexpr int kTokenDigits = 16;

// The folder part and the name part of a path.
void splitPath(const AString &path, AString &folder, AString &name)
{
    const int32_t slash = path.lastIndexOf(path.length(), '/');
    folder = slash < 0 ? AString() : path.mid(0, slash + 1);
    name = slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
}

// The tail a temporary adds to the (fitted) name of its target.
AString temporaryTail(uint64_t token, const char *suffix)
{
    return AString(kTemporaryTag) +
           AString::format("%016llx.%s", static_cast<unsigned long long>(token), suffix ? suffix : "");
}

// What the name of every temporary of target with this suffix starts with (the name only).
AString temporaryStem(const AString &name, const char *suffix)
{
    const AString tail = temporaryTail(0, suffix);
    const AString fitted = AFile::fitName(name, tail);
    return fitted.mid(0, fitted.length() - tail.length());
}

// Whether an entry is named <stem>.stelvar-<16 lower-case hex digits>.<suffix>.
bool isTemporaryOf(const char *entry, const AString &stem, const char *suffix)
{
    if (std::strncmp(entry, stem.constData(), size_t(stem.length())) != 0) return false;
    const char *at = entry + stem.length();
    if (std::strncmp(at, kTemporaryTag, sizeof kTemporaryTag - 1) != 0) return false;
    at += sizeof kTemporaryTag - 1;
    for (int i = 0; i < kTokenDigits; ++i, ++at)
        if (!((*at >= '0' && *at <= '9') || (*at >= 'a' && *at <= 'f'))) return false;
    return *at == '.' && std::strcmp(at + 1, suffix) == 0;
}

uint64_t randomToken()
{
    uint64_t token = 0;
    if (::getrandom(&token, sizeof token, GRND_NONBLOCK) == ssize_t(sizeof token)) return token;
    // Without the kernel's generator: the clock, the process and a counter.
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t(now.tv_sec) * 1000000007u + uint64_t(now.tv_nsec)) ^ (uint64_t(::getpid()) << 40) ^
           (counter++ * 0x9E3779B97F4A7C15ull);
}

// How an attempt on one kind of lock ended.
enum class LockState {
    Held,        // taken: this open file description holds it now
    Busy,        // another open file description holds a lock of this kind on the file
    Unsupported, // the file system keeps no locks of this kind
};

LockState lockState(int result)
{
    if (result == 0) return LockState::Held;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EACCES ? LockState::Busy
                                                                      : LockState::Unsupported;
}

// An exclusive record lock of the whole file, held by the open file description: every
// process sees it, whatever PID namespace it runs in, and it goes when the description's last
// descriptor closes (also when the process dies). Linux lets it meet the classic per-process
// record locks (fcntl F_SETLK), so one attempt finds a holder of either.
LockState takeRecordLock(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int result;
    do result = ::fcntl(fd, F_OFD_SETLK, &lock);
    while (result < 0 && errno == EINTR);
    return lockState(result);
}

// An exclusive flock lock, also held by the open file description. Linux keeps these apart
// from record locks: a file flocked by another process still gives its record lock, and the
// other way round, so only both attempts together find every holder.
LockState takeFlock(int fd)
{
    int result;
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result < 0 && errno == EINTR);
    return lockState(result);
}

// A writer takes both kinds on its temporary, so another process that tests either kind finds
// it alive. The record lock is taken first by the writer and by the sweep alike: of two that
// reach for the same file one gets it and the other backs off. Held means no other description
// holds a lock of either kind and this one now keeps every other out; Busy that another
// description holds one; Unsupported a file system without record locks, whose temporaries no
// sweep ever takes.
LockState lockAsWriter(int fd)
{
    const LockState records = takeRecordLock(fd);
    if (records == LockState::Busy) return LockState::Busy;
    if (takeFlock(fd) != LockState::Busy) return records;
    if (records != LockState::Held) return LockState::Busy;
    // Some network file systems keep both kinds in one set of locks, where one description
    // cannot hold both at once: its own record lock refuses its flock. Without the record lock
    // a flock that is still refused is another's; one that is granted keeps every other out.
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &unlock);
    return takeFlock(fd) == LockState::Held ? LockState::Held : LockState::Busy;
}

// The sweep's test: true only when this description holds both kinds at once, so no other
// description holds either. A file whose locks cannot be had so stays, also where a file
// system keeps both kinds in one set.
bool lockAsSweep(int fd)
{
    return takeRecordLock(fd) == LockState::Held && takeFlock(fd) == LockState::Held;
}

// Whether the name in the folder still stands for the open file.
bool namesFile(const AString &path, int fd)
{
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Whether the open leftover holds nothing, or begins like lead.
bool holdsLead(int fd, const AData &lead)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    if (info.st_size == 0) return true;
    const int64_t want = std::min<int64_t>(info.st_size, lead.size());
    if (want <= 0) return false;
    std::vector<uint8_t> head(size_t(want), 0);
    int64_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, head.data() + got, size_t(want - got), off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += n;
    }
    return std::memcmp(head.data(), lead.constData(), size_t(want)) == 0;
}

// A new locked file, by name, in the folder. Made unnamed first where the file system can,
// and given its name only once locked, so no other process ever sees it unlocked; elsewhere
// created by name and locked right after. -1 (errno set) when it cannot be made; EEXIST or
// EAGAIN when the name was taken (by an existing file, or by another process that reached the
// new file before its lock), and another name may do.
int createLocked(const AString &folder, const AString &path)
{
    const AFile::NamedTemporaryProbe *probe = AFile::namedTemporaryProbe.load(std::memory_order_relaxed);
    const AString where = folder.isEmpty() ? AString(".") : folder;
    int fd = probe ? -1 : ::open(where.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_LARGEFILE, 0666);
    if (fd >= 0) {
        if (lockAsWriter(fd) == LockState::Held) {
            const AString self = AString::format("/proc/self/fd/%d", fd);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0)
                return fd;
            const int error = errno;
            ::close(fd);
            // Only a missing /proc sends the file to be made by name below.
            if (error != ENOENT || ::access(where.constData(), F_OK) != 0) {
                errno = error;
                return -1;
            }
        } else {
            // A file system without these locks: made by name, and never swept.
            ::close(fd);
        }
    } else if (!probe && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    do fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (probe && probe->betweenCreateAndLock) probe->betweenCreateAndLock(path, probe->context);
    // Until the lock is held the new file is open to everyone: another instance's sweep may
    // hold it this moment (and remove it, empty as it is), or have removed it already, and
    // the name may by now stand for another writer's file. Then the file is left as it is,
    // never unlinked, and the writer goes on under a new name.
    if (lockAsWriter(fd) == LockState::Busy || !namesFile(path, fd)) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

} // namespace

std::atomic<const AFile::NamedTemporaryProbe *> AFile::namedTemporaryProbe{nullptr};

AString AFile::temporaryName(const AString &target, uint64_t token, const char *suffix)
{
    AString folder, name;
    splitPath(target, folder, name);
    return folder + fitName(name, temporaryTail(token, suffix));
}

int AFile::removeStaleTemporaries(const AString &target, const char *suffix, const AData &lead)
{
    if (target.isEmpty() || !suffix || !*suffix) return 0;
    AString folder, name;
    splitPath(target, folder, name);
    if (name.isEmpty()) return 0;
    const AString stem = temporaryStem(name, suffix);
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir) return 0;
    std::vector<AString> candidates;
    while (const dirent *entry = ::readdir(dir))
        if (isTemporaryOf(entry->d_name, stem, suffix)) candidates.push_back(folder + entry->d_name);
    ::closedir(dir);

    int removed = 0;
    for (const AString &path : candidates) {
        // Opened without following a link and without waiting on anything but a file.
        const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_LARGEFILE);
        if (fd < 0) continue;
        struct stat opened;
        // A lock of either kind that cannot be had: a writer still works on the file. Both
        // stay held until the file is closed.
        const bool stale = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lockAsSweep(fd) &&
                           holdsLead(fd, lead) && namesFile(path, fd);
        // Removed while locked, so no writer can take it meanwhile; a writer that finished has
        // renamed it away, and the name then no longer stands for the file opened.
        if (stale && unlinkName(path)) ++removed;
        ::close(fd);
    }
    return removed;
}

bool AFile::createTemporary(const AString &target, const char *suffix, const AData &lead)
{
    close();
    if (target.isEmpty() || !suffix || !*suffix) return false;
    removeStaleTemporaries(target, suffix, lead);
    AString folder, base;
    splitPath(target, folder, base);
    if (base.isEmpty()) return false;
    // A taken name costs one more random one; only a folder where every name is taken fails,
    // with the errno of the last attempt (EEXIST or EAGAIN).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const AString candidate = temporaryName(target, randomToken(), suffix);
        const int opened = createLocked(folder, candidate);
        if (opened >= 0) {
            fd = opened;
            name = candidate;
            mode = Read | Write;
            return true;
        }
        if (errno != EEXIST && errno != EAGAIN) return false;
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
    // A leftover of a killed writer of this file holds the start of what is written now.
    AFile temporary;
    const AData lead(data, int32_t(std::min<int64_t>(size, kLeadBytes)));
    if (!temporary.createTemporary(path, "tmp", lead)) return false;
    const AString temporaryPath = temporary.fileName();

    // A replaced file keeps its permissions.
    if (present) ::fchmod(temporary.fd, old.st_mode & 07777);

    // Renamed while still locked: until then no sweep of another process takes the file.
    const bool written =
        writeAll(temporary.fd, static_cast<const char *>(data), size) && ::fsync(temporary.fd) == 0;
    if (!written || ::rename(temporaryPath.constData(), path.constData()) != 0) {
        ::unlink(temporaryPath.constData());
        temporary.close();
        return false;
    }
    temporary.close();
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
