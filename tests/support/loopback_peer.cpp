/*
 * Gives tests a TCP client end and a listening end on the loopback address, built on the Platform
 * socket calls. A peer makes its socket on first need, so options set before connecting stay on
 * the socket that connects. Timed reads turn their limit into a deadline on a steady clock and
 * wait for readiness first, which bounds a blocking socket. InvalidSocket marks an object that
 * owns nothing, and moving, closing and destruction keep to it, so that a handle is closed once.
 */
#include "support/loopback_peer.h"

#include <chrono>
#include <utility>

namespace Quibs::Testing {

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LoopbackPeer::LoopbackPeer(LoopbackPeer&& other) noexcept
    : socket_(std::exchange(other.socket_, Platform::InvalidSocket)) {}

LoopbackPeer& LoopbackPeer::operator=(LoopbackPeer&& other) noexcept {
    // Without this check a self-move would close the very socket it is meant to keep.
    if (this != &other) {
        Close();
        socket_ = std::exchange(other.socket_, Platform::InvalidSocket);
    }
    return *this;
}

LoopbackPeer::~LoopbackPeer() { Close(); }

bool LoopbackPeer::Open() {
    if (socket_ == Platform::InvalidSocket) {
        socket_ = Platform::OpenSocket(Platform::SocketKind::Stream);
    }
    return socket_ != Platform::InvalidSocket;
}

bool LoopbackPeer::SetReceiveBuffer(int bytes) { return Open() && Platform::SetReceiveBufferSize(socket_, bytes); }

bool LoopbackPeer::Connect(int32_t port) {
    if (!Open()) {
        return false;
    }
    Platform::IPv4Endpoint peer;
    peer.address = Platform::IPv4Loopback;
    peer.port = static_cast<uint16_t>(port);
    return Platform::Connect(socket_, peer);
}

bool LoopbackPeer::ConnectWithin(int32_t port, int timeoutMs) {
    if (!Open() || !Platform::SetNonBlocking(socket_, true)) {
        return false;
    }
    Platform::IPv4Endpoint peer;
    peer.address = Platform::IPv4Loopback;
    peer.port = static_cast<uint16_t>(port);
    bool connected = Platform::Connect(socket_, peer);
    // A non-blocking connect normally reports that it is in progress, so that error alone leads to
    // the wait; any other error counts as failed at once.
    if (!connected && Platform::IsInProgress(Platform::LastSocketError()) &&
        Platform::WaitWritable(socket_, timeoutMs) > 0) {
        // Writable means the attempt has ended, whether connected or refused. A socket has a peer
        // endpoint once connected, so asking for it tells the two apart.
        connected = Platform::GetPeerEndpoint(socket_, nullptr);
    }
    // The mode call stands first so that && cannot skip it: after a failed attempt the socket must
    // be blocking again too.
    return Platform::SetNonBlocking(socket_, false) && connected;
}

bool LoopbackPeer::SendAll(const void* bytes, int count) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    int sent = 0;
    while (sent < count) {
        const int n = Platform::Send(socket_, data + sent, count - sent);
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

int LoopbackPeer::Receive(void* buffer, int count, int timeoutMs) {
    auto* data = static_cast<uint8_t*>(buffer);
    const int64_t deadline = NowMs() + timeoutMs;
    int received = 0;
    while (received < count) {
        const int64_t left = deadline - NowMs();
        // Each turn waits for what is left of the total: with a limit of 100 and 30 ms spent, 70.
        // A limit of 0 reads nothing, even if data is waiting.
        if (left <= 0 || Platform::WaitReadable(socket_, static_cast<int>(left)) <= 0) {
            break;
        }
        const int n = Platform::Receive(socket_, data + received, count - received);
        if (n <= 0) {
            break;
        }
        received += n;
    }
    return received;
}

std::vector<uint8_t> LoopbackPeer::Receive(int count, int timeoutMs) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    bytes.resize(static_cast<size_t>(Receive(bytes.data(), count, timeoutMs)));
    return bytes;
}

bool LoopbackPeer::WaitClosed(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    uint8_t sink[4096];
    while (true) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            return false;
        }
        const int ready = Platform::WaitReadable(socket_, static_cast<int>(left));
        if (ready < 0) {
            return false;
        }
        // The wait ran out; the deadline check at the top of the loop decides whether to go on.
        if (ready == 0) {
            continue;
        }
        if (Platform::Receive(socket_, sink, sizeof(sink)) <= 0) {
            return true;
        }
    }
}

bool LoopbackPeer::ShutdownWrite() { return Platform::ShutdownSend(socket_); }

void LoopbackPeer::Close() {
    if (socket_ != Platform::InvalidSocket) {
        Platform::CloseSocket(socket_);
        socket_ = Platform::InvalidSocket;
    }
}

void LoopbackPeer::Reset() {
    if (socket_ == Platform::InvalidSocket) {
        return;
    }
    // Has to come before Close, because the linger setting takes effect when the socket is closed.
    Platform::SetAbortiveClose(socket_);
    Close();
}

LoopbackListener::LoopbackListener() {
    socket_ = Platform::OpenSocket(Platform::SocketKind::Stream);
    Platform::IPv4Endpoint local;
    local.address = Platform::IPv4Loopback;
    // Port 0 lets the system pick a free port; GetLocalEndpoint then tells which one it was.
    local.port = 0;
    Platform::IPv4Endpoint bound;
    if (socket_ == Platform::InvalidSocket || !Platform::Bind(socket_, local) || !Platform::Listen(socket_, 16) ||
        !Platform::GetLocalEndpoint(socket_, &bound)) {
        if (socket_ != Platform::InvalidSocket) {
            Platform::CloseSocket(socket_);
        }
        socket_ = Platform::InvalidSocket;
        return;
    }
    port_ = bound.port;
}

LoopbackListener::~LoopbackListener() {
    if (socket_ != Platform::InvalidSocket) {
        Platform::CloseSocket(socket_);
    }
}

Platform::SocketHandle LoopbackListener::Accept(int timeoutMs) {
    if (Platform::WaitReadable(socket_, timeoutMs) <= 0) {
        return Platform::InvalidSocket;
    }
    return Platform::Accept(socket_, nullptr);
}

}  // namespace Quibs::Testing
