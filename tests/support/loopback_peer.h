#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace Quibs::Testing {

// The far end of a TCP connection on 127.0.0.1, for tests of the engine's server and clients:
// a blocking socket with bounded waits. One thread uses a peer at a time.
class LoopbackPeer {
public:
    LoopbackPeer() = default;
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;
    LoopbackPeer(LoopbackPeer&& other) noexcept;
    LoopbackPeer& operator=(LoopbackPeer&& other) noexcept;
    ~LoopbackPeer();

    // Creates the socket without connecting it (Connect does this when needed), so a test can
    // take a descriptor number before another is freed.
    bool Open();
    // Shrinks the socket's receive buffer (before Connect), so that a peer that does not read
    // soon stops the sender.
    bool SetReceiveBuffer(int bytes);
    // Connects to 127.0.0.1:port.
    bool Connect(int32_t port);
    // Connects, giving up after timeoutMs. Fast reconnect loops on loopback meet the system's
    // one-second SYN retry now and then (a reused client port whose old connection the other
    // side has not released yet); they give such an attempt up instead of waiting.
    bool ConnectWithin(int32_t port, int timeoutMs);

    // Writes all count bytes (blocking). False on an error.
    bool SendAll(const void* bytes, int count);
    // Reads until count bytes arrived, the connection ended or timeoutMs passed; returns the bytes
    // read.
    int Receive(void* buffer, int count, int timeoutMs);
    std::vector<uint8_t> Receive(int count, int timeoutMs);
    // Waits until the other end closes the connection (a read returns 0 or fails), discarding
    // what arrives. True when it closed within timeoutMs.
    bool WaitClosed(int timeoutMs);

    // Ends the sending direction (FIN) and keeps the socket open.
    bool ShutdownWrite();
    // Orderly close (FIN).
    void Close();
    // Abortive close: SO_LINGER with a zero time-out, so that closing sends a reset (RST).
    void Reset();

    Platform::SocketHandle Handle() const { return socket_; }
    bool IsOpen() const { return socket_ != Platform::InvalidSocket; }

private:
    Platform::SocketHandle socket_ = Platform::InvalidSocket;
};

// A listening socket on 127.0.0.1 with a port the system chose, for tests that need accepted
// sockets without a server.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool IsOpen() const { return socket_ != Platform::InvalidSocket; }
    int32_t Port() const { return port_; }
    // Accepts one connection, waiting at most timeoutMs. InvalidSocket on time-out or error; the
    // caller owns the returned socket.
    Platform::SocketHandle Accept(int timeoutMs);

private:
    Platform::SocketHandle socket_ = Platform::InvalidSocket;
    int32_t port_ = 0;
};

}  // namespace Quibs::Testing
