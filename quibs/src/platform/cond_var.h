#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace Quibs::Platform {

// A condition variable used with a Mutex, in a form clang's thread-safety analysis follows: a
// wait requires the mutex held (the caller holds it through a MutexLock), and the condition is
// tested by the caller in a loop around the wait, so the guarded state it reads is checked
// against the lock like any other use. The mutex is released during the wait and held again
// when it returns. Wake-ups may be spurious: always wait in a loop on the condition.
//
//     MutexLock hold(&mutex_);
//     while (!ready_) ready_changed_.Wait(&mutex_);
//
// Wait and WaitUntil on any thread holding mutex; Signal and SignalAll on any thread, with or
// without the mutex held. Failures of the underlying wait raise std::system_error, as the
// standard condition variable does.
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    // Waits until signalled (or woken spuriously).
    void Wait(Mutex* mutex) QUIBS_REQUIRES(mutex) {
        std::unique_lock<std::mutex> hold(mutex->mutex_, std::adopt_lock);
        condition_.wait(hold);
        hold.release();  // the caller's lock still holds the mutex
    }

    // Waits until signalled (or woken spuriously) or until deadline has passed. False when it
    // returned because the deadline had passed.
    template <typename Clock, typename Duration>
    bool WaitUntil(Mutex* mutex, const std::chrono::time_point<Clock, Duration>& deadline) QUIBS_REQUIRES(mutex) {
        std::unique_lock<std::mutex> hold(mutex->mutex_, std::adopt_lock);
        const std::cv_status status = condition_.wait_until(hold, deadline);
        hold.release();  // the caller's lock still holds the mutex
        return status == std::cv_status::no_timeout;
    }

    // Wakes one waiter.
    void Signal() { condition_.notify_one(); }
    // Wakes every waiter.
    void SignalAll() { condition_.notify_all(); }

private:
    std::condition_variable condition_;
};

}  // namespace Quibs::Platform
