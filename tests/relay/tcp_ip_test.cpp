#include "relay/tcp_ip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/i_runnable.h"
#include "telemetry/dashboard_frame.h"
#include "telemetry/encode_frames.h"
#include "relay/ets2_plugin_reader.h"
#include "relay/i_parser.h"
#include "network/endpoint_text.h"
#include "network/server.h"
#include "platform/socket.h"
#include "support/loopback_peer.h"
#include "support/scripted_parser.h"
#include "support/shared_memory_block.h"
#include "support/stdout_capture.h"
#include "support/telemetry_record_builder.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_record.h"
#include "text/narrow_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Network::SendMode;
using Quibs::Network::Server;
using Quibs::Testing::LoopbackListener;
using Quibs::Testing::LoopbackPeer;
using Quibs::Testing::ScriptedParser;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::StdoutCapture;
using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::WaitUntil;

const std::string kConnectedLine = "Client connected                      \n";
const std::string kDisconnectedLine = "Client disconnected                   \n";
const std::string kClosingLine = "Closing connection                  \n";

// Counts the application's update passes: one per pass of the loop.
class PassCounter : public Quibs::IRunnable {
public:
    void Update(float) override { ++passes; }
    std::atomic<int> passes{0};
};

class TcpIpTest : public ::testing::Test {
protected:
    void SetUp() override {
        NewRelay();
        Start(0);
        ASSERT_TRUE(WaitUntil([&] { return server()->ListeningPort() != 0; }));
        port_ = server()->ListeningPort();
    }

    void TearDown() override { relay_.reset(); }

    // A new connection; one application object at a time, so the old one goes first. Its server
    // is kept here for the dashboards' threads, which ask it what any thread may (its counts):
    // the connection hands it out on the main thread only.
    void NewRelay() {
        relay_.reset();
        relay_ = std::make_unique<TcpIp>();
        server_ = relay_->GetServer();
    }

    Server* server() { return server_; }

    // What the entry point does, on a port of the caller's choice.
    void Start(int32_t port) {
        relay_->EmptyReceiveBuffer();
        ASSERT_TRUE(server()->Start(SendMode::Direct, port, 8));
        server()->Observers().Add(relay_.get());
    }

    // Runs the loop with parser on this (the main) thread while dashboards runs on another
    // thread. dashboards ends the loop (sends "STOP"); when it failed before that, one more
    // dashboard does, and if even that does not end the loop within a minute the test program
    // is ended rather than left hanging. Returns what the loop printed.
    std::string RunWith(IParser& parser, const std::function<void()>& dashboards) {
        StdoutCapture capture;
        std::atomic<bool> returned{false};
        std::thread peers([&] {
            dashboards();
            if (!WaitUntil([&] { return returned.load(); })) {
                ADD_FAILURE() << "the loop did not end; stopping it";
                LoopbackPeer stopper;
                if (stopper.Connect(port_)) stopper.SendAll("STOP", 4);
                WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(60000));
            }
            if (!returned.load()) {
                std::fprintf(stderr, "TcpIp::Run did not return after STOP\n");
                std::abort();
            }
        });
        relay_->Run(parser);
        returned = true;
        peers.join();
        const std::string printed = capture.Finish();
        if (HasFailure()) {
            std::fprintf(stderr, "console (and failures) during the loop:\n%s", printed.c_str());
        }
        return printed;
    }

    // A dashboard that connects and ends the loop. It waits for its announcement first, so
    // that its connected line is printed before the loop ends, and stays connected until the
    // loop has taken its bytes, so that no disconnected line follows.
    void Stop(ScriptedParser& parser) {
        const int announced = parser.announced.load(), parsed = parser.parses.load();
        LoopbackPeer stopper;
        ASSERT_TRUE(stopper.Connect(port_));
        EXPECT_TRUE(WaitUntil([&] { return parser.announced.load() > announced; }));
        ASSERT_TRUE(stopper.SendAll("STOP", 4));
        EXPECT_TRUE(WaitUntil([&] { return parser.parses.load() > parsed; }));
    }

    std::unique_ptr<TcpIp> relay_;
    Server* server_ = nullptr;  // relay_'s
    int32_t port_ = 0;
};

