#include "network/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/client.h"
#include "network/client_registry.h"
#include "network/client_worker_thread.h"
#include "network/connection_types.h"
#include "network/server_observer.h"
#include "support/headless_app.h"
#include "support/loopback_peer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "text/narrow_text.h"

namespace Quibs::Network {
namespace {

using Quibs::Testing::LoadedWaitMs;
using Quibs::Testing::WaitUntil;

using Testing::HeadlessApp;
using Testing::LoopbackPeer;

constexpr int kWaitMs = 5000;  // bound of every wait for something that should happen

// How the server sees a loopback peer: "127.0.0.1:" and the peer's own port.
std::string PeerText(const LoopbackPeer& peer) {
    Platform::IPv4Endpoint local;
    EXPECT_TRUE(Platform::GetLocalEndpoint(peer.Handle(), &local));
    return "127.0.0.1:" + std::to_string(local.port);
}

// Records what a server reports. OnClientData runs on worker threads, the rest on the main thread.
class RecordingObserver : public Server::IObserver {
public:
    void OnServerStatus(Server* /*server*/, int32_t /*status*/) override {}

    void OnClientData(Server* /*server*/, Client* /*client*/, const uint8_t* bytes, int count) override {
        std::lock_guard<std::mutex> hold(mutex_);
        data_.insert(data_.end(), bytes, bytes + count);
    }

    void OnClientConnected(Server* /*server*/, Client* client) override {
        connected.push_back(client);
        connectedPeers.push_back(Quibs::NarrowText(client->PeerAddress()));
        if (!live.insert(client->Serial()).second) {
            ++toldTwice;
        }
    }

    void OnClientDisconnected(Server* /*server*/, Client* client) override {
        if (live.erase(client->Serial()) == 0) {
            ++goneWithoutArrival;  // never announced, or told as gone before
        }
        disconnected.push_back(client);
        disconnectStates.push_back(client->State());
        disconnectEnds.push_back(client->End());
        disconnectErrors.push_back(client->EndError());
        disconnectPeers.push_back(Quibs::NarrowText(client->PeerAddress()));
    }

    void OnClientRefused(Server* /*server*/, const WideString& peer, RefusalReason reason) override {
        refusedPeers.push_back(Quibs::NarrowText(peer));
        refusedReasons.push_back(reason);
    }

    std::vector<uint8_t> Data() {
        std::lock_guard<std::mutex> hold(mutex_);
        return data_;
    }

    // Main thread only.
    std::vector<Client*> connected;
    std::vector<std::string> connectedPeers;
    std::vector<Client*> disconnected;
    std::vector<ConnectionState> disconnectStates;
    std::vector<ConnectionEnd> disconnectEnds;
    std::vector<int32_t> disconnectErrors;
    std::vector<std::string> disconnectPeers;
    std::vector<std::string> refusedPeers;
    std::vector<RefusalReason> refusedReasons;
    // Serials of the clients told as connected and not (yet) as gone: what an observer that
    // counts its clients holds.
    std::set<uint64_t> live;
    int toldTwice = 0;           // a client announced while it was already live
    int goneWithoutArrival = 0;  // a client told as gone that was not live

private:
    std::mutex mutex_;
    std::vector<uint8_t> data_;
};

class ServerTest : public ::testing::Test {
protected:
    // Starts the server on a port the system chooses and waits until it listens.
    void StartServer(uint32_t maxClients = 8, SendMode mode = SendMode::Direct) {
        server = std::make_unique<Server>();
        ASSERT_TRUE(server->Start(mode, 0, maxClients));
        server->Observers().Add(&observer);
        ASSERT_TRUE(app.PumpUntil([&] { return server->ListeningPort() != 0; }));
        port = server->ListeningPort();
    }

    // Connects a new peer and pumps until the server has announced it.
    LoopbackPeer ConnectAnnounced() {
        LoopbackPeer peer;
        const size_t before = observer.connected.size();
        EXPECT_TRUE(peer.Connect(port));
        EXPECT_TRUE(app.PumpUntil([&] { return observer.connected.size() > before; }, LoadedWaitMs));
        return peer;
    }

