// TCP and UDP client and server sockets over IPv4, with numbered results.
//
// Every operation returns an ARetCode and never throws. A negative code is a failure from the
// table below; zero and positive codes are results each operation defines (a byte count, 1 for
// ready or done, 0 for not yet or nothing done). Each socket object keeps the code of its last
// failing step; the failure released the socket, and the code stays visible through lastResult
// (and through every operation the object's state no longer allows) until the object starts
// again (the client's connect, the server's listen and accept).
//
// Readiness is asked with poll(), so descriptors above the 1023 limit of select() work too.
// Sends never raise SIGPIPE: a peer that went away is a failed write, not a dead process.
//
// An orderly close by the other side (a TCP receive of zero bytes into a non-empty buffer) is a
// close, not a failure: the socket is released and the last result stays as it was, so a
// client's state() turns Closed and a peer's state() turns 0. A caller that loops on wait() and
// recv() therefore sees the end instead of a socket that is readable forever.
//
// Options are stored in a table from key to value and applied as 32-bit integers:
//   0 SO_RCVBUF, 1 SO_SNDBUF, 2 TCP_NODELAY (TCP only), 3 SO_KEEPALIVE.
// Other keys are kept but never applied. A value that does not convert to an integer is never
// applied (AVariant::toInt; a truth value true gives 1).
//
// A UDP server cannot listen: datagram sockets have no connection queue, so listen() binds and
// then fails with FailListen (-11), and accept() returns nothing. UDP clients work: connect()
// fixes the remote address, then send and recv exchange datagrams with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "acore/astring.h"
#include "acore/athash.h"
#include "acore/avariant.h"

class ARetCode {
public:
    enum Code : int32_t {
        Ok = 0,
        FailInit = -1, // kept for completeness; never produced on this platform
        InvalidIp = -2,
        InvalidTransport = -3,
        FailCreate = -4,
        FailConnect = -5,
        FailRead = -6,
        FailWrite = -7,
        FailSelect = -8,
        FailUnblock = -9,
        FailBind = -10,
        FailListen = -11,
    };

    ARetCode(int32_t code = 0) : m_code(code) {}
    ARetCode(const ARetCode &other) = default;
    ARetCode &operator=(const ARetCode &other) = default;
    virtual ~ARetCode() = default;

    virtual void assign(const ARetCode &other) { m_code = other.m_code; }
    virtual void setCode(int32_t code) { m_code = code; }
    virtual void setValue(int32_t value) { m_code = value; }

    int32_t code() const { return m_code; }
    // "Ok." for zero and above, the table's text for -1 .. -11, "Unknown error." otherwise.
    AString text() const;

    bool operator==(const ARetCode &other) const { return m_code == other.m_code; }

private:
    int32_t m_code;
};

// Transport kinds given to every socket constructor. Any other value fails with
// InvalidTransport when the socket is created.
enum ANetTransport : int { NetTcp = 0, NetUdp = 1 };

// Option keys of the options table.
enum ANetOption : int { NetReceiveBuffer = 0, NetSendBuffer = 1, NetNoDelay = 2, NetKeepAlive = 3 };

using ANetOptions = ATHash<int, AVariant>;

class ANetClient {
public:
    enum State : int { Closed = 1, Created = 2, Connecting = 3, Connected = 4 };

    // host is a host name or a dotted IPv4 address; the low 16 bits of port are the port.
    // A non-blocking client returns from connect, send and recv at once.
    ANetClient(int transport, const AString &host, int port, bool blocking);
    ~ANetClient();
    ANetClient(const ANetClient &) = delete;
    ANetClient &operator=(const ANetClient &) = delete;

    // Closes any earlier socket and connects again: 1 connected, 0 still connecting
    // (non-blocking), negative on failure.
    ARetCode connect();
    // 1 when connected, 0 while a non-blocking connect is still under way, the last result
    // when there is no socket. A connect that the other side refused fails here with
    // FailConnect.
    ARetCode poll();
    // Bytes sent or received; 0 when nothing could be done now (or the client is still
    // connecting, or it has no socket and no stored failure).
    ARetCode send(const void *data, int length);
    ARetCode recv(void *buffer, int size);
    // 1 when input (or the other side's close) is ready within timeoutMs milliseconds, 0 when
    // not. A negative time-out counts as 0.
    ARetCode wait(int timeoutMs);
    // 1 when a socket was closed, 0 when there was none. The last result stays.
    ARetCode close();

    // Applies the option at once when a socket exists and stores it for every later connect.
    // A value that does not convert to an integer is neither applied nor stored.
    ANetClient &setOption(int key, const AVariant &value);
    const ANetOptions &options() const { return m_options; }

    ARetCode lastResult() const { return m_last; }
    State state() const { return m_state; }
    int descriptor() const { return m_socket; }
    int transport() const { return m_transport; }
    const AString &host() const { return m_host; }
    int port() const { return m_port; }

