#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game_sdk.h"
#include "telemetry/plugin_header.h"
#include "telemetry/telemetry_fields.h"

// The game's channels that feed the telemetry block: for each, the channel's name and the type
// it is asked for, the block field it fills (its offset comes from the relay's field table) and
// how the game's value is converted on the way. All are truck channels without an index.
enum class Conversion : uint8_t {
    kAsIs,           // the value as the game gives it
    kWidenToDouble,  // a float written as the field's double
    kKmh,            // metres per second to km/h
    kNegate,         // the game's steering (left positive) to the block's (-1 full left, 1 full right)
    kBoolToByte,     // 1 or 0
    kCruiseControl,  // the set speed in km/h, and the cruise-control byte set while it is above 0
};

struct Channel {
    const char* name;
    GameSdk::ValueType type;
    const char* field;  // the field's name in kTelemetryFields
    size_t offset;      // the field's offset in the block
    Conversion conversion;
    // Asked for instead when the game lacks this channel (an older game).
    const char* fallback = nullptr;
};

// A channel of the table, its offset looked up in the relay's field table when the table is
// compiled: a field name that is not there does not compile.
constexpr Channel MakeChannel(const char* name, GameSdk::ValueType type, const char* field, Conversion conversion,
                              const char* fallback = nullptr) {
    return {name, type, field, Field(field).offset, conversion, fallback};
}

// clang-format off
inline constexpr std::array<Channel, 24> kChannels = {
    MakeChannel("truck.engine.rpm", GameSdk::kTypeFloat, "rpm", Conversion::kWidenToDouble),
    MakeChannel("truck.speed", GameSdk::kTypeFloat, "speed", Conversion::kAsIs),
    MakeChannel("truck.cruise_control", GameSdk::kTypeFloat, "cruise_speed", Conversion::kCruiseControl),
    MakeChannel("truck.displayed.gear", GameSdk::kTypeS32, "gear", Conversion::kAsIs, "truck.engine.gear"),
    MakeChannel("truck.effective.steering", GameSdk::kTypeFloat, "steering", Conversion::kNegate),
    MakeChannel("truck.effective.throttle", GameSdk::kTypeFloat, "throttle", Conversion::kAsIs),
    MakeChannel("truck.effective.brake", GameSdk::kTypeFloat, "brake", Conversion::kAsIs),
    MakeChannel("truck.effective.clutch", GameSdk::kTypeFloat, "clutch", Conversion::kAsIs),
    MakeChannel("truck.navigation.speed.limit", GameSdk::kTypeFloat, "speed_limit", Conversion::kKmh),
    MakeChannel("truck.brake.air.pressure", GameSdk::kTypeFloat, "air_pressure", Conversion::kAsIs),
    MakeChannel("truck.oil.temperature", GameSdk::kTypeFloat, "oil_temp", Conversion::kAsIs),
    MakeChannel("truck.water.temperature", GameSdk::kTypeFloat, "water_temp", Conversion::kAsIs),
    MakeChannel("truck.battery.voltage", GameSdk::kTypeFloat, "battery", Conversion::kAsIs),
    MakeChannel("truck.brake.parking", GameSdk::kTypeBool, "parking_brake", Conversion::kBoolToByte),
    MakeChannel("truck.brake.motor", GameSdk::kTypeBool, "motor_brake", Conversion::kBoolToByte),
    MakeChannel("truck.light.beam.low", GameSdk::kTypeBool, "lights", Conversion::kBoolToByte),
    MakeChannel("truck.odometer", GameSdk::kTypeFloat, "odometer", Conversion::kAsIs),
    MakeChannel("truck.wear.engine", GameSdk::kTypeFloat, "wear_engine", Conversion::kAsIs),
    MakeChannel("truck.wear.transmission", GameSdk::kTypeFloat, "wear_transmission", Conversion::kAsIs),
    MakeChannel("truck.wear.cabin", GameSdk::kTypeFloat, "wear_cabin", Conversion::kAsIs),
    MakeChannel("truck.wear.chassis", GameSdk::kTypeFloat, "wear_chassis", Conversion::kAsIs),
    MakeChannel("truck.wear.wheels", GameSdk::kTypeFloat, "wear_wheels", Conversion::kAsIs),
    MakeChannel("truck.fuel.amount", GameSdk::kTypeFloat, "fuel", Conversion::kAsIs),
    MakeChannel("truck.fuel.range", GameSdk::kTypeFloat, "fuel_range", Conversion::kAsIs),
};
// clang-format on

// The truck's configuration, and the attribute of it that fills the block's fuel capacity (a float,
// in litres). A truck configuration without attributes means there is no truck.
inline constexpr std::string_view kTruckConfiguration = "truck";
inline constexpr std::string_view kFuelCapacityAttribute = "fuel.capacity";
inline constexpr size_t kFuelCapacityOffset = Field("fuel_capacity").offset;

// The byte that says cruise control is on, which the cruise-control channel also sets.
inline constexpr size_t kCruiseControlFlagOffset = Field("cruise_control").offset;

namespace channel_table_detail {

// The block field's type that a channel's conversion writes.
constexpr FieldType WrittenType(const Channel& channel) {
    switch (channel.conversion) {
        case Conversion::kWidenToDouble:
            return FieldType::kDouble;
        case Conversion::kBoolToByte:
            return FieldType::kByte;
        case Conversion::kAsIs:
            return channel.type == GameSdk::kTypeS32 ? FieldType::kInt32 : FieldType::kSingle;
        case Conversion::kKmh:
        case Conversion::kNegate:
        case Conversion::kCruiseControl:
            return FieldType::kSingle;
    }
    return FieldType::kByte;
}

constexpr bool EveryChannelFitsItsField() {
    for (const Channel& channel : kChannels) {
        if (Field(channel.field).type != WrittenType(channel)) {
            return false;
        }
        const bool asked = channel.type == GameSdk::kTypeFloat || channel.type == GameSdk::kTypeS32 ||
                           channel.type == GameSdk::kTypeBool;
        if (!asked || (channel.type == GameSdk::kTypeBool) != (channel.conversion == Conversion::kBoolToByte)) {
            return false;
        }
    }
    return Field("cruise_control").type == FieldType::kByte && Field("fuel_capacity").type == FieldType::kSingle;
}

// The plugin's header lies in bytes that no field of the relay's table uses.
constexpr bool HeaderMissesEveryField() {
    for (const TelemetryField& field : kTelemetryFields) {
        if (field.offset < PluginHeader::Offset + PluginHeader::Size &&
            field.offset + field.Size() > PluginHeader::Offset) {
            return false;
        }
    }
    return true;
}

}  // namespace channel_table_detail

static_assert(channel_table_detail::EveryChannelFitsItsField(), "a channel's conversion does not fit its field");
static_assert(channel_table_detail::HeaderMissesEveryField(), "the plugin's header overlaps a field");
