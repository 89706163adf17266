#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/cond_var.h"
#include "platform/mutex.h"

namespace Quibs {

// Base of the engine's worker threads (a server's listen thread, a client's worker thread).
// An IThread owns one native thread, runs the derived class's Run on it and offers a cooperative
// stop: Run loops while ThreadRunning is set; Stop clears it and then joins the native thread.
//
// States (the flag word in brackets):
//   Created   [0]                              no native thread; after construction
//   Running   [0x30001, +ThreadWaiting]        native thread executing Run; after Start
//   Finished  [Started|Joinable|Finished]      native thread ended, still attached; Run returned
//                                              by itself
//   Stopped   [0]                              no native thread; after Stop from Running/Finished
//
// Ownership and threads: the object that creates a thread object owns it, and starts, stops and
// destroys it from a thread other than the object's own native thread (the main thread in this
// system). Start, Stop and destruction are called by that one owner thread at a time. Run loops
// read the flag word without locking. Destroying the object stops and joins it first, so a
// derived class calls StopForDestruction at the start of its own destructor, before it releases
// anything that its Run uses.
//
// Failures are raised as std::system_error of the generic category, and only these three:
//   std::errc::resource_unavailable_try_again  Start could not create the native thread;
//   std::errc::resource_deadlock_would_occur   Stop called on the object's own native thread
//                                              while it is joinable (no join takes place);
//   std::errc::no_such_process                 the join failed.
// Destruction raises nothing (StopForDestruction).
class IThread {
public:
    // Bits of the flag word.
    static constexpr uint32_t ThreadStarted = 0x00001;     // Start was called
    static constexpr uint32_t ThreadSelfDelete = 0x00002;  // reserved, see ThreadEntry
    static constexpr uint32_t ThreadJoinable = 0x10000;    // Stop must join the native thread
    static constexpr uint32_t ThreadRunning = 0x20000;     // Run loops continue while it is set
    static constexpr uint32_t ThreadWaiting = 0x40000;     // a Run loop sleeps on the wake-up
    static constexpr uint32_t ThreadFinished = 0x80000;    // Run has returned

    // No native thread, flags 0. Derived constructors call Start themselves or leave it to their
    // owner. Any thread.
    IThread() = default;
    IThread(const IThread&) = delete;
    IThread& operator=(const IThread&) = delete;

    // Stops (and joins) the native thread, then forgets the entry slot, through
    // StopForDestruction: raises nothing. Owner thread only; see StopForDestruction for an object
    // destroyed on its own native thread.
    virtual ~IThread();

    // Clears ThreadRunning, wakes a Run loop sleeping in WaitForWakeup, joins the native thread
    // when one is attached and resets the flag word to 0. Returns at once on an object that was
    // never started or is already stopped; may be called any number of times. Owner thread only
    // (raises resource_deadlock_would_occur on the object's own native thread).
    virtual void Stop();

    // Creates the native thread, which runs Run. Returns true; failure to create the thread
    // raises resource_unavailable_try_again and leaves the object without a native thread (the
    // flag word then holds 0x30001 until the next Stop). A thread object that is running, or
    // whose Run returned by itself, is stopped first. Owner thread only.
    bool Start();

    // The current flag word. Any thread.
    uint32_t Flags() const { return flags_.load(); }

    // Whether Run loops should continue (ThreadRunning is set). Any thread; Run polls it.
    bool IsRunning() const { return (flags_.load() & ThreadRunning) != 0; }

    // Whether a native thread is attached (started and not yet joined). Owner thread only.
    bool HasNativeThread() const { return thread_.joinable(); }

protected:
    // Stop for a destructor (a derived class's, at its start, and this class's own): raises
    // nothing, since an exception leaving a destructor ends the process. When Stop fails, the
    // failure is logged and the native thread is let go (detached) to end by itself instead of
    // being joined: the object is being destroyed on its own native thread (from inside Run),
    // whose ThreadEntry touches the object no more once Run returns, or the join found no
    // thread to wait for. Owner thread, or the object's own native thread as said.
    void StopForDestruction() noexcept;

    // The thread body; runs on the native thread only. Must return soon after ThreadRunning is
    // cleared.
    virtual void Run() = 0;

    // For Run loops that sleep: waits on the wake-up for at most ms milliseconds, returning early
    // when Stop clears ThreadRunning. Sets ThreadWaiting while it sleeps. Returns IsRunning().
    // Native thread only.
    bool WaitForWakeup(uint32_t ms);

private:
    // The start routine of the native thread.
    static void ThreadEntry(IThread* thread);

    // The native thread; not joinable means none is attached. Written by Start and Stop on the
    // owner thread. Start attaches it while holding lock_, and ThreadEntry passes lock_ once
    // before it calls Run, so that a Run that stops its own object already finds it attached.
    std::thread thread_;

    // Guards the ThreadWaiting hand-over between WaitForWakeup and Stop, and orders the
    // attachment of thread_ in Start before Run (see thread_).
    Platform::Mutex lock_;

    // Signalled by Stop for a Run loop sleeping in WaitForWakeup; used with lock_.
    Platform::CondVar wakeup_;

    // The flag word (bits above). Shared by the owner thread and the native thread.
    std::atomic<uint32_t> flags_{0};

    // While Run executes: the address of ThreadEntry's local pointer to this object, so that a
    // destructor that meets a thread it could not join tells ThreadEntry not to touch the object
    // again. Null otherwise.
    std::atomic<std::atomic<IThread*>*> entrySlot_{nullptr};
};

}  // namespace Quibs
