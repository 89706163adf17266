/*
 * Derives the game's status by comparing each look at the block with the last one. Losing the
 * header resets the status and the movement history, so the next header starts afresh.
 */
#include "telemetry/game_watch.h"

#include <string>

const GameStatus& GameWatch::Observe(const uint8_t* block, int64_t nowMs) {
    if (block == nullptr || !PluginHeader::IsPresent(block)) {
        seen_ = false;
        moved_ = false;
        status_ = GameStatus();
        return status_;
    }
    const PluginHeader header = PluginHeader::Read(block);
    if (!seen_ || header.counter != counter_) {
        // The first look only sets a baseline: counter 10 leaves moved_ false, and a later 12 sets
        // it.
        moved_ = moved_ || seen_;
        counter_ = header.counter;
        movedAtMs_ = nowMs;
    }
    seen_ = true;
    GameStatus status;
    status.game = header.game;
    status.pluginVersion = std::to_string(header.versionMajor) + "." + std::to_string(header.versionMinor) + "." +
                           std::to_string(header.versionPatch);
    const bool paused = (header.flags & PluginHeader::kPaused) != 0;
    const int64_t still = nowMs - movedAtMs_;
    // A stall outranks a missing truck, which outranks a pause. Standing still for 2500 ms reports
    // 2 seconds.
    if (!paused && still >= StallMs) {
        status.state = GameState::kNotUpdating;
        status.stalledSeconds = still / 1000;
    } else if ((header.flags & PluginHeader::kTruckPresent) == 0) {
        status.state = GameState::kNoTruck;
    } else if (paused) {
        status.state = GameState::kPaused;
    } else {
        status.state = GameState::kRunning;
    }
    status_ = std::move(status);
    return status_;
}
