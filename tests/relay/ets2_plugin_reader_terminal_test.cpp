#include "relay/ets2_plugin_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "console/console_writer.h"
#include "console/standard_output_sink.h"
#include "support/plugin_reader_fixture.h"
#include "support/pseudo_terminal.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"

// The reader's status area on a real terminal: a child process on a pseudo-terminal, writing
// through a console writer of its own (inline: no thread in the forked child).

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::RecordingConnection;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::TelemetryRecordBuilder;

// Polls until the block is found (at most 20 polls); 0 when it was found and the first poll sent
// the four frames of an all-zero record.
int PollUntilConnected(const std::string& name) {
    ConsoleWriter console(std::make_unique<StandardOutputSink>());
    RecordingConnection connection;
    ETS2PluginReader reader(&connection, name, &console);
    for (int poll = 0; poll < 20 && !reader.HoldsBlock(); ++poll) reader.Poll();
    return reader.HoldsBlock() && connection.sent.size() == 4 ? 0 : 1;
}

// On a real terminal, with nothing printed before: every redraw hides the cursor and writes the
// rows of the area from row 8 (the 9th line, column 1), each cleared to its end first, so that
// the shorter waiting lines (0 and 1 dots after 6) and the connected lines leave nothing of an
// earlier one. The waiting line follows its one-second pause with 2, 3, 4, 5, 6, 0, 1 dots and
// 7 blanks; when the plugin's block appears, the connected lines replace it.
TEST(ReaderTerminalTest, WaitingThenConnectedStatusArea) {
    const std::string name = SharedMemoryBlock::UniqueName();
    const std::string row8 = "\x1b[?25l\x1b[9;1H\x1b[K";
    std::string waiting;
    for (int dots : {2, 3, 4, 5, 6, 0, 1}) {
        waiting += row8 + "Waiting for ETS2" + std::string(dots, '.') + "       \n";
    }

    const Clock::time_point start = Clock::now();
    std::unique_ptr<PseudoTerminal> child = PseudoTerminal::StartFunction([&name] { return PollUntilConnected(name); });
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForOutput(waiting, 20000)) << child->Output();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(7000));

    SharedMemoryBlock block(TelemetryRecordBuilder::Size, name);
    TelemetryRecordBuilder record;
    record.Ready();
    ASSERT_TRUE(block.Write(record.Data(), TelemetryRecordBuilder::Size));

    const PseudoTerminal::Result result = child->Wait(20000);
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_EQ(result.output.rfind(waiting, 0), 0u) << result.output;
    const std::string connected =
        row8 + "Connected to ETS2 telemetry plugin\n\x1b[10;1H\x1b[K" + "0 frames sent                    \n";
    ASSERT_GE(result.output.size(), connected.size());
    EXPECT_EQ(result.output.substr(result.output.size() - connected.size()), connected);
}

// A terminal that cannot place its cursor (TERM dumb, or no TERM at all) gets no control
// sequences: the status is printed as lines, and only when it changes.
TEST(ReaderTerminalTest, DumbTerminalGetsPlainLinesOnChangeOnly) {
    for (const std::optional<std::string>& type : {std::optional<std::string>("dumb"), std::optional<std::string>()}) {
        SCOPED_TRACE(type.value_or("(unset)"));
        const std::string name = SharedMemoryBlock::UniqueName();
        std::unique_ptr<PseudoTerminal> child = PseudoTerminal::StartFunction([&name, type] {
            if (type) {
                ::setenv("TERM", type->c_str(), 1);
            } else {
                ::unsetenv("TERM");
            }
            ConsoleWriter console(std::make_unique<StandardOutputSink>());
            RecordingConnection connection;
            ETS2PluginReader reader(&connection, name, &console);
            for (int poll = 0; poll < 3; ++poll) reader.Poll();
            return reader.HoldsBlock() ? 1 : 0;
        });
        ASSERT_TRUE(child);
        const PseudoTerminal::Result result = child->Wait(20000);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "Waiting for ETS2..\n");
    }
}

}  // namespace
