#pragma once

#include <cstdint>
#include <string>

#include "web/relay_snapshot.h"

// The JSON documents of the web front end, made from one snapshot. Pure functions: safe on any
// thread.
//
// Values are the ones the dashboards receive for the same block: each field is taken from the
// dashboard frames that EncodeFrames makes of the block and converted back to its unit with the
// frames' own rounding (speed in tenths of km/h, pedals and wear in half-percent steps, and so
// on), so a script and a dashboard never disagree. See the README's web section for the units.

// The relay's own figures that /api/status adds to a snapshot.
struct RelayFacts {
    std::string version;
    int32_t webPort = 0;
    int32_t dashboardPort = 0;
    int64_t uptimeMs = 0;
};

// GET /api/telemetry: {"state", "timestamp_ms", "sequence", "telemetry": {field: value...} or
// null while waiting, "units": {field: unit...}}.
std::string TelemetryJson(const RelaySnapshot& snapshot);

// GET /api/status: {"version", "web_port", "dashboard_port", "dashboards", "frames_sent",
// "state", "uptime_s"}.
std::string StatusJson(const RelaySnapshot& snapshot, const RelayFacts& facts);

// One message of the live stream: {"telemetry": <TelemetryJson>, "status": <StatusJson>}.
std::string StreamMessageJson(const RelaySnapshot& snapshot, const RelayFacts& facts);

// "waiting", "not_ready" or "connected".
const char* BlockStateName(BlockState state);
