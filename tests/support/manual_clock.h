#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock.h"

namespace Quibs::Testing {

// A clock that moves only when told: Advance moves it, and a sleep on it moves it by the sleep's
// length and returns at once. A part paced by it runs its waits in no time, and the clock then
// says how long the part waited. Any thread.
class ManualClock : public Clock {
public:
    explicit ManualClock(int64_t startMs = 0) : nowMs_(startMs) {}

    int64_t NowMilliseconds() override { return nowMs_.load(); }
    void SleepMilliseconds(uint32_t ms) override { Advance(ms); }

    void Advance(int64_t ms) { nowMs_.fetch_add(ms); }

private:
    std::atomic<int64_t> nowMs_;
};

}  // namespace Quibs::Testing
