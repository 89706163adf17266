/*
 * Finds installed games through Steam or in folders named by hand, and gathers what went wrong as
 * sentences for the user. OnThisComputer picks the way: named folders go to InFolders; otherwise
 * the Steam folders from the home folder and the registry go to ThroughSteam, which builds a list
 * of libraries and looks in each for the games' records. Folders are compared on the disk and not
 * by spelling, so links and repeats give one entry. File system queries take an error_code, so a
 * folder that cannot be examined counts as absent instead of throwing.
 */
#include "games/game_search.h"

#include <optional>
#include <system_error>

#include "games/file_bytes.h"
#include "games/game_build.h"
#include "games/key_values.h"
#include "games/utf8_path.h"
#include "platform/known_folders.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

// Steam's folders under the home folder: the native one and the two names it is also reached by,
// then Flatpak's and Snap's.
constexpr const char* kHomeSteamFolders[] = {
    ".local/share/Steam",
    ".steam/steam",
    ".steam/root",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
    "snap/steam/common/.local/share/Steam",
};

// Where Steam's installer records its folder, 32-bit view first (Steam is a 32-bit program).
constexpr const char* kSteamRegistryKeys[] = {"SOFTWARE\\Wow6432Node\\Valve\\Steam", "SOFTWARE\\Valve\\Steam"};
constexpr const char* kSteamRegistryValue = "InstallPath";

// Steam's records are small; a larger file is not one.
constexpr size_t kMaxManifestSize = 1u << 20;

bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Looks at a link itself, not at its target: a dangling link exists here, so it is reported as
// unreadable instead of being passed over as absent.
bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// pathOf picks the path out of an item, so that one search serves both plain paths and GameFolder
// entries.
template <typename T, typename Path>
bool Contains(const std::vector<T>& items, const fs::path& path, Path pathOf) {
    for (const T& item : items) {
        if (GameSearch::Same(pathOf(item), path)) return true;
    }
    return false;
}

bool ContainsPath(const std::vector<fs::path>& paths, const fs::path& path) {
    return Contains(paths, path, [](const fs::path& p) -> const fs::path& { return p; });
}

std::string Quoted(const fs::path& path) { return "\"" + Utf8Text(path) + "\""; }

// A path from Steam's files, when it is one to look in: well-formed UTF-8 and a full path.
std::optional<fs::path> LibraryPath(const std::string& text) {
    // A relative path would be resolved against the relay's current folder, so it is refused.
    // Normalizing works on the text alone: /mnt/a/../b becomes /mnt/b.
    if (text.empty() || !IsUtf8(text)) return std::nullopt;
    fs::path path = PathFromUtf8(text);
    if (!path.is_absolute()) return std::nullopt;
    return path.lexically_normal();
}

// The document in one of Steam's files; nothing, with *why, when it cannot be read or parsed.
std::optional<KeyValues> ReadDocument(const fs::path& file, size_t maxSize, std::string* why) {
    const std::optional<std::string> bytes = ReadFileBytes(file, maxSize, why);
    // ReadFileBytes gives a phrase without a subject; "cannot be opened" becomes "it cannot be
    // opened", which the callers put in parentheses in their notes.
    if (!bytes) {
        *why = "it " + *why;
        return std::nullopt;
    }
    return KeyValues::Parse(*bytes, why);
}

// The libraries a libraryfolders.vdf lists: the current format's numbered blocks with "path",
// the old format's numbered texts.
void ReadLibraryList(const fs::path& file, std::vector<fs::path>* libraries, std::vector<std::string>* notes) {
    // A list that is not there is no problem worth a note: ThroughSteam asks for it in two places.
    if (!Exists(file)) return;
    std::string why;
    const std::optional<KeyValues> document = ReadDocument(file, KeyValues::MaxInputSize, &why);
    // root points into document, so document has to live until the loop over the children is done.
    const KeyValues* root = document ? document->Find("libraryfolders") : nullptr;
    // Only a document that parsed gets this reason; after a failed read or parse, why already
    // holds the reason from ReadDocument.
    if (document && (root == nullptr || !root->IsBlock())) {
        why = "it has no \"libraryfolders\" block";
        root = nullptr;
    }
    if (root == nullptr) {
        notes->push_back("Steam's list of libraries " + Quoted(file) + " could not be read (" + why +
                         "): games in the libraries it lists were not looked for.");
        return;
    }
    for (const KeyValues& entry : root->Children()) {
        const std::string& key = entry.Key();
        // Libraries stand under keys made of digits alone, such as "1"; entries with other keys
        // are passed over without a note.
        if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<std::string> text = entry.IsBlock() ? entry.TextOf("path") : entry.Text();
        if (!text) continue;
        const std::optional<fs::path> path = LibraryPath(*text);
        if (!path) {
            notes->push_back("Steam's list of libraries " + Quoted(file) +
                             " names a library that is not a full path; it was not looked in.");
            continue;
        }
        if (!IsFolder(*path)) {
            notes->push_back("The Steam library " + Quoted(*path) + " is not there (a drive not connected?).");
            continue;
        }
        // ThroughSteam puts the Steam folder itself in the list beforehand, so an entry that names
        // it again adds nothing.
        if (!ContainsPath(*libraries, *path)) libraries->push_back(*path);
    }
}

