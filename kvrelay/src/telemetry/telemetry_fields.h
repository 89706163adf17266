#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "telemetry/telemetry_record.h"

// The relay's description of the telemetry block: every field it reads, by name, with its offset,
// type, unit and meaning, and the frame bytes that carry it to the dashboards. The encoder takes
// its offsets from here, and so does everything else that reads or writes the block (the plugin
// simulator, the frame monitor, the tests, the load benchmark), so a field is described once.
//
// The offsets and types bind the plugin; the meanings and units are the plugin's choice for a
// truck (engine rpm for the double at 17, fuel for the single at 209, ...), which the dashboards
// are built to show.

enum class FieldType : uint8_t {
    kByte,    // one unsigned byte
    kInt32,   // two's-complement, little-endian
    kSingle,  // IEEE-754 single, little-endian
    kDouble,  // IEEE-754 double, little-endian
};

// Bytes a value of this type occupies in the block.
constexpr size_t FieldTypeSize(FieldType type) {
    switch (type) {
        case FieldType::kByte:
            return 1;
        case FieldType::kInt32:
        case FieldType::kSingle:
            return 4;
        case FieldType::kDouble:
            return 8;
    }
    return 0;
}

// How a frame carries a field. T16 and T8 keep the low 16 or 8 bits of the value truncated toward
// zero; the decoded value (FrameSlot::Decode) is in the slot's unit, which may differ from the
// field's unit in the block (speed goes out in km/h, pressure in bar, fractions in percent).
enum class Carriage : uint8_t {
    kNone,               // no frame carries it
    kWhole16,            // T16(x); decoded unsigned
    kTenths16,           // T16(x × 10); decoded unsigned, in tenths
    kPlus40Signed16,     // T16(x + 40); decoded signed, minus 40
    kPlus100Tenths16,    // T16((x + 100) × 10); decoded signed, in tenths, minus 100
    kHalfPercent8,       // T8(x × 100 × 2): a fraction 0 to 1 in steps of 0.5 %; decoded in percent
    kShareHalfPercent8,  // T8(x ÷ divisor × 100 × 2): the field as a share of another, in percent
    kPlusOne8,           // 0 when x is negative, else the low 8 bits of x + 1; decoded minus 1
    kKmhTenths16,        // T16(|x| × 3.6 × 10): metres per second as tenths of km/h
    kBarTenths16,        // T16(x × 0.0689476 × 10): psi as tenths of a bar; decoded signed
    kSteering16,         // T16(2000 − x × 450); decoded (2000 − v) ÷ 450
    kLow32,              // the low 32 bits of x truncated to a 64-bit integer; decoded unsigned
    kFlagBit,            // bit `bit` of the 32-bit flag word at firstByte, set when x ≠ 0
};

// Where a frame carries a field: the frame id, the data bytes (0 to 7) and the conversion.
struct FrameSlot {
    uint32_t frameId = 0;
    uint8_t firstByte = 0;
    uint8_t byteCount = 0;
    Carriage carriage = Carriage::kNone;
    uint8_t bit = 0;                // kFlagBit only
    const char* key = nullptr;      // the decoded value's name where it is not the field's own
    const char* unit = "";          // unit of the decoded value; "" for flags, counts and gears
    int decimals = 0;               // digits after the point that the frame's resolution justifies
    const char* divisor = nullptr;  // kShareHalfPercent8: the field the value is divided by

    constexpr bool Carried() const { return carriage != Carriage::kNone; }

    // The value this slot holds in a frame's eight data bytes, in the slot's unit.
    double Decode(const uint8_t* data) const;
};

struct TelemetryField {
    const char* name;  // stable identifier: "gear", "fuel_capacity", "wear_engine"
    size_t offset;     // of its first byte in the block
    FieldType type;
    const char* unit;                     // unit in the block; "" for flags, counts and fractions
    const char* meaning;                  // one short phrase
    std::array<FrameSlot, 2> slots = {};  // where frames carry it; unused slots are kNone

