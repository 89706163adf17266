#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "telemetry/dashboard_frame.h"
#include "telemetry/encode_frames.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"
#include "telemetry/telemetry_record.h"

// Telemetry for tests of the built relay: records whose frames are known, and a writer that keeps
// the block changing. Header-only: it builds on the relay's encoder, which the suites that use it
// link.

namespace Quibs::Testing {

// A record whose six frames all differ for every value of i.
inline TelemetryRecordBuilder ChangingRecord(int i) {
    TelemetryRecordBuilder record;
    record.Ready()
        .Single(45, static_cast<float>(i))                   // 4057
        .Single(172, static_cast<float>(i))                  // 4060
        .Single(213, static_cast<float>(i))                  // 4061
        .Single(158, static_cast<float>(i * 20))             // 4062
        .Single(41, static_cast<float>(i))                   // 4063
        .Single(189, static_cast<float>(i % 100) / 100.0f);  // 4064
    return record;
}

// A record that nothing else in these cases writes: frame 4063 carries n in bytes 6-7, a field
// the changing records leave at zero.
inline TelemetryRecordBuilder MarkerRecord(int n) {
    TelemetryRecordBuilder record;
    record.Ready().Single(141, static_cast<float>(20000 + n));
    return record;
}

inline DashboardFrame FrameOf(const TelemetryRecordBuilder& record, uint32_t id) {
    for (const DashboardFrame& frame : EncodeFrames(TelemetryRecord(record.Data()))) {
        if (frame.id == id) return frame;
    }
    return DashboardFrame::WithId(id);
}

// Writes a changing record every 10 ms on a thread of its own until stopped (bounded by
// maxWrites). The block is not touched by anyone else meanwhile.
class BlockWriter {
public:
    explicit BlockWriter(SharedMemoryBlock& block, int maxWrites = 12000)
        : thread_([this, &block, maxWrites] {
              for (int i = 1; i <= maxWrites && !stop_.load(); ++i) {
                  const TelemetryRecordBuilder record = ChangingRecord(i);
                  block.Write(record.Data(), TelemetryRecordBuilder::Size);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~BlockWriter() { Stop(); }

    // Stops the writes; the last record written stays in the block.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace Quibs::Testing
