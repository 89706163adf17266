#include "platform/service_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>
#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The POSIX form: avahi-daemon, reached over the system message bus with avahi-client. The
// client is made, and its events run, on a thread of the announcer's own that drives an
// avahi_simple_poll, so that a daemon slow to answer never holds up the caller; the service is
// one entry group. The client is made with AVAHI_CLIENT_NO_FAIL, so that a daemon that is not
// running yet is waited for. A daemon that leaves, or a client that fails otherwise, ends the
// client: a new one, made a moment later on the same thread, waits for the daemon to come back
// and publishes again. A client that cannot be made at all (no message bus yet, a daemon that
// did not answer) is tried again a few seconds later.
//
// Bounded calls. avahi-client's calls wait for the daemon's answer on the bus with the bus
// library's own time-out (25 s), and there is no way to ask for less. So every wait is cut short
// from outside instead: the poll given to avahi-client is avahi's simple poll seen through a thin
// layer of ours, which learns the bus connection's socket from the watch avahi-client asks for.
// While the thread runs avahi's callbacks it is busy (the calls they make wait inside them);
// when a busy spell outlasts kAnswerBoundMs, a second thread of ours (the guard) shuts the
// socket down, the call in flight fails at once as on a lost connection, and the client is made
// again later: the state says Unavailable with "no answer from avahi-daemon within 5 s".
// Withdraw does the same after kStopWaitMs at most, then joins both threads: nothing is left
// running, and the daemon takes the service off the network when it sees the connection end
// (as it does for a client that exits), so that the stop never waits for it either.
//
// The bus itself. avahi-client's first step, inside avahi_client_new, is the bus library's
// greeting to the bus (Hello), which waits for the bus's answer before any watch shows the
// socket: a bus that hangs would hold the thread, and a stop, for the library's 25 s. So before
// each client is made, the announcer greets the bus itself on a connection of its own, whose
// socket it knows from the start and cuts off like the client's: only a bus that answered a
// moment ago is given to avahi-client.

namespace Quibs::Platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long after losing the daemon a new client is made, and after a client could not be made
// at all another is tried (so that a daemon or a bus that keeps failing cannot make the thread
// spin).
constexpr unsigned kReconnectDelayMs = 1000;
constexpr unsigned kRetryDelayMs = 5000;

// How long a call into the daemon may wait for its answer while the announcer runs. The daemon
// answers in milliseconds; this only ends a wait for one that is stopped or hangs.
constexpr int kAnswerBoundMs = 5000;
// How long Withdraw lets a call in flight finish before it cuts it short: far longer than an
// answer takes, and little beside the rest of a stop.
constexpr int kStopWaitMs = 250;

// How many other names are tried when the network already has a service of the name.
constexpr int kMaxRenames = 32;

std::string AvahiText(int error) {
    const char* text = avahi_strerror(error);
    return text != nullptr ? std::string(text) : "error " + std::to_string(error);
}

// The computer's name as the daemon publishes it ("HOST.local"); empty when it cannot tell.
std::string PublishedHostName(AvahiClient* client) {
    const char* name = avahi_client_get_host_name_fqdn(client);
    return name != nullptr ? std::string(name) : std::string();
}

// Where the system message bus listens: the bus library's own choice, which avahi-client makes
// too (the address in DBUS_SYSTEM_BUS_ADDRESS, else the bus's documented default).
std::string SystemBusAddress() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr && *address != '\0' ? std::string(address)
                                                  : std::string("unix:path=/var/run/dbus/system_bus_socket");
}

// "no answer from avahi-daemon within 5 s" (or "within 1.7 s"); who is what did not answer.
std::string NoAnswerText(const char* who, int64_t waitedMs) {
    char seconds[32];
    if (waitedMs % 1000 == 0) {
        std::snprintf(seconds, sizeof(seconds), "%lld", static_cast<long long>(waitedMs / 1000));
    } else {
        std::snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(waitedMs) / 1000.0);
    }
    return std::string("no answer from ") + who + " within " + seconds + " s";
}

}  // namespace

