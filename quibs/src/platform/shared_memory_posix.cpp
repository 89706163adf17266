#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

// The POSIX form: shm_open for reading, and pread for each view (never a mapping, see MapView).

namespace Quibs::Platform {

struct SharedMemory::State {
    int fd = -1;
    // Where the object held sits in the file system ("/dev/shm/NAME" on Linux), read once at
    // opening from what the system says the descriptor refers to. Empty when the system does not
    // say; MapView then relies on the link count alone.
    std::string path;
};

namespace {

bool SameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string PathOf(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target || target[0] != '/') return std::string();
    return std::string(target, static_cast<size_t>(n));
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something else";
}

void Fail(SharedMemory::OpenFailure* failure, SharedMemory::OpenError error, std::string reason) {
    if (failure == nullptr) return;
    failure->error = error;
    failure->reason = std::move(reason);
}

}  // namespace

SharedMemory::SharedMemory(std::unique_ptr<State> state) : state_(std::move(state)) {}

SharedMemory::~SharedMemory() { ::close(state_->fd); }

std::unique_ptr<SharedMemory> SharedMemory::OpenReadOnly(const char* name, OpenFailure* failure) {
    Fail(failure, OpenError::None, std::string());
    if (name == nullptr) {
        Fail(failure, OpenError::Failed, "no name");
        return nullptr;
    }
    const std::string path = std::string("/") + name;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever.
    // O_NOCTTY: a terminal under the name must not become the process's controlling terminal.
    const int fd = ::shm_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
            case ENOENT:
                Fail(failure, OpenError::Missing, std::strerror(error));
                break;
            case EACCES:
            case EPERM:
                Fail(failure, OpenError::AccessDenied, std::strerror(error));
                break;
            // shm_open does not follow a symbolic link under the name.
            case ELOOP:
                Fail(failure, OpenError::NotSharedMemory, "a symbolic link, not a shared-memory object");
                break;
            default:
                Fail(failure, OpenError::Failed, std::strerror(error));
                break;
        }
        return nullptr;
    }
    // A shared-memory object is a regular file of the shared-memory file system; anything else
    // under the name is someone else's, and reading it could block or mean nothing.
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        Fail(failure, OpenError::Failed, std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        Fail(failure, OpenError::NotSharedMemory, std::string(KindOf(info.st_mode)) + ", not a shared-memory object");
        ::close(fd);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->fd = fd;
    state->path = PathOf(fd);
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(state)));
}

std::optional<SharedMemory::View> SharedMemory::MapView(size_t size) const {
    // The name must still refer to the object held. After the writer removed it, the object
    // held lives on unseen by anyone, and after a re-creation the writer fills another one;
    // either way the caller must open the name again. Both are seen without a new descriptor:
    // a removed object has no links left, and the name's own entry (not followed, as shm_open
    // does not follow it) is compared with the object held.
    struct stat held;
    if (::fstat(state_->fd, &held) != 0 || held.st_nlink == 0) return std::nullopt;
    if (!state_->path.empty()) {
        struct stat named;
        if (::lstat(state_->path.c_str(), &named) != 0 || !SameObject(held, named)) return std::nullopt;
    }

    if (held.st_size < 0 || static_cast<uint64_t>(held.st_size) < size) return std::nullopt;

    // Read with pread rather than through a mapping: the writer may shrink the object at any
    // moment, even between the size check above and the read, and touching a mapped page past
    // the new end would raise SIGBUS. pread just returns fewer bytes.
    View view;
    view.bytes_.resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(state_->fd, view.bytes_.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // shrunk under us, or a read error
        done += static_cast<size_t>(n);
    }
    return view;
}

}  // namespace Quibs::Platform
