#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class SnapshotSlot;

// The relay's HTTP and WebSocket server for browsers and scripts (kvrelay --web): the page, the
// JSON API and the live stream, served on one thread of its own from what the relay's loop
// publishes in a SnapshotSlot. The dashboards' path never waits for it: the loop only replaces
// the slot's newest snapshot, and each stream sends a client only the newest one when its
// previous message has gone (a slow or stalled browser skips snapshots, it never queues them).
//
// Limits: at most MaxConnections connections at once (the next one gets 503 and is closed); a
// request head over MaxHeadBytes gets 431, one not complete within HeadTimeoutSeconds 408 (an
// idle keep-alive connection is closed the same way); an answer or stream message that the
// client does not take within WriteTimeoutSeconds closes the connection.
//
// Life: constructed idle; Start binds and starts the thread; Stop (or the destructor) ends every
// connection and joins the thread. Thread rule: Start, Stop and the destructor on one thread
// (the main thread); Port on any thread after Start.
class WebServer {
  public:
    static constexpr int32_t DefaultPort = 35080;
    static constexpr size_t MaxConnections = 16;
    static constexpr size_t MaxHeadBytes = 8 * 1024;
    static constexpr int HeadTimeoutSeconds = 10;
    static constexpr int WriteTimeoutSeconds = 10;

    struct Options {
        int32_t port = DefaultPort;  // 0: any free port (tests)
        int32_t dashboardPort = 0;   // shown by /api/status
        std::string version;         // shown by /api/status
        std::string lanUrl;          // the page's address on the LAN, as /qr.svg; empty: none
    };

    // slot: where the snapshots come from; not owned, must outlive the server.
    WebServer(SnapshotSlot& slot, Options options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on the IPv4 wildcard address and starts the thread. False, with the reason in
    // *error, when the port cannot be opened; nothing runs then.
    bool Start(std::string* error);

    // Closes every connection, stops and joins the thread. Idempotent.
    void Stop();

    // The port listened on (the one chosen when Options::port was 0); 0 before Start.
    int32_t Port() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
