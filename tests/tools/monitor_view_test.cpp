// kvmon's live view laid out for terminals of several widths: every line keeps within the width,
// and a line of values is broken only between whole items, its further lines under the first value.

#include "monitor_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "telemetry/encode_frames.h"
#include "kvrelay_version.h"
#include "support/telemetry_record_builder.h"
#include "telemetry/telemetry_record.h"

namespace {

using Quibs::Testing::TelemetryRecordBuilder;
using Lines = std::vector<std::string>;

const MonitorView::Clock::time_point kNow{};

Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The pieces of text between runs of two blanks.
Lines Pieces(const std::string& text) {
    Lines pieces;
    size_t from = 0;
    for (size_t gap; (gap = text.find("  ", from)) != std::string::npos; from = gap + 2) {
        pieces.push_back(text.substr(from, gap - from));
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

// The items of a frame's values as a view without a width limit gives them: each "name value
// unit", and of the flag group its first "flags name" and every further name.
Lines Items(const std::string& values) {
    Lines items;
    for (const std::string& piece : Pieces(values)) {
        if (piece.rfind("flags ", 0) != 0) {
            items.push_back(piece);
            continue;
        }
        std::istringstream words(piece.substr(6));
        std::string word;
        words >> word;
        items.push_back("flags " + word);
        while (words >> word) items.push_back(word);
    }
    return items;
}

// The view of frames: the records a relay would send for a driving truck, and frames whose bytes
// are all set (the widest numbers and every flag).
std::vector<DashboardFrame> DrivingFrames() {
    const TelemetryRecordBuilder record = TelemetryRecordBuilder()
                                              .Ready()
                                              .Set("speed", 24.5f)
                                              .Set("throttle", 0.8f)
                                              .Set("water_temp", 88.0f)
                                              .Set("cruise_control", 1)
                                              .Set("odometer", 123456.0f);
    const auto frames = EncodeFrames(TelemetryRecord(record.Data()));
    return {frames.begin(), frames.end()};
}

std::vector<DashboardFrame> SaturatedFrames() {
    std::vector<DashboardFrame> frames;
    for (uint32_t id : FrameIds) {
        DashboardFrame frame = DashboardFrame::WithId(id);
        std::memset(frame.data, 0xFF, sizeof frame.data);
        frames.push_back(frame);
    }
    return frames;
}

// A frame's own line: its age column ("  0.0 s  ") stands before the data.
bool IsFrameLine(const std::string& line, size_t valuesColumn) {
    return line.size() > valuesColumn && line.find(" s  ") != std::string::npos;
}

std::string View(const std::vector<DashboardFrame>& frames, size_t width) {
    MonitorView view("127.0.0.1:35000");
    view.SetStatus("cannot connect (Connection refused); retrying every second");
    for (const DashboardFrame& frame : frames) view.OnFrame(frame, kNow);
    return view.Render(kNow, width);
}

TEST(MonitorView, KeepsWithinTheWidthBreakingOnlyBetweenWholeItems) {
    const Lines unbounded = SplitLines(View(SaturatedFrames(), 0));
    ASSERT_GE(unbounded.size(), 4u);
    const size_t valuesColumn = unbounded[3].find("values");
    ASSERT_NE(valuesColumn, std::string::npos) << unbounded[3];

    for (const auto& frames : {DrivingFrames(), SaturatedFrames()}) {
        // Per frame id, the items the view shows when nothing limits its width.
        const Lines reference = SplitLines(View(frames, 0));
        std::vector<Lines> items;
        for (const std::string& line : reference) {
            if (IsFrameLine(line, valuesColumn)) {
                items.push_back(Items(line.substr(valuesColumn)));
            }
        }
        ASSERT_EQ(items.size(), FrameCount);

        for (size_t width : {80, 100, 120, 200}) {
            SCOPED_TRACE(width);
            const std::string text = View(frames, width);
            const Lines lines = SplitLines(text);
            for (const std::string& line : lines) EXPECT_LE(line.size(), width) << line;
            // The title broke between words, its further line indented by two blanks.
            if (width < 100) {
                EXPECT_EQ(lines[1].rfind("  ", 0), 0u) << text;
            }

            // Each frame's items, in order, each whole on one line: the frame's own line, then
            // its further lines, which begin with blanks up to the values' column.
            size_t frame = 0;
            for (size_t at = 0; at < lines.size() && frame < items.size(); ++at) {
                if (!IsFrameLine(lines[at], valuesColumn)) continue;
                size_t line = at;
                size_t from = valuesColumn;
                for (const std::string& item : items[frame]) {
                    size_t found = lines[line].find(item, from);
                    if (found == std::string::npos && line + 1 < lines.size()) {
                        ++line;
                        EXPECT_EQ(lines[line].find_first_not_of(' '), valuesColumn) << lines[line];
                        from = valuesColumn;
                        found = lines[line].find(item, from);
                    }
                    ASSERT_NE(found, std::string::npos) << "'" << item << "' not whole\n" << text;
                    from = found + item.size();
                }
                at = line;
                ++frame;
            }
            EXPECT_EQ(frame, FrameCount) << text;
        }
    }
}

// A view for a pipe or a file (no width) keeps each frame on one line, as it always did.
TEST(MonitorView, WithoutAWidthEachFrameStaysOnOneLine) {
    const Lines lines = SplitLines(View(SaturatedFrames(), 0));
    EXPECT_EQ(lines.size(), 4 + FrameCount);
    EXPECT_EQ(lines[0], "kvmon " KVRELAY_VERSION
                        " - relay 127.0.0.1:35000 - cannot connect (Connection refused); retrying every second");
}

}  // namespace
