#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/byte_buffer.h"
#include "core/i_thread.h"
#include "network/client.h"
#include "network/connection_types.h"
#include "platform/mutex.h"
#include "platform/socket.h"
#include "platform/thread_annotations.h"
#include "platform/wake_signal.h"

// The TLS library's object types, declared here so that its headers stay out of this one.
struct ssl_st;
struct ssl_ctx_st;

namespace Quibs::Network {

// The thread that does a client's blocking socket work: it connects (when it was given no
// socket), receives, and in Queued mode sends. Owned by its client, which creates it (the
// constructor starts it) and deletes it (the destructor stops and joins it).
//
// Loop, while the engine is not shutting down, by the client's state:
//   Idle        sleep 1 ms;
//   Connecting  the transport's connect step (ConnectStep); Connected when it succeeds;
//   Connected   ReceiveStream (Tcp, Bluetooth; Tls through ReceiveTls): wait until the socket is
//               readable or the worker is woken (at most ReadableWaitMs), read at most 16384
//               bytes and hand them to Client::OnReceive; Udp: ReceiveDatagrams, the same for
//               each waiting datagram;
//   end states  leave the loop.
// In Queued mode each pass first sends what was queued. Enqueue and the destructor wake the
// worker (wake_), so a connection that has nothing to do sleeps in its wait instead of polling. On leaving, the socket is closed and a
// state of Connected or Disconnecting becomes Disconnected; ClosedByPeer and Failed stay.
//
// The worker closes the socket only in its clean-up and only under socketLock_, which a Direct
// send on another thread holds while it writes: a socket value that the system has already
// handed to a new connection is never written to by this connection.
//
// Every state change of the worker goes through ChangeState. The worker is "usable" while it
// has a client, ThreadRunning is set and the client's state is Connecting or Connected.
class Client::WorkerThread : public IThread {
public:
    // Owners of the TLS library's objects (freed with SSL_free / SSL_CTX_free).
    struct TlsFree {
        void operator()(ssl_st* tls) const;
    };
    struct TlsContextFree {
        void operator()(ssl_ctx_st* context) const;
    };
    using TlsSession = std::unique_ptr<ssl_st, TlsFree>;
    using TlsContext = std::unique_ptr<ssl_ctx_st, TlsContextFree>;

    // Size of the receive buffer; one read takes at most this much.
    static constexpr int32_t ReceiveBufferSize = 16384;
    // Longest wait for readable bytes per pass of the receive loop. Bytes from the peer, queued
    // bytes and a stop request end the wait at once; only the engine's shutdown flag, which
    // nothing signals, is noticed at the end of such a wait.
    static constexpr int ReadableWaitMs = 100;
    // A send that cannot proceed (the peer does not read and the socket buffer is full) waits for
    // room in slices of SendWaitSliceMs. The waits add up across sends, and time forgives them
    // slowly (SendStallForgiveRatio ms of time for each ms waited); once they reach
    // SendStallLimitMs the connection ends as Failed. So a peer that stops reading, or reads
    // only a trickle just often enough to keep each single send alive, cannot hold the sending
    // thread (the main thread, under the server's mutex) and the other connections for much more
    // than SendStallLimitMs, while a peer that falls behind for a moment now and then is kept.
    static constexpr int SendStallLimitMs = 1000;
    static constexpr int SendWaitSliceMs = 10;
    static constexpr int SendStallForgiveRatio = 10;
    // Slice of the wait for a connect to finish.
    static constexpr int ConnectWaitSliceMs = 250;

    // Takes socket (InvalidSocket for a client that still has to connect), copies the client's
    // ports, allocates the receive buffer and starts the thread. Same thread as the client's
    // Attach.
    WorkerThread(Platform::SocketHandle socket, Client* client);

    // Wakes the thread, stops and joins it (its clean-up closes the socket), then frees the
    // buffers. Never on the worker's own thread.
    ~WorkerThread() override;

    // Writes count bytes to the connection and returns the bytes written, which are added to the
    // client's bytesSent. Stops early when the worker is no longer usable, on a send error other
    // than would-block or interruption, or when the waits for the peer to make room have added
    // up to SendStallLimitMs (see above):
    // then the connection ends as Failed and the socket is shut down, so nothing more goes out
    // after the partly sent bytes. Any thread; in Direct mode the caller of Client::Send, in
    // Queued mode the worker.
    int SendAll(const uint8_t* bytes, int count, Transport transport) QUIBS_EXCLUDES(socketLock_);

    // Appends count bytes to the send queue (Queued mode). False when the queue refuses them.
    // Any thread.
    bool Enqueue(const void* bytes, int count) QUIBS_EXCLUDES(mutex_);

    // Stores state in the client, then calls OnWorkerStateChanged(client, state) on every
    // observer. The calling thread.
    void ChangeState(ConnectionState state);

    // Whether the worker has a client, ThreadRunning is set, no stop has been asked for and the
    // client's state is Connecting or Connected. Any thread.
    bool Usable() const;

