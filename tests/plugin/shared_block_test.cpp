// The plugin's block on Linux, in a /dev/shm of the test's own: what stands in its place, blocks
// left by a game that ended badly, a second game, the block's mode, and the descriptors and
// mappings over many cycles.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/plugin_fixture.h"
#include "support/child_process.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"
#include "telemetry/telemetry_fields.h"

namespace Quibs::Testing {
namespace {

// Runs the plugin inside this process through game_ and looks at its block from outside, by this
// path and by ReadBlock. A test first puts something at the path (another kind of file, a stale
// block, or a block that a child process is writing), then inits the plugin and checks both the
// answer and what is left at the path. SetUp must have isolated /dev/shm before that, since the
// tests create and remove objects under the block's real name. TearDown turns each rule of the
// game that the plugin broke into a failure of the test.
const std::string kBlockPath = std::string("/dev/shm/") + TelemetryRecord::BlockName;

class SharedBlockTest : public PluginFixture {
protected:
    void SetUp() override {
        if (!IsolateTelemetryBlock()) {
            // A skip in SetUp keeps the test body from running, so no test touches a /dev/shm
            // shared with other programs.
            GTEST_SKIP() << "needs a /dev/shm of its own (root)";
        }
    }
    void TearDown() override {
        for (const std::string& violation : game_.Violations()) {
            ADD_FAILURE() << "the plugin broke the game's rules: " << violation;
        }
    }

    std::string RefusedInit() { return PluginFixture::RefusedInit(game_); }

    StandInGame game_;
};

// Lines of /proc/self/fd and /proc/self/maps that name the block or the plugin's library.
struct Held {
    // Every open descriptor is counted, whatever it names, including the one that lists the
    // directory; that one is in both snapshots and cancels out.
    size_t descriptors = 0;
    size_t blockMappings = 0;
    size_t libraryMappings = 0;
    bool operator==(const Held&) const = default;
};

Held Holdings() {
    Held held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++held.descriptors;
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // The comparison adds 0 or 1, so a line of the map counts once.
        held.blockMappings += line.find(TelemetryRecord::BlockName) != std::string::npos;
        held.libraryMappings += line.find("kvrelay-telemetry") != std::string::npos;
    }
    return held;
}

TEST_F(SharedBlockTest, WhatStandsInTheBlocksPlaceIsNamedAndLeftAlone) {
    ASSERT_EQ(mkdir(kBlockPath.c_str(), 0755), 0);
    EXPECT_EQ(RefusedInit(), "cannot make the telemetry block: a directory " + kBlockPath + " is in its place");
    EXPECT_TRUE(std::filesystem::is_directory(kBlockPath));
}

TEST_F(SharedBlockTest, ASymbolicLinkIsNotFollowed) {
    // The target does not exist: an open that followed the link and created the file would make
    // it, and the last check would find it.
    const std::string target = "/dev/shm/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), kBlockPath.c_str()), 0);
    EXPECT_EQ(RefusedInit(), "cannot make the telemetry block: a symbolic link " + kBlockPath + " is in its place");
    EXPECT_TRUE(std::filesystem::is_symlink(kBlockPath));
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Opening a FIFO for reading alone or writing alone normally waits for the other end, which nobody
// opens here, so a plugin that opened it that way would hang the game in init.
TEST_F(SharedBlockTest, AFifoInTheBlocksPlaceNeitherHoldsTheGameNorIsTaken) {
    ASSERT_EQ(mkfifo(kBlockPath.c_str(), 0644), 0);
    EXPECT_EQ(RefusedInit(), "cannot make the telemetry block " + kBlockPath +
                                 ": another kind of object (not a shared-memory block) is in its place");
    EXPECT_TRUE(std::filesystem::is_fifo(kBlockPath));
}

TEST_F(SharedBlockTest, ASystemWithoutSharedMemoryIsSaid) {
    // A /dev of this process's own, without shm in it.
    ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755"), 0) << std::strerror(errno);
    // The message is kept and compared only after the unmount, so the real /dev is back before
    // anything is judged.
    const std::string error = RefusedInit();
    // MNT_DETACH takes the mount out of the tree at once, even if something in it is still open.
    EXPECT_EQ(umount2("/dev", MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_EQ(error, "cannot make the telemetry block " + kBlockPath +
                         ": this system has no shared memory (/dev/shm is missing)");
}

TEST_F(SharedBlockTest, ABlockOfAnotherUserIsNotTakenOver) {
    SharedMemoryBlock theirs(TelemetryRecord::Size, TelemetryRecord::BlockName);
    // With mode 0644 the ordinary user can read root's block but not write it, which is the
    // refusal expected below.
    ASSERT_EQ(chmod(kBlockPath.c_str(), 0644), 0);
    // The game runs as an ordinary user; the block is root's. The library is loaded first, from
    // wherever the build is (a folder the ordinary user may not read).
    Load(game_);
    game_.SetTruck(600.0f);
    // Only the effective user changes. That is enough to lose root's right to pass over file
    // modes, and the real user stays root, so the switch back is allowed.
    ASSERT_EQ(seteuid(65534), 0) << std::strerror(errno);
    // Init is called directly because RefusedInit would also load the library, which has to happen
    // while still root.
    const int32_t result = game_.Init();
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(result, GameSdk::kGenericError);
    const auto errors = PluginLines(game_, GameSdk::kLogError);
    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_EQ(errors[0], "cannot make the telemetry block: no right to write " + kBlockPath + " (another user's?)");
    EXPECT_TRUE(std::filesystem::exists(kBlockPath));
}

TEST_F(SharedBlockTest, AShortBlockLeftByACrashedGameIsGrownAndNotReadyUntilTheGameIs) {
    SharedMemoryBlock left(100, TelemetryRecord::BlockName);
    const std::vector<uint8_t> junk(100, 0xAB);
    ASSERT_TRUE(left.Write(junk.data(), junk.size()));
    Load(game_);
    game_.SetTruck(600.0f);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);
    EXPECT_EQ(std::filesystem::file_size(kBlockPath), TelemetryRecord::Size);
    // After Init alone the header is already there but byte 0, the ready flag, is 0; it becomes 1
    // only after Start and a frame.
    Block block = ReadBlock();
    EXPECT_EQ(block[0], 0);
    EXPECT_TRUE(PluginHeader::IsPresent(block.data()));
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("speed").offset), 0.0f) << "the old bytes are gone";
    game_.Start();
    game_.Frame();
    EXPECT_EQ(ReadBlock()[0], 1);
}

TEST_F(SharedBlockTest, AReadyBlockLeftByACrashedGameSaysNotReadyAtOnce) {
    SharedMemoryBlock left(TelemetryRecord::Size, TelemetryRecord::BlockName);
    // A full-size record with the ready flag and a speed of 30: if Init only reused it, a relay
    // would go on showing a truck that is no longer driven.
    const auto stale = TelemetryRecordBuilder().Ready().Set("speed", 30.0f);
    ASSERT_TRUE(left.Write(stale.Data(), TelemetryRecord::Size));
    Load(game_);
    game_.SetTruck(600.0f);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);
    const Block block = ReadBlock();
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("speed").offset), 0.0f);
}

