// The part of the debug output channel that is the same on every system: reading the
// QUIBS_DEBUG_OUTPUT setting, the warnings about it and the choice of the process's channel.
// Writing is in debug_output_<system>.cpp.

#include "platform/debug_output.h"

#include <atomic>
#include <cstring>

namespace Quibs::Platform {

DebugOutputTarget ParseDebugOutputTarget(const char* setting) {
    DebugOutputTarget target;
    if (setting == nullptr || setting[0] == '\0') {
        return target;
    }
    static constexpr char kFilePrefix[] = "file:";
    static constexpr size_t kFilePrefixLength = sizeof(kFilePrefix) - 1;
    if (std::strcmp(setting, "stderr") == 0) {
        target.kind = DebugOutputTarget::Kind::kStandardError;
    } else if (std::strncmp(setting, kFilePrefix, kFilePrefixLength) == 0 && setting[kFilePrefixLength] != '\0') {
        target.kind = DebugOutputTarget::Kind::kFile;
        target.path = setting + kFilePrefixLength;
    } else {
        target.understood = false;
    }
    return target;
}

std::string UnknownDebugOutputWarning(const std::string& setting) {
    return "QUIBS_DEBUG_OUTPUT=" + setting + " is not understood (use stderr or file:PATH); log lines go to " +
           DefaultDebugOutputName() + ".";
}

std::string UnwritableDebugOutputWarning(const std::string& path, const std::string& reason) {
    return "QUIBS_DEBUG_OUTPUT=file:" + path + ": cannot write to " + path + " (" + reason + "); log lines go to " +
           DefaultDebugOutputName() + ".";
}

bool WriteDebugOutput(const char16_t* text) {
    // Chosen once; a function-local static is initialised thread-safely on first use.
    static const DebugOutputTarget target = [] {
        std::string setting;
        const bool given = ReadDebugOutputSetting(&setting);
        DebugOutputTarget chosen = ParseDebugOutputTarget(given ? setting.c_str() : nullptr);
        if (!chosen.understood) {
            WriteDebugOutputWarning(UnknownDebugOutputWarning(setting));
        }
        return chosen;
    }();
    // Set by the first line that the file refused; from then on the default destination.
    static std::atomic<bool> fileRefused{false};

    if (target.kind != DebugOutputTarget::Kind::kFile) {
        return WriteDebugOutputTo(target, text);
    }
    if (!fileRefused.load()) {
        std::string failure;
        if (WriteDebugOutputTo(target, text, &failure)) {
            return true;
        }
        if (!fileRefused.exchange(true)) {
            WriteDebugOutputWarning(UnwritableDebugOutputWarning(target.path, failure));
        }
    }
    return WriteDebugOutputTo(DebugOutputTarget(), text);
}

}  // namespace Quibs::Platform
