#pragma once

#include <cstdint>

#include "io/file.h"
#include "platform/local_time.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "text/format.h"
#include "text/wide_string.h"

namespace Quibs::IO {

// A log sink: a File, opened by its owner for writing (FileMode::Write or Append) before it
// is attached with AttachLogSink, that receives every log line as one entry
//     "d.m.yyyy, hh:mm:ss.mmm: <text>\r\n"
// written as 8-bit text (the low byte of each unit). Entries from different threads never
// interleave: each is written whole under the sink's lock.
//
// After writing an entry the sink reports it, without its "\r\n", through LogMessage (level
// Info, source "src\io\logfile", line 103). That report must not come back to the sink:
// while a thread is inside Write, a thread-local flag is set (see IsWritingOnThisThread),
// and LogMessage hands no line of that thread to any sink. So the report goes to the
// debugger output only, a line is written to a sink at most once, and no thread can recurse
// into a sink (or take its lock twice).
//
// Write may be called from any thread. Opening, seeking and closing are not locked: do them
// before the sink is attached, or while nothing logs.
class LogFile : public File {
public:
    LogFile() = default;

    // Formats text with format and args (Format, text/format.h) and writes it as one entry.
    // A null format does nothing. When the file is not open nothing is written and the total
    // stays; the entry is still reported.
    template <typename... Args>
    void Write(const char16_t* format, const Args&... args) {
        if (format == nullptr) {
            return;
        }
        WriteEntry(Format(format, args...));
    }

    // Bytes written through the sink so far.
    uint32_t Total() const;

    // The entry for text at time, with its "\r\n".
    static WideString FormatEntry(const Platform::LocalTime& time, const WideString& text);

    // True while the calling thread is inside a sink's Write.
    static bool IsWritingOnThisThread();

private:
    void WriteEntry(const WideString& text);

    // Guards total_ and the file's position while one entry is written.
    mutable Platform::Mutex lock_;
    uint32_t total_ QUIBS_GUARDED_BY(lock_) = 0;
};

}  // namespace Quibs::IO
