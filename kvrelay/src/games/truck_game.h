#pragma once

#include <array>
#include <cstdint>
#include <string>

// The games that load kvrelay's plugin, as Steam and the game maker know them: the one home of
// their names, Steam app ids and programs.
struct TruckGame {
    const char* name;     // as the game calls itself, and the game maker's registry keys name it
    uint32_t steamAppId;  // steamapps/appmanifest_<id>.acf
    const char* program;  // the program's name in bin/<build>/, without the build's extension

    // The registry key (under HKEY_LOCAL_MACHINE) whose string values name further plugin DLLs
    // that the Windows game loads.
    std::string PluginsRegistryKey() const { return std::string("SOFTWARE\\SCS Software\\") + name + "\\Plugins"; }
};

inline constexpr std::array<TruckGame, 2> kTruckGames = {{
    {"Euro Truck Simulator 2", 227300, "eurotrucks2"},
    {"American Truck Simulator", 270880, "amtrucks"},
}};
