// The arithmetic of a connection's send waits, driven by a clock the test sets: waits add up
// across sends, time forgives them at one tenth, and the limit ends the connection.

#include "network/send_stall_budget.h"

#include <gtest/gtest.h>

namespace Quibs::Network {
namespace {

constexpr int64_t kLimit = 1000;
constexpr int64_t kRatio = 10;

TEST(SendStallBudget, WaitsAddUpAcrossSendsUntilTheLimit) {
    SendStallBudget budget(kLimit, kRatio);
    budget.StartSend(0);
    EXPECT_EQ(budget.WaitLeft(0), 1000);
    EXPECT_EQ(budget.WaitLeft(600), 400) << "the running wait counts";
    budget.EndWait(600);
    EXPECT_EQ(budget.StalledMs(), 600);

    budget.StartSend(600);  // 600 ms later: 60 ms forgiven
    EXPECT_EQ(budget.StalledMs(), 540);
    EXPECT_EQ(budget.WaitLeft(600), 460);
    EXPECT_EQ(budget.WaitLeft(1060), 0) << "the limit is reached: give up";
    budget.EndWait(1060);
    EXPECT_EQ(budget.StalledMs(), 1000);
}

TEST(SendStallBudget, TimeForgivesAtOneTenthAndNeverBelowZero) {
    SendStallBudget budget(kLimit, kRatio);
    budget.StartSend(1000);
    budget.WaitLeft(1000);
    budget.EndWait(1500);
    ASSERT_EQ(budget.StalledMs(), 500);

    struct Step {
        int64_t at;
        int64_t stalled;
    };
    const Step steps[] = {
        {1009, 500},               // less than one forgiven millisecond: nothing yet
        {1010, 499},               // one
        {1019, 499},               // the remainder is kept for the next step
        {1020, 498}, {3000, 300},  // 1980 ms later: 198 more
        {9000, 0},                 // far more than was waited: nothing left, never negative
        {9010, 0},
    };
    for (const Step& step : steps) {
        budget.StartSend(step.at);
        EXPECT_EQ(budget.StalledMs(), step.stalled) << "at " << step.at;
    }
    // Forgiveness does not bank: after a long quiet time a new wait starts from zero only.
    EXPECT_EQ(budget.WaitLeft(9010), 1000);
}

TEST(SendStallBudget, APeerThatTricklesIsGivenUpWhileOneThatFallsBehindNowAndThenIsKept) {
    // 200 ms of waiting in every second adds 200 and forgives 100: given up within a few seconds.
    SendStallBudget trickle(kLimit, kRatio);
    int seconds = 0;
    for (int64_t now = 0; seconds < 60; now += 1000, ++seconds) {
        trickle.StartSend(now);
        trickle.WaitLeft(now);  // the send finds no room: the wait starts
        if (trickle.WaitLeft(now + 200) <= 0) {
            break;
        }
        trickle.EndWait(now + 200);
    }
    EXPECT_GE(seconds, 5);
    EXPECT_LT(seconds, 60) << "a trickling peer is given up";

    // 50 ms of waiting every second is forgiven as fast as it comes: kept for an hour.
    SendStallBudget behind(kLimit, kRatio);
    for (int64_t now = 0; now < 3600 * 1000; now += 1000) {
        behind.StartSend(now);
        behind.WaitLeft(now);
        ASSERT_GT(behind.WaitLeft(now + 50), 0) << "at " << now;
        behind.EndWait(now + 50);
    }
}

}  // namespace
}  // namespace Quibs::Network
