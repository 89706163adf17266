/*
 * Checks the clock and sleep functions against the real clock, mostly by taking readings before
 * and after a call and comparing.
 */
#include "core/timing.h"

#include <gtest/gtest.h>

#include "core/time_point.h"

namespace Quibs {
namespace {

TEST(TimingTest, MillisecondsAreNanosecondsTruncated) {
    // The two readings bracket the middle one. With the clock at 5.7 ms throughout, all three give
    // 5; rounding up would give 6 and break the second comparison.
    const int64_t before = NowNanoseconds() / 1000000;
    const int64_t ms = NowMilliseconds();
    const int64_t after = NowNanoseconds() / 1000000;
    EXPECT_LE(before, ms);
    EXPECT_LE(ms, after);
}

TEST(TimingTest, MillisecondsNeverDecrease) {
    int64_t last = NowMilliseconds();
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = NowMilliseconds();
        // Equal readings are expected within one millisecond; ASSERT stops the loop at the first
        // decrease.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(TimingTest, SleepZeroReturnsAtOnce) {
    // No sleep is asked of the system; bounded generously so that a loaded machine passes.
    const int64_t start = NowNanoseconds();
    SleepMilliseconds(0);
    EXPECT_LT(NowNanoseconds() - start, 500 * 1000000LL);
}

TEST(TimingTest, SleepLastsAtLeastTheRequest) {
    for (uint32_t ms : {1u, 5u, 20u}) {
        const int64_t start = NowNanoseconds();
        SleepMilliseconds(ms);
        // Only a lower bound: the scheduler may wake the thread later.
        EXPECT_GE(NowNanoseconds() - start, static_cast<int64_t>(ms) * 1000000) << ms << " ms";
    }
}

TEST(TimingTest, TimePointResetStoresTheClock) {
    TimePoint point;
    EXPECT_EQ(point.nanoseconds, 0);
    const int64_t before = NowNanoseconds();
    point.Reset();
    EXPECT_GE(point.nanoseconds, before);
    EXPECT_LE(point.nanoseconds, NowNanoseconds());
}

}  // namespace
}  // namespace Quibs
