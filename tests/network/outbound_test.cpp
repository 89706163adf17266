// Clients that make their own connection: Tcp and Udp over loopback (and broadcast inside a
// network namespace of the test's own).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/client.h"
#include "network/client_observer.h"
#include "platform/socket.h"
#include "support/headless_app.h"
#include "support/loopback_peer.h"
#include "support/network_namespace.h"
#include "support/wait_until.h"

namespace Quibs::Network {
namespace {

using Quibs::Testing::WaitUntil;

using Testing::HeadlessApp;
using Testing::LoopbackListener;
using Testing::LoopbackPeer;

constexpr int kWaitMs = 5000;

// Keeps what the worker and the main thread report.
class Recorder : public Client::IObserver {
public:
    void OnStateChanged(Client* /*client*/, ConnectionState state) override { states.push_back(state); }
    void OnWorkerStateChanged(Client* /*client*/, ConnectionState state) override {
        std::lock_guard<std::mutex> hold(mutex_);
        workerStates_.push_back(state);
    }
    void OnDataReceived(Client* /*client*/, const uint8_t* bytes, int count) override {
        received.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    std::vector<ConnectionState> WorkerStates() {
        std::lock_guard<std::mutex> hold(mutex_);
        return workerStates_;
    }
    bool Reached(ConnectionState state) const { return !states.empty() && states.back() == state; }

    std::vector<ConnectionState> states;  // main thread
    std::string received;                 // main thread

private:
    std::mutex mutex_;
    std::vector<ConnectionState> workerStates_;
};

class OutboundTest : public ::testing::Test {
protected:
    HeadlessApp app;
    Recorder recorder;
};

TEST_F(OutboundTest, TcpConnectCarriesBytesBothWays) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.IsOpen());
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Tcp, u"localhost", listener.Port()));
    EXPECT_EQ(client.State() == ConnectionState::Connecting || client.State() == ConnectionState::Connected ||
                  client.State() == ConnectionState::Failed,
              true);
    EXPECT_TRUE(client.IsRegistered());
    const Platform::SocketHandle accepted = listener.Accept(kWaitMs);
    ASSERT_NE(accepted, Platform::InvalidSocket);
    ASSERT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::Connected); }));

    EXPECT_EQ(client.Send("hello", 5), 5);
    char buffer[8] = {};
    ASSERT_EQ(Platform::WaitReadable(accepted, kWaitMs), 1);
    ASSERT_EQ(Platform::Receive(accepted, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    ASSERT_EQ(Platform::Send(accepted, "world", 5), 5);
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.received == "world"; }));

    Platform::CloseSocket(accepted);
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::ClosedByPeer); }));
    const std::vector<ConnectionState> worker = recorder.WorkerStates();
    ASSERT_FALSE(worker.empty());
    EXPECT_EQ(worker.front(), ConnectionState::Connecting);
}

// A loopback listener whose accept queue is full: the system drops further connection requests
// (SYNs), so a connect to it neither succeeds nor is refused.
class SilentListener {
public:
    SilentListener() {
        socket_ = Platform::OpenSocket(Platform::SocketKind::Stream);
        Platform::IPv4Endpoint local;
        local.address = Platform::IPv4Loopback;
        if (!Platform::Bind(socket_, local) || !Platform::Listen(socket_, 0) ||
            !Platform::GetLocalEndpoint(socket_, &local)) {
            return;
        }
        port_ = local.port;
        // Fill the queue with connections nobody accepts; stop at the first that does not get in.
        for (int i = 0; i < 8; ++i) {
            LoopbackPeer peer;
            if (!peer.ConnectWithin(port_, 300)) {
                full_ = true;
                break;
            }
            fillers_.push_back(std::move(peer));
        }
    }
    ~SilentListener() { Platform::CloseSocket(socket_); }

    bool IsFull() const { return full_; }
    int32_t Port() const { return port_; }

private:
    Platform::SocketHandle socket_ = Platform::InvalidSocket;
    int32_t port_ = 0;
    bool full_ = false;
    std::vector<LoopbackPeer> fillers_;
};

