#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "telemetry/dashboard_frame.h"

// Cuts a relay's byte stream into dashboard frames. A frame starts with the preamble
// 44 33 22 11; bytes that cannot belong to a frame (garbage, a frame cut short by a lost
// connection) are skipped: the scanner looks for the next preamble and counts what it passed
// over. A stream may arrive in pieces of any size; an unfinished frame is held until the rest
// comes. One owner; not thread-safe.
class FrameScanner {
public:
    // Called once per frame, with the number of bytes skipped since the previous frame.
    using FrameSink = std::function<void(const DashboardFrame& frame, uint64_t skipped_before)>;

    // Feeds the next bytes of the stream, calling sink for every frame they complete. The sink
    // must not feed this scanner.
    void Feed(std::span<const uint8_t> bytes, const FrameSink& sink);

    // The stream has ended (or is started over): bytes held for an unfinished frame are skipped.
    // Returns the bytes skipped since the last frame, including those.
    uint64_t Finish();

    uint64_t frame_count() const { return frame_count_; }
    uint64_t skipped_bytes() const { return skipped_bytes_; }

private:
    void Skip(uint64_t count);

    std::vector<uint8_t> pending_;  // bytes not yet part of a frame or skipped
    uint64_t skipped_since_frame_ = 0;
    uint64_t frame_count_ = 0;
    uint64_t skipped_bytes_ = 0;
};
