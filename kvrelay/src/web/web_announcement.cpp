#include "web/web_announcement.h"

#include <cstdio>
#include <string>
#include <utility>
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

// Whether the responder holds a name for the computer in status: it runs and has the service.
bool HoldsName(const ServiceAnnouncer::Status& status) {
    return !status.hostName.empty() &&
           (status.state == ServiceAnnouncer::State::Registering || status.state == ServiceAnnouncer::State::Announced);
}

// lead followed by the page's address under hostName ("truck-pc.local").
std::string UrlLine(const char* lead, const std::string& hostName, int32_t port) {
    return lead + std::string("http://") + hostName + ":" + std::to_string(port) + "/";
}

}  // namespace

WebAnnouncement::WebAnnouncement(int32_t webPort, std::string directUrl, Hooks hooks)
    : port_(webPort),
      directUrl_(std::move(directUrl)),
      hooks_(std::move(hooks)),
      announcer_([this](const ServiceAnnouncer::Status& status) { OnStatus(status); }) {
    announcer_.Announce(ServiceName(Quibs::Platform::HostName()), kServiceType, static_cast<uint16_t>(webPort),
                        {kPagePath});
}

WebAnnouncement::~WebAnnouncement() {
    QUIBS_CHECK_THREAD(thread_);
    Withdraw();
}

void WebAnnouncement::ShowLocalName(int timeoutMs) {
    QUIBS_CHECK_THREAD(thread_);
    announcer_.WaitForHostName(timeoutMs);
    Quibs::Platform::MutexLock hold(&mutex_);
    // The newest status, not the one waited for: a change after it is then either in it or
    // taken in by OnStatus after this, against what is offered here.
    const ServiceAnnouncer::Status status = announcer_.Current();
    started_ = true;
    if (HoldsName(status)) {
        offered_ = status.hostName;
        if (hooks_.show) hooks_.show(UrlLine("Or open ", status.hostName, port_));
    }
}

void WebAnnouncement::Withdraw() {
    QUIBS_CHECK_THREAD(thread_);
    {
        Quibs::Platform::MutexLock hold(&mutex_);
        withdrawing_ = true;
    }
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

void WebAnnouncement::OnStatus(const ServiceAnnouncer::Status& status) {
    using State = ServiceAnnouncer::State;
    Quibs::Platform::MutexLock hold(&mutex_);
    Log(status);
    // The name is the responder's until it is gone; while it claims one anew (Registering
    // without a name) or refuses the service, the one it had still reaches this computer.
    std::string held = held_;
    if (HoldsName(status)) {
        held = status.hostName;
    } else if (status.state == State::Unavailable) {
        held.clear();
    }
    if (held != held_) {
        held_ = held;
        if (hooks_.localName) hooks_.localName(held_);
    }
    if (!started_ || withdrawing_) {
        return;  // the first line is ShowLocalName's; a stop says nothing of the name
    }
    if (!held_.empty() && held_ != offered_) {
        offered_ = held_;
        Say(UrlLine("The web dashboard's name on the network is now ", held_, port_));
    } else if (held_.empty() && !offered_.empty()) {
        offered_.clear();
        Say("The web dashboard's .local name is gone: " + status.reason + "; open " + directUrl_ + " instead");
    }
}

void WebAnnouncement::Say(const std::string& line) {
    if (hooks_.show) hooks_.show(line);
    QUIBS_LOG(Quibs::LogLevel::Info, u"%s", Wide(line));
}

void WebAnnouncement::Log(const ServiceAnnouncer::Status& status) {
    using State = ServiceAnnouncer::State;
    if (status.state == State::Idle || status.state == State::Registering) {
        return;  // nothing to say yet
    }
    if (status.state == logged_.state && status.name == logged_.name && status.hostName == logged_.hostName &&
        status.reason == logged_.reason) {
        return;
    }
    logged_ = status;
    if (status.state == State::Announced) {
        QUIBS_LOG(Quibs::LogLevel::Info, u"the web dashboard is announced on the local network as \"%s\" (%s, port %d)",
                  Wide(status.name), Wide(status.hostName), port_);
    } else {
        QUIBS_LOG(status.state == State::Failed ? Quibs::LogLevel::Warning : Quibs::LogLevel::Info,
                  u"the web dashboard is not announced on the local network: %s", Wide(status.reason));
    }
}
