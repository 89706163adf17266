#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "games/game_build.h"

// The plugin files that came with this kvrelay, one per game build at most, found where the
// relay's packages and builds put them, relative to the running program:
//   beside it              the Windows zip and installation (kvrelay.exe, kvrelay-telemetry.dll)
//   ../lib/kvrelay/        the .deb (/usr/bin/kvrelay, /usr/lib/kvrelay/kvrelay-telemetry.so, .dll)
//   ../plugin/             a build folder (<build>/kvrelay/kvrelay, <build>/plugin/)
// The first of these folders that holds any plugin file is the one used: files of different
// origins are never mixed. A file there must be kvrelay's plugin of the relay's own version;
// any other is refused (it cannot have come with this relay).
//
// Only reads. Thread-compatible.
class ShippedPlugins {
public:
    struct File {
        const GameBuild* build = nullptr;
        std::filesystem::path path;
        std::string version;
        std::string bytes;
    };

    // Looks for the files of the program at programPath (its full path), which must be of the
    // given version.
    static ShippedPlugins Find(const std::filesystem::path& programPath, const std::string& version);

    // The file for the build, or null when none came with the relay.
    const File* For(const GameBuild& build) const;

    std::filesystem::path folder;                 // where they were found; empty when nowhere
    std::vector<File> files;                      // in kGameBuilds' order
    std::vector<std::filesystem::path> lookedIn;  // the folders to look in, in order; empty without a program
    std::vector<std::string> refused;             // a sentence for each file there that was refused
};
