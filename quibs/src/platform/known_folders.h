#pragma once

#include <string>

namespace Quibs::Platform {

// The user's home folder, UTF-8, under which POSIX programs keep their dot folders (~/.local/share,
// ~/.steam): $HOME, or the user database's entry when $HOME is unset or empty. Always empty on
// Windows, where programs keep their data in the known folders instead (a HOME variable there is
// some shell's, not the system's). Empty when no home folder is known. Safe to call from any
// thread that does not change the environment at the same time.
std::string HomeFolder();

// The user's pictures folder, UTF-8, without a trailing separator: XDG_PICTURES_DIR from the
// user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, or ~/.config/user-dirs.dirs when
// XDG_CONFIG_HOME is unset or not absolute), else $HOME/Pictures. The home folder is $HOME, or
// the user database's entry when $HOME is unset. Whether the folder exists is not checked.
// Empty when no home folder is known. Safe to call from any thread that does not change the
// environment at the same time.
std::string PicturesFolder();

// The folder that holds Steam's Proton prefixes (one Windows prefix per game run under Proton),
// UTF-8: the first of ~/.steam/steam/steamapps/compatdata and
// ~/.local/share/Steam/steamapps/compatdata that is a folder. Empty when neither is, and always
// on Windows, where games need no Proton. Safe to call from any thread that does not change the
// environment at the same time.
std::string ProtonPrefixesFolder();

}  // namespace Quibs::Platform
