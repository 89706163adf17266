#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "games/game_build.h"
#include "games/truck_game.h"
#include "support/file_text.h"

namespace Quibs::Testing {

// Steam's folders, libraries and games as Steam lays them out, made in a test's own folders (paths
// UTF-8, as TempDir gives them): the files the game search reads, written the way Steam writes
// them, and game folders with their programs. Nothing here reads or touches a real Steam.
class SteamLayout {
public:
    // A path as a quoted text of Valve's key-value format: in the system's separators, with each
    // backslash doubled and quotes escaped, as Steam writes Windows paths.
    static std::string Quoted(const std::string& path) {
        const std::u8string native = std::filesystem::u8path(path).make_preferred().u8string();
        std::string text = "\"";
        for (char8_t c : native) {
            if (c == '\\' || c == '"') text += '\\';
            text += static_cast<char>(c);
        }
        return text + "\"";
    }

    // <steam>/steamapps/libraryfolders.vdf (or another file, such as config/libraryfolders.vdf)
    // listing the libraries: Steam's current format (numbered blocks with "path" among other
    // keys), or the old one (numbered texts that are the paths).
    static void WriteLibraryFolders(const std::string& file, const std::vector<std::string>& libraries,
                                    bool oldFormat = false) {
        std::string text = oldFormat ? "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\n"
                                     : "\"libraryfolders\"\n{\n";
        for (size_t i = 0; i < libraries.size(); ++i) {
            const std::string index = "\"" + std::to_string(i) + "\"";
            if (oldFormat) {
                text += "\t" + index + "\t\t" + Quoted(libraries[i]) + "\n";
            } else {
                text +=
                    "\t" + index + "\n\t{\n\t\t\"path\"\t\t" + Quoted(libraries[i]) +
                    "\n\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"6182046513596788\"\n"
                    "\t\t\"totalsize\"\t\t\"0\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"227300\"\t\t\"9046329173\"\n\t\t}\n\t}\n";
            }
        }
        MakeParent(file);
        WriteText(file, text + "}\n");
    }

    // The game in the library as Steam installs it: its appmanifest and, in
    // steamapps/common/<installdir>, a folder with the programs of the builds given (folder
    // names of kGameBuilds). Returns the game's folder.
    static std::string AddGame(const std::string& library, const TruckGame& game,
                               const std::vector<std::string>& builds = {"linux_x64"},
                               const std::string& installdir = std::string()) {
        const std::string dir = installdir.empty() ? game.name : installdir;
        const std::string manifest = library + "/steamapps/appmanifest_" + std::to_string(game.steamAppId) + ".acf";
        MakeParent(manifest);
        WriteText(manifest, "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(game.steamAppId) +
                                "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" + game.name +
                                "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + dir +
                                "\"\n\t\"InstalledDepots\"\n\t{\n\t\t\"227301\"\n\t\t{\n\t\t\t\"manifest\"\t\t"
                                "\"1\"\n\t\t}\n\t}\n}\n");
        const std::string folder = library + "/steamapps/common/" + dir;
        MakeGameFolder(folder, game, builds);
        return folder;
    }

    // A game's folder with the programs of the builds given, as a folder named by hand is.
    static void MakeGameFolder(const std::string& folder, const TruckGame& game,
                               const std::vector<std::string>& builds) {
        std::filesystem::create_directories(std::filesystem::u8path(folder));
        for (const GameBuild& build : kGameBuilds) {
            for (const std::string& wanted : builds) {
                if (wanted != build.folder) continue;
                const std::string bin = folder + "/bin/" + build.folder;
                std::filesystem::create_directories(std::filesystem::u8path(bin));
                WriteText(bin + "/" + game.program + build.programExtension, "the game's program");
            }
        }
    }

    // <folder>/bin/<build>/plugins/<the plugin's file for the build>.
    static std::string PluginPath(const std::string& folder, const GameBuild& build) {
        return folder + "/bin/" + build.folder + "/plugins/" + build.PluginFileName();
    }

    static void MakeParent(const std::string& file) {
        std::filesystem::create_directories(std::filesystem::u8path(file).parent_path());
    }
};

}  // namespace Quibs::Testing
