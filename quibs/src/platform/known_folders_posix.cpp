/*
 * Finds per-user folders from the environment, the user database and the user-dirs file.
 * HomeFolder comes first: the other two public functions build on its answer and return empty when
 * it does. PicturesFolder then passes the settings file line by line through ParsePicturesLine,
 * while ProtonPrefixesFolder probes fixed paths on disk. Nothing is cached, so each call looks
 * everything up again.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <vector>

namespace Quibs::Platform {

std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        // pw_dir points into buffer, so it must be copied into the returned string before buffer
        // goes away.
        return found->pw_dir;
    }
    return std::string();
}

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    // Stopping at one character keeps the root "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The value of one line of the user-dirs file when it sets XDG_PICTURES_DIR, as the file's format
// has it: XDG_PICTURES_DIR="$HOME/..." or XDG_PICTURES_DIR="/absolute/...", with backslash
// escapes inside the quotes. Any other form is not a setting.
std::optional<std::string> ParsePicturesLine(const std::string& line, const std::string& home) {
    size_t i = line.find_first_not_of(" \t");
    static const std::string kKey = "XDG_PICTURES_DIR";
    if (i == std::string::npos || line.compare(i, kKey.size(), kKey) != 0) {
        return std::nullopt;
    }
    i = line.find_first_not_of(" \t", i + kKey.size());
    if (i == std::string::npos || line[i] != '=') {
        return std::nullopt;
    }
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') {
        return std::nullopt;
    }
    ++i;
    std::string value;
    // $HOME counts only as a whole word: "$HOME/Pics" with home /home/u gives /home/u/Pics, while
    // "$HOMEX/Pics" falls through and is rejected.
    if (line.compare(i, 5, "$HOME") == 0 && (i + 5 >= line.size() || line[i + 5] == '/' || line[i + 5] == '"')) {
        value = home;
        i += 5;
    } else if (i >= line.size() || line[i] != '/') {
        return std::nullopt;  // neither relative to $HOME nor absolute
    }
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            return value;
        }
        // The character after a backslash is taken as it is, so \" does not end the value.
        if (c == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else {
            value += c;
        }
    }
    return std::nullopt;  // no closing quote
}

}  // namespace

std::string PicturesFolder() {
    const std::string home = HomeFolder();
    if (home.empty()) {
        return std::string();
    }
    const char* configHome = getenv("XDG_CONFIG_HOME");
    const std::string config =
        (configHome != nullptr && configHome[0] == '/') ? std::string(configHome) : home + "/.config";

    std::optional<std::string> pictures;
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    // A file that did not open yields no lines, which leads to the default below. A malformed
    // later line leaves an earlier setting in place.
    while (std::getline(file, line)) {
        if (std::optional<std::string> value = ParsePicturesLine(line, home)) {
            pictures = std::move(value);  // the last setting wins
        }
    }
    if (pictures && !pictures->empty()) {
        return WithoutTrailingSlashes(*pictures);
    }
    return WithoutTrailingSlashes(home + "/Pictures");
}

std::string ProtonPrefixesFolder() {
    const std::string home = HomeFolder();
    if (home.empty()) {
        return std::string();
    }
    for (const char* relative : {"/.steam/steam/steamapps/compatdata", "/.local/share/Steam/steamapps/compatdata"}) {
        std::string folder = WithoutTrailingSlashes(home) + relative;
        struct stat info {};
        // stat follows symbolic links, so a link to a folder counts as one.
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return folder;
        }
    }
    return std::string();
}

}  // namespace Quibs::Platform
