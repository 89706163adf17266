/*
 * Starts a program with posix_spawn, collects its output with poll and read, and reaps it with
 * waitpid. Start builds the pipes, signal state and environment, then hands the child's id and the
 * reading ends to a new ProgramRun. Run drives one through reading, waiting and, past its
 * deadline, killing. A negative pid_ means reaped and a negative descriptor means ended or never
 * opened; the reading, waiting, killing and signalling methods test these before acting, so they
 * can be called in any order.
 */
#include "platform/program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

// The POSIX form: posix_spawn, with the pipes made close-on-exec so that only the child's
// standard streams hold their writing ends.

namespace Quibs::Platform {

namespace {

// Monotonic, so that setting the system's clock neither stretches nor cuts a deadline.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Never negative: poll would take a negative time-out as a wait without end.
int MsLeft(int64_t deadline) {
    const int64_t left = deadline - NowMs();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Whether the variable "NAME=..." is one of names.
bool Named(const char* variable, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // The '=' test keeps a name from matching a longer one: "PATH" takes out "PATH=/bin" but
        // not "PATHS=x".
        if (std::strncmp(variable, name.c_str(), name.size()) == 0 && variable[name.size()] == '=') return true;
    }
    return false;
}

std::vector<std::string> ChildEnvironment(const ProgramRun::Options& options) {
    std::vector<std::string> replaced = options.removeVariables;
    // Names to be set are dropped from the inherited entries too, so that the child does not see
    // both values. With HOME=/a here and "HOME=/b" set, only HOME=/b is passed on. A name both
    // removed and set ends up set.
    for (const std::string& variable : options.setVariables) replaced.push_back(variable.substr(0, variable.find('=')));
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!Named(*entry, replaced)) variables.emplace_back(*entry);
    }
    variables.insert(variables.end(), options.setVariables.begin(), options.setVariables.end());
    return variables;
}

void ClosePipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) ::close(fds[i]);
        // The -1 makes a second call on the same pair do nothing.
        fds[i] = -1;
    }
}

}  // namespace

std::unique_ptr<ProgramRun> ProgramRun::Start(const std::vector<std::string>& command, const Options& options,
                                              std::string* error) {
    if (command.empty()) {
        *error = "no program named";
        return nullptr;
    }
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if ((options.output == Stream::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
        (options.error == Stream::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        *error = std::string("pipe: ") + std::strerror(errno);
        // When only the second pipe failed, the first one is open and is closed here.
        ClosePipe(outPipe);
        ClosePipe(errPipe);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    switch (options.output) {
        case Stream::Pipe:
            // The copy made by dup2 does not carry close-on-exec, so it outlives the exec while
            // the pipe's own descriptors close.
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
            break;
        case Stream::Null:
        case Stream::WithOutput:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            break;
        case Stream::Inherit:
            break;
    }
    switch (options.error) {
        case Stream::Pipe:
            posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
            break;
        case Stream::Null:
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            break;
        case Stream::WithOutput:
            // File actions run in the order they were added, so standard output is already in
            // place here: standard error follows it to the pipe, the null device or this process's
            // own output.
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
            break;
        case Stream::Inherit:
            break;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask would otherwise pass through exec to the child.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = ChildEnvironment(options);
    std::vector<char*> envp;
    // These pointers lead into environment's strings, which must stay unchanged until posix_spawn
    // returns.
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held a writing end, read would never report the end of the pipe, even
    // after the child had gone.
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    if (errPipe[1] >= 0) ::close(errPipe[1]);
    outPipe[1] = errPipe[1] = -1;
    // posix_spawn returns the error number itself; errno is not used.
    if (spawned != 0) {
        *error = command[0] + ": " + std::strerror(spawned);
        ClosePipe(outPipe);
        ClosePipe(errPipe);
        return nullptr;
    }
    std::unique_ptr<ProgramRun> run(new ProgramRun());
    run->pid_ = pid;
    run->outFd_ = outPipe[0];
    run->errFd_ = errPipe[0];
    run->outputLimit_ = options.outputLimit;
    return run;
}

ProgramRun::Result ProgramRun::Run(const std::vector<std::string>& command, const Options& options, int timeoutMs) {
    Result result;
    const std::unique_ptr<ProgramRun> run = Start(command, options, &result.error);
    if (!run) return result;
    result.started = true;
    const int64_t deadline = NowMs() + timeoutMs;
    // ReadSome also returns true when nothing arrived, so the time left is tested on each pass.
    while (MsLeft(deadline) > 0 && run->ReadSome(MsLeft(deadline))) {}
    // The child has closed its output; it ends within the bound too, or it is ended here.
    if (!run->WaitForEnd(MsLeft(deadline))) {
        run->Kill();
        result.timedOut = true;
    }
    result.exitCode = run->exitCode_;
    result.signal = run->endSignal_;
    result.out = std::move(run->out_);
    result.err = std::move(run->err_);
    return result;
}

bool ProgramRun::IsProgram(const std::string& path) {
    // The regular file test matters because directories commonly have the execute permission as
    // well.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ProgramRun::~ProgramRun() {
    Kill();
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool ProgramRun::ReadSome(int timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (count == 0) return false;
    const int ready = ::poll(fds, count, timeoutMs);
    // A time-out and a failed or interrupted poll both count as "not ended yet"; the caller's own
    // bound ends the loop.
    if (ready <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up without data also sets revents, and the read then returns 0, which closes that
        // pipe below.
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        const bool isOut = fds[i].fd == outFd_;
        if (n <= 0) {
            ::close(fds[i].fd);
            (isOut ? outFd_ : errFd_) = -1;
        } else {
            std::string& collected = isOut ? out_ : err_;
            // The limit is tested before the append and a chunk is kept whole. With a limit of
            // 5000 and full chunks of 4096 bytes, the second is still kept (4096 < 5000), giving
            // 8192, and the third is dropped.
            if (collected.size() < outputLimit_) collected.append(buffer, static_cast<size_t>(n));
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

void ProgramRun::NoteEnd(int status) {
    // Once reaped, the id may be given to another process, so it is forgotten at once.
    pid_ = -1;
    if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        endSignal_ = WTERMSIG(status);
    }
}

bool ProgramRun::WaitForEnd(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (pid_ > 0) {
        int status = 0;
        // Asked before the time is checked, so a time-out of 0 still reaps a child that has
        // already ended.
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            NoteEnd(status);
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            // How it ended is unknown then: the exit code stays -1 and the signal 0.
            pid_ = -1;  // not a child of this process any more: nothing to reap
            break;
        }
        if (MsLeft(deadline) == 0) return false;
        const timespec pause{0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

void ProgramRun::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);  // the child started here, by its id
    int status = 0;
    pid_t reaped = 0;
    // Blocks until the killed child is reaped; a signal handled meanwhile only restarts the wait.
    while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
    if (reaped == pid_) {
        NoteEnd(status);
    } else {
        pid_ = -1;
    }
}

// The test of pid_ comes first because kill with -1 would signal every process this one may
// signal.
bool ProgramRun::Signal(int signo) { return pid_ > 0 && ::kill(pid_, signo) == 0; }

}  // namespace Quibs::Platform
