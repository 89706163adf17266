/*
 * Puts the plugin into the games' plugins folders or takes it out, and collects what happened as
 * sentences for the player. Install and Remove both go through the games of a search and, for
 * each, the entries of kGameBuilds. Before anything is changed, PluginFile::Read judges the file
 * at the target: one that is not State::Ours is neither overwritten nor deleted. InstallInto does
 * the work for one build and tells Install by its result whether the plugin is in place. The exit
 * status is set at the end of a full run; the early returns leave it as Outcome starts it.
 */
#include "games/plugin_installer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "games/game_build.h"
#include "games/plugin_file.h"
#include "games/utf8_path.h"
#include "platform/file_handle.h"
#include "telemetry/plugin_identity.h"

namespace fs = std::filesystem;
using Quibs::Platform::FileFailure;

namespace {

// Handed to FailureAdvice and NothingFound, so that the advice names the command that the player
// has just run.
constexpr const char* kInstall = "kvrelay --install-plugin";
constexpr const char* kRemove = "kvrelay --remove-plugin";

std::string Quoted(const fs::path& path) { return "\"" + Utf8Text(path) + "\""; }

// Follows links, and answers false on an error as well as for a missing path.
bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Looks at the entry itself without following a link, so a link that leads nowhere still counts as
// there. IsFolder and PluginFile::Read follow links and would not see it.
bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The detour through u8string makes path take the bytes as UTF-8; built from a plain std::string,
// it would read them in the system's own narrow encoding, which need not be UTF-8 on Windows.
std::u16string EnginePath(const fs::path& path) {
    const std::string text = Utf8Text(path);
    return fs::path(std::u8string(text.begin(), text.end())).u16string();
}

// What went wrong with a change, and what the player does about it, after "Could not ...: ".
std::string FailureAdvice(const FileFailure& failure, const char* command) {
    const std::string again = std::string(command) + " again";
    switch (failure.kind) {
        case FileFailure::Kind::kInUse:
            return "the game is using the file. Close the game and run " + again + ".";
        case FileFailure::Kind::kAccessDenied:
            return "access was denied (" + failure.reason + "). If the game is running, close the game and run " +
                   again + "; if not, make sure that you may change that folder.";
        case FileFailure::Kind::kReadOnly:
            return "the folder is on a drive that cannot be written (" + failure.reason + ").";
        case FileFailure::Kind::kMissing:
            return "the folder went away meanwhile (" + failure.reason + "). Run " + again + ".";
        // These two kinds have no advice of their own and get the general sentence after the
        // switch.
        case FileFailure::Kind::kExists:
        case FileFailure::Kind::kOther:
            break;
    }
    return failure.reason + ". Run " + again + " once that is resolved.";
}

std::string GameHeading(const GameFolder& game) {
    std::string line = game.Name() + ", in " + Quoted(game.folder);
    if (!game.library.empty()) line += " (Steam library " + Quoted(game.library) + ")";
    return line + ":\n";
}

std::string Indented(const std::string& sentence) { return "  " + sentence + "\n"; }

// The lines that come before the games: what the search could not read.
std::string Notes(const GameSearch::Result& search) {
    std::string text;
    // A note does not affect the result, while a failure makes allDone start as false in Install
    // and Remove; hence the different wording.
    for (const std::string& note : search.notes) text += "Note: " + note + "\n";
    for (const std::string& failure : search.failures) text += failure + "\n";
    return text;
}

// The message for a search that found no game: where it looked and how to name a folder.
std::string NothingFound(const GameSearch::Result& search, const char* command) {
    std::string text;
    // Notes has already put these failures into the report, so the folders are not named a second
    // time.
    if (!search.failures.empty()) {
        text = "No game folder to work on.";
    } else {
        std::string games;
        for (size_t i = 0; i < kTruckGames.size(); ++i) {
            // Continues the "Found neither" below: two names A and B read "Found neither A nor B".
            games += (i == 0 ? "" : " nor ") + std::string(kTruckGames[i].name);
        }
        text = "Found neither " + games + " through Steam";
        if (search.steamFolders.empty()) {
            text += ": no Steam folder was found.";
        } else {
            text += " (looked in";
            for (size_t i = 0; i < search.steamFolders.size(); ++i) {
                text += (i == 0 ? " " : ", ") + Quoted(search.steamFolders[i]);
            }
            text += " and the libraries Steam lists there).";
        }
    }
    return text + " If the game is installed elsewhere, name its folder, the one that holds its bin folder:\n  " +
           command + " --game-dir \"<the game's folder>\"\n";
}

// How a player sees that the game loaded the plugin; names are the games served, each once.
std::string HowToCheck(const std::vector<std::string>& names) {
    std::string games;
    for (size_t i = 0; i < names.size(); ++i) games += (i == 0 ? "" : " or ") + names[i];
    const std::string folder = names.size() == 1 && names[0] != "the game" ? names[0] : "<the game>";
    return "\nTo see that it works, start " + games +
           ". At every start with the plugin the game asks \"Request to use advanced SDK features detected\": "
           "press OK. No question means that the game did not load it. The game's log, game.log.txt (in \"Documents\\" +
           folder + "\" on Windows, in \"~/.local/share/" + folder +
           "\" for the Linux version), then has the line \"loading '" + std::string(PluginIdentity::Name) + "'\".\n";
}

// One build's plugins folder of one game: what is there, what was done. True when the folder
// has this relay's plugin afterwards.
bool InstallInto(const GameFolder& game, const GameBuild& build, const ShippedPlugins& shipped, std::string* report) {
    // Each way out of this function adds exactly one sentence to *report. All checks come before
    // the first change to the disk.
    const fs::path plugins = build.PluginsFolder(game.folder);
    const fs::path target = plugins / build.PluginFileName();
    const std::string forBuild = "the plugin for " + std::string(build.description);
    // Install asks shipped.For again to tell this refusal from a failed installation, so both must
    // judge by the same call.
    const ShippedPlugins::File* source = shipped.For(build);
    if (source == nullptr) {
        *report += Indented("Did not install " + forBuild + ": this kvrelay came without " + build.PluginFileName() +
                            ". Install kvrelay's package that brings it (the .deb brings both files), or copy " +
                            build.PluginFileName() + " from it into " + Quoted(plugins) + ".");
        return false;
    }
    const std::string version = "(version " + source->version + ")";
    bool madeFolder = false;
    // Caught early, because a target below a plain file would merely look missing, and the player
    // would hear only that the folder could not be made.
    if (Exists(plugins) && !IsFolder(plugins)) {
        *report += Indented("Could not install " + forBuild + ": " + Quoted(plugins) +
                            " is a file, not a folder. Move it away, then run " + kInstall + " again.");
        return false;
    }
    const PluginFile existing = PluginFile::Read(target);
    switch (existing.state) {
        case PluginFile::State::Ours:
            // The version alone is not enough: a file with the same version but other bytes goes
            // on to be replaced by the shipped one.
            if (existing.version == source->version && existing.bytes == source->bytes) {
                *report += Indented("The plugin for " + std::string(build.description) + " is already installed: " +
                                    Quoted(target) + " " + version + ". Nothing was changed.");
                return true;
            }
            break;
        case PluginFile::State::Other:
            *report += Indented("Left " + Quoted(target) +
                                " alone: it is not kvrelay's plugin but another program's file of the same name. "
                                "Move it out of the plugins folder, then run " +
                                kInstall + " again.");
            return false;
        case PluginFile::State::NotAFile:
            *report += Indented("Left " + Quoted(target) +
                                " alone: it is a folder, not kvrelay's plugin. Move it out of the plugins folder, then "
                                "run " +
                                kInstall + " again.");
            return false;
        case PluginFile::State::Unreadable:
            *report += Indented("Left " + Quoted(target) + " alone: " + existing.reason +
                                ", so whether it is kvrelay's plugin cannot be told. Move it out of the plugins "
                                "folder, then run " +
                                kInstall + " again.");
            return false;
        case PluginFile::State::Missing:
            // Only a missing target can mean a missing folder; in the other states something was
            // found inside it.
            if (!IsFolder(plugins)) {
                FileFailure failure;
                // A failed creation matters only if the folder is still not there, so one that has
                // appeared since the check above is accepted.
                if (!Quibs::Platform::MakeDirectory(EnginePath(plugins).c_str(), &failure) && !IsFolder(plugins)) {
                    *report += Indented("Could not make the folder " + Quoted(plugins) + " for " + forBuild + ": " +
                                        FailureAdvice(failure, kInstall));
                    return false;
                }
                madeFolder = true;
            }
            break;
    }
    FileFailure failure;
    // The copy is made from the source's path; the bytes held in memory serve only for the
    // comparison above.
    if (!Quibs::Platform::CopyFileReplacing(EnginePath(source->path).c_str(), EnginePath(target).c_str(), &failure)) {
        if (madeFolder) {
            // fs::remove does not delete a folder that has something in it, so files that arrived
            // meanwhile stay. Its error is dropped because the sentence below already reports the
            // failed copy.
            std::error_code ignored;
            fs::remove(plugins, ignored);  // only the empty folder made for it: nothing is left half-done
        }
        *report +=
            Indented("Could not " + std::string(existing.state == PluginFile::State::Ours ? "update " : "install ") +
                     forBuild + " in " + Quoted(plugins) + ": " + FailureAdvice(failure, kInstall));
        return false;
    }
    // Only Missing and Ours get this far. Versions are compared for equality, not order, so going
    // from 2.5.0 to 2.4.9 is carried out and reported as an update too.
    if (existing.state == PluginFile::State::Missing) {
        *report += Indented(std::string(madeFolder ? "Made the plugins folder and installed " : "Installed ") +
                            forBuild + ": " + Quoted(target) + " " + version + ".");
    } else if (existing.version != source->version) {
        *report += Indented("Updated " + forBuild + " from version " + existing.version + " to " + source->version +
                            ": " + Quoted(target) + ".");
    } else {
        *report += Indented("Replaced " + forBuild + " with this kvrelay's own copy of version " + source->version +
                            ", which it differed from: " + Quoted(target) + ".");
    }
    return true;
}

}  // namespace

