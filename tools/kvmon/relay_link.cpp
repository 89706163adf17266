/*
 * Opens a TCP connection to a relay within a time limit and reads bytes from it. Connect resolves
 * the host, has ConnectWithin produce a connected socket and hands it to a RelayLink, which owns
 * it until the destructor closes it. Failures come back as a null link or -1, with the reason in
 * *error.
 */
#include "relay_link.h"

#include <algorithm>
#include <climits>

namespace Platform = Quibs::Platform;

namespace {

// Connects one socket to the endpoint within the time limit, leaving it blocking. Returns the
// socket, or InvalidSocket with the reason in *error.
Platform::SocketHandle ConnectWithin(const Platform::IPv4Endpoint& peer, std::chrono::milliseconds timeout,
                                     std::string* error) {
    const Platform::SocketHandle socket = Platform::OpenSocket(Platform::SocketKind::Stream);
    if (socket == Platform::InvalidSocket) {
        *error = Platform::SocketErrorText(Platform::LastSocketError());
        return Platform::InvalidSocket;
    }
    // Each failure once the socket is open goes through here, so the handle is not leaked. The
    // reason text is built before the call, so closing the socket cannot replace the error it
    // describes.
    auto fail = [socket, error](std::string reason) {
        *error = std::move(reason);
        Platform::CloseSocket(socket);
        return Platform::InvalidSocket;
    };
    if (!Platform::SetNonBlocking(socket, true)) {
        return fail(Platform::SocketErrorText(Platform::LastSocketError()));
    }
    if (!Platform::Connect(socket, peer)) {
        const int connect_error = Platform::LastSocketError();
        if (!Platform::IsInProgress(connect_error)) {
            return fail(Platform::SocketErrorText(connect_error));
        }
        int ready;
        do {
            ready = Platform::WaitWritable(socket, static_cast<int>(timeout.count()));
        } while (ready < 0 && Platform::IsInterrupted(Platform::LastSocketError()));
        if (ready < 0) {
            return fail(Platform::SocketErrorText(Platform::LastSocketError()));
        }
        if (ready == 0) {
            return fail("Connection timed out");
        }
        // A socket also turns writable when its connect has failed, so the outcome must be asked
        // for. A negative answer means the query itself failed, and the reason is then the last
        // socket error.
        const int pending = Platform::PendingSocketError(socket);
        if (pending != 0) {
            return fail(Platform::SocketErrorText(pending < 0 ? Platform::LastSocketError() : pending));
        }
    }
    // Receive relies on blocking mode to wait for data.
    if (!Platform::SetNonBlocking(socket, false)) {
        return fail(Platform::SocketErrorText(Platform::LastSocketError()));
    }
    return socket;
}

}  // namespace

RelayLink::~RelayLink() { Platform::CloseSocket(socket_); }

std::unique_ptr<RelayLink> RelayLink::Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                                              std::string* error) {
    Platform::IPv4Endpoint peer;
    peer.port = port;
    if (!Platform::ResolveIPv4(host.c_str(), Platform::SocketKind::Stream, &peer.address)) {
        *error = "the name does not resolve to an IPv4 address";
        return nullptr;
    }
    const Platform::SocketHandle socket = ConnectWithin(peer, timeout, error);
    if (socket == Platform::InvalidSocket) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<RelayLink>(new RelayLink(socket));
}

int RelayLink::Receive(uint8_t* buffer, size_t size, std::string* error) {
    while (true) {
        // The length goes in as an int, so a larger size is cut to INT_MAX instead of turning
        // negative.
        const int n = Platform::Receive(socket_, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (n >= 0) {
            return n;
        }
        const int receive_error = Platform::LastSocketError();
        if (!Platform::IsInterrupted(receive_error)) {
            *error = Platform::SocketErrorText(receive_error);
            return -1;
        }
    }
}
