#include "core/i_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <system_error>

#include "core/timing.h"
#include "support/wait_until.h"

namespace Quibs {
namespace {

constexpr uint32_t kRunningFlags = IThread::ThreadStarted | IThread::ThreadJoinable | IThread::ThreadRunning;
constexpr uint32_t kFinishedFlags = IThread::ThreadStarted | IThread::ThreadJoinable | IThread::ThreadFinished;

using Quibs::Testing::WaitUntil;

// A Run loop that polls ThreadRunning with short sleeps, as the engine's listen and worker
// threads do, and records what it saw.
class LoopThread : public IThread {
public:
    explicit LoopThread(std::atomic<bool>* runReturned = nullptr) : runReturned_(runReturned) {}
    ~LoopThread() override { Stop(); }

    std::atomic<int> passes{0};
    std::atomic<uint32_t> flagsInRun{0};

protected:
    void Run() override {
        flagsInRun = Flags();
        while (IsRunning()) {
            ++passes;
            SleepMilliseconds(1);
        }
        if (runReturned_ != nullptr) {
            *runReturned_ = true;
        }
    }

private:
    std::atomic<bool>* runReturned_;
};

// A Run that returns by itself at once.
class ShortThread : public IThread {
public:
    ~ShortThread() override { Stop(); }
    std::atomic<bool> done{false};

protected:
    void Run() override { done = true; }
};

TEST(IThreadTest, StopBeforeStartReturnsAtOnce) {
    LoopThread thread;
    EXPECT_EQ(thread.Flags(), 0u);
    thread.Stop();
    EXPECT_EQ(thread.Flags(), 0u);
    thread.Stop();
    EXPECT_EQ(thread.Flags(), 0u);
    EXPECT_FALSE(thread.HasNativeThread());
}

TEST(IThreadTest, StartRunsAndStopJoins) {
    std::atomic<bool> runReturned{false};
    LoopThread thread(&runReturned);
    EXPECT_TRUE(thread.Start());
    EXPECT_TRUE(thread.HasNativeThread());
    ASSERT_TRUE(WaitUntil([&] { return thread.passes > 0; }));
    EXPECT_EQ(thread.flagsInRun.load(), kRunningFlags);
    EXPECT_EQ(thread.Flags(), kRunningFlags);

    thread.Stop();
    EXPECT_TRUE(runReturned);  // joined: Run has returned before Stop does
    EXPECT_EQ(thread.Flags(), 0u);
    EXPECT_FALSE(thread.HasNativeThread());
    thread.Stop();  // a second Stop finds nothing to do
    EXPECT_EQ(thread.Flags(), 0u);
}

TEST(IThreadTest, DestroyingARunningThreadJoinsItFirst) {
    std::atomic<bool> runReturned{false};
    auto thread = std::make_unique<LoopThread>(&runReturned);
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return thread->passes > 0; }));
    thread.reset();
    EXPECT_TRUE(runReturned);
}

TEST(IThreadTest, RunThatReturnsBySelfLeavesFinishedState) {
    ShortThread thread;
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return (thread.Flags() & IThread::ThreadFinished) != 0; }));
    EXPECT_TRUE(thread.done);
    EXPECT_EQ(thread.Flags(), kFinishedFlags);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.HasNativeThread());  // still attached until Stop

    thread.Stop();
    EXPECT_EQ(thread.Flags(), 0u);
    EXPECT_FALSE(thread.HasNativeThread());
}

TEST(IThreadTest, StartAgainAfterFinishedRunsAgain) {
    ShortThread thread;
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return (thread.Flags() & IThread::ThreadFinished) != 0; }));
    thread.done = false;
    // Still attached: Start stops (joins) the finished thread before it creates a new one.
    EXPECT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return (thread.Flags() & IThread::ThreadFinished) != 0; }));
    EXPECT_TRUE(thread.done);
}

TEST(IThreadTest, StartWhileRunningRestarts) {
    LoopThread thread;
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.passes > 0; }));
    thread.Start();
    EXPECT_EQ(thread.Flags() & kRunningFlags, kRunningFlags);
    thread.Stop();
    EXPECT_EQ(thread.Flags(), 0u);
}

