// The web front end's server on real loopback sockets: the API as an HTTP client sees it, the
// live stream as a WebSocket client sees it, and what the server does with bad or hostile input.
// The server runs in the test process on a port the system chooses; the test publishes the
// snapshots itself, as the relay's loop does.

#include "web/web_server.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encode_frames.h"
#include "support/loopback_peer.h"
#include "support/telemetry_record_builder.h"
#include "telemetry_fields.h"
#include "telemetry_record.h"
#include "web/qr_code.h"
#include "web/qr_code_svg.h"
#include "web/relay_snapshot.h"
#include "web/snapshot_slot.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Quibs::Testing::LoopbackPeer;
using Quibs::Testing::TelemetryRecordBuilder;

constexpr auto kWait = std::chrono::seconds(10);  // generous bound on anything that should be quick

RelaySnapshot SnapshotOf(const TelemetryRecordBuilder& block, BlockState state = BlockState::kConnected) {
    RelaySnapshot snapshot;
    snapshot.state = state;
    std::copy(block.Bytes().begin(), block.Bytes().end(), snapshot.block.begin());
    snapshot.dashboardAddresses = {"192.168.1.5:51234", "192.168.1.7:40000"};
    snapshot.framesSent = 17;
    snapshot.unixMs = 1'700'000'000'000;
    return snapshot;
}

struct HttpResult {
    bool ok = false;
    unsigned status = 0;
    std::string body;
    std::string contentType;
    std::string contentLength;
    std::string allow;
};

// One request on a fresh connection with a real HTTP client, bounded in time.
HttpResult Request(int32_t port, http::verb verb, const std::string& target) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    beast::flat_buffer buffer;
    http::request<http::empty_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.keep_alive(false);
    http::response_parser<http::string_body> parser;
    parser.skip(verb == http::verb::head);
    HttpResult result;
    socket.async_connect({asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)},
                         [&](beast::error_code ec) {
                             if (ec)
                                 return;
                             http::async_write(socket, request, [&](beast::error_code wec, size_t) {
                                 if (wec)
                                     return;
                                 http::async_read(socket, buffer, parser,
                                                  [&](beast::error_code rec, size_t) { result.ok = !rec; });
                             });
                         });
    ioc.run_for(kWait);
    if (result.ok) {
        const auto& response = parser.get();
        result.status = response.result_int();
        result.body = response.body();
        result.contentType = std::string(response[http::field::content_type]);
        result.contentLength = std::string(response[http::field::content_length]);
        result.allow = std::string(response[http::field::allow]);
    }
    return result;
}

// A client of the live stream, every wait bounded.
class StreamClient {
  public:
    bool Connect(int32_t port) {
        bool done = false;
        beast::get_lowest_layer(ws_).async_connect(
            {asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)}, [&](beast::error_code ec) {
                if (ec)
                    return;
                ws_.async_handshake("127.0.0.1", "/ws", [&](beast::error_code hec) { done = !hec; });
            });
        Run();
        return done;
    }

    // The next message, parsed; nothing when none came within kWait or the stream ended.
    std::optional<nlohmann::json> Next() {
        std::optional<nlohmann::json> message;
        buffer_.clear();
        ws_.async_read(buffer_, [&](beast::error_code ec, size_t) {
            if (!ec)
                message = nlohmann::json::parse(beast::buffers_to_string(buffer_.data()));
        });
        Run();
        return message;
    }

    // Messages until one satisfies accept; nothing when the stream stops before.
    template <typename Accept>
    std::optional<nlohmann::json> NextWhere(Accept accept) {
        const auto deadline = Clock::now() + kWait;
        while (Clock::now() < deadline) {
            std::optional<nlohmann::json> message = Next();
            if (!message)
                return std::nullopt;
            if (accept(*message))
                return message;
        }
        return std::nullopt;
    }

  private:
    void Run() {
        ioc_.restart();
        ioc_.run_for(kWait);
        if (!ioc_.stopped()) {  // timed out: abandon what is pending
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).close(ignored);
            ioc_.restart();
            ioc_.run_for(std::chrono::seconds(1));
        }
    }

    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_{ioc_};
    beast::flat_buffer buffer_;
};

// The other end has closed (or reset) the connection, whether or not unread bytes wait before
// the end: the stalled client must not read, or it would no longer be stalled.
bool PeerHungUp(const LoopbackPeer& peer) {
    pollfd fd{static_cast<int>(peer.Handle()), POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<WebServer>(slot_, WebServer::Options{0, 35000, "9.9.9", ""});
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        port_ = server_->Port();
        ASSERT_GT(port_, 0);
    }

    SnapshotSlot slot_;
    std::unique_ptr<WebServer> server_;
    int32_t port_ = 0;
};

