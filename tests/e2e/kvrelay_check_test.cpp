// End-to-end tests of the built relay's connection check (kvrelay --check) and of the notice for
// a player whose dashboard does not connect, with the real telemetry block "KVETS2_PLUGIN" and the
// fixed port 35000. Like the relay's other end-to-end tests they run, where the system allows it,
// in a network and a /dev/shm of their own, and otherwise one at a time (CTest's resource locks).

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/dashboard_frame.h"
#include "network/network.h"
#include "addresses/phone_address.h"
#include "platform/net_adapters.h"
#include "support/child_process.h"
#include "support/loopback_peer.h"
#include "support/process_isolation.h"
#include "support/relay_process.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"
#include "support/temp_dir.h"
#include "telemetry/telemetry_record.h"
#include "text/narrow_text.h"

namespace {

using Quibs::Testing::ChildProcess;
using Quibs::Testing::LoopbackListener;
using Quibs::Testing::LoopbackPeer;
using Quibs::Testing::RelayProcess;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::TempDir;

const std::string kRelayProgram = std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay";
constexpr const char* kBlockName = TelemetryRecord::BlockName;

// The check run as a player runs it, from a folder of its own with its log going to a file there,
// and that folder as its home, so that the games it looks for through Steam are never this
// machine's.
struct CheckRun {
    ChildProcess::Result result;
    std::vector<std::string> lines;
    std::vector<std::string> leftInFolder;  // what is next to the program afterwards, besides it
    std::string log;
};

CheckRun RunCheck(const std::vector<std::string>& arguments) {
    CheckRun run;
    TempDir dir;
    const std::string binary = dir.Path("kvrelay");
    std::filesystem::copy_file(kRelayProgram, binary);
    ::setenv("QUIBS_DEBUG_OUTPUT", ("file:" + dir.Path("relay.log")).c_str(), 1);
    const char* home = ::getenv("HOME");
    const bool hadHome = home != nullptr;
    const std::string savedHome = hadHome ? home : "";
    ::setenv("HOME", dir.Path().c_str(), 1);
    run.result = ChildProcess::Run(binary, arguments, 30000);
    ::unsetenv("QUIBS_DEBUG_OUTPUT");
    if (hadHome) {
        ::setenv("HOME", savedHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    for (size_t start = 0, end = run.result.out.find('\n'); end != std::string::npos;
         start = end + 1, end = run.result.out.find('\n', start)) {
        run.lines.push_back(run.result.out.substr(start, end - start));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        if (entry.path().filename() != "kvrelay") run.leftInFolder.push_back(entry.path().filename().string());
    }
    return run;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The line that starts with prefix, or empty.
std::string LineStarting(const CheckRun& run, const std::string& prefix) {
    for (const std::string& line : run.lines) {
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return std::string();
}

// Connects a dashboard to the relay's port, retrying while its listen thread opens the socket.
bool ConnectDashboard(LoopbackPeer& peer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        peer = LoopbackPeer();
        if (peer.Connect(DashboardFrame::Port)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ExpectOpenedNothing(const CheckRun& run) {
    EXPECT_TRUE(run.leftInFolder.empty()) << "left next to the program: " << run.leftInFolder.front();
    EXPECT_TRUE(run.result.err.empty()) << run.result.err;
    EXPECT_EQ(run.result.out.find('\x1b'), std::string::npos) << "no screen control";
    EXPECT_EQ(run.result.out.find("KVRELAY command line utility"), std::string::npos) << "no banner";
}

const std::string kMissingLine =
    "problem: the game's telemetry: no block KVETS2_PLUGIN: the game is not running, or its telemetry plugin is "
    "not installed \xE2\x80\x94 fix: start the game with its telemetry plugin installed";

class KvrelayCheckTest : public ::testing::Test {
protected:
    void SetUp() override { isolated_ = Quibs::Testing::IsolateNetworkAndSharedMemory(); }

    // In the test's own network, which has only loopback, an adapter on a home network, as a
    // player's computer has (the machine's own network has its adapters already).
    void AddHomeNetwork() {
        if (!isolated_) return;
        ASSERT_EQ(std::system("ip link add h0 type veth peer name h1 && ip link set h0 up && ip link set h1 up && "
                              "ip addr add 192.168.77.20/24 dev h0 && ip route add default via 192.168.77.1 dev h0"),
                  0);
    }

    bool isolated_ = false;
};

// No block: exit 1 and the telemetry line; looking never makes the block.
TEST_F(KvrelayCheckTest, NoBlockIsAProblem) {
    const CheckRun run = RunCheck({"--check"});
    EXPECT_EQ(run.result.exitCode, 1) << run.result.out;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0].rfind(kMissingLine, 0), 0u) << run.lines[0];
    EXPECT_EQ(LineStarting(run, "ok: the dashboards' port 35000 is free"), "ok: the dashboards' port 35000 is free")
        << run.result.out;
    EXPECT_FALSE(LineStarting(run, "ok: addresses:").empty() && LineStarting(run, "warning: addresses:").empty() &&
                 LineStarting(run, "problem: addresses:").empty())
        << run.result.out;
    ExpectOpenedNothing(run);
    EXPECT_EQ(::access((std::string("/dev/shm/") + kBlockName).c_str(), F_OK), -1) << "the check made the block";
}

// A ready block and a free port: exit 0; every line is ok or a warning (the firewall may be one
// the check cannot read as this user), and the firewall has its line.
TEST_F(KvrelayCheckTest, BlockThereAndPortFreeExitsZero) {
    AddHomeNetwork();
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    TelemetryRecordBuilder record;
    record.Ready();
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));

    const CheckRun run = RunCheck({"--check"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "ok: the game's telemetry: the block KVETS2_PLUGIN is there and ready");
    EXPECT_EQ(run.lines[1], "ok: the dashboards' port 35000 is free");
    for (const std::string& line : run.lines) {
        EXPECT_TRUE(line.rfind("ok: ", 0) == 0 || line.rfind("warning: ", 0) == 0) << line;
    }
    const bool firewallLine =
        !LineStarting(run, "ok: firewall: ").empty() || !LineStarting(run, "warning: firewall: ").empty();
    EXPECT_TRUE(firewallLine) << run.result.out;
    ExpectOpenedNothing(run);
    // What a relay would give a phone is what the check says to enter.
    std::vector<Quibs::Platform::NetAdapter> adapters;
    ASSERT_EQ(Quibs::Platform::ListNetAdapters(&adapters), 0);
    if (const Quibs::Platform::NetAdapter* phone = PhoneAdapter(adapters)) {
        EXPECT_FALSE(LineStarting(run, "ok: addresses: enter " + phone->address + " (").empty()) << run.result.out;
    }
}

// The dashboards' port held by a running relay: exit 1 and the port line, even though the block is
// there; the other relay serves on.
TEST_F(KvrelayCheckTest, PortTakenIsAProblem) {
    AddHomeNetwork();
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    TelemetryRecordBuilder record;
    record.Ready();
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));
    RelayProcess relay(kRelayProgram);
    ASSERT_TRUE(relay.Started());
    LoopbackPeer probe;
    ASSERT_TRUE(ConnectDashboard(probe));  // it listens
    ASSERT_TRUE(relay.WaitForOutput("Client connected", 10000)) << relay.Output();

    const CheckRun run = RunCheck({"--check"});
    EXPECT_EQ(run.result.exitCode, 1) << run.result.out;
    EXPECT_EQ(Joined(run.lines).find("problem: the game's telemetry"), std::string::npos) << run.result.out;
    EXPECT_EQ(LineStarting(run, "problem: the dashboards' port 35000"),
              "problem: the dashboards' port 35000 is in use (is another kvrelay running?) \xE2\x80\x94 fix: end the "
              "other kvrelay or the program that holds the port, or use another port: kvrelay --port 35001 (and "
              "the same port in the dashboard)");
    ExpectOpenedNothing(run);
    EXPECT_EQ(::kill(relay.Pid(), 0), 0) << "the other relay runs on";
}

// --port and --web name the ports checked: here the web port is the one held.
TEST_F(KvrelayCheckTest, PortsNamedOnTheCommandLineAreChecked) {
    LoopbackListener holder;
    ASSERT_TRUE(holder.IsOpen());
    const std::string web = std::to_string(holder.Port());
    const CheckRun run = RunCheck({"--port", "35123", "--check", "--web", web});
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_EQ(LineStarting(run, "ok: the dashboards' port"), "ok: the dashboards' port 35123 is free")
        << run.result.out;
    EXPECT_EQ(LineStarting(run, "problem: the web port").rfind("problem: the web port " + web + " is in use", 0), 0u)
        << run.result.out;
    ExpectOpenedNothing(run);
}

// A prerouting chain that drops the dashboards' port: the check names the chain's rule, says how
// to let the port in, and exits 1. The rules are loaded into the test's own network namespace,
// never the machine's: without one the case is skipped.
TEST_F(KvrelayCheckTest, PreroutingChainThatDropsThePortIsAProblem) {
    if (!isolated_) GTEST_SKIP() << "no network namespace of the test's own to load rules into";
    for (const char* path : {"/usr/sbin/ufw", "/usr/bin/firewall-cmd", "/etc/ufw/ufw.conf"}) {
        if (::access(path, F_OK) == 0) GTEST_SKIP() << path << ": another firewall than nftables decides here";
    }
    if (::access("/usr/sbin/nft", X_OK) != 0) GTEST_SKIP() << "nft is not installed";
    AddHomeNetwork();
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    TelemetryRecordBuilder record;
    record.Ready();
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));
    TempDir rules;
    {
        std::ofstream file(rules.Path("rules.nft"));
        file << "table inet filter {\n"
                "  chain prerouting {\n"
                "    type filter hook prerouting priority -300; policy accept;\n"
                "    tcp dport 35000 drop\n"
                "  }\n"
                "  chain input {\n"
                "    type filter hook input priority 0; policy accept;\n"
                "  }\n"
                "}\n";
    }
    ASSERT_EQ(std::system(("nft -f " + rules.Path("rules.nft")).c_str()), 0);

