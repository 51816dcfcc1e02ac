// Sharing one stack between stations: opening the file, its lock, and reading the stack
// again under the lock (savestate/savestation.h).
#include "savestate/detail/diagnostics.h"
#include "savestate/detail/kept_state.h"
#include "savestate/detail/sibling_file.h"
#include "savestate/savestation.h"

#include "acore/alog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

// Long enough for another instance's deletion that rewrites a large stack; a holder that takes
// longer has hung, and the operation fails rather than the program.
int saveStation::lockWaitMs = 15000;

int64_t saveStation::actionDeadline = 0;

namespace {

int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

saveStation::actionWait::actionWait() : outer(actionDeadline == 0)
{
    // An action inside another keeps what is left of the outer one's wait.
    if (outer) actionDeadline = steadyNow() + int64_t(lockWaitMs) * 1000000;
}

saveStation::actionWait::~actionWait()
{
    if (outer) actionDeadline = 0;
}

saveStation::hold::hold(saveStation &station, bool wait) : station(station), held(false)
{
    station.tryOnly = !wait;
    held = station.acquire(false, stayClosed);
    station.tryOnly = false;
}

saveStation::hold::~hold()
{
    if (held) station.release();
}

void saveStation::openInternal()
{
    const access stack(*this, true, createFile);
}

AString saveStation::failureText() const
{
    return lastFailure == OtherError && lastError != 0 ? AString(std::strerror(lastError)) : AString();
}

void saveStation::noteFailure(Failure why)
{
    if (lastFailure == NoFailure) lastFailure = why;
}

void saveStation::noteError(int error)
{
    if (lastFailure != NoFailure) return;
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: lastFailure = ReadOnly; break;
    case ENOSPC:
    case EDQUOT: lastFailure = NoRoom; break;
    default: lastFailure = OtherError; lastError = error;
    }
}

bool saveStation::openFile(bool create)
{
    readOnly = false;
    if (!create && !AFile::exists(path)) return false;
    keptName = keptFileName(resolvedPath(path));
    if (file.open(AFile::Read | AFile::Write | AFile::RegularOnly)) return true;
    // A file the user may read but not write (a read-only file or mount, a folder the user
    // cannot write): its states are listed and load, and a save says why it cannot write.
    const int error = errno;
    if (!AFile::exists(path) || !file.open(AFile::Read | AFile::RegularOnly)) {
        aLog("saveStation::open: can't open " + quoted(path) + ": " + AString(std::strerror(error)));
        noteError(error);
        return false;
    }
    readOnly = true;
    aLog("saveStation::open: " + quoted(path) +
         " is open for reading only: " + AString(std::strerror(error)));
    return true;
}

void saveStation::forgetStack()
{
    locked = false;
    seen = fileStamp();
    file.close();
    stateIndex.clear();
    selectedChunks.clear();
    selectedIndex = -1;
    cachedIndex = -1;
}

bool saveStation::lockFile(bool exclusive, bool create)
{
    // One try, the station's own wait, or what is left of the action's wait, whichever ends
    // first.
    const auto now = std::chrono::steady_clock::now();
    auto deadline = tryOnly ? now : now + std::chrono::milliseconds(lockWaitMs);
    if (actionDeadline != 0)
        deadline = std::min(deadline, std::chrono::steady_clock::time_point(
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::nanoseconds(actionDeadline))));
    // Whether this lock may be waited for at all (the log then tells of the wait).
    const bool mayWait = deadline > now;
    // A deletion by another station may rename a new file over the stack just as this one
    // opens it: the path is opened again a few times even when the lock is only tried.
    int reopens = 0;
    auto pause = std::chrono::milliseconds(1);
    bool unsupportedTold = false;
    for (;;) {
        if (!isOpen() && !openFile(create)) {
            forgetStack();
            return false;
        }
        const int fd = file.descriptor();
        const int how = exclusive && !readOnly ? LOCK_EX : LOCK_SH;
        int result = 0;
        do result = ::flock(fd, how | LOCK_NB);
        while (result != 0 && errno == EINTR);
        if (result != 0 && errno == EWOULDBLOCK) {
            if (std::chrono::steady_clock::now() >= deadline) {
                if (mayWait)
                    aLog("saveStation::: " + quoted(path) + " stays held by another station; given up");
                noteFailure(Busy);
                // The action has had its wait: what else it does with a stack only tries.
                if (actionDeadline != 0 && mayWait) actionDeadline = steadyNow();
                return false;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(16));
            continue;
        }
        if (result != 0 && !unsupportedTold) {
            // A file system that keeps no locks: the station works alone, as it must there.
            aLog("saveStation::: no lock on " + quoted(path) + ": " + AString(std::strerror(errno)));
            unsupportedTold = true;
        }
        // A deletion by another station renames a new file over the stack: the lock counts
        // only on the file the path still names.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            locked = true;
            lockedStamp = stampOf(opened);
            return true;
        }
        locked = false;
        file.close();
        if (++reopens > 3 && std::chrono::steady_clock::now() >= deadline) {
            aLog("saveStation::: " + quoted(path) + " keeps changing under the lock; given up");
            noteFailure(Busy);
            return false;
        }
    }
}