TEST_F(WebServerTest, TelemetryValuesAreTheOnesTheDashboardFramesCarry) {
    TelemetryRecordBuilder block;
    block.Ready()
        .Set("speed", 27.7)
        .Set("gear", 6)
        .Set("rpm", 1450.9)
        .Set("steering", -0.5)
        .Set("throttle", 0.999)
        .Set("speed_limit", 80)
        .Set("air_pressure", 100)
        .Set("oil_temp", 91.25)
        .Set("water_temp", -41.5)
        .Set("battery", 24.35)
        .Set("parking_brake", 1)
        .Set("odometer", 3'000'000'000.0)
        .Set("wear_engine", 0.25)
        .Set("fuel", 512.7)
        .Set("fuel_capacity", 1000.5)
        .Set("fuel_range", 2100);
    slot_.Publish(SnapshotOf(block));

    const HttpResult result = Request(port_, http::verb::get, "/api/telemetry");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.status, 200u);
    EXPECT_EQ(result.contentType, "application/json");
    const nlohmann::json doc = nlohmann::json::parse(result.body);
    EXPECT_EQ(doc["state"], "connected");
    EXPECT_EQ(doc["timestamp_ms"], 1'700'000'000'000);
    const nlohmann::json& t = doc["telemetry"];

    // Each value read back from the frames the encoder makes of the same block.
    const auto frames = EncodeFrames(TelemetryRecord(block.Data()));
    const auto u16 = [&](size_t frame, int at) {
        return frames[frame].data[at] | frames[frame].data[at + 1] << 8;
    };
    EXPECT_DOUBLE_EQ(t["speed"].get<double>(), u16(4, 0) / 10.0);
    EXPECT_DOUBLE_EQ(t["speed"].get<double>(), 99.7);  // 27.7 m/s, truncated to tenths of km/h
    EXPECT_EQ(t["gear"], frames[1].data[7] - 1);
    EXPECT_EQ(t["gear"], 6);
    EXPECT_EQ(t["rpm"], u16(4, 2));
    EXPECT_EQ(t["rpm"], 1450);
    EXPECT_DOUBLE_EQ(t["steering"].get<double>(), -0.5);
    EXPECT_DOUBLE_EQ(t["throttle"].get<double>(), frames[1].data[2] / 2.0);
    EXPECT_DOUBLE_EQ(t["throttle"].get<double>(), 99.5);  // 199 half-percent steps, not rounded up
    EXPECT_EQ(doc["units"]["throttle"], "%");
    EXPECT_EQ(t["speed_limit"], 80);
    EXPECT_DOUBLE_EQ(t["air_pressure"].get<double>(), u16(3, 0) / 10.0);
    EXPECT_DOUBLE_EQ(t["air_pressure"].get<double>(), 6.8);
    EXPECT_DOUBLE_EQ(t["oil_temp"].get<double>(), 91.2);
    EXPECT_EQ(t["water_temp"], -41);  // T(-41.5 + 40) = -1, sent as 0xFFFF
    EXPECT_DOUBLE_EQ(t["battery"].get<double>(), u16(1, 0) / 10.0);
    EXPECT_EQ(t["parking_brake"], true);
    EXPECT_EQ(t["motor_brake"], false);
    EXPECT_EQ(t["odometer"], 3'000'000'000u);
    EXPECT_DOUBLE_EQ(t["wear_engine"].get<double>(), 25.0);
    EXPECT_EQ(t["fuel"], 512);
    EXPECT_DOUBLE_EQ(t["fuel_level"].get<double>(), frames[1].data[5] / 2.0);  // fuel ÷ capacity
    EXPECT_DOUBLE_EQ(t["fuel_capacity"].get<double>(), 1000.5);  // no frame carries it: the block's
    EXPECT_EQ(t["fuel_range"], 2100);
    EXPECT_EQ(doc["units"]["speed"], "km/h");
    // Every field of the table is there, and every value has its unit entry.
    for (const TelemetryField& field : kTelemetryFields)
        EXPECT_TRUE(t.contains(field.name)) << field.name;
    for (const auto& [name, value] : t.items())
        EXPECT_TRUE(doc["units"].contains(name)) << name;
}

TEST_F(WebServerTest, StatusAndStatesAsPublished) {
    slot_.Publish(SnapshotOf(TelemetryRecordBuilder(), BlockState::kNotReady));
    const HttpResult status = Request(port_, http::verb::get, "/api/status?ignored=1");
    ASSERT_TRUE(status.ok);
    const nlohmann::json doc = nlohmann::json::parse(status.body);
    EXPECT_EQ(doc["version"], "9.9.9");
    EXPECT_EQ(doc["web_port"], port_);
    EXPECT_EQ(doc["dashboard_port"], 35000);
    EXPECT_EQ(doc["dashboards"], 2);
    EXPECT_EQ(doc["dashboard_addresses"], nlohmann::json({"192.168.1.5:51234", "192.168.1.7:40000"}));
    EXPECT_EQ(doc["frames_sent"], 17);
    EXPECT_EQ(doc["state"], "not_ready");
    EXPECT_GE(doc["uptime_s"].get<int>(), 0);

    slot_.Publish(RelaySnapshot{});  // waiting: no values at all
    const nlohmann::json waiting =
        nlohmann::json::parse(Request(port_, http::verb::get, "/api/telemetry").body);
    EXPECT_EQ(waiting["state"], "waiting");
    EXPECT_TRUE(waiting["telemetry"].is_null());
}

TEST_F(WebServerTest, PageIsServedWholeAndHeadGivesItsLengthOnly) {
    const HttpResult page = Request(port_, http::verb::get, "/");
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_NE(page.body.find("</html>"), std::string::npos);
    // Self-contained: nothing fetched from elsewhere.
    EXPECT_EQ(page.body.find("http://"), std::string::npos);
    EXPECT_EQ(page.body.find("https://"), std::string::npos);
    EXPECT_EQ(page.body.find(" src="), std::string::npos);

    const HttpResult head = Request(port_, http::verb::head, "/");
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.contentLength, std::to_string(page.body.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(WebServerTest, StreamSendsTheNewestSnapshotAndEachChange) {
    TelemetryRecordBuilder block;
    block.Ready().Set("speed", 27.7).Set("gear", 6);
    slot_.Publish(SnapshotOf(block));

    StreamClient client;
    ASSERT_TRUE(client.Connect(port_));
    std::optional<nlohmann::json> first = client.Next();
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ((*first)["telemetry"]["telemetry"]["speed"].get<double>(), 99.7);
    EXPECT_EQ((*first)["status"]["version"], "9.9.9");

    // One publication, as one poll of the relay makes it, reaches the client.
    block.Set("gear", 7);
    slot_.Publish(SnapshotOf(block));
    std::optional<nlohmann::json> next = client.Next();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["telemetry"]["telemetry"]["gear"], 7);

    // An unchanged block is not published again, so nothing more is sent for it; the next
    // change is the next message.
    EXPECT_FALSE(slot_.Publish(SnapshotOf(block)));
    block.Set("gear", 8);
    slot_.Publish(SnapshotOf(block));
    next = client.Next();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["telemetry"]["telemetry"]["gear"], 8);
}

// Bytes that are no HTTP at all (a TLS record's start, a zero byte, text).
constexpr char kGarbage[] = "\x16\x03\x01\x02\x00 not http at all\r\n\r\n";

// Bad input: what each gets, and that the connection is then closed.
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
    // Receive returns when the server closes; a slow head needs the server's whole head time.
    const auto bytes = peer.Receive(1 << 16, (WebServer::HeadTimeoutSeconds + 10) * 1000);
    const std::string answer(bytes.begin(), bytes.end());
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_TRUE(peer.WaitClosed(5000));
    // The server still answers others.
    EXPECT_EQ(Request(port_, http::verb::get, "/api/status").status, 200u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerBadInputTest,
    ::testing::Values(
        BadInputCase{"Garbage", std::string(kGarbage, sizeof kGarbage - 1), "HTTP/1.1 400 Bad Request"},
        BadInputCase{"OversizedHead",
                     "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(WebServer::MaxHeadBytes, 'a') +
                         "\r\n\r\n",
                     "HTTP/1.1 431 Request Header Fields Too Large"},
        BadInputCase{"SlowHead",
                     "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Slow: ", "HTTP/1.1 408 Request Timeout"},
        BadInputCase{"UnknownMethod", "BREW /api/status HTTP/1.1\r\nHost: x\r\n\r\n",
                     "HTTP/1.1 405 Method Not Allowed"},
        BadInputCase{"WriteMethod", "POST /api/telemetry HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}",
                     "HTTP/1.1 405 Method Not Allowed"},
        BadInputCase{"UnknownPath", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
        BadInputCase{"PathOutOfTheTree", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n",
                     "HTTP/1.1 404 Not Found"},
        BadInputCase{"StreamWithoutUpgrade", "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n",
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
    const auto deadline = Clock::now() + kWait;
    HttpResult result;
    while (Clock::now() < deadline &&
           (result = Request(port_, http::verb::get, "/api/status")).status != 200u) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result.status, 200u);
}

TEST_F(WebServerTest, ABrowserThatNeverReadsDelaysNoPublicationAndIsDropped) {
    // A stream client that completes the handshake and then reads nothing more, with a small
    // receive buffer so that its socket fills quickly.
    LoopbackPeer stalled;
    ASSERT_TRUE(stalled.Open());
    ASSERT_TRUE(stalled.SetReceiveBuffer(4096));
    ASSERT_TRUE(stalled.Connect(port_));
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_TRUE(stalled.SendAll(upgrade.data(), static_cast<int>(upgrade.size())));
    const auto switching = stalled.Receive(12, 10'000);
    ASSERT_EQ(std::string(switching.begin(), switching.end()), "HTTP/1.1 101");

    // Another browser that reads all the time, on a thread of its own: the gears it saw.
    std::atomic<int32_t> newestSeen{0};
    std::atomic<bool> watching{true};
    std::atomic<bool> watcherConnected{false};
    std::thread watcher([&] {
        StreamClient client;
        watcherConnected = client.Connect(port_);
        while (watcherConnected && watching.load()) {
            const std::optional<nlohmann::json> message = client.Next();
            if (!message)
                break;
            const nlohmann::json& values = (*message)["telemetry"]["telemetry"];
            if (values.is_object())
                newestSeen = values["gear"].get<int32_t>();
        }
    });

    // The relay's pace: a changed block every 50 ms. Publishing never waits for a browser, so
    // each call returns at once (bounded here far above what it takes).
    TelemetryRecordBuilder block;
    block.Ready();
    Clock::duration slowest{};
    const auto until = Clock::now() + std::chrono::seconds(3 * WebServer::WriteTimeoutSeconds);
    int32_t gear = 0;
    bool dropped = false;
    while (Clock::now() < until && !dropped) {
        block.Set("gear", ++gear);
        const auto before = Clock::now();
        slot_.Publish(SnapshotOf(block));
        slowest = std::max(slowest, Clock::now() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Ended once its socket stayed full for the write time-out.
        dropped = PeerHungUp(stalled);
    }
    EXPECT_LT(slowest, std::chrono::seconds(1));
    EXPECT_TRUE(dropped) << "the stalled stream was never closed";

    // Meanwhile the reading browser kept up: it gets the newest gear.
    const auto deadline = Clock::now() + kWait;
    while (newestSeen.load() != gear && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    watching = false;
    const int32_t newest = newestSeen.load();
    block.Set("gear", gear + 1);  // one more message, so that the watcher's read returns
    slot_.Publish(SnapshotOf(block));
    watcher.join();
    EXPECT_TRUE(watcherConnected.load());
    EXPECT_EQ(newest, gear);
}

// A browser on this computer (here over loopback) gets the QR code of the page's LAN address;
// a relay that has none serves no code.
TEST(WebServerQrCode, ThisComputerGetsTheCodeOfTheLanAddress) {
    SnapshotSlot slot;
    const std::string url = "http://10.77.0.5:35080/";
    WebServer server(slot, WebServer::Options{0, 35000, "x", url});
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const HttpResult code = Request(server.Port(), http::verb::get, "/qr.svg");
    ASSERT_TRUE(code.ok);
    EXPECT_EQ(code.status, 200u);
    EXPECT_EQ(code.contentType, "image/svg+xml");
    EXPECT_EQ(code.body, QrCodeSvg(*QrCode::Encode(url)));

    WebServer without(slot, WebServer::Options{0, 35000, "x", ""});
    ASSERT_TRUE(without.Start(&error)) << error;
    const HttpResult none = Request(without.Port(), http::verb::get, "/qr.svg");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.status, 404u);
}

TEST(WebServerStart, APortInUseIsReportedAndNothingRuns) {
    SnapshotSlot slot;
    WebServer first(slot, WebServer::Options{0, 35000, "x", ""});
    std::string error;
    ASSERT_TRUE(first.Start(&error));
    WebServer second(slot, WebServer::Options{first.Port(), 35000, "x", ""});
    EXPECT_FALSE(second.Start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(second.Port(), 0);
}

}  // namespace
