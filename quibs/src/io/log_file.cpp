#include "io/log_file.h"

#include <vector>

#include "io/log_message.h"
#include "text/narrow_text.h"

namespace Quibs::IO {

namespace {

// Set while this thread is inside LogFile::WriteEntry (see the class comment).
thread_local bool writingSink = false;

class WritingSinkScope {
public:
    WritingSinkScope() : previous_(writingSink) { writingSink = true; }
    ~WritingSinkScope() { writingSink = previous_; }
    WritingSinkScope(const WritingSinkScope&) = delete;
    WritingSinkScope& operator=(const WritingSinkScope&) = delete;

private:
    const bool previous_;
};

}  // namespace

bool LogFile::IsWritingOnThisThread() { return writingSink; }

uint32_t LogFile::Total() const {
    Platform::MutexLock lock(&lock_);
    return total_;
}

WideString LogFile::FormatEntry(const Platform::LocalTime& time, const WideString& text) {
    const WideString stamp = Format(u"%d.%d.%d, %02d:%02d:%02d.%03d", time.day, time.month + 1, time.year, time.hour,
                                    time.minute, time.second, time.millisecond);
    return Format(u"%s: %s\r\n", stamp, text);
}

void LogFile::WriteEntry(const WideString& text) {
    const WritingSinkScope scope;
    const WideString entry = FormatEntry(Platform::LocalTime::Now(), text);
    {
        Platform::MutexLock lock(&lock_);
        if (IsOpen()) {
            // 8-bit copy: the low byte of each unit, without the terminator.
            const std::string bytes = NarrowText(entry);
            total_ += static_cast<uint32_t>(File::Write(bytes.data(), static_cast<uint64_t>(bytes.size())));
        }
    }
    // Reported after the sink's lock is released; the scope keeps the report out of sinks. The
    // report carries the entry without its "\r\n", so that it stays one line of the output.
    LogMessage(LogLevel::Info, "src\\io\\logfile", 103, u"%s", entry.Substring(0, entry.CharCount() - 2));
}

}  // namespace Quibs::IO
