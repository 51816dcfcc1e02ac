// The loop-back self test on its fixed port. Everything that uses that port is one test, so
// parallel test runs never compete for it.
#include "network/stelvar_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(StelvarNetwork, SelfTestPassesTwiceAndFailsCleanlyWhenItsPortIsTaken)
{
    for (int run = 0; run < 2; ++run) {
        testing::internal::CaptureStderr();
        const bool passed = StelvarNetwork::unitTest();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(passed) << "run " << run << "\n" << log;
        EXPECT_EQ(log, ".....Create server..... 0\n"
                       ".....Inint server..... 0\n"
                       ".....Accept peer.....\n"
                       "T\n"
                       ".....Exit server.....\n")
            << "run " << run;
    }

    // Someone else listens on the port: the test's server cannot bind, and the test ends
    // without sending its bytes to the stranger.
    // It too must bind while the earlier runs' connections linger in TIME_WAIT.
    const int stranger = socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    setsockopt(stranger, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(15616);
    ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(stranger, 4), 0);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const bool passed = StelvarNetwork::unitTest();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(passed);
    EXPECT_NE(log.find(".....Inint server..... -10\n"), std::string::npos) << log;
    EXPECT_NE(log.find(".....Exit server.....\n"), std::string::npos) << log;
    EXPECT_LT(took, std::chrono::seconds(5));
    close(stranger);

    // Another local process connects to the port before the test's client and sends nothing
    // (or something): its connection is dropped, and the test still passes within a few
    // seconds. The stranger connects in a tight loop from before the test starts, so it is
    // first in the server's queue in nearly every run; some run of a few must show it.
    bool strangerDropped = false;
    for (int run = 0; run < 5 && !strangerDropped; ++run) {
        std::atomic<bool> done{false};
        std::thread strangerThread([&done, run] {
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            target.sin_port = htons(15616);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int fd = -1;
            while (!done && std::chrono::steady_clock::now() < giveUp) {
                fd = socket(AF_INET, SOCK_STREAM, 0);
                if (connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0) break;
                close(fd);
                fd = -1;
            }
            if (fd >= 0 && run % 2 == 1) send(fd, "X", 1, MSG_NOSIGNAL);
            while (!done) usleep(1000);
            if (fd >= 0) close(fd);
        });
        usleep(20000);
        testing::internal::CaptureStderr();
        const auto begin = std::chrono::steady_clock::now();
        const bool ok = StelvarNetwork::unitTest();
        const auto spent = std::chrono::steady_clock::now() - begin;
        const std::string strangerLog = testing::internal::GetCapturedStderr();
        done = true;
        strangerThread.join();
        EXPECT_TRUE(ok) << strangerLog;
        EXPECT_LT(spent, std::chrono::seconds(5));
        EXPECT_EQ(strangerLog.find("X\n"), std::string::npos) << strangerLog;
        strangerDropped = strangerLog.find(".....Drop stranger..... 127.0.0.1:") != std::string::npos;
        if (strangerDropped) {
            EXPECT_NE(strangerLog.find(".....Accept peer.....\nT\n"), std::string::npos) << strangerLog;
        }
    }
    EXPECT_TRUE(strangerDropped);

    // And once the port is free again, it passes again.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(StelvarNetwork::unitTest());
    testing::internal::GetCapturedStderr();
}

} // namespace