    const CheckRun run = RunCheck({"--check"});
    EXPECT_EQ(run.result.exitCode, 1) << run.result.out;
    EXPECT_EQ(LineStarting(run, "problem: firewall: "),
              "problem: firewall: nftables is active and does not let 35000/tcp in: kept out by rule handle 3 of "
              "chain inet filter prerouting \xE2\x80\x94 fix: sudo nft insert rule inet filter prerouting tcp dport "
              "35000 accept (and the same rule in /etc/nftables.conf to keep it)")
        << run.result.out;
    // The firewall is the only thing in the way (a warning, such as that no game was found through
    // this test's empty Steam, is none).
    for (const std::string& line : run.lines) {
        if (line.rfind("problem: firewall: ", 0) != 0) {
            EXPECT_TRUE(line.rfind("ok: ", 0) == 0 || line.rfind("warning: ", 0) == 0) << line;
        }
    }
    ExpectOpenedNothing(run);
}

// --- The notice for a player whose dashboard does not connect --------------------------------------

// The address the relay gives in its notice: the phone's address, else the announced one.
std::string NoticeLine() {
    std::vector<Quibs::Platform::NetAdapter> adapters;
    std::string address = Quibs::NarrowText(Quibs::Network::LocalIPAddress());
    if (Quibs::Platform::ListNetAdapters(&adapters) == 0) {
        if (const Quibs::Platform::NetAdapter* phone = PhoneAdapter(adapters)) address = phone->address;
    }
    return "No dashboard has connected yet. Enter " + (address.empty() ? "this computer's address" : address) +
           " and port 35000 in the dashboard app; if it cannot connect, run kvrelay --check";
}

