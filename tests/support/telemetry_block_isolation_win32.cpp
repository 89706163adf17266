#include "support/telemetry_block_isolation.h"

namespace Quibs::Testing {

// Named objects live in the session of the processes that make them; the tests' lock keeps
// them apart.
bool IsolateTelemetryBlock() { return false; }

}  // namespace Quibs::Testing
