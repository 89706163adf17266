/*
 * Feeds a GameWatch hand-made telemetry blocks with chosen times and checks the state, text and
 * plugin version it reports. WithHeader builds the blocks, and the time is an argument of Observe,
 * so stillness of many seconds is tested without waiting. The first test keeps one watch through a
 * whole sequence, because a result can depend on earlier looks; the second changes single header
 * bytes to see when a block stops being recognised.
 */
#include "telemetry/game_watch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "telemetry/plugin_header.h"
#include "telemetry/telemetry_record.h"

namespace {

using Block = std::array<uint8_t, TelemetryRecord::Size>;

// Bytes that WriteTo leaves alone stay zero, so a look differs from another only in the flags,
// counter and game given here.
Block WithHeader(uint8_t flags, uint32_t counter, PluginHeader::Game game = PluginHeader::kEts2) {
    Block block = {};
    PluginHeader header;
    header.versionMajor = 2;
    header.versionMinor = 4;
    header.versionPatch = 9;
    header.game = game;
    header.flags = flags;
    header.counter = counter;
    header.WriteTo(block.data());
    return block;
}

constexpr uint8_t kTruck = PluginHeader::kTruckPresent;
constexpr uint8_t kPaused = PluginHeader::kPaused;

// One look after another, each with the header's flags and counter (or no header) and the time.
TEST(GameWatchTest, FollowsTheGameFromLookToLook) {
    struct Look {
        const char* what;
        // When false, Observe gets null, and the row's flags and counter are not used.
        bool header;
        uint8_t flags;
        uint32_t counter;
        // A time on one running clock, not a step from the row before. Counter 40 is first seen at
        // 1000, so 2999 is 1999 ms of stillness and still running, 3000 reaches the 2 s limit, and
        // 8500 gives 7500 ms, shown as 7 s.
        int64_t atMs;
        GameState state;
        std::string text;
    };
    // The order matters: the last row repeats counter 46, first seen at 20100, yet is running at
    // 30000 because the look without a block in between ended the old wait.
    const Look looks[] = {
        {"a block without the plugin's header", false, 0, 0, 0, GameState::kUnknown, ""},
        {"the plugin's first frame", true, kTruck, 2, 100, GameState::kRunning, "Euro Truck Simulator 2: running"},
        {"frames come", true, kTruck, 40, 1000, GameState::kRunning, "Euro Truck Simulator 2: running"},
        {"still for less than 2 s", true, kTruck, 40, 2999, GameState::kRunning, "Euro Truck Simulator 2: running"},
        {"still for 2 s", true, kTruck, 40, 3000, GameState::kNotUpdating,
         "Euro Truck Simulator 2: not updating for 2 s"},
        {"still for 7.5 s", true, kTruck, 40, 8500, GameState::kNotUpdating,
         "Euro Truck Simulator 2: not updating for 7 s"},
        {"frames again", true, kTruck, 42, 8600, GameState::kRunning, "Euro Truck Simulator 2: running"},
        {"paused", true, kTruck | kPaused, 44, 8700, GameState::kPaused, "Euro Truck Simulator 2: paused"},
        {"paused and still: only paused", true, kTruck | kPaused, 44, 20000, GameState::kPaused,
         "Euro Truck Simulator 2: paused"},
        {"no truck", true, 0, 46, 20100, GameState::kNoTruck, "Euro Truck Simulator 2: no truck"},
        {"no truck and still: not updating", true, 0, 46, 22100, GameState::kNotUpdating,
         "Euro Truck Simulator 2: not updating for 2 s"},
        {"the block goes", false, 0, 0, 22200, GameState::kUnknown, ""},
        {"it comes back: the wait starts afresh", true, kTruck, 46, 30000, GameState::kRunning,
         "Euro Truck Simulator 2: running"},
    };
    // Made outside the loop so that the last counter and its time carry over between rows.
    GameWatch watch;
    for (const Look& look : looks) {
        const Block block = look.header ? WithHeader(look.flags, look.counter) : Block{};
        const GameStatus& status = watch.Observe(look.header ? block.data() : nullptr, look.atMs);
        EXPECT_EQ(status.state, look.state) << look.what;
        EXPECT_EQ(status.Text(), look.text) << look.what;
        EXPECT_EQ(status.pluginVersion, look.header ? "2.4.9" : "") << look.what;
    }
}

TEST(GameWatchTest, NamesBothGamesAndOnlyAMatchingLayout) {
    GameWatch watch;
    Block block = WithHeader(kTruck, 2, PluginHeader::kAts);
    EXPECT_EQ(watch.Observe(block.data(), 0).Text(), "American Truck Simulator: running");
    EXPECT_STREQ(GameStatus::GameId(watch.Status().game), "ats");
    EXPECT_STREQ(GameStatus::StateName(watch.Status().state), "running");
    block[PluginHeader::LayoutOffset] = PluginHeader::LayoutVersion + 1;  // a layout this relay does not know
    EXPECT_EQ(watch.Observe(block.data(), 10).state, GameState::kUnknown);
    // A fresh block brings back the known layout, so only the signature is wrong in the next look.
    block = WithHeader(kTruck, 2);
    // Flipping one bit makes the byte differ whatever its value was.
    block[PluginHeader::SignatureOffset] ^= 1;
    EXPECT_EQ(watch.Observe(block.data(), 20).state, GameState::kUnknown);
    EXPECT_STREQ(GameStatus::StateName(GameState::kNotUpdating), "not_updating");
    EXPECT_STREQ(GameStatus::StateName(GameState::kNoTruck), "no_truck");
    EXPECT_EQ(GameStatus::GameId(PluginHeader::kUnknownGame), nullptr);
}

}  // namespace
