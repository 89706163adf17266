#include "platform/socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "support/wait_until.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::WaitUntil;

constexpr int kWaitMs = 5000;  // bound for waits that should end at once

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

// A TCP listener on 127.0.0.1 at a port the system chose.
class LoopbackListener {
public:
    LoopbackListener() : socket_(OpenSocket(SocketKind::Stream)) {
        EXPECT_NE(socket_.Get(), InvalidSocket);
        EXPECT_TRUE(SetReuseAddress(socket_.Get()));
        EXPECT_TRUE(Bind(socket_.Get(), IPv4Endpoint{IPv4Loopback, 0}));
        EXPECT_TRUE(Listen(socket_.Get(), 16));
        EXPECT_TRUE(GetLocalEndpoint(socket_.Get(), &endpoint_));
        EXPECT_EQ(endpoint_.address, IPv4Loopback);
        EXPECT_NE(endpoint_.port, 0);
    }
    SocketHandle Get() const { return socket_.Get(); }
    IPv4Endpoint Endpoint() const { return endpoint_; }

private:
    ScopedSocket socket_;
    IPv4Endpoint endpoint_;
};

// A connected pair over loopback, made the way the client and server make theirs: a
// non-blocking connect completed by a writability wait, accepted from a non-blocking listener.
struct ConnectedPair {
    ScopedSocket client;
    ScopedSocket server;
};

void Connect(const LoopbackListener& listener, ConnectedPair* pair) {
    pair->client.Reset(OpenSocket(SocketKind::Stream));
    ASSERT_NE(pair->client.Get(), InvalidSocket);
    ASSERT_TRUE(SetNonBlocking(pair->client.Get()));
    if (!Platform::Connect(pair->client.Get(), listener.Endpoint())) {
        ASSERT_TRUE(IsInProgress(LastSocketError())) << std::strerror(LastSocketError());
        ASSERT_EQ(WaitWritable(pair->client.Get(), kWaitMs), 1);
    }
    IPv4Endpoint peer;
    ASSERT_TRUE(GetPeerEndpoint(pair->client.Get(), &peer));
    EXPECT_EQ(peer.address, IPv4Loopback);
    EXPECT_EQ(peer.port, listener.Endpoint().port);

    ASSERT_EQ(WaitReadable(listener.Get(), kWaitMs), 1);
    IPv4Endpoint accepted;
    pair->server.Reset(Accept(listener.Get(), &accepted));
    ASSERT_NE(pair->server.Get(), InvalidSocket);
    EXPECT_EQ(accepted.address, IPv4Loopback);
    ASSERT_TRUE(SetNonBlocking(pair->server.Get()));
}

TEST(SocketTest, NonBlockingConnectAndAccept) {
    LoopbackListener listener;
    ASSERT_TRUE(SetNonBlocking(listener.Get()));

    // Nothing waiting: a non-blocking accept would block.
    EXPECT_EQ(Accept(listener.Get()), InvalidSocket);
    EXPECT_TRUE(IsWouldBlock(LastSocketError()));
    EXPECT_EQ(WaitReadable(listener.Get(), 0), 0);

    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &pair));

    const char message[] = "sixteen bytes!!";
    EXPECT_EQ(Send(pair.client.Get(), message, 16), 16);
    ASSERT_EQ(WaitReadable(pair.server.Get(), kWaitMs), 1);
    char received[64] = {};
    EXPECT_EQ(Receive(pair.server.Get(), received, sizeof(received)), 16);
    EXPECT_STREQ(received, message);
}

TEST(SocketTest, WouldBlockWhenNothingToReadOrNoRoomToSend) {
    LoopbackListener listener;
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &pair));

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
            ASSERT_TRUE(IsWouldBlock(LastSocketError())) << std::strerror(LastSocketError());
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
// them has (counting only the ones that have), and counts a handle that is not open as ready at
// once, so that the caller's next call on it reports the error.
TEST(SocketTest, WaitAnyWritableEndsWhenOneOfSeveralHasRoom) {
    LoopbackListener listener;
    ConnectedPair full, drained;
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &full));
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &drained));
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
    EXPECT_EQ(WaitAnyWritable(both, 2, kWaitMs), 1);
    EXPECT_EQ(WaitWritable(full.client.Get(), 0), 0) << "the first one still has no room";

    const SocketHandle closed = OpenSocket(SocketKind::Stream);
    ASSERT_NE(closed, InvalidSocket);
    ASSERT_TRUE(CloseSocket(closed));
    for (const SocketHandle gone : {InvalidSocket, closed}) {
        const SocketHandle withGone[] = {full.client.Get(), gone};
        EXPECT_EQ(WaitAnyWritable(withGone, 2, kWaitMs), 1);
    }
}

std::atomic<int> pipeSignals{0};
void CountPipeSignal(int) { pipeSignals.fetch_add(1); }

TEST(SocketTest, SendToClosedPeerFailsWithoutSignal) {
    struct sigaction counting;
    std::memset(&counting, 0, sizeof(counting));
    counting.sa_handler = CountPipeSignal;
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &previous), 0);
    pipeSignals = 0;

    LoopbackListener listener;
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &pair));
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
    LoopbackListener listener;
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &pair));
    pair.client.Reset();

    ASSERT_EQ(WaitReadable(pair.server.Get(), kWaitMs), 1);
    char byte = 0;
    EXPECT_EQ(Receive(pair.server.Get(), &byte, 1), 0);
}

