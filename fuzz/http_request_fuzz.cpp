// Fuzzes the web front end's request handling: the input is what a client sends, parsed as the
// server parses it (Beast's request parser, given at most MaxHeadBytes for the head, with the same
// body limit), and every request that parses is answered by HandleHttpRequest. The first input
// byte picks the snapshot's state, the rest of a 253-byte block comes from the input's tail, so
// the JSON is made from any block. Checked on every answer: a status the front end uses, a body
// that agrees with its length (none for HEAD), JSON that parses back, that only GET and HEAD are
// ever answered with 200, and that nothing is served (200 or a stream) to a request whose Host is
// another site's, nor a stream to a page of another origin; the
// input's third bit says whether the request comes from the relay's own computer, and the QR code
// goes to that computer only.

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/host_check.h"
#include "web/http_handler.h"
#include "web/web_server.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RelaySnapshot snapshot;
    if (size > 0) {
        snapshot.state = static_cast<BlockState>(data[0] % 3);
        const size_t tail = std::min(size, snapshot.block.size());
        std::memcpy(snapshot.block.data(), data + size - tail, tail);
    }
    const RelayFacts facts{"1.2.3", 35080, 35000, 1234, "http://192.168.1.20:35080/"};

    constexpr std::string_view kHostName = "relay-box";
    // The name the responder holds for the computer, as after a rename.
    constexpr std::string_view kLocalName = "relay-box-2.local";

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<uint32_t>(WebServer::MaxHeadBytes));
    parser.body_limit(WebServer::MaxHeadBytes);
    // The head first, as the server gives it: no more than MaxHeadBytes (431 beyond).
    boost::beast::error_code ec;
    const size_t used = parser.put(boost::asio::buffer(data, std::min(size, WebServer::MaxHeadBytes)), ec);
    if (ec || !parser.is_header_done()) {
        return 0;
    }
    if (!parser.is_done()) {
        parser.eager(true);
        parser.put(boost::asio::buffer(data + used, size - used), ec);
        if (!ec && !parser.is_done()) {
            parser.put_eof(ec);
        }
    }
    if (ec || !parser.is_done()) {
        return 0;
    }
    const auto& request = parser.get();
    HttpRequestHead head;
    head.method = std::string(request.method_string());
    head.target = std::string(request.target());
    head.websocketUpgrade = boost::beast::websocket::is_upgrade(request);
    for (const auto& field : request) {
        if (field.name() == http::field::host)
            head.hosts.emplace_back(field.value());
        else if (field.name() == http::field::origin)
            head.origins.emplace_back(field.value());
    }
    head.fromThisComputer = size > 0 && (data[0] & 4) != 0;

    const HttpReply reply = HandleHttpRequest(head, snapshot, facts, kHostName, kLocalName);
    if (reply.kind == HttpReply::Kind::kStream || reply.status == 200) {
        FUZZ_CHECK(head.hosts.size() <= 1, "served with %zu Host lines", head.hosts.size());
        FUZZ_CHECK(head.hosts.empty() || JudgeHost(head.hosts.front(), kHostName, kLocalName) == HostVerdict::kOwn,
                   "served to Host %s", head.hosts.front().c_str());
    }
    if (reply.kind == HttpReply::Kind::kStream) {
        FUZZ_CHECK(head.method == "GET" && head.websocketUpgrade, "stream for %s", head.method.c_str());
        FUZZ_CHECK(head.origins.empty() || (head.origins.size() == 1 && !head.hosts.empty() &&
                                            IsOwnOrigin(head.origins.front(), head.hosts.front())),
                   "stream for origin %s", head.origins.front().c_str());
        return 0;
    }
    FUZZ_CHECK(!HttpReasonPhrase(reply.status).empty(), "status %d", reply.status);
    const bool isHead = head.method == "HEAD";
    FUZZ_CHECK(reply.status != 200 || isHead || head.method == "GET", "200 for %s", head.method.c_str());
    if (isHead) {
        FUZZ_CHECK(reply.body.empty(), "HEAD with a body of %zu bytes", reply.body.size());
    } else {
        FUZZ_CHECK(reply.body.size() == reply.contentLength, "body %zu, length %zu", reply.body.size(),
                   reply.contentLength);
    }
    FUZZ_CHECK(reply.contentType != "image/svg+xml" || head.fromThisComputer, "the QR code for another device");
    if (reply.contentType == "application/json" && !isHead) {
        FUZZ_CHECK(nlohmann::json::accept(reply.body), "JSON that does not parse: %s", reply.body.c_str());
    }
    return 0;
}
