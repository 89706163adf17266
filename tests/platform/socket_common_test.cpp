// The socket cases that read the same on every system: real sockets on 127.0.0.1 through the
// seam, with its promises where the systems differ underneath (an accepted socket is blocking
// whatever the listener's mode, a refused non-blocking connect shows as writable, a send to a
// peer that went away fails without a signal). The cases of one system are in socket_test.cpp
// (POSIX) and socket_win32_test.cpp.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/socket.h"
#include "support/socket_pair.h"
#include "support/wait_until.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::ConnectPair;
using Quibs::Testing::kSocketWaitMs;
using Quibs::Testing::ListeningSocket;
using Quibs::Testing::ScopedSocket;
using Quibs::Testing::SocketPair;
using Quibs::Testing::WaitUntil;

TEST(SocketTest, StartAndStopPairUp) {
    ASSERT_TRUE(StartSockets());
    ScopedSocket socket(OpenSocket(SocketKind::Stream));
    EXPECT_NE(socket.Get(), InvalidSocket);
    socket.Reset();
    StopSockets();
}

TEST(SocketTest, NonBlockingConnectAndAcceptGiveABlockingSocket) {
    ListeningSocket listener;
    ASSERT_TRUE(SetNonBlocking(listener.Get()));

    // Nothing waiting: a non-blocking accept would block.
    EXPECT_EQ(Accept(listener.Get()), InvalidSocket);
    EXPECT_TRUE(IsWouldBlock(LastSocketError()));
    EXPECT_EQ(WaitReadable(listener.Get(), 0), 0);

    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));

    // Windows hands an accepted socket the listener's non-blocking mode; the contract is blocking.
    // A blocking receive waits for the byte instead of failing with would-block.
    ASSERT_EQ(Send(pair.client.Get(), "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(Receive(pair.server.Get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');

    const char message[] = "sixteen bytes!!";
    EXPECT_EQ(Send(pair.client.Get(), message, 16), 16);
    ASSERT_EQ(WaitReadable(pair.server.Get(), kSocketWaitMs), 1);
    char received[64] = {};
    EXPECT_EQ(Receive(pair.server.Get(), received, sizeof(received)), 16);
    EXPECT_STREQ(received, message);
}

TEST(SocketTest, WouldBlockWhenNothingToReadOrNoRoomToSend) {
    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
    ASSERT_TRUE(SetNonBlocking(pair.server.Get()));

    char byte = 0;
    EXPECT_EQ(Receive(pair.server.Get(), &byte, 1), -1);
    EXPECT_TRUE(IsWouldBlock(LastSocketError()));
    EXPECT_FALSE(IsInterrupted(LastSocketError()));
    EXPECT_EQ(WaitReadable(pair.server.Get(), 10), 0);

    // Nobody reads on the server side: the client's send buffer and the server's receive buffer
    // fill up, and sending then fails with would-block. Bounded by count.
    const std::vector<char> chunk(65536, 'x');
    bool blocked = false;
    for (int i = 0; i < 10000 && !blocked; ++i) {
        const int sent = Send(pair.client.Get(), chunk.data(), static_cast<int>(chunk.size()));
        if (sent < 0) {
            ASSERT_TRUE(IsWouldBlock(LastSocketError())) << SocketErrorText(LastSocketError());
            blocked = true;
        }
    }
    EXPECT_TRUE(blocked);
    EXPECT_EQ(WaitWritable(pair.client.Get(), 10), 0);
}

// Sends on socket until the system takes no more (nobody reads at the other end). Bounded by
// count; true when it got there.
bool FillUntilBlocked(SocketHandle socket) {
    const std::vector<char> chunk(65536, 'x');
    for (int i = 0; i < 10000; ++i) {
        if (Send(socket, chunk.data(), static_cast<int>(chunk.size())) < 0) {
            return IsWouldBlock(LastSocketError());
        }
    }
    return false;
}

// One wait for several connections: it times out while none has room to send, ends once one of
// them has (counting only the ones that have), and counts "no socket" as ready at once, so that
// the caller's next call on it reports the error. (A closed handle: socket_test.cpp.)
TEST(SocketTest, WaitAnyWritableEndsWhenOneOfSeveralHasRoom) {
    ListeningSocket listener;
    SocketPair full, drained;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &full));
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &drained));
    ASSERT_TRUE(SetNonBlocking(drained.server.Get()));
    ASSERT_TRUE(FillUntilBlocked(full.client.Get()));
    ASSERT_TRUE(FillUntilBlocked(drained.client.Get()));
    const SocketHandle both[] = {full.client.Get(), drained.client.Get()};
    EXPECT_EQ(WaitAnyWritable(both, 2, 10), 0);

    // The second one's peer reads everything that arrives: its connection has room again.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (Receive(drained.server.Get(), buffer.data(), static_cast<int>(buffer.size())) > 0) {
            continue;
        }
        if (WaitReadable(drained.server.Get(), 50) != 1) {
            break;  // nothing more arrives: all that was sent has been read
        }
    }
    EXPECT_EQ(WaitAnyWritable(both, 2, kSocketWaitMs), 1);
    EXPECT_EQ(WaitWritable(full.client.Get(), 0), 0) << "the first one still has no room";

    const SocketHandle withNone[] = {full.client.Get(), InvalidSocket};
    EXPECT_EQ(WaitAnyWritable(withNone, 2, kSocketWaitMs), 1);
}

