/*
 * Each poll fills a fresh snapshot from the block and the two callbacks, then hands it to the
 * slot, which decides whether it counts as new.
 */
#include "web/snapshot_publisher.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "telemetry/telemetry_record.h"
#include "web/relay_snapshot.h"
#include "web/snapshot_slot.h"

SnapshotPublisher::SnapshotPublisher(SnapshotSlot& slot, std::function<std::vector<std::string>()> dashboards,
                                     std::function<int32_t()> framesSent)
    : slot_(slot), dashboards_(std::move(dashboards)), framesSent_(std::move(framesSent)) {}

void SnapshotPublisher::OnPolled(const TelemetryRecord* record, const GameStatus& game) {
    RelaySnapshot snapshot;
    snapshot.game = game;
    // With no record the snapshot keeps its defaults: kWaiting and an all-zero block.
    if (record != nullptr) {
        std::memcpy(snapshot.block.data(), record->Bytes(), snapshot.block.size());
        snapshot.state = record->IsReady() ? BlockState::kConnected : BlockState::kNotReady;
    }
    // Calling an empty std::function would throw, so a missing callback leaves the list empty.
    if (dashboards_) snapshot.dashboardAddresses = dashboards_();
    snapshot.framesSent = framesSent_ ? framesSent_() : 0;
    // SameContent ignores this time, so a later poll alone does not make a snapshot new.
    snapshot.unixMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    slot_.Publish(snapshot);
}
