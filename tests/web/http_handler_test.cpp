// How the web front end answers one request head, without a server: the routes and methods, HEAD,
// where a request comes from (its Host lines, and a stream's Origin lines; which values name this
// computer is host_check_test.cpp's), and the error answers. That the server reads what a client
// sends into these heads and puts the answers on the wire is web_server_test.cpp's; the QR code's
// route is qr_code_test.cpp's.

#include "web/http_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/telemetry_record_builder.h"
#include "support/test_snapshot.h"
#include "web/dashboard_page.h"
#include "web/relay_snapshot.h"
#include "web/snapshot_json.h"

namespace {

using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::TestSnapshot;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The computer's name as the cases' computer has it.
constexpr char kHostName[] = "relay-box";
constexpr char kText[] = "text/plain; charset=utf-8";
// In a case's status: the reply is the live stream (HttpReply::Kind::kStream).
constexpr int kStream = 101;

const RelayFacts kFacts{"9.9.9", 35080, 35000, 1234, "http://192.168.1.20:35080/"};

const RelaySnapshot& Snapshot() {
    static const RelaySnapshot snapshot = TestSnapshot(TelemetryRecordBuilder().Ready().Set("speed", 27.7));
    return snapshot;
}

HttpRequestHead Head(std::string method, std::string target, std::vector<std::string> hosts = {"localhost"},
                     std::vector<std::string> origins = {}, bool websocketUpgrade = false) {
    HttpRequestHead head;
    head.method = std::move(method);
    head.target = std::move(target);
    head.hosts = std::move(hosts);
    head.origins = std::move(origins);
    head.websocketUpgrade = websocketUpgrade;
    return head;
}

HttpReply Answer(const HttpRequestHead& head) { return HandleHttpRequest(head, Snapshot(), kFacts, kHostName, ""); }

// No answer lets a page of another origin read it.
void ExpectNoCorsHeaders(const HttpReply& reply) {
    for (const auto& [name, value] : reply.headers) EXPECT_EQ(name.rfind("Access-Control", 0), std::string::npos);
}

TEST(HttpHandlerTest, EachRouteAndMethodGetsItsAnswer) {
    struct Case {
        const char* method;
        const char* target;
        bool websocketUpgrade;
        int status;
        const char* contentType;
        std::string body;
        Headers headers;
    };
    const std::string page(DashboardPage());
    const std::string telemetry = TelemetryJson(Snapshot());
    const std::string status = StatusJson(Snapshot(), kFacts);
    const Case cases[] = {
        {"GET", "/", false, 200, "text/html; charset=utf-8", page, {{"Cache-Control", "no-cache"}}},
        {"GET", "/?reload=1", false, 200, "text/html; charset=utf-8", page, {{"Cache-Control", "no-cache"}}},
        // A snapshot is stale the moment it is sent.
        {"GET", "/api/telemetry", false, 200, "application/json", telemetry, {{"Cache-Control", "no-store"}}},
        {"GET", "/api/status?ignored=1", false, 200, "application/json", status, {{"Cache-Control", "no-store"}}},
        {"GET", "/ws", false, 426, kText, "426 Upgrade Required\n", {{"Upgrade", "websocket"}}},
        {"GET", "/favicon.ico", false, 404, kText, "404 Not Found\n", {}},
        {"GET", "/../../etc/passwd", false, 404, kText, "404 Not Found\n", {}},  // no file is ever read
        {"GET", "/api/status/", false, 404, kText, "404 Not Found\n", {}},
        {"BREW", "/api/status", false, 405, kText, "405 Method Not Allowed\n", {{"Allow", "GET, HEAD"}}},
        {"POST", "/api/telemetry", false, 405, kText, "405 Method Not Allowed\n", {{"Allow", "GET, HEAD"}}},
        {"DELETE", "/", false, 405, kText, "405 Method Not Allowed\n", {{"Allow", "GET, HEAD"}}},
        {"get", "/", false, 405, kText, "405 Method Not Allowed\n", {{"Allow", "GET, HEAD"}}},  // methods are exact
        {"POST", "/ws", true, 405, kText, "405 Method Not Allowed\n", {{"Allow", "GET, HEAD"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const HttpReply reply = Answer(Head(c.method, c.target, {"localhost"}, {}, c.websocketUpgrade));
        EXPECT_EQ(reply.kind, HttpReply::Kind::kResponse);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, c.contentType);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.contentLength, c.body.size());
        EXPECT_EQ(reply.headers, c.headers);
    }
}

TEST(HttpHandlerTest, ThePageIsWholeAndSelfContained) {
    const HttpReply page = Answer(Head("GET", "/"));
    EXPECT_NE(page.body.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_NE(page.body.find("</html>"), std::string::npos);
    // Nothing fetched from elsewhere.
    EXPECT_EQ(page.body.find("http://"), std::string::npos);
    EXPECT_EQ(page.body.find("https://"), std::string::npos);
    EXPECT_EQ(page.body.find(" src="), std::string::npos);
}

// HEAD gets what GET would, errors included, without the body; its length stays. It never opens
// the stream.
TEST(HttpHandlerTest, HeadGivesTheLengthOnly) {
    const std::vector<HttpRequestHead> gets = {
        Head("GET", "/"),
        Head("GET", "/api/telemetry"),
        Head("GET", "/api/status"),
        Head("GET", "/nowhere"),
        Head("GET", "/ws"),
        Head("GET", "/", {"evil.example"}),
        Head("GET", "/", {"[::1]:35,80"}),
    };
    for (const HttpRequestHead& get : gets) {
        SCOPED_TRACE(get.target + " for " + get.hosts.front());
        HttpRequestHead head = get;
        head.method = "HEAD";
        const HttpReply full = Answer(get);
        const HttpReply reply = Answer(head);
        EXPECT_EQ(reply.kind, HttpReply::Kind::kResponse);
        EXPECT_EQ(reply.status, full.status);
        EXPECT_EQ(reply.contentType, full.contentType);
        EXPECT_EQ(reply.headers, full.headers);
        EXPECT_FALSE(full.body.empty());
        EXPECT_EQ(reply.contentLength, full.body.size());
        EXPECT_TRUE(reply.body.empty());
    }
    const HttpReply upgrade = Answer(Head("HEAD", "/ws", {"localhost"}, {}, true));
    EXPECT_EQ(upgrade.kind, HttpReply::Kind::kResponse);
    EXPECT_EQ(upgrade.status, 426);
}

// Requests that another site's page could make: only those addressed to this computer are
// answered, whatever they ask for; a stream only to the page's own origin or to a program (no
// Origin).
TEST(HttpHandlerTest, AnswersOnlyRequestsAddressedToThisComputer) {
    struct Case {
        const char* what;
        HttpRequestHead head;
        int status;
    };
    const Case cases[] = {
        {"no Host line", Head("GET", "/api/status", {}), 200},
        {"an empty Host", Head("GET", "/api/status", {""}), 200},
        {"this computer's name", Head("GET", "/api/status", {"relay-box.local:35080"}), 200},
        {"another site", Head("GET", "/api/status", {"evil.example"}), 403},
        {"another site, an unknown path", Head("GET", "/nowhere", {"evil.example"}), 403},
        {"another site, another method", Head("BREW", "/", {"evil.example"}), 403},
        {"a Host that is no host", Head("GET", "/api/status", {"[::1]:35,80"}), 400},
        {"two Host lines", Head("GET", "/api/status", {"localhost", "evil.example"}), 400},
        {"the same Host twice", Head("GET", "/api/status", {"localhost", "localhost"}), 400},
        // An Origin matters to the stream only: no other answer can be read by another origin.
        {"another origin, not the stream", Head("GET", "/api/status", {"localhost"}, {"http://evil.example"}), 200},
        {"stream, no Origin", Head("GET", "/ws", {"192.168.1.5:35080"}, {}, true), kStream},
        {"stream, the page's origin", Head("GET", "/ws", {"192.168.1.5:35080"}, {"http://192.168.1.5:35080"}, true),
         kStream},
        {"stream, the page's origin under the computer's name",
         Head("GET", "/ws", {"relay-box.local:35080"}, {"HTTP://Relay-Box.Local:35080"}, true), kStream},
        {"stream, another origin", Head("GET", "/ws", {"192.168.1.5:35080"}, {"http://evil.example:35080"}, true), 403},
        {"stream, two origins",
         Head("GET", "/ws", {"192.168.1.5:35080"}, {"http://192.168.1.5:35080", "http://evil.example"}, true), 403},
        {"stream, the page's origin twice",
         Head("GET", "/ws", {"192.168.1.5:35080"}, {"http://192.168.1.5:35080", "http://192.168.1.5:35080"}, true),
         403},
        {"stream, an Origin and no Host", Head("GET", "/ws", {}, {"http://192.168.1.5:35080"}, true), 403},
        // The page's own origin, but the name is another site's (DNS rebinding): the Host decides.
        {"stream, another site's name and origin",
         Head("GET", "/ws", {"evil.example:35080"}, {"http://evil.example:35080"}, true), 403},
        {"stream, another site's name, no Origin", Head("GET", "/ws", {"evil.example:35080"}, {}, true), 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply reply = Answer(c.head);
        if (c.status == kStream) {
            EXPECT_EQ(reply.kind, HttpReply::Kind::kStream);
        } else {
            EXPECT_EQ(reply.kind, HttpReply::Kind::kResponse);
            EXPECT_EQ(reply.status, c.status);
        }
        ExpectNoCorsHeaders(reply);
    }
}

// The short answers of errors, the connection's own included (400, 408, 413, 431, 503).
TEST(HttpHandlerTest, ErrorRepliesSayTheirStatus) {
    struct Case {
        int status;
        const char* body;
    };
    const Case cases[] = {
        {400, "400 Bad Request\n"},         {403, "403 Forbidden\n"},
        {404, "404 Not Found\n"},           {405, "405 Method Not Allowed\n"},
        {408, "408 Request Timeout\n"},     {413, "413 Content Too Large\n"},
        {426, "426 Upgrade Required\n"},    {431, "431 Request Header Fields Too Large\n"},
        {503, "503 Service Unavailable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const HttpReply reply = HttpErrorReply(c.status);
        EXPECT_EQ(reply.kind, HttpReply::Kind::kResponse);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, kText);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.contentLength, reply.body.size());
        // The methods there are, where a method is refused.
        const Headers allow = {{"Allow", "GET, HEAD"}};
        EXPECT_EQ(reply.headers, c.status == 405 ? allow : Headers());
    }
    EXPECT_EQ(HttpReasonPhrase(200), "OK");
    EXPECT_EQ(HttpReasonPhrase(418), "");
}

}  // namespace
