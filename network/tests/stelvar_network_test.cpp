// Client, server and peer sockets on the loop-back interface. Every server listens on a port the
// system picks, and every loop that waits for the other side is bounded.
#include "network/stelvar_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts "." and ".." and the descriptor that opendir itself holds as well, so the absolute number
// means little. Compare two calls: equal results mean that as many descriptors are open as before.
int openDescriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// Gives -1 when the call fails. That would satisfy a caller's "not 0" check, so the expectation in
// here is what reports the failure.
int socketOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

// A TCP port on 127.0.0.1 that is bound but not listening, so connections to it are refused
// and nobody else can take it while the guard lives.
class RefusingPort {
public:
    RefusingPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        // The bind above asked for port 0, so the number the system picked has to be read back
        // from the socket.
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(fd); }
    int fd;
    int port;
};

// While it lives, the descriptor limit is lowered and every free number below it filled, so
// nothing can open a descriptor (accept included).
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        int highest = 0;
        // Finds the highest descriptor in use among the first 4096 numbers. With 9 as the highest,
        // the limit becomes 10 and the gaps below it are what is left to fill.
        for (int fd = 0; fd < 4096; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        }
        // Copying the saved limits changes just the soft one. The hard limit stays, so the
        // destructor can raise the soft limit again without privileges.
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(highest + 1);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        // open hands out the lowest free number, so repeating it fills the gaps until it fails at
        // the limit. The size check ends the loop even if the limit could not be lowered.
        for (int fd; fillers.size() < 4096 && (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
    }
    ~NoFreeDescriptors()
    {
        for (const int fd : fillers) close(fd);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    }

private:
    rlimit saved{};
    std::vector<int> fillers;
};

// A listening server on an ephemeral port.
std::unique_ptr<ANetServer> listeningServer(bool nonBlocking = false)
{
    auto server = std::make_unique<ANetServer>(NetTcp, 0, nonBlocking);
    EXPECT_EQ(server->listen(-1).code(), 0);
    EXPECT_EQ(server->state(), ANetServer::Listening);
    EXPECT_GT(server->localPort(), 0);
    return server;
}

// Polls a client until its connect has ended, at most about two seconds.
ARetCode settle(ANetClient &client)
{
    // A poll result of 0 means the attempt is still running, 1 that it is connected, and a
    // negative code that it failed. If the time runs out, 0 is returned, which matches neither
    // outcome the callers expect.
    ARetCode result;
    for (int i = 0; i < 2000 && (result = client.poll()).code() == 0; ++i) usleep(1000);
    return result;
}

// Waits for a connection on the server, then accepts it.
std::unique_ptr<ANetPeer> acceptOne(ANetServer &server)
{
    // The expectation is not fatal and accept may give null, so callers check the pointer before
    // they use it.
    EXPECT_EQ(server.wait(2000).code(), 1);
    return server.accept();
}

// Members are destroyed in reverse order: the peer goes first, then the client, then the listening
// server. Tests that need another order reset or close a member themselves.
struct Pair {
    std::unique_ptr<ANetServer> server;
    std::unique_ptr<ANetClient> client;
    std::unique_ptr<ANetPeer> peer;
};

// One thread is enough for both sides, because the system completes the handshake for a listening
// socket before accept is called. A blocking client must therefore report 1 from connect at once,
// while a non-blocking one may report 0 and is polled until it settles.
Pair connectedPair(bool clientBlocking, bool serverNonBlocking)
{
    Pair pair;
    pair.server = listeningServer(serverNonBlocking);
    pair.client = std::make_unique<ANetClient>(NetTcp, "127.0.0.1", pair.server->localPort(), clientBlocking);
    const ARetCode connected = pair.client->connect();
    EXPECT_GE(connected.code(), 0);
    if (!clientBlocking)
        EXPECT_EQ(settle(*pair.client).code(), 1);
    else
        EXPECT_EQ(connected.code(), 1);
    pair.peer = acceptOne(*pair.server);
    EXPECT_TRUE(pair.peer);
    return pair;
}

