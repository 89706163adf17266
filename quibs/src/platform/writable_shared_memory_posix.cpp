/*
 * Backs a named object with a shared-memory descriptor and a shared mapping of it. Create opens,
 * grows and maps the object, and the instance then owns descriptor and mapping until its
 * destructor releases both. Remove and ReadCopy work by name without an instance; ReadCopy opens
 * the object afresh and reads it with pread.
 */
#include "platform/writable_shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

// The POSIX form: shm_open(O_CREAT | O_RDWR), ftruncate to grow, mmap shared.

namespace Quibs::Platform {

struct WritableSharedMemory::State {
    int fd = -1;
};

WritableSharedMemory::WritableSharedMemory(std::unique_ptr<State> state, uint8_t* bytes, size_t size)
    : state_(std::move(state)), bytes_(bytes), size_(size) {}

namespace {

// Callers pass the name without the slash that shm_open expects in front.
std::string ObjectName(const std::string& name) { return "/" + name; }

}  // namespace

bool WritableSharedMemory::IsValidName(const std::string& name) {
    // NAME_MAX counts the leading '/'.
    return !name.empty() && name.size() < NAME_MAX && name.find('/') == std::string::npos && name != "." &&
           name != "..";
}

std::unique_ptr<WritableSharedMemory> WritableSharedMemory::Create(const std::string& name, size_t size, Step* step,
                                                                   std::string* reason) {
    // With neither O_EXCL nor O_TRUNC, an existing object is opened with its contents kept. The
    // mode applies only to a new object and is narrowed by the umask.
    const int fd = shm_open(ObjectName(name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        *step = Step::Create;
        *reason = std::strerror(errno);
        return nullptr;
    }
    // Takes the reason from errno before close, which could overwrite it.
    auto fail = [&](Step failed) {
        *step = failed;
        *reason = std::strerror(errno);
        close(fd);
        return nullptr;
    };
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return fail(Step::Inspect);
    }
    // For a size of 4096, a new object of 0 bytes is extended with zeros, while one of 8192 bytes
    // is left alone and only its first 4096 bytes are mapped.
    if (info.st_size < static_cast<off_t>(size) && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return fail(Step::Size);
    }
    // A size of zero ends here as Step::Map, since mmap refuses an empty mapping.
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        return fail(Step::Map);
    }
    auto state = std::make_unique<State>();
    state->fd = fd;
    return std::unique_ptr<WritableSharedMemory>(
        new WritableSharedMemory(std::move(state), static_cast<uint8_t*>(mapped), size));
}

WritableSharedMemory::~WritableSharedMemory() {
    munmap(bytes_, size_);
    close(state_->fd);
}

WritableSharedMemory::RemoveResult WritableSharedMemory::Remove(const std::string& name, std::string* reason) {
    if (shm_unlink(ObjectName(name).c_str()) == 0) {
        return RemoveResult::Removed;
    }
    *reason = std::strerror(errno);
    return errno == ENOENT ? RemoveResult::Missing : RemoveResult::Failed;
}

WritableSharedMemory::ReadResult WritableSharedMemory::ReadCopy(const std::string& name, uint8_t* buffer, size_t size,
                                                                size_t* held, std::string* reason) {
    const int fd = shm_open(ObjectName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    // Bytes are gathered here first, so that a failure halfway leaves the caller's buffer
    // untouched.
    std::vector<uint8_t> copy(size);
    size_t got = 0;
    ReadResult result = ReadResult::Ok;
    while (got < size) {
        // pread may deliver less than asked for, hence the loop; got is both the fill level of the
        // copy and the offset in the object.
        const ssize_t n = pread(fd, copy.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *reason = std::strerror(errno);
            result = ReadResult::Failed;
            break;
        }
        // Zero bytes means the object ended before size was reached, so got is what it holds.
        if (n == 0) {
            *held = got;
            *reason = "the object holds " + std::to_string(got) + " bytes, fewer than " + std::to_string(size);
            result = ReadResult::TooSmall;
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (result == ReadResult::Ok) {
        std::memcpy(buffer, copy.data(), size);
    }
    return result;
}

}  // namespace Quibs::Platform
