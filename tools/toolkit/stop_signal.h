#pragma once

#include <chrono>
#include <string>

// Ends a tool's loops cleanly on SIGINT (Ctrl+C), SIGTERM or SIGHUP, so that whatever the tool
// created (a shared-memory block, a half-written recording) is put right before it exits.
//
// The handler only sets a flag and writes one byte to a pipe; the loops notice the flag, and
// waits watch the pipe so that a stop request ends them at once. Install once from main,
// before any other thread exists; everything else is safe to call from any thread.
class StopSignal {
public:
    using Clock = std::chrono::steady_clock;

    static bool Install(std::string* error);

    static bool Requested();

    // Readable once a stop has been requested (for poll() alongside other descriptors).
    static int Fd();

    // Sleeps until the deadline or a stop request, whichever comes first. Returns false when a
    // stop has been requested.
    static bool SleepUntil(Clock::time_point deadline);
};
