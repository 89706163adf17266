/*
 * Hands telemetry block isolation to the process-level helper.
 */
#include "support/telemetry_block_isolation.h"

#include "support/process_isolation.h"

namespace Quibs::Testing {

// No fallback here: the helper's result is returned unchanged.
bool IsolateTelemetryBlock() { return IsolateNetworkAndSharedMemory(); }

}  // namespace Quibs::Testing
