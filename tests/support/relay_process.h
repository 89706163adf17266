#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace Quibs::Testing {

// The built relay program (the path given), as the end-to-end, fault and tool tests run it:
// copied into a temporary folder of its own (it keeps its files next to itself), started there
// with the arguments given on a pseudo-terminal, with its log going to a file in the folder.
//
// A thread of its own reads the terminal all the time, so the relay never stops on a full
// terminal while the test is busy elsewhere (its status area is rewritten twenty times a
// second). The destructor ends the relay with SIGTERM (SIGKILL if that does not end it) and
// reaps it; it ends only the process it started.
//
// In a sanitizer build the relay is built with the sanitizer too. Its reports go to files in the
// folder (log_path, added to the sanitizers' options the test has), and once the relay has ended
// each report fails the test with its text: a race or a memory error in the real program is a
// failure of the test that ran it, whatever else the test checks.
//
// Its methods may be called from any thread.
class RelayProcess {
public:
    // stdoutKind: a terminal (the default) or a pipe, read all the same.
    explicit RelayProcess(const std::string& binary, const std::vector<std::string>& arguments = {},
                          PseudoTerminal::Stdout stdoutKind = PseudoTerminal::Stdout::Terminal);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    bool Started() const { return terminal_ != nullptr; }
    pid_t Pid() const { return pid_; }

    // Suspends (true) or resumes the terminal's output, as Ctrl+S and Ctrl+Q do: while it is
    // suspended the relay's writes to its standard output wait. False when it cannot be done.
    bool SuspendOutput(bool suspend);

    // Types bytes on the relay's terminal, as a user at its keyboard does ("\x03": Ctrl+C).
    bool Type(const std::string& bytes);

    // Everything the relay printed so far.
    std::string Output() const;
    // How often text has been printed so far. Cheap to call often: each text's count is kept and
    // only the output that came since the last call is searched.
    size_t Count(const std::string& text) const;
    // Waits until text has been printed count times in all; false after timeoutMs.
    bool WaitForCount(const std::string& text, size_t count, int timeoutMs = 10000) const;
    // Waits until text has been printed; false after timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs = 10000) const {
        return WaitForCount(text, 1, timeoutMs);
    }
    // Lets the relay run on for ms while its output is read: for a test that checks that
    // nothing more is printed in that time.
    void Watch(int ms) const;

    // Ends the relay with signo (SIGTERM unless told; 0 sends nothing, for a relay already asked
    // to end some other way), waits at most 5 s (then SIGKILL), reaps it and returns how it
    // ended. Once; later calls return an empty result. A sanitizer's report of the relay fails the
    // test here.
    PseudoTerminal::Result Stop(int signo = SIGTERM);

    // The relay's log lines so far.
    std::string Log() const;
    // Waits until the log holds text; false after timeoutMs.
    bool WaitForLog(const std::string& text, int timeoutMs = 10000) const;

private:
    void Drain();
    // Fails the test with every sanitizer report the relay wrote into the folder.
    void ReportSanitizerFindings() const;

    TempDir dir_;
    mutable std::mutex mutex_;  // guards the reads of terminal_ and its output
    std::unique_ptr<PseudoTerminal> terminal_;
    pid_t pid_ = -1;
    std::atomic<bool> stop_{false};
    std::thread drainer_;
    bool stopped_ = false;  // guarded by mutex_
    // Per text counted: where the next search starts, and the occurrences before it. Guarded by
    // mutex_.
    mutable std::map<std::string, std::pair<size_t, size_t>> counts_;
};

}  // namespace Quibs::Testing
