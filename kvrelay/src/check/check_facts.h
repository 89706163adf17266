#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/game_status.h"
#include "games/plugin_file.h"
#include "kvrelay_version.h"
#include "check/firewall_status.h"
#include "platform/net_adapters.h"
#include "platform/registry.h"
#include "telemetry/telemetry_record.h"

// Everything the connection check (ConnectionCheck) looks at: gathered from this computer by
// GatherCheckFacts (check_probes.h), or given by a test for a computer it cannot be.
struct CheckFacts {
    // The game's telemetry block.
    struct Telemetry {
        enum class State {
            Ready,            // there, and its ready flag is set
            NotReady,         // there, ready flag not set
            Missing,          // nothing has the name
            Unreadable,       // something has the name, but 253 bytes of it cannot be read
            AccessDenied,     // there, but this user may not read it
            NotSharedMemory,  // something that is not a shared-memory block has the name
            Failed,           // it could not be opened for another reason
        };
        State state = State::Missing;
        std::string reason;  // the system's words, for AccessDenied, NotSharedMemory and Failed
        // What the game is doing, where the block carries the relay's own plugin's header
        // (GameState::kUnknown otherwise).
        GameStatus game;
    };
    Telemetry telemetry;
    std::string blockName = TelemetryRecord::BlockName;
    // The folder of Steam's Proton prefixes when there is one (Linux only); empty otherwise.
    std::string protonFolder;

    // kvrelay's plugin in one game's folder (games/game_search.h finds them).
    struct GamePlugin {
        std::string game;    // "Euro Truck Simulator 2"; empty for a folder that does not tell which game it holds
        std::string folder;  // the game's folder
        // One of the game's builds that the folder holds (games/game_build.h).
        struct Build {
            std::string description;     // "the game's Linux version"
            std::string file;            // where its plugin file goes: <folder>/bin/<build>/plugins/<name>
            bool readsRegistry = false;  // it also loads the plugins the registry names (the Windows game)
            PluginFile::State state = PluginFile::State::Missing;
            std::string version;  // for Ours
            std::string reason;   // for Unreadable
        };
        std::vector<Build> builds;  // empty: the folder holds neither build
    };
    std::vector<GamePlugin> gamePlugins;
    bool gamesNamed = false;              // the folders were named by hand (--game-dir), not found through Steam
    std::vector<std::string> gameNotes;   // what the search could not read (sentences)
    std::vector<std::string> gameErrors;  // folders named by hand that are not there (sentences)
    std::string pluginVersion = KVRELAY_VERSION;  // the plugin's version that this relay brings

    // A registry value through which the Windows game loads a plugin: the one kvrelay's Setup
    // writes for each game, read whether or not the game was found (Setup may write it first).
    struct PluginValue {
        std::string game;  // "Euro Truck Simulator 2"
        std::string key;   // "HKEY_LOCAL_MACHINE\SOFTWARE\SCS Software\Euro Truck Simulator 2\Plugins"
        std::string name;  // the value's name, "kvrelay-telemetry"
        Quibs::Platform::RegistryString value;
        // What the value names, when it is a string.
        PluginFile::State file = PluginFile::State::Missing;
        std::string version;     // for Ours
        std::string fileReason;  // for Unreadable
    };
    std::vector<PluginValue> pluginValues;

    // A port the relay would listen on.
    struct Port {
        enum class Role { Dashboards, Web };
        enum class State { Free, InUse, Failed };
        Role role = Role::Dashboards;
        int32_t port = 0;
        State state = State::Free;
        std::string reason;  // the system's words when Failed
    };
    std::vector<Port> ports;  // the dashboards' first, then the web port when asked for

    std::vector<Quibs::Platform::NetAdapter> adapters;
    int adaptersError = 0;  // the system's error when the adapters could not be listed; 0: listed

    FirewallStatus firewall;  // about the ports above, in their order
    std::string program;      // this program's full path (Windows' firewall rules name it)
};
