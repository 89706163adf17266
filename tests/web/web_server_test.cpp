// The web front end's server on real loopback sockets: how it reads what clients send (heads,
// limits, bad and hostile input), that each route and the Host and Origin checks are wired to the
// requests it reads, its connection and time limits, and its start. The server runs in the test
// process on a port the system chooses; the test publishes the snapshots itself, as the relay's
// loop does. The live stream and the server's stop are web_server_stream_test.cpp's; what the
// answers hold is tested without a server: http_handler_test.cpp, host_check_test.cpp and
// snapshot_json_test.cpp.

#include "web/web_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_name.h"
#include "support/loopback_peer.h"
#include "support/telemetry_record_builder.h"
#include "support/test_snapshot.h"
#include "support/wait_until.h"
#include "support/web_client.h"
#include "web/dashboard_page.h"
#include "web/qr_code.h"
#include "web/qr_code_svg.h"
#include "web/relay_snapshot.h"
#include "web/snapshot_json.h"
#include "web/snapshot_slot.h"
#include "web/web_server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Testing::kHostName;
using Quibs::Testing::kSwitching;
using Quibs::Testing::kUpgradeLines;
using Quibs::Testing::kWaitMs;
using Quibs::Testing::LoopbackPeer;
using Quibs::Testing::PeerHungUp;
using Quibs::Testing::ReceiveHead;
using Quibs::Testing::StatusLine;
using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::TestSnapshot;
using Quibs::Testing::WaitUntil;
using Quibs::Testing::WebClient;
using Quibs::Testing::WebServerShortLimitsTest;
using Quibs::Testing::WebServerTest;
using std::chrono::milliseconds;

// The descriptors this process has open.
size_t OpenDescriptors() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// The API answers from the newest snapshot published and from the server's own figures.
TEST_F(WebServerTest, TheApiAnswersFromTheNewestSnapshot) {
    TelemetryRecordBuilder block;
    block.Ready().Set("speed", 27.7).Set("gear", 6);
    slot_.Publish(TestSnapshot(block));
    const WebClient client(port_);
    const WebClient::Answer telemetry = client.Get("/api/telemetry");
    ASSERT_TRUE(telemetry.ok);
    EXPECT_EQ(telemetry.status, 200u);
    EXPECT_EQ(telemetry.contentType, "application/json");
    EXPECT_EQ(telemetry.body, TelemetryJson(*slot_.Latest()));

    slot_.Publish(TestSnapshot(TelemetryRecordBuilder(), BlockState::kNotReady));
    const WebClient::Answer status = client.Get("/api/status?ignored=1");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.status, 200u);
    EXPECT_EQ(status.contentType, "application/json");
    const nlohmann::json doc = nlohmann::json::parse(status.body);
    EXPECT_EQ(doc["version"], "9.9.9");
    EXPECT_EQ(doc["web_port"], port_);
    EXPECT_EQ(doc["dashboard_port"], 35000);
    EXPECT_GE(doc["uptime_s"].get<int>(), 0);
    EXPECT_EQ(doc["dashboards"], 2);
    EXPECT_EQ(doc["state"], "not_ready");

    slot_.Publish(RelaySnapshot{});  // waiting: no values at all
    const nlohmann::json waiting = nlohmann::json::parse(client.Get("/api/telemetry").body);
    EXPECT_EQ(waiting["state"], "waiting");
    EXPECT_TRUE(waiting["telemetry"].is_null());
}

TEST_F(WebServerTest, PageIsServedWholeAndHeadGivesItsLengthOnly) {
    const WebClient client(port_);
    const WebClient::Answer page = client.Get("/");
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(page.body, DashboardPage());

    const WebClient::Answer head = client.Request("HEAD", "/");
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.contentLength, std::to_string(page.body.size()));
    EXPECT_TRUE(head.body.empty());
}

// Bytes that are no HTTP at all (a TLS record's start, a zero byte, text).
constexpr char kGarbage[] = "\x16\x03\x01\x02\x00 not http at all\r\n\r\n";

// Bad input: what each gets, and that the connection is then closed. One case for each way the
// server comes to an error (the statuses of every other request are http_handler_test.cpp's).
struct BadInputCase {
    const char* name;
    std::string request;  // sent at once
    const char* statusLine;
};

