// End-to-end tests of the built relay: the real program, copied into a folder of its own (it
// keeps its files next to itself), on a pseudo-terminal, with real dashboards on the loopback
// network and the real telemetry block "KVETS2_PLUGIN" on the fixed port 35000.
//
// The fixed port and block name are shared with everything else on the machine: another relay,
// or these tests run from another checkout at the same time. Where the system allows it (root),
// each test therefore first gives its process a network and a /dev/shm of its own, which the
// relays it starts inherit. Where it does not, the tests use the machine's, and CTest's resource
// locks (port_35000, kvets2_block) keep them to one at a time within a run.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addresses/addresses_line.h"
#include "telemetry/dashboard_frame.h"
#include "telemetry/encode_frames.h"
#include "network/network.h"
#include "platform/net_adapters.h"
#include "platform/socket.h"
#include "support/api_request.h"
#include "support/child_process.h"
#include "support/loopback_peer.h"
#include "support/network_namespace.h"
#include "support/occurrences.h"
#include "support/process_isolation.h"
#include "support/pseudo_terminal.h"
#include "support/relay_process.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"
#include "text/narrow_text.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_record.h"
#include "text/narrow_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Testing::LoopbackPeer;
using Quibs::Testing::Occurrences;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::RelayProcess;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::TempDir;
using Quibs::Testing::WaitUntil;

constexpr int32_t kPort = DashboardFrame::Port;
constexpr int32_t kWebPort = 35080;  // the web front end's port when --web names none
constexpr const char* kBlockName = TelemetryRecord::BlockName;
const std::string kRelayProgram = std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay";

const std::string kClearScreen = "\x1b[2J\x1b[H";
const std::string kShowCursor = "\x1b[?25h";
const std::string kConnectedLine = "Client connected                      \n";
const std::string kDisconnectedLine = "Client disconnected                   \n";
const std::string kPluginLine = "Connected to ETS2 telemetry plugin\n";

std::string FramesSentLine(int count) { return std::to_string(count) + " frames sent                    \n"; }

// What the relay prints at start on a terminal, up to and including the announcement.
std::string Banner(const std::string& address) {
    return kClearScreen +
           "KVRELAY command line utility. Version: 2.4.9\n\n"
           "Copyright (C) The kvrelay developers. All rights reserved.\n\n"
           "To run Kavira locally on same computer with ETS2, Set the loopback exempt to Kavira.\n"
           "Open new command prompt as Adminstrator and run: CheckNetIsolation.exe LoopbackExempt "
           "-is -n=Lumeq.Kavira_h5w8nq3cm7vye\n"
           "KV RELAY on IP " +
           address + ", port: 35000. Set these values to Kavira connection settings.\n";
}

// What the relay prints at start on this machine's network: the banner with the address the
// lookup gives, and the line of the computer's addresses when the relay adds one.
std::string Opening() {
    const std::string address = Quibs::NarrowText(Quibs::Network::LocalIPAddress());
    std::vector<Quibs::Platform::NetAdapter> adapters;
    EXPECT_EQ(Quibs::Platform::ListNetAdapters(&adapters), 0);
    const std::string line = AddressesLine(adapters, address);
    return Banner(address) + (line.empty() ? "" : line + "\n");
}

// The rows text takes on the test's terminal of 80 columns: each piece between line feeds one
// row, and one more for every 80 characters it runs past.
int RowsAt80Columns(const std::string& text) {
    int rows = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const size_t length = (end == std::string::npos ? text.size() : end) - start;
        rows += length == 0 ? 1 : static_cast<int>((length + 79) / 80);
        if (end == std::string::npos) return rows;
        start = end + 1;
    }
}

// The status area's first row on the test's terminal: below the opening lines as they wrap at 80
// columns and the first "Client connected" line, never above row 8.
int StatusTop() {
    const std::string banner = Opening().substr(kClearScreen.size());
    return std::max(8, RowsAt80Columns(banner.substr(0, banner.size() - 1)) + 1);
}