std::atomic<int> pipeSignals{0};
void CountPipeSignal(int) { pipeSignals.fetch_add(1); }

// POSIX would raise SIGPIPE for such a send; Windows has no such signal (the test programs' shim
// takes the handler and never calls it), and the send fails there all the same.
TEST(SocketTest, SendToClosedPeerFailsWithoutSignal) {
    struct sigaction counting {};
    counting.sa_handler = CountPipeSignal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &previous), 0);
    pipeSignals = 0;

    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
    pair.server.Reset();

    // The first send may still be accepted; the peer answers it with a reset, after which sends
    // fail. The error is read at once after the failing send.
    const char bytes[16] = {};
    int result = 0;
    int error = 0;
    WaitUntil([&] {
        result = Send(pair.client.Get(), bytes, sizeof(bytes));
        error = LastSocketError();
        if (result < 0) return true;
        WaitReadable(pair.client.Get(), 10);
        return false;
    });
    sigaction(SIGPIPE, &previous, nullptr);

    EXPECT_EQ(result, -1);
    EXPECT_FALSE(IsWouldBlock(error));
    EXPECT_EQ(pipeSignals.load(), 0);
}

TEST(SocketTest, OrderlyCloseReadsAsZeroBytes) {
    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
    pair.client.Reset();

    ASSERT_EQ(WaitReadable(pair.server.Get(), kSocketWaitMs), 1);
    char byte = 0;
    EXPECT_EQ(Receive(pair.server.Get(), &byte, 1), 0);
}