    // Bytes waiting in the send queue. Any thread.
    int32_t QueuedBytes() const QUIBS_NO_THREAD_SAFETY_ANALYSIS { return sendQueue_.Length(); }

protected:
    void Run() override;

private:
    // Outbound steps (a worker started without a socket); each reports its failure through
    // ChangeState(Failed) and then ends the worker. CreateSocket makes the transport's socket
    // (Udp: bound to port_ on every interface). ConnectStep runs the connect step of the
    // transport: Tcp ConnectStream; Udp PrepareDatagram; Bluetooth ConnectBluetooth; Tls
    // ConnectStream, then StartTls with a budget one second longer than the connect's.
    Platform::SocketHandle CreateSocket(Transport transport);
    bool ConnectStep(Transport transport);
    bool ConnectStream(Transport transport);
    bool ConnectWithTimeout(const Platform::IPv4Endpoint& peer, int budgetSeconds);
    // The wait of a non-blocking connect that did not finish at once: watches writability in
    // ConnectWaitSliceMs slices until budgetSeconds are spent, a stop request or the engine's
    // shutdown. Stream sockets must then have a peer (getpeername); Bluetooth is done when
    // writable.
    bool FinishConnect(Transport transport, bool connected, int error, int budgetSeconds);
    bool PrepareDatagram(const WideString& host, int32_t destinationPort);
    bool ConnectBluetooth(const WideString& host);
    bool ConnectTls();
    // The TLS client handshake on the connected socket, verified against the system's trust
    // store and the client's host. The TLS object when it completed within budgetSeconds; none
    // (nullptr) on a handshake or verification error, a spent budget, a stop request or the
    // engine's shutdown.
    TlsSession StartTls(int budgetSeconds, ssl_ctx_st* context);

    // Receive steps. WaitReadable: -1 stop, 0 nothing yet, 1 readable. ReceiveStream: false ends
    // the loop. ReceiveDatagrams: Udp's receive step; false ends the loop.
    bool ReceiveDatagrams();
    // Tls's read: waits like WaitReadable unless the TLS library already holds decrypted bytes,
    // then reads one record's worth with SSL_read under socketLock_ (an SSL object must not be
    // read and written by two threads at once).
    bool ReceiveTls() QUIBS_EXCLUDES(socketLock_);

    int WaitReadable();
    bool ReceiveStream(Transport transport);
    // The outcome of one read of count bytes (negative: failed; tryAgain: the failure was a
    // would-block or an interruption), shared by the stream and TLS reads: hands the bytes on and
    // returns true to keep looping, or records how the connection ended and returns false. error
    // is the system's code of a failed read (0 when it has none), kept as the client's EndError.
    bool DeliverRead(int count, bool tryAgain, int error = 0);
    // Ends the connection as Failed, keeping the system's error code as the client's EndError.
    void Fail(int error);

    // Queued mode: takes the whole queue under mutex_ and sends it without the lock.
    void SendQueued(Transport transport) QUIBS_EXCLUDES(mutex_);

    // Takes from stalledMs_ what the time since stallForgivenAt_ forgives.
    void ForgiveStalls(int64_t now) QUIBS_REQUIRES(socketLock_);

    // Ends a connection whose peer stopped taking bytes: Failed, socket shut down.
    void EndStalledConnection();

    // Leaves the connection: closes the socket under socketLock_, then Connected or Disconnecting
    // become Disconnected.
    void CleanUp() QUIBS_EXCLUDES(socketLock_);

    Client* const client_;  // not owned: the client owns this worker

    // Guards the closing of the socket against a write on another thread (see above), and
    // stalledMs_.
    Platform::Mutex socketLock_;
    // Milliseconds that sends have waited for the peer to make room, less what time has forgiven
    // up to stallForgivenAt_ (steady-clock ms; -1 before the first send).
    int64_t stalledMs_ QUIBS_GUARDED_BY(socketLock_) = 0;
    int64_t stallForgivenAt_ QUIBS_GUARDED_BY(socketLock_) = -1;
    // The connection's socket; InvalidSocket until created and after the clean-up. Written by
    // the worker (under socketLock_ when it closes it); read by the worker freely and by senders
    // under socketLock_.
    std::atomic<Platform::SocketHandle> socket_;

    const int32_t port_;        // copy of the client's port
    const int32_t remotePort_;  // copy of the client's remotePort

    std::unique_ptr<uint8_t[]> receiveBuffer_;  // ReceiveBufferSize bytes; worker only

    // Ends the worker's wait for readable bytes early: given by Enqueue and the destructor.
    Platform::WakeSignal wake_;
    // Set by the destructor before it wakes the worker, so that the woken worker leaves its loop
    // even before Stop has cleared ThreadRunning.
    std::atomic<bool> stopping_{false};

    // Guards sendQueue_.
    Platform::Mutex mutex_;
    // Bytes waiting to be sent in Queued mode.
    ByteBuffer sendQueue_ QUIBS_GUARDED_BY(mutex_);

    // Destination of Udp sends: AF_INET, remotePort, 0.0.0.0 until a connect step sets it.
    Platform::IPv4Endpoint peerAddress_;

    // Tls only: the client context made by the connect step and the TLS object of the
    // connection. Made and freed (in CleanUp) by the worker; tls_ is used by a Direct sender
    // under socketLock_, and by the worker under socketLock_ for reads.
    TlsContext tlsContext_;
    TlsSession tls_;
};

}  // namespace Quibs::Network
