// The POSIX socket cases: what only POSIX shows (the keepalive timings read back, a shut-down
// socket reading the end, descriptors above select's limit, errno codes). The cases that read the
// same on every system are in socket_common_test.cpp.

#include "platform/socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "support/socket_pair.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::ConnectPair;
using Quibs::Testing::kSocketWaitMs;
using Quibs::Testing::ListeningSocket;
using Quibs::Testing::ScopedSocket;
using Quibs::Testing::SocketPair;

// The system, not the program, must notice a peer that vanished: probes while idle, and a bound
// on unacknowledged data, both ending at about the time asked for.
TEST(SocketTest, DeadPeerTimeoutArmsProbesAndABoundOnUnacknowledgedData) {
    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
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

// A handle that was closed counts as ready at once (poll reports it as not open), so that the
// caller's next call on it reports the error. A listening socket beside it never has room to
// send. (Under Wine, WSAPoll leaves a closed socket out instead of reporting it.)
TEST(SocketTest, WaitAnyWritableCountsAClosedHandleAsReady) {
    ListeningSocket listener;
    const SocketHandle alone[] = {listener.Get()};
    EXPECT_EQ(WaitAnyWritable(alone, 1, 10), 0);

    const SocketHandle closed = OpenSocket(SocketKind::Stream);
    ASSERT_NE(closed, InvalidSocket);
    ASSERT_TRUE(CloseSocket(closed));
    const SocketHandle withClosed[] = {listener.Get(), closed};
    EXPECT_EQ(WaitAnyWritable(withClosed, 2, kSocketWaitMs), 1);
}

// (Windows refuses a receive on a socket shut down for receiving instead of reading the end.)
TEST(SocketTest, ShutdownEndsBothDirectionsButKeepsTheHandle) {
    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
    ASSERT_TRUE(ShutdownSocket(pair.client.Get()));

    // The shut-down side reads the end at once; the peer sees an orderly close.
    EXPECT_EQ(WaitReadable(pair.client.Get(), kSocketWaitMs), 1);
    char byte = 0;
    EXPECT_EQ(Receive(pair.client.Get(), &byte, 1), 0);
    ASSERT_EQ(WaitReadable(pair.server.Get(), kSocketWaitMs), 1);
    EXPECT_EQ(Receive(pair.server.Get(), &byte, 1), 0);
    // Nothing more is sent (an error, not a signal: the process is still here).
    EXPECT_EQ(Send(pair.client.Get(), "x", 1), -1);
    EXPECT_TRUE(GetLocalEndpoint(pair.client.Get(), nullptr));  // still open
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

    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
    const int high = fcntl(static_cast<int>(pair.server.Get()), F_DUPFD_CLOEXEC, static_cast<int>(kHigh));
    ASSERT_GE(high, static_cast<int>(kHigh));
    ScopedSocket highSocket(high);
    pair.server.Reset();

    EXPECT_EQ(WaitReadable(highSocket.Get(), 10), 0);
    EXPECT_EQ(WaitWritable(highSocket.Get(), kSocketWaitMs), 1);
    ASSERT_EQ(Send(pair.client.Get(), "x", 1), 1);
    EXPECT_EQ(WaitReadable(highSocket.Get(), kSocketWaitMs), 1);
    char byte = 0;
    EXPECT_EQ(Receive(highSocket.Get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');

    highSocket.Reset();
    if (limit.rlim_cur <= kHigh) {
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// (On Windows the empty name stands for the local computer's own addresses.)
TEST(SocketTest, EmptyHostDoesNotResolve) {
    uint32_t address = 0;
    EXPECT_FALSE(ResolveIPv4("", SocketKind::Stream, &address));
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