// Without a dashboard a pass is the pump and a 100 ms pause, and the parser is never polled;
// with one, every pass polls it and pauses only 1 ms.
TEST_F(TcpIpTest, IdlesAtTenPassesPerSecondWithoutClientsAndPollsEveryPassWithOne) {
    ScriptedParser parser(relay_.get());
    PassCounter counter;
    relay_->GetApp()->Register(&counter);

    // The pacing is checked against the time that passed, whatever it was: a loaded machine makes
    // passes rarer, never more frequent, so only the upper bounds and the poll count are asserted.
    int idlePasses = 0, idlePolls = -1, busyPasses = 0, busyPolls = 0;
    int64_t idleMs = 0;
    const Clock::time_point start = Clock::now();
    RunWith(parser, [&] {
        ASSERT_TRUE(WaitUntil([&] { return counter.passes.load() >= 5; }));
        idlePolls = parser.polls.load();
        idlePasses = counter.passes.load();
        idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

        LoopbackPeer dashboard;
        ASSERT_TRUE(dashboard.Connect(port_));
        ASSERT_TRUE(WaitUntil([&] { return parser.polls.load() > 0; }));
        const int passes0 = counter.passes.load(), polls0 = parser.polls.load();
        ASSERT_TRUE(WaitUntil([&] { return counter.passes.load() - passes0 >= 30; }));
        busyPasses = counter.passes.load() - passes0;
        busyPolls = parser.polls.load() - polls0;
        ASSERT_TRUE(dashboard.SendAll("STOP", 4));
    });

    EXPECT_EQ(parser.begins.load(), 1);
    EXPECT_EQ(idlePolls, 0) << "no polls without a dashboard";
    EXPECT_LE(idlePasses, idleMs / 100 + 2) << "about ten passes a second without dashboards, not a busy loop";
    EXPECT_NEAR(busyPolls, busyPasses, 2) << "one poll per pass";
}

// Bytes from several dashboards that arrive during one pass reach the parser as one block; a
// pass without bytes does not call Parse.
TEST_F(TcpIpTest, GathersBytesFromAllClientsIntoOneParsePerPass) {
    ScriptedParser parser(relay_.get());
    std::atomic<bool> holding{false};
    bool held = false;
    parser.onPoll = [&] {
        if (held) return;
        held = true;
        holding = true;  // hold this pass until both dashboards' bytes are in the buffer
        EXPECT_TRUE(WaitUntil([&] { return server()->BytesReceived() >= 6; }));
        holding = false;
    };

    RunWith(parser, [&] {
        LoopbackPeer a, b;
        ASSERT_TRUE(a.Connect(port_));
        ASSERT_TRUE(b.Connect(port_));
        ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
        ASSERT_TRUE(a.SendAll("abc", 3));
        ASSERT_TRUE(b.SendAll("def", 3));
        ASSERT_TRUE(WaitUntil([&] { return parser.parses.load() == 1; }));
        const int polled = parser.polls.load();
        ASSERT_TRUE(WaitUntil([&] { return parser.polls.load() >= polled + 3; }));  // passes without bytes
        ASSERT_TRUE(a.SendAll("STOP", 4));
    });

    ASSERT_EQ(parser.blocks.size(), 2u);
    const std::string& gathered = parser.blocks[0];
    EXPECT_TRUE(gathered == "abcdef" || gathered == "defabc") << gathered;
    EXPECT_EQ(parser.blocks[1], "STOP");
}