PluginInstaller::Outcome PluginInstaller::Install(const ShippedPlugins& shipped, const GameSearch::Result& search) {
    Outcome outcome;
    // Without any shipped file no game is looked at, and the search's notes are left out of the
    // report.
    if (shipped.files.empty()) {
        std::string text;
        for (const std::string& refused : shipped.refused) text += refused + "\n";
        std::string folders;
        for (size_t i = 0; i < shipped.lookedIn.size(); ++i) {
            folders += (i == 0 ? "" : ", ") + Quoted(shipped.lookedIn[i]);
        }
        const std::string where = folders.empty() ? " (where this program is cannot be told)" : " in " + folders;
        // Names the first two entries of kGameBuilds, so the table needs at least two, and a
        // further build's file would have to be added here.
        outcome.report = text + "The game plugin that comes with kvrelay (" + kGameBuilds[0].PluginFileName() + ", " +
                         kGameBuilds[1].PluginFileName() + ") was not found" + where +
                         ". Install kvrelay again, or put the plugin file that came with it beside the kvrelay "
                         "program.\n";
        return outcome;
    }
    // The heading takes the version of the first file; InstallInto reports each file with its own.
    const ShippedPlugins::File& first = shipped.files.front();
    outcome.report = "kvrelay's game plugin, version " + first.version + ", from " + Quoted(shipped.folder) + ".\n";
    for (const std::string& refused : shipped.refused) outcome.report += "Note: " + refused + "\n";
    outcome.report += Notes(search);
    if (search.games.empty()) {
        outcome.report += NothingFound(search, kInstall);
        return outcome;
    }
    // A folder named by hand that is not a folder makes the run end with ExitFailed, even if every
    // game found is served.
    bool allDone = search.failures.empty();
    std::vector<std::string> served;
    for (const GameFolder& game : search.games) {
        outcome.report += "\n" + GameHeading(game);
        // Example: a game has both builds, but kvrelay brought a file for one. That one sets any;
        // the other returns false with no source, so gameDone stays true and the game counts as
        // done. Had the game only the build without a file, any would stay false and the run would
        // fail.
        bool any = false;
        bool gameDone = true;
        bool hasBuild = false;
        for (const GameBuild& build : kGameBuilds) {
            // A build that the game does not have is passed over without a sentence; hasBuild
            // notices when that was so for all of them.
            if (!IsFolder(build.BinFolder(game.folder))) continue;
            hasBuild = true;
            const bool done = InstallInto(game, build, shipped, &outcome.report);
            any = any || done;
            // A build this relay brings no file for counts only when no build of the game was served.
            if (!done && shipped.For(build) != nullptr) gameDone = false;
        }
        if (!hasBuild) {
            outcome.report += Indented(
                "This folder holds neither " + NeitherBuildFolder() +
                ", so it is not the game's folder, or the game "
                "is not fully installed; nothing was installed. If Steam is still installing the game, wait until it "
                "has finished, then run " +
                std::string(kInstall) + " again.");
        }
        // A folder without any build ends here too, since any is still false.
        if (!any || !gameDone) allDone = false;
        // HowToCheck compares with this very text to recognise an unknown game, so the two must
        // stay alike. A game found in two folders is listed once.
        const std::string servedName = game.game != nullptr ? game.game->name : "the game";
        if (any && std::find(served.begin(), served.end(), servedName) == served.end()) served.push_back(servedName);
    }
    if (!served.empty()) outcome.report += HowToCheck(served);
    outcome.exitStatus = allDone ? ExitDone : ExitFailed;
    return outcome;
}

