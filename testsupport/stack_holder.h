// Another process's hold on a file's flock, as an instance of the program stopped while it
// holds a state stack: a second open file description of the file holding the lock, which
// conflicts with every other description, in this process too. Let go when it goes. Header
// only.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

class StackHolder {
public:
    // exclusive false: a reader's shared lock.
    explicit StackHolder(const std::string &path, bool exclusive = true)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd >= 0 && ::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) release();
    }
    ~StackHolder() { release(); }
    StackHolder(const StackHolder &) = delete;
    StackHolder &operator=(const StackHolder &) = delete;

    bool held() const { return fd >= 0; }
    void release()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    int fd;
};
