// The web front end's server on real loopback sockets: the API as an HTTP client sees it, the
// live stream as a WebSocket client sees it, and what the server does with bad or hostile input.
// The server runs in the test process on a port the system chooses; the test publishes the
// snapshots itself, as the relay's loop does.

#include "web/web_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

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
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/encode_frames.h"
#include "platform/host_name.h"
#include "support/loopback_peer.h"
#include "support/telemetry_record_builder.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_fields.h"
#include "telemetry/telemetry_record.h"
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
using Quibs::Testing::WaitUntil;
using std::chrono::milliseconds;

constexpr auto kWait = std::chrono::seconds(10);  // generous bound on anything that should be quick
constexpr int kWaitMs = 10'000;
// The computer's name as the tests' servers are told it.
constexpr char kHostName[] = "relay-box";
// The upgrade a browser sends for the live stream, without its Host and Origin lines.
constexpr char kUpgradeLines[] =
    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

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
    socket.async_connect({asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)}, [&](beast::error_code ec) {
        if (ec) return;
        http::async_write(socket, request, [&](beast::error_code wec, size_t) {
            if (wec) return;
            http::async_read(socket, buffer, parser, [&](beast::error_code rec, size_t) { result.ok = !rec; });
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
                if (ec) return;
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
            if (!ec) message = nlohmann::json::parse(beast::buffers_to_string(buffer_.data()));
        });
        Run();
        return message;
    }

    // Reads until the stream ends; the code of the close frame the server sent, or nothing when
    // the stream ended without one (a plain end of the connection, an error, no end within kWait).
    std::optional<websocket::close_code> ReadUntilClosed() {
        std::optional<websocket::close_code> code;
        std::function<void()> read = [&] {
            buffer_.clear();
            ws_.async_read(buffer_, [&](beast::error_code ec, size_t) {
                if (!ec) {
                    read();
                } else if (ws_.reason().code != websocket::close_code::none) {
                    code = static_cast<websocket::close_code>(ws_.reason().code);
                }
            });
        };
        read();
        Run();
        return code;
    }

    // Ends the stream as a browser does, with a close frame, waiting for the server's answer.
    bool Close() {
        bool done = false;
        ws_.async_close(websocket::close_code::normal, [&](beast::error_code ec) { done = !ec; });
        Run();
        return done;
    }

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
            kWait, milliseconds(0));
        return settled ? message : std::nullopt;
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

// A raw connection's answer head (up to the empty line), read without waiting for the connection
// to end; what came when the connection ended first.
std::string ReceiveHead(LoopbackPeer& peer) {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && peer.Receive(&c, 1, kWaitMs) == 1) {
        head += c;
    }
    return head;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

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
    const auto u16 = [&](size_t frame, int at) { return frames[frame].data[at] | frames[frame].data[at + 1] << 8; };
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
    EXPECT_DOUBLE_EQ(t["fuel_capacity"].get<double>(), 1000.5);                // no frame carries it: the block's
    EXPECT_EQ(t["fuel_range"], 2100);
    EXPECT_EQ(doc["units"]["speed"], "km/h");
    // Every field of the table is there, and every value has its unit entry.
    for (const TelemetryField& field : kTelemetryFields) EXPECT_TRUE(t.contains(field.name)) << field.name;
    for (const auto& [name, value] : t.items()) EXPECT_TRUE(doc["units"].contains(name)) << name;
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
    EXPECT_EQ(doc["game"], nlohmann::json({{"state", "unknown"}, {"id", nullptr}, {"plugin", nullptr}}))
        << "a block without the relay's plugin's header";

    // The relay's own plugin says what the game is doing.
    RelaySnapshot paused = SnapshotOf(TelemetryRecordBuilder(), BlockState::kConnected);
    paused.game.state = GameState::kPaused;
    paused.game.game = PluginHeader::kAts;
    paused.game.pluginVersion = "2.4.9";
    slot_.Publish(paused);
    const nlohmann::json game = nlohmann::json::parse(Request(port_, http::verb::get, "/api/status").body)["game"];
    EXPECT_EQ(game, nlohmann::json({{"state", "paused"}, {"id", "ats"}, {"plugin", "2.4.9"}}));

    slot_.Publish(RelaySnapshot{});  // waiting: no values at all
    const nlohmann::json waiting = nlohmann::json::parse(Request(port_, http::verb::get, "/api/telemetry").body);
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

