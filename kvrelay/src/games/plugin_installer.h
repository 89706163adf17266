#pragma once

#include <string>
#include <vector>

#include "games/game_folder.h"
#include "games/game_search.h"
#include "games/shipped_plugins.h"

// `kvrelay --install-plugin` and `kvrelay --remove-plugin`: puts the plugin files that came with
// the relay into each game's plugins folders, or takes them out again, and says in sentences for
// the player what it did in each folder and what to do next.
//
// In each game folder only the builds that are there (bin/linux_x64, bin/win_x64) are served,
// each with its own file (game_build.h). Installing makes the plugins folder when it is missing,
// writes the new file beside the old one and renames it over it, so that the game never sees half
// a file; a file that is already the same plugin, byte for byte, is left as it is, so a second run
// changes nothing. Whatever has the plugin's name without being kvrelay's plugin (by its content,
// plugin_file.h) is left alone and told; removing takes out kvrelay's plugin files of any
// version and nothing else. Nothing outside the games' bin/<build>/plugins folders is changed,
// and no file of another name.
//
// Thread-compatible; the games' folders are the caller's to keep still meanwhile.
class PluginInstaller {
public:
    static constexpr int ExitDone = 0;    // every game found has the plugin (removing: has none left)
    static constexpr int ExitFailed = 1;  // no game was found, no plugin came with the relay, or a step failed

    struct Outcome {
        std::string report;  // lines for standard output, each ended by "\n"
        int exitStatus = ExitFailed;
    };

    // Installs the shipped files into the games the search found.
    static Outcome Install(const ShippedPlugins& shipped, const GameSearch::Result& search);

    // Removes kvrelay's plugin files from the games the search found.
    static Outcome Remove(const GameSearch::Result& search);
};
