#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "relay/relay_options.h"

class SnapshotSlot;

// The relay's HTTP and WebSocket server for browsers and scripts (kvrelay --web): the page, the
// JSON API and the live stream, served on one thread of its own from what the relay's loop
// publishes in a SnapshotSlot. The dashboards' path never waits for it: the loop only replaces
// the slot's newest snapshot, and each stream sends a client only the newest one when its
// previous message has gone (a slow or stalled browser skips snapshots, it never queues them).
// The message of one snapshot is made once and shared by every stream that sends it; the streams
// are sent the newest at most once per Options::streamInterval, together.
//
// Who is served: requests addressed to this computer only (by address, "localhost", its own
// name, or the name the local network's responder holds for it, see SetLocalName), and
// WebSocket upgrades from the page's own origin or from programs; see host_check.h.
//
// Limits: at most MaxConnections connections at once; the next ones get 503 and are closed (the
// first kMaxRefusing of them, see web_server.cpp, linger a little so that the client reads its
// answer before the connection ends; the rest are answered and closed at once). A request head
// (request line, header lines and the empty line) over MaxHeadBytes gets 431, one not complete
// within Options::headTimeout 408 (an idle keep-alive connection is closed the same way). An
// answer or stream message that the client does not take within Options::writeTimeout closes the
// connection; a stream that hears nothing from its client (not even the answer to a ping) for
// Options::streamIdleTimeout is closed.
//
// Life: constructed idle; Start binds and starts the thread; Stop (or the destructor) sends each
// open stream a WebSocket close (1001, going away), waits at most MaxStopWait for those to be
// done, then ends every connection and joins the thread. Thread rule: Start, Stop and the
// destructor on one thread (the main thread), the one that constructs the server, which they
// check where thread checks are on (core/thread_checker.h); Port and StreamCount on any thread
// after Start; SetLocalName on any thread at any time.
class WebServer {
public:
    static constexpr size_t MaxConnections = 16;
    static constexpr size_t MaxHeadBytes = 8 * 1024;
    static constexpr std::chrono::milliseconds MaxStopWait{1000};

    struct Options {
        Options() = default;
        // The three that every server is given; the others keep their defaults unless set.
        Options(int32_t webPort, int32_t dashboardTcpPort, std::string relayVersion)
            : port(webPort), dashboardPort(dashboardTcpPort), version(std::move(relayVersion)) {}

        int32_t port = RelayOptions::DefaultWebPort;  // 0: any free port (tests)
        int32_t dashboardPort = 0;                    // shown by /api/status
        std::string version;                          // shown by /api/status
        // The computer's own name, which a request's Host may give; unset: the system's
        // (Platform::HostName), read once by Start.
        std::optional<std::string> hostName;
        std::chrono::milliseconds headTimeout{10000};
        std::chrono::milliseconds writeTimeout{10000};
        std::chrono::milliseconds streamIdleTimeout{30000};
        // The streams get the newest snapshot at most once per interval (a new stream gets its
        // first message at once): what a page shows needs no more, and each message costs a send
        // per stream.
        std::chrono::milliseconds streamInterval{100};
        std::string lanUrl;  // the page's address on the LAN, as /qr.svg; empty: none
    };

    // slot: where the snapshots come from; not owned, must outlive the server.
    WebServer(SnapshotSlot& slot, Options options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on the IPv4 wildcard address and starts the thread. False, with the reason in
    // *error, when the port cannot be opened; nothing runs then.
    bool Start(std::string* error);

    // Closes every stream with 1001 and every other connection, stops and joins the thread; takes
    // at most about MaxStopWait however the clients behave. Idempotent.
    void Stop();

    // The port listened on (the one chosen when Options::port was 0); 0 before Start.
    int32_t Port() const;

    // Live streams now (open WebSocket connections that the server still has).
    size_t StreamCount() const;

    // The name that the local network's multicast DNS responder holds for this computer now
    // ("truck-pc-2.local"), which a request's Host may give from the next request on, besides the
    // computer's own names; "" when it holds none (the default). Any thread.
    void SetLocalName(const std::string& name);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
