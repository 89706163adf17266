#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/byte_buffer.h"
#include "core/i_thread.h"
#include "network/client.h"
#include "network/connection_types.h"
#include "network/send_stall_budget.h"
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
//   Connected   the transport's receive step (ReceiveStep): wait until the socket is readable or
//               the worker is woken (at most ReadableWaitMs), read at most 16384 bytes (Udp: each
//               waiting datagram) and hand them to Client::OnReceive;
//   end states  leave the loop.
// In Queued mode each pass first sends what was queued. Enqueue and the destructor wake the
// worker (wake_), so a connection that has nothing to do sleeps in its wait instead of polling.
// On leaving, the socket is closed and a state of Connected or Disconnecting becomes
// Disconnected; ClosedByPeer and Failed stay.
//
// The worker closes the socket only in its clean-up and only under socketLock_, which a Direct
// send on another thread holds while it writes: a socket value that the system has already
// handed to a new connection is never written to by this connection.
//
// Every state change of the worker goes through ChangeState. The worker is "usable" while it
// has a client, ThreadRunning is set and the client's state is Connecting or Connected.
//
// Where the steps live, so that one transport reads on its own:
//   client_worker_thread.cpp     the worker's life (Run, states, CleanUp, Fail), the send queue,
//                                the steps of a send pass with the stall budget, the shared
//                                wait for readable bytes and delivery of a read, and the
//                                dispatch of each step to the transport;
//   client_worker_connect.cpp    what the connect steps share: the client's budget, the wait of
//                                a connect that did not finish at once, and how a step's
//                                outcome becomes the state;
//   client_worker_stream.cpp     Tcp: connect, read and write; Bluetooth's reads and writes too
//                                (an RFCOMM socket is a byte stream);
//   client_worker_tls.cpp        Tls: the handshake after the stream's connect, reads, writes
//                                and the close of the TLS objects;
//   client_worker_datagram.cpp   Udp: the bound socket, its destination, datagram sends and
//                                receives;
//   client_worker_bluetooth.cpp  Bluetooth: the device lookup and connect.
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
    // A server's broadcast waits for all its connections at once (SendPass), so several such
    // peers together hold it for about SendStallLimitMs too.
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
    // client's bytesSent: a send pass (SendPass) with this connection alone. Stops early when the
    // worker is no longer usable, on a send error other than would-block or interruption, or when
    // the waits for the peer to make room have added up to SendStallLimitMs (see above): then the
    // connection ends as Failed and the socket is shut down, so nothing more goes out after the
    // partly sent bytes. Any thread; in Direct mode the caller of Client::Send, in Queued mode
    // the worker.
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
    friend class SendPass;

    // How a write of a send pass ended (WriteWithoutWaiting).
    enum class PassWrite {
        Done,     // every byte was taken
        Blocked,  // the socket has no room now; more can go once it has
        Over,     // nothing more can go: the worker is no longer usable, the socket is closed, or
                  // the write failed (the next read usually reports the broken connection)
    };

    // This connection's steps in a send pass (SendPass), each under socketLock_ for its own
    // duration only, so that the worker can end the connection between them. The thread that
    // runs the pass.
    //
    // BeginSendPass: the pass begins at now; the stall budget forgives what time has forgiven.
    // WriteWithoutWaiting: writes what the connection takes of count bytes without waiting for
    // room; *written is what it took. A write that makes progress ends a running wait of the
    // budget; Blocked starts one (or lets it run on) and sets *waitLeft to the milliseconds the
    // budget still allows, counting that wait (0 or less: none).
    // EndSendPass: the pass is over at now: a running wait is added to the budget; stalled (the
    // connection still had bytes left when the pass gave up on it) ends the connection as
    // stalled; written is added to the client's bytesSent.
    void BeginSendPass(int64_t now) QUIBS_EXCLUDES(socketLock_);
    PassWrite WriteWithoutWaiting(const uint8_t* bytes, int count, Transport transport, int64_t now, int* written,
                                  int64_t* waitLeft) QUIBS_EXCLUDES(socketLock_);
    void EndSendPass(int64_t now, bool stalled, int written) QUIBS_EXCLUDES(socketLock_);
    // The socket a pass waits on for room: InvalidSocket once closed. It may be closed, and its
    // value reused, by the time the wait runs; such a wait only wakes the pass early, and the
    // next write (under socketLock_) finds the connection over.
    Platform::SocketHandle SocketForWait() const { return socket_.load(); }

    // Dispatch to the transport (client_worker_thread.cpp). CreateSocket makes the transport's
    // socket for a worker started without one; ConnectStep runs its connect step: Tcp
    // ConnectStream; Udp PrepareDatagram; Bluetooth ConnectBluetooth; Tls ConnectTls.
    // ReceiveStep is the Connected state's pass: false ends the loop. SendStep writes once what
    // it can of count bytes, under socketLock_: the bytes written, 0 when nothing can be written
    // any more, -1 on failure (*tlsWouldBlock: the TLS library needs the socket to be readable
    // or writable again). Connect steps report their failure through ChangeState(Failed) and then
    // end the worker.
    Platform::SocketHandle CreateSocket(Transport transport);
    bool ConnectStep(Transport transport);
    bool ReceiveStep(Transport transport);
    int SendStep(Platform::SocketHandle socket, const uint8_t* bytes, int count, Transport transport,
                 bool* tlsWouldBlock) QUIBS_REQUIRES(socketLock_);

    // Shared receive pieces (client_worker_thread.cpp). WaitReadable: -1 stop, 0 nothing yet,
    // 1 readable. DeliverRead: the outcome of one read of count bytes (negative: failed;
    // tryAgain: the failure was a would-block or an interruption): hands the bytes on and
    // returns true to keep looping, or records how the connection ended and returns false.
    // error is the system's code of a failed read (0 when it has none), kept as the client's
    // EndError.
    int WaitReadable();
    bool DeliverRead(int count, bool tryAgain, int error = 0);
    // Ends the connection as Failed, keeping the system's error code as the client's EndError.
    void Fail(int error);

    // Shared by the connect steps (client_worker_connect.cpp). ConnectBudgetSeconds: the
    // client's connect time-out. FinishConnect: the wait of a non-blocking connect that did not
    // finish at once: watches writability in ConnectWaitSliceMs slices until budgetSeconds are
    // spent, a stop request or the engine's shutdown. Stream sockets must then have a peer
    // (getpeername); Bluetooth is done when writable. SettleConnect: the end of a connect step
    // whose outcome is known: false, leaving the state alone, once the worker is no longer
    // usable; otherwise Failed and false when the step did not succeed, true when it did.
    int ConnectBudgetSeconds() const;
    bool FinishConnect(Transport transport, bool connected, int error, int budgetSeconds);
    bool SettleConnect(bool succeeded);

    // Tcp (client_worker_stream.cpp): resolving the host and connecting within the budget;
    // one read per readable wait; plain writes (Bluetooth's as well).
    bool ConnectStream();
    bool ConnectWithTimeout(const Platform::IPv4Endpoint& peer, int budgetSeconds);
    bool ReceiveStream();
    int SendStream(Platform::SocketHandle socket, const uint8_t* bytes, int count);

    // Tls (client_worker_tls.cpp). ConnectTls: ConnectStream, then StartTls with a budget one
    // second longer than the connect's. StartTls: the TLS client handshake on the connected
    // socket, verified against the system's trust store and the client's host; the TLS object
    // when it completed within budgetSeconds; none (nullptr) on a handshake or verification
    // error, a spent budget, a stop request or the engine's shutdown. ReceiveTls: waits like
    // WaitReadable unless the TLS library already holds decrypted bytes, then reads one record's
    // worth with SSL_read under socketLock_ (an SSL object must not be read and written by two
    // threads at once). SendTls: one write through the TLS object. CloseTls: sends the close
    // notification and frees the TLS objects (the clean-up).
    bool ConnectTls();
    TlsSession StartTls(int budgetSeconds, ssl_ctx_st* context);
    bool ReceiveTls() QUIBS_EXCLUDES(socketLock_);
    int SendTls(const uint8_t* bytes, int count, bool* wouldBlock) QUIBS_REQUIRES(socketLock_);
    void CloseTls() QUIBS_REQUIRES(socketLock_);

    // Udp (client_worker_datagram.cpp). OpenDatagramSocket: a datagram socket bound to port_ on
    // every interface. PrepareDatagram: sets the destination (host, or the broadcast address
    // when host is empty). ReceiveDatagrams: hands on every datagram that waits once the socket
    // is readable; false ends the loop. SendDatagram: one datagram to the destination.
    Platform::SocketHandle OpenDatagramSocket();
    bool PrepareDatagram(const WideString& host, int32_t destinationPort);
    bool ReceiveDatagrams();
    int SendDatagram(Platform::SocketHandle socket, const uint8_t* bytes, int count);

    // Bluetooth (client_worker_bluetooth.cpp): looks the device up and connects to the engine's
    // RFCOMM channel within the budget.
    bool ConnectBluetooth(const WideString& host);

    // Queued mode: takes the whole queue under mutex_ and sends it without the lock.
    void SendQueued(Transport transport) QUIBS_EXCLUDES(mutex_);

    // Ends a connection whose peer stopped taking bytes: Failed, socket shut down.
    void EndStalledConnection() QUIBS_REQUIRES(socketLock_);

    // Leaves the connection: closes the TLS objects and the socket under socketLock_, then
    // Connected or Disconnecting become Disconnected.
    void CleanUp() QUIBS_EXCLUDES(socketLock_);

    Client* const client_;  // not owned: the client owns this worker

    // Guards the closing of the socket against a write on another thread (see above), and
    // stallBudget_.
    Platform::Mutex socketLock_;
    // How long sends have waited for the peer to make room, less what time has forgiven.
    SendStallBudget stallBudget_ QUIBS_GUARDED_BY(socketLock_){SendStallLimitMs, SendStallForgiveRatio};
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
