// The loop-back self test on its fixed port. Everything that uses that port is one test, so
// parallel test runs never compete for it.
#include "network/stelvar_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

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

    // And once the port is free again, it passes again.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(StelvarNetwork::unitTest());
    testing::internal::GetCapturedStderr();
}

} // namespace
