#pragma once
// Declares what POSIX system headers declare, in their form (a struct and a function both named
// sigaction); treated as a system header so that the form raises no shadowing warning.
#pragma GCC system_header

// Included ahead of every test source and shared helper of the Windows build
// (tests/CMakeLists.txt), so that they build unchanged: the few POSIX calls they use for the
// process environment and for SIGPIPE, in their Windows meaning.
//
// setenv / unsetenv: _putenv_s, which changes the process environment that the engine reads
// (GetEnvironmentVariableW) as well as the C library's copy (getenv). As on Windows generally,
// setting a variable to the empty text removes it.
//
// Winsock: the tests make sockets of their own straight through the platform seam (peers,
// listeners, datagram sockets), which on Windows needs the socket library started. It is
// started once for each test program, before main, and left running until the program ends;
// the engine's objects still take and release their own start as they do in the relay.
//
// SIGPIPE / sigaction: Windows has no SIGPIPE; a send to a peer that went away fails with an
// error and no signal exists that could end the process. sigaction accepts a handler for it
// (which nothing will ever call) and refuses every other signal.

#include <signal.h>
#include <stdlib.h>

#include <cerrno>

#include "platform/socket.h"

namespace Quibs::Testing {
inline const bool kTestSocketsStarted = Platform::StartSockets();
}  // namespace Quibs::Testing

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) {
        return 0;
    }
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

#ifndef SIGPIPE
#define SIGPIPE 13

typedef int sigset_t;

struct sigaction {
    void (*sa_handler)(int) = nullptr;
    sigset_t sa_mask = 0;
    int sa_flags = 0;
};

inline int sigemptyset(sigset_t* set) {
    *set = 0;
    return 0;
}

inline int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
    if (signal != SIGPIPE) {
        errno = EINVAL;
        return -1;
    }
    static struct sigaction installed;
    if (previous != nullptr) {
        *previous = installed;
    }
    if (action != nullptr) {
        installed = *action;
    }
    return 0;
}
#endif
