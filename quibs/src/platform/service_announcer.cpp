#include "platform/service_announcer.h"

#include <algorithm>
#include <chrono>
#include <utility>

// The part of the announcer both systems share: the status, its waiters and the listener. The
// system's form (service_announcer_posix.cpp, service_announcer_win32.cpp) reports to it.

namespace Quibs::Platform {

ServiceAnnouncer::Status ServiceAnnouncer::Current() const {
    MutexLock hold(&mutex_);
    return status_;
}

ServiceAnnouncer::Status ServiceAnnouncer::WaitForHostName(int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    MutexLock hold(&mutex_);
    while (status_.state == State::Registering && status_.hostName.empty()) {
        if (!settled_.WaitUntil(&mutex_, deadline)) break;
    }
    return status_;
}

void ServiceAnnouncer::Report(const Status& status, bool tell) {
    {
        MutexLock hold(&mutex_);
        status_ = status;
    }
    settled_.SignalAll();
    if (tell && listener_) {
        listener_(status);
    }
}

}  // namespace Quibs::Platform
