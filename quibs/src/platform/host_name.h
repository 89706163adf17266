#pragma once

#include <string>

namespace Quibs::Platform {

// The computer's own host name as the system has it (gethostname on Linux, the DNS host name of
// GetComputerNameExW on Windows), UTF-8, e.g. "truck-pc". Empty when the system cannot tell.
// Safe to call from any thread.
std::string HostName();

}  // namespace Quibs::Platform
