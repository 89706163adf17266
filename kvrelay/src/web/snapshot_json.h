#pragma once

#include <cstdint>
#include <string>

#include "web/relay_snapshot.h"

// The JSON documents of the web front end, made from one snapshot. Pure functions: safe on any
// thread.
//
// Values are the ones the dashboards receive for the same block: every field of the block's table
// (telemetry_fields.h) that a frame carries is read back from the frames EncodeFrames makes of the
// block, in the frame's unit and with its rounding (speed in tenths of km/h, pressure in tenths of
// a bar, pedals and wear in half percent), so a script and a dashboard never disagree; a value
// carried twice appears under each slot's name (fuel and fuel_level). The fields no frame
// carries (ready, fuel_capacity) come from the block itself.

// The relay's own figures that /api/status adds to a snapshot, and the address /qr.svg encodes.
struct RelayFacts {
    std::string version;
    int32_t webPort = 0;
    int32_t dashboardPort = 0;
    int64_t uptimeMs = 0;
    std::string lanUrl;  // the dashboard's address on the LAN (http://ADDRESS:PORT/); empty: none
};

// GET /api/telemetry: {"state", "timestamp_ms", "sequence", "telemetry": {field: value...} or
// null while waiting, "units": {field: unit...}}.
std::string TelemetryJson(const RelaySnapshot& snapshot);

// GET /api/status: {"version", "web_port", "dashboard_port", "dashboards",
// "dashboard_addresses": ["192.168.1.5:51234", ...] in the order they connected, "frames_sent",
// "state", "uptime_s"}.
std::string StatusJson(const RelaySnapshot& snapshot, const RelayFacts& facts);

// One message of the live stream: {"telemetry": <TelemetryJson>, "status": <StatusJson>}.
std::string StreamMessageJson(const RelaySnapshot& snapshot, const RelayFacts& facts);

// "waiting", "not_ready" or "connected".
const char* BlockStateName(BlockState state);
