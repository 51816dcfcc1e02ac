#include "network/stelvar_network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "acore/alog.h"
#include "acore/aworker.h"

AString ARetCode::text() const
{
    static const char *const texts[] = {
        "Fail to init socket library.",
        "Invalide IP.",
        "Invalide transport type.",
        "Fail to create socket.",
        "Fail connect.",
        "Fail on read.",
        "Fail on write.",
        "Fail on select.",
        "Fail to make unblocked.",
        "Fail to bind.",
        "Fail to listen.",
    };
    if (m_code >= 0) return "Ok.";
    if (m_code >= FailListen) return texts[-m_code - 1];
    return "Unknown error.";
}

namespace {

// A new socket of the transport, or the failing code (negative) in place of the descriptor.
int createSocket(int transport)
{
    int type;
    int protocol;
    if (transport == NetTcp) {
        type = SOCK_STREAM;
        protocol = IPPROTO_TCP;
    } else if (transport == NetUdp) {
        type = SOCK_DGRAM;
        protocol = IPPROTO_UDP;
    } else {
        return ARetCode::InvalidTransport;
    }
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    return fd >= 0 ? fd : int(ARetCode::FailCreate);
}

bool makeNonBlocking(int fd)
{
    int on = 1;
    return ::ioctl(fd, FIONBIO, &on) == 0;
}

void shutAndClose(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Applies one entry of the options table; the platform's answer is ignored. False when the
// value does not convert to an integer.
bool applyOption(int fd, int transport, int key, const AVariant &value)
{
    bool ok = false;
    const int32_t setting = int32_t(uint64_t(value.toInt(&ok)));
    if (!ok) return false;
    switch (key) {
    case NetReceiveBuffer: ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &setting, sizeof setting); break;
    case NetSendBuffer: ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &setting, sizeof setting); break;
    case NetNoDelay:
        if (transport == NetTcp) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &setting, sizeof setting);
        break;
    case NetKeepAlive: ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &setting, sizeof setting); break;
    default: break;
    }
    return true;
}

void applyOptions(int fd, int transport, const ANetOptions &options)
{
    for (int i = 0; i < options.count(); ++i)
        applyOption(fd, transport, options.keyAt(i), options.valueAt(i));
}

// Errors of send and recv that mean "nothing now" rather than a broken connection, by the
// blocking mode and transport. EINTR only means a signal arrived first.
bool isSoftError(int error, bool sending, bool blocking, int transport)
{
    if (error == EINTR) return true;
    if (transport == NetTcp) {
        if (!blocking && (error == EAGAIN || error == EWOULDBLOCK)) return true;
        return sending ? error == ENOBUFS : error == EMSGSIZE;
    }
    return !blocking && (error == EAGAIN || error == EWOULDBLOCK);
}

// poll() for one descriptor: the returned events, 0 when the time-out passed (or a signal
// came first), -1 when poll itself failed.
int pollOne(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n == 0 ? 0 : entry.revents;
}

// Readiness for input: the other side's close and errors count as ready, since recv then
// reports them at once.
constexpr short kInputReady = POLLIN | POLLHUP | POLLERR;

} // namespace

// ---- client ----

ANetClient::ANetClient(int transport, const AString &host, int port, bool blocking)
    : m_transport(transport), m_host(host), m_port(port), m_blocking(blocking)
{}

ANetClient::~ANetClient()
{
    close();
}

ARetCode ANetClient::fail(int32_t code)
{
    close();
    m_last.setCode(code);
    return m_last;
}

bool ANetClient::isIpAddress(const AString &text)
{
    return ::inet_addr(text.constData()) != INADDR_NONE;
}

AString ANetClient::resolveHost(const AString &text)
{
    if (isIpAddress(text)) return text;
    if (text.isEmpty()) return AString();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (::getaddrinfo(text.constData(), nullptr, &hints, &found) != 0 || !found) return AString();
    AString result;
    if (found->ai_family == AF_INET && found->ai_addr) {
        char dotted[INET_ADDRSTRLEN] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted)) result = dotted;
    }
    ::freeaddrinfo(found);
    return result;
}

ARetCode ANetClient::connect()
{
    close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(m_port));
    m_last.setCode(0);

    const in_addr_t ip = ::inet_addr(resolveHost(m_host).constData());
    if (ip == INADDR_NONE) return fail(ARetCode::InvalidIp);
    address.sin_addr.s_addr = ip;

    const int fd = createSocket(m_transport);
    if (fd < 0) return fail(fd);
    m_socket = fd;
    m_state = Created;

    if (!m_blocking && !makeNonBlocking(fd)) return fail(ARetCode::FailUnblock);
    applyOptions(fd, m_transport, m_options);

    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        m_state = Connected;
        return 1;
    }
    if (!m_blocking && (errno == EINPROGRESS || errno == EAGAIN)) {
        m_state = Connecting;
        return 0;
    }
    return fail(ARetCode::FailConnect);
}

