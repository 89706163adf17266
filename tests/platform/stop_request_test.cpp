// The POSIX signals of the stop request: a real signal to this process ends the wait, and the
// request stays made. Each case runs in a process of its own (CTest runs one case per process),
// so the signal sent to it reaches nothing else. The waits themselves, and a request made without
// a signal, are tested on every system in stop_request_common_test.cpp.

#include "platform/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/socket_pair.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::ConnectPair;
using Quibs::Testing::ListeningSocket;
using Quibs::Testing::SocketPair;

class StopRequestSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopRequestSignalTest, SignalEndsTheWaitsAndTheRequestStays) {
    std::string error;
    ASSERT_TRUE(StopRequest::Install(&error)) << error;
    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
    EXPECT_FALSE(StopRequest::Requested());

    // The signal comes while the wait is under way; the wait is bounded only as a guard.
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), GetParam());
    });
    EXPECT_TRUE(StopRequest::Wait(60000));
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(StopRequest::Requested());

    // From then on every wait ends at once.
    EXPECT_TRUE(StopRequest::Wait(-1));
    EXPECT_EQ(StopRequest::WaitReadable(pair.server.Get(), -1), StopRequest::Stopped);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequestSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal_info) {
                             return std::string(signal_info.param == SIGINT    ? "Interrupt"
                                                : signal_info.param == SIGTERM ? "Terminate"
                                                                               : "HangUp");
                         });

}  // namespace
}  // namespace Quibs::Platform
