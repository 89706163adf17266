/*
 * Runs Client over real loopback TCP connections and checks what it reports on its worker thread
 * and on the main thread. The fixture gives most tests a client attached to the accepted end of a
 * connection, while the test holds the far end and sends, closes or resets it. Worker calls reach
 * the RecordingObserver by themselves, under its mutex; the main-thread calls need the test to
 * pump the app, so a test that does not pump holds that half back. Observers are declared before
 * their client, so the client is destroyed first and has no dead observer to call. The last test
 * lets the client make the connection itself.
 */
#include "network/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/client_observer.h"
#include "network/client_registry.h"
#include "network/client_worker_thread.h"
#include "support/headless_app.h"
#include "support/loopback_peer.h"
#include "support/wait_until.h"
#include "text/narrow_text.h"

namespace Quibs::Network {
namespace {

using Quibs::Testing::LoadedWaitMs;
using Quibs::Testing::WaitUntil;

using Testing::HeadlessApp;
using Testing::LoopbackListener;
using Testing::LoopbackPeer;

constexpr int kWaitMs = 5000;  // bound of every wait for something that should happen

// Records what a client reports. Worker-thread calls are kept apart from main-thread calls.
class RecordingObserver : public Client::IObserver {
public:
    // consume becomes the answer of OnWorkerData: true takes the bytes on the worker, so they
    // never reach OnDataReceived; false leaves them to be kept for the main thread.
    explicit RecordingObserver(bool consume = false) : consume_(consume) {}

    void OnStateChanged(Client* client, ConnectionState state) override {
        states.push_back(state);
        // The state is recorded before the reset, because the reset runs the client's destructor
        // inside the client's own report. After it only this observer's members may be used, not
        // the client pointer.
        if (deleteOnStateChanged != nullptr) {
            deleteOnStateChanged->reset();  // deletes client
            (void)client;
        }
    }
    void OnWorkerStateChanged(Client* /*client*/, ConnectionState state) override {
        // The worker appends while the test thread may be copying the list, so both sides take the
        // same mutex.
        std::lock_guard<std::mutex> hold(mutex_);
        workerStates_.push_back(state);
    }
    void OnDataReceived(Client* /*client*/, const uint8_t* bytes, int count) override {
        delivered.insert(delivered.end(), bytes, bytes + count);
    }
    bool OnWorkerData(Client* /*client*/, const uint8_t* bytes, int count) override {
        std::lock_guard<std::mutex> hold(mutex_);
        workerData_.insert(workerData_.end(), bytes, bytes + count);
        return consume_;
    }
    void OnInterval(Client* /*client*/) override { ++intervals; }

    // Returns a copy, so the caller can compare it after the lock is released while the worker
    // goes on appending.
    std::vector<ConnectionState> WorkerStates() {
        std::lock_guard<std::mutex> hold(mutex_);
        return workerStates_;
    }
    size_t WorkerDataSize() {
        std::lock_guard<std::mutex> hold(mutex_);
        return workerData_.size();
    }

    // Main thread only.
    std::vector<ConnectionState> states;
    // Filled by OnDataReceived on the main thread without a lock, so it may be read only from the
    // thread that pumps.
    std::vector<uint8_t> delivered;
    int intervals = 0;
    // Address of the unique_ptr that owns the reporting client. While it is set, a state report
    // empties that pointer; null means that the observer only records.
    std::unique_ptr<Client>* deleteOnStateChanged = nullptr;

private:
    const bool consume_;
    std::mutex mutex_;
    std::vector<ConnectionState> workerStates_;
    std::vector<uint8_t> workerData_;
};

// Common ground of the client tests: gtest builds a new fixture for each test, so each has its own
// app and listener. Clients are locals of the test bodies and are gone before these two members
// are destroyed.
class ClientTest : public ::testing::Test {
protected:
    // A client attached to the server side of a new loopback connection; peer is the far end.
    std::unique_ptr<Client> AttachedClient(LoopbackPeer* peer, SendMode mode,
                                           std::vector<Client::IObserver*> observers) {
        // EXPECT is used throughout because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_TRUE(listener.IsOpen());
        EXPECT_TRUE(peer->Connect(listener.Port()));
        // The system completes the handshake through the listener's queue, so the peer can connect
        // before anybody accepts, and one thread can play both ends.
        const Platform::SocketHandle accepted = listener.Accept(kWaitMs);
        EXPECT_NE(accepted, Platform::InvalidSocket);
        auto client = std::make_unique<Client>();
        // Observers go in before Attach, so that they are in place for whatever the worker reports
        // from its first moment on.
        for (Client::IObserver* observer : observers) {
            client->AddObserver(observer);
        }
        EXPECT_TRUE(client->Attach(accepted, mode));
        return client;
    }