// A bound socket that does not listen keeps its port from anyone else and refuses connects. The
// refusal shows as writable (Windows reports it in select's exception set, which the wait counts
// as ready), and the socket then has no peer.
TEST(SocketTest, RefusedConnectShowsAsWritableWithoutPeer) {
    ScopedSocket bound(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(Bind(bound.Get(), IPv4Endpoint{IPv4Loopback, 0}));
    IPv4Endpoint target;
    ASSERT_TRUE(GetLocalEndpoint(bound.Get(), &target));

    ScopedSocket client(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(SetNonBlocking(client.Get()));
    ASSERT_FALSE(Connect(client.Get(), target)) << "connect to a port that does not listen succeeded";
    // A system may also refuse at once, before the connect returns: then there is nothing to wait for.
    if (!IsInProgress(LastSocketError())) return;
    ASSERT_EQ(WaitWritable(client.Get(), kSocketWaitMs), 1);
    EXPECT_FALSE(GetPeerEndpoint(client.Get(), nullptr));
}

TEST(SocketTest, WaitAndCloseRejectInvalidHandles) {
    EXPECT_EQ(WaitReadable(InvalidSocket, 0), -1);
    EXPECT_EQ(WaitWritable(InvalidSocket, 0), -1);
    EXPECT_FALSE(CloseSocket(InvalidSocket));

    // A handle that was closed is reported as an error, not as ready.
    const SocketHandle closed = OpenSocket(SocketKind::Stream);
    ASSERT_NE(closed, InvalidSocket);
    ASSERT_TRUE(CloseSocket(closed));
    EXPECT_EQ(WaitReadable(closed, 0), -1);
}

TEST(SocketTest, DatagramsOnLoopback) {
    ScopedSocket receiver(OpenSocket(SocketKind::Datagram));
    ASSERT_TRUE(SetReuseAddress(receiver.Get()));
    ASSERT_TRUE(Bind(receiver.Get(), IPv4Endpoint{IPv4Loopback, 0}));
    IPv4Endpoint target;
    ASSERT_TRUE(GetLocalEndpoint(receiver.Get(), &target));
    ASSERT_TRUE(SetNonBlocking(receiver.Get()));

    ScopedSocket sender(OpenSocket(SocketKind::Datagram));
    ASSERT_TRUE(Bind(sender.Get(), IPv4Endpoint{IPv4Loopback, 0}));
    EXPECT_TRUE(SetBroadcast(sender.Get()));
    IPv4Endpoint senderAddress;
    ASSERT_TRUE(GetLocalEndpoint(sender.Get(), &senderAddress));

    char buffer[64] = {};
    EXPECT_EQ(ReceiveFrom(receiver.Get(), buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(IsWouldBlock(LastSocketError()));

    ASSERT_EQ(SendTo(sender.Get(), "hello", 5, target), 5);
    ASSERT_EQ(SendTo(sender.Get(), "", 0, target), 0);
    ASSERT_EQ(WaitReadable(receiver.Get(), kSocketWaitMs), 1);
    IPv4Endpoint from;
    EXPECT_EQ(ReceiveFrom(receiver.Get(), buffer, sizeof(buffer), &from), 5);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
    EXPECT_EQ(from.address, senderAddress.address);
    EXPECT_EQ(from.port, senderAddress.port);
    // An empty datagram reads as 0 bytes.
    ASSERT_EQ(WaitReadable(receiver.Get(), kSocketWaitMs), 1);
    EXPECT_EQ(ReceiveFrom(receiver.Get(), buffer, sizeof(buffer)), 0);
}

// A negative count is refused before it reaches the system, with the invalid-argument error of
// the system; nothing is sent.
TEST(SocketTest, NegativeCountsAreRefused) {
    ScopedSocket socket(OpenSocket(SocketKind::Datagram));
    ASSERT_TRUE(Bind(socket.Get(), IPv4Endpoint{IPv4Loopback, 0}));
    IPv4Endpoint self;
    ASSERT_TRUE(GetLocalEndpoint(socket.Get(), &self));
    ASSERT_TRUE(SetNonBlocking(socket.Get()));
    char byte = 0;
    EXPECT_EQ(Send(socket.Get(), &byte, -1), -1);
    EXPECT_EQ(Receive(socket.Get(), &byte, -1), -1);
    EXPECT_EQ(SendTo(socket.Get(), &byte, -1, self), -1);
    EXPECT_EQ(ReceiveFrom(socket.Get(), &byte, -1), -1);
    EXPECT_FALSE(IsWouldBlock(LastSocketError()));
    EXPECT_EQ(WaitReadable(socket.Get(), 10), 0) << "a datagram was sent";
}

TEST(SocketTest, ResolvesToIPv4) {
    struct ResolveCase {
        const char* host;
        SocketKind kind;
        bool resolves;
        uint32_t address;
    };
    const ResolveCase cases[] = {
        {"127.0.0.1", SocketKind::Stream, true, IPv4Loopback},
        {"127.1.2.3", SocketKind::Datagram, true, 0x7F010203},
        {"localhost", SocketKind::Stream, true, IPv4Loopback},
        {nullptr, SocketKind::Stream, false, 0},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.host == nullptr ? "(null)" : c.host);
        uint32_t address = 0;
        EXPECT_EQ(ResolveIPv4(c.host, c.kind, &address), c.resolves);
        if (c.resolves) {
            EXPECT_EQ(address, c.address);
        }
    }
}

}  // namespace
}  // namespace Quibs::Platform
