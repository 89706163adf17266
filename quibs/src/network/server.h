#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/observer_list.h"
#include "core/quib.h"
#include "core/thread_checker.h"
#include "network/client.h"
#include "network/client_observer.h"
#include "network/connection_types.h"
#include "platform/mutex.h"
#include "platform/socket.h"
#include "platform/thread_annotations.h"

namespace Quibs::Network {

enum class ServerState : int32_t {
    Idle = 0,       // constructed, or destroyed
    Listening = 1,  // started (also when the listen thread could not open its socket)
};

// Why the server turned an accepted connection away (Server::IObserver::OnClientRefused). New
// reasons may be added: an observer treats a value it does not know as a refusal all the same.
enum class RefusalReason : int32_t {
    ClientLimit = 1,  // as many clients as the server takes (MaxClients) are connected
};

// The engine's TCP server. It listens on one port on every IPv4 interface, accepts up to a fixed
// number of simultaneous connections, wraps each accepted socket in a Client that runs its own
// worker thread, reports connections, received bytes and disconnections to its observers, and
// sends one block of bytes to every connected client on request. Accepting happens on the
// server's ListenThread.
//
// Life: Idle -> (Start) Listening. Start is refused while Listening, also when the listen thread
// has ended because opening its socket failed. The destructor returns to Idle.
//
// Per connection: accepted on the listen thread -> entered in the client map (Connected) ->
// announced by OnClientConnected at the application's next event dispatch -> bytes reported by
// OnClientData on the worker thread -> on peer close or error the client's next update reports
// the end on the main thread, the server tells OnClientDisconnected and deletes the client.
// Every client that was announced is told as gone exactly once, also one whose socket value a
// new connection took before its end was processed; a client that ended before its
// announcement is told neither. Observers can therefore count the clients they were told of.
//
// Threads: Start, Send, the destructor, the event callback and the client callbacks OnStateChanged
// run on the main thread; AcceptClient on the listen thread; OnWorkerData on the clients' worker
// threads; ClientCount and the accessors on any thread. Observers are added on the main thread
// before clients can connect (the list grows without a lock; see ObserverList). The main thread
// is the one that constructs the server; the main-thread members check it where thread checks
// are on (core/thread_checker.h).
//
// Locks. mutex_ guards the client map and the retired clients. It is held during the whole of
// AcceptClient (client creation, registration with the application, starting the worker, posting
// the event), during a whole broadcast, during the look-up in the event callback, and while a
// departed client is deleted (which joins its worker). While it is held, the application's
// runnable-list and event-queue locks, the network start-up lock, the client registry's lock and
// a client's socket lock may be taken, never the reverse. No worker thread ever takes mutex_, so
// joining a worker under it cannot deadlock; nothing reached from a worker thread waits for it
// (ClientCount reads an atomic counter).
//
// The application object is expected to exist for as long as the server accepts connections:
// without one a connection is refused (see AcceptClient).
class Server : public Quib, public Client::IObserver {
public:
    class IObserver;     // server_observer.h
    class ListenThread;  // server_listen_thread.h

    static constexpr uint32_t DefaultMaxClients = 64;
    // Type of the event that announces a new connection on the main thread.
    static constexpr int32_t ClientConnectedEvent = 103;
    // Type of the event that reports a refused connection on the main thread.
    static constexpr int32_t ClientRefusedEvent = 104;

    // Direct sends, no observers, Idle, port 0, 64 clients, totals 0; takes a network start-up
    // reference. Main thread.
    Server();

    // Empties the observers, stops and joins the listen thread (closing the listening socket),
    // deletes every client (joining its worker; observers are not told), returns to Idle, purges
    // the server's queued events from the application and releases the start-up reference. The
    // port is free when it returns. Main thread.
    ~Server() override;

    // Stores the send mode handed to every accepted client, the port (0: one the system chooses,
    // see ListeningPort) and the client limit, and starts a new listen thread, which opens the
    // socket. Returns false and changes nothing when the server is not Idle. A thread that cannot
    // be created raises std::system_error (resource_unavailable_try_again). Main thread.
    bool Start(SendMode sendMode, int32_t port, uint32_t maxClients);

    // Hands count bytes to every client and returns the sum of the bytes they accepted, which is
    // also added to BytesSent. 0 with no clients. The Direct clients are served in one send pass
    // (SendPass): each is written to first, in ascending socket order, then those whose peers
    // have not taken everything are waited for together, and the ones still short of the bytes
    // when the wait is over end as Failed (stalled), told on the main thread at their next
    // update. Holds the server's mutex for the whole broadcast: peers that stopped reading hold
    // it for about the worker's send stall limit together, however many they are. Main thread.
    int Send(const void* bytes, int count) QUIBS_EXCLUDES(mutex_);

    // Number of clients in the map. Any thread.
    int32_t ClientCount() const { return clientCount_.load(); }

