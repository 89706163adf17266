#pragma once

#include <string>

namespace Quibs::Platform {

// The debugger output channel: where the engine's log lines go. POSIX has no debugger
// channel, so the process chooses one with the environment variable QUIBS_DEBUG_OUTPUT, read
// once, at the first WriteDebugOutput of the process (Windows takes the same setting, with its
// debugger output, OutputDebugStringW, in place of the system log):
//   unset, empty or any other value   the system log (syslog, facility user, priority info)
//   "stderr"                          standard error
//   "file:PATH"                       appended to the file PATH (created when missing)
// Standard output is never a destination: it belongs to the relay's console.
//
// Text is taken as UTF-16 and delivered as UTF-8. Each call delivers one whole line with one
// write to its destination, so lines from different threads and processes do not interleave:
// a trailing line feed is added when the text lacks one (the system log takes the line
// without it). Safe to call from any thread.
struct DebugOutputTarget {
    enum class Kind { kSystemLog, kStandardError, kFile };
    Kind kind = Kind::kSystemLog;
    std::string path;  // for kFile only
};

// The destination that a value of QUIBS_DEBUG_OUTPUT selects (null: unset). "file:" with an
// empty path selects the system log.
DebugOutputTarget ParseDebugOutputTarget(const char* setting);

// Delivers text (zero-terminated; null writes nothing) to target. Returns false when the
// line could not be delivered (the file cannot be opened, a write fails).
bool WriteDebugOutputTo(const DebugOutputTarget& target, const char16_t* text);

// Delivers text to the process's channel. Returns false when the line was lost.
bool WriteDebugOutput(const char16_t* text);

}  // namespace Quibs::Platform
