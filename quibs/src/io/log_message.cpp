#include "io/log_message.h"

#include <atomic>
#include <memory>
#include <utility>

#include "io/log_file.h"
#include "platform/debug_output.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "platform/thread_id.h"

namespace Quibs {

namespace {

// Serialises the deliveries to the debugger output, so that lines never interleave there.
// Held only around the one delivery call; no other lock is taken under it.
Platform::Mutex outputLock;

std::atomic<uint64_t> mainThreadHash{kNoMainThreadHash};

// Guards sinkSlot: held only to copy or swap the pointer, never while a sink writes. The
// sink is shared so that a LogMessage in flight keeps the sink it took alive while another
// thread replaces it; the last holder destroys it (at process exit, the slot itself).
Platform::Mutex sinkSlotLock;
std::shared_ptr<IO::LogFile> sinkSlot QUIBS_GUARDED_BY(sinkSlotLock);

std::shared_ptr<IO::LogFile> CurrentSink() {
    Platform::MutexLock lock(&sinkSlotLock);
    return sinkSlot;
}

}  // namespace

const char16_t* LogLevelTag(int32_t level) {
    switch (level) {
        case LogLevel::Warning:
            return u"QUIBS_WARN";
        case LogLevel::Error:
            return u"QUIBS_ERROR";
        default:
            return u"QUIBS_INFO";
    }
}

uint32_t ThreadHash(uint32_t threadId) {
    uint32_t hash = 2166136261u;
    for (int i = 0; i < 4; ++i) {
        hash ^= (threadId >> (8 * i)) & 0xFFu;
        hash *= 16777619u;
    }
    return hash;
}

uint32_t CurrentThreadHash() { return ThreadHash(Platform::CurrentThreadId()); }

void SetMainThreadHash(uint64_t hash) { mainThreadHash.store(hash, std::memory_order_relaxed); }

uint64_t MainThreadHash() { return mainThreadHash.load(std::memory_order_relaxed); }

WideString FormatLogLine(const LocalTime& time, const char* sourceFile, int32_t line, uint32_t threadTag, int32_t level,
                         const WideString& message) {
    const WideString fileName = WideString::FromBytes(sourceFile).FileName();
    const WideString clock = Format(u"%02d:%02d:%02d.%03d", time.hour, time.minute, time.second, time.millisecond);
    return Format(u"%s %s(%d)(tid:0x%08x) : %s - %s", clock, fileName, line, threadTag, LogLevelTag(level), message);
}

void AttachLogSink(std::unique_ptr<IO::LogFile> sink) {
    std::shared_ptr<IO::LogFile> replaced(std::move(sink));
    {
        Platform::MutexLock lock(&sinkSlotLock);
        std::swap(sinkSlot, replaced);
    }
    // The previous sink is released here, outside the lock (its destructor closes a file).
}

void WriteLogLine(int32_t level, const char* sourceFile, int32_t line, const WideString& message) {
    const uint32_t hash = CurrentThreadHash();
    const uint32_t threadTag = static_cast<uint64_t>(hash) == MainThreadHash() ? 0 : hash;
    WideString text = FormatLogLine(LocalTime::Now(), sourceFile, line, threadTag, level, message);

    // A line made while this thread is inside a sink (the sink's own report) is not handed to
    // a sink again: that is what breaks the cycle sink -> LogMessage -> sink.
    if (!IO::LogFile::IsWritingOnThisThread()) {
        if (const std::shared_ptr<IO::LogFile> sink = CurrentSink()) {
            sink->Write(u"%s", text);  // as text, never read as a format
        }
    }

    text.AppendChar(u'\n');
    Platform::MutexLock lock(&outputLock);
    Platform::WriteDebugOutput(text.Data());
}

}  // namespace Quibs
