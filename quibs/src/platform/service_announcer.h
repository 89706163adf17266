#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace Quibs::Platform {

// One service announced on the local network by DNS-SD over multicast DNS, through the system's
// own responder, so that other computers and phones find it by name: avahi-daemon over the
// system message bus on POSIX, the DNS client's DnsServiceRegister on Windows 10 and later. The
// announcement lasts until Withdraw or the destructor, which withdraw it from the network.
//
// No responder is not an error of the program: the state says Unavailable with the reason, and
// nothing is announced. On POSIX the announcer follows the responder: one that starts later, or
// restarts, gets the service (again), and the state goes back to Registering and on; one that
// publishes another name for the computer (it was renamed, or another computer on the network
// holds the name) makes the state go back to Registering and on with the new hostName.
//
// No call waits long for the responder. On POSIX one that is not answered within 5 s while the
// announcer runs (a responder that is stopped or hangs) is given up: the state says
// Unavailable, "no answer from avahi-daemon within 5 s", and the responder is asked again a few
// seconds later; on Windows the system answers on a thread of its own, and nothing waits for it
// while the announcer runs. Withdraw waits at most a quarter of a second (POSIX) or half a
// second (Windows) for a request in flight, whatever the responder does (see Withdraw).
//
// States and their transitions (every change but the last is reported to the listener):
//     Idle --Announce--> Registering --confirmed--> Announced
//     Registering or Announced --responder gone / absent / not answering--> Unavailable
//     Unavailable --back--> Registering
//     Announced --the responder claims the computer's name again--> Registering
//     Registering --refused--> Failed
//     any --Withdraw--> Idle (final)
//
// Thread rule: Announce, Withdraw and the destructor from one thread (the owner's); Current and
// WaitForHostName from any thread. The listener runs on the announcer's own thread (POSIX), the
// system's (Windows) or, for what is known at once, inside Announce or Withdraw; never with the
// announcer's lock held. It may call Current, but never Announce, Withdraw or the destructor.
class ServiceAnnouncer {
public:
    enum class State {
        Idle,         // not announced: nothing asked yet, or withdrawn
        Registering,  // handed to the responder, not yet confirmed
        Announced,    // the responder confirmed it: the service can be found on the network
        Unavailable,  // no responder to announce with (none running, gone, not answering, or none here)
        Failed,       // the responder refused the service
    };

    struct Status {
        State state = State::Idle;
        // The service name in use: the one asked for, or after a clash with another service of
        // the same name on the network the responder's alternative ("NAME #2"). UTF-8.
        std::string name;
        // The computer's name as the responder publishes it ("HOST.local"), known once the
        // responder runs and has the service (Registering or Announced; empty otherwise). Other
        // computers reach this one by it whatever its address.
        std::string hostName;
        // Why not, for Unavailable and Failed: one line of text.
        std::string reason;
    };

    using Listener = std::function<void(const Status&)>;

    // listener (may be empty) hears every change of state after Announce.
    explicit ServiceAnnouncer(Listener listener = {});
    ~ServiceAnnouncer();  // Withdraw
    ServiceAnnouncer(const ServiceAnnouncer&) = delete;
    ServiceAnnouncer& operator=(const ServiceAnnouncer&) = delete;

    // Starts announcing the service name (UTF-8, at most 63 bytes) of type ("_http._tcp") on
    // port, with the TXT entries ("key=value"). Once per announcer; a second call does nothing.
    // Returns the status as the request was handed over (Registering), or Unavailable or Failed
    // with the reason when it could not be; what follows is told by Current and the listener.
    // Never waits for the network or the responder.
    Status Announce(const std::string& name, const std::string& type, uint16_t port,
                    const std::vector<std::string>& txt);

    // Waits at most timeoutMs milliseconds until the responder's host name is known or it is
    // clear that there will be none now (any state but Registering); returns the status.
    Status WaitForHostName(int timeoutMs) const QUIBS_EXCLUDES(mutex_);

    Status Current() const QUIBS_EXCLUDES(mutex_);

    // Takes the service off the network and ends the announcer's threads. A request that the
    // responder has not answered by then (POSIX: a quarter of a second after Withdraw began;
    // Windows: half a second for the cancel and the withdrawal together) is given up, and the
    // listener hears Unavailable with "no answer from avahi-daemon within N s" (POSIX, N the
    // time the request waited) or "no answer from the DNS Client service within N s" (Windows)
    // before the final Idle, which it does not hear. So it returns within that time whatever the
    // responder does (on POSIX, unless the system message bus itself does not answer while a
    // connection to it is being made: see service_announcer_posix.cpp). On POSIX the responder
    // takes the service off the network when it sees the announcer's connection end, at once or
    // as soon as it runs again. Idempotent.
    void Withdraw();

private:
    struct Impl;  // the system's form

    // Records status, wakes the waiters and, when tell is set, gives it to the listener (after
    // the lock is let go). Called by the system's form.
    void Report(const Status& status, bool tell = true) QUIBS_EXCLUDES(mutex_);

    const Listener listener_;
    mutable Mutex mutex_;      // guards status_
    mutable CondVar settled_;  // signalled on every new status_; used with mutex_
    Status status_ QUIBS_GUARDED_BY(mutex_);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Quibs::Platform
