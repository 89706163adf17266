// The whole road on Linux: the stand-in game with the built plugin writes the block, the built
// relay reads it, a dashboard gets the frames. Each case gives itself a network and a /dev/shm of
// its own where it can; elsewhere CTest's locks keep it to itself.

#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "telemetry/dashboard_frame.h"
#include "telemetry/encode_frames.h"
#include "kvrelay_version.h"
#include "platform/writable_shared_memory.h"
#include "support/api_request.h"
#include "support/child_process.h"
#include "support/dashboard.h"
#include "support/process_isolation.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_record.h"

namespace Quibs::Testing {
namespace {

const std::string kRelayProgram = std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay";
constexpr int32_t kWebPort = 35080;  // the web front end's port when --web names none

// The game row the screen shows last ("Euro Truck Simulator 2: paused"), without the row's
// placement; empty when none was shown. The status area is redrawn whole, so a row's text comes
// again with every change of another row: only the last one tells.
std::string LastGameRow(const std::string& output) {
    const size_t at = output.rfind("Euro Truck Simulator 2: ");
    if (at == std::string::npos) return "";
    return output.substr(at, output.find_first_of("\x1b\r\n", at) - at);
}

class GamePluginTest : public ::testing::Test {
protected:
    void SetUp() override { IsolateNetworkAndSharedMemory(); }

    // Starts the stand-in game with the plugin, taking the player's doings from a control file
    // (first "play"), and waits for its first frame.
    std::unique_ptr<ChildProcess> StartGame() {
        Tell("play");
        auto game =
            ChildProcess::Start(STAND_IN_GAME_PATH, {KVRELAY_PLUGIN_PATH, "--seconds", "120", "--control", control_});
        EXPECT_NE(game, nullptr);
        if (game != nullptr) {
            EXPECT_TRUE(game->WaitForOutput("game running", 20000)) << game->Out() << game->Err();
        }
        return game;
    }
    // What the player does now: a word of the stand-in game's control file.
    void Tell(const char* word) { std::ofstream(control_) << word << "\n"; }

