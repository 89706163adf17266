#pragma once

#include <string>

namespace Quibs::Platform {

// Read-only access to string values of the system's registry, for finding what other programs
// recorded there (where Steam is installed, which plugins a game loads). Windows has the
// registry; the POSIX form has none and finds nothing, so that callers ask the same question on
// every system.
//
// Keys are read in the 64-bit view, whatever this program's build: a path through
// "SOFTWARE\Wow6432Node\..." reaches what 32-bit programs wrote. Nothing is ever created or
// changed. Safe to call from any thread.

enum class RegistryRoot {
    LocalMachine,  // HKEY_LOCAL_MACHINE
    CurrentUser,   // HKEY_CURRENT_USER
};

struct RegistryString {
    enum class State {
        Found,         // the value is there and is a string (REG_SZ, or REG_EXPAND_SZ, expanded)
        Missing,       // the key or the value is not there (always on POSIX)
        NotAString,    // the value is there, of another type
        AccessDenied,  // this user may not read the key or the value
        Failed,        // it could not be read for another reason
    };
    State state = State::Missing;
    std::string value;   // UTF-8, when Found; the text stops at its first zero character
    std::string reason;  // the system's words for AccessDenied and Failed; empty otherwise
};

// The value `name` (UTF-8; empty: the key's default value) of `key` (UTF-8, '\' between the keys
// below the root, as "SOFTWARE\Valve\Steam").
RegistryString ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name);

}  // namespace Quibs::Platform
