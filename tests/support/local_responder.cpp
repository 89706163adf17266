#include "support/local_responder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/wait_until.h"

namespace Quibs::Testing {

namespace {

using std::chrono::milliseconds;

constexpr int kStartBoundMs = 20000;
constexpr int kStopBoundMs = 10000;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Ends pid (a daemon this process started) with SIGTERM, then SIGKILL when it does not end in
// time, and reaps it.
void EndAndReap(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGCONT);  // a stopped daemon would not end
    kill(pid, SIGTERM);
    const auto gone = [pid] {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == pid;
    };
    if (!WaitUntil(gone, milliseconds(kStopBoundMs), milliseconds(10))) {
        kill(pid, SIGKILL);
        WaitUntil(gone, milliseconds(kStopBoundMs), milliseconds(10));
    }
}

// Starts a daemon in the foreground as a child of this process, its standard streams on
// /dev/null and no other descriptor of this process open, ended by the system (SIGTERM) when this
// process ends however it ends: a test that dies leaves no daemon behind. With a user (its ids
// from getpwnam), the child takes that user's ids first: a daemon that changes to its user
// itself would lose the signal (the system clears it when the ids change), and finds them taken
// already. -1 when it cannot be started.
pid_t StartChild(const std::string& path, const std::vector<std::string>& arguments, const passwd* user = nullptr) {
    std::vector<std::string> strings{path};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : strings) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (user != nullptr && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) {
            _exit(126);
        }
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);  // the parent ended before the signal was asked for
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close_range(3, ~0U, 0);  // the test's pipes stay the test's
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Whether the child pid has ended (and is reaped now); its status in *status.
bool Ended(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == pid; }

// avahi-browse's parsable output escapes a name's special characters as "\DDD" (decimal) or
// "\c".
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(';', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

}  // namespace

LocalResponder::~LocalResponder() {
    StopDaemon();
    StopBus();
}

std::string LocalResponder::Prepare(const std::string& hostName) {
    if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0) {
        return Errno("cannot make mount and host-name namespaces here");
    }
    // Mounts made here must not reach the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Errno("cannot make the mounts private");
    }
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        return Errno("cannot mount a tmpfs on /run");
    }
    if (mkdir("/run/dbus", 0755) != 0) {
        return Errno("cannot make /run/dbus");
    }
    if (sethostname(hostName.data(), hostName.size()) != 0) {
        return Errno("cannot set the host name");
    }
    // The bus of this namespace, at its usual place, for everything started from here on.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    hostName_ = hostName;
    return std::string();
}

std::string LocalResponder::StartBus() {
    // In the foreground (not --fork): a child of this process, which ends it. It runs as the
    // system bus does, as its own user, which owns the socket's folder.
    const passwd* user = getpwnam("messagebus");
    if (user == nullptr) {
        return "no user messagebus (is dbus installed?)";
    }
    if (chown("/run/dbus", user->pw_uid, user->pw_gid) != 0) {
        return Errno("cannot give /run/dbus to messagebus");
    }
    bus_ = StartChild("/usr/bin/dbus-daemon", {"--system", "--nofork", "--nopidfile"}, user);
    if (bus_ < 0) {
        return Errno("cannot start dbus-daemon");
    }
    // Clients may connect once its socket is there: they wait in the socket's queue until it
    // takes them.
    int status = 0;
    bool ended = false;
    const bool listening = WaitUntil(
        [&] {
            ended = ended || Ended(bus_, &status);
            struct stat info {};
            return ended || stat("/run/dbus/system_bus_socket", &info) == 0;
        },
        milliseconds(kStartBoundMs), milliseconds(10));
    if (ended || !listening) {
        const pid_t started = bus_;
        bus_ = ended ? -1 : bus_;
        return "dbus-daemon " + std::to_string(started) +
               (ended ? " ended at its start (status " + std::to_string(status) + ")" : " made no socket");
    }
    return std::string();
}

std::string LocalResponder::StartDaemon(const std::string& publishedName) {
    std::vector<std::string> arguments{"--no-drop-root", "--no-chroot", "--no-rlimits"};
    if (!publishedName.empty()) {
        // A configuration of its own, in this namespace's /run: the machine's stays untouched.
        const std::string path = "/run/kvtest-avahi-daemon.conf";
        std::ofstream config(path, std::ios::trunc);
        config << "[server]\nhost-name=" << publishedName << "\nuse-ipv4=yes\nuse-ipv6=yes\n"
               << "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        config.close();
        if (!config) {
            return "cannot write " + path;
        }
        arguments.push_back("--file=" + path);
    }
    // In the foreground (not -D): a child of this process, which ends it.
    daemon_ = StartChild("/usr/sbin/avahi-daemon", arguments);
    if (daemon_ < 0) {
        return Errno("cannot start avahi-daemon");
    }
    // Until it has claimed the host name the daemon publishes nothing; one that has been running
    // for a while answers for it at once.
    const std::string local = (publishedName.empty() ? hostName_ : publishedName) + ".local";
    int status = 0;
    bool ended = false;
    const bool answers = WaitUntil(
        [&] {
            ended = ended || Ended(daemon_, &status);
            if (ended) {
                return true;
            }
            const ChildProcess::Result resolve =
                ChildProcess::Run("/usr/bin/timeout", {"5", "avahi-resolve", "-4", "-n", local}, 10000);
            return resolve.exitCode == 0 && resolve.out.find(local) != std::string::npos;
        },
        milliseconds(kStartBoundMs), milliseconds(100));
    if (ended) {
        daemon_ = -1;
        return "avahi-daemon ended at its start (status " + std::to_string(status) + ")";
    }
    return answers ? std::string() : "avahi-daemon does not answer for " + local;
}

std::string LocalResponder::RenameHost(const std::string& publishedName) {
    const ChildProcess::Result run =
        ChildProcess::Run("/usr/bin/timeout", {"10", "avahi-set-host-name", publishedName}, 20000);
    return run.exitCode == 0 ? std::string() : "avahi-set-host-name failed: " + run.err;
}

bool LocalResponder::PauseDaemon(bool pause) { return daemon_ > 0 && kill(daemon_, pause ? SIGSTOP : SIGCONT) == 0; }

bool LocalResponder::PauseBus(bool pause) { return bus_ > 0 && kill(bus_, pause ? SIGSTOP : SIGCONT) == 0; }

void LocalResponder::StopDaemon() {
    EndAndReap(daemon_);
    daemon_ = -1;
}

void LocalResponder::StopBus() {
    EndAndReap(bus_);
    bus_ = -1;
}

std::vector<LocalResponder::Service> LocalResponder::Browse(const std::string& type) {
    const ChildProcess::Result run = ChildProcess::Run("/usr/bin/timeout", {"10", "avahi-browse", "-rtp", type}, 20000);
    std::vector<Service> services;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // "=;kv0;IPv4;kvrelay\032on\032kvtest;Web Site;local;kvtest.local;10.88.0.2;35080;"path=/""
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() < 10 || fields[0] != "=") {
            continue;
        }
        Service service;
        service.interface = fields[1];
        service.protocol = fields[2];
        service.name = Unescaped(fields[3]);
        service.host = fields[6];
        service.address = fields[7];
        service.port = std::atoi(fields[8].c_str());
        service.txt = fields[9];
        services.push_back(service);
    }
    return services;
}

}  // namespace Quibs::Testing