    TempDir dir_;
    const std::string control_ = dir_.Path("control");
};

TEST_F(GamePluginTest, TheDashboardGetsTheFramesOfTheBlockThePluginWrote) {
    auto game = ChildProcess::Start(STAND_IN_GAME_PATH, {KVRELAY_PLUGIN_PATH, "--seconds", "120"});
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(game->WaitForOutput("game running", 20000)) << game->Out() << game->Err();
    ASSERT_NE(game->Out().find("kvrelay-telemetry: "), std::string::npos) << "the plugin says it loaded";

    RelayProcess relay(kRelayProgram);
    ASSERT_TRUE(relay.Started());
    Dashboard dashboard;
    const auto since = Dashboard::Clock::now();
    ASSERT_TRUE(dashboard.Connect());
    dashboard.StartReading();
    EXPECT_TRUE(relay.WaitForOutput("Connected to ETS2 telemetry plugin\n", 20000)) << relay.Output();

    // The game holds its values still: the block, read as the relay reads it, gives the frames.
    std::array<uint8_t, TelemetryRecord::Size> block = {};
    size_t held = 0;
    std::string reason;
    ASSERT_EQ(Platform::WritableSharedMemory::ReadCopy(TelemetryRecord::BlockName, block.data(), block.size(), &held,
                                                       &reason),
              Platform::WritableSharedMemory::ReadResult::Ok)
        << reason;
    ASSERT_EQ(block[0], 1);
    for (const DashboardFrame& frame : EncodeFrames(TelemetryRecord(block.data()))) {
        EXPECT_GE(dashboard.WaitForFrame(frame, since, 20000), 0) << "frame " << frame.id;
    }
    // Frame 4063 carries the game's 27.7778 m/s as 1000 tenths of km/h.
    DashboardFrame speed = EncodeFrames(TelemetryRecord(block.data()))[4];
    EXPECT_EQ(speed.id, 4063u);
    EXPECT_EQ(speed.data[0] | speed.data[1] << 8, 1000);
    EXPECT_EQ(dashboard.Malformed(), 0);

    // The game closes: the block goes, and the relay goes back to waiting for it.
    ASSERT_TRUE(game->Signal(SIGTERM));
    const ChildProcess::Result closed = game->Wait(20000);
    EXPECT_EQ(closed.exitCode, 0) << closed.out << closed.err;
    EXPECT_TRUE(relay.WaitForOutput("Waiting for ETS2", 20000)) << relay.Output();
}

// The player pauses, leaves the truck, drives again, the game hangs while driving, then plays on: the relay's screen
// (its game row), its log and /api/status say each.
TEST_F(GamePluginTest, TheScreenTheLogAndTheApiSayWhatTheGameIsDoing) {
    auto game = StartGame();
    ASSERT_NE(game, nullptr);
    // With --web the relay watches the block without a dashboard.
    RelayProcess relay(kRelayProgram, {"--web"});
    ASSERT_TRUE(relay.Started());

    // checked: the line kvrelay --check gives then, where it is run.
    struct Step {
        const char* word;
        const char* shown;
        const char* state;
        const char* checked;
    };
    const Step steps[] = {
        {"play", "Euro Truck Simulator 2: running", "running",
         "ok: the game: Euro Truck Simulator 2 is running (telemetry plugin " KVRELAY_VERSION ")\n"},
        {"pause", "Euro Truck Simulator 2: paused", "paused", nullptr},
        {"no-truck", "Euro Truck Simulator 2: no truck", "no_truck", nullptr},
        {"play", "Euro Truck Simulator 2: running", "running", nullptr},
        {"freeze", "Euro Truck Simulator 2: not updating for ", "not_updating",
         "problem: the game: Euro Truck Simulator 2 is not updating its telemetry"},
        {"play", "Euro Truck Simulator 2: running", "running", nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.word);
        Tell(step.word);
        EXPECT_TRUE(WaitUntil([&] { return LastGameRow(relay.Output()).rfind(step.shown, 0) == 0; },
                              std::chrono::milliseconds(20000), std::chrono::milliseconds(20)))
            << LastGameRow(relay.Output());
        nlohmann::json status;
        EXPECT_TRUE(WaitUntil(
            [&] {
                status = GetJson(kWebPort, "/api/status");
                return !status.is_discarded() && status["game"]["state"] == step.state;
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(50)))
            << status.dump();
        EXPECT_EQ(status["game"]["id"], "eut2");
        EXPECT_EQ(status["game"]["plugin"], KVRELAY_VERSION);
        if (step.checked != nullptr) {
            const ChildProcess::Result check = ChildProcess::Run(kRelayProgram, {"--check"});
            EXPECT_NE(check.out.find(step.checked), std::string::npos) << check.out;
            EXPECT_EQ(check.exitCode, 1) << "the relay holds the ports, which --check says";
        }
    }
    EXPECT_TRUE(relay.WaitForLog("Euro Truck Simulator 2: its frames stopped while it was not paused")) << relay.Log();

    Tell("quit");
    const ChildProcess::Result closed = game->Wait(20000);
    EXPECT_EQ(closed.exitCode, 0) << closed.out << closed.err;
}

// The notice for a player whose dashboard does not connect waits for a game that updates its
// block: a game that hangs is not one a dashboard could follow.
TEST_F(GamePluginTest, TheNoticeWaitsForAGameThatUpdatesItsBlock) {
    auto game = StartGame();
    ASSERT_NE(game, nullptr);
    Tell("freeze");  // the game hangs while driving, before the relay starts
    ASSERT_TRUE(game->WaitForOutput("game: freeze", 20000)) << game->Out() << game->Err();
    ::setenv("KVRELAY_IDLE_NOTICE_MS", "300", 1);
    RelayProcess relay(kRelayProgram, {"--web"});
    ::unsetenv("KVRELAY_IDLE_NOTICE_MS");
    ASSERT_TRUE(relay.Started());
    // The relay's own watch has seen the block stand still for 2 s; the notice's looks, which
    // began at the same time, have seen the same.
    ASSERT_TRUE(WaitUntil([&] { return LastGameRow(relay.Output()).find("not updating for ") != std::string::npos; },
                          std::chrono::milliseconds(20000), std::chrono::milliseconds(20)))
        << relay.Output();
    EXPECT_EQ(relay.Count("No dashboard has connected yet."), 0u) << relay.Output();
    Tell("play");
    EXPECT_TRUE(relay.WaitForOutput("No dashboard has connected yet.", 20000)) << relay.Output();
    Tell("quit");
    EXPECT_EQ(game->Wait(20000).exitCode, 0);
}

}  // namespace
}  // namespace Quibs::Testing