    HeadlessApp app;
    RecordingObserver observer;
    std::unique_ptr<Server> server;
    int32_t port = 0;
};

TEST_F(ServerTest, StartTwiceIsRefusedAndChangesNothing) {
    StartServer(8);
    EXPECT_EQ(server->State(), ServerState::Listening);
    EXPECT_FALSE(server->Start(SendMode::Queued, 1, 3));
    EXPECT_EQ(server->State(), ServerState::Listening);
    EXPECT_EQ(server->Port(), 0);
    EXPECT_EQ(server->MaxClients(), 8u);
    EXPECT_EQ(server->GetSendMode(), SendMode::Direct);
    EXPECT_EQ(server->ListeningPort(), port);
}

TEST_F(ServerTest, FreshServerHasItsDefaults) {
    Server fresh;
    EXPECT_EQ(fresh.State(), ServerState::Idle);
    EXPECT_EQ(fresh.Port(), 0);
    EXPECT_EQ(fresh.MaxClients(), 64u);
    EXPECT_EQ(fresh.ClientCount(), 0);
    EXPECT_EQ(fresh.BytesSent(), 0u);
    EXPECT_EQ(fresh.Send("x", 1), 0);
}

TEST_F(ServerTest, PortThatCannotBeBoundIsLoggedAndTheServerKeepsGoing) {
    Testing::TempDir dir;
    const std::string logPath = dir.Path() + "/debug.log";
    // The debug output channel is chosen at the process's first log line; CTest runs every test
    // case in a process of its own.
    setenv("QUIBS_DEBUG_OUTPUT", ("file:" + logPath).c_str(), 1);

    // A listener on the port makes the server's bind fail, SO_REUSEADDR or not.
    Testing::LoopbackListener blocker;
    ASSERT_TRUE(blocker.IsOpen());

    Server busy;
    ASSERT_TRUE(busy.Start(SendMode::Direct, blocker.Port(), 8));
    std::string log;
    const bool logged = app.PumpUntil([&] {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        log = text.str();
        return log.find("bind failed with error: ") != std::string::npos;
    });
    ASSERT_TRUE(logged) << log;
    EXPECT_NE(log.find("QUIBS_ERROR - bind failed with error: \n"), std::string::npos) << log;
    EXPECT_EQ(busy.State(), ServerState::Listening);
    EXPECT_FALSE(busy.Start(SendMode::Direct, 0, 8));
    EXPECT_EQ(busy.ListeningPort(), 0);
    EXPECT_EQ(busy.Send("x", 1), 0);
    app.PumpFor(20);
    EXPECT_EQ(busy.ClientCount(), 0);
}

TEST_F(ServerTest, NinthClientIsClosedAtOnceAndAPlaceFreedIsTakenAgain) {
    StartServer(8);
    std::vector<LoopbackPeer> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(ConnectAnnounced());
    }
    ASSERT_EQ(server->ClientCount(), 8);

    LoopbackPeer ninth;
    ASSERT_TRUE(ninth.Connect(port));
    EXPECT_TRUE(ninth.WaitClosed(kWaitMs));
    // The refusal is told on the main thread, with who was turned away and why.
    ASSERT_TRUE(app.PumpUntil([&] { return !observer.refusedPeers.empty(); }));
    EXPECT_EQ(observer.refusedPeers, std::vector<std::string>{PeerText(ninth)});
    EXPECT_EQ(observer.refusedReasons, std::vector<RefusalReason>{RefusalReason::ClientLimit});
    app.PumpFor(30);
    EXPECT_EQ(observer.connected.size(), 8u);
    EXPECT_TRUE(observer.disconnected.empty());
    EXPECT_EQ(server->ClientCount(), 8);

    peers[3].Close();
    ASSERT_TRUE(app.PumpUntil([&] { return observer.disconnected.size() == 1; }));
    EXPECT_EQ(server->ClientCount(), 7);