// A dashboard that sends faster than the loop takes the bytes cannot make the receive buffer
// grow past its bound: what arrives while it is full is dropped and counted, and the bytes after
// the next take come through again.
TEST_F(TcpIpTest, BytesPiledUpBetweenTwoPassesAreBoundedAndLaterBytesComeThrough) {
    const std::vector<uint8_t> chunk(16384, 'x');  // one worker read
    const int chunks = 8 * TcpIp::ReceiveLimit / 16384;
    for (int i = 0; i < chunks; ++i) {
        relay_->OnClientData(server(), nullptr, chunk.data(), static_cast<int>(chunk.size()));
    }
    EXPECT_EQ(relay_->DroppedBytes(), int64_t{chunks} * 16384 - TcpIp::ReceiveLimit);

    ScriptedParser parser(relay_.get());
    RunWith(parser, [&] { Stop(parser); });

    ASSERT_EQ(parser.blocks.size(), 2u);
    EXPECT_EQ(parser.blocks[0], std::string(static_cast<size_t>(TcpIp::ReceiveLimit), 'x'));
    EXPECT_EQ(parser.blocks[1], "STOP");
}

// The connect and disconnect lines, with the blanks that erase a longer older line, and the
// closing line when the loop ends.
TEST_F(TcpIpTest, PrintsConnectedAndDisconnectedLinesAndTheClosingLine) {
    ScriptedParser parser(relay_.get());
    const std::string printed = RunWith(parser, [&] {
        LoopbackPeer dashboard;
        ASSERT_TRUE(dashboard.Connect(port_));
        ASSERT_TRUE(WaitUntil([&] { return parser.announced.load() == 1; }));
        dashboard.Close();
        // The server tells its observers before it removes the client.
        ASSERT_TRUE(WaitUntil([&] { return server()->ClientCount() == 0; }));
        Stop(parser);
    });
    // Not a terminal: each change of the dashboards connected is a line of its own.
    const std::string one = "Dashboards connected: 1 (127.0.0.1)\n";
    EXPECT_EQ(printed, kConnectedLine + one + kDisconnectedLine + "Dashboards connected: 0\n" + kConnectedLine + one +
                           kClosingLine);
    EXPECT_EQ(parser.announced.load(), 2);
}

struct EchoCase {
    const char16_t* text;
    std::string wire;  // the bytes every dashboard receives
    std::string echo;  // the console line
};

// SendText narrows each unit to its low byte and shows the text on one line with its line
// breaks written out; a percent sign is printed as it is.
TEST_F(TcpIpTest, SendTextSendsNarrowedTextAndEchoesItOnOneLine) {
    const EchoCase cases[] = {
        {u"a\r\nb", "a\r\nb", "SEND: a\\r\\nb\n"},
        {u"100%s %d", "100%s %d", "SEND: 100%s %d\n"},
        {u"\u0141x", "Ax", "SEND: Ax\n"},
    };
    LoopbackPeer dashboard;
    ASSERT_TRUE(dashboard.Connect(port_));
    ASSERT_TRUE(WaitUntil([&] { return relay_->HasClients(); }));

    for (const EchoCase& c : cases) {
        StdoutCapture capture;
        EXPECT_TRUE(relay_->SendText(Quibs::WideString(c.text), true));
        EXPECT_EQ(capture.Finish(), c.echo);
        const std::vector<uint8_t> got = dashboard.Receive(static_cast<int>(c.wire.size()), 2000);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.wire);
    }

    // Without echo nothing is printed; an empty text sends nothing.
    StdoutCapture capture;
    EXPECT_TRUE(relay_->SendText(Quibs::WideString(u"quiet"), false));
    EXPECT_FALSE(relay_->SendText(Quibs::WideString(), false));
    EXPECT_EQ(capture.Finish(), "");
    const std::vector<uint8_t> got = dashboard.Receive(5, 2000);
    EXPECT_EQ(std::string(got.begin(), got.end()), "quiet");
}