// A folder name from Steam's record: one plain name, never a way out of steamapps/common.
bool IsPlainFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || !IsUtf8(name)) return false;
    // Joining with / drops the left side when the right side is an absolute path, and on Windows a
    // colon can name a drive; either would lead out of the library.
    return name.find_first_of("/\\:") == std::string::npos;
}

// The game in one library, when Steam records it there.
void ReadManifest(const fs::path& library, const TruckGame& game, GameSearch::Result* result) {
    const std::string id = std::to_string(game.steamAppId);
    const fs::path manifest = library / "steamapps" / ("appmanifest_" + id + ".acf");
    if (!Exists(manifest)) return;
    std::string why;
    // Stays empty, or is emptied again, on every failure below, so that one test afterwards covers
    // them all and why holds the matching reason.
    std::optional<std::string> installdir;
    if (const std::optional<KeyValues> document = ReadDocument(manifest, kMaxManifestSize, &why)) {
        const KeyValues* state = document->Find("AppState");
        const std::optional<std::string> appid = state != nullptr ? state->TextOf("appid") : std::nullopt;
        installdir = state != nullptr ? state->TextOf("installdir") : std::nullopt;
        // The order decides which reason is told. A record without an appid is accepted; only one
        // that names a different app is refused.
        if (!installdir) {
            why = "it names no installdir";
        } else if (!IsPlainFolderName(*installdir)) {
            why = "its installdir is not one folder name";
            installdir.reset();
        } else if (appid && *appid != id) {
            why = "it is the record of another app";
            installdir.reset();
        }
    }
    if (!installdir) {
        result->notes.push_back("Steam's record of " + std::string(game.name) + ", " + Quoted(manifest) +
                                ", could not be read (" + why + "); it was left out.");
        return;
    }
    const fs::path folder = library / "steamapps" / "common" / PathFromUtf8(*installdir);
    // The record can be there without the folder, so the folder is checked separately and gets its
    // own note.
    if (!IsFolder(folder)) {
        result->notes.push_back("Steam lists " + std::string(game.name) + " in the library " + Quoted(library) +
                                ", but its folder " + Quoted(folder) + " is not there (is it still being installed?).");
        return;
    }
    // Two libraries can lead to the same folder through links; the library searched first is the
    // one kept with the game.
    if (Contains(result->games, folder, [](const GameFolder& g) -> const fs::path& { return g.folder; })) return;
    // The result keeps the address of game, so callers must pass an element of kTruckGames and not
    // a temporary copy.
    result->games.push_back({&game, folder, library});
}

}  // namespace

// Asks the file system whether both paths lead to the same file or folder. A path that does not
// exist equals nothing, not even itself, so callers check that a folder is there before comparing
// it.
bool GameSearch::Same(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const bool same = fs::equivalent(a, b, error);
    return same && !error;
}

std::vector<fs::path> GameSearch::SteamFoldersUnder(const fs::path& home) {
    std::vector<fs::path> folders;
    // With an empty home the joined paths would be relative and would be looked up in the current
    // folder.
    if (home.empty()) return folders;
    for (const char* relative : kHomeSteamFolders) {
        const fs::path folder = home / PathFromUtf8(relative);
        // .steam/steam is often a link to .local/share/Steam; the entry that comes first in
        // kHomeSteamFolders is then the one kept.
        if (IsFolder(folder) && !ContainsPath(folders, folder)) folders.push_back(folder);
    }
    return folders;
}

