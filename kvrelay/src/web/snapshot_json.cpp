#include "web/snapshot_json.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>

#include "encode_frames.h"

namespace {

using Frames = std::array<DashboardFrame, FrameCount>;

// Index of each frame id in EncodeFrames' result.
enum FrameIndex : size_t { k4057, k4060, k4061, k4062, k4063, k4064 };

unsigned U8(const Frames& f, FrameIndex frame, int at) {
    return f[frame].data[at];
}
unsigned U16(const Frames& f, FrameIndex frame, int at) {
    return static_cast<unsigned>(f[frame].data[at] | f[frame].data[at + 1] << 8);
}
int S16(const Frames& f, FrameIndex frame, int at) {
    return static_cast<int16_t>(U16(f, frame, at));
}
uint32_t U32(const Frames& f, FrameIndex frame, int at) {
    return U16(f, frame, at) | static_cast<uint32_t>(U16(f, frame, at + 2)) << 16;
}
bool Flag(const Frames& f, int bit) {
    return (U32(f, k4061, 4) >> bit & 1u) != 0;
}
// A fraction sent in half-percent steps (0 to 200 for 0 to 1).
double Fraction(const Frames& f, FrameIndex frame, int at) {
    return U8(f, frame, at) / 200.0;
}

// Truncated toward zero like the frames' integers; 0 where the frames would not carry a number.
int64_t Truncated(float value) {
    if (!std::isfinite(value) || value >= 2147483648.0f || value < -2147483648.0f) {
        return 0;
    }
    return static_cast<int64_t>(value);
}

// LOCAL FIELD TABLE: the names follow the block's one table of fields (README, kvsim), which is
// to become the relay's own; until then this lists, per field, its unit here and where its value
// comes from. Fields come in block order.
struct WebField {
    const char* name;
    const char* unit;
    nlohmann::json (*value)(const Frames& frames, const TelemetryRecord& record);
};

constexpr size_t kFuelCapacityOffset = 145;

const WebField kFields[] = {
    {"ready", "", [](const Frames&, const TelemetryRecord& r) -> nlohmann::json { return r.IsReady(); }},
    {"rpm", "rpm",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return U16(f, k4063, 2); }},
    {"speed", "km/h",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return U16(f, k4063, 0) / 10.0; }},
    {"cruise_speed", "km/h",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return U16(f, k4057, 2); }},
    // Sent as gear + 1, reverse as 0: back to -1 reverse, 0 neutral, 1 and up forward.
    {"gear", "",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json {
         return static_cast<int>(U8(f, k4060, 7)) - 1;
     }},
    // Sent as 2000 - steering x 450; back to -1 (left) to 1 (right), to three places.
    {"steering", "",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json {
         return std::round((2000 - S16(f, k4063, 4)) / 450.0 * 1000.0) / 1000.0;
     }},
    {"throttle", "fraction",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Fraction(f, k4060, 2); }},
    {"brake", "fraction",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Fraction(f, k4060, 3); }},
    {"clutch", "fraction",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Fraction(f, k4060, 4); }},
    {"speed_limit", "km/h",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return U16(f, k4063, 6); }},
    // No frame carries the capacity itself (it divides the fuel): whole litres, like the fuel.
    {"fuel_capacity", "l",
     [](const Frames&, const TelemetryRecord& r) -> nlohmann::json {
         return Truncated(r.Single(kFuelCapacityOffset));
     }},
    // The block's psi, as the dashboards get it: tenths of a bar.
    {"air_pressure", "bar",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return S16(f, k4062, 0) / 10.0; }},
    // Sent as (x + 100) x 10.
    {"oil_temp", "°C",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json {
         return (static_cast<int>(U16(f, k4062, 2)) - 1000) / 10.0;
     }},
    // Sent 40 higher.
    {"water_temp", "°C",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return S16(f, k4057, 4) - 40; }},
    {"battery", "V",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return U16(f, k4060, 0) / 10.0; }},
    {"parking_brake", "",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Flag(f, 0); }},
    {"motor_brake", "", [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Flag(f, 1); }},
    {"lights", "", [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Flag(f, 2); }},
    {"odometer", "km",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return U32(f, k4062, 4); }},
    {"cruise_control", "",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Flag(f, 3); }},
    {"wear_engine", "fraction",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Fraction(f, k4064, 0); }},
    {"wear_transmission", "fraction",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Fraction(f, k4064, 1); }},
    {"wear_cabin", "fraction",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Fraction(f, k4064, 2); }},
    {"wear_chassis", "fraction",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Fraction(f, k4064, 3); }},
    {"wear_wheels", "fraction",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return Fraction(f, k4064, 4); }},
    {"fuel", "l", [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return U16(f, k4061, 2); }},
    {"fuel_range", "km",
     [](const Frames& f, const TelemetryRecord&) -> nlohmann::json { return U16(f, k4061, 0); }},
};

nlohmann::json TelemetryDocument(const RelaySnapshot& snapshot) {
    nlohmann::json doc = nlohmann::json::object();
    doc["state"] = BlockStateName(snapshot.state);
    doc["timestamp_ms"] = snapshot.unixMs;
    doc["sequence"] = snapshot.sequence;
    nlohmann::json units = nlohmann::json::object();
    for (const WebField& field : kFields) {
        units[field.name] = field.unit;
    }
    if (snapshot.state == BlockState::kWaiting) {
        doc["telemetry"] = nullptr;
    } else {
        const TelemetryRecord record(snapshot.block.data());
        const Frames frames = EncodeFrames(record);
        nlohmann::json values = nlohmann::json::object();
        for (const WebField& field : kFields) {
            values[field.name] = field.value(frames, record);
        }
        doc["telemetry"] = std::move(values);
    }
    doc["units"] = std::move(units);
    return doc;
}

nlohmann::json StatusDocument(const RelaySnapshot& snapshot, const RelayFacts& facts) {
    return {
        {"version", facts.version},
        {"web_port", facts.webPort},
        {"dashboard_port", facts.dashboardPort},
        {"dashboards", snapshot.dashboards},
        {"frames_sent", snapshot.framesSent},
        {"state", BlockStateName(snapshot.state)},
        {"uptime_s", facts.uptimeMs / 1000},
    };
}

}  // namespace

const char* BlockStateName(BlockState state) {
    switch (state) {
        case BlockState::kWaiting:
            return "waiting";
        case BlockState::kNotReady:
            return "not_ready";
        case BlockState::kConnected:
            return "connected";
    }
    return "waiting";
}

std::string TelemetryJson(const RelaySnapshot& snapshot) {
    return TelemetryDocument(snapshot).dump();
}

std::string StatusJson(const RelaySnapshot& snapshot, const RelayFacts& facts) {
    return StatusDocument(snapshot, facts).dump();
}

std::string StreamMessageJson(const RelaySnapshot& snapshot, const RelayFacts& facts) {
    const nlohmann::json message = {{"telemetry", TelemetryDocument(snapshot)},
                                    {"status", StatusDocument(snapshot, facts)}};
    return message.dump();
}
