#pragma once

#include <cstdint>
#include <string>

#include "core/thread_checker.h"
#include "platform/mutex.h"
#include "platform/service_announcer.h"

// The web dashboard announced on the local network by name (kvrelay --web): a DNS-SD service of
// type "_http._tcp" named "kvrelay on HOST" (HOST the computer's short name), with TXT "path=/",
// on the web port, through the system's multicast DNS responder. Browsers and apps that look
// for web pages on the network list it, and the computer's ".local" name that the responder
// publishes reaches the page even after the address changed.
//
// The announcement is made when the object is constructed and lasts until Withdraw or the
// destructor. The relay's log gets one line for each change: the announcement made, or why
// there is none (no responder, or one that refused it); the screen only ever gets the line of
// LocalNameLine.
//
// Thread rule: construction, LocalNameLine, Withdraw and the destructor on one thread (the
// main thread), which they check where thread checks are on (core/thread_checker.h). The log
// lines are written from the responder's side.
class WebAnnouncement {
public:
    // How long the relay's start waits for the responder before it goes on without the line.
    static constexpr int LocalNameWaitMs = 1000;

    explicit WebAnnouncement(int32_t webPort);
    ~WebAnnouncement();
    WebAnnouncement(const WebAnnouncement&) = delete;
    WebAnnouncement& operator=(const WebAnnouncement&) = delete;

    // Waits at most timeoutMs for the responder to take the announcement and tell the name it
    // publishes for the computer, then gives the screen's line "Or open http://HOST.local:PORT/";
    // empty when there is no such name by then (no responder, or it refused the service).
    std::string LocalNameLine(int timeoutMs) const;

    // Takes the announcement off the network. Idempotent.
    void Withdraw();

    // "kvrelay on HOST" for the computer's name (its first label, so "truck-pc" for
    // "truck-pc.example.com"), cut to the 63 bytes a service name may have without splitting
    // a UTF-8 character; "kvrelay" when the name is not known.
    static std::string ServiceName(const std::string& hostName);

private:
    void Log(const Quibs::Platform::ServiceAnnouncer::Status& status) QUIBS_EXCLUDES(logged_);

    [[no_unique_address]] Quibs::ThreadChecker thread_;  // the one thread (see the thread rule)
    const int32_t port_;
    Quibs::Platform::Mutex logged_;  // guards lastLogged_
    // The state of the last line logged: a line is written only when the state changes.
    Quibs::Platform::ServiceAnnouncer::State lastLogged_ QUIBS_GUARDED_BY(logged_) =
        Quibs::Platform::ServiceAnnouncer::State::Idle;
    // Last: its listener uses the members above, from the moment it announces.
    Quibs::Platform::ServiceAnnouncer announcer_;
};
