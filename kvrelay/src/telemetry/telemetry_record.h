#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A read-only view of the telemetry block that the game's plugin publishes: 253 packed bytes,
// multi-byte values little-endian, no alignment. The view does not own the bytes; the caller
// keeps at least Size bytes readable at the given address for the life of the view.
//
// Fields are read byte by byte on every call (nothing is cached), so a view over memory that
// the plugin is writing sees each field as it stands at the moment of the read. Reading a field
// never has undefined behaviour, whatever the bytes hold: a single or double may be any bit
// pattern, including NaNs and infinities, and it is up to the caller to convert it safely.
//
// Offsets passed to the readers are the field offsets of the block layout; a field must lie
// wholly inside the block (checked in debug builds only: callers use constant offsets).
class TelemetryRecord {
public:
    // The name under which the plugin publishes the block, and the block's size in bytes.
    static constexpr const char* BlockName = "KVETS2_PLUGIN";
    static constexpr size_t Size = 253;

    // Offset of the ready flag: the block carries telemetry only while this byte is non-zero.
    static constexpr size_t ReadyFlagOffset = 0;

    explicit TelemetryRecord(const uint8_t* bytes) : bytes_(bytes) {}

    bool IsReady() const { return Byte(ReadyFlagOffset) != 0; }

    uint8_t Byte(size_t offset) const {
        assert(offset < Size);
        return bytes_[offset];
    }
    int32_t Int32(size_t offset) const { return static_cast<int32_t>(Load32(offset)); }
    float Single(size_t offset) const { return std::bit_cast<float>(Load32(offset)); }
    double Double(size_t offset) const {
        const uint64_t low = Load32(offset);
        const uint64_t high = Load32(offset + 4);
        return std::bit_cast<double>(low | (high << 32));
    }

    const uint8_t* Bytes() const { return bytes_; }

private:
    // Little-endian whatever the host: assembled from the bytes, not loaded as a host word.
    uint32_t Load32(size_t offset) const {
        assert(offset + 4 <= Size);
        uint8_t b[4];
        std::memcpy(b, bytes_ + offset, sizeof b);
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }

    const uint8_t* bytes_;
};