    LoopbackPeer tenth = ConnectAnnounced();
    EXPECT_EQ(server->ClientCount(), 8);
    EXPECT_EQ(observer.connected.size(), 9u);
    EXPECT_EQ(observer.refusedPeers.size(), 1u);
    // It stays: it receives what the server sends.
    EXPECT_EQ(server->Send("abcdefghijklmnop", 16), 8 * 16);
    EXPECT_EQ(tenth.Receive(16, kWaitMs).size(), 16u);
}

// Each connection knows its peer, and the observers learn how it ended.
TEST_F(ServerTest, ConnectionsCarryThePeersAddressToTheirEnd) {
    StartServer(8);
    LoopbackPeer first = ConnectAnnounced();
    LoopbackPeer second = ConnectAnnounced();
    ASSERT_EQ(observer.connected.size(), 2u);
    const std::string firstText = PeerText(first), secondText = PeerText(second);
    EXPECT_NE(firstText, secondText);
    EXPECT_EQ(Quibs::NarrowText(observer.connected[0]->PeerAddress()), firstText);
    EXPECT_EQ(Quibs::NarrowText(observer.connected[0]->PeerHost()), "127.0.0.1");
    EXPECT_EQ(Quibs::NarrowText(observer.connected[1]->PeerAddress()), secondText);
    EXPECT_EQ(observer.connected[0]->End(), ConnectionEnd::None);

    second.Close();
    ASSERT_TRUE(app.PumpUntil([&] { return observer.disconnected.size() == 1; }));
    EXPECT_EQ(observer.disconnectPeers, std::vector<std::string>{secondText});
    EXPECT_EQ(observer.disconnectEnds, std::vector<ConnectionEnd>{ConnectionEnd::ClosedByPeer});
    EXPECT_EQ(observer.disconnectErrors, std::vector<int32_t>{0});
}

// A reset is a failure, and the system's code for it comes with it.
TEST_F(ServerTest, AResetConnectionEndsAsFailedWithTheSystemsReason) {
    StartServer(8);
    LoopbackPeer peer = ConnectAnnounced();
    peer.Reset();
    ASSERT_TRUE(app.PumpUntil([&] { return observer.disconnected.size() == 1; }));
    EXPECT_EQ(observer.disconnectEnds, std::vector<ConnectionEnd>{ConnectionEnd::Failed});
    EXPECT_NE(observer.disconnectErrors[0], 0);
    EXPECT_FALSE(Platform::SocketErrorText(observer.disconnectErrors[0]).empty());
}

TEST_F(ServerTest, ClientThatEndsBeforeItsAnnouncementIsNeverAnnounced) {
    StartServer(8);
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    // Wait for the acceptance without dispatching events: the update pass alone (the
    // application's runnable pass) runs the clients' Update.
    WaitUntil([&] { return server->ClientCount() != 0; }, std::chrono::milliseconds(kWaitMs));
    ASSERT_EQ(server->ClientCount(), 1);
    peer.Close();
    WaitUntil(
        [&] {
            app.Update(0.001f);  // processes the end, deleting the client, before any dispatch
            return server->ClientCount() != 1;
        },
        std::chrono::milliseconds(kWaitMs));
    ASSERT_EQ(server->ClientCount(), 0);
    // Its end is not told either: an observer that counts the clients it was told of never
    // counted this one.
    EXPECT_TRUE(observer.disconnected.empty());

    app.PumpFor(20);  // now the queued announcement is dispatched: nobody is told
    EXPECT_TRUE(observer.connected.empty());
    EXPECT_TRUE(observer.disconnected.empty());
}

TEST_F(ServerTest, SendReachesEveryClientAndCountsTheBytes) {
    StartServer(8);
    EXPECT_EQ(server->Send("0123456789abcdef", 16), 0);  // no clients
    EXPECT_EQ(server->BytesSent(), 0u);

    std::vector<LoopbackPeer> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(ConnectAnnounced());
    }
    EXPECT_EQ(server->Send("0123456789abcdef", 16), 48);
    EXPECT_EQ(server->BytesSent(), 48u);
    EXPECT_EQ(server->Send(nullptr, 16), 0);
    EXPECT_EQ(server->Send("x", 0), 0);
    for (LoopbackPeer& peer : peers) {
        const std::vector<uint8_t> bytes = peer.Receive(16, kWaitMs);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789abcdef");
    }
}

TEST_F(ServerTest, BytesFromClientsReachTheObserversOnTheWorkerThread) {
    StartServer(8);
    LoopbackPeer peer = ConnectAnnounced();
    ASSERT_TRUE(peer.SendAll("hello", 5));
    // The server counts the bytes once its observers have seen them: wait for both.
    ASSERT_TRUE(
        app.PumpUntil([&] { return observer.Data().size() >= 5 && server->BytesReceived() >= 5u; }, LoadedWaitMs));
    const std::vector<uint8_t> data = observer.Data();
    EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
    EXPECT_EQ(server->BytesReceived(), 5u);
    // Consumed on the worker thread: nothing was kept for the main thread.
    EXPECT_EQ(observer.connected.at(0)->BufferedBytes(), 0);
}

struct EndCase {
    const char* name;
    bool reset;
    ConnectionState expected;
};

