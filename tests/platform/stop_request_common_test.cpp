// The stop-request cases that read the same on every system: the request made as the handler
// makes it (from another thread, while a wait is under way) ends the wait, whichever it is, and
// stays made. The POSIX signals themselves are tested in stop_request_test.cpp; on Windows a
// console control event cannot be sent to this process alone (GenerateConsoleCtrlEvent reaches
// every process on the console, CTest included). Each case runs in a process of its own (CTest
// runs one case per process), since a request lasts for the rest of the process.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/stop_request.h"
#include "support/socket_pair.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::ConnectPair;
using Quibs::Testing::ListeningSocket;
using Quibs::Testing::SocketPair;

// The wait under way when the request comes.
enum class WaitUnderWay { kForTheRequest, kForASocket };

class StopRequestTest : public ::testing::TestWithParam<WaitUnderWay> {};

TEST_P(StopRequestTest, RequestEndsTheWaitUnderWayAndStays) {
    std::string error;
    ASSERT_TRUE(StopRequest::Install(&error)) << error;
    ListeningSocket listener;
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, &pair));
    const SocketHandle reader = pair.server.Get();

    EXPECT_FALSE(StopRequest::Requested());
    EXPECT_FALSE(StopRequest::Wait(10));
    EXPECT_EQ(StopRequest::WaitReadable(reader, 10), 0);
    ASSERT_EQ(Send(pair.client.Get(), "x", 1), 1);
    EXPECT_EQ(StopRequest::WaitReadable(reader, 10000), StopRequest::Readable);
    char byte;
    ASSERT_EQ(Receive(reader, &byte, 1), 1);

    // The request comes while the wait is under way; the wait is bounded only as a guard.
    std::thread requester([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        StopRequest::Request();
    });
    if (GetParam() == WaitUnderWay::kForTheRequest) {
        EXPECT_TRUE(StopRequest::Wait(60000));
    } else {
        EXPECT_EQ(StopRequest::WaitReadable(reader, 60000), StopRequest::Stopped);
    }
    requester.join();
    EXPECT_TRUE(StopRequest::Requested());

    // From then on every wait ends at once.
    EXPECT_TRUE(StopRequest::Wait(-1));
    EXPECT_EQ(StopRequest::WaitReadable(reader, -1), StopRequest::Stopped);
}

INSTANTIATE_TEST_SUITE_P(Waits, StopRequestTest,
                         ::testing::Values(WaitUnderWay::kForTheRequest, WaitUnderWay::kForASocket),
                         [](const ::testing::TestParamInfo<WaitUnderWay>& wait_info) {
                             return std::string(wait_info.param == WaitUnderWay::kForTheRequest ? "Request" : "Socket");
                         });

}  // namespace
}  // namespace Quibs::Platform