TEST_F(WebServerTest, StreamsGetTheNewestAtMostOncePerIntervalAndAlwaysTheLast) {
    constexpr milliseconds kInterval{100};
    WebServer::Options options = TestOptions();
    options.streamInterval = kInterval;
    server_.reset();
    StartServer(options);
    TelemetryRecordBuilder block;
    block.Ready();
    RelaySnapshot snapshot = SnapshotOf(block);
    slot_.Publish(snapshot);
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<StreamClient>());
        ASSERT_TRUE(clients.back()->Connect(port_));
        ASSERT_TRUE(clients.back()->Next());  // the newest at once
    }
    ASSERT_TRUE(WaitUntil([&] { return server_->StreamCount() == clients.size(); }));

    // The block changes as fast as the loop can publish, for a few intervals (bounded in count):
    // each stream gets a few of the snapshots, not one per publication, and the last one whatever
    // moment it came at.
    const auto start = Clock::now();
    for (int i = 0; i < 1'000'000 && Clock::now() - start < 3 * kInterval; ++i) {
        ++snapshot.framesSent;
        slot_.Publish(snapshot);
    }
    for (auto& client : clients) {
        int messages = 0;
        const std::optional<nlohmann::json> last = client->NextWhere([&](const nlohmann::json& message) {
            ++messages;
            return message["status"]["frames_sent"] == snapshot.framesSent;
        });
        ASSERT_TRUE(last) << "the last snapshot never came";
        // At most one message at the first publication and one per interval after it.
        const auto intervals = (Clock::now() - start) / kInterval;
        EXPECT_LE(messages, 2 + intervals) << snapshot.framesSent << " publications";
    }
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
    EXPECT_EQ(Request(port_, http::verb::get, "/api/status").status, 200u);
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
        BadInputCase{"HeadWithMalformedHost", "HEAD / HTTP/1.1\r\nHost: [::1]:35,80\r\n\r\n",
                     "HTTP/1.1 400 Bad Request"},
        BadInputCase{"TwoHosts", "GET /api/status HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
                     "HTTP/1.1 400 Bad Request"},
        BadInputCase{"UnknownMethod", "BREW /api/status HTTP/1.1\r\nHost: localhost\r\n\r\n",
                     "HTTP/1.1 405 Method Not Allowed"},
        BadInputCase{"WriteMethod", "POST /api/telemetry HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}",
                     "HTTP/1.1 405 Method Not Allowed"},
        BadInputCase{"UnknownPath", "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 404 Not Found"},
        BadInputCase{"PathOutOfTheTree", "GET /../../etc/passwd HTTP/1.1\r\nHost: localhost\r\n\r\n",
                     "HTTP/1.1 404 Not Found"},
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
    EXPECT_TRUE(WaitUntil([&] { return Request(port_, http::verb::get, "/api/status").status == 200u; },
                          milliseconds(kWaitMs), milliseconds(20)));
}

// A server whose time limits are short, for the cases that wait for them.
class WebServerShortLimitsTest : public WebServerTest {
public:
    static constexpr milliseconds kHeadTimeout{300};
    static constexpr milliseconds kWriteTimeout{500};
    static constexpr milliseconds kStreamIdleTimeout{400};

protected:
    void SetUp() override {
        WebServer::Options options = TestOptions();
        options.headTimeout = kHeadTimeout;
        options.writeTimeout = kWriteTimeout;
        options.streamIdleTimeout = kStreamIdleTimeout;
        StartServer(options);
    }
};