    // Takes over an accepted socket whose peer is at peer (as accept gave it; null: the socket is
    // asked). Refused (false: the caller closes the socket) when the limit is reached, which is
    // reported to the observers' OnClientRefused through a ClientRefusedEvent on the main thread;
    // when no application object exists (nobody can be told then: there is no main-thread
    // dispatch); and, with a warning in the log naming the peer, when no thread can be made for
    // the client's worker. Otherwise a client is made with this server as its observer, attached
    // (registered with the application, worker started), stored under the socket value, and a
    // ClientConnectedEvent is posted to the application. A client that still holds the same
    // socket value (its connection ended, but the main thread has not yet processed that) is
    // replaced; it is deleted later on the main thread, after its end has been told when it had
    // been announced. Returns true. Listen thread.
    bool AcceptClient(Platform::SocketHandle socket, const Platform::IPv4Endpoint* peer = nullptr)
        QUIBS_EXCLUDES(mutex_);

    // Observers (not owned). Add them on the main thread, before clients connect.
    ObserverList<IObserver>& Observers() { return observers_; }

    ServerState State() const { return state_.load(); }
    int32_t Port() const { return port_.load(); }
    uint32_t MaxClients() const { return maxClients_.load(); }
    SendMode GetSendMode() const { return sendMode_.load(); }
    uint32_t BytesSent() const QUIBS_EXCLUDES(mutex_);
    uint32_t BytesReceived() const { return bytesReceived_.load(); }
    // The port the listening socket is bound to (the chosen one for port 0); 0 while no socket is
    // open. Main thread.
    int32_t ListeningPort() const;
    // Why the listen thread could not open its listening socket: the system's error code of the
    // failed socket, bind or listen call (errno here); 0 while nothing has failed (not started,
    // still opening, or listening). A server whose listen thread failed stays Listening without
    // a socket, so this is how its owner can tell the user. Any thread.
    int32_t ListenError() const;

    // Client::IObserver. OnStateChanged (main thread): an end state tells every observer
    // OnClientDisconnected (when the client was announced), then removes and deletes the client.
    // OnWorkerData (worker thread): OnClientData to every observer, counted in BytesReceived;
    // returns true (consumed), so clients never buffer received bytes. The others do nothing.
    void OnStateChanged(Client* client, ConnectionState state) override QUIBS_EXCLUDES(mutex_);
    void OnWorkerStateChanged(Client* client, ConnectionState state) override;
    void OnDataReceived(Client* client, const uint8_t* bytes, int count) override;
    bool OnWorkerData(Client* client, const uint8_t* bytes, int count) override;
    void OnInterval(Client* client) override;

private:
    // The ClientConnectedEvent callback (main thread): tells the end of the clients that
    // AcceptClient replaced and deletes them, then tells OnClientConnected when the client posted
    // under socket (with serial) is still in the map.
    void AnnounceClient(Platform::SocketHandle socket, uint64_t serial) QUIBS_EXCLUDES(mutex_);
    // Tells every observer OnClientDisconnected when client was announced and has not been told
    // as gone yet; nothing otherwise. Main thread.
    void TellGone(Client* client) QUIBS_REQUIRES(mainThread_);
    // Logs that the connection on socket was refused for want of a thread, naming its peer.
    // Listen thread.
    static void LogRefusedWithoutThread(Platform::SocketHandle socket);

    // The ClientRefusedEvent callback (main thread): tells every observer OnClientRefused.
    void ReportRefusal(const WideString& peer, RefusalReason reason);

    // Finds client in the map (or among the replaced clients), takes it out and deletes it.
    void RemoveClient(Client* client) QUIBS_EXCLUDES(mutex_);

    std::atomic<SendMode> sendMode_{SendMode::Direct};
    ObserverList<IObserver> observers_;

    // Guards clients_, retired_ and bytesSent_ (see the class comment for the lock order).
    mutable Platform::Mutex mutex_;

    // The main thread (see the thread rules above).
    [[no_unique_address]] ThreadChecker mainThread_;

    // Owned. Main thread only.
    std::unique_ptr<ListenThread> listenThread_;

    std::atomic<ServerState> state_{ServerState::Idle};
    std::atomic<int32_t> port_{0};
    std::atomic<uint32_t> maxClients_{DefaultMaxClients};
    uint32_t bytesSent_ QUIBS_GUARDED_BY(mutex_) = 0;  // wraps
    std::atomic<uint32_t> bytesReceived_{0};           // wraps; added to by every worker

    // One owned client per accepted connection, in ascending socket order.
    std::map<Platform::SocketHandle, std::unique_ptr<Client>> clients_ QUIBS_GUARDED_BY(mutex_);
    // Clients whose socket value was taken by a new connection before the main thread processed
    // their end. They may be inside their own Update on the main thread at that moment, so the
    // listen thread does not delete them; the main thread does, in the next ClientConnectedEvent
    // callback (posted by the same AcceptClient), when the client reports its end, or in the
    // destructor.
    std::vector<std::unique_ptr<Client>> retired_ QUIBS_GUARDED_BY(mutex_);
    // clients_.size(), kept with the map so that ClientCount needs no lock.
    std::atomic<int32_t> clientCount_{0};

    // Serials (Client::Serial) of the clients told to the observers as connected and not yet
    // told as gone. A serial, not the client's address: a new client may be made where a deleted
    // one was. Main thread only.
    std::set<uint64_t> announced_ QUIBS_GUARDED_BY(mainThread_);
};

}  // namespace Quibs::Network
