#pragma once

namespace Quibs::Platform {

// A system-wide named lock held until the process ends, which tells running copies of a program
// apart. On POSIX it is a Unix socket bound to the name in the abstract namespace: the kernel
// releases the name when the process ends, however it ends, and nothing is left on disk. The
// socket is not inherited by programs the process starts (close-on-exec).
//
// Unlike a named mutex of some other systems, only the process that created the lock holds it:
// meeting a name that is taken does not keep that name alive.

enum class NamedMutexResult {
    kCreated,        // the name was free; this process now holds it until it ends
    kAlreadyExists,  // another holder (this process included) has the name
    kFailed,         // the lock could not be made (for example a name longer than the system allows)
};

// Takes the lock called name (zero-terminated UTF-16, encoded to UTF-8; at most 107 bytes).
// Safe to call from any thread.
NamedMutexResult CreateNamedMutex(const char16_t* name);

}  // namespace Quibs::Platform
