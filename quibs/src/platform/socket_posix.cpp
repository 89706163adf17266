#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/socket_system.h"

// The POSIX form: the calls that differ from Windows. The rest is in socket.cpp.

namespace Quibs::Platform {

namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

// select's view of readiness on one descriptor, from poll: an error or hang-up makes the socket
// readable and writable (the next call reports it); a handle that is not open is an error.
int Wait(SocketHandle socket, short events, int timeoutMs) {
    if (socket < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd entry;
    entry.fd = Fd(socket);
    entry.events = events;
    entry.revents = 0;
    const int result = poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (result <= 0) {
        return result;
    }
    if ((entry.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    return (entry.revents & (events | POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

}  // namespace

namespace SocketSystem {

// MSG_NOSIGNAL: a peer that went away gives EPIPE instead of SIGPIPE.
const int kSendFlags = MSG_NOSIGNAL;

void SetInvalidArgument() { errno = EINVAL; }

// The user timeout bounds unacknowledged data (and, once set, also decides when unanswered
// probes end the connection).
bool SetProbeTimings(SocketHandle socket, int idle, int interval, int count, int total) {
    bool whole = SetIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idle);
    whole = SetIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, interval) && whole;
    whole = SetIntOption(socket, IPPROTO_TCP, TCP_KEEPCNT, count) && whole;
    whole = SetIntOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, total * 1000) && whole;
    return whole;
}

}  // namespace SocketSystem

// POSIX sockets need no start-up of their own.
bool StartSockets() { return true; }

void StopSockets() {}

SocketHandle OpenSocket(SocketKind kind) {
    const int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    const int protocol = kind == SocketKind::Stream ? IPPROTO_TCP : 0;
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? InvalidSocket : fd;
}

bool CloseSocket(SocketHandle socket) {
    if (socket < 0) {
        errno = EBADF;
        return false;
    }
    // Linux releases the descriptor even when close reports EINTR; retrying could close a
    // descriptor another thread has just been given.
    return ::close(Fd(socket)) == 0;
}

bool ShutdownSocket(SocketHandle socket) { return ::shutdown(Fd(socket), SHUT_RDWR) == 0; }

bool ShutdownSend(SocketHandle socket) { return ::shutdown(Fd(socket), SHUT_WR) == 0; }

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
    const int flags = fcntl(Fd(socket), F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || fcntl(Fd(socket), F_SETFL, wanted) == 0;
}

bool SetReuseAddress(SocketHandle socket) { return SocketSystem::SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

SocketHandle Accept(SocketHandle listener, IPv4Endpoint* peer) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    const int fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        return InvalidSocket;
    }
    if (peer != nullptr) {
        *peer = SocketSystem::EndpointFromNetworkOrder(address.sin_addr.s_addr, address.sin_port);
    }
    return fd;
}

int WaitReadable(SocketHandle socket, int timeoutMs) { return Wait(socket, POLLIN, timeoutMs); }

int WaitWritable(SocketHandle socket, int timeoutMs) { return Wait(socket, POLLOUT, timeoutMs); }

int WaitAnyWritable(const SocketHandle* sockets, int count, int timeoutMs) {
    std::vector<pollfd> entries(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        if (sockets[i] < 0) {
            return 1;  // poll would skip it; the caller's next call on it reports the error
        }
        entries[static_cast<size_t>(i)] = pollfd{Fd(sockets[i]), POLLOUT, 0};
    }
    // An error, a hang-up or a handle that is not open (POLLNVAL) is counted as ready by poll.
    return poll(entries.data(), static_cast<nfds_t>(entries.size()), timeoutMs < 0 ? -1 : timeoutMs);
}

std::string SocketErrorText(int error) { return std::strerror(error); }

int LastSocketError() { return errno; }

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsInProgress(int error) { return error == EINPROGRESS || IsWouldBlock(error); }

bool IsInterrupted(int error) { return error == EINTR; }

bool IsAddressInUse(int error) { return error == EADDRINUSE; }

bool IsResourceShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace Quibs::Platform
