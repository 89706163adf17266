#pragma once

#include <string>

#include "telemetry/plugin_identity.h"

namespace Quibs::Testing {

// A copy of a plugin file's bytes that says it is another version of kvrelay's plugin: the
// version after its identity text replaced by version (no longer than the one it replaces; the
// rest up to the old end is zeros). Empty when the bytes carry no identity.
inline std::string WithPluginVersion(std::string bytes, const std::string& version) {
    const size_t at = bytes.find(PluginIdentity::Prefix);
    if (at == std::string::npos) return std::string();
    const size_t start = at + PluginIdentity::Prefix.size();
    const size_t end = bytes.find('\0', start);
    if (end == std::string::npos || end - start < version.size()) return std::string();
    bytes.replace(start, version.size(), version);
    for (size_t i = start + version.size(); i < end; ++i) bytes[i] = '\0';
    return bytes;
}

}  // namespace Quibs::Testing
