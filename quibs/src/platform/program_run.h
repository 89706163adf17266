#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quibs::Platform {

// A program started as a child process with arguments: standard input on the null device, its
// standard output and standard error each on a pipe that the caller reads (or merged, sent to
// the null device, or shared with this process), the environment this process's with some
// variables set or taken away, and every signal at its default and none blocked, whatever this
// process has set. The caller bounds every wait; the destructor ends (SIGKILL) and reaps a child
// that was not reaped, so that nothing is left behind and only the child started here is ended.
// Output is collected only while the caller reads (ReadSome, Run).
//
// POSIX only: the Linux firewalls' queries of the connection check, the tests' child processes
// and the relay's load tool run programs; nothing on Windows does.
// Not thread-safe; one thread drives a run.
class ProgramRun {
public:
    // Where a standard stream of the child goes.
    enum class Stream {
        Pipe,        // a pipe this process reads into Out() or Err()
        Null,        // the null device
        Inherit,     // this process's own
        WithOutput,  // standard error only: onto standard output's pipe, in the order written
    };

    struct Options {
        Stream output = Stream::Pipe;  // Pipe, Null or Inherit
        Stream error = Stream::Pipe;   // any
        // "NAME=value": set in the child's environment, over this process's value.
        std::vector<std::string> setVariables;
        // Names taken out of the child's environment.
        std::vector<std::string> removeVariables;
        // Of each pipe, read chunks are kept while fewer than this many bytes are; the rest is read
        // and dropped, so that a chatty program cannot fill this process's memory.
        size_t outputLimit = SIZE_MAX;
    };

    // How a run started with Run ended.
    struct Result {
        bool started = false;   // the program could be started (else error says why)
        bool timedOut = false;  // it had not ended at the time limit, and was killed
        int exitCode = -1;      // its exit status when it exited by itself, else -1
        int signal = 0;         // the signal that ended it, else 0
        std::string out;        // what it wrote to standard output (with standard error when merged)
        std::string err;        // what it wrote to standard error on its own pipe
        std::string error;      // why it could not be started
    };

    // Starts command[0] (a path: the PATH is not searched) with the other elements as its
    // arguments. Null, with *error set to the system's words, when the pipes or the process cannot
    // be made, also when the program cannot be executed.
    static std::unique_ptr<ProgramRun> Start(const std::vector<std::string>& command, const Options& options,
                                             std::string* error);

    // Starts the program and reads its pipes until they end, then waits for it to end, all within
    // timeoutMs; a program still running then is killed (SIGKILL) and reaped.
    static Result Run(const std::vector<std::string>& command, const Options& options, int timeoutMs);

    // True when path is a regular file that this process may execute.
    static bool IsProgram(const std::string& path);

    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Reads what arrives on the pipes within timeoutMs (at least one wait of up to timeoutMs, and
    // every pipe that is ready then). False when every pipe has ended (or there is none).
    bool ReadSome(int timeoutMs);

    // Waits up to timeoutMs for the child to end, and reaps it. True once it has been reaped.
    bool WaitForEnd(int timeoutMs);

    // Kills the child (SIGKILL) when it has not been reaped yet, and reaps it.
    void Kill();

    // Sends a signal to the child. False when it has been reaped already or the system refuses.
    bool Signal(int signo);

    bool Ended() const { return pid_ < 0; }
    // After the end: the exit status when the child exited, else -1; the signal that ended it,
    // else 0.
    int ExitCode() const { return exitCode_; }
    int EndSignal() const { return endSignal_; }

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }
    // The child's process id; -1 once it has been reaped.
    int Pid() const { return pid_; }

private:
    ProgramRun() = default;
    void NoteEnd(int status);

    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    size_t outputLimit_ = SIZE_MAX;
    int exitCode_ = -1;
    int endSignal_ = 0;
    std::string out_;
    std::string err_;
};

}  // namespace Quibs::Platform
