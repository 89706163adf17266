/*
 * Collects the plugin files for an installer by probing candidate folders for each build's file
 * name and sorting what it reads into accepted files, kept with their bytes, and refusals worded
 * for the player. A later lookup by build searches only the accepted ones.
 */
#include "games/shipped_plugins.h"

#include <system_error>

#include "games/plugin_file.h"
#include "games/utf8_path.h"

namespace fs = std::filesystem;

ShippedPlugins ShippedPlugins::Find(const fs::path& programPath, const std::string& version) {
    ShippedPlugins shipped;
    if (!programPath.has_parent_path()) return shipped;  // where the program is cannot be told
    const fs::path beside = programPath.parent_path();
    // The ".." is folded in the text alone, without asking the disk: /usr/bin gives
    // /usr/lib/kvrelay.
    shipped.lookedIn = {beside, (beside / ".." / "lib" / "kvrelay").lexically_normal(),
                        (beside / ".." / "plugin").lexically_normal()};
    for (const fs::path& folder : shipped.lookedIn) {
        bool any = false;
        for (const GameBuild& build : kGameBuilds) {
            const fs::path path = folder / build.PluginFileName();
            PluginFile file = PluginFile::Read(path);
            if (file.state == PluginFile::State::Missing) continue;
            // Set before the file is judged, so a folder holding only refused files still ends the
            // search, with files left empty.
            any = true;
            const std::string name = "\"" + Utf8Text(path) + "\"";
            if (file.state == PluginFile::State::Ours && file.version == version) {
                shipped.files.push_back({&build, path, file.version, std::move(file.bytes)});
            } else if (file.state == PluginFile::State::Ours) {
                shipped.refused.push_back(name + " is version " + file.version +
                                          " of the plugin, but this kvrelay is " + version +
                                          ": they did not come together.");
            } else if (file.state == PluginFile::State::Unreadable) {
                shipped.refused.push_back(name + " cannot be read (" + file.reason + ").");
            } else {
                shipped.refused.push_back(name + " is not kvrelay's plugin.");
            }
        }
        if (any) {
            shipped.folder = folder;
            return shipped;
        }
    }
    return shipped;
}

const ShippedPlugins::File* ShippedPlugins::For(const GameBuild& build) const {
    for (const File& file : files) {
        // Compares addresses, not contents: build must be the element of kGameBuilds itself, as a
        // copy would match nothing.
        if (file.build == &build) return &file;
    }
    return nullptr;
}
