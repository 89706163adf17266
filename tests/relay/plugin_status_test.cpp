#include "relay/plugin_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console_writer.h"
#include "support/manual_clock.h"
#include "support/screen_sink.h"

// What the reader's status rows print, on a console with a status area and on one without (a
// pipe, a file, a dumb terminal), with a clock the test sets.

namespace {

using Quibs::Testing::ScreenSink;

// Without a status area: a line when the state changes, and the count alone at most once a
// minute, only when it has changed.
TEST(PluginStatusTest, WithoutAStatusAreaPrintsChangesAndTheCountOnceAMinute) {
    struct Step {
        int64_t nowMs;
        std::function<void(PluginStatus&)> show;
        std::string printed;
    };
    const std::string connected = "Connected to ETS2 telemetry plugin\n";
    // Lines, without the rows' padding.
    auto count = [](int n) { return std::to_string(n) + " frames sent\n"; };
    const std::vector<Step> steps = {
        {0, [](PluginStatus& s) { s.ShowWaiting(2); }, "Waiting for ETS2..\n"},
        {1000, [](PluginStatus& s) { s.ShowWaiting(3); }, ""},
        {2000, [](PluginStatus& s) { s.ShowConnected(0); }, connected + count(0)},
        {2050, [](PluginStatus& s) { s.ShowConnected(6); }, ""},
        {61999, [](PluginStatus& s) { s.ShowConnected(900); }, ""},
        {62000, [](PluginStatus& s) { s.ShowConnected(901); }, count(901)},
        {130000, [](PluginStatus& s) { s.ShowConnected(901); }, ""},  // unchanged: not again
        {130050, [](PluginStatus& s) { s.ShowConnected(902); }, count(902)},
        {130100, [](PluginStatus& s) { s.ShowWaiting(4); }, "Waiting for ETS2....\n"},
        {131100, [](PluginStatus& s) { s.ShowConnected(902); }, connected + count(902)},
    };
    auto* sink = new ScreenSink(false);
    ConsoleWriter console{std::unique_ptr<ConsoleSink>(sink)};
    Quibs::Testing::ManualClock clock;
    PluginStatus status(console, &clock);
    size_t seen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.nowMs);
        clock.Advance(step.nowMs - clock.NowMilliseconds());
        step.show(status);
        const std::string written = sink->Written();
        EXPECT_EQ(written.substr(seen), step.printed);
        seen = written.size();
    }
}

// With a status area: the rows are kept up to date at every poll.
TEST(PluginStatusTest, WithAStatusAreaTheRowsFollowEveryPoll) {
    auto* sink = new ScreenSink(true);
    ConsoleWriter console{std::unique_ptr<ConsoleSink>(sink)};
    Quibs::Testing::ManualClock clock;
    PluginStatus status(console, &clock);
    status.ShowConnected(4);
    EXPECT_EQ(sink->Row(8), "Connected to ETS2 telemetry plugin");
    EXPECT_EQ(sink->Row(9), "4 frames sent                    ");
    status.ShowConnected(10);
    EXPECT_EQ(sink->Row(9), "10 frames sent                    ");
    status.ShowWaiting(0);
    EXPECT_EQ(sink->Row(8), "Waiting for ETS2       ");
    EXPECT_EQ(sink->Row(9), "10 frames sent                    ");
}

}  // namespace
