#pragma once

#include <functional>
#include <memory>

#include "core/thread_checker.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "web/relay_snapshot.h"

// The one place where the relay's loop leaves the newest snapshot for the web front end: a slot
// holding only the latest, never a queue. The loop replaces it after each poll and never waits
// for a reader; the web thread takes a shared reference to whatever is newest when it needs it.
//
// Thread rules: Publish on the main thread (the relay's loop), the one that constructs the slot,
// which Publish checks where thread checks are on (core/thread_checker.h); Latest and SetListener
// on any thread.
//
// Locks: latestLock_ guards latest_, and is held only to swap or copy the pointer. listenerLock_
// guards listener_, and is held while the listener runs, so that SetListener(nullptr) returns only
// once no call is in progress: after it the listener's owner may go. The two are never held at
// once.
class SnapshotSlot {
public:
    SnapshotSlot();
    SnapshotSlot(const SnapshotSlot&) = delete;
    SnapshotSlot& operator=(const SnapshotSlot&) = delete;

    // Makes snapshot the newest when its content differs from the newest's (time and sequence
    // aside), giving it the next sequence number, and then calls the listener. Returns whether it
    // did. Main thread.
    bool Publish(const RelaySnapshot& snapshot) QUIBS_EXCLUDES(latestLock_, listenerLock_);

    // The newest snapshot (sequence 0, kWaiting, before the first publication). Never null.
    std::shared_ptr<const RelaySnapshot> Latest() const QUIBS_EXCLUDES(latestLock_);

    // Called after each publication that changed the newest; it must only note the change (post
    // work to its own thread) and return. Null removes it. Any thread.
    void SetListener(std::function<void()> listener) QUIBS_EXCLUDES(listenerLock_);

private:
    [[no_unique_address]] Quibs::ThreadChecker mainThread_;  // Publish's (see the thread rules)

    mutable Quibs::Platform::Mutex latestLock_;
    std::shared_ptr<const RelaySnapshot> latest_ QUIBS_GUARDED_BY(latestLock_);

    Quibs::Platform::Mutex listenerLock_;
    std::function<void()> listener_ QUIBS_GUARDED_BY(listenerLock_);
};