// A redraw of the status area's rows from its top: cursor hidden, then each row placed and
// cleared to its end before its text.
std::string StatusRows(int top, const std::vector<std::string>& rows) {
    std::string out = "\x1b[?25l";
    for (size_t i = 0; i < rows.size(); ++i) {
        out += "\x1b[" + std::to_string(top + static_cast<int>(i) + 1) + ";1H\x1b[K" + rows[i];
    }
    return out;
}

// Connects a dashboard to the relay's port, retrying while the listen thread is still opening
// its socket.
bool ConnectDashboard(LoopbackPeer& peer, int timeoutMs = 5000, int receiveBuffer = 0) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        peer = LoopbackPeer();
        if (receiveBuffer > 0) peer.SetReceiveBuffer(receiveBuffer);
        if (peer.Connect(kPort)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<DashboardFrame> ReadFrames(LoopbackPeer& peer, int count, int timeoutMs = 3000) {
    std::vector<DashboardFrame> frames;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> bytes = peer.Receive(16, timeoutMs);
        if (bytes.size() != 16u) break;
        DashboardFrame frame;
        std::memcpy(&frame, bytes.data(), 16);
        frames.push_back(frame);
    }
    return frames;
}

// The frames of record with the given ids, in id order.
std::vector<DashboardFrame> FramesOf(const TelemetryRecordBuilder& record, std::vector<uint32_t> ids) {
    std::vector<DashboardFrame> frames;
    for (const DashboardFrame& frame : EncodeFrames(TelemetryRecord(record.Data()))) {
        if (std::find(ids.begin(), ids.end(), frame.id) != ids.end()) frames.push_back(frame);
    }
    return frames;
}

// A record whose six frames all differ for every value of i.
TelemetryRecordBuilder ChangingRecord(int i) {
    TelemetryRecordBuilder record;
    record.Ready()
        .Set("cruise_speed", static_cast<float>(i))                 // 4057
        .Set("battery", static_cast<float>(i))                      // 4060
        .Set("fuel_range", static_cast<float>(i))                   // 4061
        .Set("air_pressure", static_cast<float>(i * 20))            // 4062
        .Set("speed", static_cast<float>(i))                        // 4063
        .Set("wear_engine", static_cast<float>(i % 100) / 100.0f);  // 4064
    return record;
}

class KvrelayTest : public ::testing::Test {
protected:
    void SetUp() override { isolated_ = Quibs::Testing::IsolateNetworkAndSharedMemory(); }

    bool isolated_ = false;
};

TEST_F(KvrelayTest, PrintsBannerAndAnnouncementThenNothingUntilADashboardConnects) {
    const std::string opening = Opening();
    RelayProcess relay(kRelayProgram);
    ASSERT_TRUE(relay.Started());
    EXPECT_TRUE(relay.WaitForOutput(opening, 10000)) << relay.Output();
    relay.Watch(700);  // the loop idles: no waiting line, no status line
    EXPECT_EQ(relay.Output(), opening);

    // The start-up line goes to the log only.
    const std::string log = relay.Log();
    EXPECT_NE(log.find(" main("), std::string::npos) << log;
    EXPECT_NE(log.find("QUIBS_INFO - KVRELAY command line utility"), std::string::npos) << log;

    // A request to end (here the system's SIGTERM) ends it in order; the cursor comes back.
    const PseudoTerminal::Result end = relay.Stop();
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.output.substr(end.output.size() - kShowCursor.size()), kShowCursor);
}