TEST_F(WebServerTest, ABrowserThatNeverReadsDelaysNoPublicationAndIsDropped) {
    // A short write time-out; the others keep their defaults (a busy machine may keep the reading
    // browser below from answering a ping for a while).
    WebServer::Options options = TestOptions();
    options.writeTimeout = WebServerShortLimitsTest::kWriteTimeout;
    server_.reset();
    StartServer(options);

    // A stream client that completes the handshake and then reads nothing more, with a small
    // receive buffer so that its socket fills quickly.
    LoopbackPeer stalled;
    ASSERT_TRUE(stalled.Open());
    ASSERT_TRUE(stalled.SetReceiveBuffer(4096));
    ASSERT_TRUE(stalled.Connect(port_));
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_TRUE(stalled.SendAll(upgrade.data(), static_cast<int>(upgrade.size())));
    const auto switching = stalled.Receive(12, kWaitMs);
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
            if (!message) break;
            const nlohmann::json& values = (*message)["telemetry"]["telemetry"];
            if (values.is_object()) newestSeen = values["gear"].get<int32_t>();
        }
    });

    // The relay's pace: a changed block every 50 ms until the stalled stream is ended (once its
    // socket stayed full for the write time-out). Publishing never waits for a browser, so each
    // call returns at once (bounded here far above what it takes).
    TelemetryRecordBuilder block;
    block.Ready();
    Clock::duration slowest{};
    int32_t gear = 0;
    const bool dropped = WaitUntil(
        [&] {
            block.Set("gear", ++gear);
            const auto before = Clock::now();
            slot_.Publish(SnapshotOf(block));
            slowest = std::max(slowest, Clock::now() - before);
            return PeerHungUp(stalled);
        },
        milliseconds(Quibs::Testing::LoadedWaitMs), milliseconds(50));
    EXPECT_LT(slowest, std::chrono::seconds(1));
    EXPECT_TRUE(dropped) << "the stalled stream was never closed";

    // Meanwhile the reading browser kept up: it gets the newest gear.
    WaitUntil([&] { return newestSeen.load() == gear; }, milliseconds(kWaitMs));
    watching = false;
    const int32_t newest = newestSeen.load();
    block.Set("gear", gear + 1);  // one more message, so that the watcher's read returns
    slot_.Publish(SnapshotOf(block));
    watcher.join();
    EXPECT_TRUE(watcherConnected.load());
    EXPECT_EQ(newest, gear);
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
// address or one of its own names, are answered. Host values as the request carries them.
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
                      HostCase{"LocalhostWithPort", "localhost:35080", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"LocalhostUpperCaseTrailingDot", "LOCALHOST.", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"IPv4WithPort", "127.0.0.1:1234", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"IPv4OfTheNetwork", "192.168.1.5", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"IPv6WithPort", "[::1]:80", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"IPv6", "[fe80::1]", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"OwnName", kHostName, "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"OwnNameOtherCase", "Relay-BOX:35080", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"OwnNameUnderLocal", "relay-box.local", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"OwnNameUnderLocalTrailingDot", "relay-box.local.:35080", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"Empty", "", "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"NoneHttp10", std::nullopt, "HTTP/1.0", "HTTP/1.0 200 OK"},
                      HostCase{"NoneHttp11", std::nullopt, "HTTP/1.1", "HTTP/1.1 200 OK"},
                      HostCase{"OtherSite", "evil.example", "HTTP/1.1", "HTTP/1.1 403 Forbidden"},
                      HostCase{"OtherSiteWithPort", "evil.example:35080", "HTTP/1.1", "HTTP/1.1 403 Forbidden"},
                      HostCase{"LocalhostUnderOtherSite", "localhost.evil.example", "HTTP/1.1",
                               "HTTP/1.1 403 Forbidden"},
                      HostCase{"OwnNameUnderOtherSite", "relay-box.evil.example", "HTTP/1.1", "HTTP/1.1 403 Forbidden"},
                      HostCase{"OtherNameUnderLocal", "other-box.local", "HTTP/1.1", "HTTP/1.1 403 Forbidden"},
                      HostCase{"ShortIPv4IsAName", "127.1", "HTTP/1.1", "HTTP/1.1 403 Forbidden"},
                      HostCase{"OtherSiteHttp10", "evil.example", "HTTP/1.0", "HTTP/1.0 403 Forbidden"},
                      HostCase{"PortOutOfRange", "127.0.0.1:65536", "HTTP/1.1", "HTTP/1.1 400 Bad Request"},
                      HostCase{"UnclosedIPv6", "[::1:80", "HTTP/1.1", "HTTP/1.1 400 Bad Request"},
                      HostCase{"NotAName", "evil example", "HTTP/1.1", "HTTP/1.1 400 Bad Request"}),
    [](const ::testing::TestParamInfo<HostCase>& param) { return std::string(param.param.name); });