// Threads and ownership: the avahi objects (client, group, timeout, poll) are used by the event
// thread while it runs, and by the owner's thread only before it starts and after it was joined;
// the client (the one user of the bus library) is made and freed on the event thread alone.
// The guard thread touches nothing of avahi's: it only shuts a socket down. What the three share
// is under mutex.
struct ServiceAnnouncer::Impl {
    explicit Impl(ServiceAnnouncer* owner_) : owner(owner_) {}

    // One watch that avahi-client asked the poll for: the socket of its bus connection. It stands
    // in for the simple poll's own watch, whose callback it forwards, so that the announcer knows
    // a descriptor of the connection only while a watch of it exists: the bus library ends its
    // watches before it closes the socket, so a descriptor in the list is never one that was
    // closed and given to something else. (It also ends a watch that it only pauses, a read
    // watch while its queue is full: that socket cannot be cut off until the watch is back.)
    // Made by WatchNew and deleted by WatchFree, which avahi-client calls in pairs; a raw
    // pointer, as avahi holds it.
    struct Watch {
        Impl* impl;
        AvahiWatch* inner;  // the simple poll's
        int fd;
        AvahiWatchCallback callback;
        void* userdata;
    };

    static void OnClient(AvahiClient* client, AvahiClientState state, void* context);
    static void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context);
    static void OnConnect(AvahiTimeout* timeout, void* context);

    // The poll that avahi-client is given: avahi's simple poll, with the watches tracked.
    static AvahiWatch* WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                void* userdata);
    static void WatchUpdate(AvahiWatch* watch, AvahiWatchEvent event);
    static AvahiWatchEvent WatchGetEvents(AvahiWatch* watch);
    static void WatchFree(AvahiWatch* watch);
    static void OnWatch(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* userdata);
    static AvahiTimeout* TimeoutNew(const AvahiPoll* api, const timeval* when, AvahiTimeoutCallback callback,
                                    void* userdata);
    // The simple poll's wait: the thread is idle inside it, busy outside it.
    static int Poll(pollfd* fds, unsigned int count, int timeoutMs, void* userdata);

    // The event thread's and the guard thread's bodies.
    void Run();
    void Guard();

    // Shuts the bus connection's socket down, so that the call waiting on it fails at once;
    // what did not answer within waitedMs is kept for what the thread reports next, and
    // returned. Empty when there is no socket yet (the bus library is still connecting); then it
    // is tried again when one appears.
    std::string CutOff(int64_t waitedMs) QUIBS_REQUIRES(mutex);

    // Greets the system message bus on a connection of the announcer's own (see the top of the
    // file). Empty when the bus answered, else why it cannot be used.
    std::string GreetBus();
    // Makes the client; when the bus cannot be reached, says so and tries again later.
    void Connect();
    // Runs Connect again after delayMs (a client that failed cannot be freed in its callback).
    void ConnectLater(unsigned delayMs);
    // Adds the service to the (new or emptied) group and commits it.
    void Publish(AvahiClient* client);
    // Takes the responder's next name for the service; false when too many were tried.
    bool Rename();
    // Tells the owner, unless Withdraw has begun (it reports the end itself).
    void Report(ServiceAnnouncer::State state, std::string reason = std::string(), std::string hostName = std::string())
        QUIBS_EXCLUDES(mutex);
    // Why the connection was cut off, when it was (empty otherwise): what a failure that follows
    // is reported as, instead of as a lost connection.
    std::string CutReason() QUIBS_EXCLUDES(mutex);

    ServiceAnnouncer* const owner;
    bool asked = false;

    // What to announce (set by Announce before the thread starts; not changed after).
    std::string type;
    uint16_t port = 0;
    std::vector<std::string> txt;

    std::string name;  // the name in use: the asked one, or the responder's alternative
    int renames = 0;

    AvahiSimplePoll* simplePoll = nullptr;
    const AvahiPoll* inner = nullptr;  // the simple poll's own functions
    AvahiPoll api{};                   // what avahi-client is given (see WatchNew)
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;  // belongs to client; freed with it
    AvahiTimeout* connect = nullptr;   // makes the client (again) on the event thread
    int wake = -1;                     // an eventfd: written to end the thread's wait in Poll
    std::vector<pollfd> polled;        // the event thread's: what Poll waits for

    std::thread events;  // runs the poll
    std::thread guard;   // bounds the calls the event thread waits in

    Mutex mutex;      // guards the members below
    CondVar changed;  // signalled when busy, watches, stopping or guardEnds change; used with mutex
    bool stopping QUIBS_GUARDED_BY(mutex) = false;   // Withdraw has begun: the thread ends its loop
    bool guardEnds QUIBS_GUARDED_BY(mutex) = false;  // the guard thread ends
    // The event thread runs avahi's callbacks (and waits in the calls they make) since busySince;
    // false while it waits for events in Poll.
    bool busy QUIBS_GUARDED_BY(mutex) = false;
    Clock::time_point busySince QUIBS_GUARDED_BY(mutex);
    bool cutThisSpell QUIBS_GUARDED_BY(mutex) = false;    // this busy spell's connection was cut off
    std::string cutReason QUIBS_GUARDED_BY(mutex);        // see CutReason; cleared for a new client
    std::vector<Watch*> watches QUIBS_GUARDED_BY(mutex);  // the bus connection's, while open
    int greetingSocket QUIBS_GUARDED_BY(mutex) = -1;      // GreetBus's connection's, while open
};

