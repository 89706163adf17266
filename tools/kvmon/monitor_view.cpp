#include "monitor_view.h"

#include <cinttypes>
#include <cstdio>

#include "telemetry/encode_frames.h"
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

// A piece of a line that is never broken, and what stands between it and the piece before it
// when both are on the same line.
struct Item {
    std::string text;
    const char* gap;
};

// The line that begins with start and goes on with the items, broken into as many lines as the
// width (0: no limit) needs, each further line beginning with indent blanks. A line is broken
// before an item only when the line already holds one: an item that does not fit even on a line
// of its own stands there alone.
std::string Wrapped(std::string line, const std::vector<Item>& items, size_t indent, size_t width) {
    std::string text;
    bool holds_an_item = false;
    for (const Item& item : items) {
        std::string gap = holds_an_item ? item.gap : "";
        if (width != 0 && holds_an_item && line.size() + gap.size() + item.text.size() > width) {
            text += line + "\n";
            line.assign(indent, ' ');
            gap.clear();
        }
        line += gap + item.text;
        holds_an_item = true;
    }
    return text + line + "\n";
}

// The words of text, one item each.
std::vector<Item> Words(const std::string& text) {
    std::vector<Item> words;
    size_t from = 0;
    for (size_t blank; (blank = text.find(' ', from)) != std::string::npos; from = blank + 1) {
        if (blank > from) {
            words.push_back({text.substr(from, blank - from), " "});
        }
    }
    if (from < text.size()) {
        words.push_back({text.substr(from), " "});
    }
    return words;
}

// The frame's values as "name value unit" items, two blanks apart, then the flags of a flag word
// by name as one group of those set ("flags lights cruise_control", or "flags none"), each name an
// item of its own so that a long group can go on on the next line.
std::vector<Item> DecodedItems(const DashboardFrame& frame) {
    std::vector<Item> items;
    std::vector<Item> flags;
    bool has_flags = false;
    for (const DecodedField& field : DecodeFrame(frame)) {
        if (field.flag) {
            has_flags = true;
            if (field.value != 0.0) {
                flags.push_back({field.key, " "});
            }
            continue;
        }
        items.push_back(
            {Formatted("%s %.*f%s%s", field.key, field.decimals, field.value, *field.unit ? " " : "", field.unit),
             "  "});
    }
    if (has_flags) {
        if (flags.empty()) {
            flags.push_back({"none", " "});
        }
        flags.front() = {"flags " + flags.front().text, "  "};
        items.insert(items.end(), flags.begin(), flags.end());
    }
    return items;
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

std::string MonitorView::Render(Clock::time_point now, size_t width) {
    std::string text = Wrapped("", Words("kvmon " KVRELAY_VERSION " - relay " + relay_ + " - " + status_), 2, width);
    text += Wrapped("",
                    {{Formatted("%" PRIu64 " frames", frame_count_), ""},
                     {Formatted("%.0f frames/s", FramesPerSecond(now)), "   "},
                     {Formatted("%" PRIu64 " bytes skipped", skipped_bytes_), "   "}},
                    0, width);
    text += "\n  id   count   changed  data                     values\n";
    auto line = [&](uint32_t id) {
        const auto found = entries_.find(id);
        if (found == entries_.end()) {
            text += Formatted("%4" PRIu32 "  %6s  %8s  %s\n", id, "-", "-", "(not received yet)");
            return;
        }
        const Entry& entry = found->second;
        const double age = std::chrono::duration<double>(now - entry.changed).count();
        std::string start = Formatted("%4" PRIu32 "  %6" PRIu64 "  %6.1f s  ", id, entry.count, age);
        for (uint8_t byte : entry.last.data) {
            start += Formatted("%02x ", byte);
        }
        start += " ";
        // Further lines of values stand under the first value.
        const size_t values_column = start.size();
        text += Wrapped(std::move(start), DecodedItems(entry.last), values_column, width);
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