// Calls Stop on its own native thread and records the error.
class SelfStoppingThread : public IThread {
public:
    ~SelfStoppingThread() override { Stop(); }
    std::atomic<bool> raised{false};
    std::atomic<bool> deadlockCode{false};
    std::atomic<bool> genericCategory{false};

protected:
    void Run() override {
        try {
            Stop();
        } catch (const std::system_error& e) {
            raised = true;
            deadlockCode = (e.code() == std::errc::resource_deadlock_would_occur);
            genericCategory = (e.code().category() == std::generic_category());
        }
    }
};

TEST(IThreadTest, StopFromOwnThreadRaisesDeadlock) {
    SelfStoppingThread thread;
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return (thread.Flags() & IThread::ThreadFinished) != 0; }));
    EXPECT_TRUE(thread.raised);
    EXPECT_TRUE(thread.deadlockCode);
    EXPECT_TRUE(thread.genericCategory);
    // The failed Stop cleared ThreadRunning but did not join or reset the word.
    EXPECT_EQ(thread.Flags(), kFinishedFlags);
    thread.Stop();  // the owner's Stop joins normally
    EXPECT_EQ(thread.Flags(), 0u);
}

// A Run that destroys its own object. The destructor's stop cannot join the thread it runs on;
// it raises nothing (an exception leaving a destructor would end the process) and lets the thread
// end by itself, without touching the object again.
class SelfDestroyingThread : public IThread {
public:
    explicit SelfDestroyingThread(std::atomic<bool>* destroyed) : destroyed_(destroyed) {}
    ~SelfDestroyingThread() override {
        StopForDestruction();
        destroyed_->store(true);
    }

protected:
    void Run() override { delete this; }

private:
    std::atomic<bool>* destroyed_;
};

TEST(IThreadTest, DestroyedOnItsOwnThreadRaisesNothingAndTheThreadEndsByItself) {
    std::atomic<bool> destroyed{false};
    (new SelfDestroyingThread(&destroyed))->Start();
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
}

// A Run loop that sleeps on the wake-up for a long time: Stop must wake it.
class SleepingThread : public IThread {
public:
    ~SleepingThread() override { Stop(); }
    std::atomic<bool> sleeping{false};

protected:
    void Run() override {
        while (IsRunning()) {
            sleeping = true;
            WaitForWakeup(60000);
        }
    }
};

TEST(IThreadTest, StopWakesASleepingRunLoop) {
    SleepingThread thread;
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.sleeping.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return (thread.Flags() & IThread::ThreadWaiting) != 0; }));
    const int64_t start = NowMilliseconds();
    thread.Stop();
    EXPECT_LT(NowMilliseconds() - start, 30000);  // far below the 60 s sleep
    EXPECT_EQ(thread.Flags(), 0u);
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QUIBS_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QUIBS_TEST_UNDER_SANITIZER 1
#endif
#endif

#ifndef QUIBS_TEST_UNDER_SANITIZER
// Thread creation failure, provoked in a child process by an address-space limit too small for
// a new thread's stack. Returns the child's exit code: 0 when Start raised the expected error and
// left the object without a native thread.
int StartUnderAddressSpaceLimit() {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
        return 10;
    }
    std::fclose(statm);
    // Current size plus 1 MiB: too little for a default (8 MiB) thread stack.
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (1 << 20);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) {
        return 11;
    }
    ShortThread thread;
    int code = 12;
    try {
        thread.Start();
    } catch (const std::system_error& e) {
        const bool expected =
            e.code() == std::errc::resource_unavailable_try_again && e.code().category() == std::generic_category();
        code = expected ? 0 : 13;
    }
    if (code == 0 && (thread.HasNativeThread() || thread.Flags() != kRunningFlags)) {
        code = 14;
    }
    thread.Stop();
    if (code == 0 && thread.Flags() != 0) {
        code = 15;
    }
    return code;
}
#endif

TEST(IThreadDeathTest, CreationFailureRaisesResourceUnavailable) {
#ifdef QUIBS_TEST_UNDER_SANITIZER
    GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit allows";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(StartUnderAddressSpaceLimit()), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace Quibs