TEST_F(TcpIpTest, SendsReachEveryClientAndReportNothingWithoutClients) {
    const DashboardFrame frame = DashboardFrame::WithId(4057);
    {
        StdoutCapture capture;
        EXPECT_FALSE(relay_->HasClients());
        EXPECT_FALSE(relay_->Send(frame.Bytes(), 16));
        EXPECT_FALSE(relay_->SendText(Quibs::WideString(u"x"), true));  // nobody took it
        EXPECT_EQ(capture.Finish(), "SEND: x\n");                       // the echo shows what was meant to go out
    }

    LoopbackPeer a, b;
    ASSERT_TRUE(a.Connect(port_));
    ASSERT_TRUE(b.Connect(port_));
    ASSERT_TRUE(WaitUntil([&] { return server()->ClientCount() == 2; }));
    EXPECT_TRUE(relay_->HasClients());
    EXPECT_TRUE(relay_->Send(frame.Bytes(), 16));
    EXPECT_FALSE(relay_->Send(frame.Bytes(), 0));
    for (LoopbackPeer* peer : {&a, &b}) {
        const std::vector<uint8_t> got = peer->Receive(16, 2000);
        ASSERT_EQ(got.size(), 16u);
        EXPECT_EQ(std::memcmp(got.data(), frame.Bytes(), 16), 0);
    }
}

// What the relay reports as the address of the dashboard at peer's end: "127.0.0.1:PORT".
std::string AddressOf(const LoopbackPeer& peer) {
    Quibs::Platform::IPv4Endpoint local;
    if (!Quibs::Platform::GetLocalEndpoint(peer.Handle(), &local)) return "?";
    return Quibs::NarrowText(Quibs::Network::EndpointText(local));
}

// A dashboard that stops reading holds a send up for a bounded time only; then it is dropped
// (with the disconnected line at the next pass), and the others receive every byte.
TEST_F(TcpIpTest, ADashboardThatStopsReadingIsDroppedAndTheOthersReceiveEverything) {
    LoopbackPeer stalled, reading;
    ASSERT_TRUE(stalled.SetReceiveBuffer(1024));
    ASSERT_TRUE(stalled.Connect(port_));
    ASSERT_TRUE(reading.Connect(port_));
    ASSERT_TRUE(WaitUntil([&] { return server()->ClientCount() == 2; }));
    StdoutCapture capture;
    relay_->GetApp()->Pump();  // announces both
    EXPECT_EQ(relay_->DashboardAddresses(), (std::vector<std::string>{AddressOf(stalled), AddressOf(reading)}))
        << "in the order they connected";

    std::atomic<int64_t> received{0};
    std::atomic<bool> done{false};
    std::thread drain([&] {
        while (!done.load()) received += static_cast<int64_t>(reading.Receive(65536, 20).size());
    });

    const std::vector<uint8_t> block(64 * 1024, 0x5A);
    const int32_t size = static_cast<int32_t>(block.size());
    int sends = 0;
    int64_t longestMs = 0;
    // Until the stalled dashboard's connection fills up and is given up (bounded in count).
    while (sends < 4000 && server()->ClientCount() == 2) {
        const auto start = Clock::now();
        relay_->Send(block.data(), size);
        longestMs = std::max<int64_t>(
            longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        ++sends;
        relay_->GetApp()->Pump();  // the pass in which an ended connection is noticed
    }
    const std::string printed = capture.Finish();
    EXPECT_TRUE(WaitUntil([&] { return received.load() == int64_t{sends} * size; }));
    done = true;
    drain.join();

    EXPECT_EQ(server()->ClientCount(), 1);
    EXPECT_EQ(relay_->DashboardAddresses(), std::vector<std::string>{AddressOf(reading)});
    EXPECT_EQ(printed, kConnectedLine + "Dashboards connected: 1 (127.0.0.1)\n" + kConnectedLine +
                           "Dashboards connected: 2 (127.0.0.1, 127.0.0.1)\n" + kDisconnectedLine +
                           "Dashboards connected: 1 (127.0.0.1)\n");
    EXPECT_LT(longestMs, 5000) << "a stalled send is given up after a bounded wait";
    EXPECT_EQ(received.load(), int64_t{sends} * size);
    EXPECT_TRUE(relay_->Send(block.data(), 16)) << "the remaining dashboard is served";
}

// A reader that the test can stop: everything is the real reader's but Parse, which ends the
// loop on "STOP".
// The counters mirror the reader's state for the dashboards' thread.
class StoppableReader : public ETS2PluginReader {
public:
    using ETS2PluginReader::ETS2PluginReader;
    bool Parse(const uint8_t* data, int32_t length) override {
        return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)).find("STOP") ==
               std::string::npos;
    }
    void Poll() override {
        ETS2PluginReader::Poll();
        framesSent = FramesSent();
        ++polls;
    }
    void OnClientAnnounced() override {
        ETS2PluginReader::OnClientAnnounced();
        ++announced;
    }
    std::atomic<int> framesSent{0};
    std::atomic<int> announced{0};
    std::atomic<int> polls{0};
};