AvahiWatch* ServiceAnnouncer::Impl::WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event,
                                             AvahiWatchCallback callback, void* userdata) {
    Impl* impl = static_cast<Impl*>(api->userdata);
    auto* tracked = new Watch{impl, nullptr, fd, callback, userdata};
    tracked->inner = impl->inner->watch_new(impl->inner, fd, event, OnWatch, tracked);
    if (tracked->inner == nullptr) {
        delete tracked;
        return nullptr;
    }
    {
        MutexLock hold(&impl->mutex);
        impl->watches.push_back(tracked);
    }
    impl->changed.SignalAll();  // a call that could not be cut off yet can be now
    // An opaque handle for avahi-client, which only gives it back to the functions below.
    return reinterpret_cast<AvahiWatch*>(tracked);
}

void ServiceAnnouncer::Impl::WatchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    Watch* tracked = reinterpret_cast<Watch*>(watch);
    tracked->impl->inner->watch_update(tracked->inner, event);
}

AvahiWatchEvent ServiceAnnouncer::Impl::WatchGetEvents(AvahiWatch* watch) {
    Watch* tracked = reinterpret_cast<Watch*>(watch);
    return tracked->impl->inner->watch_get_events(tracked->inner);
}

void ServiceAnnouncer::Impl::WatchFree(AvahiWatch* watch) {
    Watch* tracked = reinterpret_cast<Watch*>(watch);
    Impl* impl = tracked->impl;
    {
        // From here on the socket may be closed, and its number given to something else.
        MutexLock hold(&impl->mutex);
        impl->watches.erase(std::remove(impl->watches.begin(), impl->watches.end(), tracked), impl->watches.end());
    }
    impl->inner->watch_free(tracked->inner);
    delete tracked;
}

void ServiceAnnouncer::Impl::OnWatch(AvahiWatch*, int fd, AvahiWatchEvent event, void* userdata) {
    // The callback may free the watch: nothing of it is used after.
    Watch* tracked = static_cast<Watch*>(userdata);
    tracked->callback(reinterpret_cast<AvahiWatch*>(tracked), fd, event, tracked->userdata);
}

AvahiTimeout* ServiceAnnouncer::Impl::TimeoutNew(const AvahiPoll* api, const timeval* when,
                                                 AvahiTimeoutCallback callback, void* userdata) {
    const Impl* impl = static_cast<const Impl*>(api->userdata);
    return impl->inner->timeout_new(impl->inner, when, callback, userdata);
}

