#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/quib.h"
#include "core/thread_checker.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace Quibs {

class IRunnable;

// The ordered list of runnables with its lock and its update pass. The application object is
// one. The list holds plain, non-owning pointers: a runnable is owned elsewhere (a client by its
// server) and takes itself off the list when it is destroyed.
//
// The list is an array of atomic slots plus an atomic count. Changes (Register, the removal by a
// runnable's destructor, the compaction after a pass, growth) are made under lock_; the update
// and activation walks read it without the lock, so that a pump with nothing to do takes no lock
// and allocates nothing. The walks are safe against a Register from another thread at any time:
//   - a walk reads the count once, at the start of the pass ("the entries as they stand at the
//     start"); entries registered during the pass are updated from the next pass on;
//   - each step reloads the current array and its slot, so a null written by a runnable destroyed
//     during the pass (under lock_, on the main thread) is seen and skipped;
//   - when Register outgrows the array (room for 100 entries is reserved at construction), the
//     entries are copied to a larger array and the old one is kept until the next compaction or
//     the manager's destruction, both of which run on the main thread outside any walk, so a walk
//     that still holds the old array never reads freed memory.
//
// Thread rule: Register any thread; Update, OnActivate and destruction main thread only. The
// main thread is the one that constructs the manager (for the application object: the thread
// that constructs the application); the main-thread members check it (core/thread_checker.h).
class RunnableManager : public Quib {
public:
    static constexpr int32_t ReservedEntries = 100;

    RunnableManager();
    // Clears the manager pointer of every listed runnable (their later destruction then leaves
    // the gone manager alone) and releases the list. Main thread only.
    ~RunnableManager() override;

    // Appends runnable unless it is already listed, marks it registered and records this manager
    // in it. Any thread. A failed allocation while growing raises std::bad_alloc and changes
    // nothing.
    void Register(IRunnable* runnable) QUIBS_EXCLUDES(lock_);

    // The update pass: Update(frameSeconds) on every non-null entry listed at the start of the
    // pass, in order (enabled or not); then, when null entries were met, removes them under the
    // lock, keeping the order of the others. Main thread only.
    virtual void Update(float frameSeconds) QUIBS_EXCLUDES(lock_);

    // OnActivate(active) on every non-null, enabled entry. Main thread only.
    virtual void OnActivate(bool active);

    // Number of entries, null ones included (until the next compaction). Any thread.
    int32_t RunnableCount() const { return count_.load(); }
    // The entry at index (below RunnableCount()), possibly null. Main thread only.
    IRunnable* RunnableAt(int32_t index) const;

protected:
    // The main thread (see the thread rule), for the checks of a derived class's members.
    const ThreadChecker& MainThread() const QUIBS_RETURN_CAPABILITY(mainThread_) { return mainThread_; }

private:
    friend class IRunnable;

    // Called by a runnable's destructor: nulls its entry, if listed. Main thread only.
    void Unlist(IRunnable* runnable) QUIBS_EXCLUDES(lock_);

    // Removes the null entries, keeping the order. Main thread only, outside any walk.
    void Compact() QUIBS_REQUIRES(mainThread_) QUIBS_EXCLUDES(lock_);

    [[no_unique_address]] ThreadChecker mainThread_;

    // Guards every change to the runnable list: its slots, count_, capacity_ and storage_, and
    // the registered and manager fields of the runnables as they are listed and unlisted. Taken
    // after a server's client-map mutex, never before it.
    Platform::Mutex lock_;

    // The current array of capacity_ slots (storage_.back()); readable without lock_.
    std::atomic<std::atomic<IRunnable*>*> slots_{nullptr};
    // Listed entries, null ones included; readable without lock_.
    std::atomic<int32_t> count_{0};
    int32_t capacity_ QUIBS_GUARDED_BY(lock_) = 0;
    // Owns the current array (last) and arrays replaced by growth that a walk may still read.
    std::vector<std::unique_ptr<std::atomic<IRunnable*>[]>> storage_ QUIBS_GUARDED_BY(lock_);
};

}  // namespace Quibs