class ServerEndTest : public ServerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ServerEndTest, PeerEndIsReportedAndTheClientRemoved) {
    StartServer(8);
    LoopbackPeer leaving = ConnectAnnounced();
    LoopbackPeer staying = ConnectAnnounced();
    if (GetParam().reset) {
        leaving.Reset();
    } else {
        leaving.Close();
    }
    ASSERT_TRUE(app.PumpUntil([&] { return observer.disconnected.size() == 1; }));
    EXPECT_EQ(observer.disconnected[0], observer.connected[0]);
    EXPECT_EQ(observer.disconnectStates[0], GetParam().expected);
    EXPECT_EQ(server->ClientCount(), 1);
    // The other client is not affected.
    EXPECT_EQ(server->Send("0123456789abcdef", 16), 16);
    EXPECT_EQ(staying.Receive(16, kWaitMs).size(), 16u);
}

INSTANTIATE_TEST_SUITE_P(Ends, ServerEndTest,
                         ::testing::Values(EndCase{"Close", false, ConnectionState::ClosedByPeer},
                                           EndCase{"Reset", true, ConnectionState::Failed}),
                         [](const ::testing::TestParamInfo<EndCase>& param) { return param.param.name; });

TEST_F(ServerTest, DestroyingTheServerJoinsEverythingAndFreesThePort) {
    const int32_t liveBefore = ClientRegistry::Count();
    StartServer(8);
    std::vector<LoopbackPeer> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(ConnectAnnounced());
    }
    // One more connection whose announcement is still queued when the server goes.
    LoopbackPeer queued;
    ASSERT_TRUE(queued.Connect(port));
    WaitUntil([&] { return server->ClientCount() >= 4; }, std::chrono::milliseconds(kWaitMs));
    ASSERT_EQ(server->ClientCount(), 4);
    ASSERT_EQ(ClientRegistry::Count(), liveBefore + 4);

    server.reset();

    EXPECT_EQ(ClientRegistry::Count(), liveBefore);  // every client (and its worker) is gone
    EXPECT_TRUE(observer.disconnected.empty());
    for (LoopbackPeer& peer : peers) {
        EXPECT_TRUE(peer.WaitClosed(kWaitMs));
    }
    EXPECT_TRUE(queued.WaitClosed(kWaitMs));
    app.PumpFor(20);  // the purged announcement never runs
    EXPECT_EQ(observer.connected.size(), 3u);

    // The port is free: a new listener can take it (with SO_REUSEADDR, as the server uses, since
    // the closed connections may linger in TIME_WAIT).
    Platform::SocketHandle again = Platform::OpenSocket(Platform::SocketKind::Stream);
    ASSERT_NE(again, Platform::InvalidSocket);
    ASSERT_TRUE(Platform::SetReuseAddress(again));
    Platform::IPv4Endpoint local;
    local.address = Platform::IPv4Any;
    local.port = static_cast<uint16_t>(port);
    EXPECT_TRUE(Platform::Bind(again, local));
    EXPECT_TRUE(Platform::Listen(again, 4));
    Platform::CloseSocket(again);
}

