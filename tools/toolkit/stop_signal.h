#pragma once

#include <chrono>
#include <string>

#include "platform/socket.h"

// Ends a tool's loops cleanly on Ctrl+C or the system's request to end (SIGINT, SIGTERM or
// SIGHUP on POSIX; the console control events on Windows), so that whatever the tool created (a
// shared-memory block, a half-written recording) is put right before it exits.
//
// The handler (Quibs::Platform::StopRequest) only sets a flag and wakes the waiters; the loops
// notice the flag, and waits end at once when a stop is requested. Install once from main,
// before any other thread exists; everything else is safe to call from any thread.
class StopSignal {
public:
    using Clock = std::chrono::steady_clock;

    static bool Install(std::string* error);

    static bool Requested();

    // Waits at most timeout_ms (negative: without bound) until the socket is readable or a stop
    // is requested. True when the socket is readable (or has an error or hang-up); false on time
    // out, a stop request or an interrupted wait (the caller loops and checks Requested()).
    static bool WaitReadable(Quibs::Platform::SocketHandle socket, int timeout_ms);

    // Sleeps until the deadline or a stop request, whichever comes first. Returns false when a
    // stop has been requested.
    static bool SleepUntil(Clock::time_point deadline);
};
