// The Windows socket cases: what only Windows shows (the keepalive switch read back, Winsock error
// codes and the system's texts for them). The cases that read the same on every system are in
// socket_common_test.cpp.

#include "platform/socket.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "support/socket_pair.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::ConnectPair;
using Quibs::Testing::ListeningSocket;
using Quibs::Testing::SocketPair;

// Keepalive is on after the dead-peer timeout is armed (the timings themselves cannot be read
// back on Windows).
TEST(SocketWin32Test, DeadPeerTimeoutTurnsKeepaliveOn) {
    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
    const bool whole = SetDeadPeerTimeout(pair.server.Get(), 30);
    BOOL on = FALSE;
    int size = sizeof(on);
    ASSERT_EQ(::getsockopt(static_cast<SOCKET>(pair.server.Get()), SOL_SOCKET, SO_KEEPALIVE,
                           reinterpret_cast<char*>(&on), &size),
              0);
    EXPECT_TRUE(on);
    RecordProperty("dead_peer_timeout_whole", whole ? "1" : "0");
    EXPECT_FALSE(SetDeadPeerTimeout(InvalidSocket, 30));
}

TEST(SocketWin32Test, ErrorPredicatesTakeWinsockCodes) {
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
TEST(SocketWin32Test, ErrorTextIsTheSystemsMessageOnOneLine) {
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
