/*
 * Runs a function or program in a forked child whose standard output is a pseudo-terminal or a
 * pipe, and collects what it prints. The start variants go through one fork routine, after which
 * the parent holds the read end and the child's pid. Output gathers in one buffer through
 * ReadSome, which waiting for a text and waiting for the exit both use, so nothing is read between
 * those calls. Wait reaps the child, and the destructor kills and reaps one that is still held.
 */
#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Quibs::Testing {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0, because poll takes a negative time-out as no limit. Part milliseconds are cut off:
// 0.6 ms left gives 0.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Opens a pseudo-terminal pair in raw mode, 80 x 24. Both ends close on exec.
bool OpenTerminal(int* master, int* slave) {
    *master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0) return false;
    char name[128];
    if (::grantpt(*master) != 0 || ::unlockpt(*master) != 0 || ::ptsname_r(*master, name, sizeof name) != 0) {
        ::close(*master);
        return false;
    }
    *slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*slave < 0) {
        ::close(*master);
        return false;
    }
    struct termios mode;
    if (::tcgetattr(*slave, &mode) == 0) {
        ::cfmakeraw(&mode);
        // Output exactly as written, but Ctrl+C typed (Type) still signals, as on a user's
        // terminal.
        mode.c_lflag |= ISIG;
        ::tcsetattr(*slave, TCSANOW, &mode);
    }
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    ::ioctl(*slave, TIOCSWINSZ, &size);
    return true;
}

}  // namespace

std::unique_ptr<PseudoTerminal> PseudoTerminal::Start(const std::function<void()>& inChild, Stdout stdoutKind) {
    int readFd = -1;
    int childOut = -1;
    int childIn = -1;
    if (stdoutKind == Stdout::Terminal) {
        if (!OpenTerminal(&readFd, &childOut)) {
            ADD_FAILURE() << "cannot open a pseudo-terminal: " << std::strerror(errno);
            return nullptr;
        }
        // One descriptor serves as both input and output here, which is why later closes compare
        // childIn with childOut.
        childIn = childOut;
    } else {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make a pipe: " << std::strerror(errno);
            return nullptr;
        }
        readFd = fds[0];
        childOut = fds[1];
        childIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    std::fflush(nullptr);  // nothing buffered in the test may be written twice
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        ::close(readFd);
        ::close(childOut);
        if (childIn != childOut && childIn >= 0) ::close(childIn);
        return nullptr;
    }
    if (pid == 0) {
        // The child must lead a new session before it can take the slave as its controlling
        // terminal; signals from typed keys and size changes depend on that.
        if (stdoutKind == Stdout::Terminal) {
            ::setsid();
            ::ioctl(childOut, TIOCSCTTY, 0);
            // As a terminal emulator would; a test that wants another type (or none) sets it.
            ::setenv("TERM", "xterm", 0);
        }
        if (childIn >= 0) ::dup2(childIn, STDIN_FILENO);
        ::dup2(childOut, STDOUT_FILENO);  // dup2 clears close-on-exec on the copies
        // Expected to end the child by exec or _exit. If it returns, the exit below keeps the
        // child from running on into the test's code.
        inChild();
        ::_exit(127);
    }
    ::close(childOut);
    // The parent's copies have to go: while one is open here, reading would not reach the end of
    // output after the child exits.
    if (childIn != childOut && childIn >= 0) ::close(childIn);

    std::unique_ptr<PseudoTerminal> terminal(new PseudoTerminal());
    terminal->pid_ = pid;
    terminal->readFd_ = readFd;
    terminal->terminal_ = stdoutKind == Stdout::Terminal;
    return terminal;
}

std::unique_ptr<PseudoTerminal> PseudoTerminal::StartFunction(std::function<int()> body, Stdout stdoutKind) {
    return Start(
        [&body] {
            const int code = body();
            // _exit does not flush stdio buffers, so text still held there would be lost.
            std::fflush(stdout);
            ::_exit(code);
        },
        stdoutKind);
}

