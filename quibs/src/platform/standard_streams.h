#pragma once

namespace Quibs::Platform {

// The process's standard streams (input, output and error) as its surroundings hand them over:
// possibly closed, possibly a pipe whose reader goes away at any moment.
//
// Thread rule: Secure is called once, by the entry point, before the program opens anything or
// starts a thread.
class StandardStreams {
public:
    StandardStreams() = delete;

    // Gives each of the three standard streams that is closed the null device, so that no socket,
    // file or shared-memory object the program opens later takes its place (and receives what the
    // program prints), and makes a write to a standard stream whose reader has gone fail with an
    // error instead of ending the process (POSIX: SIGPIPE is ignored for the whole process).
    // Windows hands out neither small numbers nor that signal: nothing to do there. False when
    // part of it could not be done; the program runs on as it was started.
    static bool Secure();
};

}  // namespace Quibs::Platform
