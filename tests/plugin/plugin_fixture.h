#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/writable_shared_memory.h"
#include "telemetry/plugin_header.h"
#include "stand_in_game.h"
#include "support/telemetry_block_isolation.h"
#include "telemetry/telemetry_record.h"

namespace Quibs::Testing {

// The built plugin, loaded by the stand-in game, with the telemetry block read as the relay
// sees it (a copy of the named block, taken through the system's shared memory).
class PluginFixture : public ::testing::Test {
protected:
    using Block = std::array<uint8_t, TelemetryRecord::Size>;

    void SetUp() override { IsolateTelemetryBlock(); }

    // Loads the plugin into the game (a fatal failure when it cannot).
    static void Load(StandInGame& game) {
        std::string error;
        ASSERT_TRUE(game.Load(KVRELAY_PLUGIN_PATH, &error)) << error;
    }

    // Loads the plugin, gives the game a truck with this fuel capacity, inits and starts it, and
    // runs one frame: the block is then ready.
    static void StartDriving(StandInGame& game, float fuelCapacity = 600.0f) {
        Load(game);
        game.SetTruck(fuelCapacity);
        ASSERT_EQ(game.Init(), GameSdk::kOk);
        game.Start();
        game.Frame();
    }

    // The block as it stands; a test failure (and zeros) when it cannot be read whole.
    static Block ReadBlock() {
        Block block = {};
        size_t held = 0;
        std::string reason;
        const auto result = Platform::WritableSharedMemory::ReadCopy(TelemetryRecord::BlockName, block.data(),
                                                                     block.size(), &held, &reason);
        EXPECT_EQ(result, Platform::WritableSharedMemory::ReadResult::Ok) << reason;
        return block;
    }

    static bool BlockExists() {
        Block block = {};
        size_t held = 0;
        std::string reason;
        return Platform::WritableSharedMemory::ReadCopy(TelemetryRecord::BlockName, block.data(), block.size(), &held,
                                                        &reason) != Platform::WritableSharedMemory::ReadResult::Missing;
    }

    // Loads the plugin into game and inits it, which must fail with generic_error and one error
    // line; the line, without the plugin's prefix (empty when there was none).
    static std::string RefusedInit(StandInGame& game) {
        Load(game);
        game.SetTruck(600.0f);
        EXPECT_EQ(game.Init(), GameSdk::kGenericError);
        EXPECT_TRUE(game.RegisteredChannels().empty());
        const auto errors = PluginLines(game, GameSdk::kLogError);
        EXPECT_EQ(errors.size(), 1u) << Joined(errors);
        return errors.empty() ? std::string() : errors[0];
    }

    // 100 init/shutdown cycles with a frame each, then 20 unloads and reloads, the library unloaded
    // at the end: what may leave a descriptor, handle or mapping behind.
    static void CycleAndReload(StandInGame& game) {
        Load(game);
        game.SetTruck(600.0f);
        for (int cycle = 0; cycle < 100; ++cycle) {
            ASSERT_EQ(game.Init(), GameSdk::kOk) << "cycle " << cycle;
            game.Start();
            game.Frame();
            game.Shutdown();
        }
        for (int reload = 0; reload < 20; ++reload) {
            game.Unload();
            Load(game);
            ASSERT_EQ(game.Init(), GameSdk::kOk) << "reload " << reload;
            game.Frame();
        }
        game.Unload();
    }

    // The plugin's lines in the game's log of this type, each without the plugin's prefix.
    static std::vector<std::string> PluginLines(const StandInGame& game, int32_t type) {
        static const std::string kPrefix = "kvrelay-telemetry: ";
        std::vector<std::string> lines;
        for (const StandInGame::LogLine& line : game.Log()) {
            if (line.type == type && line.text.rfind(kPrefix, 0) == 0) {
                lines.push_back(line.text.substr(kPrefix.size()));
            }
        }
        return lines;
    }

    static std::string Joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }
};

}  // namespace Quibs::Testing