int ServiceAnnouncer::Impl::Poll(pollfd* fds, unsigned int count, int timeoutMs, void* userdata) {
    Impl* impl = static_cast<Impl*>(userdata);
    {
        MutexLock hold(&impl->mutex);
        impl->busy = false;
        if (impl->stopping) {
            for (unsigned int i = 0; i < count; ++i) fds[i].revents = 0;
            return 0;  // the loop ends without waiting
        }
    }
    impl->changed.SignalAll();
    std::vector<pollfd>& all = impl->polled;
    all.assign(fds, fds + count);
    all.push_back(pollfd{impl->wake, POLLIN, 0});
    int ready = poll(all.data(), static_cast<nfds_t>(all.size()), timeoutMs);
    const int error = errno;
    for (unsigned int i = 0; i < count; ++i) fds[i].revents = ready > 0 ? all[i].revents : short{0};
    if (ready > 0 && (all.back().revents & POLLIN) != 0) {
        uint64_t counter = 0;
        (void)read(impl->wake, &counter, sizeof(counter));  // resets it
    }
    {
        MutexLock hold(&impl->mutex);
        impl->busy = true;
        impl->busySince = Clock::now();
        impl->cutThisSpell = false;
    }
    impl->changed.SignalAll();
    if (ready < 0 && error == EINTR) {
        ready = 0;  // nothing happened: the poll looks again
    }
    errno = error;
    return ready;
}

void ServiceAnnouncer::Impl::Run() {
    for (;;) {
        {
            MutexLock hold(&mutex);
            if (stopping) break;
            // Each pass runs one callback (or none): a spell of its own.
            busy = true;
            busySince = Clock::now();
            cutThisSpell = false;
        }
        if (avahi_simple_poll_iterate(simplePoll, -1) != 0) {
            const int error = errno;
            Report(State::Failed, std::string("avahi's event loop failed (") + std::strerror(error) + ")");
            break;
        }
    }
    // The client ends on the thread that made it, so that the bus library is only ever used from
    // one thread. Its connection closes here, without a call: the daemon takes the service off
    // the network when it sees it go (at once, or as soon as it runs again).
    if (client != nullptr) {
        avahi_client_free(client);  // its group with it
        client = nullptr;
        group = nullptr;
    }
    {
        MutexLock hold(&mutex);
        busy = false;
    }
    changed.SignalAll();
}

void ServiceAnnouncer::Impl::Guard() {
    MutexLock hold(&mutex);
    while (!guardEnds) {
        if (!busy || cutThisSpell) {
            changed.Wait(&mutex);
            continue;
        }
        const Clock::time_point deadline = busySince + std::chrono::milliseconds(kAnswerBoundMs);
        if (Clock::now() < deadline) {
            changed.WaitUntil(&mutex, deadline);
        } else if (CutOff(kAnswerBoundMs).empty()) {
            changed.Wait(&mutex);  // until the bus library shows its socket
        }
    }
}

std::string ServiceAnnouncer::Impl::CutOff(int64_t waitedMs) {
    // The socket stays open (the bus library closes it): both directions end, so that the wait
    // on it returns with the connection's end, here and at the bus.
    if (greetingSocket >= 0) {
        if (shutdown(greetingSocket, SHUT_RDWR) != 0) return std::string();
        cutThisSpell = true;
        cutReason = NoAnswerText("the system message bus", waitedMs);
        return cutReason;
    }
    bool cut = false;
    for (const Watch* watch : watches) {
        cut = shutdown(watch->fd, SHUT_RDWR) == 0 || cut;
    }
    if (!cut) return std::string();
    cutThisSpell = true;
    cutReason = NoAnswerText("avahi-daemon", waitedMs);
    return cutReason;
}

