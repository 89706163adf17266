#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "relay/i_poll_listener.h"

class SnapshotSlot;

// Turns each poll of the telemetry reader into a RelaySnapshot in the slot: a copy of the block
// (so the web thread never touches the shared memory), the block's state, the dashboards
// connected with their addresses and the frames sent, stamped with the time. Runs on the main
// thread; the slot keeps only the newest, so the loop never waits.
class SnapshotPublisher : public IPollListener {
public:
    // dashboards (their addresses, in the order they connected) and framesSent read the relay's
    // figures at each poll (main thread).
    SnapshotPublisher(SnapshotSlot& slot, std::function<std::vector<std::string>()> dashboards,
                      std::function<int32_t()> framesSent);

    void OnPolled(const TelemetryRecord* record, const GameStatus& game) override;

private:
    SnapshotSlot& slot_;
    const std::function<std::vector<std::string>()> dashboards_;
    const std::function<int32_t()> framesSent_;
};
