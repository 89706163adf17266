#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Quibs::Testing {

// A multicast DNS responder of the test's own: a system message bus (dbus-daemon) and
// avahi-daemon, as a computer on a LAN has them, for a test body that runs in a network
// namespace of its own (RunInNetworkNamespace, on a network with multicast). Prepare first gives
// the process a mount namespace with a fresh tmpfs on /run, where the bus and the daemon keep
// their sockets and process ids, and a host name of its own; the machine's bus, daemon and name
// are never seen or touched.
//
// The daemons run in the foreground as children of the process (dbus-daemon --nofork,
// avahi-daemon without -D, otherwise as a computer starts them): each is ended by its own process
// id (SIGTERM) and reaped, the destructor ends what still runs, and the system ends them when the
// process ends some other way (a failed check that aborts it), so no daemon is ever left behind.
//
// Only in a forked child that runs nothing else (the body of RunInNetworkNamespace): it changes
// the process's namespaces and host name. Not thread-safe.
class LocalResponder {
public:
    // One resolved entry of avahi-browse: a service as seen on one interface and protocol.
    struct Service {
        std::string interface;  // "kv0"
        std::string protocol;   // "IPv4" or "IPv6"
        std::string name;       // unescaped: "kvrelay on kvtest"
        std::string host;       // "kvtest.local"
        std::string address;
        int port = 0;
        std::string txt;  // as avahi-browse prints it: "\"path=/\""
    };

    LocalResponder() = default;
    ~LocalResponder();
    LocalResponder(const LocalResponder&) = delete;
    LocalResponder& operator=(const LocalResponder&) = delete;

    // The mount and host-name namespaces, /run, and hostName; DBUS_SYSTEM_BUS_ADDRESS is unset,
    // so that this process and what it starts use the bus made here. Empty on success, else the
    // reason (the system does not allow it here: the caller skips).
    std::string Prepare(const std::string& hostName);

    // Start the bus, and the daemon on it. Empty on success, else what failed. StartDaemon
    // returns once the daemon answers for the name it publishes for the computer (HOST.local), as
    // a daemon that has been running for a while does. With publishedName, the daemon publishes
    // that name instead of the host name, as host-name= in its configuration makes it do.
    std::string StartBus();
    std::string StartDaemon(const std::string& publishedName = std::string());

    // Has the running daemon publish another name for the computer, as it does on its own when
    // another computer on the network holds its name (avahi-set-host-name). Empty on success,
    // else what failed; the new name is being claimed on the network when it returns.
    std::string RenameHost(const std::string& publishedName);

    // Stops (SIGSTOP) or resumes (SIGCONT) the daemon: while stopped it is on the bus but answers
    // nothing, as a daemon that hangs. False when it does not run.
    bool PauseDaemon(bool pause);
    // The same for the bus: while stopped it takes connections and answers nothing on them.
    bool PauseBus(bool pause);

    // End the daemon (the bus) by its process id and reap it; nothing when it does not run.
    void StopDaemon();
    void StopBus();

    // The resolved entries that `avahi-browse -rtp type` lists (bounded with timeout).
    static std::vector<Service> Browse(const std::string& type);

private:
    std::string hostName_;
    pid_t bus_ = -1;
    pid_t daemon_ = -1;
};

}  // namespace Quibs::Testing