std::unique_ptr<PseudoTerminal> PseudoTerminal::StartProcess(const std::string& path,
                                                             const std::vector<std::string>& arguments,
                                                             Stdout stdoutKind,
                                                             const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Split before the fork: the child only sets them.
    std::vector<std::pair<std::string, std::string>> settings;
    for (const std::string& setting : environment) {
        const size_t equals = setting.find('=');
        // Splits at the first equals sign: A=b=c sets A to b=c, and a bare A sets it to the empty
        // text.
        settings.emplace_back(setting.substr(0, equals), equals == std::string::npos ? "" : setting.substr(equals + 1));
    }
    return Start(
        [&] {
            for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 1);
            ::execv(path.c_str(), argv.data());
            // Reached when execv fails, since it does not return on success; Start then ends the
            // child with 127.
            std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(errno));
        },
        stdoutKind);
}

PseudoTerminal::Result PseudoTerminal::Capture(std::function<int()> body, Stdout stdoutKind, int timeoutMs) {
    std::unique_ptr<PseudoTerminal> terminal = StartFunction(std::move(body), stdoutKind);
    if (!terminal) return Result();
    return terminal->Wait(timeoutMs);
}

PseudoTerminal::~PseudoTerminal() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    if (readFd_ >= 0) ::close(readFd_);
}

// Returns false once the output has ended. A time-out or interruption returns true with nothing
// added, so callers loop on their own deadline.
bool PseudoTerminal::ReadSome(int timeoutMs) {
    if (endOfOutput_) return false;
    struct pollfd ready = {readFd_, POLLIN, 0};
    const int n = ::poll(&ready, 1, timeoutMs);
    if (n < 0 && errno != EINTR) {
        endOfOutput_ = true;
        return false;
    }
    if (n <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(readFd_, buffer, sizeof buffer);
    if (got > 0) {
        output_.append(buffer, static_cast<size_t>(got));
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // 0 from a pipe, EIO from a terminal master whose slave side is closed everywhere.
    endOfOutput_ = true;
    return false;
}

bool PseudoTerminal::WaitForOutput(const std::string& text, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches all output gathered so far, so a text that came earlier or was split between two
    // reads is found.
    while (output_.find(text) == std::string::npos) {
        const int left = RemainingMs(deadline);
        if (left == 0 || !ReadSome(left)) return output_.find(text) != std::string::npos;
    }
    return true;
}

bool PseudoTerminal::SuspendOutput(bool suspend) {
    if (!terminal_) return false;
    char name[128];
    if (::ptsname_r(readFd_, name, sizeof name) != 0) return false;
    // The parent closed its slave copy after the fork, so one is opened by name, and closed again
    // because it would hold back the end of output.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    const bool done = ::tcflow(slave, suspend ? TCOOFF : TCOON) == 0;
    ::close(slave);
    return done;
}

bool PseudoTerminal::Type(const std::string& bytes) {
    if (!terminal_) return false;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(readFd_, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

bool PseudoTerminal::Resize(int columns, int rows) {
    if (!terminal_ || columns <= 0 || rows <= 0) return false;
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // A size set on the master holds for the pair, and a change sends SIGWINCH to the terminal's
    // foreground processes.
    return ::ioctl(readFd_, TIOCSWINSZ, &size) == 0;
}

// The pid check matters: kill with -1 would signal every process the caller may signal.
bool PseudoTerminal::Signal(int signo) { return pid_ > 0 && ::kill(pid_, signo) == 0; }

PseudoTerminal::Result PseudoTerminal::Wait(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Drains first, since a child blocked on a full terminal or pipe could not exit.
    while (!endOfOutput_ && RemainingMs(deadline) > 0) {
        ReadSome(RemainingMs(deadline));
    }
    Result result;
    if (pid_ > 0) {
        int status = 0;
        pid_t reaped;
        // The output can end before the process does; give it the rest of the time to exit.
        while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 && RemainingMs(deadline) > 0) {
            ::usleep(1000);
        }
        // Out of time: the blocking wait after the kill fills status, so the result carries the
        // time-out and normally SIGKILL as its signal.
        if (reaped == 0) {
            result.timedOut = true;
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
        // The pid may be reused once reaped. From here Signal fails, the destructor kills nothing
        // and a second Wait returns just the output.
        pid_ = -1;
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    result.output = output_;
    return result;
}

}  // namespace Quibs::Testing
