// The part of the socket seam that is the same on every system: name resolution, which both
// systems offer as the same getaddrinfo call. Everything else is in socket_<system>.cpp.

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

#include <cstring>

namespace Quibs::Platform {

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
