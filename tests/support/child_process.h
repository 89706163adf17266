#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/program_run.h"

namespace Quibs::Testing {

// A program that a test starts (through the engine's Platform::ProgramRun), with its standard
// output and standard error each on a pipe that the test reads, and standard input on
// /dev/null. Output is collected only while the test calls WaitForOutput, WaitForError or Wait.
// The destructor kills (SIGKILL) and reaps a child that is still running: a test never leaves a
// process behind, and it ends only the one it started.
//
// Not thread-safe; one test thread drives it.
class ChildProcess {
public:
    struct Result {
        std::string out;        // everything the child wrote to standard output
        std::string err;        // everything it wrote to standard error
        int exitCode = -1;      // the exit status when the child exited, else -1
        int signal = 0;         // the signal that ended the child, else 0
        bool timedOut = false;  // the child had to be killed at the end of the wait
    };

    // Starts path with the arguments (argv[0] is path). Null, with a test failure added, when
    // the pipes or the process cannot be made, or the program cannot be executed.
    static std::unique_ptr<ChildProcess> Start(const std::string& path, const std::vector<std::string>& arguments);

    // Starts the program and waits for its end (at most timeoutMs).
    static Result Run(const std::string& path, const std::vector<std::string>& arguments, int timeoutMs = 30000);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until the standard output (or error) collected so far contains text, the child has
    // closed both pipes, or timeoutMs pass. Returns whether the text was found.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    bool WaitForError(const std::string& text, int timeoutMs);

    // Sends a signal to the child. False when it has already been reaped or kill fails.
    bool Signal(int signo) { return run_->Signal(signo); }

    // Reads until the child closes both pipes, then reaps it. A child still running after
    // timeoutMs is killed with SIGKILL (timedOut is then set). Call once.
    Result Wait(int timeoutMs);

    const std::string& Out() const { return run_->Out(); }
    const std::string& Err() const { return run_->Err(); }
    pid_t Pid() const { return run_->Pid(); }

private:
    explicit ChildProcess(std::unique_ptr<Platform::ProgramRun> run) : run_(std::move(run)) {}
    bool WaitFor(const std::string& collected, const std::string& text, int timeoutMs);

    std::unique_ptr<Platform::ProgramRun> run_;
};

}  // namespace Quibs::Testing
