#include "platform/wake_signal.h"

#include <winsock2.h>

#include <cstring>

// The Windows form: Windows has no eventfd that select can watch beside a socket, so the signal
// is a UDP socket on 127.0.0.1 connected to itself (it takes datagrams from its own address
// only). Signal sends it one byte; WaitReadable selects on both sockets and, when the signal
// socket is readable, reads every waiting datagram, so that signals do not queue up. The socket
// is non-blocking: a Signal that finds its buffer full changes nothing, the waiter is woken
// already. It needs Winsock started, as every socket does; without it Valid() is false.

namespace Quibs::Platform {

namespace {

SOCKET MakeSelfConnectedSocket() {
    SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (wake == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(wake), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    u_long nonBlocking = 1;
    if (::bind(wake, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
        closesocket(wake);
        return INVALID_SOCKET;
    }
    return wake;
}

}  // namespace

WakeSignal::WakeSignal() : handle_(static_cast<std::intptr_t>(MakeSelfConnectedSocket())) {}

WakeSignal::~WakeSignal() {
    if (handle_ != -1) {
        closesocket(static_cast<SOCKET>(handle_));
    }
}

void WakeSignal::Signal() {
    if (handle_ == -1) {
        return;
    }
    const char one = 1;
    (void)::send(static_cast<SOCKET>(handle_), &one, 1, 0);
}

int WakeSignal::WaitReadable(SocketHandle socket, int timeoutMs) {
    if (socket == InvalidSocket) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const SOCKET watched = static_cast<SOCKET>(socket);
    const SOCKET wake = static_cast<SOCKET>(handle_);
    fd_set readable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    FD_SET(watched, &readable);
    FD_SET(watched, &failed);
    if (handle_ != -1) {
        FD_SET(wake, &readable);
    }
    timeval limit;
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    const int result = select(0, &readable, nullptr, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (result == SOCKET_ERROR) {
        return -1;
    }
    if (result == 0) {
        return 0;
    }
    int ready = 0;
    if (FD_ISSET(watched, &readable) || FD_ISSET(watched, &failed)) {
        ready |= Readable;
    }
    if (handle_ != -1 && FD_ISSET(wake, &readable)) {
        char drained[64];
        while (::recv(wake, drained, sizeof(drained), 0) > 0) {}
        ready |= Woken;
    }
    return ready;
}

}  // namespace Quibs::Platform
