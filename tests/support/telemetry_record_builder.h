#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Quibs::Testing {

// Builds the bytes of a telemetry block for tests: 253 bytes, all zero until set, multi-byte
// fields written little-endian at the given offset, as the game's plugin writes them.
class TelemetryRecordBuilder {
public:
    static constexpr size_t Size = 253;

    TelemetryRecordBuilder& Ready(bool ready = true) { return Byte(0, ready ? 1 : 0); }

    TelemetryRecordBuilder& Byte(size_t offset, uint8_t value) {
        bytes_.at(offset) = value;
        return *this;
    }
    TelemetryRecordBuilder& Int32(size_t offset, int32_t value) {
        return Put(offset, static_cast<uint32_t>(value), 4);
    }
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
