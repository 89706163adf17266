#include "platform/thread_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace Quibs::Platform {
namespace {

TEST(ThreadIdTest, MainThreadIsTheProcessAndOtherThreadsDiffer) {
    // gtest runs the tests on the process's first thread, whose kernel id is the process id.
    const uint32_t mine = CurrentThreadId();
    EXPECT_EQ(mine, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(CurrentThreadId(), mine);

    uint32_t first = 0;
    uint32_t second = 0;
    std::thread other([&] {
        first = CurrentThreadId();
        second = CurrentThreadId();
    });
    other.join();
    EXPECT_NE(first, mine);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace Quibs::Platform
