#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game_status.h"
#include "platform/firewall_status.h"
#include "platform/net_adapters.h"
#include "telemetry_record.h"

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

    Quibs::Platform::FirewallStatus firewall;  // about the ports above, in their order
    std::string program;                       // this program's full path (Windows' firewall rules name it)
};
