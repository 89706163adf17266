#include "relay_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Connects one socket within the time limit, leaving it blocking. Returns the descriptor, or -1
// with errno set.
int ConnectWithin(const addrinfo* address, std::chrono::milliseconds timeout) {
    const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address->ai_protocol);
    if (fd < 0) {
        return -1;
    }
    int result = connect(fd, address->ai_addr, address->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
        pollfd wait = {fd, POLLOUT, 0};
        do {
            result = poll(&wait, 1, static_cast<int>(timeout.count()));
        } while (result < 0 && errno == EINTR);
        if (result == 0) {
            errno = ETIMEDOUT;
            result = -1;
        } else if (result > 0) {
            int socket_error = 0;
            socklen_t length = sizeof socket_error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &length);
            errno = socket_error;
            result = socket_error == 0 ? 0 : -1;
        }
    }
    if (result != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

RelayLink::~RelayLink() { close(fd_); }

std::unique_ptr<RelayLink> RelayLink::Connect(const std::string& host, uint16_t port,
                                              std::chrono::milliseconds timeout, std::string* error) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (resolved != 0) {
        *error = gai_strerror(resolved);
        return nullptr;
    }
    int fd = -1;
    int last_errno = 0;
    for (const addrinfo* address = addresses; address != nullptr && fd < 0; address = address->ai_next) {
        fd = ConnectWithin(address, timeout);
        last_errno = errno;
    }
    freeaddrinfo(addresses);
    if (fd < 0) {
        *error = std::strerror(last_errno);
        return nullptr;
    }
    return std::unique_ptr<RelayLink>(new RelayLink(fd));
}

ssize_t RelayLink::Receive(uint8_t* buffer, size_t size, std::string* error) {
    while (true) {
        const ssize_t n = recv(fd_, buffer, size, 0);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            *error = std::strerror(errno);
            return -1;
        }
    }
}
