#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "support/loopback_peer.h"

namespace Quibs::Testing {

// The JSON document the relay's web front end on 127.0.0.1:port answers a GET of path with;
// discarded when it cannot be had (nothing listening, not 200, not JSON). Header-only: the suites
// that use it link the JSON library.
inline nlohmann::json GetJson(int32_t port, const std::string& path) {
    LoopbackPeer peer;
    if (!peer.Connect(port)) return nlohmann::json::value_t::discarded;
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (!peer.SendAll(request.data(), static_cast<int>(request.size()))) return nlohmann::json::value_t::discarded;
    const std::vector<uint8_t> reply = peer.Receive(1 << 20, 5000);  // HTTP/1.0: until it closes
    const std::string text(reply.begin(), reply.end());
    const size_t body = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.", 0) != 0 || text.find(" 200 ") != 8 || body == std::string::npos) {
        return nlohmann::json::value_t::discarded;
    }
    return nlohmann::json::parse(text.substr(body + 4), nullptr, false);
}

}  // namespace Quibs::Testing
