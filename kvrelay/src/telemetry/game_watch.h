#pragma once

#include <cstdint>

#include "telemetry/game_status.h"

// Follows the game through the block's header from one look to the next: which game, its plugin's
// version, paused or not, a truck or not, and whether frames still come. The plugin advances the
// header's frame counter at every game frame, paused or not; a counter that stands still for
// StallMs while the game is not paused means the game stopped updating the block.
//
// Pure: told each look's bytes and the time, it keeps only the last counter and when it moved.
// One thread.
class GameWatch {
public:
    static constexpr int64_t StallMs = 2000;

    // block: the block's TelemetryRecord::Size bytes as seen now, or null when there is none.
    // nowMs: a steady clock in milliseconds.
    const GameStatus& Observe(const uint8_t* block, int64_t nowMs);

    const GameStatus& Status() const { return status_; }
    // The frame counter at the last look with a header.
    uint32_t Counter() const { return counter_; }
    // The counter has been seen to move since the header was first seen: the game is known to be
    // updating the block (one look alone cannot tell a running game from a stopped one).
    bool SeenMoving() const { return moved_; }

private:
    GameStatus status_;
    bool seen_ = false;   // a header was seen at the last look
    bool moved_ = false;  // the counter moved since then
    uint32_t counter_ = 0;
    int64_t movedAtMs_ = 0;  // when the counter was last seen to change (or first seen)
};
