#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/i_runnable.h"
#include "core/byte_buffer.h"
#include "core/observer_list.h"
#include "core/thread_checker.h"
#include "network/connection_types.h"
#include "platform/mutex.h"
#include "platform/socket.h"
#include "platform/thread_annotations.h"
#include "text/wide_string.h"

namespace Quibs::Network {

// One network connection of the engine. A client owns a WorkerThread that does all blocking
// socket work for it (receiving, and in Queued mode sending); the client itself lives on the
// main thread as a runnable of the application object: its Update delivers state changes,
// buffered received bytes and a periodic interval notice to its observers there, while the
// worker tells observers about state changes and received bytes at once, on its own thread.
//
// In this system every client is made by a TCP server for an accepted socket (Attach): transport
// Tcp, state Connected from the start. A client that connects by itself (Connecting, no socket)
// is started by Connect; its worker makes the connection over Tcp, Udp, Bluetooth (RFCOMM) or Tls.
//
// Life of an accepted client:
//   Idle (constructed) -> Connected (Attach) -> ClosedByPeer / Failed (worker: peer closed,
//   socket error, a send that stalled too long) or Disconnected (worker stopped while Connected)
//   -> reported on the main thread by Update -> deleted by its owner. Destruction passes through
//   Disconnecting and ends at Idle.
//
// Threads:
//   - construction and Attach: any thread (the listen thread in this system), before the client
//     is handed to others;
//   - Update, Send, destruction, the accessors marked "main thread": the main thread;
//   - OnReceive and the worker's steps: the worker thread;
//   - observers are added before Attach (before the worker runs) and never removed until
//     destruction; the worker walks them without a lock.
// The main-thread members check their thread where thread checks are on (core/thread_checker.h):
// a client belongs to the thread that constructs it, and one attached to an accepted socket to the
// first thread that uses it after Attach (the main thread, or the listen thread when Attach fails
// and the client is deleted there).
//
// Locks: mutex_ guards receiveBuffer_ only; it is held while OnDataReceived runs. The client's
// locks are taken after a server's client-map mutex, never before it.
class Client : public IRunnable {
public:
    class IObserver;     // client_observer.h
    class WorkerThread;  // client_worker_thread.h

    // Default period of OnInterval.
    static constexpr uint64_t DefaultIntervalMs = 10000;
    // Default connect budget of a client that connects by itself.
    static constexpr int32_t DefaultConnectTimeoutSeconds = 5;
    // At most this many received bytes that no observer consumed are kept for the main thread.
    // A peer that sends faster than the main thread takes them ends its connection as Failed
    // instead of growing the buffer without bound (dropping bytes from a stream would corrupt it).
    static constexpr int32_t MaxBufferedReceiveBytes = 1 << 20;

    // Idle, Tcp, Direct, no observers, no worker; takes a network start-up reference and enters
    // the process-wide registry of live clients. Any thread.
    Client();

    // Leaves the runnable list, empties the observers, stops and joins the worker (which closes
    // the socket), leaves the registry and releases the start-up reference. Main thread; must not
    // hold a lock that the worker or an observer's worker-thread calls may wait for.
    ~Client() override;

    // Appends an observer (not owned; it must outlive the client or the client's worker). Only
    // before Attach or BeginConnect: the worker walks the list without a lock.
    void AddObserver(IObserver* observer);

    // Takes over a connected socket: sendMode = mode, Tcp, state and reportedState Connected (so no
    // OnStateChanged is raised for the start), a new worker for the socket, and registration with
    // the application object when one exists. The worker owns and closes the socket from then on.
    // peer is the address accept gave for the connection; without it the socket is asked (which
    // fails once the peer has reset the connection: the address is then unknown). Returns true;
    // false when no thread can be made for the worker (the system's limit on threads or on their
    // memory): the client is then Idle and unregistered, and the socket is still the caller's.
    // Any thread, before the client is visible to the main thread.
    bool Attach(Platform::SocketHandle socket, SendMode mode, const Platform::IPv4Endpoint* peer = nullptr);

