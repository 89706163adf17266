#pragma once

#include <cstdint>
#include <string>

#include "telemetry/plugin_header.h"

// What the game is doing, as the relay's own plugin tells it in the block's header
// (plugin_header.h). A block without that header (another writer's) says nothing of the game:
// kUnknown, as when there is no block at all.
enum class GameState : uint8_t {
    kUnknown,      // no block, or a block without the plugin's header
    kRunning,      // a truck, the game not paused, frames coming
    kPaused,       // the game is paused: the values are true, only frozen
    kNoTruck,      // the game runs without a truck (its menus, a profile being loaded)
    kNotUpdating,  // frames stopped while the game was not paused: closed without unloading
                   // the plugin, crashed or frozen
};

struct GameStatus {
    GameState state = GameState::kUnknown;
    PluginHeader::Game game = PluginHeader::kUnknownGame;
    // The plugin's version, "2.4.9"; empty while kUnknown.
    std::string pluginVersion;
    // kNotUpdating: how long the frame counter has stood still, in whole seconds.
    int64_t stalledSeconds = 0;

    bool operator==(const GameStatus&) const = default;

    // The state as the web API names it: "running", "paused", "no_truck", "not_updating", "unknown".
    static const char* StateName(GameState state);
    // The game's id ("eut2", "ats") and name ("Euro Truck Simulator 2", ...); null and "the game"
    // when not known.
    static const char* GameId(PluginHeader::Game game);
    static const char* GameName(PluginHeader::Game game);

    // For people: "Euro Truck Simulator 2: running", "... : paused", "... : no truck",
    // "... : not updating for 5 s"; empty while kUnknown.
    std::string Text() const;
};
