#include "platform/named_mutex.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "platform/utf8.h"

namespace Quibs::Platform {

NamedMutexResult CreateNamedMutex(const char16_t* name) {
    const std::string native = EncodeUtf8(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading zero byte, then the name (not zero-terminated).
    if (native.empty() || native.size() > sizeof(address.sun_path) - 1) {
        return NamedMutexResult::kFailed;
    }
    memcpy(address.sun_path + 1, native.data(), native.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + native.size());

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return NamedMutexResult::kFailed;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(fd);
        return error == EADDRINUSE ? NamedMutexResult::kAlreadyExists : NamedMutexResult::kFailed;
    }
    // Held for the life of the process: the descriptor is deliberately never closed.
    return NamedMutexResult::kCreated;
}

}  // namespace Quibs::Platform