TEST_F(OutboundTest, ConnectToAPeerThatNeverAnswersFailsWhenTheBudgetIsSpent) {
    SilentListener silent;
    ASSERT_TRUE(silent.IsFull()) << "the listener's queue never filled";
    Client client;
    client.AddObserver(&recorder);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Connect(Transport::Tcp, u"127.0.0.1", silent.Port(), -1, 1));
    ASSERT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::Failed); }, 10000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Four waits of 250 ms; the connect is not given up earlier.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
}

TEST_F(OutboundTest, HostThatDoesNotResolveFails) {
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Tcp, u"", 1));
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::Failed); }));
}

// A UDP socket on 127.0.0.1 with a port the system chose.
class DatagramPeer {
public:
    explicit DatagramPeer(uint32_t address = Platform::IPv4Loopback, uint16_t port = 0) {
        socket_ = Platform::OpenSocket(Platform::SocketKind::Datagram);
        Platform::IPv4Endpoint local;
        local.address = address;
        local.port = port;
        if (Platform::Bind(socket_, local) && Platform::GetLocalEndpoint(socket_, &local)) {
            port_ = local.port;
        }
    }
    ~DatagramPeer() { Platform::CloseSocket(socket_); }

    int32_t Port() const { return port_; }
    // One datagram within kWaitMs, or "" with *from untouched.
    std::string Receive(Platform::IPv4Endpoint* from) {
        char buffer[256];
        if (Platform::WaitReadable(socket_, kWaitMs) != 1) {
            return {};
        }
        const int count = Platform::ReceiveFrom(socket_, buffer, sizeof(buffer), from);
        return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
    }
    bool SendTo(const Platform::IPv4Endpoint& to, const std::string& bytes) {
        return Platform::SendTo(socket_, bytes.data(), static_cast<int>(bytes.size()), to) ==
               static_cast<int>(bytes.size());
    }

private:
    Platform::SocketHandle socket_ = Platform::InvalidSocket;
    int32_t port_ = 0;
};

TEST_F(OutboundTest, UdpCarriesDatagramsBothWaysAndAnEmptyOneClosesIt) {
    DatagramPeer peer;
    ASSERT_NE(peer.Port(), 0);
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Udp, u"127.0.0.1", 0, peer.Port()));
    ASSERT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::Connected); }));

    EXPECT_EQ(client.Send("ping", 4), 4);
    Platform::IPv4Endpoint from;
    EXPECT_EQ(peer.Receive(&from), "ping");
    ASSERT_NE(from.port, 0);
    from.address = Platform::IPv4Loopback;  // the client is bound to every interface

    ASSERT_TRUE(peer.SendTo(from, "pong"));
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.received == "pong"; }));

    ASSERT_TRUE(peer.SendTo(from, ""));
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::ClosedByPeer); }));
    EXPECT_EQ(client.Send("late", 4), 0);
}

TEST_F(OutboundTest, UdpBindFailureFails) {
    // The local port is taken by a socket without SO_REUSEADDR.
    DatagramPeer holder(Platform::IPv4Any);
    ASSERT_NE(holder.Port(), 0);
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Udp, u"127.0.0.1", holder.Port(), holder.Port()));
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::Failed); }));
}

// An empty Udp host sends to the limited broadcast address at the destination port, 65535 by
// default. Runs in a network namespace of its own, so nothing leaves this computer.
TEST(OutboundBroadcastTest, EmptyUdpHostBroadcastsToTheDefaultPort) {
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(
        // The namespace's only network is its loopback, which also carries the broadcast.
        "ip link set lo up && ip route add default dev lo", []() -> std::string {
            DatagramPeer listener(Platform::IPv4Any, 65535);
            if (listener.Port() != 65535) {
                return "could not bind port 65535";
            }
            Client client;  // no application object in the child: watched through State()
            client.Connect(Transport::Udp, u"", 0);
            WaitUntil([&] { return client.State() == ConnectionState::Connected; }, std::chrono::milliseconds(kWaitMs));
            if (client.State() != ConnectionState::Connected) {
                return "state " + std::to_string(static_cast<int>(client.State()));
            }
            if (client.Send("hail", 4) != 4) {
                return "send refused";
            }
            Platform::IPv4Endpoint from;
            return listener.Receive(&from);
        });
    if (run.skipped) {
        GTEST_SKIP() << "needs a network namespace of its own: " << run.reason;
    }
    EXPECT_EQ(run.output, "hail");
}

}  // namespace
}  // namespace Quibs::Network
