/*
 * Swaps in a new immutable snapshot when the content changed, then notifies the listener, while
 * readers keep whichever snapshot they took.
 */
#include "web/snapshot_slot.h"

#include <utility>

SnapshotSlot::SnapshotSlot() : latest_(std::make_shared<const RelaySnapshot>()) {}

bool SnapshotSlot::Publish(const RelaySnapshot& snapshot) {
    QUIBS_CHECK_THREAD(mainThread_);
    std::shared_ptr<const RelaySnapshot> previous = Latest();
    // Sequence 0 marks the initial snapshot, so the first publication goes through even when its
    // content equals that one.
    if (previous->sequence != 0 && previous->SameContent(snapshot)) {
        return false;
    }
    // Built outside the lock: the lock is held only for the swap.
    auto next = std::make_shared<RelaySnapshot>(snapshot);
    next->sequence = previous->sequence + 1;
    {
        // This scope ends before the listener runs, so the listener may call Latest.
        Quibs::Platform::MutexLock hold(&latestLock_);
        latest_ = std::move(next);
    }
    Quibs::Platform::MutexLock hold(&listenerLock_);
    if (listener_) {
        listener_();
    }
    return true;
}

std::shared_ptr<const RelaySnapshot> SnapshotSlot::Latest() const {
    Quibs::Platform::MutexLock hold(&latestLock_);
    return latest_;
}

void SnapshotSlot::SetListener(std::function<void()> listener) {
    Quibs::Platform::MutexLock hold(&listenerLock_);
    listener_ = std::move(listener);
}
