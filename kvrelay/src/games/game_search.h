#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "games/game_folder.h"

// Finds the folders of the games (truck_game.h): through Steam, or as named by hand.
//
// Through Steam: every Steam folder (SteamFolders), each of its libraries as its
// libraryfolders.vdf lists them (steamapps/ and config/, the current and the old format; Steam's
// own folder is always a library), and in each library the games that Steam records in
// steamapps/appmanifest_<id>.acf, in steamapps/common/<installdir>. Steam's files are outside
// input: a library must be a full path, an installdir one plain folder name, and nothing is read
// but those files and nothing looked at but those folders. Folders are compared by what they
// are, not by how they are written, so that a folder reached through a link or in another case is
// looked in once.
//
// Only looks: nothing is changed. Thread-compatible.
class GameSearch {
public:
    struct Result {
        std::vector<GameFolder> games;  // in the order found, each folder once
        // Through Steam: the Steam folders looked in (the ones that are there).
        std::vector<std::filesystem::path> steamFolders;
        // What could not be read or was left out, one sentence each for the player; the search
        // goes on without it.
        std::vector<std::string> notes;
        // Folders named by hand that are not folders: one sentence each.
        std::vector<std::string> failures;
    };

    // The Steam folders under a home folder, in this order and each once: the native folder
    // (.local/share/Steam, also reached as .steam/steam and .steam/root), the Flatpak and the Snap
    // folder, those that are there. Only looks at the file system.
    static std::vector<std::filesystem::path> SteamFoldersUnder(const std::filesystem::path& home);

    // The folder the registry names as Steam's InstallPath (Wow6432Node first, else the other
    // key), when it is there; none on POSIX. *notes gets a sentence for a value that could not be
    // read or names no folder.
    static std::vector<std::filesystem::path> SteamFoldersInRegistry(std::vector<std::string>* notes);

    // The games in the Steam folders' libraries.
    static Result ThroughSteam(const std::vector<std::filesystem::path>& steamFolders);

    // The folders named by hand (UTF-8), each a game's own folder; which game each is, its
    // program tells (GameIn).
    static Result InFolders(const std::vector<std::string>& folders);

    // The folders named by hand when there are any, else the games found through this computer's
    // Steam folders: those under its home folder, then the registry's (each once), with the notes
    // of both steps.
    static Result OnThisComputer(const std::vector<std::string>& namedFolders);

    // The game whose program is in the folder's bin/<build>/; null when neither's is.
    static const TruckGame* GameIn(const std::filesystem::path& folder);

    // Whether two paths name the same folder or file (both must be there).
    static bool Same(const std::filesystem::path& a, const std::filesystem::path& b);
};
