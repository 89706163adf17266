#pragma once

#include <cstdint>
#include <functional>

#include "i_poll_listener.h"

class SnapshotSlot;

// Turns each poll of the telemetry reader into a RelaySnapshot in the slot: a copy of the block
// (so the web thread never touches the shared memory), the block's state, the dashboards
// connected and the frames sent, stamped with the time. Runs on the main thread; the slot keeps
// only the newest, so the loop never waits.
class SnapshotPublisher : public IPollListener {
  public:
    // dashboards and framesSent read the relay's figures at each poll (main thread).
    SnapshotPublisher(SnapshotSlot& slot, std::function<int32_t()> dashboards,
                      std::function<int32_t()> framesSent);

    void OnPolled(const TelemetryRecord* record) override;

  private:
    SnapshotSlot& slot_;
    const std::function<int32_t()> dashboards_;
    const std::function<int32_t()> framesSent_;
};
