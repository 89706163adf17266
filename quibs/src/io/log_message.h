#pragma once

#include <cstdint>
#include <memory>

#include "platform/local_time.h"
#include "text/format.h"
#include "text/wide_string.h"

namespace Quibs {

namespace IO {
class LogFile;
}

// The engine's single logging call and the process-wide logging state.
//
// LogMessage builds one line
//     "%s %s(%d)(tid:0x%08x) : %s - %s"
// from the local time ("hh:mm:ss.mmm"), the name of the source file (the path's last
// component), the line number, the thread tag, the level tag and the formatted message, and
// delivers it with a line feed to the debugger output channel (platform/debug_output.h: the
// system log unless QUIBS_DEBUG_OUTPUT says otherwise). When a sink is attached, the line (no
// line feed) is first written to it as well, before and outside the output lock.
//
// Thread rule: LogMessage may be called from any thread at any time. Building the line takes
// no lock; one process-wide output lock is held only around the delivery, so lines never
// interleave. Logging never reports failure: a line that cannot be delivered is lost.

// The broken-down local time of the log's stamps; LocalTime::Now() reads it.
using LocalTime = Platform::LocalTime;

// Severity levels. Any other value is logged as Info.
namespace LogLevel {
enum : int32_t {
    Info = 0,
    Warning = 1,
    Error = 2,
};
}  // namespace LogLevel

// "QUIBS_INFO", "QUIBS_WARN" or "QUIBS_ERROR" (a static text).
const char16_t* LogLevelTag(int32_t level);

// The 32-bit FNV-1a hash (basis 2166136261, prime 16777619) of a thread id's four bytes,
// least significant first. It tags a thread's log lines.
uint32_t ThreadHash(uint32_t threadId);

// ThreadHash of the calling thread's id.
uint32_t CurrentThreadHash();

// The hash of the main thread, held in 64 bits with the high 32 bits 0. Until it is set it
// has all bits set (kNoMainThreadHash), a value that no thread hash equals, so every thread's
// lines carry its hash. The application object sets it when it is constructed:
//     SetMainThreadHash(CurrentThreadHash());
// from then on lines of the main thread carry the tag 0. Safe to call from any thread.
inline constexpr uint64_t kNoMainThreadHash = UINT64_MAX;
void SetMainThreadHash(uint64_t hash);
uint64_t MainThreadHash();

// The line LogMessage builds, without its line feed: pure, for callers that need the text.
// sourceFile may be null (the name is then empty). threadTag is 0 for the main thread.
WideString FormatLogLine(const LocalTime& time, const char* sourceFile, int32_t line, uint32_t threadTag, int32_t level,
                         const WideString& message);

// Makes sink the process-wide log sink, replacing (and releasing) the previous one; null
// detaches. The log owns the sink: it is destroyed when it is replaced and no LogMessage in
// flight still uses it, or at process exit. Safe to call from any thread, also while others
// log (a call in flight finishes with the sink it started with).
void AttachLogSink(std::unique_ptr<IO::LogFile> sink);

// Delivers one already formatted message as LogMessage does (the non-template part of it).
void WriteLogLine(int32_t level, const char* sourceFile, int32_t line, const WideString& message);

// Logs one line: the message is Format (text/format.h) of format with args, so arguments are
// checked for their kind at compile time (narrow text does not compile). format is taken by
// value and belongs to the call. sourceFile is the path as the compiler gives it (__FILE__)
// or any path whose last component names the source; line is its line number.
template <typename... Args>
void LogMessage(int32_t level, const char* sourceFile, int32_t line, WideString format, const Args&... args) {
    WriteLogLine(level, sourceFile, line, Format(format, args...));
}

}  // namespace Quibs

// LogMessage with the caller's own source file and line: QUIBS_LOG(LogLevel::Error, u"%s", text).
#define QUIBS_LOG(level, ...) ::Quibs::LogMessage((level), __FILE__, __LINE__, __VA_ARGS__)