TEST_F(ServerTest, StalledPeerEndsAsFailedWithinTheBoundWhileAnotherKeepsReceiving) {
    StartServer(8);
    // The stalled peer never reads; a small receive window makes the server's socket fill soon.
    LoopbackPeer stalled;
    ASSERT_TRUE(stalled.SetReceiveBuffer(4096));
    ASSERT_TRUE(stalled.Connect(port));
    ASSERT_TRUE(app.PumpUntil([&] { return observer.connected.size() == 1; }));
    LoopbackPeer reader = ConnectAnnounced();

    // The reader drains everything on its own thread until the server closes it.
    std::atomic<int64_t> readerBytes{0};
    std::atomic<bool> stopReading{false};
    std::thread drain([&] {
        std::vector<uint8_t> buffer(65536);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stopReading.load() && std::chrono::steady_clock::now() < deadline) {
            const int n = reader.Receive(buffer.data(), static_cast<int>(buffer.size()), 20);
            if (n > 0) {
                readerBytes.fetch_add(n);
            }
        }
    });

    // Frames of 64 KiB until the stalled connection has failed (bounded in count).
    const std::vector<uint8_t> block(65536, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    int64_t longestSendMs = 0;
    int sends = 0;
    while (observer.disconnected.empty() && sends < 2000) {
        const auto before = std::chrono::steady_clock::now();
        server->Send(block.data(), static_cast<int>(block.size()));
        const auto took = std::chrono::steady_clock::now() - before;
        longestSendMs =
            std::max<int64_t>(longestSendMs, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        ++sends;
        app.Pump();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(observer.disconnected.size(), 1u);
    EXPECT_EQ(observer.disconnected[0], observer.connected[0]);
    EXPECT_EQ(observer.disconnectStates[0], ConnectionState::Failed);
    EXPECT_EQ(observer.disconnectEnds[0], ConnectionEnd::Stalled);
    EXPECT_EQ(observer.disconnectPeers[0], PeerText(stalled));
    EXPECT_EQ(server->ClientCount(), 1);
    // One stalled send holds the broadcast for about the stall limit, not longer (the bound here
    // leaves room for a slow machine).
    EXPECT_LT(longestSendMs, Client::WorkerThread::SendStallLimitMs + 2000);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 20);

    // The other client keeps receiving whole frames at once.
    const int64_t readBefore = readerBytes.load();
    EXPECT_EQ(server->Send(block.data(), static_cast<int>(block.size())), 65536);
    EXPECT_TRUE(WaitUntil([&] { return readerBytes.load() >= readBefore + 65536; }, std::chrono::milliseconds(kWaitMs)))
        << "the reading client received " << readerBytes.load() - readBefore << " of the frame's 65536 bytes";
    // The stalled peer's stream was ended, not left open after a partial frame.
    EXPECT_TRUE(stalled.WaitClosed(kWaitMs));

    stopReading.store(true);
    drain.join();
}

// Frame i of the pass test: kFrameBytes bytes, each of them i's mark, so that a stream that holds
// part of a frame followed by other bytes shows.
constexpr int kFrameBytes = 65536;
uint8_t FrameMark(int64_t frame) { return static_cast<uint8_t>(frame % 251 + 1); }

// Whether bytes are whole frames 0, 1, 2, ... in order, the last one possibly cut short.
bool FramesInOrder(const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != FrameMark(static_cast<int64_t>(at / kFrameBytes))) {
            return false;
        }
    }
    return true;
}

// A peer that reads all the time on a thread of its own, noting the longest gap between two
// arrivals once it has started.
class DrainingPeer {
public:
    explicit DrainingPeer(LoopbackPeer peer) : peer_(std::move(peer)), thread_([this] { Drain(); }) {}
    ~DrainingPeer() { Stop(); }

    // Bytes read so far. Any thread.
    int64_t Received() const { return received_.load(); }
    // Ends the reading.
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Everything read, and the longest gap between two arrivals in milliseconds. After Stop.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    int64_t LongestGapMs() const { return longestGapMs_; }

private:
    void Drain() {
        std::vector<uint8_t> buffer(1 << 16);
        std::chrono::steady_clock::time_point last{};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_.load() && std::chrono::steady_clock::now() < deadline) {
            const int n = peer_.Receive(buffer.data(), static_cast<int>(buffer.size()), 20);
            if (n <= 0) {
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (last != std::chrono::steady_clock::time_point{}) {
                longestGapMs_ = std::max<int64_t>(
                    longestGapMs_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            }
            last = now;
            bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + n);
            received_.fetch_add(n);
        }
    }

    LoopbackPeer peer_;
    std::atomic<bool> stop_{false};
    std::vector<uint8_t> bytes_;
    int64_t longestGapMs_ = 0;
    std::atomic<int64_t> received_{0};
    std::thread thread_;
};