    // Starts an outbound connection: stores the transport, host (name or dotted IPv4 text; for
    // Bluetooth a device name or written device address), port (peer port for Tcp and Tls, local
    // port to bind for Udp, 0 for any), remotePort (destination port for Udp; -1 is used as
    // 65535), the connect budget and the send mode; puts the client in Connecting, registers it
    // with the application object when one exists and starts a worker without a socket. Returns
    // true; the outcome comes as a state (Connected, or Failed when the socket, the resolve, the
    // connect, the TLS handshake or its verification, or the Bluetooth look-up fails; false, and
    // Failed at once, when no thread can be made for the worker). An empty
    // Udp host sends to the limited broadcast address. Main thread, once per client, before the
    // client is handed to others; observers are added before it.
    bool Connect(Transport transport, const WideString& host, int32_t port, int32_t remotePort = -1,
                 int32_t connectTimeoutSeconds = DefaultConnectTimeoutSeconds, SendMode mode = SendMode::Direct);

    // Hands count bytes to the connection. Returns 0 for missing bytes, a count of 0 or less, a
    // client that is not Connected or has no usable worker, or an unknown send mode. Direct: writes
    // them on the calling thread and returns the bytes written (all of them, unless the connection
    // ended or a send stalled past the worker's limit, which ends it as Failed). A server sends to
    // its Direct clients all at once instead (SendPass). Queued: appends
    // them to the worker's queue and returns count (0 when the queue refuses them). Main thread.
    int Send(const void* bytes, int count);

    // Main thread, once per update pass of the application (frameSeconds is ignored). Does
    // nothing unless registered. Delivers buffered bytes through OnDataReceived, a state change
    // through OnStateChanged (an observer may delete the client there or in OnInterval; Update then
    // returns at once without touching it), joins a finished worker, and raises OnInterval.
    void Update(float frameSeconds) override;

    // Called by the worker for every chunk it read. Counts the bytes and offers them to every
    // observer's OnWorkerData; when none consumed them they are kept for the main thread (at most
    // MaxBufferedReceiveBytes; past that the chunk is refused and the worker ends the connection
    // as Failed). Worker thread.
    virtual void OnReceive(const uint8_t* bytes, int count);

    ConnectionState State() const { return state_.load(); }
    ConnectionState ReportedState() const { return reportedState_.load(); }
    uint32_t BytesSent() const { return bytesSent_.load(); }
    uint32_t BytesReceived() const { return bytesReceived_.load(); }
    Transport GetTransport() const { return transport_; }
    SendMode GetSendMode() const { return sendMode_; }
    int32_t ObserverCount() const { return observers_.Count(); }
    // Received bytes waiting for the main thread. Any thread.
    int32_t BufferedBytes() const QUIBS_NO_THREAD_SAFETY_ANALYSIS { return receiveBuffer_.Length(); }
    // Whether the client holds a worker (it is deleted once an end state is reported). Main thread.
    bool HasWorker() const {
        QUIBS_CHECK_THREAD(mainThread_);
        return worker_ != nullptr;
    }
    // Whether the client holds a worker whose thread has ended: its clean-up has closed the
    // socket. Main thread.
    bool WorkerEnded() const;

    // The peer of an accepted connection as "192.168.1.5:51234" (dotted IPv4 address, a colon, the
    // peer's port): the address and port tell two dashboards on one computer apart. Empty when it
    // is not known (a client that connects by itself, or a peer gone before it could be asked).
    // Fixed at Attach; any thread.
    WideString PeerAddress() const;
    // The same without the port: "192.168.1.5", or empty. Any thread.
    WideString PeerHost() const;

    // How the connection ended: None while it has not, otherwise from its end state, with a peer
    // that stopped taking bytes (Stalled) told apart from other failures. Final once an end state
    // has been reported by Update (OnStateChanged). Any thread.
    ConnectionEnd End() const;
    // For a connection that ended as Failed through a socket error: the system's error code (as
    // Platform::LastSocketError gives it; its text is Platform::SocketErrorText). 0 when there is
    // none (not failed, stalled, or the system gave no code). Any thread.
    int32_t EndError() const { return endError_.load(); }

