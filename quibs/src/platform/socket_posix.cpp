#include "platform/socket.h"

#include <arpa/inet.h>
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

namespace Quibs::Platform {

namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

sockaddr_in ToSockaddr(const IPv4Endpoint& endpoint) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

IPv4Endpoint FromSockaddr(const sockaddr_in& address) {
    IPv4Endpoint endpoint;
    endpoint.address = ntohl(address.sin_addr.s_addr);
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

bool SetIntOption(SocketHandle socket, int level, int option, int value) {
    return setsockopt(Fd(socket), level, option, &value, sizeof(value)) == 0;
}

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

bool SetAbortiveClose(SocketHandle socket) {
    linger abort;
    abort.l_onoff = 1;
    abort.l_linger = 0;
    return setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)) == 0;
}

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
    const int flags = fcntl(Fd(socket), F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || fcntl(Fd(socket), F_SETFL, wanted) == 0;
}

bool SetReuseAddress(SocketHandle socket) { return SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

bool SetBroadcast(SocketHandle socket) { return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1); }

bool SetReceiveBufferSize(SocketHandle socket, int bytes) { return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes); }

bool SetDeadPeerTimeout(SocketHandle socket, int seconds) {
    if (seconds < 1) seconds = 1;
    // Probes start after a third of the time without traffic and come every sixth, so the last
    // unanswered one falls at about `seconds`; the user timeout bounds unacknowledged data (and,
    // once set, also decides when unanswered probes end the connection).
    const int idle = std::max(1, seconds / 3);
    const int interval = std::max(1, seconds / 6);
    const int count = std::max(1, (seconds - idle) / interval);
    bool whole = SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    whole = SetIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idle) && whole;
    whole = SetIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, interval) && whole;
    whole = SetIntOption(socket, IPPROTO_TCP, TCP_KEEPCNT, count) && whole;
    whole = SetIntOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, seconds * 1000) && whole;
    return whole;
}

bool Bind(SocketHandle socket, const IPv4Endpoint& local) {
    const sockaddr_in address = ToSockaddr(local);
    return ::bind(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool Listen(SocketHandle socket, int backlog) { return ::listen(Fd(socket), backlog) == 0; }

SocketHandle Accept(SocketHandle listener, IPv4Endpoint* peer) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    const int fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        return InvalidSocket;
    }
    if (peer != nullptr) {
        *peer = FromSockaddr(address);
    }
    return fd;
}

bool Connect(SocketHandle socket, const IPv4Endpoint& peer) {
    const sockaddr_in address = ToSockaddr(peer);
    return ::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool GetPeerEndpoint(SocketHandle socket, IPv4Endpoint* peer) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    if (::getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    if (peer != nullptr) {
        *peer = FromSockaddr(address);
    }
    return true;
}

bool GetLocalEndpoint(SocketHandle socket, IPv4Endpoint* local) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    if (local != nullptr) {
        *local = FromSockaddr(address);
    }
    return true;
}

int Send(SocketHandle socket, const void* bytes, int count) {
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of SIGPIPE.
    return static_cast<int>(::send(Fd(socket), bytes, static_cast<size_t>(count), MSG_NOSIGNAL));
}

int Receive(SocketHandle socket, void* buffer, int capacity) {
    if (capacity < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::recv(Fd(socket), buffer, static_cast<size_t>(capacity), 0));
}

int SendTo(SocketHandle socket, const void* bytes, int count, const IPv4Endpoint& to) {
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    const sockaddr_in address = ToSockaddr(to);
    return static_cast<int>(::sendto(Fd(socket), bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
}

int ReceiveFrom(SocketHandle socket, void* buffer, int capacity, IPv4Endpoint* from) {
    if (capacity < 0) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    const ssize_t result = ::recvfrom(Fd(socket), buffer, static_cast<size_t>(capacity), 0,
                                      reinterpret_cast<sockaddr*>(&address), &length);
    if (result >= 0 && from != nullptr) {
        *from = FromSockaddr(address);
    }
    return static_cast<int>(result);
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

int PendingSocketError(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return -1;
    }
    return error;
}

std::string SocketErrorText(int error) { return std::strerror(error); }

int LastSocketError() { return errno; }

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsInProgress(int error) { return error == EINPROGRESS || IsWouldBlock(error); }

bool IsInterrupted(int error) { return error == EINTR; }

bool IsAddressInUse(int error) { return error == EADDRINUSE; }

bool IsResourceShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace Quibs::Platform