// The system, not the program, must notice a peer that vanished: probes while idle, and a bound
// on unacknowledged data, both ending at about the time asked for.
TEST(SocketTest, DeadPeerTimeoutArmsProbesAndABoundOnUnacknowledgedData) {
    LoopbackListener listener;
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &pair));
    ASSERT_TRUE(SetDeadPeerTimeout(pair.server.Get(), 30));
    auto option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof(value);
        EXPECT_EQ(::getsockopt(static_cast<int>(pair.server.Get()), level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
    const int lastProbe =
        option(IPPROTO_TCP, TCP_KEEPIDLE) + option(IPPROTO_TCP, TCP_KEEPINTVL) * option(IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_GE(lastProbe, 25);
    EXPECT_LE(lastProbe, 30);
    EXPECT_FALSE(SetDeadPeerTimeout(InvalidSocket, 30));
}

TEST(SocketTest, ShutdownEndsBothDirectionsButKeepsTheHandle) {
    LoopbackListener listener;
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &pair));
    ASSERT_TRUE(ShutdownSocket(pair.client.Get()));

    // The shut-down side reads the end at once; the peer sees an orderly close.
    EXPECT_EQ(WaitReadable(pair.client.Get(), kWaitMs), 1);
    char byte = 0;
    EXPECT_EQ(Receive(pair.client.Get(), &byte, 1), 0);
    ASSERT_EQ(WaitReadable(pair.server.Get(), kWaitMs), 1);
    EXPECT_EQ(Receive(pair.server.Get(), &byte, 1), 0);
    // Nothing more is sent (an error, not a signal: the process is still here).
    EXPECT_EQ(Send(pair.client.Get(), "x", 1), -1);
    EXPECT_TRUE(GetLocalEndpoint(pair.client.Get(), nullptr));  // still open
}

TEST(SocketTest, RefusedConnectShowsAsWritableWithoutPeer) {
    // A bound socket that does not listen keeps its port from anyone else and refuses connects.
    ScopedSocket bound(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(Bind(bound.Get(), IPv4Endpoint{IPv4Loopback, 0}));
    IPv4Endpoint target;
    ASSERT_TRUE(GetLocalEndpoint(bound.Get(), &target));

    ScopedSocket client(OpenSocket(SocketKind::Stream));
    ASSERT_TRUE(SetNonBlocking(client.Get()));
    if (!Platform::Connect(client.Get(), target)) {
        if (IsInProgress(LastSocketError())) {
            ASSERT_EQ(WaitWritable(client.Get(), kWaitMs), 1);
            EXPECT_FALSE(GetPeerEndpoint(client.Get(), nullptr));
        }
    } else {
        ADD_FAILURE() << "connect to a port that does not listen succeeded";
    }
}

TEST(SocketTest, WaitWorksOnHighDescriptorNumbers) {
    // Descriptors above 1024 cannot be waited on with select; poll has no such limit.
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr rlim_t kHigh = 1500;
    if (limit.rlim_cur <= kHigh) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kHigh) {
            GTEST_SKIP() << "descriptor limit too low for this test";
        }
        rlimit raised = limit;
        raised.rlim_cur = kHigh + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }

    LoopbackListener listener;
    ConnectedPair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(listener, &pair));
    const int high = fcntl(static_cast<int>(pair.server.Get()), F_DUPFD_CLOEXEC, static_cast<int>(kHigh));
    ASSERT_GE(high, static_cast<int>(kHigh));
    ScopedSocket highSocket(high);
    pair.server.Reset();

    EXPECT_EQ(WaitReadable(highSocket.Get(), 10), 0);
    EXPECT_EQ(WaitWritable(highSocket.Get(), kWaitMs), 1);
    ASSERT_EQ(Send(pair.client.Get(), "x", 1), 1);
    EXPECT_EQ(WaitReadable(highSocket.Get(), kWaitMs), 1);
    char byte = 0;
    EXPECT_EQ(Receive(highSocket.Get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');

    highSocket.Reset();
    if (limit.rlim_cur <= kHigh) {
        setrlimit(RLIMIT_NOFILE, &limit);
    }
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
    ASSERT_EQ(WaitReadable(receiver.Get(), kWaitMs), 1);
    IPv4Endpoint from;
    EXPECT_EQ(ReceiveFrom(receiver.Get(), buffer, sizeof(buffer), &from), 5);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
    EXPECT_EQ(from.address, senderAddress.address);
    EXPECT_EQ(from.port, senderAddress.port);
    // An empty datagram reads as 0 bytes.
    ASSERT_EQ(WaitReadable(receiver.Get(), kWaitMs), 1);
    EXPECT_EQ(ReceiveFrom(receiver.Get(), buffer, sizeof(buffer)), 0);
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
        {"", SocketKind::Stream, false, 0},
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

TEST(SocketTest, ErrorPredicates) {
    struct PredicateCase {
        int error;
        bool wouldBlock;
        bool inProgress;
        bool interrupted;
    };
    const PredicateCase cases[] = {
        {EAGAIN, true, true, false}, {EWOULDBLOCK, true, true, false},  {EINPROGRESS, false, true, false},
        {EINTR, false, false, true}, {ECONNRESET, false, false, false}, {EPIPE, false, false, false},
        {0, false, false, false},
    };
    for (const PredicateCase& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(IsWouldBlock(c.error), c.wouldBlock);
        EXPECT_EQ(IsInProgress(c.error), c.inProgress);
        EXPECT_EQ(IsInterrupted(c.error), c.interrupted);
    }
    EXPECT_TRUE(IsAddressInUse(EADDRINUSE));
    EXPECT_FALSE(IsAddressInUse(EADDRNOTAVAIL));
    for (int shortage : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) EXPECT_TRUE(IsResourceShortage(shortage));
    for (int other : {ECONNABORTED, EINTR, EAGAIN, 0}) EXPECT_FALSE(IsResourceShortage(other));
    EXPECT_EQ(SocketErrorText(EADDRINUSE), std::strerror(EADDRINUSE));
}

}  // namespace
}  // namespace Quibs::Platform
