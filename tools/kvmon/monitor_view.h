#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "telemetry/dashboard_frame.h"

// What kvmon's live view shows: per frame id the last data with its decoded values, how many
// frames of that id came and how long ago its data last changed; and for the stream the frames
// per second, the total frames and the bytes skipped. One owner; not thread-safe.
class MonitorView {
public:
    using Clock = std::chrono::steady_clock;

    explicit MonitorView(std::string relay) : relay_(std::move(relay)) {}

    // A line about the connection ("connected", "cannot connect: ...").
    void SetStatus(std::string status) { status_ = std::move(status); }

    void OnFrame(const DashboardFrame& frame, Clock::time_point now);
    void OnSkipped(uint64_t count) { skipped_bytes_ += count; }

    // Frames received in the last second.
    double FramesPerSecond(Clock::time_point now);

    // The whole view as lines of text, each ending in '\n' and at most width columns wide (no
    // limit when width is 0). A line too long for the width is broken only between whole items
    // (a "name value unit", a flag's name, a word of the status), its further lines indented under
    // the first item; only an item that alone is wider than the room left goes past the width.
    std::string Render(Clock::time_point now, size_t width = 0);

private:
    struct Entry {
        DashboardFrame last;
        uint64_t count = 0;
        Clock::time_point changed;
    };

    const std::string relay_;
    std::string status_;
    std::map<uint32_t, Entry> entries_;
    std::deque<Clock::time_point> recent_;  // arrival times within the last second
    uint64_t frame_count_ = 0;
    uint64_t skipped_bytes_ = 0;
};
