// The Windows form of the socket tests: Winsock behind the same interface, with the points
// where Windows differs from POSIX (accepted sockets inherit the listener's mode, a failed
// connect is reported in select's exception set, WSA error codes) checked against it.

#include "platform/socket.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Quibs::Platform {
namespace {

constexpr int kWaitMs = 5000;  // bound for waits that should end at once

// Winsock started for the length of each test.
class SocketWin32Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartSockets()); }
    void TearDown() override { StopSockets(); }
};

// Closes a socket at the end of a scope.
class ScopedSocket {
public:
    explicit ScopedSocket(SocketHandle socket = InvalidSocket) : socket_(socket) {}
    ~ScopedSocket() { Reset(); }
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;

    SocketHandle Get() const { return socket_; }
    void Reset(SocketHandle socket = InvalidSocket) {
        if (socket_ != InvalidSocket) {
            CloseSocket(socket_);
        }
        socket_ = socket;
    }

private:
    SocketHandle socket_;
};

// A listener on 127.0.0.1 at a port the system chose, and its endpoint.
void Listen(ScopedSocket* listener, IPv4Endpoint* endpoint) {
    listener->Reset(OpenSocket(SocketKind::Stream));
    ASSERT_NE(listener->Get(), InvalidSocket);
    ASSERT_TRUE(SetReuseAddress(listener->Get()));
    ASSERT_TRUE(Bind(listener->Get(), IPv4Endpoint{IPv4Loopback, 0}));
    ASSERT_TRUE(Platform::Listen(listener->Get(), 4));
    ASSERT_TRUE(GetLocalEndpoint(listener->Get(), endpoint));
    ASSERT_NE(endpoint->port, 0);
}

