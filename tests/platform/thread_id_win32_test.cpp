/*
 * Checks that CurrentThreadId returns the id Win32 itself reports for the calling thread, and that
 * a second thread gets a different, nonzero one.
 */
#include "platform/thread_id.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace Quibs::Platform {
namespace {

TEST(ThreadIdWin32Test, IsTheSystemsThreadIdAndDiffersBetweenThreads) {
    const uint32_t main = CurrentThreadId();
    EXPECT_EQ(main, GetCurrentThreadId());
    uint32_t other = main;
    std::thread thread([&other] { other = CurrentThreadId(); });
    thread.join();
    EXPECT_NE(other, main);
    EXPECT_NE(other, 0u);
}

}  // namespace
}  // namespace Quibs::Platform
