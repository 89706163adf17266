#include "relay/ets2_plugin_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "relay/i_parser.h"
#include "support/plugin_reader_fixture.h"

// The reader on a block that stays as the plugin made it. The cases that remove, replace or
// shrink the block under the reader are in ets2_plugin_reader_block_test.cpp, the status area on
// a real terminal in ets2_plugin_reader_terminal_test.cpp.

namespace {

using Quibs::Testing::CountLine;
using Quibs::Testing::kConnectedLines;
using Quibs::Testing::ReaderTest;
using Quibs::Testing::TelemetryRecordBuilder;

// An all-zero record still has non-zero bytes in four frames: the constants of 4057 and 4060,
// (0 + 100) x 10 in 4062 and 2000 - 0 x 450 in 4063. The first poll sends those four.
TEST_F(ReaderTest, FirstPollSendsTheNonZeroFramesThenNothingWhileUnchanged) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);

    EXPECT_EQ(Poll(), kConnectedLines + CountLine(0));
    EXPECT_EQ(connection_.Take(), Expected(record, {4057, 4060, 4062, 4063}));
    EXPECT_EQ(reader_.FramesSent(), 4);

    // Not a terminal: the status is printed again only when it changes (and the count at most
    // once a minute), not at every poll.
    EXPECT_EQ(Poll(), "");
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
    EXPECT_EQ(Poll(), "");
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
    EXPECT_EQ(Poll(), "");  // still connected: nothing new to print
    EXPECT_EQ(Poll(), "");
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
}

// Only frames that reached a dashboard are counted. Polled while no dashboard takes anything (the
// web front end has the reader poll without dashboards), the reader still keeps its copies of
// what changed, but the count stays 0; a dashboard announced afterwards gets all six current
// frames, and those are counted, as are the changes after them.
TEST_F(ReaderTest, FramesThatReachNoDashboardAreNotCounted) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);
    connection_.taken = false;
    EXPECT_EQ(Poll(), kConnectedLines + CountLine(0));
    EXPECT_EQ(connection_.Take(), Expected(record, {4057, 4060, 4062, 4063}));
    record.Single(41, 10.0f);
    Write(record);
    Poll();
    EXPECT_EQ(connection_.Take(), Expected(record, {4063})) << "changes are tracked all the same";
    EXPECT_EQ(reader_.FramesSent(), 0);

    connection_.taken = true;
    static_cast<IParser&>(reader_).OnClientAnnounced();
    Poll();
    EXPECT_EQ(connection_.Take(), Expected(record, {4057, 4060, 4061, 4062, 4063, 4064}));
    EXPECT_EQ(reader_.FramesSent(), 6);
    record.Single(41, 20.0f);
    Write(record);
    Poll();
    EXPECT_EQ(connection_.Take(), Expected(record, {4063}));
    EXPECT_EQ(reader_.FramesSent(), 7);

    // The dashboard leaves: a change goes nowhere and is not counted.
    connection_.taken = false;
    record.Single(41, 30.0f);
    Write(record);
    Poll();
    EXPECT_EQ(connection_.Take().size(), 1u);
    EXPECT_EQ(reader_.FramesSent(), 7);
}

// A newly announced client (the connection calls this hook) gets all six current frames, also
// those whose data bytes are all zero (4061 and 4064 here) and so equal their start copies.
TEST_F(ReaderTest, AnnouncedClientGetsAllSixFramesZeroOnesIncluded) {
    TelemetryRecordBuilder record;
    record.Ready();
    Write(record);
    Poll();
    EXPECT_EQ(connection_.Take(), Expected(record, {4057, 4060, 4062, 4063}));

    static_cast<IParser&>(reader_).OnClientAnnounced();
    Poll();
    const std::vector<DashboardFrame> all = Expected(record, {4057, 4060, 4061, 4062, 4063, 4064});
    EXPECT_EQ(connection_.Take(), all);
    EXPECT_EQ(reader_.FramesSent(), 10);
    Poll();
    EXPECT_TRUE(connection_.Take().empty()) << "once, then only what changes";

    // Announced while the ready flag is clear: the frames go out with the first poll that sends.
    record.Ready(false);
    Write(record);
    static_cast<IParser&>(reader_).OnClientAnnounced();
    Poll();
    EXPECT_TRUE(connection_.Take().empty());
    record.Ready();
    Write(record);
    Poll();
    EXPECT_EQ(connection_.Take(), all);
}

TEST_F(ReaderTest, ReceivedBytesAreDiscarded) {
    const uint8_t bytes[] = {1, 2, 3};
    reader_.Begin();
    EXPECT_TRUE(reader_.Parse(bytes, 3));
    EXPECT_TRUE(connection_.Take().empty());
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

}  // namespace