TEST_F(SocketWin32Test, NonBlockingConnectAndAcceptGiveABlockingSocket) {
    ScopedSocket listener;
    IPv4Endpoint endpoint;
    ASSERT_NO_FATAL_FAILURE(Listen(&listener, &endpoint));
    ASSERT_TRUE(SetNonBlocking(listener.Get()));

    // Nothing waiting: a non-blocking accept would block.
    EXPECT_EQ(Accept(listener.Get()), InvalidSocket);
    EXPECT_TRUE(IsWouldBlock(LastSocketError()));

    ScopedSocket client(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(SetNonBlocking(client.Get()));
    if (!Connect(client.Get(), endpoint)) {
        ASSERT_TRUE(IsInProgress(LastSocketError())) << LastSocketError();
    }
    ASSERT_EQ(WaitWritable(client.Get(), kWaitMs), 1);
    IPv4Endpoint peer;
    ASSERT_TRUE(GetPeerEndpoint(client.Get(), &peer));
    EXPECT_EQ(peer.address, IPv4Loopback);
    EXPECT_EQ(peer.port, endpoint.port);

    ASSERT_EQ(WaitReadable(listener.Get(), kWaitMs), 1);
    IPv4Endpoint from;
    ScopedSocket accepted(Accept(listener.Get(), &from));
    ASSERT_NE(accepted.Get(), InvalidSocket);
    EXPECT_EQ(from.address, IPv4Loopback);

    // Windows hands out the listener's non-blocking mode; the contract is blocking. A blocking
    // receive then waits for the byte instead of failing with would-block.
    ASSERT_EQ(Send(client.Get(), "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(Receive(accepted.Get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

TEST_F(SocketWin32Test, WouldBlockAndOrderlyClose) {
    ScopedSocket listener;
    IPv4Endpoint endpoint;
    ASSERT_NO_FATAL_FAILURE(Listen(&listener, &endpoint));
    ScopedSocket client(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(Connect(client.Get(), endpoint));
    ScopedSocket accepted(Accept(listener.Get()));
    ASSERT_NE(accepted.Get(), InvalidSocket);

    ASSERT_TRUE(SetNonBlocking(accepted.Get()));
    char buffer[16];
    EXPECT_EQ(Receive(accepted.Get(), buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(IsWouldBlock(LastSocketError()));
    EXPECT_EQ(WaitReadable(accepted.Get(), 10), 0);

    client.Reset();
    ASSERT_EQ(WaitReadable(accepted.Get(), kWaitMs), 1);
    EXPECT_EQ(Receive(accepted.Get(), buffer, sizeof(buffer)), 0);
}

TEST_F(SocketWin32Test, RefusedConnectIsReadyAndHasNoPeer) {
    // A bound socket that does not listen keeps its port and refuses connects. Windows reports
    // the failure in select's exception set, which the wait counts as ready.
    ScopedSocket bound(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(Bind(bound.Get(), IPv4Endpoint{IPv4Loopback, 0}));
    IPv4Endpoint target;
    ASSERT_TRUE(GetLocalEndpoint(bound.Get(), &target));

    ScopedSocket client(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(SetNonBlocking(client.Get()));
    if (Connect(client.Get(), target)) {
        FAIL() << "connect to a port that does not listen succeeded";
    }
    ASSERT_TRUE(IsInProgress(LastSocketError())) << LastSocketError();
    ASSERT_EQ(WaitWritable(client.Get(), kWaitMs), 1);
    EXPECT_FALSE(GetPeerEndpoint(client.Get(), nullptr));
}

TEST_F(SocketWin32Test, InvalidAndClosedHandlesAreErrors) {
    EXPECT_EQ(WaitReadable(InvalidSocket, 0), -1);
    EXPECT_EQ(WaitWritable(InvalidSocket, 0), -1);
    EXPECT_FALSE(CloseSocket(InvalidSocket));

    const SocketHandle closed = OpenSocket(SocketKind::Stream);
    ASSERT_NE(closed, InvalidSocket);
    ASSERT_TRUE(CloseSocket(closed));
    EXPECT_EQ(WaitReadable(closed, 0), -1);
}

// Keepalive is on after the dead-peer timeout is armed (the timings themselves cannot be read
// back on Windows).
TEST_F(SocketWin32Test, DeadPeerTimeoutTurnsKeepaliveOn) {
    ScopedSocket listener;
    IPv4Endpoint endpoint;
    ASSERT_NO_FATAL_FAILURE(Listen(&listener, &endpoint));
    ScopedSocket client(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(Connect(client.Get(), endpoint));
    ScopedSocket server(Accept(listener.Get()));
    ASSERT_NE(server.Get(), InvalidSocket);
    const bool whole = SetDeadPeerTimeout(server.Get(), 30);
    BOOL on = FALSE;
    int size = sizeof(on);
    ASSERT_EQ(
        ::getsockopt(static_cast<SOCKET>(server.Get()), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &size),
        0);
    EXPECT_TRUE(on);
    RecordProperty("dead_peer_timeout_whole", whole ? "1" : "0");
    EXPECT_FALSE(SetDeadPeerTimeout(InvalidSocket, 30));
}

TEST_F(SocketWin32Test, DatagramsOnLoopback) {
    ScopedSocket receiver(OpenSocket(SocketKind::Datagram));
    ASSERT_TRUE(Bind(receiver.Get(), IPv4Endpoint{IPv4Loopback, 0}));
    IPv4Endpoint to;
    ASSERT_TRUE(GetLocalEndpoint(receiver.Get(), &to));

    ScopedSocket sender(OpenSocket(SocketKind::Datagram));
    ASSERT_TRUE(Bind(sender.Get(), IPv4Endpoint{IPv4Loopback, 0}));
    IPv4Endpoint senderEndpoint;
    ASSERT_TRUE(GetLocalEndpoint(sender.Get(), &senderEndpoint));
    ASSERT_EQ(SendTo(sender.Get(), "ping", 4, to), 4);

    ASSERT_EQ(WaitReadable(receiver.Get(), kWaitMs), 1);
    char buffer[16] = {};
    IPv4Endpoint from;
    ASSERT_EQ(ReceiveFrom(receiver.Get(), buffer, sizeof(buffer), &from), 4);
    EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);
    EXPECT_EQ(from.port, senderEndpoint.port);
}

TEST_F(SocketWin32Test, ResolvesToIPv4) {
    uint32_t address = 0;
    EXPECT_TRUE(ResolveIPv4("127.0.0.1", SocketKind::Stream, &address));
    EXPECT_EQ(address, IPv4Loopback);
    EXPECT_TRUE(ResolveIPv4("127.1.2.3", SocketKind::Datagram, &address));
    EXPECT_EQ(address, 0x7F010203u);
    EXPECT_FALSE(ResolveIPv4(nullptr, SocketKind::Stream, &address));
}

TEST_F(SocketWin32Test, ErrorPredicatesTakeWinsockCodes) {
    struct PredicateCase {
        int error;
        bool wouldBlock;
        bool inProgress;
        bool interrupted;
    };
    const PredicateCase cases[] = {
        {WSAEWOULDBLOCK, true, true, false},
        {WSAEINPROGRESS, false, true, false},
        {WSAEINTR, false, false, true},
        {WSAECONNRESET, false, false, false},
        {0, false, false, false},
    };
    for (const PredicateCase& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(IsWouldBlock(c.error), c.wouldBlock);
        EXPECT_EQ(IsInProgress(c.error), c.inProgress);
        EXPECT_EQ(IsInterrupted(c.error), c.interrupted);
    }
    EXPECT_TRUE(IsAddressInUse(WSAEADDRINUSE));
    EXPECT_FALSE(IsAddressInUse(WSAEADDRNOTAVAIL));
}

// The text of an error code is the system's message (the C++ library has none for Winsock
// codes), as one line without a closing full stop; a code without a message gives its number.
// (Wine's message table has no Winsock texts, so the known code here is a general one.)
TEST_F(SocketWin32Test, ErrorTextIsTheSystemsMessageOnOneLine) {
    for (const int code : {WSAEADDRINUSE, static_cast<int>(ERROR_ACCESS_DENIED)}) {
        SCOPED_TRACE(code);
        const std::string text = SocketErrorText(code);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.') << text;
    }
    EXPECT_NE(SocketErrorText(ERROR_ACCESS_DENIED), "error 5");
    EXPECT_EQ(SocketErrorText(0x7ABCDEF), "error " + std::to_string(0x7ABCDEF));
}

}  // namespace
}  // namespace Quibs::Platform