TEST_F(SharedBlockTest, ASecondGameLeavesTheFirstGamesBlockAloneAndAGameThatCrashedIsTakenOver) {
    // The child plays ats while game_ is the other game, so the header's game field tells which of
    // the two wrote the block.
    auto first = ChildProcess::Start(STAND_IN_GAME_PATH, {KVRELAY_PLUGIN_PATH, "--seconds", "60", "--game", "ats"});
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->WaitForOutput("game running", 20000)) << first->Out() << first->Err();
    const Block before = ReadBlock();
    ASSERT_EQ(before[0], 1);

    EXPECT_EQ(RefusedInit(), "cannot make the telemetry block " + kBlockPath +
                                 ": another game's telemetry plugin is writing it (is a second game running?)");
    const Block after = ReadBlock();
    EXPECT_EQ(after[0], 1) << "the first game's block is untouched";
    EXPECT_EQ(PluginHeader::Read(after.data()).game, PluginHeader::kAts);

    // The first game crashes: its block stays, ready, and nobody writes it any more.
    ASSERT_TRUE(first->Signal(SIGKILL));
    // The child must be gone before the next init, or the plugin could still find it writing.
    first->Wait(20000);
    ASSERT_EQ(ReadBlock()[0], 1);
    // RefusedInit has already loaded the library, so it is unloaded first and the next init starts
    // from a fresh load.
    game_.Unload();
    Load(game_);
    game_.SetTruck(600.0f);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);
    EXPECT_EQ(ReadBlock()[0], 0);
    EXPECT_EQ(PluginHeader::Read(ReadBlock().data()).game, PluginHeader::kEts2);
}

TEST_F(SharedBlockTest, AGameThatClosesRemovesItsBlock) {
    auto game = ChildProcess::Start(STAND_IN_GAME_PATH, {KVRELAY_PLUGIN_PATH, "--seconds", "60"});
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(game->WaitForOutput("game running", 20000)) << game->Out() << game->Err();
    // Unlike SIGKILL, this lets the child close in order: it exits with 0, says so, and the
    // block's name is gone.
    ASSERT_TRUE(game->Signal(SIGTERM));
    const ChildProcess::Result result = game->Wait(20000);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("game closed"), std::string::npos) << result.out;
    EXPECT_FALSE(BlockExists());
}

TEST_F(SharedBlockTest, TheBlockIsReadableByEveryoneWhateverTheUmask) {
    // A file created with 0644 under this umask would get 0600 (0644 without 077), so the mode
    // below shows that the umask did not decide it.
    const mode_t old = umask(077);
    StartDriving(game_);
    // The umask belongs to the whole process. A fatal failure in StartDriving returns only from
    // that function, so this line is still reached.
    umask(old);
    struct stat info;
    ASSERT_EQ(stat(kBlockPath.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission and special bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_size, static_cast<off_t>(TelemetryRecord::Size));
}

TEST_F(SharedBlockTest, ShutdownRemovesOnlyItsOwnBlock) {
    StartDriving(game_);
    // Someone removes the block by hand and makes another of that name.
    ASSERT_EQ(unlink(kBlockPath.c_str()), 0);
    SharedMemoryBlock other(TelemetryRecord::Size, TelemetryRecord::BlockName);
    game_.Frame();
    game_.Shutdown();
    EXPECT_TRUE(std::filesystem::exists(kBlockPath));
}

TEST_F(SharedBlockTest, CyclesAndReloadsLeaveNoDescriptorOrMapping) {
    // Taken before the library is loaded and compared after CycleAndReload has unloaded it, so the
    // library's own mappings must be gone too.
    const Held before = Holdings();
    CycleAndReload(game_);
    EXPECT_EQ(Holdings(), before);
    // Together with the equality above, this means that no mapping of the block is left at the end
    // either.
    EXPECT_EQ(before.blockMappings, 0u);
}

}  // namespace
}  // namespace Quibs::Testing
