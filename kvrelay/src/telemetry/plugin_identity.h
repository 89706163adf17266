#pragma once

#include <string_view>

// How a file of the game's plugin (kvrelay-telemetry.so, .dll) says that it is ours, and which
// version it is: it carries this text followed by its version ("2.4.9") and a zero byte. The relay
// tells its own plugin files from others of the same name by it, whatever their size or build.
#define KVRELAY_PLUGIN_IDENTITY_PREFIX "kvrelay-telemetry plugin, version "

struct PluginIdentity {
    static constexpr std::string_view Prefix = KVRELAY_PLUGIN_IDENTITY_PREFIX;
    // The plugin's name: its files are this name with the extension of the game's build
    // (game_build.h), and the game's log says "loading '<name>'" when it loads one.
    static constexpr std::string_view Name = "kvrelay-telemetry";
};
