#include "platform/firewall_status.h"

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
#include <string>
#include <vector>

#include "platform/netfilter_reader.h"

extern char** environ;

// The POSIX form: the Linux firewalls through NetfilterReader, whose queries run here as child
// processes (posix_spawn) with their output on a pipe, each within a time bound: firewall-cmd
// asks its daemon over D-Bus, and a daemon that hangs must not hang the check.

namespace Quibs::Platform {

namespace {

constexpr int kQueryBoundMs = 5000;
// More than any ruleset a player's computer holds; the rest is not read.
constexpr size_t kOutputLimit = 4 * 1024 * 1024;

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The environment of the queries: the process's own, with the C locale, so that their words are
// the ones the reader knows.
std::vector<std::string> QueryEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0 && std::strncmp(*entry, "LANGUAGE=", 9) != 0) {
            variables.emplace_back(*entry);
        }
    }
    variables.emplace_back("LC_ALL=C");
    return variables;
}

class SystemSources : public NetfilterReader::Sources {
public:
    bool IsProgram(const std::string& path) override {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    }

    Output Run(const std::vector<std::string>& command) override {
        Output output;
        int fds[2];
        if (command.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return output;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The child starts with default signal handling and nothing blocked, whatever this
        // process has set.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        std::vector<char*> argv;
        for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment = QueryEnvironment();
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);

        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            return output;
        }

        const int64_t deadline = NowMs() + kQueryBoundMs;
        bool ended = false;  // the pipe reached its end
        char buffer[4096];
        while (!ended) {
            const int64_t left = deadline - NowMs();
            if (left <= 0) break;
            pollfd entry{fds[0], POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                ended = true;
            } else if (output.text.size() < kOutputLimit) {
                output.text.append(buffer, static_cast<size_t>(count));
            }
        }
        ::close(fds[0]);

        // The child has closed its output; it ends within the bound too, or it is ended here.
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && NowMs() < deadline) {
            const timespec pause{0, 5 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        if (reaped == 0) {
            ::kill(pid, SIGKILL);  // the child started here, by its id
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return output;
        }
        if (reaped == pid && WIFEXITED(status)) {
            output.ran = true;
            output.exitCode = WEXITSTATUS(status);
            // posix_spawn reports a program that cannot be executed as an exit with 127.
            if (output.exitCode == 127 && output.text.empty()) output.ran = false;
        }
        return output;
    }

    std::optional<std::string> ReadFile(const std::string& path, bool* denied) override {
        *denied = false;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            *denied = errno == EACCES || errno == EPERM;
            return std::nullopt;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0 || text.size() >= kOutputLimit) break;
            text.append(buffer, static_cast<size_t>(count));
        }
        ::close(fd);
        return text;
    }
};

}  // namespace

FirewallStatus ReadFirewallStatus(const FirewallQuery& query) {
    SystemSources sources;
    return NetfilterReader(sources).Read(query);
}

}  // namespace Quibs::Platform