class WebServerBadInputTest : public WebServerTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(WebServerBadInputTest, AnswersWithItsErrorAndCloses) {
    const BadInputCase& c = GetParam();
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port_));
    ASSERT_TRUE(peer.SendAll(c.request.data(), static_cast<int>(c.request.size())));
    // Receive returns when the server closes.
    const auto bytes = peer.Receive(1 << 16, kWaitMs);
    const std::string answer(bytes.begin(), bytes.end());
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    if (c.request.rfind("HEAD ", 0) == 0) {
        // The head alone, whatever the error.
        EXPECT_EQ(answer.find("\r\n\r\n") + 4, answer.size()) << answer;
    }
    EXPECT_TRUE(peer.WaitClosed(5000));
    // The server still answers others.
    EXPECT_EQ(WebClient(port_).Get("/api/status").status, 200u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerBadInputTest,
    ::testing::Values(
        BadInputCase{"Garbage", std::string(kGarbage, sizeof kGarbage - 1), "HTTP/1.1 400 Bad Request"},
        BadInputCase{
            "OversizedHead",
            "GET / HTTP/1.1\r\nHost: localhost\r\nX-Filler: " + std::string(WebServer::MaxHeadBytes, 'a') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
        BadInputCase{"HeadFromOtherSite", "HEAD / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        BadInputCase{"TwoHosts", "GET /api/status HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
                     "HTTP/1.1 400 Bad Request"},
        BadInputCase{"UnknownMethod", "BREW /api/status HTTP/1.1\r\nHost: localhost\r\n\r\n",
                     "HTTP/1.1 405 Method Not Allowed"},
        BadInputCase{"WriteMethod", "POST /api/telemetry HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}",
                     "HTTP/1.1 405 Method Not Allowed"},
        BadInputCase{"UnknownPath", "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 404 Not Found"},
        BadInputCase{"StreamWithoutUpgrade", "GET /ws HTTP/1.1\r\nHost: localhost\r\n\r\n",
                     "HTTP/1.1 426 Upgrade Required"}),
    [](const ::testing::TestParamInfo<BadInputCase>& param) { return std::string(param.param.name); });

TEST_F(WebServerTest, SeventeenthConnectionIsRefusedAndAPlaceFreesWhenOneCloses) {
    // Sixteen connections that each hold a place with half a request head.
    std::vector<LoopbackPeer> held(WebServer::MaxConnections);
    const std::string half = "GET / HTTP/1.1\r\n";
    for (LoopbackPeer& peer : held) {
        ASSERT_TRUE(peer.Connect(port_));
        ASSERT_TRUE(peer.SendAll(half.data(), static_cast<int>(half.size())));
    }
    LoopbackPeer extra;
    ASSERT_TRUE(extra.Connect(port_));
    const auto bytes = extra.Receive(1 << 16, 10'000);
    const std::string answer(bytes.begin(), bytes.end());
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 503 Service Unavailable") << answer;

    // One place freed: a new client is served (the server notices the close soon after).
    held.front().Close();
    EXPECT_TRUE(WaitUntil([&] { return WebClient(port_).Get("/api/status").status == 200u; }, milliseconds(kWaitMs),
                          milliseconds(20)));
}

// What each time limit does, on a server whose limits are short: the connection gets its answer
// (if any) and is ended, never before the limit has passed.
struct TimeLimitCase {
    const char* name;
    // What the client sends at once; for a stream, the upgrade, and it then reads nothing.
    std::string request;
    milliseconds limit;
    // The answer heads the client reads before the end: a 200 (keep-alive), then a 408.
    std::vector<std::string> statusLines;
};

class WebServerTimeLimitTest : public WebServerShortLimitsTest, public ::testing::WithParamInterface<TimeLimitCase> {};

TEST_P(WebServerTimeLimitTest, EndsTheConnectionOnceItsLimitHasPassed) {
    const TimeLimitCase& c = GetParam();
    const auto before = Clock::now();
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port_));
    ASSERT_TRUE(peer.SendAll(c.request.data(), static_cast<int>(c.request.size())));
    for (const std::string& statusLine : c.statusLines) {
        EXPECT_EQ(StatusLine(ReceiveHead(peer)), statusLine);
    }
    if (c.statusLines.empty()) {
        // A stream: it hears nothing back, not even its pings answered.
        EXPECT_TRUE(WaitUntil([&] { return PeerHungUp(peer); }, milliseconds(kWaitMs)));
    } else {
        EXPECT_TRUE(peer.WaitClosed(kWaitMs));
    }
    EXPECT_GE(Clock::now() - before, c.limit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerTimeLimitTest,
    ::testing::Values(TimeLimitCase{"SlowHead",
                                    "GET /api/status HTTP/1.1\r\nHost: localhost\r\nX-Slow: ",
                                    WebServerShortLimitsTest::kHeadTimeout,
                                    {"HTTP/1.1 408 Request Timeout"}},
                      TimeLimitCase{"IdleKeepAlive",
                                    "HEAD /api/status HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                    WebServerShortLimitsTest::kHeadTimeout,
                                    {"HTTP/1.1 200 OK", "HTTP/1.1 408 Request Timeout"}},
                      TimeLimitCase{"SilentStream",
                                    std::string("GET /ws HTTP/1.1\r\nHost: localhost\r\n") + kUpgradeLines + "\r\n",
                                    WebServerShortLimitsTest::kStreamIdleTimeout,
                                    {}}),
    [](const ::testing::TestParamInfo<TimeLimitCase>& param) { return std::string(param.param.name); });

// Requests that another site's page could make: only those addressed to this computer, by an
// address or one of its own names (the ones it was told and the system's, below), are answered,
// with the request's own version. Which values name this computer is host_check_test.cpp's.
struct HostCase {
    const char* name;
    std::optional<std::string> host;  // none: no Host line at all
    const char* version;
    const char* statusLine;
};

class WebServerHostTest : public WebServerTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(WebServerHostTest, AnswersOnlyRequestsAddressedToThisComputer) {
    const HostCase& c = GetParam();
    std::string request = std::string("GET /api/status ") + c.version + "\r\n";
    if (c.host) request += "Host: " + *c.host + "\r\n";
    request += "Connection: close\r\n\r\n";
    const std::string answer = AnswerHead(request);
    EXPECT_EQ(StatusLine(answer), c.statusLine) << answer;
    // No page of another origin is ever let read an answer.
    EXPECT_EQ(answer.find("Access-Control"), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerHostTest,
    ::testing::Values(HostCase{"Localhost", "localhost", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"OwnName", kHostName, "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"OwnNameUnderLocal", "relay-box.local", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"Empty", "", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"NoneHttp10", std::nullopt, "HTTP/1.0", "HTTP/1.0 200 OK"},
                      HostCase{"NoneHttp11", std::nullopt, "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"OtherSite", "evil.example", "HTTP/1.1", "HTTP/1.1 403 Forbidden"},
                      HostCase{"OtherSiteHttp10", "evil.example", "HTTP/1.0", "HTTP/1.0 403 Forbidden"},
                      HostCase{"PortOutOfRange", "127.0.0.1:65536", "HTTP/1.1", "HTTP/1.1 400 Bad Request"}),
    [](const ::testing::TestParamInfo<HostCase>& param) { return std::string(param.param.name); });

// The name the network's responder holds for the computer, which may be none of its own
// ("relay-box-2.local" where another computer has "relay-box"), is answered from the moment the
// server is told it, and no longer once the responder holds another or none. The stream's
// upgrade from a page opened under it is the page's own. How such names compare is
// host_check_test.cpp's.
TEST_F(WebServerTest, AnswersTheNameTheResponderHoldsNow) {
    struct Step {
        const char* localName;  // told to the server before the requests
        const char* host;
        const char* statusLine;
    };
    const Step steps[] = {
        {"", "relay-box-2.local", "HTTP/1.1 403 Forbidden"},
        {"relay-box-2.local", "relay-box-2.local", "HTTP/1.1 200 OK"},
        {"relay-box-3.local", "relay-box-2.local", "HTTP/1.1 403 Forbidden"},
        {"relay-box-3.local", "relay-box-3.local", "HTTP/1.1 200 OK"},
        {"", "relay-box-3.local", "HTTP/1.1 403 Forbidden"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.localName) + " / " + step.host);
        server_->SetLocalName(step.localName);
        EXPECT_EQ(StatusLine(AnswerHead(std::string("GET /api/status HTTP/1.1\r\nHost: ") + step.host +
                                        "\r\nConnection: close\r\n\r\n")),
                  step.statusLine);
    }
    server_->SetLocalName("relay-box-2.local");
    EXPECT_EQ(StatusLine(AnswerHead("GET /ws HTTP/1.1\r\nHost: relay-box-2.local:35080\r\nOrigin: "
                                    "http://relay-box-2.local:35080\r\n" +
                                    std::string(kUpgradeLines) + "\r\n")),
              "HTTP/1.1 101 Switching Protocols");
}

TEST(WebServerHostName, IsTheSystemsWhenNoneIsGiven) {
    const std::string name = Quibs::Platform::HostName();
    ASSERT_FALSE(name.empty());
    SnapshotSlot slot;
    WebServer server(slot, WebServer::Options(0, 35000, "x"));
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    for (const std::string& host : {name, name.substr(0, name.find('.')) + ".local:35080"}) {
        LoopbackPeer peer;
        ASSERT_TRUE(peer.Connect(server.Port()));
        const std::string request = "GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        ASSERT_TRUE(peer.SendAll(request.data(), static_cast<int>(request.size())));
        EXPECT_EQ(StatusLine(ReceiveHead(peer)), "HTTP/1.1 200 OK") << host;
    }
}

// The live stream's upgrade: a browser's page of this server, or a program (no Origin), gets the
// stream; a page of any other origin gets 403. Which origins are the page's own is
// host_check_test.cpp's, and what the handler makes of them http_handler_test.cpp's.
struct OriginCase {
    const char* name;
    std::string host;
    std::vector<std::string> origins;  // one Origin line each
    const char* statusLine;
};

class WebServerOriginTest : public WebServerTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(WebServerOriginTest, StreamsOnlyToThePagesOwnOrigin) {
    const OriginCase& c = GetParam();
    std::string request = "GET /ws HTTP/1.1\r\nHost: " + c.host + "\r\n";
    for (const std::string& origin : c.origins) request += "Origin: " + origin + "\r\n";
    request += std::string(kUpgradeLines) + "\r\n";
    const std::string answer = AnswerHead(request);
    EXPECT_EQ(StatusLine(answer), c.statusLine) << answer;
    EXPECT_EQ(answer.find("Access-Control"), std::string::npos) << answer;
}

constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden";

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerOriginTest,
    ::testing::Values(
        OriginCase{"NoOrigin", "192.168.1.5:35080", {}, kSwitching},
        OriginCase{"Matching", "192.168.1.5:35080", {"http://192.168.1.5:35080"}, kSwitching},
        OriginCase{"OtherHost", "192.168.1.5:35080", {"http://evil.example:35080"}, kForbidden},
        OriginCase{"TwoOrigins", "192.168.1.5:35080", {"http://192.168.1.5:35080", "http://evil.example"}, kForbidden},
        OriginCase{"ReboundName", "evil.example:35080", {"http://evil.example:35080"}, kForbidden}),
    [](const ::testing::TestParamInfo<OriginCase>& param) { return std::string(param.param.name); });

// The head limit counts the whole head: request line, header lines and the empty line.
struct HeadLimitCase {
    const char* name;
    size_t targetBytes;  // of the request target, which the request line carries
    size_t headBytes;
    const char* statusLine;
};

class WebServerHeadLimitTest : public WebServerTest, public ::testing::WithParamInterface<HeadLimitCase> {};

TEST_P(WebServerHeadLimitTest, HoldsTheWholeHeadToMaxHeadBytes) {
    const HeadLimitCase& c = GetParam();
    const std::string line = "GET /api/status?" + std::string(c.targetBytes, 'q') + " HTTP/1.1\r\n";
    const std::string fields = "Host: localhost\r\nConnection: close\r\nX-Filler: ";
    const std::string end = "\r\n\r\n";
    ASSERT_LT(line.size() + fields.size() + end.size(), c.headBytes);
    const std::string head =
        line + fields + std::string(c.headBytes - line.size() - fields.size() - end.size(), 'f') + end;
    ASSERT_EQ(head.size(), c.headBytes);

    // Sent in two pieces, the second one the head's last two bytes: the count goes across reads.
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port_));
    const int one = 1;
    ::setsockopt(static_cast<int>(peer.Handle()), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ASSERT_TRUE(peer.SendAll(head.data(), static_cast<int>(head.size() - 2)));
    ASSERT_TRUE(peer.SendAll(head.data() + head.size() - 2, 2));
    EXPECT_EQ(StatusLine(ReceiveHead(peer)), c.statusLine);
    EXPECT_TRUE(peer.WaitClosed(kWaitMs));
}

constexpr char kOk[] = "HTTP/1.1 200 OK";
constexpr char kTooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large";

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerHeadLimitTest,
    ::testing::Values(HeadLimitCase{"ShortLineAtTheLimit", 0, WebServer::MaxHeadBytes, kOk},
                      HeadLimitCase{"ShortLineOverTheLimit", 0, WebServer::MaxHeadBytes + 1, kTooLarge},
                      HeadLimitCase{"LongLineAtTheLimit", 4000, WebServer::MaxHeadBytes, kOk},
                      HeadLimitCase{"LongLineOverTheLimit", 4000, WebServer::MaxHeadBytes + 1, kTooLarge},
                      HeadLimitCase{"LongLineFarOverTheLimit", 4000, WebServer::MaxHeadBytes + 600, kTooLarge}),
    [](const ::testing::TestParamInfo<HeadLimitCase>& param) { return std::string(param.param.name); });

