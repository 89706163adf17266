#include "relay/ets2_plugin_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/debug_output_capture.h"
#include "support/plugin_reader_fixture.h"

// The plugin's block removed, replaced or shrunk while the reader holds it: POSIX shared-memory
// objects, whose name can be removed and whose size can change under a reader. (A Windows file
// mapping keeps its name and size while any handle holds it, so none of this can happen there.)

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Testing::CountLine;
using Quibs::Testing::kConnectedLines;
using Quibs::Testing::ReaderTest;
using Quibs::Testing::TelemetryRecordBuilder;

// Points the log at a capture file before any case of this program logs: the channel is chosen
// once per process, at its first line.
class CaptureFromTheStart : public ::testing::Environment {
public:
    void SetUp() override { Quibs::Testing::DebugOutputCapture first; }
};
const ::testing::Environment* const captureEnvironment =
    ::testing::AddGlobalTestEnvironment(new CaptureFromTheStart);  // gtest owns it

// The part of each log line after its time, file, line and thread tag.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
        const size_t separator = line.find(" : ");
        messages.push_back(separator == std::string::npos ? line : line.substr(separator + 3));
    }
    return messages;
}

// The log says when the block became readable and when it stopped being readable, once per
// change, not once per poll; a block too small to read is not "found".
TEST_F(ReaderTest, FoundAndLostAreLoggedOncePerChange) {
    Quibs::Testing::DebugOutputCapture log;
    ASSERT_TRUE(block_.Resize(100));
    Poll();
    Poll();
    EXPECT_TRUE(log.Lines().empty()) << log.Text();

    ASSERT_TRUE(block_.Resize(TelemetryRecordBuilder::Size));
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);
    Poll();
    Poll();
    ASSERT_TRUE(block_.Remove());
    Poll();  // lets the removed block go
    Poll();  // waiting
    const std::string name = block_.Name();
    const std::vector<std::string> expected = {
        "QUIBS_INFO - Telemetry block " + name + " found: the game's plugin is running",
        "QUIBS_WARN - Telemetry block " + name + " lost: waiting for the game's plugin",
    };
    EXPECT_EQ(Messages(log.Lines()), expected);
}

// The plugin removes its block and creates a new one under the same name: the reader must not
// go on reading the orphaned object it holds.
TEST_F(ReaderTest, RecreatedBlockIsFoundAgain) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);
    Poll();
    connection_.Take();

    ASSERT_TRUE(block_.Recreate(TelemetryRecordBuilder::Size));
    record.Single(41, 10.0f);
    Write(record);
    // One poll notices that the name refers to another object and lets the block go (printing
    // nothing); the next opens the new one. Neither is a one-second waiting poll.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Poll(), "");
    EXPECT_FALSE(reader_.HoldsBlock());
    EXPECT_EQ(Poll(), "");  // connected before and after: no change to print
    EXPECT_TRUE(reader_.HoldsBlock());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(connection_.Take(), Expected(record, {4063}));
}

TEST_F(ReaderTest, RemovedBlockMeansWaiting) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);
    Poll();
    ASSERT_TRUE(block_.Remove());
    EXPECT_EQ(Poll(), "");
    EXPECT_FALSE(reader_.HoldsBlock());
    // The animation counter stood at 3 after two polls; this third poll leaves 4.
    EXPECT_EQ(Poll(), "Waiting for ETS2....\n");
    EXPECT_FALSE(reader_.HoldsBlock());
}

// A block smaller than the record gives no view: no crash, nothing sent, no status lines, and
// the 50 ms pace of a found block. Once it has grown, the reader connects.
TEST_F(ReaderTest, SmallBlockIsNeverRead) {
    ASSERT_TRUE(block_.Resize(100));
    TelemetryRecordBuilder record;
    record.Ready();
    ASSERT_TRUE(block_.Write(record.Data(), 100));
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(Poll(), "");
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
        EXPECT_FALSE(reader_.HoldsBlock());
    }
    EXPECT_TRUE(connection_.Take().empty());

    ASSERT_TRUE(block_.Resize(TelemetryRecordBuilder::Size));
    EXPECT_EQ(Poll(), kConnectedLines + CountLine(0));
    EXPECT_EQ(connection_.Take().size(), 4u);
}

// The plugin shrinks its block while the reader holds it. Reading past the new end through a
// mapping would kill the process with SIGBUS.
TEST_F(ReaderTest, BlockShrunkWhileHeldDoesNotCrash) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);
    Poll();
    connection_.Take();
    ASSERT_TRUE(reader_.HoldsBlock());

    for (const size_t size : {size_t{100}, size_t{0}, size_t{252}}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(block_.Resize(size));
        EXPECT_EQ(Poll(), "");
        EXPECT_FALSE(reader_.HoldsBlock());
    }
    EXPECT_TRUE(connection_.Take().empty());

    ASSERT_TRUE(block_.Resize(TelemetryRecordBuilder::Size));
    record.Single(41, 10.0f);
    Write(record);
    EXPECT_EQ(Poll(), "");  // connected again without a waiting poll between: no change to print
    EXPECT_TRUE(reader_.HoldsBlock());
    EXPECT_EQ(connection_.Take(), Expected(record, {4063}));
}

}  // namespace