// Receives exactly size bytes through recv/wait pairs, within about two seconds.
template <typename Socket>
std::string receiveAll(Socket &socket, int size)
{
    std::string text;
    char buffer[256];
    // 200 tries of at most 10 ms each make up the two seconds. On a time-out or a failure the text
    // comes back short, and the caller's comparison shows it.
    for (int tries = 0; int(text.size()) < size && tries < 200; ++tries) {
        if (socket.wait(10).code() != 1) continue;
        // Asking just for what is missing leaves later bytes, or the end of the stream, for the
        // test. With size 5 and "hel" already received, at most 2 bytes are requested.
        const int n = socket.recv(buffer, std::min<int>(sizeof buffer, size - int(text.size()))).code();
        if (n < 0) break;
        text.append(buffer, size_t(n));
    }
    return text;
}

// Zero and the positive codes share one text, -1 to -11 each have their own, and anything lower
// falls back to the last one. Texts are compared character by character, so a reworded message has
// to be changed here too.
TEST(ARetCode, TextsOfTheTable)
{
    const struct {
        int32_t code;
        const char *text;
    } cases[] = {
        {0, "Ok."},
        {1, "Ok."},
        {5000, "Ok."},
        {INT32_MAX, "Ok."},
        {-1, "Fail to init socket library."},
        {-2, "Invalide IP."},
        {-3, "Invalide transport type."},
        {-4, "Fail to create socket."},
        {-5, "Fail connect."},
        {-6, "Fail on read."},
        {-7, "Fail on write."},
        {-8, "Fail on select."},
        {-9, "Fail to make unblocked."},
        {-10, "Fail to bind."},
        {-11, "Fail to listen."},
        {-12, "Unknown error."},
        {INT32_MIN, "Unknown error."}, // negating it would overflow
    };
    for (const auto &c : cases) EXPECT_EQ(AString(ARetCode(c.code).text()), c.text) << c.code;
}

TEST(ARetCode, SettersAgreeAndCopiesCarryTheCode)
{
    ARetCode a, b, c;
    a.setCode(-7);
    b.setValue(-7);
    EXPECT_EQ(a, b);
    c.assign(a);
    EXPECT_EQ(c.code(), -7);
    ARetCode *polymorphic = &c;
    polymorphic->setValue(3);
    EXPECT_EQ(c.code(), 3);
    // The copy is taken after the change through the pointer, so it has to carry 3 and not the -7
    // assigned earlier.
    const ARetCode copy = c;
    EXPECT_EQ(copy.code(), 3);
}

