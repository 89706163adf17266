/*
 * Forks and execs a program with its output streams on two pipes, and gathers what it writes until
 * a deadline passes. The text searches and Wait both read through ReadSome, which drains the two
 * pipes together, so a child that fills one is not stuck while the test looks for text in the
 * other. A pid or descriptor of -1 marks a child already reaped or a pipe already closed, which
 * the destructor then skips.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

namespace Quibs::Testing {

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds: 0.9 ms left gives 0, which callers take as expired. A passed
// deadline is clamped to 0 because poll takes a negative timeout as no limit.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& path, const std::vector<std::string>& arguments) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return nullptr;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, only exec-safe calls.
    std::vector<std::string> strings;
    strings.push_back(path);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    // These pointers refer into strings, which must not change between here and execv.
    std::vector<char*> argv;
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        return nullptr;
    }
    if (pid == 0) {
        const int nullFd = open("/dev/null", O_RDONLY);
        if (nullFd >= 0) {
            dup2(nullFd, STDIN_FILENO);
        }
        // The copies dup2 makes lack O_CLOEXEC, so they survive the exec while the original pipe
        // ends close there.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // The test may have blocked or ignored signals; the program starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execv(path.c_str(), argv.data());
        const char message[] = "exec failed\n";
        [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        // _exit skips the exit handlers and unflushed stdio buffers copied from the test process.
        _exit(127);
    }
    // The parent must drop its write ends: while one is open, read never reports the end of the
    // stream.
    close(outPipe[1]);
    close(errPipe[1]);
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->outFd_ = outPipe[0];
    child->errFd_ = errPipe[0];
    return child;
}

ChildProcess::Result ChildProcess::Run(const std::string& path, const std::vector<std::string>& arguments,
                                       int timeoutMs) {
    std::unique_ptr<ChildProcess> child = Start(path, arguments);
    if (!child) {
        return Result();
    }
    return child->Wait(timeoutMs);
}

ChildProcess::~ChildProcess() {
    // kill with a pid of -1 would signal every process the test is permitted to signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    if (errFd_ >= 0) {
        close(errFd_);
    }
}

bool ChildProcess::ReadSome(int timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    if (count == 0) {
        return false;
    }
    const int ready = poll(fds, count, timeoutMs);
    // A timeout or an interrupted poll is no end of the pipes; callers check their own deadline
    // and call again.
    if (ready <= 0) {
        return true;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // Not a test for POLLIN alone: a closed, empty pipe may report just POLLHUP, and the read
        // must still run to see the end.
        if (fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const bool isOut = fds[i].fd == outFd_;
        if (n <= 0) {
            close(fds[i].fd);
            (isOut ? outFd_ : errFd_) = -1;
        } else {
            (isOut ? out_ : err_).append(buffer, static_cast<size_t>(n));
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::WaitFor(const std::string& collected, const std::string& text, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // collected refers to out_ or err_ itself, so each search sees what ReadSome has appended,
    // even text split over two reads.
    while (collected.find(text) == std::string::npos) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || !ReadSome(left)) {
            return collected.find(text) != std::string::npos;
        }
    }
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) { return WaitFor(out_, text, timeoutMs); }

bool ChildProcess::WaitForError(const std::string& text, int timeoutMs) { return WaitFor(err_, text, timeoutMs); }

bool ChildProcess::Signal(int signo) { return pid_ > 0 && kill(pid_, signo) == 0; }

ChildProcess::Result ChildProcess::Wait(int timeoutMs) {
    Result result;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (MillisecondsLeft(deadline) > 0 && ReadSome(MillisecondsLeft(deadline))) {}
    int status = 0;
    // Closed pipes do not prove that the child has ended, so it is polled every 5 ms up to the
    // same deadline. With timeoutMs 0, nothing is read first and a child still running is killed
    // after one check.
    while (pid_ > 0) {
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            // The system may reuse a reaped pid, so Signal and the destructor must not see it
            // again.
            pid_ = -1;
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            pid_ = -1;
            return result;
        }
        if (MillisecondsLeft(deadline) == 0) {
            result.timedOut = true;
            kill(pid_, SIGKILL);
            // Fills status again, so a killed child normally reports signal 9 and keeps exitCode
            // at -1.
            waitpid(pid_, &status, 0);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What the child wrote before it ended is still in the pipes (bounded: a process the child
    // started could hold them open).
    const Clock::time_point drainEnd = Clock::now() + std::chrono::seconds(1);
    while (MillisecondsLeft(drainEnd) > 0 && ReadSome(MillisecondsLeft(drainEnd))) {}
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = out_;
    result.err = err_;
    return result;
}

}  // namespace Quibs::Testing