// Needs no shipped files: the target's name comes from the build and its owner from its content,
// so kvrelay's plugin is removed whatever its version.
PluginInstaller::Outcome PluginInstaller::Remove(const GameSearch::Result& search) {
    Outcome outcome;
    outcome.report = Notes(search);
    if (search.games.empty()) {
        outcome.report += NothingFound(search, kRemove);
        return outcome;
    }
    bool allDone = search.failures.empty();
    for (const GameFolder& game : search.games) {
        // The blank line separates the game from what precedes it, so a report that starts with
        // this game has none.
        outcome.report += (outcome.report.empty() ? "" : "\n") + GameHeading(game);
        bool removedOrNone = true;
        bool said = false;
        for (const GameBuild& build : kGameBuilds) {
            // The build's bin folder is not checked first as in Install; where it is missing, the
            // target does not exist either and the build is skipped.
            const fs::path target = build.PluginsFolder(game.folder) / build.PluginFileName();
            if (!Exists(target)) continue;
            const PluginFile file = PluginFile::Read(target);
            if (file.state == PluginFile::State::Missing) continue;  // a link to nothing: no file of anyone's
            // Set before the switch because each case below writes a sentence, also when the file
            // is left alone.
            said = true;
            switch (file.state) {
                case PluginFile::State::Ours: {
                    FileFailure failure;
                    if (Quibs::Platform::UnlinkFile(EnginePath(target).c_str(), &failure)) {
                        outcome.report +=
                            Indented("Removed kvrelay's plugin " + Quoted(target) + " (version " + file.version + ").");
                    } else {
                        outcome.report +=
                            Indented("Could not remove " + Quoted(target) + ": " + FailureAdvice(failure, kRemove));
                        // Only a failed deletion makes the run fail. A file left alone because it
                        // is unreadable or not kvrelay's does not change the exit status.
                        removedOrNone = false;
                    }
                    break;
                }
                case PluginFile::State::Unreadable:
                    outcome.report += Indented("Left " + Quoted(target) + " alone: " + file.reason +
                                               ", so whether it is kvrelay's plugin cannot be told.");
                    break;
                case PluginFile::State::Other:
                case PluginFile::State::NotAFile:
                // Does not occur, as a missing file was skipped above; it is listed so that the
                // switch names every State.
                case PluginFile::State::Missing:
                    outcome.report += Indented("Left " + Quoted(target) +
                                               " alone: it is not kvrelay's plugin but another program's file of "
                                               "the same name.");
                    break;
            }
        }
        // Finding nothing to remove counts as done, so a second run of the command on the same
        // game succeeds too.
        if (!said) outcome.report += Indented("kvrelay's plugin is not installed here; nothing was removed.");
        if (!removedOrNone) allDone = false;
    }
    outcome.exitStatus = allDone ? ExitDone : ExitFailed;
    return outcome;
}
