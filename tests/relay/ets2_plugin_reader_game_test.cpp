// The reader on a block that carries the relay's own plugin's header: what the game is doing
// (shown, logged, handed to the poll listener), and no frames from a sample the plugin was
// writing.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "relay/ets2_plugin_reader.h"
#include "telemetry/game_status.h"
#include "relay/i_poll_listener.h"
#include "telemetry/plugin_header.h"
#include "support/debug_output_capture.h"
#include "support/plugin_reader_fixture.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"

namespace Quibs::Testing {
namespace {

class RecordingListener : public IPollListener {
public:
    void OnPolled(const TelemetryRecord*, const GameStatus& game) override { seen.push_back(game); }
    std::vector<GameStatus> seen;
};

class ReaderGameTest : public ::testing::Test {
protected:
    // The block with the plugin's header: these flags and this frame counter.
    void Write(TelemetryRecordBuilder record, uint8_t flags, uint32_t counter) {
        PluginHeader header;
        header.versionMajor = 2;
        header.versionMinor = 4;
        header.versionPatch = 9;
        header.game = PluginHeader::kAts;
        header.flags = flags;
        header.counter = counter;
        uint8_t bytes[TelemetryRecord::Size] = {};
        header.WriteTo(bytes);
        for (size_t i = PluginHeader::Offset; i < PluginHeader::Offset + PluginHeader::Size; ++i) {
            record.Byte(i, bytes[i]);
        }
        ASSERT_TRUE(block_.Write(record.Data(), TelemetryRecord::Size));
    }

    int64_t nowMs_ = 1000;
    SharedMemoryBlock block_{TelemetryRecordBuilder::Size};
    RecordingConnection connection_;
    ETS2PluginReader reader_{&connection_, block_.Name(), nullptr, [this] { return nowMs_; }};
};

constexpr uint8_t kTruck = PluginHeader::kTruckPresent;

TEST_F(ReaderGameTest, ASampleThePluginIsWritingIsNeverEncoded) {
    const auto record = TelemetryRecordBuilder().Ready().Set("speed", 27.7778f);
    Write(record, kTruck, 7);  // odd: the plugin is copying a frame
    PollCapturingOutput(reader_);
    EXPECT_TRUE(connection_.Take().empty()) << "nothing from a half-written sample";
    Write(record, kTruck, 8);
    PollCapturingOutput(reader_);
    const auto sent = connection_.Take();
    // 4057 and 4060 (their constants), 4062 (the oil's offset) and 4063 (the speed): the header's
    // bytes are in no frame.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].id, 4063u);
    EXPECT_EQ(sent[3].data[0] | sent[3].data[1] << 8, 1000);
}

TEST_F(ReaderGameTest, TheGameStateIsShownLoggedAndHandedToTheListener) {
    DebugOutputCapture log;
    RecordingListener listener;
    reader_.SetPollListener(&listener);
    const auto record = TelemetryRecordBuilder().Ready();
    struct Step {
        uint8_t flags;
        uint32_t counter;
        int64_t afterMs;
        GameState state;
    };
    const Step steps[] = {
        {kTruck, 2, 0, GameState::kRunning},
        {kTruck, 4, 500, GameState::kRunning},
        {kTruck, 4, 2500, GameState::kNotUpdating},  // still for 2.5 s
        {kTruck, 4, 1000, GameState::kNotUpdating},  // 3.5 s: the same state, only longer
        {kTruck | PluginHeader::kPaused, 6, 100, GameState::kPaused},
        {0, 8, 100, GameState::kNoTruck},
    };
    std::string printed;
    for (const Step& step : steps) {
        nowMs_ += step.afterMs;
        Write(record, step.flags, step.counter);
        printed += PollCapturingOutput(reader_);
        ASSERT_FALSE(listener.seen.empty());
        EXPECT_EQ(listener.seen.back().state, step.state);
        EXPECT_EQ(listener.seen.back().game, PluginHeader::kAts);
    }
    // Without a status area (standard output is a file here) a line at each change of state.
    EXPECT_EQ(printed, kConnectedLines + CountLine(0) +
                           "American Truck Simulator: running\n"
                           "American Truck Simulator: not updating for 2 s\n"
                           "American Truck Simulator: paused\n"
                           "American Truck Simulator: no truck\n");
    // A block without the header: the game is not known any more.
    ASSERT_TRUE(block_.Write(TelemetryRecordBuilder().Ready().Data(), TelemetryRecord::Size));
    PollCapturingOutput(reader_);
    EXPECT_EQ(listener.seen.back().state, GameState::kUnknown);
    reader_.SetPollListener(nullptr);

    const std::string lines = log.Text();
    for (const char* said :
         {"American Truck Simulator: running (plugin 2.4.9)",
          "American Truck Simulator: its frames stopped while it was not paused",
          "American Truck Simulator: paused (plugin 2.4.9)", "American Truck Simulator: no truck (plugin 2.4.9)",
          "the block no longer says what the game is doing"}) {
        EXPECT_NE(lines.find(said), std::string::npos) << said << "\n" << lines;
    }
    EXPECT_EQ(lines.find("not updating for 3 s"), std::string::npos) << "one line per change";
}

}  // namespace
}  // namespace Quibs::Testing
