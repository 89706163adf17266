#include "monitor_view.h"

#include <cinttypes>
#include <cstdio>

#include "encode_frames.h"
#include "frame_decoder.h"
#include "kvrelay_version.h"

namespace {

constexpr auto kRateWindow = std::chrono::seconds(1);
constexpr size_t kMaxRecent = 100000;  // bounds the window whatever the relay sends

std::string Formatted(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string DecodedText(const DashboardFrame& frame) {
    std::string text;
    for (const DecodedField& field : DecodeFrame(frame)) {
        if (!text.empty()) {
            text += "  ";
        }
        if (field.kind == DecodedField::Kind::kFlags) {
            const auto bits = static_cast<uint32_t>(field.value);
            text += Formatted("%s %u%u%u%u", field.key, (bits >> 3) & 1, (bits >> 2) & 1, (bits >> 1) & 1, bits & 1);
            if (bits >> 4) {
                text += Formatted("+0x%" PRIx32, bits >> 4);
            }
        } else {
            text += Formatted("%s %.*f%s%s", field.key, field.decimals, field.value, *field.unit ? " " : "",
                              field.unit);
        }
    }
    return text;
}

}  // namespace

void MonitorView::OnFrame(const DashboardFrame& frame, Clock::time_point now) {
    Entry& entry = entries_[frame.id];
    if (entry.count == 0 || !(entry.last == frame)) {
        entry.changed = now;
    }
    entry.last = frame;
    ++entry.count;
    ++frame_count_;
    recent_.push_back(now);
    if (recent_.size() > kMaxRecent) {
        recent_.pop_front();
    }
}

double MonitorView::FramesPerSecond(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() > kRateWindow) {
        recent_.pop_front();
    }
    return static_cast<double>(recent_.size());
}

std::string MonitorView::Render(Clock::time_point now) {
    std::string text = "kvmon " KVRELAY_VERSION " - relay " + relay_ + " - " + status_ + "\n";
    text += Formatted("%" PRIu64 " frames   %.0f frames/s   %" PRIu64 " bytes skipped\n\n", frame_count_,
                      FramesPerSecond(now), skipped_bytes_);
    text += "  id   count   changed  data                     values\n";
    auto line = [&](uint32_t id) {
        const auto found = entries_.find(id);
        if (found == entries_.end()) {
            text += Formatted("%4" PRIu32 "  %6s  %8s  %s\n", id, "-", "-", "(not received yet)");
            return;
        }
        const Entry& entry = found->second;
        const double age = std::chrono::duration<double>(now - entry.changed).count();
        std::string hex;
        for (uint8_t byte : entry.last.data) {
            hex += Formatted("%02x ", byte);
        }
        text += Formatted("%4" PRIu32 "  %6" PRIu64 "  %6.1f s  ", id, entry.count, age) + hex + " " +
                DecodedText(entry.last) + "\n";
    };
    for (uint32_t id : FrameIds) {
        line(id);
    }
    for (const auto& [id, entry] : entries_) {
        bool known = false;
        for (uint32_t known_id : FrameIds) {
            known = known || known_id == id;
        }
        if (!known) {
            line(id);
        }
    }
    return text;
}
