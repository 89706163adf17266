#include "platform/service_announcer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

// The part of the announcer both systems share: the status, its waiters and the listener. The
// system's form (service_announcer_posix.cpp, service_announcer_win32.cpp) reports to it.

namespace Quibs::Platform {

ServiceAnnouncer::Status ServiceAnnouncer::Current() const {
    MutexLock hold(&mutex_);
    return status_;
}

ServiceAnnouncer::Status ServiceAnnouncer::WaitForHostName(int timeoutMs) const {
    // The analysis cannot follow a condition variable's wait: mutex_ is held throughout, through
    // its standard mutex.
    std::unique_lock<std::mutex> hold(mutex_.Native());
    settled_.wait_for(hold, std::chrono::milliseconds(std::max(timeoutMs, 0)), [this] {
        mutex_.AssertHeld();  // the wait calls this with the standard mutex held
        return status_.state != State::Registering || !status_.hostName.empty();
    });
    return status_;
}

void ServiceAnnouncer::Report(const Status& status, bool tell) {
    {
        MutexLock hold(&mutex_);
        status_ = status;
    }
    settled_.notify_all();
    if (tell && listener_) {
        listener_(status);
    }
}

}  // namespace Quibs::Platform
