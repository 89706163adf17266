/*
 * Exercises a wait that ends when a socket turns readable or a signal is given, and that reports
 * which as bits. A loopback UDP socket sending to itself supplies the readable side, so no peer is
 * needed. Zero timeouts serve as polls where nothing is due to arrive.
 */
#include "platform/wake_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace Quibs::Platform {
namespace {

constexpr int kLongWaitMs = 30000;  // a wait that only a signal or the socket can end in time

// A UDP socket bound to 127.0.0.1, which becomes readable when a datagram is sent to it.
class LoopbackDatagram {
public:
    LoopbackDatagram() : socket_(OpenSocket(SocketKind::Datagram)) {
        EXPECT_NE(socket_, InvalidSocket);
        // Port 0 lets the system pick a free port; GetLocalEndpoint then stores the real one,
        // which SendToSelf needs as its destination.
        EXPECT_TRUE(Bind(socket_, IPv4Endpoint{IPv4Loopback, 0}));
        EXPECT_TRUE(GetLocalEndpoint(socket_, &endpoint_));
    }
    ~LoopbackDatagram() { CloseSocket(socket_); }
    LoopbackDatagram(const LoopbackDatagram&) = delete;
    LoopbackDatagram& operator=(const LoopbackDatagram&) = delete;

    SocketHandle Get() const { return socket_; }
    void SendToSelf() { EXPECT_EQ(SendTo(socket_, "x", 1, endpoint_), 1); }

private:
    SocketHandle socket_;
    IPv4Endpoint endpoint_;
};

TEST(WakeSignalTest, ReportsSignalsGivenBeforeTheWaitOnceAndThenTimesOut) {
    LoopbackDatagram socket;
    WakeSignal wake;
    ASSERT_TRUE(wake.Valid());
    wake.Signal();
    wake.Signal();  // signals do not queue up
    EXPECT_EQ(wake.WaitReadable(socket.Get(), kLongWaitMs), WakeSignal::Woken);
    EXPECT_EQ(wake.WaitReadable(socket.Get(), 0), 0);
}

TEST(WakeSignalTest, ASignalFromAnotherThreadEndsAWaitInProgress) {
    LoopbackDatagram socket;
    WakeSignal wake;
    // The signal may land before or after the wait begins; either order must give Woken.
    std::thread signaller([&wake] { wake.Signal(); });
    EXPECT_EQ(wake.WaitReadable(socket.Get(), kLongWaitMs), WakeSignal::Woken);
    signaller.join();
}

TEST(WakeSignalTest, ReportsTheSocketReadableWithOrWithoutASignal) {
    LoopbackDatagram socket;
    WakeSignal wake;
    socket.SendToSelf();
    EXPECT_EQ(wake.WaitReadable(socket.Get(), kLongWaitMs), WakeSignal::Readable);
    wake.Signal();
    // The datagram was never received, so the socket is still readable and both bits are set.
    EXPECT_EQ(wake.WaitReadable(socket.Get(), kLongWaitMs), WakeSignal::Readable | WakeSignal::Woken);
}

TEST(WakeSignalTest, NoSocketIsAFailure) {
    WakeSignal wake;
    wake.Signal();
    EXPECT_EQ(wake.WaitReadable(InvalidSocket, 0), -1);
}

}  // namespace
}  // namespace Quibs::Platform