std::string ServiceAnnouncer::Impl::CutReason() {
    MutexLock hold(&mutex);
    return cutReason;
}

void ServiceAnnouncer::Impl::Report(ServiceAnnouncer::State state, std::string reason, std::string hostName) {
    {
        MutexLock hold(&mutex);
        if (stopping) return;
    }
    Status status;
    status.state = state;
    status.name = name;
    status.hostName = std::move(hostName);
    status.reason = std::move(reason);
    owner->Report(status);
}

std::string ServiceAnnouncer::Impl::GreetBus() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(SystemBusAddress().c_str(), &error);
    if (bus == nullptr) {
        // (As avahi-client says it: the bus's socket is missing, or nothing listens on it.)
        dbus_error_free(&error);
        return "no system message bus runs to reach avahi-daemon";
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    int fd = -1;
    if (dbus_connection_get_socket(bus, &fd)) {
        MutexLock hold(&mutex);
        greetingSocket = fd;
    }
    changed.SignalAll();  // a stop that began meanwhile can cut it off now
    std::string reason;
    if (!dbus_bus_register(bus, &error)) {
        reason = CutReason();
        if (reason.empty()) {
            reason = std::string("the system message bus cannot be reached to find avahi-daemon (") +
                     (error.message != nullptr ? error.message : "no reason given") + ")";
        }
    }
    dbus_error_free(&error);
    {
        // From here on the socket is closed, and its number may be given to something else.
        MutexLock hold(&mutex);
        greetingSocket = -1;
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return reason;
}

void ServiceAnnouncer::Impl::Connect() {
    {
        MutexLock hold(&mutex);
        if (stopping) return;
        cutReason.clear();  // a new connection, and nothing cut off yet
    }
    if (std::string reason = GreetBus(); !reason.empty()) {
        Report(State::Unavailable, std::move(reason));
        ConnectLater(kRetryDelayMs);
        return;
    }
    {
        // The client's calls are a spell of their own, bounded anew.
        MutexLock hold(&mutex);
        if (stopping) return;
        cutReason.clear();
        cutThisSpell = false;
        busySince = Clock::now();
    }
    int error = 0;
    // The callback may run inside avahi_client_new (the daemon's state is asked at once).
    AvahiClient* made = avahi_client_new(&api, AVAHI_CLIENT_NO_FAIL, OnClient, this, &error);
    if (made == nullptr) {
        // Whatever the callback made went with the client.
        client = nullptr;
        group = nullptr;
        std::string reason = CutReason();
        if (reason.empty()) {
            // (avahi says "no daemon" when the bus's socket is missing.)
            reason = error == AVAHI_ERR_NO_DAEMON
                         ? "no system message bus runs to reach avahi-daemon"
                         : "the system message bus cannot be reached to find avahi-daemon (" + AvahiText(error) + ")";
        }
        Report(State::Unavailable, std::move(reason));
        ConnectLater(kRetryDelayMs);
        return;
    }
    client = made;
}

void ServiceAnnouncer::Impl::ConnectLater(unsigned delayMs) {
    timeval when{};
    avahi_elapse_time(&when, delayMs, 0);
    api.timeout_update(connect, &when);
}

bool ServiceAnnouncer::Impl::Rename() {
    if (++renames > kMaxRenames) {
        return false;
    }
    char* next = avahi_alternative_service_name(name.c_str());
    if (next == nullptr) {
        return false;
    }
    name = next;
    avahi_free(next);
    return true;
}

void ServiceAnnouncer::Impl::Publish(AvahiClient* made) {
    if (group == nullptr) {
        group = avahi_entry_group_new(made, OnGroup, this);
        if (group == nullptr) {
            // A call cut short is a lost connection (its end is reported next), not a refusal.
            const std::string cut = CutReason();
            if (!cut.empty()) {
                Report(State::Unavailable, cut);
            } else {
                Report(State::Failed,
                       "avahi-daemon refused a new entry group (" + AvahiText(avahi_client_errno(made)) + ")");
            }
            return;
        }
    }
    const int empty = avahi_entry_group_is_empty(group);
    if (empty == 0) {
        return;  // already handed over
    }
    int result = empty < 0 ? empty : 0;
    if (result == 0) {
        AvahiStringList* list = nullptr;
        for (const std::string& entry : txt) {
            list = avahi_string_list_add(list, entry.c_str());
        }
        for (;;) {
            result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          static_cast<AvahiPublishFlags>(0), name.c_str(), type.c_str(),
                                                          nullptr, nullptr, port, list);
            // A service of this name is already published here: try the next name.
            if (result != AVAHI_ERR_COLLISION || !Rename()) {
                break;
            }
            avahi_entry_group_reset(group);
        }
        avahi_string_list_free(list);
    }
    if (result >= 0) {
        result = avahi_entry_group_commit(group);
    }
    // The daemon runs, so the computer's name is published already: the service's own probing
    // on the network takes a moment more.
    const std::string hostName = result >= 0 ? PublishedHostName(made) : std::string();
    if (const std::string cut = CutReason(); !cut.empty()) {
        Report(State::Unavailable, cut);
        return;
    }
    if (result < 0) {
        Report(State::Failed, "avahi-daemon refused the service (" + AvahiText(result) + ")");
        return;
    }
    Report(State::Registering, std::string(), hostName);
}

