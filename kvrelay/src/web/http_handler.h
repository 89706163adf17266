#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "web/relay_snapshot.h"
#include "web/snapshot_json.h"

// What the web front end needs of one parsed request head.
struct HttpRequestHead {
    std::string method;                // as sent: "GET", "HEAD", "DELETE", ...
    std::string target;                // as sent: "/api/status?x=1"
    bool websocketUpgrade = false;     // the head asks for a WebSocket
    std::vector<std::string> hosts;    // the value of each Host line, in order (normally one)
    std::vector<std::string> origins;  // the value of each Origin line (a browser sends one or none)
    bool fromThisComputer = false;     // the connection comes from the computer the relay runs on
};

// What to answer. kStream: switch the connection to the live stream (WebSocket) instead.
struct HttpReply {
    enum class Kind { kResponse, kStream };

    Kind kind = Kind::kResponse;
    int status = 200;
    std::string contentType;
    std::string body;  // empty for HEAD; contentLength still gives the length GET would have
    size_t contentLength = 0;
    // Extra header lines as name and value: "Allow" for 405, "Cache-Control" for the API.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one request from the page built into the program and the snapshot given, and from
// nothing else: no file is ever read. Pure: no state, no I/O; safe on any thread.
//
// First, where the request comes from (host_check.h; hostName is the computer's own name,
// localName the one the network's multicast DNS responder holds for it now, "" for none): a
// Host naming another site gets 403, more than one Host line or one that is not "host[:port]"
// 400; a WebSocket upgrade whose Origin is not the page's own gets 403 (one without Origin, from
// a program rather than a browser, is taken). No answer carries CORS headers, so a page of
// another site cannot read the API through the browser either.
//
// Routes (the query string is ignored): "/" the page; "/api/telemetry" and "/api/status" JSON;
// "/ws" the live stream (426 without a WebSocket upgrade); "/qr.svg" the QR code of the page's
// address on the LAN (facts.lanUrl), for a phone to scan from the computer's own screen, and
// so only to a request from this computer (404 otherwise, and when there is no such address).
// Methods other than GET and HEAD get 405, unknown paths 404.
HttpReply HandleHttpRequest(const HttpRequestHead& request, const RelaySnapshot& snapshot, const RelayFacts& facts,
                            std::string_view hostName, std::string_view localName);

// A short plain-text answer for a status (the errors the connection itself gives: 400, 408,
// 431, 503, and the 403 of a request from elsewhere).
HttpReply HttpErrorReply(int status);

// The reason phrase of a status this front end uses ("Not Found"); "" for others.
std::string_view HttpReasonPhrase(int status);
