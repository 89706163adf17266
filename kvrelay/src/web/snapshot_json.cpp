#include "web/snapshot_json.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <nlohmann/json.hpp>

#include "encode_frames.h"
#include "telemetry_fields.h"

namespace {

// The frame of this id among EncodeFrames' result.
const DashboardFrame* FrameWithId(const std::array<DashboardFrame, FrameCount>& frames, uint32_t id) {
    for (const DashboardFrame& frame : frames) {
        if (frame.id == id) return &frame;
    }
    return nullptr;
}

// A decoded slot value as JSON, shown as ShownSlotValue says.
nlohmann::json SlotJson(const FrameSlot& slot, double value) {
    return std::visit([](auto shown) { return nlohmann::json(shown); },
                      ShownSlotValue(value, slot.decimals, slot.carriage == Carriage::kFlagBit));
}

// A field no frame carries, straight from the block: the ready flag as a boolean, a single to
// one decimal (the fuel capacity, in its own unit).
nlohmann::json UncarriedJson(const TelemetryField& field, const uint8_t* block) {
    const double value = FieldValue(field, block);
    switch (field.type) {
        case FieldType::kByte:
            return value != 0.0;
        case FieldType::kInt32:
            return static_cast<int64_t>(value);
        case FieldType::kSingle:
        case FieldType::kDouble:
            if (!std::isfinite(value)) return nullptr;
            return std::round(value * 10.0) / 10.0;
    }
    return nullptr;
}

nlohmann::json TelemetryDocument(const RelaySnapshot& snapshot) {
    nlohmann::json doc = nlohmann::json::object();
    doc["state"] = BlockStateName(snapshot.state);
    doc["timestamp_ms"] = snapshot.unixMs;
    doc["sequence"] = snapshot.sequence;
    nlohmann::json units = nlohmann::json::object();
    nlohmann::json values = nlohmann::json::object();
    const auto frames = EncodeFrames(TelemetryRecord(snapshot.block.data()));
    for (const TelemetryField& field : kTelemetryFields) {
        if (!field.slots[0].Carried()) {
            units[field.name] = field.unit;
            values[field.name] = UncarriedJson(field, snapshot.block.data());
            continue;
        }
        for (const FrameSlot& slot : field.slots) {
            if (!slot.Carried()) continue;
            const DashboardFrame* frame = FrameWithId(frames, slot.frameId);
            if (frame == nullptr) continue;
            units[SlotKey(field, slot)] = slot.unit;
            values[SlotKey(field, slot)] = SlotJson(slot, slot.Decode(frame->data));
        }
    }
    doc["telemetry"] = snapshot.state == BlockState::kWaiting ? nlohmann::json(nullptr) : std::move(values);
    doc["units"] = std::move(units);
    return doc;
}

nlohmann::json StatusDocument(const RelaySnapshot& snapshot, const RelayFacts& facts) {
    return {
        {"version", facts.version},
        {"web_port", facts.webPort},
        {"dashboard_port", facts.dashboardPort},
        {"dashboards", snapshot.dashboardAddresses.size()},
        {"dashboard_addresses", snapshot.dashboardAddresses},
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

std::string TelemetryJson(const RelaySnapshot& snapshot) { return TelemetryDocument(snapshot).dump(); }

std::string StatusJson(const RelaySnapshot& snapshot, const RelayFacts& facts) {
    return StatusDocument(snapshot, facts).dump();
}

std::string StreamMessageJson(const RelaySnapshot& snapshot, const RelayFacts& facts) {
    const nlohmann::json message = {{"telemetry", TelemetryDocument(snapshot)},
                                    {"status", StatusDocument(snapshot, facts)}};
    return message.dump();
}
