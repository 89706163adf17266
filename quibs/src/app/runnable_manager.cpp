/*
 * Lists runnables and updates them in order, changing the list under lock_ but walking it without.
 * Register appends at the end, while Unlist only nulls a slot, so the other entries keep their
 * positions. Update calls Compact after its loop if it met a null. Because of that split, a
 * runnable can die inside another's Update without entries shifting under the running loop.
 */
#include "app/runnable_manager.h"

#include "app/i_runnable.h"

namespace Quibs {

namespace {

using Slots = std::unique_ptr<std::atomic<IRunnable*>[]>;

Slots NewSlots(int32_t capacity) {
    Slots slots(new std::atomic<IRunnable*>[static_cast<size_t>(capacity)]);
    // Relaxed order is enough here: the array is still private to the caller and reaches the walks
    // only through the later store to slots_.
    for (int32_t i = 0; i < capacity; ++i) {
        slots[i].store(nullptr, std::memory_order_relaxed);
    }
    return slots;
}

}  // namespace

RunnableManager::RunnableManager() {
    Platform::MutexLock hold(&lock_);
    storage_.reserve(4);
    storage_.push_back(NewSlots(ReservedEntries));
    capacity_ = ReservedEntries;
    slots_.store(storage_.back().get());
}

RunnableManager::~RunnableManager() {
    QUIBS_CHECK_THREAD(mainThread_);
    Platform::MutexLock hold(&lock_);
    std::atomic<IRunnable*>* slots = slots_.load();
    const int32_t count = count_.load();
    for (int32_t i = 0; i < count; ++i) {
        IRunnable* runnable = slots[i].load();
        if (runnable != nullptr) {
            runnable->manager_.store(nullptr);
            runnable->registered_.store(false);
        }
    }
    count_.store(0);
    slots_.store(nullptr);
    storage_.clear();
    capacity_ = 0;
}

void RunnableManager::Register(IRunnable* runnable) {
    Platform::MutexLock hold(&lock_);
    std::atomic<IRunnable*>* slots = slots_.load();
    const int32_t count = count_.load();
    for (int32_t i = 0; i < count; ++i) {
        if (slots[i].load() == runnable) {
            return;
        }
    }
    // Null entries still take up room, so with 100 entries, some of them dead, the next new
    // runnable grows the array to 200 slots.
    if (count == capacity_) {
        // Grow by the reserved size; the old array stays (storage_) for a walk that holds it.
        const int32_t capacity = capacity_ + ReservedEntries;
        Slots grown = NewSlots(capacity);
        for (int32_t i = 0; i < count; ++i) {
            grown[i].store(slots[i].load(), std::memory_order_relaxed);
        }
        storage_.reserve(storage_.size() + 1);  // may throw: nothing changed yet
        storage_.push_back(std::move(grown));
        slots = storage_.back().get();
        capacity_ = capacity;
        slots_.store(slots);
    }
    // The slot is filled before the count is raised, so a walk that reads the new count finds the
    // pointer already in place.
    slots[count].store(runnable);
    count_.store(count + 1);
    runnable->registered_.store(true);
    runnable->manager_.store(this);
}

void RunnableManager::Unlist(IRunnable* runnable) {
    QUIBS_CHECK_THREAD(mainThread_);  // a registered runnable is destroyed on the main thread
    Platform::MutexLock hold(&lock_);
    std::atomic<IRunnable*>* slots = slots_.load();
    const int32_t count = count_.load();
    for (int32_t i = 0; i < count; ++i) {
        if (slots[i].load() == runnable) {
            runnable->registered_.store(false);
            runnable->manager_.store(nullptr);
            slots[i].store(nullptr);
            return;
        }
    }
}

IRunnable* RunnableManager::RunnableAt(int32_t index) const {
    QUIBS_CHECK_THREAD(mainThread_);
    return slots_.load()[index].load();
}

void RunnableManager::Update(float frameSeconds) {
    QUIBS_CHECK_THREAD(mainThread_);
    const int32_t count = count_.load();
    int32_t nulls = 0;
    for (int32_t i = 0; i < count; ++i) {
        IRunnable* runnable = slots_.load()[i].load();
        if (runnable == nullptr) {
            ++nulls;
            continue;
        }
        runnable->Update(frameSeconds);
    }
    // An entry nulled after the loop has gone past it isn't counted, so it stays until a later
    // pass meets it.
    if (nulls > 0) {
        Compact();
    }
}

void RunnableManager::OnActivate(bool active) {
    QUIBS_CHECK_THREAD(mainThread_);
    const int32_t count = count_.load();
    for (int32_t i = 0; i < count; ++i) {
        IRunnable* runnable = slots_.load()[i].load();
        if (runnable != nullptr && runnable->IsEnabled()) {
            runnable->OnActivate(active);
        }
    }
}

void RunnableManager::Compact() {
    Platform::MutexLock hold(&lock_);
    std::atomic<IRunnable*>* slots = slots_.load();
    const int32_t count = count_.load();
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        IRunnable* runnable = slots[i].load();
        if (runnable != nullptr) {
            // kept never exceeds i, so no unread entry is overwritten. For A, null, B this loop
            // leaves A, B, B with kept at 2, and the next loop nulls slot 2.
            slots[kept++].store(runnable);
        }
    }
    for (int32_t i = kept; i < count; ++i) {
        slots[i].store(nullptr);
    }
    count_.store(kept);
    // No walk is in progress here: arrays replaced by growth can go.
    if (storage_.size() > 1) {
        // The last array is the one slots_ points at, so it must survive the erase.
        storage_.erase(storage_.begin(), storage_.end() - 1);
    }
}

}  // namespace Quibs