    HeadlessApp app;
    LoopbackListener listener;
};

TEST_F(ClientTest, NewClientHasItsDefaults) {
    Client client;
    EXPECT_EQ(client.State(), ConnectionState::Idle);
    EXPECT_EQ(client.ReportedState(), ConnectionState::Idle);
    EXPECT_EQ(client.GetTransport(), Transport::Tcp);
    EXPECT_EQ(client.GetSendMode(), SendMode::Direct);
    EXPECT_EQ(client.IntervalMs(), 10000u);
    EXPECT_FALSE(client.HasWorker());
    EXPECT_FALSE(client.IsRegistered());
    // Without a connection Send takes nothing and answers 0, the same answer as after the end of a
    // connection.
    EXPECT_EQ(client.Send("x", 1), 0);
    // The registry finds a client by pointer and serial from its construction on, while
    // IsRegistered is still false here and turns true only with the attach. The two are separate
    // facts.
    EXPECT_TRUE(ClientRegistry::Contains(&client, client.Serial()));
    EXPECT_EQ(client.PeerAddress().CharCount(), 0);
    EXPECT_EQ(client.End(), ConnectionEnd::None);
    EXPECT_EQ(client.EndError(), 0);
}

TEST_F(ClientTest, AttachedClientIsConnectedRegisteredAndReportsNoStart) {
    RecordingObserver observer;
    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {&observer});
    EXPECT_EQ(client->State(), ConnectionState::Connected);
    EXPECT_EQ(client->ReportedState(), ConnectionState::Connected);
    EXPECT_TRUE(client->IsRegistered());
    // Attached without the address accept gave: the socket itself tells who the peer is.
    Platform::IPv4Endpoint local;
    ASSERT_TRUE(Platform::GetLocalEndpoint(peer.Handle(), &local));
    const std::string expected = "127.0.0.1:" + std::to_string(local.port);
    EXPECT_EQ(Quibs::NarrowText(client->PeerAddress()), expected);
    EXPECT_EQ(client->End(), ConnectionEnd::None);
    // Pumping gives a queued report the chance to arrive; without it the empty main-thread list
    // would prove nothing.
    app.PumpFor(20);
    EXPECT_TRUE(observer.states.empty());
    EXPECT_TRUE(observer.WorkerStates().empty());
}

// One way for the peer to go and what the client must make of it. reset also decides whether an
// error code is expected: an orderly close leaves EndError at 0.
struct EndCase {
    const char* name;
    bool reset;
    ConnectionState expected;
    ConnectionEnd end;
};

class ClientEndTest : public ClientTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ClientEndTest, PeerEndIsReportedOnBothThreadsAndTheWorkerJoined) {
    RecordingObserver observer;
    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {&observer});
    // Close ends the stream in order, which the client reads as end of data. Reset aborts the
    // connection, which reaches the client as a socket error, hence Failed.
    if (GetParam().reset) {
        peer.Reset();
    } else {
        peer.Close();
    }
    // Waits for the main-thread report, which follows the worker's. Once it is there, the worker's
    // list is complete too and the thread has been joined, so the checks below need no waits of
    // their own.
    ASSERT_TRUE(app.PumpUntil([&] { return !observer.states.empty(); }));
    EXPECT_EQ(observer.states, std::vector<ConnectionState>{GetParam().expected});
    EXPECT_EQ(observer.WorkerStates(), std::vector<ConnectionState>{GetParam().expected});
    EXPECT_EQ(client->ReportedState(), GetParam().expected);
    EXPECT_EQ(client->End(), GetParam().end);
    EXPECT_EQ(client->EndError() != 0, GetParam().reset) << "a system error code for a reset only";
    EXPECT_FALSE(client->HasWorker());
    EXPECT_EQ(client->Send("0123456789abcdef", 16), 0);
    // Pumps on after the end, to show that later updates do not report it a second time.
    app.PumpFor(20);
    EXPECT_EQ(observer.states.size(), 1u);
}

