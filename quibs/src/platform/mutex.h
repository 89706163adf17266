#pragma once

#include <mutex>

#include "platform/thread_annotations.h"

// For a Mutex at namespace scope: constinit where the standard mutex has a constant
// initialiser. The MinGW-w64 runtime's standard mutex is initialised by a function call, so
// there the Mutex is made during start-up; its constructor only stores the runtime's "not yet
// created" value and has no other effect, so the order of start-up does not matter.
#if defined(__MINGW32__)
#define QUIBS_CONSTINIT_MUTEX
#else
#define QUIBS_CONSTINIT_MUTEX constinit
#endif

namespace Quibs::Platform {

// A plain, non-recursive mutex that clang's thread-safety analysis can follow (it cannot follow
// a raw std::mutex). Locking failures raise std::system_error, as the standard mutex does.
class QUIBS_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() QUIBS_ACQUIRE() { mutex_.lock(); }
    void Unlock() QUIBS_RELEASE() { mutex_.unlock(); }
    bool TryLock() QUIBS_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    void AssertHeld() QUIBS_ASSERT_CAPABILITY(this) {}

private:
    friend class CondVar;  // waits on the standard mutex (cond_var.h)

    std::mutex mutex_;
};

// Holds a Mutex for the life of the scope.
class QUIBS_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex* mutex) QUIBS_ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
    ~MutexLock() QUIBS_RELEASE() { mutex_->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* const mutex_;
};

}  // namespace Quibs::Platform
