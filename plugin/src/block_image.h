#pragma once

#include <cstddef>
#include <cstdint>

#include "channel_table.h"
#include "game_sdk.h"
#include "telemetry/plugin_header.h"
#include "telemetry/telemetry_record.h"

// The plugin's own copy of the telemetry block: the game's values as its callbacks delivered them
// (the game sends a channel only when it changed, so the copy keeps the last value of each),
// already converted into the block's fields, and the plugin's header. Publish copies it into the
// shared blocks once per game frame.
//
// Nothing here allocates, locks or calls the system: every member may run in the game's frame.
// One thread (the game's main thread).
class BlockImage {
public:
    constexpr BlockImage() = default;

    // All fields 0, the ready flag down, the header's fields as given (its counter is the image's).
    void Reset(const PluginHeader& header);

    // The channel's value converted into its field. A value of another type than the channel was
    // asked for changes nothing.
    void Apply(const Channel& channel, const GameSdk::Value& value);

    void SetFuelCapacity(float litres);
    void SetReady(bool ready);
    void SetFlags(uint8_t flags);

    // Copies the image into each of the blocks (TelemetryRecord::Size bytes each) as one frame:
    // the frame counter in every block is first made odd, then the rest is copied, then the
    // counter is made even, two past where it stood.
    void Publish(uint8_t* const* blocks, int count);

private:
    void PutSingle(size_t offset, float value);

    uint8_t bytes_[TelemetryRecord::Size] = {};
    uint32_t counter_ = 0;
};