void ServiceAnnouncer::Impl::OnClient(AvahiClient* made, AvahiClientState state, void* context) {
    Impl* impl = static_cast<Impl*>(context);
    impl->client = made;  // the first call comes before avahi_client_new returns
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            impl->Publish(made);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon is (again) claiming the computer's name: the services wait for it and
            // are published anew once it runs.
            if (impl->group != nullptr) {
                avahi_entry_group_reset(impl->group);
            }
            impl->Report(State::Registering);
            break;
        case AVAHI_CLIENT_CONNECTING: {
            // avahi-client also takes a daemon that does not answer its first call (one cut off
            // here) for one that does not run.
            std::string reason = impl->CutReason();
            impl->Report(State::Unavailable, reason.empty() ? "avahi-daemon is not running" : std::move(reason));
            break;
        }
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(made);
            std::string reason = impl->CutReason();
            const bool cut = !reason.empty();
            if (!cut) {
                reason = error == AVAHI_ERR_DISCONNECTED ? "the connection to avahi-daemon was lost"
                                                         : "avahi-daemon cannot be used (" + AvahiText(error) + ")";
            }
            impl->Report(State::Unavailable, std::move(reason));
            // A daemon that did not answer is given time before it is asked again.
            impl->ConnectLater(cut ? kRetryDelayMs : kReconnectDelayMs);
            break;
        }
    }
}

void ServiceAnnouncer::Impl::OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    Impl* impl = static_cast<Impl*>(context);
    AvahiClient* made = avahi_entry_group_get_client(group);
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            impl->Report(State::Announced, std::string(), PublishedHostName(made));
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another computer on the network has a service of this name.
            if (!impl->Rename()) {
                impl->Report(State::Failed, "every name tried is taken on the local network");
                break;
            }
            avahi_entry_group_reset(group);
            impl->Publish(made);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            impl->Report(State::Failed,
                         "avahi-daemon could not publish the service (" + AvahiText(avahi_client_errno(made)) + ")");
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
}

void ServiceAnnouncer::Impl::OnConnect(AvahiTimeout*, void* context) {
    Impl* impl = static_cast<Impl*>(context);
    if (impl->client != nullptr) {
        avahi_client_free(impl->client);  // its group with it
        impl->client = nullptr;
        impl->group = nullptr;
    }
    impl->Connect();
}

ServiceAnnouncer::ServiceAnnouncer(Listener listener)
    : listener_(std::move(listener)), impl_(std::make_unique<Impl>(this)) {}

ServiceAnnouncer::~ServiceAnnouncer() { Withdraw(); }