// On a network whose only adapter got its address by DHCP and has a gateway, that address is
// announced.
TEST_F(KvrelayTest, AnnouncesTheAddressOfTheDhcpAdapter) {
    const char* script =
        "ip link set lo up && "
        "ip link add a0 type veth peer name a1 && ip link set a0 up && ip link set a1 up && "
        "ip addr add 10.77.0.5/24 dev a0 valid_lft 3600 preferred_lft 3600 && "
        "ip route add default via 10.77.0.1 dev a0";
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(script, [] {
        RelayProcess relay(kRelayProgram);
        if (!relay.Started()) return std::string("relay not started");
        relay.WaitForOutput("Kavira connection settings.\n", 10000);
        return relay.Output();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output, Banner("10.77.0.5"));
}

// The extra line lists the computer's addresses when the announcement alone does not help: here
// the only adapter has a static address, which the announcement never shows. With the DHCP
// adapter alone (the case above) the line would add nothing and is not printed.
TEST_F(KvrelayTest, ListsTheAddressesWhenTheAnnouncementIsEmpty) {
    const char* script =
        "ip link set lo up && "
        "ip link add b0 type veth peer name b1 && ip link set b0 up && ip link set b1 up && "
        "ip addr add 10.66.0.9/24 dev b0 && "
        "ip route add default via 10.66.0.1 dev b0";
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(script, [] {
        RelayProcess relay(kRelayProgram);
        if (!relay.Started()) return std::string("relay not started");
        relay.WaitForOutput("(b0)\n", 10000);
        return relay.Output();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output, Banner("") + "Addresses of this computer: 10.66.0.9 (b0)\n");
}

// The command line, against the real program: what it prints, where, its exit status, and that
// --help, --version and a wrong command line open nothing (no screen clearing, no log line, no
// folder next to the program).
TEST_F(KvrelayTest, OptionsThatEndAtOnceOpenNothing) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* out;  // the start of standard output
        const char* err;  // the start of standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: kvrelay [--port N] [--web [PORT]] [--check]\n", ""},
        {{"-h", "--bogus"}, 0, "Usage: kvrelay [--port N] [--web [PORT]] [--check]\n", ""},
        {{"--version"}, 0, "kvrelay 2.4.9\n", ""},
        {{"--port", "65536"},
         2,
         "",
         "kvrelay: '65536' is not a port for --port (a whole number from 1 to 65535)\nTry 'kvrelay --help'.\n"},
        {{"--port", "abc"}, 2, "", "kvrelay: 'abc' is not a port for --port"},
        {{"--port"}, 2, "", "kvrelay: option '--port' needs a value\n"},
        {{"--verbose"}, 2, "", "kvrelay: unknown option '--verbose'\nTry 'kvrelay --help'.\n"},
        {{"35000"}, 2, "", "kvrelay: unexpected argument '35000'\n"},
        {{"--web", "35000"}, 2, "", "kvrelay: the web port and the dashboards' port are both 35000"},
        {{"--port", "8080", "--web=8080"}, 2, "", "kvrelay: the web port and the dashboards' port are both 8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        TempDir dir;
        const std::string binary = dir.Path("kvrelay");
        std::filesystem::copy_file(std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay", binary);
        ::setenv("QUIBS_DEBUG_OUTPUT", ("file:" + dir.Path("relay.log")).c_str(), 1);
        const Quibs::Testing::ChildProcess::Result result =
            Quibs::Testing::ChildProcess::Run(binary, c.arguments, 10000);
        ::unsetenv("QUIBS_DEBUG_OUTPUT");
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        // Each message goes to its own stream only.
        EXPECT_TRUE(c.exitCode == 0 ? result.err.empty() : result.out.empty()) << result.out << result.err;
        EXPECT_EQ(result.out.find("\x1b"), std::string::npos) << "no terminal control";
        // Only the program itself in its folder: no log file, no write folder.
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            ++entries;
            EXPECT_EQ(entry.path().filename(), "kvrelay");
        }
        EXPECT_EQ(entries, 1u);
    }
}

// --port: the relay listens there, and the announcement shows it.
TEST_F(KvrelayTest, AnotherPortIsListenedOnAndAnnounced) {
    const std::string address = Quibs::NarrowText(Quibs::Network::LocalIPAddress());
    RelayProcess relay(kRelayProgram, {"--port", "35123"});
    ASSERT_TRUE(relay.Started());
    std::string banner = Banner(address);
    banner.replace(banner.find("port: 35000."), 12, "port: 35123.");
    ASSERT_TRUE(relay.WaitForOutput(banner, 10000)) << relay.Output();
    LoopbackPeer peer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(5000);
    while (!peer.Connect(35123) && Clock::now() < deadline) {
        peer = LoopbackPeer();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(relay.WaitForCount(kConnectedLine, 1)) << relay.Output();
    LoopbackPeer other;
    EXPECT_FALSE(other.Connect(kPort)) << "nothing listens on the default port";
}

// How the server sees a loopback dashboard: "127.0.0.1:" and the dashboard's own port.
std::string PeerText(const LoopbackPeer& peer) {
    Quibs::Platform::IPv4Endpoint local;
    EXPECT_TRUE(Quibs::Platform::GetLocalEndpoint(peer.Handle(), &local));
    return "127.0.0.1:" + std::to_string(local.port);
}

// The log tells which dashboard connected, which was turned away and how each connection ended.
TEST_F(KvrelayTest, ConnectionsRefusalsAndEndsAreLoggedWithTheDashboardsAddresses) {
    RelayProcess relay(kRelayProgram);
    ASSERT_TRUE(relay.Started());
    std::vector<LoopbackPeer> peers(8);
    for (LoopbackPeer& peer : peers) ASSERT_TRUE(ConnectDashboard(peer, 10000));
    ASSERT_TRUE(relay.WaitForCount(kConnectedLine, 8)) << relay.Output();
    LoopbackPeer ninth;
    ASSERT_TRUE(ninth.Connect(kPort));
    EXPECT_TRUE(ninth.WaitClosed(5000));
    const std::string ninthText = PeerText(ninth);
    EXPECT_TRUE(relay.WaitForLog("QUIBS_WARN - Dashboard " + ninthText +
                                 " refused: 8 dashboards are connected, the most the relay takes\n"))
        << relay.Log();
    for (const LoopbackPeer& peer : peers) {
        EXPECT_NE(relay.Log().find("QUIBS_INFO - Dashboard " + PeerText(peer) + " connected\n"), std::string::npos)
            << relay.Log();
    }

    const std::string closing = PeerText(peers[0]), resetting = PeerText(peers[1]);
    peers[0].Close();
    peers[1].Reset();
    EXPECT_TRUE(relay.WaitForLog("QUIBS_INFO - Dashboard " + closing + " disconnected: closed by the dashboard\n"))
        << relay.Log();
    EXPECT_TRUE(relay.WaitForLog("QUIBS_WARN - Dashboard " + resetting +
                                 " disconnected: the connection failed (Connection reset by peer)\n"))
        << relay.Log();
}

// The whole road: connected line, the waiting line while the plugin is missing, the status
// lines and the frames once the block is there, bytes from a dashboard, a second dashboard
// that joins while the telemetry stands still, and a disconnect.
TEST_F(KvrelayTest, DashboardsReceiveTheChangedFramesAndTheStatusAreaFollows) {
    RelayProcess relay(kRelayProgram);
    ASSERT_TRUE(relay.Started());
    ASSERT_TRUE(relay.WaitForOutput("connection settings.\n", 10000));

    const int top = StatusTop();
    LoopbackPeer first;
    ASSERT_TRUE(ConnectDashboard(first));
    EXPECT_TRUE(relay.WaitForCount(kConnectedLine, 1)) << relay.Output();
    // No block yet: after its one-second pause the first poll shows two dots.
    EXPECT_TRUE(relay.WaitForCount(StatusRows(top, {"Waiting for ETS2..       \n"}), 1)) << relay.Output();

    TelemetryRecordBuilder record;
    record.Ready();
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));

    // An all-zero ready record, the first since the dashboard joined: all six frames, also 4061
    // and 4064, whose data bytes are all zero.
    const std::vector<uint32_t> all = {4057, 4060, 4061, 4062, 4063, 4064};
    EXPECT_EQ(ReadFrames(first, 6), FramesOf(record, all));
    EXPECT_TRUE(relay.WaitForCount(StatusRows(top, {kPluginLine, FramesSentLine(0)}), 1)) << relay.Output();
    EXPECT_TRUE(relay.WaitForCount(StatusRows(top, {kPluginLine, FramesSentLine(6)}), 1)) << relay.Output();
    EXPECT_NE(relay.Log().find("QUIBS_INFO - Telemetry block KVETS2_PLUGIN found: the game's plugin is running\n"),
              std::string::npos)
        << relay.Log();

    // Bytes from a dashboard are taken and discarded; frames keep coming when values change.
    ASSERT_TRUE(first.SendAll("hello relay\r\n", 13));
    record.Set("speed", 10.0f);
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));
    EXPECT_EQ(ReadFrames(first, 1), FramesOf(record, {4063}));

    // A dashboard that joins while nothing changes gets all six current frames at once; the
    // first one gets them again with it.
    LoopbackPeer second;
    ASSERT_TRUE(ConnectDashboard(second));
    EXPECT_TRUE(relay.WaitForCount(kConnectedLine, 2)) << relay.Output();
    const std::vector<DashboardFrame> current = FramesOf(record, all);
    EXPECT_EQ(ReadFrames(second, 6), current);
    EXPECT_EQ(ReadFrames(first, 6), current);

    first.Close();
    EXPECT_TRUE(relay.WaitForCount(kDisconnectedLine, 1)) << relay.Output();
    record.Set("speed", 20.0f);
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));
    EXPECT_EQ(ReadFrames(second, 1), FramesOf(record, {4063}));

    second.Close();
    EXPECT_TRUE(relay.WaitForCount(kDisconnectedLine, 2)) << relay.Output();
    // Only the relay's own lines reached the console: nothing of what the dashboard sent.
    EXPECT_EQ(relay.Output().find("hello"), std::string::npos);
}

