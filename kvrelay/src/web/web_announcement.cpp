/*
 * Announces the dashboard under a name made from the host name, and turns the statuses that come
 * back into log lines. The constructor starts the announcement, and the announcer then reports
 * each status to Log. Log reads port_, which never changes, and keeps lastLogged_ under its own
 * lock, so it can run beside the owner's calls.
 */
#include "web/web_announcement.h"

#include <cstdio>
#include <string>
#include <vector>

#include "io/log_message.h"
#include "platform/host_name.h"
#include "text/wide_string.h"

namespace {

using Quibs::Platform::ServiceAnnouncer;

constexpr const char* kServiceType = "_http._tcp";
constexpr const char* kPagePath = "path=/";
// The longest service name DNS-SD allows (one DNS label).
constexpr size_t kMaxServiceNameBytes = 63;

Quibs::WideString Wide(const std::string& text) { return Quibs::WideString().AssignUtf8(text.c_str()); }

}  // namespace

WebAnnouncement::WebAnnouncement(int32_t webPort)
    : port_(webPort), announcer_([this](const ServiceAnnouncer::Status& status) { Log(status); }) {
    announcer_.Announce(ServiceName(Quibs::Platform::HostName()), kServiceType, static_cast<uint16_t>(webPort),
                        {kPagePath});
}

WebAnnouncement::~WebAnnouncement() {
    QUIBS_CHECK_THREAD(thread_);
    Withdraw();
}

std::string WebAnnouncement::LocalNameLine(int timeoutMs) const {
    QUIBS_CHECK_THREAD(thread_);
    const ServiceAnnouncer::Status status = announcer_.WaitForHostName(timeoutMs);
    if (status.hostName.empty()) {
        return std::string();
    }
    return "Or open http://" + status.hostName + ":" + std::to_string(port_) + "/";
}

void WebAnnouncement::Withdraw() {
    QUIBS_CHECK_THREAD(thread_);
    announcer_.Withdraw();
}

std::string WebAnnouncement::ServiceName(const std::string& hostName) {
    // Without a dot, find gives npos and substr keeps the whole name.
    const std::string shortName = hostName.substr(0, hostName.find('.'));
    std::string name = shortName.empty() ? "kvrelay" : "kvrelay on " + shortName;
    if (name.size() > kMaxServiceNameBytes) {
        // name[end] is the first byte cut off. If a two-byte character fills bytes 62 and 63,
        // name[63] is a continuation byte, so end steps back to 62 and the character goes whole.
        size_t end = kMaxServiceNameBytes;
        // Back to the first byte of the character that does not fit whole.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
            --end;
        }
        name.resize(end);
    }
    return name;
}

void WebAnnouncement::Log(const ServiceAnnouncer::Status& status) {
    using State = ServiceAnnouncer::State;
    // Returning before lastLogged_ is touched means that Announced, Registering, Announced gives
    // one line, not two.
    if (status.state == State::Idle || status.state == State::Registering) {
        return;  // nothing to say yet
    }
    {
        Quibs::Platform::MutexLock hold(&logged_);
        if (status.state == lastLogged_) {
            return;
        }
        // Recorded before the line is written, so a second call with the same state returns early,
        // and the lock is not held while logging.
        lastLogged_ = status.state;
    }
    if (status.state == State::Announced) {
        QUIBS_LOG(Quibs::LogLevel::Info, u"the web dashboard is announced on the local network as \"%s\" (%s, port %d)",
                  Wide(status.name), Wide(status.hostName), port_);
    } else {
        // Only Failed is a warning; the other states that get here are logged as information.
        QUIBS_LOG(status.state == State::Failed ? Quibs::LogLevel::Warning : Quibs::LogLevel::Info,
                  u"the web dashboard is not announced on the local network: %s", Wide(status.reason));
    }
}
