// One file made read-only in a way that root cannot bypass (the tests run as root, for whom a
// file's mode bits stop nothing): the calling thread moves into a private mount namespace and
// binds the file onto itself read-only there. The threads it starts afterwards share that
// view; the rest of the system never sees it. The bind goes when the object does.
//
// Where no mount namespace can be had, problem says why and the file stays as it was.
// Header only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string &path) : path(path)
    {
        // The namespace this thread was in, to go back to once nothing shares the new one.
        previous = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNS) != 0) {
            problem = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        unshared = true;
        // Mounts made here must not reach the namespace this one was copied from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            problem = std::string("mounts can't be made private: ") + std::strerror(errno);
            return;
        }
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            problem = std::string("the file can't be bound: ") + std::strerror(errno);
            return;
        }
        bound = true;
        if (::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            problem = std::string("the bind can't be made read-only: ") + std::strerror(errno);
    }
    ~ReadOnlyFile()
    {
        if (bound) ::umount2(path.c_str(), MNT_DETACH);
        // Refused while a thread started here still lives; the private copy then stays, and
        // it shows the same files.
        if (unshared && previous >= 0) (void)::setns(previous, CLONE_NEWNS);
        if (previous >= 0) ::close(previous);
    }
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    bool ready() const { return problem.empty(); }

    std::string problem;

private:
    std::string path;
    int previous = -1;
    bool unshared = false;
    bool bound = false;
};
