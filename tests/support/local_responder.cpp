#include "support/local_responder.h"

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

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Ends pid (a daemon this process reaps) with SIGTERM, then SIGKILL when it does not end in
// time, and reaps it.
void EndAndReap(pid_t pid) {
    if (pid <= 0 || kill(pid, SIGTERM) != 0) {
        return;
    }
    const auto gone = [pid] {
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        // Not a child after all (no reaper here): gone once the pid is free.
        return reaped == pid || (reaped < 0 && errno == ECHILD && kill(pid, 0) != 0);
    };
    if (!WaitUntil(gone, milliseconds(kStopBoundMs), milliseconds(10))) {
        kill(pid, SIGKILL);
        WaitUntil(gone, milliseconds(kStopBoundMs), milliseconds(10));
    }
}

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
    // The daemons leave their starters behind; they become this process's children to reap.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        return Errno("cannot become the daemons' reaper");
    }
    // The bus of this namespace, at its usual place, for everything started from here on.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    hostName_ = hostName;
    return std::string();
}

std::string LocalResponder::StartBus() {
    const ChildProcess::Result run =
        ChildProcess::Run("/usr/bin/dbus-daemon", {"--system", "--fork", "--nopidfile", "--print-pid"}, kStartBoundMs);
    if (run.exitCode != 0) {
        return "dbus-daemon did not start (exit " + std::to_string(run.exitCode) + "): " + run.err;
    }
    bus_ = static_cast<pid_t>(std::atoi(run.out.c_str()));
    return bus_ > 0 ? std::string() : "dbus-daemon gave no process id: " + run.out;
}

std::string LocalResponder::StartDaemon() {
    const ChildProcess::Result run = ChildProcess::Run(
        "/usr/sbin/avahi-daemon", {"--no-drop-root", "--no-chroot", "--no-rlimits", "-D"}, kStartBoundMs);
    if (run.exitCode != 0) {
        return "avahi-daemon did not start (exit " + std::to_string(run.exitCode) + "): " + run.err;
    }
    std::ifstream pidFile("/run/avahi-daemon/pid");
    pidFile >> daemon_;
    if (daemon_ <= 0) {
        return "avahi-daemon left no process id";
    }
    // Until it has claimed the host name the daemon publishes nothing; one that has been running
    // for a while answers for it at once.
    const std::string local = hostName_ + ".local";
    const bool answers = WaitUntil(
        [&] {
            const ChildProcess::Result resolve =
                ChildProcess::Run("/usr/bin/timeout", {"5", "avahi-resolve", "-4", "-n", local}, 10000);
            return resolve.exitCode == 0 && resolve.out.find(local) != std::string::npos;
        },
        milliseconds(kStartBoundMs), milliseconds(100));
    return answers ? std::string() : "avahi-daemon does not answer for " + local;
}

bool LocalResponder::PauseDaemon(bool pause) {
    return daemon_ > 0 && kill(daemon_, pause ? SIGSTOP : SIGCONT) == 0;
}

void LocalResponder::StopDaemon() {
    PauseDaemon(false);  // a stopped daemon would not end
    EndAndReap(daemon_);
    daemon_ = -1;
}

void LocalResponder::StopBus() {
    EndAndReap(bus_);
    bus_ = -1;
}

std::vector<LocalResponder::Service> LocalResponder::Browse(const std::string& type) {
    const ChildProcess::Result run =
        ChildProcess::Run("/usr/bin/timeout", {"10", "avahi-browse", "-rtp", type}, 20000);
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
