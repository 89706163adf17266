/*
 * Runs GameSearch on folder trees built in temporary directories and compares the games, notes and
 * failures it returns. The first test takes the full path: SteamFoldersUnder turns a home folder
 * into a list of Steam folders, and ThroughSteam turns that list into games. The test of broken
 * files hands one Steam folder straight to ThroughSteam, and the last test gives folders to
 * InFolders, which needs no Steam. Table cases share no files: the loops make a new TempDir per
 * case, so a case's lay function has to create what its expectation needs.
 */
#include "games/game_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "games/utf8_path.h"
#include "support/file_text.h"
#include "support/steam_layout.h"
#include "support/temp_dir.h"

// Finding the games in Steam folders laid out as Steam lays them out, in a home folder of the
// test's own: libraries in both formats of libraryfolders.vdf, Flatpak and Snap, links to the
// Steam folder, and Steam files that are broken or point where they must not.

namespace {

namespace fs = std::filesystem;
using Quibs::Testing::SteamLayout;
using Quibs::Testing::TempDir;
using Quibs::Testing::WriteText;

// References into kTruckGames, not copies: FoldersNamedByHand compares these addresses with the
// pointers the search returns, and a copy would have another address. The tests rely on the order
// of the table, with Euro Truck Simulator 2 first.
const TruckGame& kEts2 = kTruckGames[0];
const TruckGame& kAts = kTruckGames[1];

// Relative to the home and written with '/', so that one constant serves both to lay a folder out
// and to build the expected text through At.
const std::string kNative = ".local/share/Steam";
const std::string kFlatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
const std::string kSnap = "snap/steam/common/.local/share/Steam";

// "Euro Truck Simulator 2 at <folder relative to the home>" for each game found.
std::vector<std::string> Found(const GameSearch::Result& result, const TempDir& home) {
    std::vector<std::string> found;
    for (const GameFolder& game : result.games) {
        // lexically_relative works on the text of the paths and asks nothing of the disk. A game
        // reported under lib/./ would differ from the expected lib/, so the comparison also pins
        // how a folder is spelled.
        found.push_back(game.Name() + " at " + Utf8Text(game.folder.lexically_relative(PathFromUtf8(home.Path()))));
    }
    return found;
}

// The expected side of Found, passed through the same two conversions so that both texts are built
// alike.
std::string At(const TruckGame& game, const std::string& relative) {
    return std::string(game.name) + " at " + Utf8Text(PathFromUtf8(relative));
}

// Sound layouts: the games must match in content and in order, and the search must have nothing to
// remark on, so a needless note fails a case just as a missing game does.
TEST(GameSearchTest, GamesInTheLibrariesOfEachSteamFolder) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> lay;
        std::vector<std::string> found;
    };
    // Gives a path and creates nothing. The home is a parameter because it does not exist yet when
    // the table is built; the loop below makes it.
    const auto steam = [](const TempDir& home, const std::string& relative) { return home.Path(relative); };
    const Case cases[] = {
        {"two libraries, the game in the second",
         [&](const TempDir& home) {
             // Steam's own folder is listed first and holds no game: the search has to go on to
             // the second library without a note about the first.
             SteamLayout::WriteLibraryFolders(steam(home, kNative) + "/steamapps/libraryfolders.vdf",
                                              {steam(home, kNative), home.Path("Games/SteamLibrary")});
             SteamLayout::AddGame(home.Path("Games/SteamLibrary"), kEts2);
         },
         {At(kEts2, "Games/SteamLibrary/steamapps/common/Euro Truck Simulator 2")}},
        {"the old format of the list, another installdir",
         [&](const TempDir& home) {
             SteamLayout::WriteLibraryFolders(steam(home, kNative) + "/steamapps/libraryfolders.vdf",
                                              {home.Path("lib")}, true);
             // The installdir is ATS, so the folder has to come from the manifest and not from the
             // game's name.
             SteamLayout::AddGame(home.Path("lib"), kAts, {"win_x64"}, "ATS");
         },
         {At(kAts, "lib/steamapps/common/ATS")}},
        {"both games, one in Steam's own folder, which no list names",
         [&](const TempDir& home) {
             SteamLayout::WriteLibraryFolders(steam(home, kNative) + "/steamapps/libraryfolders.vdf",
                                              {home.Path("lib")});
             SteamLayout::AddGame(home.Path("lib"), kAts);
             SteamLayout::AddGame(steam(home, kNative), kEts2);
         },
         {At(kEts2, kNative + "/steamapps/common/Euro Truck Simulator 2"),
          At(kAts, "lib/steamapps/common/American Truck Simulator")}},
        {"Flatpak's Steam",
         [&](const TempDir& home) { SteamLayout::AddGame(steam(home, kFlatpak), kEts2); },
         {At(kEts2, kFlatpak + "/steamapps/common/Euro Truck Simulator 2")}},
        {"Snap's Steam, its library listed in config/",
         [&](const TempDir& home) {
             // No list is written in steamapps here, so the one in config/ has to be enough on its
             // own.
             SteamLayout::WriteLibraryFolders(steam(home, kSnap) + "/config/libraryfolders.vdf",
                                              {home.Path("snaplib")});
             SteamLayout::AddGame(home.Path("snaplib"), kAts);
         },
         {At(kAts, "snaplib/steamapps/common/American Truck Simulator")}},
        {"a library listed twice, in both lists and written another way",
         [&](const TempDir& home) {
             SteamLayout::WriteLibraryFolders(steam(home, kNative) + "/steamapps/libraryfolders.vdf",
                                              {home.Path("lib"), home.Path("lib/./")});
             // With the two above, this makes three spellings of one folder: lib, lib/./ and
             // x/../lib. No folder x is created, so the last one has to be recognised as lib
             // rather than noted as a library that is not there.
             SteamLayout::WriteLibraryFolders(steam(home, kNative) + "/config/libraryfolders.vdf",
                                              {home.Path("x/../lib")});
             SteamLayout::AddGame(home.Path("lib"), kEts2);
         },
         {At(kEts2, "lib/steamapps/common/Euro Truck Simulator 2")}},
        {"Steam without the games",
         [&](const TempDir& home) {
             SteamLayout::WriteLibraryFolders(steam(home, kNative) + "/steamapps/libraryfolders.vdf",
                                              {steam(home, kNative)});
             SteamLayout::AddGame(steam(home, kNative), kEts2);
             // The game's folder stays and its manifest goes: a folder under common without a
             // manifest is not reported as a game, and no note is made of it.
             fs::remove(fs::u8path(steam(home, kNative) + "/steamapps/appmanifest_227300.acf"));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        c.lay(home);
        const GameSearch::Result result =
            GameSearch::ThroughSteam(GameSearch::SteamFoldersUnder(PathFromUtf8(home.Path())));
        EXPECT_EQ(Found(result, home), c.found);
        // The text after << is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(result.notes.empty()) << result.notes.front();
        EXPECT_TRUE(result.failures.empty());
        ASSERT_FALSE(result.steamFolders.empty());
        // A game found through Steam carries the library it came from; one named by hand has none,
        // as FoldersNamedByHand checks.
        for (const GameFolder& game : result.games) EXPECT_FALSE(game.library.empty());
    }
}

// The native folder, its two other names and the others, in order, each once; a file where a
// folder should be is none. (The registry's folder is looked for by the Windows end-to-end test,
// which writes it: this one never reads a real Steam's.)
TEST(GameSearchTest, SteamFoldersUnderTheHomeEachOnce) {
    TempDir home;
    EXPECT_TRUE(GameSearch::SteamFoldersUnder(PathFromUtf8(home.Path())).empty());
    EXPECT_TRUE(GameSearch::SteamFoldersUnder(fs::path()).empty()) << "no home, no folder";
    for (const std::string& folder : {kNative, kFlatpak}) fs::create_directories(fs::u8path(home.Path(folder)));
    WriteText(home.Path(kSnap), "not a folder");
    fs::create_directories(fs::u8path(home.Path(".steam")));
    // The overload with an error code does not throw where the system refuses links, as Windows
    // may without the right to make them. The test then goes on without links.
    std::error_code linked;
    fs::create_directory_symlink(fs::u8path(home.Path(kNative)), fs::u8path(home.Path(".steam/steam")), linked);
    if (!linked)
        fs::create_directory_symlink(fs::u8path(home.Path(kNative)), fs::u8path(home.Path(".steam/root")), linked);

    const std::vector<fs::path> folders = GameSearch::SteamFoldersUnder(PathFromUtf8(home.Path()));
    // Two in either case: with links, the native folder is reachable by three names and must still
    // count once, and without them it has one name. The assertion also guards the two indexes
    // below.
    ASSERT_EQ(folders.size(), 2u) << (linked ? "" : "(without links: the system made none)");
    // Reported under its own path and not under .steam/steam or .steam/root, since comparing
    // fs::path values does not resolve links.
    EXPECT_EQ(folders[0], PathFromUtf8(home.Path()) / PathFromUtf8(kNative));
    EXPECT_EQ(folders[1], PathFromUtf8(home.Path()) / PathFromUtf8(kFlatpak));

    // The file has to go first: create_directories cannot make a folder where a file of that name
    // stands.
    fs::remove(fs::u8path(home.Path(kSnap)));
    fs::create_directories(fs::u8path(home.Path(kSnap)));
    EXPECT_EQ(GameSearch::SteamFoldersUnder(PathFromUtf8(home.Path())).size(), 3u);
}

// Steam's files are outside input: what they name is looked at only where a game may be, and
// what cannot be read or is left out is said.
TEST(GameSearchTest, BrokenOrHostileSteamFilesAreToldAndLeftOut) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const std::string& steam)> lay;
        std::string note;
    };
    const Case cases[] = {
        {"an installdir that leads out of steamapps/common",
         [](const TempDir& home, const std::string& steam) {
             SteamLayout::MakeGameFolder(home.Path("outside"), kEts2, {"linux_x64"});
             SteamLayout::AddGame(steam, kEts2, {}, "../../../outside");
         },
         "could not be read (its installdir is not one folder name); it was left out"},
        {"a manifest of another app",
         [](const TempDir&, const std::string& steam) {
             SteamLayout::AddGame(steam, kEts2);
             const std::string manifest = steam + "/steamapps/appmanifest_227300.acf";
             std::string text = Quibs::Testing::ReadText(manifest);
             // The file name still says 227300 while the text now says 440, and that disagreement
             // is what must be refused. The 6 is the length of "227300". If the number were not in
             // the text, find would give npos and replace would throw, so the case cannot pass by
             // accident.
             text.replace(text.find("227300"), 6, "440");
             WriteText(manifest, text);
         },
         "could not be read (it is the record of another app); it was left out"},
        {"a manifest without installdir",
         [](const TempDir&, const std::string& steam) {
             // The appid matches the file name, so the missing installdir is the one thing left to
             // refuse.
             WriteText(steam + "/steamapps/appmanifest_270880.acf", "\"AppState\" { \"appid\" \"270880\" }");
         },
         "could not be read (it names no installdir)"},
        {"a manifest cut short",
         [](const TempDir&, const std::string& steam) {
             WriteText(steam + "/steamapps/appmanifest_270880.acf", "\"AppState\"\n{\n\"installdir\" \"Ameri");
         },
         "could not be read (line 3: a quote is not closed)"},
        {"a game still being installed",
         [](const TempDir&, const std::string& steam) {
             SteamLayout::AddGame(steam, kAts);
             // The manifest stays behind without its folder, so the record alone must not yield a
             // game.
             fs::remove_all(fs::u8path(steam + "/steamapps/common/American Truck Simulator"));
         },
         "is not there (is it still being installed?)"},
        {"a library list cut short",
         [](const TempDir&, const std::string& steam) {
             WriteText(steam + "/steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n");
         },
         "could not be read (line 5: the block of \"0\" is not closed): games in the libraries it lists were not "
         "looked for"},
        {"a list of something else",
         [](const TempDir&, const std::string& steam) {
             // Well-formed text with the wrong root: it parses, so the refusal has to come from
             // looking for the block.
             WriteText(steam + "/steamapps/libraryfolders.vdf", "\"AppState\" { }");
         },
         "could not be read (it has no \"libraryfolders\" block)"},
        {"a library that is not a full path",
         [](const TempDir&, const std::string& steam) {
             // A relative path would depend on the folder the program was started in.
             SteamLayout::WriteLibraryFolders(steam + "/steamapps/libraryfolders.vdf", {"SteamLibrary"});
         },
         "names a library that is not a full path; it was not looked in"},
        {"a library on a drive not connected",
         [](const TempDir& home, const std::string& steam) {
             SteamLayout::WriteLibraryFolders(steam + "/steamapps/libraryfolders.vdf", {home.Path("usb/SteamLibrary")});
         },
         "SteamLibrary\" is not there (a drive not connected?)"},
        {"a library that is not UTF-8",
         [](const TempDir&, const std::string& steam) {
             // The bytes ff and fe do not occur in UTF-8. The leading '/' makes the path look full
             // on Linux, so the bytes behind it are what must get it turned down.
             WriteText(steam + "/steamapps/libraryfolders.vdf",
                       "\"libraryfolders\" { \"1\" { \"path\" \"/\xff\xfe\" } }");
         },
         "names a library that is not a full path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        const std::string steam = home.Path(kNative);
        // Made before lay runs, so that the cases can write straight into steamapps.
        fs::create_directories(fs::u8path(steam + "/steamapps"));
        c.lay(home, steam);
        const GameSearch::Result result = GameSearch::ThroughSteam({PathFromUtf8(steam)});
        EXPECT_TRUE(result.games.empty()) << Found(result, home).front();
        // Exactly one: the fault is told once, and the other game's absence adds no note of its
        // own.
        ASSERT_EQ(result.notes.size(), 1u);
        // A part of the note is looked for, because the whole may name paths in the temporary
        // folder, which differ from run to run.
        EXPECT_NE(result.notes[0].find(c.note), std::string::npos) << result.notes[0];
    }
}

