#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/wait_until.h"

namespace Quibs::Testing {

// A browser's or a script's side of a web server on 127.0.0.1:port, made with the HTTP and
// WebSocket library's own client: one-shot requests, and one live stream (/ws) whose messages are
// JSON. Every wait is bounded (kWait). The library is compiled in web_client.cpp only, so that a
// suite using this client compiles in seconds. One thread uses a client at a time.
class WebClient {
public:
    // Generous bound on anything that should be quick.
    static constexpr std::chrono::seconds kWait{10};
    // The close code of a server that stops (going away).
    static constexpr uint16_t kGoingAway = 1001;

    // What a request got; ok is false when no whole answer came within kWait.
    struct Answer {
        bool ok = false;
        unsigned status = 0;
        std::string body;
        std::string contentType;
        std::string contentLength;
        std::string allow;
    };

    explicit WebClient(int32_t port);
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // One request ("GET", "HEAD", ...) on a fresh connection with Host 127.0.0.1, which the client
    // then ends; the answer's body is read only when it has one (not for HEAD).
    Answer Request(const std::string& method, const std::string& target) const;
    Answer Get(const std::string& target) const { return Request("GET", target); }

    // Opens the live stream: connects and makes the WebSocket handshake for /ws. True when the
    // server took it.
    bool OpenStream();

    // The stream's next message, parsed; nothing when none came within kWait or the stream ended.
    std::optional<nlohmann::json> Next();

    // Messages until one satisfies accept; nothing when the stream stops before, or none did
    // within kWait.
    template <typename Accept>
    std::optional<nlohmann::json> NextWhere(Accept accept) {
        std::optional<nlohmann::json> message;
        const bool settled = WaitUntil(
            [&] {
                message = Next();
                return !message || accept(*message);
            },
            kWait, std::chrono::milliseconds(0));
        return settled ? message : std::nullopt;
    }

    // Reads until the stream ends; the code of the close frame the server sent, or nothing when
    // the stream ended without one (a plain end of the connection, an error, no end within kWait).
    std::optional<uint16_t> ReadUntilClosed();

    // Ends the stream as a browser does, with a close frame, waiting for the server's answer.
    bool CloseStream();

private:
    class Stream;

    int32_t port_;
    std::unique_ptr<Stream> stream_;  // made by OpenStream
};

}  // namespace Quibs::Testing
