// The POSIX form of the stop-request tests: a real signal to this process ends the waits, and
// the request stays made. Each case runs in a process of its own (CTest runs one case per
// process), so the signal sent to it reaches nothing else.

#include "platform/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace Quibs::Platform {
namespace {

// A connected loopback pair: `reader` is the accepted end, `writer` the connecting one.
struct SocketPair {
    SocketHandle reader = InvalidSocket;
    SocketHandle writer = InvalidSocket;

    bool Open() {
        const SocketHandle listener = OpenSocket(SocketKind::Stream);
        IPv4Endpoint local{IPv4Loopback, 0};
        bool ok = listener != InvalidSocket && Bind(listener, local) && Listen(listener, 1) &&
                  GetLocalEndpoint(listener, &local);
        writer = ok ? OpenSocket(SocketKind::Stream) : InvalidSocket;
        ok = ok && writer != InvalidSocket && Connect(writer, IPv4Endpoint{IPv4Loopback, local.port});
        reader = ok ? Accept(listener) : InvalidSocket;
        CloseSocket(listener);
        return ok && reader != InvalidSocket;
    }
    ~SocketPair() {
        CloseSocket(reader);
        CloseSocket(writer);
    }
};

class StopRequestSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopRequestSignalTest, SignalEndsTheWaitsAndTheRequestStays) {
    std::string error;
    ASSERT_TRUE(StopRequest::Install(&error)) << error;
    SocketPair pair;
    ASSERT_TRUE(pair.Open());

    EXPECT_FALSE(StopRequest::Requested());
    EXPECT_FALSE(StopRequest::Wait(10));
    EXPECT_EQ(StopRequest::WaitReadable(pair.reader, 10), 0);
    ASSERT_EQ(Send(pair.writer, "x", 1), 1);
    EXPECT_EQ(StopRequest::WaitReadable(pair.reader, 10000), StopRequest::Readable);
    char byte;
    ASSERT_EQ(Receive(pair.reader, &byte, 1), 1);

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
    EXPECT_EQ(StopRequest::WaitReadable(pair.reader, -1), StopRequest::Stopped);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequestSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal_info) {
                             return std::string(signal_info.param == SIGINT    ? "Interrupt"
                                                : signal_info.param == SIGTERM ? "Terminate"
                                                                               : "HangUp");
                         });

}  // namespace
}  // namespace Quibs::Platform
