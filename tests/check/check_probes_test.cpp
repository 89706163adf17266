#include "check/check_probes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugin_header.h"
#include "platform/socket.h"
#include "support/loopback_peer.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"

// The check's probes against real things: shared-memory blocks made here under names of their
// own, and real sockets on this computer's ports.

namespace {

using Quibs::Testing::LoopbackListener;
using Quibs::Testing::LoopbackPeer;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::TelemetryRecordBuilder;
using State = CheckFacts::Telemetry::State;

TEST(CheckProbesTest, TelemetryBlockReadyNotReadyOrMissing) {
    {
        const std::string name = SharedMemoryBlock::UniqueName();
        EXPECT_EQ(ProbeTelemetryBlock(name).state, State::Missing);
        // Looking never makes it.
        EXPECT_EQ(ProbeTelemetryBlock(name).state, State::Missing);
    }
    SharedMemoryBlock ready(TelemetryRecordBuilder::Size);
    TelemetryRecordBuilder record;
    record.Ready().Set("speed", 12.5);
    ASSERT_TRUE(ready.Write(record.Data(), TelemetryRecordBuilder::Size));
    EXPECT_EQ(ProbeTelemetryBlock(ready.Name()).state, State::Ready);

    SharedMemoryBlock notReady(TelemetryRecordBuilder::Size);
    EXPECT_EQ(ProbeTelemetryBlock(notReady.Name()).state, State::NotReady);
}

// A block of the relay's own plugin: the game as one look tells it, and as looks over time tell
// it (a watch given), with a counter that stands still.
TEST(CheckProbesTest, TheGameFromThePluginsHeader) {
    SharedMemoryBlock block(TelemetryRecordBuilder::Size);
    uint8_t bytes[TelemetryRecordBuilder::Size] = {};
    PluginHeader header;
    header.versionMajor = 2;
    header.game = PluginHeader::kAts;
    header.flags = PluginHeader::kTruckPresent;
    header.counter = 10;
    header.WriteTo(bytes);
    bytes[0] = 1;
    ASSERT_TRUE(block.Write(bytes, sizeof bytes));

    const CheckFacts::Telemetry once = ProbeTelemetryBlock(block.Name());
    EXPECT_EQ(once.state, State::Ready);
    EXPECT_EQ(once.game.state, GameState::kRunning);
    EXPECT_EQ(once.game.game, PluginHeader::kAts);
    EXPECT_EQ(once.game.pluginVersion, "2.0.0");

    GameWatch watch;
    EXPECT_EQ(ProbeTelemetryBlock(block.Name(), &watch, 1000).game.state, GameState::kRunning);
    EXPECT_EQ(ProbeTelemetryBlock(block.Name(), &watch, 3000).game.state, GameState::kNotUpdating);
    EXPECT_EQ(ProbeTelemetryBlock(SharedMemoryBlock::UniqueName(), &watch, 3100).game.state, GameState::kUnknown);

    SharedMemoryBlock other(TelemetryRecordBuilder::Size);  // another writer's block: no header
    EXPECT_EQ(ProbeTelemetryBlock(other.Name()).game.state, GameState::kUnknown);
}

TEST(CheckProbesTest, ABlockTooSmallCannotBeRead) {
    SharedMemoryBlock small(100);
    EXPECT_EQ(ProbeTelemetryBlock(small.Name()).state, State::Unreadable);
}

// A port another program listens on is in use; one nobody holds is free, and the probe leaves
// it as it found it: nothing listens there afterwards, and it can be taken at once.
TEST(CheckProbesTest, PortsInUseAndFree) {
    int32_t port = 0;
    {
        LoopbackListener holder;
        ASSERT_TRUE(holder.IsOpen());
        port = holder.Port();
        const CheckFacts::Port fact = ProbePort(CheckFacts::Port::Role::Web, port);
        EXPECT_EQ(fact.role, CheckFacts::Port::Role::Web);
        EXPECT_EQ(fact.port, port);
        EXPECT_EQ(fact.state, CheckFacts::Port::State::InUse) << fact.reason;
        EXPECT_FALSE(fact.reason.empty());
    }
    const CheckFacts::Port fact = ProbePort(CheckFacts::Port::Role::Dashboards, port);
    EXPECT_EQ(fact.state, CheckFacts::Port::State::Free) << fact.reason;
    LoopbackPeer peer;
    EXPECT_FALSE(peer.Connect(port)) << "the probe left something listening";
    EXPECT_EQ(ProbePort(CheckFacts::Port::Role::Dashboards, port).state, CheckFacts::Port::State::Free);
}

}  // namespace
