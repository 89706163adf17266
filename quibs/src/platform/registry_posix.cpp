#include "platform/registry.h"

// POSIX systems have no registry: every value is missing.

namespace Quibs::Platform {

RegistryString ReadRegistryString(RegistryRoot, const std::string&, const std::string&) { return RegistryString(); }

}  // namespace Quibs::Platform