    // True when the text is a dotted IPv4 address (inet_addr gives something other than all
    // ones, so "255.255.255.255" is not one).
    static bool isIpAddress(const AString &text);
    // The text itself when it is a dotted address, else the first IPv4 address the host
    // lookup gives, in dotted form; empty when there is none.
    static AString resolveHost(const AString &text);

private:
    ARetCode fail(int32_t code);
    bool softError(int error, bool sending) const;

    int m_transport;
    AString m_host;
    int m_port;
    bool m_blocking;
    int m_socket = -1;
    State m_state = Closed;
    ARetCode m_last;
    ANetOptions m_options;
};

class ANetPeer;

class ANetServer {
public:
    enum State : int { Closed = 1, Created = 2, Bound = 3, Listening = 4 };

    // Listens on the low 16 bits of port (0: a port the system picks, see localPort) of the
    // dotted IPv4 address given; the loop-back address unless told otherwise, so a server is
    // reachable from other machines only when asked for. A non-blocking server makes its
    // listening socket and every accepted socket non-blocking.
    ANetServer(int transport, int port, bool nonBlocking, const AString &address = "127.0.0.1");
    ~ANetServer();
    ANetServer(const ANetServer &) = delete;
    ANetServer &operator=(const ANetServer &) = delete;

    // Closes an earlier socket, then creates, binds (with SO_REUSEADDR, so a port whose last
    // connections linger in TIME_WAIT can be taken again) and listens with the backlog (128
    // when negative). 0 when listening, negative on failure, with the socket released.
    ARetCode listen(int backlog);
    // 1 when a connection is waiting to be accepted within timeoutMs milliseconds, 0 when
    // not, the last result when the server is not listening. While accept backs off (below),
    // the wait sleeps through the back-off, up to its time-out, and reports nothing waiting.
    ARetCode wait(int timeoutMs);
    // The next connection with the stored options applied, or null. A blocking server waits
    // for one. A failure other than "nothing pending" or a connection that died while queued
    // (no descriptor or memory for the new socket) stores FailCreate in the last result,
    // writes one line to the log until an accept succeeds again, and starts a back-off of
    // 50 ms, doubled by each further failure up to 1 s, so a caller looping on wait and accept
    // does not spin on a queue it cannot take from.
    std::unique_ptr<ANetPeer> accept();
    // 1 when a socket was closed, 0 when there was none. The last result stays.
    ARetCode close();

    // Stores the value for every later accepted connection; nothing is applied to the
    // listening socket and nothing is converted here.
    ANetServer &setOption(int key, const AVariant &value);
    const ANetOptions &options() const { return m_options; }

    ARetCode lastResult() const { return m_last; }
    State state() const { return m_state; }
    int descriptor() const { return m_socket; }
    // The port the socket is bound to (the one the system chose for port 0); 0 without one.
    int localPort() const;

private:
    ARetCode fail(int32_t code);

    static constexpr int kFirstBackoffMs = 50;
    static constexpr int kLastBackoffMs = 1000;

    int m_transport;
    int m_port;
    bool m_nonBlocking;
    AString m_address;
    int m_backoffMs = 0; // 0: accept did not fail for lack of resources since its last success
    std::chrono::steady_clock::time_point m_backoffUntil;
    int m_socket = -1;
    State m_state = Closed;
    ARetCode m_last;
    ANetOptions m_options;
};

// One accepted connection. It keeps the server's transport, port and blocking mode, but does
// not refer to the server and may outlive it. A failing send, recv or wait, or the other
// side's orderly close, releases the socket for good.
class ANetPeer {
public:
    ~ANetPeer();
    ANetPeer(const ANetPeer &) = delete;
    ANetPeer &operator=(const ANetPeer &) = delete;

    ARetCode send(const void *data, int length);
    ARetCode recv(void *buffer, int size);
    ARetCode wait(int timeoutMs);
    // 1 while the socket is open, else the last result (0 after an orderly close).
    ARetCode state() const { return m_open ? ARetCode(1) : m_last; }
    ARetCode lastResult() const { return m_last; }

    int descriptor() const { return m_socket; }
    int port() const { return m_port; }
    // The address and port the connection came from.
    AString remoteHost() const;
    int remotePort() const;

private:
    friend class ANetServer;
    ANetPeer() = default;
    ARetCode fail(int32_t code);
    void release();

    int m_socket = -1;
    uint32_t m_remoteAddress = 0; // network byte order
    uint16_t m_remotePort = 0;    // network byte order
    int m_port = 0;
    ARetCode m_last;
    bool m_open = false;
    int m_transport = NetTcp;
    bool m_nonBlocking = false;
};

// A check of the client and the server against each other on the loop-back interface.
class StelvarNetwork {
public:
    // A server thread on TCP port 15616 (127.0.0.1) accepts one connection and counts the first
    // byte it receives while this thread connects and sends until the server has counted.
    // Progress goes to the log. A connection from anything but this thread's client (another
    // local process on the port) is dropped, and every wait is bounded. True when the byte
    // arrived; false, within a few seconds, when the port is taken, the connection fails or
    // nothing arrives.
    static bool unitTest();
};
