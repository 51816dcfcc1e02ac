// File-system conditions that root cannot bypass (the tests run as root, for whom a file's
// mode bits stop nothing), made in a private mount namespace: the calling thread moves into a
// namespace of its own and mounts there. The threads it starts afterwards share that view; the
// rest of the system never sees it. The mount goes when the object does.
//
//   ReadOnlyFile  one file bound onto itself read-only
//   SmallDisk     a tmpfs of a given size over a folder (a disk that fills up)
//
// Where no mount namespace can be had, problem says why and nothing changes. Header only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

class PrivateMounts {
public:
    PrivateMounts(const PrivateMounts &) = delete;
    PrivateMounts &operator=(const PrivateMounts &) = delete;

    bool ready() const { return problem.empty(); }

    std::string problem;

protected:
    explicit PrivateMounts(const std::string &path) : path(path)
    {
        // The namespace this thread was in, to go back to once nothing shares the new one.
        previous = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNS) != 0) {
            problem = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        unshared = true;
        // Mounts made here must not reach the namespace this one was copied from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            problem = std::string("mounts can't be made private: ") + std::strerror(errno);
    }
    ~PrivateMounts()
    {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
        // Refused while a thread started here still lives; the private copy then stays, and
        // it shows the same files.
        if (unshared && previous >= 0) (void)::setns(previous, CLONE_NEWNS);
        if (previous >= 0) ::close(previous);
    }

    std::string path;
    bool mounted = false;

private:
    int previous = -1;
    bool unshared = false;
};

class ReadOnlyFile : public PrivateMounts {
public:
    explicit ReadOnlyFile(const std::string &path) : PrivateMounts(path)
    {
        if (!ready()) return;
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            problem = std::string("the file can't be bound: ") + std::strerror(errno);
            return;
        }
        mounted = true;
        if (::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            problem = std::string("the bind can't be made read-only: ") + std::strerror(errno);
    }
};

class SmallDisk : public PrivateMounts {
public:
    // A file system of that many bytes over folder, empty.
    SmallDisk(const std::string &folder, long bytes) : PrivateMounts(folder)
    {
        if (!ready()) return;
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            problem = std::string("tmpfs can't be mounted: ") + std::strerror(errno);
            return;
        }
        mounted = true;
    }
    // Writes up to n bytes more into the file at name; n below 0: every byte left on the disk.
    static void fill(const std::string &name, int64_t n = -1)
    {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        static char block[65536];
        size_t size = sizeof block;
        while (n != 0) {
            const size_t step = n < 0 ? size : size_t(std::min<int64_t>(n, int64_t(size)));
            const ssize_t written = ::write(fd, block, step);
            if (written <= 0) {
                // The last pages of a full disk take smaller writes.
                if (n < 0 && size > 1) {
                    size /= 2;
                    continue;
                }
                break;
            }
            if (n > 0) n -= written;
        }
        ::close(fd);
    }
};