// The last argument turns the name of the case into the suffix of the test name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Ends, ClientEndTest,
                         ::testing::Values(EndCase{"Close", false, ConnectionState::ClosedByPeer,
                                                   ConnectionEnd::ClosedByPeer},
                                           EndCase{"Reset", true, ConnectionState::Failed, ConnectionEnd::Failed}),
                         [](const ::testing::TestParamInfo<EndCase>& param) { return param.param.name; });

TEST_F(ClientTest, ObserverDeletingTheClientStopsTheReport) {
    RecordingObserver deleter;
    RecordingObserver after;
    LoopbackPeer peer;
    // The order matters: deleter is added first and so is told first. The observer named after can
    // stay empty only if the report stops once the client is deleted.
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {&deleter, &after});
    // Set only now, since the pointer to empty is the one that AttachedClient has just returned.
    deleter.deleteOnStateChanged = &client;
    // Taken while the client still lives, so the expected drop is exactly one, for instance from 1
    // to 0.
    const int32_t live = ClientRegistry::Count();
    peer.Close();
    ASSERT_TRUE(app.PumpUntil([&] { return client == nullptr; }));
    EXPECT_EQ(deleter.states.size(), 1u);
    EXPECT_TRUE(after.states.empty());
    EXPECT_EQ(ClientRegistry::Count(), live - 1);
    app.PumpFor(20);  // the null runnable entry is skipped and compacted
    EXPECT_EQ(app.RunnableCount(), 0);
}

TEST_F(ClientTest, UnconsumedBytesAreKeptForTheMainThread) {
    RecordingObserver observer(/*consume=*/false);
    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {&observer});
    ASSERT_TRUE(peer.SendAll("abcdef", 6));
    // Waits for the total and not for the first call, because TCP keeps no message borders: the
    // six bytes may come as "abc" and then "def".
    ASSERT_TRUE(app.PumpUntil([&] { return observer.delivered.size() == 6; }));
    EXPECT_EQ(std::string(observer.delivered.begin(), observer.delivered.end()), "abcdef");
    // All six bytes were offered to the worker callback first; its false answer is what sends them
    // on to the main thread.
    EXPECT_EQ(observer.WorkerDataSize(), 6u);
    EXPECT_EQ(client->BytesReceived(), 6u);
    EXPECT_EQ(client->BufferedBytes(), 0);
}

TEST_F(ClientTest, ConsumedBytesAreNotKept) {
    RecordingObserver observer(/*consume=*/true);
    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {&observer});
    ASSERT_TRUE(peer.SendAll("abcdef", 6));
    ASSERT_TRUE(app.PumpUntil([&] { return observer.WorkerDataSize() == 6; }));
    // The worker has all the bytes by now. These updates would deliver any that had been kept by
    // mistake.
    app.PumpFor(20);
    EXPECT_TRUE(observer.delivered.empty());
    EXPECT_EQ(client->BytesReceived(), 6u);
}

TEST_F(ClientTest, BytesWithoutAnyObserverAreKeptAndCounted) {
    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {});
    ASSERT_TRUE(peer.SendAll("abc", 3));
    // Waits without pumping the app, so no main-thread update can take the bytes before they are
    // counted in the buffer.
    WaitUntil([&] { return client->BufferedBytes() >= 3; }, std::chrono::milliseconds(kWaitMs));
    EXPECT_EQ(client->BufferedBytes(), 3);
    EXPECT_EQ(client->BytesReceived(), 3u);
}