std::vector<DashboardFrame> ReadFrames(LoopbackPeer& peer, int count) {
    std::vector<DashboardFrame> frames;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> got = peer.Receive(16, 3000);
        if (got.size() != 16u) break;
        DashboardFrame frame;
        std::memcpy(&frame, got.data(), 16);
        frames.push_back(frame);
    }
    return frames;
}

// Frames are sent only when they change, and the copies of what was sent are shared by all
// dashboards. A dashboard that joins while the telemetry stands still must still receive all six
// current frames at once, also those whose data bytes are all zero (4061 to 4064 here, which equal
// the start copies); the dashboards already there receive them again with it.
TEST_F(TcpIpTest, ADashboardThatJoinsWhileTelemetryStandsStillReceivesAllSixFrames) {
    SharedMemoryBlock block(TelemetryRecordBuilder::Size);
    TelemetryRecordBuilder record;
    record.Single(163, -100.0f).Single(53, 2000.0f / 450.0f);               // only 4057 and 4060 non-zero
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));  // not ready yet
    StoppableReader reader(relay_.get(), block.Name());
    record.Ready();
    const std::array<DashboardFrame, 6> six = EncodeFrames(TelemetryRecord(record.Data()));
    const std::vector<DashboardFrame> expected(six.begin(), six.end());

    std::vector<DashboardFrame> firstGot, firstAgain, newcomerGot;
    int sentBeforeNewcomer = 0;
    RunWith(reader, [&] {
        LoopbackPeer first;
        ASSERT_TRUE(first.Connect(port_));
        ASSERT_TRUE(WaitUntil([&] { return reader.announced.load() == 1; }));
        ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));  // ready
        firstGot = ReadFrames(first, 6);  // announced before the block was ready: all six
        const int polled = reader.polls.load();
        ASSERT_TRUE(WaitUntil([&] { return reader.polls.load() >= polled + 3; }));  // unchanged polls
        sentBeforeNewcomer = reader.framesSent.load();

        LoopbackPeer newcomer;
        ASSERT_TRUE(newcomer.Connect(port_));
        newcomerGot = ReadFrames(newcomer, 6);
        firstAgain = ReadFrames(first, 6);  // the broadcast reaches both
        ASSERT_TRUE(first.SendAll("STOP", 4));
    });

    EXPECT_EQ(firstGot, expected);
    EXPECT_EQ(sentBeforeNewcomer, 6) << "unchanged telemetry sends nothing more";
    EXPECT_EQ(newcomerGot, expected);
    EXPECT_EQ(firstAgain, expected);
}

TEST_F(TcpIpTest, ServerReportsWhyItCouldNotListen) {
    EXPECT_EQ(server()->ListenError(), 0);  // listening

    LoopbackListener taken;
    ASSERT_TRUE(taken.IsOpen());
    NewRelay();
    Start(taken.Port());
    ASSERT_TRUE(WaitUntil([&] { return server()->ListenError() != 0; }));
    EXPECT_TRUE(Quibs::Platform::IsAddressInUse(server()->ListenError())) << server()->ListenError();
    EXPECT_EQ(server()->ListeningPort(), 0);
}

}  // namespace