// The name the network's responder holds for the computer, which may be none of its own
// ("relay-box-2.local" where another computer has "relay-box"), is answered from the moment the
// server is told it, and no longer once the responder holds another or none. The stream's
// upgrade from a page opened under it is the page's own.
TEST_F(WebServerTest, AnswersTheNameTheResponderHoldsNow) {
    struct Step {
        const char* localName;  // told to the server before the requests
        const char* host;
        const char* statusLine;
    };
    const Step steps[] = {
        {"", "relay-box-2.local", "HTTP/1.1 403 Forbidden"},
        {"relay-box-2.local", "relay-box-2.local", "HTTP/1.1 200 OK"},
        {"relay-box-2.local", "Relay-Box-2.LOCAL.:35080", "HTTP/1.1 200 OK"},
        {"relay-box-2.local.", "relay-box-2.local", "HTTP/1.1 200 OK"},
        {"relay-box-2.local", "relay-box-2", "HTTP/1.1 403 Forbidden"},
        {"relay-box-2.local", "relay-box.local", "HTTP/1.1 200 OK"},  // the computer's own name still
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
// stream; a page of any other origin gets 403.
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

constexpr char kSwitching[] = "HTTP/1.1 101 Switching Protocols";
constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden";

INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerOriginTest,
    ::testing::Values(
        OriginCase{"NoOrigin", "192.168.1.5:35080", {}, kSwitching},
        OriginCase{"Matching", "192.168.1.5:35080", {"http://192.168.1.5:35080"}, kSwitching},
        OriginCase{"MatchingOtherCase", "relay-box.local:35080", {"HTTP://Relay-Box.Local:35080"}, kSwitching},
        OriginCase{"MatchingDefaultPort", "localhost", {"http://localhost:80"}, kSwitching},
        OriginCase{"MatchingIPv6", "[::1]:35080", {"http://[::1]:35080"}, kSwitching},
        OriginCase{"OtherHost", "192.168.1.5:35080", {"http://evil.example:35080"}, kForbidden},
        OriginCase{"OtherAddress", "192.168.1.5:35080", {"http://192.168.1.6:35080"}, kForbidden},
        OriginCase{"OtherPort", "192.168.1.5:35080", {"http://192.168.1.5:8080"}, kForbidden},
        OriginCase{"OtherPortDefault", "192.168.1.5:35080", {"http://192.168.1.5"}, kForbidden},
        OriginCase{"HttpsScheme", "192.168.1.5:35080", {"https://192.168.1.5:35080"}, kForbidden},
        OriginCase{"Null", "192.168.1.5:35080", {"null"}, kForbidden},
        OriginCase{"WithPath", "192.168.1.5:35080", {"http://192.168.1.5:35080/"}, kForbidden},
        OriginCase{"TwoOrigins", "192.168.1.5:35080", {"http://192.168.1.5:35080", "http://evil.example"}, kForbidden},
        OriginCase{"NoHost", "", {"http://192.168.1.5:35080"}, kForbidden},
        // The page's own origin, but the name is another site's (DNS rebinding): the Host decides.
        OriginCase{"ReboundName", "evil.example:35080", {"http://evil.example:35080"}, kForbidden},
        OriginCase{"ReboundNameNoOrigin", "evil.example:35080", {}, kForbidden}),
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
    EXPECT_TRUE(WaitUntil([&] { return Request(port_, http::verb::get, "/api/status").status == 200u; },
                          milliseconds(kWaitMs), milliseconds(20)));
}

TEST_F(WebServerTest, StreamsThatCloseLeaveTheListAtOnce) {
    // The block stands still: no publication walks the list in the meantime.
    slot_.Publish(SnapshotOf(TelemetryRecordBuilder().Ready()));
    constexpr int kCycles = 1000;
    const auto until = Clock::now() + std::chrono::seconds(120);
    int cycles = 0;
    size_t most = 0;
    for (; cycles < kCycles && Clock::now() < until; ++cycles) {
        std::optional<StreamClient> client;
        // A place may still be held for a moment by the previous stream's ending.
        ASSERT_TRUE(WaitUntil([&] { return client.emplace().Connect(port_); }, milliseconds(kWaitMs), milliseconds(5)))
            << "cycle " << cycles;
        ASSERT_TRUE(client->Next()) << "cycle " << cycles;
        ASSERT_TRUE(client->Close()) << "cycle " << cycles;
        most = std::max(most, server_->StreamCount());
    }
    EXPECT_EQ(cycles, kCycles) << "bounded by time";
    EXPECT_LE(most, WebServer::MaxConnections);
    EXPECT_TRUE(WaitUntil([&] { return server_->StreamCount() == 0; }, milliseconds(kWaitMs)))
        << server_->StreamCount() << " streams listed";
}

TEST_F(WebServerTest, StopSaysGoingAwayToEachStream) {
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<StreamClient>());
        ASSERT_TRUE(clients.back()->Connect(port_));
        ASSERT_TRUE(clients.back()->Next());
    }
    ASSERT_TRUE(WaitUntil([&] { return server_->StreamCount() == clients.size(); }));
    // The relay stops (on its own thread, as its thread rule says) while the browsers read.
    std::vector<std::optional<websocket::close_code>> codes(clients.size());
    std::thread browsers([&] {
        for (size_t i = 0; i < clients.size(); ++i) codes[i] = clients[i]->ReadUntilClosed();
    });
    server_->Stop();
    browsers.join();
    for (const std::optional<websocket::close_code>& code : codes) EXPECT_EQ(code, websocket::close_code::going_away);
}

