#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/loopback_peer.h"
#include "web/snapshot_slot.h"
#include "web/web_server.h"

// What the web server's two suites share (web_server_test.cpp: requests, limits, start;
// web_server_stream_test.cpp: the live stream and stop): a server on a port the system chooses,
// told the computer's name, with the slot the test publishes in, and the raw connections' helpers.

namespace Quibs::Testing {

inline constexpr int kWaitMs = 10'000;  // generous bound on anything that should be quick
// The computer's name as the tests' servers are told it.
inline constexpr char kHostName[] = "relay-box";
// The upgrade a browser sends for the live stream, without its Host and Origin lines.
inline constexpr char kUpgradeLines[] =
    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

// The other end has closed (or reset) the connection, whether or not unread bytes wait before
// the end: the stalled client must not read, or it would no longer be stalled.
inline bool PeerHungUp(const LoopbackPeer& peer) {
    pollfd fd{static_cast<int>(peer.Handle()), POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A raw connection's answer head (up to the empty line), read without waiting for the connection
// to end; what came when the connection ended first.
inline std::string ReceiveHead(LoopbackPeer& peer) {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && peer.Receive(&c, 1, kWaitMs) == 1) {
        head += c;
    }
    return head;
}

inline std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The answer to an upgrade that the server takes for the live stream.
inline constexpr char kSwitching[] = "HTTP/1.1 101 Switching Protocols";

class WebServerTest : public ::testing::Test {
protected:
    static WebServer::Options TestOptions() {
        WebServer::Options options(0, 35000, "9.9.9");
        options.hostName = kHostName;
        return options;
    }

    void SetUp() override { StartServer(TestOptions()); }

    void StartServer(const WebServer::Options& options) {
        server_ = std::make_unique<WebServer>(slot_, options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        port_ = server_->Port();
        ASSERT_GT(port_, 0);
    }

    // Sends request on a connection of its own and returns the answer's head.
    std::string AnswerHead(const std::string& request) {
        LoopbackPeer peer;
        if (!peer.Connect(port_) || !peer.SendAll(request.data(), static_cast<int>(request.size())))
            return "(not sent)";
        return ReceiveHead(peer);
    }

    SnapshotSlot slot_;
    std::unique_ptr<WebServer> server_;
    int32_t port_ = 0;
};

// A server whose time limits are short, for the cases that wait for them.
class WebServerShortLimitsTest : public WebServerTest {
public:
    static constexpr std::chrono::milliseconds kHeadTimeout{300};
    static constexpr std::chrono::milliseconds kWriteTimeout{500};
    static constexpr std::chrono::milliseconds kStreamIdleTimeout{400};

protected:
    void SetUp() override {
        WebServer::Options options = TestOptions();
        options.headTimeout = kHeadTimeout;
        options.writeTimeout = kWriteTimeout;
        options.streamIdleTimeout = kStreamIdleTimeout;
        StartServer(options);
    }
};

}  // namespace Quibs::Testing