// One send pass gives the peers that stop taking data one wait together, not one each: every
// connection is written to first, the ones with bytes left are waited for all at once, and
// those still short of the frame when the wait is over are dropped together. Four peers that
// never read (small receive windows: their connections fill within a few frames) then hold the
// two that read for about one stall limit, not four; and no connection ever gets part of a
// frame followed by other bytes.
TEST_F(ServerTest, PeersThatNeverReadCostTheOthersOneWaitTogether) {
    StartServer(8);
    std::vector<LoopbackPeer> stalled(4);
    for (LoopbackPeer& peer : stalled) {
        ASSERT_TRUE(peer.SetReceiveBuffer(2048));
        ASSERT_TRUE(peer.Connect(port));
    }
    ASSERT_TRUE(app.PumpUntil([&] { return observer.connected.size() == 4; }));
    std::vector<std::unique_ptr<DrainingPeer>> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(std::make_unique<DrainingPeer>(ConnectAnnounced()));
    }

    // Frames until the four have been dropped (bounded in count and time), then a few more.
    std::vector<uint8_t> frame(kFrameBytes);
    int64_t sent = 0;
    int64_t longestSendMs = 0;
    int after = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (after < 20 && sent < 2000 && std::chrono::steady_clock::now() < until) {
        std::fill(frame.begin(), frame.end(), FrameMark(sent));
        const auto before = std::chrono::steady_clock::now();
        server->Send(frame.data(), kFrameBytes);
        longestSendMs = std::max<int64_t>(
            longestSendMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count());
        ++sent;
        app.Pump();
        if (observer.disconnected.size() == 4) {
            ++after;
        }
    }
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(readers.begin(), readers.end(),
                           [&](const auto& reader) { return reader->Received() == sent * kFrameBytes; });
    }));
    for (auto& reader : readers) {
        reader->Stop();
    }

    ASSERT_EQ(observer.disconnected.size(), 4u);
    EXPECT_EQ(observer.disconnectEnds, std::vector<ConnectionEnd>(4, ConnectionEnd::Stalled));
    EXPECT_EQ(server->ClientCount(), 2);
    const int64_t limit = Client::WorkerThread::SendStallLimitMs;
    EXPECT_LT(longestSendMs, limit * 5 / 2) << "one wait for all four, not one each";
    for (const auto& reader : readers) {
        EXPECT_LT(reader->LongestGapMs(), limit * 5 / 2) << "one wait for all four, not one each";
        EXPECT_TRUE(FramesInOrder(reader->Bytes()));
    }
    // What a dropped peer got: whole frames in order, perhaps the start of one more, then the end.
    for (LoopbackPeer& peer : stalled) {
        std::vector<uint8_t> got;
        for (std::vector<uint8_t> bytes = peer.Receive(1 << 20, 200); !bytes.empty();
             bytes = peer.Receive(1 << 20, 200)) {
            got.insert(got.end(), bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(peer.WaitClosed(kWaitMs));
        EXPECT_TRUE(FramesInOrder(got));
        EXPECT_LT(static_cast<int64_t>(got.size()), sent * kFrameBytes);
    }
}

// A peer that reads a little now and then makes room before any single send has waited for the
// bound; the waits still add up, and the connection ends once they reach it.
TEST_F(ServerTest, TricklingPeerEndsAsFailedOnceItsWaitsAddUpToTheBound) {
    StartServer(8);
    LoopbackPeer trickle;
    ASSERT_TRUE(trickle.SetReceiveBuffer(4096));
    ASSERT_TRUE(trickle.Connect(port));
    ASSERT_TRUE(app.PumpUntil([&] { return observer.connected.size() == 1; }));

    // 8 KiB every 300 ms: the server's sends make progress before any single wait reaches the
    // bound.
    std::atomic<bool> stopReading{false};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(8192);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stopReading.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            trickle.Receive(buffer.data(), static_cast<int>(buffer.size()), 1);
        }
    });

    const std::vector<uint8_t> block(16384, 0x5A);
    std::chrono::steady_clock::duration sending{};
    int sends = 0;
    while (observer.disconnected.empty() && sends < 200 && sending < std::chrono::seconds(20)) {
        const auto before = std::chrono::steady_clock::now();
        server->Send(block.data(), static_cast<int>(block.size()));
        sending += std::chrono::steady_clock::now() - before;
        ++sends;
        app.Pump();
    }
    stopReading.store(true);
    reader.join();
    ASSERT_EQ(observer.disconnected.size(), 1u) << sends << " sends";
    EXPECT_EQ(observer.disconnectStates[0], ConnectionState::Failed);
    EXPECT_EQ(observer.disconnectEnds[0], ConnectionEnd::Stalled);
    // All the sends together waited about the bound, not a bound per send, which would be up to
    // 200 times it. The arithmetic itself is tested through its own clock (send_stall_budget_test);
    // here the bound leaves a loaded machine ample room.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(sending).count(),
              Client::WorkerThread::SendStallLimitMs * 10);
    EXPECT_TRUE(trickle.WaitClosed(kWaitMs));
}

