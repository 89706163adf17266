#pragma once

#include <cstdint>

#include "block_image.h"
#include "channel_table.h"
#include "game_log.h"
#include "game_sdk.h"
#include "shared_block.h"

// The plugin inside the game: answers the game's init and shutdown, registers for the events and
// channels that fill the telemetry block, keeps the values the game delivers, and publishes them
// into the shared block at the end of every game frame.
//
// The ready flag goes up at the first frame end after the game has started and said which truck
// there is; it stays up while the game is paused (the values are true, only frozen), goes down
// when the truck goes (an empty truck configuration) until there is one again, and at shutdown.
//
// Every member runs on the game's main thread, inside one of the game's calls, and returns to the
// game whatever happens: nothing throws (the plugin is built without exceptions), aborts or blocks. What a frame calls
// (the channel callbacks, frame start and frame end) allocates nothing, takes no lock and makes no system call.
//
// Lives in static storage (constant-initialised: no constructor runs when the library loads);
// the game serves one at a time.
class TelemetryPlugin {
public:
    constexpr TelemetryPlugin() = default;

    // The game's init: ok, or unsupported (an API version or a game this plugin does not serve),
    // or generic_error (the block cannot be had, or the game refused an event). An init while
    // already serving (which the game does not do) first shuts the old one down.
    int32_t Init(uint32_t version, const GameSdk::InitParams* params);

    // The game's shutdown: the ready flag down in the block, then the block removed.
    void Shutdown();

    bool IsServing() const { return serving_; }

private:
    // The context a channel callback gets: which channel, for which plugin.
    struct Binding {
        TelemetryPlugin* plugin = nullptr;
        const Channel* channel = nullptr;
    };

    static void OnEvent(uint32_t event, const void* info, void* context);
    static void OnChannel(const char* name, uint32_t index, const GameSdk::Value* value, void* context);

    bool RegisterEvents(const GameSdk::InitParams& params);
    void RegisterChannels(const GameSdk::InitParams& params);
    void Configure(const GameSdk::ConfigurationInfo& info);
    void EndFrame();
    uint8_t Flags() const;

    GameLog log_;
    SharedBlock block_;
    BlockImage image_;
    Binding bindings_[kChannels.size()] = {};
    bool serving_ = false;
    bool started_ = false;  // the game has said started at least once since init
    bool paused_ = true;    // telemetry is paused at init
    bool truck_ = false;    // the last truck configuration had attributes
};