TEST_F(WebServerTest, EveryConnectionBeyondTheLimitGetsItsAnswerAndNothingStays) {
    // Sixteen connections hold every place with half a request head.
    std::vector<LoopbackPeer> held(WebServer::MaxConnections);
    const std::string half = "GET / HTTP/1.1\r\n";
    for (LoopbackPeer& peer : held) {
        ASSERT_TRUE(peer.Connect(port_));
        ASSERT_TRUE(peer.SendAll(half.data(), static_cast<int>(half.size())));
    }
    const std::string refusal = AnswerHead("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(StatusLine(refusal), "HTTP/1.1 503 Service Unavailable");
    const size_t descriptorsBefore = OpenDescriptors();

    // A flood: many more connections than the server lets linger, all opened before any sends,
    // then each sends its request and reads.
    constexpr size_t kFlood = 300;
    std::vector<LoopbackPeer> flood(kFlood);
    for (LoopbackPeer& peer : flood) {
        ASSERT_TRUE(peer.Connect(port_));
    }
    const std::string request = "GET /api/status HTTP/1.1\r\nHost: localhost\r\n\r\n";
    size_t answered = 0;
    for (LoopbackPeer& peer : flood) {
        peer.SendAll(request.data(), static_cast<int>(request.size()));
        // The same answer whether the connection lingers or not.
        answered += ReceiveHead(peer) == refusal ? 1 : 0;
    }
    EXPECT_EQ(answered, kFlood);
    flood.clear();

    // Nothing of the flood stays on the server's side; the held places are still held.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= descriptorsBefore; },
                          milliseconds(Quibs::Testing::LoadedWaitMs), milliseconds(20)))
        << OpenDescriptors() << " descriptors, " << descriptorsBefore << " before the flood";
    held.clear();
    EXPECT_TRUE(WaitUntil([&] { return WebClient(port_).Get("/api/status").status == 200u; }, milliseconds(kWaitMs),
                          milliseconds(20)));
}