ServiceAnnouncer::Status ServiceAnnouncer::Announce(const std::string& name, const std::string& type, uint16_t port,
                                                    const std::vector<std::string>& txt) {
    Impl& impl = *impl_;
    if (impl.asked) {
        return Current();
    }
    impl.asked = true;
    impl.name = name;
    impl.type = type;
    impl.port = port;
    impl.txt = txt;
    impl.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    impl.simplePoll = impl.wake >= 0 ? avahi_simple_poll_new() : nullptr;
    if (impl.simplePoll == nullptr) {
        if (impl.wake >= 0) close(impl.wake);
        impl.wake = -1;
        impl.Report(State::Failed, "avahi's event loop cannot be made");
        return Current();
    }
    impl.inner = avahi_simple_poll_get(impl.simplePoll);
    impl.api = *impl.inner;
    impl.api.userdata = &impl;
    impl.api.watch_new = Impl::WatchNew;
    impl.api.watch_update = Impl::WatchUpdate;
    impl.api.watch_get_events = Impl::WatchGetEvents;
    impl.api.watch_free = Impl::WatchFree;
    impl.api.timeout_new = Impl::TimeoutNew;
    avahi_simple_poll_set_func(impl.simplePoll, Impl::Poll, &impl);
    // The client is made on the event thread, at once.
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    impl.connect = impl.api.timeout_new(&impl.api, &now, Impl::OnConnect, &impl);
    if (impl.connect == nullptr) {
        impl.Report(State::Failed, "avahi's event loop cannot be made");
        return Current();
    }
    impl.Report(State::Registering);
    // As handed over: from here on the event thread reports what follows.
    Status handedOver = Current();
    try {
        impl.guard = std::thread([&impl] { impl.Guard(); });
        impl.events = std::thread([&impl] { impl.Run(); });
    } catch (const std::system_error& error) {
        impl.Report(State::Failed, std::string("the announcer's threads cannot be started (") + error.what() + ")");
        return Current();
    }
    return handedOver;
}

void ServiceAnnouncer::Withdraw() {
    Impl& impl = *impl_;
    if (impl.simplePoll == nullptr) {
        return;
    }
    std::string unanswered;  // what did not answer, when a call was cut short
    {
        MutexLock hold(&impl.mutex);
        impl.stopping = true;
    }
    const uint64_t one = 1;
    (void)write(impl.wake, &one, sizeof(one));  // the thread stops waiting for events
    {
        // A call in flight gets a moment to finish; one that does not is cut short.
        MutexLock hold(&impl.mutex);
        const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
        while (impl.events.joinable() && impl.busy) {
            const Clock::time_point now = Clock::now();
            if (now < giveUp) {
                impl.changed.WaitUntil(&impl.mutex, giveUp);
                continue;
            }
            const int64_t waitedMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - impl.busySince).count();
            if (!impl.cutThisSpell && unanswered.empty()) {
                unanswered = impl.CutOff(waitedMs);
            }
            // For the pass to end, which a cut makes quick; or, while the bus library has no
            // socket to show yet, for one to cut.
            impl.changed.Wait(&impl.mutex);
        }
        impl.guardEnds = true;
    }
    impl.changed.SignalAll();
    if (impl.events.joinable()) impl.events.join();
    if (impl.guard.joinable()) impl.guard.join();
    // The event thread has freed the client (see Run); what is left is the poll's own.
    if (impl.connect != nullptr) {
        impl.api.timeout_free(impl.connect);
        impl.connect = nullptr;
    }
    avahi_simple_poll_free(impl.simplePoll);
    impl.simplePoll = nullptr;
    close(impl.wake);
    impl.wake = -1;
    if (!unanswered.empty()) {
        Status abandoned;
        abandoned.state = State::Unavailable;
        abandoned.name = impl.name;
        abandoned.reason = unanswered;
        Report(abandoned);
    }
    Status idle;
    idle.name = impl.name;
    Report(idle, false);
}

}  // namespace Quibs::Platform
