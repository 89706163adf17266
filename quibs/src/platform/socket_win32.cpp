#include "platform/socket.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/socket_system.h"
#include "platform/win32_text.h"

// The Windows form: Winsock 2, for the calls that differ from POSIX (the rest is in socket.cpp).
// A SocketHandle holds a SOCKET; INVALID_SOCKET (~0) is -1 as a signed integer, which is
// InvalidSocket. The readiness waits use select on the one socket (no FD_SETSIZE limit arises
// with a single socket), with the exception set watched as well, because Windows reports a
// failed non-blocking connect there rather than as writable. The wait on several connected
// sockets uses WSAPoll, which has no such limit.

namespace Quibs::Platform {

namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

bool SetBlockingMode(SocketHandle socket, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ioctlsocket(Native(socket), FIONBIO, &mode) == 0;
}

// select on one socket: ready when it is in the asked-for set or in the exception set (an
// error or a failed connect; the next call reports it).
int Wait(SocketHandle socket, bool forWrite, int timeoutMs) {
    if (socket == InvalidSocket) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(Native(socket), &ready);
    FD_SET(Native(socket), &failed);
    timeval limit;
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    const int result =
        select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (result == SOCKET_ERROR) {
        return -1;
    }
    return result > 0 ? 1 : 0;
}

}  // namespace

namespace SocketSystem {

// Windows raises no signal for a peer that went away; the send fails with an error.
const int kSendFlags = 0;

void SetInvalidArgument() { WSASetLastError(WSAEINVAL); }

// SIO_KEEPALIVE_VALS sets the idle time and the interval; TCP_MAXRT bounds the retransmissions of
// unacknowledged data. TCP_KEEPCNT needs Windows 10 1703 (before it the system sends ten probes);
// both option numbers are the Windows SDK's (ws2ipdef.h), which MinGW-w64's headers lack.
bool SetProbeTimings(SocketHandle socket, int idle, int interval, int count, int total) {
    constexpr int kTcpKeepCount = 16;  // TCP_KEEPCNT
    constexpr int kTcpMaxRt = 5;       // TCP_MAXRT, in seconds
    tcp_keepalive timings;
    timings.onoff = 1;
    timings.keepalivetime = static_cast<ULONG>(idle) * 1000;
    timings.keepaliveinterval = static_cast<ULONG>(interval) * 1000;
    DWORD returned = 0;
    bool whole = ::WSAIoctl(Native(socket), SIO_KEEPALIVE_VALS, &timings, sizeof(timings), nullptr, 0, &returned,
                            nullptr, nullptr) == 0;
    whole = SetIntOption(socket, IPPROTO_TCP, kTcpKeepCount, count) && whole;
    whole = SetIntOption(socket, IPPROTO_TCP, kTcpMaxRt, total) && whole;
    return whole;
}

}  // namespace SocketSystem

bool StartSockets() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() { WSACleanup(); }

SocketHandle OpenSocket(SocketKind kind) {
    const int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    const int protocol = kind == SocketKind::Stream ? IPPROTO_TCP : 0;
    const SOCKET socket = ::socket(AF_INET, type, protocol);
    if (socket == INVALID_SOCKET) {
        return InvalidSocket;
    }
    // Not inherited by child processes, as on POSIX (close-on-exec).
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    if (kind == SocketKind::Datagram) {
        // POSIX reports no error on an unconnected UDP socket when an earlier datagram met a
        // closed port; Windows would fail the next receive with WSAECONNRESET. Best effort.
        BOOL report = FALSE;
        DWORD returned = 0;
        WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &returned, nullptr, nullptr);
    }
    return static_cast<SocketHandle>(socket);
}

bool CloseSocket(SocketHandle socket) {
    if (socket == InvalidSocket) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    return closesocket(Native(socket)) == 0;
}

bool ShutdownSocket(SocketHandle socket) { return shutdown(Native(socket), SD_BOTH) == 0; }

bool ShutdownSend(SocketHandle socket) { return shutdown(Native(socket), SD_SEND) == 0; }

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) { return SetBlockingMode(socket, nonBlocking); }

// SO_REUSEADDR on Windows would let another socket take over a port that is bound and in use.
// SO_EXCLUSIVEADDRUSE gives what the POSIX option gives a listener: its own port, bindable again
// by it while old connections linger.
bool SetReuseAddress(SocketHandle socket) {
    return SocketSystem::SetIntOption(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
}

SocketHandle Accept(SocketHandle listener, IPv4Endpoint* peer) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    int length = sizeof(address);
    const SOCKET socket = ::accept(Native(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (socket == INVALID_SOCKET) {
        return InvalidSocket;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    // An accepted socket takes the listener's mode on Windows; the contract is blocking mode.
    if (!SetBlockingMode(static_cast<SocketHandle>(socket), false)) {
        const int error = WSAGetLastError();
        closesocket(socket);
        WSASetLastError(error);
        return InvalidSocket;
    }
    if (peer != nullptr) {
        *peer = SocketSystem::EndpointFromNetworkOrder(address.sin_addr.s_addr, address.sin_port);
    }
    return static_cast<SocketHandle>(socket);
}

int WaitReadable(SocketHandle socket, int timeoutMs) { return Wait(socket, false, timeoutMs); }

int WaitWritable(SocketHandle socket, int timeoutMs) { return Wait(socket, true, timeoutMs); }

int WaitAnyWritable(const SocketHandle* sockets, int count, int timeoutMs) {
    // WSAPoll rather than select: no FD_SETSIZE limit on how many sockets one wait watches.
    std::vector<WSAPOLLFD> entries(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        if (sockets[i] == InvalidSocket) {
            return 1;  // the caller's next call on it reports the error
        }
        entries[static_cast<size_t>(i)].fd = Native(sockets[i]);
        entries[static_cast<size_t>(i)].events = POLLWRNORM;
        entries[static_cast<size_t>(i)].revents = 0;
    }
    // An error, a hang-up or a socket that is not valid (POLLNVAL) is counted as ready by WSAPoll.
    const int result = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeoutMs < 0 ? -1 : timeoutMs);
    return result == SOCKET_ERROR ? -1 : result;
}

std::string SocketErrorText(int error) { return SystemErrorText(static_cast<unsigned long>(error)); }

int LastSocketError() { return WSAGetLastError(); }

bool IsWouldBlock(int error) { return error == WSAEWOULDBLOCK; }

bool IsInProgress(int error) { return error == WSAEINPROGRESS || IsWouldBlock(error); }

bool IsInterrupted(int error) { return error == WSAEINTR; }

bool IsAddressInUse(int error) { return error == WSAEADDRINUSE; }

bool IsResourceShortage(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

}  // namespace Quibs::Platform
