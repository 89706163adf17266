// The whole road on Linux: the stand-in game with the built plugin writes the block, the built
// relay reads it, a dashboard gets the frames. Each case gives itself a network and a /dev/shm of
// its own where it can; elsewhere CTest's locks keep it to itself.

#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "dashboard_frame.h"
#include "encode_frames.h"
#include "platform/writable_shared_memory.h"
#include "support/child_process.h"
#include "support/dashboard.h"
#include "support/process_isolation.h"
#include "support/relay_process.h"
#include "telemetry_record.h"

namespace Quibs::Testing {
namespace {

const std::string kRelayProgram = std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay";

class GamePluginTest : public ::testing::Test {
protected:
    void SetUp() override { IsolateNetworkAndSharedMemory(); }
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

}  // namespace
}  // namespace Quibs::Testing
