#pragma once

#include <cstdint>

#include "text/wide_string.h"

// Where the engine keeps its files: next to the executable, in a write folder named for the
// running copy's instance number ("writepath/" for the first copy, "writepath_1/", ... for
// further copies started while it runs) and in a cache folder ("writecache/"). The instance
// number comes from a named lock held for the life of the process, named "<executable file
// name>_<n>", so copies of one program started from one folder use separate write folders.
//
// The module directory, the instance number and the cache directory are process-wide values
// computed on first use and then kept (the first two only once they are known). All functions are
// safe to call from any thread (one lock guards the values); in this system they run on the main
// thread. Failures are reported only by the results stated.

namespace Quibs {

// The executable's full path up to and including its last directory separator ('/'). Empty when
// the system cannot tell the executable's path (then asked again on the next call).
WideString ModuleDirectory();

// 0 for the first running copy of this executable, 1, 2, ... for further ones: the first n whose
// lock "<file name>_<n>" this process can take. A lock that cannot be made for any other reason
// than being taken ends the search with the current n.
uint32_t InstanceNumber();

// The write folder ("writepath/" for instance 0, else "writepath_<n>/" in the module directory)
// followed by name (an empty name gives the folder itself, ending in '/'). Creates the folder on
// every call; a folder that cannot be created is not reported.
WideString WritePath(const WideString& name);

// The cache folder ("writecache/" in the module directory, shared by all instances) followed by
// name. Creates the folder on the first call only.
WideString CachePath(const WideString& name);

// Copies source into the user's pictures folder (see platform/known_folders.h), into its
// sub-folder subFolder unless that is empty, under targetName, or under source's own file name
// when targetName is empty. Creates the pictures folder and the sub-folder when missing; replaces
// an existing target; the copy appears complete or not at all. Returns whether it succeeded.
bool CopyToPictures(const WideString& source, const WideString& targetName, const WideString& subFolder);

// Deletes the file at path. False (and nothing deleted) for an empty path, a missing entry, a
// folder, or a deletion the system refuses.
bool RemoveFile(const WideString& path);

}  // namespace Quibs