TEST_F(WebServerTest, StopIsNotHeldUpByABrowserThatNeverReads) {
    // A stream whose socket is full: the close cannot even be sent to it.
    LoopbackPeer stalled;
    ASSERT_TRUE(stalled.SetReceiveBuffer(4096));
    ASSERT_TRUE(stalled.Connect(port_));
    const std::string upgrade = std::string("GET /ws HTTP/1.1\r\nHost: localhost\r\n") + kUpgradeLines + "\r\n";
    ASSERT_TRUE(stalled.SendAll(upgrade.data(), static_cast<int>(upgrade.size())));
    ASSERT_EQ(StatusLine(ReceiveHead(stalled)), kSwitching);
    // A message bigger than what the two sockets hold between them fills them at once.
    TelemetryRecordBuilder block;
    block.Ready();
    RelaySnapshot big = SnapshotOf(block);
    big.dashboardAddresses.assign(10'000, "192.168.100.200:65535");
    slot_.Publish(big);
    ASSERT_TRUE(WaitUntil([&] { return server_->StreamCount() == 1; }));

    // Far below the write time-out (10 s), which would otherwise end the stream first.
    const auto before = Clock::now();
    server_->Stop();
    EXPECT_LT(Clock::now() - before, WebServer::MaxStopWait + std::chrono::seconds(4));
    // And nothing of the connection stays behind: it is reset, not left to the system to deliver.
    EXPECT_TRUE(PeerHungUp(stalled));
}

WebServer::Options QrOptions(const std::string& lanUrl) {
    WebServer::Options options(0, 35000, "x");
    options.lanUrl = lanUrl;
    return options;
}

// A browser on this computer (here over loopback) gets the QR code of the page's LAN address;
// a relay that has none serves no code.
TEST(WebServerQrCode, ThisComputerGetsTheCodeOfTheLanAddress) {
    SnapshotSlot slot;
    const std::string url = "http://10.77.0.5:35080/";
    WebServer server(slot, QrOptions(url));
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const HttpResult code = Request(server.Port(), http::verb::get, "/qr.svg");
    ASSERT_TRUE(code.ok);
    EXPECT_EQ(code.status, 200u);
    EXPECT_EQ(code.contentType, "image/svg+xml");
    EXPECT_EQ(code.body, QrCodeSvg(*QrCode::Encode(url)));

    WebServer without(slot, WebServer::Options(0, 35000, "x"));
    ASSERT_TRUE(without.Start(&error)) << error;
    const HttpResult none = Request(without.Port(), http::verb::get, "/qr.svg");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.status, 404u);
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