// Writes a changing record every 10 ms until told to stop (bounded by maxWrites).
class BlockWriter {
public:
    explicit BlockWriter(SharedMemoryBlock& block, int maxWrites = 6000)
        : thread_([this, &block, maxWrites] {
              for (int i = 1; i <= maxWrites && !stop_.load(); ++i) {
                  const TelemetryRecordBuilder record = ChangingRecord(i);
                  block.Write(record.Data(), TelemetryRecordBuilder::Size);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~BlockWriter() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Frame arrivals at one dashboard over a while.
struct Pace {
    int frames = 0;
    int64_t longestGapMs = 0;
};

Pace ReadFor(LoopbackPeer& peer, int ms, const std::function<bool()>& done = nullptr) {
    Pace pace;
    const auto start = Clock::now(), end = start + std::chrono::milliseconds(ms);
    auto last = start;
    while (Clock::now() < end && !(done && done())) {
        if (peer.Receive(16, 50).size() != 16u) continue;
        const auto now = Clock::now();
        pace.longestGapMs = std::max<int64_t>(
            pace.longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
        last = now;
        ++pace.frames;
    }
    return pace;
}

// A dashboard that never reads does not hold up one that does: the other keeps receiving the
// changed frames at the relay's pace (about twenty polls a second).
TEST_F(KvrelayTest, ADashboardThatNeverReadsDoesNotHoldUpTheOthers) {
    RelayProcess relay(kRelayProgram);
    ASSERT_TRUE(relay.Started());
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    BlockWriter writer(block);

    LoopbackPeer stalled, reading;
    ASSERT_TRUE(ConnectDashboard(stalled, 10000, 1024));
    ASSERT_TRUE(ConnectDashboard(reading));
    ASSERT_TRUE(relay.WaitForCount(kConnectedLine, 2)) << relay.Output();
    const Pace pace = ReadFor(reading, 3000);
    EXPECT_GE(pace.frames, 6 * 20) << "six changed frames per poll";
    EXPECT_LT(pace.longestGapMs, 1000);
}

// With little room in the relay's socket buffers (a network of its own, so the setting touches
// nothing else), a dashboard that never reads fills its connection within seconds. The relay
// waits for it only a bounded time, then drops it, and the other dashboard keeps its pace.
TEST_F(KvrelayTest, AStalledDashboardIsDroppedAndTheOthersKeepTheirPace) {
    if (!isolated_) GTEST_SKIP() << "needs a network of its own to shrink the socket buffers";
    {
        std::ofstream wmem("/proc/sys/net/ipv4/tcp_wmem");
        wmem << "4096 4096 4096\n";
        ASSERT_TRUE(wmem.flush()) << "cannot set tcp_wmem in the test's network";
    }
    RelayProcess relay(kRelayProgram);
    ASSERT_TRUE(relay.Started());
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    BlockWriter writer(block);
    LoopbackPeer stalled, reading;
    ASSERT_TRUE(ConnectDashboard(stalled, 10000, 1024));
    ASSERT_TRUE(ConnectDashboard(reading));
    ASSERT_TRUE(relay.WaitForCount(kConnectedLine, 2)) << relay.Output();

    // Until the stalled one is dropped (at most 30 s), then three seconds more.
    const std::string stalledText = PeerText(stalled);
    std::atomic<bool> dropped{false};
    std::thread watch([&] { dropped = relay.WaitForCount(kDisconnectedLine, 1, 30000); });
    const Pace before = ReadFor(reading, 31000, [&] { return dropped.load(); });
    watch.join();
    const Pace after = ReadFor(reading, 3000);

    EXPECT_TRUE(dropped.load()) << relay.Output();
    EXPECT_NE(relay.Log().find("QUIBS_WARN - Dashboard " + stalledText +
                               " dropped: it stopped taking data and the relay could not wait longer\n"),
              std::string::npos)
        << relay.Log();
    EXPECT_LT(std::max(before.longestGapMs, after.longestGapMs), 3000)
        << "one bounded wait for the stalled dashboard at most";
    EXPECT_GE(after.frames, 6 * 20);
}

// GET path from the relay's web front end; the body parsed as JSON, or a discarded value when
// the request failed (the front end not listening yet, an error answer).
nlohmann::json GetJson(const std::string& path) { return Quibs::Testing::GetJson(kWebPort, path); }

// The dashboards line the screen shows last ("Dashboards connected: ..."), without the row's
// placement; empty when none was shown.
std::string LastDashboardsLine(const std::string& output) {
    const size_t at = output.rfind("Dashboards connected: ");
    if (at == std::string::npos) return "";
    return output.substr(at, output.find_first_of("\x1b\r\n", at) - at);
}

// Every frames-sent count the screen showed, in order.
std::vector<int> FramesSentShown(const std::string& output) {
    std::vector<int> counts;
    for (size_t at = output.find(" frames sent"); at != std::string::npos; at = output.find(" frames sent", at + 1)) {
        size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(output[start - 1]))) --start;
        if (start < at) counts.push_back(std::stoi(output.substr(start, at - start)));
    }
    return counts;
}

// Dashboards that leave and come back at once: the relay's end of each connection is closed at
// once, so the newcomer gets its socket value before the relay's loop has processed the old end
// (a pass lasts a second while the plugin is missing). Every dashboard the relay took in is
// counted out when it goes: once all have closed, the screen, the connection lines, the log and
// /api/status all show none.
TEST_F(KvrelayTest, DashboardsThatReconnectAtOnceAreAllCountedOutWhenTheyClose) {
    RelayProcess relay(kRelayProgram, {"--web"});
    ASSERT_TRUE(relay.Started());
    ASSERT_TRUE(relay.WaitForOutput("connection settings.\n", 10000));
    LoopbackPeer current;
    ASSERT_TRUE(ConnectDashboard(current, 10000));
    ASSERT_TRUE(relay.WaitForCount(kConnectedLine, 1)) << relay.Output();
    for (int i = 1; i <= 20; ++i) {
        const size_t connected = relay.Count(kConnectedLine);
        ASSERT_TRUE(current.ShutdownWrite());
        ASSERT_TRUE(current.WaitClosed(5000)) << "the relay closes its end";
        current = LoopbackPeer();
        ASSERT_TRUE(current.Connect(kPort));
        // Now and then the newcomer is announced before it is replaced in its turn.
        if (i % 5 == 0) {
            ASSERT_TRUE(relay.WaitForCount(kConnectedLine, connected + 1)) << relay.Output();
        }
    }
    current.Close();

    nlohmann::json status;
    const bool settled = WaitUntil(
        [&] {
            status = GetJson("/api/status");
            return !status.is_discarded() && status["dashboards"] == 0 && status["dashboard_addresses"].empty() &&
                   LastDashboardsLine(relay.Output()) == "Dashboards connected: 0" &&
                   relay.Count(kConnectedLine) == relay.Count(kDisconnectedLine);
        },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(100));
    EXPECT_TRUE(settled) << LastDashboardsLine(relay.Output()) << "\n"
                         << relay.Count(kConnectedLine) << " connected lines, " << relay.Count(kDisconnectedLine)
                         << " disconnected lines\n"
                         << status.dump();
    EXPECT_GE(relay.Count(kConnectedLine), 5u);
    const std::string log = relay.Log();
    EXPECT_EQ(Occurrences(log, " connected\n"), Occurrences(log, " disconnected: ")) << log;
}

// The frames-sent count tells the frames that reached a dashboard. With the web front end the
// relay reads the block while no dashboard is connected; the frames that then change reach
// nobody, and the count stays 0 on the screen and in /api/status. Once a dashboard is there,
// both count exactly the frames it receives.
TEST_F(KvrelayTest, FramesSentCountsTheFramesThatReachedADashboard) {
    RelayProcess relay(kRelayProgram, {"--web"});
    ASSERT_TRUE(relay.Started());
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    auto writer = std::make_unique<BlockWriter>(block);

    // Twenty polls that each saw the telemetry change, without a dashboard.
    uint64_t first = 0, sequence = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const nlohmann::json telemetry = GetJson("/api/telemetry");
            if (telemetry.is_discarded() || telemetry["state"] != "connected") return false;
            sequence = telemetry["sequence"].get<uint64_t>();
            if (first == 0) first = sequence;
            return sequence >= first + 20;
        },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(50)))
        << relay.Output();
    const nlohmann::json idle = GetJson("/api/status");
    ASSERT_FALSE(idle.is_discarded());
    EXPECT_EQ(idle["dashboards"], 0);
    EXPECT_EQ(idle["frames_sent"], 0) << idle.dump();
    EXPECT_TRUE(relay.WaitForOutput("\x1b[K0 frames sent", 5000)) << relay.Output();
    const std::vector<int> shown = FramesSentShown(relay.Output());
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](int count) { return count == 0; })) << relay.Output();

    LoopbackPeer dashboard;
    ASSERT_TRUE(ConnectDashboard(dashboard));
    ASSERT_TRUE(relay.WaitForCount(kConnectedLine, 1)) << relay.Output();
    size_t received = 0;
    const auto drain = [&] {
        std::vector<uint8_t> bytes = dashboard.Receive(1 << 16, 20);
        while (!bytes.empty()) {
            received += bytes.size();
            bytes = dashboard.Receive(1 << 16, 20);
        }
    };
    ASSERT_TRUE(WaitUntil([&] {
        drain();
        return received >= 16 * 6 * 10;
    })) << received;
    writer.reset();  // the telemetry stands still from here on: the count settles

    nlohmann::json status;
    ASSERT_TRUE(WaitUntil(
        [&] {
            drain();
            status = GetJson("/api/status");
            return !status.is_discarded() && status["frames_sent"].get<size_t>() * 16 == received;
        },
        std::chrono::milliseconds(10000), std::chrono::milliseconds(100)))
        << status.dump() << " against " << received / 16 << " frames received";
    EXPECT_EQ(received % 16, 0u);
    // The screen shows the same count (from the poll after the last frames went out).
    EXPECT_TRUE(relay.WaitForOutput("\x1b[K" + std::to_string(received / 16) + " frames sent", 5000)) << relay.Output();
}

