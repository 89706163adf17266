#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Quibs::Platform {

namespace {

bool SameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

SharedMemory::SharedMemory(const char* name, int fd) : path_(std::string("/") + name), fd_(fd) {}

SharedMemory::~SharedMemory() { ::close(fd_); }

std::unique_ptr<SharedMemory> SharedMemory::OpenReadOnly(const char* name) {
    if (name == nullptr) return nullptr;
    const std::string path = std::string("/") + name;
    const int fd = ::shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::unique_ptr<SharedMemory>(new SharedMemory(name, fd));
}

std::optional<SharedMemory::View> SharedMemory::MapView(size_t size) const {
    // The name must still refer to the object held. After the writer removed it, the object
    // held lives on unseen by anyone, and after a re-creation the writer fills another one;
    // either way the caller must open the name again.
    struct stat held;
    if (::fstat(fd_, &held) != 0) return std::nullopt;
    const int current = ::shm_open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (current < 0) return std::nullopt;
    struct stat named;
    const bool same = ::fstat(current, &named) == 0 && SameObject(held, named);
    ::close(current);
    if (!same) return std::nullopt;

    if (held.st_size < 0 || static_cast<uint64_t>(held.st_size) < size) return std::nullopt;

    // Read with pread rather than through a mapping: the writer may shrink the object at any
    // moment, even between the size check above and the read, and touching a mapped page past
    // the new end would raise SIGBUS. pread just returns fewer bytes.
    View view;
    view.bytes_.resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, view.bytes_.data() + done, size - done,
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // shrunk under us, or a read error
        done += static_cast<size_t>(n);
    }
    return view;
}

}  // namespace Quibs::Platform
