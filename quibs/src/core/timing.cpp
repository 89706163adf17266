#include "core/timing.h"

#include <chrono>
#include <limits>
#include <thread>

namespace Quibs {

int64_t NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t NowMilliseconds() { return NowNanoseconds() / 1000000; }

void SleepMilliseconds(uint32_t ms) {
    constexpr int64_t kMaxSleepPerCallMs = 86400000;  // one day per system call
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

    const int64_t start = NowNanoseconds();
    const int64_t span = static_cast<int64_t>(ms) * 1000000;
    const int64_t deadline = (start > kMax - span) ? kMax : start + span;
    for (;;) {
        const int64_t now = NowNanoseconds();
        if (now >= deadline) {
            return;
        }
        // The remainder rounded up to whole milliseconds, so that a wake-up that comes a little
        // early never turns into a busy loop of zero-length sleeps.
        int64_t remainingMs = (deadline - now + 999999) / 1000000;
        if (remainingMs > kMaxSleepPerCallMs) {
            remainingMs = kMaxSleepPerCallMs;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(remainingMs));
    }
}

}  // namespace Quibs