// Folders named by hand: each game told by its program; a folder that holds neither is still
// worked on, one that is not there is a failure; the same folder once.
TEST(GameSearchTest, FoldersNamedByHand) {
    TempDir dir;
    SteamLayout::MakeGameFolder(dir.Path("ets2"), kEts2, {"linux_x64"});
    SteamLayout::MakeGameFolder(dir.Path("ats"), kAts, {"win_x64"});
    // It has a build's folder but no game program in it, so the search can work on it without
    // knowing which game it is.
    fs::create_directories(fs::u8path(dir.Path("other/bin/linux_x64")));
    WriteText(dir.Path("a file"), "not a folder");
    // Six folders give three games and two failures; the sixth entry accounted for is
    // ets2/../ets2, which is ets2 again and is dropped without a word.
    const GameSearch::Result result =
        GameSearch::InFolders({dir.Path("ets2"), dir.Path("ats") + "/", dir.Path("other"), dir.Path("missing"),
                               dir.Path("ets2/../ets2"), dir.Path("a file")});
    ASSERT_EQ(result.games.size(), 3u);
    EXPECT_EQ(result.games[0].game, &kEts2);
    EXPECT_EQ(result.games[1].game, &kAts);
    // The pointer is null for a folder whose game is unknown, so code that uses it has to check.
    // Name() copes and gives a general name.
    EXPECT_EQ(result.games[2].game, nullptr);
    EXPECT_EQ(result.games[2].Name(), "The game");
    EXPECT_TRUE(GameSearch::Same(result.games[1].folder, PathFromUtf8(dir.Path("ats"))));
    // Compared as text as well, since this is the form in which a folder is shown.
    EXPECT_EQ(Utf8Text(result.games[1].folder), Utf8Text(PathFromUtf8(dir.Path("ats")))) << "without the separator";
    for (const GameFolder& game : result.games) EXPECT_TRUE(game.library.empty());
    ASSERT_EQ(result.failures.size(), 2u);
    // Failures keep the order in which the folders were given, and a path that is missing is
    // worded differently from one that is a file.
    EXPECT_EQ(result.failures[0],
              "The folder \"" + Utf8Text(PathFromUtf8(dir.Path("missing"))) + "\" given with --game-dir is not there.");
    EXPECT_EQ(result.failures[1],
              "\"" + Utf8Text(PathFromUtf8(dir.Path("a file"))) + "\", given with --game-dir, is not a folder.");
    EXPECT_TRUE(result.notes.empty());
    EXPECT_TRUE(result.steamFolders.empty());
}

}  // namespace
