#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/game_status.h"
#include "telemetry/telemetry_record.h"

// The state of the telemetry block as the relay saw it at one poll.
enum class BlockState : uint8_t {
    kWaiting,    // no block: the game (or its plugin) is not running
    kNotReady,   // the block is there, its ready flag is zero: nothing is sent to dashboards
    kConnected,  // the block is there and ready: frames go to dashboards
};

// What the relay's loop publishes for the web front end after a poll: a copy of the block and the
// relay's figures at that moment. A plain value, copied whole.
struct RelaySnapshot {
    BlockState state = BlockState::kWaiting;
    // The block's bytes as read at the poll; all zero while kWaiting.
    std::array<uint8_t, TelemetryRecord::Size> block{};
    // Dashboards connected, each as "192.168.1.5:51234" in the order they connected (their count
    // is the list's length), and frames handed to them so far.
    std::vector<std::string> dashboardAddresses;
    int32_t framesSent = 0;
    // What the game is doing (the relay's own plugin says it in the block's header).
    GameStatus game;
    // When the poll happened, milliseconds since 1970-01-01 UTC.
    int64_t unixMs = 0;
    // Counts publications that changed something; set by the slot.
    uint64_t sequence = 0;

    // The same block, state and figures (the time and the sequence are not compared).
    bool SameContent(const RelaySnapshot& other) const {
        return state == other.state && block == other.block && dashboardAddresses == other.dashboardAddresses &&
               framesSent == other.framesSent && game == other.game;
    }
};
