#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace Quibs {

// A list of non-owning pointers with an element count that other threads may read atomically.
// Used for a server's observers, the application's input handlers and the registry of live
// clients. It never shrinks its array and never owns the objects it lists; the array grows by
// 50 slots at a time (not by doubling).
//
// Iteration protocol, for every reader: start at 0 and read Count() again before each step;
// skip null entries. A reader thereby sees a removal or addition made by the code that it calls:
//
//   for (int32_t i = 0; i < list.Count(); ++i) {
//       T* item = list.Get(i);
//       if (item == nullptr) continue;
//       ...
//   }
//
// Thread rule: the list has no lock. Add, Remove and Clear must be serialised by the list's
// owner (one thread, or the owner's own mutex), and no reader may walk the list while an Add
// grows it or Clear releases it. Within that rule a reader on another thread is safe: Add writes
// the new slot before it raises the count, and Remove moves the later slots down before it lowers
// the count, so a reader never reads a slot beyond what was written. The slots themselves are
// atomic so that such a reader never races a writer in the memory-model sense.
template <typename T>
class ObserverList {
public:
    static constexpr int32_t GrowthStep = 50;

    ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;
    ~ObserverList() { Clear(); }

    // Appends item (duplicates allowed: callers that must not list a pointer twice ask Contains
    // first). Grows the array by 50 slots when no slot is free; a failed allocation raises
    // std::bad_alloc and leaves the list unchanged. Owner-serialised.
    void Add(T* item) {
        const int32_t count = count_.load();
        if (free_ == 0) {
            Grow(count);
        }
        items_[count].store(item, std::memory_order_relaxed);
        --free_;
        count_.fetch_add(1);
    }

    // Whether item is among the first Count() entries. Any thread, within the rule above.
    bool Contains(const T* item) const {
        const int32_t count = count_.load();
        for (int32_t i = 0; i < count; ++i) {
            if (items_[i].load(std::memory_order_relaxed) == item) {
                return true;
            }
        }
        return false;
    }

    // Removes the first entry equal to item, moving every later entry one place down. Returns
    // false (and changes nothing) when item is not listed. Owner-serialised.
    bool Remove(const T* item) {
        const int32_t count = count_.load();
        for (int32_t i = 0; i < count; ++i) {
            if (items_[i].load(std::memory_order_relaxed) != item) {
                continue;
            }
            for (int32_t j = i + 1; j < count; ++j) {
                items_[j - 1].store(items_[j].load(std::memory_order_relaxed), std::memory_order_relaxed);
            }
            count_.fetch_sub(1);
            ++free_;
            return true;
        }
        return false;
    }

    // The pointer at index, without a bounds check: index must be below Count(). Any thread,
    // within the rule above.
    T* Get(int32_t index) const { return items_[index].load(std::memory_order_relaxed); }

    // The number of listed pointers. Any thread.
    int32_t Count() const { return count_.load(); }

    // Allocated slots after the listed ones. Owner thread (the thread that changes the list).
    int32_t Free() const { return free_; }

    // Removes every entry, last first, keeping the array: a reader on another thread that walks
    // the list meanwhile reads valid slots and sees the count drop. Owner-serialised.
    void RemoveAll() {
        while (Count() > 0) {
            Remove(Get(Count() - 1));
        }
    }

    // Releases the array; count and free become 0. Owner-serialised, with no reader walking.
    void Clear() {
        items_.reset();
        count_.store(0);
        free_ = 0;
    }

private:
    void Grow(int32_t count) {
        if (count > std::numeric_limits<int32_t>::max() - GrowthStep) {
            throw std::bad_alloc();
        }
        const int32_t size = count + GrowthStep;
        std::unique_ptr<std::atomic<T*>[]> grown(new std::atomic<T*>[static_cast<size_t>(size)]);
        for (int32_t i = 0; i < count; ++i) {
            grown[i].store(items_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        for (int32_t i = count; i < size; ++i) {
            grown[i].store(nullptr, std::memory_order_relaxed);
        }
        items_ = std::move(grown);
        free_ = GrowthStep;
    }

    std::atomic<int32_t> count_{0};             // listed pointers
    int32_t free_ = 0;                          // allocated slots after the listed ones
    std::unique_ptr<std::atomic<T*>[]> items_;  // count_ + free_ slots; null before the first Add
};

}  // namespace Quibs
