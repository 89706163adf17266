#include "ets2_plugin_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "encode_frames.h"
#include "i_connection.h"
#include "support/pseudo_terminal.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::TelemetryRecordBuilder;

const std::string kConnectedLines = "Connected to ETS2 telemetry plugin\n";

std::string CountLine(int count) {
    return std::to_string(count) + " frames sent                    \n";
}

// Records every frame the reader sends. Run, SendText and HasClients are not used by the reader.
class RecordingConnection : public IConnection {
public:
    void Run(IParser&) override {}
    bool SendText(const Quibs::WideString&, bool) override { return false; }
    bool Send(const uint8_t* data, int32_t length) override {
        EXPECT_EQ(length, 16);
        if (length != 16) return false;
        DashboardFrame frame;
        std::memcpy(&frame, data, sizeof frame);
        sent.push_back(frame);
        return true;
    }
    bool HasClients() override { return true; }

    // The frames sent since the last call.
    std::vector<DashboardFrame> Take() { return std::exchange(sent, {}); }

    std::vector<DashboardFrame> sent;
};

// Runs one poll with standard output sent to a temporary file and returns what it printed, so
// the status lines can be checked and do not litter the test log.
std::string PollCapturingOutput(ETS2PluginReader& reader) {
    std::fflush(stdout);
    std::FILE* captured = std::tmpfile();
    EXPECT_NE(captured, nullptr);
    if (captured == nullptr) return std::string();
    const int file = ::fileno(captured);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    reader.Poll();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string output(4096, '\0');
    const ssize_t n = ::pread(file, output.data(), output.size(), 0);
    std::fclose(captured);
    output.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return output;
}

class ReaderTest : public ::testing::Test {
protected:
    void Write(const TelemetryRecordBuilder& record) {
        ASSERT_TRUE(block_.Write(record.Data(), TelemetryRecordBuilder::Size));
    }
    std::string Poll() { return PollCapturingOutput(reader_); }

    std::vector<DashboardFrame> Expected(const TelemetryRecordBuilder& record,
                                         std::vector<uint32_t> ids) {
        const auto frames = EncodeFrames(TelemetryRecord(record.Data()));
        std::vector<DashboardFrame> out;
        for (const DashboardFrame& frame : frames) {
            for (uint32_t id : ids) {
                if (frame.id == id) out.push_back(frame);
            }
        }
        return out;
    }

    SharedMemoryBlock block_{TelemetryRecordBuilder::Size};
    RecordingConnection connection_;
    ETS2PluginReader reader_{&connection_, block_.Name()};
};

// An all-zero record still has non-zero bytes in four frames: the constants of 4057 and 4060,
// (0 + 100) x 10 in 4062 and 2000 - 0 x 450 in 4063. The first poll sends those four.
TEST_F(ReaderTest, FirstPollSendsTheNonZeroFramesThenNothingWhileUnchanged) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);

    EXPECT_EQ(Poll(), kConnectedLines + CountLine(0));
    EXPECT_EQ(connection_.Take(), Expected(record, {4057, 4060, 4062, 4063}));
    EXPECT_EQ(reader_.FramesSent(), 4);

    EXPECT_EQ(Poll(), kConnectedLines + CountLine(4));  // the count before this poll's sends
    EXPECT_TRUE(connection_.Take().empty());
    EXPECT_EQ(reader_.FramesSent(), 4);
}

// With every other frame's data bytes zero, only the two frames with constants go out.
TEST_F(ReaderTest, FramesWithConstantsAreAlwaysSentFirst) {
    TelemetryRecordBuilder record;
    record.Ready().Single(163, -100.0f).Single(53, 2000.0f / 450.0f);
    Write(record);
    EXPECT_EQ(Poll(), kConnectedLines + CountLine(0));
    EXPECT_EQ(connection_.Take(), Expected(record, {4057, 4060}));
}

TEST_F(ReaderTest, ChangedFieldsSendExactlyTheirFrames) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);
    Poll();
    connection_.Take();

    record.Single(41, 10.0f);  // speed: frame 4063 only
    Write(record);
    EXPECT_EQ(Poll(), kConnectedLines + CountLine(4));
    const std::vector<DashboardFrame> sent = connection_.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 4063u);
    EXPECT_EQ(sent[0].data[0], 0x68);
    EXPECT_EQ(sent[0].data[1], 0x01);

    record.Single(209, 2.0f).Single(145, 4.0f);  // feeds both 4060 and 4061
    Write(record);
    Poll();
    EXPECT_EQ(connection_.Take(), Expected(record, {4060, 4061}));

    record.Byte(100, 0xAB);  // a byte the relay does not read
    Write(record);
    Poll();
    EXPECT_TRUE(connection_.Take().empty());
    EXPECT_EQ(reader_.FramesSent(), 7);
}

TEST_F(ReaderTest, ClearedReadyFlagStopsSending) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);
    Poll();
    connection_.Take();

    record.Ready(false).Single(41, 10.0f);
    Write(record);
    EXPECT_EQ(Poll(), kConnectedLines + CountLine(4));  // status lines go on
    EXPECT_EQ(Poll(), kConnectedLines + CountLine(4));
    EXPECT_TRUE(connection_.Take().empty());

    record.Ready();
    Write(record);
    Poll();
    EXPECT_EQ(connection_.Take(), Expected(record, {4063}));
}

TEST_F(ReaderTest, ResetSentFramesSendsTheCurrentFramesAgain) {
    TelemetryRecordBuilder record;
    record.Ready().Byte(177, 1);
    Write(record);
    Poll();
    const std::vector<DashboardFrame> first = connection_.Take();
    EXPECT_EQ(first, Expected(record, {4057, 4060, 4061, 4062, 4063}));
    Poll();
    EXPECT_TRUE(connection_.Take().empty());

    reader_.ResetSentFrames();
    Poll();
    EXPECT_EQ(connection_.Take(), first);
    EXPECT_EQ(reader_.FramesSent(), 10);

    // A newly announced client gets the same: the connection calls this hook.
    static_cast<IParser&>(reader_).OnClientAnnounced();
    Poll();
    EXPECT_EQ(connection_.Take(), first);
    EXPECT_EQ(reader_.FramesSent(), 15);
}

TEST_F(ReaderTest, ReceivedBytesAreDiscarded) {
    const uint8_t bytes[] = {1, 2, 3};
    reader_.Begin();
    EXPECT_TRUE(reader_.Parse(bytes, 3));
    EXPECT_TRUE(connection_.Take().empty());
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
    EXPECT_EQ(Poll(), kConnectedLines + CountLine(4));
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
    EXPECT_EQ(Poll(), "Waiting for ETS2....       \n");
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
    EXPECT_EQ(Poll(), kConnectedLines + CountLine(4));
    EXPECT_EQ(connection_.Take(), Expected(record, {4063}));
}

// Any bytes at all: every poll gives the frames EncodeFrames gives, nothing more.
TEST_F(ReaderTest, ArbitraryBytesAreSentAsEncoded) {
    uint32_t state = 12345;
    for (int round = 0; round < 20; ++round) {
        TelemetryRecordBuilder record;
        for (size_t i = 0; i < TelemetryRecordBuilder::Size; ++i) {
            state = state * 1103515245u + 12345u;
            record.Byte(i, static_cast<uint8_t>(state >> 16));
        }
        record.Ready();
        Write(record);
        Poll();
        for (const DashboardFrame& frame : connection_.Take()) {
            EXPECT_EQ(Expected(record, {frame.id}), std::vector<DashboardFrame>{frame});
        }
    }
}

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