TEST_F(ClientTest, PeerFloodingAMainThreadThatDoesNotTakeTheBytesEndsAsFailed) {
    RecordingObserver observer(/*consume=*/false);
    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {&observer});
    // No pumping: the bytes are kept until the limit, then the connection ends.
    const std::vector<uint8_t> chunk(65536, 0x33);
    // Enough chunks to pass the limit with 512 KiB to spare. A limit of 1 MiB, for example, would
    // give 16 + 8 = 24 chunks; the spare also covers what the division rounds off.
    const int chunks = Client::MaxBufferedReceiveBytes / 65536 + 8;
    for (int i = 0; i < chunks; ++i) {
        if (!peer.SendAll(chunk.data(), static_cast<int>(chunk.size()))) {
            break;  // the client closed the connection
        }
    }
    WaitUntil([&] { return client->State() != ConnectionState::Connected; }, std::chrono::milliseconds(LoadedWaitMs));
    EXPECT_EQ(client->State(), ConnectionState::Failed);
    // The limit is a ceiling and not a mark to step over: even the read that ends the connection
    // must not leave more than this in the buffer.
    EXPECT_LE(client->BufferedBytes(), Client::MaxBufferedReceiveBytes);
    EXPECT_TRUE(peer.WaitClosed(LoadedWaitMs));
    // The bytes kept so far are still delivered whole, then the end is reported.
    ASSERT_TRUE(app.PumpUntil([&] { return !observer.states.empty(); }, LoadedWaitMs));
    EXPECT_EQ(observer.states[0], ConnectionState::Failed);
    EXPECT_LE(observer.delivered.size(), static_cast<size_t>(Client::MaxBufferedReceiveBytes));
    EXPECT_GT(observer.delivered.size(), 0u);
    // Every byte sent has the same value, so a count equal to the size shows that nothing else got
    // into the delivered data.
    EXPECT_EQ(std::count(observer.delivered.begin(), observer.delivered.end(), 0x33),
              static_cast<std::ptrdiff_t>(observer.delivered.size()));
}

TEST_F(ClientTest, DirectAndQueuedSendsReachThePeer) {
    for (SendMode mode : {SendMode::Direct, SendMode::Queued}) {
        LoopbackPeer peer;
        std::unique_ptr<Client> client = AttachedClient(&peer, mode, {});
        EXPECT_EQ(client->Send("0123456789abcdef", 16), 16);
        // Neither an empty send nor a null pointer takes any bytes, and neither ends the
        // connection. BytesSent must still be 16 below, so they add nothing to the count.
        EXPECT_EQ(client->Send("0123456789abcdef", 0), 0);
        EXPECT_EQ(client->Send(nullptr, 16), 0);
        const std::vector<uint8_t> bytes = peer.Receive(16, kWaitMs);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789abcdef");
        // Counted once the send is complete, which in Queued mode is on the worker thread.
        WaitUntil([&] { return client->BytesSent() >= 16u; }, std::chrono::milliseconds(kWaitMs));
        EXPECT_EQ(client->BytesSent(), 16u);
    }
}

TEST_F(ClientTest, IntervalNoticeFollowsTheSetPeriod) {
    RecordingObserver observer;
    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {&observer});
    client->SetIntervalMs(30);
    // The first update only notes the time; notices follow at most every 30 ms.
    const auto start = std::chrono::steady_clock::now();
    // Three notices need three full periods after the update that notes the time, hence at least 3
    // * 30 = 90 ms. There is no upper bound, since a loaded machine may be slower.
    ASSERT_TRUE(app.PumpUntil([&] { return observer.intervals >= 3; }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 3 * 30);

    // A period of 0 turns the notices off. The 80 ms of pumping cover more than two of the old
    // periods, so a notice still running would show.
    client->SetIntervalMs(0);
    const int seen = observer.intervals;
    app.PumpFor(80);
    EXPECT_EQ(observer.intervals, seen);
}

TEST_F(ClientTest, DestroyingAConnectedClientStopsItsWorkerAndClosesTheSocket) {
    RecordingObserver observer(/*consume=*/true);  // nothing is kept, so no limit is reached
    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {&observer});
    // The peer keeps sending while the client goes, so the worker is busy in its loop: it goes once
    // the worker has taken some of the stream.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const std::vector<uint8_t> chunk(1024, 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends in one of three ways: the test asks for it, ten seconds pass, or a send fails
        // because the client has closed its end. The deadline keeps join from waiting on an
        // endless stream.
        while (!stop.load() && std::chrono::steady_clock::now() < deadline &&
               peer.SendAll(chunk.data(), static_cast<int>(chunk.size()))) {}
    });
    EXPECT_TRUE(WaitUntil([&] { return client->BytesReceived() > 0; }, std::chrono::milliseconds(kWaitMs)));
    // Destroys the client while the sender is still running; stopping the sender first would leave
    // the worker idle and miss the case under test.
    client.reset();
    stop.store(true);
    // The thread uses peer, so peer is touched again only after the join.
    sender.join();
    EXPECT_TRUE(peer.WaitClosed(kWaitMs));
    // Observers heard of no end: they were emptied before the worker stopped.
    EXPECT_TRUE(observer.WorkerStates().empty());
    EXPECT_TRUE(observer.states.empty());
}

