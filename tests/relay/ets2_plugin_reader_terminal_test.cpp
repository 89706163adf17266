#include "ets2_plugin_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/plugin_reader_fixture.h"
#include "support/pseudo_terminal.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"

// The reader's status area on a real terminal: a child process on a pseudo-terminal.

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Testing::CountLine;
using Quibs::Testing::kConnectedLines;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::RecordingConnection;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::TelemetryRecordBuilder;

// On a real terminal: every poll first hides the cursor and puts it at row 8 (the 9th line,
// column 1); the waiting line follows its one-second pause with 2, 3, 4, 5, 6, 0, 1 dots and
// 7 blanks; when the plugin's block appears, the connected lines replace it.
TEST(ReaderTerminalTest, WaitingThenConnectedStatusArea) {
    const std::string name = SharedMemoryBlock::UniqueName();
    const std::string cursor = "\x1b[?25l\x1b[9;1H";
    std::string waiting;
    for (int dots : {2, 3, 4, 5, 6, 0, 1}) {
        waiting += cursor + "Waiting for ETS2" + std::string(dots, '.') + "       \n";
    }

    const Clock::time_point start = Clock::now();
    std::unique_ptr<PseudoTerminal> child = PseudoTerminal::StartFunction([&name] {
        RecordingConnection connection;
        ETS2PluginReader reader(&connection, name);
        for (int poll = 0; poll < 20 && !reader.HoldsBlock(); ++poll) reader.Poll();
        return reader.HoldsBlock() && connection.sent.size() == 4 ? 0 : 1;
    });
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
    const std::string connected = cursor + kConnectedLines + CountLine(0);
    ASSERT_GE(result.output.size(), connected.size());
    EXPECT_EQ(result.output.substr(result.output.size() - connected.size()), connected);
}

}  // namespace
