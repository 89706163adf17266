// The Windows form of the stop-request tests. A console control event cannot be sent to this
// process alone (GenerateConsoleCtrlEvent reaches every process on the console, CTest included),
// so the request is made as the handler makes it, from another thread while the wait is under way.

#include "platform/stop_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace Quibs::Platform {
namespace {

struct Sockets {
    Sockets() { started = StartSockets(); }
    ~Sockets() {
        CloseSocket(reader);
        CloseSocket(writer);
        if (started) StopSockets();
    }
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
    bool started = false;
    SocketHandle reader = InvalidSocket;
    SocketHandle writer = InvalidSocket;
};

TEST(StopRequestWin32Test, RequestEndsTheWaitsAndStays) {
    std::string error;
    ASSERT_TRUE(StopRequest::Install(&error)) << error;
    Sockets pair;
    ASSERT_TRUE(pair.started);
    ASSERT_TRUE(pair.Open());

    EXPECT_FALSE(StopRequest::Requested());
    EXPECT_FALSE(StopRequest::Wait(10));
    EXPECT_EQ(StopRequest::WaitReadable(pair.reader, 10), 0);
    ASSERT_EQ(Send(pair.writer, "x", 1), 1);
    EXPECT_EQ(StopRequest::WaitReadable(pair.reader, 10000), StopRequest::Readable);
    char byte;
    ASSERT_EQ(Receive(pair.reader, &byte, 1), 1);

    // The request comes while a socket wait is under way; the wait is bounded only as a guard.
    std::thread requester([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        StopRequest::Request();
    });
    const int ready = StopRequest::WaitReadable(pair.reader, 60000);
    requester.join();
    EXPECT_EQ(ready, StopRequest::Stopped);
    EXPECT_TRUE(StopRequest::Requested());
    EXPECT_TRUE(StopRequest::Wait(-1));
    EXPECT_EQ(StopRequest::WaitReadable(pair.reader, -1), StopRequest::Stopped);
}

}  // namespace
}  // namespace Quibs::Platform