    // Period of OnInterval in milliseconds; 0 switches it off. Main thread.
    uint64_t IntervalMs() const {
        QUIBS_CHECK_THREAD(mainThread_);
        return intervalMs_;
    }
    void SetIntervalMs(uint64_t intervalMs) {
        QUIBS_CHECK_THREAD(mainThread_);
        intervalMs_ = intervalMs;
    }

    // A number that no other client of this process had or will have; the registry pairs it with
    // the client's address, so a new client made at the address of a deleted one is not taken
    // for it. Any thread.
    uint64_t Serial() const { return serial_; }

protected:
    // Prepares a client that makes its own connection and starts its worker without a socket:
    // host, port, transport, connect budget and send mode are stored, the state becomes
    // Connecting, and the client is registered with the application object when one exists.
    // Returns true (false, and Failed, when no thread can be made for the worker). The worker's
    // connect step reports the outcome through the state (Connected or Failed). Main thread,
    // before the client is handed to others. No caller in this system.
    bool BeginConnect(const WideString& host, int32_t port, Transport transport, SendMode mode,
                      int32_t connectTimeoutSeconds = DefaultConnectTimeoutSeconds);

private:
    friend class WorkerThread;
    friend class SendPass;  // joins a Direct client's worker to a broadcast

    // Replaces any worker with a new one for socket (InvalidSocket: the worker connects) and
    // registers the client with the application object when one exists. False, with no worker,
    // no registration and the socket untouched, when the worker's thread cannot be made.
    bool StartWorker(Platform::SocketHandle socket);
    // Registers the client with the application object when one exists.
    void RegisterWithApp();

    // Calls OnInterval on every observer. False when an observer deleted the client.
    bool RaiseInterval() QUIBS_REQUIRES(mainThread_);

    // Not owned. Filled before the worker starts; emptied (without releasing the array) during
    // destruction while the worker may still walk it.
    ObserverList<IObserver> observers_;
    // Running totals (wrap). Written by the sending thread and the worker.
    std::atomic<uint32_t> bytesSent_{0};
    std::atomic<uint32_t> bytesReceived_{0};
    // Set before the worker starts and not changed while it runs.
    Transport transport_ = Transport::Tcp;
    SendMode sendMode_ = SendMode::Direct;

    // Guards receiveBuffer_.
    Platform::Mutex mutex_;
    // Received bytes that no observer consumed on the worker thread. Its length may be read
    // without the lock (an "anything there?" check).
    ByteBuffer receiveBuffer_ QUIBS_GUARDED_BY(mutex_);
    // Set by OnReceive when receiveBuffer_ refused a chunk; the worker then ends the connection.
    std::atomic<bool> receiveOverflow_{false};

    // The main thread (see the thread rules above).
    [[no_unique_address]] ThreadChecker mainThread_;

    // Owned. Written only on the main thread (or by Attach before the client is visible).
    std::unique_ptr<WorkerThread> worker_;

    // Main thread only.
    uint64_t lastIntervalMs_ QUIBS_GUARDED_BY(mainThread_) =
        0;  // steady-clock ms of the last OnInterval; 0 = not yet set
    uint64_t intervalMs_ QUIBS_GUARDED_BY(mainThread_) = DefaultIntervalMs;

    // Written by the worker (ChangeState) and the main thread.
    std::atomic<ConnectionState> state_{ConnectionState::Idle};
    // The last state told through OnStateChanged. Main thread writes; any thread reads.
    std::atomic<ConnectionState> reportedState_{ConnectionState::Idle};

    // Connection settings of a client that connects by itself; set before the worker starts.
    int32_t port_ = 0;
    int32_t remotePort_ = -1;  // destination port for Udp; -1 is used as 65535
    WideString host_;
    int32_t connectTimeout_ = DefaultConnectTimeoutSeconds;

    // The peer of an accepted connection; written by Attach before the client is visible to
    // other threads, then only read.
    Platform::IPv4Endpoint peer_;
    bool peerKnown_ = false;

    // Why a Failed connection failed, written by the worker before it stores the end state.
    std::atomic<bool> stalled_{false};
    std::atomic<int32_t> endError_{0};

    const uint64_t serial_;
};

}  // namespace Quibs::Network