// A dashboard takes the first frames and leaves; no poll comes after it (no dashboard is left),
// and the screen still comes to show how many it got, not the count before the last sends.
TEST_F(KvrelayTest, TheLastDashboardLeavingBringsTheFramesSentLineUpToDate) {
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    const auto record = TelemetryRecordBuilder().Ready().Set("speed", 10.0f).Set("gear", 3).Set("fuel_range", 500);
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));
    RelayProcess relay(kRelayProgram);
    ASSERT_TRUE(relay.Started());
    {
        LoopbackPeer dashboard;
        ASSERT_TRUE(ConnectDashboard(dashboard));
        size_t received = 0;
        ASSERT_TRUE(WaitUntil([&] {
            received += dashboard.Receive(1 << 16, 20).size();
            return received >= 6 * 16;
        })) << received;
        ASSERT_TRUE(relay.WaitForOutput("\x1b[K0 frames sent", 5000)) << relay.Output();
    }
    ASSERT_TRUE(relay.WaitForCount(kDisconnectedLine, 1)) << relay.Output();
    EXPECT_TRUE(relay.WaitForOutput("\x1b[K6 frames sent", 5000)) << relay.Output();
}

// A second relay cannot listen on the port the first one holds: it says so once on the console
// and runs on, without clients.
TEST_F(KvrelayTest, APortThatIsTakenIsReportedOnceAndTheRelayRunsOn) {
    RelayProcess first(kRelayProgram);
    ASSERT_TRUE(first.Started());
    LoopbackPeer probe;
    ASSERT_TRUE(ConnectDashboard(probe, 10000));  // the first one listens
    probe.Close();

    RelayProcess second(kRelayProgram);
    ASSERT_TRUE(second.Started());
    const std::string expected =
        Opening() + "Could not listen on port 35000: Address already in use. Is another kvrelay running?\n";
    EXPECT_TRUE(second.WaitForOutput(expected, 10000)) << second.Output();
    second.Watch(1000);
    EXPECT_EQ(second.Output(), expected);
    EXPECT_EQ(::kill(second.Pid(), 0), 0) << "still running";
    EXPECT_NE(second.Log().find("bind failed with error: "), std::string::npos) << second.Log();
    EXPECT_NE(second.Log().find("QUIBS_ERROR - Could not listen on port 35000: Address already in use\n"),
              std::string::npos)
        << second.Log();
    EXPECT_EQ(second.Stop().exitCode, 0);
}

