#include "platform/service_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <string>
#include <utility>
#include <vector>

// The POSIX form: avahi-daemon, reached over the system message bus with avahi-client. The
// client is made, and its events run, on a thread of avahi's own (its threaded poll), so that a
// daemon slow to answer never holds up the caller; the service is one entry group. The client is
// made with AVAHI_CLIENT_NO_FAIL, so that a daemon that is not running yet is waited for. A
// daemon that leaves, or a client that fails otherwise, ends the client: a new one, made a moment
// later on the same thread, waits for the daemon to come back and publishes again. A client that
// cannot be made at all (no message bus yet, a daemon that did not answer) is tried again a few
// seconds later.

namespace Quibs::Platform {

namespace {

// How long after losing the daemon a new client is made, and after a client could not be made
// at all another is tried (so that a daemon or a bus that keeps failing cannot make the thread
// spin).
constexpr unsigned kReconnectDelayMs = 1000;
constexpr unsigned kRetryDelayMs = 5000;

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

}  // namespace

// Everything below is used by avahi's thread while it runs, and by the owner's thread only
// before that thread starts, after it stops, or under the poll's lock (avahi's rule for calls
// from other threads).
struct ServiceAnnouncer::Impl {
    explicit Impl(ServiceAnnouncer* owner_) : owner(owner_) {}

    static void OnClient(AvahiClient* client, AvahiClientState state, void* context);
    static void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context);
    static void OnConnect(AvahiTimeout* timeout, void* context);

    // Makes the client; when the bus cannot be reached, says so and tries again later.
    void Connect();
    // Runs Connect again after delayMs (a client that failed cannot be freed in its callback).
    void ConnectLater(unsigned delayMs);
    // Adds the service to the (new or emptied) group and commits it.
    void Publish(AvahiClient* client);
    // Takes the responder's next name for the service; false when too many were tried.
    bool Rename();
    void Report(ServiceAnnouncer::State state, std::string reason = std::string(),
                std::string hostName = std::string());

    ServiceAnnouncer* const owner;
    bool asked = false;

    // What to announce (set by Announce before the thread starts; not changed after).
    std::string type;
    uint16_t port = 0;
    std::vector<std::string> txt;

    std::string name;  // the name in use: the asked one, or the responder's alternative
    int renames = 0;

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;  // belongs to client; freed with it
    AvahiTimeout* connect = nullptr;   // makes the client (again) on avahi's thread
};

void ServiceAnnouncer::Impl::Report(ServiceAnnouncer::State state, std::string reason, std::string hostName) {
    Status status;
    status.state = state;
    status.name = name;
    status.hostName = std::move(hostName);
    status.reason = std::move(reason);
    owner->Report(status);
}

void ServiceAnnouncer::Impl::Connect() {
    int error = 0;
    // The callback may run inside avahi_client_new (the daemon's state is asked at once).
    AvahiClient* made = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, OnClient, this, &error);
    if (made == nullptr) {
        // Whatever the callback made went with the client.
        client = nullptr;
        group = nullptr;
        // (avahi says "no daemon" when the bus's socket is missing.)
        Report(State::Unavailable,
               error == AVAHI_ERR_NO_DAEMON
                   ? "no system message bus runs to reach avahi-daemon"
                   : "the system message bus cannot be reached to find avahi-daemon (" + AvahiText(error) + ")");
        ConnectLater(kRetryDelayMs);
        return;
    }
    client = made;
}

void ServiceAnnouncer::Impl::ConnectLater(unsigned delayMs) {
    timeval when{};
    avahi_elapse_time(&when, delayMs, 0);
    avahi_threaded_poll_get(poll)->timeout_update(connect, &when);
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
            Report(State::Failed,
                   "avahi-daemon refused a new entry group (" + AvahiText(avahi_client_errno(made)) + ")");
            return;
        }
    }
    if (!avahi_entry_group_is_empty(group)) {
        return;  // already handed over
    }
    AvahiStringList* list = nullptr;
    for (const std::string& entry : txt) {
        list = avahi_string_list_add(list, entry.c_str());
    }
    int result = 0;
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
    if (result >= 0) {
        result = avahi_entry_group_commit(group);
    }
    if (result < 0) {
        Report(State::Failed, "avahi-daemon refused the service (" + AvahiText(result) + ")");
        return;
    }
    // The daemon runs, so the computer's name is published already: the service's own probing
    // on the network takes a moment more.
    Report(State::Registering, std::string(), PublishedHostName(made));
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
        case AVAHI_CLIENT_CONNECTING:
            impl->Report(State::Unavailable, "avahi-daemon is not running");
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(made);
            impl->Report(State::Unavailable, error == AVAHI_ERR_DISCONNECTED
                                                 ? "the connection to avahi-daemon was lost"
                                                 : "avahi-daemon cannot be used (" + AvahiText(error) + ")");
            impl->ConnectLater(kReconnectDelayMs);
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
    impl.poll = avahi_threaded_poll_new();
    if (impl.poll == nullptr) {
        impl.Report(State::Failed, "avahi's event thread cannot be made");
        return Current();
    }
    // The client is made on avahi's thread, at once.
    const AvahiPoll* api = avahi_threaded_poll_get(impl.poll);
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    impl.connect = api->timeout_new(api, &now, Impl::OnConnect, &impl);
    if (impl.connect == nullptr) {
        impl.Report(State::Failed, "avahi's event thread cannot be made");
        return Current();
    }
    impl.Report(State::Registering);
    // As handed over: from here on avahi's thread reports what follows.
    const Status handedOver = Current();
    if (avahi_threaded_poll_start(impl.poll) < 0) {
        impl.Report(State::Failed, "avahi's event thread cannot be started");
        return Current();
    }
    return handedOver;
}

void ServiceAnnouncer::Withdraw() {
    Impl& impl = *impl_;
    if (impl.poll == nullptr) {
        return;
    }
    // Freeing the group takes the service off the network; the daemon says goodbye for it.
    avahi_threaded_poll_lock(impl.poll);
    if (impl.group != nullptr) {
        avahi_entry_group_free(impl.group);
        impl.group = nullptr;
    }
    avahi_threaded_poll_unlock(impl.poll);
    avahi_threaded_poll_stop(impl.poll);  // joins the thread (nothing if it never ran)
    if (impl.client != nullptr) {
        avahi_client_free(impl.client);
        impl.client = nullptr;
    }
    if (impl.connect != nullptr) {
        avahi_threaded_poll_get(impl.poll)->timeout_free(impl.connect);
        impl.connect = nullptr;
    }
    avahi_threaded_poll_free(impl.poll);
    impl.poll = nullptr;
    Status idle;
    idle.name = impl.name;
    Report(idle, false);
}

}  // namespace Quibs::Platform
