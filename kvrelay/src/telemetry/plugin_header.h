#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "telemetry/telemetry_record.h"

// The header that the relay's own game plugin (kvrelay-telemetry) writes into bytes 1 to 16 of
// the telemetry block, which the frames never carry. It tells a reader that the block is ours,
// which game writes it and what the game is doing, and lets the reader tell a sample that is
// being written from a whole one. Another writer's block is recognised by its signature not
// matching; such a block is read exactly as before.
//
// Layout (offsets in the block; multi-byte values little-endian):
//   1-4   signature "KvRt"
//   5     layout version (LayoutVersion); a reader that knows another treats the header as absent
//   6-8   the plugin's version: major, minor, patch
//   9     the game: 1 Euro Truck Simulator 2 (game id eut2), 2 American Truck Simulator (ats)
//   10    flags: bit 0 the game is paused, bit 1 a truck is present
//   11-12 zero
//   13-16 frame counter: advances by two at every game frame that the plugin publishes; odd while
//         the plugin is copying that frame into the block
struct PluginHeader {
    static constexpr size_t Offset = 1;
    static constexpr size_t Size = 16;
    static constexpr char Signature[4] = {'K', 'v', 'R', 't'};
    static constexpr uint8_t LayoutVersion = 1;

    static constexpr size_t SignatureOffset = 1;
    static constexpr size_t LayoutOffset = 5;
    static constexpr size_t VersionOffset = 6;
    static constexpr size_t GameOffset = 9;
    static constexpr size_t FlagsOffset = 10;
    static constexpr size_t CounterOffset = 13;

    enum Game : uint8_t { kUnknownGame = 0, kEts2 = 1, kAts = 2 };
    static constexpr uint8_t kPaused = 1u << 0;
    static constexpr uint8_t kTruckPresent = 1u << 1;

    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint8_t versionPatch = 0;
    Game game = kUnknownGame;
    uint8_t flags = 0;
    uint32_t counter = 0;

    // Whether the block's bytes carry this header: signature and layout version both match.
    static bool IsPresent(const uint8_t* block) {
        return std::memcmp(block + SignatureOffset, Signature, sizeof Signature) == 0 &&
               block[LayoutOffset] == LayoutVersion;
    }

    // The header's fields as the block holds them; meaningful only where IsPresent.
    static PluginHeader Read(const uint8_t* block) {
        PluginHeader header;
        header.versionMajor = block[VersionOffset];
        header.versionMinor = block[VersionOffset + 1];
        header.versionPatch = block[VersionOffset + 2];
        header.game = static_cast<Game>(block[GameOffset]);
        header.flags = block[FlagsOffset];
        header.counter = ReadCounter(block);
        return header;
    }

    // Writes every byte of the header (signature, layout, version, game, flags, counter).
    void WriteTo(uint8_t* block) const {
        std::memcpy(block + SignatureOffset, Signature, sizeof Signature);
        block[LayoutOffset] = LayoutVersion;
        block[VersionOffset] = versionMajor;
        block[VersionOffset + 1] = versionMinor;
        block[VersionOffset + 2] = versionPatch;
        block[GameOffset] = game;
        block[FlagsOffset] = flags;
        block[FlagsOffset + 1] = 0;
        block[FlagsOffset + 2] = 0;
        WriteCounter(block, counter);
    }

    static uint32_t ReadCounter(const uint8_t* block) {
        const uint8_t* b = block + CounterOffset;
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }
    static void WriteCounter(uint8_t* block, uint32_t value) {
        uint8_t* b = block + CounterOffset;
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
};

static_assert(PluginHeader::CounterOffset + 4 == PluginHeader::Offset + PluginHeader::Size);
static_assert(PluginHeader::Offset == TelemetryRecord::ReadyFlagOffset + 1);
