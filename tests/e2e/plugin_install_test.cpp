// End-to-end tests of the built relay's --install-plugin and --remove-plugin on Linux: the real
// program, with HOME pointed at a home folder of the test's own that holds Steam folders and game
// folders laid out as Steam lays them out, and the built plugin as what came with the relay (the
// build folder's, or a copy of the .deb's layout). Never a real Steam or game. Each case runs,
// where the system allows, in a network and mount namespace of its own, in which --check binds
// its ports and a folder can be made read-only.

#include <stdlib.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "games/game_build.h"
#include "games/truck_game.h"
#include "kvrelay_version.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/plugin_versions.h"
#include "support/process_isolation.h"
#include "support/steam_layout.h"
#include "support/temp_dir.h"

namespace Quibs::Testing {
namespace {

namespace fs = std::filesystem;

const std::string kRelayProgram = std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay";
const GameBuild& kLinux = kGameBuilds[0];
const GameBuild& kWindows = kGameBuilds[1];
const TruckGame& kEts2 = kTruckGames[0];
const TruckGame& kAts = kTruckGames[1];

std::string Built() { return ReadText(KVRELAY_PLUGIN_PATH); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PluginInstallTest : public ::testing::Test {
protected:
    void SetUp() override { isolated_ = IsolateNetworkAndSharedMemory(); }

    // The program run as a player runs it, with the test's home as HOME.
    ChildProcess::Result Run(const std::vector<std::string>& arguments, const std::string& program = kRelayProgram) {
        const char* old = ::getenv("HOME");
        const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("HOME", home_.Path().c_str(), 1);
        ChildProcess::Result result = ChildProcess::Run(program, arguments, 30000);
        if (saved) {
            ::setenv("HOME", saved->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    std::string Native() const { return home_.Path(".local/share/Steam"); }

    TempDir home_;
    bool isolated_ = false;
};

// Two libraries with a game in the second, and Flatpak's Steam with the other game; ~/.steam/steam
// leads to the native folder again. Installed once, then a second run changes nothing, then the
// check sees the plugin in both games.
TEST_F(PluginInstallTest, InstallsIntoEachGameFoundThroughSteamAndASecondRunChangesNothing) {
    SteamLayout::WriteLibraryFolders(Native() + "/steamapps/libraryfolders.vdf", {Native(), home_.Path("Games")});
    const std::string ets2 = SteamLayout::AddGame(home_.Path("Games"), kEts2);
    const std::string ats =
        SteamLayout::AddGame(home_.Path(".var/app/com.valvesoftware.Steam/.local/share/Steam"), kAts);
    fs::create_directories(home_.Path(".steam"));
    fs::create_directory_symlink(Native(), home_.Path(".steam/steam"));

    const ChildProcess::Result first = Run({"--install-plugin"});
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_TRUE(first.err.empty()) << first.err;
    for (const std::string& part : std::vector<std::string>{
             "kvrelay's game plugin, version " KVRELAY_VERSION ", from \"" + std::string(KVRELAY_BINARY_DIR) +
                 "/plugin\".",
             "Euro Truck Simulator 2, in \"" + ets2 + "\" (Steam library \"" + home_.Path("Games") + "\"):\n",
             "  Made the plugins folder and installed the plugin for the game's Linux version: \"" +
                 SteamLayout::PluginPath(ets2, kLinux) + "\" (version " KVRELAY_VERSION ").\n",
             "American Truck Simulator, in \"" + ats + "\"",
             "\"Request to use advanced SDK features detected\": press OK", "\"loading 'kvrelay-telemetry'\""}) {
        EXPECT_TRUE(Has(first.out, part)) << part << "\nin:\n" << first.out;
    }
    EXPECT_EQ(ReadText(SteamLayout::PluginPath(ets2, kLinux)), Built());
    EXPECT_EQ(ReadText(SteamLayout::PluginPath(ats, kLinux)), Built());
    EXPECT_EQ(EntryCount(home_.Path("Games/steamapps/common")), 1u) << "each game once";

    const fs::path plugin = SteamLayout::PluginPath(ets2, kLinux);
    const fs::file_time_type then = fs::last_write_time(plugin) - std::chrono::hours(1);
    fs::last_write_time(plugin, then);
    const ChildProcess::Result second = Run({"--install-plugin"});
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_TRUE(Has(second.out, "The plugin for the game's Linux version is already installed: \"" +
                                    SteamLayout::PluginPath(ets2, kLinux) +
                                    "\" (version " KVRELAY_VERSION "). Nothing was changed."))
        << second.out;
    EXPECT_FALSE(Has(second.out, "Installed") || Has(second.out, "Updated")) << second.out;
    EXPECT_EQ(fs::last_write_time(plugin), then);
    EXPECT_EQ(ReadText(plugin), Built());
    EXPECT_EQ(EntryCount(ets2 + "/bin/linux_x64/plugins"), 1u);

    if (!isolated_) GTEST_SKIP() << "no network of its own for --check's ports";
    const ChildProcess::Result check = Run({"--check"});
    for (const std::string& game : {std::string("Euro Truck Simulator 2"), std::string("American Truck Simulator")}) {
        EXPECT_TRUE(Has(check.out, "\nok: " + game +
                                       ": kvrelay's plugin " KVRELAY_VERSION
                                       " is installed for the game's Linux version: \""))
            << check.out;
    }
}

// The .deb's layout brings the Windows DLL too: a game under Proton (its Windows version) gets the
// DLL, a native one the .so; an older plugin of ours is updated, another program's file of the
// plugin's name is left alone and makes the run fail; removing takes out ours and nothing else.
TEST_F(PluginInstallTest, TheDebsPluginsUpdatedLeftAloneAndRemoved) {
    const std::string usr = home_.Path("usr");
    fs::create_directories(usr + "/bin");
    fs::create_directories(usr + "/lib/kvrelay");
    fs::copy_file(kRelayProgram, usr + "/bin/kvrelay");
    WriteText(usr + "/lib/kvrelay/" + kLinux.PluginFileName(), Built());
    WriteText(usr + "/lib/kvrelay/" + kWindows.PluginFileName(), Built());  // ours by its content, as the DLL is

    const std::string proton = SteamLayout::AddGame(Native(), kEts2, {"win_x64"});
    const std::string native = SteamLayout::AddGame(Native(), kAts, {"linux_x64"});
    SteamLayout::MakeParent(SteamLayout::PluginPath(proton, kWindows));
    WriteText(SteamLayout::PluginPath(proton, kWindows), WithPluginVersion(Built(), "2.4.8"));
    SteamLayout::MakeParent(SteamLayout::PluginPath(native, kLinux));
    WriteText(SteamLayout::PluginPath(native, kLinux), "another program's plugin");
    WriteText(native + "/bin/linux_x64/plugins/another.so", "another");

    const ChildProcess::Result install = Run({"--install-plugin"}, usr + "/bin/kvrelay");
    EXPECT_EQ(install.exitCode, 1) << install.out;
    EXPECT_TRUE(Has(install.out, "from \"" + usr + "/lib/kvrelay\".")) << install.out;
    EXPECT_TRUE(
        Has(install.out, "  Updated the plugin for the game's Windows version from version 2.4.8 to " KVRELAY_VERSION
                         ": \"" +
                             SteamLayout::PluginPath(proton, kWindows) + "\".\n"))
        << install.out;
    EXPECT_TRUE(Has(install.out, "  Left \"" + SteamLayout::PluginPath(native, kLinux) +
                                     "\" alone: it is not kvrelay's plugin but another program's file of the same "
                                     "name. Move it out of the plugins folder, then run kvrelay --install-plugin "
                                     "again.\n"))
        << install.out;
    EXPECT_EQ(ReadText(SteamLayout::PluginPath(proton, kWindows)), Built());
    EXPECT_EQ(ReadText(SteamLayout::PluginPath(native, kLinux)), "another program's plugin");
    EXPECT_FALSE(fs::exists(proton + "/bin/linux_x64")) << "nothing for a build the game does not have";

    const ChildProcess::Result removed = Run({"--remove-plugin"}, usr + "/bin/kvrelay");
    EXPECT_EQ(removed.exitCode, 0) << removed.out;
    EXPECT_TRUE(Has(removed.out, "  Removed kvrelay's plugin \"" + SteamLayout::PluginPath(proton, kWindows) +
                                     "\" (version " KVRELAY_VERSION ").\n"))
        << removed.out;
    EXPECT_FALSE(fs::exists(SteamLayout::PluginPath(proton, kWindows)));
    EXPECT_EQ(ReadText(SteamLayout::PluginPath(native, kLinux)), "another program's plugin");
    EXPECT_EQ(ReadText(native + "/bin/linux_x64/plugins/another.so"), "another");
}

// --game-dir names the folders by hand: only they are worked on, not the games Steam has.
TEST_F(PluginInstallTest, FoldersNamedByHandInsteadOfSteam) {
    const std::string steamGame = SteamLayout::AddGame(Native(), kEts2);
    const std::string mine = home_.Path("Spiele/Euro Truck Simulator 2 \xc3\xa9t\xc3\xa9");
    SteamLayout::MakeGameFolder(mine, kEts2, {"linux_x64"});
    const ChildProcess::Result result = Run({"--install-plugin", "--game-dir", mine});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_TRUE(Has(result.out, "Euro Truck Simulator 2, in \"" + mine + "\":\n")) << result.out;
    EXPECT_EQ(ReadText(SteamLayout::PluginPath(mine, kLinux)), Built());
    EXPECT_FALSE(fs::exists(steamGame + "/bin/linux_x64/plugins"));

    const ChildProcess::Result missing = Run({"--install-plugin", "--game-dir", home_.Path("nowhere")});
    EXPECT_EQ(missing.exitCode, 1) << missing.out;
    EXPECT_TRUE(Has(missing.out, "The folder \"" + home_.Path("nowhere") + "\" given with --game-dir is not there."))
        << missing.out;
}

// Nothing to work on, or nothing to work with: status 1 and what to do; a wrong line: status 2.
TEST_F(PluginInstallTest, NoGameNoPluginOrAWrongLine) {
    const ChildProcess::Result noGame = Run({"--install-plugin"});
    EXPECT_EQ(noGame.exitCode, 1);
    EXPECT_TRUE(Has(noGame.out,
                    "Found neither Euro Truck Simulator 2 nor American Truck Simulator through Steam: no "
                    "Steam folder was found. If the game is installed elsewhere, name its folder, the one "
                    "that holds its bin folder:\n  kvrelay --install-plugin --game-dir \""))
        << noGame.out;

    SteamLayout::AddGame(Native(), kEts2);
    fs::create_directories(home_.Path("alone"));
    fs::copy_file(kRelayProgram, home_.Path("alone/kvrelay"));
    const ChildProcess::Result noPlugin = Run({"--install-plugin"}, home_.Path("alone/kvrelay"));
    EXPECT_EQ(noPlugin.exitCode, 1);
    EXPECT_TRUE(Has(noPlugin.out,
                    "The game plugin that comes with kvrelay (kvrelay-telemetry.so, "
                    "kvrelay-telemetry.dll) was not found in \"" +
                        home_.Path("alone") + "\""))
        << noPlugin.out;
    EXPECT_FALSE(fs::exists(Native() + "/steamapps/common/Euro Truck Simulator 2/bin/linux_x64/plugins"));

    const ChildProcess::Result wrong = Run({"--install-plugin", "--remove-plugin"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.err,
              "kvrelay: --install-plugin and --remove-plugin cannot be given together\nTry 'kvrelay --help'.\n");
    EXPECT_TRUE(wrong.out.empty());
}

// A game folder on a read-only mount: the plugins folder cannot be made, which is said; nothing
// is written anywhere, and the other game is served all the same.
TEST_F(PluginInstallTest, AFolderThatCannotBeWrittenIsSaid) {
    if (!isolated_) GTEST_SKIP() << "no mount namespace of its own for a read-only folder";
    const std::string locked = SteamLayout::AddGame(Native(), kEts2);
    const std::string open = SteamLayout::AddGame(Native(), kAts);
    const std::string bin = locked + "/bin/linux_x64";
    ASSERT_EQ(::mount(bin.c_str(), bin.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, bin.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);

    const ChildProcess::Result result = Run({"--install-plugin"});
    ::umount2(bin.c_str(), MNT_DETACH);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_TRUE(Has(result.out, "  Could not make the folder \"" + bin +
                                    "/plugins\" for the plugin for the game's Linux version: the folder is on a drive "
                                    "that cannot be written (Read-only file system).\n"))
        << result.out;
    EXPECT_FALSE(fs::exists(bin + "/plugins"));
    EXPECT_EQ(ReadText(SteamLayout::PluginPath(open, kLinux)), Built());
}

}  // namespace
}  // namespace Quibs::Testing
