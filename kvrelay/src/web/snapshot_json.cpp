#include "web/snapshot_json.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <nlohmann/json.hpp>
#include <string>

#include "telemetry/encode_frames.h"
#include "telemetry/telemetry_fields.h"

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

// The units of every field, as the telemetry document's last member gives them: the same for
// every snapshot, so made once.
const std::string& UnitsText() {
    static const std::string text = [] {
        const std::array<uint8_t, TelemetryRecord::Size> block{};
        const auto frames = EncodeFrames(TelemetryRecord(block.data()));  // which frames there are
        nlohmann::json units = nlohmann::json::object();
        for (const TelemetryField& field : kTelemetryFields) {
            if (!field.slots[0].Carried()) {
                units[field.name] = field.unit;
                continue;
            }
            for (const FrameSlot& slot : field.slots) {
                if (slot.Carried() && FrameWithId(frames, slot.frameId) != nullptr)
                    units[SlotKey(field, slot)] = slot.unit;
            }
        }
        return units.dump();
    }();
    return text;
}

// The telemetry document without its units.
nlohmann::json TelemetryValuesDocument(const RelaySnapshot& snapshot) {
    nlohmann::json doc = nlohmann::json::object();
    doc["state"] = BlockStateName(snapshot.state);
    doc["timestamp_ms"] = snapshot.unixMs;
    doc["sequence"] = snapshot.sequence;
    if (snapshot.state == BlockState::kWaiting) {
        doc["telemetry"] = nullptr;
        return doc;
    }
    nlohmann::json values = nlohmann::json::object();
    const auto frames = EncodeFrames(TelemetryRecord(snapshot.block.data()));
    for (const TelemetryField& field : kTelemetryFields) {
        if (!field.slots[0].Carried()) {
            values[field.name] = UncarriedJson(field, snapshot.block.data());
            continue;
        }
        for (const FrameSlot& slot : field.slots) {
            if (!slot.Carried()) continue;
            const DashboardFrame* frame = FrameWithId(frames, slot.frameId);
            if (frame == nullptr) continue;
            values[SlotKey(field, slot)] = SlotJson(slot, slot.Decode(frame->data));
        }
    }
    doc["telemetry"] = std::move(values);
    return doc;
}

// The telemetry document as text, appended to out: the values' document with the units put in
// as its last member ("units" sorts after every other key), as dump() would place them.
void AppendTelemetryText(const RelaySnapshot& snapshot, std::string& out) {
    out += TelemetryValuesDocument(snapshot).dump();
    out.pop_back();  // the closing brace; the document has members before it
    out += ",\"units\":";
    out += UnitsText();
    out += '}';
}

// {"state": "running", "id": "eut2", "plugin": "2.4.9"}; id and plugin null while the game is
// not known.
nlohmann::json GameDocument(const GameStatus& game) {
    const char* id = GameStatus::GameId(game.game);
    const bool known = game.state != GameState::kUnknown;
    return {
        {"state", GameStatus::StateName(game.state)},
        {"id", known && id != nullptr ? nlohmann::json(id) : nlohmann::json(nullptr)},
        {"plugin", known ? nlohmann::json(game.pluginVersion) : nlohmann::json(nullptr)},
    };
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
        {"game", GameDocument(snapshot.game)},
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
    std::string text;
    AppendTelemetryText(snapshot, text);
    return text;
}

std::string StatusJson(const RelaySnapshot& snapshot, const RelayFacts& facts) {
    return StatusDocument(snapshot, facts).dump();
}

std::string StreamMessageJson(const RelaySnapshot& snapshot, const RelayFacts& facts) {
    // {"status": ..., "telemetry": ...}: the members in the order dump() sorts them.
    std::string text = "{\"status\":";
    text += StatusDocument(snapshot, facts).dump();
    text += ",\"telemetry\":";
    AppendTelemetryText(snapshot, text);
    text += '}';
    return text;
}
