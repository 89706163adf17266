#pragma once

namespace Quibs::Testing {

// Gives the calling process a telemetry block name of its own where the system allows it: on
// POSIX a /dev/shm of its own (IsolateNetworkAndSharedMemory, which needs root); on Windows
// nothing, where the suites that use the block's fixed name run one at a time (CTest's lock).
// Returns whether the process is isolated. Call while the process has only one thread.
bool IsolateTelemetryBlock();

}  // namespace Quibs::Testing
