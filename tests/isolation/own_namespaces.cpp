#include "isolation/own_namespaces.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Quibs::Testing {

namespace {

bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return up;
}

}  // namespace

OwnNamespaces EnterOwnNamespaces(std::string* failure) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return OwnNamespaces::NotAllowed;
    if (!BringLoopbackUp()) {
        *failure = std::string("cannot bring the loopback interface up: ") + std::strerror(errno);
        return OwnNamespaces::Broken;
    }
    // Mounts made here must not reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        *failure = std::string("cannot give /dev/shm a tmpfs of its own: ") + std::strerror(errno);
        return OwnNamespaces::Broken;
    }
    return OwnNamespaces::Entered;
}

}  // namespace Quibs::Testing