ARetCode ANetClient::poll()
{
    switch (m_state) {
    case Closed:
    case Created: return m_last;
    case Connected: return 1;
    case Connecting: break;
    }
    const int events = pollOne(m_socket, POLLOUT, 0);
    if (events < 0) return fail(ARetCode::FailSelect);
    if (events == 0) return 0;
    // Writable only says the attempt ended; whether it succeeded is the socket's error.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return fail(ARetCode::FailConnect);
    m_state = Connected;
    return 1;
}

ARetCode ANetClient::send(const void *data, int length)
{
    const ARetCode ready = poll();
    if (ready.code() < 0) return m_last;
    if (ready.code() == 0) return 0;
    if (length < 0 || (!data && length > 0)) return 0;
    const ssize_t sent = ::send(m_socket, data, size_t(length), MSG_NOSIGNAL);
    if (sent >= 0) return int32_t(sent);
    if (isSoftError(errno, true, m_blocking, m_transport)) return 0;
    return fail(ARetCode::FailWrite);
}

ARetCode ANetClient::recv(void *buffer, int size)
{
    const ARetCode ready = poll();
    if (ready.code() < 0) return m_last;
    if (ready.code() == 0) return 0;
    if (size < 0 || (!buffer && size > 0)) return 0;
    const ssize_t received = ::recv(m_socket, buffer, size_t(size), 0);
    if (received > 0) return int32_t(received);
    if (received == 0) {
        // A stream that ends with nothing read is the other side's orderly close.
        if (m_transport == NetTcp && size > 0) close();
        return 0;
    }
    if (isSoftError(errno, false, m_blocking, m_transport)) return 0;
    return fail(ARetCode::FailRead);
}

ARetCode ANetClient::wait(int timeoutMs)
{
    const ARetCode ready = poll();
    if (ready.code() < 0) return m_last;
    if (ready.code() == 0) return 0;
    const int events = pollOne(m_socket, POLLIN, timeoutMs);
    if (events < 0) return fail(ARetCode::FailRead);
    return (events & kInputReady) ? 1 : 0;
}

ARetCode ANetClient::close()
{
    switch (m_state) {
    case Closed: return 0;
    case Created: ::close(m_socket); break;
    case Connecting:
    case Connected: shutAndClose(m_socket); break;
    }
    m_socket = -1;
    m_state = Closed;
    return 1;
}

ANetClient &ANetClient::setOption(int key, const AVariant &value)
{
    bool ok = false;
    value.toInt(&ok);
    if (!ok) return *this;
    if (m_state != Closed) applyOption(m_socket, m_transport, key, value);
    m_options.insert(key, value);
    return *this;
}

// ---- server ----

ANetServer::ANetServer(int transport, int port, bool nonBlocking, const AString &address)
    : m_transport(transport), m_port(port), m_nonBlocking(nonBlocking), m_address(address)
{}

ANetServer::~ANetServer()
{
    close();
}

ARetCode ANetServer::fail(int32_t code)
{
    close();
    m_last.setCode(code);
    return m_last;
}

ARetCode ANetServer::listen(int backlog)
{
    close();
    m_last.setCode(0);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(m_port));
    if (::inet_pton(AF_INET, m_address.constData(), &address.sin_addr) != 1) return fail(ARetCode::InvalidIp);

    const int fd = createSocket(m_transport);
    if (fd < 0) return fail(fd);
    m_socket = fd;
    m_state = Created;

    if (m_nonBlocking && !makeNonBlocking(fd)) return fail(ARetCode::FailUnblock);

    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return fail(ARetCode::FailBind);
    m_state = Bound;

    if (::listen(fd, backlog < 0 ? 128 : backlog) != 0) return fail(ARetCode::FailListen);
    m_state = Listening;
    return 0;
}

ARetCode ANetServer::wait(int timeoutMs)
{
    if (m_state != Listening) return m_last;
    // After an accept that found no resources the queue stays readable: the wait sleeps out
    // the back-off instead of reporting a connection that cannot be taken yet.
    if (m_backoffMs > 0) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                              m_backoffUntil - std::chrono::steady_clock::now())
                              .count();
        if (rest > 0) {
            const int nap = int(std::min<int64_t>(rest, std::max(timeoutMs, 0)));
            if (nap > 0) ::poll(nullptr, 0, nap);
            if (nap < rest) return 0;
            timeoutMs -= nap;
        }
    }
    const int events = pollOne(m_socket, POLLIN, timeoutMs);
    if (events < 0) return fail(ARetCode::FailSelect);
    return (events & POLLIN) ? 1 : 0;
}

