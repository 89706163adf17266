#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "telemetry/telemetry_fields.h"
#include "telemetry/telemetry_record.h"

namespace Quibs::Testing {

// Builds the bytes of a telemetry block for tests: the block's bytes, all zero until set, multi-byte
// fields written little-endian at the given offset or by the field's name, as the game's plugin
// writes them.
class TelemetryRecordBuilder {
public:
    static constexpr size_t Size = TelemetryRecord::Size;

    TelemetryRecordBuilder& Ready(bool ready = true) { return Byte(TelemetryRecord::ReadyFlagOffset, ready ? 1 : 0); }

    // The named field set to the value, converted to the field's type (integers truncated).
    TelemetryRecordBuilder& Set(std::string_view name, double value) {
        const TelemetryField& field = Field(name);
        switch (field.type) {
            case FieldType::kByte:
                return Byte(field.offset, static_cast<uint8_t>(value));
            case FieldType::kInt32:
                return Int32(field.offset, static_cast<int32_t>(value));
            case FieldType::kSingle:
                return Single(field.offset, static_cast<float>(value));
            case FieldType::kDouble:
                return Double(field.offset, value);
        }
        return *this;
    }

    TelemetryRecordBuilder& Byte(size_t offset, uint8_t value) {
        bytes_.at(offset) = value;
        return *this;
    }
    TelemetryRecordBuilder& Int32(size_t offset, int32_t value) { return Put(offset, static_cast<uint32_t>(value), 4); }
    TelemetryRecordBuilder& Single(size_t offset, float value) {
        return Put(offset, std::bit_cast<uint32_t>(value), 4);
    }
    TelemetryRecordBuilder& SingleBits(size_t offset, uint32_t bits) { return Put(offset, bits, 4); }
    TelemetryRecordBuilder& Double(size_t offset, double value) {
        return Put(offset, std::bit_cast<uint64_t>(value), 8);
    }

    const std::array<uint8_t, Size>& Bytes() const { return bytes_; }
    const uint8_t* Data() const { return bytes_.data(); }

private:
    TelemetryRecordBuilder& Put(size_t offset, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            bytes_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
        }
        return *this;
    }

    std::array<uint8_t, Size> bytes_{};
};

}  // namespace Quibs::Testing
