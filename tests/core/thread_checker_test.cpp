#include "core/thread_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace Quibs {
namespace {

#if QUIBS_THREAD_CHECKS_ON && GTEST_HAS_DEATH_TEST

// Runs call on a thread of its own and waits for it.
void OnAnotherThread(const std::function<void()>& call) {
    std::thread other(call);
    other.join();
}

class ThreadCheckerDeathTest : public ::testing::Test {
protected:
    // The checks run on threads other than the test's: the death test re-runs this program
    // instead of forking one that holds other threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Owned by the thread that constructed it.
void CheckedMember(const ThreadChecker& checker) { QUIBS_CHECK_THREAD(checker); }

TEST_F(ThreadCheckerDeathTest, AnotherThreadDiesNamingTheMember) {
    const ThreadChecker checker;
    CheckedMember(checker);  // the owner: returns, as often as it is asked
    CheckedMember(checker);
    EXPECT_DEATH(OnAnotherThread([&] { CheckedMember(checker); }),
                 "thread check failed: .*CheckedMember.* called on thread .*; its object belongs to thread .*");
}

TEST_F(ThreadCheckerDeathTest, DetachedBelongsToTheNextThreadThatChecks) {
    ThreadChecker checker;
    checker.Detach();
    OnAnotherThread([&] { CheckedMember(checker); });  // becomes the owner
    EXPECT_DEATH(CheckedMember(checker), "thread check failed: .*CheckedMember");

    checker.Detach();  // handed back to whichever thread checks next
    CheckedMember(checker);
    CheckedMember(checker);
    EXPECT_DEATH(OnAnotherThread([&] { CheckedMember(checker); }), "thread check failed: .*CheckedMember");
}

#else

TEST(ThreadCheckerDeathTest, OffInThisBuild) {
    GTEST_SKIP() << "thread checks are off (NDEBUG without QUIBS_THREAD_CHECKS) or death tests unavailable";
}

#endif

}  // namespace
}  // namespace Quibs
