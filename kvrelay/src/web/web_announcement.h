#pragma once

#include <cstdint>
#include <functional>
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
// destructor. The relay's log gets one line for each change: the announcement made (again, or
// under another name), or why there is none (no responder, one that went away or does not
// answer, or one that refused it).
//
// The name follows the responder. The one it holds for the computer now ("truck-pc-2.local"
// where another computer on the network has "truck-pc", or where the responder is set to
// publish another name) is told to Hooks::localName as soon as it is known, and "" once the
// responder is gone, so that the web server answers requests addressed to it. The screen gets
// ShowLocalName's line "Or open http://HOST.local:PORT/" at the start, and after it a line of
// its own (logged too) for each change:
//     The web dashboard's name on the network is now http://truck-pc-2.local:35080/
//     The web dashboard's .local name is gone: the connection to avahi-daemon was lost; open
//     http://192.168.1.5:35080/ instead
// (the second when the responder went away after a name was offered; nothing is said of a name
// when the relay stops).
//
// Thread rule: construction, ShowLocalName, Withdraw and the destructor on one thread (the
// main thread), which they check where thread checks are on (core/thread_checker.h). The log
// lines, the later screen lines and the hooks' calls come from the responder's side (another
// thread), one at a time, and never after Withdraw has returned.
class WebAnnouncement {
public:
    // How long the relay's start waits for the responder before it goes on without the line.
    static constexpr int LocalNameWaitMs = 1000;

    struct Hooks {
        std::function<void(const std::string&)> show;       // shows one line on the screen
        std::function<void(const std::string&)> localName;  // the responder's name now, "" for none
    };

    // webPort: the page's port. directUrl: the page's address without the responder
    // ("http://192.168.1.5:35080/"), which the screen offers instead when the name goes.
    WebAnnouncement(int32_t webPort, std::string directUrl, Hooks hooks);
    ~WebAnnouncement();
    WebAnnouncement(const WebAnnouncement&) = delete;
    WebAnnouncement& operator=(const WebAnnouncement&) = delete;

    // Waits at most timeoutMs for the responder to take the announcement and tell the name it
    // publishes for the computer, then shows "Or open http://HOST.local:PORT/"; nothing when
    // there is no such name by then (no responder, or it refused the service). The lines that
    // follow a change come only after it.
    void ShowLocalName(int timeoutMs);

    // Takes the announcement off the network. Idempotent.
    void Withdraw();

    // "kvrelay on HOST" for the computer's name (its first label, so "truck-pc" for
    // "truck-pc.example.com"), cut to the 63 bytes a service name may have without splitting
    // a UTF-8 character; "kvrelay" when the name is not known.
    static std::string ServiceName(const std::string& hostName);

private:
    using Status = Quibs::Platform::ServiceAnnouncer::Status;

    // The announcer's listener: the log, the name, the screen's lines.
    void OnStatus(const Status& status) QUIBS_EXCLUDES(mutex_);
    void Log(const Status& status) QUIBS_REQUIRES(mutex_);
    // Shows line and logs it.
    void Say(const std::string& line) QUIBS_REQUIRES(mutex_);

    [[no_unique_address]] Quibs::ThreadChecker thread_;  // the one thread (see the thread rule)
    const int32_t port_;
    const std::string directUrl_;
    const Hooks hooks_;

    // Held while a status is taken in and while ShowLocalName decides the first line, so that the
    // screen's lines come in the order of the changes.
    Quibs::Platform::Mutex mutex_;  // guards the members below
    // The last status logged: a line is written only when the state or what it says changes.
    Status logged_ QUIBS_GUARDED_BY(mutex_);
    std::string held_ QUIBS_GUARDED_BY(mutex_);          // the responder's name for the computer now
    bool started_ QUIBS_GUARDED_BY(mutex_) = false;      // ShowLocalName has decided the first line
    std::string offered_ QUIBS_GUARDED_BY(mutex_);       // the name the screen offers now ("" for none)
    bool withdrawing_ QUIBS_GUARDED_BY(mutex_) = false;  // the screen hears nothing more
    // Last: its listener uses the members above, from the moment it announces.
    Quibs::Platform::ServiceAnnouncer announcer_;
};
