// The part of the debug output channel that is the same on every system: reading the
// QUIBS_DEBUG_OUTPUT setting. Writing is in debug_output_<system>.cpp.

#include "platform/debug_output.h"

#include <cstring>

namespace Quibs::Platform {

DebugOutputTarget ParseDebugOutputTarget(const char* setting) {
    DebugOutputTarget target;
    if (setting == nullptr) {
        return target;
    }
    static constexpr char kFilePrefix[] = "file:";
    static constexpr size_t kFilePrefixLength = sizeof(kFilePrefix) - 1;
    if (std::strcmp(setting, "stderr") == 0) {
        target.kind = DebugOutputTarget::Kind::kStandardError;
    } else if (std::strncmp(setting, kFilePrefix, kFilePrefixLength) == 0 &&
               setting[kFilePrefixLength] != '\0') {
        target.kind = DebugOutputTarget::Kind::kFile;
        target.path = setting + kFilePrefixLength;
    }
    return target;
}

}  // namespace Quibs::Platform