std::vector<fs::path> GameSearch::SteamFoldersInRegistry(std::vector<std::string>* notes) {
    using State = Quibs::Platform::RegistryString::State;
    // Gives one folder at most. Only a missing value leads on to the next key; a value that is
    // unreadable or names no folder ends the search with a note.
    for (const char* key : kSteamRegistryKeys) {
        const Quibs::Platform::RegistryString value =
            Quibs::Platform::ReadRegistryString(Quibs::Platform::RegistryRoot::LocalMachine, key, kSteamRegistryValue);
        if (value.state == State::Missing) continue;
        // The first value there decides.
        const std::string where = std::string("HKEY_LOCAL_MACHINE\\") + key + "\\" + kSteamRegistryValue;
        if (value.state != State::Found) {
            notes->push_back("Steam's folder in the registry (" + where + ") could not be read" +
                             (value.reason.empty() ? std::string() : " (" + value.reason + ")") + ".");
            return {};
        }
        const std::optional<fs::path> folder = LibraryPath(value.value);
        if (!folder || !IsFolder(*folder)) {
            notes->push_back("Steam's folder in the registry (" + where + ") is \"" + value.value +
                             "\", which is not there.");
            return {};
        }
        return {*folder};
    }
    return {};
}

// Works in two passes: first all libraries are collected from all Steam folders, then each is
// searched for each game. A library named by several lists is therefore searched once.
GameSearch::Result GameSearch::ThroughSteam(const std::vector<fs::path>& steamFolders) {
    Result result;
    std::vector<fs::path> libraries;
    for (const fs::path& steam : steamFolders) {
        if (!IsFolder(steam) || ContainsPath(result.steamFolders, steam)) continue;
        result.steamFolders.push_back(steam);
        // Checked apart from steamFolders, because the list of an earlier Steam folder may already
        // have named this one as a library.
        if (!ContainsPath(libraries, steam)) libraries.push_back(steam);
        // Both places are read, not just the first that exists; libraries that stand in both are
        // added once.
        ReadLibraryList(steam / "steamapps" / "libraryfolders.vdf", &libraries, &result.notes);
        ReadLibraryList(steam / "config" / "libraryfolders.vdf", &libraries, &result.notes);
    }
    for (const fs::path& library : libraries) {
        for (const TruckGame& game : kTruckGames) ReadManifest(library, game, &result);
    }
    return result;
}

// A folder that cannot be used goes into failures, not notes, and the remaining folders are still
// looked at.
GameSearch::Result GameSearch::InFolders(const std::vector<std::string>& folders) {
    Result result;
    for (const std::string& text : folders) {
        if (!IsUtf8(text)) {
            result.failures.push_back("The folder given with --game-dir is not a name this system can use.");
            continue;
        }
        std::error_code error;
        fs::path folder = fs::absolute(PathFromUtf8(text), error).lexically_normal();
        // When no absolute path can be made, the name as given is used, so that the messages below
        // can still quote it.
        if (error) folder = PathFromUtf8(text);
        // "/games/ats/" has an empty last part, and its parent path is "/games/ats". The root is
        // left as it is.
        if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
            folder = folder.parent_path();  // without the trailing separator
        }
        if (!IsFolder(folder)) {
            result.failures.push_back((Exists(folder)
                                           ? Quoted(folder) + ", given with --game-dir, is not a folder."
                                           : "The folder " + Quoted(folder) + " given with --game-dir is not there."));
            continue;
        }
        if (Contains(result.games, folder, [](const GameFolder& g) -> const fs::path& { return g.folder; })) continue;
        // A folder that holds neither game's program is still listed, with a null game and no
        // library; telling what to do with it is left to the caller.
        result.games.push_back({GameIn(folder), folder, fs::path()});
    }
    return result;
}

GameSearch::Result GameSearch::OnThisComputer(const std::vector<std::string>& namedFolders) {
    // Folders named by hand replace the search through Steam; the two are never mixed.
    if (!namedFolders.empty()) return InFolders(namedFolders);
    const std::string home = Quibs::Platform::HomeFolder();
    // A home folder that is not UTF-8 is treated like an empty one: nothing is searched under it,
    // but the registry is still asked.
    std::vector<fs::path> steamFolders = SteamFoldersUnder(IsUtf8(home) ? PathFromUtf8(home) : fs::path());
    std::vector<std::string> notes;
    for (const fs::path& folder : SteamFoldersInRegistry(&notes)) steamFolders.push_back(folder);
    Result result = ThroughSteam(steamFolders);  // each folder once
    // The registry was asked before the libraries were read, so its notes go in front to keep the
    // order of the search.
    result.notes.insert(result.notes.begin(), notes.begin(), notes.end());
    return result;
}

// Tells the game by its program file, trying the Linux build's folder for all games before the
// Windows build's. For a program named x these are bin/linux_x64/x and bin/win_x64/x.exe; the
// first file found decides.
const TruckGame* GameSearch::GameIn(const fs::path& folder) {
    for (const GameBuild& build : kGameBuilds) {
        for (const TruckGame& game : kTruckGames) {
            if (IsFile(build.BinFolder(folder) / (std::string(game.program) + build.programExtension))) return &game;
        }
    }
    return nullptr;
}
