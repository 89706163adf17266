#include "platform/standard_streams.h"

// Windows: sockets and mappings are handles, never the C runtime's numbers 0 to 2, and a write to
// a pipe whose reader has gone fails with an error without any signal.

namespace Quibs::Platform {

bool StandardStreams::Secure() { return true; }

}  // namespace Quibs::Platform
