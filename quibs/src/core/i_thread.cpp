#include "core/i_thread.h"

#include <chrono>
#include <system_error>

#include "io/log_message.h"

namespace Quibs {

namespace {

[[noreturn]] void Raise(std::errc code) { throw std::system_error(std::make_error_code(code)); }

}  // namespace

IThread::~IThread() {
    StopForDestruction();
    std::atomic<IThread*>* slot = entrySlot_.exchange(nullptr);
    if (slot != nullptr) {
        slot->store(nullptr);
    }
    flags_.store(0);
    // No native thread is attached here: StopForDestruction joined or detached it (a joinable
    // std::thread would end the process when it is destroyed).
}

void IThread::StopForDestruction() noexcept {
    bool ownThread = false;
    try {
        try {
            Stop();
        } catch (const std::system_error&) {
            throw;
        } catch (...) {
            // A derived class's Stop raised something of its own: this class's stop still joins.
            IThread::Stop();
        }
        return;
    } catch (const std::system_error& e) {
        ownThread = e.code() == std::errc::resource_deadlock_would_occur;
    } catch (...) {
        // Nothing else is raised by this class's Stop.
    }
    // Stop raises only before it resets the flag word, and with ThreadRunning cleared.
    if (thread_.joinable()) {
        thread_.detach();
    }
    flags_.store(0);
    try {
        if (ownThread) {
            QUIBS_LOG(LogLevel::Error, u"thread object destroyed on its own thread: its thread ends by itself");
        } else {
            QUIBS_LOG(LogLevel::Error, u"thread object destroyed: its thread could not be joined and ends by itself");
        }
    } catch (...) {
        // The log line is lost (no memory for it); the object goes all the same.
    }
}

bool IThread::Start() {
    if ((flags_.load() & ThreadRunning) != 0 || thread_.joinable()) {
        Stop();  // through the virtual slot, as for any owner-initiated stop
    }
    flags_.store(ThreadStarted | ThreadJoinable | ThreadRunning);

    Platform::MutexLock gate(&lock_);
    try {
        thread_ = std::thread(&IThread::ThreadEntry, this);
    } catch (const std::system_error&) {
        Raise(std::errc::resource_unavailable_try_again);
    }
    return true;
}

void IThread::Stop() {
    flags_.fetch_and(~ThreadRunning);

    if ((flags_.load() & ThreadWaiting) != 0) {
        Platform::MutexLock hold(&lock_);
        flags_.fetch_and(~ThreadWaiting);
        wakeup_.Signal();
    }

    if ((flags_.load() & ThreadJoinable) != 0 && thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            Raise(std::errc::resource_deadlock_would_occur);
        }
        try {
            thread_.join();
        } catch (const std::system_error&) {
            Raise(std::errc::no_such_process);
        }
        // std::thread::join leaves the object without a thread: handle and id are detached.
    }

    flags_.store(0);
}

bool IThread::WaitForWakeup(uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Platform::MutexLock hold(&lock_);
    flags_.fetch_or(ThreadWaiting);
    // Stop clears ThreadRunning before it looks at ThreadWaiting, and this loop sets
    // ThreadWaiting before it looks at ThreadRunning (both sequentially consistent), so either
    // the test below sees the stop or Stop sees the sleeper and signals it under lock_.
    while ((flags_.load() & ThreadRunning) != 0) {
        if (!wakeup_.WaitUntil(&lock_, deadline)) break;
    }
    flags_.fetch_and(~ThreadWaiting);
    return IsRunning();
}

void IThread::ThreadEntry(IThread* thread) {
    // ThreadSelfDelete is not honoured: Start stores the whole flag word in one store before
    // the native thread exists, so the bit cannot be present when the thread begins, and an
    // object deleting itself here would have to leave its thread detached, which this engine
    // never does.
    std::atomic<IThread*> self{thread};
    thread->entrySlot_.store(&self);

    // Wait until Start has attached the native thread to the object (see thread_).
    { Platform::MutexLock gate(&thread->lock_); }

    thread->Run();

    IThread* still = self.load();
    if (still != nullptr) {
        still->flags_.fetch_or(ThreadFinished);
        still->flags_.fetch_and(~ThreadRunning);
        still->entrySlot_.store(nullptr);
    }
}

}  // namespace Quibs
