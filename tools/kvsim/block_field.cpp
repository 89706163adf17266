/*
 * Holds the fixed table that ties field names to places in the telemetry block, and the
 * conversions between a field type, its size and its letter. Callers either walk the whole table
 * through BlockFields or look up one entry with FindBlockField. The table is constant and built at
 * compile time, so no setup call is needed.
 */
#include "block_field.h"

#include <array>

namespace {

// Entries must stay in ascending offset order, as BlockFields promises, and must not overlap.
// Offsets are packed, not aligned: the double at 17 fills bytes 17 to 24, and the last single, at
// 213, ends at byte 216. Units differ between related fields: speed is in m/s, but cruise_speed
// and speed_limit are in km/h.
constexpr std::array kFields = {
    BlockField{"ready", 0, FieldType::kByte, "", "ready flag: the relay encodes frames only while non-zero"},
    BlockField{"rpm", 17, FieldType::kDouble, "rpm", "engine speed"},
    BlockField{"speed", 41, FieldType::kSingle, "m/s", "road speed, negative when reversing"},
    BlockField{"cruise_speed", 45, FieldType::kSingle, "km/h", "cruise control set speed, 0 when off"},
    BlockField{"gear", 49, FieldType::kInt32, "", "gear: -1 reverse, 0 neutral, 1 to 12 forward"},
    BlockField{"steering", 53, FieldType::kSingle, "", "steering wheel, -1 full left to 1 full right"},
    BlockField{"throttle", 57, FieldType::kSingle, "", "throttle pedal, 0 to 1"},
    BlockField{"brake", 61, FieldType::kSingle, "", "brake pedal, 0 to 1"},
    BlockField{"clutch", 65, FieldType::kSingle, "", "clutch pedal, 0 to 1"},
    BlockField{"speed_limit", 141, FieldType::kSingle, "km/h", "speed limit of the road"},
    BlockField{"fuel_capacity", 145, FieldType::kSingle, "l", "fuel tank capacity"},
    BlockField{"air_pressure", 158, FieldType::kSingle, "psi", "brake air pressure"},
    BlockField{"oil_temp", 163, FieldType::kSingle, "C", "engine oil temperature"},
    BlockField{"water_temp", 167, FieldType::kSingle, "C", "engine coolant temperature"},
    BlockField{"battery", 172, FieldType::kSingle, "V", "battery voltage"},
    BlockField{"parking_brake", 177, FieldType::kByte, "", "parking brake engaged"},
    BlockField{"motor_brake", 178, FieldType::kByte, "", "engine brake engaged"},
    BlockField{"lights", 179, FieldType::kByte, "", "low-beam lights on"},
    BlockField{"odometer", 180, FieldType::kSingle, "km", "odometer"},
    BlockField{"cruise_control", 188, FieldType::kByte, "", "cruise control active"},
    BlockField{"wear_engine", 189, FieldType::kSingle, "", "engine wear, 0 to 1"},
    BlockField{"wear_transmission", 193, FieldType::kSingle, "", "transmission wear, 0 to 1"},
    BlockField{"wear_cabin", 197, FieldType::kSingle, "", "cabin wear, 0 to 1"},
    BlockField{"wear_chassis", 201, FieldType::kSingle, "", "chassis wear, 0 to 1"},
    BlockField{"wear_wheels", 205, FieldType::kSingle, "", "wheel wear, 0 to 1"},
    BlockField{"fuel", 209, FieldType::kSingle, "l", "fuel in the tank"},
    BlockField{"fuel_range", 213, FieldType::kSingle, "km", "distance the fuel lasts"},
};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const BlockField> BlockFields() { return kFields; }

// Scans the table in order and compares names exactly, case included. The result points into the
// table, so the caller must not free it.
const BlockField* FindBlockField(const std::string& name) {
    for (const BlockField& field : kFields) {
        if (name == field.name) {
            return &field;
        }
    }
    return nullptr;
}

// There is no default case, so a compiler can warn when a new type is not handled; the 0 at the
// end is reached only by a value outside the enumerators.
size_t FieldTypeSize(FieldType type) {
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

// The letters must match those in FieldTypeFromLetter; '?' is not accepted there, so it does not
// convert back.
char FieldTypeLetter(FieldType type) {
    switch (type) {
        case FieldType::kByte:
            return 'b';
        case FieldType::kInt32:
            return 'i';
        case FieldType::kSingle:
            return 'f';
        case FieldType::kDouble:
            return 'd';
    }
    return '?';
}

// Only lower-case letters match: 'f' gives kSingle, while 'F' returns false and leaves *type as it
// was.
bool FieldTypeFromLetter(char letter, FieldType* type) {
    switch (letter) {
        case 'b':
            *type = FieldType::kByte;
            return true;
        case 'i':
            *type = FieldType::kInt32;
            return true;
        case 'f':
            *type = FieldType::kSingle;
            return true;
        case 'd':
            *type = FieldType::kDouble;
            return true;
        default:
            return false;
    }
}