TEST_F(ServerTest, SocketValueReusedBeforeTheEndWasProcessedReplacesTheOldClient) {
    StartServer(8);
    LoopbackPeer first = ConnectAnnounced();
    Client* old = observer.connected.at(0);
    // Take the descriptor for the second peer now, so that the number the server's end of the
    // first connection frees is the lowest free one when the second connection is accepted.
    LoopbackPeer second;
    ASSERT_TRUE(second.Open());

    // End the first connection without freeing a descriptor on this side, and wait (without
    // running the main thread's update) until its worker has closed the server's socket.
    ASSERT_TRUE(first.ShutdownWrite());
    ASSERT_TRUE(WaitUntil([&] { return old->WorkerEnded(); }, std::chrono::milliseconds(kWaitMs)))
        << "the worker's clean-up closes the socket";
    ASSERT_EQ(old->State(), ConnectionState::ClosedByPeer);

    // The new connection gets the old socket value and replaces the old client in the map.
    ASSERT_TRUE(second.Connect(port));
    // Still without updates: wait until the listen thread has accepted it (its announcement is
    // queued), so that the old client's end cannot be processed first.
    WaitUntil([&] { return app.QueuedEvents() != 0; }, std::chrono::milliseconds(kWaitMs));
    ASSERT_EQ(app.QueuedEvents(), 1);
    ASSERT_TRUE(app.PumpUntil([&] { return observer.connected.size() == 2; }));
    // The replaced client had been announced: its end is told, once, and before the newcomer's
    // arrival, with how it ended.
    ASSERT_EQ(observer.disconnected.size(), 1u);
    EXPECT_EQ(observer.disconnected[0], old);
    EXPECT_EQ(observer.disconnectEnds[0], ConnectionEnd::ClosedByPeer);
    app.PumpFor(30);
    EXPECT_EQ(observer.disconnected.size(), 1u);
    EXPECT_EQ(server->ClientCount(), 1);
    EXPECT_EQ(server->Send("0123456789abcdef", 16), 16);
    EXPECT_EQ(second.Receive(16, kWaitMs).size(), 16u);

    second.Close();
    ASSERT_TRUE(app.PumpUntil([&] { return observer.disconnected.size() == 2; }));
    EXPECT_EQ(observer.disconnected[1], observer.connected[1]);
    EXPECT_EQ(server->ClientCount(), 0);
    EXPECT_TRUE(observer.live.empty());
    EXPECT_EQ(observer.goneWithoutArrival, 0);
}

// Clients that leave and come back at once while the main thread runs its passes: the system
// hands the new connection the socket value of the one that has just ended, mostly before the
// main thread has processed that end (which then finds the old client replaced), and some
// clients end before they were announced. Whatever the order, a client told as connected is
// told as gone exactly once, a client never told as connected is never told as gone, and once
// every peer has closed nothing is counted any more.
TEST_F(ServerTest, EveryAnnouncedClientIsToldGoneOnceThroughFastReconnects) {
    const int32_t liveBefore = ClientRegistry::Count();
    StartServer(8);
    constexpr int kCycles = 150;
    std::atomic<int> cycles{0};
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // The peers stay open (their sending side shut down) until the churn is over, so that
        // the only descriptors freed meanwhile are the server's: each new connection then gets
        // the value that the server's end of the previous one has just freed.
        std::vector<LoopbackPeer> left;
        LoopbackPeer current;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (current.ConnectWithin(port, 1000)) {
            while (cycles.load() < kCycles && std::chrono::steady_clock::now() < deadline) {
                LoopbackPeer next;
                if (!next.Open() || !current.ShutdownWrite()) {
                    break;
                }
                current.WaitClosed(kWaitMs);  // the server's worker has closed its socket
                if (!next.ConnectWithin(port, 1000)) {
                    break;
                }
                left.push_back(std::move(current));
                current = std::move(next);
                cycles.fetch_add(1);
            }
        }
        done.store(true);
    });
    // The relay's loop until the churn is over: a pass, a frame now and then, a short pause.
    int pass = 0;
    WaitUntil(
        [&] {
            app.Pump();
            if (++pass % 4 == 0) {
                server->Send("0123456789abcdef", 16);
            }
            return done.load();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(5));
    churn.join();  // every churn peer is closed now
    EXPECT_GT(cycles.load(), kCycles / 2);
    // One more connection, accepted after all of the churn's, is announced (or refused, while
    // ended connections not yet processed still fill the server); then it closes too.
    {
        LoopbackPeer last;
        ASSERT_TRUE(last.Connect(port));
        const std::string lastText = PeerText(last);
        const auto seen = [&lastText](const std::vector<std::string>& peers) {
            return std::find(peers.begin(), peers.end(), lastText) != peers.end();
        };
        ASSERT_TRUE(
            app.PumpUntil([&] { return seen(observer.connectedPeers) || seen(observer.refusedPeers); }, LoadedWaitMs));
    }
    ASSERT_TRUE(app.PumpUntil(
        [&] { return server->ClientCount() == 0 && ClientRegistry::Count() == liveBefore && observer.live.empty(); },
        LoadedWaitMs))
        << observer.live.size() << " clients told as connected and never as gone";
    app.PumpFor(20);

    EXPECT_EQ(observer.toldTwice, 0);
    EXPECT_EQ(observer.goneWithoutArrival, 0);
    EXPECT_TRUE(observer.live.empty());
    EXPECT_EQ(observer.connected.size(), observer.disconnected.size());
    EXPECT_EQ(server->ClientCount(), 0);
    EXPECT_EQ(app.RunnableCount(), 0);
}

