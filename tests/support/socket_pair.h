#pragma once

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace Quibs::Testing {

// Sockets of the platform seam for its own tests, made straight through the seam on 127.0.0.1:
// a socket closed at the end of a scope, a listener, and a connected pair made the way the
// engine's client and server make theirs. The waits inside are bounded only as a guard.

inline constexpr int kSocketWaitMs = 5000;  // bound for waits that should end at once

// Closes a socket at the end of a scope.
class ScopedSocket {
public:
    explicit ScopedSocket(Platform::SocketHandle socket = Platform::InvalidSocket) : socket_(socket) {}
    ~ScopedSocket() { Reset(); }
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;

    Platform::SocketHandle Get() const { return socket_; }
    void Reset(Platform::SocketHandle socket = Platform::InvalidSocket) {
        if (socket_ != Platform::InvalidSocket) {
            Platform::CloseSocket(socket_);
        }
        socket_ = socket;
    }

private:
    Platform::SocketHandle socket_;
};

// A TCP listener on 127.0.0.1 at a port the system chose, in blocking mode.
class ListeningSocket {
public:
    ListeningSocket() : socket_(Platform::OpenSocket(Platform::SocketKind::Stream)) {
        EXPECT_NE(socket_.Get(), Platform::InvalidSocket);
        EXPECT_TRUE(Platform::SetReuseAddress(socket_.Get()));
        EXPECT_TRUE(Platform::Bind(socket_.Get(), Platform::IPv4Endpoint{Platform::IPv4Loopback, 0}));
        EXPECT_TRUE(Platform::Listen(socket_.Get(), 16));
        EXPECT_TRUE(Platform::GetLocalEndpoint(socket_.Get(), &endpoint_));
        EXPECT_EQ(endpoint_.address, Platform::IPv4Loopback);
        EXPECT_NE(endpoint_.port, 0);
    }
    Platform::SocketHandle Get() const { return socket_.Get(); }
    Platform::IPv4Endpoint Endpoint() const { return endpoint_; }

private:
    ScopedSocket socket_;
    Platform::IPv4Endpoint endpoint_;
};

// The two ends of a TCP connection on 127.0.0.1.
struct SocketPair {
    ScopedSocket client;  // non-blocking, as ConnectPair leaves it
    ScopedSocket server;  // accepted, in the blocking mode every accepted socket has
};

// Connects a pair through the listener: a non-blocking connect completed by a writability wait,
// then an accept once the listener is readable; both ends know the other's address. Call it
// inside ASSERT_NO_FATAL_FAILURE.
inline void ConnectPair(const ListeningSocket& listener, SocketPair* pair) {
    pair->client.Reset(Platform::OpenSocket(Platform::SocketKind::Stream));
    ASSERT_NE(pair->client.Get(), Platform::InvalidSocket);
    ASSERT_TRUE(Platform::SetNonBlocking(pair->client.Get()));
    if (!Platform::Connect(pair->client.Get(), listener.Endpoint())) {
        const int error = Platform::LastSocketError();
        ASSERT_TRUE(Platform::IsInProgress(error)) << Platform::SocketErrorText(error);
        ASSERT_EQ(Platform::WaitWritable(pair->client.Get(), kSocketWaitMs), 1);
    }
    Platform::IPv4Endpoint peer;
    ASSERT_TRUE(Platform::GetPeerEndpoint(pair->client.Get(), &peer));
    EXPECT_EQ(peer.address, Platform::IPv4Loopback);
    EXPECT_EQ(peer.port, listener.Endpoint().port);

    ASSERT_EQ(Platform::WaitReadable(listener.Get(), kSocketWaitMs), 1);
    Platform::IPv4Endpoint accepted;
    pair->server.Reset(Platform::Accept(listener.Get(), &accepted));
    ASSERT_NE(pair->server.Get(), Platform::InvalidSocket);
    EXPECT_EQ(accepted.address, Platform::IPv4Loopback);
}

}  // namespace Quibs::Testing