// A web port that another program holds: the screen never names the web dashboard, only says
// that its port could not be opened, in the web line's place, and the dashboards are served on.
TEST_F(KvrelayTest, AWebPortThatIsTakenIsSaidInsteadOfTheWebLine) {
    Quibs::Testing::LoopbackListener holder;
    ASSERT_TRUE(holder.IsOpen());
    const std::string webPort = std::to_string(holder.Port());
    RelayProcess relay(kRelayProgram, {"--web", webPort});
    ASSERT_TRUE(relay.Started());
    const std::string address = Quibs::NarrowText(Quibs::Network::LocalIPAddress());
    const std::string expected =
        Banner(address) + "Could not serve the web dashboard on port " + webPort + ": Address already in use.\n";
    ASSERT_TRUE(relay.WaitForOutput(expected, 10000)) << relay.Output();
    EXPECT_EQ(relay.Output().rfind(expected, 0), 0u) << relay.Output();
    LoopbackPeer dashboard;
    ASSERT_TRUE(ConnectDashboard(dashboard, 10000));
    EXPECT_TRUE(relay.WaitForCount(kConnectedLine, 1)) << relay.Output();
    EXPECT_EQ(relay.Output().find("Web dashboard"), std::string::npos) << relay.Output();
    EXPECT_EQ(relay.Stop().exitCode, 0);
}

}  // namespace
