/*
 * Turns telemetry into numbers and text at both ends of a frame: a field read straight from the
 * block, or a slot's value recovered from the frame's data bytes. Both paths follow the field
 * table's description, the first through offset and type, the second through the slot's Carriage.
 * A decoded double can then go to ShownSlotValue, which settles its type and digits for display.
 * Nothing here keeps state.
 */
#include "telemetry/telemetry_fields.h"

#include <cmath>
#include <cstdio>

const TelemetryField* FindTelemetryField(std::string_view name) {
    for (const TelemetryField& field : kTelemetryFields) {
        if (name == field.name) {
            return &field;
        }
    }
    return nullptr;
}

double FieldValue(const TelemetryField& field, const uint8_t* block) {
    const TelemetryRecord record(block);
    switch (field.type) {
        case FieldType::kByte:
            return record.Byte(field.offset);
        case FieldType::kInt32:
            return record.Int32(field.offset);
        case FieldType::kSingle:
            return record.Single(field.offset);
        case FieldType::kDouble:
            return record.Double(field.offset);
    }
    return 0.0;
}

namespace {

// Starts at the slot's last byte so that the first ends up least significant: bytes 34 12 (hex)
// give 0x1234. Up to four bytes fit the result, and a byteCount of 0 gives 0.
uint32_t Unsigned(const uint8_t* data, const FrameSlot& slot) {
    uint32_t value = 0;
    for (int i = slot.byteCount - 1; i >= 0; --i) {
        value = value << 8 | data[slot.firstByte + i];
    }
    return value;
}

// Narrowing to 16 bits first makes the top bit a sign: 0xFFF6 becomes -10, which kPlus40Signed16
// decodes to -50.
double Signed16(const uint8_t* data, const FrameSlot& slot) {
    return static_cast<int16_t>(static_cast<uint16_t>(Unsigned(data, slot)));
}

}  // namespace

double FrameSlot::Decode(const uint8_t* data) const {
    switch (carriage) {
        case Carriage::kNone:
            return 0.0;
        case Carriage::kWhole16:
        case Carriage::kLow32:
            return Unsigned(data, *this);
        case Carriage::kTenths16:
        case Carriage::kKmhTenths16:
            return Unsigned(data, *this) / 10.0;
        case Carriage::kPlus40Signed16:
            return Signed16(data, *this) - 40.0;
        case Carriage::kPlus100Tenths16:
            return Signed16(data, *this) / 10.0 - 100.0;
        case Carriage::kHalfPercent8:
        case Carriage::kShareHalfPercent8:
            return Unsigned(data, *this) / 2.0;
        case Carriage::kPlusOne8:
            // Reverse gear travels as 0; subtracting in double yields -1, where uint32_t would
            // wrap.
            return static_cast<double>(Unsigned(data, *this)) - 1.0;
        case Carriage::kBarTenths16:
            return Signed16(data, *this) / 10.0;
        case Carriage::kSteering16:
            // Raw 2450 gives -1 (full left), 2000 gives 0 and 1550 gives 1.
            return (2000.0 - Unsigned(data, *this)) / 450.0;
        case Carriage::kFlagBit:
            return (Unsigned(data, *this) >> bit) & 1u;
    }
    return 0.0;
}

std::string SlotPlace(const FrameSlot& slot) {
    char text[48];
    if (slot.carriage == Carriage::kFlagBit) {
        std::snprintf(text, sizeof text, "%u bit %u", static_cast<unsigned>(slot.frameId),
                      static_cast<unsigned>(slot.bit));
    } else if (slot.byteCount == 1) {
        std::snprintf(text, sizeof text, "%u byte %u", static_cast<unsigned>(slot.frameId),
                      static_cast<unsigned>(slot.firstByte));
    } else {
        std::snprintf(text, sizeof text, "%u bytes %u-%u", static_cast<unsigned>(slot.frameId),
                      static_cast<unsigned>(slot.firstByte),
                      static_cast<unsigned>(slot.firstByte + slot.byteCount - 1));
    }
    return text;
}

ShownValue ShownSlotValue(double value, int decimals, bool flag) {
    if (flag) return value != 0.0;
    if (decimals == 0) return static_cast<int64_t>(value);
    // With one decimal, 99.7000001 is scaled to 997.000001, rounded to 997 and divided back to
    // 99.7.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}
