#include "check/check_probes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "telemetry/plugin_header.h"
#include "games/utf8_path.h"
#include "platform/socket.h"
#include "support/file_text.h"
#include "support/loopback_peer.h"
#include "support/shared_memory_block.h"
#include "support/steam_layout.h"
#include "support/temp_dir.h"
#include "support/telemetry_record_builder.h"

// The check's probes against real things: shared-memory blocks made here under names of their
// own, real sockets on this computer's ports, and game folders of the test's own with the built
// plugin in them.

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

// For each build a game's folder holds, what is where its plugin goes; a folder without either
// build has none; nothing is changed.
TEST(CheckProbesTest, ThePluginInEachBuildOfEachGame) {
    using Quibs::Testing::SteamLayout;
    Quibs::Testing::TempDir dir;
    const std::string ets2 = dir.Path("ets2");
    const std::string other = dir.Path("other");
    SteamLayout::MakeGameFolder(ets2, kTruckGames[0], {"linux_x64", "win_x64"});
    std::filesystem::create_directories(std::filesystem::u8path(other));
    const std::string so = SteamLayout::PluginPath(ets2, kGameBuilds[0]);
    const std::string dll = SteamLayout::PluginPath(ets2, kGameBuilds[1]);
    SteamLayout::MakeParent(so);
    Quibs::Testing::WriteText(so, Quibs::Testing::ReadText(KVRELAY_PLUGIN_PATH));

    GameSearch::Result search = GameSearch::InFolders({ets2, other, dir.Path("missing")});
    search.notes = {"a note"};
    CheckFacts facts;
    ProbeGamePlugins(search, &facts);
    ASSERT_EQ(facts.gamePlugins.size(), 2u);
    const CheckFacts::GamePlugin& game = facts.gamePlugins[0];
    EXPECT_EQ(game.game, "Euro Truck Simulator 2");
    EXPECT_EQ(game.folder, Utf8Text(PathFromUtf8(ets2)));
    ASSERT_EQ(game.builds.size(), 2u);
    EXPECT_EQ(game.builds[0].state, PluginFile::State::Ours);
    EXPECT_EQ(game.builds[0].version, KVRELAY_VERSION);
    EXPECT_EQ(game.builds[0].file, Utf8Text(PathFromUtf8(so)));
    EXPECT_FALSE(game.builds[0].readsRegistry);
    EXPECT_EQ(game.builds[1].state, PluginFile::State::Missing);
    EXPECT_EQ(game.builds[1].file, Utf8Text(PathFromUtf8(dll)));
    EXPECT_TRUE(game.builds[1].readsRegistry);
    EXPECT_EQ(facts.gamePlugins[1].game, "") << "a folder that does not tell which game";
    EXPECT_TRUE(facts.gamePlugins[1].builds.empty());
    EXPECT_EQ(facts.gameNotes, std::vector<std::string>{"a note"});
    EXPECT_EQ(facts.gameErrors.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(dll)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(ets2 + "/bin/win_x64/plugins")));
}

// The value Setup writes, one under each game's key (what a value there names, the Windows
// end-to-end test writes into the registry and reads back through kvrelay.exe --check).
TEST(CheckProbesTest, TheRegistryValuesOfEachGame) {
    const std::vector<CheckFacts::PluginValue> values = ProbePluginValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].game, "Euro Truck Simulator 2");
    EXPECT_EQ(values[0].key, "HKEY_LOCAL_MACHINE\\SOFTWARE\\SCS Software\\Euro Truck Simulator 2\\Plugins");
    EXPECT_EQ(values[1].key, "HKEY_LOCAL_MACHINE\\SOFTWARE\\SCS Software\\American Truck Simulator\\Plugins");
    for (const CheckFacts::PluginValue& value : values) {
        EXPECT_EQ(value.name, "kvrelay-telemetry");
    }
}

}  // namespace
