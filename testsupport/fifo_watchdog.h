// FifoWatchdog: a guard for tests of code that must never wait on a FIFO. Should the code
// under test still run when the deadline passes (stuck in an open, a read or a write on one of
// the FIFOs named), the watchdog plays the other end of every one of them until it is
// destroyed, so that the code goes on and the test fails instead of hanging. Header only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

class FifoWatchdog {
public:
    FifoWatchdog(std::vector<std::string> fifos, std::chrono::seconds deadline)
        : fifos(std::move(fifos)), previousPipeHandler(std::signal(SIGPIPE, SIG_IGN))
    {
        watcher = std::thread([this, deadline] {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_for(lock, deadline, [this] { return stopped; })) return;
            fired = true;
            // Opened for reading and writing, a FIFO gives a waiting reader its writer and a
            // waiting writer its reader; closing it then ends the reader's read.
            while (!wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopped; })) {
                for (const std::string &fifo : this->fifos) {
                    const int end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                    if (end >= 0) ::close(end);
                }
            }
        });
    }
    ~FifoWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        wake.notify_all();
        watcher.join();
        std::signal(SIGPIPE, previousPipeHandler);
        EXPECT_FALSE(fired) << "waited on a FIFO past the deadline";
    }
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;

private:
    std::vector<std::string> fifos;
    void (*previousPipeHandler)(int);
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    bool fired = false;
    std::thread watcher;
};
