#pragma once

#include <string>

#include "platform/socket.h"

namespace Quibs::Platform {

// The process's stop request: the user's Ctrl+C, or the system asking the process to end
// (SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl+C, Ctrl+Break and the console being closed on
// Windows). Once made, a request stays made for the rest of the process; a program's loops test
// Requested() and end cleanly, and its waits end at once when a request comes.
//
// Thread rule: Install once, from main, before any other thread exists; everything else may be
// called from any thread. The handler itself only sets a flag and wakes the waiters.
class StopRequest {
public:
    // Bits of WaitReadable's result.
    static constexpr int Readable = 1;  // the socket is readable (or has an error or hang-up)
    static constexpr int Stopped = 2;   // a stop has been requested

    // Installs the handlers. False with the reason in *error when the system refuses.
    static bool Install(std::string* error);

    // Makes the request as the handler does (for a program's own reasons, and for tests).
    static void Request();

    static bool Requested();

    // The waits below make what they wait on (POSIX: a pipe) at their first use, so a program
    // that only tests Requested() holds no descriptor for it.

    // Waits at most timeoutMs milliseconds (negative: without bound) for a request. Returns true
    // when a stop has been requested. A wait may end early (a signal); the caller loops.
    static bool Wait(int timeoutMs);

    // Waits at most timeoutMs milliseconds (negative: without bound) until the socket is readable
    // or a stop is requested. Returns 0 when the time ran out, a combination of Readable and
    // Stopped, or -1 on failure (an interrupted wait counts as a failure; the caller loops).
    static int WaitReadable(SocketHandle socket, int timeoutMs);
};

}  // namespace Quibs::Platform