WebServer::Options QrOptions(const std::string& lanUrl) {
    WebServer::Options options(0, 35000, "x");
    options.lanUrl = lanUrl;
    return options;
}

// A browser on this computer (here over loopback) gets the QR code of the page's LAN address.
// Who else gets it (nobody) is qr_code_test.cpp's.
TEST(WebServerQrCode, ThisComputerGetsTheCodeOfTheLanAddress) {
    SnapshotSlot slot;
    const std::string url = "http://10.77.0.5:35080/";
    WebServer server(slot, QrOptions(url));
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const WebClient::Answer code = WebClient(server.Port()).Get("/qr.svg");
    ASSERT_TRUE(code.ok);
    EXPECT_EQ(code.status, 200u);
    EXPECT_EQ(code.contentType, "image/svg+xml");
    EXPECT_EQ(code.body, QrCodeSvg(*QrCode::Encode(url)));
}

TEST(WebServerStart, APortInUseIsReportedAndNothingRuns) {
    SnapshotSlot slot;
    WebServer first(slot, WebServer::Options(0, 35000, "x"));
    std::string error;
    ASSERT_TRUE(first.Start(&error));
    WebServer second(slot, WebServer::Options(first.Port(), 35000, "x"));
    EXPECT_FALSE(second.Start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(second.Port(), 0);
}

}  // namespace