std::unique_ptr<ANetPeer> ANetServer::accept()
{
    if (m_state != Listening) return nullptr;
    m_last.setCode(0);
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    const int fd = ::accept4(m_socket, reinterpret_cast<sockaddr *>(&remote), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        // Nothing pending, a signal, or a connection that failed while it waited in the queue
        // (Linux hands the pending network errors of the new socket to accept).
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH: break;
        // Out of descriptors or memory, or a broken listening socket: the new socket could
        // not be made. The connection stays queued; wait holds it back for a while, longer
        // each time up to a second, and the failure is reported once until one succeeds.
        default: {
            const int error = errno;
            m_last.setCode(ARetCode::FailCreate);
            if (m_backoffMs == 0)
                aLogf("Server cannot take a connection (%s); waiting before the next try",
                      std::strerror(error));
            m_backoffMs = std::clamp(m_backoffMs * 2, kFirstBackoffMs, kLastBackoffMs);
            m_backoffUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_backoffMs);
            break;
        }
        }
        return nullptr;
    }
    m_backoffMs = 0;
    if (m_nonBlocking && !makeNonBlocking(fd)) {
        shutAndClose(fd);
        m_last.setCode(ARetCode::FailCreate);
        return nullptr;
    }
    std::unique_ptr<ANetPeer> peer(new ANetPeer);
    peer->m_socket = fd;
    peer->m_remoteAddress = remote.sin_addr.s_addr;
    peer->m_remotePort = remote.sin_port;
    peer->m_port = m_port;
    peer->m_open = true;
    peer->m_transport = m_transport;
    peer->m_nonBlocking = m_nonBlocking;
    applyOptions(fd, m_transport, m_options);
    return peer;
}

ARetCode ANetServer::close()
{
    if (m_state == Closed) return 0;
    shutAndClose(m_socket);
    m_socket = -1;
    m_state = Closed;
    return 1;
}

ANetServer &ANetServer::setOption(int key, const AVariant &value)
{
    m_options.insert(key, value);
    return *this;
}

int ANetServer::localPort() const
{
    if (m_state == Closed) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// ---- peer ----

ANetPeer::~ANetPeer()
{
    release();
}

void ANetPeer::release()
{
    if (!m_open) return;
    shutAndClose(m_socket);
    m_socket = -1;
    m_open = false;
}

ARetCode ANetPeer::fail(int32_t code)
{
    release();
    m_last.setCode(code);
    return m_last;
}

ARetCode ANetPeer::send(const void *data, int length)
{
    if (!m_open) return m_last;
    if (length < 0 || (!data && length > 0)) return 0;
    const ssize_t sent = ::send(m_socket, data, size_t(length), MSG_NOSIGNAL);
    if (sent >= 0) return int32_t(sent);
    if (isSoftError(errno, true, !m_nonBlocking, m_transport)) return 0;
    return fail(ARetCode::FailWrite);
}

ARetCode ANetPeer::recv(void *buffer, int size)
{
    if (!m_open) return m_last;
    if (size < 0 || (!buffer && size > 0)) return 0;
    const ssize_t received = ::recv(m_socket, buffer, size_t(size), 0);
    if (received > 0) return int32_t(received);
    if (received == 0) {
        if (m_transport == NetTcp && size > 0) release();
        return 0;
    }
    if (isSoftError(errno, false, !m_nonBlocking, m_transport)) return 0;
    return fail(ARetCode::FailRead);
}

ARetCode ANetPeer::wait(int timeoutMs)
{
    if (!m_open) return m_last;
    const int events = pollOne(m_socket, POLLIN, timeoutMs);
    if (events < 0) return fail(ARetCode::FailRead);
    return (events & kInputReady) ? 1 : 0;
}

AString ANetPeer::remoteHost() const
{
    in_addr address{m_remoteAddress};
    char dotted[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, dotted, sizeof dotted)) return AString();
    return dotted;
}

int ANetPeer::remotePort() const
{
    return ntohs(m_remotePort);
}

// ---- self test ----

