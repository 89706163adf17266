// Fuzzes the web front end's request handling: the input is what a client sends, read by the
// server's own request reader (HttpRequestReader: the head held to MaxHeadBytes, a body to the
// same limit, the status of a request that cannot be read, what the handler is given of a head),
// and every request that reads is answered by HandleHttpRequest. The first input byte picks the
// snapshot's state, the rest of a 253-byte block comes from the input's tail, so the JSON is made
// from any block; the input's third bit says whether the request comes from the relay's own
// computer. Checked on every input: the head given to the parser is at most MaxHeadBytes, and a
// request that cannot be read gets a status the front end uses (or none, for a connection that
// sent nothing). Checked on every answer: a status the front end uses, a body that agrees with
// its length (none for HEAD), JSON that parses back, that only GET and HEAD are ever answered
// with 200, that nothing is served (200 or a stream) to a request whose Host is another site's,
// nor a stream to a page of another origin, and that the QR code goes to the relay's own
// computer only.

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/host_check.h"
#include "web/http_handler.h"
#include "web/http_request_reader.h"
#include "web/web_server.h"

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

    // The head as the server reads it: the whole input arrived at once, the head held to
    // MaxHeadBytes; a head that is broken off or cannot be read gets the server's error answer.
    HttpRequestReader reader;
    reader.Begin();
    const size_t used = reader.PutHead(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(reader.HeadBytes() <= WebServer::MaxHeadBytes, "a head of %zu bytes", reader.HeadBytes());
    if (reader.State() != HttpRequestReader::HeadState::kComplete) {
        const boost::beast::error_code error =
            reader.State() == HttpRequestReader::HeadState::kFailed ? reader.Error() : reader.ErrorAtEnd(size - used);
        const int status = HttpRequestReader::ErrorStatus(error);
        FUZZ_CHECK(status == 0 || !HttpReasonPhrase(status).empty(), "status %d for %s", status,
                   error.message().c_str());
        return 0;
    }
    // The body it announces, with the reader's parser and its limit, then the end of the input.
    HttpRequestReader::RequestParser& parser = reader.Parser();
    boost::beast::error_code ec;
    if (!parser.is_done()) {
        parser.eager(true);
        parser.put(boost::asio::buffer(data + used, size - used), ec);
        if (!ec && !parser.is_done()) {
            parser.put_eof(ec);
        }
    }
    if (ec) {
        const int status = HttpRequestReader::ErrorStatus(ec);
        FUZZ_CHECK(status != 0 && !HttpReasonPhrase(status).empty(), "status %d for the body: %s", status,
                   ec.message().c_str());
        return 0;
    }
    if (!parser.is_done()) {
        return 0;
    }
    HttpRequestHead head = reader.Head();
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
