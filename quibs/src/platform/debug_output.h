#pragma once

#include <string>

namespace Quibs::Platform {

// The debugger output channel: where the engine's log lines go. POSIX has no debugger
// channel, so the process chooses one with the environment variable QUIBS_DEBUG_OUTPUT, read
// once, at the first WriteDebugOutput of the process (Windows takes the same setting, with its
// debugger output, OutputDebugStringW, in place of the system log):
//   unset or empty                    the system log (syslog, facility user, priority info)
//   "stderr"                          standard error
//   "file:PATH"                       appended to the file PATH (created when missing)
// Standard output is never a destination: it belongs to the relay's console. Any other value is
// not understood: the process writes one warning naming it on standard error and uses the
// default destination. A file that cannot be written (its folder is missing, no permission)
// gives one such warning too, and that line and every later one go to the default destination,
// so that no line is lost.
//
// Text is taken as UTF-16 and delivered as UTF-8. Each call delivers one whole line with one
// write to its destination, so lines from different threads and processes do not interleave:
// a trailing line feed is added when the text lacks one (the system log takes the line
// without it). Safe to call from any thread.
struct DebugOutputTarget {
    enum class Kind { kSystemLog, kStandardError, kFile };
    Kind kind = Kind::kSystemLog;
    std::string path;  // for kFile only
    // False when a setting was given that names no destination ("stdout", "file:" with no path,
    // a typo): kind is then the default.
    bool understood = true;
};

// The destination that a value of QUIBS_DEBUG_OUTPUT selects (null: unset).
DebugOutputTarget ParseDebugOutputTarget(const char* setting);

// The warning for a setting that is not understood, and for a file that cannot be written
// (reason: the system's text), as one line without its line feed. Pure.
std::string UnknownDebugOutputWarning(const std::string& setting);
std::string UnwritableDebugOutputWarning(const std::string& path, const std::string& reason);

// Delivers text (zero-terminated; null writes nothing) to target. Returns false when the
// line could not be delivered (the file cannot be opened, a write fails); failure, when not null,
// then receives the system's text for the reason.
bool WriteDebugOutputTo(const DebugOutputTarget& target, const char16_t* text, std::string* failure = nullptr);

// Delivers text to the process's channel, choosing it (and warning about the setting) at the
// first call. Returns false when the line was lost.
bool WriteDebugOutput(const char16_t* text);

// The seam below WriteDebugOutput, one form per system.
// The value of QUIBS_DEBUG_OUTPUT as UTF-8; false when it is unset.
bool ReadDebugOutputSetting(std::string* value);
// Writes one warning line (UTF-8, a line feed is added) to standard error.
void WriteDebugOutputWarning(const std::string& line);
// What the default destination is called in a warning: "the system log" or "the debugger output".
const char* DefaultDebugOutputName();

}  // namespace Quibs::Platform
