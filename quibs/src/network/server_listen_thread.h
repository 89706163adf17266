#pragma once

#include <atomic>
#include <cstdint>

#include "core/i_thread.h"
#include "network/server.h"
#include "platform/socket.h"

namespace Quibs::Network {

// The thread on which a server accepts connections. It finds its server only through the
// process-wide ListenThreadOwners map, so a thread whose server has gone stops using it.
//
// Run: open the listening socket for the server's port (OpenSocket); then, while running, wait at
// most 100 ms for a connection, accept it, arm its dead-peer timeout and hand it to the server's
// AcceptClient (closing it when the server refuses it or is gone); at the end close the listening
// socket. The listening socket stays blocking: only the 100 ms wait keeps the loop responsive to
// a stop request. An accept that fails for want of descriptors or memory pauses the loop for
// AcceptRetryMs before the next attempt, so a lasting shortage costs no processor time.
//
// Owned by its server, which starts it, and stops and deletes it on the main thread.
class Server::ListenThread : public IThread {
public:
    static constexpr int AcceptWaitMs = 100;
    static constexpr int Backlog = 16;
    static constexpr uint32_t AcceptRetryMs = 100;
    // An accepted connection whose peer stops answering ends as Failed after about this long.
    static constexpr int DeadPeerSeconds = 30;

    ListenThread() = default;
    // Stops and joins the thread, then closes the listening socket if it is still open.
    ~ListenThread() override;

    // The port the listening socket is bound to; 0 while none is open. Any thread.
    int32_t BoundPort() const { return boundPort_.load(); }

    // The system's error code (LastSocketError) of the socket, bind or listen call with which
    // opening the listening socket failed; 0 while nothing has failed. Set by the thread just
    // before it ends. Any thread.
    int32_t OpenError() const { return openError_.load(); }

protected:
    void Run() override;

private:
    // Opens, binds (every IPv4 interface, SO_REUSEADDR) and listens. On failure logs one
    // error-level line ("socket failed with error: %s", "bind failed with error: %s" or "listen
    // failed with error: %s", with the TLS library's pending errors) and returns false.
    bool OpenSocket(int32_t port);
    // Keeps the calling thread's last socket error as OpenError (-1 when the system gave none).
    void RecordOpenError();

    // The listening socket; InvalidSocket when none. Written by the thread, and by the destructor
    // after the join.
    std::atomic<Platform::SocketHandle> socket_{Platform::InvalidSocket};
    std::atomic<int32_t> boundPort_{0};
    std::atomic<int32_t> openError_{0};
};

}  // namespace Quibs::Network
