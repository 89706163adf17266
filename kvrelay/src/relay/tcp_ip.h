#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_buffer.h"
#include "core/thread_checker.h"
#include "relay/i_connection.h"
#include "network/server.h"
#include "network/server_observer.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "relay/tcp_ip_app.h"
#include "text/wide_string.h"

class IdleNotice;

// The relay connection: the relay's transport and its main loop. It owns the application object
// and the TCP server, implements IConnection towards the parser and Server::IObserver towards
// the server.
//
// Life: constructed by the entry point (application object created and started, server created,
// network start-up taken; the server is neither started nor observed yet). The entry point then
// starts the server on its port, adds this connection to the server's observers and hands Run
// the parser; Run is where the relay spends its life. Destruction removes the server first
// (listen thread and every client joined), then the application object.
//
// Each pass of Run: pump the application once (queued client announcements are dispatched and
// the clients' update pass notices ended connections, so OnClientConnected and
// OnClientDisconnected run inside it); hand every byte that clients sent since the last pass to
// the parser's Parse in one block; then, while the server has a client, poll the parser and
// sleep 1 ms, otherwise sleep 100 ms. Without clients the parser is polled only when
// SetPollWithoutClients asked for it.
//
// Threads: everything runs on the main thread (the one that constructed the connection) except
// OnClientData, which the clients' worker threads call, concurrently for different clients, and
// the members marked "any thread". The main-thread members check their thread where thread
// checks are on (core/thread_checker.h).
//
// Locks: receiveLock_ guards the receive buffer. It is held only for an append on a worker
// thread and for the take on the main thread, never while parsing, sending or calling other
// code, so a slow parser never holds up a worker.
class TcpIp : public IConnection, public Quibs::Network::Server::IObserver {
public:
    // The most bytes the receive buffer holds between two passes. A dashboard may send as fast
    // as the network carries bytes while a pass lasts about 50 ms; without a bound the buffer
    // (and the relay's memory) would grow with the sender's speed. Bytes that arrive while the
    // buffer is full are dropped, whole worker reads at a time: the relay's parser discards what
    // dashboards send, and a parser that needs every byte must not be fed this fast.
    static constexpr int32_t ReceiveLimit = 1 << 20;

    // Creates and starts (Init) the application object, then creates the server, which takes
    // the network start-up. Main thread.
    TcpIp();

    // Releases the receive buffer, destroys the server (stops listening, deletes every client,
    // releases the network start-up), then the application object. Main thread.
    ~TcpIp() override;

    TcpIp(const TcpIp&) = delete;
    TcpIp& operator=(const TcpIp&) = delete;

    // IConnection, all on the main thread.

    // Drives the parser (Begin once, then the passes described above) while the server and the
    // application object exist. Returns, after the "Closing connection" line, when the parser's
    // Parse returns false, there is no server or application object, or a stop has been
    // requested (platform/stop_request.h), which is seen at the start of the next pass.
    void Run(IParser& parser) override;
    // Sends the text's characters narrowed to 8 bits (low byte of each unit, no terminator) to
    // every client; with echo, also shows "SEND: " and the text on one console line, line breaks
    // written as \r and \n. True when the server reported any bytes sent.
    bool SendText(const Quibs::WideString& text, bool echo) override;
    // Hands length bytes to the server's broadcast. True when any client took bytes; false with
    // no clients, no data or no server. Reports nothing on the console.
    bool Send(const uint8_t* data, int32_t length) override;
    bool HasClients() override;

    // Server::IObserver.

    // Never raised; does nothing.
    void OnServerStatus(Quibs::Network::Server* server, int32_t status) override;
    // Worker threads: appends the bytes to the receive buffer under receiveLock_, or drops them
    // (counted in DroppedBytes) when the buffer already holds ReceiveLimit bytes or they would
    // pass it.
    void OnClientData(Quibs::Network::Server* server, Quibs::Network::Client* client, const uint8_t* bytes,
                      int count) override QUIBS_EXCLUDES(receiveLock_);
    // Never raised; does nothing.
    void OnServerNotice(Quibs::Network::Server* server) override;
    // Main thread, from the pump: prints the connected line, logs the dashboard's address, shows
    // the dashboards now connected (status area), then tells the parser that Run drives
    // (OnClientAnnounced) so that the newcomer receives the current state.
    void OnClientConnected(Quibs::Network::Server* server, Quibs::Network::Client* client) override;
    // Main thread, from the pump: prints the disconnected line, logs who it was and how the
    // connection ended, and shows the dashboards still connected.
    void OnClientDisconnected(Quibs::Network::Server* server, Quibs::Network::Client* client) override;
    // Main thread, from the pump: logs the address of a dashboard the server turned away and,
    // when eight were connected, says so on the console.
    void OnClientRefused(Quibs::Network::Server* server, const Quibs::WideString& peer,
                         Quibs::Network::RefusalReason reason) override;

