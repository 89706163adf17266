#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "telemetry/plugin_identity.h"

// One of the game's builds, as a game's folder holds it: its program in bin/<folder>/, and beside
// it the plugins folder from which the game loads every library. The one home of those folder
// names and of the plugin's file name for each build.
struct GameBuild {
    const char* folder;     // under the game's bin/
    const char* extension;  // of the programs and libraries of the build
    const char* programExtension;
    const char* description;  // for players: "the game's Linux version"
    // The build also loads the DLLs named by the registry values under the game's plugins key
    // (TruckGame::PluginsRegistryKey), as the Windows game does.
    bool readsRegistry;

    // <game>/bin/<folder>: the build is installed when it is there.
    std::filesystem::path BinFolder(const std::filesystem::path& game) const { return game / "bin" / folder; }
    // <game>/bin/<folder>/plugins
    std::filesystem::path PluginsFolder(const std::filesystem::path& game) const { return BinFolder(game) / "plugins"; }
    // "kvrelay-telemetry.so"
    std::string PluginFileName() const { return std::string(PluginIdentity::Name) + extension; }
};

// "bin/linux_x64 nor bin/win_x64": the builds' folders, for a sentence about a folder that holds
// neither.
inline std::string NeitherBuildFolder();

// The Linux build loads .so files; the Windows build, also when Steam's Proton runs it on Linux,
// loads .dll files.
inline constexpr std::array<GameBuild, 2> kGameBuilds = {{
    {"linux_x64", ".so", "", "the game's Linux version", false},
    {"win_x64", ".dll", ".exe", "the game's Windows version", true},
}};

inline std::string NeitherBuildFolder() {
    std::string text;
    for (size_t i = 0; i < kGameBuilds.size(); ++i)
        text += (i == 0 ? "bin/" : " nor bin/") + std::string(kGameBuilds[i].folder);
    return text;
}