bool saveStation::acquire(bool exclusive, opening how)
{
    const bool create = how == createFile;
    if (lockDepth > 0) {
        // Inside an operation that holds the stack already; a writer inside a reader takes
        // the exclusive lock and, since another station may have come between, reads again.
        if (exclusive && !lockExclusive && isOpen() && !readOnly) {
            if (!lockFile(true, create)) return false;
            lockExclusive = true;
            readStack(true);
        }
        ++lockDepth;
        return true;
    }
    // A closed station (its file missing or refused) stays closed for readers, and keeps why
    // it was refused; a save opens it again.
    if (!isOpen() && how == stayClosed) return false;
    lastFailure = NoFailure;
    lastError = 0;
    for (;;) {
        if (!lockFile(exclusive, create)) return false;
        lockDepth = 1;
        lockExclusive = exclusive && !readOnly;
        // The stack is as the station last held it while the file shows no change (every
        // writer makes its change show, see release) and no save that ended on the way left
        // its kept file.
        wroteFile = false;
        if (seen.size >= 0 && lockedStamp == seen && !keptFileThere()) return true;
        if (readStack(lockExclusive)) {
            // A refused file is read again, and refused again, every time.
            if (!wroteFile && isOpen()) seen = lockedStamp;
            return true;
        }
        // A save that did not finish left its kept file, or the file is empty and needs its
        // head: either is done under the exclusive lock.
        ::flock(file.descriptor(), LOCK_UN);
        locked = false;
        lockDepth = 0;
        exclusive = true;
    }
}

void saveStation::release()
{
    if (lockDepth == 0 || --lockDepth > 0) return;
    const bool wasExclusive = lockExclusive;
    lockExclusive = false;
    if (!locked) return;
    locked = false;
    if (wasExclusive && wroteFile) seen = showChange();
    ::flock(file.descriptor(), LOCK_UN);
}

// Other stations know the stack unchanged while its file keeps its name, size and times. A
// change that kept the size within one step of the file system's clock would not show, so
// the writer waits for the clock to move on and sets the times again; the stamp it leaves is
// what its own view of the stack answers to.
saveStation::fileStamp saveStation::showChange()
{
    struct stat info;
    if (::fstat(file.descriptor(), &info) != 0) return fileStamp();
    fileStamp now = stampOf(info);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    auto pause = std::chrono::milliseconds(1);
    while (now == lockedStamp) {
        if (std::chrono::steady_clock::now() >= deadline) {
            aLog("saveStation::: the times of " + quoted(path) +
                 " do not move; other stations may miss a change");
            return fileStamp();
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(64));
        if (::futimens(file.descriptor(), nullptr) != 0 || ::fstat(file.descriptor(), &info) != 0)
            return fileStamp();
        now = stampOf(info);
    }
    return now;
}

bool saveStation::keptFileThere() const
{
    struct stat info;
    return ::lstat(keptName.constData(), &info) == 0;
}

saveStation::fileStamp saveStation::stampOf(const struct stat &info)
{
    fileStamp stamp;
    stamp.device = uint64_t(info.st_dev);
    stamp.inode = uint64_t(info.st_ino);
    stamp.size = int64_t(info.st_size);
    stamp.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changed = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}