    // For the entry point, which starts the server and registers this connection with it; null
    // only after destruction has begun. Main thread.
    Quibs::Network::Server* GetServer() const {
        QUIBS_CHECK_THREAD(mainThread_);
        return server_.get();
    }
    TcpIpApp* GetApp() const { return app_.get(); }

    // With true, Run polls the parser on every pass even while no client is connected, so that
    // the block is read for someone else than the dashboards (the web front end). Main thread,
    // before Run.
    void SetPollWithoutClients(bool poll) {
        QUIBS_CHECK_THREAD(mainThread_);
        pollWithoutClients_ = poll;
    }

    // Run ticks the notice on every pass with whether a dashboard has ever connected; null for
    // none. Not owned; must outlive Run. Main thread, before Run.
    void SetIdleNotice(IdleNotice* notice) {
        QUIBS_CHECK_THREAD(mainThread_);
        idleNotice_ = notice;
    }

    // The dashboards announced and not yet ended, in the order they connected, each as
    // "192.168.1.5:51234" (empty when its address is not known). Main thread.
    std::vector<std::string> DashboardAddresses() const;

    // Sets the receive buffer's length to 0, keeping its storage. Any thread.
    void EmptyReceiveBuffer() QUIBS_EXCLUDES(receiveLock_);

    // Received bytes dropped so far because the receive buffer was full. Any thread.
    int64_t DroppedBytes() const { return droppedBytes_.load(); }

private:
    // Once the server's listen thread has given up opening its socket, prints on the console and
    // logs, once, which port could not be opened and why. Main thread, from Run.
    void ReportListenFailure() QUIBS_REQUIRES(mainThread_);

    // The main thread: the one that constructed the connection.
    [[no_unique_address]] Quibs::ThreadChecker mainThread_;

    std::unique_ptr<TcpIpApp> app_;
    std::unique_ptr<Quibs::Network::Server> server_;

    // Guards receiveBuffer_.
    Quibs::Platform::Mutex receiveLock_;
    // Bytes from any client since the last pass, at most ReceiveLimit.
    Quibs::ByteBuffer receiveBuffer_ QUIBS_GUARDED_BY(receiveLock_);
    std::atomic<int64_t> droppedBytes_{0};

    // The parser Run drives, while it runs; not owned. Main thread only.
    IParser* parser_ QUIBS_GUARDED_BY(mainThread_) = nullptr;
    // Poll even without clients (SetPollWithoutClients). Main thread only.
    bool pollWithoutClients_ QUIBS_GUARDED_BY(mainThread_) = false;
    // The listen failure has been shown. Main thread only.
    bool listenFailureShown_ QUIBS_GUARDED_BY(mainThread_) = false;
    // SetIdleNotice's; and whether a dashboard has ever connected. Main thread only.
    IdleNotice* idleNotice_ QUIBS_GUARDED_BY(mainThread_) = nullptr;
    bool dashboardSeen_ QUIBS_GUARDED_BY(mainThread_) = false;

    // Shows dashboards_ on the console (ShowDashboards). Main thread.
    void ShowDashboardsNow() QUIBS_REQUIRES(mainThread_);
    // A dashboard announced and not yet ended. The pointer only identifies its client (never
    // dereferenced); the entry goes when the client's end is reported, before it is deleted.
    struct Dashboard {
        const Quibs::Network::Client* client = nullptr;
        std::string address;  // "192.168.1.5:51234", empty when not known
    };
    // In the order they connected. Main thread only.
    std::vector<Dashboard> dashboards_ QUIBS_GUARDED_BY(mainThread_);
};