namespace {

constexpr int kTestPort = 15616;
const char *const kTestAddress = "127.0.0.1";

// Shared between the calling thread and the server thread; each field has one writer.
struct TestBlock {
    std::atomic<bool> stop{false};    // written by the client side
    std::atomic<int> clientPort{0};   // written by the client side once its connect began
    std::atomic<bool> started{false}; // written by the server side
    std::atomic<int> received{0};     // written by the server side
    std::atomic<int> listenResult{0}; // written by the server side before started
};

using Clock = std::chrono::steady_clock;

bool expired(Clock::time_point deadline)
{
    return Clock::now() >= deadline;
}

constexpr int kStepMs = 10;

// The connection comes from the test's own client: the loop-back address and the port its
// socket was given. Another local process may connect to the fixed port first.
bool isOwnClient(const ANetPeer &peer, const TestBlock &block)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    while (block.clientPort == 0 && !block.stop && !expired(deadline)) sleepMicros(1000);
    return peer.remoteHost() == kTestAddress && peer.remotePort() == block.clientPort;
}

// Waits in short steps for the first byte of the peer, so the stop flag and a time limit end
// the wait even when nothing comes; the byte goes to the log.
void receiveFirstByte(ANetPeer &peer, TestBlock &block)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
    while (!block.stop && !expired(deadline)) {
        const ARetCode ready = peer.wait(kStepMs);
        if (ready.code() < 0) return;
        if (ready.code() == 0) continue;
        // Input is ready, so the blocking receive returns at once (a byte, or the close).
        char buffer[2] = {0, 0};
        if (peer.recv(buffer, 1).code() == 1) {
            aLog(buffer);
            ++block.received;
        }
        return;
    }
}

int serverProc(void *userData)
{
    TestBlock &block = *static_cast<TestBlock *>(userData);
    {
        ANetServer server(NetTcp, kTestPort, false, kTestAddress);
        aLogf(".....Create server..... %d", server.lastResult().code());
        server.setOption(NetNoDelay, true);
        server.setOption(NetKeepAlive, true);
        server.listen(-1);
        aLogf(".....Inint server..... %d", server.lastResult().code());
        block.listenResult = server.lastResult().code();
        block.started = true;

        // The server socket blocks in accept, so accept is only called once a connection is
        // waiting; between short waits the loop looks at the stop flag, and an idle server
        // reports its state about once a second.
        int idleMs = 0;
        for (;;) {
            std::unique_ptr<ANetPeer> peer;
            const ARetCode ready = server.wait(kStepMs);
            if (ready.code() > 0) peer = server.accept();
            if (peer && !isOwnClient(*peer, block)) {
                aLogf(".....Drop stranger..... %s:%d", peer->remoteHost().constData(), peer->remotePort());
                peer.reset();
            }
            if (peer) {
                aLog(".....Accept peer.....");
                receiveFirstByte(*peer, block);
                sleepMicros(1000);
                break;
            }
            if (block.stop) break;
            if (ready.code() < 0) sleepMicros(kStepMs * 1000); // not listening: wait returned at once
            idleMs += kStepMs;
            if (idleMs >= 1000) {
                idleMs = 0;
                aLogf("Server::  %d", server.lastResult().code());
            }
        }
        aLog(".....Exit server.....");
    }
    return -1;
}

} // namespace

bool StelvarNetwork::unitTest()
{
    WorkerThread *worker = nullptr;
    if (!workerCreate(&worker, serverProc)) return false;
    TestBlock block;
    workerStart(&worker, &block, false);

    const Clock::time_point startDeadline = Clock::now() + std::chrono::seconds(5);
    while (!block.started && !expired(startDeadline)) sleepMicros(1);

    // A server that could not listen (the port is taken) leaves nothing to connect to: a
    // connection would reach whoever holds the port instead.
    if (block.started && block.listenResult >= 0) {
        ANetClient client(NetTcp, kTestAddress, kTestPort, false);
        client.connect();
        // The port the connect was given tells the server which connection is its client's.
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (client.descriptor() >= 0 &&
            ::getsockname(client.descriptor(), reinterpret_cast<sockaddr *>(&local), &length) == 0)
            block.clientPort = ntohs(local.sin_port);
        const Clock::time_point connectDeadline = Clock::now() + std::chrono::seconds(5);
        ARetCode result;
        while ((result = client.poll()).code() == 0 && !expired(connectDeadline)) sleepMicros(1000);
        result = client.poll();
        if (result.code() < 0) {
            aLogf("Error on connect %u", unsigned(-result.code()));
        } else if (result.code() > 0) {
            const Clock::time_point sendDeadline = Clock::now() + std::chrono::seconds(5);
            while (block.received == 0 && !expired(sendDeadline) && client.lastResult().code() >= 0) {
                for (int i = 0; i < 3; ++i) client.send("T", 1);
                sleepMicros(1000);
            }
        }
        client.close();
    }
    block.stop = true;
    workerDestroy(&worker);
    return block.received == 1;
}
