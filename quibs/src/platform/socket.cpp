// The part of the socket seam that is the same on every system: the Berkeley calls that both
// systems offer alike (options, binding, connecting, the endpoint queries, sending and receiving)
// with the conversion between endpoints and the system's address structures, the dead-peer
// timings, and name resolution. What differs (start-up, opening and closing, modes, the waits,
// error codes) is in socket_<system>.cpp; socket_system.h joins the two.

#include "platform/socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>

#include "platform/socket_system.h"

namespace Quibs::Platform {

namespace {

// The types the calls take: a SOCKET and int lengths on Windows; a descriptor, socklen_t and
// size_t on POSIX.
#if defined(_WIN32)
using NativeSocket = SOCKET;
using AddressLength = int;
using ByteCount = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
using ByteCount = size_t;
#endif

NativeSocket Native(SocketHandle socket) { return static_cast<NativeSocket>(socket); }

sockaddr_in ToSockaddr(const IPv4Endpoint& endpoint) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

IPv4Endpoint FromSockaddr(const sockaddr_in& address) {
    return SocketSystem::EndpointFromNetworkOrder(address.sin_addr.s_addr, address.sin_port);
}

// getpeername or getsockname: the endpoint into *endpoint when it is not null.
template <typename Query>
bool QueryEndpoint(SocketHandle socket, IPv4Endpoint* endpoint, Query query) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    AddressLength length = sizeof(address);
    if (query(Native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    if (endpoint != nullptr) {
        *endpoint = FromSockaddr(address);
    }
    return true;
}

// A negative count is refused before the system sees it (it would read as a huge size).
bool CountRefused(int count) {
    if (count >= 0) {
        return false;
    }
    SocketSystem::SetInvalidArgument();
    return true;
}

}  // namespace

namespace SocketSystem {

bool SetIntOption(SocketHandle socket, int level, int option, int value) {
    return ::setsockopt(Native(socket), level, option, reinterpret_cast<const char*>(&value), sizeof(value)) == 0;
}

IPv4Endpoint EndpointFromNetworkOrder(uint32_t address, uint16_t port) {
    IPv4Endpoint endpoint;
    endpoint.address = ntohl(address);
    endpoint.port = ntohs(port);
    return endpoint;
}

}  // namespace SocketSystem

bool SetAbortiveClose(SocketHandle socket) {
    linger abort;
    abort.l_onoff = 1;
    abort.l_linger = 0;
    return ::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort)) ==
           0;
}

bool SetBroadcast(SocketHandle socket) { return SocketSystem::SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1); }

bool SetReceiveBufferSize(SocketHandle socket, int bytes) {
    return SocketSystem::SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool SetDeadPeerTimeout(SocketHandle socket, int seconds) {
    if (seconds < 1) seconds = 1;
    // Probes start after a third of the time without traffic and come every sixth, so the last
    // unanswered one falls at about `seconds`; the bound on unacknowledged data is `seconds`.
    const int idle = std::max(1, seconds / 3);
    const int interval = std::max(1, seconds / 6);
    const int count = std::max(1, (seconds - idle) / interval);
    const bool on = SocketSystem::SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    return SocketSystem::SetProbeTimings(socket, idle, interval, count, seconds) && on;
}

bool Bind(SocketHandle socket, const IPv4Endpoint& local) {
    const sockaddr_in address = ToSockaddr(local);
    return ::bind(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool Listen(SocketHandle socket, int backlog) { return ::listen(Native(socket), backlog) == 0; }

bool Connect(SocketHandle socket, const IPv4Endpoint& peer) {
    const sockaddr_in address = ToSockaddr(peer);
    return ::connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool GetPeerEndpoint(SocketHandle socket, IPv4Endpoint* peer) { return QueryEndpoint(socket, peer, &::getpeername); }

bool GetLocalEndpoint(SocketHandle socket, IPv4Endpoint* local) { return QueryEndpoint(socket, local, &::getsockname); }

int Send(SocketHandle socket, const void* bytes, int count) {
    if (CountRefused(count)) return -1;
    return static_cast<int>(::send(Native(socket), static_cast<const char*>(bytes), static_cast<ByteCount>(count),
                                   SocketSystem::kSendFlags));
}

int Receive(SocketHandle socket, void* buffer, int capacity) {
    if (CountRefused(capacity)) return -1;
    return static_cast<int>(::recv(Native(socket), static_cast<char*>(buffer), static_cast<ByteCount>(capacity), 0));
}

int SendTo(SocketHandle socket, const void* bytes, int count, const IPv4Endpoint& to) {
    if (CountRefused(count)) return -1;
    const sockaddr_in address = ToSockaddr(to);
    return static_cast<int>(::sendto(Native(socket), static_cast<const char*>(bytes), static_cast<ByteCount>(count),
                                     SocketSystem::kSendFlags, reinterpret_cast<const sockaddr*>(&address),
                                     sizeof(address)));
}

int ReceiveFrom(SocketHandle socket, void* buffer, int capacity, IPv4Endpoint* from) {
    if (CountRefused(capacity)) return -1;
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    AddressLength length = sizeof(address);
    const int result =
        static_cast<int>(::recvfrom(Native(socket), static_cast<char*>(buffer), static_cast<ByteCount>(capacity), 0,
                                    reinterpret_cast<sockaddr*>(&address), &length));
    if (result >= 0 && from != nullptr) {
        *from = FromSockaddr(address);
    }
    return result;
}

int PendingSocketError(SocketHandle socket) {
    int error = 0;
    AddressLength length = sizeof(error);
    if (::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return -1;
    }
    return error;
}

bool ResolveIPv4(const char* host, SocketKind kind, uint32_t* address) {
    if (host == nullptr || address == nullptr) {
        return false;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &results) != 0) {
        return false;
    }
    bool found = false;
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in ipv4;
            std::memcpy(&ipv4, entry->ai_addr, sizeof(ipv4));
            *address = ntohl(ipv4.sin_addr.s_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(results);
    return found;
}

}  // namespace Quibs::Platform
