/*
 * Turns bytes arriving in arbitrary pieces into whole frames. Feed appends them to a held buffer,
 * walks it from preamble to preamble and keeps only an unfinished remainder for the next call;
 * Finish gives that remainder up as skipped. Both count through Skip, which raises a running total
 * and a count that restarts at each frame.
 */
#include "frame_scanner.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kPreamble[4] = {
    static_cast<uint8_t>(DashboardFrame::Preamble),
    static_cast<uint8_t>(DashboardFrame::Preamble >> 8),
    static_cast<uint8_t>(DashboardFrame::Preamble >> 16),
    static_cast<uint8_t>(DashboardFrame::Preamble >> 24),
};

uint32_t LittleEndian32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

void FrameScanner::Skip(uint64_t count) {
    skipped_since_frame_ += count;
    skipped_bytes_ += count;
}

void FrameScanner::Feed(std::span<const uint8_t> bytes, const FrameSink& sink) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    const uint8_t* const begin = pending_.data();
    const uint8_t* const end = begin + pending_.size();
    const uint8_t* at = begin;
    while (true) {
        const uint8_t* start = std::search(at, end, std::begin(kPreamble), std::end(kPreamble));
        if (start == end) {
            // No preamble: keep a tail that may be the first bytes of one, skip the rest.
            size_t keep = std::min<size_t>(sizeof kPreamble - 1, static_cast<size_t>(end - at));
            // A piece ending in 44 33 fails at three bytes and matches at two, so those two wait
            // for the next call.
            while (keep > 0 && std::memcmp(end - keep, kPreamble, keep) != 0) {
                --keep;
            }
            Skip(static_cast<uint64_t>(end - keep - at));
            at = end - keep;
            break;
        }
        Skip(static_cast<uint64_t>(start - at));
        at = start;
        if (end - start < static_cast<ptrdiff_t>(DashboardFrame::Size)) {
            break;  // the rest of this frame has not arrived yet
        }
        DashboardFrame frame = DashboardFrame::WithId(LittleEndian32(start + 4));
        std::memcpy(frame.data, start + 8, sizeof frame.data);
        ++frame_count_;
        // Both counters are settled before the sink runs, so frame_count() already includes this
        // frame there.
        const uint64_t skipped = skipped_since_frame_;
        skipped_since_frame_ = 0;
        // Stepping over the whole frame keeps preamble bytes inside its data from starting
        // another.
        at = start + DashboardFrame::Size;
        sink(frame, skipped);
    }
    pending_.erase(pending_.begin(), pending_.begin() + (at - begin));
}

uint64_t FrameScanner::Finish() {
    Skip(pending_.size());
    pending_.clear();
    // Only the count since the last frame restarts; the total carries on across streams.
    const uint64_t skipped = skipped_since_frame_;
    skipped_since_frame_ = 0;
    return skipped;
}
