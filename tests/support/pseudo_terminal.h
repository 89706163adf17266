#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quibs::Testing {

// A child process whose standard output is the slave side of a fresh pseudo-terminal, and the
// master side from which the test reads every byte the child writes. The terminal is in raw mode
// (no "\n" to "\r\n" translation, no echo), 80 columns by 24 rows, and is the child's controlling
// terminal and standard input too; standard error stays the test's own, so diagnostics show.
// TERM is set to "xterm" in the child unless the test process has it set already.
//
// For the control case, the same child can be started with standard output on a pipe instead
// (Stdout::Pipe; standard input is then /dev/null).
//
// The child is either a function run in a fork of the test process (its return value is the exit
// status; standard output is flushed before it ends, and the test's exit handlers do not run in
// it) or a program started with exec. Output is collected only while the test calls
// WaitForOutput or Wait. The destructor kills (SIGKILL) and reaps a child that is still running.
//
// Not thread-safe; one test thread drives it.
class PseudoTerminal {
public:
    enum class Stdout { Terminal, Pipe };

    struct Result {
        std::string output;     // every byte read from the child's standard output
        int exitCode = -1;      // the exit status when the child exited, else -1
        int signal = 0;         // the signal that ended the child, else 0
        bool timedOut = false;  // the child had to be killed at the end of the wait
    };

    // Null (with a test failure added) when the terminal or the process cannot be made.
    static std::unique_ptr<PseudoTerminal> StartFunction(std::function<int()> body,
                                                         Stdout stdoutKind = Stdout::Terminal);
    // environment: "NAME=value" settings made in the child only, before exec; the test's own
    // environment stays as it is, whatever other threads the test runs.
    static std::unique_ptr<PseudoTerminal> StartProcess(const std::string& path,
                                                        const std::vector<std::string>& arguments,
                                                        Stdout stdoutKind = Stdout::Terminal,
                                                        const std::vector<std::string>& environment = {});

    // Runs body in a child to its end (at most timeoutMs) and returns what it wrote.
    static Result Capture(std::function<int()> body, Stdout stdoutKind = Stdout::Terminal, int timeoutMs = 10000);

    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Reads until the output collected so far contains text, the child closes its side, or
    // timeoutMs pass. Returns whether the text was found.
    bool WaitForOutput(const std::string& text, int timeoutMs);

    // Suspends (true) or resumes the terminal's output as Ctrl+S and Ctrl+Q do (tcflow on the
    // child's side): while suspended, the child's writes to its standard output wait. False for a
    // pipe or when the terminal cannot be reached.
    bool SuspendOutput(bool suspend);

    // Gives the terminal a new size, as a user resizing its window does (the child's process group
    // is sent SIGWINCH). False for a pipe or when the size cannot be set.
    bool Resize(int columns, int rows);

    // Types bytes on the terminal's keyboard (the master side): "\x03" is Ctrl+C, which the
    // terminal turns into SIGINT for its foreground processes when their settings let it. False
    // for a pipe or when not every byte could be written.
    bool Type(const std::string& bytes);

    // Sends a signal to the child. False when it has already been reaped or kill fails.
    bool Signal(int signo);

    // Reads until the child closes its side, then reaps it. A child still running after
    // timeoutMs is killed with SIGKILL (timedOut is then set). Call once.
    Result Wait(int timeoutMs);

    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

private:
    PseudoTerminal() = default;
    static std::unique_ptr<PseudoTerminal> Start(const std::function<void()>& inChild, Stdout stdoutKind);
    // Reads what is available within timeoutMs; false at end of output.
    bool ReadSome(int timeoutMs);

    pid_t pid_ = -1;
    int readFd_ = -1;        // the master side, or the read end of the pipe
    bool terminal_ = false;  // readFd_ is a terminal's master side
    bool endOfOutput_ = false;
    std::string output_;
};

}  // namespace Quibs::Testing