TEST_F(ClientTest, SendingToAPeerThatWentAwayRaisesNoSignal) {
    // Static, so that the lambda can reach it without a capture: only a lambda that captures
    // nothing converts to the plain function pointer sa_handler needs.
    static std::atomic<int> pipeSignals{0};
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) { pipeSignals.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &action, &previous), 0);

    LoopbackPeer peer;
    std::unique_ptr<Client> client = AttachedClient(&peer, SendMode::Direct, {});
    peer.Reset();
    // Send until the worker has seen the end (a send to the reset connection fails meanwhile).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int sends = 0;
    // Send results are ignored, since failing sends are expected here. The loop stops when the
    // client notices the end, or at the time or count limit should it not.
    while (client->State() == ConnectionState::Connected && std::chrono::steady_clock::now() < deadline &&
           sends < 100000) {
        client->Send("0123456789abcdef", 16);
        ++sends;
    }
    EXPECT_EQ(pipeSignals.load(), 0);
    // Signal handling belongs to the whole process, so the former handler is put back for the
    // tests that follow.
    sigaction(SIGPIPE, &previous, nullptr);
}

// A client that connects by itself: BeginConnect is for the engine's own transports.
class OutboundClient : public Client {
public:
    using Client::BeginConnect;
};

TEST_F(ClientTest, OutboundTcpConnectReachesConnectedOrFailed) {
    // A listener that accepts: Connected, reported once on the main thread.
    {
        RecordingObserver observer;
        OutboundClient client;
        client.AddObserver(&observer);
        ASSERT_TRUE(client.BeginConnect(u"127.0.0.1", listener.Port(), Transport::Tcp, SendMode::Direct));
        const Platform::SocketHandle accepted = listener.Accept(kWaitMs);
        ASSERT_NE(accepted, Platform::InvalidSocket);
        // Connecting may be seen first when an update falls between the two changes.
        ASSERT_TRUE(app.PumpUntil(
            [&] { return !observer.states.empty() && observer.states.back() == ConnectionState::Connected; }));
        EXPECT_EQ(client.Send("ping", 4), 4);
        char ping[4] = {};
        ASSERT_EQ(Platform::WaitReadable(accepted, kWaitMs), 1);
        EXPECT_EQ(Platform::Receive(accepted, ping, 4), 4);  // read, so that closing sends no reset
        // With all four bytes read, this close is an orderly one and must show as ClosedByPeer and
        // not as Failed.
        Platform::CloseSocket(accepted);
        // back() needs no check for an empty list here, since the wait above ended with at least
        // one state recorded.
        ASSERT_TRUE(app.PumpUntil([&] { return observer.states.back() == ConnectionState::ClosedByPeer; }));
    }
    // A port nobody listens on (the loopback refuses at once): Failed.
    {
        int32_t closedPort = 0;
        {
            // The inner scope closes the listener again, which leaves a port number that was valid
            // a moment ago and has no listener now.
            LoopbackListener gone;
            closedPort = gone.Port();
        }
        RecordingObserver observer;
        OutboundClient client;
        client.AddObserver(&observer);
        // BeginConnect answers true although the connection will fail: it tells only that the
        // attempt has begun, and the outcome comes through the observer.
        ASSERT_TRUE(client.BeginConnect(u"127.0.0.1", closedPort, Transport::Tcp, SendMode::Direct));
        EXPECT_TRUE(app.PumpUntil(
            [&] { return !observer.states.empty() && observer.states.back() == ConnectionState::Failed; }));
    }
    // A value that names no transport has no connect step: Failed.
    {
        RecordingObserver observer;
        OutboundClient client;
        client.AddObserver(&observer);
        // Host and port are those of a live listener, so the failure can come only from the
        // transport value.
        ASSERT_TRUE(client.BeginConnect(u"127.0.0.1", listener.Port(), static_cast<Transport>(9), SendMode::Direct));
        EXPECT_TRUE(app.PumpUntil(
            [&] { return !observer.states.empty() && observer.states.back() == ConnectionState::Failed; }));
    }
}

}  // namespace
}  // namespace Quibs::Network
