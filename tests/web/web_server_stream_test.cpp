// The web server's live stream on real loopback sockets, as WebSocket clients see it: the newest
// snapshot at once and each change after, at most once per interval, a browser that never reads
// dropped without holding up anyone, streams that end leaving the list, and the server's stop,
// which says goodbye to each stream and is held up by none. The server runs in the test process
// (web_server_fixture.h); what a message holds is snapshot_json_test.cpp's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"
#include "support/telemetry_record_builder.h"
#include "support/test_snapshot.h"
#include "support/wait_until.h"
#include "support/web_client.h"
#include "web/relay_snapshot.h"
#include "web/web_server.h"
#include "web/web_server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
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

TEST_F(WebServerTest, StreamSendsTheNewestSnapshotAndEachChange) {
    TelemetryRecordBuilder block;
    block.Ready().Set("speed", 27.7).Set("gear", 6);
    slot_.Publish(TestSnapshot(block));

    WebClient client(port_);
    ASSERT_TRUE(client.OpenStream());
    std::optional<nlohmann::json> first = client.Next();
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ((*first)["telemetry"]["telemetry"]["speed"].get<double>(), 99.7);
    EXPECT_EQ((*first)["status"]["version"], "9.9.9");

    // One publication, as one poll of the relay makes it, reaches the client.
    block.Set("gear", 7);
    slot_.Publish(TestSnapshot(block));
    std::optional<nlohmann::json> next = client.Next();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["telemetry"]["telemetry"]["gear"], 7);

    // An unchanged block is not published again, so nothing more is sent for it; the next
    // change is the next message.
    EXPECT_FALSE(slot_.Publish(TestSnapshot(block)));
    block.Set("gear", 8);
    slot_.Publish(TestSnapshot(block));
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
    RelaySnapshot snapshot = TestSnapshot(block);
    slot_.Publish(snapshot);
    std::vector<std::unique_ptr<WebClient>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<WebClient>(port_));
        ASSERT_TRUE(clients.back()->OpenStream());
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
        WebClient client(port_);
        watcherConnected = client.OpenStream();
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
            slot_.Publish(TestSnapshot(block));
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
    slot_.Publish(TestSnapshot(block));
    watcher.join();
    EXPECT_TRUE(watcherConnected.load());
    EXPECT_EQ(newest, gear);
}

TEST_F(WebServerTest, StreamsThatCloseLeaveTheListAtOnce) {
    // The block stands still: no publication walks the list in the meantime.
    slot_.Publish(TestSnapshot(TelemetryRecordBuilder().Ready()));
    constexpr int kCycles = 1000;
    const auto until = Clock::now() + std::chrono::seconds(120);
    int cycles = 0;
    size_t most = 0;
    for (; cycles < kCycles && Clock::now() < until; ++cycles) {
        std::optional<WebClient> client;
        // A place may still be held for a moment by the previous stream's ending.
        ASSERT_TRUE(
            WaitUntil([&] { return client.emplace(port_).OpenStream(); }, milliseconds(kWaitMs), milliseconds(5)))
            << "cycle " << cycles;
        ASSERT_TRUE(client->Next()) << "cycle " << cycles;
        ASSERT_TRUE(client->CloseStream()) << "cycle " << cycles;
        most = std::max(most, server_->StreamCount());
    }
    EXPECT_EQ(cycles, kCycles) << "bounded by time";
    EXPECT_LE(most, WebServer::MaxConnections);
    EXPECT_TRUE(WaitUntil([&] { return server_->StreamCount() == 0; }, milliseconds(kWaitMs)))
        << server_->StreamCount() << " streams listed";
}

TEST_F(WebServerTest, StopSaysGoingAwayToEachStream) {
    std::vector<std::unique_ptr<WebClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<WebClient>(port_));
        ASSERT_TRUE(clients.back()->OpenStream());
        ASSERT_TRUE(clients.back()->Next());
    }
    ASSERT_TRUE(WaitUntil([&] { return server_->StreamCount() == clients.size(); }));
    // The relay stops (on its own thread, as its thread rule says) while the browsers read.
    std::vector<std::optional<uint16_t>> codes(clients.size());
    std::thread browsers([&] {
        for (size_t i = 0; i < clients.size(); ++i) codes[i] = clients[i]->ReadUntilClosed();
    });
    server_->Stop();
    browsers.join();
    for (const std::optional<uint16_t>& code : codes) EXPECT_EQ(code, WebClient::kGoingAway);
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
    RelaySnapshot big = TestSnapshot(block);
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

}  // namespace
