#pragma once

#include <algorithm>

#include "support/telemetry_record_builder.h"
#include "web/relay_snapshot.h"

namespace Quibs::Testing {

// A snapshot as the relay's loop publishes it for the web front end: block in the given state,
// two dashboards connected (192.168.1.5:51234 first, then 192.168.1.7:40000), 17 frames sent, at
// 1'700'000'000'000 ms. Header-only: the suites that use it link the web front end.
inline RelaySnapshot TestSnapshot(const TelemetryRecordBuilder& block, BlockState state = BlockState::kConnected) {
    RelaySnapshot snapshot;
    snapshot.state = state;
    std::copy(block.Bytes().begin(), block.Bytes().end(), snapshot.block.begin());
    snapshot.dashboardAddresses = {"192.168.1.5:51234", "192.168.1.7:40000"};
    snapshot.framesSent = 17;
    snapshot.unixMs = 1'700'000'000'000;
    return snapshot;
}

}  // namespace Quibs::Testing
