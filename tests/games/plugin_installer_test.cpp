/*
 * Drives PluginInstaller through both of its jobs, Install and Remove, on game folders in a
 * temporary directory. Shipped lays out the plugin files as if they came with the relay and lets
 * ShippedPlugins find them; GameSearch::InFolders supplies the games; the Outcome is then checked
 * for its exit status and for phrases in its report, and the disk for what was written or left.
 * Install needs both inputs, Remove the search result alone. Most expectations compare file
 * contents with Built(), the plugin this build produced.
 */
#include "games/plugin_installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "games/utf8_path.h"
#include "kvrelay_version.h"
#include "support/file_text.h"
#include "support/plugin_versions.h"
#include "support/steam_layout.h"
#include "support/temp_dir.h"

// Putting the built plugin into game folders of the test's own and taking it out again: what is
// written where, what is left alone, what is said, and the exit status.

namespace {

namespace fs = std::filesystem;
using Quibs::Testing::ReadText;
using Quibs::Testing::SteamLayout;
using Quibs::Testing::TempDir;
using Quibs::Testing::WriteText;

// The tests rely on the order of kGameBuilds: the Linux build with its .so first, then the Windows
// build with its .dll.
const GameBuild& kLinux = kGameBuilds[0];
const GameBuild& kWindows = kGameBuilds[1];

std::string Built() { return ReadText(KVRELAY_PLUGIN_PATH); }

// What came with the relay: the .deb's two files, or a Linux build's .so alone (the built plugin's
// bytes are kvrelay's plugin by content, whatever the file's name).
ShippedPlugins Shipped(const TempDir& dir, bool withDll) {
    // ShippedPlugins::Find starts from the path of the program and looks in folders near it, so
    // the plugin has to lie where that leads. For usr/bin/kvrelay this is usr/lib/kvrelay, and for
    // build/kvrelay/kvrelay it is build/plugin. The program file itself is not created.
    const std::string lib = dir.Path(withDll ? "usr/lib/kvrelay" : "build/plugin");
    fs::create_directories(fs::u8path(lib));
    WriteText(lib + "/" + kLinux.PluginFileName(), Built());
    if (withDll) WriteText(lib + "/" + kWindows.PluginFileName(), Built());
    return ShippedPlugins::Find(PathFromUtf8(dir.Path(withDll ? "usr/bin/kvrelay" : "build/kvrelay/kvrelay")),
                                KVRELAY_VERSION);
}

// A path as the reports print it, in quotes and through the same conversions, so that phrases with
// paths can be compared as text.
std::string Shown(const std::string& path) { return "\"" + Utf8Text(PathFromUtf8(path)) + "\""; }

// Looks for each phrase on its own: neither their order nor other text in the report matters. An
// empty list would pass without checking the report.
void ExpectSaid(const std::string& report, const std::vector<std::string>& phrases) {
    for (const std::string& phrase : phrases)
        EXPECT_NE(report.find(phrase), std::string::npos) << phrase << "\n" << report;
}

TEST(PluginInstallerTest, InstallingIntoOneGame) {
    // The game's path is known only once the loop has made its temporary folder, so before, said
    // and after are functions that receive it. They run in that order around the installation:
    // before prepares the disk, said gives the phrases expected in the report, after looks at the
    // disk again.
    struct Case {
        const char* what;
        std::vector<std::string> builds;  // the game's bin folders
        bool shipsDll;
        std::function<void(const std::string& game)> before;
        int exitStatus;
        std::function<std::vector<std::string>(const std::string& game)> said;
        std::function<void(const std::string& game)> after;
    };
    const std::string so = kLinux.PluginFileName();
    // Where the plugin belongs inside a game, for each build. The cases capture these two and put
    // by reference, which holds because the table is used within this test.
    const auto linuxPlugin = [](const std::string& game) { return SteamLayout::PluginPath(game, kLinux); };
    const auto windowsPlugin = [](const std::string& game) { return SteamLayout::PluginPath(game, kWindows); };
    // A fresh game folder has no plugins folder, so the parent has to be made before the file can
    // be written.
    const auto put = [](const std::string& path, const std::string& bytes) {
        SteamLayout::MakeParent(path);
        WriteText(path, bytes);
    };
    const auto nothing = [](const std::string&) {};
    // The exit status is 0 when the plugin ends up in place for at least one build, even if
    // another build had to be skipped, and 1 when it ends up nowhere. What is not kvrelay's, be it
    // a file or a folder, must still be there afterwards.
    const Case cases[] = {
        {"a game without a plugins folder",
         {"linux_x64"},
         false,
         nothing,
         0,
         [&](const std::string& game) {
             return std::vector<std::string>{
                 "Made the plugins folder and installed the plugin for the game's Linux "
                 "version: " +
                 Shown(linuxPlugin(game)) + " (version " KVRELAY_VERSION ")."};
         },
         [&](const std::string& game) { EXPECT_EQ(ReadText(linuxPlugin(game)), Built()); }},
        {"an older version of ours",
         {"linux_x64"},
         false,
         [&](const std::string& game) { put(linuxPlugin(game), Quibs::Testing::WithPluginVersion(Built(), "2.4.8")); },
         0,
         [&](const std::string& game) {
             // The old version in the message can come only from the file on disk, into which
             // before wrote 2.4.8.
             return std::vector<std::string>{
                 "Updated the plugin for the game's Linux version from version 2.4.8 to " KVRELAY_VERSION ": " +
                 Shown(linuxPlugin(game)) + "."};
         },
         [&](const std::string& game) { EXPECT_EQ(ReadText(linuxPlugin(game)), Built()); }},
        {"this version of ours, another build of it",
         {"linux_x64"},
         false,
         [&](const std::string& game) { put(linuxPlugin(game), Built() + "another build"); },
         0,
         [&](const std::string&) {
             return std::vector<std::string>{
                 "Replaced the plugin for the game's Linux version with this kvrelay's own "
                 "copy of version " KVRELAY_VERSION};
         },
         [&](const std::string& game) { EXPECT_EQ(ReadText(linuxPlugin(game)), Built()); }},
        {"another program's file of the plugin's name",
         {"linux_x64"},
         false,
         [&](const std::string& game) { put(linuxPlugin(game), "another program's plugin"); },
         1,
         [&](const std::string& game) {
             // The file has the right name but lacks the identity, and content decides.
             // Overwriting it would destroy another program's plugin, so the player is told to
             // move it.
             return std::vector<std::string>{"Left " + Shown(linuxPlugin(game)) +
                                             " alone: it is not kvrelay's plugin but another program's file of the "
                                             "same name. Move it out of the plugins folder, then run kvrelay "
                                             "--install-plugin again."};
         },
         [&](const std::string& game) { EXPECT_EQ(ReadText(linuxPlugin(game)), "another program's plugin"); }},
        {"a folder of the plugin's name",
         {"linux_x64"},
         false,
         [&](const std::string& game) { fs::create_directories(fs::u8path(linuxPlugin(game))); },
         1,
         [&](const std::string& game) {
             return std::vector<std::string>{"Left " + Shown(linuxPlugin(game)) + " alone: it is a folder"};
         },
         [&](const std::string& game) { EXPECT_TRUE(fs::is_directory(fs::u8path(linuxPlugin(game)))); }},
        {"a file where the plugins folder goes",
         {"linux_x64"},
         false,
         [&](const std::string& game) { WriteText(game + "/bin/linux_x64/plugins", "a file"); },
         1,
         [&](const std::string& game) {
             // Here the obstacle is one level higher, at the plugins folder, so the message names
             // that path and not the plugin's.
             return std::vector<std::string>{"Could not install the plugin for the game's Linux version: " +
                                             Shown(game + "/bin/linux_x64/plugins") +
                                             " is a file, not a folder. Move it away, then run kvrelay "
                                             "--install-plugin again."};
         },
         [&](const std::string& game) { EXPECT_EQ(ReadText(game + "/bin/linux_x64/plugins"), "a file"); }},
        {"the Windows version (under Proton) with the DLL shipped",
         {"win_x64"},
         true,
         nothing,
         0,
         [&](const std::string& game) {
             // The phrase begins in lower case because the line starts with the words about making
             // the plugins folder, as in the first case.
             return std::vector<std::string>{"installed the plugin for the game's Windows version: " +
                                             Shown(windowsPlugin(game))};
         },
         [&](const std::string& game) {
             EXPECT_EQ(ReadText(windowsPlugin(game)), Built());
             EXPECT_FALSE(fs::exists(fs::u8path(game + "/bin/linux_x64"))) << "no folder for a build not there";
         }},
        {"the Windows version without the DLL shipped",
         {"win_x64"},
         false,
         nothing,
         1,
         [&](const std::string& game) {
             // The report also has to name the folder where the DLL would go, although that folder
             // is not made: with nothing to put into it, the game is left as it was.
             return std::vector<std::string>{
                 "Did not install the plugin for the game's Windows version: this kvrelay "
                 "came without kvrelay-telemetry.dll.",
                 Shown(game + "/bin/win_x64/plugins")};
         },
         [&](const std::string& game) { EXPECT_FALSE(fs::exists(fs::u8path(game + "/bin/win_x64/plugins"))); }},
        {"both versions, only the .so shipped",
         {"linux_x64", "win_x64"},
         false,
         nothing,
         0,
         [&](const std::string&) {
             // One build served and one skipped: both are reported, and the status stays 0.
             return std::vector<std::string>{"installed the plugin for the game's Linux version",
                                             "came without kvrelay-telemetry.dll"};
         },
         [&](const std::string& game) { EXPECT_EQ(ReadText(linuxPlugin(game)), Built()); }},
        {"a folder that holds neither build",
         {},
         true,
         nothing,
         1,
         [&](const std::string&) {
             // The DLL and the .so are both shipped here, so the game folder is the sole reason
             // for the failure. No bin folder may be made to hold them.
             return std::vector<std::string>{"This folder holds neither bin/linux_x64 nor bin/win_x64"};
         },
         [&](const std::string& game) { EXPECT_FALSE(fs::exists(fs::u8path(game + "/bin"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string game = dir.Path("Euro Truck Simulator 2");
        SteamLayout::MakeGameFolder(game, kTruckGames[0], c.builds);
        // Has to come after MakeGameFolder, which builds the game the preparation writes into, and
        // before Install, which must meet the result.
        c.before(game);
        // The game and the shipped files share one temporary directory but lie in separate folders
        // of it, so installing cannot be mistaken for the shipped copy being there.
        const PluginInstaller::Outcome outcome =
            PluginInstaller::Install(Shipped(dir, c.shipsDll), GameSearch::InFolders({game}));
        EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.report;
        ExpectSaid(outcome.report, c.said(game));
        // Without a build there is no program either to tell which game the folder holds.
        ExpectSaid(outcome.report, {(c.builds.empty() ? "The game" : "Euro Truck Simulator 2") + std::string(", in ") +
                                    Shown(game) + ":\n"});
        // What to expect at the next start of the game is told after a success. The folder of
        // game.log.txt is named after the game, so the phrase also checks that the right one was
        // filled in.
        if (c.exitStatus == 0) {
            ExpectSaid(outcome.report, {"Request to use advanced SDK features detected",
                                        "game.log.txt (in \"Documents\\Euro Truck Simulator 2\" on Windows, in "
                                        "\"~/.local/share/Euro Truck Simulator 2\" for the Linux version), then has "
                                        "the line \"loading 'kvrelay-telemetry'\"."});
        }
        // Last, so that the check sees the disk as the installer left it.
        c.after(game);
    }
}

// The second run finds the plugin in place, byte for byte, and writes nothing: the file keeps its
// time, the folder its entries; the plugins folder's other files are never touched.
TEST(PluginInstallerTest, InstallingTwiceChangesNothingTheSecondTime) {
    // Both builds are covered, with the DLL shipped, so neither file may be rewritten by the
    // second run.
    TempDir dir;
    const std::string game = dir.Path("ATS");
    SteamLayout::MakeGameFolder(game, kTruckGames[1], {"linux_x64", "win_x64"});
    const std::string plugins = game + "/bin/linux_x64/plugins";
    fs::create_directories(fs::u8path(plugins));
    // Two neighbours, one with an unrelated name and one whose name merely begins like the
    // plugin's. Matching by the start of a name would wrongly take in the second.
    WriteText(plugins + "/another-plugin.so", "another");
    WriteText(plugins + "/kvrelay-telemetry.so.old", "a player's copy");
    const ShippedPlugins shipped = Shipped(dir, true);
    // One search result serves both runs, so what the second run does differently has to come from
    // the files it finds on disk.
    const GameSearch::Result search = GameSearch::InFolders({game});

    const PluginInstaller::Outcome first = PluginInstaller::Install(shipped, search);
    ASSERT_EQ(first.exitStatus, 0) << first.report;
    const fs::path so = PathFromUtf8(SteamLayout::PluginPath(game, kLinux));
    const fs::path dll = PathFromUtf8(SteamLayout::PluginPath(game, kWindows));
    // A time well before the run, so that a rewrite could not keep it by chance.
    const fs::file_time_type then = fs::last_write_time(so) - std::chrono::hours(1);
    // Set after the first run and before the second: the time checks below mean something only if
    // the old time is what the second run starts from.
    fs::last_write_time(so, then);
    fs::last_write_time(dll, then);

    const PluginInstaller::Outcome second = PluginInstaller::Install(shipped, search);
    EXPECT_EQ(second.exitStatus, 0) << second.report;
    ExpectSaid(second.report, {"The plugin for the game's Linux version is already installed: " +
                                   Shown(SteamLayout::PluginPath(game, kLinux)) +
                                   " (version " KVRELAY_VERSION "). Nothing was changed.",
                               "The plugin for the game's Windows version is already installed"});
    // The search minds case, so "already installed" does not match, while a line that begins with
    // "Installed" would.
    EXPECT_EQ(second.report.find("Installed"), std::string::npos) << second.report;
    EXPECT_EQ(fs::last_write_time(so), then);
    EXPECT_EQ(fs::last_write_time(dll), then);
    EXPECT_EQ(ReadText(Utf8Text(so)), Built());
    // The three are the two neighbours and the plugin. A leftover from writing the plugin would
    // make a fourth.
    EXPECT_EQ(Quibs::Testing::EntryCount(plugins), 3u) << "no temporary file left";
    EXPECT_EQ(ReadText(plugins + "/another-plugin.so"), "another");
    EXPECT_EQ(ReadText(plugins + "/kvrelay-telemetry.so.old"), "a player's copy");
}

// Removing takes out kvrelay's plugin files of any version, in every build's folder, and nothing
// else; a second run finds nothing to remove.
TEST(PluginInstallerTest, RemovingTakesOutOnlyKvrelaysFiles) {
    TempDir dir;
    const std::string ours = dir.Path("ours");
    const std::string theirs = dir.Path("theirs");
    // Two games: one with kvrelay's plugin in both builds, the other with a foreign file of the
    // plugin's name. Both go through a single Remove, so one game's outcome must not spill over
    // into the other's.
    SteamLayout::MakeGameFolder(ours, kTruckGames[0], {"linux_x64", "win_x64"});
    SteamLayout::MakeGameFolder(theirs, kTruckGames[1], {"linux_x64"});
    for (const std::string& path : {SteamLayout::PluginPath(ours, kLinux), SteamLayout::PluginPath(ours, kWindows),
                                    SteamLayout::PluginPath(theirs, kLinux)}) {
        // The plugins folders have to exist before the files below can be written into them.
        SteamLayout::MakeParent(path);
    }
    // An older version on the Linux side and the current one on the Windows side: removal goes by
    // the identity, and the version serves the report.
    WriteText(SteamLayout::PluginPath(ours, kLinux), Quibs::Testing::WithPluginVersion(Built(), "2.4.8"));
    WriteText(SteamLayout::PluginPath(ours, kWindows), Built());
    WriteText(ours + "/bin/linux_x64/plugins/another-plugin.so", "another");
    WriteText(SteamLayout::PluginPath(theirs, kLinux), "another program's plugin");
    const GameSearch::Result search = GameSearch::InFolders({ours, theirs});

    // Takes no shipped plugins: whether a file is kvrelay's is read from the file itself, so
    // removing does not depend on what came with the relay.
    const PluginInstaller::Outcome removed = PluginInstaller::Remove(search);
    // Leaving the other program's file alone is not a failure of the removal.
    EXPECT_EQ(removed.exitStatus, 0) << removed.report;
    ExpectSaid(removed.report,
               {"Removed kvrelay's plugin " + Shown(SteamLayout::PluginPath(ours, kLinux)) + " (version 2.4.8).",
                "Removed kvrelay's plugin " + Shown(SteamLayout::PluginPath(ours, kWindows)) +
                    " (version " KVRELAY_VERSION ").",
                "Left " + Shown(SteamLayout::PluginPath(theirs, kLinux)) +
                    " alone: it is not kvrelay's plugin but another program's file of the same name."});
    EXPECT_FALSE(fs::exists(fs::u8path(SteamLayout::PluginPath(ours, kLinux))));
    EXPECT_FALSE(fs::exists(fs::u8path(SteamLayout::PluginPath(ours, kWindows))));
    EXPECT_EQ(ReadText(ours + "/bin/linux_x64/plugins/another-plugin.so"), "another");
    EXPECT_TRUE(fs::is_directory(fs::u8path(ours + "/bin/win_x64/plugins"))) << "the folder stays";
    EXPECT_EQ(ReadText(SteamLayout::PluginPath(theirs, kLinux)), "another program's plugin");

    // The same search result still names the game although its plugin files are gone, so the
    // second run has to look at the disk again.
    const PluginInstaller::Outcome again = PluginInstaller::Remove(search);
    EXPECT_EQ(again.exitStatus, 0) << again.report;
    // The phrase runs from the heading through the line below it, so nothing may stand between the
    // two for this game. The other plugin in that folder is not mentioned as an obstacle.
    ExpectSaid(again.report, {"Euro Truck Simulator 2, in " + Shown(ours) +
                              ":\n  kvrelay's plugin is not installed here; nothing was removed.\n"});
}

// Nothing to work on: no game found, no plugin with the relay. Exit status 1, and what to do.
TEST(PluginInstallerTest, WithoutAGameOrAPluginNothingIsDone) {
    TempDir dir;
    // Filled in by hand rather than searched for, so the outcome does not depend on a Steam
    // installed on the machine that runs the test. It has a folder that was looked in but no
    // games, which separates it from the empty Result of the next case.
    GameSearch::Result none;
    none.steamFolders = {PathFromUtf8(dir.Path("Steam"))};
    // The advice for installing; when removing, the command in it has to be --remove-plugin, which
    // the last case checks.
    const std::string hint =
        "If the game is installed elsewhere, name its folder, the one that holds its bin folder:\n"
        "  kvrelay --install-plugin --game-dir \"<the game's folder>\"\n";
    struct Case {
        const char* what;
        bool remove;
        std::function<GameSearch::Result()> search;
        std::vector<std::string> said;
    };
    // Three reasons for having no game, told apart in the report: Steam was there without the
    // games, there was no Steam, or the folder named by hand was missing. In the last of these the
    // search's own failure text must reach the report.
    const Case cases[] = {
        {"no game through Steam",
         false,
         [&] { return none; },
         {"Found neither Euro Truck Simulator 2 nor American Truck Simulator through Steam (looked in " +
          Shown(dir.Path("Steam")) + " and the libraries Steam lists there). " + hint}},
        {"no Steam", false, [] { return GameSearch::Result(); }, {"through Steam: no Steam folder was found. " + hint}},
        {"a folder named by hand that is not there",
         false,
         [&] { return GameSearch::InFolders({dir.Path("missing")}); },
         {"The folder " + Shown(dir.Path("missing")) +
          " given with --game-dir is not there.\nNo game folder to work on."}},
        {"removing without a game",
         true,
         [] { return GameSearch::Result(); },
         {"no Steam folder was found. If the game is installed elsewhere", "kvrelay --remove-plugin --game-dir"}},
    };
    // The plugin is there, so a failure in the loop can come only from the missing game.
    const ShippedPlugins shipped = Shipped(dir, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PluginInstaller::Outcome outcome =
            c.remove ? PluginInstaller::Remove(c.search()) : PluginInstaller::Install(shipped, c.search());
        EXPECT_EQ(outcome.exitStatus, 1);
        ExpectSaid(outcome.report, c.said);
    }

    // Now the other way round: the game is there and can take the plugin, but nothing was shipped.
    const std::string game = dir.Path("ETS2");
    SteamLayout::MakeGameFolder(game, kTruckGames[0], {"linux_x64"});
    // No folder named elsewhere exists. From elsewhere/bin/kvrelay the places looked in are the
    // program's own folder, then lib/kvrelay and plugin beside that folder, and the report has to
    // list them in this order.
    const PluginInstaller::Outcome noPlugin =
        PluginInstaller::Install(ShippedPlugins::Find(PathFromUtf8(dir.Path("elsewhere/bin/kvrelay")), KVRELAY_VERSION),
                                 GameSearch::InFolders({game}));
    EXPECT_EQ(noPlugin.exitStatus, 1);
    ExpectSaid(noPlugin.report,
               {"The game plugin that comes with kvrelay (kvrelay-telemetry.so, kvrelay-telemetry.dll) "
                "was not found in " +
                Shown(dir.Path("elsewhere/bin")) + ", " + Shown(dir.Path("elsewhere/lib/kvrelay")) + ", " +
                Shown(dir.Path("elsewhere/plugin")) + ". Install kvrelay again"});
    // The missing plugin has to be noticed before the game is touched, or an empty plugins folder
    // would be left behind.
    EXPECT_FALSE(fs::exists(fs::u8path(game + "/bin/linux_x64/plugins")));
}

}  // namespace
