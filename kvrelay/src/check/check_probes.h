#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/check_facts.h"
#include "telemetry/game_watch.h"
#include "games/game_search.h"

// The connection check's facts as this computer gives them. Every probe only looks: the telemetry
// block is opened read-only and never made, a port is bound for a moment and let go at once (it
// never listens), the firewall is asked read-only questions (check/firewall_probe.h).
// Nothing needs root or an administrator, and nothing is logged.
//
// Thread rule: any one thread at a time (the firewall's probe runs child processes, or uses COM
// on the calling thread).

// The block's state: opened read-only through the platform seam as the relay's reader opens it,
// its 253 bytes read, the ready flag looked at, closed again. With a watch, the look also goes to
// it (at nowMs), and the game is the watch's, across the looks it has had; without, the game is
// what this one look can tell (it cannot tell a game that stopped updating).
CheckFacts::Telemetry ProbeTelemetryBlock(const std::string& name, GameWatch* watch = nullptr, int64_t nowMs = 0);

// The block as ProbeTelemetryBlock gives it, looked at again, where it carries the relay's own
// plugin's header, until its frame counter moves (at once, while the game runs) or for
// GameWatch::StallMs: then the game's state is the one the relay would show.
CheckFacts::Telemetry ProbeTelemetryAndGame(const std::string& name);

// Whether the relay could listen on the port: a TCP socket bound to every IPv4 interface with the
// reuse setting of the relay's own listener, closed at once.
CheckFacts::Port ProbePort(CheckFacts::Port::Role role, int32_t port);

// kvrelay's plugin in each game the search found: for each build the folder holds, what is where
// its plugin file goes (read, never changed); the search's notes and failures with it.
void ProbeGamePlugins(const GameSearch::Result& search, CheckFacts* facts);

// The registry values kvrelay's Setup writes for each game, and what each names (POSIX has no
// registry: none is there).
std::vector<CheckFacts::PluginValue> ProbePluginValues();

// Everything, for the dashboards' port and, when given, the web port, with the games in the
// folders named by hand, or else found through Steam.
CheckFacts GatherCheckFacts(int32_t port, std::optional<int32_t> webPort, const std::vector<std::string>& gameDirs);