TEST_F(ServerTest, FastReconnectsWhileTheMainThreadPumps) {
    const int32_t liveBefore = ClientRegistry::Count();
    StartServer(8);
    constexpr int kCycles = 300;
    std::atomic<bool> done{false};
    std::thread churn([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < kCycles && std::chrono::steady_clock::now() < deadline; ++i) {
            LoopbackPeer peer;
            if (peer.ConnectWithin(port, 100)) {
                if (i % 3 == 0) {
                    peer.SendAll("ping", 4);
                }
                if (i % 5 == 0) {
                    peer.Reset();
                }
            }
        }
        done.store(true);
    });
    // Pump, and broadcast now and then, as the relay's loop does (1 ms between passes), until the
    // churn is over.
    int passes = 0;
    WaitUntil(
        [&] {
            app.Pump();
            if (++passes % 8 == 0) {
                server->Send("0123456789abcdef", 16);
            }
            return done.load();
        },
        std::chrono::seconds(30));
    churn.join();
    // The listen thread may still be accepting connections queued before the churn ended. One
    // more connection, queued behind them all, is announced (or refused, while the churn's
    // clients still fill the server) only after they have been accepted.
    {
        LoopbackPeer last;
        ASSERT_TRUE(last.Connect(port));
        const std::string lastText = PeerText(last);
        const auto seen = [&lastText](const std::vector<std::string>& peers) {
            return std::find(peers.begin(), peers.end(), lastText) != peers.end();
        };
        ASSERT_TRUE(
            app.PumpUntil([&] { return seen(observer.connectedPeers) || seen(observer.refusedPeers); }, LoadedWaitMs));
    }
    ASSERT_TRUE(app.PumpUntil(
        [&] { return server->ClientCount() == 0 && ClientRegistry::Count() == liveBefore && app.RunnableCount() == 0; },
        LoadedWaitMs));
    app.PumpFor(20);

    // A connection is announced at most once (not when its end is processed before the
    // announcement), it is told as gone exactly when it was announced, and nothing outlives the
    // churn. The churn's connections and the last one:
    constexpr size_t kConnections = kCycles + 1;
    EXPECT_LE(observer.connected.size(), kConnections);
    EXPECT_EQ(observer.disconnected.size(), observer.connected.size());
    EXPECT_TRUE(observer.live.empty());
    EXPECT_EQ(observer.toldTwice, 0);
    EXPECT_EQ(observer.goneWithoutArrival, 0);
    EXPECT_EQ(app.RunnableCount(), 0);
    EXPECT_EQ(ClientRegistry::Count(), liveBefore);
}

}  // namespace
}  // namespace Quibs::Network

namespace Quibs::Network {
namespace {

TEST(ServerWithoutApplicationTest, ConnectionsAreRefused) {
    const int32_t liveBefore = ClientRegistry::Count();
    Server server;
    ASSERT_TRUE(server.Start(SendMode::Direct, 0, 8));
    WaitUntil([&] { return server.ListeningPort() != 0; }, std::chrono::milliseconds(kWaitMs));
    ASSERT_NE(server.ListeningPort(), 0);
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(server.ListeningPort()));
    EXPECT_TRUE(peer.WaitClosed(kWaitMs));
    EXPECT_EQ(server.ClientCount(), 0);
    EXPECT_EQ(ClientRegistry::Count(), liveBefore);
}

}  // namespace
}  // namespace Quibs::Network