TEST(ANetClient, AddressesAndHostNames)
{
    EXPECT_TRUE(ANetClient::isIpAddress("127.0.0.1"));
    EXPECT_FALSE(ANetClient::isIpAddress("255.255.255.255")); // parses to the "no address" value
    EXPECT_FALSE(ANetClient::isIpAddress("localhost"));
    EXPECT_FALSE(ANetClient::isIpAddress(""));
    // A dotted address comes back unchanged. The next line needs a machine that resolves localhost
    // to the IPv4 loop-back address.
    EXPECT_EQ(AString(ANetClient::resolveHost("10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(AString(ANetClient::resolveHost("localhost")), "127.0.0.1");
    EXPECT_TRUE(ANetClient::resolveHost("").isEmpty());
}

TEST(ANetClient, FailuresBeforeAnySocket)
{
    // Each case has a single bad input, first the host and then the transport, so the code tells
    // which check rejected it. Port 1 is not contacted.
    const struct {
        int transport;
        const char *host;
        int32_t code;
    } cases[] = {
        {NetTcp, "", ARetCode::InvalidIp},
        {NetTcp, "255.255.255.255", ARetCode::InvalidIp},
        {2, "127.0.0.1", ARetCode::InvalidTransport},
        {-1, "127.0.0.1", ARetCode::InvalidTransport},
    };
    for (const auto &c : cases) {
        // The count is repeated while the client still exists, so a socket that its destructor
        // would have closed shows up as well.
        const int before = openDescriptors();
        ANetClient client(c.transport, c.host, 1, true);
        EXPECT_EQ(client.connect().code(), c.code) << c.host;
        EXPECT_EQ(client.state(), ANetClient::Closed);
        EXPECT_EQ(client.lastResult().code(), c.code);
        EXPECT_EQ(client.poll().code(), c.code); // the failure stays visible
        EXPECT_EQ(openDescriptors(), before);    // and no socket is left behind
    }
}

// Without an earlier failure, calls on a closed client give 0. After a failed connect the same
// calls repeat the failure code, as the refused connection below shows.
TEST(ANetClient, ClosedClientWithoutFailureDoesNothing)
{
    ANetClient client(NetTcp, "127.0.0.1", 1, false);
    char byte = 0;
    EXPECT_EQ(client.send("x", 1).code(), 0);
    EXPECT_EQ(client.recv(&byte, 1).code(), 0);
    EXPECT_EQ(client.wait(0).code(), 0);
    EXPECT_EQ(client.close().code(), 0);
}

TEST(ANetClient, RefusedConnectionFailsBlockingAndNonBlocking)
{
    // Outlives both clients, so the port stays bound and refusing for the blocking and the
    // non-blocking attempt.
    RefusingPort refusing;
    {
        ANetClient client(NetTcp, "127.0.0.1", refusing.port, true);
        EXPECT_EQ(client.connect().code(), ARetCode::FailConnect);
        EXPECT_EQ(client.poll().code(), ARetCode::FailConnect);
        EXPECT_EQ(client.send("T", 1).code(), ARetCode::FailConnect);
        EXPECT_EQ(client.descriptor(), -1);
    }
    {
        // The attempt ends with the socket writable; only its pending error tells refusal
        // from success.
        ANetClient client(NetTcp, "127.0.0.1", refusing.port, false);
        const int32_t first = client.connect().code();
        // On the loop-back interface the refusal may arrive during connect or only later, so both
        // answers are accepted. The polling that follows must end in the failure either way.
        EXPECT_TRUE(first == 0 || first == ARetCode::FailConnect) << first;
        EXPECT_EQ(settle(client).code(), ARetCode::FailConnect);
        EXPECT_EQ(client.state(), ANetClient::Closed);
        EXPECT_EQ(client.lastResult().code(), ARetCode::FailConnect);
    }
}

// Runs the same exchange for the four combinations of blocking and non-blocking ends. The server's
// mode shows on the accepted peer, the client's on the client itself.
TEST(ANetClient, ConnectSendReceiveWaitBothWays)
{
    for (const bool clientBlocking : {true, false}) {
        for (const bool serverNonBlocking : {false, true}) {
            SCOPED_TRACE(testing::Message() << "client blocking " << clientBlocking
                                            << ", server non-blocking " << serverNonBlocking);
            Pair pair = connectedPair(clientBlocking, serverNonBlocking);
            ASSERT_TRUE(pair.peer);
            // connect returned 1, yet the stored result is 0: lastResult tells of failures and
            // does not repeat the success value.
            EXPECT_EQ(pair.client->lastResult().code(), 0);
            EXPECT_EQ(pair.peer->state().code(), 1);
            EXPECT_EQ(pair.peer->remoteHost(), AString("127.0.0.1"));
            // An accepted peer gives the remote address but 0 as its port.
            EXPECT_EQ(pair.peer->port(), 0);

            // A time-out of 0 just looks: nothing has been sent yet, so neither side has input.
            EXPECT_EQ(pair.client->wait(0).code(), 0);
            EXPECT_EQ(pair.peer->wait(0).code(), 0);
            EXPECT_EQ(pair.client->send("hello", 5).code(), 5);
            EXPECT_EQ(receiveAll(*pair.peer, 5), "hello");
            EXPECT_EQ(pair.peer->send("world!", 6).code(), 6);
            EXPECT_EQ(receiveAll(*pair.client, 6), "world!");

            // Nothing more to read: a non-blocking socket answers 0 at once.
            char byte;
            // Asked just of the non-blocking ends. A blocking recv would hang here, since nobody
            // sends any more.
            if (!clientBlocking) {
                EXPECT_EQ(pair.client->recv(&byte, 1).code(), 0);
            }
            if (serverNonBlocking) {
                EXPECT_EQ(pair.peer->recv(&byte, 1).code(), 0);
            }
            // A recv result of 0 stands for "nothing yet" as well as for "closed", so the state is
            // what tells them apart.
            EXPECT_EQ(pair.client->state(), ANetClient::Connected);
            EXPECT_EQ(pair.peer->state().code(), 1);
        }
    }
}

TEST(ANetClient, ConnectAgainAndCloseTwice)
{
    Pair pair = connectedPair(true, false);
    ASSERT_TRUE(pair.peer);
    // Counted with the first connection open at both ends. Reconnecting closes one client socket
    // and opens one, so the number must be the same until the second peer is accepted.
    const int before = openDescriptors();
    EXPECT_EQ(pair.client->connect().code(), 1); // closes the first connection first
    EXPECT_EQ(openDescriptors(), before);
    auto second = acceptOne(*pair.server);
    ASSERT_TRUE(second);
    // close gives 1 when it had a socket to close and 0 when there was none, so a second call is
    // harmless.
    EXPECT_EQ(pair.client->close().code(), 1);
    EXPECT_EQ(pair.client->close().code(), 0);
    EXPECT_EQ(pair.client->state(), ANetClient::Closed);
}

TEST(ANetClient, WaitHonoursItsTimeOut)
{
    Pair pair = connectedPair(false, false);
    ASSERT_TRUE(pair.peer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pair.client->wait(150).code(), 0);
    // The bound is 10 ms below the requested 150 ms, which leaves room for timer rounding. The
    // steady clock keeps changes of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(pair.client->wait(-5).code(), 0); // a negative time-out does not block
}

TEST(ANetClient, OrderlyCloseOfTheServerSideIsReportedAsClosed)
{
    for (const bool clientBlocking : {true, false}) {
        Pair pair = connectedPair(clientBlocking, false);
        ASSERT_TRUE(pair.peer);
        // Data sent before an orderly close is still delivered, and the end of the stream follows
        // it. The three bytes are therefore read first, and exactly three, to leave the end for
        // the wait below.
        pair.peer->send("bye", 3);
        pair.peer.reset(); // shuts down and closes
        EXPECT_EQ(receiveAll(*pair.client, 3), "bye");
        // The end of the stream is ready, reads as zero bytes and closes the client; waiting
        // afterwards no longer reports input that is not there.
        EXPECT_EQ(pair.client->wait(1000).code(), 1);
        char byte;
        EXPECT_EQ(pair.client->recv(&byte, 1).code(), 0);
        EXPECT_EQ(pair.client->state(), ANetClient::Closed);
        // An orderly close is not a failure, so the stored result stays 0 and later calls give 0
        // instead of an error.
        EXPECT_EQ(pair.client->lastResult().code(), 0);
        EXPECT_EQ(pair.client->wait(1000).code(), 0);
        EXPECT_EQ(pair.client->descriptor(), -1);
    }
}

TEST(ANetPeer, OrderlyCloseOfTheClientSideIsReportedAsClosed)
{
    Pair pair = connectedPair(true, true);
    ASSERT_TRUE(pair.peer);
    pair.client->close();
    EXPECT_EQ(pair.peer->wait(1000).code(), 1);
    char byte;
    EXPECT_EQ(pair.peer->recv(&byte, 1).code(), 0);
    // A peer's state is a result code: 1 while open, 0 after an orderly close, and the failure
    // code after an error.
    EXPECT_EQ(pair.peer->state().code(), 0);
    EXPECT_EQ(pair.peer->wait(1000).code(), 0);
    // After an orderly close send gives 0. It is not FailWrite, because no write was attempted
    // that could fail.
    EXPECT_EQ(pair.peer->send("x", 1).code(), 0);
}

// The system answers a read of zero bytes with 0, the same value as the end of a stream. The
// client has to tell the two apart or it would close a healthy connection.
TEST(ANetClient, ZeroByteReadIsNotAClose)
{
    Pair pair = connectedPair(false, false);
    ASSERT_TRUE(pair.peer);
    char byte;
    EXPECT_EQ(pair.client->recv(&byte, 0).code(), 0);
    EXPECT_EQ(pair.client->state(), ANetClient::Connected);
    EXPECT_EQ(pair.client->send(nullptr, 5).code(), 0); // bad arguments touch nothing
    EXPECT_EQ(pair.client->recv(&byte, -1).code(), 0);
    EXPECT_EQ(pair.client->state(), ANetClient::Connected);
}

TEST(ANetClient, WritingToAGoneServerSideFailsWithoutKillingTheProcess)
{
    // Without MSG_NOSIGNAL the second write after the reset raises SIGPIPE and ends the test
    // program.
    Pair pair = connectedPair(true, false);
    ASSERT_TRUE(pair.peer);
    pair.peer.reset();
    int32_t result = 0;
    // The first sends may succeed, because the system accepts the bytes before the other side's
    // reset comes back. The loop goes on until a send fails, for at most 200 tries about 1 ms
    // apart.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = pair.client->send("abcdefgh", 8).code();
        usleep(1000);
    }
    EXPECT_EQ(result, ARetCode::FailWrite);
    EXPECT_EQ(pair.client->state(), ANetClient::Closed);
    EXPECT_EQ(pair.client->send("x", 1).code(), ARetCode::FailWrite); // stays failed
}

TEST(ANetPeer, WritingToAGoneClientFailsForGood)
{
    Pair pair = connectedPair(true, false);
    ASSERT_TRUE(pair.peer);
    pair.client.reset();
    int32_t result = 0;
    // As for the client, early sends may still succeed, so the loop runs until the reset has been
    // noticed.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = pair.peer->send("abcdefgh", 8).code();
        usleep(1000);
    }
    EXPECT_EQ(result, ARetCode::FailWrite);
    // The failure takes the place of the open state, and recv and wait below repeat that same code
    // instead of touching a socket.
    EXPECT_EQ(pair.peer->state().code(), ARetCode::FailWrite);
    char byte;
    EXPECT_EQ(pair.peer->recv(&byte, 1).code(), ARetCode::FailWrite);
    EXPECT_EQ(pair.peer->wait(0).code(), ARetCode::FailWrite);
    EXPECT_EQ(pair.peer->descriptor(), -1);
}

TEST(ANetPeer, ReadFailureClosesForGood)
{
    // A plain socket closed with a zero linger time resets the connection, so the peer's read
    // fails with ECONNRESET instead of seeing an orderly end.
    auto server = listeningServer();
    const int raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(server->localPort()));
    ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    auto peer = acceptOne(*server);
    ASSERT_TRUE(peer);
    // The first field switches lingering on and the second sets zero seconds. It has to be set
    // before close, which then sends a reset instead of an orderly end.
    linger abortive{1, 0};
    setsockopt(raw, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(raw);
    // A reset makes the socket readable too, so wait reports 1 and the failure comes out in the
    // recv that follows.
    EXPECT_EQ(peer->wait(1000).code(), 1);
    char byte;
    EXPECT_EQ(peer->recv(&byte, 1).code(), ARetCode::FailRead);
    EXPECT_EQ(peer->state().code(), ARetCode::FailRead);
    EXPECT_EQ(peer->send("x", 1).code(), ARetCode::FailRead);
    EXPECT_EQ(peer->wait(0).code(), ARetCode::FailRead);
}

TEST(ANetClient, OptionsAreStoredConvertedAndAppliedAtConnect)
{
    auto server = listeningServer();
    ANetClient client(NetTcp, "127.0.0.1", server->localPort(), true);
    // The client converts values to numbers when they are stored, so the text is dropped. What
    // remains is NetNoDelay, NetKeepAlive and the unknown 17 set next, which makes the count 3.
    client.setOption(NetNoDelay, true).setOption(NetKeepAlive, 1).setOption(NetReceiveBuffer, "not a number");
    client.setOption(17, 5); // kept, never applied
    ASSERT_EQ(client.options().count(), 3);
    EXPECT_EQ(client.options().keyAt(0), NetNoDelay);
    EXPECT_FALSE(client.options().contains(NetReceiveBuffer));
    ASSERT_EQ(client.connect().code(), 1);
    // Compared with "not 0", since the system may report an enabled option as some other value
    // than 1.
    EXPECT_NE(socketOption(client.descriptor(), IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(socketOption(client.descriptor(), SOL_SOCKET, SO_KEEPALIVE), 0);
    // On a live socket the option applies at once.
    client.setOption(NetKeepAlive, false);
    EXPECT_EQ(socketOption(client.descriptor(), SOL_SOCKET, SO_KEEPALIVE), 0);
    // The stored value follows the change, so a later connect would use the new setting.
    EXPECT_EQ(client.options().valueAt(client.options().indexOf(NetKeepAlive)).toInt(), 0);
}

TEST(ANetServer, OptionsAppearOnAcceptedPeers)
{
    auto server = std::make_unique<ANetServer>(NetTcp, 0, false);
    // Unlike the client, the server keeps values as they are given, so "big" counts as the third
    // option. It cannot be turned into a buffer size, and accepting a peer has to work in spite of
    // it.
    server->setOption(NetNoDelay, true).setOption(NetKeepAlive, true).setOption(NetSendBuffer, "big");
    EXPECT_EQ(server->options().count(), 3); // stored unconverted
    ASSERT_EQ(server->listen(5).code(), 0);
    // Nothing is applied to the listening socket itself.
    EXPECT_EQ(socketOption(server->descriptor(), SOL_SOCKET, SO_KEEPALIVE), 0);
    ANetClient client(NetTcp, "127.0.0.1", server->localPort(), true);
    ASSERT_EQ(client.connect().code(), 1);
    auto peer = acceptOne(*server);
    ASSERT_TRUE(peer);
    EXPECT_NE(socketOption(peer->descriptor(), IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(socketOption(peer->descriptor(), SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(server->options().count(), 3);
}

TEST(ANetServer, AcceptWithoutListeningGivesNothing)
{
    ANetServer server(NetTcp, 0, true);
    // Accepting on a server that does not listen gives null and leaves no failure behind, as the
    // stored result further down confirms.
    EXPECT_FALSE(server.accept());
    EXPECT_EQ(server.wait(0).code(), 0);
    EXPECT_EQ(server.close().code(), 0);
    ASSERT_EQ(server.listen(-1).code(), 0);
    EXPECT_FALSE(server.accept()); // non-blocking, nothing pending: not a failure
    EXPECT_EQ(server.lastResult().code(), 0);
    EXPECT_EQ(server.close().code(), 1);
    EXPECT_EQ(server.close().code(), 0);
}

TEST(ANetServer, PortInUseFailsToBind)
{
    auto first = listeningServer();
    // The first server is still listening. Linux refuses a second bind to such a port even with
    // SO_REUSEADDR set.
    ANetServer second(NetTcp, first->localPort(), false);
    EXPECT_EQ(second.listen(-1).code(), ARetCode::FailBind);
    EXPECT_EQ(second.state(), ANetServer::Closed);
    EXPECT_EQ(second.lastResult().code(), ARetCode::FailBind);
    EXPECT_FALSE(second.accept());
}

TEST(ANetServer, ListenAgainReleasesTheEarlierSocket)
{
    int port;
    {
        // Finds a free port and releases it at the end of the block. A fixed number is needed
        // because with port 0 the second listen could simply get another port, and the two sockets
        // would not collide.
        auto probe = listeningServer();
        port = probe->localPort();
    }
    ANetServer server(NetTcp, port, false);
    ASSERT_EQ(server.listen(-1).code(), 0);
    const int before = openDescriptors();
    // The old socket still holds the port; listening again must let it go first.
    EXPECT_EQ(server.listen(-1).code(), 0);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(server.localPort(), port);
}

TEST(ANetServer, PortFreedByEarlierConnectionsCanBeTakenAgain)
{
    // The side that closes first keeps its connection in TIME_WAIT on the server's port; a new
    // server on that port still binds because of SO_REUSEADDR.
    int port;
    {
        Pair pair = connectedPair(true, false);
        ASSERT_TRUE(pair.peer);
        port = pair.server->localPort();
        // The order matters: the side that closes first is the one that gets TIME_WAIT. If the
        // client closed first, the state would land on its own port and the new bind would have
        // nothing in its way.
        pair.peer.reset();
        pair.server->close();
    }
    ANetServer again(NetTcp, port, false);
    EXPECT_EQ(again.listen(-1).code(), 0);
}

TEST(ANetServer, BindsOnlyTheAddressItIsGiven)
{
    ANetServer server(NetTcp, 0, false);
    ASSERT_EQ(server.listen(-1).code(), 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // No address was passed to the constructor, so this reads back the default, which must be
    // loop-back and not all interfaces.
    ASSERT_EQ(getsockname(server.descriptor(), reinterpret_cast<sockaddr *>(&address), &length), 0);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), uint32_t(INADDR_LOOPBACK));

    ANetServer bad(NetTcp, 0, false, "not.an.address");
    EXPECT_EQ(bad.listen(-1).code(), ARetCode::InvalidIp);
    EXPECT_EQ(bad.state(), ANetServer::Closed);
    ANetServer badTransport(5, 0, false);
    EXPECT_EQ(badTransport.listen(-1).code(), ARetCode::InvalidTransport);
}

// UDP is a known transport, so the code is not InvalidTransport. Datagram sockets do not support
// listening, and that is the step reported.
TEST(ANetServer, UdpServerCannotListen)
{
    ANetServer server(NetUdp, 0, false);
    EXPECT_EQ(server.listen(-1).code(), ARetCode::FailListen);
    EXPECT_EQ(server.state(), ANetServer::Closed);
    EXPECT_FALSE(server.accept());
}

TEST(ANetServer, ManyPeers)
{
    auto server = listeningServer(true);
    constexpr int kClients = 40;
    std::vector<std::unique_ptr<ANetClient>> clients;
    std::vector<std::unique_ptr<ANetPeer>> peers;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<ANetClient>(NetTcp, "127.0.0.1", server->localPort(), false));
        // The result is ignored here: a non-blocking attempt may still be running, and it is
        // settled after all peers have been accepted.
        clients.back()->connect();
    }
    // Accepts for as long as connections are queued and waits just when there is none, for at most
    // 2000 rounds of about 1 ms.
    for (int tries = 0; tries < 2000 && int(peers.size()) < kClients; ++tries) {
        if (auto peer = server->accept())
            peers.push_back(std::move(peer));
        else
            server->wait(1);
    }
    ASSERT_EQ(int(peers.size()), kClients);
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(settle(*clients[i]).code(), 1);
        // Tags repeat after 26 clients, so client 26 sends 'A' again.
        const char tag = char('A' + i % 26);
        EXPECT_EQ(clients[i]->send(&tag, 1).code(), 1);
    }
    // Each peer hears from exactly one client, and every client is heard.
    std::vector<int> heard(26, 0);
    for (auto &peer : peers) {
        const std::string got = receiveAll(*peer, 1);
        ASSERT_EQ(got.size(), 1u);
        ++heard[got[0] - 'A'];
    }
    // Peers need not come in client order, so letters are counted instead of matched by index.
    // With 40 clients, 40 / 26 is 1 and 40 % 26 is 14, so the letters 0 to 13 are heard twice and
    // the other 12 once.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(heard[i], kClients / 26 + (i < kClients % 26 ? 1 : 0)) << i;
}

TEST(ANetClient, UdpDatagramsBothWays)
{
    // The other side is a plain datagram socket on an ephemeral port.
    const int other = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(other, reinterpret_cast<sockaddr *>(&address), &length);

    ANetClient client(NetUdp, "127.0.0.1", ntohs(address.sin_port), false);
    client.setOption(NetNoDelay, true); // TCP only: stored, never applied
    EXPECT_TRUE(client.options().contains(NetNoDelay));
    // Connecting a datagram socket just sets the remote address. There is no handshake, so even a
    // non-blocking client gets 1 at once.
    ASSERT_EQ(client.connect().code(), 1);
    char byte;
    EXPECT_EQ(client.recv(&byte, 1).code(), 0); // nothing yet
    EXPECT_EQ(client.send("ping", 4).code(), 4);

    char buffer[16];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(recvfrom(other, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    // The reply has to go out through the same socket, because a connected datagram socket
    // receives only from the address it is connected to.
    ASSERT_EQ(sendto(other, "pong", 4, 0, reinterpret_cast<sockaddr *>(&from), fromLength), 4);
    EXPECT_EQ(client.wait(2000).code(), 1);
    EXPECT_EQ(client.recv(buffer, sizeof buffer).code(), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    // An empty datagram is not the end of anything.
    ASSERT_EQ(sendto(other, "", 0, 0, reinterpret_cast<sockaddr *>(&from), fromLength), 0);
    EXPECT_EQ(client.wait(2000).code(), 1);
    EXPECT_EQ(client.recv(buffer, sizeof buffer).code(), 0);
    EXPECT_EQ(client.state(), ANetClient::Connected);
    close(other);
}

TEST(ANetServer, AcceptFailureForLackOfDescriptorsIsReported)
{
    auto server = listeningServer(true);
    ANetClient client(NetTcp, "127.0.0.1", server->localPort(), true);
    // The connection must be in the queue before descriptors run out, since the client needs one
    // for its own socket.
    ASSERT_EQ(client.connect().code(), 1);
    ASSERT_EQ(server->wait(2000).code(), 1);

    std::unique_ptr<ANetPeer> refused;
    int32_t code;
    {
        NoFreeDescriptors none;
        // Both results are kept in variables and checked after the guard has gone, so just the
        // calls under test run without descriptors.
        refused = server->accept();
        code = server->lastResult().code();
    }

    EXPECT_FALSE(refused);
    EXPECT_EQ(code, ARetCode::FailCreate);
    // The connection is still queued and is accepted once descriptors are available again.
    EXPECT_TRUE(server->accept());
    // Success clears the earlier FailCreate. The accept above follows the failure directly, so a
    // back-off may hold up wait but not a direct accept.
    EXPECT_EQ(server->lastResult().code(), 0);
}

TEST(ANetServer, AcceptWithoutDescriptorsBacksOffAndReportsOnce)
{
    auto server = listeningServer(true);
    ANetClient client(NetTcp, "127.0.0.1", server->localPort(), true);
    ASSERT_EQ(client.connect().code(), 1);
    ASSERT_EQ(server->wait(2000).code(), 1);

    testing::internal::CaptureStderr(); // its file is opened before the descriptors run out
    // Held by pointer so that it can be released before the end of the test.
    auto none = std::make_unique<NoFreeDescriptors>();
    // A caller that loops on wait and accept, as a server's main loop does, for 300 ms: the
    // queued connection cannot be taken, and the loop must not spin on it.
    int loops = 0, attempts = 0, waitedWhileBackingOff = 0;
    bool firstWaitAfterFailure = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        ++loops;
        const int ready = server->wait(10).code();
        // Records just the first wait after the first failure. The connection is still queued
        // then, so a result of 0 shows that wait is holding it back.
        if (attempts > 0 && firstWaitAfterFailure) {
            firstWaitAfterFailure = false;
            waitedWhileBackingOff = ready == 0;
        }
        if (ready != 1) continue;
        ++attempts;
        EXPECT_FALSE(server->accept());
        EXPECT_EQ(server->lastResult().code(), ARetCode::FailCreate);
    }
    // Comes before the captured text is fetched, because reading that file back needs a
    // descriptor.
    none.reset();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_GE(attempts, 1);
    // A wait of 10 ms fits about 30 times into 300 ms, so 40 loops leave some slack. Without the
    // back-off the queued connection would make each wait return at once, and both counts would go
    // far beyond these bounds.
    EXPECT_LE(attempts, 6) << loops << " loops";
    EXPECT_LE(loops, 40);
    EXPECT_TRUE(waitedWhileBackingOff);
    size_t lines = 0;
    // Moving on by one after a hit is needed, or find would return the same position for ever.
    for (size_t at = 0; (at = log.find("Server cannot take a connection", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    // Once descriptors are free again the connection is taken after the back-off.
    std::unique_ptr<ANetPeer> peer;
    // Up to 300 waits of 10 ms give the back-off about three seconds to run out.
    for (int i = 0; i < 300 && !peer; ++i)
        if (server->wait(10).code() == 1) peer = server->accept();
    EXPECT_TRUE(peer);
    EXPECT_EQ(server->lastResult().code(), 0);
}

TEST(ANetSockets, DescriptorsAboveTheSelectLimit)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The soft limit can be raised no further than the hard one, so 1200 must fit below it.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = saved;
    if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur < 1200) raised.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> files;
    // The lowest free number is handed out each time, so 1100 open files take up at least 0 to
    // 1099. Sockets created afterwards lie above 1023, the highest number an fd_set can hold, and
    // the limit of 1200 leaves room for them.
    for (int i = 0; i < 1100; ++i) {
        const int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        files.push_back(fd);
    }
    {
        Pair pair = connectedPair(false, true);
        ASSERT_TRUE(pair.peer);
        EXPECT_GT(pair.server->descriptor(), 1023);
        EXPECT_GT(pair.client->descriptor(), 1023);
        EXPECT_GT(pair.peer->descriptor(), 1023);
        EXPECT_EQ(pair.client->wait(0).code(), 0);
        EXPECT_EQ(pair.client->send("far", 3).code(), 3);
        EXPECT_EQ(receiveAll(*pair.peer, 3), "far");
        EXPECT_EQ(pair.peer->send("away", 4).code(), 4);
        EXPECT_EQ(receiveAll(*pair.client, 4), "away");
    }
    for (const int fd : files) close(fd);
    // The limit belongs to the whole process, so it is put back for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