// A relay started with the notice's delay shortened (a setting for tests only).
class ShortDelay {
public:
    explicit ShortDelay(int ms) { ::setenv("KVRELAY_IDLE_NOTICE_MS", std::to_string(ms).c_str(), 1); }
    ~ShortDelay() { ::unsetenv("KVRELAY_IDLE_NOTICE_MS"); }
};

TEST_F(KvrelayCheckTest, NoticeOnceWhenTheGameRunsAndNoDashboardCame) {
    SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
    TelemetryRecordBuilder record;
    record.Ready();
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));
    std::unique_ptr<RelayProcess> relay;
    {
        ShortDelay delay(300);
        // Its standard output a pipe: the notice is a line there (on a terminal it stands in the
        // status area, which tests/web/notice_screen_test.py looks at).
        relay = std::make_unique<RelayProcess>(kRelayProgram, std::vector<std::string>{},
                                               Quibs::Testing::PseudoTerminal::Stdout::Pipe);
    }
    ASSERT_TRUE(relay->Started());
    const std::string line = NoticeLine() + "\n";
    EXPECT_TRUE(relay->WaitForOutput(line, 10000)) << relay->Output();
    EXPECT_TRUE(relay->WaitForLog("QUIBS_INFO - " + line)) << relay->Log();
    relay->Watch(2500);  // well past a few more looks for the block
    EXPECT_EQ(relay->Count(line), 1u) << relay->Output();

    // The dashboards are served as ever once one comes.
    LoopbackPeer dashboard;
    ASSERT_TRUE(ConnectDashboard(dashboard));
    EXPECT_TRUE(relay->WaitForOutput("Client connected", 10000)) << relay->Output();
    EXPECT_EQ(dashboard.Receive(16, 5000).size(), 16u);
}

TEST_F(KvrelayCheckTest, NoNoticeWithoutTheGameUntilItComesNorOnceADashboardCame) {
    const std::string line = NoticeLine();
    {
        std::unique_ptr<RelayProcess> relay;
        {
            ShortDelay delay(300);
            relay = std::make_unique<RelayProcess>(kRelayProgram, std::vector<std::string>{},
                                                   Quibs::Testing::PseudoTerminal::Stdout::Pipe);
        }
        ASSERT_TRUE(relay->Started());
        ASSERT_TRUE(relay->WaitForOutput("connection settings.\n", 10000));
        relay->Watch(2000);
        EXPECT_EQ(relay->Output().find(line), std::string::npos) << "no game, no notice";
        SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
        EXPECT_TRUE(relay->WaitForOutput(line, 10000)) << relay->Output();
    }
    {
        SharedMemoryBlock block(TelemetryRecordBuilder::Size, kBlockName);
        std::unique_ptr<RelayProcess> relay;
        {
            ShortDelay delay(4000);
            relay = std::make_unique<RelayProcess>(kRelayProgram, std::vector<std::string>{},
                                                   Quibs::Testing::PseudoTerminal::Stdout::Pipe);
        }
        ASSERT_TRUE(relay->Started());
        LoopbackPeer dashboard;
        ASSERT_TRUE(ConnectDashboard(dashboard));
        ASSERT_TRUE(relay->WaitForOutput("Client connected", 10000)) << relay->Output();
        dashboard.Close();  // it came; that it left does not bring the notice back
        ASSERT_TRUE(relay->WaitForOutput("Client disconnected", 10000)) << relay->Output();
        relay->Watch(6000);
        EXPECT_EQ(relay->Output().find(line), std::string::npos) << relay->Output();
    }
}

}  // namespace
