#pragma once

#include <atomic>

#include "core/quib.h"

namespace Quibs {

class RunnableManager;

// An object that the application updates once per pump, on the main thread. Every network client
// is one: it registers itself with the application when it takes over a socket, so that its
// connection state and received data are reported to observers on the main thread.
//
// A runnable is unregistered from construction until RunnableManager::Register, and registered
// until it is destroyed or its manager is. Destroying a registered runnable takes it off its
// manager's list (the entry becomes null and is compacted away by the next update pass), so a
// runnable may be destroyed during its manager's update pass, including from inside another
// runnable's Update.
//
// Thread rule: construction and destruction on the main thread (destruction must not race the
// manager's update pass or destruction from another thread); Update and OnActivate are called on
// the main thread; IsRegistered may be read from any thread.
class IRunnable : public Quib {
public:
    IRunnable() = default;
    ~IRunnable() override;

    // One update with the frame time in seconds. Called by the manager's update pass whether or
    // not the runnable is enabled. Implementations do their work only while registered.
    virtual void Update(float frameSeconds) = 0;

    // The application became active (true) or inactive (false). Only enabled runnables receive it.
    // Does nothing by default.
    virtual void OnActivate(bool active);

    // Whether the runnable is listed in a manager. Any thread.
    bool IsRegistered() const { return registered_.load(); }

    // Whether the runnable receives OnActivate. Main thread only.
    bool IsEnabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }

    // The manager that lists the runnable, or null. Any thread.
    RunnableManager* Manager() const { return manager_.load(); }

private:
    friend class RunnableManager;

    // Written under the manager's lock (Register may run on another thread), read freely.
    std::atomic<bool> registered_{false};
    bool enabled_ = true;  // main thread only
    // Not owned: the manager outlives the registration or clears this pointer when it goes.
    std::atomic<RunnableManager*> manager_{nullptr};
};

}  // namespace Quibs