    constexpr size_t Size() const { return FieldTypeSize(type); }
};

// Every field the relay reads, in offset order. Bytes between them are not read.
// One field to a line or two, as a table reads.
// clang-format off
inline constexpr std::array<TelemetryField, 27> kTelemetryFields = {{
    {"ready", 0, FieldType::kByte, "", "ready flag: frames are encoded only while it is non-zero"},
    {"rpm", 17, FieldType::kDouble, "rpm", "engine speed",
     {{{4063, 2, 2, Carriage::kWhole16, 0, nullptr, "rpm"}}}},
    {"speed", 41, FieldType::kSingle, "m/s", "road speed, negative when reversing",
     {{{4063, 0, 2, Carriage::kKmhTenths16, 0, nullptr, "km/h", 1}}}},
    {"cruise_speed", 45, FieldType::kSingle, "km/h", "cruise control set speed, 0 when off",
     {{{4057, 2, 2, Carriage::kWhole16, 0, nullptr, "km/h"}}}},
    {"gear", 49, FieldType::kInt32, "", "gear: -1 reverse, 0 neutral, 1 to 12 forward",
     {{{4060, 7, 1, Carriage::kPlusOne8}}}},
    {"steering", 53, FieldType::kSingle, "", "steering wheel, -1 full left to 1 full right",
     {{{4063, 4, 2, Carriage::kSteering16, 0, nullptr, "", 3}}}},
    {"throttle", 57, FieldType::kSingle, "", "throttle pedal, 0 to 1",
     {{{4060, 2, 1, Carriage::kHalfPercent8, 0, nullptr, "%", 1}}}},
    {"brake", 61, FieldType::kSingle, "", "brake pedal, 0 to 1",
     {{{4060, 3, 1, Carriage::kHalfPercent8, 0, nullptr, "%", 1}}}},
    {"clutch", 65, FieldType::kSingle, "", "clutch pedal, 0 to 1",
     {{{4060, 4, 1, Carriage::kHalfPercent8, 0, nullptr, "%", 1}}}},
    {"speed_limit", 141, FieldType::kSingle, "km/h", "speed limit of the road",
     {{{4063, 6, 2, Carriage::kWhole16, 0, nullptr, "km/h"}}}},
    {"fuel_capacity", 145, FieldType::kSingle, "l", "fuel tank capacity (divides fuel for fuel_level)"},
    {"air_pressure", 158, FieldType::kSingle, "psi", "brake air pressure",
     {{{4062, 0, 2, Carriage::kBarTenths16, 0, nullptr, "bar", 1}}}},
    {"oil_temp", 163, FieldType::kSingle, "C", "engine oil temperature",
     {{{4062, 2, 2, Carriage::kPlus100Tenths16, 0, nullptr, "C", 1}}}},
    {"water_temp", 167, FieldType::kSingle, "C", "engine coolant temperature",
     {{{4057, 4, 2, Carriage::kPlus40Signed16, 0, nullptr, "C"}}}},
    {"battery", 172, FieldType::kSingle, "V", "battery voltage",
     {{{4060, 0, 2, Carriage::kTenths16, 0, nullptr, "V", 1}}}},
    {"parking_brake", 177, FieldType::kByte, "", "parking brake engaged",
     {{{4061, 4, 4, Carriage::kFlagBit, 0}}}},
    {"motor_brake", 178, FieldType::kByte, "", "engine brake engaged",
     {{{4061, 4, 4, Carriage::kFlagBit, 1}}}},
    {"lights", 179, FieldType::kByte, "", "low-beam lights on", {{{4061, 4, 4, Carriage::kFlagBit, 2}}}},
    {"odometer", 180, FieldType::kSingle, "km", "odometer",
     {{{4062, 4, 4, Carriage::kLow32, 0, nullptr, "km"}}}},
    {"cruise_control", 188, FieldType::kByte, "", "cruise control active",
     {{{4061, 4, 4, Carriage::kFlagBit, 3}}}},
    {"wear_engine", 189, FieldType::kSingle, "", "engine wear, 0 to 1",
     {{{4064, 0, 1, Carriage::kHalfPercent8, 0, nullptr, "%", 1}}}},
    {"wear_transmission", 193, FieldType::kSingle, "", "transmission wear, 0 to 1",
     {{{4064, 1, 1, Carriage::kHalfPercent8, 0, nullptr, "%", 1}}}},
    {"wear_cabin", 197, FieldType::kSingle, "", "cabin wear, 0 to 1",
     {{{4064, 2, 1, Carriage::kHalfPercent8, 0, nullptr, "%", 1}}}},
    {"wear_chassis", 201, FieldType::kSingle, "", "chassis wear, 0 to 1",
     {{{4064, 3, 1, Carriage::kHalfPercent8, 0, nullptr, "%", 1}}}},
    {"wear_wheels", 205, FieldType::kSingle, "", "wheel wear, 0 to 1",
     {{{4064, 4, 1, Carriage::kHalfPercent8, 0, nullptr, "%", 1}}}},
    {"fuel", 209, FieldType::kSingle, "l", "fuel in the tank",
     {{{4061, 2, 2, Carriage::kWhole16, 0, nullptr, "l"},
       {4060, 5, 1, Carriage::kShareHalfPercent8, 0, "fuel_level", "%", 1, "fuel_capacity"}}}},
    {"fuel_range", 213, FieldType::kSingle, "km", "distance the fuel lasts",
     {{{4061, 0, 2, Carriage::kWhole16, 0, nullptr, "km"}}}},
}};
// clang-format on

#if !defined(__cpp_exceptions)
// Declared only: code built without exceptions (the game's plugin) looks fields up only in
// constant expressions, and a lookup left for run time does not link.
const TelemetryField& UnknownTelemetryField();
#endif

// The field with this name; a name that is not in the table does not compile where the call is
// a constant expression (the encoder's), and throws otherwise: use FindTelemetryField for input.
constexpr const TelemetryField& Field(std::string_view name) {
    for (const TelemetryField& field : kTelemetryFields) {
        if (name == field.name) {
            return field;
        }
    }
#if defined(__cpp_exceptions)
    throw "no telemetry field of this name";
#else
    return UnknownTelemetryField();
#endif
}

// The field with this name, or null.
const TelemetryField* FindTelemetryField(std::string_view name);

// The field's value in the block, in the field's unit, widened to double (exact for every type).
// `block` holds at least TelemetryRecord::Size readable bytes.
double FieldValue(const TelemetryField& field, const uint8_t* block);

// The name a decoded slot value goes by: the slot's own key, else the field's name.
inline const char* SlotKey(const TelemetryField& field, const FrameSlot& slot) {
    return slot.key != nullptr ? slot.key : field.name;
}

// Where a slot sits, as text for people: "4063 bytes 0-1", "4060 byte 7", "4061 bit 2".
std::string SlotPlace(const FrameSlot& slot);

// A decoded slot value as the frame monitor and the web front end show it: a flag as a boolean, a
// value whose slot has no decimals as a whole number, any other rounded to the slot's decimals, the
// digits the frame's resolution justifies (99.7, not 99.70000000000000284).
using ShownValue = std::variant<bool, int64_t, double>;
ShownValue ShownSlotValue(double value, int decimals, bool flag);

namespace telemetry_fields_detail {
constexpr bool InOffsetOrderAndInside() {
    size_t end = 0;
    for (const TelemetryField& field : kTelemetryFields) {
        if (field.offset < end || field.offset + field.Size() > TelemetryRecord::Size) {
            return false;
        }
        end = field.offset + field.Size();
    }
    return true;
}
}  // namespace telemetry_fields_detail

static_assert(telemetry_fields_detail::InOffsetOrderAndInside(), "fields overlap or leave the block");
static_assert(Field("ready").offset == TelemetryRecord::ReadyFlagOffset);
